// Texts of the dialect clone page: the configurations' display names, the
// target text as it can be spoken, local paths from the forms the page meets,
// and the sample address made absolute.
import { apiBaseUrl, apiOrigin } from '@/config/localConfig'
import { toLocalFilePath } from '@/shared/voiceGeneration/remoteMedia'

type Json = Record<string, unknown>

// Engine and vendor words that mean nothing to a user, and version marks.
const ENGINE_WORDS = [
  /gpt[- ]?sovits/gi, /sovits/gi, /voxcpm/gi, /cosyvoice/gi, /f5[- ]?tts/gi, /fish[- ]?speech/gi, /index[- ]?tts/gi, /chattts/gi,
  /sambert/gi, /edge-tts/gi, /paraformer/gi, /funasr/gi, /whisper/gi, /runninghub/gi, /dashscope/gi, /volcengine/gi, /bytedance/gi,
  /azure/gi, /tts/gi, /asr/gi, /llm/gi, /api/gi, /v\d+(?:\.\d+)*/gi,
]
const EDGE_CHARACTERS = /^[\s·・，,、/|\\\-—~]+|[\s·・，,、/|\\\-—~]+$/gu

/** A configuration name as users see it: bracketed technical notes, engine names and versions removed. */
export function cleanConfigName(value: unknown): string {
  let text = String(value ?? '')
  text = text.replace(/[（(][^（）()]*[A-Za-z0-9][^（）()]*[）)]/g, '')
  for (const word of ENGINE_WORDS) text = text.replace(word, '')
  text = text.replace(/[（(]\s*[）)]/g, '')
  text = text.replace(/\s+/gu, ' ')
  return text.replace(EDGE_CHARACTERS, '')
}

export interface VoiceStyle {
  id: string
  label: string
  previewAudioUrl: string
}

export interface CloneConfig {
  id: string
  name: string
  dialect: string
  requiresReferenceAudio: boolean
  sampleAudioUrl: string
  sampleRefText: string
  voiceStyles: VoiceStyle[]
}

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : value === undefined || value === null ? '' : String(value).trim())

export function normalizeConfig(entry: unknown): CloneConfig | null {
  const item = entry && typeof entry === 'object' ? (entry as Json) : null
  if (!item) return null
  const id = trimmed(item.id)
  if (!id) return null
  const styles = Array.isArray(item.voiceStyles) ? item.voiceStyles : []
  return {
    id,
    name: cleanConfigName(item.name) || cleanConfigName(item.dialectLabel) || '标准音色',
    dialect: trimmed(item.dialectLabel),
    requiresReferenceAudio: item.requiresReferenceAudio !== false,
    sampleAudioUrl: trimmed(item.sampleAudioUrl),
    sampleRefText: trimmed(item.sampleRefText),
    voiceStyles: styles
      .map((style) => (style && typeof style === 'object' ? (style as Json) : {}))
      .map((style) => ({ id: trimmed(style.id), label: trimmed(style.label), previewAudioUrl: trimmed(style.previewAudioUrl) }))
      .filter((style) => style.id && style.label),
  }
}

/** The label of a configuration: its name, led by its dialect when the name does not say it. */
export function configLabel(config: Pick<CloneConfig, 'name' | 'dialect'> | null | undefined): string {
  if (!config) return '标准音色'
  const name = config.name
  if (!name) return config.dialect || '标准音色'
  return config.dialect && !name.includes(config.dialect) ? `${config.dialect} · ${name}` : name
}

const SPEAKABLE: [number, number][] = [
  [0x20, 0x7e], [0x2010, 0x2027], [0x3000, 0x303f], [0xff00, 0xffef], [0x4e00, 0x9fff], [0x3400, 0x4dbf], [0xf900, 0xfaff],
  [0x3040, 0x30ff], [0xac00, 0xd7af],
]
const speakable = (character: string) => {
  const code = character.codePointAt(0) ?? 0
  return SPEAKABLE.some(([from, to]) => code >= from && code <= to)
}
const nonBlankCount = (text: string) => [...text.replace(/\s+/gu, '')].length

export interface CleanedTarget {
  text: string
  removed: number
  characters: number
}

/** The target text without emoji and other symbols that cannot be spoken. */
export function cleanTargetText(value: unknown): CleanedTarget {
  const original = String(value ?? '')
  let text = original.replace(/\s+/gu, ' ')
  text = [...text].filter(speakable).join('')
  text = text.replace(/ {2,}/g, ' ').trim()
  return { text, removed: Math.max(0, nonBlankCount(original) - nonBlankCount(text)), characters: nonBlankCount(text) }
}

/** A local path from a plain path, a file URL or one of the webview's local-file URLs. */
export function normalizeLocalPath(value: unknown): string {
  return toLocalFilePath(String(value ?? '').trim())
}

/** The folder that holds a path. */
export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return at > 0 ? path.slice(0, at) : at === 0 ? path.slice(0, 1) : ''
}

export const lastComponent = (path: string) => path.split(/[?#]/)[0].split(/[\\/]/).filter(Boolean).pop() ?? ''

/** A sample or preview address made absolute against the server's origin. */
export function absoluteSampleUrl(url: string, pageOrigin = typeof location !== 'undefined' ? location.origin : ''): string {
  if (/^(?:https?|asset|file):/i.test(url)) return url
  const prefix = (apiOrigin || apiBaseUrl.replace(/\/api$/i, '') || pageOrigin).replace(/\/+$/, '')
  if (!/^https?:\/\//i.test(prefix)) {
    throw new Error(`示例音频地址无法解析为绝对地址（后端配置的是「${url}」，客户端拿不到服务端地址）`)
  }
  return `${prefix}${url.startsWith('/') ? '' : '/'}${url}`
}

export const AUDIO_TYPES: Record<string, string> = {
  flac: 'audio/flac', wav: 'audio/wav', mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac', ogg: 'audio/ogg', opus: 'audio/ogg',
}

export const extensionOf = (path: string) => {
  const name = lastComponent(path)
  const at = name.lastIndexOf('.')
  return at > 0 ? name.slice(at + 1).toLowerCase() : ''
}
