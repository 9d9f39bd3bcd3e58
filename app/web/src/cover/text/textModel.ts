// How a design text goes from what the user typed to the lines on the canvas,
// and how the renderer lays a slot's content into a template's text box. Pure
// functions; measuring is passed in so that they run without a canvas.

/** Splits into user-perceived characters, so that an emoji or a combined mark stays one letter. */
const segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null

export function characters(text: string): string[] {
  if (!text) return []
  if (segmenter) return Array.from(segmenter.segment(text), (segment) => segment.segment)
  return Array.from(text)
}

export function splitLines(text: string): string[] {
  return String(text ?? '').split(/\r\n|\r|\n/)
}

/** What the engine keeps as `rawText`: every line trimmed, empty lines dropped, joined without separator. */
export function normalizeRawText(text: string): string {
  return splitLines(text)
    .map((line) => line.trim())
    .filter(Boolean)
    .join('')
}

export type TextDirection = 'horizontal' | 'vertical'

/** The displayed text built from the normalised text. */
export function buildDisplayText(raw: string, direction: TextDirection | string = 'horizontal', maxCharsPerLine = 0): string {
  const letters = characters(normalizeRawText(raw))
  if (direction === 'vertical') return letters.join('\n')
  const limit = Math.floor(Number(maxCharsPerLine) || 0)
  if (limit > 0) return chunk(letters, limit).map((piece) => piece.join('')).join('\n')
  return letters.join('')
}

function chunk<T>(items: T[], size: number): T[][] {
  const out: T[][] = []
  for (let index = 0; index < items.length; index += size) out.push(items.slice(index, index + size))
  return out
}

/**
 * Character spacing (thousandths of the font size) that spreads the longest
 * line over the box; 0 when there is nothing to spread.
 */
export function distributeCharSpacing(options: { text: string; boxWidth: number; fontSize: number; measure: (line: string) => number }): number {
  const lines = splitLines(options.text).map((line) => line.trim())
  let longest = ''
  let longestCount = 0
  for (const line of lines) {
    const count = characters(line).length
    if (count > longestCount) {
      longest = line
      longestCount = count
    }
  }
  if (longestCount < 2 || !(options.fontSize > 0)) return 0
  const spacing = Math.round(((options.boxWidth - options.measure(longest)) / (longestCount - 1) / options.fontSize) * 1000)
  return spacing > 0 ? spacing : 0
}

/** Clamps the first-line indent and puts that many spaces before the first line. */
export function indentFirstLine(raw: string, spaces: number): { text: string; indent: number } {
  const indent = Math.round(Math.min(80, Math.max(0, Number(spaces) || 0)))
  const lines = splitLines(raw)
  lines[0] = ' '.repeat(indent) + (lines[0] ?? '').replace(/^\s+/, '')
  return { text: lines.join('\n'), indent }
}

/**
 * Lines of a text slot's content in a template's box: content lines trimmed,
 * empty ones dropped; vertical text one character per line; a one-line value
 * spread over as many lines as the template's own text had; then cut to the
 * template's line length.
 */
export function layoutSlotText(options: { value: string; direction?: string; templateText?: string; maxCharsPerLine?: number }): {
  lines: string[]
  rawText: string
} {
  const valueLines = splitLines(options.value)
    .map((line) => line.trim())
    .filter(Boolean)
  const rawText = valueLines.join('\n')
  let lines: string[]
  if (options.direction === 'vertical') {
    lines = valueLines.flatMap((line) => characters(line))
  } else {
    lines = valueLines
    const templateLineCount = splitLines(options.templateText ?? '').length
    const hasBreak = /\r|\n/.test(options.value)
    if (!hasBreak && templateLineCount >= 2 && lines.length === 1) lines = splitEvenly(lines[0], templateLineCount)
    const limit = Math.floor(Number(options.maxCharsPerLine) || 0)
    if (limit > 0) lines = lines.flatMap((line) => chunk(characters(line), limit).map((piece) => piece.join('')))
  }
  return { lines, rawText }
}

/** Splits a line into k lines of nearly equal length: line j takes round(N·j/k) … round(N·(j+1)/k). */
export function splitEvenly(line: string, parts: number): string[] {
  const letters = characters(line)
  const count = letters.length
  if (count <= parts) return [line]
  const out: string[] = []
  for (let index = 0; index < parts; index++) {
    const piece = letters.slice(Math.round((count * index) / parts), Math.round((count * (index + 1)) / parts)).join('')
    if (piece) out.push(piece)
  }
  return out
}

export interface FitRule {
  step: number
  minimumFactor: number
  tolerance: number
}

/** How each text slot shrinks to its box; the subtitle keeps its size. */
export const SLOT_FIT_RULES: Record<string, FitRule | undefined> = {
  title: { step: 1, minimumFactor: 0.72, tolerance: 1.08 },
  badge: { step: 2, minimumFactor: 0.45, tolerance: 1 },
  author: { step: 2, minimumFactor: 0.45, tolerance: 1 },
}

/**
 * The font size a text slot ends with: shrunk step by step while its scaled
 * size exceeds the box, never below the rule's floor.
 */
export function fitSlotFontSize(options: {
  slotId: string
  fontSize?: number
  box: { width: number; height: number }
  measure: (fontSize: number) => { width: number; height: number }
}): number {
  const start = Number(options.fontSize) > 0 ? Number(options.fontSize) : 32
  const rule = SLOT_FIT_RULES[options.slotId]
  if (!rule) return start
  const floor = Math.max(14, Math.round(rule.minimumFactor * start))
  const exceeds = (size: number) => {
    const measured = options.measure(size)
    return measured.width > rule.tolerance * options.box.width + 1 || measured.height > rule.tolerance * options.box.height + 1
  }
  let size = start
  while (size > floor && exceeds(size)) size = Math.max(floor, size - rule.step)
  return size
}

/** An author is shown with one leading "@". */
export function authorText(value: string): string {
  const trimmed = value.trim()
  if (!trimmed) return ''
  return trimmed.startsWith('@') ? trimmed : `@${trimmed}`
}
