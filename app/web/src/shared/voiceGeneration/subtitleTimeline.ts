// The subtitle time line of a generated voice: the script cut into subtitle
// lines, spread over the audio by speaking weight, or laid onto the times a
// speech service reports, always fitted inside the audio's length.
import { speechWeight } from './speechText'

export type Tone = 'question' | 'exclaim' | 'pause' | 'statement'

export interface SubtitleSegment {
  text: string
  start: number
  end: number
  tone: Tone
}

export const round3 = (value: number) => Math.round(value * 1000) / 1000

export function toneOf(text: unknown): Tone {
  const trimmed = String(text ?? '').trim()
  const last = trimmed.slice(-1)
  if (last === '?' || last === '？') return 'question'
  if (last === '!' || last === '！') return 'exclaim'
  if (',;:，、；：'.includes(last) && last) return 'pause'
  return 'statement'
}

const MARKER_LINE = /^第?(?:[一二三四五六七八九十百千万]+|[0-9]{1,3}|[A-Za-z])$/

/** Whether a line is only a list marker ("1.", "二、", "第三", "A"). */
export function isListMarkerLine(text: unknown): boolean {
  const bare = String(text ?? '').replace(/\s+/gu, '').replace(/[、,.．，:：;；)）\]】-]+$/u, '')
  return MARKER_LINE.test(bare)
}

const LINE_LIMIT = 24
const PACKED_LIMIT = 18
const length = (text: string) => [...text].length

function linesOfSentence(sentence: string): string[] {
  if (length(sentence) <= LINE_LIMIT) return [sentence]
  const pieces = sentence.match(/[^,，、:：]+[,，、:：]?/gu) ?? [sentence]
  const lines: string[] = []
  let current = ''
  for (const piece of pieces) {
    if (current && length(current) + length(piece) > PACKED_LIMIT) {
      lines.push(current)
      current = piece
    } else current += piece
  }
  if (current) lines.push(current)
  return lines
}

/** The script cut into subtitle lines (sentences, long ones packed from their clauses). */
export function splitSubtitleLines(script: unknown): string[] {
  const trimmed = String(script ?? '').trim()
  if (!trimmed) return []
  const rows = trimmed.split(/\r?\n/).map((row) => row.trim()).filter(Boolean)
  const sources = rows.length > 1 ? rows : [trimmed.replace(/\s+/gu, '')]
  const lines: string[] = []
  for (const source of sources) {
    const compact = source.replace(/[ \t]+/g, '')
    for (const sentence of compact.match(/[^。！？!?;；]+[。！？!?;；]?/gu) ?? []) lines.push(...linesOfSentence(sentence))
  }
  const joined: string[] = []
  for (let i = 0; i < lines.length; i++) {
    if (isListMarkerLine(lines[i]) && i + 1 < lines.length) {
      lines[i + 1] = lines[i] + lines[i + 1]
      continue
    }
    joined.push(lines[i])
  }
  return joined
}

/** Lines laid one after another over [from, from + span] by their speaking weight. */
function spreadLines(lines: string[], from: number, span: number): SubtitleSegment[] {
  const weights = lines.map((line) => speechWeight(line))
  const total = Math.max(1, weights.reduce((sum, weight) => sum + weight, 0))
  const last = from + span
  const segments: SubtitleSegment[] = []
  let start = from
  let cumulated = 0
  lines.forEach((line, index) => {
    cumulated += weights[index]
    let end = Math.min(last, Math.max(start + 0.05, from + (span * cumulated) / total))
    if (index === lines.length - 1) end = last
    segments.push({ text: line, start: round3(start), end: round3(end), tone: toneOf(line) })
    start = end
  })
  return segments
}

/** The script's lines spread over the whole audio by speaking weight. */
export function distributeSubtitleLines(script: unknown, duration: number): SubtitleSegment[] {
  const lines = splitSubtitleLines(script)
  if (!lines.length || !(Number(duration) > 0)) return []
  return spreadLines(lines, 0, Number(duration))
}

interface TimedLike {
  text?: unknown
  word?: unknown
  start?: unknown
  end?: unknown
  tone?: unknown
}

/** Segments kept inside [0, duration]: scaled down when they overrun it, bad and tiny ones dropped. */
export function fitSegmentsToDuration(segments: unknown, script: unknown, duration: number): SubtitleSegment[] {
  const list = Array.isArray(segments) ? (segments as TimedLike[]) : []
  if (!(Number.isFinite(duration) && duration > 0)) return list as SubtitleSegment[]
  const valid: SubtitleSegment[] = []
  for (const segment of list) {
    if (!segment || typeof segment !== 'object') continue
    const start = Math.max(0, Number(segment.start))
    const end = Math.max(start, Number(segment.end))
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) continue
    const text = String(segment.text ?? segment.word ?? '')
    const tone = (['question', 'exclaim', 'pause', 'statement'] as const).includes(segment.tone as Tone) ? (segment.tone as Tone) : toneOf(text)
    valid.push({ text, start, end, tone })
  }
  if (!valid.length) return distributeSubtitleLines(script, duration)
  const largest = Math.max(...valid.map((segment) => segment.end))
  const scale = largest > duration + 0.25 ? duration / largest : 1
  const fitted: SubtitleSegment[] = []
  for (const segment of valid) {
    const start = round3(Math.min(duration, Math.max(0, segment.start * scale)))
    const end = round3(Math.min(duration, Math.max(start, segment.end * scale)))
    if (end - start < 0.03) continue
    fitted.push({ ...segment, start, end })
  }
  return fitted
}

