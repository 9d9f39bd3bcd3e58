// The page-drawn text layers ("PIXI layers") drawn with PIXI.js 8 at a time
// t: box and placement, background, shadow and the three looks (the neon
// scan, the layered blue outline and the default text look with its pop-in).
// Animated looks keep their containers between frames, keyed by layer id.
import { Container, Graphics, Text, TextStyle, type TextStyleOptions } from 'pixi.js'

type Json = Record<string, unknown>

export interface PixiLayer {
  id?: string
  type?: string
  name?: string
  content?: string
  resolvedText?: string
  start?: number
  end?: number
  visible?: unknown
  rect?: { x?: number; y?: number; width?: number; height?: number; rotate?: number; unit?: string }
  style?: Json
  renderMode?: string
  textRenderMode?: string
  textLayerKind?: string
  [key: string]: unknown
}

export interface CanvasSize {
  width: number
  height: number
}

export interface ColorAlpha {
  color: string
  alpha: number
}

export interface ShadowSpec extends ColorAlpha {
  offsetX: number
  offsetY: number
  blur: number
}

const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const given = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)
const hex2 = (value: number) => Math.round(Math.min(255, Math.max(0, value))).toString(16).padStart(2, '0')

export const PAGE_DRAWN_PRESETS = ['pop', 'glow', 'blue_outline', 'neon_scan']

/** A colour text as a hexadecimal colour with its alpha. */
export function parseColor(text: unknown, defaultAlpha = 1): ColorAlpha {
  if (typeof text !== 'string' || !text.trim()) return { color: '#000000', alpha: defaultAlpha }
  const match = /^\s*rgba?\(\s*([-\d.]+)\s*,\s*([-\d.]+)\s*,\s*([-\d.]+)\s*(?:,\s*([-\d.]+)\s*)?\)\s*$/i.exec(text)
  if (!match) return { color: text.trim(), alpha: defaultAlpha }
  const alpha = match[4] === undefined ? defaultAlpha : Math.min(1, Math.max(0, Number(match[4])))
  return { color: `#${hex2(Number(match[1]))}${hex2(Number(match[2]))}${hex2(Number(match[3]))}`, alpha: Number.isFinite(alpha) ? alpha : defaultAlpha }
}

/** A CSS-like shadow text ("0 4px 12px rgba(...)") as colour, offsets and blur; null for none. */
export function parseShadow(text: unknown): ShadowSpec | null {
  if (typeof text !== 'string' || !text.trim() || text.trim() === 'none') return null
  const colorMatch = /rgba?\([^)]*\)|#[0-9a-f]{3,8}\b/i.exec(text)
  const color = colorMatch ? parseColor(colorMatch[0], 0.65) : { color: '#000000', alpha: 0.65 }
  const rest = colorMatch ? text.slice(0, colorMatch.index) + ' ' + text.slice(colorMatch.index + colorMatch[0].length) : text
  const numbers = [...rest.matchAll(/(-?[\d.]+)px/g)].map((found) => Number(found[1]))
  return { ...color, offsetX: numbers[0] ?? 0, offsetY: numbers[1] ?? 4, blur: Math.max(0, numbers[2] ?? 12) }
}

/** A background colour that paints something. */
export function visibleBackground(background: unknown): ColorAlpha | null {
  if (typeof background !== 'string' || !background.trim() || background.trim() === 'transparent') return null
  const parsed = parseColor(background, 1)
  return parsed.alpha > 0 ? parsed : null
}

export const effectKind = (layer: PixiLayer) =>
  (typeof layer.style?.textEffectPreset === 'string' && layer.style.textEffectPreset) || (layer.type === 'subtitle' ? 'caption' : 'pop')

export const fontWeightText = (value: unknown) => (value === undefined || value === null || value === '' ? '700' : String(value))

/** The text a layer shows: its binding's resolved text, else content, else name. */
export const displayedText = (layer: PixiLayer) =>
  (typeof layer.resolvedText === 'string' && layer.resolvedText) || (typeof layer.content === 'string' && layer.content) || (typeof layer.name === 'string' ? layer.name : '') || ''

