import { describe, expect, it } from 'vitest'
import {
  buildOralWordsFromAsr, classifyOralWord, formatClock, formatSecondsText, mergeTimeRanges, readAsrReply, tokenize, type OralWord,
} from './oralWords'

const spoken = (words: OralWord[]) => words.filter((word) => !word.isGap)
const round = (value: number) => Math.round(value * 1000) / 1000
const times = (words: OralWord[]) => words.map((word) => [word.text, round(word.start), round(word.end), !!word.isGap])

describe('clocks', () => {
  it.each([
    [0, '00:00'], [undefined, '00:00'], [Number.NaN, '00:00'], ['12', '00:00'], [59.9, '00:59'], [61, '01:01'], [3725, '62:05'],
    [-3, '00:00'],
  ])('formatClock(%s) is %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text)
  })

  it.each([
    [0, '0.0秒'], [12.34, '12.3秒'], [59.94, '59.9秒'], [60, '1分0.0秒 (60.0s)'], [75.25, '1分15.3秒 (75.3s)'], [3725, '62分5.0秒 (3725.0s)'],
  ])('formatSecondsText(%s) is %s', (seconds, text) => {
    expect(formatSecondsText(seconds)).toBe(text)
  })
})

describe('mergeTimeRanges', () => {
  it.each([
    ['empty', [], 0.2, []],
    ['sorted and joined within the tolerance', [{ start: 3, end: 4 }, { start: 0, end: 1 }, { start: 1.2, end: 2 }], 0.2,
      [{ start: 0, end: 2 }, { start: 3, end: 4 }]],
    ['a range inside another keeps the larger end', [{ start: 0, end: 5 }, { start: 1, end: 2 }], 0.2, [{ start: 0, end: 5 }]],
    ['a gap above the tolerance stays', [{ start: 0, end: 1 }, { start: 1.3, end: 2 }], 0.2, [{ start: 0, end: 1 }, { start: 1.3, end: 2 }]],
    ['a tolerance of zero joins only touching ranges', [{ start: 0, end: 1 }, { start: 1, end: 2 }, { start: 2.1, end: 3 }], 0,
      [{ start: 0, end: 2 }, { start: 2.1, end: 3 }]],
  ])('%s', (_name, ranges, tolerance, merged) => {
    expect(mergeTimeRanges(ranges, tolerance)).toEqual(merged)
  })
})

describe('classifyOralWord', () => {
  const word = (text: string, extra: Partial<OralWord> = {}): OralWord => ({ text, start: 0, end: 1, ...extra })
  it.each([
    [word('', { isGap: true, reason: 'repeat' }), 'silence'],
    [word(' 嗯 '), 'filler'],
    [word('EMM'), 'filler'],
    [word('好', { reason: '句首填充词' }), 'filler'],
    [word('好', { reason: 'Filler word' }), 'filler'],
    [word('我们', { reason: '口误重说' }), 'repeat'],
    [word('我们', { reason: '句内重复，建议复核 REPEAT' }), 'repeat'],
    [word('我', { reason: '卡顿' }), 'stutter'],
    [word('我', { reason: 'Stutter' }), 'stutter'],
    [word('然后', { reason: '残句' }), 'incomplete'],
    [word('然后', { reason: '与上一句高度相似，建议复核' }), 'other'],
    [word('嗯嗯'), 'other'],
  ])('%o is %s', (input, category) => {
    expect(classifyOralWord(input)).toBe(category)
  })
})

describe('readAsrReply', () => {
  it.each([
    ['a plain string reply', '  你好  ', '你好', 0],
    ['text and segments on the top', { text: '你好', segments: [{ start: 0, end: 1 }] }, '你好', 1],
    ['through data.result', { data: { result: { text: ' 内层 ', sentences: [{ start: 0, end: 1, text: '内层' }] } } }, '内层', 1],
    ['the first of results', { results: [{ transcript: '第一' }, { transcript: '第二' }] }, '第一', 0],
    ['the results of data', { data: { results: [{ content: '数据', words: [[0, 1, '数']] }] } }, '数据', 1],
    ['data of result', { result: { data: { utterance: '结果', timestamps: [[0, 1]] } } }, '结果', 1],
    ['a string result of a candidate', { data: { result: '字符串结果' } }, '字符串结果', 0],
    ['an empty segment list is passed over', { segments: [], data: { words: [{ start: 0, end: 1 }] } }, '', 1],
    ['neither text nor segments', { success: true, data: null }, '', 0],
    ['not an object', 42, '', 0],
  ])('%s', (_name, reply, text, segmentCount) => {
    const read = readAsrReply(reply)
    expect(read.text).toBe(text)
    expect(read.segments).toHaveLength(segmentCount)
  })
})

