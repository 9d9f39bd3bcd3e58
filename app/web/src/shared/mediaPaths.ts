// Conversions between local paths, file:// URLs and the URLs under which the
// webview loads local media.
import { convertFileSrc } from '@/bridge'

const ASSET_ORIGINS = [/^asset:\/\/localhost\/?/i, /^https?:\/\/asset\.localhost\/?/i]

function mediaBase(): string {
  return (typeof window !== 'undefined' && window.__VORLANE_SHELL__?.info?.mediaBase) || ''
}

function isAssetUrl(text: string): boolean {
  const base = mediaBase()
  return /^asset/i.test(text) || /^https?:\/\/asset\.localhost/i.test(text) || (!!base && text.toLowerCase().startsWith(base.toLowerCase()))
}

export function fileUrlToPath(value: unknown): string {
  const text = String(value ?? '').trim()
  if (!text) return ''
  if (!/^file:\/\//i.test(text)) return text
  try {
    const url = new URL(text)
    let path = decodeURIComponent(url.pathname)
    if (/^\/[A-Za-z]:\//.test(path)) path = path.slice(1)
    return path
  } catch {
    return decodeURIComponent(text.replace(/^file:\/\/\/?/i, ''))
  }
}

export function toLocalMediaSrc(value: unknown): string {
  const text = String(value ?? '').trim()
  if (!text) return ''
  if (isAssetUrl(text)) return text
  if (/^file:\/\//i.test(text)) return convertFileSrc(fileUrlToPath(text))
  if (/^[A-Za-z]:[\\/]/.test(text) || text.startsWith('\\\\') || text.startsWith('/')) return convertFileSrc(text)
  return text
}

export function localMediaSrcToPath(value: unknown): string {
  const text = String(value ?? '').trim()
  if (!text) return ''
  if (/^file:\/\//i.test(text)) return fileUrlToPath(text)
  if (!isAssetUrl(text)) return text
  try {
    let rest = text
    const base = mediaBase()
    if (base && rest.toLowerCase().startsWith(base.toLowerCase())) rest = rest.slice(base.length)
    else {
      const origin = ASSET_ORIGINS.find((pattern) => pattern.test(rest))
      if (!origin) return text
      rest = rest.replace(origin, '')
    }
    rest = rest.replace(/^\/+/, '')
    return fileUrlToPath('file:///' + decodeURIComponent(rest))
  } catch {
    return text
  }
}

// Folders of the maker's server. A path under one of them names a file on the
// server; any other absolute path is a file of this machine.
export const SERVER_MEDIA_FOLDERS = [
  '/uploads/', '/voice-samples/', '/client-media/', '/cover-outputs/', '/oral-audio/', '/tts-audio/', '/avatars/', '/file/',
]
const SERVER_ONLY_FOLDERS = ['/api/', '/static/']

export function isServerMediaPath(value: unknown): boolean {
  const text = String(value ?? '').trim()
  return SERVER_MEDIA_FOLDERS.some((folder) => text.startsWith(folder))
}

/** A path of this machine: a drive or UNC path, or an absolute path outside the server's folders. */
export function isLocalFilePath(value: unknown): boolean {
  const text = String(value ?? '').trim()
  if (/^[A-Za-z]:[\\/]/.test(text) || text.startsWith('\\\\')) return true
  return text.startsWith('/') && !text.startsWith('//') && !isServerMediaPath(text) && !SERVER_ONLY_FOLDERS.some((folder) => text.startsWith(folder))
}