/** The layer's rect in canvas pixels ("%" of the canvas, not rounded). */
export function layerBox(layer: PixiLayer, canvas: CanvasSize) {
  const rect = layer.rect ?? {}
  const percent = rect.unit === '%'
  const scale = (value: unknown, size: number) => (percent ? (num(value, 0) * size) / 100 : num(value, 0))
  return { x: scale(rect.x, canvas.width), y: scale(rect.y, canvas.height), width: scale(rect.width, canvas.width), height: scale(rect.height, canvas.height), rotate: num(rect.rotate, 0) }
}

/** The container scale of a look at local time e. */
export function lookScale(kind: string, e: number): number {
  if (kind === 'neon_scan') return e < 0.26 ? 0.82 + 0.22 * Math.sin((e / 0.26) * (Math.PI / 2)) : 1 + 0.018 * Math.sin(e * Math.PI * 2.2)
  if (kind === 'blue_outline') return e < 0.22 ? 0.92 + 0.08 * Math.sin((e / 0.22) * (Math.PI / 2)) : 1
  if (kind === 'pop') return e < 0.24 ? 0.86 + 0.18 * Math.sin((e / 0.24) * (Math.PI / 2)) : 1
  return 1
}

/** Stroke of the default look: colour and width (0: none). */
export function defaultStroke(kind: string, style: Json) {
  const width = given(style.strokeWidth) ?? (kind === 'pop' ? 8 : kind === 'caption' ? 5 : 0)
  const color = typeof style.strokeColor === 'string' && style.strokeColor ? style.strokeColor : kind === 'pop' ? '#08111f' : '#000000'
  return { color, width }
}

const wrapWidth = (box: { width: number }) => Math.max(24, box.width - 16)
const dropShadow = (color: string, alpha: number, blur: number, angle = Math.PI / 6, distance = 0) => ({ color, alpha, blur, angle, distance })

function defaultLookStyle(layer: PixiLayer, box: { width: number }): TextStyleOptions {
  const style = layer.style ?? {}
  const kind = effectKind(layer)
  const size = num(style.fontSize, 42)
  const stroke = defaultStroke(kind, style)
  const shadow = parseShadow(style.shadow)
  const options: TextStyleOptions = {
    fill: typeof style.color === 'string' && style.color ? style.color : '#ffffff',
    fontFamily: typeof style.fontFamily === 'string' && style.fontFamily ? style.fontFamily : 'Microsoft YaHei, PingFang SC, system-ui, sans-serif',
    fontSize: size,
    fontWeight: fontWeightText(style.fontWeight) as TextStyleOptions['fontWeight'],
    fontStyle: (style.fontStyle === 'italic' ? 'italic' : 'normal') as TextStyleOptions['fontStyle'],
    align: (['left', 'right', 'center', 'justify'].includes(String(style.textAlign)) ? style.textAlign : 'center') as TextStyleOptions['align'],
    lineHeight: Math.round(size * num(style.lineHeight, 1.12)),
    padding: Math.max(20, Math.round(2 * num(style.strokeWidth, 0) + 8)),
    wordWrap: true,
    breakWords: true,
    wordWrapWidth: wrapWidth(box),
  }
  if (stroke.width > 0) options.stroke = { color: stroke.color, width: stroke.width, join: 'round' }
  if (shadow) options.dropShadow = dropShadow(shadow.color, shadow.alpha, shadow.blur, Math.atan2(shadow.offsetY, shadow.offsetX || 0.001), Math.hypot(shadow.offsetX, shadow.offsetY))
  return options
}

function heavyStyle(layer: PixiLayer, box: { width: number }, size: number, padding: number, extra: TextStyleOptions): TextStyleOptions {
  const style = layer.style ?? {}
  return {
    fontFamily: typeof style.fontFamily === 'string' && style.fontFamily ? style.fontFamily : 'Microsoft YaHei, PingFang SC, SimHei, sans-serif',
    fontWeight: String(style.fontWeight ?? 950) as TextStyleOptions['fontWeight'],
    fontSize: size,
    fontStyle: (style.fontStyle === 'italic' ? 'italic' : 'normal') as TextStyleOptions['fontStyle'],
    align: 'center',
    lineHeight: Math.round(size * num(style.lineHeight, 1.05)),
    padding,
    wordWrap: true,
    breakWords: true,
    wordWrapWidth: wrapWidth(box),
    ...extra,
  }
}

const SPARKLES = ['✦', '✧', '✦', '•', '✧', '✦']

/** One layer's drawn container, kept between frames for the animated looks. */
interface Drawn {
  kind: string
  root: Container
  background: Graphics
  body: Container
  texts: Text[]
  text: string
}

