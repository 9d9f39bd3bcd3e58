// One list item per sound of the audio assets page, from whatever record its
// source gives.
import {
  asObject, audioTypeLabel, firstPositive, firstText, formatAudioSize, type Json,
} from '@/shared/assets/assetRules'

export type AudioTab = 'voice' | 'bgm' | 'myVoice' | 'localAudio'

export interface AudioItem {
  key: string
  tab: AudioTab
  id: string
  recordId: unknown
  name: string
  subtitle: string
  tags: string[]
  duration: number
  source: string
  referenceText: string
  record: Json
}

const tags = (...values: string[]) => values.map((value) => value.trim()).filter(Boolean)

// The catalogue's codes for a voice's gender and language, as the card shows them.
const VOICE_CODES: Record<string, string> = {
  male: '男声', female: '女声', m: '男声', f: '女声', zh: '中文', 'zh-cn': '中文', cn: '中文', en: '英文', 'en-us': '英文',
  yue: '粤语', ja: '日语', ko: '韩语',
}
const voiceTag = (value: string) => VOICE_CODES[value.trim().toLowerCase()] ?? value

export function voiceItem(record: Json, index: number): AudioItem {
  const id = firstText(record, ['id', 'voiceId', 'aliyunVoiceId', 'name'], `voice-${index}`)
  return {
    key: `voice:${id}:${index}`, tab: 'voice', id, recordId: record.id,
    name: firstText(record, ['name', 'voiceName', 'displayName'], '未命名音色'),
    // The description, never the service's voice id: that is an internal name.
    subtitle: firstText(record, ['description', 'desc'], '系统音色'),
    tags: tags(firstText(record, ['provider', 'source']), voiceTag(firstText(record, ['gender', 'sex'])), voiceTag(firstText(record, ['language', 'lang'])), firstText(record, ['style', 'scene'])),
    duration: 0,
    source: firstText(record, ['previewUrl', 'audioUrl', 'sampleUrl', 'demoUrl', 'url']),
    referenceText: '', record,
  }
}

export function bgmItem(record: Json, index: number): AudioItem {
  const id = firstText(record, ['id', 'musicId', 'name'], `bgm-${index}`)
  return {
    key: `bgm:${id}:${index}`, tab: 'bgm', id, recordId: record.id,
    name: firstText(record, ['name', 'title'], '未命名BGM'),
    subtitle: firstText(record, ['description', 'desc', 'category'], '系统BGM'),
    tags: tags(firstText(record, ['category', 'type']), firstText(record, ['mood', 'style']), firstText(record, ['source'])),
    duration: firstPositive(record, ['duration']),
    source: firstText(record, ['audioUrl', 'audioPath', 'url', 'path']),
    referenceText: '', record,
  }
}

export function myVoiceItem(record: Json, index: number): AudioItem {
  const id = firstText(record, ['aliyunVoiceId', 'id'], `my-voice-${index}`)
  return {
    key: `myVoice:${String(record.id)}:${index}`, tab: 'myVoice', id, recordId: record.id,
    name: firstText(record, ['name', 'title'], '未命名音色'),
    subtitle: firstText(record, ['referenceText', 'desc', 'description'], '克隆声音'),
    tags: tags(record.sourceType === 'record' ? '录音' : '上传', firstText(record, ['targetModel']), formatAudioSize(record.fileSize), audioTypeLabel(firstText(record, ['status']))),
    duration: firstPositive(record, ['durationSeconds']),
    source: firstText(record, ['audioUrl', 'audioPath', 'preview', 'sampleUrl']),
    referenceText: firstText(record, ['referenceText']), record,
  }
}

export function localAudioItem(record: Json, index: number): AudioItem {
  const result = asObject(record.result) ?? {}
  const id = firstText(record, ['id', 'title'], `local-audio-${index}`)
  const sourceKeys = ['filePath', 'fileUrl', 'audioUrl', 'preview']
  return {
    key: `localAudio:${id}:${index}`, tab: 'localAudio', id, recordId: record.id,
    name: firstText(record, ['title', 'name', 'originalFileName'], '本地BGM'),
    subtitle: '本地上传音乐 / BGM',
    tags: tags(audioTypeLabel(firstText(record, ['mimeType', 'audioType'])), formatAudioSize(firstPositive(record, ['fileSize']) || result.fileSize), audioTypeLabel(firstText(record, ['status']))),
    duration: firstPositive(record, ['durationSeconds']) || firstPositive(result, ['duration']),
    source: firstText(record, sourceKeys) || firstText(result, sourceKeys),
    referenceText: '', record,
  }
}

export function matchesAudio(item: AudioItem, query: string): boolean {
  const needle = query.trim().toLowerCase()
  if (!needle) return true
  return [item.name, item.subtitle, item.id, item.referenceText, ...item.tags].some((text) => text.toLowerCase().includes(needle))
}

/** How many import results count as imported: those whose `success` is not false. */
export const importedCount = (reply: unknown) =>
  (Array.isArray(reply) ? reply : []).filter((entry) => asObject(entry)?.success !== false).length
