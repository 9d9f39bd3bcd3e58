// The pure rules of the voice pages: clone-model resolution and the audio
// rules of the add-voice dialog, the dialect page's texts and clone job, the
// extractor's speech ranges and the converter's arguments.
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import '@/testing/testServer'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { resolveCloneModel, resolveCloneSynthModel } from '@/components/voice/voiceOptions'
import {
  analyzeWave, clampTrim, cloneFailureText, durationAcceptable, durationMessage, encodeWav16, initialTrim, isVoiced, trimAfterClick,
} from '@/components/voice/voiceAudio'
import { extractSpeechRanges } from '@/views/video_audio_extractor/speechRanges'
import { clampRange, dragRange } from '@/views/video_audio_extractor/useAudioExtractor'
import { convertArguments, type ConvertSettings } from '@/views/video_converter/useVideoConverter'
import { cleanConfigName, cleanTargetText, configLabel, normalizeConfig } from './dialectText'
import { runDialectCloneJob, type CloneJobInput } from './dialectCloneJob'

describe('clone models', () => {
  it.each([
    [{ aliyunVoiceId: 'cosyvoice-v3.5-plus-abc' }, undefined, 'cosyvoice-v3.5-plus'],
    [{ aliyunVoiceId: 'qwen-tts-vc-abc' }, undefined, 'qwen3-tts-vc-2026-01-22'],
    [{ aliyunVoiceId: 'qwen3-tts-vc-abc' }, undefined, 'qwen3-tts-vc-2026-01-22'],
    [{ aliyunVoiceId: 'cosyvoice-v3-flash-x' }, undefined, 'cosyvoice-v3-flash'],
    [{ aliyunVoiceId: '', targetModel: 'qwen-audio-3.0-tts-flash' }, undefined, 'qwen-audio-3.0-tts-flash'],
    [{ aliyunVoiceId: 'other', targetModel: 'qwen-tts-vc' }, undefined, 'qwen3-tts-vc-2026-01-22'],
    [{ targetModel: 'qwen3-tts-vc-2026-01-22' }, undefined, 'qwen3-tts-vc-2026-01-22'],
    [{ targetModel: 'unknown' }, 'fallback-model', 'fallback-model'],
    [null, undefined, ''],
  ])('resolveCloneSynthModel(%j, %j) is %j', (voice, fallback, expected) => {
    expect(resolveCloneSynthModel(voice, fallback)).toBe(expected)
  })

  it.each([
    ['qwen-tts-vc', 'qwen-tts-vc'], ['qwen-audio-3.0-tts-flash', 'cosyvoice-v3.5-plus'], ['qwen3-anything', 'qwen-tts-vc'],
    ['my-cosyvoice-v3.5-x', 'cosyvoice-v3.5-plus'], ['cosyvoice-v3-flash', 'cosyvoice-v3-flash'], ['', 'cosyvoice-v3.5-plus'],
  ])('clone mode of %j is %j', (name, key) => {
    expect(resolveCloneModel(name).key).toBe(key)
  })
})

