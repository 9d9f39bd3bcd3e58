import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
const confirmations = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => ({ close() {} }), Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  const ElMessageBox = { confirm: async (message: string, title: string) => (confirmations.push(`${title}|${message}`), 'confirm') }
  return { ...actual, ElMessage, ElMessageBox }
})

import { createApp, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { assetServer } from '@/shared/assets/serverJson'
import { generationServices } from '@/shared/voiceGeneration'
import { useSinglePlayer } from '@/shared/assets/useSinglePlayer'
import { bgmItem, localAudioItem, myVoiceItem, voiceItem } from './audioItems'
import SystemAudioPage from './SystemAudioPage.vue'

const settle = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}
const json = (body: unknown, ok = true) => Promise.resolve({ ok, json: async () => body } as Response)

afterEach(() => {
  resetBridge()
  document.body.innerHTML = ''
  toasts.length = 0
  confirmations.length = 0
})

describe('audio items', () => {
  it('takes each field from the first non-blank key of its source', () => {
    expect(voiceItem({ voiceId: ' ', aliyunVoiceId: 'longx', voiceName: '男声', sex: '男', lang: 'zh', scene: '新闻', demoUrl: 'd.mp3' }, 0)).toMatchObject({
      id: 'longx', name: '男声', subtitle: '系统音色', tags: ['男', '中文', '新闻'], source: 'd.mp3', duration: 0,
    })
    expect(bgmItem({}, 3)).toMatchObject({ id: 'bgm-3', name: '未命名BGM', subtitle: '系统BGM' })
    expect(myVoiceItem({ id: 7, name: '我', sourceType: 'record', fileSize: 2048, durationSeconds: 4 }, 0)).toMatchObject({
      id: '7', recordId: 7, tags: ['录音', '2.0KB'], subtitle: '克隆声音', duration: 4,
    })
    expect(localAudioItem({ id: 9, mimeType: 'SoundTTS', status: 'ready', result: { fileSize: 1048576, duration: 3, audioUrl: '/x.mp3' } }, 0)).toMatchObject({
      name: '本地BGM', subtitle: '本地上传音乐 / BGM', tags: ['语音合成', '1.00MB', '可用'], duration: 3, source: '/x.mp3',
    })
  })
})

describe('the single player', () => {
  it('plays only the second sound when it starts while the first is still loading', async () => {
    const made: { src: string; handlers: Record<string, () => void>; resolve: () => void; paused: boolean }[] = []
    const player = useSinglePlayer({
      onError: () => undefined,
      createAudio: (src) => {
        const entry: (typeof made)[number] = { src, handlers: {}, resolve: () => undefined, paused: false }
        made.push(entry)
        return {
          addEventListener: (name: string, handler: () => void) => (entry.handlers[name] = handler),
          play: () => new Promise<void>((resolve) => (entry.resolve = resolve)),
          pause: () => (entry.paused = true),
          removeAttribute: () => undefined,
        } as unknown as HTMLAudioElement
      },
    })
    void player.toggle('a', 'a.mp3')
    expect(player.state.value).toBe('loading')
    void player.toggle('b', 'b.mp3')
    expect(made[0].paused).toBe(true)
    made[0].resolve()
    made[0].handlers.playing()
    await settle(1)
    expect(player.currentKey.value).toBe('b')
    expect(player.state.value).toBe('loading')
    made[1].handlers.playing()
    expect(player.state.value).toBe('playing')
    void player.toggle('b', 'b.mp3')
    expect(player.state.value).toBe('idle')
  })
})

describe('SystemAudioPage', () => {
  it('loads the four sources, words failures apart and deletes local files by their positive ids', async () => {
    generationServices.catalogFetch = () => json({ success: true, data: [{ name: '标准女声', aliyunVoiceId: 'cosyvoice-v2-abc' }] })
    assetServer.fetch = () => json({ data: [{ name: 'x' }] })
    answer((cmd) => {
      if (cmd === 'list_custom_voices_local') throw '数据库忙'
      if (cmd === 'list_imported_audio_local') return [{ id: 'abc', title: '坏编号' }, { id: 4, title: '好编号', filePath: '/m/a.mp3' }]
      if (cmd === 'delete_imported_audio_local') return { success: true, deleted: 0 }
      return []
    })
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(SystemAudioPage).use(ElementPlus)
    app.mount(host)
    await settle()
    const text = (css: string) => host.querySelector(css)?.textContent?.trim()
    // music without success: empty without a message; voices: the model id is hidden
    expect(text('.sa-count-bgm')).toBe('0')
    expect(toasts).toEqual(['error:我的音色加载失败: 数据库忙'])
    expect(text('.sa-card .sa-name')).toBe('标准女声')
    expect(host.querySelector('.sa-card .sa-id')).toBeNull()
    expect(callsOf('list_imported_audio_local')[0].args).toEqual({ limit: 200 })

    ;(host.querySelector('.sa-tab-localAudio') as HTMLElement).click()
    await settle()
    ;(host.querySelectorAll('.sa-delete')[0] as HTMLElement).click()
    await settle()
    expect(confirmations).toEqual(['删除本地音频文件|确定删除「坏编号」吗？'])
    expect(callsOf('delete_imported_audio_local')[0].args).toEqual({ ids: [] })
    expect(toasts.at(-1)).toBe('success:删除完成')
    expect(host.querySelectorAll('.sa-card').length).toBe(1)
    app.unmount()
  })
})
