// Component documents of the one-sentence studio: the in-memory record, its
// "one-sentence-video.component" exchange form, the studio's checks, local
// versioning, the answer of the component designer model, and how a
// component becomes a timeline layer. Imported files are validated and
// size-bounded before anything uses them.
import { cloneDeep } from 'lodash-es'
import { z } from 'zod'

export const COMPONENT_FORMAT = 'one-sentence-video.component'
export const DESIGN_WIDTH = 1120
export const DESIGN_HEIGHT = 630
export const MAX_LOCAL_COMPONENTS = 100
/** Imported component files larger than this are refused before parsing. */
export const MAX_COMPONENT_FILE_BYTES = 2 * 1024 * 1024
export const MAX_COMPONENT_ELEMENTS = 500

export const COMPONENT_KINDS = ['viral_title', 'visual_script', 'glass_hud', 'shot_card', 'subtitle', 'progress_line'] as const

/** What the studio shows for each kind: the name of the template slot it fills. */
export const COMPONENT_KIND_LABELS: Record<(typeof COMPONENT_KINDS)[number], string> = {
  viral_title: '标题包装', visual_script: 'Visual Script', glass_hud: '透明 HUD', shot_card: '分镜卡片', subtitle: '底部字幕', progress_line: '进度线',
}
export const COMPONENT_TYPES = ['title_pack', 'visual_card', 'hud_panel', 'shot_card', 'subtitle_bar', 'progress_bar', 'custom'] as const
export const USAGES = ['intro', 'middle', 'ending', 'global'] as const
export const FIELD_SOURCES = ['project', 'chapter', 'shot', 'subtitleSegment', 'computed'] as const
export const ANIMATIONS = ['none', 'fade', 'pop', 'slide_up', 'slide_left', 'slide_right', 'scan', 'progress_grow'] as const
export const ELEMENT_KINDS = ['text', 'icon', 'image', 'shape'] as const

export type ComponentKind = (typeof COMPONENT_KINDS)[number]
type Json = Record<string, unknown>

export interface ComponentField {
  key: string
  label: string
  source: (typeof FIELD_SOURCES)[number]
  path: string
  sample?: string
  mode?: 'fixed' | 'timeline'
}

export interface DesignElement {
  id: string
  name: string
  kind: (typeof ELEMENT_KINDS)[number]
  x: number
  y: number
  width: number
  height: number
  color: string
  background: string
  fontSize: number
  borderRadius: number
  opacity: number
  zIndex: number
  [key: string]: unknown
}

export interface ComponentStyle {
  fontSize: number
  accentSize: number
  subSize: number
  color: string
  accentColor: string
  subColor: string
  background: string
  radius: number
  padding: number
  lineHeight: number
  shadow: boolean
  align: string
  [key: string]: unknown
}

export interface ComponentDefinition {
  id: string
  name: string
  category: string
  description: string
  kind: ComponentKind
  componentType?: string
  recommendedUsage?: string
  timingPolicy: string
  source: 'builtin' | 'official' | 'local'
  version: number
  defaultRect: { x: number; y: number; width: number; height: number }
  previewState?: string
  style: ComponentStyle
  fields: ComponentField[]
  designElements: DesignElement[]
  animations: { enter: string; exit: string; duration: number }
  customCss: string
  sampleData: Record<string, string>
  createdAt?: string
  updatedAt?: string
}

export const DEFAULT_STYLE: ComponentStyle = {
  fontSize: 62, accentSize: 72, subSize: 22, color: '#FFFFFF', accentColor: '#FFD84D', subColor: '#37E8D5', background: 'transparent', radius: 10, padding: 28, lineHeight: 112, shadow: true, align: 'left',
}

export const DEFAULT_RECTS: Record<ComponentKind, { x: number; y: number; width: number; height: number }> = {
  viral_title: { x: 120, y: 110, width: 760, height: 260 },
  visual_script: { x: 520, y: 260, width: 760, height: 420 },
  glass_hud: { x: 1120, y: 86, width: 650, height: 380 },
  shot_card: { x: 560, y: 720, width: 780, height: 170 },
  subtitle: { x: 220, y: 900, width: 1480, height: 96 },
  progress_line: { x: 120, y: 1030, width: 1680, height: 8 },
}

