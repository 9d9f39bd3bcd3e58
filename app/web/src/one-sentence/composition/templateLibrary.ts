// The built-in visual templates of the studio, their layouts on the 1920 x 1080
// reference canvas, and the template documents built from them (one slot
// layer per slot) with saved or edited documents merged over them; a document
// is laid out again for the canvas of the video it goes on.
import { cloneDeep, clamp } from 'lodash-es'

export const SLOTS = ['标题包装', 'Visual Script', '透明 HUD', '分镜卡片', '底部字幕', '进度线'] as const
export type SlotName = (typeof SLOTS)[number]

export const SLOT_LAYERS: Record<SlotName, { id: string; kind: string }> = {
  标题包装: { id: 'brand_pack', kind: 'viral_title' },
  'Visual Script': { id: 'visual_script', kind: 'visual_script' },
  '透明 HUD': { id: 'glass_hud', kind: 'glass_hud' },
  分镜卡片: { id: 'shot_card', kind: 'shot_card' },
  底部字幕: { id: 'subtitle', kind: 'subtitle' },
  进度线: { id: 'progress_line', kind: 'progress_line' },
}

export interface TemplateLayout {
  visualPanelWidth: number
  visualPanelTop: number
  visualPanelLeft: number
  visualTitleSize: number
  visualCardHeight: number
  hudWidth: number
  hudHeight: number
  hudRight: number
  hudTop: number
  subtitleSize: number
  subtitleBottom: number
  shotCardWidth: number
  shotCardBottom: number
  [key: string]: number | string
}
export interface TemplateMotion {
  enterX: number
  enterDuration: number
  cardStagger: number
  emphasisScale: number
  tone: string
}
export interface VisualTemplate {
  id: string
  label: string
  category: string
  scene: string
  description: string
  slots: SlotName[]
  theme: { accent: string; glow: string; bar: string; cta: string }
  layout: TemplateLayout
  motion: TemplateMotion
}

export const BASE_LAYOUT: TemplateLayout = {
  visualPanelWidth: 880, visualPanelTop: 26, visualPanelLeft: 38, visualTitleSize: 79, visualCardHeight: 146,
  hudWidth: 560, hudHeight: 365, hudRight: 42, hudTop: 36, subtitleSize: 44, subtitleBottom: 62,
  shotCardWidth: 620, shotCardBottom: 174,
}
export const BASE_MOTION: TemplateMotion = { enterX: 42, enterDuration: 0.48, cardStagger: 0.1, emphasisScale: 1, tone: 'calm' }

const ALL = [...SLOTS]
const without = (slot: SlotName) => SLOTS.filter((name) => name !== slot)
const panel = (visualPanelLeft: number, visualPanelTop: number, visualPanelWidth: number, visualTitleSize: number, visualCardHeight: number) =>
  ({ visualPanelLeft, visualPanelTop, visualPanelWidth, visualTitleSize, visualCardHeight })
const motion = (enterX: number, enterDuration: number, cardStagger: number, emphasisScale: number, tone: string) =>
  ({ enterX, enterDuration, cardStagger, emphasisScale, tone })
const theme = (accent: string, glow: string, bar: string, cta: string) => ({ accent, glow, bar, cta })

function template(
  id: string, label: string, category: string, scene: string, description: string, slots: SlotName[],
  colours: VisualTemplate['theme'], layout: Partial<TemplateLayout>, motionValues: Partial<TemplateMotion>,
): VisualTemplate {
  return {
    id, label, category, scene, description, slots, theme: colours,
    layout: { ...BASE_LAYOUT, ...layout } as TemplateLayout,
    motion: { ...BASE_MOTION, ...motionValues },
  }
}

