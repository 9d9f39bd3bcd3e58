// The pure rules of the talking-head generation: model slots, which audio
// chunks the service can take, where a long audio is cut, where a status
// reply hides the finished video, and how a service failure is explained.
import { isWebUrl } from './remoteMedia'
import { chunkSpan, type AudioChunk } from './ttsReply'
import type { SubtitleSegment } from './subtitleTimeline'

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value))

/** The model text as the service knows it: "cloudN" for any spelling of a slot. */
export function normalizeCloudVideoModel(model: unknown): string {
  const trimmed = text(model).trim()
  const slot = /(?:cloud|mode)(\d+)/i.exec(trimmed) ?? /__CLOUD_MODEL_(\d+)__/i.exec(trimmed)
  if (slot) return `cloud${slot[1]}`
  return trimmed || '__CLOUD__'
}

/** The slot number of a normalised model ("1" for the plain cloud model, else empty). */
export function cloudModelSlot(normalized: string): string {
  const digits = /^cloud(\d+)$/.exec(normalized)
  if (digits) return digits[1]
  return normalized === '__CLOUD__' ? '1' : ''
}

/** Seconds one clip of the service may last for the model. */
export const segmentSecondsFor = (model: unknown) => (normalizeCloudVideoModel(model) === 'cloud4' ? 15 : 60)

/** The next model slot after the current one (1 after 7). */
export function nextVideoModelSlot(model: unknown): number {
  const match = /\d+/.exec(text(model))
  const current = match ? Number(match[0]) : 1
  return current >= 7 ? 1 : current + 1
}

/** Chunks count only when every one lasts more than nothing and at most a segment. */
export const chunksUsable = (chunks: AudioChunk[], segmentSeconds: number) =>
  chunks.length > 0 && chunks.every((chunk) => chunk.duration > 0 && chunk.duration <= segmentSeconds)

export { chunkSpan }

const round3 = (value: number) => Math.round(value * 1000) / 1000

/**
 * Where a long audio is cut: near every segment length, at the latest subtitle
 * boundary no more than 2 s before it, so a clip never starts mid-sentence.
 */
export function lipsyncCutPoints(duration: number, segmentSeconds: number, segments: SubtitleSegment[] | unknown): number[] {
  const total = Number(duration)
  const length = Number(segmentSeconds)
  if (!(total > 0) || !(length > 0) || total <= length + 3) return []
  const limit = total - 3
  const candidates: number[] = []
  for (const entry of Array.isArray(segments) ? segments : []) {
    const segment = asObject(entry)
    if (!segment) continue
    for (const key of ['start', 'end']) {
      const value = Number(segment[key])
      if (Number.isFinite(value) && value > 0.3 && value < limit) candidates.push(value)
    }
  }
  if (!candidates.length) return []
  candidates.sort((a, b) => a - b)
  const cuts: number[] = []
  let position = 0
  while (position + length < limit && cuts.length < 100) {
    const target = position + length
    let cut = target
    for (const candidate of candidates) {
      if (candidate >= position + 0.5 && candidate <= target && candidate <= limit && candidate >= target - 2) cut = candidate
    }
    if (cut <= position + 0.05) break
    cut = round3(cut)
    cuts.push(cut)
    position = cut
  }
  return cuts
}

const VIDEO_KEYS = ['videoUrl', 'video_url', 'outputUrl', 'output_url']
const SEARCH_KEYS = ['url', 'videoUrl', 'video_url', 'outputUrl', 'output_url', 'fileUrl', 'file_url']
const DESCEND_KEYS = ['results', 'result', 'data', 'output', 'outputs', 'rawResult', 'rawTaskResult', 'raw_status']
const MAX_DEPTH = 12

const webUrl = (value: unknown) => (typeof value === 'string' && isWebUrl(value) ? value.trim() : '')

function searchUrls(value: unknown, found: string[], depth: number) {
  if (depth > MAX_DEPTH) return
  if (Array.isArray(value)) {
    for (const element of value) searchUrls(element, found, depth + 1)
    return
  }
  const object = asObject(value)
  if (!object) return
  for (const key of SEARCH_KEYS) {
    const url = webUrl(object[key])
    if (url) {
      found.push(url)
      break
    }
  }
  for (const key of DESCEND_KEYS) if (key in object) searchUrls(object[key], found, depth + 1)
}

