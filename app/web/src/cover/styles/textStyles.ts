// The catalogued text styles of the cover designer: shapes behind or around
// each line, stroke-and-shadow effect presets and the stretch and warp list.
// The ids are stored on the design's objects, so they never change.

export interface StyleEntry {
  id: string
  label: string
  color: string
}

export const TEXT_BACKGROUND_STYLES: readonly StyleEntry[] = [
  { id: 'none', label: '无样式', color: '' },
  { id: 'mint-block', label: '绿色底色', color: '#a8eab5' },
  { id: 'yellow-slash', label: '黄色斜切', color: '#ffe681' },
  { id: 'pink-brush', label: '粉色笔刷', color: '#ffb5dd' },
  { id: 'blue-pill', label: '蓝色胶囊', color: '#b7c8eb' },
  { id: 'cyan-cloud', label: '青色气泡', color: '#8fe5f2' },
  { id: 'lime-oval', label: '绿色椭圆', color: '#c4ef77' },
  { id: 'purple-soft', label: '紫色柔光', color: '#d8c6fb' },
  { id: 'sky-ticket', label: '蓝色票签', color: '#b9def8' },
  { id: 'orange-oval', label: '橙色椭圆', color: '#ffd07a' },
  { id: 'cyan-tag', label: '青色标签', color: '#a8e7f3' },
  { id: 'green-round', label: '绿色圆角', color: '#a6ec77' },
]

export type HighlightLayer = 'before' | 'after'

export const TEXT_HIGHLIGHT_STYLES: readonly (StyleEntry & { layer: HighlightLayer })[] = [
  { id: 'none', label: '无样式', color: '', layer: 'after' },
  { id: 'lime-bar', label: '绿色背景', color: '#cff28a', layer: 'before' },
  { id: 'pink-loop', label: '粉色绳结', color: '#ef5af7', layer: 'before' },
  { id: 'green-scribble', label: '蓝色背景', color: '#b7dcfa', layer: 'before' },
  { id: 'single-underline', label: '单下划线', color: '#172033', layer: 'after' },
  { id: 'double-underline', label: '双下划线', color: '#9aa8bd', layer: 'after' },
  { id: 'blue-marker', label: '蓝色节点', color: '#3b9cff', layer: 'after' },
  { id: 'purple-dash', label: '紫色虚线', color: '#6366f1', layer: 'after' },
  { id: 'yellow-dot', label: '黄色圆点', color: '#fbbf24', layer: 'after' },
  { id: 'red-box', label: '红色框选', color: '#ff2b2b', layer: 'after' },
  { id: 'blue-round-box', label: '蓝色圆框', color: '#1677ff', layer: 'after' },
  { id: 'yellow-oval', label: '黄色圈画', color: '#fde047', layer: 'after' },
]

const backgroundById = new Map(TEXT_BACKGROUND_STYLES.map((style) => [style.id, style]))
const highlightById = new Map(TEXT_HIGHLIGHT_STYLES.map((style) => [style.id, style]))

/** A background style that draws something ("none" and unknown ids do not). */
export function backgroundStyle(id: unknown): StyleEntry | undefined {
  const style = typeof id === 'string' ? backgroundById.get(id) : undefined
  return style && style.id !== 'none' ? style : undefined
}

export function highlightStyle(id: unknown): (StyleEntry & { layer: HighlightLayer }) | undefined {
  const style = typeof id === 'string' ? highlightById.get(id) : undefined
  return style && style.id !== 'none' ? style : undefined
}

/** The spacing factor of a background style: 0.5…3; missing, non-numeric or not positive gives 1. */
export function backgroundSpacingFactor(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN
  if (!Number.isFinite(number) || number <= 0) return 1
  return Math.min(3, Math.max(0.5, number))
}

const HEX3 = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i
const HEX6 = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i
const RGB = /^rgba?\(\s*([^,\s)]+)\s*,\s*([^,\s)]+)\s*,\s*([^,\s)]+)\s*(?:,\s*[^)]*)?\)$/i

