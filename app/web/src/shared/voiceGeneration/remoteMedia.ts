// Media addresses of speech generation: local files are handed to the cloud
// services only after an upload, server paths become full URLs, and every
// address the page plays becomes a URL the webview can load.
import { convertFileSrc, invoke } from '@/bridge'
import { apiBaseUrl, jsonAuthHeaders, serverOrigin } from '@/config/localConfig'
import { isLocalFilePath, isServerMediaPath, localMediaSrcToPath } from '@/shared/mediaPaths'

type Json = Record<string, unknown>

export const isWebUrl = (value: unknown) => /^https?:\/\//i.test(String(value ?? '').trim())

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '::1', '[::1]', 'asset.localhost'])

export function isLocalHostUrl(value: unknown): boolean {
  try {
    return LOCAL_HOSTS.has(new URL(String(value ?? '').trim()).hostname.toLowerCase())
  } catch {
    return false
  }
}

export const isRemoteUrl = (value: unknown) => isWebUrl(value) && !isLocalHostUrl(value)

/** The last non-empty segment of a path or URL, decoded; the fallback when there is none. */
export function fileNameFromPath(path: unknown, fallback = 'media.bin'): string {
  const bare = String(path ?? '').split(/[?#]/)[0].replace(/\\/g, '/')
  const last = bare.split('/').filter(Boolean).pop() ?? ''
  let name = last
  try {
    name = decodeURIComponent(last)
  } catch {
    // a stray "%": the name as written
  }
  return name || fallback
}

/** A local path from a file URL, an asset URL or a media-server URL; drive paths get backslashes. */
export function toLocalFilePath(value: unknown): string {
  let path = localMediaSrcToPath(value)
  if (/^\/[A-Za-z]:[\\/]/.test(path)) path = path.slice(1)
  if (/^[A-Za-z]:[\\/]/.test(path)) path = path.replace(/\//g, '\\')
  return path
}

const uploadedUrl = (reply: Json | null) =>
  [reply?.signedUrl, reply?.ossUrl, reply?.fileUrl, reply?.url].find((value) => typeof value === 'string' && value.trim()) as string | undefined

const replyMessage = (reply: Json | null, fallback: string) =>
  typeof reply?.message === 'string' && reply.message.trim() ? reply.message : fallback

/** Uploads a local file through the back end (with the user's token); the object-storage URL. */
export async function uploadLocalMedia(path: string, fileName: string, mediaType: string): Promise<string> {
  const reply = await invoke<Json | null>('upload_client_media_local', { filePath: toLocalFilePath(path), fileName, mediaType })
  if (!reply || reply.success !== true) throw new Error(replyMessage(reply, '资源处理失败'))
  const url = uploadedUrl(reply)
  if (!url) throw new Error('资源处理成功，但未返回可用地址')
  return url
}

export interface RemoteMediaRequest {
  url?: string
  filePath?: string
  fileName?: string
  mediaType: 'audio' | 'video' | string
}

/** An address a cloud service can fetch: remote URLs as they are, server files re-signed, local files uploaded. */
export async function ensureRemoteMediaUrl(request: RemoteMediaRequest): Promise<string> {
  const url = String(request.url ?? '').trim()
  const filePath = String(request.filePath ?? '').trim()
  if (isRemoteUrl(url) && !filePath) return url
  const source = filePath || url
  const video = request.mediaType === 'video'
  if (!source) throw new Error(video ? '缺少形象视频' : '缺少音频文件')
  const fileName = request.fileName || fileNameFromPath(source, video ? 'avatar.mp4' : 'audio.wav')
  if (!isServerMediaPath(source)) return uploadLocalMedia(source, fileName, request.mediaType)
  const response = await fetch(`${apiBaseUrl}/client/oss/upload`, {
    method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify({ mediaType: request.mediaType, fileName, filePath: source }),
  })
  let reply: Json | null = null
  try {
    const parsed = await response.json()
    reply = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null
  } catch {
    // unreadable JSON counts as an empty reply
  }
  if (!response.ok || reply?.success !== true) throw new Error(replyMessage(reply, '资源处理失败'))
  const uploaded = uploadedUrl(reply)
  if (!uploaded) throw new Error('资源处理成功，但未返回可用地址')
  return uploaded
}

const QUOTES = /["'`“”‘’]/g

function shellMediaBase(): string {
  return (typeof window !== 'undefined' && window.__VORLANE_SHELL__?.info?.mediaBase) || ''
}

/** A URL the page can play for an address the back end or the server gave. */
export function resolveAudioUrl(value: unknown): string {
  if (value === undefined || value === null || value === '') return ''
  const text = String(value).trim().replace(QUOTES, '')
  if (!text) return ''
  const mediaBase = shellMediaBase()
  // The shell's own media server is a loopback URL the page must keep.
  if (mediaBase && text.toLowerCase().startsWith(mediaBase.toLowerCase())) return text
  if (/^https?:\/\//i.test(text)) {
    try {
      const url = new URL(text)
      const host = url.hostname.toLowerCase()
      if (host === 'localhost' || host === '127.0.0.1') return `${serverOrigin}${url.pathname}${url.search}`
    } catch {
      return text
    }
    return text
  }
  if (/^(?:blob:|data:|asset:\/\/)/i.test(text)) return text
  if (/^file:\/\//i.test(text) || isLocalFilePath(text)) return convertFileSrc(toLocalFilePath(text))
  return `${serverOrigin}${text.startsWith('/') ? '' : '/'}${text}`
}
