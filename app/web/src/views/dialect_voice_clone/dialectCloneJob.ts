// One cloud clone job of the dialect page: the reference is read, the job
// submitted and polled every 4 s for at most 15 minutes; the result is either
// one audio address (downloaded, then its head trimmed here unless the server
// did it) or the addresses of segments, merged on this machine.
import { invoke } from '@/bridge'
import { apiBaseUrl, jsonAuthHeaders } from '@/config/localConfig'
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { cleanConfigName, normalizeLocalPath } from './dialectText'

type Json = Record<string, unknown>

export const REFERENCE_TEXT_HINT = '请填写参考文本（参考音频里实际说了什么），或点「从音频提取文本」自动识别后再生成'
export const POLL_INTERVAL_MS = 4000
export const POLL_LIMIT_MS = 900_000
const MAX_MERGE_RETRIES = 3
const FAILED_STATUSES = new Set(['FAILED', 'ERROR', 'TIMEOUT', 'CANCELED', 'CANCELLED'])

export class RequestFailure extends Error {
  constructor(message: string, readonly retryable: boolean) {
    super(message)
  }
}

export interface CloneJobServices {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  sleep: (milliseconds: number) => Promise<void>
  now: () => number
}

export const defaultJobServices: CloneJobServices = {
  fetch: (input, init) => fetch(input, init),
  sleep: (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds)),
  now: () => Date.now(),
}

/** A reply body as JSON: empty counts as {}, text that is not JSON as {message: text}. */
export async function readReplyBody(response: Response): Promise<Json> {
  const body = await response.text()
  if (!body.trim()) return {}
  try {
    const parsed = JSON.parse(body)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : { message: body }
  } catch {
    return { message: body }
  }
}

const messageOf = (reply: Json) => (typeof reply.message === 'string' && reply.message.trim() ? reply.message : '')

/** POSTs to the server; rejects with the reply's message (and whether a retry may help). */
export async function postServer(services: CloneJobServices, path: string, body: Json): Promise<Json> {
  const response = await services.fetch(`${apiBaseUrl}${path}`, { method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify(body) })
  const reply = await readReplyBody(response)
  if (!response.ok || reply.success === false) {
    throw new RequestFailure(messageOf(reply) || `请求失败（HTTP ${response.status}）`, reply.retryable === true)
  }
  return reply
}

export interface CloneJobInput {
  configId: string
  referencePath: string
  referenceBase64: string
  referenceText: string
  targetText: string
  styleId: string
}

export interface CloneResult {
  success: true
  taskId: string
  filePath: string
  audioUrl: string
  sourceAudioUrl: string
  dialect: string
  chars: number
}

export type ProgressReport = (progress: number, status: string) => void

const trimmedText = (value: unknown) => (typeof value === 'string' ? value.trim() : value === undefined || value === null ? '' : String(value).trim())
const objectOf = (value: unknown): Json => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {})
const numberOr = (value: unknown, fallback: number) => {
  const number = Number(value)
  return value !== undefined && value !== null && value !== '' && Number.isFinite(number) ? number : fallback
}

async function readReference(input: CloneJobInput, report: ProgressReport): Promise<string> {
  if (input.referenceBase64) return input.referenceBase64
  if (!input.referencePath) return ''
  report(8, '正在读取参考音频...')
  let bytes: string
  try {
    bytes = await invoke<string>('read_file_as_base64', { filePath: input.referencePath })
  } catch (error) {
    const reason = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
    throw new Error(`读取参考音频失败：${reason || '本地文件不可读'}（文件可能已被移动、重命名或删除，请重新选择参考音频：${input.referencePath}）`)
  }
  if (!bytes) throw new Error(`读取参考音频失败：文件内容为空（${input.referencePath}）`)
  return bytes
}