function makeText(value: string, options: TextStyleOptions) {
  const text = new Text({ text: value, style: new TextStyle(options) })
  styleKeys.set(text, JSON.stringify(options))
  text.anchor.set(0.5, 0.5)
  return text
}

// Styles keyed by their options: a kept text is only re-rasterised by PIXI
// when its text or style really changed, not on every frame.
const styleKeys = new WeakMap<Text, string>()

function setText(text: Text, value: string, options: TextStyleOptions) {
  if (text.text !== value) text.text = value
  const key = JSON.stringify(options)
  if (styleKeys.get(text) === key) return
  styleKeys.set(text, key)
  text.style = new TextStyle(options)
}

function neonParts(layer: PixiLayer, box: { width: number; height: number }, e: number, value: string) {
  const style = layer.style ?? {}
  const size = num(style.fontSize, 86)
  const s = num(style.strokeWidth, 9)
  const c = 0.74 + 0.18 * Math.sin(e * Math.PI * 2.2)
  const shadow = parseShadow(style.shadow)
  const h = (0.9 * e) % 1
  const f = (h - 0.5) * Math.max(box.width, 180) * 0.52
  const g = 0.24 + 0.46 * Math.max(0, Math.sin(h * Math.PI))
  const base = (extra: TextStyleOptions) => heavyStyle(layer, box, size, 56, extra)
  const parts: { value: string; options: TextStyleOptions; x: number; y: number; alpha: number; rotation?: number }[] = [
    { value, options: base({ fill: '#052B5E', stroke: { color: '#00F5FF', width: s + 20, join: 'round' } }), x: 0, y: 0, alpha: 0.22 + 0.2 * c },
    { value, options: base({ fill: '#EAFBFF', stroke: { color: '#0EA5FF', width: s + 8, join: 'round' } }), x: 0, y: 0, alpha: 0.72 },
    {
      value,
      options: base({
        fill: typeof style.color === 'string' && style.color ? style.color : '#FFFFFF',
        stroke: { color: typeof style.strokeColor === 'string' && style.strokeColor ? style.strokeColor : '#00E5FF', width: s, join: 'round' },
        dropShadow: dropShadow(shadow?.color ?? '#22D3EE', shadow?.alpha ?? 0.88, shadow?.blur ?? 28),
      }),
      x: 0,
      y: 0,
      alpha: 1,
    },
    {
      value,
      options: base({ fill: '#FFFFFF', stroke: { color: '#BDFBFF', width: Math.max(2, Math.round(0.34 * s)), join: 'round' }, dropShadow: dropShadow('#FFFFFF', 0.9, 18) }),
      x: f,
      y: -0.18 * Math.abs(f),
      alpha: g,
    },
    {
      value,
      options: base({ fill: '#67E8F9', stroke: { color: '#7C3AED', width: Math.max(2, Math.round(0.28 * s)), join: 'round' }, dropShadow: dropShadow('#22D3EE', 0.74, 24) }),
      x: -0.44 * f,
      y: 0.1 * Math.abs(f),
      alpha: 0.42 * g,
    },
  ]
  SPARKLES.forEach((character, k) => {
    const a = (k / 6) * 2 * Math.PI + 1.05 * e
    parts.push({
      value: character,
      options: {
        fontFamily: 'Microsoft YaHei, PingFang SC, sans-serif',
        fontWeight: '900',
        fontSize: Math.max(16, Math.round(num(style.fontSize, 86) * (0.18 + (k % 3) * 0.04))),
        fill: k % 2 ? '#A78BFA' : '#22D3EE',
        padding: 12,
        dropShadow: dropShadow('#FFFFFF', 0.7, 10),
      },
      x: Math.cos(a) * box.width * 0.38,
      y: Math.sin(a) * box.height * 0.42,
      alpha: 0.18 + 0.58 * Math.max(0, Math.sin(4 * e + 0.9 * k)),
      rotation: -0.2 * a,
    })
  })
  return parts
}

