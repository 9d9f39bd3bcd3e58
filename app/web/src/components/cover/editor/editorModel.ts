// The cover editor's rules as plain data and functions: the text and slot
// presets of its panels, the stage's zoom, fit and rulers, slot bindings,
// colours and the shadow page's polar form. The components only wire these
// to the canvas engine.
import { EDITOR_PRESET_EFFECTS, readSlotEffects, type SlotEffects, type SlotId } from '@/cover'

type Fields = Record<string, unknown>

// ---- text presets ----

export interface TextPreset {
  text: string
  name: string
  fontSize: number
  fill: string
  stroke: string
  strokeWidth: number
  width: number
  slotId?: SlotId
  /** Where the text is placed on a canvas of the given height; centred when absent. */
  place?: (height: number) => { left: number; top: number }
}

export type TextPresetId = 'title' | 'subtitle' | 'badge' | 'author' | 'text'

export const TEXT_PRESETS: Record<TextPresetId, TextPreset> = {
  title: { text: '主标题文字', name: 'Title', fontSize: 88, fill: '#ffffff', stroke: '#111111', strokeWidth: 4, width: 560, slotId: 'title' },
  subtitle: { text: '副标题文字', name: 'Subtitle', fontSize: 48, fill: '#ffe84a', stroke: '#111111', strokeWidth: 3, width: 560, slotId: 'subtitle' },
  badge: {
    text: '标签文字', name: 'Badge Slot', fontSize: 34, fill: '#ffffff', stroke: '#111111', strokeWidth: 2, width: 180, slotId: 'badge',
    place: () => ({ left: 56, top: 56 }),
  },
  author: {
    text: '@作者名称', name: 'Author Slot', fontSize: 32, fill: '#ffffff', stroke: '#111111', strokeWidth: 2, width: 260, slotId: 'author',
    place: (height) => ({ left: 70, top: height - 112 }),
  },
  text: { text: '双击编辑文字', name: 'Text', fontSize: 48, fill: '#ffffff', stroke: '#111111', strokeWidth: 2, width: 420 },
}

/** The text box options of a preset, and the slot fields set after it is added. */
export function textPresetOptions(id: TextPresetId, canvasHeight: number): { text: string; options: Fields; slot: Fields | null } {
  const preset = TEXT_PRESETS[id]
  const options: Fields = {
    name: preset.name,
    fontSize: preset.fontSize,
    fill: preset.fill,
    stroke: preset.stroke,
    strokeWidth: preset.strokeWidth,
    width: preset.width,
  }
  if (preset.place) Object.assign(options, preset.place(canvasHeight))
  return { text: preset.text, options, slot: preset.slotId ? { slotId: preset.slotId, processingPreset: 'none' } : null }
}

export interface EffectTextCard {
  id: string
  title: string
  caption: string
  text: string
  name: string
  fontSize: number
  fill: string
  stroke: string
  strokeWidth: number
  charSpacing?: number
  shadow?: string
  textBackgroundColor?: string
}

export const EFFECT_TEXT_CARDS: readonly EffectTextCard[] = [
  { id: 'viral', title: '爆款标题', caption: '黄字黑描边', text: '爆款标题', name: 'Viral Yellow Text', fontSize: 86, fill: '#fff12b', stroke: '#111111', strokeWidth: 8, shadow: 'rgba(0,0,0,0.42) 6px 8px 0px' },
  { id: 'redWhite', title: '赚钱风口', caption: '红白冲击', text: '赚钱风口', name: 'Red Stroke Text', fontSize: 82, fill: '#ffffff', stroke: '#d71920', strokeWidth: 7, shadow: 'rgba(0,0,0,0.35) 5px 7px 0px' },
  { id: 'techBlue', title: 'AI极客圈', caption: '科技光感', text: 'AI极客圈', name: 'Tech Blue Text', fontSize: 72, fill: '#76e4ff', stroke: '#073b83', strokeWidth: 5, charSpacing: 80, shadow: 'rgba(16,185,255,0.45) 0px 0px 18px' },
  { id: 'cleanBlack', title: '专业表达', caption: '黑字黄底', text: '专业表达', name: 'Clean Black Text', fontSize: 78, fill: '#111827', stroke: '#ffffff', strokeWidth: 3, textBackgroundColor: '#fff45a' },
  { id: 'pinkTag', title: '职场说', caption: '粉色标签', text: '职场干货分享', name: 'Pink Tag Text', fontSize: 58, fill: '#ffffff', stroke: '#a855f7', strokeWidth: 4, textBackgroundColor: '#e879f9', shadow: 'rgba(88,28,135,0.32) 4px 6px 0px' },
]