/** A colour with the background opacity applied; colours it cannot read stay as they are. */
export function colorWithOpacity(color: string, opacity: unknown): string {
  const alpha = Math.min(1, Math.max(0, typeof opacity === 'number' && Number.isFinite(opacity) ? opacity : 1))
  if (!color || alpha === 1) return color
  const trimmed = color.trim()
  let match = HEX3.exec(trimmed)
  if (match) {
    const [r, g, b] = match.slice(1).map((digit) => parseInt(digit + digit, 16))
    return `rgba(${r}, ${g}, ${b}, ${alpha})`
  }
  match = HEX6.exec(trimmed)
  if (match) {
    const [r, g, b] = match.slice(1).map((pair) => parseInt(pair, 16))
    return `rgba(${r}, ${g}, ${b}, ${alpha})`
  }
  match = RGB.exec(trimmed)
  if (match) return `rgba(${match[1]}, ${match[2]}, ${match[3]}, ${alpha})`
  return color
}

// ---- effect presets ----

export interface ShadowSetting {
  color: string
  blur: number
  offsetX: number
  offsetY: number
}

export interface TextEffectPreset {
  id: string
  label: string
  fill?: string
  gradient?: { start: string; end: string; direction: 'vertical' }
  stroke: string
  strokeWidth: number
  shadow: ShadowSetting | null
}

const shadow = (color: string, blur: number, offsetX: number, offsetY: number): ShadowSetting => ({ color, blur, offsetX, offsetY })

export const TEXT_EFFECT_PRESETS: readonly TextEffectPreset[] = [
  { id: 'none', label: '无样式', stroke: '', strokeWidth: 0, shadow: null },
  { id: 'white-black-outline', label: '白字黑边', fill: '#ffffff', stroke: '#111111', strokeWidth: 3, shadow: null },
  { id: 'black-heavy-outline', label: '黑色重描', fill: '#ffffff', stroke: '#000000', strokeWidth: 8, shadow: null },
  { id: 'purple-outline', label: '紫色描边', fill: '#ffffff', stroke: '#7c3aed', strokeWidth: 5, shadow: null },
  { id: 'green-neon-outline', label: '绿色霓虹', fill: '#7cff68', stroke: '#000000', strokeWidth: 4, shadow: shadow('#30ff58', 7, 0, 0) },
  { id: 'cyan-pink-offset', label: '错位撞色', fill: '#ffffff', stroke: '#ff4b8b', strokeWidth: 0, shadow: shadow('#20e4e7', 0, -7, 4) },
  { id: 'yellow-impact', label: '黄黑爆款', fill: '#ffe500', stroke: '#111111', strokeWidth: 4, shadow: shadow('rgba(0,0,0,0.42)', 2, 3, 5) },
  { id: 'blue-glow', label: '蓝色发光', fill: '#ffffff', stroke: '#7dd3fc', strokeWidth: 2, shadow: shadow('#38bdf8', 12, 0, 0) },
  { id: 'gold-soft', label: '金色软影', fill: '#f7d78a', stroke: '#f1c56b', strokeWidth: 2, shadow: shadow('rgba(155,94,24,0.28)', 5, 2, 3) },
  { id: 'pink-outline', label: '粉色描边', fill: '#ffffff', stroke: '#ff64c8', strokeWidth: 5, shadow: null },
  { id: 'magenta-double', label: '品红双边', fill: '#ffffff', stroke: '#d946ef', strokeWidth: 3, shadow: shadow('#f0abfc', 0, 3, 3) },
  { id: 'royal-blue-shadow', label: '蓝色投影', fill: '#2563eb', stroke: '', strokeWidth: 0, shadow: shadow('rgba(37,99,235,0.35)', 5, 0, 6) },
  { id: 'red-gold', label: '红金立感', fill: '#dc2626', stroke: '#fee2a8', strokeWidth: 4, shadow: shadow('rgba(180,83,9,0.42)', 0, 2, 5) },
  {
    id: 'gold-gradient',
    label: '金色渐变',
    fill: '#facc15',
    gradient: { start: '#fff7ad', end: '#d97706', direction: 'vertical' },
    stroke: '',
    strokeWidth: 0,
    shadow: shadow('rgba(120,53,15,0.24)', 3, 1, 3),
  },
  { id: 'hot-pink', label: '热粉醒目', fill: '#ff4fa3', stroke: '#ff4fa3', strokeWidth: 2, shadow: null },
  {
    id: 'blue-purple-gradient',
    label: '蓝紫渐变',
    fill: '#4f46e5',
    gradient: { start: '#7c3aed', end: '#2563eb', direction: 'vertical' },
    stroke: '',
    strokeWidth: 0,
    shadow: null,
  },
  { id: 'deep-blue', label: '深蓝实字', fill: '#1d4ed8', stroke: '', strokeWidth: 0, shadow: null },
  {
    id: 'half-fill',
    label: '半填充',
    fill: '#2563eb',
    gradient: { start: '#ffffff', end: '#2563eb', direction: 'vertical' },
    stroke: '#111827',
    strokeWidth: 2,
    shadow: null,
  },
  { id: 'teal-texture', label: '青蓝质感', fill: '#0284c7', stroke: '#075985', strokeWidth: 1, shadow: shadow('rgba(14,165,233,0.28)', 4, 2, 2) },
  { id: 'red-spark', label: '红色闪光', fill: '#ef4444', stroke: '#fecaca', strokeWidth: 2, shadow: shadow('rgba(239,68,68,0.4)', 8, 0, 0) },
  { id: 'coffee-deep', label: '棕色深影', fill: '#6b2f1a', stroke: '#3f1f12', strokeWidth: 2, shadow: shadow('rgba(0,0,0,0.32)', 2, 2, 4) },
]

