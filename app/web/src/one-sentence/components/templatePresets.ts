// Template presets of the one-sentence studio: normalising any imported or
// stored form (size-bounded, validated), the store and export document, the
// merge of an import, and the inspector's timing rule.
import { cloneDeep } from 'lodash-es'
import { z } from 'zod'
import { DEFAULT_TEMPLATE_EDITOR, SLOTS, VISUAL_TEMPLATES, type SlotName, type TemplateEditorSettings } from '@/one-sentence/composition/templateLibrary'

export const MAX_PRESETS = 12
export const MAX_PRESET_FILE_BYTES = 8 * 1024 * 1024
export const PRESET_SCHEMA = 'one-sentence-video-template-presets'
export const FALLBACK_TEMPLATE_ID = 'ai_beginner_interview'

export interface TemplatePreset {
  id: string
  name: string
  templateId: string
  templateComponents: SlotName[]
  templateEditor: TemplateEditorSettings
  templateDocument?: Record<string, unknown>
  createdAt: string
  updatedAt: string
  source: 'local' | 'official'
}

const RANGES: Record<string, [number, number]> = {
  subtitleScale: [80, 135], subtitleBottomOffset: [-160, 180], hudScale: [75, 125], hudTopOffset: [-80, 120], hudRightOffset: [-100, 160],
  visualScale: [75, 120], visualTopOffset: [-120, 160], visualLeftOffset: [-120, 180], shotCardScale: [75, 130], shotCardBottomOffset: [-180, 180],
  hudFontScale: [75, 135], visualTitleFontScale: [75, 135], visualCardFontScale: [75, 135], subtitleFontScale: [75, 145],
  shotCardTitleFontScale: [75, 140], shotCardBodyFontScale: [75, 140],
}
const COLOUR_KEYS = ['subtitleColor', 'highlightColor', 'shotCardTitleColor', 'shotCardBodyColor'] as const

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value)
const pad = (value: number) => String(value).padStart(2, '0')
export const localDateTime = (date = new Date()) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
const randomHex = (length: number) => Array.from(crypto.getRandomValues(new Uint8Array(Math.ceil(length / 2))), (byte) => byte.toString(16).padStart(2, '0')).join('').slice(0, length)

/** Layout settings clamped to their ranges; colours "#RRGGBB" in upper case. */
export function normalizeTemplateEditor(value: unknown): TemplateEditorSettings {
  const source = isObject(value) ? value : {}
  const settings = { ...DEFAULT_TEMPLATE_EDITOR } as Record<string, unknown>
  for (const [key, [low, high]] of Object.entries(RANGES)) {
    const raw = source[key]
    settings[key] = typeof raw === 'number' && Number.isFinite(raw) ? Math.min(high, Math.max(low, raw)) : (DEFAULT_TEMPLATE_EDITOR as unknown as Record<string, number>)[key]
  }
  for (const key of COLOUR_KEYS) {
    const raw = source[key]
    settings[key] = typeof raw === 'string' && /^#[0-9a-f]{6}$/i.test(raw) ? raw.toUpperCase() : DEFAULT_TEMPLATE_EDITOR[key]
  }
  return settings as unknown as TemplateEditorSettings
}

// Entries are checked for their outer shape only; members are normalised one by one.
const presetShape = z.object({ name: z.string().max(200).optional(), templateComponents: z.array(z.unknown()).max(50).optional() }).passthrough()

/** Presets from a list, an object with `presets`, or a single preset. */
export function normalizeTemplatePresets(value: unknown, now = new Date()): TemplatePreset[] {
  let raw = value
  if (typeof raw === 'string') {
    if (raw.length > MAX_PRESET_FILE_BYTES) throw new Error('模板预设文件过大')
    raw = JSON.parse(raw)
  }
  const entries = Array.isArray(raw) ? raw : isObject(raw) && Array.isArray(raw.presets) ? raw.presets : isObject(raw) ? [raw] : []
  const presets: TemplatePreset[] = []
  entries.forEach((entry, index) => {
    const parsed = presetShape.safeParse(entry)
    if (!parsed.success || !isObject(entry)) return
    const template = VISUAL_TEMPLATES.find((item) => item.id === entry.templateId) ?? VISUAL_TEMPLATES.find((item) => item.id === FALLBACK_TEMPLATE_ID)!
    const listed = Array.isArray(entry.templateComponents) ? SLOTS.filter((slot) => (entry.templateComponents as unknown[]).includes(slot)) : []
    const name = typeof entry.name === 'string' ? entry.name.trim() : `${template.label} 导入预设 ${index + 1}`
    if (!name) return
    const stamp = localDateTime(now)
    presets.push({
      id: typeof entry.id === 'string' && entry.id.trim() ? entry.id.trim() : `${now.getTime()}-${index}-${randomHex(6)}`,
      name,
      templateId: template.id,
      templateComponents: listed.length ? listed : [...template.slots],
      templateEditor: normalizeTemplateEditor(entry.templateEditor),
      ...(isObject(entry.templateDocument) ? { templateDocument: cloneDeep(entry.templateDocument) } : {}),
      createdAt: typeof entry.createdAt === 'string' && entry.createdAt ? entry.createdAt : stamp,
      updatedAt: typeof entry.updatedAt === 'string' && entry.updatedAt ? entry.updatedAt : stamp,
      source: entry.source === 'official' ? 'official' : 'local',
    })
  })
  return presets
}

