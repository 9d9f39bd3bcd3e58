// Keyword emphasis of subtitle lines ("划重点"): marking dragged characters,
// asking the language model for each line's keywords, clearing every mark and
// restyling them all at once. A keyword is a run whose style is the keyword
// style the user keeps in local storage. Model answers are only ever read as
// data: words become run ranges over the line's own text, never markup.
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { callLlmWithRetry, errorMessageOf } from '@/shared/llm'
import { applyLayerPatch } from './layerPatch'
import type { EditorSession } from './editorSession'
import {
  RUN_STYLE_KEYS, applyRichTextStyle, isEmptyRunStyle, layerRunText, normalizeRichTextRuns, richTextStyleAt,
  runCharacters, type RunStyle, type RunStyleKey, type TextRun,
} from './richText'

export const KEYWORD_STYLE_KEY = 'vorlaneai.subtitle-keyword-style'
export const DEFAULT_KEYWORD_STYLE: Readonly<RunStyle> = Object.freeze({ color: '#FFD400' })
export const KEYWORD_MAX_TOKENS = 2000
export const KEYWORD_TIMEOUT_MS = 90_000
const WORDS_PER_LINE = 3
const WORD_MAX_CHARACTERS = 12
// A model answer is a few kilobytes; anything far larger is not one.
const ANSWER_MAX_CHARACTERS = 200_000

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value)
const defaultKeywordStyle = (): RunStyle => ({ ...DEFAULT_KEYWORD_STYLE })

// ------------------------------------------------------------ keyword style

const NUMBER_STYLE_KEYS: readonly RunStyleKey[] = ['strokeWidth', 'fontSize', 'fontWeight']
const takesNumber = (key: RunStyleKey): key is 'strokeWidth' | 'fontSize' | 'fontWeight' => NUMBER_STYLE_KEYS.includes(key)

/**
 * Only run-style keys with plain values of their own kind (a colour is a
 * text, a size a number or a text, underline a flag or a text); a stored
 * object without any reads as the default.
 */
function usableKeywordStyle(value: unknown): RunStyle | null {
  if (!isRecord(value)) return null
  const style: RunStyle = {}
  for (const key of RUN_STYLE_KEYS) {
    const item = value[key]
    if (typeof item === 'string') style[key] = item
    else if (typeof item === 'number' && Number.isFinite(item) && takesNumber(key)) style[key] = item
    else if (typeof item === 'boolean' && key === 'underline') style[key] = item
  }
  return isEmptyRunStyle(style) ? null : style
}

/** The stored keyword style; anything but a JSON object of run-style values gives the default. */
export function readKeywordStyle(storage: Pick<Storage, 'getItem'> | null = safeStorage()): RunStyle {
  let parsed: unknown
  try {
    parsed = JSON.parse(storage?.getItem(KEYWORD_STYLE_KEY) ?? 'null')
  } catch {
    return defaultKeywordStyle()
  }
  return usableKeywordStyle(parsed) ?? defaultKeywordStyle()
}

