// The cover design document: a version-tagged wrapper around the canvas
// serialisation, its slots, and the template records the pages hold, store in
// the local library and still read from two older local-storage forms. The
// back end keeps the snapshot as opaque text, so this module owns the format.
import { z } from 'zod'
import { defaultFontStack } from '@/fonts'

export const DESIGN_VERSION = 'vorlane-design-editor-v1'
/** Version given to snapshots rebuilt from stored text that carried none. */
export const REBUILT_DESIGN_VERSION = '1'
export const DEFAULT_DESIGN_WIDTH = 720
export const DEFAULT_DESIGN_HEIGHT = 960

/** Extra object properties the editor serialises, in this order. */
export const EDITOR_PROPERTIES = [
  'id',
  'name',
  'designType',
  'slotId',
  'sourceSlot',
  'processingPreset',
  'slotEffects',
  'previewEffects',
  'slotFit',
  'slotAnchor',
  'fillMode',
  'fillGradientStart',
  'fillGradientEnd',
  'fillGradientDirection',
  'text',
  'rawText',
  'textDirection',
  'textAlignMode',
  'autoDistributeCharSpacing',
  'textWarpKind',
  'manualCharSpacing',
  'textMaxCharsPerLine',
  'textLineSpacingPercent',
  'textLineStyles',
  'textEffectId',
  'textBackgroundId',
  'textBackgroundSpacing',
  'textBackgroundOpacity',
  'textHighlightId',
  'textHighlightColor',
  'locked',
  'sourceUrl',
  'effectSourceUrl',
] as const

const EDITOR_ONLY = new Set<string>([
  'previewEffects',
  'textAlignMode',
  'autoDistributeCharSpacing',
  'manualCharSpacing',
  'locked',
  'sourceUrl',
  'effectSourceUrl',
])

/** The renderer's list: the editor's without its editing-only properties. */
export const RENDERER_PROPERTIES = EDITOR_PROPERTIES.filter((name) => !EDITOR_ONLY.has(name))

export type DesignProperty = (typeof EDITOR_PROPERTIES)[number]

// ---- slots ----

export const TEXT_SLOT_IDS = ['title', 'subtitle', 'badge', 'author'] as const
export const IMAGE_SLOT_IDS = ['videoFrame', 'videoFrameBlur', 'personCutout', 'productImage'] as const
export type TextSlotId = (typeof TEXT_SLOT_IDS)[number]
export type ImageSlotId = (typeof IMAGE_SLOT_IDS)[number]
export type SlotId = TextSlotId | ImageSlotId

export interface SlotKind {
  id: SlotId
  content: 'text' | 'image'
  /** Label in the editor's slot list. */
  editorLabel: string
  /** Label in the editor's binding list, where it differs. */
  bindingLabel?: string
  /** Label in the cover panel. */
  panelLabel: string
}

export const SLOT_KINDS: readonly SlotKind[] = [
  { id: 'title', content: 'text', editorLabel: '主标题', panelLabel: '主标题' },
  { id: 'subtitle', content: 'text', editorLabel: '副标题', panelLabel: '副标题' },
  { id: 'badge', content: 'text', editorLabel: '标签', panelLabel: '标签' },
  { id: 'author', content: 'text', editorLabel: '作者', panelLabel: '账号' },
  { id: 'videoFrame', content: 'image', editorLabel: '视频首帧', bindingLabel: '背景图', panelLabel: '首帧' },
  { id: 'videoFrameBlur', content: 'image', editorLabel: '模糊背景', panelLabel: '首帧虚化' },
  { id: 'personCutout', content: 'image', editorLabel: '人物抠图', bindingLabel: '人物', panelLabel: '人物抠图' },
  { id: 'productImage', content: 'image', editorLabel: '产品图', panelLabel: '产品图' },
]

export function isTextSlot(slot: unknown): slot is TextSlotId {
  return (TEXT_SLOT_IDS as readonly unknown[]).includes(slot)
}

export function isImageSlot(slot: unknown): slot is ImageSlotId {
  return (IMAGE_SLOT_IDS as readonly unknown[]).includes(slot)
}

