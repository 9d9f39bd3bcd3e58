import { describe, expect, it } from 'vitest'
import type { OralWord } from './oralWords'
import {
  applySemanticSuggestions, carrySelection, parseSemanticSuggestions, semanticPrompt, semanticSentences,
} from './semantic'

const w = (text: string, start: number, end: number, extra: Partial<OralWord> = {}): OralWord => ({ text, start, end, ...extra })
const gap = (start: number, end: number): OralWord => ({ text: '', start, end, isGap: true, reason: 'silence' })

describe('semanticSentences', () => {
  it('closes at pauses and marks, at 8 s and at 40 counted characters, and drops blank sentences', () => {
    const words = [
      w('今天', 0, 0.5), w('聊', 0.5, 0.8), w('。', 0.8, 0.9), w('然后', 1, 1.5), gap(1.5, 2), w(' ', 2, 2.1), gap(2.1, 2.5),
      w('慢', 2.5, 6), w('慢', 6, 10.5), w('说', 10.5, 11),
    ]
    expect(semanticSentences(words).map((sentence) => [sentence.index, sentence.indices, sentence.text])).toEqual([
      [0, [0, 1, 2], '今天聊。'], [1, [3], '然后'], [2, [7, 8], '慢慢'], [3, [9], '说'],
    ])
    const punctuated = Array.from({ length: 45 }, (_, i) => w(i % 3 === 2 ? '，' : '字', i * 0.1, i * 0.1 + 0.1))
    // Marks do not count: forty characters are reached at the 60th word, so 45 words stay one sentence.
    expect(semanticSentences(punctuated)).toHaveLength(1)
    const letters = Array.from({ length: 41 }, (_, i) => w('a', i * 0.1, i * 0.1 + 0.1))
    expect(semanticSentences(letters).map((sentence) => sentence.indices.length)).toEqual([40, 1])
  })
})

describe('semanticPrompt', () => {
  it('is the fixed instructions, the compact answer format and one numbered line per sentence', () => {
    const prompt = semanticPrompt([
      { index: 0, indices: [0], start: 0, end: 1.234, text: '大家好。' },
      { index: 1, indices: [1], start: 1.5, end: 3, text: '今天讲剪辑' },
    ])
    expect(prompt).toBe([
      '你是短视频口播精剪师。请根据上下文判断每一句是否应该保留、删除或压缩。',
      '',
      '目标：',
      '1. 删除重复复述、绕圈铺垫、离题水话、没有信息增量的句子。',
      '2. 保留观点、事实、步骤、结论、转折、风险提示和必要上下文。',
      '3. 开头前 2 句和结尾后 2 句尽量保留，除非完全无意义。',
      '4. 拿不准时用 review，不要误删重要信息。',
      '',
      '只返回 JSON 数组，不要解释，不要 Markdown。每项格式：',
      '{"index":0,"action":"keep|delete|keep_partial|review","reason":"简短原因","refined_text":"仅 keep_partial 时填写"}',
      '',
      '待判断字幕：',
      '[0] 0.00~1.23 大家好。',
      '[1] 1.50~3.00 今天讲剪辑',
    ].join('\n'))
  })
})

describe('parseSemanticSuggestions', () => {
  it.each([
    ['a fenced answer', '```json\n[{"index": 1, "action": "delete", "reason": " 重复 "}]\n```',
      [{ index: 1, action: 'delete', reason: '重复', refinedText: '' }]],
    ['text around the array, camel-case refined text, an empty action', '结果如下：[{"index":"2","action":"keep_partial","refinedText":" 短 "},{"index":0,"action":""}] 完',
      [{ index: 2, action: 'keep_partial', reason: '', refinedText: '短' }, { index: 0, action: 'keep', reason: '', refinedText: '' }]],
    ['unknown actions, fractional and missing indices and non-objects dropped',
      '[{"index":0,"action":"remove"},{"index":1.5,"action":"delete"},{"action":"delete"},"x",{"index":3,"action":"review","refined_text":"r"}]',
      [{ index: 3, action: 'review', reason: '', refinedText: 'r' }]],
  ])('reads %s', (_name, result, suggestions) => {
    expect(parseSemanticSuggestions(result)).toEqual(suggestions)
  })

  it.each([
    ['no brackets', '都保留', '语义精剪返回格式异常：没有找到 JSON 数组'],
    ['brackets without JSON between them', '[不是 JSON]', '语义精剪返回格式异常：没有找到 JSON 数组'],
    ['an array of no objects', '[1] {"index":0}', '语义精剪没有返回有效建议'],
    ['an object holding arrays', '{"items":[{"index":0,"action":"delete"}],"other":[]}', '语义精剪返回格式异常：没有找到 JSON 数组'],
    ['nothing usable', '[{"index":0,"action":"drop"}]', '语义精剪没有返回有效建议'],
    ['an empty array', '[]', '语义精剪没有返回有效建议'],
  ])('refuses %s', (_name, result, message) => {
    expect(() => parseSemanticSuggestions(result)).toThrow(message)
  })
})

