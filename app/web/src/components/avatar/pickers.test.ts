import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => ({ close() {} }), Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import '@/testing/testServer'
import { createApp, h, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { assetServer } from '@/shared/assets/serverJson'
import AvatarManagerDialog from './AvatarManagerDialog.vue'
import VoiceManagerDialog from '@/components/voice/VoiceManagerDialog.vue'
import { libraryVideoAddress, pickerSelection, pickerVideoAddress } from './avatarRecords'
import { shownVoiceId, systemPickerVoices, voicePreviewAddress } from '@/components/voice/voicePicker'

const origin = 'http://127.0.0.1:8787'
const settle = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

function mount(component: unknown, props: Record<string, unknown>) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const events: { name: string; payload: unknown }[] = []
  const app = createApp({
    render: () => h(component as never, { ...props, onSelect: (payload: unknown) => events.push({ name: 'select', payload }) }),
  }).use(ElementPlus)
  app.mount(host)
  return { app, events }
}

afterEach(() => {
  resetBridge()
  document.body.innerHTML = ''
  toasts.length = 0
})

describe('picker rules', () => {
  it('finds the clip of a card and hands over server and local addresses', () => {
    expect(pickerVideoAddress({ isSystem: true, videoPath: 'D:\\server\\avatars\\主播 1.mp4' }, origin)).toBe(`${origin}/avatars/%E4%B8%BB%E6%92%AD%201.mp4`)
    expect(pickerVideoAddress({ isSystem: true, videoPath: '/srv/other/a.mp4' }, origin)).toBe('')
    expect(pickerVideoAddress({ isSystem: false, videoPath: '/home/u/a.mp4', videoUrl: 'https://x.test/a.mp4' }, origin)).toBe('asset://localhost/home/u/a.mp4')
    // The library page plays a system avatar named by the server's own path from the same place.
    expect(libraryVideoAddress({ isSystem: true, videoUrl: '', videoPath: 'D:\\server\\avatars\\presenter.mp4' }, origin)).toBe(`${origin}/avatars/presenter.mp4`)
    expect(libraryVideoAddress({ isSystem: true, avatarOssUrl: 'https://oss.test/a.mp4', videoPath: 'D:\\server\\avatars\\b.mp4' }, origin)).toBe('https://oss.test/a.mp4')
    // a cached system avatar without videoPath: the server URL and the cached file
    expect(pickerSelection({ id: 's', videoUrl: `${origin}/avatars/a.mp4` }, 'asset://localhost/data/generated-videos/a.mp4')).toMatchObject({
      videoUrl: `${origin}/avatars/a.mp4`, videoPath: 'asset://localhost/data/generated-videos/a.mp4',
    })
    expect(pickerSelection({ id: 's', avatarOssUrl: 'https://oss.test/a.mp4' }, `${origin}/avatars/a.mp4`)).toMatchObject({ videoUrl: 'https://oss.test/a.mp4', videoPath: '' })
  })

  it('keeps only voices with an id and words their fields', () => {
    expect(systemPickerVoices([{ name: 'x' }, { voiceId: ' ' }])).toEqual([])
    expect(systemPickerVoices([{ voiceId: 'v1', voiceName: '甜美', type: '女声', sampleUrl: 's.mp3', model: 'm' }])[0]).toMatchObject({
      id: 'v1', title: '甜美', desc: '系统音色', aliyunVoiceId: 'v1', category: '女声', supportedLanguages: ['普通话'], preview: 's.mp3', targetModel: 'm',
    })
    expect(['cosyvoice-v2-abc', 'cosyvoice_x', 'longx'].map(shownVoiceId)).toEqual(['v2-abc', 'x', 'longx'])
    expect(voicePreviewAddress('/voice-samples/a.mp3', origin)).toBe(`${origin}/voice-samples/a.mp3`)
    expect(voicePreviewAddress('samples/a.mp3', origin)).toBe(`${origin}/samples/a.mp3`)
    expect(voicePreviewAddress('file:///home/u/a%20b.wav', origin)).toBe('asset://localhost/home/u/a%20b.wav')
    expect(voicePreviewAddress('http://asset.localhost/x.wav', origin)).toBe('http://asset.localhost/x.wav')
  })
})

