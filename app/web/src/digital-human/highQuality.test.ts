import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const calls: [string, Record<string, unknown>][] = []
let answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown> = async () => null
vi.mock('@/bridge', () => ({
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args])
    return answer(cmd, args)
  },
}))

import { finalizeHighQualityVideo, prepareDrivingAudio } from './index'

function later<T>(value: T, ms: number): Promise<T> {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms))
}

describe('prepareDrivingAudio', () => {
  beforeEach(() => {
    calls.length = 0
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('invokes the command with the path and reports rising progress until the reply', async () => {
    const reply = {
      success: true,
      filePath: '/m/generated-audio/digital-human-driving/driving-audio-1.wav',
      audioUrl: 'file:///m/generated-audio/digital-human-driving/driving-audio-1.wav',
      duration: 12.5,
      details: { sampleRate: 48000, channels: 1 },
    }
    answer = () => later(reply, 5000)
    const progress: [number, string][] = []
    const pending = prepareDrivingAudio('  /voice/take.mp3 ', (percent, text) => progress.push([percent, text]))
    await vi.advanceTimersByTimeAsync(5000)
    await expect(pending).resolves.toEqual({
      filePath: reply.filePath,
      audioUrl: reply.audioUrl,
      duration: 12.5,
      details: { sampleRate: 48000, channels: 1 },
    })
    expect(calls).toEqual([['prepare_digital_human_driving_audio_local', { audioPath: '/voice/take.mp3' }]])
    expect(progress[0]).toEqual([5, '正在准备驱动音频...'])
    expect(progress.at(-1)).toEqual([100, '驱动音频已就绪'])
    const percents = progress.map(([percent]) => percent)
    expect(percents.length).toBeGreaterThan(3)
    for (let i = 1; i < percents.length; i++) expect(percents[i]).toBeGreaterThanOrEqual(percents[i - 1])
    expect(Math.max(...percents.slice(0, -1))).toBeLessThanOrEqual(90)
    // Nothing ticks once the step is over.
    const count = progress.length
    await vi.advanceTimersByTimeAsync(5000)
    expect(progress.length).toBe(count)
  })

  it('fails with the back end text, or its own when the reply carries no file', async () => {
    answer = () => Promise.reject('音频文件没有音轨：/a.mp4')
    await expect(prepareDrivingAudio('/a.mp4')).rejects.toThrow('音频文件没有音轨：/a.mp4')
    answer = async () => ({ success: false, message: '处理失败了' })
    await expect(prepareDrivingAudio('/a.wav')).rejects.toThrow('处理失败了')
    answer = async () => ({ success: true })
    await expect(prepareDrivingAudio('/a.wav')).rejects.toThrow('驱动音频处理失败')
    calls.length = 0
    await expect(prepareDrivingAudio('   ')).rejects.toThrow('缺少驱动音频文件')
    expect(calls).toEqual([])
  })

  it('keeps going when the progress callback throws', async () => {
    answer = async () => ({ success: true, filePath: '/x.wav' })
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(
      prepareDrivingAudio('/in.wav', () => {
        throw new Error('view is gone')
      }),
    ).resolves.toMatchObject({ filePath: '/x.wav', audioUrl: '', duration: 0, details: {} })
    spy.mockRestore()
  })
})

describe('finalizeHighQualityVideo', () => {
  beforeEach(() => {
    calls.length = 0
  })

  it('passes the switches and resolves with the file, its URL and the details', async () => {
    answer = async (_cmd, args) => ({
      success: true,
      filePath: '/m/generated-videos/digital-human-high-quality/hq.mp4',
      videoUrl: 'file:///m/generated-videos/digital-human-high-quality/hq.mp4',
      duration: 3,
      details: { videoStream: args.upscale || args.enhance ? 'encoded' : 'copied' },
    })
    const progress: string[] = []
    const plain = await finalizeHighQualityVideo('/dl/video.mp4', '/m/driving.wav', (_percent, text) => progress.push(text))
    expect(plain).toEqual({
      filePath: '/m/generated-videos/digital-human-high-quality/hq.mp4',
      videoUrl: 'file:///m/generated-videos/digital-human-high-quality/hq.mp4',
      details: { videoStream: 'copied' },
    })
    expect(progress).toEqual(['正在封装高清成片...', '高清成片已保存'])
    const upscaled = await finalizeHighQualityVideo('/dl/video.mp4', '/m/driving.wav', undefined, { upscale: true })
    expect(upscaled.details).toEqual({ videoStream: 'encoded' })
    expect(calls).toEqual([
      ['finalize_digital_human_high_quality_video_local', { videoPath: '/dl/video.mp4', audioPath: '/m/driving.wav', upscale: false, enhance: false }],
      ['finalize_digital_human_high_quality_video_local', { videoPath: '/dl/video.mp4', audioPath: '/m/driving.wav', upscale: true, enhance: false }],
    ])
  })

  it('refuses missing inputs and passes failures on', async () => {
    await expect(finalizeHighQualityVideo('', '/a.wav')).rejects.toThrow('缺少需要封装的视频')
    await expect(finalizeHighQualityVideo('/v.mp4', ' ')).rejects.toThrow('缺少驱动音频文件')
    expect(calls).toEqual([])
    answer = () => Promise.reject('Task canceled')
    await expect(finalizeHighQualityVideo('/v.mp4', '/a.wav')).rejects.toThrow('Task canceled')
    answer = async () => null
    await expect(finalizeHighQualityVideo('/v.mp4', '/a.wav', undefined, { enhance: true })).rejects.toThrow('高清成片封装失败')
  })
})