export const VISUAL_TEMPLATES: VisualTemplate[] = [
  template('tech_glass', '科技玻璃章节卡', 'tech', 'AI 工具 / 技术讲解 / 课程复盘', '玻璃质感的章节卡与数据面板，适合技术讲解。', ALL,
    theme('#38DCCA', 'rgba(56,220,202,.24)', '#50ED72', '#FFB84D'),
    { ...panel(58, 248, 930, 68, 140), hudWidth: 610, hudHeight: 380, hudRight: 58, hudTop: 62, subtitleSize: 42, subtitleBottom: 58, shotCardWidth: 660, shotCardBottom: 168 },
    motion(42, 0.42, 0.08, 1.03, 'sharp')),
  template('input_checklist', '输入清单卡片', 'method', '教程步骤 / SOP / 产品功能列表', '清单式主卡片逐项展开要点。', without('透明 HUD'),
    theme('#45A3FF', 'rgba(69,163,255,.18)', '#38DCCA', '#50ED72'),
    { ...panel(80, 286, 940, 62, 128), hudWidth: 540, hudTop: 76, subtitleSize: 40, subtitleBottom: 54, shotCardWidth: 760, shotCardBottom: 166 },
    motion(30, 0.38, 0.1, 1.01, 'step')),
  template('three_line_text', '三行文字纯标题', 'short', '轻量章节开场 / 纯字幕包装', '三行大标题配轻字幕，画面干净。', ['标题包装', '底部字幕', '进度线'],
    theme('#F6F8FB', 'rgba(246,248,251,.12)', '#38DCCA', '#FFB84D'),
    { ...panel(120, 250, 1040, 82, 110), hudWidth: 480, subtitleSize: 44, subtitleBottom: 58, shotCardWidth: 860, shotCardBottom: 180 },
    motion(22, 0.34, 0.06, 1, 'clean')),
  template('dark_tech_component_pack', '深色科技风', 'tech', '科技感知识口播', '深色底配青色描边组件。', without('分镜卡片'),
    theme('#38DCCA', 'rgba(56,220,202,.22)', '#50ED72', '#FFB84D'),
    { ...panel(54, 250, 900, 64, 132), hudWidth: 600, hudHeight: 360, hudRight: 50, hudTop: 62, subtitleBottom: 58 },
    motion(42, 0.42, 0.08, 1.03, 'sharp')),
  template('white_doc_report_pack', '白底文档汇报风', 'report', '文档汇报型视频', '白底文档卡片，适合汇报与总结。', without('透明 HUD'),
    theme('#2F6DF6', 'rgba(47,109,246,.12)', '#16A085', '#F59E0B'),
    { ...panel(74, 306, 980, 58, 118), hudWidth: 520, hudTop: 74, subtitleSize: 38, subtitleBottom: 50, shotCardWidth: 720, shotCardBottom: 170 },
    motion(24, 0.36, 0.06, BASE_MOTION.emphasisScale, 'clean')),
  template('short_caption_highlight_pack', '短视频高亮字幕风', 'short', '短视频高亮字幕', '大号高亮字幕配短卡片。', ['标题包装', '分镜卡片', '底部字幕', '进度线'],
    theme('#FFE45C', 'rgba(255,228,92,.18)', '#FF4D6D', '#38DCCA'),
    { ...panel(120, 220, 760, 70, 116), hudWidth: 500, subtitleSize: 58, subtitleBottom: 64, shotCardWidth: 940, shotCardBottom: 210, subtitleFontScale: 118, shotCardTitleFontScale: 112 },
    motion(34, 0.32, 0.05, 1.06, 'sharp')),
  template('ai_beginner_interview', 'AI小白访谈', 'interview', 'AI 小白知识口播', '访谈式知识口播的完整包装。', ALL,
    theme('#45A3FF', 'rgba(69,163,255,.2)', '#50ED72', '#FFB84D'), {}, {}),
  template('pain_correction', '痛点纠错', 'pain', '反常识/纠错类口播', '醒目的纠错标题与对比卡片。', without('透明 HUD'),
    theme('#45A3FF', 'rgba(69,163,255,.22)', '#FF6068', '#38DCCA'),
    { visualPanelWidth: 940, visualTitleSize: 84, hudWidth: 520, shotCardBottom: 150 },
    { enterX: 58, cardStagger: 0.08, emphasisScale: 1.04, tone: 'sharp' }),
  template('method_walkthrough', '方法拆解', 'method', '方法步骤型视频', '按步骤拆解方法的卡片节奏。', without('标题包装'),
    theme('#38DCCA', 'rgba(56,220,202,.18)', '#45A3FF', '#FFB84D'),
    { visualPanelWidth: 980, visualTitleSize: 72, visualCardHeight: 132, hudTop: 54, subtitleSize: 42 },
    { enterDuration: 0.42, cardStagger: 0.13, tone: 'step' }),
  template('cyan_focus', '青色重点', 'method', '轻量知识讲解', '青色重点标注的轻量讲解包装。', ['Visual Script', '透明 HUD', '底部字幕', '进度线'],
    theme('#38DCCA', 'rgba(56,220,202,.18)', '#45A3FF', '#FFB84D'),
    { visualPanelWidth: 820, visualTitleSize: 68, visualCardHeight: 126, hudWidth: 520, hudHeight: 340, subtitleSize: 40 },
    { enterX: 30, enterDuration: 0.38, cardStagger: 0.09, tone: 'clean' }),
  template('gold_finish', '金色收尾', 'cta', '带行动引导的视频', '金色收尾卡片与行动引导。', without('Visual Script'),
    theme('#FFB84D', 'rgba(255,184,77,.18)', '#50ED72', '#45A3FF'),
    { visualPanelTop: 34, visualTitleSize: 76, hudWidth: 590, hudHeight: 380, subtitleSize: 46, shotCardWidth: 680 },
    { enterX: 46, enterDuration: 0.52, emphasisScale: 1.03, tone: 'finish' }),
]