describe('tokenize', () => {
  it.each([
    ['你好，world 2024', ['你', '好', '，', 'world', '2024']],
    ['Hi5 次', ['Hi', '5', '次']],
    ['  ', []],
    ['A/B!', ['A', '/', 'B', '!']],
  ])('%s', (text, tokens) => {
    expect(tokenize(text)).toEqual(tokens)
  })
})

describe('buildOralWordsFromAsr', () => {
  it('spreads a segment evenly over its tokens, the last ending at the segment end', () => {
    const words = spoken(buildOralWordsFromAsr('', [{ start: 1, end: 2, text: '你好吗' }], 3))
    expect(words.map((word) => word.text)).toEqual(['你', '好', '吗'])
    expect(words[0].end - words[0].start).toBeCloseTo(1 / 3, 9)
    expect(words[2].end).toBe(2)
  })

  it.each([
    ['milliseconds above 1000', [{ start: 1500, end: 2300, text: '好' }], 60, [1.5, 2.3]],
    ['milliseconds above three times the duration', [{ start: 12, end: 15, text: '好' }], 3, [0.012, 0.015]],
    ['seconds otherwise', [{ start: 1.5, end: 2.5, text: '好' }], 60, [1.5, 2.5]],
    ['array segments', [[0.5, 1, '好']], 60, [0.5, 1]],
    ['startTime and endTime', [{ startTime: 2, endTime: 3, word: '好' }], 60, [2, 3]],
    ['begin and finish', [{ begin: 2, finish: 3, content: '好' }], 60, [2, 3]],
    ['from and to', [{ from: 2, to: 3, sentence: '好' }], 60, [2, 3]],
    ['a timestamp pair', [{ timestamp: [2, 3], value: '好' }], 60, [2, 3]],
    ['a timestamps pair after an unusable timestamp', [{ timestamp: ['x'], timestamps: [2, 3], text: '好' }], 60, [2, 3]],
  ])('reads %s', (_name, segments, duration, [start, end]) => {
    const [word] = spoken(buildOralWordsFromAsr('', segments, duration))
    expect(word.start).toBeCloseTo(start, 9)
    expect(word.end).toBeCloseTo(end, 9)
  })

  it('skips segments without times, with end before start, or without tokens', () => {
    const words = buildOralWordsFromAsr('', [
      { start: 0, text: '缺' }, { start: 2, end: 1, text: '倒' }, { start: 1, end: 1, text: '零' }, { start: 0, end: 1, text: '  ' },
      { start: 0, end: 'x', text: '字' }, { start: 0.1, end: 0.5, text: '留' },
    ], 1)
    expect(times(words)).toEqual([['留', 0.1, 0.5, false], ['', 0.5, 1, true]])
  })

  it('puts gaps of 0.2 s or more between the words and after the last one', () => {
    const words = buildOralWordsFromAsr('', [
      { start: 0.5, end: 1, text: '一' }, { start: 1.1, end: 1.5, text: '二' }, { start: 1.7, end: 2, text: '三' },
    ], 3)
    expect(times(words)).toEqual([
      ['', 0, 0.5, true], ['一', 0.5, 1, false], ['二', 1.1, 1.5, false], ['', 1.5, 1.7, true], ['三', 1.7, 2, false], ['', 2, 3, true],
    ])
    expect(words[0].reason).toBe('silence')
  })

  it('opens with no gap when the first word starts within 0.2 s, and ends with none when the last reaches the duration', () => {
    const words = buildOralWordsFromAsr('', [{ start: 0.1, end: 2.9, text: '好' }], 3)
    expect(times(words)).toEqual([['好', 0.1, 2.9, false]])
  })

  it('gives segments without text the tokens of the whole text when there are as many', () => {
    const words = spoken(buildOralWordsFromAsr('你好，world', [
      { start: 0, end: 0.5 }, { start: 0.5, end: 1 }, { start: 1, end: 1.2 }, { start: 1.2, end: 2 },
    ], 2))
    expect(words.map((word) => word.text)).toEqual(['你', '好', '，', 'world'])
  })

  it('sorts the words by start and keeps a gap measured from the furthest end', () => {
    const words = buildOralWordsFromAsr('', [{ start: 2, end: 2.5, text: '后' }, { start: 0, end: 1.9, text: '前' }, { start: 0.1, end: 0.2, text: '中' }], 2.5)
    expect(times(words)).toEqual([['前', 0, 1.9, false], ['中', 0.1, 0.2, false], ['后', 2, 2.5, false]])
  })

  it.each([
    ['no segments and no text: one gap over the whole duration', '', 30, [['', 0, 30, true]]],
    ['no segments and a text of four tokens: D / 4 each', '你好世界', 8, [['你', 0, 2, false], ['好', 2, 4, false], ['世', 4, 6, false], ['界', 6, 8, false]]],
    ['the default duration is 60 s', '', undefined, [['', 0, 60, true]]],
  ])('%s', (_name, text, duration, expected) => {
    expect(times(buildOralWordsFromAsr(text, [], duration))).toEqual(expected)
  })
})
