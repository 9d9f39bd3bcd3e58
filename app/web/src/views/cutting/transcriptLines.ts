// The transcript as subtitle lines, what the viewer shows of them, the word
// under the playhead and the stretches the player skips. Pure functions, so
// the page can rebuild them for an hour-long talk on every change.
import { classifyOralWord, type OralWord, type TimeRange, type WordCategory } from './oralWords'

export interface TranscriptLine {
  id: number
  indices: number[]
  start: number
  end: number
  text: string
}

export type CategoryFilter = 'all' | 'silence' | 'filler' | 'stutter' | 'repeat'

const LINE_MARKS = new Set(['。', '！', '？', '!', '?', '；', ';'])
// A pause this long ends the line it closes.
const LINE_BREAK_GAP_SECONDS = 1.2
const LINE_MAX_SECONDS = 10
const LINE_MAX_CHARACTERS = 36

const lastCharacter = (text: string) => {
  const characters = Array.from(text)
  return characters[characters.length - 1] ?? ''
}
const visibleLength = (text: string) => Array.from(text.replace(/\s/g, '')).length

/** The words grouped into subtitle lines; a pause outside any line is never shown. */
export function buildTranscriptLines(words: readonly OralWord[]): TranscriptLine[] {
  const lines: TranscriptLine[] = []
  let open: Omit<TranscriptLine, 'id'> | null = null
  // The visible length of the open line, kept as it grows (the line's text is
  // rebuilt on every word otherwise).
  let openLength = 0
  const close = () => {
    if (open) lines.push({ id: lines.length + 1, ...open })
    open = null
    openLength = 0
  }
  words.forEach((word, index) => {
    if (word.isGap) {
      if (!open) return
      open.indices.push(index)
      open.end = word.end
      if (word.end - word.start >= LINE_BREAK_GAP_SECONDS) close()
      return
    }
    if (!open) open = { indices: [], start: word.start, end: word.end, text: '' }
    open.indices.push(index)
    open.text += word.text
    open.end = word.end
    openLength += visibleLength(word.text)
    if (LINE_MARKS.has(lastCharacter(word.text)) || open.end - open.start >= LINE_MAX_SECONDS || openLength >= LINE_MAX_CHARACTERS) close()
  })
  close()
  return lines
}

export interface LineView {
  line: TranscriptLine
  /** The indices drawn (all of the line's, or its unselected ones in preview). */
  indices: number[]
  start: number
  end: number
  text: string
}

export interface LineFilter {
  preview: boolean
  search: string
  category: CategoryFilter
}

/** The lines the viewer shows, after the preview switch, the search text and the category filter. */
export function visibleLines(
  lines: readonly TranscriptLine[],
  words: readonly OralWord[],
  selected: ReadonlySet<number>,
  filter: LineFilter,
): LineView[] {
  const query = filter.search.trim().toLowerCase()
  const shown: LineView[] = []
  for (const line of lines) {
    let view: LineView = { line, indices: line.indices, start: line.start, end: line.end, text: line.text }
    if (filter.preview) {
      const kept = line.indices.filter((index) => !selected.has(index))
      const spoken = kept.filter((index) => !words[index].isGap)
      if (spoken.length === 0) continue
      view = {
        line,
        indices: kept,
        start: words[spoken[0]].start,
        end: words[spoken[spoken.length - 1]].end,
        text: spoken.map((index) => words[index].text).join(''),
      }
    }
    if (query && !view.text.toLowerCase().includes(query)) continue
    if (filter.category !== 'all' && !view.indices.some((index) => classifyOralWord(words[index]) === filter.category)) continue
    shown.push(view)
  }
  return shown
}

/** The index of the word at `time` (within 0.1 s), else the nearest one; -1 without words. */
export function currentWordIndex(words: readonly OralWord[], time: number): number {
  if (!Number.isFinite(time)) return -1
  let nearest = -1
  let nearestDistance = Infinity
  for (let index = 0; index < words.length; index++) {
    const word = words[index]
    if (time >= word.start - 0.1 && time < word.end + 0.1) return index
    const distance = Math.min(Math.abs(time - word.start), Math.abs(time - word.end))
    if (distance < nearestDistance) {
      nearest = index
      nearestDistance = distance
    }
  }
  return nearest
}

/** The stretches the player jumps over: runs of selected words less than 0.1 s apart. */
export function skipIntervalsOf(words: readonly OralWord[], selected: ReadonlySet<number>): TimeRange[] {
  const indices = [...selected].filter((index) => index >= 0 && index < words.length).sort((a, b) => a - b)
  const intervals: TimeRange[] = []
  let groupStart = 0
  let groupEnd = -Infinity
  let open = false
  for (const index of indices) {
    const word = words[index]
    if (open && word.start - groupEnd < 0.1) {
      groupEnd = word.end
      continue
    }
    if (open) intervals.push({ start: groupStart - 0.05, end: groupEnd })
    groupStart = word.start
    groupEnd = word.end
    open = true
  }
  if (open) intervals.push({ start: groupStart - 0.05, end: groupEnd })
  return intervals
}

/** The words of one category (for the filter counts and the category double-click). */
export function indicesOfCategory(words: readonly OralWord[], category: WordCategory): number[] {
  const found: number[] = []
  words.forEach((word, index) => {
    if (classifyOralWord(word) === category) found.push(index)
  })
  return found
}
