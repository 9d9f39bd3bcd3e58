// The rules `updateActive` applies before it touches the canvas: slot
// bindings of person images and blurred backgrounds, the geometry clamps and
// the fill with its gradient. Plain data in, plain data out.
import { readSlotEffects, type SlotEffects } from '../documents/designDocument'
import { PRESET_DEFAULT_EFFECTS } from '../effects/imageEffects'

export type Fields = Record<string, unknown>

export const DEFAULT_GRADIENT_START = '#1677ff'
export const DEFAULT_GRADIENT_END = '#22d3ee'

const PERSON_PRESET_STROKE: Record<string, number> = { whiteStrokeShadow: 8, personGlow: 8 }

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

function pick(patch: Fields, object: Fields, key: string, fallback: string): string {
  return text(patch[key]) || text(object[key]) || fallback
}

export interface SlotBinding {
  slotId: string
  sourceSlot: string
  processingPreset: string
  slotFit: string
  slotAnchor: string
  slotEffects: SlotEffects
}

/** The person slot rule; null when neither the patch nor the object names a person. */
export function personSlotBinding(patch: Fields, object: Fields): SlotBinding | null {
  const named = [patch.slotId, patch.sourceSlot, patch.processingPreset, object.slotId, object.sourceSlot, object.processingPreset]
  const presets = [patch.processingPreset, object.processingPreset]
  if (!named.includes('personCutout') && !presets.includes('whiteStrokeShadow') && !presets.includes('personGlow')) return null
  const processingPreset = pick(patch, object, 'processingPreset', 'personCutout')
  const slotEffects: SlotEffects = {
    ...(PRESET_DEFAULT_EFFECTS[processingPreset] ?? {}),
    ...readSlotEffects(object.slotEffects),
    ...readSlotEffects(patch.slotEffects),
  }
  const patchEffects = readSlotEffects(patch.slotEffects)
  if (patchEffects.strokeWidth === undefined && !((slotEffects.strokeWidth ?? 0) > 0) && PERSON_PRESET_STROKE[processingPreset]) {
    slotEffects.strokeWidth = PERSON_PRESET_STROKE[processingPreset]
  }
  if (patchEffects.shadowBlur === undefined && !((slotEffects.shadowBlur ?? 0) > 0) && processingPreset === 'personGlow') slotEffects.shadowBlur = 24
  return {
    slotId: pick(patch, object, 'slotId', 'personCutout'),
    sourceSlot: pick(patch, object, 'sourceSlot', 'personCutout'),
    processingPreset,
    slotFit: pick(patch, object, 'slotFit', 'contain'),
    slotAnchor: pick(patch, object, 'slotAnchor', 'bottom-center'),
    slotEffects,
  }
}

const BLURRED_BACKGROUND_EFFECTS = { blur: 18, brightness: 0.72, scale: 1.12 } as const

/** The blurred-background rule; null unless the slot is "videoFrameBlur". */
export function blurredBackgroundBinding(patch: Fields, object: Fields): SlotBinding | null {
  const slotId = text(patch.slotId) || text(object.slotId)
  if (slotId !== 'videoFrameBlur') return null
  const slotEffects: SlotEffects = { ...BLURRED_BACKGROUND_EFFECTS, ...readSlotEffects(object.slotEffects), ...readSlotEffects(patch.slotEffects) }
  for (const key of ['blur', 'scale', 'brightness'] as const) {
    if (!((slotEffects[key] ?? 0) > 0)) slotEffects[key] = BLURRED_BACKGROUND_EFFECTS[key]
  }
  return {
    slotId,
    sourceSlot: pick(patch, object, 'sourceSlot', 'videoFrame'),
    processingPreset: pick(patch, object, 'processingPreset', 'darkBlur'),
    slotFit: pick(patch, object, 'slotFit', 'cover'),
    slotAnchor: pick(patch, object, 'slotAnchor', 'center'),
    slotEffects,
  }
}

/** Geometry of a patch with its clamps; keys the patch does not set are left out. */
export function geometryPatch(patch: Fields): Fields {
  const out: Fields = {}
  for (const key of ['left', 'top', 'angle', 'opacity', 'skewX', 'skewY']) {
    const value = Number(patch[key])
    if (patch[key] !== undefined && patch[key] !== null && patch[key] !== '' && Number.isFinite(value)) out[key] = value
  }
  for (const key of ['scaleX', 'scaleY']) {
    const value = Number(patch[key])
    if (patch[key] !== undefined && patch[key] !== null && patch[key] !== '' && Number.isFinite(value)) out[key] = Math.max(0.05, value)
  }
  return out
}

