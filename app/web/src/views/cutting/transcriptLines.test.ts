import { describe, expect, it } from 'vitest'
import type { OralWord } from './oralWords'
import { buildTranscriptLines, currentWordIndex, skipIntervalsOf, visibleLines } from './transcriptLines'

const w = (text: string, start: number, end: number, extra: Partial<OralWord> = {}): OralWord => ({ text, start, end, ...extra })
const gap = (start: number, end: number): OralWord => ({ text: '', start, end, isGap: true, reason: 'silence' })

describe('buildTranscriptLines', () => {
  it('closes a line at a sentence mark; a long pause outside a line opens none', () => {
    const words = [w('好', 0, 0.3), w('。', 0.3, 0.4), gap(0.4, 1.9), w('我', 1.9, 2.2)]
    expect(buildTranscriptLines(words).map((line) => [line.id, line.indices, line.text, line.start, line.end])).toEqual([
      [1, [0, 1], '好。', 0, 0.4],
      [2, [3], '我', 1.9, 2.2],
    ])
  })

  it('lets a short pause extend the line and a pause of 1.2 s close it', () => {
    const words = [w('一', 0, 0.5), gap(0.5, 1.5), w('二', 1.5, 2), gap(2, 3.2), w('三', 3.2, 3.5)]
    expect(buildTranscriptLines(words).map((line) => [line.indices, line.end])).toEqual([[[0, 1, 2, 3], 3.2], [[4], 3.5]])
  })

  it('closes a line at 10 s and at 36 visible characters', () => {
    const long = [w('长', 0, 4), w('句', 4, 10), w('下', 10, 11)]
    expect(buildTranscriptLines(long).map((line) => line.indices)).toEqual([[0, 1], [2]])
    const many = Array.from({ length: 40 }, (_, i) => w(i % 2 ? '字' : ' 字', i * 0.1, i * 0.1 + 0.1))
    expect(buildTranscriptLines(many).map((line) => line.indices.length)).toEqual([36, 4])
  })
})

describe('visibleLines', () => {
  const words = [w('大', 0, 0.3), w('家', 0.3, 0.6), w('好', 0.6, 0.9), w('。', 0.9, 1), w('嗯', 1, 1.3), w('。', 1.3, 1.4), gap(1.4, 1.6)]
  const lines = buildTranscriptLines(words)
  const all = { preview: false, search: '', category: 'all' as const }

  it('in preview hides a fully selected line and rebuilds the rest from the unselected words', () => {
    const shown = visibleLines(lines, words, new Set([0, 4, 5]), { ...all, preview: true })
    expect(shown.map((view) => [view.line.id, view.indices, view.text, view.start, view.end])).toEqual([[1, [1, 2, 3], '家好。', 0.3, 1]])
  })

  it('in preview hides a line left with only pauses', () => {
    const shown = visibleLines(lines, words, new Set([4, 5]), { ...all, preview: true })
    expect(shown.map((view) => view.line.id)).toEqual([1])
  })

  it.each([
    ['a search text, lower-cased and trimmed', { ...all, search: '  家好 ' }, [1]],
    ['a category', { ...all, category: 'filler' as const }, [2]],
    ['a category nobody has', { ...all, category: 'repeat' as const }, []],
  ])('filters by %s', (_name, filter, ids) => {
    expect(visibleLines(lines, words, new Set(), filter).map((view) => view.line.id)).toEqual(ids)
  })
})

describe('currentWordIndex', () => {
  const words = [w('一', 1, 2), w('二', 2, 3), w('三', 5, 6)]
  it.each([
    [0.95, 0], [1.5, 0], [2.05, 0], [2.1, 1], [3.05, 1], [4.0, 1], [4.1, 2], [10, 2], [Number.NaN, -1],
  ])('at %s s is word %s', (time, index) => {
    expect(currentWordIndex(words, time)).toBe(index)
  })
  it('is -1 without words', () => {
    expect(currentWordIndex([], 1)).toBe(-1)
  })
})

describe('skipIntervalsOf', () => {
  it('groups consecutive selected words less than 0.1 s apart, starting 0.05 s early', () => {
    const words = [w('一', 1, 1.2), w('二', 1.25, 1.45), w('三', 1.5, 1.7), w('四', 3, 3.2), w('五', 3.25, 3.4)]
    const intervals = skipIntervalsOf(words, new Set([2, 0, 1, 4]))
    expect(intervals.map((interval) => [Math.round(interval.start * 100) / 100, interval.end])).toEqual([[0.95, 1.7], [3.2, 3.4]])
  })

  it('ignores indices that name no word', () => {
    expect(skipIntervalsOf([w('一', 1, 2)], new Set([5, -1]))).toEqual([])
  })
})
