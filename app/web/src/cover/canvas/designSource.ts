// Designs reach the canvas from the local library, the maker's server and old
// local storage, so they are untrusted data. Before the canvas library revives
// a design, only its own object kinds are kept, members that would replace the
// library's methods or internals are dropped, the design's own properties get
// their plain shapes, and every picture address is checked: only web
// addresses, data and blob pictures and the shell's local media addresses
// load, and a picture that does not load becomes a transparent placeholder.
import { classRegistry } from 'fabric'
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { EDITOR_PROPERTIES, readSlotEffects, readTextLineStyles, type CanvasJson } from '../documents/designDocument'
import { convertLegacyPersonBorder } from '../effects/imageEffects'
import { loadPicture, loadsCrossOrigin } from '../effects/pictureProcessing'

export const TRANSPARENT_PIXEL = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'
export const IMAGE_CHECK_TIMEOUT_MS = 6000
/** The failure of a picture that does not load or may not be loaded. */
export const IMAGE_LOAD_FAILED = 'image load failed'

const OBJECT_TYPES = new Set(['rect', 'circle', 'ellipse', 'triangle', 'polygon', 'polyline', 'line', 'path', 'textbox', 'i-text', 'itext', 'text', 'image', 'group'])
const FILTER_TYPES = new Set([
  'Blur',
  'Brightness',
  'Contrast',
  'Saturation',
  'Grayscale',
  'Invert',
  'Sepia',
  'HueRotation',
  'Vibrance',
  'Gamma',
  'Noise',
  'Pixelate',
  'BlendColor',
])
const LAYOUT_STRATEGIES = new Set(['fit-content', 'fixed', 'clip-path'])
const FILLER_TYPES = new Set(['linear', 'radial', 'pattern'])
const CUSTOM = new Set<string>(EDITOR_PROPERTIES)
const CANVAS_KEYS = ['version', 'background', 'backgroundImage'] as const
/** Groups nest no deeper than this; the walk stays far from the stack limit. */
const MAX_GROUP_DEPTH = 32

/** Picture addresses a design may load, after file URLs and paths have become local media addresses. */
export function isAllowedImageSource(url: unknown): url is string {
  if (typeof url !== 'string') return false
  const text = url.trim()
  return /^https?:\/\//i.test(text) || /^data:image\//i.test(text) || /^blob:/i.test(text) || /^asset:\/\/localhost\//i.test(text)
}

