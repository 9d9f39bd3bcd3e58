import { describe, expect, it } from 'vitest'
import {
  applyRichTextStyle, isEmptyRunStyle, normalizeRichTextRuns, remapRichTextRuns, richTextRunsSignature, richTextStyleAt, withRemappedRuns,
} from './richText'
import { applyLayerPatch } from './layerPatch'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'

const yellow = { color: '#FFD400' }
const red = { color: '#FF0000' }

describe('normalising runs', () => {
  it('merges touching runs whose styles are the same once canonical', () => {
    const runs = [{ start: 2, end: 4, style: { color: '#FFD400 ' } }, { start: 0, end: 2, style: { color: '#ffd400' } }]
    expect(normalizeRichTextRuns(runs, 'abcdef')).toEqual([{ start: 0, end: 4, style: { color: '#ffd400' } }])
  })

  it.each([
    ['fractions widen outward and clamp to the text', [{ start: -1.5, end: 2.2, style: red }], [{ start: 0, end: 3, style: red }]],
    ['past the end is cut, empty ranges go', [{ start: 3, end: 9, style: red }, { start: 5, end: 6, style: red }], [{ start: 3, end: 4, style: red }]],
    ['empty styles go', [{ start: 0, end: 2, style: { color: ' ', fontSize: 0, fontStyle: 'bold' } }, { start: 1, end: 2 }], []],
    ['overlapping runs of other styles both stay', [{ start: 0, end: 3, style: red }, { start: 1, end: 2, style: yellow }],
      [{ start: 0, end: 3, style: red }, { start: 1, end: 2, style: yellow }]],
    ['a gap keeps runs of one style apart', [{ start: 0, end: 1, style: red }, { start: 2, end: 3, style: { color: '#ff0000' } }],
      [{ start: 0, end: 1, style: red }, { start: 2, end: 3, style: { color: '#ff0000' } }]],
    ['not a list', 'runs', []],
  ])('%s', (_name, runs, expected) => {
    expect(normalizeRichTextRuns(runs, 'abcd')).toEqual(expected)
  })

  it('counts characters as code points after unifying line breaks', () => {
    // "😀" is two UTF-16 units but one character; "\r\n" is one.
    expect(normalizeRichTextRuns([{ start: 0, end: 9, style: red }], '😀a\r\nb')).toEqual([{ start: 0, end: 4, style: red }])
  })

  it('knows an empty style', () => {
    expect([{}, { color: null, background: '' }, { fontSize: -3 }, { fontStyle: 'oblique' }, null].map(isEmptyRunStyle)).toEqual([true, true, true, true, true])
    expect([{ fontSize: 12 }, { underline: false }, { fontStyle: 'normal' }].map(isEmptyRunStyle)).toEqual([false, false, false])
  })
})

describe('applying a style', () => {
  it('an empty style over [1,3) of a run [0,5) leaves [0,1) and [3,5)', () => {
    expect(applyRichTextStyle([{ start: 0, end: 5, style: red }], 'abcde', 1, 3, {})).toEqual([
      { start: 0, end: 1, style: red }, { start: 3, end: 5, style: red },
    ])
  })

  it('replaces what lay under the range and merges with equal neighbours', () => {
    const runs = [{ start: 0, end: 2, style: yellow }, { start: 2, end: 6, style: red }]
    expect(applyRichTextStyle(runs, 'abcdefgh', 2, 4, { color: '#ffd400' })).toEqual([
      { start: 0, end: 4, style: yellow }, { start: 4, end: 6, style: red },
    ])
  })

  it('an empty range only normalises', () => {
    expect(applyRichTextStyle([{ start: 1, end: 9, style: red }], 'abc', 2, 2, yellow)).toEqual([{ start: 1, end: 3, style: red }])
  })

  it('reads the style at an index as a copy', () => {
    const runs = [{ start: 1, end: 3, style: red }]
    const style = richTextStyleAt(runs, 'abcd', 2)!
    style.color = 'x'
    expect(runs[0].style.color).toBe('#FF0000')
    expect(richTextStyleAt(runs, 'abcd', 3)).toBeNull()
  })
})

describe('remapping runs after an edit', () => {
  it('今天天气 to 今天好天气 shifts [2,4) to [3,5) and keeps [0,2)', () => {
    const runs = [{ start: 0, end: 2, style: red }, { start: 2, end: 4, style: yellow }]
    expect(remapRichTextRuns(runs, '今天天气', '今天好天气')).toEqual([{ start: 0, end: 2, style: red }, { start: 3, end: 5, style: yellow }])
  })

  it.each([
    // old text, new text, run, expected
    ['a run wholly inside the replaced stretch goes', 'abcdef', 'abXYef', [2, 4], []],
    ['a run into the stretch ends where the new text ends', 'abcdef', 'abXYZef', [1, 3], [1, 5]],
    ['a run out of the stretch starts where it starts', 'abcdef', 'abXef', [3, 6], [2, 5]],
    ['a run across the stretch spans the new text', 'abcdef', 'abXYZWef', [1, 5], [1, 7]],
    ['deleting before a run pulls it in', 'abcdef', 'cdef', [2, 4], [0, 2]],
    ['typing at the end leaves the run', 'abcd', 'abcdxyz', [1, 3], [1, 3]],
  ])('%s', (_name, before, after, [start, end], expected) => {
    const remapped = remapRichTextRuns([{ start, end, style: red }], before, after)
    expect(remapped.map((run) => [run.start, run.end])).toEqual(expected.length ? [expected] : [])
  })

  it('equal texts keep the runs as they are', () => {
    const runs = [{ start: 0, end: 9, style: red }]
    expect(remapRichTextRuns(runs, 'a\r\nb', 'a\nb')).toEqual(runs)
  })

  it('a content patch carries the runs along; a patch that sets runs keeps its own', () => {
    const layer = { id: 't', type: 'text', content: '今天天气', resolvedText: '今天天气', textRuns: [{ start: 2, end: 4, style: yellow }] }
    expect(withRemappedRuns(layer, { content: '今天好天气' }).textRuns).toEqual([{ start: 3, end: 5, style: yellow }])
    expect(withRemappedRuns(layer, { content: 'x', textRuns: [] }).textRuns).toEqual([])
    const composition = { canvas: { width: 1080, height: 1920 }, timelineLayers: [{ ...layer, rect: { x: 0, y: 0, width: 1, height: 1 }, style: {}, start: 0, end: 1 }] } as unknown as OneSentenceComposition
    const outcome = applyLayerPatch(composition, 't', { content: '今天好天气', resolvedText: '今天好天气' })
    expect(outcome.kind === 'commit' && outcome.composition.timelineLayers[0].textRuns).toEqual([{ start: 3, end: 5, style: yellow }])
  })
})

describe('runs signature', () => {
  it('writes canonical values in key order and is empty for no runs', () => {
    const runs = [{ start: 0, end: 2, style: { fontWeight: '899.6', color: ' #ffd400', underline: 'true', strokeWidth: -2, fontStyle: 'oblique' } }]
    expect(richTextRunsSignature(runs, 'abc')).toBe('0-2-color=#FFD400,strokeWidth=0,fontWeight=900,underline=true')
    expect(richTextRunsSignature([], 'abc')).toBe('')
  })
})
