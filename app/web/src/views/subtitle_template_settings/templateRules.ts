// Subtitle templates and subtitle settings: their normalised forms, own copies
// with unique names, the keyword groups and the preview's line cutting.
import { defaultSubtitleFont, fontFileName } from '@/fonts'
import { asObject, asText, type Json } from '@/shared/assets/assetRules'

export interface TextStyle {
  fontName: string
  fontFile: string
  fontSize: number
  fontColor: string
  outlineColor: string
  outlineWidth: number
  shadowColor: string
  shadowOffset: number
  shadowBlur: number
  [key: string]: unknown
}

export interface TitleConfig {
  enabled: boolean
  sourceTitle: string
  maxCharsPerLine: number
  lineSpacingPercent: number
  topMarginPercent: number
  lineStyles: TextStyle[]
  [key: string]: unknown
}

export interface SubtitleTemplate {
  id: string
  name: string
  isSystem: boolean
  source: string
  preview: string
  fontSizeScale: number
  subtitlePosition: 'top' | 'middle' | 'bottom'
  subtitleVisible: boolean
  previewSubtitleText: string
  style: TextStyle
  titleSubtitleConfig: TitleConfig
  config: Json
  createdAt?: number
  updatedAt?: number
  baseTemplateId?: string
  isDefault?: boolean
  is_system?: boolean
  [key: string]: unknown
}

const defined = (...values: unknown[]) => values.find((value) => value !== undefined && value !== null && value !== '')

export function defaultTextStyle(): TextStyle {
  return {
    fontName: defaultSubtitleFont, fontFile: fontFileName(defaultSubtitleFont) ?? '', fontSize: 48, fontColor: '#FFFFFF',
    outlineColor: '#000000', outlineWidth: 3, shadowColor: '#000000', shadowOffset: 2, shadowBlur: 4,
  }
}

export function defaultTitleConfig(): TitleConfig {
  return { enabled: true, sourceTitle: '', maxCharsPerLine: 8, lineSpacingPercent: 5, topMarginPercent: 5, lineStyles: [] }
}

const POSITIONS = ['top', 'middle', 'bottom'] as const

export function normalizeTemplate(value: unknown, system = false): SubtitleTemplate {
  const record = asObject(value) ?? {}
  const config = asObject(record.config) ?? {}
  const sub = asObject(config.subtitleStyle) ?? {}
  const own = asObject(record.style) ?? {}
  const fontName = asText(defined(own.fontName, sub.fontName, config.fontFamily, defaultSubtitleFont))
  const style: TextStyle = {
    ...defaultTextStyle(), ...sub, ...own,
    fontName,
    fontFile: asText(defined(own.fontFile, sub.fontFile, config.fontFile, fontFileName(fontName) ?? '')),
    fontSize: Number(defined(own.fontSize, sub.fontSize, config.fontSize, 48)) || 48,
  }
  const position = asText(defined(record.subtitlePosition, config.subtitlePosition, sub.position))
  const isSystem = system || Boolean(defined(record.isSystem, record.isDefault, record.is_system) ?? false)
  const title = asObject(record.titleSubtitleConfig) ?? asObject(config.titleSubtitleConfig) ?? {}
  return {
    ...record,
    id: asText(record.id) || `template_${Date.now()}`,
    name: asText(record.name) || '未命名模板',
    isSystem,
    source: isSystem ? 'system' : asText(record.source) || 'local',
    preview: asText(defined(config.backgroundImage, record.preview, config.preview)),
    fontSizeScale: Number(defined(record.fontSizeScale, config.subtitleFontSizeScale, 100)) || 100,
    subtitlePosition: (POSITIONS as readonly string[]).includes(position) ? (position as SubtitleTemplate['subtitlePosition']) : 'bottom',
    subtitleVisible: (defined(record.subtitleVisible, config.subtitleVisible) ?? true) !== false,
    previewSubtitleText: asText(defined(record.previewSubtitleText, config.previewSubtitleText)),
    style,
    titleSubtitleConfig: { ...defaultTitleConfig(), ...title } as TitleConfig,
    config,
  }
}

