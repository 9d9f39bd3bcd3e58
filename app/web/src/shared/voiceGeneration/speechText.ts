// The script and reading-instruction rules of speech generation: what is
// cleaned out of a script before it is spoken, how long it will take, and how
// the reading instruction follows the pause switch and the chosen dialect.
import listMarkerRule from './listMarkerRule.json'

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

// List markers. The rule's characters and its examples live in one file that
// the back end compiles in as well: the script cleaned here is what the
// speech commands prepare again, and the second preparation must leave it as
// it is, or the spoken text and the subtitles would differ.
const RULE = listMarkerRule
const DIGITS = new Set(RULE.digits)
const NUMERALS = new Set(RULE.numerals)
const CIRCLED = new Set(RULE.circled)
const LETTERS = new Set(RULE.letters)
const MARKERS = new Set([...DIGITS, ...NUMERALS, ...CIRCLED, ...LETTERS])
const SEPARATORS = new Set(RULE.separators)
const DECIMAL_POINTS = new Set(RULE.decimalPoints)
const [FIRST_IDEOGRAPH, LAST_IDEOGRAPH] = RULE.ideographs
const SENTENCE_ENDS = '。！？!?；;'

const isDigit = (c: string | undefined) => !!c && DIGITS.has(c)
const isIdeograph = (c: string | undefined) => !!c && c >= FIRST_IDEOGRAPH && c <= LAST_IDEOGRAPH
const isSpace = (c: string | undefined) => !!c && /^\p{White_Space}$/u.test(c)
const isSeparator = (c: string | undefined) => !!c && SEPARATORS.has(c)
const trimSpace = (text: string) => text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '')

const skipSpaces = (chars: string[], from: number) => {
  let at = from
  while (at < chars.length && isSpace(chars[at])) at++
  return at
}

/** One pass over a trimmed line: the line without its leading marker, or the line itself. */
function stripMarkerOnce(line: string): string {
  const chars = [...line]
  let p = 0
  if (chars[0] === RULE.prefix) p = skipSpaces(chars, 1)
  let k = 0
  while (k < RULE.maxMarkerCharacters && p + k < chars.length && MARKERS.has(chars[p + k])) k++
  if (k === 0) return line
  let q = skipSpaces(chars, p + k)
  let strip = q === chars.length || isSeparator(chars[q])
  // Digits straight before a decimal point and a digit are a number ("1.2 倍速").
  if (strip && q === p + k && DECIMAL_POINTS.has(chars[q]) && isDigit(chars[q + 1]) && chars.slice(p, p + k).every(isDigit)) return line
  // Written straight before Chinese text ("12今天", "一个人") it is content; set off by a blank it is a marker.
  if (!strip && q > p + k && isIdeograph(chars[q])) strip = true
  if (!strip) return line
  while (q < chars.length && (isSpace(chars[q]) || isSeparator(chars[q]))) q++
  return trimSpace(chars.slice(q).join(''))
}

/** A line without its list marker, stripped until nothing more goes (the back end's `strip_list_marker`). */
export function stripListMarker(line: string): string {
  let current = trimSpace(line)
  for (;;) {
    const next = stripMarkerOnce(current)
    if (next === current) return current
    current = next
  }
}

/** Every line without its list marker, the non-empty ones joined (the back end's `sanitize_tts_text`). */
export function sanitizeSpeechText(text: string): string {
  const lines = text.split('\n').map((line) => stripListMarker(line.replace(/\r$/, '')))
  return trimSpace(lines.filter((line) => trimSpace(line)).join(''))
}

// A marker inside a line, after a sentence end or a blank and before separators
// ("先说结论。2、再讲原因"): "第" optionally, then numerals, one to three digits,
// one circled number or one letter.
interface InlineMarker {
  /** Index after the marker itself. */
  end: number
  digits: boolean
}

function inlineMarkerAt(chars: string[], start: number): InlineMarker | null {
  let at = start
  if (chars[at] === RULE.prefix) at++
  const first = chars[at]
  if (first === undefined) return null
  if (NUMERALS.has(first)) {
    while (at < chars.length && NUMERALS.has(chars[at])) at++
    return { end: at, digits: false }
  }
  if (isDigit(first)) {
    const limit = at + 3
    while (at < chars.length && at < limit && isDigit(chars[at])) at++
    return { end: at, digits: true }
  }
  if (CIRCLED.has(first) || LETTERS.has(first)) return { end: at + 1, digits: false }
  return null
}

/** Where a removable marker inside the line ends (separators and blanks included), or -1. */
function inlineMarkerEnd(chars: string[], start: number): number {
  const marker = inlineMarkerAt(chars, start)
  if (!marker) return -1
  const afterSpaces = skipSpaces(chars, marker.end)
  if (!isSeparator(chars[afterSpaces])) return -1
  // "涨了 3.5 倍": a decimal number, not a marker.
  if (marker.digits && afterSpaces === marker.end && DECIMAL_POINTS.has(chars[afterSpaces]) && isDigit(chars[afterSpaces + 1])) return -1
  let at = afterSpaces
  while (at < chars.length && isSeparator(chars[at])) at++
  return skipSpaces(chars, at)
}

function cleanLine(line: string): string {
  const chars = [...stripListMarker(line)]
  const kept: string[] = []
  for (let at = 0; at < chars.length; ) {
    const previous = kept[kept.length - 1]
    if (at > 0 && (SENTENCE_ENDS.includes(previous ?? '') || isSpace(previous))) {
      const end = inlineMarkerEnd(chars, at)
      if (end > at) {
        at = end
        continue
      }
    }
    kept.push(chars[at])
    at++
  }
  return stripListMarker(kept.join(''))
}

const PAUSE_MARKS = /[，,、；;：:。！？!?…．.~～]/g
const QUOTES_AND_BRACKETS = /[“”‘’（）()【】[\]《》<>〈〉"']/g

/**
 * The script as it is spoken: list markers out, lines joined; without pauses
 * also punctuation, quotes and blanks out. The result is left unchanged by the
 * back end's own preparation, so it is also the text of the subtitles.
 */
export function cleanScriptForSpeech(text: unknown, pauseEnabled = true): string {
  const lines = String(text ?? '').replace(/\r\n/g, '\n').split('\n')
  let script = trimSpace(lines.map(cleanLine).filter((line) => trimSpace(line)).join(''))
  if (!pauseEnabled) {
    script = script.replace(PAUSE_MARKS, '').replace(QUOTES_AND_BRACKETS, '').replace(/\p{White_Space}+/gu, '')
  }
  return stripListMarker(script)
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