/** A shadow written as text: colour, offset x, offset y and blur. */
export function parseShadowText(value: string): { color: string; offsetX: number; offsetY: number; blur: number } | null {
  const text = value.trim()
  if (!text) return null
  let color = ''
  let rest = text
  const functional = /^(rgba?|hsla?)\([^)]*\)/i.exec(text)
  if (functional) {
    color = functional[0]
    rest = text.slice(color.length)
  } else {
    const [first, ...others] = text.split(/\s+/)
    color = first
    rest = others.join(' ')
  }
  const numbers = rest
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .map((part) => parseFloat(part))
    .filter((number) => Number.isFinite(number))
  return { color, offsetX: numbers[0] ?? 0, offsetY: numbers[1] ?? 0, blur: numbers[2] ?? 0 }
}

/** The text box options of an effect card: centred, 520 wide, weight 900. */
export function effectTextOptions(card: EffectTextCard): { text: string; options: Fields } {
  const options: Fields = {
    name: card.name,
    fontSize: card.fontSize,
    fill: card.fill,
    stroke: card.stroke,
    strokeWidth: card.strokeWidth,
    width: 520,
    fontWeight: 900,
  }
  if (card.charSpacing !== undefined) options.charSpacing = card.charSpacing
  if (card.shadow) options.shadow = parseShadowText(card.shadow)
  if (card.textBackgroundColor) options.textBackgroundColor = card.textBackgroundColor
  return { text: card.text, options }
}

// ---- slot kit and bindings ----

export const SLOT_KIT: readonly { slot: SlotId; label: string }[] = [
  { slot: 'title', label: '主标题' },
  { slot: 'subtitle', label: '副标题' },
  { slot: 'badge', label: '标签' },
  { slot: 'author', label: '作者' },
  { slot: 'videoFrame', label: '视频首帧' },
  { slot: 'videoFrameBlur', label: '模糊背景' },
  { slot: 'personCutout', label: '人物抠图' },
  { slot: 'productImage', label: '产品图' },
]

export const BINDING_CHOICES: readonly { value: string; label: string }[] = [
  { value: '', label: '不绑定 / 固定装饰' },
  { value: 'title', label: '主标题' },
  { value: 'subtitle', label: '副标题' },
  { value: 'badge', label: '标签' },
  { value: 'author', label: '作者' },
  { value: 'videoFrame', label: '背景图' },
  { value: 'personCutout', label: '人物' },
  { value: 'productImage', label: '产品图' },
]

export const IMAGE_PRESET_CHOICES: readonly { value: string; label: string }[] = [
  { value: 'none', label: '无效果' },
  { value: 'frameBlur', label: '模糊背景' },
  { value: 'darkBlur', label: '暗化模糊' },
  { value: 'personCutout', label: '人物抠图' },
  { value: 'whiteStrokeShadow', label: '人物描边 + 投影' },
  { value: 'personGlow', label: '人物发光' },
]

export const FIT_CHOICES = [
  { value: '', label: '不指定' },
  { value: 'cover', label: '裁剪填满' },
  { value: 'contain', label: '完整显示' },
  { value: 'fill', label: '拉伸填满' },
]

export const ANCHOR_CHOICES = [
  { value: '', label: '不指定' },
  { value: 'center', label: '居中' },
  { value: 'bottom-center', label: '底部居中' },
  { value: 'left-bottom', label: '左下' },
  { value: 'right-bottom', label: '右下' },
]

