// The decisions of filling a template: which slot entry an object is, what
// content it gets, how a picture is processed and placed in its box, and the
// checks on the person afterwards. Plain data in, plain data out.
import { isImageSlot, isTextSlot, readSlotEffects, type SlotBounds, type SlotEffects, type TemplateSlot } from '../documents/designDocument'
import { isPersonObject } from '../effects/imageEffects'
import { authorText } from '../text/textModel'

export type Fields = Record<string, unknown>

export interface TemplateContent {
  title?: string
  subtitle?: string
  badge?: string
  author?: string
  videoFrame?: string
  videoFrameBlur?: string
  personCutout?: string
  productImage?: string
  personCutoutProcessed?: unknown
}

export const PERSON_OUTSIDE_MESSAGE = '人物超出画布，已仅做边界夹紧'
export const PERSON_OVER_TEXT_MESSAGE = '检测到人物可能遮挡文字，请在微调中确认'
export { IMAGE_LOAD_FAILED } from '../canvas/designSource'

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

function within(a: number, b: number, tolerance: number) {
  return Math.abs(a - b) <= tolerance
}

/**
 * The slot entry of an object: the one with its id; else the first with its
 * slot id whose id matches (any, when the object has no id); else the first
 * with its name, kind and bounds within 2 px.
 */
export function findSlotEntry(object: { fields: Fields; kind: string; box: Box }, slots: TemplateSlot[]): TemplateSlot | undefined {
  const id = typeof object.fields.id === 'string' ? object.fields.id : ''
  if (id) {
    const byId = slots.find((slot) => slot.id === id)
    if (byId) return byId
  }
  const slotId = object.fields.slotId
  if (typeof slotId === 'string' && slotId) {
    const bySlot = slots.find((slot) => slot.slotId === slotId && (!id || slot.id === id))
    if (bySlot) return bySlot
  }
  const name = object.fields.name
  return slots.find(
    (slot) =>
      slot.name === name &&
      slot.type === object.kind &&
      within(slot.bounds.left, object.box.left, 2) &&
      within(slot.bounds.top, object.box.top, 2) &&
      within(slot.bounds.width, object.box.width, 2) &&
      within(slot.bounds.height, object.box.height, 2),
  )
}

/** The content an object gets: by its source slot first, then by its slot id; authors get their "@". */
export function slotContent(fields: Fields, content: TemplateContent): string {
  const table = content as Record<string, unknown>
  const keys = [fields.sourceSlot, fields.slotId].filter((key): key is string => typeof key === 'string' && !!key)
  for (const key of keys) {
    const value = table[key]
    if (typeof value === 'string' && value.trim()) return key === 'author' || fields.slotId === 'author' ? authorText(value) : value
  }
  return ''
}

export type SlotRole = 'text' | 'image' | 'other'

export function slotRole(slotId: unknown): SlotRole {
  if (isTextSlot(slotId)) return 'text'
  if (isImageSlot(slotId)) return 'image'
  return 'other'
}

export function isPersonSlot(fields: Fields): boolean {
  return fields.slotId === 'personCutout' || fields.sourceSlot === 'personCutout'
}

/** How a slot's picture is processed before placing. */
export function imageProcessing(fields: Fields) {
  const effects: SlotEffects = readSlotEffects(fields.slotEffects)
  const preset = String(fields.processingPreset ?? '')
  const person = isPersonObject(fields)
  const blurDefault = preset === 'frameBlur' || preset === 'darkBlur' ? 18 : 0
  const blur = effects.blur === undefined ? blurDefault : Math.max(0, effects.blur)
  const brightness = effects.brightness === undefined ? (preset === 'darkBlur' ? 0.72 : 1) : effects.brightness
  const strokeWidth = Math.max(0, Math.round(effects.strokeWidth === undefined ? (person && preset !== 'none' ? 10 : 0) : effects.strokeWidth))
  const shadowBlur = Math.max(0, Math.round(effects.shadowBlur === undefined ? (preset === 'personGlow' ? 18 : 0) : effects.shadowBlur))
  return {
    person,
    blur,
    brightness,
    filtered: blur > 0 || Math.abs(brightness - 1) >= 0.001,
    strokeWidth,
    shadowBlur,
    strokeColor: effects.strokeColor || (typeof fields.stroke === 'string' && fields.stroke) || '#ffffff',
    strokeStyle: effects.strokeStyle === 'dashed' ? ('dashed' as const) : ('solid' as const),
    shadowColor: effects.shadowColor || 'rgba(0,0,0,0.38)',
    objectShadowColor: effects.shadowColor || 'rgba(0,0,0,0.35)',
    zoom: Math.max(0.05, effects.scale === undefined ? (preset === 'darkBlur' ? 1.12 : 1) : effects.scale),
    maxWidthOverflow: Math.max(1, effects.maxWidthOverflow === undefined ? 1.35 : effects.maxWidthOverflow),
  }
}

