import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({ ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])) }))

import { ref, shallowRef } from 'vue'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { useStudioDigitalHuman } from './digitalHuman'
import { DIGITAL_HUMAN_HISTORY_KEY } from './pageStorage'

function setup(result: Record<string, unknown> = { success: true, localVideoPath: '/dh/clip.mp4', duration: 5 }) {
  const generateVideo = vi.fn(async () => result)
  const generation = { state: { video: {} as Record<string, unknown> }, systemAvatars: shallowRef([{ id: 'sys-1' }]), generateVideo }
  const used: string[] = []
  const voiceOver = { path: '/voice/a.mp3', url: '', duration: 5 }
  const history = ref([] as never[])
  const dh = useStudioDigitalHuman({
    generation: generation as never, voiceText: ref('大家好'), voiceOver, voiceSubtitles: ref([{ start: 0, end: 5, text: '大家好' }]) as never, history,
    useAsSource: async (reference) => void used.push(reference),
  })
  return { dh, generation, generateVideo, used, voiceOver, history }
}

afterEach(() => {
  resetBridge()
  toasts.length = 0
  localStorage.clear()
})

describe('digital-human stage of the studio page', () => {
  it('needs an avatar and a voice-over before it asks for a video', async () => {
    const { dh, generateVideo, voiceOver } = setup()
    expect(await dh.generateDigitalHuman()).toBe(false)
    expect(toasts).toEqual(['warning:请先选择数字人形象'])
    dh.pickAvatar({ id: 'sys-1', name: '小林', videoUrl: 'https://cdn/a.mp4', videoPath: '/local/a.mp4' })
    Object.assign(voiceOver, { path: '', url: '' })
    expect(await dh.generateDigitalHuman()).toBe(false)
    expect(toasts.at(-1)).toBe('warning:请先生成文案音频')
    expect(generateVideo).not.toHaveBeenCalled()
  })

  it('fills the request from the picked avatar, levels the clip and keeps it as history and source', async () => {
    const { dh, generation, generateVideo, used, history } = setup()
    answer((cmd) => (cmd === 'boost_video_audio_local' ? { success: true, filePath: '/dh/clip-boosted.mp4', gainDb: 12 } : null))
    dh.pickAvatar({ id: 'mine-2', name: '我的形象', ossUrl: 'https://oss/me.mp4', videoPath: '/me.mp4' })
    expect(generation.state.video).toMatchObject({ selectedAvatarId: 'mine-2', avatarOssUrl: 'https://oss/me.mp4', avatarVideoUrl: 'https://oss/me.mp4', avatarFilePath: '/me.mp4' })
    expect(toasts).toContain('success:已选择数字人：我的形象')
    expect(await dh.generateDigitalHuman()).toBe(true)
    expect(generateVideo).toHaveBeenCalledWith('大家好', {}, expect.objectContaining({ filePath: '/voice/a.mp3', fileUrl: '', durationSeconds: 5 }))
    expect(callsOf('boost_video_audio_local')[0].args).toEqual({ videoUrl: '/dh/clip.mp4', gainDb: 12 })
    expect(dh.status.value).toBe('音频已自动标准化：+12dB')
    expect(used).toEqual(['/dh/clip-boosted.mp4'])
    expect(history.value[0]).toMatchObject({ filePath: '/dh/clip-boosted.mp4', prompt: '大家好', avatarName: '我的形象' })
    expect(JSON.parse(localStorage.getItem(DIGITAL_HUMAN_HISTORY_KEY) ?? '[]')).toHaveLength(1)
  })

  it('keeps the original clip when levelling fails and stops when generation fails', async () => {
    const { dh, used } = setup()
    answer((cmd) => {
      if (cmd === 'boost_video_audio_local') throw new Error('unknown command')
      return null
    })
    dh.pickAvatar({ id: 'sys-1', name: '小林', videoUrl: 'https://cdn/a.mp4' })
    expect(await dh.generateDigitalHuman()).toBe(true)
    expect(toasts).toContain('warning:音频标准化失败，将使用原始数字人视频')
    expect(used).toEqual(['/dh/clip.mp4'])
    const failing = setup({ success: false, message: '视频生成失败' })
    failing.dh.pickAvatar({ id: 'sys-1', name: '小林', videoUrl: 'https://cdn/a.mp4' })
    expect(await failing.dh.generateDigitalHuman()).toBe(false)
    expect(failing.used).toEqual([])
  })
})