/** presets.json and the export file: the local presets with the default preset id. */
export function presetStoreText(presets: TemplatePreset[], defaultPresetId: string | null, now = new Date()) {
  return JSON.stringify({ schema: PRESET_SCHEMA, version: 1, exportedAt: now.toISOString(), defaultPresetId, presets: presets.slice(0, MAX_PRESETS) }, null, 2)
}

/** An import put first; presets with an imported name are replaced; at most 12 kept. */
export function mergeImportedPresets(existing: TemplatePreset[], imported: TemplatePreset[], fileDefaultId?: unknown) {
  const names = new Set(imported.map((preset) => preset.name))
  const presets = [...imported, ...existing.filter((preset) => !names.has(preset.name))].slice(0, MAX_PRESETS)
  const defaultPresetId = typeof fileDefaultId === 'string' && imported.some((preset) => preset.id === fileDefaultId) ? fileDefaultId : undefined
  return { presets, defaultPresetId }
}

export const localPresetId = (now = Date.now()) => `local-template-${now.toString(36)}-${randomHex(6)}`
export const officialPresetId = (now = Date.now()) => `official-${now.toString(36)}-${randomHex(6)}`

/** A copy put first: new id, name + " 副本", times now. */
export function duplicatePreset(presets: TemplatePreset[], preset: TemplatePreset, now = new Date()) {
  const stamp = localDateTime(now)
  const copy: TemplatePreset = { ...cloneDeep(preset), id: localPresetId(now.getTime()), name: `${preset.name} 副本`, createdAt: stamp, updatedAt: stamp, source: 'local' }
  return [copy, ...presets].slice(0, MAX_PRESETS)
}

/** The inspector's timing edit: values at least 0; a start at or after the end moves the other end to last 0.5 s. */
export function editLayerTiming(timing: { start?: number; end?: number }, patch: { start?: number; end?: number }) {
  const start = Math.max(0, patch.start ?? timing.start ?? 0)
  const end = Math.max(0, patch.end ?? timing.end ?? 6)
  if (start < end) return { start, end }
  const round = (value: number) => Math.round(value * 100) / 100
  if (patch.end !== undefined && patch.start === undefined) return { start: round(Math.max(0, end - 0.5)), end }
  return { start, end: round(start + 0.5) }
}

type InspectedLayer = { rect?: Record<string, number>; style?: Record<string, unknown>; timing?: { start?: number; end?: number }; bindings?: Record<string, { source: string; path: string; mode?: string; fallback?: string }> }

/** The patch an inspector edit makes, or null when the typed value is ignored. */
export function inspectorPatch(layer: InspectedLayer, edit: { group: 'rect' | 'style' | 'timing'; key: string; value: unknown }): Record<string, unknown> | null {
  const number = typeof edit.value === 'number' ? edit.value : typeof edit.value === 'string' && edit.value.trim() ? Number(edit.value) : NaN
  if (edit.group === 'rect') {
    if (!Number.isFinite(number)) return null
    const value = edit.key === 'width' || edit.key === 'height' ? Math.max(1, number) : number
    return { rect: { ...layer.rect, [edit.key]: value } }
  }
  if (edit.group === 'timing') {
    if (!Number.isFinite(number)) return null
    return { timing: editLayerTiming(layer.timing ?? {}, { [edit.key]: Math.max(0, number) }) }
  }
  let value = edit.value
  if (edit.key === 'fontSize' || edit.key === 'fontScale' || edit.key === 'opacity') {
    if (!Number.isFinite(number)) return null
    value = edit.key === 'fontSize' ? Math.max(1, number) : edit.key === 'fontScale' ? Math.min(180, Math.max(50, number)) : Math.min(1, Math.max(0, number))
  }
  return { style: { ...layer.style, [edit.key]: value } }
}

export type BindingModeChoice = 'timeline' | 'fixed' | 'subtitle'
export const BINDING_MODE_LABELS: Record<BindingModeChoice, string> = { timeline: '当前镜头', fixed: '固定项目字段', subtitle: '字幕时间轴' }

export const bindingModeOf = (binding: { source: string; path: string; mode?: string }): BindingModeChoice =>
  binding.source === 'subtitleSegment' && binding.path === 'text' ? 'subtitle' : binding.mode === 'fixed' ? 'fixed' : 'timeline'

/** "subtitle" is stored as the subtitle segment's text on the time line. */
export function withBindingMode<T extends { source: string; path: string; mode?: string }>(binding: T, choice: BindingModeChoice): T {
  if (choice === 'subtitle') return { ...binding, source: 'subtitleSegment', path: 'text', mode: 'timeline' }
  return { ...binding, mode: choice }
}

/** Bindings typed as JSON text: an object of objects with text source and path. */
export function parseBindingsJson(text: string) {
  try {
    const value = JSON.parse(text) as unknown
    if (!isObject(value)) throw new Error()
    for (const entry of Object.values(value)) if (!isObject(entry) || typeof entry.source !== 'string' || typeof entry.path !== 'string') throw new Error()
    return value as Record<string, { source: string; path: string; mode?: string; fallback?: string }>
  } catch {
    throw new Error('绑定 JSON 格式不正确')
  }
}