/** The wanted name if free, else "{name} 2" … "{name} 999", else one with the time. */
export function uniqueName(wanted: string, taken: Iterable<string>, now = Date.now()): string {
  const base = wanted.trim() || '我的字幕模板'
  const names = new Set(taken)
  if (!names.has(base)) return base
  for (let n = 2; n <= 999; n++) if (!names.has(`${base} ${n}`)) return `${base} ${n}`
  return `${base} ${now}`
}

const randomPart = () => Math.random().toString(36).slice(2, 8).padEnd(6, '0')

/** An own template made from another: a new id and time, local, and a name no template has. */
export function makeOwnTemplate(from: SubtitleTemplate, wantedName: string, all: SubtitleTemplate[], now = Date.now()): SubtitleTemplate {
  const copy = JSON.parse(JSON.stringify(normalizeTemplate(from))) as SubtitleTemplate
  const id = `template_custom_${now}_${randomPart()}`
  return {
    ...copy, id, createdAt: now, updatedAt: now, isSystem: false, isDefault: false, is_system: false, source: 'local',
    baseTemplateId: asText(copy.baseTemplateId) || id,
    name: uniqueName(wantedName, all.map((template) => template.name), now),
  }
}

export function blankTemplate(): SubtitleTemplate {
  return normalizeTemplate({ name: '未命名模板' })
}

// ---- subtitle settings ----

export const SUBTITLE_ANIMATIONS = [
  ['none', '无动画'], ['typewriter', '字幕打印'], ['bounce-pop', '弹跳爆出'], ['rise-up', '上滑入场'],
  ['flash-beat', '闪烁卡点'], ['impact-zoom', '冲击放大'], ['micro-shake', '轻微抖动'],
] as const

export const KEYWORD_EFFECTS = [
  { value: 'scale-pop', label: '缩放弹出', description: '重点词从小到大弹出' },
  { value: 'fade-up', label: '上浮淡入', description: '关键词轻微上浮并淡入' },
  { value: 'flash', label: '闪烁高亮', description: '短暂闪烁突出重点' },
  { value: 'bounce', label: '弹跳进入', description: '带弹性的进入效果' },
]

export const SOUND_EFFECTS = [
  { id: 'swoosh', name: '划过音', description: '快速划过提示音', category: 'basic' },
  { id: 'click', name: '点击音', description: '清晰点击提示音', category: 'basic' },
  { id: 'ding', name: '叮', description: '清脆提示音', category: 'basic' },
  { id: 'popup', name: '弹出', description: '元素弹出提示音', category: 'basic' },
]

export interface KeywordGroup {
  type: string
  label: string
  rule: string
  color: string
  words: string
  enabled: boolean
  style?: Json
  [key: string]: unknown
}

export function defaultKeywordGroups(): KeywordGroup[] {
  return [
    { type: 'focus', label: '重点词', rule: '核心名词、产品名、场景词', color: '#6f8cff', words: '', enabled: true },
    { type: 'description', label: '描述词', rule: '形容词、卖点词、风格词', color: '#22c55e', words: '', enabled: true },
    { type: 'action', label: '行动词', rule: '动作词、互动引导词', color: '#f97316', words: '', enabled: true },
    { type: 'emotion', label: '情感词', rule: '情绪、感受、氛围词', color: '#ec4899', words: '', enabled: true },
  ]
}

export interface SubtitleSettings {
  keywordGroups: KeywordGroup[]
  renderMode: 'inline-emphasis' | 'floating-effect'
  subtitleAnimation: string
  autoRegenerateAfterSave: boolean
  keywordEmphasisEnabled: boolean
  [key: string]: unknown
}

export function normalizeSettings(value: unknown): SubtitleSettings {
  const record = asObject(value) ?? {}
  const groups = Array.isArray(record.keywordGroups) ? record.keywordGroups.map(asObject).filter((group): group is Json => !!group) : []
  const animation = asText(record.subtitleAnimation)
  return {
    ...record,
    keywordGroups: groups.length
      ? groups.map((group) => ({ ...group, words: asText(group.words), enabled: group.enabled !== false }) as KeywordGroup)
      : defaultKeywordGroups(),
    renderMode: record.renderMode === 'floating-effect' ? 'floating-effect' : 'inline-emphasis',
    subtitleAnimation: SUBTITLE_ANIMATIONS.some(([key]) => key === animation) ? animation : 'none',
    autoRegenerateAfterSave: record.autoRegenerateAfterSave !== false,
    keywordEmphasisEnabled: record.keywordEmphasisEnabled !== false,
  }
}