describe('add-voice audio rules', () => {
  it.each([
    [0, false, true, '无法读取音频时长，请确认文件可播放'],
    [10, true, false, '未检测到明显人声或音量过低，请重新录制或检查麦克风输入'],
    [5.94, true, true, '音频过短：当前 5.9 秒，至少需要 6 秒'],
    [90, true, true, '音频过长：当前 90.0 秒，请裁切到 60 秒以内'],
    [25, true, true, '时长可用：当前 25.0 秒，方言音色建议 20-30 秒，普通音色建议 6-20 秒'],
    [6, false, false, '时长合适：当前 6.0 秒'],
  ])('%s s (analysed %s, voiced %s): %s', (duration, analyzed, voiced, message) => {
    expect(durationMessage(duration, analyzed, voiced)).toBe(message)
  })

  it('accepts 6 to 60 s of voiced audio only', () => {
    expect([5.9, 6, 60, 60.1].map((d) => durationAcceptable(d, true, true))).toEqual([false, true, true, false])
    expect(durationAcceptable(10, true, false)).toBe(false)
    expect(isVoiced(0.0149, 0.0029)).toBe(false)
    expect(isVoiced(0.015, 0)).toBe(true)
    expect(isVoiced(0, 0.003)).toBe(true)
  })

  it('keeps the trim inside the audio', () => {
    expect(initialTrim(90)).toEqual({ start: 0, end: 60 })
    expect(initialTrim(12.34)).toEqual({ start: 0, end: 12.3 })
    expect(clampTrim(-3, 100, 30)).toEqual({ start: 0, end: 30 })
    expect(clampTrim(29.99, 10, 30)).toEqual({ start: 29.9, end: 30 })
    expect(trimAfterClick(2, 0, 30, 30)).toEqual({ start: 2, end: 30 })
    expect(trimAfterClick(25, 0, 30, 30)).toEqual({ start: 0, end: 25 })
  })

  it('analyses 120 bars and writes a 16-bit mono WAV', () => {
    const samples = new Float32Array(1200).map((_, i) => (i < 600 ? 0 : 0.5))
    const wave = analyzeWave(samples)
    expect(wave.bars).toHaveLength(120)
    expect(wave.bars[0]).toBe(0.12)
    expect(wave.bars[119]).toBe(1)
    expect(wave.peak).toBe(0.5)
    const wav = new DataView(encodeWav16(new Float32Array([-2, -0.5, 0, 1]), 16000))
    expect(wav.byteLength).toBe(44 + 8)
    expect(String.fromCharCode(...new Uint8Array(wav.buffer, 0, 4))).toBe('RIFF')
    expect([wav.getUint16(22, true), wav.getUint32(24, true), wav.getUint16(34, true)]).toEqual([1, 16000, 16])
    expect([0, 1, 2, 3].map((i) => wav.getInt16(44 + i * 2, true))).toEqual([-32768, -16384, 0, 32767])
  })

  it('keeps the server text of a clone failure and adds the hint for its 6-20 s limit', () => {
    const hinted = (text: string) => cloneFailureText(text).endsWith('并确保参考文本与音频逐字对应')
    expect(cloneFailureText('参考音频需 6 - 20 秒。')).toBe('参考音频需 6 - 20 秒。请按上述时长要求裁切参考音频，选择清晰稳定的人声片段，并确保参考文本与音频逐字对应')
    expect(['时长 6~20s', '时长6至20秒', '时长6到 20 秒', '最多 20 秒', '不超过20秒'].every(hinted)).toBe(true)
    expect(['时长 16-20 秒', '余额不足', '6-20 分钟'].some(hinted)).toBe(false)
    expect(cloneFailureText('余额不足')).toBe('余额不足')
    expect(cloneFailureText('  ')).toBe('一键复刻失败')
  })
})

describe('dialect page texts', () => {
  it.each([
    ['粤语（CosyVoice v3）', '粤语'],
    ['四川话 (gpt sovits) - ', '四川话'],
    ['东北话 · FishSpeech V2.5', '东北话'],
    ['上海话（老派）', '上海话（老派）'],
    ['index tts 标准', '标准'],
  ])('configuration name %j shows as %j', (name, shown) => {
    expect(cleanConfigName(name)).toBe(shown)
  })

  it('labels configurations and drops styles without id or label', () => {
    const config = normalizeConfig({
      id: 7, name: '老成都（v2）', dialectLabel: '四川话', sampleAudioUrl: ' /voice-samples/a.wav ',
      voiceStyles: [{ id: 's1', label: ' 温柔 ' }, { id: '', label: 'x' }, { id: 's3' }],
    })
    expect(config).toMatchObject({ id: '7', name: '老成都', dialect: '四川话', requiresReferenceAudio: true, sampleAudioUrl: '/voice-samples/a.wav' })
    expect(config?.voiceStyles.map((style) => style.label)).toEqual(['温柔'])
    expect(configLabel(config)).toBe('四川话 · 老成都')
    expect(configLabel({ name: '四川话女声', dialect: '四川话' })).toBe('四川话女声')
    expect(configLabel({ name: '', dialect: '' })).toBe('标准音色')
    expect(normalizeConfig({ id: 'x', requiresReferenceAudio: false })?.requiresReferenceAudio).toBe(false)
  })

  it('cleans the target text of emoji and counts what it removed', () => {
    expect(cleanTargetText('😀🎉')).toEqual({ text: '', removed: 2, characters: 0 })
    expect(cleanTargetText(' 你好😀  世界\n\n再见～ ')).toEqual({ text: '你好 世界 再见～', removed: 1, characters: 7 })
    expect(cleanTargetText('안녕 こんにちは ABC')).toEqual({ text: '안녕 こんにちは ABC', removed: 0, characters: 10 })
  })
})

