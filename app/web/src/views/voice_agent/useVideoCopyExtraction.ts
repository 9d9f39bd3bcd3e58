// The extraction run of the copy card: a share link or a local video becomes
// a cleaned transcript. Link downloads go through the video-text tool (with
// retries, as the platforms' pages do not always hand out the video at
// once), recognition runs locally through the tool or in the cloud through
// the maker's server. Every stage is recorded, and a finished run becomes a
// copy-extraction history entry.
import { ref, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import {
  activeAsrConfig, apiBaseUrl, getCapabilitySourceMode, jsonAuthHeaders, localConfigStore, makeTaskId,
  normalizeProviderBaseUrl, type SourceMode,
} from '@/config/localConfig'
import { unreportedFetch } from '@/shell/fetchHook'
import { errorText } from '@/shell/clientErrors'
import { redactText } from '@/shared/redact'
import { isDouyinLink, normalizeVideoLink, platformOfLink } from '@/shared/videoPlatforms'
import { hasLlmSource } from '@/shared/llm'
import type { CopyForm } from './copyInsight'
import { dedupeTranscript } from './copyTranscript'
import {
  DOWNLOAD_FAILED_TEXT, EMPTY_RECOGNITION, looksLikeDownloadFailure, recognitionStageError, recognizedSegments, recognizedText,
  serviceErrorText,
} from './copyRecognition'

type Json = Record<string, unknown>
export type InputMode = 'url' | 'local'
type Stage = 'waiting' | 'download' | 'audio' | 'asr' | 'done'

export interface ExtractionServices {
  fetch: (input: string, init: RequestInit) => Promise<Response>
  sleep: (milliseconds: number) => Promise<void>
}

export interface ExtractionOptions {
  form: CopyForm
  inputMode: Ref<InputMode>
  localVideo: Ref<string>
  workflowId: () => string
  /** The transcript area's transient text (progress and notices), shown instead of the transcript. */
  notice: Ref<string>
  onExtracted: (text: string) => void
  onWorkflowId: (workflowId: string) => void
  services?: Partial<ExtractionServices>
}

const RECOGNITION_REPLY_LIMIT = 16 * 1024 * 1024
const ERROR_MESSAGE_MS = 10_000

/** "video-copy-" + the time in base 36 + "-" + six random base-36 characters. */
export function newExtractionId(now = Date.now()): string {
  let random = ''
  while (random.length < 6) random += Math.random().toString(36).slice(2)
  return `video-copy-${now.toString(36)}-${random.slice(0, 6)}`
}

const isHttp = (text: string) => /^https?:\/\//i.test(text)

/** Whether an address points at this machine (the page cannot hand those to a cloud service). */
export function isLocalMachineUrl(text: string): boolean {
  try {
    const host = new URL(text).hostname.toLowerCase()
    return host === 'localhost' || host === '127.0.0.1' || host === '[::1]' || host === 'asset.localhost'
  } catch {
    return true
  }
}

/** The upload name of a file: its last path component, decoded; "asr-audio.mp3" without one. */
export function uploadFileName(path: string): string {
  const bare = path.split(/[?#]/)[0]
  const last = bare.split(/[\\/]/).pop() ?? ''
  let name = last
  try {
    name = decodeURIComponent(last)
  } catch {
    // a stray "%": the name as written
  }
  return name.trim() || 'asr-audio.mp3'
}

class StageFailure extends Error {}

const firstText = (...values: unknown[]) => {
  for (const value of values) if (typeof value === 'string' && value.trim()) return value.trim()
  return ''
}

/** The workflow id a history save reports, wherever the reply keeps it. */
export function reportedWorkflowId(reply: unknown): string {
  const object = (reply && typeof reply === 'object' ? reply : {}) as Json
  const input = (object.inputJson && typeof object.inputJson === 'object' ? object.inputJson : {}) as Json
  const metadata = (object.metadata && typeof object.metadata === 'object' ? object.metadata : {}) as Json
  return firstText(object.workflowId, object.workflow_id, input.workflowId, input.workflow_id, metadata.workflowId)
}

async function readBoundedText(response: Response): Promise<string> {
  const length = Number(response.headers.get('content-length') ?? 0)
  if (length > RECOGNITION_REPLY_LIMIT) throw new StageFailure(serviceErrorText({}, response.status))
  const text = await response.text()
  if (text.length > RECOGNITION_REPLY_LIMIT) throw new StageFailure(serviceErrorText({}, response.status))
  return text
}

export function useVideoCopyExtraction(options: ExtractionOptions) {
  const { form, inputMode, localVideo, notice } = options
  const services: ExtractionServices = {
    fetch: (input, init) => unreportedFetch(input, init),
    sleep: (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds)),
    ...options.services,
  }
  const running = ref(false)
  let record: Json = {}

  async function save(fields: Json) {
    const metadata = { ...((record.metadata as Json) ?? {}), ...((fields.metadata as Json) ?? {}) }
    record = { ...record, ...fields, metadata }
    try {
      await invoke('save_video_copy_extract_record', { input: record })
    } catch {
      // The record follows the run; a failed save never stops it.
    }
  }

  async function localRecognition(videoPath: string) {
    const reply = await invoke<Json>('extract_text_from_video', { videoPath })
    if (!reply || reply.success !== true) throw new StageFailure(firstText(reply?.error) || '本地识别失败')
    return { text: String(reply.text ?? '').trim(), segments: Array.isArray(reply.segments) ? reply.segments : [] }
  }

  async function recognitionAddress(audioPath: string, fallbackUrl: string): Promise<string> {
    if (isHttp(audioPath) && !isLocalMachineUrl(audioPath)) return audioPath
    try {
      const reply = await invoke<Json>('upload_client_media_local', {
        filePath: audioPath, fileName: uploadFileName(audioPath), mediaType: 'audio',
      })
      if (!reply || !reply.success) throw new StageFailure(firstText(reply?.message) || '音频处理失败，请重新提取后再试')
      return firstText(reply.signedUrl, reply.url, reply.fileUrl, reply.ossUrl)
    } catch (error) {
      if (isHttp(fallbackUrl)) return fallbackUrl
      throw error
    }
  }

  function recognitionRequest(mode: SourceMode, address: string, duration: number) {
    const taskId = makeTaskId('asr')
    if (mode === 'vendor_cloud') {
      return { url: `${apiBaseUrl}/client/vendor/call/asr`, body: { videoUrl: address, durationSeconds: duration, taskId } }
    }
    const section = (localConfigStore.modelSettings.asr ?? {}) as Json
    const config = { ...section, ...(activeAsrConfig() ?? {}) } as Json
    const provider = String(config.provider ?? '')
    const apiKey = String(config.apiKey ?? '').trim()
    const baseUrl = normalizeProviderBaseUrl(config.baseUrl, provider)
    if (!apiKey || !baseUrl) throw new StageFailure('语音识别未配置密钥或地址')
    return {
      url: `${apiBaseUrl}/client/call/asr`,
      body: {
        taskId,
        config: {
          provider, apiKey, baseUrl, model: firstText(config.model) || 'paraformer-v2', language: firstText(config.language) || 'zh',
        },
        videoUrl: address,
        durationSeconds: duration,
      },
    }
  }

  async function cloudRecognition(audioPath: string, fallbackUrl: string, mode: SourceMode, duration: number) {
    notice.value = '正在准备识别素材...'
    const address = await recognitionAddress(audioPath, fallbackUrl)
    if (!address) throw new StageFailure('Audio processing did not return a usable URL')
    notice.value = '正在识别...'
    const request = recognitionRequest(mode, address, duration)
    const response = await services.fetch(request.url, {
      method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify(request.body),
    })
    const text = await readBoundedText(response)
    let body: unknown
    try {
      body = text.trim() ? JSON.parse(text) : {}
    } catch {
      throw new StageFailure(`语音识别服务返回异常（HTTP ${response.status}），请检查接口地址是否正确。`)
    }
    const object = (body && typeof body === 'object' && !Array.isArray(body) ? body : {}) as Json
    if (!response.ok || object.success !== true) throw new StageFailure(serviceErrorText(object, response.status))
    const recognized = recognizedText(object)
    if (!recognized) throw new StageFailure(serviceErrorText(object, response.status, EMPTY_RECOGNITION))
    return { text: recognized, segments: recognizedSegments(object) }
  }

  async function download(link: string) {
    const douyin = isDouyinLink(link)
    const attempts = douyin ? 3 : 2
    const pause = douyin ? 3500 : 2000
    let failure = ''
    for (let attempt = 1; attempt <= attempts; attempt++) {
      if (attempt > 1) {
        const text = `上次下载未捕获到素材，正在重试 ${attempt}/${attempts}...`
        notice.value = text
        await save({ statusText: text, metadata: { downloadAttempt: attempt, maxDownloadAttempts: attempts } })
        await services.sleep(pause)
      }
      try {
        const reply = await invoke<Json>('extract_text_from_video', {
          url: link, videoPath: null, text: null, skipAsr: true, preferAudio: false, audioThresholdMb: 5,
        })
        if (reply && reply.success === true && (firstText(reply.video_path) || firstText(reply.audio_path))) return reply
        failure = firstText(reply?.error) || DOWNLOAD_FAILED_TEXT
      } catch (error) {
        failure = errorText(error) || DOWNLOAD_FAILED_TEXT
      }
    }
    throw new StageFailure(failure)
  }

  async function extract() {
    if (running.value) return
    const local = !!localVideo.value.trim()
    const link = local ? '' : normalizeVideoLink(form.videoUrl)
    if (!local && !link) {
      ElMessage.warning('请输入视频链接或选择本地视频')
      return
    }
    if (local) inputMode.value = 'local'
    else if (link !== form.videoUrl) form.videoUrl = link
    const videoPath = local ? localVideo.value.trim() : ''
    const mode = getCapabilitySourceMode('asr')
    record = {
      id: newExtractionId(),
      workflowId: options.workflowId() || '',
      sourceType: local ? 'local' : 'url',
      sourceUrl: link,
      localVideoPath: videoPath,
      platform: local ? '' : platformOfLink(link) ?? form.videoType ?? '',
      asrMode: mode,
      metadata: {
        videoType: form.videoType, copyType: form.copyType, category: form.category, industry: form.industry,
        persona: form.persona, product: form.product, targetNumber: form.targetNumber,
      },
    }
    running.value = true
    let stage: Stage = 'waiting'
    let shown = false
    notice.value = '正在处理视频，请稍候...'
    try {
      await save({ stage, status: 'running', statusText: '已创建提炼任务，等待处理' })
      let recognized: { text: string; segments: unknown[] }
      let rawTranscript = ''
      let downloadedVideoPath = ''
      let audioPath = ''
      if (local) {
        if (mode === 'local') {
          stage = 'asr'
          await save({ stage, statusText: '正在使用本地识别' })
          notice.value = '正在使用本地识别...'
          recognized = await localRecognition(videoPath)
        } else {
          stage = 'audio'
          await save({ stage, statusText: '正在处理本地视频音频' })
          notice.value = '正在处理视频音频...'
          const audio = await invoke<Json>('extract_audio', { videoPath })
          audioPath = String(audio?.audio_path ?? '')
          stage = 'asr'
          await save({ audioPath, stage, statusText: '音频处理完成，正在识别' })
          recognized = await cloudRecognition(audioPath, '', mode, Number(audio?.duration) || 0)
        }
      } else {
        stage = 'download'
        notice.value = '正在下载视频素材...'
        await save({ stage, statusText: '正在从链接下载视频素材' })
        const fetched = await download(link)
        downloadedVideoPath = firstText(fetched.video_path)
        audioPath = firstText(fetched.audio_path)
        rawTranscript = String(fetched.text ?? '')
        const segments = Array.isArray(fetched.segments) ? fetched.segments : []
        let duration = 0
        if (audioPath) {
          stage = 'asr'
          await save({ downloadedVideoPath, audioPath, rawTranscript, segments, stage, statusText: '音频处理完成，准备识别' })
          notice.value = '音频处理完成，正在准备识别...'
        } else {
          stage = 'audio'
          await save({ downloadedVideoPath, audioPath, rawTranscript, segments, stage, statusText: '视频已下载，准备处理音频' })
          notice.value = '正在处理视频音频...'
          await save({ stage, statusText: '正在处理视频音频' })
          const audio = await invoke<Json>('extract_audio', { videoPath: downloadedVideoPath })
          audioPath = String(audio?.audio_path ?? '')
          duration = Number(audio?.duration) || 0
        }
        stage = 'asr'
        await save({ audioPath, stage, statusText: '音频处理完成，正在识别' })
        recognized = mode === 'local' ? await localRecognition(audioPath) : await cloudRecognition(audioPath, link, mode, duration)
      }

      const cleaned = dedupeTranscript(recognized.text)
      if (!cleaned) {
        form.extractedContent = ''
        notice.value = '未识别到视频语音文字'
        await save({
          stage: 'asr', status: 'failed', statusText: '未识别到视频语音文字', rawTranscript: '', extractedText: '', cleanedText: '',
          error: 'empty transcript',
        })
        ElMessage.warning('未识别到视频语音文字，无法进行仿写')
        return
      }

      shown = true
      notice.value = ''
      form.extractedContent = cleaned
      options.onExtracted(cleaned)
      rawTranscript = rawTranscript || recognized.text
      stage = 'done'
      await save({
        stage, status: 'success', statusText: '文案提取完成', rawTranscript, extractedText: cleaned, cleanedText: cleaned,
        segments: recognized.segments, template: { source: 'video_copy_extract', text: cleaned, structureReady: true },
      })
      await saveHistory(cleaned, rawTranscript, recognized.segments, audioPath, downloadedVideoPath)
      ElMessage.success('文字提取成功！可以点击下方按钮进行仿写')
      if (hasLlmSource()) setTimeout(() => ElMessage.info('已配置模型，可以点击"智能仿写"按钮进行改写'), 1000)
    } catch (error) {
      fail(stage, errorText(error), !local, shown)
    } finally {
      running.value = false
      if (notice.value.startsWith('正在')) notice.value = ''
    }
  }

  async function saveHistory(text: string, rawTranscript: string, segments: unknown[], audioPath: string, downloadedVideoPath: string) {
    const sourceFilePath = String(record.localVideoPath ?? '')
    const sourceType = record.sourceType
    const sourceUrl = record.sourceUrl
    try {
      const reply = await invoke('save_copy_extract_history_local', {
        input: {
          workflowId: record.workflowId, sourceType, sourceUrl, sourceFilePath, status: 'success', statusText: '文案提取完成',
          // The extraction record of this run, so the list shows this run's files and a delete takes both.
          inputJson: {
            sourceType, sourceUrl, sourceFilePath, platform: record.platform, asrMode: record.asrMode, metadata: record.metadata, extractRecordId: record.id,
          },
          outputJson: { text, rawTranscript, cleanedText: text, segments, audioPath, downloadedVideoPath },
        },
      })
      const workflowId = reportedWorkflowId(reply)
      if (workflowId) options.onWorkflowId(workflowId)
    } catch {
      // The history is a convenience; the extracted copy stands without it.
    }
  }

  function fail(stage: Stage, rawMessage: string, linkInput: boolean, shown: boolean) {
    if (!shown) form.extractedContent = ''
    notice.value = ''
    let message = rawMessage
    if (stage === 'asr') message = recognitionStageError(message)
    // Tool output and service replies may carry signed links and keys.
    message = redactText(message)
    void save({ status: 'failed', statusText: '文案提取失败', error: message })
    let shownText: string
    if (linkInput && stage === 'download' && looksLikeDownloadFailure(message)) {
      notice.value = DOWNLOAD_FAILED_TEXT
      shownText = `${DOWNLOAD_FAILED_TEXT}。下载器错误：${message}`
    } else {
      const prefix = stage === 'audio' ? '音频提取失败' : stage === 'asr' ? '语音识别失败' : '视频文案提取失败'
      shownText = `${prefix}：${message}`
    }
    ElMessage({ type: 'error', message: shownText, duration: ERROR_MESSAGE_MS, showClose: true })
  }

  return { running, extract }
}