export function writeKeywordStyle(style: RunStyle, storage: Pick<Storage, 'setItem'> | null = safeStorage()) {
  try {
    storage?.setItem(KEYWORD_STYLE_KEY, JSON.stringify(style))
  } catch {
    // A full or refused storage keeps the style for this session only.
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

/** "key=value" of the entries that are set, sorted by key, joined with "&". */
export function keywordStyleSignature(style: unknown): string {
  if (!isRecord(style)) return ''
  return Object.keys(style)
    .filter((key) => style[key] !== null && style[key] !== undefined && String(style[key]).trim() !== '')
    .sort()
    .map((key) => `${key}=${String(style[key])}`)
    .join('&')
}

/** A run emphasised with the keyword style of this signature. */
export const isKeywordRun = (run: TextRun, signature: string) => signature !== '' && keywordStyleSignature(run.style) === signature

/** The style with the keyword style's keys taken out (null when nothing is left). */
export function withoutKeywordStyle(style: RunStyle | null | undefined, keywordStyle: RunStyle): RunStyle | null {
  if (!style) return null
  const rest: RunStyle = { ...style }
  for (const key of Object.keys(keywordStyle)) delete rest[key]
  return isEmptyRunStyle(rest) ? null : rest
}

// ------------------------------------------------------------ subtitle lines

export interface SubtitleLine {
  layer: TimelineLayer
  text: string
}

export const isSubtitleLineLayer = (layer: TimelineLayer | null | undefined) =>
  !!layer && layer.type === 'text' && String(layer.id).startsWith('timeline_subtitle_')

/** The subtitle lines of the timeline, by start and then end, with the text their runs index. */
export function subtitleLines(composition: OneSentenceComposition | null | undefined): SubtitleLine[] {
  if (!composition) return []
  return composition.timelineLayers
    .filter(isSubtitleLineLayer)
    .slice()
    .sort((a, b) => a.start - b.start || a.end - b.end)
    .map((layer) => ({ layer, text: layerRunText(layer) }))
}

// ------------------------------------------------------------ marking by hand

/** The characters a drag went over, as [min, max) of the caret positions around them. */
export function dragRange(characterIndices: number[]): [number, number] | null {
  const finite = characterIndices.filter((index) => Number.isInteger(index) && index >= 0)
  if (!finite.length) return null
  return [Math.min(...finite), Math.max(...finite) + 1]
}

function coveredByColouredRuns(runs: TextRun[], start: number, end: number): boolean {
  for (let index = start; index < end; index++) {
    if (!runs.some((run) => run.start <= index && index < run.end && String(run.style.color ?? '').trim() !== '')) return false
  }
  return true
}

/**
 * The runs after marking [start, end) by hand: a range that is already all
 * coloured loses the keyword style (keeping whatever else was set there), any
 * other range gets it.
 */
export function toggleKeywordRange(runs: unknown, text: string, start: number, end: number, keywordStyle: RunStyle): TextRun[] {
  const current = normalizeRichTextRuns(runs, text)
  if (end > start && coveredByColouredRuns(current, start, end)) {
    return applyRichTextStyle(current, text, start, end, withoutKeywordStyle(richTextStyleAt(current, text, start), keywordStyle))
  }
  return applyRichTextStyle(current, text, start, end, keywordStyle)
}

/**
 * Marks (or unmarks) [start, end) of one layer's text by hand, from a drag
 * over its characters or a text selection in an editor of it.
 */
export function markKeywordRange(session: EditorSession, layerId: string, start: number, end: number, keywordStyle: RunStyle): { ok: boolean; message?: string } {
  const layer = session.composition.value?.timelineLayers.find((item) => item.id === layerId)
  if (!layer || end <= start) return { ok: false }
  const text = layerRunText(layer)
  return session.patchLayer(layerId, { textRuns: toggleKeywordRange(layer.textRuns, text, start, end, keywordStyle) }, { reason: 'keywords' })
}

// ------------------------------------------------------------ the model's keywords

export function keywordPrompt(lines: string[]): string {
  const numbered = lines.map((line, index) => `${index + 1}. ${line.replace(/\s*\n\s*/g, ' ')}`)
  return [
    '你是一名短视频字幕编辑，负责给口播字幕“划重点”。',
    '请为下面每一行字幕挑出最多 3 个关键词，关键词必须从该行字幕中逐字复制，一个字也不能改、不能增删。',
    '优先挑选：数字和百分比、结论、对比或转折、方法或产品名称、情绪最强的词；不要挑选“的、了、和、就是、然后”这类虚词。',
    '同一行里重复出现的词只写一次。',
    '只输出下面这个 JSON 对象，不要任何解释或其他文字：',
    '{"keywords": [{"index": <字幕行号>, "words": ["关键词"]}]}',
    '',
    '字幕：',
    ...numbered,
  ].join('\n')
}

export interface KeywordEntry {
  index: number
  words: string[]
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function between(text: string, open: string, close: string): string | null {
  const first = text.indexOf(open)
  const last = text.lastIndexOf(close)
  return first >= 0 && last > first ? text.slice(first, last + 1) : null
}

function lineNumberOf(entry: Record<string, unknown>): number | null {
  for (const key of ['index', 'id', 'line', 'no']) {
    const value = entry[key]
    const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
    if (Number.isFinite(number)) return Math.round(number) > 0 ? Math.round(number) : null
  }
  return null
}

function wordsOf(value: unknown): string[] {
  let list: unknown = value
  if (isRecord(value)) list = ['words', 'keywords', 'terms'].map((key) => value[key]).find((item) => item !== undefined)
  if (typeof list === 'string') list = [list]
  if (!Array.isArray(list)) return []
  const words: string[] = []
  for (const item of list) {
    if (typeof item !== 'string' && typeof item !== 'number') continue
    const word = String(item).trim()
    if (!word || Array.from(word).length > WORD_MAX_CHARACTERS || words.includes(word)) continue
    words.push(word)
  }
  return words.slice(0, WORDS_PER_LINE)
}

function entriesOf(value: unknown): KeywordEntry[] {
  const entries: KeywordEntry[] = []
  const push = (index: number | null, words: string[]) => {
    if (index !== null && words.length) entries.push({ index, words })
  }
  if (Array.isArray(value)) {
    for (const item of value) if (isRecord(item)) push(lineNumberOf(item), wordsOf(item))
    return entries
  }
  if (!isRecord(value)) return entries
  const list = ['keywords', 'subtitles', 'items'].map((key) => value[key]).find(Array.isArray)
  if (list) return entriesOf(list)
  for (const [key, item] of Object.entries(value)) {
    if (/^\d+$/.test(key)) push(Number(key) > 0 ? Number(key) : null, wordsOf(item))
  }
  return entries
}

/**
 * The model's keywords per line, read leniently: code fences dropped, then
 * the whole text, its first {…} block or its first […] block as JSON.
 */
export function parseKeywordAnswer(answer: unknown): KeywordEntry[] {
  const text = String(answer ?? '').slice(0, ANSWER_MAX_CHARACTERS).replace(/```[A-Za-z0-9_-]*/g, '').trim()
  for (const candidate of [text, between(text, '{', '}'), between(text, '[', ']')]) {
    if (candidate === null) continue
    const parsed = parseJson(candidate)
    if (parsed === undefined) continue
    const entries = entriesOf(parsed)
    if (entries.length || isRecord(parsed) || Array.isArray(parsed)) return entries
  }
  return []
}

/** Start and end (in characters) of every occurrence of `word` in `text`, exact and case-sensitive. */
export function occurrences(text: string, word: string): [number, number][] {
  const found: [number, number][] = []
  const length = Array.from(word).length
  if (!word) return found
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.length)) {
    const start = Array.from(text.slice(0, at)).length
    found.push([start, start + length])
  }
  return found
}

export interface RunPatch {
  layerId: string
  textRuns: TextRun[]
}

/** The keyword style laid over every occurrence of each line's words; `count` is the number of occurrences. */
export function emphasiseLines(lines: (SubtitleLine | null)[], entries: KeywordEntry[], keywordStyle: RunStyle): { patches: RunPatch[]; count: number } {
  const wordsByLine = new Map<number, Set<string>>()
  for (const entry of entries) {
    if (entry.index < 1 || entry.index > lines.length) continue
    const words = wordsByLine.get(entry.index) ?? new Set<string>()
    for (const word of entry.words) words.add(word)
    wordsByLine.set(entry.index, words)
  }
  const patches: RunPatch[] = []
  let count = 0
  for (const [index, words] of wordsByLine) {
    const line = lines[index - 1]
    if (!line) continue
    const ranges = new Map<string, [number, number]>()
    for (const word of words) for (const range of occurrences(line.text, word)) ranges.set(range.join('-'), range)
    if (!ranges.size) continue
    let runs = normalizeRichTextRuns(line.layer.textRuns, line.text)
    for (const [start, end] of ranges.values()) runs = applyRichTextStyle(runs, line.text, start, end, keywordStyle)
    count += ranges.size
    patches.push({ layerId: line.layer.id, textRuns: runs })
  }
  return { patches, count }
}

// ------------------------------------------------------------ clearing and restyling

/** Every keyword run loses the keyword style's keys; `count` is the number of keyword runs. */
export function clearKeywords(lines: SubtitleLine[], keywordStyle: RunStyle): { patches: RunPatch[]; count: number } {
  const signature = keywordStyleSignature(keywordStyle)
  const patches: RunPatch[] = []
  let count = 0
  for (const line of lines) {
    const runs = normalizeRichTextRuns(line.layer.textRuns, line.text)
    const keywords = runs.filter((run) => isKeywordRun(run, signature))
    if (!keywords.length) continue
    count += keywords.length
    const kept = runs.flatMap((run) => {
      if (!isKeywordRun(run, signature)) return [run]
      const rest = withoutKeywordStyle(run.style, keywordStyle)
      return rest ? [{ ...run, style: rest }] : []
    })
    patches.push({ layerId: line.layer.id, textRuns: normalizeRichTextRuns(kept, line.text) })
  }
  return { patches, count }
}

/** Runs in the previous keyword style take the new one. */
export function restyleKeywords(lines: SubtitleLine[], previous: RunStyle, next: RunStyle): RunPatch[] {
  const signature = keywordStyleSignature(previous)
  if (!signature || signature === keywordStyleSignature(next)) return []
  const patches: RunPatch[] = []
  for (const line of lines) {
    const runs = normalizeRichTextRuns(line.layer.textRuns, line.text)
    if (!runs.some((run) => isKeywordRun(run, signature))) continue
    const restyled = runs.map((run) => (isKeywordRun(run, signature) ? { ...run, style: { ...next } } : run))
    patches.push({ layerId: line.layer.id, textRuns: normalizeRichTextRuns(restyled, line.text) })
  }
  return patches
}

/**
 * Run patches of several layers as one edit: each goes through the layer
 * patch rules (a locked track refuses it) and the composition is committed
 * once, so the preview refreshes and the history records one step.
 */
export function commitRunPatches(session: EditorSession, patches: RunPatch[], reason: string): { applied: number; refused: string | null } {
  let next = session.composition.value
  let applied = 0
  let refused: string | null = null
  if (!next) return { applied, refused }
  for (const patch of patches) {
    const outcome = applyLayerPatch(next, patch.layerId, { textRuns: patch.textRuns }, { reason })
    if (outcome.kind === 'commit') {
      next = outcome.composition
      applied++
    } else if (outcome.kind === 'refused') {
      refused = outcome.message
    }
  }
  if (applied) session.commit(next, { reason })
  return { applied, refused }
}

export type KeywordOutcome = { kind: 'success' | 'info' | 'warning' | 'error'; message: string }

/** Asks the model for the lines' keywords and emphasises them; answers the message to show. */
export async function autoEmphasise(session: EditorSession, keywordStyle: RunStyle, call: typeof callLlmWithRetry = callLlmWithRetry): Promise<KeywordOutcome> {
  const lines = subtitleLines(session.composition.value)
  if (!lines.length) return { kind: 'warning', message: '当前没有可分析的字幕' }
  let answer: string
  try {
    answer = await call(keywordPrompt(lines.map((line) => line.text)), KEYWORD_MAX_TOKENS, KEYWORD_TIMEOUT_MS)
  } catch (error) {
    const message = errorMessageOf(error).trim()
    return { kind: 'error', message: message ? `自动划重点失败：${message}` : '自动划重点失败，请重试' }
  }
  // The lines are read again, by the numbers they were sent with: the
  // composition may have been edited while the model answered.
  const now = new Map(subtitleLines(session.composition.value).map((line) => [line.layer.id, line]))
  const asked = lines.map((line) => now.get(line.layer.id) ?? null)
  const { patches, count } = emphasiseLines(asked, parseKeywordAnswer(answer), keywordStyle)
  if (!count) return { kind: 'info', message: '这次没有挑出可用的重点词，可以手动拖选划重点' }
  const { applied, refused } = commitRunPatches(session, patches, 'keywords')
  if (!applied && refused) return { kind: 'warning', message: refused }
  return { kind: 'success', message: `已自动标出 ${count} 处重点` }
}
