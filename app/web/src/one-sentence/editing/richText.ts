// Rich-text runs of a text layer: character ranges of its text with a style of
// their own. Indices count Unicode code points of the text after every "\r\n"
// and "\r" has become "\n", the same text the native renderer lays out, so a
// run covers the same characters on the page, in the preview and in export.
// Every function here is pure and answers fresh arrays.

export interface RunStyle {
  color?: string | null
  background?: string | null
  strokeColor?: string | null
  strokeWidth?: number | string | null
  fontSize?: number | string | null
  fontId?: string | null
  fontFamily?: string | null
  fontWeight?: number | string | null
  underline?: boolean | string | null
  fontStyle?: string | null
  [key: string]: unknown
}

export interface TextRun {
  start: number
  end: number
  style: RunStyle
}

export const RUN_STYLE_KEYS = ['color', 'background', 'strokeColor', 'strokeWidth', 'fontSize', 'fontId', 'fontFamily', 'fontWeight', 'underline', 'fontStyle'] as const
export type RunStyleKey = (typeof RUN_STYLE_KEYS)[number]

/** The text runs index: line breaks unified. */
export const runText = (text: string | null | undefined) => String(text ?? '').replace(/\r\n?/g, '\n')

/** Characters (code points) of the text runs index. */
export const runCharacters = (text: string | null | undefined) => Array.from(runText(text))

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value)

function toNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim())
    return Number.isFinite(number) ? number : null
  }
  return null
}

const trimmed = (value: unknown) => (value === null || value === undefined ? '' : String(value).trim())

/** One key's canonical value, the form two styles are compared in ("" = not set). */
export function canonicalRunValue(key: RunStyleKey, value: unknown): string {
  switch (key) {
    case 'color':
    case 'background':
    case 'strokeColor':
      return trimmed(value).toUpperCase()
    case 'strokeWidth': {
      const number = toNumber(value)
      return number === null ? '' : String(Math.max(0, Math.round(number)))
    }
    case 'fontSize':
    case 'fontWeight': {
      const number = toNumber(value)
      return number !== null && number > 0 ? String(Math.round(number)) : ''
    }
    case 'fontId':
    case 'fontFamily':
      return trimmed(value)
    case 'underline': {
      const text = trimmed(value)
      return value === true || text === 'true' ? 'true' : value === false || text === 'false' ? 'false' : ''
    }
    case 'fontStyle': {
      const text = trimmed(value)
      return text === 'italic' || text === 'normal' ? text : ''
    }
  }
}

/** The canonical values of a style in key order. */
export function canonicalRunStyle(style: unknown): Record<RunStyleKey, string> {
  const source = isRecord(style) ? style : {}
  return Object.fromEntries(RUN_STYLE_KEYS.map((key) => [key, canonicalRunValue(key, source[key])])) as Record<RunStyleKey, string>
}

const canonicalKey = (style: unknown) => RUN_STYLE_KEYS.map((key) => canonicalRunValue(key, isRecord(style) ? style[key] : undefined)).join('\u0000')

/** A style that styles nothing: no values, or only null, empty texts, a size that is not positive, a font style that is neither italic nor normal. */
export function isEmptyRunStyle(style: unknown): boolean {
  if (!isRecord(style)) return true
  return Object.entries(style).every(([key, value]) => {
    if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return true
    if (key === 'fontSize') {
      const number = toNumber(value)
      return number === null || number <= 0
    }
    if (key === 'fontStyle') return value !== 'italic' && value !== 'normal'
    return false
  })
}

function textLength(text: string | number): number {
  return typeof text === 'number' ? Math.max(0, Math.floor(text)) : runCharacters(text).length
}

function clampIndex(value: number, length: number) {
  if (Number.isNaN(value)) return 0
  return Math.min(Math.max(value, 0), length)
}

/**
 * Runs fit for a text (or a length of it): ranges clamped to the text, empty
 * ranges and styles dropped, sorted by start, and a run that touches or
 * overlaps the previous kept run with the same style merged into it.
 */
export function normalizeRichTextRuns(runs: unknown, text: string | number): TextRun[] {
  if (!Array.isArray(runs)) return []
  const length = textLength(text)
  const kept: TextRun[] = []
  for (const raw of runs) {
    if (!isRecord(raw)) continue
    const start = clampIndex(Math.floor(Number(raw.start)), length)
    const end = clampIndex(Math.ceil(Number(raw.end)), length)
    if (end <= start || isEmptyRunStyle(raw.style)) continue
    kept.push({ start, end, style: { ...(raw.style as RunStyle) } })
  }
  kept.sort((a, b) => a.start - b.start)
  const merged: TextRun[] = []
  let previousKey = ''
  for (const run of kept) {
    const previous = merged[merged.length - 1]
    const key = canonicalKey(run.style)
    if (previous && run.start <= previous.end && key === previousKey) {
      previous.end = Math.max(previous.end, run.end)
      continue
    }
    merged.push(run)
    previousKey = key
  }
  return merged
}

