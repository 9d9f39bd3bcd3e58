// The language-model pass over a talk's sentences ("语义精剪"): the prompt,
// the model's suggestions and what they do to the words and the selection.
import { llmAttempt } from '@/shared/llm'
import type { OralWord } from './oralWords'

export interface SemanticSentence {
  index: number
  indices: number[]
  start: number
  end: number
  text: string
}

export type SemanticAction = 'keep' | 'delete' | 'keep_partial' | 'review'
const ACTIONS: SemanticAction[] = ['keep', 'delete', 'keep_partial', 'review']

export interface SemanticSuggestion {
  index: number
  action: SemanticAction
  reason: string
  refinedText: string
}

const SENTENCE_MARKS = new Set(['。', '！', '？', '!', '?', '；', ';'])
const SENTENCE_MAX_SECONDS = 8
const SENTENCE_MAX_CHARACTERS = 40

/** The text reduced to CJK characters, Latin letters and digits (what the limits count). */
export function reducedText(text: string): string {
  return (text.match(/[\u4e00-\u9fff]|\p{Script=Latin}|[0-9]/gu) ?? []).join('')
}
const reducedLength = (text: string) => Array.from(reducedText(text)).length

export function semanticSentences(words: readonly OralWord[]): SemanticSentence[] {
  const sentences: SemanticSentence[] = []
  let open: Omit<SemanticSentence, 'index'> | null = null
  const close = () => {
    if (open && open.text.trim()) sentences.push({ index: sentences.length, ...open })
    open = null
  }
  words.forEach((word, index) => {
    if (word.isGap) {
      close()
      return
    }
    if (!open) open = { indices: [], start: word.start, end: word.end, text: '' }
    open.indices.push(index)
    open.text += word.text
    open.end = word.end
    const characters = Array.from(word.text)
    const last = characters[characters.length - 1] ?? ''
    if (SENTENCE_MARKS.has(last) || open.end - open.start >= SENTENCE_MAX_SECONDS || reducedLength(open.text) >= SENTENCE_MAX_CHARACTERS) close()
  })
  close()
  return sentences
}

export const SEMANTIC_ANSWER_FORMAT = { index: 0, action: 'keep|delete|keep_partial|review', reason: '简短原因', refined_text: '仅 keep_partial 时填写' }

export function semanticPrompt(sentences: readonly SemanticSentence[]): string {
  return [
    '你是短视频口播精剪师。请根据上下文判断每一句是否应该保留、删除或压缩。',
    '',
    '目标：',
    '1. 删除重复复述、绕圈铺垫、离题水话、没有信息增量的句子。',
    '2. 保留观点、事实、步骤、结论、转折、风险提示和必要上下文。',
    '3. 开头前 2 句和结尾后 2 句尽量保留，除非完全无意义。',
    '4. 拿不准时用 review，不要误删重要信息。',
    '',
    '只返回 JSON 数组，不要解释，不要 Markdown。每项格式：',
    JSON.stringify(SEMANTIC_ANSWER_FORMAT),
    '',
    '待判断字幕：',
    ...sentences.map((sentence) => `[${sentence.index}] ${sentence.start.toFixed(2)}~${sentence.end.toFixed(2)} ${sentence.text}`),
  ].join('\n')
}

const trimmedText = (value: unknown) => (typeof value === 'string' ? value.trim() : '')

function indexOf(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim()) return Number(value)
  return NaN
}

/** The model's answer as suggestions; fails with the page's texts when it holds none. */
export function parseSemanticSuggestions(result: string): SemanticSuggestion[] {
  const text = result.trim()
  const first = text.indexOf('[')
  const last = text.lastIndexOf(']')
  if (first < 0 || last < first) throw new Error('语义精剪返回格式异常：没有找到 JSON 数组')
  let parsed: unknown
  try {
    parsed = JSON.parse(text.slice(first, last + 1))
  } catch {
    // Brackets without valid JSON between them hold no array either.
    throw new Error('语义精剪返回格式异常：没有找到 JSON 数组')
  }
  if (!Array.isArray(parsed)) throw new Error('语义精剪返回格式异常：结果不是数组')
  const suggestions: SemanticSuggestion[] = []
  for (const item of parsed) {
    if (!item || typeof item !== 'object' || Array.isArray(item)) continue
    const entry = item as Record<string, unknown>
    const index = indexOf(entry.index)
    const action = (trimmedText(entry.action) || 'keep') as SemanticAction
    if (!Number.isInteger(index) || !ACTIONS.includes(action)) continue
    suggestions.push({ index, action, reason: trimmedText(entry.reason), refinedText: trimmedText(entry.refined_text) || trimmedText(entry.refinedText) })
  }
  if (suggestions.length === 0) throw new Error('语义精剪没有返回有效建议')
  return suggestions
}