export function visualTemplate(id: string): VisualTemplate {
  return VISUAL_TEMPLATES.find((item) => item.id === id) ?? VISUAL_TEMPLATES[0]
}

/** The template editor's settings (scales in percent, offsets in pixels). */
export interface TemplateEditorSettings {
  subtitleScale: number
  subtitleBottomOffset: number
  hudScale: number
  hudTopOffset: number
  hudRightOffset: number
  visualScale: number
  visualTopOffset: number
  visualLeftOffset: number
  shotCardScale: number
  shotCardBottomOffset: number
  hudFontScale: number
  visualTitleFontScale: number
  visualCardFontScale: number
  subtitleFontScale: number
  shotCardTitleFontScale: number
  shotCardBodyFontScale: number
  subtitleColor: string
  highlightColor: string
  shotCardTitleColor: string
  shotCardBodyColor: string
}

export const DEFAULT_TEMPLATE_EDITOR: Readonly<TemplateEditorSettings> = Object.freeze({
  subtitleScale: 100, subtitleBottomOffset: 0, hudScale: 100, hudTopOffset: 0, hudRightOffset: 0,
  visualScale: 100, visualTopOffset: 0, visualLeftOffset: 0, shotCardScale: 100, shotCardBottomOffset: 0,
  hudFontScale: 100, visualTitleFontScale: 100, visualCardFontScale: 100, subtitleFontScale: 100,
  shotCardTitleFontScale: 100, shotCardBodyFontScale: 100,
  subtitleColor: '#FFFFFF', highlightColor: '#45A3FF', shotCardTitleColor: '#FFFFFF', shotCardBodyColor: '#D8E0EA',
})

const FONT_SCALES = ['hudFontScale', 'visualTitleFontScale', 'visualCardFontScale', 'subtitleFontScale', 'shotCardTitleFontScale', 'shotCardBodyFontScale'] as const
const COLOURS = ['subtitleColor', 'highlightColor', 'shotCardTitleColor', 'shotCardBodyColor'] as const

export type EffectiveLayout = TemplateLayout & Partial<TemplateEditorSettings>