describe('AvatarManagerDialog', () => {
  it('switches a failing server clip once to the local cache and never retries after a failed download', async () => {
    answer((cmd) => {
      if (cmd === 'list_custom_avatars_local') return []
      if (cmd === 'download_remote_video_local') throw '下载失败：HTTP 500'
      return null
    })
    mount(AvatarManagerDialog, { modelValue: true, systemAvatars: [{ id: 'p', name: '主播', videoUrl: `${origin}/avatars/p.mp4`, preview: '/avatars/p.png' }] })
    await settle()
    const card = document.querySelector('.am-card') as HTMLElement
    expect(card.querySelector('.am-name')?.textContent).toBe('主播')
    expect(card.querySelector('.am-duration')?.textContent).toBe('时长 --')
    // system clips mount only after play was pressed; the play first tries the cache
    expect(card.querySelector('video')).toBeNull()
    ;(card.querySelector('.am-media') as HTMLElement).click()
    await settle()
    expect(callsOf('download_remote_video_local')).toHaveLength(1)
    expect(card.querySelector('.am-status')?.textContent).toBe('下载失败：HTTP 500')
  })

  it('reports a cache download that names no file', async () => {
    answer((cmd) => {
      if (cmd === 'list_custom_avatars_local') return [{ id: 1, name: '我的', videoPath: '/home/u/a.mp4' }]
      if (cmd === 'download_remote_video_local') throw 'HTTP 404'
      return null
    })
    mount(AvatarManagerDialog, { modelValue: true, systemAvatars: [{ id: 'p', name: '主播', videoUrl: `${origin}/avatars/p.mp4`, videoPath: `${origin}/avatars/p.mp4` }] })
    await settle()
    answer((cmd) => (cmd === 'download_remote_video_local' ? { filePath: '' } : []))
    ;(document.querySelector('.am-media') as HTMLElement).click()
    await settle()
    expect(document.querySelector('.am-status')?.textContent).toBe('下载完成但未返回本地视频路径')
    expect(toasts).toEqual([])
  })

  it('lists own avatars with their videos mounted and selects with the payload', async () => {
    answer((cmd) => (cmd === 'list_custom_avatars_local' ? [{ id: 7, title: '我的形象', videoPath: '/home/u/me.mp4', durationSeconds: 125 }] : null))
    const { events } = mount(AvatarManagerDialog, { modelValue: true, initialTab: 'mine' })
    await settle()
    expect(document.querySelector('.am-card video')?.getAttribute('src')).toBe('asset://localhost/home/u/me.mp4')
    expect(document.querySelector('.am-duration')?.textContent).toBe('时长 2分5秒')
    ;(document.querySelector('.am-select') as HTMLElement).click()
    await settle(2)
    expect(events[0].payload).toMatchObject({ id: 7, videoUrl: 'asset://localhost/home/u/me.mp4', videoPath: '/home/u/me.mp4' })
  })
})

describe('VoiceManagerDialog', () => {
  it('shows 暂无音色 when no system voice has an id, and falls back to the relay', async () => {
    assetServer.fetch = async () => ({ ok: false, json: async () => ({}) }) as Response
    answer((cmd) => {
      if (cmd === 'client_api_get_json') return { success: true, data: [{ id: 'a', name: '无编号' }] }
      if (cmd === 'list_custom_voices_local') return [{ id: 3, name: '我的声音', aliyunVoiceId: 'cosyvoice-v2-x' }, { id: 4, name: '空' }]
      return null
    })
    mount(VoiceManagerDialog, { modelValue: true })
    await settle()
    expect(callsOf('client_api_get_json')[0].args).toEqual({ path: 'voices/system' })
    expect(document.querySelector('.vm-empty')?.textContent).toBe('暂无音色')
    ;(document.querySelector('.vm-tab-mine') as HTMLElement).click()
    await settle(2)
    expect(document.querySelector('.vm-tab-mine')?.textContent).toBe('我的音色 (2)')
    expect([...document.querySelectorAll('.vm-id')].map((node) => node.textContent?.trim())).toEqual(['音色ID: v2-x', '未配置音色ID（将使用默认音色） [去配置]'])
    expect(document.querySelector('.vm-ref')?.textContent).toBe('未填写参考文字')
  })
})