const text = (value: unknown) => (typeof value === 'string' && value.trim() ? value.trim() : undefined)
const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)
const isObject = (value: unknown): value is Json => !!value && typeof value === 'object' && !Array.isArray(value)
const oneOf = <T extends readonly string[]>(list: T, value: unknown): T[number] | undefined => (list.includes(value as string) ? (value as T[number]) : undefined)

// The outer shape an imported file must have before its members are read;
// members are then normalised one by one, so unknown extras do no harm.
const documentShape = z
  .object({
    elements: z.array(z.unknown()).max(MAX_COMPONENT_ELEMENTS).optional(),
    designElements: z.array(z.unknown()).max(MAX_COMPONENT_ELEMENTS).optional(),
    fields: z.array(z.unknown()).max(200).optional(),
    style: z.record(z.string(), z.unknown()).optional(),
    sampleData: z.record(z.string(), z.unknown()).optional(),
    customCss: z.string().max(200_000).optional(),
    css: z.string().max(200_000).optional(),
  })
  .passthrough()

function timingPolicy(kind: string, usage?: string) {
  if (kind === 'subtitle') return 'global'
  if (usage === 'intro') return 'intro'
  if (usage === 'ending') return 'outro'
  return 'global'
}

const weightOf = (role?: string) => (role === 'main_title' || role === 'accent_text' ? 950 : role === 'label' ? 900 : 800)

function normalizeElement(raw: unknown, index: number): DesignElement | null {
  if (!isObject(raw)) return null
  const kind = oneOf(ELEMENT_KINDS, raw.kind)
  if (!kind) return null
  const element: DesignElement = {
    ...raw,
    id: text(raw.id) ?? `element_${index + 1}`,
    name: text(raw.name) ?? `元素 ${index + 1}`,
    kind,
    x: finite(raw.x) ?? 0,
    y: finite(raw.y) ?? 0,
    width: Math.max(1, finite(raw.width) ?? 160),
    height: Math.max(1, finite(raw.height) ?? 48),
    color: text(raw.color) ?? '#ffffff',
    background: text(raw.background) ?? 'transparent',
    fontSize: Math.max(1, finite(raw.fontSize) ?? 24),
    borderRadius: Math.max(0, finite(raw.borderRadius) ?? 0),
    opacity: Math.min(1, Math.max(0, finite(raw.opacity) ?? 1)),
    zIndex: finite(raw.zIndex) ?? index + 1,
  }
  if (finite(raw.maxLines) !== undefined) element.maxLines = Math.max(1, raw.maxLines as number)
  if (finite(raw.strokeWidth) !== undefined) element.strokeWidth = Math.max(0, raw.strokeWidth as number)
  for (const key of ['animation', 'exitAnimation']) if (raw[key] !== undefined && !oneOf(ANIMATIONS, raw[key])) delete element[key]
  return element
}

function generatedElements(fields: ComponentField[], style: ComponentStyle): DesignElement[] {
  return fields.map((field, n) => {
    const wide = field.key === 'visualItems'
    const role = n === 0 ? 'main_title' : 'body'
    const value = field.sample ?? ''
    return {
      id: `element_${field.key}_${n}`,
      name: field.label,
      kind: 'text',
      x: 80,
      y: 74 + 88 * n,
      width: wide ? 760 : 620,
      height: wide ? 110 : 64,
      text: value,
      color: n === 1 ? style.accentColor : style.color,
      background: 'transparent',
      fontSize: n === 0 ? style.fontSize : Math.max(18, Math.round(style.fontSize * 0.56)),
      borderRadius: 0,
      opacity: 1,
      zIndex: n + 1,
      bindingKey: field.key,
      role,
      fontWeight: weightOf(role),
      lineHeight: role === 'body' ? 1.18 : 1.08,
      maxLines: 1,
      textOverflow: 'auto_scale',
      emptyStrategy: 'fallback',
      fallbackText: value,
      ...(role === 'main_title' ? { shadow: '0 10px 26px rgba(0,0,0,.28)' } : {}),
    }
  })
}