/** The template's layout with the editor's scales and offsets applied, every size an integer. */
export function effectiveLayout(layout: TemplateLayout, editor: Partial<TemplateEditorSettings> = {}): EffectiveLayout {
  const settings = { ...DEFAULT_TEMPLATE_EDITOR, ...editor }
  const scale = (value: number, percent: number) => Math.round((value * percent) / 100)
  const shift = (value: number, offset: number) => Math.round(value + offset)
  const result: EffectiveLayout = {
    ...layout,
    subtitleSize: scale(layout.subtitleSize, settings.subtitleScale),
    subtitleBottom: shift(layout.subtitleBottom, settings.subtitleBottomOffset),
    hudWidth: scale(layout.hudWidth, settings.hudScale),
    hudHeight: scale(layout.hudHeight, settings.hudScale),
    hudTop: shift(layout.hudTop, settings.hudTopOffset),
    hudRight: shift(layout.hudRight, settings.hudRightOffset),
    visualPanelWidth: scale(layout.visualPanelWidth, settings.visualScale),
    visualTitleSize: scale(layout.visualTitleSize, settings.visualScale),
    visualCardHeight: scale(layout.visualCardHeight, settings.visualScale),
    visualPanelTop: shift(layout.visualPanelTop, settings.visualTopOffset),
    visualPanelLeft: shift(layout.visualPanelLeft, settings.visualLeftOffset),
    shotCardWidth: scale(layout.shotCardWidth, settings.shotCardScale),
    shotCardBottom: shift(layout.shotCardBottom, settings.shotCardBottomOffset),
  }
  for (const key of FONT_SCALES) (result as any)[key] = settings[key]
  for (const key of COLOURS) (result as any)[key] = settings[key]
  return result
}

/** A built-in component of the component library, as the slot layers read it. */
export interface LibraryComponent {
  id: string
  kind: string
  name: string
  source?: string
  version?: number
  timingPolicy?: string
  designElements?: Record<string, any>[]
  fields?: Record<string, any>[]
  customCss?: string
}

export interface TemplateBinding { source: string; path: string; mode?: string; fallback?: string }
export interface TemplateDocumentLayer {
  id: string
  type: string
  name: string
  component: string
  visible: boolean
  locked: boolean
  rect: { x: number; y: number; width: number; height: number }
  style: Record<string, any>
  bindings: Record<string, TemplateBinding>
  animation: { in?: string; out?: string; duration?: number }
  timing: { start: number; end: number }
  media?: { src?: string; name?: string; fit?: string }
  [key: string]: any
}
export interface TemplateDocument {
  id: string
  name: string
  version: 1
  aspectRatio: string
  canvas: { width: number; height: number }
  templateId: string
  layers: TemplateDocumentLayer[]
  isBlankCanvas?: boolean
}

const timeline = (source: string, path: string, fallback?: string): TemplateBinding =>
  fallback === undefined ? { source, path, mode: 'timeline' } : { source, path, mode: 'timeline', fallback }

function componentFieldsOf(component: LibraryComponent | undefined): Record<string, any> {
  if (!component) return {}
  return {
    componentDefinitionId: component.id,
    componentDefinitionName: component.name,
    componentDefinitionKind: component.kind,
    componentDefinitionSource: component.source || 'builtin',
    componentDefinitionVersion: component.version ?? 1,
    componentTimingPolicy: component.timingPolicy || 'global',
    componentDesignElements: cloneDeep(component.designElements ?? []),
    componentFields: cloneDeep(component.fields ?? []),
    componentCustomCss: component.customCss ?? '',
  }
}

