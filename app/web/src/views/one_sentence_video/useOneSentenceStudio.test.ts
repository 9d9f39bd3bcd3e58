import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage, ElMessageBox: { confirm: () => Promise.resolve('confirm') } }
})

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, localConfigStore } from '@/config/localConfig'
import { useOneSentenceStudio } from './useOneSentenceStudio'

afterEach(() => {
  resetBridge()
  vi.unstubAllGlobals()
  toasts.length = 0
  localStorage.clear()
})

describe('one-click production', () => {
  it('cancels after the running stage and starts no later one', async () => {
    const studio = useOneSentenceStudio()
    studio.specText.value = '# Video Spec：x\n| 1 | 00:00-00:06 | 开场 | 口播 |'
    let finishVoice!: (value: boolean) => void
    const voiceOver = vi.fn(() => new Promise<boolean>((resolve) => (finishVoice = resolve)))
    const exportVideo = vi.fn(async () => true)
    const running = studio.runProduction({ hasVoice: () => true, voiceOver, exportVideo })
    await Promise.resolve()
    expect(studio.production.stage).toBe('正在生成配音')
    await studio.runProduction({ hasVoice: () => true })
    expect(studio.production.stage).toBe('正在取消')
    finishVoice(true)
    await running
    expect(exportVideo).not.toHaveBeenCalled()
    expect(callsOf('save_one_sentence_vezozevudav_project')).toHaveLength(0)
    expect(studio.production.running).toBe(false)
    expect(toasts).toContain('info:已取消一键生成')
  })
})

describe('online subtitles', () => {
  it('uploads the audio, posts it to the user recogniser and keeps the key out of messages', async () => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = 'cloud_api'
    Object.assign(localConfigStore.modelSettings.asr, { provider: 'dashscope', apiKey: 'sk-user-key-1234', baseUrl: 'http://127.0.0.1:9/api' })
    const posted: { url: string; body: any }[] = []
    vi.stubGlobal('fetch', vi.fn(async (url: string, init?: RequestInit) => {
      posted.push({ url: String(url), body: JSON.parse(String(init?.body ?? '{}')) })
      return new Response(JSON.stringify({ success: false, message: '密钥 sk-user-key-1234 无效' }), { status: 500 })
    }))
    answer((cmd) => {
      if (cmd === 'import_one_sentence_source_video') return { filePath: '/v/a.mp4' }
      if (cmd === 'extract_audio') return { audio_path: '/tmp/a b.mp3', duration: 12 }
      if (cmd === 'upload_client_media_local') return { success: true, signedUrl: 'http://127.0.0.1:9/a.mp3' }
      return null
    })
    const studio = useOneSentenceStudio()
    await studio.useSourceReference('/v/a.mp4')
    await studio.extractSourceSubtitles()
    expect(callsOf('upload_client_media_local')[0].args).toEqual({ filePath: '/tmp/a b.mp3', fileName: 'a b.mp3', mediaType: 'audio' })
    expect(posted[0].url).toMatch(/\/client\/call\/asr$/)
    expect(posted[0].body).toMatchObject({ videoUrl: 'http://127.0.0.1:9/a.mp3', durationSeconds: 12, config: { apiKey: 'sk-user-key-1234', model: 'paraformer-v2', language: 'zh' } })
    expect(toasts).toEqual(['error:「a.mp4」字幕提取失败：密钥 [REDACTED] 无效'])
    expect(studio.extracting.value).toBe(false)
    expect(studio.sourceSubtitles.value).toEqual([])
  })
})

describe('digital-human history', () => {
  it('restores a local video as the imported source and a remote one as it is', async () => {
    answer((cmd) => (cmd === 'import_one_sentence_source_video' ? { filePath: '/data/source-videos/dh.mp4' } : null))
    const studio = useOneSentenceStudio()
    studio.brief.videoType = 'subtitle_talking'
    await studio.restoreDigitalHuman({ id: '1', prompt: '口播', filePath: '/v/dh.mp4', fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
    expect(studio.brief.videoType).toBe('card_talking')
    expect(studio.source.path).toBe('/data/source-videos/dh.mp4')
    expect(toasts).toContain('success:已恢复数字人口播视频，可继续生成包装或导出')
    await studio.restoreDigitalHuman({ id: '2', prompt: '', filePath: 'https://x/dh.mp4', fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
    expect(studio.source.path).toBe('https://x/dh.mp4')
    expect(callsOf('import_one_sentence_source_video')).toHaveLength(1)
    expect(toasts).toContain('success:已恢复云端口播预览；导出合成需要本地视频文件')
    await studio.openDigitalHumanFolder({ id: '2', prompt: '', filePath: 'https://x/dh.mp4', fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
    expect(callsOf('open_generated_oral_video_history_folder_local')[0].args).toEqual({ input: {} })
  })
})
