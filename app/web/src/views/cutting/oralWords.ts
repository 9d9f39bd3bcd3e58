// The timed words of a recorded talk and the small pure functions the
// cutting view and its components share: clocks, merged ranges, word
// categories, and the words made from a speech-recognition reply.

/** One recognised word (or pause) of the talk, as the oral-pipeline commands exchange it. */
export interface OralWord {
  text: string
  start: number
  end: number
  isGap?: boolean
  reason?: string | null
  suggestedDelete?: boolean
  action?: string | null
  originalText?: string | null
}

export interface TimeRange {
  start: number
  end: number
}

export type WordCategory = 'silence' | 'filler' | 'repeat' | 'stutter' | 'incomplete' | 'other'

const pad2 = (value: number) => String(value).padStart(2, '0')

/** "mm:ss": whole minutes (not wrapped at 60) and whole seconds. */
export function formatClock(seconds: unknown): string {
  const value = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  const whole = Math.floor(value)
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`
}

/** "12.5秒" below a minute, else "1分15.3秒 (75.3s)". */
export function formatSecondsText(seconds: number): string {
  const value = Number.isFinite(seconds) ? seconds : 0
  if (value < 60) return `${value.toFixed(1)}秒`
  const minutes = Math.floor(value / 60)
  return `${minutes}分${(value - minutes * 60).toFixed(1)}秒 (${value.toFixed(1)}s)`
}

/** Ranges sorted by start; one that starts within `tolerance` of the previous end extends it. */
export function mergeTimeRanges(ranges: readonly TimeRange[], tolerance = 0.2): TimeRange[] {
  const sorted = ranges.map((range) => ({ start: range.start, end: range.end })).sort((a, b) => a.start - b.start)
  const merged: TimeRange[] = []
  for (const range of sorted) {
    const last = merged[merged.length - 1]
    if (last && range.start <= last.end + tolerance) last.end = Math.max(last.end, range.end)
    else merged.push(range)
  }
  return merged
}

const FILLER_TEXTS = new Set([
  '嗯', '啊', '呃', '额', '哦', '噢', '唔', '喔', '呀', '耶', '诶', '唉', '哎', '嘿', '喂', '呦', '哟', '嚯', '哇', '哈', '哼',
  '呵', '嘶', '嘛', '呢', '吧', '咯', '啰', '嘞', '喽', '哒', '咩', 'em', 'emm', 'emmm', 'uhm', 'uh', 'hmm', 'hm', 'ah', 'oh', 'ooh',
])

const reasonHas = (reason: string, needles: string[]) => needles.some((needle) => reason.includes(needle))

export function classifyOralWord(word: OralWord): WordCategory {
  if (word.isGap) return 'silence'
  const reason = String(word.reason ?? '').toLowerCase()
  if (FILLER_TEXTS.has(String(word.text ?? '').trim().toLowerCase()) || reasonHas(reason, ['纯填充', '句首填充', '语气词', 'filler'])) {
    return 'filler'
  }
  if (reasonHas(reason, ['重说', 'repeat'])) return 'repeat'
  if (reasonHas(reason, ['卡顿', 'stutter'])) return 'stutter'
  if (reasonHas(reason, ['残句', 'incomplete'])) return 'incomplete'
  return 'other'
}

/** The deleted stretches of the talk: the selected words' times, merged. */
export function deletedRanges(words: readonly OralWord[], selected: ReadonlySet<number>): TimeRange[] {
  const ranges: TimeRange[] = []
  for (const index of selected) {
    const word = words[index]
    if (word) ranges.push({ start: word.start, end: word.end })
  }
  return mergeTimeRanges(ranges)
}

export const totalLength = (ranges: readonly TimeRange[]) => ranges.reduce((sum, range) => sum + (range.end - range.start), 0)

// ---------------------------------------------------------------------------
// Recognition replies
// ---------------------------------------------------------------------------

type JsonObject = Record<string, unknown>
const isObject = (value: unknown): value is JsonObject => !!value && typeof value === 'object' && !Array.isArray(value)
const member = (value: unknown, key: string): unknown => (isObject(value) ? value[key] : undefined)
const firstOf = (value: unknown): unknown => (Array.isArray(value) ? value[0] : undefined)

const TEXT_KEYS = ['text', 'transcript', 'content', 'sentence', 'utterance']
const SEGMENT_KEYS = ['segments', 'words', 'sentences', 'timestamp', 'timestamps']

/** The text and the timed segments of a recognition reply, wherever they sit. */
export function readAsrReply(reply: unknown): { text: string; segments: unknown[] } {
  const data = member(reply, 'data')
  const result = member(reply, 'result')
  const candidates: JsonObject[] = []
  for (const candidate of [
    reply, data, result, firstOf(member(reply, 'results')), member(data, 'result'), firstOf(member(data, 'results')), member(result, 'data'),
  ]) {
    if (isObject(candidate) && !candidates.includes(candidate)) candidates.push(candidate)
  }

  let text = ''
  if (typeof reply === 'string') text = reply.trim()
  else {
    search: for (const candidate of candidates) {
      for (const key of TEXT_KEYS) {
        const value = candidate[key]
        if (typeof value === 'string' && value.trim()) {
          text = value.trim()
          break search
        }
      }
      const inner = candidate.result
      if (typeof inner === 'string' && inner.trim()) {
        text = inner.trim()
        break
      }
    }
  }

  let segments: unknown[] = []
  search: for (const candidate of candidates) {
    for (const key of SEGMENT_KEYS) {
      const value = candidate[key]
      if (Array.isArray(value) && value.length > 0) {
        segments = value
        break search
      }
    }
  }
  return { text, segments }
}

// One token per CJK character, Latin word, number or other visible character.
const TOKEN_PATTERN = /[\u4e00-\u9fa5]|\p{Script=Latin}+|[0-9]+|[^\s]/gu

export function tokenize(text: string): string[] {
  return text.match(TOKEN_PATTERN) ?? []
}

const START_KEYS = ['start', 'startTime', 'start_time', 'begin', 'beginTime', 'from']
const END_KEYS = ['end', 'endTime', 'end_time', 'finish', 'stop', 'to']
const SEGMENT_TEXT_KEYS = ['text', 'word', 'content', 'sentence', 'value']

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

function segmentTime(segment: unknown, keys: string[], position: 0 | 1): number | undefined {
  if (Array.isArray(segment)) return finite(segment[position]) ? segment[position] : undefined
  if (!isObject(segment)) return undefined
  for (const key of keys) if (finite(segment[key])) return segment[key] as number
  for (const key of ['timestamp', 'timestamps']) {
    const pair = segment[key]
    if (Array.isArray(pair) && finite(pair[position])) return pair[position]
  }
  return undefined
}

function segmentText(segment: unknown): string {
  if (Array.isArray(segment)) {
    const found = segment.find((item) => typeof item === 'string' && item.trim())
    return typeof found === 'string' ? found.trim() : ''
  }
  if (!isObject(segment)) return ''
  for (const key of SEGMENT_TEXT_KEYS) {
    const value = segment[key]
    if (typeof value === 'string' && value.trim()) return value.trim()
  }
  return ''
}

// Gaps shorter than this are the ordinary space between two words.
const MIN_GAP_SECONDS = 0.2
// Times come from sums of floating-point shares; a gap of exactly 0.2 s counts.
const EPSILON = 1e-9

export const gapWord = (start: number, end: number): OralWord => ({ text: '', start, end, isGap: true, reason: 'silence' })

/**
 * The timed words of a recognition result: every segment's tokens spread
 * evenly over its times, with gap words for the pauses of 0.2 s or more.
 */
export function buildOralWordsFromAsr(rawText: string, segments: readonly unknown[] = [], duration = 60): OralWord[] {
  const text = String(rawText ?? '').trim()
  const total = Number.isFinite(duration) && duration > 0 ? duration : 60
  const toSeconds = (value: number) => (value > 1000 || value > 3 * total ? value / 1000 : value)
  const wholeTokens = tokenize(text)
  const spreadWholeText = segments.length > 0 && segments.length === wholeTokens.length
  let nextWholeToken = 0

  const words: OralWord[] = []
  for (const segment of segments) {
    let own = segmentText(segment)
    if (!own && spreadWholeText) own = wholeTokens[nextWholeToken++] ?? ''
    const rawStart = segmentTime(segment, START_KEYS, 0)
    const rawEnd = segmentTime(segment, END_KEYS, 1)
    if (rawStart === undefined || rawEnd === undefined) continue
    const start = toSeconds(rawStart)
    const end = toSeconds(rawEnd)
    const tokens = tokenize(own)
    if (end <= start || tokens.length === 0) continue
    const step = (end - start) / tokens.length
    tokens.forEach((token, k) => {
      words.push({ text: token, start: start + k * step, end: k === tokens.length - 1 ? end : start + (k + 1) * step, isGap: false })
    })
  }

  if (words.length === 0) {
    if (!text) return [gapWord(0, total)]
    const tokens = wholeTokens.length ? wholeTokens : [text]
    const step = total / tokens.length
    return tokens.map((token, k) => ({ text: token, start: k * step, end: k === tokens.length - 1 ? total : (k + 1) * step, isGap: false }))
  }

  const timed = words
    .filter((word) => Number.isFinite(word.start) && Number.isFinite(word.end) && word.end >= word.start)
    .sort((a, b) => a.start - b.start)
  const result: OralWord[] = []
  let runningEnd = 0
  for (const word of timed) {
    word.start = Math.max(0, word.start)
    word.end = Math.max(word.end, word.start)
    if (word.start - runningEnd >= MIN_GAP_SECONDS - EPSILON) result.push(gapWord(runningEnd, word.start))
    result.push(word)
    runningEnd = Math.max(runningEnd, word.end)
  }
  if (total - runningEnd >= MIN_GAP_SECONDS - EPSILON) result.push(gapWord(runningEnd, total))
  return result
}