function slotGeometry(slot: SlotName, layout: EffectiveLayout) {
  const font = (key: keyof TemplateEditorSettings) => Number((layout as any)[key] ?? 100)
  switch (slot) {
    case '标题包装':
      return {
        rect: { x: 62, y: 58, width: 520, height: 210 },
        style: { fontSize: 54, fontScale: font('hudFontScale'), color: '#FFFFFF', zIndex: 50 },
        bindings: { title: timeline('shot', 'title'), subtitle: timeline('shot', 'subtitle'), topic: { source: 'project', path: 'topic', mode: 'fixed' } },
        animation: { in: 'slide_fade', duration: 0.48 },
      }
    case 'Visual Script':
      return {
        rect: { x: layout.visualPanelLeft, y: layout.visualPanelTop, width: layout.visualPanelWidth, height: clamp(Math.round(3.05 * layout.visualCardHeight), 260, 620) },
        style: { fontSize: layout.visualTitleSize, fontScale: font('visualTitleFontScale'), color: '#FFFFFF', zIndex: 60 },
        bindings: { visualTitle: timeline('computed', 'visualTitle'), visualSubline: timeline('computed', 'visualSubline'), visualCards: timeline('computed', 'visualCards') },
        animation: { in: 'slide_fade', duration: 0.48 },
      }
    case '透明 HUD':
      return {
        rect: { x: 1920 - layout.hudRight - layout.hudWidth, y: layout.hudTop, width: layout.hudWidth, height: layout.hudHeight },
        style: { fontSize: Math.round((font('hudFontScale') / 100) * 22), fontScale: font('hudFontScale'), color: '#FFFFFF', opacity: 0.92, zIndex: 55 },
        bindings: { visualTitle: timeline('computed', 'visualTitle'), visualSubline: timeline('computed', 'visualSubline'), shotProgress: timeline('computed', 'shotProgress') },
        animation: { in: 'scan_reveal', duration: 0.52 },
      }
    case '分镜卡片':
      return {
        rect: { x: Math.round((1920 - layout.shotCardWidth) / 2), y: 1080 - layout.shotCardBottom - 150, width: layout.shotCardWidth, height: 150 },
        style: { background: 'rgba(0,0,0,.78)', radius: 9, fontSize: 34, fontScale: font('shotCardTitleFontScale'), color: String((layout as any).shotCardTitleColor || '#FFFFFF'), zIndex: 65 },
        bindings: { title: { source: 'shot', path: 'title' }, voiceover: timeline('shot', 'voiceover'), task: timeline('shot', 'task') },
        animation: { in: 'pop_bounce', duration: 0.42 },
      }
    case '底部字幕':
      return {
        rect: { x: Math.round((1920 - 1520) / 2), y: 1080 - layout.subtitleBottom - 92, width: 1520, height: 92 },
        style: { background: 'rgba(0,0,0,.48)', radius: 8, fontSize: layout.subtitleSize, fontScale: font('subtitleFontScale'), color: String((layout as any).subtitleColor || '#FFFFFF'), textAlign: 'center', zIndex: 80 },
        bindings: { text: timeline('subtitleSegment', 'text', 'shot.subtitle') },
        animation: { in: 'slide_fade', duration: 0.28 },
      }
    case '进度线':
      return {
        rect: { x: 90, y: 1046, width: 1740, height: 8 },
        style: { color: '#50ED72', opacity: 0.95, zIndex: 85 },
        bindings: { shotProgress: timeline('computed', 'shotProgress') },
        animation: { in: 'progress_grow', duration: 0.9 },
      }
  }
}

type ElementPainter = (element: Record<string, any>, theme: VisualTemplate['theme']) => void
const idHas = (element: Record<string, any>, word: string) => String(element.id ?? '').includes(word)
const isTextual = (element: Record<string, any>) => element.kind === 'text' || element.kind === 'icon'

const PACK_PAINTERS: Record<string, { paint: ElementPainter; css?: string }> = {
  white_doc_report_pack: {
    paint(element, colours) {
      if (isTextual(element)) {
        const role = element.role
        element.color = role === 'label' || role === 'accent_text' ? colours.accent : role === 'body' ? '#66738D' : '#172033'
      }
      if (element.role === 'container') element.background = 'rgba(255,255,255,.94)'
      if (idHas(element, 'bg') || idHas(element, 'border')) element.border = '2px solid rgba(47,109,246,.24)'
      if (idHas(element, 'bg')) element.shadow = '0 18px 42px rgba(31,48,77,.14)'
    },
    css: '.component-design-pack { color-scheme: light; }',
  },
  short_caption_highlight_pack: {
    paint(element, colours) {
      const emphasised = element.role === 'main_title' || element.role === 'accent_text'
      if (element.kind === 'text') element.color = emphasised ? colours.accent : '#FFFFFF'
      if (idHas(element, 'bg') || element.role === 'container') element.background = 'rgba(8,12,20,.68)'
      if (idHas(element, 'bg') || idHas(element, 'border')) element.border = `2px solid ${colours.bar}`
      if (emphasised) element.shadow = '0 8px 26px rgba(0,0,0,.34)'
    },
  },
  dark_tech_component_pack: {
    paint(element, colours) {
      if (element.role === 'label' || element.role === 'accent_text') element.color = colours.accent
      if (idHas(element, 'bg') || idHas(element, 'border')) element.border = `2px solid ${colours.accent}`
      if (idHas(element, 'bg')) element.shadow = `0 20px 56px ${colours.glow}`
    },
  },
}

