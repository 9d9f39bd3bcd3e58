// Rules of the audio-video studio card: its languages and which voices speak
// them, how a chosen voice sets the speech mode, the preview address rule and
// the texts of the history lists and the elapsed-time label.
import { defaultCloneModel, resolveCloneSynthModel } from '@/components/voice/voiceOptions'
import { applyDialectInstruction, dialectInstructions } from '@/shared/voiceGeneration'
import type { GenerationState } from '@/shared/voiceGeneration/useVoiceAgentGeneration'
import { scriptLanguages } from './copyEdit'

type Json = Record<string, unknown>
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value))

export const studioLanguages = [
  ...scriptLanguages.map((language) => ({ ...language, name: language.value === 'zh-sichuan' ? '成都川音' : language.name })),
  { value: 'zh-chongqing', name: '重庆话', dialect: true },
]

const LANGUAGE_NAMES: Record<string, string[]> = {
  zh: ['普通话', '中文'], en: ['英语'], ko: ['韩语'], ja: ['日语'], th: ['泰语'], es: ['西班牙语'], fr: ['法语'], de: ['德语'],
  'zh-beijing': ['北京话'], 'zh-shanghai': ['上海话'], 'zh-tianjin': ['天津话'], 'zh-dongbei': ['东北话'], 'zh-sichuan': ['成都川音', '四川话'],
  'zh-chongqing': ['重庆话', '川渝话'], 'zh-guangdong': ['粤语'], 'zh-fujian': ['闽南语'], 'zh-henan': ['河南话'],
}

export const studioLanguageName = (value: string) => studioLanguages.find((language) => language.value === value)?.name ?? '中文（普通话）'

/** A voice speaks a language when it lists none, or one of its entries names the language. */
export function voiceSupportsLanguage(voice: Json | null | undefined, language: string): boolean {
  const list = voice?.supportedLanguages
  if (!Array.isArray(list)) return true
  const names = LANGUAGE_NAMES[language] ?? LANGUAGE_NAMES.zh
  return list.some((entry) => names.some((name) => text(entry).includes(name)))
}

export const SUGGESTED_VOICES: Record<string, { title: string; id: string }[]> = {
  en: [{ title: '龙安雅·詹妮弗（美语女声）', id: 'longanya_v3' }, { title: 'Abby（美式英语女声）', id: 'loongabby_v3' }, { title: 'Andy（美式英语男声）', id: 'loongandy_v3' }],
  ja: [{ title: '小野杏（日语女声）', id: 'loongtomoka_v3' }, { title: 'Riko（日语二次元女声）', id: 'loongriko_v3' }, { title: 'Tomoya（日语男声）', id: 'loongtomoya_v3' }],
  ko: [{ title: '素熙（韩语女声）', id: 'loongkyong_v3' }, { title: 'Jihun（韩语男声）', id: 'loongjihun_v3' }],
  other: [{ title: '龙安欢·芊悦（普通话女声）', id: 'longanhuan' }, { title: '龙菲菲·千雪（二次元女声）', id: 'longfeifei_v3' }, { title: '龙安洋·晨煦（普通话男声）', id: 'longanyang' }],
}
export const suggestedVoices = (language: string) => SUGGESTED_VOICES[language] ?? SUGGESTED_VOICES.other

export const hasDialectInstruction = (language: string) => dialectInstructions.some((entry) => entry.key === language)

const cloudVoiceId = (voice: Json) => text(voice.aliyunVoiceId ?? voice.cloudVoiceId ?? voice.voiceId).trim()
const referenceAudio = (voice: Json) => text(voice.audioUrl ?? voice.preview).trim()

export type VoiceMode = 'clone' | 'custom-tts' | 'system-tts' | null

/**
 * Sets the speech state for a chosen voice: own voice with a reference and no
 * cloud id clones from the reference; a cloud id speaks it directly.
 * Returns which case applied, and the message to show (empty for none).
 */
export function applyVoiceChoice(state: GenerationState, voice: Json, language: string): { mode: VoiceMode; message: string; tab: string } {
  const audio = state.audio
  const own = voice.isSystem === false
  const id = cloudVoiceId(voice)
  const reference = referenceAudio(voice)
  if (own && reference && !id) {
    let model = resolveCloneSynthModel(voice as never, defaultCloneModel)
    if (model === 'cosyvoice-v3-plus') model = defaultCloneModel
    Object.assign(audio, { type: 'SoundClone', isCustomVoice: true, promptUrl: reference, promptText: text(voice.referenceText) })
    audio.cloneParam = { ...audio.cloneParam, model, speed: audio.speed, instruction: audio.ttsParam.instruction }
    audio.ttsParam = { ...audio.ttsParam, model }
    audio.voiceTab = 'my'
    return {
      mode: 'clone', tab: 'my',
      message: hasDialectInstruction(language) ? '已选择自定义音色，将使用参考音频加强方言口音' : '已选择自定义音色，将使用声音克隆模式',
    }
  }
  if (id) {
    const model = resolveCloneSynthModel(voice as never, audio.ttsParam.model)
    Object.assign(audio, { type: 'SoundTts', isCustomVoice: own, promptUrl: '', promptText: '', voiceModel: id })
    audio.ttsParam = { ...audio.ttsParam, voice: id, model }
    audio.voiceTab = own ? 'my' : 'system'
    return { mode: own ? 'custom-tts' : 'system-tts', tab: audio.voiceTab, message: own ? '已选择自定义音色，将使用 SoundTts 模式' : '' }
  }
  return { mode: null, tab: audio.voiceTab, message: '' }
}