const BASE_EFFECTS: SlotEffects = { blur: 0, brightness: 1, scale: 1, strokeWidth: 0, shadowBlur: 0 }
const FRAME_SLOTS = new Set(['videoFrame', 'videoFrameBlur'])
const PERSON_BINDING_PRESETS = new Set(['whiteStrokeShadow', 'personGlow', 'personCutout', 'none'])

/** The `updateActive` patch that binds the active object to a slot with a processing preset. */
export function slotBindingPatch(slotId: string, preset?: string): Fields {
  const empty = { sourceSlot: '', processingPreset: '', slotFit: '', slotAnchor: '' }
  if (!slotId || (!FRAME_SLOTS.has(slotId) && slotId !== 'personCutout' && slotId !== 'productImage')) {
    return { slotId, ...empty, slotEffects: { ...BASE_EFFECTS } }
  }
  if (FRAME_SLOTS.has(slotId)) {
    const chosen = preset === 'frameBlur' || preset === 'darkBlur' ? preset : preset === undefined && slotId === 'videoFrameBlur' ? 'frameBlur' : 'none'
    const effects = chosen === 'frameBlur' ? { blur: 30 } : chosen === 'darkBlur' ? { blur: 40, brightness: 0.6 } : {}
    return { slotId, sourceSlot: 'videoFrame', processingPreset: chosen, slotFit: 'cover', slotAnchor: 'center', slotEffects: { ...BASE_EFFECTS, ...effects } }
  }
  if (slotId === 'personCutout') {
    const chosen = preset && PERSON_BINDING_PRESETS.has(preset) ? preset : 'none'
    const effects =
      chosen === 'whiteStrokeShadow'
        ? { strokeWidth: 8, strokeColor: '#ffffff', shadowBlur: 18 }
        : chosen === 'personGlow'
          ? { strokeWidth: 4, strokeColor: '#ffffff', shadowBlur: 24 }
          : {}
    return { slotId, sourceSlot: 'personCutout', processingPreset: chosen, slotFit: 'contain', slotAnchor: 'bottom-center', slotEffects: { ...BASE_EFFECTS, ...effects } }
  }
  return { slotId, sourceSlot: 'productImage', processingPreset: 'none', slotFit: 'contain', slotAnchor: 'center', slotEffects: { ...BASE_EFFECTS } }
}

/** The value the "图片处理" choice shows for a selection. */
export function shownImagePreset(selection: { slotId: string; processingPreset: string }): string {
  if (FRAME_SLOTS.has(selection.slotId)) return selection.processingPreset === 'darkBlur' ? 'darkBlur' : 'frameBlur'
  if (selection.slotId === 'personCutout') {
    return ['personCutout', 'whiteStrokeShadow', 'personGlow'].includes(selection.processingPreset) ? selection.processingPreset : 'personCutout'
  }
  return 'none'
}

/** The binding "绑定槽位" applies: the slot with preset "none" ("frameBlur" for the blurred background). */
export function bindingChoicePatch(slotId: string): Fields {
  return slotBindingPatch(slotId, slotId === 'videoFrameBlur' ? 'frameBlur' : 'none')
}

/** The binding "图片处理" applies: a person preset binds a person, a blur preset the frame. */
export function imagePresetPatch(preset: string, selection: { slotId: string }): Fields {
  if (PERSON_BINDING_PRESETS.has(preset) && preset !== 'none') return slotBindingPatch('personCutout', preset)
  if (preset === 'frameBlur' || preset === 'darkBlur') return slotBindingPatch(FRAME_SLOTS.has(selection.slotId) ? selection.slotId : 'videoFrame', preset)
  return slotBindingPatch(selection.slotId, 'none')
}

/** The effects patch that writes one key into both effect sets of an image. */
export function effectKeyPatch(selection: { slotEffects: SlotEffects; previewEffects: SlotEffects }, key: keyof SlotEffects, value: unknown): Fields {
  return {
    slotEffects: { ...readSlotEffects(selection.slotEffects), [key]: value },
    previewEffects: { ...readSlotEffects(selection.previewEffects), [key]: value },
  }
}