export const splitKeywords = (words: unknown) => asText(words).split(/[,，、\s]+/).map((word) => word.trim()).filter(Boolean)

export interface GroupStyle {
  effect: string
  styleEnabled: boolean
  effectEnabled: boolean
  effectDuration: number
  fontColor: string
  outlineColor: string
  outlineWidth: number
  backgroundEnabled: boolean
  fontSize: number
  fontName: string
  soundEnabled: boolean
  soundEffectId: string
  soundVolume: number
  soundTriggerTime: 'start' | 'middle' | 'end'
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

export function groupStyle(group: KeywordGroup, template: SubtitleTemplate | null): GroupStyle {
  const style = asObject(group.style) ?? {}
  const base = template?.style
  const scale = template?.fontSizeScale ?? 100
  const trigger = asText(style.soundTriggerTime)
  return {
    effect: asText(style.effect) || 'scale-pop',
    styleEnabled: style.styleEnabled === true,
    effectEnabled: style.effectEnabled === true,
    effectDuration: clamp(Number(style.effectDuration) || 2, 0.5, 5),
    fontColor: asText(defined(style.fontColor, group.color, base?.fontColor, '#FFD700')),
    outlineColor: asText(defined(style.outlineColor, style.strokeColor, base?.outlineColor, '#000000')),
    outlineWidth: Number(defined(style.outlineWidth, style.strokeWidth, base?.outlineWidth, 6)),
    backgroundEnabled: Boolean(style.backgroundEnabled ?? style.backgroundSticker ?? false),
    fontSize: Number(style.fontSize) || Math.max(24, Math.round(((base?.fontSize ?? 48) * scale) / 100)),
    fontName: asText(defined(style.fontName, base?.fontName, defaultSubtitleFont)),
    soundEnabled: style.soundEnabled === true,
    soundEffectId: asText(style.soundEffectId),
    soundVolume: Number.isFinite(Number(style.soundVolume)) && style.soundVolume !== undefined ? Number(style.soundVolume) : 70,
    soundTriggerTime: trigger === 'middle' || trigger === 'end' ? trigger : 'start',
  }
}

/** The group after its style dialog saved: the old key names kept in step, the colour taken from the font. */
export function applyGroupStyle(group: KeywordGroup, style: GroupStyle): KeywordGroup {
  return {
    ...group,
    color: style.fontColor,
    style: { ...style, strokeColor: style.outlineColor, strokeWidth: style.outlineWidth, backgroundSticker: style.backgroundEnabled },
  }
}

export function groupSummary(group: KeywordGroup, template: SubtitleTemplate | null): string {
  const style = groupStyle(group, template)
  const text = style.styleEnabled ? `文字样式：${style.fontColor} / ${style.fontSize} px` : '文字样式：使用基础字幕样式'
  const effect = style.effectEnabled ? KEYWORD_EFFECTS.find((entry) => entry.value === style.effect)?.label ?? '未启用' : '未启用'
  const sound = style.soundEnabled ? SOUND_EFFECTS.find((entry) => entry.id === style.soundEffectId)?.name ?? '已启用音效' : '未启用音效'
  return `${text} ｜ 特效：${effect} ｜ 音效：${sound}`
}

export function newGroup(label: string, groups: KeywordGroup[], now = Date.now()): KeywordGroup | string {
  const name = label.trim()
  if (!name) return '请输入分组名称'
  if (groups.some((group) => group.label === name)) return '分组名称已存在'
  return { type: `custom_${now}`, label: name, rule: '用于描述这类关键词', color: '#fff700', words: '', enabled: true }
}

// ---- quick presets ----

export const QUICK_PRESETS: { key: string; label: string; values: Partial<TextStyle> }[] = [
  { key: 'black', label: '黑底白字', values: { fontColor: '#FFFFFF', outlineColor: '#000000', outlineWidth: 3, shadowBlur: 4 } },
  { key: 'white', label: '白底黑字', values: { fontColor: '#000000', outlineColor: '#FFFFFF', outlineWidth: 3, shadowBlur: 2 } },
  { key: 'douyin', label: '抖音风格', values: { fontColor: '#FFFFFF', outlineColor: '#000000', outlineWidth: 5, shadowColor: '#00E5FF', shadowBlur: 7 } },
  { key: 'red', label: '红底白字', values: { fontColor: '#E93333', outlineColor: '#FFFFFF', outlineWidth: 2, shadowColor: '#000000' } },
  { key: 'yellow', label: '黄底黑字', values: { fontColor: '#FFE600', outlineColor: '#000000', outlineWidth: 3 } },
  { key: 'blue', label: '蓝底白字', values: { fontColor: '#FFFFFF', outlineColor: '#1E63FF', outlineWidth: 3 } },
  { key: 'green', label: '绿色高亮', values: { fontColor: '#22C55E', outlineColor: '#FFFFFF', outlineWidth: 2 } },
  { key: 'purple', label: '紫色高亮', values: { fontColor: '#A855F7', outlineColor: '#FFFFFF', outlineWidth: 2 } },
  { key: 'shadow', label: '立体阴影', values: { shadowColor: '#000000', shadowOffset: 4, shadowBlur: 8 } },
  { key: 'glow', label: '霓虹发光', values: { shadowColor: '#7DD3FC', shadowOffset: 0, shadowBlur: 12 } },
]

// ---- preview lines ----

const chars = (text: string) => Array.from(text)

export function titleLines(config: TitleConfig): string[] {
  const size = Math.max(1, Math.floor(Number(config.maxCharsPerLine) || 1))
  const pieces: string[] = []
  for (const line of asText(config.sourceTitle).split(/\r?\n/)) {
    const list = chars(line.trim())
    for (let at = 0; at < list.length; at += size) pieces.push(list.slice(at, at + size).join(''))
  }
  return pieces.slice(0, 3)
}

export function bodyLines(text: string, fontSize: number): string[] {
  const width = Math.max(5, Math.floor(0.3 * fontSize))
  const list = chars(asText(text).replace(/\s*\n\s*/g, ''))
  const lines: string[] = []
  for (let at = 0; at < list.length && lines.length < 20; at += width) lines.push(list.slice(at, at + width).join(''))
  return lines
}

export const titlePixelSize = (lineSize: number, previewScale: number, fontSizeScale: number) =>
  Math.min(lineSize * ((previewScale * fontSizeScale) / 100), 62 * previewScale)
export const bodyPixelSize = (size: number, previewScale: number, fontSizeScale: number) =>
  Math.min(size * ((previewScale * fontSizeScale) / 100), 52 * previewScale)

/** The eight offsets of each outline pixel ring, for every pixel of width rounded up. */
export function outlineOffsets(width: number): [number, number][] {
  const rings = Math.ceil(Math.max(0, Number(width) || 0))
  const offsets: [number, number][] = []
  for (let r = 1; r <= rings; r++) {
    for (const [dx, dy] of [[-1, -1], [0, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [0, 1], [1, 1]]) offsets.push([dx * r, dy * r])
  }
  return offsets
}

// ---- the synthesised sound preview ----

export function soundTone(id: string, category: string, volume: number) {
  const sum = Array.from(id).reduce((total, char) => total + (char.codePointAt(0) ?? 0), 0)
  const start = 260 + (sum % 520)
  return {
    type: (category === 'advanced' ? 'sawtooth' : category === 'motion' ? 'square' : 'sine') as OscillatorType,
    start,
    end: Math.max(80, 0.55 * start),
    peak: Math.max(0.02, volume / 250),
    seconds: 0.42,
  }
}

export function playSoundPreview(id: string, category: string, volume: number): boolean {
  const Context = typeof window !== 'undefined' ? (window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext) : undefined
  if (!Context) return false
  const context = new Context()
  const tone = soundTone(id, category, volume)
  const oscillator = context.createOscillator()
  const gain = context.createGain()
  const now = context.currentTime
  oscillator.type = tone.type
  oscillator.frequency.setValueAtTime(tone.start, now)
  oscillator.frequency.exponentialRampToValueAtTime(tone.end, now + tone.seconds)
  gain.gain.setValueAtTime(0.0001, now)
  gain.gain.linearRampToValueAtTime(tone.peak, now + 0.03)
  gain.gain.exponentialRampToValueAtTime(0.0001, now + tone.seconds)
  oscillator.connect(gain).connect(context.destination)
  oscillator.start(now)
  oscillator.stop(now + tone.seconds)
  oscillator.onended = () => void context.close()
  return true
}