export const PROCESSING_PRESETS = ['none', 'frameBlur', 'darkBlur', 'personCutout', 'whiteStrokeShadow', 'personGlow'] as const
export type ProcessingPreset = (typeof PROCESSING_PRESETS)[number]
export const SLOT_FITS = ['cover', 'contain', 'fill'] as const
export const SLOT_ANCHORS = ['center', 'bottom-center', 'left-bottom', 'right-bottom'] as const

const finite = z.number().refine(Number.isFinite)
const optionalNumber = finite.optional().catch(undefined)
const optionalText = z.string().optional().catch(undefined)

/**
 * Image effects of a slot. Only the known keys survive reading, so a design
 * from elsewhere cannot smuggle canvas objects in through this property.
 */
export const slotEffectsSchema = z
  .object({
    blur: optionalNumber,
    brightness: optionalNumber,
    scale: optionalNumber,
    strokeWidth: optionalNumber,
    strokeColor: optionalText,
    strokeStyle: z.enum(['solid', 'dashed']).optional().catch(undefined),
    shadowBlur: optionalNumber,
    shadowColor: optionalText,
    maxWidthOverflow: optionalNumber,
  })
  .catch({})
export type SlotEffects = z.infer<typeof slotEffectsSchema>

export function readSlotEffects(value: unknown): SlotEffects {
  const parsed = slotEffectsSchema.parse(value && typeof value === 'object' && !Array.isArray(value) ? value : {})
  const out: SlotEffects = {}
  for (const [key, entry] of Object.entries(parsed)) if (entry !== undefined) (out as Record<string, unknown>)[key] = entry
  return out
}

export const textLineStyleSchema = z
  .object({
    fontFamily: optionalText,
    fontSize: optionalNumber,
    fill: optionalText,
    stroke: optionalText,
    strokeWidth: optionalNumber,
    fontWeight: z.union([z.string(), finite]).optional().catch(undefined),
    fontStyle: optionalText,
  })
  .catch({})
export type TextLineStyle = z.infer<typeof textLineStyleSchema>

export function readTextLineStyles(value: unknown): TextLineStyle[] {
  if (!Array.isArray(value)) return []
  return value.map((entry) => {
    const parsed = textLineStyleSchema.parse(entry && typeof entry === 'object' ? entry : {})
    const out: TextLineStyle = {}
    for (const [key, item] of Object.entries(parsed)) if (item !== undefined) (out as Record<string, unknown>)[key] = item
    return out
  })
}

export const slotBoundsSchema = z.object({
  left: finite.catch(0),
  top: finite.catch(0),
  width: finite.catch(0),
  height: finite.catch(0),
  angle: finite.catch(0),
})
export type SlotBounds = z.infer<typeof slotBoundsSchema>

const text = z.string().catch('')

export const templateSlotSchema = z.object({
  id: text,
  name: text,
  type: z.enum(['text', 'rect', 'circle', 'image', 'group', 'path', 'unknown']).catch('unknown'),
  slotId: text,
  sourceSlot: text,
  processingPreset: text,
  slotEffects: z.unknown().optional().transform((value) => readSlotEffects(value)),
  slotFit: text,
  slotAnchor: text,
  bounds: slotBoundsSchema.catch({ left: 0, top: 0, width: 0, height: 0, angle: 0 }),
})
export type TemplateSlot = z.infer<typeof templateSlotSchema>

/** The canvas serialisation: the library's canvas JSON with the extra properties. */
export type CanvasJson = { objects?: Record<string, unknown>[]; background?: unknown; backgroundImage?: unknown } & Record<string, unknown>

export interface DesignSnapshot {
  version: string
  width: number
  height: number
  json: CanvasJson | string
  preview: string
  slots?: TemplateSlot[]
}

export const designSnapshotSchema = z.object({
  version: z.string().catch(REBUILT_DESIGN_VERSION),
  width: finite.catch(0),
  height: finite.catch(0),
  json: z.union([z.string(), z.record(z.string(), z.unknown())]).catch(''),
  preview: text,
  slots: z.array(templateSlotSchema).optional().catch(undefined),
})