/** The "描边" switch of an image: on keeps a positive width (else 8), off sets 0. */
export function strokeSwitchPatch(selection: { slotEffects: SlotEffects; previewEffects: SlotEffects }, on: boolean): Fields {
  const current = { ...readSlotEffects(selection.slotEffects), ...readSlotEffects(selection.previewEffects) }
  const change: SlotEffects = on
    ? { strokeWidth: (current.strokeWidth ?? 0) > 0 ? current.strokeWidth : 8, strokeColor: current.strokeColor || '#ffffff', strokeStyle: 'solid' }
    : { strokeWidth: 0 }
  return {
    slotEffects: { ...readSlotEffects(selection.slotEffects), ...change },
    previewEffects: { ...readSlotEffects(selection.previewEffects), ...change },
  }
}

/** The effects an image shows in the editor's fields: its preview effects over its slot effects. */
export function imageEffectsOf(selection: { slotEffects: SlotEffects; previewEffects: SlotEffects }): SlotEffects {
  return { ...readSlotEffects(selection.slotEffects), ...readSlotEffects(selection.previewEffects) }
}

/** The binding of a cut-out picture: preset, fit, anchor and the effects of the preset. */
export function cutoutBinding(selection: { processingPreset: string; slotFit: string; slotAnchor: string; slotEffects: SlotEffects; previewEffects: SlotEffects }, outline: boolean): Fields {
  const preset = outline ? (selection.processingPreset === 'personGlow' ? 'personGlow' : 'whiteStrokeShadow') : 'personCutout'
  const current = imageEffectsOf(selection)
  const effects: SlotEffects =
    preset === 'personCutout'
      ? { strokeColor: '#ffffff', strokeWidth: 0, strokeStyle: 'solid', shadowBlur: 0, shadowColor: '#000000' }
      : {
          strokeColor: current.strokeColor || '#ffffff',
          strokeWidth: (current.strokeWidth ?? 0) > 0 ? current.strokeWidth : 8,
          strokeStyle: 'solid',
          shadowBlur: (current.shadowBlur ?? 0) > 0 ? current.shadowBlur : preset === 'personGlow' ? 24 : 18,
          shadowColor: current.shadowColor || (preset === 'personGlow' ? '#38bdf8' : '#000000'),
        }
  return {
    slotId: 'personCutout',
    sourceSlot: 'personCutout',
    processingPreset: preset,
    slotFit: selection.slotFit || 'contain',
    slotAnchor: selection.slotAnchor || 'bottom-center',
    slotEffects: effects,
    previewEffects: { ...effects },
  }
}

export const PRESET_EFFECTS = EDITOR_PRESET_EFFECTS

// ---- stage ----

export const BOARD_SIZE = 120_000
export const BOARD_OFFSET = 60_000
export const MIN_ZOOM = 10
export const MAX_ZOOM = 60_000
export const ZOOM_STEP = 10

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 100
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(zoom)))
}

/** The zoom that shows the whole canvas in a view with 48 px room on every side. */
export function fitZoom(view: { width: number; height: number }, canvas: { width: number; height: number }): number {
  const across = Math.max(320, view.width - 96) / canvas.width
  const down = Math.max(320, view.height - 96) / canvas.height
  return clampZoom(100 * Math.min(across, down))
}

/** The wheel's zoom step: down zooms out. */
export function wheelZoom(zoom: number, deltaY: number): number {
  if (!deltaY) return zoom
  return clampZoom(zoom + (deltaY > 0 ? -ZOOM_STEP : ZOOM_STEP))
}

/** The scroll position that keeps the board point at the view's centre fixed across a zoom change. */
export function scrollAfterZoom(
  scroll: { left: number; top: number },
  view: { width: number; height: number },
  from: number,
  to: number,
): { left: number; top: number } {
  const ratio = to / from
  return {
    left: (scroll.left + view.width / 2) * ratio - view.width / 2,
    top: (scroll.top + view.height / 2) * ratio - view.height / 2,
  }
}

