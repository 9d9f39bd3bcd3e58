// The parts of the one-sentence composition document that the scene page
// reads. The document is written by the page's builders; every reader takes
// the keys it needs and treats anything else as absent.

export type Json = unknown
export type Dict = Record<string, any>

export interface SceneRect {
  x: number
  y: number
  width: number
  height: number
  unit?: string
  rotate?: number
}

export interface SceneLayer extends Dict {
  id: string
  type?: string
  name?: string
  visible?: boolean
  locked?: boolean
  rect?: Partial<SceneRect>
  style?: Dict
  content?: string
  assetId?: string
  fit?: string
  trackId?: string
  start?: number
  end?: number
  animation?: { enter?: string; exit?: string; duration?: number }
  binding?: SceneBinding
  componentDesignElements?: DesignElement[]
  componentBindings?: Record<string, SceneBinding> | SceneBinding[]
  componentCustomCss?: string
}

export interface SceneBinding extends Dict {
  source?: string
  key?: string
  path?: string
  mode?: string
  fallback?: string
}

export interface DesignElement extends Dict {
  id?: string
  kind?: string
  role?: string
  name?: string
  text?: string
  fallbackText?: string
  bindingKey?: string
  hidden?: boolean
  src?: string
  x?: number
  y?: number
  width?: number
  height?: number
}

export interface SceneShot extends Dict {
  id: string
  shotId?: string
  start: number
  end: number
  title?: string
  subtitle?: string
  voiceover?: string
  task?: string
  visualItems?: string[]
  chapter?: Dict
  layers?: SceneLayer[]
  animations?: Dict[]
  audioCues?: Dict[]
}

export interface SceneComposition extends Dict {
  id?: string
  title?: string
  templateId?: string
  duration?: number
  canvas?: { width?: number; height?: number; background?: string; aspectRatio?: string }
  assets?: Dict[]
  shots?: SceneShot[]
  timelineLayers?: SceneLayer[]
  subtitleTimeline?: Dict[]
  document?: Dict
  trackStates?: Record<string, { visible?: boolean }>
}

export function text(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

export function num(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback
}

export function dict(value: unknown): Dict {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Dict) : {}
}

export function list<T = any>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : []
}

/** The five characters that can change the meaning of HTML text or attributes. */
export function escapeHtml(value: unknown): string {
  return text(value).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] as string)
}

/** The functions a style value may call: colours, gradients and arithmetic, nothing that loads. */
const CSS_FUNCTIONS = new Set([
  'rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color-mix',
  'linear-gradient', 'radial-gradient', 'conic-gradient', 'repeating-linear-gradient', 'repeating-radial-gradient', 'repeating-conic-gradient',
  'calc', 'min', 'max', 'clamp', 'var',
])

/**
 * A style value made only of what colours, gradients, lengths and keywords are
 * made of (names, numbers with units, "#" colours, commas, slashes, the
 * functions above); anything else (quotes, escapes, "<", ";", braces, "url(",
 * a value over 2,000 characters) gives "", so the caller's default applies.
 * Such a value can neither leave its declaration, its rule, the style element
 * nor the attribute it is written into.
 */
export function cssValue(value: unknown): string {
  const raw = text(value).trim()
  if (!raw || raw.length > 2000 || !/^[A-Za-z0-9#%.,()\s/+*-]*$/.test(raw)) return ''
  let depth = 0
  for (const char of raw) {
    if (char === '(') depth += 1
    else if (char === ')' && --depth < 0) return ''
  }
  if (depth !== 0) return ''
  for (const [, name] of raw.matchAll(/([A-Za-z][A-Za-z0-9-]*)\s*\(/g)) if (!CSS_FUNCTIONS.has(name.toLowerCase())) return ''
  return raw
}

/** The separators list texts are split at. */
export function splitList(value: string, extra = ''): string[] {
  const separators = new Set([...'/、，,|\n\r', ...extra])
  const parts: string[] = []
  let current = ''
  for (const char of value) {
    if (separators.has(char)) {
      parts.push(current)
      current = ''
    } else current += char
  }
  parts.push(current)
  return parts.map((part) => part.trim()).filter(Boolean)
}
