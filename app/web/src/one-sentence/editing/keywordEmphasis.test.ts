import { describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'
import {
  DEFAULT_KEYWORD_STYLE, KEYWORD_STYLE_KEY, autoEmphasise, clearKeywords, dragRange, emphasiseLines, keywordPrompt, keywordStyleSignature,
  parseKeywordAnswer, readKeywordStyle, restyleKeywords, subtitleLines, toggleKeywordRange, writeKeywordStyle,
} from './keywordEmphasis'
import { createEditorSession } from './editorSession'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'

vi.mock('element-plus', () => ({ ElMessage: { info: vi.fn(), error: vi.fn(), success: vi.fn() } }))

const yellow = { color: '#FFD400' }

function line(index: number, text: string, extra: Partial<TimelineLayer> = {}): TimelineLayer {
  return {
    id: `timeline_subtitle_x_${index}`, type: 'text', name: `字幕 ${index + 1}`, content: text, resolvedText: text,
    rect: { x: 0, y: 0, width: 10, height: 10 }, style: {}, start: index, end: index + 1, trackId: 'text_timeline_track_1', ...extra,
  }
}

function composition(layers: TimelineLayer[], locked = false): OneSentenceComposition {
  return {
    schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 9,
    canvas: { width: 1080, height: 1920, aspectRatio: '9:16', fps: 30, background: '#000' },
    assets: [], shots: [], subtitleTimeline: [], moduleTimeline: [], timelineLayers: layers,
    trackStates: locked ? { text_timeline_track_1: { locked: true } } : undefined,
  } as OneSentenceComposition
}

describe('reading the model answer', () => {
  const expected = [{ index: 1, words: ['答案'] }, { index: 2, words: ['效率', '三步'] }]
  it.each([
    ['a plain object', '{"keywords":[{"index":1,"words":["答案"]},{"index":2,"words":["效率","三步"]}]}', expected],
    ['a json code fence inside prose', '好的：\n```json\n{"keywords":[{"index":1,"words":["答案"]},{"index":2,"words":["效率","三步"]}]}\n```\n以上', expected],
    ['object-number keys', '{"1": ["答案"], "2": {"keywords": ["效率", "三步"]}, "x": ["无"]}', expected],
    ['a bare array with other key names', '结果 [{"line": "1", "terms": ["答案"]}, {"no": 2.2, "keywords": ["效率", "三步"]}]', expected],
    ['the subtitles list, words cleaned', '{"subtitles":[{"id":1,"words":[" 答案 ","答案","一二三四五六七八九十一二三","", 7, "a", "b", "c"]}]}', [{ index: 1, words: ['答案', '7', 'a'] }]],
    ['nothing usable', '{"keywords":[{"index":0,"words":["答案"]},{"index":1,"words":[]}]}', []],
    ['no JSON at all', '这次没有合适的关键词', []],
  ])('%s', (_name, answer, entries) => {
    expect(parseKeywordAnswer(answer)).toEqual(entries)
  })

  it('a fenced answer listing 答案 twice styles each occurrence in line 1 once', () => {
    const lines = subtitleLines(composition([line(0, '答案就是：答案'), line(1, '答案不在这里')]))
    const entries = parseKeywordAnswer('```json\n{"keywords":[{"index":1,"words":["答案","答案"]},{"index":1,"words":["答案"]}]}\n```')
    const { patches, count } = emphasiseLines(lines, entries, yellow)
    expect(count).toBe(2)
    expect(patches).toEqual([{ layerId: 'timeline_subtitle_x_0', textRuns: [{ start: 0, end: 2, style: yellow }, { start: 5, end: 7, style: yellow }] }])
  })

  it('asks with the numbered lines after 字幕：', () => {
    const prompt = keywordPrompt(['大家好', '今天\n讲效率'])
    expect(prompt.endsWith('字幕：\n1. 大家好\n2. 今天 讲效率')).toBe(true)
    expect(prompt).toContain('{"keywords": [{"index": <字幕行号>, "words": ["关键词"]}]}')
  })
})

describe('the stored keyword style', () => {
  const storage = (value: string | null) => ({ getItem: (key: string) => (key === KEYWORD_STYLE_KEY ? value : null) })
  it.each([
    ['nothing stored', null],
    ['a JSON array', '[{"color":"#FF0000"}]'],
    ['not JSON', '{color: red'],
    ['a JSON text', '"#FF0000"'],
    ['an object without style values', '{"color": {"nested": 1}, "onclick": "x"}'],
    ['values of the wrong kind', '{"color": 255, "background": true, "fontSize": false, "underline": 1}'],
  ])('%s reads as the default', (_name, stored) => {
    expect(readKeywordStyle(storage(stored))).toEqual(DEFAULT_KEYWORD_STYLE)
  })

  it('keeps the run-style keys of a stored object and writes it back as JSON', () => {
    expect(readKeywordStyle(storage('{"color":"#FF0000","fontWeight":900,"underline":true,"extra":"x"}'))).toEqual({ color: '#FF0000', fontWeight: 900, underline: true })
    const written: Record<string, string> = {}
    writeKeywordStyle({ color: '#00FF00' }, { setItem: (key, value) => (written[key] = value) })
    expect(written[KEYWORD_STYLE_KEY]).toBe('{"color":"#00FF00"}')
  })

  it('signs a style by its set entries in key order', () => {
    expect(keywordStyleSignature({ fontWeight: 900, color: '#FFD400', background: ' ', strokeColor: null })).toBe('color=#FFD400&fontWeight=900')
  })
})

describe('marking, clearing and restyling', () => {
  it('a drag covers the characters it went over', () => {
    expect(dragRange([4, 2, 3])).toEqual([2, 5])
    expect(dragRange([])).toBeNull()
  })

  it('marks a range, and unmarks it when it is all coloured, keeping the other keys', () => {
    const text = '今天讲效率工具'
    const marked = toggleKeywordRange([{ start: 3, end: 5, style: { underline: true } }], text, 3, 5, yellow)
    expect(marked).toEqual([{ start: 3, end: 5, style: yellow }])
    const bold = [{ start: 3, end: 5, style: { color: '#FFD400', fontWeight: 900 } }]
    expect(toggleKeywordRange(bold, text, 3, 5, yellow)).toEqual([{ start: 3, end: 5, style: { fontWeight: 900 } }])
    // Half coloured: the whole range is marked.
    expect(toggleKeywordRange([{ start: 3, end: 4, style: yellow }], text, 3, 5, yellow)).toEqual([{ start: 3, end: 5, style: yellow }])
  })

  it('clears keyword runs only and restyles them all at once', () => {
    const lines = subtitleLines(composition([
      line(0, '答案就是效率', { textRuns: [{ start: 0, end: 2, style: { color: '#FFD400', underline: true } }, { start: 4, end: 6, style: yellow }] }),
      line(1, '没有重点', { textRuns: [{ start: 0, end: 2, style: { color: '#FF0000' } }] }),
    ]))
    expect(clearKeywords(lines, yellow)).toEqual({ count: 1, patches: [{ layerId: 'timeline_subtitle_x_0', textRuns: [{ start: 0, end: 2, style: { color: '#FFD400', underline: true } }] }] })
    expect(restyleKeywords(lines, yellow, { color: '#00FFFF', fontWeight: 900 })).toEqual([{
      layerId: 'timeline_subtitle_x_0',
      textRuns: [{ start: 0, end: 2, style: { color: '#FFD400', underline: true } }, { start: 4, end: 6, style: { color: '#00FFFF', fontWeight: 900 } }],
    }])
  })

  it('orders subtitle lines by start, then end, and ignores other text layers', () => {
    const layers = [line(2, 'c'), line(0, 'a', { end: 5 }), line(0, 'b', { id: 'timeline_subtitle_y', end: 2 }), { ...line(1, 'x'), id: 'timeline_text_1' }]
    expect(subtitleLines(composition(layers)).map((item) => item.text)).toEqual(['b', 'a', 'c'])
  })
})

describe('automatic emphasis', () => {
  it('asks with 2000 tokens and 90 s and commits every line at once', async () => {
    const session = createEditorSession(shallowRef(composition([line(0, '答案就是效率'), line(1, '三步上手')])))
    const commits: string[] = []
    session.onCommit((_next, _previous, options) => commits.push(options.reason ?? ''))
    const call = vi.fn(async () => '{"keywords":[{"index":1,"words":["答案","效率"]},{"index":2,"words":["三步"]}]}')
    expect(await autoEmphasise(session, yellow, call)).toEqual({ kind: 'success', message: '已自动标出 3 处重点' })
    expect(call).toHaveBeenCalledWith(expect.stringContaining('1. 答案就是效率\n2. 三步上手'), 2000, 90000)
    expect(commits).toEqual(['keywords'])
    expect(session.composition.value!.timelineLayers.map((layer) => layer.textRuns)).toEqual([
      [{ start: 0, end: 2, style: yellow }, { start: 4, end: 6, style: yellow }], [{ start: 0, end: 2, style: yellow }],
    ])
  })

  it.each([
    ['no lines', [], async () => '', '当前没有可分析的字幕'],
    ['nothing usable', [line(0, '答案')], async () => '{"keywords":[{"index":1,"words":["不在句中"]}]}', '这次没有挑出可用的重点词，可以手动拖选划重点'],
    ['a failure with a message', [line(0, '答案')], async () => { throw new Error('额度不足') }, '自动划重点失败：额度不足'],
    ['a failure without one', [line(0, '答案')], async () => { throw new Error('') }, '自动划重点失败，请重试'],
  ])('%s', async (_name, layers, call, message) => {
    const session = createEditorSession(shallowRef(composition(layers as TimelineLayer[])))
    expect((await autoEmphasise(session, yellow, call as never)).message).toBe(message)
  })

  it('a locked subtitle track refuses the emphasis', async () => {
    const session = createEditorSession(shallowRef(composition([line(0, '答案')], true)))
    expect(await autoEmphasise(session, yellow, async () => '{"1":["答案"]}')).toEqual({ kind: 'warning', message: '该轨道已锁定，请先解锁再操作' })
    expect(session.composition.value!.timelineLayers[0].textRuns).toBeUndefined()
  })
})