/** A gradient fill as the canvas library reads it, serialised. */
export interface GradientFill {
  type: 'linear' | 'radial'
  gradientUnits: 'pixels'
  coords: { x1: number; y1: number; x2: number; y2: number; r1?: number; r2?: number }
  colorStops: { offset: number; color: string }[]
}

export function isGradientFill(value: unknown): value is { type: string; colorStops?: { offset: number; color: string }[] } {
  return !!value && typeof value === 'object' && (((value as Fields).type === 'linear' || (value as Fields).type === 'radial') || Array.isArray((value as Fields).colorStops))
}

function gradientStops(fill: unknown): { first?: string; last?: string } {
  if (!isGradientFill(fill)) return {}
  const stops = [...(fill.colorStops ?? [])].sort((a, b) => a.offset - b.offset)
  return { first: stops[0]?.color, last: stops[stops.length - 1]?.color }
}

export interface FillSettings {
  fillMode: 'solid' | 'linear' | 'radial'
  fillGradientStart: string
  fillGradientEnd: string
  fillGradientDirection: string
}

const FILL_KEYS = ['fill', 'fillMode', 'fillGradientStart', 'fillGradientEnd', 'fillGradientDirection']

/** The fill settings after a patch; null when the patch does not touch the fill. */
export function resolveFill(patch: Fields, object: Fields): FillSettings | null {
  if (!FILL_KEYS.some((key) => key in patch && patch[key] !== undefined)) return null
  const stops = gradientStops(object.fill)
  const objectColor = typeof object.fill === 'string' ? object.fill : stops.first
  const gradientType = isGradientFill(object.fill) ? (object.fill as Fields).type : undefined
  const modeText = text(patch.fillMode) || text(object.fillMode) || (gradientType === 'radial' ? 'radial' : gradientType === 'linear' ? 'linear' : 'solid')
  const fillMode = modeText === 'linear' || modeText === 'radial' ? modeText : 'solid'
  const start =
    (text(patch.fillGradientStart).trim() && text(patch.fillGradientStart)) ||
    (text(patch.fill).trim() && text(patch.fill)) ||
    (text(object.fillGradientStart).trim() && text(object.fillGradientStart)) ||
    (text(objectColor).trim() && text(objectColor)) ||
    DEFAULT_GRADIENT_START
  const end =
    (text(patch.fillGradientEnd).trim() && text(patch.fillGradientEnd)) ||
    (text(object.fillGradientEnd).trim() && text(object.fillGradientEnd)) ||
    (text(stops.last).trim() && text(stops.last)) ||
    DEFAULT_GRADIENT_END
  const fillGradientDirection = text(patch.fillGradientDirection) || text(object.fillGradientDirection) || 'horizontal'
  return { fillMode, fillGradientStart: start, fillGradientEnd: end, fillGradientDirection }
}

/** The fill value for settings, in object pixels of a w × h box. */
export function fillValue(settings: FillSettings, width: number, height: number): string | GradientFill {
  if (settings.fillMode === 'solid') return settings.fillGradientStart
  const colorStops = [
    { offset: 0, color: settings.fillGradientStart },
    { offset: 1, color: settings.fillGradientEnd },
  ]
  const w = Math.max(0, width)
  const h = Math.max(0, height)
  if (settings.fillMode === 'radial') {
    return { type: 'radial', gradientUnits: 'pixels', coords: { x1: w / 2, y1: h / 2, r1: 0, x2: w / 2, y2: h / 2, r2: Math.max(w, h) / 2 }, colorStops }
  }
  const coords =
    settings.fillGradientDirection === 'vertical'
      ? { x1: 0, y1: 0, x2: 0, y2: h }
      : settings.fillGradientDirection === 'diagonal'
        ? { x1: 0, y1: 0, x2: w, y2: h }
        : settings.fillGradientDirection === 'reverseDiagonal'
          ? { x1: w, y1: 0, x2: 0, y2: h }
          : { x1: 0, y1: 0, x2: w, y2: 0 }
  return { type: 'linear', gradientUnits: 'pixels', coords, colorStops }
}

/** Gradient start and end the view shows for a fill: the object's keys, else its gradient's stops, else the defaults. */
export function fillColours(object: Fields): { start: string; end: string } {
  const stops = gradientStops(object.fill)
  return {
    start: text(object.fillGradientStart) || stops.first || DEFAULT_GRADIENT_START,
    end: text(object.fillGradientEnd) || stops.last || DEFAULT_GRADIENT_END,
  }
}