export async function runDialectCloneJob(input: CloneJobInput, report: ProgressReport, services: CloneJobServices = defaultJobServices): Promise<CloneResult> {
  const targetText = input.targetText.trim()
  if (!targetText) throw new Error('请输入要合成的目标文本')
  const audioBase64 = await readReference(input, report)
  report(18, '正在提交云端克隆任务...')
  if (audioBase64 && !input.referenceText.trim()) throw new Error(REFERENCE_TEXT_HINT)
  const started = await postServer(services, '/client/voice/clone-dialect/start', {
    configId: input.configId, refText: input.referenceText, targetText, audioBase64, styleId: input.styleId,
  })
  const taskId = trimmedText(started.taskId) || trimmedText(started.task_id)
  if (!taskId) throw new Error('任务已提交，但服务端没有返回任务编号')
  const batchId = trimmedText(started.batchId)
  const startSegments = numberOr(started.segments, 1)
  const dialect = cleanConfigName(started.dialect)
  const chars = numberOr(started.chars, [...targetText.replace(/\s+/gu, '')].length)
  const finish = (filePath: string, sourceAudioUrl: string): CloneResult => {
    report(100, '克隆完成，可以试听')
    return { success: true, taskId, filePath, audioUrl: toLocalMediaSrc(filePath), sourceAudioUrl, dialect, chars }
  }

  const pollStart = services.now()
  let round = 0
  let retries = 0
  let audioUrl = ''
  let trimSeconds = 0
  for (;;) {
    if (services.now() - pollStart > POLL_LIMIT_MS) throw new Error(`克隆任务等待超过 15 分钟（任务编号：${taskId}），请稍后重试`)
    await services.sleep(POLL_INTERVAL_MS)
    round++
    report(Math.min(85, 25 + 3 * round), `正在克隆音色，已等待 ${4 * round} 秒...`)
    let reply: Json
    try {
      reply = await postServer(services, '/client/voice/clone-dialect/status', { taskId, configId: input.configId, batchId })
    } catch (error) {
      if (error instanceof RequestFailure && error.retryable && batchId && retries < MAX_MERGE_RETRIES) {
        retries++
        report(88, `分段音频已生成，正在重试合并（第 ${retries} 次）...`)
        continue
      }
      throw error
    }
    const segment = objectOf(reply.segment)
    const total = numberOr(segment.total, startSegments)
    if (total > 1) {
      const index = Math.min(total, Math.max(1, numberOr(segment.index, 1)))
      report(Math.min(85, 20 + Math.round(((index - 1) / total) * 60)), `长文本已自动分段，正在生成第 ${index}/${total} 段（共等待 ${4 * round} 秒）...`)
    }
    const replyAudio = trimmedText(reply.audioUrl)
    const segmentUrls = Array.isArray(reply.segmentUrls) ? reply.segmentUrls.map(trimmedText).filter(Boolean) : []
    if (!replyAudio && segmentUrls.length) {
      report(88, `云端已生成 ${segmentUrls.length} 段，正在本地合并...`)
      const merge = objectOf(reply.merge)
      const merged = objectOf(await invoke('merge_voice_clone_segments_local', {
        segmentUrls, headTrimMs: numberOr(merge.headTrimMs, 80), crossfadeMs: numberOr(merge.crossfadeMs, 60), denoise: merge.denoise !== false,
      }))
      const path = normalizeLocalPath(merged.filePath)
      if (merged.success !== true || !path) throw new Error(messageOf(merged) || '本地合并分段音频失败')
      return finish(path, '')
    }
    if (replyAudio) {
      audioUrl = replyAudio
      trimSeconds = numberOr(objectOf(reply.postProcess).trimSec, 0)
      break
    }
    if (FAILED_STATUSES.has(trimmedText(reply.status).toUpperCase())) throw new Error(messageOf(reply) || '地方声音克隆任务失败')
  }

  report(90, '正在下载到本地...')
  const downloaded = objectOf(await invoke('download_remote_audio_local', { audioUrl, extension: '' }))
  let filePath = normalizeLocalPath(downloaded.filePath)
  if (downloaded.success !== true || !filePath) throw new Error(messageOf(downloaded) || '克隆成功，但保存到本地失败')
  if (trimSeconds <= 0) {
    report(94, '正在本地处理开头音频...')
    try {
      const trimmed = objectOf(await invoke('trim_voice_clone_head_local', { audioPath: filePath, denoise: true }))
      const trimmedPath = normalizeLocalPath(trimmed.filePath)
      if (trimmed.success === true && trimmedPath) filePath = trimmedPath
    } catch {
      // The untrimmed download is still a good result.
    }
  }
  return finish(filePath, audioUrl)
}