/** Whether reported segments can stand for the audio's time line. */
export function segmentsArePlausible(segments: unknown, duration: number): boolean {
  if (!Array.isArray(segments) || !segments.length || !(duration > 0)) return false
  const largest = Math.max(...segments.map((segment) => Number((segment as TimedLike)?.end) || 0))
  if (!(largest > 0) || largest > duration + 0.3) return false
  return duration <= 2 || largest >= duration * 0.75
}

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)

const TIMED_KEYS = ['start', 'end', 'start_time', 'end_time', 'begin_time', 'timestamp', 'timestamps']
const LIST_KEYS = ['segments', 'sentences', 'words', 'utterances', 'timestamps', 'subtitleSegments', 'subtitle_segments']
const NEST_KEYS = ['data', 'result', 'output', 'rawResult', 'payload']
const START_KEYS = ['start', 'start_time', 'begin_time', 'beginTime', 'offset']
const END_KEYS = ['end', 'end_time', 'endTime', 'stop', 'stop_time']
const TEXT_KEYS = ['text', 'word', 'sentence', 'content']
// Replies come from outside: the walk stops at this depth.
const SEARCH_DEPTH = 24

const finite = (value: unknown): number | null => {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return null
  const number = Number(value)
  return Number.isFinite(number) ? number : null
}

/** Every element of every array (reached through the known keys) that holds a timed object. */
export function collectTimedItems(reply: unknown): Json[] {
  const items: Json[] = []
  const seen = new Set<object>()
  const walk = (value: unknown, depth: number) => {
    if (depth > SEARCH_DEPTH || !value || typeof value !== 'object' || seen.has(value)) return
    seen.add(value)
    if (Array.isArray(value)) {
      if (value.some((element) => asObject(element) && TIMED_KEYS.some((key) => key in (element as Json)))) {
        for (const element of value) if (asObject(element)) items.push(element as Json)
      }
      for (const element of value) walk(element, depth + 1)
      return
    }
    const object = value as Json
    for (const key of LIST_KEYS) walk(object[key], depth + 1)
    for (const key of NEST_KEYS) walk(object[key], depth + 1)
  }
  walk(reply, 0)
  return items
}

/** A recognition reply's timed items as subtitle segments within `duration`, ordered, markers joined to the next. */
export function timelineFromReply(reply: unknown, duration: number): SubtitleSegment[] {
  const toSeconds = (value: number) => (value > Math.max(duration + 10, 100) ? value / 1000 : value)
  const segments: SubtitleSegment[] = []
  for (const item of collectTimedItems(reply)) {
    const pair = Array.isArray(item.timestamp) ? item.timestamp : Array.isArray(item.timestamps) ? item.timestamps : null
    const startValue = START_KEYS.map((key) => finite(item[key])).find((value) => value !== null) ?? finite(pair?.[0]) ?? 0
    const start = Math.max(0, toSeconds(startValue))
    const endValue = END_KEYS.map((key) => finite(item[key])).find((value) => value !== null) ?? finite(pair?.[1])
    const end = Math.min(duration, endValue === null || endValue === undefined ? start : toSeconds(endValue))
    if (!(end > start)) continue
    const text = TEXT_KEYS.map((key) => item[key]).find((value) => typeof value === 'string')
    const trimmed = typeof text === 'string' ? text.trim() : ''
    segments.push({ text: trimmed, start: round3(start), end: round3(end), tone: toneOf(trimmed) })
  }
  segments.sort((a, b) => a.start - b.start)
  const joined: SubtitleSegment[] = []
  for (let i = 0; i < segments.length; i++) {
    const next = segments[i + 1]
    if (next && isListMarkerLine(segments[i].text)) {
      segments[i + 1] = { ...next, text: segments[i].text + next.text, start: segments[i].start }
      continue
    }
    joined.push(segments[i])
  }
  return joined
}

/** The script's lines laid onto recognised segments: one to one when the counts agree, else spread over their span. */
export function alignLinesToSegments(script: unknown, recognized: SubtitleSegment[], duration: number): SubtitleSegment[] {
  const lines = splitSubtitleLines(script)
  if (!lines.length || !recognized.length || !(duration > 0)) return []
  let aligned: SubtitleSegment[]
  if (lines.length === recognized.length) {
    aligned = recognized.map((segment, index) => ({ ...segment, text: lines[index], tone: toneOf(lines[index]) }))
  } else {
    const from = Math.max(0, recognized[0].start)
    const to = Math.min(duration, recognized[recognized.length - 1].end)
    aligned = spreadLines(lines, from, Math.max(0.1, to - from))
  }
  return fitSegmentsToDuration(aligned, script, duration)
}
