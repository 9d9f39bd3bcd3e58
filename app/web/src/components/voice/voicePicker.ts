// Records and addresses of the voice picker.
import { isLocalFilePath, toLocalMediaSrc } from '@/shared/mediaPaths'
import { asObject, asText, firstText, type Json } from '@/shared/assets/assetRules'

export const VOICE_CATEGORIES = ['全部', '女声', '男声', '童声', '方言', '外语']

export interface PickerVoice extends Json {
  id: string
  title: string
  desc: string
  category: string
  preview: string
  isSystem: boolean
}

/** The server's voices that carry a voice id, in the picker's form. */
export function systemPickerVoices(items: unknown): PickerVoice[] {
  const list = Array.isArray(items) ? items : []
  return list
    .map(asObject)
    .filter((record): record is Json => !!record && !!firstText(record, ['aliyunVoiceId', 'voiceId']))
    .map((record) => {
      const id = firstText(record, ['id', 'voiceId', 'aliyunVoiceId', 'name'])
      return {
        ...record,
        id,
        title: firstText(record, ['name', 'voiceName', 'title', 'displayName'], id),
        desc: firstText(record, ['description', 'desc'], '系统音色'),
        aliyunVoiceId: firstText(record, ['aliyunVoiceId', 'voiceId']),
        category: firstText(record, ['category', 'type'], '系统音色'),
        supportedLanguages: Array.isArray(record.supportedLanguages) ? record.supportedLanguages : ['普通话'],
        preview: firstText(record, ['previewUrl', 'preview', 'audioUrl', 'sampleUrl', 'demoUrl', 'url']),
        targetModel: firstText(record, ['targetModel', 'model']),
        isSystem: true,
      }
    })
}

export function ownPickerVoice(record: Json): PickerVoice {
  return {
    ...record,
    id: asText(record.id),
    title: firstText(record, ['name', 'title'], '未命名音色'),
    desc: firstText(record, ['description', 'referenceText'], '我的音色'),
    category: '我的音色',
    preview: firstText(record, ['audioUrl', 'audioPath', 'preview', 'sampleUrl']),
    isSystem: false,
  }
}

/** The voice id line without a leading cosyvoice model prefix. */
export function shownVoiceId(value: unknown): string {
  const text = asText(value).trim()
  return text.replace(/^cosyvoice[^-_]*[-_]/i, '')
}

export function voicePreviewAddress(value: unknown, origin: string): string {
  const text = asText(value).trim()
  if (!text) return ''
  if (/^(https?|blob|data):/i.test(text) && !/^http:\/\/asset\.localhost/i.test(text)) return text
  if (/^asset/i.test(text) || /^http:\/\/asset\.localhost/i.test(text)) return text
  if (/^file:\/\//i.test(text)) {
    if (/^file:\/\/\/?[A-Za-z]:/i.test(text)) return toLocalMediaSrc(text)
    try {
      return toLocalMediaSrc(decodeURIComponent(new URL(text).pathname))
    } catch {
      return toLocalMediaSrc(text)
    }
  }
  if (isLocalFilePath(text)) return toLocalMediaSrc(text)
  const base = origin.replace(/\/+$/, '')
  return text.startsWith('/') ? base + text : `${base}/${text}`
}
