import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({ ElMessage: { info() {}, error() {}, success() {}, warning() {} } }))

import { resetState, useVoiceAgentGeneration } from '@/shared/voiceGeneration'
import { applyVoiceChoice, audioHistoryLabel, elapsedLabel, previewSource, studioLanguageName, voiceSupportsLanguage } from './studioRules'

describe('studio rules', () => {
  beforeEach(() => resetState())

  it('matches voices to languages by the names they list', () => {
    const cases: [unknown, string, boolean][] = [
      [undefined, 'ja', true], [['普通话'], 'zh', true], [['中文', '英语'], 'en', true], [['普通话'], 'en', false],
      [['四川话'], 'zh-sichuan', true], [['川渝话'], 'zh-chongqing', true], [['粤语（广东话）'], 'zh-guangdong', true], [[], 'zh', false],
    ]
    for (const [languages, language, supported] of cases) {
      expect(voiceSupportsLanguage(languages === undefined ? {} : { supportedLanguages: languages }, language)).toBe(supported)
    }
    expect([studioLanguageName('zh-sichuan'), studioLanguageName('zh-chongqing'), studioLanguageName('??')]).toEqual(['成都川音', '重庆话', '中文（普通话）'])
  })

  it('switches the speech mode by the voice chosen', () => {
    const { state } = useVoiceAgentGeneration()
    const clone = applyVoiceChoice(state, { isSystem: false, audioUrl: '/voices/me.wav', referenceText: '参考', targetModel: 'cosyvoice-v3-plus' }, 'zh')
    expect(clone).toEqual({ mode: 'clone', tab: 'my', message: '已选择自定义音色，将使用声音克隆模式' })
    expect(state.audio).toMatchObject({ type: 'SoundClone', isCustomVoice: true, promptUrl: '/voices/me.wav', promptText: '参考' })
    expect(state.audio.cloneParam.model).toBe('cosyvoice-v3.5-plus')
    expect(applyVoiceChoice(state, { isSystem: false, preview: '/v.wav' }, 'zh-beijing').message).toBe('已选择自定义音色，将使用参考音频加强方言口音')

    const own = applyVoiceChoice(state, { isSystem: false, aliyunVoiceId: 'cosyvoice-v3.5-plus-abc', audioUrl: '/me.wav' }, 'zh')
    expect(own).toEqual({ mode: 'custom-tts', tab: 'my', message: '已选择自定义音色，将使用 SoundTts 模式' })
    expect(state.audio).toMatchObject({ type: 'SoundTts', isCustomVoice: true, promptUrl: '', voiceModel: 'cosyvoice-v3.5-plus-abc' })
    expect(state.audio.ttsParam).toMatchObject({ voice: 'cosyvoice-v3.5-plus-abc', model: 'cosyvoice-v3.5-plus' })

    const system = applyVoiceChoice(state, { isSystem: true, aliyunVoiceId: 'longanyang' }, 'zh')
    expect(system).toEqual({ mode: 'system-tts', tab: 'system', message: '' })
    expect(state.audio).toMatchObject({ type: 'SoundTts', isCustomVoice: false, voiceModel: 'longanyang' })
  })

  it('adds a fresh preview stamp only to plain addresses, and labels history and elapsed time', () => {
    const cases: [string, string][] = [
      ['http://127.0.0.1:9/a.mp3', 'http://127.0.0.1:9/a.mp3?preview_ts=42'], ['http://x/a.mp3?sig=1', 'http://x/a.mp3?sig=1'],
      ['blob:abc', 'blob:abc'], ['data:audio/wav;base64,AA', 'data:audio/wav;base64,AA'], ['asset://localhost/a', 'asset://localhost/a'],
      ['http://asset.localhost/a.mp3', 'http://asset.localhost/a.mp3'], ['', ''],
    ]
    for (const [url, loaded] of cases) expect(previewSource(url, 42)).toBe(loaded)
    expect(previewSource('/a.mp3', 1)).not.toBe(previewSource('/a.mp3', 2))
    const at = new Date(2026, 0, 2, 3, 4, 5).getTime()
    expect(audioHistoryLabel({ createdAt: at, text: '你好', durationSeconds: 65 })).toBe('01-02 03:04:05 你好 · 1分05秒')
    expect(audioHistoryLabel({ createdAt: at })).toBe('01-02 03:04:05 生成语音')
    expect([elapsedLabel(0, 5), elapsedLabel(1000, 10_500), elapsedLabel(1000, 66_000)]).toEqual(['生成中...', '生成中 9秒', '生成中 1分5秒'])
  })
})