/** The address under which a design's picture loads: local files go through the shell. */
export function resolveImageSource(url: unknown): string {
  if (typeof url !== 'string') return ''
  const text = url.trim()
  if (/^file:\/\//i.test(text) || /^[A-Za-z]:[\\/]/.test(text)) return toLocalMediaSrc(text)
  return text
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

function isPrimitive(value: unknown) {
  return value === null || ['string', 'number', 'boolean'].includes(typeof value)
}

function classOf(type: string): unknown {
  try {
    return classRegistry.getClass(type)
  } catch {
    return null
  }
}

function sanitizeFiller(value: unknown): unknown {
  if (!isRecord(value)) return typeof value === 'string' || value === null ? value : undefined
  const type = String(value.type ?? '')
  if (!FILLER_TYPES.has(type)) return undefined
  if (type === 'pattern') {
    const source = resolveImageSource(value.source)
    return isAllowedImageSource(source) ? { ...value, source } : undefined
  }
  return value
}

function pickShadow(shadow: Record<string, unknown>) {
  const out: Record<string, unknown> = {}
  for (const key of ['color', 'blur', 'offsetX', 'offsetY', 'affectStroke', 'nonScaling', 'includeDefaultValues'])
    if (isPrimitive(shadow[key])) out[key] = shadow[key]
  return out
}

function sanitizeCustom(key: string, value: unknown): unknown {
  if (key === 'slotEffects' || key === 'previewEffects') return readSlotEffects(value)
  if (key === 'textLineStyles') return readTextLineStyles(value)
  return isPrimitive(value) ? value : undefined
}

/** One object of the design, or null when it is not a kind the canvas library owns. */
export function sanitizeObject(value: unknown, depth = 0): Record<string, unknown> | null {
  if (depth > MAX_GROUP_DEPTH || !isRecord(value) || typeof value.type !== 'string' || !OBJECT_TYPES.has(value.type.toLowerCase())) return null
  const type = value.type
  const constructor = classOf(type) as { prototype?: Record<string, unknown> } | null
  if (!constructor) return null
  const prototype = (constructor.prototype ?? {}) as Record<string, unknown>
  const out: Record<string, unknown> = {}
  for (const [key, entry] of Object.entries(value)) {
    if (key.startsWith('_') || key === 'canvas' || key === 'group' || key === 'parent' || key === 'constructor') continue
    if (typeof prototype[key] === 'function') continue
    let kept: unknown = entry
    if (CUSTOM.has(key)) kept = sanitizeCustom(key, entry)
    else if (key === 'objects') kept = Array.isArray(entry) ? entry.map((child) => sanitizeObject(child, depth + 1)).filter(Boolean) : []
    else if (key === 'clipPath') kept = sanitizeObject(entry, depth + 1) ?? undefined
    else if (key === 'fill' || key === 'stroke') kept = sanitizeFiller(entry)
    else if (key === 'filters') kept = Array.isArray(entry) ? entry.filter((filter) => isRecord(filter) && FILTER_TYPES.has(String(filter.type))) : undefined
    else if (key === 'resizeFilter') kept = undefined
    else if (key === 'layoutManager')
      kept = isRecord(entry) && LAYOUT_STRATEGIES.has(String(entry.strategy)) ? { type: 'layoutManager', strategy: String(entry.strategy) } : undefined
    else if (key === 'shadow') kept = isRecord(entry) ? pickShadow(entry) : typeof entry === 'string' ? entry : null
    else if (isRecord(entry) && 'type' in entry && key !== 'styles') kept = undefined
    if (kept !== undefined) out[key] = kept
  }
  out.type = type
  return out
}

/** The canvas serialisation with only what the canvas library needs to revive it. */
export function sanitizeDesign(json: CanvasJson): CanvasJson {
  const out: CanvasJson = {}
  for (const key of CANVAS_KEYS) if (key in json) out[key] = json[key]
  if (!isPrimitive(out.background)) out.background = sanitizeFiller(out.background) ?? ''
  if (out.backgroundImage !== undefined) {
    const image = sanitizeObject(out.backgroundImage)
    if (image && String(image.type).toLowerCase() === 'image') out.backgroundImage = image
    else delete out.backgroundImage
  }
  out.objects = Array.isArray(json.objects) ? (json.objects.map((object) => sanitizeObject(object)).filter(Boolean) as Record<string, unknown>[]) : []
  return out
}

/** Parses or copies a design and converts the older person-border settings; text that does not parse is kept. */
export function normalizeDesignInput(json: unknown): CanvasJson | string {
  if (typeof json === 'string') {
    try {
      const parsed: unknown = JSON.parse(json)
      if (isRecord(parsed)) return convertLegacyPersonBorder(parsed) as CanvasJson
    } catch {
      // Not a design text; the loader reports it.
    }
    return json
  }
  if (isRecord(json)) return convertLegacyPersonBorder(structuredClone(json)) as CanvasJson
  return ''
}

function eachImage(json: CanvasJson, visit: (image: Record<string, unknown>) => void) {
  const walk = (node: unknown) => {
    if (!isRecord(node)) return
    if (String(node.type).toLowerCase() === 'image') visit(node)
    if (Array.isArray(node.objects)) node.objects.forEach(walk)
    if (node.clipPath) walk(node.clipPath)
  }
  json.objects?.forEach(walk)
  if (json.backgroundImage) walk(json.backgroundImage)
}

/**
 * Checks every picture of a (sanitised) design, in place: pictures of other
 * origins load anonymously, and a picture that does not load within the limit becomes the
 * transparent placeholder, its address kept in `missingImageSource`.
 */
export async function checkImageSources(json: CanvasJson, timeoutMs = IMAGE_CHECK_TIMEOUT_MS): Promise<string[]> {
  const results = new Map<string, Promise<boolean>>()
  const check = (url: string) => {
    let result = results.get(url)
    if (!result) {
      result = loadPicture(url, timeoutMs).then(
        () => true,
        () => false,
      )
      results.set(url, result)
    }
    return result
  }
  const missing: string[] = []
  const pending: Promise<void>[] = []
  eachImage(json, (image) => {
    const original = typeof image.src === 'string' ? image.src : ''
    const source = resolveImageSource(original)
    const replace = () => {
      missing.push(original)
      if (!image.missingImageSource) image.missingImageSource = original
      if (!image.sourceUrl) image.sourceUrl = original
      image.src = TRANSPARENT_PIXEL
      delete image.crossOrigin
    }
    if (!isAllowedImageSource(source)) {
      replace()
      return
    }
    image.src = source
    if (loadsCrossOrigin(source)) image.crossOrigin = 'anonymous'
    else delete image.crossOrigin
    pending.push(
      check(source).then((loaded) => {
        if (!loaded) replace()
      }),
    )
  })
  await Promise.all(pending)
  return missing
}

/** Every font family a design names, its line styles and character styles included. */
export function designFontFamilies(json: unknown): string[] {
  const families = new Set<string>()
  const walk = (node: unknown, depth: number) => {
    if (!node || typeof node !== 'object' || depth > 64) return
    if (Array.isArray(node)) {
      for (const entry of node) walk(entry, depth + 1)
      return
    }
    for (const [key, value] of Object.entries(node)) {
      if (key === 'fontFamily' && typeof value === 'string' && value.trim()) families.add(value.trim())
      else if (value && typeof value === 'object') walk(value, depth + 1)
    }
  }
  walk(json, 0)
  return [...families]
}
