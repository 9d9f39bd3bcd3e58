import { beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { generationServices, resetState, useVoiceAgentGeneration } from './useVoiceAgentGeneration'

type Args = Record<string, unknown>

describe('generateVoice through the vendor relay', () => {
  let vendorReply: unknown
  beforeEach(() => {
    resetBridge()
    resetState()
    toasts.length = 0
    generationServices.measureDuration = async () => 10
    vendorReply = { success: true, filePath: '/media/generated-audio/a.mp3', fileUrl: 'file:///media/generated-audio/a.mp3',
      subtitleSegments: [{ text: '你好', start: 0, end: 7 }, { text: '世界', start: 7, end: 14 }] }
    answer((cmd, args) => {
      if (cmd === 'generate_vendor_cloud_tts') return vendorReply
      if (cmd === 'save_generated_audio_history_local') {
        const input = args.input as Args
        return { id: 12, workflowId: 'wf-1', filePath: input.filePath, fileUrl: input.fileUrl, title: input.title }
      }
      if (cmd === 'list_generated_audio_history_local') return [{ id: 12 }]
      return null
    })
  })

  it('refuses empty scripts silently, and over-long scripts and instructions before any request', async () => {
    const generation = useVoiceAgentGeneration()
    expect(await generation.generateVoice('1.\n二、')).toEqual({ success: false, message: '请输入文案内容' })
    expect(toasts).toEqual([])

    const long = await generation.generateVoice('好'.repeat(487))
    expect(long.message).toBe('输入文案预计生成 3分01秒 语音，超过 3 分钟限制，请缩短文案后重试')
    expect((await generation.generateVoice('好'.repeat(486))).success).toBe(true)

    generation.state.audio.ttsParam.instruction = '字'.repeat(51)
    const wide = await generation.generateVoice('你好')
    expect(wide).toEqual({ success: false, message: '朗读指令过长（102/100），请删短后再生成' })
    expect(toasts.at(-1)).toBe('error:朗读指令过长（102/100），请删短后再生成')
    expect(callsOf('generate_vendor_cloud_tts')).toHaveLength(1)
  })

  it('speaks without pauses, scales the reply times and saves the audio and its workflow step', async () => {
    const generation = useVoiceAgentGeneration('voice_agent')
    generation.state.audio.pauseEnabled = false
    const result = await generation.generateVoice('你好，世界！')
    expect(result).toMatchObject({ success: true, filePath: '/media/generated-audio/a.mp3', duration: 10 })
    const call = callsOf('generate_vendor_cloud_tts')[0].args
    expect(call.text).toBe('你好世界')
    expect(call.param).toMatchObject({ chunkMaxChars: 2000, longTextChunkMaxChars: 2000 })
    expect(call.voiceConfig).toMatchObject({ voice: generation.state.audio.voiceModel, model: 'cosyvoice-v3-flash' })
    expect(result.subtitleSegments?.map((segment) => [segment.start, segment.end])).toEqual([[0, 5], [5, 10]])

    const saved = callsOf('save_generated_audio_history_local')[0].args.input as Args
    expect(saved).toMatchObject({ title: '你好世界', text: '你好世界', durationSeconds: 10, fileUrl: 'file:///media/generated-audio/a.mp3' })
    const step = callsOf('save_voice_generate_history_local')[0].args
    expect(step).toMatchObject({ pageType: 'voice_agent', input: {
      workflowId: 'wf-1', stepId: 'voice-generate-12', sourceType: 'voice_generate', status: 'success', statusText: '语音生成成功',
      outputJson: { audioHistoryId: 12, durationSeconds: 10 },
    } })
    expect(toasts).toContain('success:语音生成成功！')
    expect(generation.generatedAudioHistory.value).toEqual([{ id: 12 }])
    expect(generation.state.isGeneratingAudio).toBe(false)
  })

  it('spreads the script when the reply times are not plausible and recognition gives nothing', async () => {
    vendorReply = { success: true, audioBase64: 'UklGRg==', format: 'wav', subtitleSegments: [{ text: 'x', start: 0, end: 6 }] }
    generationServices.measureDuration = async () => 0
    vendorReply = { ...(vendorReply as Args), duration: 10 }
    const generation = useVoiceAgentGeneration()
    const result = await generation.generateVoice('你好。今天讲剪辑呀')
    expect(result.subtitleSegments?.map((segment) => [segment.start, segment.end])).toEqual([[0, 3.878], [3.878, 10]])
    expect(generation.generatedAudioUrl.value.startsWith('blob:')).toBe(true)
  })

  it('shows a reply without audio as a failure', async () => {
    vendorReply = { success: true, message: '额度不足' }
    const result = await useVoiceAgentGeneration().generateVoice('你好')
    expect(result).toEqual({ success: false, message: '额度不足，请稍后重试' })
    expect(toasts.at(-1)).toBe('error:额度不足，请稍后重试')
  })

  it('a failed speech call keeps the last voice; the next one speaks again', async () => {
    const generation = useVoiceAgentGeneration()
    await generation.generateVoice('你好')
    const spoken = generation.generatedAudioUrl.value
    vendorReply = Promise.reject('Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned failure')
    const failed = await generation.generateVoice('你好')
    expect(failed).toEqual({ success: false, message: 'Vendor TTS proxy chunk 1/1 failed: Vendor TTS proxy returned failure，请稍后重试' })
    expect([generation.generatedAudioUrl.value, generation.state.isGeneratingAudio]).toEqual([spoken, false])
    vendorReply = { success: true, filePath: '/media/generated-audio/b.wav', fileUrl: 'file:///media/generated-audio/b.wav' }
    expect((await generation.generateVoice('你好')).success).toBe(true)
    expect(callsOf('generate_vendor_cloud_tts')).toHaveLength(3)
    expect(generation.generatedAudioFilePath.value).toBe('/media/generated-audio/b.wav')
  })
})

describe('catalogs', () => {
  let templates: Record<string, unknown>[]
  beforeEach(() => {
    resetBridge()
    templates = [
      { id: 'mine-old', name: '旧', style: {}, createdAt: 1 }, { id: 'mine-new', name: '新', style: {}, createdAt: 5 },
      { id: 'system-clean', name: '本地改过的系统模板', style: {}, updatedAt: 3 }, { id: 'stale', name: '', style: {}, source: 'system' },
    ]
    answer((cmd, args) => {
      if (cmd === 'load_subtitle_templates') return templates
      if (cmd === 'save_subtitle_templates') {
        templates = (args.templates as Record<string, unknown>[]).map((template) => ({ ...template }))
        return true
      }
      if (cmd === 'client_api_get_json') return { success: true, data: [{ id: 'v1', aliyunVoiceId: 'longx' }, { id: 'v2', aliyunVoiceId: ' ' }] }
      return null
    })
    generationServices.catalogFetch = async (url: string) => {
      if (url.endsWith('/subtitle-templates')) {
        return new Response(JSON.stringify({ success: true, data: [{ id: 'system-bold', name: '醒目' }, { id: 'system-clean', name: '简洁' }] }))
      }
      if (url.endsWith('/avatars/system')) {
        return new Response(JSON.stringify({ success: true, data: [{ id: 'a', name: '主播', videoUrl: ' "" ', videoPath: 'D:\\srv\\avatars\\主播.mp4,  ' }] }))
      }
      throw new TypeError('Failed to fetch')
    }
  })

  it('loads system voices through the relay when the page request fails, keeping those with a cloud id', async () => {
    const catalog = useVoiceAgentGeneration()
    await catalog.loadSystemVoices()
    expect(callsOf('client_api_get_json')[0].args).toEqual({ path: 'voices/system' })
    expect(catalog.systemVoices.value.map((voice) => voice.id)).toEqual(['v1'])
  })

  it('maps system avatars to server media addresses', async () => {
    const catalog = useVoiceAgentGeneration()
    await catalog.loadSystemAvatars()
    expect(catalog.systemAvatars.value[0]).toMatchObject({ label: '主播', value: '主播', desc: '系统形象', isSystem: true })
    expect(String(catalog.systemAvatars.value[0].videoUrl)).toMatch(/\/avatars\/主播\.mp4$/)
  })

  it('merges own templates before the server ones, newest first, and never stores a system template', async () => {
    const catalog = useVoiceAgentGeneration()
    await catalog.loadSubtitleTemplates()
    expect(catalog.subtitleTemplates.value.map((template) => [template.id, template.source])).toEqual([
      ['mine-new', 'local'], ['system-clean', 'local'], ['mine-old', 'local'], ['system-bold', 'system'],
    ])
    expect(await catalog.saveLocalSubtitleTemplate({ id: 'system-bold', name: '醒目', isSystem: true })).toBe(false)
    expect(await catalog.saveLocalSubtitleTemplate({ id: 'mine-old', name: '改名', style: {}, createdAt: 9 })).toBe(true)
    expect(callsOf('save_subtitle_templates')[0].args.mergeExisting).toBe(true)
    expect(catalog.subtitleTemplates.value[0]).toMatchObject({ id: 'mine-old', name: '改名' })
    expect(await catalog.deleteLocalSubtitleTemplate('system-bold')).toBe(false)
    expect(await catalog.deleteLocalSubtitleTemplate('mine-new')).toBe(true)
    expect(templates.map((template) => template.id)).toEqual(['mine-old', 'system-clean'])
  })
})
