// The script and reading-instruction rules of speech generation: what is
// cleaned out of a script before it is spoken, how long it will take, and how
// the reading instruction follows the pause switch and the chosen dialect.

export const MAX_INSTRUCTION_WIDTH = 100
export const DEFAULT_READING_INSTRUCTION = '请用自然、清晰的风格朗读，根据标点符号自然停顿，句号停顿稍长，不要着急说下一句。'
export const MAX_SPEECH_SECONDS = 180

export interface DialectInstruction {
  key: string
  name: string
  /** Names that count as already mentioning the dialect. */
  mentions: string[]
  instruction: string
}

const plainDialect = (key: string, name: string): DialectInstruction => ({ key, name, mentions: [name], instruction: `请用${name}表达。` })

export const dialectInstructions: DialectInstruction[] = [
  plainDialect('zh-beijing', '北京话'),
  plainDialect('zh-shanghai', '上海话'),
  plainDialect('zh-tianjin', '天津话'),
  plainDialect('zh-dongbei', '东北话'),
  {
    key: 'zh-sichuan', name: '成都四川话', mentions: ['成都四川话', '成都川音', '四川话'],
    instruction: '全程成都四川话，摆龙门阵口语，语气松弛亲和，保持音色语速停顿。',
  },
  {
    key: 'zh-chongqing', name: '重庆话', mentions: ['重庆话', '川渝话'],
    instruction: '全程重庆话口音，像重庆本地人直爽口播，保持音色语速停顿，不要播音腔，不要普通话腔。',
  },
  plainDialect('zh-guangdong', '粤语'),
  plainDialect('zh-fujian', '闽南语'),
  plainDialect('zh-henan', '河南话'),
]

const HAN = /\p{Script=Han}/u

/** Han characters count 2, every other character 1. */
export function instructionWidth(text: unknown): number {
  let width = 0
  for (const character of String(text ?? '')) width += HAN.test(character) ? 2 : 1
  return width
}

const PAUSE_PHRASES = ['根据标点符号自然停顿', '句号停顿稍长', '不要着急说下一句', '按句意自然停顿', '按句意停顿']
const CONTINUOUS_READING = '连续读，不按标点停顿。'

/** The instruction as sent: unchanged with pauses, else its pause phrases and punctuation replaced by the continuous-reading line. */
export function pauseModeInstruction(instruction: unknown, pauseEnabled: boolean): string {
  const text = String(instruction ?? '').trim()
  if (pauseEnabled) return text
  let rest = text
  for (const phrase of PAUSE_PHRASES) rest = rest.split(phrase).join('')
  rest = rest.replace(/[，,、；;：:。！？!?]+/g, '').trim()
  return rest ? `${rest}。${CONTINUOUS_READING}` : CONTINUOUS_READING
}

/** The instruction with the dialect named in it (the dialect's own instruction for the default one). */
export function applyDialectInstruction(key: string, instruction: unknown): string {
  const text = String(instruction ?? '').trim()
  const dialect = dialectInstructions.find((entry) => entry.key === key)
  if (!dialect) return text
  if (!text || text === DEFAULT_READING_INSTRUCTION) return dialect.instruction
  if (dialect.mentions.some((name) => text.includes(name))) return text
  return `请全程用${dialect.name}表达。${text}`
}

/** A copy of speech or cloning parameters with the instruction of the pause mode. */
export function withPauseMode<T extends Record<string, unknown>>(param: T, pauseEnabled: boolean): T & { instruction: string } {
  const source = param.instruction ?? param.instructions
  const copy: Record<string, unknown> = { ...param, instruction: pauseModeInstruction(source, pauseEnabled) }
  if (!pauseEnabled) {
    copy.chunkMaxChars = 2000
    copy.longTextChunkMaxChars = 2000
  }
  return copy as T & { instruction: string }
}

// List markers: "第" optionally, then Chinese numerals, one to three digits,
// a circled number or one ASCII letter.
const NUMERALS = '一二三四五六七八九十百千万'
const SEPARATORS = '、,，.．:：;；)）]】-'
const SENTENCE_ENDS = '。！？!?；;'