/** Reads any value as a snapshot; missing or broken members get their empty values. */
export function readDesignSnapshot(value: unknown): DesignSnapshot {
  const source = value && typeof value === 'object' ? value : {}
  const parsed = designSnapshotSchema.parse(source)
  const snapshot: DesignSnapshot = {
    version: parsed.version,
    width: parsed.width,
    height: parsed.height,
    json: parsed.json as DesignSnapshot['json'],
    preview: parsed.preview,
  }
  if (parsed.slots) snapshot.slots = parsed.slots
  return snapshot
}

/** The size a snapshot draws at: 720 × 960 when a side is missing or 0. */
export function designSize(snapshot: { width?: unknown; height?: unknown } | null | undefined) {
  const width = Number(snapshot?.width)
  const height = Number(snapshot?.height)
  return {
    width: Number.isFinite(width) && width > 0 ? width : DEFAULT_DESIGN_WIDTH,
    height: Number.isFinite(height) && height > 0 ? height : DEFAULT_DESIGN_HEIGHT,
  }
}

/** The canvas serialisation as an object; null when it is no object or does not parse. */
export function parseDesignJson(json: unknown): CanvasJson | null {
  if (json && typeof json === 'object' && !Array.isArray(json)) return json as CanvasJson
  if (typeof json !== 'string' || !json.trim()) return null
  try {
    const parsed: unknown = JSON.parse(json)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as CanvasJson) : null
  } catch {
    return null
  }
}

/**
 * Whether a design can be opened or rendered. A text that does not parse but
 * is long counts as usable: the loader, not the list, reports what is wrong.
 */
export function isDesignUsable(json: unknown): boolean {
  if (json && typeof json === 'object') {
    const objects = (json as CanvasJson).objects
    return Array.isArray(objects) && objects.length > 0
  }
  if (typeof json !== 'string') return false
  const trimmed = json.trim()
  if (!trimmed || trimmed === '{}') return false
  try {
    return isDesignUsable(JSON.parse(trimmed) ?? null)
  } catch {
    return trimmed.length > 20
  }
}

export function isSnapshotUsable(snapshot: Pick<DesignSnapshot, 'json'> | null | undefined): boolean {
  return !!snapshot && isDesignUsable(snapshot.json)
}

/** The `TemplateSlot` kind of a canvas object type. */
export function reduceObjectKind(type: unknown): TemplateSlot['type'] {
  const kind = String(type ?? '').toLowerCase()
  if (kind.includes('text')) return 'text'
  if (kind === 'rect' || kind === 'circle' || kind === 'image' || kind === 'group' || kind === 'path') return kind
  return 'unknown'
}

/** Slots rebuilt from the objects that carry a `slotId`, for snapshots written without a list. */
export function slotsFromObjects(json: unknown): TemplateSlot[] {
  const objects = parseDesignJson(json)?.objects
  if (!Array.isArray(objects)) return []
  return objects
    .filter((object) => object && typeof object.slotId === 'string' && object.slotId)
    .map((object) => templateSlotSchema.parse({ ...object, type: reduceObjectKind(object.type), bounds: objectBoundsFromJson(object) }))
}

function objectBoundsFromJson(object: Record<string, unknown>): SlotBounds {
  const number = (key: string, fallback: number) => (Number.isFinite(Number(object[key])) ? Number(object[key]) : fallback)
  const width = number('width', 0) * number('scaleX', 1)
  const height = number('height', 0) * number('scaleY', 1)
  const angle = number('angle', 0)
  const factor = (origin: unknown) => (origin === 'center' ? 0.5 : origin === 'right' || origin === 'bottom' ? 1 : 0)
  const fx = typeof object.originX === 'string' ? factor(object.originX) : 0.5
  const fy = typeof object.originY === 'string' ? factor(object.originY) : 0.5
  // The stored position is that of the origin point; the corner lies back along the rotated axes.
  const radians = (angle * Math.PI) / 180
  const dx = -fx * width
  const dy = -fy * height
  const left = number('left', 0) + dx * Math.cos(radians) - dy * Math.sin(radians)
  const top = number('top', 0) + dx * Math.sin(radians) + dy * Math.cos(radians)
  return { left: Math.round(left), top: Math.round(top), width: Math.round(width), height: Math.round(height), angle: Math.round(angle) }
}

/** The slots of a snapshot: its list, else rebuilt from its objects. */
export function snapshotSlots(snapshot: Pick<DesignSnapshot, 'json' | 'slots'>): TemplateSlot[] {
  return snapshot.slots && snapshot.slots.length ? snapshot.slots : slotsFromObjects(snapshot.json)
}

