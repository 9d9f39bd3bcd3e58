import { beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import {
  chunksUsable, explainDigitalHumanError, findGeneratedVideoUrl, lipsyncCutPoints, nextVideoModelSlot, normalizeCloudVideoModel,
  cloudModelSlot, segmentSecondsFor,
} from './digitalHumanRules'
import { digitalHumanServices } from './digitalHumanVideo'
import { normalizeAudioChunks } from './ttsReply'
import { resetState, useVoiceAgentGeneration } from './useVoiceAgentGeneration'
import { until } from '@/testing/until'

type Json = Record<string, unknown>

describe('digital-human rules', () => {
  it('normalises model texts and their slots', () => {
    const cases: [string, string, string][] = [
      ['cloud3', 'cloud3', '3'], [' Cloud12 ', 'cloud12', '12'], ['mode5', 'cloud5', '5'], ['__cloud_model_7__', 'cloud7', '7'],
      ['', '__CLOUD__', '1'], ['runninghub', 'runninghub', ''],
    ]
    for (const [model, normalized, slot] of cases) {
      expect(normalizeCloudVideoModel(model)).toBe(normalized)
      expect(cloudModelSlot(normalizeCloudVideoModel(model))).toBe(slot)
    }
    expect([segmentSecondsFor('cloud4'), segmentSecondsFor('mode4'), segmentSecondsFor('cloud1')]).toEqual([15, 15, 60])
    expect([nextVideoModelSlot('cloud1'), nextVideoModelSlot('cloud7'), nextVideoModelSlot('cloud9'), nextVideoModelSlot('x')]).toEqual([2, 1, 1, 2])
  })

  it('cuts long audio at the latest boundary within 2 s of each segment length', () => {
    const at = (...ends: number[]) => ends.map((end, i) => ({ text: `${i}`, start: i ? ends[i - 1] : 0, end }))
    expect(lipsyncCutPoints(100, 60, at(55.2, 58.9, 80))).toEqual([58.9])
    expect(lipsyncCutPoints(100, 60, at(55.2, 61, 80))).toEqual([60])
    expect(lipsyncCutPoints(62, 60, at(30, 59))).toEqual([])
    expect(lipsyncCutPoints(100, 60, [])).toEqual([])
    expect(lipsyncCutPoints(0, 60, at(30))).toEqual([])
    // 40 s in 15 s segments: boundaries at 14.5 and 29 are taken.
    expect(lipsyncCutPoints(40, 15, at(14.5, 29, 36))).toEqual([14.5, 29])
  })

  it('counts chunks usable only when every one fits a segment', () => {
    const chunks = normalizeAudioChunks([0, 10, 20, 30].map((start, i) => ({ index: i + 1, filePath: `/a/${i}.wav`, start, duration: 10 })))
    expect(chunksUsable(chunks, 15)).toBe(true)
    expect(chunksUsable(chunks, 9)).toBe(false)
    expect(chunksUsable([], 15)).toBe(false)
  })

  it('finds the finished video wherever the reply puts it', () => {
    const cases: [unknown, string][] = [
      [{ videoUrl: 'https://a/v.mp4' }, 'https://a/v.mp4'],
      [{ video_url: '/relative.mp4', result: { output_url: 'http://b/x' } }, 'http://b/x'],
      [{ status: 'RUNNING', data: { outputs: [{ fileUrl: 'https://c/out.bin' }] } }, 'https://c/out.bin'],
      [{ rawTaskResult: { raw_status: { video_url: 'https://d/y' } } }, 'https://d/y'],
      [{ status: 'FAILED', videoUrl: 'https://e/z.mp4' }, 'https://e/z.mp4'],
      [{ note: 'done, see https://f/video/123 now' }, 'https://f/video/123'],
      [{ list: ['https://g/a.png', 'https://g/b.webm?sig=1'] }, 'https://g/b.webm?sig=1'],
      [{ status: 'RUNNING' }, ''],
      [null, ''],
    ]
    for (const [reply, url] of cases) expect(findGeneratedVideoUrl(reply)).toBe(url)
  })

  it('explains service failures with reasons, the service words and advice', () => {
    expect(explainDigitalHumanError({}, '', 500)).toBe(
      '云端数字人生成失败（服务状态 500）。可能原因：后端没有返回具体失败原因，需要查看后端日志或数字人服务原始响应。请检查模型设置中的工作流 ID、音频节点/字段、视频节点/字段，以及音频和形象视频链接是否可公网访问。')
    const key = explainDigitalHumanError({ message: 'RunningHub: API key 不存在' }, 'x')
    expect(key).toMatch(/^云端数字人生成失败。可能原因：数字人 API Key 未配置、已失效，或没有配置到当前数字人服务。原始提示：云端数字人服务: API key 不存在。当前数字人生成接口返回 API Key 不存在。/)
    const media = explainDigitalHumanError({ rawResult: { error: 'ffmpeg: Invalid data found when processing input url' } }, 'f', undefined,
      { audioUrl: '/local.wav', avatarVideoUrl: 'https://a/v.mp4' })
    expect(media).toContain('可能原因：音频不是可公网访问的远端地址；云端下载到的素材不是有效的音频或视频文件，可能是链接过期、返回了错误页，或文件为空；素材地址可能无法被生成服务读取，或链接已过期。')
    expect(media).toContain('重点确认 audioUrl 和 avatarVideoUrl')
    expect(explainDigitalHumanError({ code: 414, message: 'Generate digital human failed: taskId missing' }, '')).toContain(
      '原始提示：数字人生成失败 任务编号 missing')
  })
})

describe('generateVideo against the service', () => {
  let statusReplies: (() => Response)[]
  const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status })
  const startBodies: Json[] = []

  beforeEach(() => {
    resetBridge()
    resetState()
    toasts.length = 0
    startBodies.length = 0
    let now = 1_000_000
    digitalHumanServices.now = () => now
    digitalHumanServices.sleep = async (ms) => {
      now += ms
    }
    statusReplies = []
    digitalHumanServices.fetch = async (url, init) => {
      if (url.endsWith('/start')) {
        startBodies.push(JSON.parse(String(init?.body)))
        return new Response(JSON.stringify({ success: true, taskId: `t${startBodies.length}` }))
      }
      const next = statusReplies.shift()
      return next ? next() : new Response(JSON.stringify({ success: true, status: 'SUCCESS', videoUrl: 'https://cdn/clip.mp4' }))
    }
    answer((cmd, args) => {
      if (cmd === 'prepare_digital_human_driving_audio_local') return { success: true, filePath: `${args.audioPath}.master.wav` }
      if (cmd === 'upload_client_media_local') return { success: true, signedUrl: `https://oss/${args.fileName}` }
      if (cmd === 'download_remote_video_local') return { success: true, filePath: `/videos/${startBodies.length}.mp4` }
      if (cmd === 'finalize_digital_human_high_quality_video_local') return { success: true, filePath: `${args.videoPath}.final.mp4` }
      if (cmd === 'merge_digital_human_video_segments_local') return { success: true, filePath: '/videos/merged.mp4', duration: 40 }
      if (cmd === 'save_generated_oral_video_history_local') return { id: 1 }
      if (cmd === 'list_generated_oral_video_history_local') return []
      if (cmd === 'split_lipsync_audio_local') {
        return { success: true, duration: 40, chunks: [{ index: 1, filePath: '/a/p1.wav', start: 0, duration: 40 }] }
      }
      return null
    })
  })

  function ready() {
    const generation = useVoiceAgentGeneration()
    generation.generatedAudioFilePath.value = '/audio/a.wav'
    generation.generatedAudioFileUrl.value = '/audio/a.wav'
    generation.state.video.avatarVideoUrl = 'https://server/avatars/presenter.mp4'
    generation.state.video.selectedAvatar = '主播'
    return generation
  }
  const fourChunks = [0, 10, 20, 30].map((start, i) => ({ index: i + 1, filePath: `/a/part${i + 1}.wav`, start, duration: 10 }))

  it('warns before anything starts without audio or avatar, or over three minutes', async () => {
    const generation = useVoiceAgentGeneration()
    expect((await generation.generateVideo('你好')).message).toBe('请先生成语音或选择历史音频，再生成口播视频')
    generation.generatedAudioFilePath.value = '/a.wav'
    expect((await generation.generateVideo('你好')).message).toBe('请先选择或上传一个数字人形象视频')
    generation.state.video.avatarVideoUrl = 'https://x/v.mp4'
    generation.audioDuration.value = 181
    expect((await generation.generateVideo('你好')).message).toBe('当前音频/文案预计生成 3分01秒 口播视频，超过 3 分钟限制，请缩短文案后重试')
    expect(callsOf('split_lipsync_audio_local')).toHaveLength(0)
  })

  it('with cloud4 makes four clips from four 10 s chunks and merges them; with cloud1 one clip', async () => {
    const generation = ready()
    generation.audioDuration.value = 40
    const result = await generation.generateVideo('文案', { model: 'cloud4' }, { filePath: '/audio/a.wav', audioChunks: fourChunks })
    expect(result).toMatchObject({ success: true, filePath: '/videos/merged.mp4', segmentCount: 4, duration: 40 })
    expect(startBodies.map((body) => [body.videoModel, body.modelSlot, body.durationSeconds])).toEqual(Array(4).fill(['cloud4', '4', 10]))
    expect(startBodies[0]).toMatchObject({ audioUrl: 'https://oss/part1.wav.master.wav', avatarVideoUrl: 'https://server/avatars/presenter.mp4', avatarName: '主播', width: 1080 })
    expect(callsOf('merge_digital_human_video_segments_local')[0].args.videoFilePaths).toEqual(
      [1, 2, 3, 4].map((n) => `/videos/${n}.mp4.final.mp4`))
    expect(toasts).toContain('success:长音频口播视频生成成功，已合并 4 段')
    expect(generation.videoGenerationTask.running).toBe(false)

    startBodies.length = 0
    const single = await generation.generateVideo('文案', { model: 'cloud1' }, { filePath: '/audio/a.wav', audioChunks: fourChunks })
    expect(single).toMatchObject({ success: true, localVideoPath: '/videos/1.mp4.final.mp4', taskId: 't1', sourceVideoUrl: 'https://cdn/clip.mp4' })
    expect(startBodies).toHaveLength(1)
    expect(callsOf('save_generated_oral_video_history_local').at(-1)?.args.input).toMatchObject({ filePath: '/videos/1.mp4.final.mp4', model: 'cloud1' })
  })

  it('cuts another audio by its own length, not by the duration and chunks of the last speech', async () => {
    const generation = ready()
    generation.audioDuration.value = 10
    generation.generatedAudioChunks.value = normalizeAudioChunks([{ index: 1, filePath: '/a/last.wav', start: 0, duration: 10 }])
    answer((cmd, args) => {
      if (cmd === 'split_lipsync_audio_local') {
        return { success: true, duration: 40, chunks: [0, 15, 30].map((start, i) => ({ index: i + 1, filePath: `/a/s${i}.wav`, start, duration: i === 2 ? 10 : 15 })) }
      }
      if (cmd === 'prepare_digital_human_driving_audio_local') return { success: true, filePath: `${args.audioPath}.m.wav` }
      if (cmd === 'upload_client_media_local') return { success: true, signedUrl: `https://oss/${args.fileName}` }
      if (cmd === 'download_remote_video_local') return { success: true, filePath: `/videos/${startBodies.length}.mp4` }
      if (cmd === 'finalize_digital_human_high_quality_video_local') return { success: true, filePath: `${args.videoPath}.f.mp4` }
      if (cmd === 'merge_digital_human_video_segments_local') return { success: true, filePath: '/videos/merged.mp4', duration: 40 }
      return null
    })
    const result = await generation.generateVideo('', { model: 'cloud4' }, { filePath: '/picked/long.wav', fileUrl: '' })
    expect(result).toMatchObject({ success: true, segmentCount: 3 })
    expect(callsOf('split_lipsync_audio_local')[0].args).toEqual({ audioFilePath: '/picked/long.wav', segmentSeconds: 15, cutPoints: [] })
  })

  it('keeps polling through failed status requests and takes a URL found in outputs', async () => {
    const generation = ready()
    generation.audioDuration.value = 10
    const seen: string[] = []
    const fail = () => { throw new Error('network down') }
    statusReplies = [fail, fail, fail, json({ success: true, status: 'RUNNING' }), json({ status: 'RUNNING', data: { outputs: [{ fileUrl: 'https://cdn/out.mp4' }] } })]
    const pause = digitalHumanServices.sleep
    digitalHumanServices.sleep = async (ms) => {
      seen.push(generation.videoGenerationTask.statusText)
      await pause(ms)
    }
    const result = await generation.generateVideo('文案')
    expect(result).toMatchObject({ success: true, sourceVideoUrl: 'https://cdn/out.mp4' })
    expect(callsOf('download_remote_video_local')[0].args).toEqual({ videoUrl: 'https://cdn/out.mp4' })
    expect(seen[3]).toBe('口播视频: 任务已提交（任务编号：t1），状态查询暂时失败 3 次，正在继续等待...')
    expect(seen[4]).toBe('口播视频: 数字人生成中，已等待 20 秒...')
  })

  it('fails on a FAILED status without a URL and on an HTTP 500 start with an empty body', async () => {
    const generation = ready()
    generation.audioDuration.value = 10
    statusReplies = [json({ success: true, status: 'failed', message: 'upload failed: oss denied' })]
    const failed = await generation.generateVideo('文案')
    expect(failed.success).toBe(false)
    expect(failed.message).toContain('原始提示：素材处理失败 oss denied')

    digitalHumanServices.fetch = async () => new Response('', { status: 500 })
    const broken = await generation.generateVideo('文案')
    expect(broken.message).toBe(explainDigitalHumanError({}, '', 500))
    expect(toasts.at(-1)).toBe(`error:${broken.message}`)
  })

  it('returns the running task instead of starting a second one', async () => {
    const generation = ready()
    generation.audioDuration.value = 10
    let release!: () => void
    digitalHumanServices.sleep = () => new Promise((resolve) => (release = resolve))
    const first = generation.generateVideo('文案')
    await until(() => typeof release === 'function')
    const second = await generation.generateVideo('文案')
    expect(second).toEqual({ success: false, message: '口播视频仍在生成中' })
    expect(startBodies).toHaveLength(1)
    release()
    digitalHumanServices.sleep = async () => {}
    expect((await first).success).toBe(true)
  })

  it('gives up after nine minutes of waiting, naming the task and the last poll error', async () => {
    const generation = ready()
    generation.audioDuration.value = 10
    digitalHumanServices.fetch = async (url) => {
      if (url.endsWith('/start')) return new Response(JSON.stringify({ success: true, task_id: ' abc ' }))
      throw new Error('offline')
    }
    const result = await generation.generateVideo('文案')
    expect(result.message).toBe('口播视频 数字人任务已提交（任务编号：abc），但等待结果超过 9 分钟，最后一次查询错误：offline，请稍后重试或查询任务状态')
  })
})