/** A component record from an exchange document (or a wrapper with `component`), or its JSON text. */
export function normalizeComponentDocument(value: unknown, now = Date.now()): ComponentDefinition {
  let raw = value
  if (typeof raw === 'string') {
    if (raw.length > MAX_COMPONENT_FILE_BYTES) throw new Error('组件模板文件过大')
    raw = JSON.parse(raw)
  }
  if (isObject(raw) && isObject(raw.component) && text(raw.component.id)) raw = raw.component
  const parsed = documentShape.safeParse(raw)
  if (!parsed.success) throw new Error('组件模板格式无效')
  const doc = parsed.data as Json
  const kind = oneOf(COMPONENT_KINDS, doc.kind) ?? 'shot_card'
  const usage = oneOf(USAGES, doc.recommendedUsage)
  const style: ComponentStyle = { ...DEFAULT_STYLE, ...(isObject(doc.style) ? doc.style : {}) }
  const fields: ComponentField[] = []
  for (const [n, entry] of (Array.isArray(doc.fields) ? doc.fields : []).entries()) {
    if (!isObject(entry)) continue
    const source = oneOf(FIELD_SOURCES, entry.source)
    const path = text(entry.path)
    if (!source || !path) continue
    const key = text(entry.key) ?? `field_${n + 1}`
    const field: ComponentField = { key, label: text(entry.label) ?? key, source, path }
    if (typeof entry.sample === 'string') field.sample = entry.sample
    const mode = oneOf(['fixed', 'timeline'] as const, entry.mode)
    if (mode) field.mode = mode
    fields.push(field)
  }
  const rawElements = Array.isArray(doc.elements) && doc.elements.length ? doc.elements : Array.isArray(doc.designElements) ? doc.designElements : []
  const designElements = rawElements.map(normalizeElement).filter((element): element is DesignElement => !!element)
  if (!designElements.length) throw new Error('组件模板缺少 elements/designElements')
  const animations = isObject(doc.animations) && (oneOf(ANIMATIONS, doc.animations.enter) || oneOf(ANIMATIONS, doc.animations.exit))
    ? { enter: oneOf(ANIMATIONS, doc.animations.enter) ?? 'fade', exit: oneOf(ANIMATIONS, doc.animations.exit) ?? 'fade', duration: Math.max(0, finite(doc.animations.duration) ?? 0.35) }
    : { enter: 'fade', exit: 'fade', duration: 0.35 }
  const rect = isObject(doc.defaultRect) ? doc.defaultRect : null
  const component: ComponentDefinition = {
    id: text(doc.id) ?? `component_${now}`,
    name: text(doc.name) ?? '未命名组件',
    category: text(doc.category) ?? '自定义',
    description: text(doc.description) ?? '导入的组件模板',
    kind,
    timingPolicy: text(doc.timingPolicy) ?? timingPolicy(kind, usage),
    source: oneOf(['builtin', 'official', 'local'] as const, doc.source) ?? 'local',
    version: Math.max(1, Math.floor(finite(doc.version) ?? 1)),
    defaultRect: rect
      ? { x: finite(rect.x) ?? 0, y: finite(rect.y) ?? 0, width: finite(rect.width) ?? DEFAULT_RECTS[kind].width, height: finite(rect.height) ?? DEFAULT_RECTS[kind].height }
      : { ...DEFAULT_RECTS[kind] },
    style,
    fields,
    designElements,
    animations,
    customCss: (typeof doc.customCss === 'string' ? doc.customCss : typeof doc.css === 'string' ? doc.css : '') ?? '',
    sampleData: Object.fromEntries(Object.entries(isObject(doc.sampleData) ? doc.sampleData : {}).map(([key, entry]) => [key, String(entry ?? '')])),
  }
  const type = oneOf(COMPONENT_TYPES, doc.componentType)
  if (type) component.componentType = type
  if (usage) component.recommendedUsage = usage
  if (text(doc.previewState)) component.previewState = text(doc.previewState)
  if (text(doc.createdAt)) component.createdAt = text(doc.createdAt)
  if (text(doc.updatedAt)) component.updatedAt = text(doc.updatedAt)
  return component
}

/** A record whose stored form has no elements gets one text element per field. */
export function withGeneratedElements(component: Omit<ComponentDefinition, 'designElements'> & { designElements?: DesignElement[] }): ComponentDefinition {
  const copy = cloneDeep(component) as ComponentDefinition
  if (!copy.designElements?.length) copy.designElements = generatedElements(copy.fields ?? [], { ...DEFAULT_STYLE, ...(copy.style ?? {}) })
  return copy
}

