// Rules the asset pages and pickers share: field fallbacks of loose server and
// library records, the size and duration texts, and how a stored address
// becomes one the page may load (local files only through the shell's media
// scope, server paths only under the configured server origin).
import { convertFileSrc } from '@/bridge'
import { isLocalFilePath, toLocalMediaSrc } from '@/shared/mediaPaths'

export type Json = Record<string, unknown>

export const asObject = (value: unknown): Json | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null

export const asText = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : ''

/** The first non-blank text among the record's keys, trimmed; else the fallback. */
export function firstText(record: Json | null | undefined, keys: string[], fallback = ''): string {
  if (!record) return fallback
  for (const key of keys) {
    const text = asText(record[key]).trim()
    if (text) return text
  }
  return fallback
}

/** The first positive number among the record's keys, else 0. */
export function firstPositive(record: Json | null | undefined, keys: string[]): number {
  if (!record) return 0
  for (const key of keys) {
    const value = Number(record[key])
    if (Number.isFinite(value) && value > 0) return value
  }
  return 0
}

// ---- texts ----

/** Whole minutes, ":", two-digit seconds; "--" when missing or not positive. */
export function formatClock(seconds: unknown): string {
  const value = Number(seconds)
  if (!Number.isFinite(value) || value <= 0) return '--'
  const whole = Math.round(value)
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

/** "1.50MB", "2.0KB", "12B"; empty when missing or not positive. */
export function formatAudioSize(bytes: unknown): string {
  const value = Number(bytes)
  if (!Number.isFinite(value) || value <= 0) return ''
  if (value >= 1048576) return `${(value / 1048576).toFixed(2)}MB`
  if (value >= 1024) return `${(value / 1024).toFixed(1)}KB`
  return `${Math.round(value)}B`
}

/** "1.00 GB", "1.50 MB", "2.0 KB", "12 B"; "未获取" when missing. */
export function formatMaterialSize(bytes: unknown): string {
  const value = Number(bytes)
  if (bytes === null || bytes === undefined || bytes === '' || !Number.isFinite(value) || value < 0) return '未获取'
  if (value >= 1024 ** 3) return `${(value / 1024 ** 3).toFixed(2)} GB`
  if (value >= 1024 ** 2) return `${(value / 1024 ** 2).toFixed(2)} MB`
  if (value >= 1024) return `${(value / 1024).toFixed(1)} KB`
  return `${Math.round(value)} B`
}

/** "时长 45秒", "时长 2分5秒", "时长 2分"; "时长 --" when unknown. */
export function durationLabel(...candidates: unknown[]): string {
  const value = candidates.map(Number).find((entry) => Number.isFinite(entry) && entry > 0)
  if (!value) return '时长 --'
  const whole = Math.max(1, Math.round(value))
  if (whole < 60) return `时长 ${whole}秒`
  const minutes = Math.floor(whole / 60)
  const rest = whole % 60
  return rest ? `时长 ${minutes}分${rest}秒` : `时长 ${minutes}分`
}

/** Chinese-locale date and 24-hour time of a moment. */
export function zhDateTime(date: Date): string {
  return date.toLocaleString('zh-CN', { hour12: false })
}

/** The upload line of an own avatar card. */
export function uploadTimeText(createdAt: unknown): string {
  const text = asText(createdAt).trim()
  if (!text) return '未知上传时间'
  const dated = /^(\d{4}-\d{2}-\d{2})[T ]?(\d{2}:\d{2})?/.exec(text)
  if (dated) return `上传于 ${dated[1]}${dated[2] ? ` ${dated[2]}` : ''}`
  if (/^\d+$/.test(text)) {
    const number = Number(text)
    const date = new Date(number > 1e12 ? number : number * 1000)
    return `上传于 ${zhDateTime(date)}`
  }
  return `上传于 ${text}`
}

/** "创建时间" of a material: Chinese locale, 24-hour; "未获取" when missing or unreadable. */
export function materialTimeText(value: unknown): string {
  const text = asText(value).trim()
  if (!text) return '未获取'
  const number = Number(text)
  const date = /^\d+$/.test(text) ? new Date(number > 1e12 ? number : number * 1000) : new Date(text.replace(' ', 'T'))
  return Number.isNaN(date.getTime()) ? '未获取' : zhDateTime(date)
}

// ---- labels of the audio page ----

const HIDDEN_MARKS = ['cosyvoice', 'paraformer', 'dashscope', 'runninghub', 'qwen', 'model-', 'workflow']

/** Ids and labels naming the speech models behind a sound are kept off the cards. */
export function isHiddenLabel(value: unknown): boolean {
  const text = asText(value).toLowerCase()
  return HIDDEN_MARKS.some((mark) => text.includes(mark))
}

// The kinds of audio files and the states of a record, as a user reads them
// (the records hold MIME types and short state codes).
const AUDIO_FORMATS: Record<string, string> = {
  mpeg: 'MP3', mp3: 'MP3', wav: 'WAV', 'x-wav': 'WAV', wave: 'WAV', mp4: 'M4A', 'x-m4a': 'M4A', m4a: 'M4A', aac: 'AAC', ogg: 'OGG',
  flac: 'FLAC', 'x-flac': 'FLAC', webm: 'WEBM', opus: 'OPUS',
}
const RECORD_STATES: Record<string, string> = {
  ready: '可用', success: '可用', done: '可用', completed: '可用', pending: '处理中', processing: '处理中', running: '处理中',
  failed: '失败', error: '失败',
}

export function audioTypeLabel(value: unknown): string {
  const text = asText(value).trim()
  const lower = text.toLowerCase()
  if (lower === 'soundtts') return '语音合成'
  if (lower.startsWith('record')) return '录音'
  if (lower.startsWith('clone')) return '克隆声音'
  if (RECORD_STATES[lower]) return RECORD_STATES[lower]
  const mime = /^audio\/(.+)$/.exec(lower)
  if (mime) return `${AUDIO_FORMATS[mime[1]] ?? mime[1].replace(/^x-/, '').toUpperCase()} 音频`
  return text
}

// ---- addresses ----

export interface AddressContext {
  origin: string
}

export const isLocalPath = (text: string) => isLocalFilePath(text)
const ASSET_PREFIX = /^(asset:\/\/localhost\/|https?:\/\/asset\.localhost\/)/i

/** URI-encodes without encoding existing "%XX" twice; a failure only replaces blanks. */
export function encodeOnce(text: string): string {
  try {
    return encodeURI(text).replace(/%25([0-9A-Fa-f]{2})/g, '%$1')
  } catch {
    return text.replace(/ /g, '%20')
  }
}

/** Server-relative text joined to the configured origin (never to another host). */
export function onServer(text: string, origin: string): string {
  const clean = text.trim()
  return encodeOnce(`${origin.replace(/\/+$/, '')}${clean.startsWith('/') ? '' : '/'}${clean}`)
}

function localFromUrl(text: string): string {
  let rest = text
  if (/^file:\/\//i.test(rest)) rest = rest.replace(/^file:\/\/\/?/i, '')
  else rest = rest.replace(ASSET_PREFIX, '')
  try {
    rest = decodeURIComponent(rest)
  } catch {
    // an undecodable address stays as written
  }
  if (/^[A-Za-z]:/.test(rest)) return rest.replace(/\//g, '\\')
  return rest.startsWith('/') ? rest : `/${rest}`
}

/** The preview address of an audio source text (empty when there is none). */
export function audioPreviewAddress(value: unknown, context: AddressContext): string {
  const text = asText(value).trim()
  if (!text) return ''
  if (/^(blob|data):/i.test(text)) return text
  if (/^file:\/\//i.test(text) || ASSET_PREFIX.test(text)) return convertFileSrc(localFromUrl(text))
  if (isLocalPath(text)) return convertFileSrc(text)
  const origin = context.origin.replace(/\/+$/, '')
  if (/^https?:\/\//i.test(text)) {
    if (origin && text.toLowerCase().startsWith(origin.toLowerCase())) return onServer(text.slice(origin.length) || '/', origin)
    return encodeOnce(text)
  }
  return onServer(text, origin)
}

const IMAGE_NAME = /\.(png|jpe?g|webp|gif|bmp|avif)$/i

/** Whether an address looks like a picture (and not a clip). */
export function looksLikeImage(value: unknown): boolean {
  const text = asText(value).trim()
  if (!text) return false
  if (/^data:image\//i.test(text) || /^blob:/i.test(text)) return true
  return IMAGE_NAME.test(text.split(/[?#]/)[0])
}

/** The first of poster, preview, thumbnail that looks like an image and has not failed. */
export function cardImageSource(record: Json, failed: Set<string> = new Set()): string {
  for (const key of ['poster', 'preview', 'thumbnail']) {
    const text = asText(record[key]).trim()
    if (looksLikeImage(text) && !failed.has(text)) return text
  }
  return ''
}

/** http(s), blob: and data: stay; local forms go through the media scope; the rest is under the origin. */
export function resolveMediaAddress(value: unknown, origin: string): string {
  const text = asText(value).trim()
  if (!text) return ''
  if (/^(https?|blob|data):/i.test(text) || ASSET_PREFIX.test(text)) return text
  if (/^file:\/\//i.test(text) || isLocalPath(text)) return toLocalMediaSrc(text)
  return onServer(text, origin)
}

/** Whether an address names a file of this machine (file URL, drive or local path, asset scope). */
export function isLocalSource(value: unknown): boolean {
  const text = asText(value).trim()
  if (!text) return false
  if (/^file:\/\//i.test(text) || ASSET_PREFIX.test(text) || /^asset:/i.test(text)) return true
  if (/^\/[A-Za-z]:[\\/]/.test(text)) return true
  if (typeof window !== 'undefined') {
    const base = window.__VORLANE_SHELL__?.info?.mediaBase
    if (base && text.startsWith(base)) return true
  }
  return isLocalPath(text)
}

/** The address of an avatar video or image in the pickers. */
export function pickerMediaAddress(value: unknown, origin: string): string {
  const text = asText(value).trim().replace(/^["'`\s]+|["'`\s]+$/g, '')
  if (!text) return ''
  const base = origin.replace(/\/+$/, '')
  const loopback = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?(\/.*)?$/i.exec(text)
  if (loopback) {
    const mediaBase = typeof window !== 'undefined' ? window.__VORLANE_SHELL__?.info?.mediaBase : ''
    if (mediaBase && text.startsWith(mediaBase)) return text
    return base + (loopback[3] || '/')
  }
  if (ASSET_PREFIX.test(text) || /^asset:/i.test(text) || /^(https?|blob|data):/i.test(text) || text.startsWith('/file/')) return text
  if (/^file:\/\/\/[A-Za-z]:/i.test(text) || /^file:\/\//i.test(text) || isLocalPath(text)) return toLocalMediaSrc(text)
  if (text.startsWith('/')) return base + text
  let decoded = text
  for (let round = 0; round < 2; round++) {
    try {
      decoded = decodeURIComponent(decoded)
    } catch {
      break
    }
  }
  const parts = decoded.split('/')
  parts[parts.length - 1] = encodeURIComponent(parts[parts.length - 1])
  return `${base}/${parts.join('/')}`
}

/** The address of a subtitle template's background image. */
export function templateImageAddress(value: unknown, origin: string): string {
  const text = asText(value).trim()
  if (!text) return ''
  const base = origin.replace(/\/+$/, '')
  if (/^(https?|blob|data):/i.test(text)) return text
  if (text.startsWith('extra/common/cover-templates/')) return `${base}/voice-agent/subtitle-templates/${text.slice('extra/common/cover-templates/'.length)}`
  if (text.startsWith('extra/')) return `${base}/${text}`
  if (text.startsWith('/')) return base + text
  if (text.startsWith('templates/assets/') || text.startsWith('voice-agent/subtitle-templates/')) return `${base}/${text}`
  return `${base}/voice-agent/subtitle-templates/${text}`
}

// ---- files ----

/** The first codec tag of the clip, searched in this order. */
export const CODEC_TAGS = ['hvc1', 'hev1', 'avc1', 'av01'] as const

export function findCodecTag(bytes: Uint8Array): string {
  for (const tag of CODEC_TAGS) {
    const [a, b, c, d] = Array.from(tag, (char) => char.charCodeAt(0))
    for (let index = 0; index + 3 < bytes.length; index++) {
      if (bytes[index] === a && bytes[index + 1] === b && bytes[index + 2] === c && bytes[index + 3] === d) return tag
    }
  }
  return ''
}

export const isHevcTag = (tag: string) => ['hvc1', 'hev1', 'hevc'].includes(tag.toLowerCase())

export const fileNameOf = (path: unknown) => asText(path).split(/[\\/]/).pop() ?? ''
export const extensionOf = (path: unknown) => {
  const name = fileNameOf(asText(path).split(/[?#]/)[0])
  const at = name.lastIndexOf('.')
  return at > 0 ? name.slice(at + 1).toLowerCase() : ''
}
export const baseNameOf = (path: unknown) => {
  const name = fileNameOf(path)
  const at = name.lastIndexOf('.')
  return (at > 0 ? name.slice(0, at) : name).trim()
}

/** Positive whole ids only: anything else never reaches a delete command. */
export const positiveIds = (values: unknown[]) =>
  values.map(Number).filter((value) => Number.isInteger(value) && value > 0)

export const failureMessage = (error: unknown, fallback: string): string => {
  if (typeof error === 'string' && error.trim()) return error.trim()
  const message = asObject(error)?.message
  return typeof message === 'string' && message.trim() ? message.trim() : fallback
}

export const isCancel = (error: unknown) => error === 'cancel' || error === 'close'