/** The three pack templates recolour the design elements of their slot layers. */
export function applyPackColours(layer: TemplateDocumentLayer, item: VisualTemplate): TemplateDocumentLayer {
  const painter = PACK_PAINTERS[item.id]
  const elements = layer.componentDesignElements
  if (!painter || !Array.isArray(elements) || elements.length === 0) return layer
  for (const element of elements) painter.paint(element, item.theme)
  if (painter.css) layer.componentCustomCss = `${layer.componentCustomCss ?? ''}\n${painter.css}`
  return layer
}

/** The built template document: the six slot layers in slot order, visible when their slot is active. */
export function buildTemplateDocument(
  item: VisualTemplate, options: { activeSlots?: SlotName[]; editor?: Partial<TemplateEditorSettings>; components?: LibraryComponent[] } = {},
): TemplateDocument {
  const active = new Set(options.activeSlots ?? item.slots)
  const layout = effectiveLayout(item.layout, options.editor)
  const firstOfKind = (kind: string) => options.components?.find((component) => component.kind === kind)
  const layers = SLOTS.map((slot): TemplateDocumentLayer => {
    const { id, kind } = SLOT_LAYERS[slot]
    const geometry = slotGeometry(slot, layout)
    const layer: TemplateDocumentLayer = {
      id, type: id, name: slot, component: slot, visible: active.has(slot), locked: false,
      ...componentFieldsOf(firstOfKind(kind)),
      rect: geometry.rect, style: geometry.style, bindings: geometry.bindings as unknown as Record<string, TemplateBinding>,
      animation: geometry.animation, timing: { start: 0, end: 6 },
    }
    return applyPackColours(layer, item)
  })
  return { id: `${item.id}_document`, name: item.label, version: 1, aspectRatio: '16:9', canvas: { width: 1920, height: 1080 }, templateId: item.id, layers }
}

const finite = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)

/** The canvas the built-in layouts, components and presets are drawn for. */
export const REFERENCE_CANVAS = { width: 1920, height: 1080 } as const

interface CanvasSize { width: number; height: number }
interface Box { x: number; y: number; width: number; height: number }

const usableCanvas = (canvas: Partial<CanvasSize> | null | undefined): CanvasSize | null => {
  const width = finite(canvas?.width)
  const height = finite(canvas?.height)
  return width && height && width > 0 && height > 0 ? { width, height } : null
}

/** How much a layout for one canvas shrinks or grows on another: the whole layout fits, nothing is stretched. */
export const canvasScale = (from: CanvasSize, to: CanvasSize) => Math.min(to.width / from.width, to.height / from.height)

/**
 * One axis of a box moved to another canvas: it is scaled, and keeps its distance
 * (scaled) to the edge it sits nearest, or its offset from the middle when it is
 * centred. A box whole on the first canvas is whole on the second.
 */
function placeOnAxis(start: number, size: number, from: number, to: number, scale: number): [number, number] {
  const before = start
  const after = from - start - size
  const length = Math.max(1, Math.round(size * scale))
  let at: number
  if (Math.abs(before - after) <= 0.02 * from) at = to / 2 + (start + size / 2 - from / 2) * scale - (size * scale) / 2
  else if (before < after) at = before * scale
  else at = to - after * scale - size * scale
  at = Math.round(at)
  if (before >= 0 && after >= 0) at = clamp(at, 0, Math.max(0, to - length))
  return [at, length]
}