/** The instruction a language brings with it; unchanged when it has no dialect default. */
export const dialectInstructionFor = (language: string, instruction: string) => applyDialectInstruction(language, instruction)

/** The address the audio preview loads: a fresh "preview_ts" on plain URLs so the player never serves a stale file. */
export function previewSource(url: string, now = Date.now()): string {
  if (!url) return ''
  if (/^(?:blob:|data:|asset:)/i.test(url) || /^https?:\/\/asset\.localhost/i.test(url) || url.includes('?')) return url
  return `${url}?preview_ts=${now}`
}

const two = (value: number) => String(value).padStart(2, '0')

/** mm:ss of seconds. */
export const clock = (seconds: number) => `${two(Math.floor(Math.max(0, seconds) / 60))}:${two(Math.floor(Math.max(0, seconds) % 60))}`

/** A history list's selection: the record's own id as it is stored (a number or a text), '' for none. */
export type HistoryId = string | number
export const historyIdOf = (value: unknown): HistoryId =>
  typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value)) ? value : ''

/** A history audio as its list line: "MM-DD HH:MM:SS title · m分ss秒". */
export function audioHistoryLabel(entry: Json): string {
  const created = new Date(Number(entry.createdAt ?? 0) || text(entry.createdAt))
  const time = Number.isNaN(created.getTime()) ? '' : `${two(created.getMonth() + 1)}-${two(created.getDate())} ${two(created.getHours())}:${two(created.getMinutes())}:${two(created.getSeconds())}`
  const title = text(entry.title).trim() || text(entry.text).trim() || '生成语音'
  const seconds = Number(entry.durationSeconds)
  const duration = seconds > 0 ? ` · ${Math.floor(seconds / 60)}分${two(Math.round(seconds % 60))}秒` : ''
  return `${time} ${title}${duration}`.trim()
}

/** The file of a history audio: its first present path or address. */
export function historyAudioFile(entry: Json): string {
  const result = (entry.result ?? {}) as Json
  return [entry.filePath, result.filePath, entry.fileUrl, entry.audioUrl, result.fileUrl, result.audioUrl]
    .map(text).find((value) => value.trim()) ?? ''
}

/** The video button's running label: "生成中 1分5秒", "生成中 9秒", or "生成中..." without a start. */
export function elapsedLabel(startedAt: number, now: number): string {
  if (!(startedAt > 0)) return '生成中...'
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000))
  return seconds >= 60 ? `生成中 ${Math.floor(seconds / 60)}分${seconds % 60}秒` : `生成中 ${seconds}秒`
}

const IMAGE = /\.(?:png|jpe?g|gif|webp|bmp|svg)(?:[?#]|$)/i
export const isImageAddress = (value: unknown) => IMAGE.test(text(value))

/** The eight cloud model slots of the video options. */
export const videoModelOptions = Array.from({ length: 8 }, (_, i) => ({ value: `cloud${i + 1}`, label: `云端模型${i + 1}（网络节点${String(i + 1).padStart(2, '0')}）` }))

/**
 * Fills the shared video state from a chosen avatar; the avatar video's address
 * (empty when it has none). System avatars play from the server, own ones from
 * their storage address or local file.
 */
export function applyAvatarChoice(state: GenerationState, avatar: Json): string {
  const video = state.video
  const system = avatar.isSystem === true
  const preview = text(avatar.preview)
  const videoUrl = system
    ? text(avatar.videoUrl || avatar.videoPath || avatar.preview)
    : text(avatar.ossUrl || avatar.avatarOssUrl || avatar.videoUrl || avatar.videoPath || avatar.filePath || (preview && !isImageAddress(preview) ? preview : ''))
  video.selectedAvatarId = system ? '' : text(avatar.id)
  video.selectedAvatar = system ? text(avatar.name ?? avatar.title) : ''
  video.avatarVideoUrl = videoUrl
  video.avatarOssUrl = text(avatar.ossUrl || avatar.avatarOssUrl)
  video.avatarFilePath = system ? '' : text(avatar.videoPath || avatar.filePath)
  return videoUrl
}
