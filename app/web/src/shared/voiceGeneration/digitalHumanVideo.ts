// The talking-head half of the generation client: the speech of the last step
// (or a history audio) and an avatar video become a video made by the cloud
// digital-human service behind the maker's server. Long audio goes in
// segments cut at subtitle boundaries, one at a time, joined locally; the
// finished video is downloaded, finished here and kept in the history.
import type { Ref, ShallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { apiBaseUrl, jsonAuthHeaders, makeTaskId } from '@/config/localConfig'
import { finalizeHighQualityVideo, prepareDrivingAudio } from '@/digital-human'
import { estimateSpeechSeconds, formatDurationZh } from './speechText'
import { fitSegmentsToDuration, type SubtitleSegment } from './subtitleTimeline'
import { normalizeAudioChunks, type AudioChunk } from './ttsReply'
import { ensureRemoteMediaUrl, fileNameFromPath, isWebUrl, resolveAudioUrl } from './remoteMedia'
import {
  chunkSpan, chunksUsable, clipTextForRange, cloudModelSlot, elapsedZh, explainDigitalHumanError, findGeneratedVideoUrl,
  lipsyncCutPoints, nextVideoModelSlot, normalizeCloudVideoModel, segmentSecondsFor, statusReplyFailed,
} from './digitalHumanRules'
import type { GenerationState } from './useVoiceAgentGeneration'

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value))

// Time limits and the poll pause; tests shorten them.
export const digitalHumanServices = {
  fetch: (input: string, init?: RequestInit) => fetch(input, init),
  sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  limits: {
    startMs: 90_000, statusMs: 45_000, pollMs: 5_000, pollTotalMs: 540_000, overallMs: 1_500_000,
    downloadMs: 150_000, mergeMs: 180_000, overviewMs: 3_000,
  },
}

const MAX_VIDEO_SECONDS = 180

function shellMediaBase(): string {
  return (typeof window !== 'undefined' && window.__VORLANE_SHELL__?.info?.mediaBase) || ''
}

/**
 * An address the service can fetch: a web URL that is not the window's own
 * media server or asset host (those only this machine can read).
 */
export function isServiceReachable(value: unknown): boolean {
  const url = text(value).trim()
  if (!isWebUrl(url)) return false
  const base = shellMediaBase()
  if (base && url.toLowerCase().startsWith(base.toLowerCase())) return false
  try {
    return new URL(url).hostname.toLowerCase() !== 'asset.localhost'
  } catch {
    return false
  }
}

export interface VideoOptions {
  model?: string
  upscaleTo1080?: boolean
  enhanceQuality?: boolean
}

export interface VideoAudio {
  fileUrl?: string
  filePath?: string
  subtitleSegments?: SubtitleSegment[]
  audioChunks?: unknown[]
  /** Seconds of this audio when known. */
  durationSeconds?: number
}

export interface DigitalHumanContext {
  state: GenerationState
  generatedAudioFileUrl: Ref<string>
  generatedAudioFilePath: Ref<string>
  generatedSubtitleSegments: ShallowRef<SubtitleSegment[]>
  generatedAudioChunks: ShallowRef<AudioChunk[]>
  audioDuration: Ref<number>
  generatedVideoUrl: Ref<string>
  videoGenerationTask: { running: boolean; startedAt: number; statusText: string; progress: number; taskKey: string }
  lastVideoResult: ShallowRef<Json | null>
  loadVideoHistory: () => Promise<void>
}

function raceTimer<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms)
  })
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer))
}

/** A command raced against a timer that fails with the message. */
export function invokeWithTimeout<T>(command: string, args: Json, ms: number, message: string): Promise<T> {
  return raceTimer(invoke<T>(command, args), ms, message)
}

function failureMessage(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message || fallback
  if (typeof error === 'string' && error.trim()) return error
  const object = asObject(error)
  return firstText(object?.message, object?.error) || fallback
}

const firstText = (...values: unknown[]) => (values.find((value) => typeof value === 'string' && value.trim()) as string | undefined) ?? ''

function historyTitle(script: string): string {
  const single = script.replace(/\s+/gu, ' ').trim()
  if (!single) return 'Generated audio'
  const characters = [...single]
  return characters.length > 24 ? `${characters.slice(0, 24).join('')}...` : single
}