/** The patch a preset applies through `updateActive`. */
export function textEffectPatch(preset: TextEffectPreset): Record<string, unknown> {
  const patch: Record<string, unknown> = {
    textEffectId: preset.id,
    stroke: preset.stroke,
    strokeWidth: preset.strokeWidth,
    shadow: preset.shadow ? { ...preset.shadow } : null,
  }
  if (preset.fill !== undefined) patch.fill = preset.fill
  if (preset.id !== 'none') {
    if (preset.gradient) {
      patch.fillMode = 'linear'
      patch.fillGradientStart = preset.gradient.start
      patch.fillGradientEnd = preset.gradient.end
      patch.fillGradientDirection = preset.gradient.direction
    } else {
      patch.fillMode = 'solid'
    }
  }
  return patch
}

/** Whether a preset is the text's current one. */
export function isCurrentTextEffect(preset: TextEffectPreset, text: { textEffectId?: unknown; strokeWidth?: unknown; shadow?: unknown }): boolean {
  if (text.textEffectId === preset.id) return true
  return preset.id === 'none' && !text.textEffectId && !(Number(text.strokeWidth) > 0) && !text.shadow
}

// ---- transform presets ----

export type WarpKind = 'arcUp' | 'arcDown' | 'circle' | 'wave' | 'fisheye' | 'fisheyeIn'
export const WARP_KINDS: readonly WarpKind[] = ['arcUp', 'arcDown', 'circle', 'wave', 'fisheye', 'fisheyeIn']

export interface TransformPreset {
  id: string
  label: string
  scale?: { scaleX: number; scaleY: number; skewX: number; skewY: number }
  warp?: WarpKind
}

const stretch = (scaleX: number, scaleY: number, skewX: number, skewY: number) => ({ scaleX, scaleY, skewX, skewY })

export const TEXT_TRANSFORM_PRESETS: readonly TransformPreset[] = [
  { id: 'none', label: '无样式', scale: stretch(1, 1, 0, 0) },
  { id: 'wide', label: '拉宽', scale: stretch(1.45, 0.88, 0, 0) },
  { id: 'fan-up', label: '上扇形', scale: stretch(1.24, 0.92, -10, 0) },
  { id: 'fisheye', label: '鱼眼中大', warp: 'fisheye' },
  { id: 'trapezoid', label: '梯形', scale: stretch(1.18, 0.92, -16, 0) },
  { id: 'perspective', label: '透视', scale: stretch(1.12, 1, 16, 0) },
  { id: 'slope-up', label: '斜切上扬', scale: stretch(1.1, 0.9, -28, 0) },
  { id: 'slope-down', label: '斜切下压', scale: stretch(1.08, 0.9, 24, 0) },
  { id: 'arc-up', label: '上弧', warp: 'arcUp' },
  { id: 'arc-down', label: '下弧', warp: 'arcDown' },
  { id: 'circle', label: '圆形', warp: 'circle' },
  { id: 'wave', label: '波浪', warp: 'wave' },
  { id: 'diamond', label: '棱形', scale: stretch(1.18, 0.92, -24, 10) },
  { id: 'fisheye-in', label: '鱼眼中小', warp: 'fisheyeIn' },
  { id: 'compressed', label: '压扁', scale: stretch(1, 0.68, 0, 0) },
]