describe('dialect clone job', () => {
  const input: CloneJobInput = {
    configId: 'c1', referencePath: '/tmp/ref.wav', referenceBase64: '', referenceText: '你好', targetText: ' 目标文本 ', styleId: 's1',
  }
  let statusReplies: { status?: number; body: unknown }[]
  let posted: { path: string; body: Record<string, unknown> }[]
  let clock: number
  const services = {
    fetch: async (url: string, init?: RequestInit) => {
      const path = new URL(url).pathname
      posted.push({ path, body: JSON.parse(String(init?.body ?? '{}')) })
      const reply = path.endsWith('/start') ? { body: { success: true, task_id: ' t-1 ', batchId: 'b-1', chars: 4 } } : statusReplies.shift()!
      return new Response(JSON.stringify(reply.body), { status: reply.status ?? 200 })
    },
    sleep: async (ms: number) => {
      clock += ms
    },
    now: () => clock,
  }

  beforeEach(() => {
    resetBridge()
    posted = []
    clock = 0
    answer((cmd) => {
      if (cmd === 'read_file_as_base64') return 'UklGRg=='
      if (cmd === 'merge_voice_clone_segments_local') return { success: true, filePath: 'file:///tmp/merged.wav' }
      if (cmd === 'download_remote_audio_local') return { success: true, filePath: '/tmp/dl.mp3' }
      if (cmd === 'trim_voice_clone_head_local') return { success: true, filePath: '/tmp/dl-trim.mp3' }
      return null
    })
  })

  it('merges segment URLs locally with the default merge values, after retrying retryable failures', async () => {
    statusReplies = [
      { body: { success: true, status: 'RUNNING', segment: { index: 1, total: 2 } } },
      { status: 502, body: { success: false, message: '合并失败', retryable: true } },
      { body: { success: true, status: 'SUCCESS', segmentUrls: [' http://s/1.wav ', '', 'http://s/2.wav'] } },
    ]
    const progress: string[] = []
    const result = await runDialectCloneJob(input, (_, status) => progress.push(status), services)
    expect(posted[0]).toEqual({ path: '/api/client/voice/clone-dialect/start', body: {
      configId: 'c1', refText: '你好', targetText: '目标文本', audioBase64: 'UklGRg==', styleId: 's1',
    } })
    expect(posted[1].body).toEqual({ taskId: 't-1', configId: 'c1', batchId: 'b-1' })
    expect(callsOf('merge_voice_clone_segments_local')[0].args).toEqual({
      segmentUrls: ['http://s/1.wav', 'http://s/2.wav'], headTrimMs: 80, crossfadeMs: 60, denoise: true,
    })
    expect(progress).toContain('长文本已自动分段，正在生成第 1/2 段（共等待 4 秒）...')
    expect(progress).toContain('分段音频已生成，正在重试合并（第 1 次）...')
    expect(result).toMatchObject({ taskId: 't-1', filePath: '/tmp/merged.wav', sourceAudioUrl: '', chars: 4 })
  })

  it('trims the head locally only when the server did not', async () => {
    statusReplies = [{ body: { success: true, audioUrl: 'http://s/a.mp3' } }]
    expect((await runDialectCloneJob(input, () => undefined, services)).filePath).toBe('/tmp/dl-trim.mp3')
    statusReplies = [{ body: { success: true, audioUrl: 'http://s/a.mp3', postProcess: { trimSec: 2 } } }]
    const result = await runDialectCloneJob(input, () => undefined, services)
    expect(result).toMatchObject({ filePath: '/tmp/dl.mp3', sourceAudioUrl: 'http://s/a.mp3' })
    expect(callsOf('trim_voice_clone_head_local')).toHaveLength(1)
  })

  it('ends on a failed status in any case, on a non-retryable failure and after 15 minutes', async () => {
    statusReplies = [{ body: { success: true, status: 'cancelled', message: '任务已取消' } }]
    await expect(runDialectCloneJob(input, () => undefined, services)).rejects.toThrow('任务已取消')
    statusReplies = [{ status: 500, body: { success: false, message: '服务异常' } }]
    await expect(runDialectCloneJob(input, () => undefined, services)).rejects.toThrow('服务异常')
    statusReplies = Array.from({ length: 300 }, () => ({ body: { success: true, status: 'RUNNING' } }))
    await expect(runDialectCloneJob(input, () => undefined, services)).rejects.toThrow('克隆任务等待超过 15 分钟（任务编号：t-1），请稍后重试')
  })

  it('reports an unreadable reference with its path', async () => {
    answer(() => Promise.reject(new Error('not found')))
    await expect(runDialectCloneJob(input, () => undefined, services)).rejects.toThrow(
      '读取参考音频失败：not found（文件可能已被移动、重命名或删除，请重新选择参考音频：/tmp/ref.wav）')
  })
})

