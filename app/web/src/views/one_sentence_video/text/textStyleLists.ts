// The style lists of the layer inspector: subtitle looks, the native styled
// text looks and the blend modes of picture and video layers.

// A type, not an interface, so that a preset passes as a plain style record.
export type SubtitleStylePreset = {
  name: string
  color: string
  background: string
  strokeColor: string
  strokeWidth: number
  shadow: string
}

const preset = (name: string, color: string, background: string, strokeColor: string, strokeWidth: number, shadow: string): SubtitleStylePreset =>
  ({ name, color, background, strokeColor, strokeWidth, shadow })

export const SUBTITLE_STYLE_PRESETS: SubtitleStylePreset[] = [
  preset('无样式', '#FFFFFF', 'transparent', '#000000', 0, 'none'),
  preset('经典白', '#FFFFFF', 'transparent', '#101010', 3, '0 2px 4px #0008'),
  preset('亮黄黑边', '#FFE600', 'transparent', '#111111', 3, '0 2px 5px #0009'),
  preset('珊瑚白边', '#FF7778', 'transparent', '#FFFFFF', 3, '0 2px 5px #0008'),
  preset('冰蓝黑边', '#BCE8FF', 'transparent', '#171717', 3, '0 2px 5px #0008'),
  preset('玫红白边', '#FF4C91', 'transparent', '#FFFFFF', 3, '0 2px 5px #0008'),
  preset('天空蓝', '#FFFFFF', 'transparent', '#4BA9FF', 4, '0 2px 5px #0008'),
  preset('青柠绿', '#B4DB39', 'transparent', '#333333', 3, '0 2px 5px #0008'),
  preset('浅蓝投影', '#91CEEC', 'transparent', '#52788F', 2, '2px 3px 0 #344654'),
  preset('红白醒目', '#FFFFFF', 'transparent', '#F12F48', 3, '0 2px 5px #0008'),
  preset('暖棕描边', '#FFFFFF', 'transparent', '#A76352', 3, '0 2px 5px #0008'),
  preset('奶油金', '#FFF3C8', 'transparent', '#694F34', 2, '0 2px 5px #0008'),
  preset('粉白柔光', '#FFE9E9', 'transparent', '#DB8D9D', 3, '0 0 8px #FF9DBB'),
  preset('黑底白字', '#FFFFFF', '#111111', '#111111', 0, 'none'),
  preset('白底黑字', '#111111', '#FFFFFF', '#111111', 0, 'none'),
  preset('亮黄标签', '#111111', '#FFDD00', '#111111', 0, 'none'),
  preset('酒红标签', '#FFFFFF', '#A04C59', '#FFFFFF', 0, 'none'),
  preset('荧光青', '#22D3EE', 'transparent', '#083344', 2, '0 0 12px #22D3EE'),
  preset('荧光绿', '#69F0AD', '#101010', '#0A4130', 2, '0 0 10px #69F0AD'),
  preset('电光蓝', '#FFFFFF', 'transparent', '#369BFF', 3, '2px 2px 0 #369BFF'),
  preset('桃粉投影', '#FFFFFF', 'transparent', '#FF5F9A', 2, '3px 3px 0 #FF5F9A'),
]

/** The layer style a subtitle look sets. */
export const subtitlePresetStyle = (item: SubtitleStylePreset) => ({
  color: item.color, background: item.background, strokeColor: item.strokeColor, strokeWidth: item.strokeWidth, shadow: item.shadow,
})

export interface NativeTextLook {
  id: string
  label: string
  color: string
  strokeColor: string
  strokeWidth: number
  glowColor: string
  glowRadius: number
  glowIntensity: number
  shadowColor: string
  shadowBlur: number
  shadowOffsetY: number
}

const look = (id: string, label: string, color: string, [strokeColor, strokeWidth]: [string, number], [glowColor, glowRadius, glowIntensity]: [string, number, number], [shadowColor, shadowBlur, shadowOffsetY]: [string, number, number]): NativeTextLook =>
  ({ id, label, color, strokeColor, strokeWidth, glowColor, glowRadius, glowIntensity, shadowColor, shadowBlur, shadowOffsetY })