/** A box laid out for canvas `from` placed on canvas `to`; unchanged when both are the same size. */
export function fitBox<T extends Box>(box: T, given: Partial<CanvasSize>, target: Partial<CanvasSize> | null | undefined): T {
  const from = usableCanvas(given)
  const to = usableCanvas(target)
  if (!from || !to || (from.width === to.width && from.height === to.height)) return { ...box }
  const scale = canvasScale(from, to)
  const [x, width] = placeOnAxis(box.x, box.width, from.width, to.width, scale)
  const [y, height] = placeOnAxis(box.y, box.height, from.height, to.height, scale)
  return { ...box, x, y, width, height }
}

/**
 * A template document laid out again for the canvas it is shown on: every layer
 * box fitted (see `fitBox`), its type size and corners scaled with it. A document
 * already made for that canvas comes back as it is.
 */
export function fitTemplateDocument(document: TemplateDocument, canvas: (Partial<CanvasSize> & { aspectRatio?: string }) | null | undefined): TemplateDocument {
  const to = usableCanvas(canvas)
  const from = usableCanvas(document.canvas) ?? REFERENCE_CANVAS
  if (!to || (to.width === from.width && to.height === from.height)) return document
  const scale = canvasScale(from, to)
  const scaled = (value: unknown, digits: number) => {
    const number = finite(value)
    return number === undefined ? value : Math.round(number * scale * digits) / digits
  }
  const layers = document.layers.map((layer) => {
    const style = { ...(layer.style ?? {}) }
    if (finite(style.fontSize) !== undefined) style.fontSize = scaled(style.fontSize, 100)
    if (finite(style.radius) !== undefined) style.radius = scaled(style.radius, 1)
    return { ...layer, rect: fitBox(layer.rect, from, to), style }
  })
  return { ...document, aspectRatio: canvas?.aspectRatio || document.aspectRatio, canvas: { ...document.canvas, width: to.width, height: to.height }, layers }
}

const has = (value: unknown) => value !== undefined && value !== null

/** A saved layer over a built one, its box kept within reach of the canvas. */
export function mergeTemplateLayer(base: Partial<TemplateDocumentLayer>, saved: Partial<TemplateDocumentLayer>, width = 1920, height = 1080): TemplateDocumentLayer {
  const pick = (key: 'x' | 'y' | 'width' | 'height') => Math.round(finite(saved.rect?.[key]) ?? finite(base.rect?.[key]) ?? 0)
  const timing = saved.timing ?? base.timing
  const merged: TemplateDocumentLayer = {
    ...(base as TemplateDocumentLayer),
    ...(saved as TemplateDocumentLayer),
    rect: {
      x: clamp(pick('x'), -width, width),
      y: clamp(pick('y'), -height, height),
      width: clamp(pick('width'), 1, 2 * width),
      height: clamp(pick('height'), 1, 2 * height),
    },
    style: { ...(base.style ?? {}), ...(saved.style ?? {}) },
    bindings: { ...(base.bindings ?? {}), ...(saved.bindings ?? {}) },
    animation: saved.animation ? { ...(base.animation ?? {}), ...saved.animation } : { ...(base.animation ?? {}) },
    timing: timing
      ? { start: Math.max(0, finite(timing.start) ?? 0), end: Math.max(0.1, finite(timing.end) ?? 6) }
      : { start: 0, end: 6 },
  }
  for (const key of ['componentDesignElements', 'componentFields', 'componentCustomCss']) {
    merged[key] = cloneDeep(has(saved[key]) ? saved[key] : base[key])
    if (merged[key] === undefined) delete merged[key]
  }
  return merged
}

