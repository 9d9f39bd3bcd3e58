// Where people speak, from a speech-recognition reply: the timed utterances,
// sentences or words of whichever array the service filled, in seconds. The
// effect search looks for sound effects in the gaps between them.

type Json = Record<string, unknown>

export interface SpeechRange extends Json {
  start: number
  end: number
  startTime: number
  endTime: number
  start_time: number
  end_time: number
}

const START_KEYS = ['start', 'startTime', 'start_time', 'begin', 'beginTime', 'begin_time', 'from', 'offset', 'start_ms', 'startMs']
const END_KEYS = ['end', 'endTime', 'end_time', 'finish', 'stop', 'stop_time', 'to', 'end_ms', 'endMs']
const CANDIDATE_KEYS = ['segments', 'items', 'utterances', 'transcripts', 'sentences', 'words', 'timestamp', 'timestamps']
const CONTAINERS = ['data', 'result', 'output', 'raw', 'rawResult', 'payload']
const SUB_LISTS = ['words', 'sentences', 'segments', 'items', 'utterances']
const UTTERANCE_LISTS = ['sentences', 'words', 'segments', 'items', 'utterances', 'timestamp', 'timestamps']
const WALK_DEPTH = 5
// Nested lists come from outside: the recursion stops here.
const NEST_LIMIT = 12

const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)

function numeric(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value === 'string' && value.trim()) {
    const number = Number(value)
    return Number.isFinite(number) ? number : null
  }
  return null
}

class RangeReader {
  constructor(private readonly total: number) {}

  /** Seconds from a value that may be written in milliseconds. */
  unit(value: number): number {
    const { total } = this
    return (total > 0 && value > total + 10 && value > 100) || value > 10000 ? value / 1000 : value
  }

  time(item: unknown, which: 0 | 1): number | null {
    if (Array.isArray(item)) {
      const value = numeric(item[which])
      return value === null ? null : this.unit(value)
    }
    const object = asObject(item)
    if (!object) return null
    for (const key of which === 0 ? START_KEYS : END_KEYS) {
      const value = numeric(object[key])
      if (value !== null) return key.toLowerCase().includes('ms') ? value / 1000 : this.unit(value)
    }
    for (const key of ['timestamp', 'timestamps']) {
      const list = object[key]
      if (Array.isArray(list)) {
        const value = numeric(list[which])
        if (value !== null) return this.unit(value)
      }
    }
    return null
  }

  range(item: unknown, start: number, end: number, extra: Json = {}): SpeechRange {
    const base = asObject(item) ?? {}
    return { ...base, ...extra, start, end, startTime: start, endTime: end, start_time: start, end_time: end }
  }

  arrayRanges(list: unknown[], depth: number): SpeechRange[] {
    if (depth > NEST_LIMIT || !list.length) return []
    const objects = list.map(asObject)
    if (objects.some((object) => object && Array.isArray(object.transcripts))) {
      const ranges = objects.flatMap((object) => (object && Array.isArray(object.transcripts) ? this.utteranceRanges(object.transcripts, depth + 1) : []))
      return ranges.sort((a, b) => a.start - b.start)
    }
    if (objects.some((object) => object && (Array.isArray(object.sentences) || Array.isArray(object.words)))) {
      return this.utteranceRanges(list, depth + 1)
    }
    if (list.length >= 2 && list.every((value) => typeof value === 'number' || (typeof value === 'string' && value.trim()))) {
      const first = numeric(list[0])
      const second = numeric(list[1])
      if (first === null || second === null || !(second > first)) return []
      return [this.range({}, this.unit(first), this.unit(second))]
    }
    const ranges: SpeechRange[] = []
    for (const element of list) {
      if (Array.isArray(element)) {
        const a = numeric(element[0])
        const b = numeric(element[1])
        if (element.length >= 2 && a !== null && b !== null && b > a) ranges.push(this.range({}, this.unit(a), this.unit(b)))
        continue
      }
      const object = asObject(element)
      if (!object) continue
      const start = this.time(object, 0)
      const end = this.time(object, 1)
      const subList = SUB_LISTS.map((key) => object[key]).find((value) => Array.isArray(value) && value.length) as unknown[] | undefined
      const subRanges = subList ? this.arrayRanges(subList, depth + 1) : []
      if (start !== null && end !== null) {
        if (end > start) ranges.push(this.range(object, start, end, subList ? { words: subRanges } : {}))
      } else if (subRanges.length) {
        ranges.push(this.range(object, subRanges[0].start, subRanges[subRanges.length - 1].end))
      }
    }
    return ranges.sort((a, b) => a.start - b.start)
  }

  utteranceRanges(list: unknown[], depth: number): SpeechRange[] {
    if (depth > NEST_LIMIT) return []
    const ranges: SpeechRange[] = []
    for (const element of list) {
      const object = asObject(element)
      if (!object) continue
      const inner: SpeechRange[] = []
      for (const key of UTTERANCE_LISTS) {
        const value = object[key]
        if (Array.isArray(value)) inner.push(...this.arrayRanges(value, depth + 1))
      }
      if (inner.length) {
        ranges.push(...inner)
        continue
      }
      const start = this.time(object, 0)
      const end = this.time(object, 1)
      if (start !== null && end !== null && end > start) {
        const text = [object.text, object.sentence, object.content].find((value) => typeof value === 'string')
        ranges.push(this.range({}, start, end, { text: typeof text === 'string' ? text.trim() : '' }))
      }
    }
    return ranges.sort((a, b) => a.start - b.start)
  }
}

/** The speech ranges of a recognition reply; `total` is the recognised audio's length in seconds. */
export function extractSpeechRanges(reply: unknown, total: number): SpeechRange[] {
  const reader = new RangeReader(total)
  const root = asObject(reply)
  if (!root) return Array.isArray(reply) ? reader.arrayRanges(reply, 0) : []
  for (const container of [root, ...CONTAINERS.map((key) => asObject(root[key]))]) {
    if (!container) continue
    for (const key of CANDIDATE_KEYS) {
      const value = container[key]
      if (!Array.isArray(value)) continue
      const ranges = reader.arrayRanges(value, 0)
      if (ranges.length) return ranges
    }
  }
  let found: SpeechRange[] = []
  const walk = (value: unknown, depth: number): boolean => {
    if (depth > WALK_DEPTH || !value || typeof value !== 'object') return false
    for (const child of Array.isArray(value) ? value : Object.values(value as Json)) {
      if (Array.isArray(child)) {
        const ranges = reader.arrayRanges(child, 0)
        if (ranges.length) {
          found = ranges
          return true
        }
      }
      if (walk(child, depth + 1)) return true
    }
    return false
  }
  walk(root, 1)
  return found
}