describe('audio extractor', () => {
  const times = (reply: unknown, total: number) => extractSpeechRanges(reply, total).map((range) => [range.start, range.end])

  it.each([
    ['utterances in ms keys', { utterances: [{ start_ms: 1200, end_ms: 2400 }] }, 0, [[1.2, 2.4]]],
    ['timestamp pairs above total + 10 and 100', { timestamps: [[500, 900]] }, 10, [[0.5, 0.9]]],
    ['text only', { text: '只有文字' }, 10, []],
    ['nested transcripts', { data: { transcripts: [{ sentences: [{ begin_time: 3000, end_time: 4500 }, { begin_time: 500, end_time: 1500 }] }] } }, 10, [[0.5, 1.5], [3, 4.5]]],
    ['sentences taken as utterances give their words', { result: { sentences: [{ words: [{ start: 1, end: 1.5 }, { start: 1.5, end: 2 }] }] } }, 10, [[1, 1.5], [1.5, 2]]],
    ['a bare number pair', { data: { timestamp: [2, 3] } }, 10, [[2, 3]]],
    ['found by the walk', { deep: { deeper: [{ from: 0.2, to: 0.8 }] } }, 10, [[0.2, 0.8]]],
  ])('%s', (_, reply, total, expected) => {
    expect(times(reply, total)).toEqual(expected)
  })

  it('sets every time key of a range', () => {
    expect(extractSpeechRanges({ segments: [{ start: 1, end: 2, text: '你好' }] }, 10)[0]).toMatchObject({
      start: 1, end: 2, startTime: 1, endTime: 2, start_time: 1, end_time: 2, text: '你好',
    })
  })

  it('clamps typed and dragged ranges', () => {
    expect(clampRange(5, 3, 10, 1)).toEqual({ start: 5, end: 6 })
    expect(clampRange(9.5, 2, 10, 1)).toEqual({ start: 9.5, end: 10 })
    expect(clampRange(1, 1, 2, 0.03)).toEqual({ start: 1, end: 1.03 })
    expect(dragRange('end', 1, 2, 5, 10, 0.05)).toEqual({ start: 2, end: 2.05 })
    expect(dragRange('start', 9, 2, 5, 10, 0.03)).toEqual({ start: 4.97, end: 5 })
  })
})

describe('video converter arguments', () => {
  const base: ConvertSettings = { format: 'mp4', widthChoice: 0, customWidth: 1920, fpsChoice: 0, quality: 'medium', keepAudio: true, outputFolder: '' }
  it.each([
    ['mp4 as it is', {}, { width: null, fps: null, keepAudio: true, outputDir: null }],
    ['gif keeps no audio and 15 frames', { format: 'gif' as const }, { fps: 15, keepAudio: false }],
    ['gif at 24 frames', { format: 'gif' as const, fpsChoice: 24 }, { fps: 24 }],
    ['custom width 10', { widthChoice: -1, customWidth: 10 }, { width: 16 }],
    ['custom width 1279.6', { widthChoice: -1, customWidth: 1279.6 }, { width: 1280 }],
    ['fixed width and fps', { widthChoice: 1280, fpsChoice: 30, outputFolder: '/out' }, { width: 1280, fps: 30, outputDir: '/out' }],
    ['no audio', { keepAudio: false }, { keepAudio: false }],
  ])('%s', (_, change, expected) => {
    expect(convertArguments('/v/a.mov', { ...base, ...change })).toMatchObject({ inputPath: '/v/a.mov', quality: 'medium', ...expected })
  })
})
