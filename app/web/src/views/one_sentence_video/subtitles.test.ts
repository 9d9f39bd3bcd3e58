import { describe, expect, it } from 'vitest'
import { fitLinesToLength, linesFromText, mediaFileName, normaliseSegments, placeLines, readRecognitionReply, recognitionTargets, textPieces, voiceOverSummary } from './subtitles'

const fragments = (texts: string[], length = 0.3, gap = 0.1) => texts.map((text, i) => ({ start: i * (length + gap), end: i * (length + gap) + length, text }))

describe('recognition replies', () => {
  it('reads text and a timed list wherever the service puts them', () => {
    expect(readRecognitionReply(200, true, JSON.stringify({ success: true, data: { result: { text: ' 你好 ', sentences: [{ begin: 0, stop: 1, text: '你好' }] } } })))
      .toEqual({ success: true, text: '你好', segments: [{ begin: 0, stop: 1, text: '你好' }] })
    expect(readRecognitionReply(200, true, JSON.stringify({ text: '仅文本' })).segments).toEqual([])
  })

  it.each([
    [502, false, '<html>bad gateway</html>', '语音识别服务返回异常（HTTP 502），请检查接口地址是否正确'],
    [500, false, JSON.stringify({ message: '额度不足 sk-secret-key' }), '额度不足 [REDACTED]'],
    [200, true, JSON.stringify({ success: false, data: { message: '文件过大' } }), '文件过大'],
    [500, false, '', '语音识别服务处理失败（HTTP 500）'],
    [200, true, JSON.stringify({ success: true, text: '' }), '识别已返回成功，但没有识别到文字'],
  ])('fails HTTP %d with its message', (status, ok, body, message) => {
    expect(() => readRecognitionReply(status, ok, body, 'sk-secret-key')).toThrow(message)
  })

  it('names uploaded files from paths and URLs', () => {
    expect(mediaFileName('C:\\a\\b%20c.mp3')).toBe('b c.mp3')
    expect(mediaFileName('https://x/y/z.wav?sig=1#t')).toBe('z.wav')
    expect(mediaFileName('/a/%E0%A4%A.mp3')).toBe('%E0%A4%A.mp3')
    expect(mediaFileName('')).toBe('asr-audio.mp3')
  })
})

describe('segments', () => {
  it('merges ten one-character fragments into one sentence', () => {
    const lines = normaliseSegments(fragments(Array.from('一二三四五六七八九十'), 0.3, 0.1))
    expect(lines).toEqual([{ start: 0, end: 3.9, text: '一二三四五六七八九十' }])
  })

  it('closes a merged sentence after a full stop and keeps seven fragments apart', () => {
    const lines = normaliseSegments(fragments(['大', '家', '好。', '我', '是', '小', '王', '呀', '啊']))
    expect(lines.map((line) => line.text)).toEqual(['大家好。', '我是小王呀啊'])
    expect(normaliseSegments(fragments(Array.from('一二三四五六七')))).toHaveLength(7)
  })

  it('reads list segments as seconds and fills missing texts and ends', () => {
    expect(normaliseSegments([[1.5, 2.5, '甲'], [3, 4, 7, '乙'], { startTime: 5, text: '' }, 'x'])).toEqual([
      { start: 1.5, end: 2.5, text: '甲' }, { start: 3, end: 4, text: '乙' }, { start: 5, end: 5.8, text: '字幕 3' }, { start: 0, end: 0.8, text: '字幕 4' },
    ])
    expect(normaliseSegments({ not: 'a list' })).toEqual([])
  })

  it('places a video layer lines at 12 s within a 5 s window', () => {
    const lines = [{ start: 0, end: 2, text: 'a' }, { start: 4, end: 6, text: 'b' }, { start: 4.995, end: 6, text: 'c' }, { start: 1, end: 1, text: 'd' }]
    expect(placeLines(lines, { start: 12, window: 5 })).toEqual([{ start: 12, end: 14, text: 'a' }, { start: 16, end: 17, text: 'b' }])
  })

  it('recognises local video layers, the source first', () => {
    const targets = recognitionTargets({
      timelineLayers: [
        { id: 'v2', type: 'video', assetId: 'b', start: 3, end: 8 },
        { id: 'timeline_source_video', type: 'video', name: '主视频', assetId: 'a', start: 0, end: 9 },
        { id: 'template_x', type: 'video', assetId: 'a', start: 0, end: 1 },
        { id: 'v3', type: 'video', assetId: 'c', start: 1, end: 2 },
      ],
      assets: [{ id: 'a', src: '/v/a.mp4' }, { id: 'b', sourcePath: 'file:///v/b%20c.mp4' }, { id: 'c', src: 'https://x/c.mp4' }],
    })
    expect(targets).toEqual([
      { layerId: 'timeline_source_video', name: '主视频', start: 0, window: 9, localPath: '/v/a.mp4' },
      { layerId: 'v2', name: '视频素材', start: 3, window: 5, localPath: '/v/b c.mp4' },
    ])
  })
})

describe('lines from a text', () => {
  it('joins a numbering line with the next and keeps a 25-character sentence whole', () => {
    expect(textPieces('1.\n第一步打开软件')).toEqual(['1.第一步打开软件'])
    const long = '字'.repeat(25)
    expect(textPieces(long)).toEqual([long])
    expect(textPieces(`${'前'.repeat(12)}，${'后'.repeat(12)}。`)).toEqual([`${'前'.repeat(12)}，`, `${'后'.repeat(12)}。`])
  })

  it('spreads lines over the length with no pause budget when too short', () => {
    const lines = linesFromText('第一句。第二句！第三句？', 1)
    expect(lines).toHaveLength(3)
    expect(lines[1].start).toBe(lines[0].end)
    expect(lines.at(-1)).toMatchObject({ end: 1, tone: 'question' })
    const spaced = linesFromText('第一句。第二句。', 10)
    expect(spaced[1].start).toBeGreaterThan(spaced[0].end)
    expect(linesFromText('文字', 0)).toEqual([])
  })

  it('fits voice-over lines to the voice-over length', () => {
    const fitted = fitLinesToLength([{ start: 0, end: 5, text: 'a' }, { start: 5, end: 20, text: 'b' }, { start: 3, end: 2, text: 'x' }], 10)
    expect(fitted).toEqual([{ start: 0, end: 2.5, text: 'a' }, { start: 2.5, end: 10, text: 'b' }])
    expect(voiceOverSummary(' 十个 字\n', 0)).toBe('3 字 · 1 段')
    expect(voiceOverSummary('  ', 2)).toBe('等待文案')
  })
})