/** Scale and top-left corner of a picture placed in a box by fit and anchor (before the box's rotation). */
export function placePicture(options: {
  box: Box
  picture: { width: number; height: number }
  fit?: string
  anchor?: string
  zoom?: number
  person?: boolean
  maxWidthOverflow?: number
}): { scaleX: number; scaleY: number; left: number; top: number } {
  const { box, picture } = options
  const rw = box.width / Math.max(1, picture.width)
  const rh = box.height / Math.max(1, picture.height)
  const zoom = Math.max(0.05, options.zoom ?? 1)
  const fit = options.fit || 'cover'
  let scaleX: number
  let scaleY: number
  if (fit === 'fill') {
    scaleX = rw
    scaleY = rh
  } else {
    const scale =
      fit === 'contain' && options.person
        ? Math.min(rh, rw * Math.max(1, options.maxWidthOverflow ?? 1.35)) * zoom
        : fit === 'contain'
          ? Math.min(rw, rh) * zoom
          : Math.max(rw, rh) * zoom
    scaleX = scale
    scaleY = scale
  }
  const width = picture.width * scaleX
  const height = picture.height * scaleY
  const anchor = options.anchor || 'center'
  const left = anchor === 'left-bottom' ? box.left : anchor === 'right-bottom' ? box.left + box.width - width : box.left + (box.width - width) / 2
  const bottom = anchor === 'bottom-center' || anchor === 'left-bottom' || anchor === 'right-bottom'
  const top = bottom ? box.top + box.height - height : box.top + (box.height - height) / 2
  return { scaleX, scaleY, left, top }
}

function intersects(a: Box, b: Box) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height
}

/**
 * Moves a person that leaves the canvas back inside a margin, and reports
 * when it may cover a text slot.
 */
export function adjustPerson(options: { canvas: { width: number; height: number }; person: Box; texts: Box[] }): { person: Box; messages: string[] } {
  const { canvas } = options
  const margin = Math.max(6, Math.round(0.008 * Math.min(canvas.width, canvas.height)))
  const person = { ...options.person }
  const messages: string[] = []
  let moved = false
  if (person.left < margin) {
    person.left = margin
    moved = true
  } else if (person.left + person.width > canvas.width - margin) {
    person.left = Math.max(margin, canvas.width - margin - person.width)
    moved = true
  }
  if (person.top < margin) {
    person.top = margin
    moved = true
  } else if (person.top + person.height > canvas.height - margin) {
    person.top = Math.max(margin, canvas.height - margin - person.height)
    moved = true
  }
  if (moved) messages.push(PERSON_OUTSIDE_MESSAGE)
  const widened = { left: person.left - margin, top: person.top - margin, width: person.width + 2 * margin, height: person.height + 2 * margin }
  if (options.texts.some((text) => intersects(widened, text))) messages.push(PERSON_OVER_TEXT_MESSAGE)
  return { person, messages }
}

/** Box of a text slot: the remembered bounds (sides at least 1), else the object's own. */
export function textSlotBox(bounds: SlotBounds | undefined, own: Box & { angle: number }): Box & { angle: number } {
  if (!bounds) return own
  return { left: bounds.left, top: bounds.top, width: Math.max(1, bounds.width), height: Math.max(1, bounds.height), angle: bounds.angle ?? own.angle }
}

/** Remembers a value once in a list. */
export function addOnce(list: string[], value: string) {
  if (value && !list.includes(value)) list.push(value)
}