// ---- templates ----

export interface CoverTemplate {
  id: string
  name: string
  tag: string
  description: string
  snapshot: DesignSnapshot
  createdAt: number
  updatedAt: number
  source?: 'cloud' | 'official' | 'local'
  contributorId?: string
  contributorName?: string
  officialRecommended?: boolean
  status: string
  sort: number
  cloudId: string
  isContributed: boolean
}

const timestamp = z.number().refine(Number.isFinite).catch(0)

export const coverTemplateSchema = z.object({
  id: z.string(),
  name: text,
  tag: text,
  description: text,
  snapshot: z.unknown().optional().transform((value) => readDesignSnapshot(value)),
  createdAt: timestamp,
  updatedAt: timestamp,
  source: z.enum(['cloud', 'official', 'local']).optional().catch(undefined),
  contributorId: optionalText,
  contributorName: optionalText,
  officialRecommended: z.boolean().optional().catch(undefined),
  status: z.string().catch('enabled'),
  sort: z.number().refine(Number.isFinite).catch(0),
  cloudId: text,
  isContributed: z.boolean().catch(false),
})

function withoutUndefined<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, entry]) => entry !== undefined)) as T
}

/** A template from any page source; null when it has no text id. */
export function readCoverTemplate(value: unknown): CoverTemplate | null {
  const parsed = coverTemplateSchema.safeParse(value)
  return parsed.success ? withoutUndefined(parsed.data as CoverTemplate) : null
}

export type TemplateIdKind = 'user' | 'official' | 'designer'
const TEMPLATE_ID_PREFIX: Record<TemplateIdKind, string> = { user: 'fabric-cover', official: 'official-cover', designer: 'designer-cover' }

export function newTemplateId(kind: TemplateIdKind, now = Date.now()): string {
  return `${TEMPLATE_ID_PREFIX[kind]}-${now}`
}

/** A template as the local-library commands store and return it. */
export interface LocalCoverTemplateRecord {
  id: string
  name: string
  tag: string
  description: string
  snapshotJson: string
  snapshotPreview: string
  cloudId: string
  isContributed: boolean
  createdAt: number
  updatedAt: number
}

/** The local form: the snapshot as text without its preview, which is stored apart. */
export function toLocalRecord(template: CoverTemplate): LocalCoverTemplateRecord {
  const { snapshot } = template
  return {
    id: template.id,
    name: template.name,
    tag: template.tag,
    description: template.description,
    snapshotJson: JSON.stringify({ ...snapshot, preview: '' }),
    snapshotPreview: snapshot.preview,
    cloudId: template.cloudId,
    isContributed: template.isContributed,
    createdAt: template.createdAt,
    updatedAt: template.updatedAt,
  }
}

/** The snapshot of a local record (or summary, which brings `thumbnail` and no `snapshotJson`). */
export function snapshotFromLocalRecord(record: { snapshotJson?: unknown; snapshotPreview?: unknown; thumbnail?: unknown }): DesignSnapshot {
  const stored = typeof record.snapshotJson === 'string' ? record.snapshotJson : '{}'
  const keptPreview = [record.snapshotPreview, record.thumbnail].find((value): value is string => typeof value === 'string' && !!value)
  if (stored.trim() === '{}') return { version: REBUILT_DESIGN_VERSION, width: 0, height: 0, json: '', preview: keptPreview ?? '' }
  let parsed: unknown
  try {
    parsed = JSON.parse(stored)
  } catch {
    return { version: REBUILT_DESIGN_VERSION, width: 0, height: 0, json: stored, preview: keptPreview ?? '' }
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
    return { version: REBUILT_DESIGN_VERSION, width: 0, height: 0, json: stored, preview: keptPreview ?? '' }
  }
  const object = parsed as Record<string, unknown>
  const snapshot = readDesignSnapshot(object)
  const member = object.json
  snapshot.json = member === undefined ? stored : typeof member === 'string' ? member : JSON.stringify(member)
  snapshot.preview = keptPreview ?? (typeof object.preview === 'string' ? object.preview : '')
  return snapshot
}

