import { beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import { reactive, ref } from 'vue'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { generationServices, resetState } from '@/shared/voiceGeneration'
import type { SubtitleLine } from './subtitles'
import { useStudioVoiceOver } from './voiceOver'

type Args = Record<string, any>

function studio(text = '大家好。今天讲讲效率工具。') {
  const targets = { voiceText: ref(text), voiceOver: reactive({ path: '', url: '', duration: 0 }), voiceSubtitles: ref<SubtitleLine[]>([]) }
  return { targets, voice: useStudioVoiceOver(targets) }
}

describe('studio voice-over through the shared generation', () => {
  let reply: unknown
  beforeEach(() => {
    resetBridge()
    resetState()
    toasts.length = 0
    generationServices.measureDuration = async () => 8
    reply = { success: true, filePath: '/data/generated-audio/v.mp3', fileUrl: 'file:///data/generated-audio/v.mp3',
      subtitleSegments: [{ text: '大家好。', start: 0, end: 3 }, { text: '今天讲讲效率工具。', start: 3, end: 8 }] }
    answer((cmd, args) => {
      if (cmd === 'generate_vendor_cloud_tts') return reply
      if (cmd === 'save_generated_audio_history_local') return { id: 3, filePath: (args.input as Args).filePath, fileUrl: (args.input as Args).fileUrl }
      if (cmd === 'list_generated_audio_history_local') return []
      return null
    })
  })

  it('speaks the studio text with the chosen library voice and keeps the voice-over and its lines', async () => {
    const { targets, voice } = studio()
    voice.pickVoice({ name: '标准男声', id: 'voice-standard-male', aliyunVoiceId: 'longanyang', isSystem: true })
    voice.voice.speed = 1.2
    expect(await voice.generateVoiceOver()).toBe(true)
    const call = callsOf('generate_vendor_cloud_tts')[0].args as Args
    expect(call.text).toContain('今天讲讲效率工具')
    expect(call.voiceConfig).toMatchObject({ voice: 'longanyang', speed: 1.2 })
    expect(call.param).toMatchObject({ voice: 'longanyang', speed: 1.2 })
    expect(targets.voiceOver).toMatchObject({ path: '/data/generated-audio/v.mp3', duration: 8 })
    expect(targets.voiceOver.url.startsWith('asset://') || targets.voiceOver.url.includes('v.mp3')).toBe(true)
    expect(targets.voiceSubtitles.value.map((line) => [line.start, line.end])).toEqual([[0, 3], [3, 8]])
    expect(callsOf('save_voice_generate_history_local')[0].args).toMatchObject({ pageType: 'one_sentence_video' })
    expect(toasts).toContain('success:文案配音已生成')
  })

  it('shows the failure of the generation and keeps the earlier voice-over', async () => {
    reply = { success: false, message: '音色不可用' }
    const { targets, voice } = studio()
    targets.voiceOver.path = '/old.mp3'
    voice.pickVoice({ name: '标准女声', aliyunVoiceId: 'longanhuan', isSystem: true })
    expect(await voice.generateVoiceOver()).toBe(false)
    expect(targets.voiceOver.path).toBe('/old.mp3')
    expect(toasts.at(-1)).toBe('error:音色不可用，请稍后重试')
  })

  it('asks for text, a voice and the reference text of a local voice file before any request', async () => {
    expect(await studio('  ').voice.generateVoiceOver()).toBe(false)
    const { voice } = studio()
    expect(await voice.generateVoiceOver()).toBe(false)
    voice.pickLocalVoiceFile('/home/u/我的声音.wav')
    expect(voice.request).toMatchObject({ type: 'SoundClone', promptUrl: '/home/u/我的声音.wav' })
    expect(await voice.generateVoiceOver()).toBe(false)
    expect(toasts.filter((t) => t.startsWith('warning:'))).toEqual([
      'warning:请先输入一句话，或先生成分镜方案', 'warning:请先选择音色或本地音色文件', 'warning:本地音色文件克隆模式需要填写参考文本',
    ])
    expect(callsOf('generate_vendor_cloud_tts')).toHaveLength(0)
  })

  it('reuses an earlier voice-over by the address of its result', () => {
    const { targets, voice } = studio()
    expect(voice.reuseHistoryVoiceOver({ result: { audioUrl: 'https://cdn.example/a.mp3', duration: 5 } })).toBe(true)
    expect(targets.voiceOver).toMatchObject({ path: 'https://cdn.example/a.mp3', url: 'https://cdn.example/a.mp3', duration: 5 })
    expect(voice.reuseHistoryVoiceOver({})).toBe(false)
    expect(toasts.at(-1)).toBe('warning:这条历史音频没有可用文件')
  })

  it('refreshes the voice-over history and reuses an entry with its lines', async () => {
    answer((cmd) =>
      cmd === 'list_generated_audio_history_local'
        ? [{ id: 9, title: '上次配音', filePath: '/data/generated-audio/old.mp3', durationSeconds: 6, modelConfig: { subtitleSegments: [{ text: '旧的一句', start: 0, end: 6 }] } }]
        : null)
    const { targets, voice } = studio()
    await voice.refreshAudioHistory()
    expect(toasts).toContain('success:历史音频已刷新')
    expect(voice.audioHistory.value).toHaveLength(1)
    expect(voice.reuseHistoryVoiceOver(voice.audioHistory.value[0] as never)).toBe(true)
    expect(targets.voiceOver).toMatchObject({ path: '/data/generated-audio/old.mp3', duration: 6 })
    expect(targets.voiceSubtitles.value.map((line) => line.text)).toEqual(['旧的一句'])
  })
})