/** The scroll position that centres the canvas in the view. */
export function centredScroll(view: { width: number; height: number }, canvas: { width: number; height: number }, zoom: number) {
  const scale = zoom / 100
  return {
    left: (BOARD_OFFSET + canvas.width / 2) * scale - view.width / 2,
    top: (BOARD_OFFSET + canvas.height / 2) * scale - view.height / 2,
  }
}

export interface RulerTick {
  /** Position in the view, in px from its start. */
  position: number
  value: number
  major: boolean
}

/** Ruler ticks visible in a view: labelled every 500 canvas px, plain marks every 250 between. */
export function rulerTicks(scroll: number, length: number, zoom: number): RulerTick[] {
  const scale = zoom / 100
  const first = Math.floor((scroll / scale - BOARD_OFFSET) / 250) * 250
  const last = Math.ceil(((scroll + length) / scale - BOARD_OFFSET) / 250) * 250
  const ticks: RulerTick[] = []
  // A very low zoom would crowd the ruler; the marks never come closer than 2 px.
  const step = Math.max(250, Math.ceil(2 / scale / 250) * 250)
  for (let value = Math.floor(first / step) * step; value <= last && ticks.length < 2000; value += step) {
    ticks.push({ position: (BOARD_OFFSET + value) * scale - scroll, value, major: value % 500 === 0 })
  }
  return ticks
}

// ---- colours ----

function clampByte(value: number): number {
  return Math.min(255, Math.max(0, Math.round(value)))
}

function hex2(value: number): string {
  return clampByte(value).toString(16).padStart(2, '0').toUpperCase()
}

export interface Rgba {
  r: number
  g: number
  b: number
  a: number
}

/** A colour text (three- or six-digit hex, rgb or rgba) as its components; null for anything else. */
export function parseColor(value: unknown): Rgba | null {
  if (typeof value !== 'string') return null
  const text = value.trim()
  let match = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(text)
  if (match) return { r: parseInt(match[1] + match[1], 16), g: parseInt(match[2] + match[2], 16), b: parseInt(match[3] + match[3], 16), a: 1 }
  match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text)
  if (match) return { r: parseInt(match[1], 16), g: parseInt(match[2], 16), b: parseInt(match[3], 16), a: 1 }
  match = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(text)
  if (match) {
    const a = match[4] === undefined ? 1 : Number(match[4])
    return { r: clampByte(Number(match[1])), g: clampByte(Number(match[2])), b: clampByte(Number(match[3])), a: Math.min(1, Math.max(0, a)) }
  }
  return null
}

/** A colour as six-digit capitals; null when it cannot be read. */
export function normalizeColor(value: unknown): string | null {
  const color = parseColor(value)
  return color ? `#${hex2(color.r)}${hex2(color.g)}${hex2(color.b)}` : null
}

/** What the picker writes: six-digit capitals, or rgba with two decimals when the alpha is below 0.995. */
export function pickerColorText(color: Rgba): string {
  if (color.a < 0.995) return `rgba(${clampByte(color.r)}, ${clampByte(color.g)}, ${clampByte(color.b)}, ${color.a.toFixed(2)})`
  return `#${hex2(color.r)}${hex2(color.g)}${hex2(color.b)}`
}

export function hsvToRgb(h: number, s: number, v: number): { r: number; g: number; b: number } {
  const hue = (((h % 360) + 360) % 360) / 60
  const c = v * s
  const x = c * (1 - Math.abs((hue % 2) - 1))
  const [r, g, b] = hue < 1 ? [c, x, 0] : hue < 2 ? [x, c, 0] : hue < 3 ? [0, c, x] : hue < 4 ? [0, x, c] : hue < 5 ? [x, 0, c] : [c, 0, x]
  const m = v - c
  return { r: (r + m) * 255, g: (g + m) * 255, b: (b + m) * 255 }
}