describe('applySemanticSuggestions', () => {
  const words = [
    w('大', 0, 0.2), w('家', 0.2, 0.4), w('好', 0.4, 0.6), w('。', 0.6, 0.7), gap(0.7, 1),
    w('一', 1, 1.1), w('二', 1.1, 1.2), w('三', 1.2, 1.3), w('四', 1.3, 1.4), w('五', 1.4, 1.5), gap(1.5, 2), w('六', 2, 2.5),
  ]
  const sentences = semanticSentences(words)

  it('deletes, compresses and marks for review on copies of the words, on top of the earlier selection', () => {
    const outcome = applySemanticSuggestions(words, sentences, [
      { index: 0, action: 'delete', reason: '开场废话', refinedText: '' },
      { index: 1, action: 'keep_partial', reason: '', refinedText: '四五' },
      { index: 2, action: 'review', reason: '存疑', refinedText: '' },
      { index: 9, action: 'delete', reason: '不存在', refinedText: '' },
      { index: 2, action: 'keep', reason: '', refinedText: '' },
    ], new Set([4]))
    expect([...outcome.selection].sort((a, b) => a - b)).toEqual([0, 1, 2, 3, 4, 5, 6, 7])
    expect(outcome.words[0]).toMatchObject({ suggestedDelete: true, action: 'delete', reason: '语义精剪：开场废话' })
    // Five words refined to two of five characters: ratio 0.6, floor(5 × 0.6) = 3 words cut.
    expect(outcome.words.slice(5, 10).map((word) => word.action)).toEqual(['keep_partial', 'keep_partial', 'keep_partial', 'review', 'review'])
    expect(outcome.selection.has(8)).toBe(false)
    expect(outcome.words[5].reason).toBe('语义精剪建议')
    expect(outcome.words[11]).toMatchObject({ action: 'review', reason: '语义精剪：存疑' })
    expect(outcome.summary).toBe('语义精剪建议 删除 1 句，压缩 1 句，复核 1 句')
    expect(words[0].action).toBeUndefined()
  })

  it.each([
    ['a refined text as long as the sentence', '一二三四五六七八九十', 0],
    ['an empty refined text', '', 0],
    ['a refined text of seven in ten', '一二三四五六七', 3],
    ['a ratio held at 0.8', '一', 8],
    ['a ratio held at 0.1 (95 of 100 characters kept)', 'x'.repeat(95), 10],
  ])('keep_partial with %s cuts %s words', (_name, refinedText, cut) => {
    const count = refinedText.length === 95 ? 100 : 10
    const long = Array.from({ length: count }, (_, i) => w(count === 100 ? 'y' : '字', i * 0.01, i * 0.01 + 0.01))
    const one = [{ index: 0, indices: long.map((_, i) => i), start: 0, end: count * 0.01, text: long.map((word) => word.text).join('') }]
    const outcome = applySemanticSuggestions(long, one, [{ index: 0, action: 'keep_partial', reason: '', refinedText }], new Set())
    expect(outcome.words.filter((word) => word.action === 'keep_partial')).toHaveLength(cut)
    expect(outcome.selection.size).toBe(cut)
  })
})

describe('carrySelection', () => {
  it('follows the selected words onto a rebuilt list by time and kind, and drops what lies beyond it', () => {
    const before = [w('大', 0, 0.5), gap(0.5, 1.5), w('家', 1.5, 2), w('好', 2, 2.5), w('啊', 2.5, 3)]
    // The rebuilt list: a breath pause split out of the old pause, one word fewer at the end.
    const after = [w('大', 0, 0.5), gap(0.5, 0.6), gap(0.6, 1.4), w('家', 1.5, 2), w('好', 2, 2.5)]
    expect([...carrySelection(before, new Set([1, 3, 4, 17]), after)].sort()).toEqual([1, 2, 4])
  })

  it('never selects a spoken word because it touches a selected pause', () => {
    const before = [w('大', 0, 0.5), gap(0.5, 1.5)]
    const after = [w('大', 0, 0.6), gap(0.6, 1.5)]
    expect([...carrySelection(before, new Set([1]), after)]).toEqual([1])
  })

  it('keeps an unchanged list unchanged', () => {
    const words = Array.from({ length: 50 }, (_, i) => w(String(i), i, i + 1))
    const picked = new Set([0, 7, 8, 49])
    expect(carrySelection(words, picked, words)).toEqual(picked)
  })
})