/** A saved or edited document merged over the built one. */
export function mergeTemplateDocument(built: TemplateDocument, saved: Partial<TemplateDocument> | null | undefined): TemplateDocument {
  if (!saved || typeof saved !== 'object') return built
  const canvas = saved.canvas && finite(saved.canvas.width) && finite(saved.canvas.height) ? saved.canvas : built.canvas
  const savedLayers = Array.isArray(saved.layers) ? saved.layers : []
  if (saved.isBlankCanvas) {
    return {
      id: saved.id || built.id, name: saved.name || '未命名模板', version: 1, aspectRatio: saved.aspectRatio || built.aspectRatio,
      canvas: { ...canvas }, templateId: built.templateId, isBlankCanvas: true,
      layers: savedLayers.map((layer) => mergeTemplateLayer(layer, layer, canvas.width, canvas.height)),
    }
  }
  const byId = new Map(savedLayers.map((layer) => [layer.id, layer]))
  const builtIds = new Set(built.layers.map((layer) => layer.id))
  const layers = built.layers.map((layer) => (byId.has(layer.id) ? mergeTemplateLayer(layer, byId.get(layer.id)!, canvas.width, canvas.height) : layer))
  for (const layer of savedLayers) if (!builtIds.has(layer.id)) layers.push(mergeTemplateLayer(layer, layer, canvas.width, canvas.height))
  return {
    id: saved.id || built.id, name: saved.name || built.name, version: 1, aspectRatio: saved.aspectRatio || built.aspectRatio,
    canvas: { ...canvas }, templateId: built.templateId, layers,
  }
}

/** One layer of a document patched; the rest copied as they are. */
export function patchTemplateLayer(document: TemplateDocument, layerId: string, patch: Partial<TemplateDocumentLayer>): TemplateDocument {
  const layers = document.layers.map((layer) => {
    if (layer.id !== layerId) return cloneDeep(layer)
    const { id: _id, type: _type, component: _component, ...rest } = patch
    const next: TemplateDocumentLayer = { ...cloneDeep(layer), ...cloneDeep(rest) }
    next.rect = { ...layer.rect, ...(patch.rect ?? {}) }
    next.style = { ...layer.style, ...(patch.style ?? {}) }
    next.bindings = patch.bindings ? cloneDeep(patch.bindings) : cloneDeep(layer.bindings)
    next.animation = { ...layer.animation, ...(patch.animation ?? {}) }
    if (patch.timing) {
      next.timing = {
        start: Math.max(0, finite(patch.timing.start) ?? finite(layer.timing?.start) ?? 0),
        end: Math.max(0.1, finite(patch.timing.end) ?? finite(layer.timing?.end) ?? 6),
      }
    }
    if (!('componentCustomCss' in patch)) next.componentCustomCss = layer.componentCustomCss
    return next
  })
  return { ...cloneDeep(document), layers }
}

const ANIMATION_IN: Record<string, string> = {
  fade: 'fade', pop: 'pop_bounce', slide_up: 'slide_fade', slide_left: 'slide_fade', scan: 'scan_reveal', progress_grow: 'progress_grow',
}

/** A component document's properties as a template layer carries them. */
export function componentTemplateProperties(component: LibraryComponent & Record<string, any>): Partial<TemplateDocumentLayer> {
  const fields: Record<string, any>[] = Array.isArray(component.fields) ? component.fields : []
  const bindings: Record<string, TemplateBinding> = {}
  for (const field of fields) {
    if (!field?.key) continue
    bindings[field.key] = { source: field.source, path: field.path, fallback: field.sample, mode: field.mode }
  }
  const style = component.style ?? {}
  const result: Partial<TemplateDocumentLayer> = {
    name: component.name, visible: true, ...componentFieldsOf(component),
    style: {
      fontSize: style.fontSize, color: style.color, background: style.background, textAlign: style.align,
      accentColor: style.accentColor, subColor: style.subColor, radius: style.radius, padding: style.padding,
      lineHeight: style.lineHeight, shadow: style.shadow,
    },
    bindings,
  }
  const animations = component.animations
  if (animations && (animations.enter || animations.exit)) {
    result.animation = {
      in: ANIMATION_IN[animations.enter?.type ?? animations.enter] ?? 'none',
      out: ANIMATION_IN[animations.exit?.type ?? animations.exit] ?? 'none',
      duration: Math.max(0, Number(animations.duration ?? animations.enter?.duration ?? 0) || 0),
    }
  }
  return result
}