/**
 * The style set on [start, end): what runs held there is cut away, the rest
 * kept, and the new style laid over the range (an empty style only clears it).
 */
export function applyRichTextStyle(runs: unknown, text: string | number, start: number, end: number, style: RunStyle | null | undefined): TextRun[] {
  const length = textLength(text)
  const s = clampIndex(Math.floor(Number(start)), length)
  const e = clampIndex(Math.ceil(Number(end)), length)
  const current = normalizeRichTextRuns(runs, length)
  if (e <= s) return current
  const next: TextRun[] = []
  for (const run of current) {
    if (run.end <= s || run.start >= e) {
      next.push(run)
      continue
    }
    if (run.start < s) next.push({ start: run.start, end: s, style: { ...run.style } })
    if (run.end > e) next.push({ start: e, end: run.end, style: { ...run.style } })
  }
  if (!isEmptyRunStyle(style)) next.push({ start: s, end: e, style: { ...(style as RunStyle) } })
  return normalizeRichTextRuns(next, length)
}

/** A copy of the style of the run holding the character at `index`, else null. */
export function richTextStyleAt(runs: unknown, text: string | number, index: number): RunStyle | null {
  const run = normalizeRichTextRuns(runs, text).find((item) => item.start <= index && index < item.end)
  return run ? { ...run.style } : null
}

/**
 * Runs carried over an edit of the text: runs before the changed stretch stay,
 * runs after it shift, runs reaching into it are cut at its edges and runs
 * wholly inside it go.
 */
export function remapRichTextRuns(runs: unknown, oldText: string, newText: string): TextRun[] {
  const before = runCharacters(oldText)
  const after = runCharacters(newText)
  if (before.join('') === after.join('')) return Array.isArray(runs) ? (runs as TextRun[]).slice() : []
  const limit = Math.min(before.length, after.length)
  let prefix = 0
  while (prefix < limit && before[prefix] === after[prefix]) prefix++
  let suffix = 0
  while (suffix < limit - prefix && before[before.length - 1 - suffix] === after[after.length - 1 - suffix]) suffix++
  const regionEnd = before.length - suffix
  const regionLength = after.length - prefix - suffix
  const shift = after.length - before.length
  const next: TextRun[] = []
  for (const run of normalizeRichTextRuns(runs, before.length)) {
    if (run.end <= prefix) {
      next.push(run)
    } else if (run.start >= regionEnd) {
      next.push({ ...run, start: run.start + shift, end: run.end + shift })
    } else if (run.start >= prefix && run.end <= regionEnd) {
      continue
    } else {
      const start = run.start < prefix ? run.start : prefix
      const end = run.end > regionEnd ? run.end + shift : prefix + regionLength
      next.push({ ...run, start, end })
    }
  }
  return normalizeRichTextRuns(next, after.length)
}

/** A text that is the same for the same runs: "start-end-key=value,…" per run, joined with "|". */
export function richTextRunsSignature(runs: unknown, text: string | number): string {
  return normalizeRichTextRuns(runs, text)
    .map((run) => {
      const canonical = canonicalRunStyle(run.style)
      const pairs = RUN_STYLE_KEYS.filter((key) => canonical[key] !== '').map((key) => `${key}=${canonical[key]}`)
      return `${run.start}-${run.end}-${pairs.join(',')}`
    })
    .join('|')
}

/** The text a layer's runs index: its resolved text, else content, else name. */
export function layerRunText(layer: { resolvedText?: unknown; content?: unknown; name?: unknown } | null | undefined): string {
  if (!layer) return ''
  for (const value of [layer.resolvedText, layer.content, layer.name]) {
    if (typeof value === 'string' && value !== '') return runText(value)
  }
  return ''
}

/**
 * A layer patch that changes the layer's text without naming its runs gets the
 * runs remapped to the new text, so emphasis stays on the words it was put on.
 */
export function withRemappedRuns<P extends Record<string, unknown>>(layer: Record<string, unknown>, patch: P): P & { textRuns?: TextRun[] } {
  if (!Array.isArray(layer.textRuns) || !layer.textRuns.length || 'textRuns' in patch) return patch
  const nextText = typeof patch.resolvedText === 'string' ? patch.resolvedText : typeof patch.content === 'string' ? patch.content : null
  if (nextText === null) return patch
  const oldText = layerRunText(layer)
  if (runText(nextText) === oldText) return patch
  return { ...patch, textRuns: remapRichTextRuns(layer.textRuns, oldText, nextText) }
}
