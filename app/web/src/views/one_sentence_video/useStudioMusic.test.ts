import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import { createApp, defineComponent, h, ref } from 'vue'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { exportMusicFile, preExportChecks } from './exportContext'
import { localMusicChoice, NO_LOCAL_PATH, NOT_AUDIO, useStudioMusic } from './useStudioMusic'
import type { BgmTrack } from './bgm'

afterEach(() => {
  resetBridge()
  toasts.length = 0
})

const tracks: BgmTrack[] = [{ id: 'calm', name: '轻快', durationText: '01:00', playUrl: 'http://127.0.0.1/calm.mp3', burnFile: 'http://127.0.0.1/api/bgm/calm/download' }]

function mount() {
  let choice!: ReturnType<typeof useStudioMusic>
  const app = createApp(defineComponent({ setup: () => ((choice = useStudioMusic(ref(tracks))), () => h('div')) }))
  app.mount(document.createElement('div'))
  return { choice, unmount: () => app.unmount() }
}

describe('local background music', () => {
  it('takes an audio file with a path; refuses other files and files without a path with their texts', () => {
    const url = (path: string) => `media:${path}`
    expect(localMusicChoice('/m/歌.MP3', url)).toEqual({ music: { localName: '歌.MP3', localUrl: 'media:/m/歌.MP3', localFile: '/m/歌.MP3', localDuration: '00:00' } })
    expect(localMusicChoice({ name: 'take', type: 'audio/ogg', path: '/m/take' }, url)).toMatchObject({ music: { localFile: '/m/take' } })
    expect(localMusicChoice('/m/notes.txt', url)).toEqual({ message: NOT_AUDIO })
    expect(localMusicChoice({ name: 'song.wav', type: 'audio/wav' }, url)).toEqual({ message: NO_LOCAL_PATH })
  })

  it('picks a file with the system dialog, burns it in the export, and forgets a system track', async () => {
    answer((cmd) => (cmd === 'plugin:dialog|open' ? '/home/u/音乐/bgm.m4a' : null))
    const { choice, unmount } = mount()
    choice.chooseTrack('calm')
    expect(choice.music.value.selected).toBe('calm')
    expect(await choice.pickLocalFile()).toBe(true)
    expect(callsOf('plugin:dialog|open')[0].args.options).toMatchObject({ filters: [{ name: '音频文件', extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac'] }] })
    expect(choice.music.value).toMatchObject({ source: 'local', selected: '', localName: 'bgm.m4a', localFile: '/home/u/音乐/bgm.m4a' })
    choice.music.value.addBgm = true
    expect(await exportMusicFile(choice.music.value, tracks, new Map())).toBe('/home/u/音乐/bgm.m4a')
    expect(callsOf('prepare_system_bgm_local')).toHaveLength(0)
    expect(preExportChecks({ timelineLayers: [] }, choice.music.value)).toEqual([])
    // Back to the system list: its track is chosen again, and the export fetches it.
    choice.switchSource('system')
    expect(choice.music.value.selected).toBe('calm')
    unmount()
  })

  it('warns instead of taking a dropped file, which has no path to burn from', () => {
    const { choice, unmount } = mount()
    choice.dropFiles([new File(['x'], 'drop.mp3', { type: 'audio/mpeg' })] as unknown as FileList)
    expect(toasts).toEqual([`warning:${NO_LOCAL_PATH}`])
    expect(choice.music.value.localFile).toBe('')
    expect(preExportChecks({ timelineLayers: [] }, { addBgm: true, source: 'local', localFile: '' })).toEqual(['本地 BGM 只有预览地址，无法参与导出'])
    unmount()
  })
})