export function rgbToHsv(r: number, g: number, b: number): { h: number; s: number; v: number } {
  const [R, G, B] = [r / 255, g / 255, b / 255]
  const max = Math.max(R, G, B)
  const min = Math.min(R, G, B)
  const d = max - min
  let h = 0
  if (d) {
    if (max === R) h = 60 * (((G - B) / d) % 6)
    else if (max === G) h = 60 * ((B - R) / d + 2)
    else h = 60 * ((R - G) / d + 4)
  }
  return { h: (h + 360) % 360, s: max ? d / max : 0, v: max }
}

// ---- shadow page ----

export interface PolarShadow {
  color: string
  opacity: number
  blur: number
  distance: number
  angle: number
}

export const DEFAULT_SHADOW = { color: 'rgba(0, 0, 0, 0.30)', blur: 15, offsetX: 10.6, offsetY: -10.6 }

/** The shadow page's reading of a shadow (the default one without a shadow). */
export function readPolarShadow(shadow: { color?: string; blur?: number; offsetX?: number; offsetY?: number } | null): PolarShadow {
  const source = shadow ?? DEFAULT_SHADOW
  const parsed = parseColor(source.color ?? '')
  const x = Number(source.offsetX) || 0
  const y = Number(source.offsetY) || 0
  const degrees = Math.round((Math.atan2(y, x) * 180) / Math.PI)
  return {
    color: parsed ? `#${hex2(parsed.r)}${hex2(parsed.g)}${hex2(parsed.b)}` : String(source.color ?? '#000000'),
    opacity: parsed && /^rgba/i.test(String(source.color)) ? Math.round(parsed.a * 100) : 100,
    blur: Number(source.blur) || 0,
    distance: Math.sqrt(x * x + y * y),
    angle: ((degrees % 360) + 360) % 360,
  }
}

const round2 = (value: number) => Math.round(value * 100) / 100

/** The shadow the page writes from its polar settings. */
export function buildPolarShadow(settings: PolarShadow): { color: string; blur: number; offsetX: number; offsetY: number } {
  const parsed = parseColor(settings.color) ?? { r: 0, g: 0, b: 0, a: 1 }
  const radians = (settings.angle * Math.PI) / 180
  return {
    color: `rgba(${parsed.r}, ${parsed.g}, ${parsed.b}, ${round2(Math.min(100, Math.max(0, settings.opacity)) / 100)})`,
    blur: settings.blur,
    offsetX: round2(Math.cos(radians) * settings.distance),
    offsetY: round2(Math.sin(radians) * settings.distance),
  }
}

// ---- brush ----

export interface BrushTool {
  id: string
  label: string
  factor: number
  opacity?: number
  eraser?: boolean
}

export const BRUSH_TOOLS: readonly BrushTool[] = [
  { id: 'marker', label: '马克笔', factor: 1.35 },
  { id: 'pen', label: '钢笔', factor: 0.75 },
  { id: 'highlighter', label: '荧光笔', factor: 2.2, opacity: 0.38 },
  { id: 'eraser', label: '橡皮', factor: 2.4, eraser: true },
]

/** A shape of the brush panel's list: one of the engine's brush shapes, with its own colour or the brush's. */
export interface BrushShape {
  kind: string
  label: string
  color?: string
}

export const BRUSH_SHAPES: readonly BrushShape[] = [
  { kind: 'line', label: '直线' },
  { kind: 'arrow', label: '箭头' },
  { kind: 'rect', label: '矩形' },
  { kind: 'circle', label: '圆形' },
  { kind: 'roundRect', label: '圆角矩形' },
  { kind: 'triangle', label: '三角形' },
  { kind: 'speech', label: '对话框' },
  { kind: 'label', label: '折角框' },
  { kind: 'solidRect', label: '色块', color: '#1da9f2' },
  { kind: 'wave', label: '波浪线', color: '#ff4b55' },
  { kind: 'doubleLine', label: '双线', color: '#89a4c7' },
  { kind: 'doubleWave', label: '双波浪线', color: '#1677ff' },
  { kind: 'loop', label: '手绘线', color: '#35a7ff' },
  { kind: 'dotted', label: '圆点线', color: '#6b5cff' },
  { kind: 'oval', label: '圈画', color: '#f7c600' },
  { kind: 'curveArrow', label: '弯箭头', color: '#ff4b55' },
  { kind: 'tag', label: '标签箭头', color: '#f472b6' },
  { kind: 'star', label: '星形', color: '#ffde14' },
]