/** The exchange document of a record; optional members without a value are left out. */
export function exportComponentDocument(component: ComponentDefinition) {
  const doc: Json = {
    schemaVersion: 1,
    format: COMPONENT_FORMAT,
    id: component.id,
    name: component.name,
    category: component.category,
    description: component.description,
    kind: component.kind,
    componentType: component.componentType,
    recommendedUsage: component.recommendedUsage,
    timingPolicy: component.timingPolicy,
    source: component.source,
    version: component.version,
    defaultRect: component.defaultRect,
    previewState: component.previewState,
    style: component.style,
    fields: component.fields,
    elements: component.designElements,
    animations: component.animations,
    customCss: component.customCss ?? '',
    sampleData: component.sampleData ?? {},
    createdAt: component.createdAt,
    updatedAt: component.updatedAt,
  }
  for (const key of Object.keys(doc)) if (doc[key] === undefined) delete doc[key]
  return cloneDeep(doc)
}

/** "A/B test" → "A-B-test.component.json". */
export function componentFileName(name: string) {
  const stem = name.replace(/[\\/:*?"<>|\s]+/g, '-').replace(/^-+|-+$/g, '') || 'component'
  return `${stem}.component.json`
}

export interface ComponentIssue {
  level: 'error' | 'warning'
  message: string
  elementId?: string
  fix?: 'show_all' | 'move_inside' | 'fill_sample' | 'clear_binding'
}

/** The studio's checks: errors block saving and export, warnings only inform. */
export function componentIssues(component: ComponentDefinition): ComponentIssue[] {
  const issues: ComponentIssue[] = []
  if (!component.name?.trim()) issues.push({ level: 'error', message: '组件名称不能为空' })
  const elements = component.designElements ?? []
  if (!elements.length) issues.push({ level: 'error', message: '至少添加一个图层' })
  else if (elements.every((element) => element.visible === false)) issues.push({ level: 'error', message: '至少保留一个显示图层', fix: 'show_all' })
  const keys = new Set((component.fields ?? []).map((field) => field.key))
  for (const element of elements) {
    if (element.x < 0 || element.y < 0 || element.x + element.width > DESIGN_WIDTH || element.y + element.height > DESIGN_HEIGHT)
      issues.push({ level: 'warning', message: `${element.name} 超出画布边界`, elementId: element.id, fix: 'move_inside' })
    if (element.kind === 'text' && element.visible !== false && !element.bindingKey && !text(element.text) && !text(element.fallbackText))
      issues.push({ level: 'warning', message: `${element.name} 缺少文字或绑定内容`, elementId: element.id, fix: 'fill_sample' })
    if (typeof element.bindingKey === 'string' && element.bindingKey && !keys.has(element.bindingKey))
      issues.push({ level: 'error', message: `${element.name} 绑定内容不存在`, elementId: element.id, fix: 'clear_binding' })
  }
  return issues
}

export const newComponentId = (kind: string, now = Date.now()) => `${kind}_${now}`

/** A local save: an existing local component keeps its id and goes up one version, a new one starts at 1. */
export function saveLocally(list: ComponentDefinition[], component: ComponentDefinition, now = new Date()) {
  const iso = now.toISOString()
  const existing = component.source === 'local' ? list.findIndex((entry) => entry.id === component.id) : -1
  const saved: ComponentDefinition = cloneDeep(component)
  if (existing >= 0) saved.version = Math.max(1, list[existing].version) + 1
  else {
    saved.id = newComponentId(saved.kind, now.getTime())
    saved.name = saved.name?.trim() || '未命名组件'
    saved.version = 1
  }
  saved.source = 'local'
  saved.updatedAt = iso
  saved.createdAt ??= iso
  const next = existing >= 0 ? list.map((entry, index) => (index === existing ? saved : entry)) : [saved, ...list]
  return { list: next.slice(0, MAX_LOCAL_COMPONENTS), saved }
}

/** A local copy of a built-in or official component for a user who may not change those. */
export function localCopy(component: ComponentDefinition, now = new Date()): ComponentDefinition {
  const copy = cloneDeep(component)
  copy.id = newComponentId(copy.kind, now.getTime())
  copy.name = copy.name.endsWith(' 副本') ? copy.name : `${copy.name} 副本`
  copy.source = 'local'
  copy.createdAt = copy.updatedAt = now.toISOString()
  return copy
}

/** The list of components.json read back: local records only, at most 100. */
export function readLocalComponentFile(text: string): ComponentDefinition[] {
  const parsed = JSON.parse(text) as { components?: unknown }
  const list = Array.isArray(parsed?.components) ? parsed.components : []
  const result: ComponentDefinition[] = []
  for (const entry of list.slice(0, MAX_LOCAL_COMPONENTS)) {
    try {
      result.push({ ...withGeneratedElements(normalizeComponentDocument({ ...(entry as Json), elements: (entry as Json).designElements ?? (entry as Json).elements ?? [{ kind: 'text' }] })), source: 'local' })
    } catch {
      // A broken record is skipped; the rest of the list stays usable.
    }
  }
  return result
}

export function localComponentFileText(list: ComponentDefinition[], now = new Date()) {
  return JSON.stringify({ schema: 'one-sentence-video-component-templates', version: 1, updatedAt: now.toISOString(), components: list.slice(0, MAX_LOCAL_COMPONENTS).map((entry) => ({ ...entry, source: 'local' })) }, null, 2)
}

/** Undo history of the studio: the last 40 states. */
export class ComponentHistory {
  private states: ComponentDefinition[] = []
  constructor(private readonly limit = 40) {}
  push(state: ComponentDefinition) {
    this.states.push(cloneDeep(state))
    if (this.states.length > this.limit) this.states.shift()
  }
  undo(): ComponentDefinition | undefined {
    return this.states.pop()
  }
  get size() {
    return this.states.length
  }
}

/** The component JSON of a designer model's answer: a fenced block when present, from the first "{" to the last "}". */
export function componentFromModelAnswer(answer: string, now = new Date()): ComponentDefinition {
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(answer)
  const body = fenced ? fenced[1] : answer
  const start = body.indexOf('{')
  const end = body.lastIndexOf('}')
  if (start < 0 || end <= start) throw new Error('AI 没有返回可解析的组件 JSON')
  const component = normalizeComponentDocument(body.slice(start, end + 1), now.getTime())
  component.id = newComponentId(component.kind, now.getTime())
  component.source = 'local'
  component.updatedAt = now.toISOString()
  component.createdAt ??= component.updatedAt
  return component
}

const LAYER_TYPES: Record<ComponentKind, string> = { viral_title: 'text', visual_script: 'card', glass_hud: 'hud', shot_card: 'card', subtitle: 'subtitle', progress_line: 'hud' }
const layerAnimation = (name: string) => (['fade', 'pop', 'slide_up', 'slide_left', 'slide_right'].includes(name) ? name : name === 'scan' || name === 'progress_grow' ? 'scan' : 'fade')

/** A component placed on the composition's component track. */
export function componentToTimelineLayer(component: ComponentDefinition, index: number, start?: number, duration?: number, compositionDuration?: number, now = Date.now()) {
  let elements = cloneDeep(component.designElements ?? [])
  let defaultRect = { ...component.defaultRect }
  const visible = elements.filter((element) => element.visible !== false)
  if (visible.length) {
    const left = Math.max(0, Math.min(...visible.map((element) => element.x)) - 16)
    const top = Math.max(0, Math.min(...visible.map((element) => element.y)) - 16)
    const right = Math.min(DESIGN_WIDTH, Math.max(...visible.map((element) => element.x + element.width)) + 16)
    const bottom = Math.min(DESIGN_HEIGHT, Math.max(...visible.map((element) => element.y + element.height)) + 16)
    const width = right - left
    const height = bottom - top
    if (width > 0 && height > 0 && (width < DESIGN_WIDTH || height < DESIGN_HEIGHT)) {
      const fx = DESIGN_WIDTH / width
      const fy = DESIGN_HEIGHT / height
      const f = Math.min(fx, fy)
      elements = elements.map((element) => ({ ...element, x: (element.x - left) * fx, y: (element.y - top) * fy, width: element.width * fx, height: element.height * fy, fontSize: element.fontSize * f, borderRadius: element.borderRadius * f }))
      defaultRect = { x: left, y: top, width, height }
    }
  }
  const total = Math.max(1, finite(compositionDuration) ?? 1)
  const begin = Math.min(Math.max(0, finite(start) ?? 0), total - 0.1)
  const length = Math.min(Math.max(0.5, finite(duration) ?? 5), total - begin)
  const samples = (component.fields ?? []).map((field) => component.sampleData?.[field.key] ?? field.sample ?? '').filter(Boolean)
  const content =
    component.kind === 'subtitle' ? samples[0] ?? component.name : component.kind === 'progress_line' ? samples[1] ?? samples[0] ?? '00:00 / 00:45' : samples.join('\n') || component.description || component.name
  const style = { ...DEFAULT_STYLE, ...component.style }
  return {
    id: `timeline_${component.kind}_${now.toString(36)}_${index}`,
    type: LAYER_TYPES[component.kind],
    name: component.name,
    visible: true,
    locked: false,
    componentDefinitionId: component.id,
    componentDefinitionName: component.name,
    componentDefinitionKind: component.kind,
    componentDefinitionSource: component.source,
    componentDefinitionVersion: component.version,
    componentTimingPolicy: component.timingPolicy,
    rect: { ...defaultRect, unit: 'px' },
    style: {
      zIndex: 140 + index,
      opacity: 1,
      radius: style.radius,
      background: style.background,
      color: style.color,
      fontSize: style.fontSize,
      fontWeight: 900,
      lineHeight: Math.max(0.8, style.lineHeight / 100),
      textAlign: style.align,
      shadow: style.shadow ? '0 14px 34px rgba(15,23,42,.34)' : 'none',
      border: component.kind === 'subtitle' ? '1px solid rgba(255,255,255,.18)' : '1px solid rgba(255,255,255,.16)',
    },
    content,
    componentDesignElements: elements,
    componentCustomCss: component.customCss ?? '',
    componentFields: cloneDeep(component.fields ?? []),
    componentBindings: Object.fromEntries((component.fields ?? []).map((field) => [field.key, { source: field.source, path: field.path, fallback: field.sample, mode: field.mode }])),
    trackId: 'component_track',
    start: begin,
    end: Math.min(total, begin + length),
    animation: { enter: layerAnimation(component.animations?.enter), exit: layerAnimation(component.animations?.exit), duration: component.animations?.duration ?? 0.35 },
  }
}

/** Element text in the studio: the bound field's plan value or sample, else its own text; empty ones by their strategy. */
export function previewText(element: DesignElement, fields: ComponentField[], plan: Record<string, Record<string, unknown>> = {}) {
  const field = fields.find((entry) => entry.key === element.bindingKey)
  let shown = ''
  if (field) {
    const value = field.path.split('.').reduce<unknown>((node, part) => (isObject(node) ? node[part] : undefined), plan[field.source])
    shown = value === undefined || value === null || value === '' ? field.sample ?? '' : Array.isArray(value) ? value.join(' · ') : String(value)
  } else shown = typeof element.text === 'string' ? element.text : ''
  if (shown.trim()) return shown
  if (element.emptyStrategy === 'hide') return ''
  if (element.emptyStrategy === 'fallback') return typeof element.fallbackText === 'string' ? element.fallbackText : ''
  return element.name
}

/** A quick fix for one check. */
export function applyIssueFix(component: ComponentDefinition, issue: ComponentIssue): ComponentDefinition {
  const next = cloneDeep(component)
  const element = next.designElements.find((entry) => entry.id === issue.elementId)
  if (issue.fix === 'show_all') next.designElements.forEach((entry) => (entry.visible = true))
  if (element && issue.fix === 'move_inside') {
    element.width = Math.min(element.width, DESIGN_WIDTH)
    element.height = Math.min(element.height, DESIGN_HEIGHT)
    element.x = Math.min(DESIGN_WIDTH - element.width, Math.max(0, element.x))
    element.y = Math.min(DESIGN_HEIGHT - element.height, Math.max(0, element.y))
  }
  if (element && issue.fix === 'fill_sample') element.text = '示例文字'
  if (element && issue.fix === 'clear_binding') delete element.bindingKey
  return next
}