export const NATIVE_TEXT_LOOKS: NativeTextLook[] = [
  look('clean-light', '清透', '#FFFFFF', ['#16B5A8', 3], ['#67E8F9', 14, 0.7], ['rgba(15,23,42,.55)', 14, 6]),
  look('warm-sale', '暖金', '#FFF3BF', ['#B45309', 4], ['#FBBF24', 18, 0.85], ['rgba(120,53,15,.62)', 16, 8]),
  look('blue-tech', '蓝白', '#E0F2FE', ['#2563EB', 4], ['#38BDF8', 20, 0.9], ['rgba(30,64,175,.58)', 16, 8]),
  look('bold-dark', '黑描', '#FFFFFF', ['#020617', 6], ['#FFFFFF', 0, 0], ['rgba(0,0,0,.7)', 10, 6]),
]

/** The layer style a native look sets: its colours, stroke, glow and shadow on a transparent background. */
export function nativeLookStyle(item: NativeTextLook) {
  const { id: _id, label: _label, ...style } = item
  return { ...style, background: 'transparent', shadowOffsetX: 0 }
}

/** The look a style wears, when every value of one matches. */
export function activeNativeLook(style: Record<string, unknown> | undefined): string {
  const found = NATIVE_TEXT_LOOKS.find((item) => Object.entries(nativeLookStyle(item)).every(([key, value]) => String(style?.[key] ?? '').toUpperCase() === String(value).toUpperCase()))
  return found?.id ?? ''
}

export const BLEND_MODES: { id: string; label: string }[] = [
  { id: 'normal', label: '正常' },
  { id: 'lighten', label: '变亮' },
  { id: 'screen', label: '滤色' },
  { id: 'darken', label: '变暗' },
  { id: 'overlay', label: '叠加' },
  { id: 'hard-light', label: '强光' },
  { id: 'soft-light', label: '柔光' },
  { id: 'color-burn', label: '颜色加深' },
  { id: 'color-dodge', label: '颜色减淡' },
  { id: 'multiply', label: '正片叠底' },
]

/** The blend mode a picture or video layer shows as: "source-over" and none are "normal". */
export function blendModeOf(style: Record<string, unknown> | undefined): string {
  const mode = String(style?.blendMode ?? style?.mixBlendMode ?? '').trim()
  return !mode || mode === 'source-over' ? 'normal' : mode
}

/** A one-pixel outline drawn with shadows. */
export const outline = (colour: string) => [[-1, 0], [1, 0], [0, -1], [0, 1]].map(([x, y]) => `${x}px ${y}px 0 ${colour}`).join(', ')

/** How a run's style shows in the inspector's lines (size left out so lines stay one height). */
export function runSpanStyle(style: Record<string, unknown> | null | undefined, withSize = false): Record<string, string> {
  if (!style) return {}
  const css: Record<string, string> = {}
  const text = (key: string) => (typeof style[key] === 'string' ? String(style[key]).trim() : '')
  if (text('color')) css.color = text('color')
  if (text('background') && text('background') !== 'transparent') css.backgroundColor = text('background')
  const stroke = Number(style.strokeWidth)
  // The outline lies under the fill, as on the video; a text stroke would eat into small glyphs.
  if (Number.isFinite(stroke) && stroke > 0) css.textShadow = outline(text('strokeColor') || '#000000')
  if (text('fontFamily')) css.fontFamily = text('fontFamily')
  const weight = Number(style.fontWeight)
  if (Number.isFinite(weight) && weight > 0) css.fontWeight = String(Math.round(weight))
  if (style.underline === true || style.underline === 'true') css.textDecoration = 'underline'
  if (style.fontStyle === 'italic') css.fontStyle = 'italic'
  const size = Number(style.fontSize)
  if (withSize && Number.isFinite(size) && size > 0) css.fontSize = `${Math.min(40, Math.max(12, Math.round(size / 3)))}px`
  return css
}