function looksLikeVideo(url: string): boolean {
  const lower = url.toLowerCase()
  if (lower.includes('.mp4') || lower.includes('/video/')) return true
  const bare = lower.split('?')[0]
  return bare.endsWith('.mov') || bare.endsWith('.webm') || bare.endsWith('.mkv')
}

function firstVideoText(value: unknown, depth: number): string {
  if (depth > MAX_DEPTH) return ''
  if (typeof value === 'string') {
    const trimmed = value.trim()
    if (isWebUrl(trimmed) && looksLikeVideo(trimmed)) return trimmed
    // A URL inside a longer text: scanned word by word, no pattern engine.
    for (const word of trimmed.split(/[\s"'<>()[\]{},]+/)) if (isWebUrl(word) && looksLikeVideo(word)) return word
    return ''
  }
  const children = Array.isArray(value) ? value : asObject(value) ? Object.values(value as Json) : []
  for (const child of children) {
    const found = firstVideoText(child, depth + 1)
    if (found) return found
  }
  return ''
}

/** The finished video's web URL in a status reply, wherever the service put it; empty when there is none. */
export function findGeneratedVideoUrl(reply: unknown): string {
  const root = asObject(reply)
  if (!root) return ''
  const pick = (object: unknown, keys: string[]) => {
    const source = asObject(object)
    if (!source) return ''
    for (const key of keys) {
      const url = webUrl(source[key])
      if (url) return url
    }
    return ''
  }
  const raw = asObject(root.rawResult)
  const rawTask = asObject(root.rawTaskResult)
  const direct = [
    pick(root, [...VIDEO_KEYS, 'url']),
    pick(root.result, VIDEO_KEYS),
    pick(root.data, VIDEO_KEYS),
    pick(raw, VIDEO_KEYS),
    pick(raw?.raw_status, ['videoUrl', 'video_url']),
    pick(rawTask, ['videoUrl', 'video_url']),
    pick(rawTask?.raw_status, ['videoUrl', 'video_url']),
  ].find(Boolean)
  if (direct) return direct
  const found: string[] = []
  searchUrls(root, found, 0)
  if (found.length) return found[0]
  return firstVideoText(root, 0)
}

const FAILED_STATES = new Set(['FAILED', 'ERROR', 'TIMEOUT', 'CANCELED', 'CANCELLED'])

/** A status reply that says the task has ended without a video. */
export function statusReplyFailed(reply: Json): boolean {
  const status = text(reply.status ?? asObject(reply.data)?.status).trim().toUpperCase()
  return FAILED_STATES.has(status) || reply.success === false
}

function replaceIgnoringCase(source: string, needle: string, replacement: string): string {
  const lowerNeedle = needle.toLowerCase()
  let out = ''
  let rest = source
  for (;;) {
    const at = rest.toLowerCase().indexOf(lowerNeedle)
    if (at < 0) return out + rest
    out += rest.slice(0, at) + replacement
    rest = rest.slice(at + needle.length)
  }
}

function cleanServiceText(raw: string): string {
  let cleaned = replaceIgnoringCase(raw, 'RunningHub', '云端数字人服务')
  for (const [phrase, replacement] of [['Generate digital human failed', '数字人生成失败'], ['upload failed', '素材处理失败']]) {
    cleaned = replaceIgnoringCase(cleaned, `${phrase}:`, replacement)
    cleaned = replaceIgnoringCase(cleaned, `${phrase}：`, replacement)
    cleaned = replaceIgnoringCase(cleaned, phrase, replacement)
  }
  cleaned = replaceIgnoringCase(cleaned, 'taskId', '任务编号')
  cleaned = replaceIgnoringCase(cleaned, 'clientId', '客户端编号')
  return cleaned.replace(/\s+/g, ' ').trim()
}

const firstText = (...values: unknown[]) => (values.find((value) => typeof value === 'string' && value.trim()) as string | undefined) ?? ''
const containsAny = (haystack: string, needles: string[]) => needles.some((needle) => haystack.includes(needle))

export const REASON_AUDIO_NOT_REMOTE = '音频不是可公网访问的远端地址'
export const REASON_AVATAR_NOT_REMOTE = '数字人形象视频不是可公网访问的远端地址'
const REASON_API_KEY = '数字人 API Key 未配置、已失效，或没有配置到当前数字人服务'
const REASON_INVALID_MEDIA = '云端下载到的素材不是有效的音频或视频文件，可能是链接过期、返回了错误页，或文件为空'
export const REASON_NO_DETAIL = '后端没有返回具体失败原因，需要查看后端日志或数字人服务原始响应'
export const ADVICE_GENERAL = '请检查模型设置中的工作流 ID、音频节点/字段、视频节点/字段，以及音频和形象视频链接是否可公网访问。'

export interface ExplainContext {
  audioUrl?: string
  avatarVideoUrl?: string
  isRemote?: (url: string) => boolean
}

/** A failure of the digital-human service as the user reads it: what happened, likely reasons, the service's words, advice. */
export function explainDigitalHumanError(reply: unknown, fallback: string, status?: number, context: ExplainContext = {}): string {
  const source = asObject(reply) ?? {}
  const raw = asObject(source.rawResult) ?? {}
  const rawText = firstText(source.message, source.error, raw.message, raw.error) || fallback
  const cleaned = cleanServiceText(rawText)
  const code = text(source.errorCode ?? source.code ?? raw.errorCode ?? raw.code)
  const searched = `${code} ${rawText} ${fallback}`.toLowerCase()
  const isRemote = context.isRemote ?? isWebUrl
  const reasons: string[] = []
  const add = (reason: string) => {
    if (!reasons.includes(reason)) reasons.push(reason)
  }
  if (context.audioUrl !== undefined && !isRemote(context.audioUrl)) add(REASON_AUDIO_NOT_REMOTE)
  if (context.avatarVideoUrl !== undefined && !isRemote(context.avatarVideoUrl)) add(REASON_AVATAR_NOT_REMOTE)
  if (containsAny(searched, ['api key', 'apikey', '密钥', 'key不存在', 'key 不存在'])) add(REASON_API_KEY)
  if (containsAny(searched, ['no task', 'taskid']) || code === '414') add('生成任务创建失败，常见原因是素材或字段配置不匹配')
  if (containsAny(searched, ['unknown error', '未知错误'])) add('生成服务没有返回明确原因，请优先检查音频、形象视频、素材格式和时长')
  if (containsAny(searched, ['invalid data found when processing input', 'processing input', 'ffmpeg', 'ffprobe'])) add(REASON_INVALID_MEDIA)
  if (containsAny(searched, ['url', 'oss', 'download', 'fetch'])) add('素材地址可能无法被生成服务读取，或链接已过期')
  if (containsAny(searched, ['format', 'codec', 'duration', 'size'])) add('素材格式、编码、文件大小或时长可能不符合当前工作流要求')
  if (!reasons.length && Number(status) >= 500 && !cleaned) add(REASON_NO_DETAIL)
  const used = reasons.slice(0, 3)
  const parts = [status ? `云端数字人生成失败（服务状态 ${status}）` : '云端数字人生成失败']
  if (used.length) parts.push(`可能原因：${used.join('；')}`)
  if (cleaned) parts.push(`原始提示：${Array.from(cleaned).slice(0, 120).join('')}`)
  if (used.includes(REASON_API_KEY)) {
    parts.push('当前数字人生成接口返回 API Key 不存在。请优先检查服务端数字人服务密钥是否已配置；如果希望使用模型设置里的自定义数字人 Key，需要后端接口明确支持并安全接收该配置。')
  } else if (used.includes(REASON_INVALID_MEDIA)) {
    parts.push('请重新上传或重新选择形象视频，并重新生成音频；重点确认 audioUrl 和 avatarVideoUrl 打开后是 mp3/mp4 文件本身，不是登录页、错误 JSON 或已过期链接。')
  } else {
    parts.push(ADVICE_GENERAL)
  }
  return parts.join('。')
}

/** The script lines spoken inside a chunk's time range, else the whole script. */
export function clipTextForRange(segments: SubtitleSegment[], start: number, duration: number, script: string): string {
  const end = start + duration
  const lines = segments.filter((segment) => segment.end > start && segment.start < end).map((segment) => segment.text).filter(Boolean)
  return lines.length ? lines.join('\n') : script
}

/** Elapsed time as the status line shows it: "{m}分{s}秒" or "{s}秒". */
export function elapsedZh(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000))
  const minutes = Math.floor(seconds / 60)
  return minutes > 0 ? `${minutes}分${seconds % 60}秒` : `${seconds}秒`
}