const isDigit = (c: string) => (c >= '0' && c <= '9') || (c >= '０' && c <= '９')
const isCircled = (c: string) => c >= '①' && c <= '⑳'
const isLetter = (c: string) => (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
const isIdeograph = (c: string | undefined) => !!c && c >= '\u4e00' && c <= '\u9fff'
const isSpace = (c: string | undefined) => !!c && /\s/u.test(c)
const isSeparator = (c: string | undefined) => !!c && SEPARATORS.includes(c)

interface Marker {
  /** Index after the marker itself. */
  end: number
  digits: boolean
}

function markerAt(chars: string[], start: number): Marker | null {
  let at = start
  if (chars[at] === '第') at++
  const first = chars[at]
  if (first === undefined) return null
  if (NUMERALS.includes(first)) {
    while (at < chars.length && NUMERALS.includes(chars[at])) at++
    return { end: at, digits: false }
  }
  if (isDigit(first)) {
    const limit = at + 3
    while (at < chars.length && at < limit && isDigit(chars[at])) at++
    return { end: at, digits: true }
  }
  if (isCircled(first) || isLetter(first)) return { end: at + 1, digits: false }
  return null
}

const skipSpaces = (chars: string[], from: number) => {
  let at = from
  while (at < chars.length && isSpace(chars[at])) at++
  return at
}

const skipSeparators = (chars: string[], from: number) => {
  let at = from
  while (at < chars.length && isSeparator(chars[at])) at++
  return at
}

// Digits written straight before a decimal point and a digit are a number
// ("1.2 倍速"), not a marker.
const isDecimal = (chars: string[], marker: Marker, next: number) =>
  marker.digits && next === marker.end && (chars[next] === '.' || chars[next] === '．') && isDigit(chars[next + 1] ?? '')

/** Where a removable marker at `start` ends (separators and spaces included), or -1. */
function removableMarkerEnd(chars: string[], start: number, lineStart: boolean): number {
  const marker = markerAt(chars, start)
  if (!marker) return -1
  // A marker that runs straight into a later digit or letter is part of a word or number.
  const afterSpaces = skipSpaces(chars, marker.end)
  const next = chars[afterSpaces]
  if (isSeparator(next)) {
    if (isDecimal(chars, marker, afterSpaces)) return -1
    return skipSpaces(chars, skipSeparators(chars, afterSpaces))
  }
  // A marker written straight before an ideograph is content ("一个人",
  // "100元"); at the start of a line a blank before the ideograph makes it a marker.
  if (lineStart && afterSpaces > marker.end && isIdeograph(next)) return afterSpaces
  return -1
}

function isMarkerOnly(line: string): boolean {
  const chars = [...line]
  const marker = markerAt(chars, 0)
  if (!marker) return false
  return skipSeparators(chars, skipSpaces(chars, marker.end)) === chars.length
}

function cleanLine(line: string): string {
  let chars = [...line]
  const leading = removableMarkerEnd(chars, 0, true)
  if (leading > 0) chars = chars.slice(leading)
  const kept: string[] = []
  for (let at = 0; at < chars.length; ) {
    const previous = kept[kept.length - 1]
    if (at > 0 && (SENTENCE_ENDS.includes(previous ?? '') || isSpace(previous))) {
      const end = removableMarkerEnd(chars, at, false)
      if (end > at) {
        at = end
        continue
      }
    }
    kept.push(chars[at])
    at++
  }
  return kept.join('').trim()
}

const PAUSE_MARKS = /[，,、；;：:。！？!?…．.~～]/g
const QUOTES_AND_BRACKETS = /[“”‘’（）()【】[\]《》<>〈〉"']/g

/** The script as it is spoken: list markers out, lines joined; without pauses also punctuation, quotes and blanks out. */
export function cleanScriptForSpeech(text: unknown, pauseEnabled = true): string {
  const lines = String(text ?? '').replace(/\r\n/g, '\n').split('\n').map((line) => line.trim())
  const kept = lines.filter((line) => line && !isMarkerOnly(line)).map(cleanLine).filter(Boolean)
  let script = kept.join('').trim()
  if (!pauseEnabled) {
    script = script.replace(PAUSE_MARKS, '').replace(QUOTES_AND_BRACKETS, '').replace(/\s+/gu, '').trim()
  }
  return script
}

/** The speaking weight of a text: letters and digits are quick, pauses slow. */
export function speechWeight(text: unknown): number {
  let weight = 0
  for (const character of String(text ?? '')) {
    if (/[A-Za-z0-9]/.test(character)) weight += 0.55
    else if ('，,、；;'.includes(character)) weight += 1.2
    else if ('。.!！?？~'.includes(character)) weight += 1.8
    else weight += 1
  }
  return Math.max(1, weight)
}

/** Whole seconds the text will take to speak at `speed`. */
export function estimateSpeechSeconds(text: unknown, speed: unknown): number {
  const value = String(text ?? '')
  if (!value) return 0
  const number = Number(speed)
  const rate = Number.isFinite(number) && number > 0 ? Math.max(0.25, number) : 1
  // The small allowance keeps an exact quotient from rounding up to the next second.
  return Math.ceil(speechWeight(value) / (2.7 * rate) - 1e-9)
}

/** "{s}秒" under a minute, else "{m}分{ss}秒"; empty for a value that is not positive. */
export function formatDurationZh(seconds: unknown): string {
  const value = Number(seconds)
  if (!Number.isFinite(value) || value <= 0) return ''
  if (value < 60) return `${Math.round(value)}秒`
  let minutes = Math.floor(value / 60)
  let rest = Math.round(value - minutes * 60)
  if (rest === 60) {
    minutes++
    rest = 0
  }
  return `${minutes}分${String(rest).padStart(2, '0')}秒`
}
