// Image effects of design objects: which effects an image shows, the preset
// defaults, what the canvas library's filters and outline get, and the
// conversion of the older per-design person border settings.
import { readSlotEffects, type SlotEffects } from '../documents/designDocument'

export type DesignFields = Record<string, unknown>

/** Effects of a preset as templates get them when nothing else is set. */
export const PRESET_DEFAULT_EFFECTS: Record<string, SlotEffects> = {
  none: {},
  frameBlur: { blur: 18 },
  darkBlur: { blur: 18, brightness: 0.72, scale: 1.12 },
  personCutout: { strokeWidth: 0, shadowBlur: 0, shadowColor: 'rgba(0,0,0,0)' },
  whiteStrokeShadow: { strokeColor: '#ffffff', strokeWidth: 8, strokeStyle: 'solid', shadowBlur: 18, shadowColor: 'rgba(0,0,0,0.35)' },
  personGlow: { strokeColor: '#ffffff', strokeWidth: 8, shadowBlur: 24, shadowColor: 'rgba(56,189,248,0.68)' },
}

/** Effects a preset gets when the user chooses it in the editor. */
export const EDITOR_PRESET_EFFECTS: Record<string, SlotEffects> = {
  ...PRESET_DEFAULT_EFFECTS,
  frameBlur: { blur: 30 },
  darkBlur: { blur: 40, brightness: 0.6, scale: 1.12 },
  personGlow: { ...PRESET_DEFAULT_EFFECTS.personGlow, strokeWidth: 4 },
}

export const PERSON_PRESETS = new Set(['personCutout', 'whiteStrokeShadow', 'personGlow'])

/** A person image: slot, source or preset "personCutout", or a person preset. */
export function isPersonObject(fields: DesignFields): boolean {
  return fields.slotId === 'personCutout' || fields.sourceSlot === 'personCutout' || PERSON_PRESETS.has(String(fields.processingPreset ?? ''))
}

function isEffectsObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length > 0
}

/** What an image shows in the editor: its preview effects, else its slot effects, else none. */
export function displayedEffects(fields: DesignFields): SlotEffects {
  if (isEffectsObject(fields.previewEffects)) return readSlotEffects(fields.previewEffects)
  if (isEffectsObject(fields.slotEffects)) return readSlotEffects(fields.slotEffects)
  return {}
}

/** Settings of the library's blur and brightness filters; null where the filter is not wanted. */
export function filterSettings(effects: SlotEffects): { blur: number | null; brightness: number | null } {
  const blur = Number(effects.blur)
  const brightness = effects.brightness === undefined ? 1 : Number(effects.brightness)
  return {
    blur: blur > 0 ? Math.min(1, blur / 100) : null,
    brightness: Number.isFinite(brightness) && Math.abs(brightness - 1) > 0.001 ? Math.min(1, Math.max(-1, brightness - 1)) : null,
  }
}

/** The outline and shadow a plain (non-person) image gets from its effects. */
export function rectangleOutline(effects: SlotEffects): {
  stroke: string | null
  strokeWidth: number
  strokeDashArray: number[] | null
  shadow: { color: string; blur: number; offsetX: number; offsetY: number } | null
} {
  const width = Math.max(0, Number(effects.strokeWidth) || 0)
  const blur = Math.max(0, Number(effects.shadowBlur) || 0)
  return {
    stroke: width > 0 ? effects.strokeColor || '#ffffff' : null,
    strokeWidth: width,
    strokeDashArray: width > 0 && effects.strokeStyle === 'dashed' ? [Math.max(6, 2 * width), Math.max(4, 1.5 * width)] : null,
    shadow: blur > 0 ? { color: effects.shadowColor || 'rgba(0,0,0,0.35)', blur, offsetX: 0, offsetY: Math.round(blur / 3) } : null,
  }
}

/** What the baked outline of a person image uses. */
export function personOutlineSettings(effects: SlotEffects) {
  return {
    strokeWidth: Math.max(0, Math.round(Number(effects.strokeWidth) || 0)),
    shadowBlur: Math.max(0, Math.round(Number(effects.shadowBlur) || 0)),
    strokeColor: effects.strokeColor || '#ffffff',
    strokeStyle: effects.strokeStyle === 'dashed' ? ('dashed' as const) : ('solid' as const),
    shadowColor: effects.shadowColor || 'rgba(0,0,0,0.38)',
  }
}

const LEGACY_KEYS = ['personBorderEnabled', 'personBorderWidth', 'personBorderColor', 'personBorderStyle'] as const

function roundedOr(value: unknown, fallback: number): number {
  const number = Number(value)
  return Math.max(0, Math.round(value === undefined || value === null || value === '' || !Number.isFinite(number) ? fallback : number))
}

function isImageType(type: unknown): boolean {
  return String(type ?? '').toLowerCase() === 'image'
}

function looksLikePerson(object: DesignFields): boolean {
  const label = String((typeof object.name === 'string' && object.name) || object.id || '')
  return isPersonObject(object) || label.toLowerCase().includes('person') || label.includes('人物')
}

function eachObject(node: unknown, visit: (object: DesignFields) => void, depth = 0) {
  if (!node || typeof node !== 'object' || depth > 64) return
  if (Array.isArray(node)) {
    for (const entry of node) eachObject(entry, visit, depth + 1)
    return
  }
  const object = node as DesignFields
  if (typeof object.type === 'string') visit(object)
  for (const [key, value] of Object.entries(object)) if (key === 'objects' || key === 'backgroundImage' || key === 'clipPath') eachObject(value, visit, depth + 1)
}

/**
 * Older designs kept one person border for the whole design; it becomes the
 * slot effects of every person image. Changes the design in place.
 */
export function convertLegacyPersonBorder(design: DesignFields): DesignFields {
  const settings = design.config && typeof design.config === 'object' && !Array.isArray(design.config) ? (design.config as DesignFields) : design
  if (!LEGACY_KEYS.some((key) => key in settings)) return design
  const enabled = settings.personBorderEnabled !== false
  const converted: SlotEffects = {
    strokeColor: typeof settings.personBorderColor === 'string' && settings.personBorderColor ? settings.personBorderColor : '#ffffff',
    strokeWidth: enabled ? roundedOr(settings.personBorderWidth, 8) : 0,
    strokeStyle: String(settings.personBorderStyle ?? '').toLowerCase() === 'dashed' ? 'dashed' : 'solid',
    shadowBlur: enabled ? roundedOr(settings.personShadowBlur, 18) : 0,
    shadowColor: typeof settings.personShadowColor === 'string' && settings.personShadowColor ? settings.personShadowColor : 'rgba(0,0,0,0.35)',
  }
  eachObject(design.objects, (object) => {
    if (!isImageType(object.type) || !looksLikePerson(object)) return
    if (!object.slotId) object.slotId = 'personCutout'
    if (!object.sourceSlot) object.sourceSlot = 'personCutout'
    object.processingPreset = (converted.strokeWidth ?? 0) > 0 ? 'whiteStrokeShadow' : (typeof object.processingPreset === 'string' && object.processingPreset) || 'personCutout'
    const slotEffects = { ...readSlotEffects(object.slotEffects), ...converted }
    object.slotEffects = slotEffects
    object.previewEffects = { ...readSlotEffects(object.previewEffects), ...slotEffects }
  })
  return design
}
