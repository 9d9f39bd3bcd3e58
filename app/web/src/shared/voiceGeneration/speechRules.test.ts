import { describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { serverOrigin } from '@/config/localConfig'
import {
  DEFAULT_READING_INSTRUCTION, applyDialectInstruction, cleanScriptForSpeech, estimateSpeechSeconds, formatDurationZh, instructionWidth,
  pauseModeInstruction, sanitizeSpeechText, stripListMarker, withPauseMode,
} from './speechText'
import listMarkerRule from './listMarkerRule.json'
import { distributeSubtitleLines, fitSegmentsToDuration, segmentsArePlausible, splitSubtitleLines, timelineFromReply } from './subtitleTimeline'
import { chunkSpan, normalizeAudioChunks, normalizeTtsReply } from './ttsReply'
import { fileNameFromPath, resolveAudioUrl } from './remoteMedia'

describe('script cleaning', () => {
  // The table the back end's tests run as well.
  it.each(listMarkerRule.lines)('the shared rule strips %j to %j', (line, expected) => {
    expect(stripListMarker(line)).toBe(expected)
  })

  it.each(listMarkerRule.texts)('the shared rule prepares %j as %j, here and in the back end', (text, expected) => {
    expect(sanitizeSpeechText(text)).toBe(expected)
    expect(cleanScriptForSpeech(text)).toBe(expected)
  })

  const scripts: [string, string][] = [
    ['第一、开场白', '开场白'],
    ['A 先说结论', '先说结论'],
    ['① 第一步很重要', '第一步很重要'],
    ['先说结论。2、再讲原因', '先说结论。再讲原因'],
    // Numbers that are content keep their start.
    ['1.2 倍速', '1.2 倍速'],
    ['100元就够了', '100元就够了'],
    ['一个人也能拍', '一个人也能拍'],
    ['涨了 3.5 倍。第二个人来了', '涨了 3.5 倍。第二个人来了'],
    ['  \r\n你好  \r\n  世界  ', '你好世界'],
    // What is left once a marker goes is looked at again.
    ['1. A 方案', '方案'],
    ['ab 1、好', '好'],
  ]
  it.each(scripts)('%j becomes %j, which the back end speaks as it is', (input, expected) => {
    const script = cleanScriptForSpeech(input)
    expect(script).toBe(expected)
    expect(sanitizeSpeechText(script)).toBe(script)
  })

  it('leaves nothing for the back end to strip once pauses are off', () => {
    for (const input of ['ab！', '第 一，好', 'A。 B，说']) {
      const script = cleanScriptForSpeech(input, false)
      expect(sanitizeSpeechText(script)).toBe(script)
    }
  })

  it('drops punctuation, quotes and blanks when pauses are off', () => {
    expect(cleanScriptForSpeech('你好，世界！', false)).toBe('你好世界')
    expect(cleanScriptForSpeech('他说：“来 (快) 《书》…”', false)).toBe('他说来快书')
  })
})

describe('estimate, width, pause and dialect rules', () => {
  it('estimates by weight and speed, and formats durations', () => {
    expect(estimateSpeechSeconds('', 1)).toBe(0)
    expect(estimateSpeechSeconds('一'.repeat(486), 1)).toBe(180)
    expect(estimateSpeechSeconds('一'.repeat(487), 1)).toBe(181)
    expect(estimateSpeechSeconds('一'.repeat(486), 2)).toBe(90)
    expect(estimateSpeechSeconds('一'.repeat(27), 0.1)).toBe(40) // never below 0.25
    expect(estimateSpeechSeconds('一'.repeat(27), 'fast')).toBe(10)
    expect(estimateSpeechSeconds('ab', 1)).toBe(1)
    expect([0, 45.4, 181, 600].map(formatDurationZh)).toEqual(['', '45秒', '3分01秒', '10分00秒'])
  })

  it('measures instruction width with Han characters counting two', () => {
    expect(instructionWidth('字'.repeat(51))).toBe(102)
    expect(instructionWidth('ab 字')).toBe(5)
  })

  it('turns the instruction into continuous reading without pauses', () => {
    expect(pauseModeInstruction(DEFAULT_READING_INSTRUCTION, true)).toBe(DEFAULT_READING_INSTRUCTION)
    expect(pauseModeInstruction(DEFAULT_READING_INSTRUCTION, false)).toBe('请用自然清晰的风格朗读。连续读，不按标点停顿。')
    expect(pauseModeInstruction('', false)).toBe('连续读，不按标点停顿。')
    expect(withPauseMode({ instructions: '慢一点。', model: 'm' }, false)).toEqual({
      instructions: '慢一点。', model: 'm', instruction: '慢一点。连续读，不按标点停顿。', chunkMaxChars: 2000, longTextChunkMaxChars: 2000,
    })
    expect(withPauseMode({ instruction: ' 慢一点 ' }, true)).toEqual({ instruction: '慢一点' })
  })

  it.each([
    ['zh-sichuan', '', '全程成都四川话，摆龙门阵口语，语气松弛亲和，保持音色语速停顿。'],
    ['zh-beijing', DEFAULT_READING_INSTRUCTION, '请用北京话表达。'],
    ['zh-sichuan', '用四川话讲，轻松点', '用四川话讲，轻松点'],
    ['zh-chongqing', '川渝话口播', '川渝话口播'],
    ['zh-guangdong', '语速慢一点', '请全程用粤语表达。语速慢一点'],
    ['xx-unknown', ' 原样 ', '原样'],
  ])('dialect %s over %j', (key, instruction, expected) => {
    expect(applyDialectInstruction(key, instruction)).toBe(expected)
  })
})

describe('subtitle time line', () => {
  it('cuts lines at sentences and packs long ones from their clauses', () => {
    expect(splitSubtitleLines('你好。今天 讲剪辑！')).toEqual(['你好。', '今天讲剪辑！'])
    expect(splitSubtitleLines('1.\n开场白\n结尾')).toEqual(['1.开场白', '结尾'])
    const long = '这是一段比较长的句子，它会被切成几行字幕，每行不超过十八个字，方便观看。'
    const lines = splitSubtitleLines(long)
    expect(lines.join('')).toBe(long)
    expect(lines.length).toBeGreaterThan(1)
    expect(lines.every((line) => [...line].length <= 18)).toBe(true)
  })

  it('spreads lines by weight over the duration', () => {
    const spread = distributeSubtitleLines('你好\n今天讲剪辑呀', 6)
    expect(spread.map((segment) => [segment.start, segment.end])).toEqual([[0, 1.5], [1.5, 6]])
    expect(distributeSubtitleLines('你好', 0)).toEqual([])
  })

  it('scales overrunning segments and drops bad or tiny ones', () => {
    const fitted = fitSegmentsToDuration([{ text: 'a', start: 0, end: 7 }, { text: 'b', start: 7, end: 14 }], 'ab', 10)
    expect(fitted.map((segment) => [segment.start, segment.end])).toEqual([[0, 5], [5, 10]])
    expect(segmentsArePlausible(fitted, 10)).toBe(true)
    const cleaned = fitSegmentsToDuration([{ start: 'x', end: 2 }, { start: 3, end: 3.01 }, { start: -1, end: 1 }, { start: 2, end: 1 }], 's', 10)
    expect(cleaned.map((segment) => [segment.start, segment.end])).toEqual([[0, 1]])
    expect(fitSegmentsToDuration([{ start: 5, end: 4 }], '你好。', 4).map((segment) => segment.end)).toEqual([4])
    const unchanged = [{ start: 0, end: 99 }]
    expect(fitSegmentsToDuration(unchanged, '', Number.NaN)).toBe(unchanged)
  })

  it.each([
    [[{ start: 0, end: 6 }], 10, false],
    [[{ start: 0, end: 7.5 }], 10, true],
    [[{ start: 0, end: 10.3 }], 10, true],
    [[{ start: 0, end: 10.31 }], 10, false],
    [[{ start: 0, end: 0.5 }], 2, true],
    [[], 10, false],
    [[{ start: 0, end: 1 }], 0, false],
  ])('plausibility of %j for %s s is %s', (segments, duration, expected) => {
    expect(segmentsArePlausible(segments, duration)).toBe(expected)
  })

  it('reads timed items from a recognition reply, milliseconds included', () => {
    const reply = { data: { result: { sentences: [
      { begin_time: 1500, end_time: 3000, text: ' 再见 ' }, { begin_time: 0, end_time: 400, text: '1.' }, { start: 400, end: 1500, text: '你好' },
    ] } } }
    expect(timelineFromReply(reply, 4)).toEqual([
      { text: '1.你好', start: 0, end: 1.5, tone: 'statement' }, { text: '再见', start: 1.5, end: 3, tone: 'statement' },
    ])
  })
})

describe('speech replies', () => {
  it('keeps chunks with a path and a length, ordered by start', () => {
    const chunks = normalizeAudioChunks([
      { filePath: 'b.wav', start: 2, duration: 2 }, { audioUrl: 'a.wav', start: 0, plannedDuration: 2, fileSize: 0 },
      { filePath: 'no-length.wav', start: 4 }, { duration: 1 }, 'junk',
    ])
    expect(chunks).toEqual([
      { index: 2, filePath: 'a.wav', audioUrl: 'a.wav', start: 0, duration: 2, plannedDuration: 2 },
      { index: 1, filePath: 'b.wav', audioUrl: 'b.wav', start: 2, duration: 2, plannedDuration: 2 },
    ])
    expect(chunkSpan(chunks)).toBe(4)
    expect(normalizeAudioChunks(null)).toEqual([])
  })

  it('finds the audio, its segments and chunks wherever the source put them', () => {
    const reply = normalizeTtsReply({
      success: true, result: { fileUrl: 'file:///C:/a.mp3', format: 'mp3', duration: '3.5', data: { segments: [{ start: 0, end: 1 }] } },
      audioChunks: [{ filePath: 'c.wav', duration: 1 }],
    })
    expect(reply).toMatchObject({ fileUrl: 'file:///C:/a.mp3', format: 'mp3', duration: 3.5, subtitleSegments: [{ start: 0, end: 1 }] })
    expect(reply.audioChunks).toHaveLength(1)
    expect(normalizeTtsReply({ audioBase64: 'UklGRg==', duration: 0 })).toMatchObject({ audioBase64: 'UklGRg==', duration: undefined })
  })
})

describe('media addresses', () => {
  it.each([
    ['', ''],
    ['"http://localhost:3000/tts-audio/a.mp3"', `${serverOrigin}/tts-audio/a.mp3`],
    ['`http://127.0.0.1:9/x.wav`', `${serverOrigin}/x.wav`],
    ['https://cdn.example.com/a.mp3', 'https://cdn.example.com/a.mp3'],
    ['blob:abc', 'blob:abc'],
    ['data:audio/wav;base64,AA', 'data:audio/wav;base64,AA'],
    ['C:\\Users\\me\\a b.wav', 'asset://localhost/C%3A/Users/me/a%20b.wav'],
    ['file:///C:/Users/me/a%20b.wav', 'asset://localhost/C%3A/Users/me/a%20b.wav'],
    ['/home/me/voice.wav', 'asset://localhost/home/me/voice.wav'],
    ['/tts-audio/a.mp3', `${serverOrigin}/tts-audio/a.mp3`],
    ['voice-samples/a.wav', `${serverOrigin}/voice-samples/a.wav`],
  ])('resolveAudioUrl(%j) is %j', (input, expected) => {
    expect(resolveAudioUrl(input)).toBe(expected)
  })

  it('names files from paths and URLs', () => {
    expect(fileNameFromPath('https://x/y/%E5%A3%B0.wav?sig=1#t')).toBe('声.wav')
    expect(fileNameFromPath('C:\\a\\b.mp4')).toBe('b.mp4')
    expect(fileNameFromPath('', 'audio.wav')).toBe('audio.wav')
  })
})