export interface SemanticOutcome {
  words: OralWord[]
  selection: Set<number>
  deleted: number
  compressed: number
  reviewed: number
  summary: string
}

/** Applies the suggestions to copies of the words, adding to `selection`. */
export function applySemanticSuggestions(
  words: readonly OralWord[],
  sentences: readonly SemanticSentence[],
  suggestions: readonly SemanticSuggestion[],
  selection: ReadonlySet<number>,
): SemanticOutcome {
  const next = words.map((word) => ({ ...word }))
  const selected = new Set(selection)
  let deleted = 0
  let compressed = 0
  let reviewed = 0
  const byIndex = new Map(sentences.map((sentence) => [sentence.index, sentence]))
  for (const suggestion of suggestions) {
    const sentence = byIndex.get(suggestion.index)
    if (!sentence) continue
    const reason = suggestion.reason ? `语义精剪：${suggestion.reason}` : '语义精剪建议'
    if (suggestion.action === 'delete') {
      for (const index of sentence.indices) {
        Object.assign(next[index], { suggestedDelete: true, action: 'delete', reason })
        selected.add(index)
      }
      deleted++
    } else if (suggestion.action === 'keep_partial') {
      const whole = reducedLength(sentence.text)
      const refined = reducedLength(suggestion.refinedText)
      const ratio = whole > 0 && refined > 0 && refined < whole ? Math.min(0.8, Math.max(0.1, 1 - refined / whole)) : 0
      const cut = Math.floor(sentence.indices.length * ratio)
      sentence.indices.forEach((index, position) => {
        if (position < cut) {
          Object.assign(next[index], { action: 'keep_partial', suggestedDelete: true, reason })
          selected.add(index)
        } else {
          Object.assign(next[index], { action: 'review', reason })
        }
      })
      compressed++
    } else if (suggestion.action === 'review') {
      for (const index of sentence.indices) Object.assign(next[index], { action: 'review', reason })
      reviewed++
    }
  }
  return {
    words: next, selection: selected, deleted, compressed, reviewed,
    summary: `语义精剪建议 删除 ${deleted} 句，压缩 ${compressed} 句，复核 ${reviewed} 句`,
  }
}

/**
 * A selection made on an earlier word list, carried onto a rebuilt one: a
 * word of the new list is selected when it is of the same kind (pause or
 * spoken) as a selected word of the old list and overlaps it in time. So a
 * rebuilt list never inherits indices that now name other words.
 */
export function carrySelection(previous: readonly OralWord[], selection: ReadonlySet<number>, next: readonly OralWord[]): Set<number> {
  const picked = [...selection].filter((index) => index >= 0 && index < previous.length).map((index) => previous[index])
  const carried = new Set<number>()
  if (picked.length === 0) return carried
  const sorted = [...picked].sort((a, b) => a.start - b.start)
  // The latest end among the picked words up to each position, so a scan can stop early.
  const reach: number[] = []
  sorted.forEach((word, i) => (reach[i] = Math.max(i > 0 ? reach[i - 1] : -Infinity, word.end)))
  const overlaps = (a: OralWord, b: OralWord) =>
    !!a.isGap === !!b.isGap && (Math.min(a.end, b.end) > Math.max(a.start, b.start) || (a.start === b.start && a.end === b.end))
  next.forEach((word, index) => {
    // The last picked word that starts before this word ends.
    let low = 0
    let high = sorted.length
    while (low < high) {
      const middle = (low + high) >> 1
      if (sorted[middle].start <= word.end) low = middle + 1
      else high = middle
    }
    for (let i = low - 1; i >= 0 && reach[i] >= word.start; i--) {
      if (overlaps(word, sorted[i])) {
        carried.add(index)
        break
      }
    }
  })
  return carried
}

export const SEMANTIC_MAX_TOKENS = 4096
export const SEMANTIC_TIMEOUT_MS = 120000

/** The whole pass: sentences, one model call (no retry), suggestions applied on top of `selection`. */
export async function runSemanticPass(words: readonly OralWord[], selection: ReadonlySet<number>): Promise<SemanticOutcome> {
  const sentences = semanticSentences(words)
  if (sentences.length === 0) throw new Error('没有可用于语义精剪的字幕内容')
  const result = await llmAttempt(semanticPrompt(sentences), SEMANTIC_MAX_TOKENS, SEMANTIC_TIMEOUT_MS)
  return applySemanticSuggestions(words, sentences, parseSemanticSuggestions(result), selection)
}