function blueParts(layer: PixiLayer, box: { width: number }, value: string) {
  const style = layer.style ?? {}
  const size = num(style.fontSize, 96)
  const shadow = parseShadow(style.shadow)
  const base = (extra: TextStyleOptions) => heavyStyle(layer, box, size, 40, extra)
  return [
    { value, options: base({ fill: shadow?.color ?? '#12358F' }), x: 7, y: 11, alpha: shadow?.alpha ?? 0.92 },
    {
      value,
      options: base({
        fill: typeof style.color === 'string' && style.color ? style.color : '#C6E6FF',
        stroke: { color: typeof style.strokeColor === 'string' && style.strokeColor ? style.strokeColor : '#2F69E8', width: num(style.strokeWidth, 13), join: 'round' },
      }),
      x: 0,
      y: 0,
      alpha: 1,
    },
    { value, options: base({ fill: '#FFFFFF' }), x: -2, y: -4, alpha: 0.45 },
  ]
}

function defaultParts(layer: PixiLayer, box: { width: number }, value: string) {
  const options = defaultLookStyle(layer, box)
  const align = options.align
  const x = align === 'left' ? -box.width / 2 + 8 : align === 'right' ? box.width / 2 - 8 : 0
  return [{ value, options, x, y: 0, alpha: 1, anchorX: align === 'left' ? 0 : align === 'right' ? 1 : 0.5 }]
}

/**
 * Draws PIXI layers into a stage at time t. Keeps animated containers by
 * layer id between calls; `end()` removes those no longer drawn.
 */
export class PixiTextPainter {
  private kept = new Map<string, Drawn>()

  constructor(private readonly stage: Container, private readonly canvas: CanvasSize) {}

  /** Draws the given layers (already filtered and ordered) at time t. */
  draw(layers: PixiLayer[], t: number, fresh = false) {
    const seen = new Set<string>()
    const transient: Container[] = []
    this.stage.removeChildren()
    for (const [index, layer] of layers.entries()) {
      const value = displayedText(layer)
      if (!value.trim()) continue
      const kind = effectKind(layer)
      const animated = !fresh && (kind === 'neon_scan' || kind === 'blue_outline')
      const key = String(layer.id ?? `#${index}`)
      let drawn = animated ? this.kept.get(key) : undefined
      if (drawn && drawn.kind !== kind) {
        drawn.root.destroy({ children: true })
        this.kept.delete(key)
        drawn = undefined
      }
      drawn = this.paint(layer, kind, value, t, drawn)
      if (animated) {
        this.kept.set(key, drawn)
        seen.add(key)
      } else transient.push(drawn.root)
      this.stage.addChild(drawn.root)
    }
    for (const [key, drawn] of this.kept) {
      if (!seen.has(key)) {
        drawn.root.destroy({ children: true })
        this.kept.delete(key)
      }
    }
    return () => transient.forEach((root) => root.destroy({ children: true }))
  }

  private paint(layer: PixiLayer, kind: string, value: string, t: number, reuse?: Drawn): Drawn {
    const box = layerBox(layer, this.canvas)
    const e = Math.max(0, t - num(layer.start, 0))
    const parts = kind === 'neon_scan' ? neonParts(layer, box, e, value) : kind === 'blue_outline' ? blueParts(layer, box, value) : defaultParts(layer, box, value)
    const drawn: Drawn = reuse ?? { kind, root: new Container(), background: new Graphics(), body: new Container(), texts: [], text: value }
    if (!reuse) drawn.root.addChild(drawn.background, drawn.body)
    drawn.root.position.set(box.x + box.width / 2, box.y + box.height / 2)
    drawn.root.angle = box.rotate
    drawn.root.alpha = num(layer.style?.opacity, 1)
    drawn.root.scale.set(lookScale(kind, e))
    drawn.background.clear()
    const background = visibleBackground(layer.style?.background)
    if (background) drawn.background.roundRect(-box.width / 2, -box.height / 2, box.width, box.height, num(layer.style?.radius, 0)).fill({ color: background.color, alpha: background.alpha })
    parts.forEach((part, index) => {
      let text = drawn.texts[index]
      if (text) setText(text, part.value, part.options)
      else {
        text = makeText(part.value, part.options)
        drawn.texts.push(text)
        drawn.body.addChild(text)
      }
      const anchorX = (part as { anchorX?: number }).anchorX ?? 0.5
      text.anchor.set(anchorX, 0.5)
      text.position.set(part.x, part.y)
      text.alpha = part.alpha
      text.rotation = (part as { rotation?: number }).rotation ?? 0
    })
    drawn.text = value
    return drawn
  }

  destroy() {
    for (const drawn of this.kept.values()) drawn.root.destroy({ children: true })
    this.kept.clear()
  }
}