/** What the engine draws a brush shape with: its own colour, else the brush colour, in the brush size. */
export function brushShapeOptions(shape: BrushShape, brushColor: string, brushSize: number): { color: string; width: number } {
  return { color: shape.color ?? brushColor, width: brushSize }
}

export const BRUSH_SIZES = [3, 6, 12, 22] as const

export function nextBrushSize(size: number): number {
  const index = BRUSH_SIZES.indexOf(size as (typeof BRUSH_SIZES)[number])
  return BRUSH_SIZES[(index + 1) % BRUSH_SIZES.length]
}

/** What free drawing gets for a tool: colour (the background for the eraser), width and opacity. */
export function brushSettings(tool: BrushTool, size: number, color: string, background: string): { color: string; width: number; opacity?: number } {
  const settings: { color: string; width: number; opacity?: number } = {
    color: tool.eraser ? background || '#ffffff' : color,
    width: Math.round(size * tool.factor),
  }
  if (tool.opacity !== undefined) settings.opacity = tool.opacity
  return settings
}

// ---- text settings ----

/** The scale a "水平缩放"/"垂直缩放" percent gives, and the percent a scale shows. */
export function scaleFromPercent(value: number): number {
  return Math.max(0.05, 1 + value / 100)
}

export function percentFromScale(scale: number): number {
  return Math.round((scale - 1) * 100)
}

export const LINEAR_PRESETS_TEXT = [
  { label: '蓝紫渐变', start: '#2563eb', end: '#a855f7' },
  { label: '橙红渐变', start: '#f97316', end: '#ef4444' },
  { label: '青绿渐变', start: '#14b8a6', end: '#84cc16' },
  { label: '粉紫渐变', start: '#ec4899', end: '#8b5cf6' },
  { label: '日落渐变', start: '#f59e0b', end: '#ec4899' },
  { label: '海洋渐变', start: '#06b6d4', end: '#8b5cf6' },
].map((preset) => ({ ...preset, direction: 'diagonal' }))

export const LINEAR_PRESETS_SHAPE = [
  { label: '蓝紫渐变', start: '#2563eb', end: '#a855f7' },
  { label: '橙红渐变', start: '#f97316', end: '#ef4444' },
  { label: '青绿渐变', start: '#14b8a6', end: '#84cc16' },
  { label: '黑金渐变', start: '#111827', end: '#facc15' },
].map((preset) => ({ ...preset, direction: 'horizontal' }))

export const GRADIENT_DIRECTIONS = [
  { value: 'horizontal', label: '左右' },
  { value: 'vertical', label: '上下' },
  { value: 'diagonal', label: '左上到右下' },
  { value: 'reverseDiagonal', label: '右上到左下' },
]

/** The fill patch for a change of fill mode. */
export function fillModePatch(mode: 'solid' | 'linear' | 'radial', selection: { fill: string; fillMode: string; fillGradientStart: string; fillGradientDirection: string }): Fields {
  if (mode === 'solid') {
    const color = selection.fillMode === 'solid' ? selection.fill || '#111827' : selection.fillGradientStart || selection.fill || '#111827'
    return { fillMode: 'solid', fill: color }
  }
  const patch: Fields = {
    fillMode: mode,
    fillGradientStart: (selection.fillMode === 'solid' ? selection.fill : selection.fillGradientStart) || '#1677ff',
    fillGradientDirection: selection.fillGradientDirection || 'horizontal',
  }
  // From one gradient to the other the end colour stays as it is.
  if (selection.fillMode === 'solid') patch.fillGradientEnd = '#22d3ee'
  return patch
}

/** The layer list: every object with an id, top of the stack first. */
export interface LayerEntry {
  id: string
  kind: string
  name: string
  left: number
  top: number
  width: number
  height: number
  angle: number
  opacity: number
}

export type StylePage = 'effects' | 'transform' | 'highlight' | 'background'