export function createDigitalHumanVideo(ctx: DigitalHumanContext) {
  const task = ctx.videoGenerationTask
  const raise = (value: number) => {
    task.progress = Math.max(task.progress, value)
  }

  async function saveOralVideoHistory(script: string, filePath: string, duration: number, segments: SubtitleSegment[]) {
    if (!filePath) return
    const audio = ctx.state.audio
    const video = ctx.state.video
    const fileUrl = resolveAudioUrl(filePath)
    try {
      await invoke('save_generated_oral_video_history_local', {
        input: {
          title: historyTitle(script), text: script, avatar: video.selectedAvatar, voice: audio.voiceModel, voiceModel: audio.voiceModel,
          model: video.videoModel, emotion: audio.emotion, speed: audio.speed, filePath, fileUrl,
          durationSeconds: duration > 0 ? duration : Math.ceil([...script].length / 3), subtitleSegments: segments,
          modelConfig: { videoModel: video.videoModel, features: video.features, text: script, subtitleSegments: segments },
          result: { filePath, fileUrl, subtitleSegments: segments },
        },
      })
      await ctx.loadVideoHistory()
    } catch (error) {
      ElMessage.warning(failureMessage(error, '历史视频保存失败'))
    }
  }

  async function resolveAvatarUrl(): Promise<string> {
    const video = ctx.state.video
    const own = !!(video.selectedAvatarId && video.avatarFilePath)
    if (own) {
      task.statusText = '正在准备我的形象素材...'
      try {
        const reply = asObject(await invoke('ensure_custom_avatar_oss_local', { id: video.selectedAvatarId, forceRefresh: false }))
        const url = firstText(reply?.ossUrl, reply?.avatarOssUrl)
        if (isServiceReachable(url)) {
          video.avatarOssUrl = url
          return url
        }
      } catch {
        // the upload below makes the file reachable instead
      }
    } else {
      if (isServiceReachable(video.avatarOssUrl)) return video.avatarOssUrl
      if (isServiceReachable(video.avatarVideoUrl)) return video.avatarVideoUrl
    }
    const source = video.avatarFilePath || video.avatarVideoUrl
    const url = await ensureRemoteMediaUrl({
      url: video.avatarVideoUrl, filePath: source, fileName: fileNameFromPath(source, 'avatar.mp4'), mediaType: 'video',
    })
    video.avatarOssUrl = url
    return url
  }

  async function postJson(path: string, body: Json, ms: number, label: string, action: string): Promise<Json> {
    const controller = new AbortController()
    const message = `${label} ${action} 超时，请稍后在任务列表中查看结果或重试`
    const work = (async () => {
      const response = await digitalHumanServices.fetch(`${apiBaseUrl}${path}`, {
        method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify(body), signal: controller.signal,
      })
      const raw = await response.text()
      let reply: Json = {}
      if (raw.trim()) {
        try {
          reply = asObject(JSON.parse(raw)) ?? {}
        } catch {
          throw new Error(`Invalid JSON response from server: ${Array.from(raw).slice(0, 200).join('')}`)
        }
      }
      if (!response.ok) throw new Error(explainDigitalHumanError(reply, raw.trim() ? raw.trim().slice(0, 200) : '', response.status, explainContext))
      return reply
    })()
    try {
      return await raceTimer(work, ms, message)
    } catch (error) {
      controller.abort()
      throw error
    }
  }

  // The addresses of the clip under way, for the failure explanation.
  let explainContext: { audioUrl?: string; avatarVideoUrl?: string; isRemote: (url: string) => boolean } = { isRemote: isServiceReachable }

  function checkOverall(label: string) {
    if (digitalHumanServices.now() - task.startedAt > digitalHumanServices.limits.overallMs) {
      throw new Error(`${label} 数字人生成总耗时已超过 25 分钟，任务可能已在供应商侧卡住，请重试或稍后再试`)
    }
  }

  interface ClipResult extends Json {
    localVideoPath: string
    videoUrl: string
    sourceVideoUrl: string
  }

  async function generateDigitalHumanClip(
    audioUrl: string, clipText: string, label: string, duration: number, avatarUrl: string, options: VideoOptions, drivingPath = '',
    onStatus: (text: string) => void = (value) => (task.statusText = value),
  ): Promise<ClipResult> {
    if (!isServiceReachable(audioUrl)) throw new Error(`${label} 缺少可用的远端音频地址，请重新生成语音后再试`)
    if (!isServiceReachable(avatarUrl)) throw new Error(`${label} 缺少可用的远端形象视频地址，请重新上传我的形象后再试`)
    explainContext = { audioUrl, avatarVideoUrl: avatarUrl, isRemote: isServiceReachable }
    checkOverall(label)
    const video = ctx.state.video
    const model = normalizeCloudVideoModel(video.videoModel)
    const seconds = duration > 0 ? Math.ceil(duration) : 0
    onStatus(`${label}: 正在提交数字人生成任务...`)
    raise(25)
    const limits = digitalHumanServices.limits
    const started = await postJson('/client/video/generate-digital-human/start', {
      text: clipText, audioUrl, avatarName: video.selectedAvatarId ? '' : video.selectedAvatar, avatarVideoUrl: avatarUrl, videoModel: model,
      modelSlot: cloudModelSlot(model), clientVideoModel: video.videoModel, durationSeconds: seconds, width: 1080, height: 1920, fps: 30,
      duration: seconds, taskId: makeTaskId('digital-human'),
    }, limits.startMs, label, '提交任务')
    if (!started.success) throw new Error(explainDigitalHumanError(started, `${label} 数字人任务提交失败`, undefined, explainContext))
    const taskNumber = text(started.taskId ?? started.task_id).trim()
    if (!taskNumber) throw new Error(`${label} 数字人任务已提交，但服务端没有返回任务编号`)

    onStatus(`${label}: 任务已提交，正在等待生成结果...`)
    raise(35)
    const submittedAt = digitalHumanServices.now()
    let polls = 0
    let failures = 0
    let lastError = ''
    let done: Json | null = null
    let serviceUrl = ''
    while (!done) {
      checkOverall(label)
      if (digitalHumanServices.now() - submittedAt > limits.pollTotalMs) {
        const last = failures > 0 && lastError ? `，最后一次查询错误：${lastError}` : ''
        throw new Error(`${label} 数字人任务已提交（任务编号：${taskNumber}），但等待结果超过 9 分钟${last}，请稍后重试或查询任务状态`)
      }
      await digitalHumanServices.sleep(limits.pollMs)
      polls += 1
      onStatus(`${label}: 数字人生成中，已等待 ${5 * polls} 秒...`)
      task.progress = Math.max(task.progress, Math.min(70, 35 + 2 * polls))
      let reply: Json
      try {
        reply = await postJson('/client/video/generate-digital-human/status', { taskId: taskNumber }, limits.statusMs, label, '查询任务状态')
      } catch (error) {
        failures += 1
        lastError = failureMessage(error, '')
        onStatus(`${label}: 任务已提交（任务编号：${taskNumber}），状态查询暂时失败 ${failures} 次，正在继续等待...`)
        continue
      }
      failures = 0
      lastError = ''
      // A URL ends the wait even when the status word says otherwise.
      serviceUrl = findGeneratedVideoUrl(reply)
      if (serviceUrl) {
        done = { ...reply, taskId: taskNumber, task_id: taskNumber }
        break
      }
      if (statusReplyFailed(reply)) throw new Error(explainDigitalHumanError(reply, `${label} 数字人任务生成失败`, undefined, explainContext))
    }

    onStatus(`${label}: 数字人生成完成，正在保存视频...`)
    raise(75)
    let localVideoPath = serviceUrl
    let videoUrl = resolveAudioUrl(serviceUrl)
    let sourceVideoUrl = serviceUrl
    if (/^https?:\/\//i.test(serviceUrl)) {
      onStatus(`${label}: 数字人生成完成，正在下载生成视频到本地...`)
      raise(85)
      const saved = asObject(await invokeWithTimeout('download_remote_video_local', { videoUrl: serviceUrl }, limits.downloadMs,
        `${label} 已生成，但下载生成视频到本地超过 150 秒，请检查网络或稍后重试`))
      const file = firstText(saved?.filePath, saved?.videoUrl)
      if (!saved?.success || !file) throw new Error(`${label} 已生成，但保存到本地失败`)
      localVideoPath = file
      videoUrl = resolveAudioUrl(file)
      sourceVideoUrl = firstText(saved.sourceVideoUrl) || serviceUrl
      if (drivingPath) {
        onStatus(`${label}: 正在封装成片...`)
        const finished = await finalizeHighQualityVideo(localVideoPath, drivingPath, (percent, note) => {
          raise(Math.min(95, 85 + Math.round(percent / 10)))
          onStatus(`${label}: ${note}`)
        }, { upscale: options.upscaleTo1080 === true, enhance: options.enhanceQuality === true })
        if (finished.filePath) localVideoPath = finished.filePath
        videoUrl = resolveAudioUrl(finished.filePath || finished.videoUrl || localVideoPath)
      }
      onStatus(`${label}: 成片已保存到本地`)
      raise(95)
    }
    return { ...done, localVideoPath, videoUrl, sourceVideoUrl }
  }

  async function generateSegments(
    script: string, chunks: AudioChunk[], segments: SubtitleSegment[], segmentSeconds: number, avatarUrl: string, options: VideoOptions,
    audioDurationSeconds: number,
  ) {
    const n = chunks.length
    ElMessage.info(`检测到长音频 ${Math.round(audioDurationSeconds)} 秒，正在并行处理 ${n} 段口播视频...`)
    const WAITING = '等待中'
    const DONE = '：已完成'
    const statuses = chunks.map(() => WAITING)
    const changedAt = chunks.map(() => digitalHumanServices.now())
    let done = 0
    const entries: ({ index: number; start: number; duration: number; videoPath: string; sourceVideoUrl: string } | undefined)[] = []
    const overallShare = () => (n ? Math.min(90, Math.round(15 + (done / n) * 75)) : 15)
    const refresh = () => {
      raise(overallShare())
      const active = statuses.map((status, at) => ({ status, at })).filter((entry) => entry.status !== WAITING && entry.status !== DONE)
      if (!active.length) {
        task.statusText = `整体进度 ${done}/${n}，等待剩余分段...`
        return
      }
      const now = digitalHumanServices.now()
      const listed = active.slice(0, 2).map((entry) => `第 ${entry.at + 1}/${n} 段${entry.status} ${elapsedZh(now - changedAt[entry.at])}`)
      task.statusText = `整体进度 ${done}/${n}，${active.length}段处理中：${listed.join('；')}`
    }
    const setStatus = (at: number, status: string) => {
      const wasIdle = statuses[at] === WAITING || statuses[at] === DONE
      if (wasIdle) changedAt[at] = digitalHumanServices.now()
      statuses[at] = status
      refresh()
    }
    const ticker = setInterval(refresh, digitalHumanServices.limits.overviewMs)
    let next = 0
    const worker = async () => {
      while (next < n) {
        const at = next++
        const chunk = chunks[at]
        const label = `第 ${at + 1}/${n} 段`
        checkOverall(label)
        setStatus(at, '：正在处理音频切片...')
        ElMessage.info(`${label}: 正在处理音频切片...`)
        const source = chunk.filePath || chunk.audioUrl
        if (!source) throw new Error(`${label} 缺少音频切片路径`)
        const size = chunk.fileSize ? ` (${(chunk.fileSize / 1024 / 1024).toFixed(2)} MB)` : ''
        setStatus(at, `：正在优化分段音频${size}...`)
        const prepared = await prepareDrivingAudio(source, (_, note) => setStatus(at, `：${note}`))
        setStatus(at, `：正在准备高质量分段音频${size}...`)
        const drivingUrl = await ensureRemoteMediaUrl({
          filePath: prepared.filePath, fileName: fileNameFromPath(prepared.filePath, `lipsync-audio-part-${at + 1}-master.wav`), mediaType: 'audio',
        })
        setStatus(at, '：云端数字人生成中...')
        ElMessage.info(`${label}: 正在生成数字人口播视频...`)
        const length = chunk.duration > 0 ? chunk.duration : segmentSeconds
        const clipText = clipTextForRange(segments, chunk.start, length, script)
        const clip = await generateDigitalHumanClip(drivingUrl, clipText, label, chunk.duration > 0 ? Math.ceil(chunk.duration) : segmentSeconds,
          avatarUrl, options, prepared.filePath, (note) => setStatus(at, note.startsWith(`${label}: `) ? `：${note.slice(label.length + 2)}` : `：${note}`))
        if (!clip.localVideoPath) throw new Error(`${label} 缺少本地视频文件，无法合并`)
        done += 1
        entries[at] = { index: chunk.index, start: chunk.start, duration: chunk.duration, videoPath: clip.localVideoPath, sourceVideoUrl: clip.sourceVideoUrl }
        setStatus(at, DONE)
      }
    }
    try {
      // One worker: the service takes one clip of a user at a time.
      await Promise.all(Array.from({ length: Math.min(1, n) }, worker))
    } finally {
      clearInterval(ticker)
    }
    const ordered = entries.filter((entry): entry is NonNullable<typeof entry> => !!entry).sort((a, b) => a.index - b.index)
    if (ordered.filter((entry) => entry.videoPath).length < n) throw new Error(`分段视频数量不完整，已完成 ${done}/${n}`)
    task.statusText = '所有分段已生成，正在合并完整口播视频...'
    ElMessage.info('所有分段已生成，正在合并完整口播视频...')
    const merged = asObject(await invokeWithTimeout('merge_digital_human_video_segments_local', { videoFilePaths: ordered.map((entry) => entry.videoPath) },
      digitalHumanServices.limits.mergeMs, '分段视频本地合并超过 180 秒，请检查本地 FFmpeg 或重试'))
    const file = firstText(merged?.filePath, merged?.videoUrl)
    if (!merged?.success || !file) throw new Error(firstText(merged?.message) || '分段口播视频合并失败')
    ctx.generatedVideoUrl.value = resolveAudioUrl(file)
    ElMessage.success(`长音频口播视频生成成功，已合并 ${n} 段`)
    const mergedDuration = Number(merged.duration) > 0 ? Number(merged.duration) : audioDurationSeconds
    await saveOralVideoHistory(script, file, mergedDuration, segments)
    return {
      success: true, videoUrl: ctx.generatedVideoUrl.value, filePath: file, localVideoPath: file, duration: mergedDuration,
      subtitleSegments: segments, segmentCount: n, segments: ordered,
    }
  }

  async function generateVideo(script: string, options: VideoOptions = {}, audio?: VideoAudio): Promise<Json> {
    const state = ctx.state
    if (text(options.model).trim()) state.video.videoModel = text(options.model).trim()
    const segmentSeconds = segmentSecondsFor(state.video.videoModel)
    const fileUrl = text(audio ? audio.fileUrl : ctx.generatedAudioFileUrl.value).trim()
    const filePath = text(audio ? audio.filePath : ctx.generatedAudioFilePath.value).trim()
    // The module's duration, chunks and subtitles belong to its last speech; another audio brings its own
    // (or is measured and cut by the split), never those of a different file.
    const sameAsLast = !audio || (filePath || fileUrl) === (ctx.generatedAudioFilePath.value || ctx.generatedAudioFileUrl.value)
    let segments: SubtitleSegment[] = audio?.subtitleSegments?.length ? audio.subtitleSegments : sameAsLast ? ctx.generatedSubtitleSegments.value : []
    const chunkList = audio?.audioChunks?.length ? normalizeAudioChunks(audio.audioChunks)
      : sameAsLast ? normalizeAudioChunks(ctx.generatedAudioChunks.value) : []
    const usable = chunksUsable(chunkList, segmentSeconds) ? chunkList : []
    const knownDuration = sameAsLast ? ctx.audioDuration.value : Number(audio?.durationSeconds) || 0

    const warn = (message: string) => {
      ElMessage.warning(message)
      return { success: false, message }
    }
    if (!fileUrl && !filePath) return warn('请先生成语音或选择历史音频，再生成口播视频')
    const video = state.video
    if (!(video.avatarOssUrl || video.avatarVideoUrl || video.avatarFilePath)) return warn('请先选择或上传一个数字人形象视频')
    const span = Math.max(chunkSpan(chunkList), chunkSpan(usable))
    const lastEnd = segments.length ? Number(segments[segments.length - 1].end) || 0 : 0
    const expected = span > 5 ? span : lastEnd > 5 ? lastEnd : knownDuration > 5 ? knownDuration
      : estimateSpeechSeconds(script, state.audio.speed)
    if (expected > MAX_VIDEO_SECONDS) {
      return warn(`当前音频/文案预计生成 ${formatDurationZh(expected)} 口播视频，超过 3 分钟限制，请缩短文案后重试`)
    }
    if (task.running) {
      ElMessage.info(task.statusText || '口播视频仍在生成中，请等待当前任务完成')
      return ctx.lastVideoResult.value ?? { success: false, message: '口播视频仍在生成中' }
    }

    state.isGeneratingVideo = true
    const startedAt = digitalHumanServices.now()
    Object.assign(task, {
      running: true, startedAt, statusText: '正在生成口播视频...', progress: 5,
      taskKey: [filePath || fileUrl, video.avatarOssUrl || video.avatarVideoUrl || video.avatarFilePath, startedAt].join('|'),
    })
    ctx.lastVideoResult.value = null
    try {
      task.progress = 8
      ElMessage.info('正在检测音频时长，准备口播视频任务...')
      let duration = knownDuration > 0 ? knownDuration : chunkSpan(usable)
      let chunks = usable
      if (!chunks.length) {
        raise(12)
        const cutPoints = lipsyncCutPoints(duration, segmentSeconds, segments)
        const split = asObject(await invoke('split_lipsync_audio_local', {
          ...(filePath ? { audioFilePath: filePath } : { audioUrl: fileUrl }), segmentSeconds, cutPoints,
        }))
        if (!split?.success) throw new Error(firstText(split?.message) || '音频切片失败')
        if (Number(split.duration) > 0) duration = Number(split.duration)
        chunks = normalizeAudioChunks(split.chunks)
      }
      if (!(duration > 0)) duration = chunkSpan(chunks)
      segments = fitSegmentsToDuration(segments, script, duration)
      const segmented = duration > segmentSeconds && chunks.length >= 2
      raise(18)
      const avatarUrl = await resolveAvatarUrl()

      if (segmented) {
        const result = await generateSegments(script, chunks, segments, segmentSeconds, avatarUrl, options, duration)
        task.progress = 100
        ctx.lastVideoResult.value = result
        return result
      }

      ElMessage.info('正在进行高质量音频处理并生成口播视频...（这可能需要几分钟时间，请耐心等待...）')
      const prepared = await prepareDrivingAudio(filePath || fileUrl, (percent, note) => {
        task.progress = Math.max(task.progress, Math.min(24, 18 + Math.round(percent * 0.06)))
        task.statusText = note
      })
      const drivingUrl = await ensureRemoteMediaUrl({
        filePath: prepared.filePath, fileName: fileNameFromPath(prepared.filePath, 'audio-master.wav'), mediaType: 'audio',
      })
      const clip = await generateDigitalHumanClip(drivingUrl, script, '口播视频', duration, avatarUrl, options, prepared.filePath)
      ctx.generatedVideoUrl.value = clip.videoUrl
      ElMessage.success('数字人视频生成成功！')
      const clipDuration = Number(clip.duration) > 0 ? Number(clip.duration) : duration
      await saveOralVideoHistory(script, clip.localVideoPath || clip.videoUrl, clipDuration, segments)
      const result = { ...clip, success: true, subtitleSegments: segments }
      task.progress = 100
      ctx.lastVideoResult.value = result
      return result
    } catch (error) {
      ElMessage.error(failureMessage(error, '视频生成失败，请重试'))
      return { success: false, message: failureMessage(error, '视频生成失败') }
    } finally {
      state.isGeneratingVideo = false
      task.running = false
      task.statusText = ''
      task.taskKey = ''
    }
  }

  function switchVideoModel() {
    const next = nextVideoModelSlot(ctx.state.video.videoModel)
    ctx.state.video.videoModel = `cloud${next}`
    ElMessage.success(`已切换到云端模型${next}`)
  }

  return { generateVideo, switchVideoModel, generateDigitalHumanClip }
}