export function fromLocalRecord(record: Record<string, unknown>): CoverTemplate | null {
  if (typeof record.id !== 'string') return null
  const template = readCoverTemplate({ ...record, snapshot: {} })
  if (!template) return null
  template.snapshot = snapshotFromLocalRecord(record)
  template.source = 'local'
  return template
}

/**
 * The local library's user key: the session user's id, else the e-mail; empty
 * without a user (the pages then skip the local library).
 */
export function localLibraryUserKey(user: { id?: unknown; email?: unknown } | null | undefined): string {
  const id = user?.id
  if ((typeof id === 'string' && id) || (typeof id === 'number' && Number.isFinite(id))) return String(id)
  return typeof user?.email === 'string' ? user.email : ''
}

// ---- older local-storage forms ----

export const LAYERED_TEMPLATES_KEY = 'voice_agent_cover_designer_templates_v1'
export const LEGACY_DESIGN_TEMPLATES_KEY = 'vorlane_cover_2d_design_templates'
export const DESIGN_DRAFT_KEY = 'vorlane_cover_2d_design_draft'

/** The keys the older design-template list may live under, the user's own first. */
export function legacyDesignTemplateKeys(userKey: string): string[] {
  return userKey ? [`${LEGACY_DESIGN_TEMPLATES_KEY}:${userKey}`, LEGACY_DESIGN_TEMPLATES_KEY] : [LEGACY_DESIGN_TEMPLATES_KEY]
}

function parseList(raw: string | null | undefined): unknown[] {
  if (!raw) return []
  try {
    const parsed: unknown = JSON.parse(raw)
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

export function readLegacyDesignTemplates(raw: string | null | undefined): CoverTemplate[] {
  return parseList(raw)
    .map(readCoverTemplate)
    .filter((template): template is CoverTemplate => !!template)
}

const numberOr = (fallback: number) => finite.catch(fallback)

export const layerSchema = z.object({
  id: z.string().catch(''),
  type: z.string().catch(''),
  x: numberOr(0),
  y: numberOr(0),
  width: numberOr(0),
  height: numberOr(0),
  color: optionalText,
  backgroundColor: optionalText,
  fontSize: optionalNumber,
  fontWeight: z.union([z.string(), finite]).catch(800),
  fontFamily: z.string().catch(defaultFontStack),
  fontStyle: optionalText,
  textAlign: z.string().catch('left'),
  lineHeight: numberOr(1.05),
  charSpacing: numberOr(0),
  opacity: numberOr(1),
  zIndex: numberOr(0),
  radius: numberOr(0),
  rotate: numberOr(0),
  shadow: z.boolean().catch(false),
  strokeWidth: numberOr(0),
  strokeColor: z.string().catch('#111'),
  content: text,
})
export type LayeredTemplateLayer = z.infer<typeof layerSchema>

export const layeredTemplateSchema = z.object({
  id: z.string(),
  name: text,
  tag: text,
  description: text,
  category: text,
  width: z.number().refine((value) => Number.isFinite(value) && value > 0).catch(DEFAULT_DESIGN_WIDTH),
  height: z.number().refine((value) => Number.isFinite(value) && value > 0).catch(DEFAULT_DESIGN_HEIGHT),
  backgroundColor: text,
  backgroundEffect: text,
  primaryColor: text,
  accentColor: text,
  layers: z.array(z.unknown()).transform((layers) => layers.map((layer) => layerSchema.parse(layer && typeof layer === 'object' ? layer : {}))),
  createdAt: timestamp,
  updatedAt: timestamp,
})
export type LayeredTemplate = z.infer<typeof layeredTemplateSchema>

/** Layered templates of the oldest designer; entries without a text id or a layer list are dropped. */
export function readLayeredTemplates(raw: string | null | undefined): LayeredTemplate[] {
  return parseList(raw).flatMap((entry) => {
    const parsed = layeredTemplateSchema.safeParse(entry)
    return parsed.success ? [parsed.data] : []
  })
}

/** A layer's text with the title and subtitle placeholders filled in. */
export function fillLayerContent(content: string, values: { title?: string; subtitle?: string }): string {
  return content.split('{{title}}').join(values.title ?? '').split('{{subtitle}}').join(values.subtitle ?? '')
}
