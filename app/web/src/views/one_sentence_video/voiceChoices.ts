// How the studio's voice, avatar, voice-over history and music choices fill
// the shared voice-agent request and the page's state.

export interface VoiceRecord { title?: string; name?: string; label?: string; id?: string; aliyunVoiceId?: string; isSystem?: boolean; audioUrl?: string; preview?: string; referenceText?: string; promptText?: string; targetModel?: string }
export interface VoiceRequest {
  type: 'SoundTts' | 'SoundClone' | string
  isCustomVoice: boolean
  promptUrl: string
  promptText: string
  voiceModel: string
  ttsParam: { voice: string; model: string; [key: string]: unknown }
  cloneParam: { model: string; speed: number; [key: string]: unknown }
  [key: string]: unknown
}
export interface VoiceState { label: string; voiceId: string; tab: 'system' | 'my'; model: string; speed: number; referenceText: string; localVoiceFile: string }

/** A library voice chosen: the label, the request and the tab it lands on. */
export function chooseVoice(voice: VoiceRecord, state: VoiceState, request: VoiceRequest): string {
  state.label = voice.title || voice.name || voice.label || '未命名音色'
  state.voiceId = voice.id || voice.aliyunVoiceId || ''
  state.localVoiceFile = ''
  const asLibrary = (custom: boolean, tab: VoiceState['tab']) => {
    Object.assign(request, { type: 'SoundTts', isCustomVoice: custom, promptUrl: '', promptText: '', voiceModel: voice.aliyunVoiceId })
    request.ttsParam = { ...request.ttsParam, voice: voice.aliyunVoiceId!, model: voice.targetModel || state.model }
    state.model = voice.targetModel || state.model
    state.tab = tab
  }
  if (!voice.isSystem && voice.aliyunVoiceId) asLibrary(true, 'my')
  else if (voice.isSystem || (!voice.audioUrl && !voice.preview)) {
    if (voice.aliyunVoiceId) asLibrary(false, 'system')
  } else {
    Object.assign(request, { type: 'SoundClone', isCustomVoice: true, promptUrl: voice.audioUrl || voice.preview || '', promptText: voice.referenceText || voice.promptText || '' })
    request.cloneParam = { ...request.cloneParam, model: voice.targetModel || state.model, speed: state.speed }
    state.referenceText = voice.referenceText || voice.promptText || state.referenceText
    state.tab = 'my'
  }
  return `已选择音色：${state.label}`
}

/** A local reference recording chosen as the voice to clone. */
export function chooseLocalVoiceFile(path: string, state: VoiceState, request: VoiceRequest): string {
  state.localVoiceFile = path
  state.tab = 'my'
  state.label = path.split(/[\\/]/).pop() || '本地音色文件'
  state.voiceId = path
  Object.assign(request, { type: 'SoundClone', isCustomVoice: true, promptUrl: path, promptText: state.referenceText.trim() })
  request.cloneParam = { ...request.cloneParam, model: state.model, speed: state.speed }
  return '已选择本地音色文件'
}

export interface AvatarRecord { id?: string; value?: string; name?: string; title?: string; label?: string; isSystem?: boolean; ossUrl?: string; avatarOssUrl?: string; videoUrl?: string; videoPath?: string; filePath?: string; localPath?: string; preview?: string }

/** The request's video record for a chosen digital human. */
export function avatarVideoFields(avatar: AvatarRecord) {
  const storage = avatar.ossUrl || avatar.avatarOssUrl || ''
  const local = avatar.videoPath || avatar.filePath || avatar.localPath || ''
  const videoUrl = avatar.isSystem ? avatar.videoUrl || avatar.videoPath || avatar.preview || '' : storage || avatar.videoUrl || local || avatar.preview || ''
  const selected = avatar.value || avatar.id || ''
  return {
    selected, avatarId: avatar.id || avatar.value || avatar.name || '', tab: avatar.isSystem ? 'system' : 'my',
    video: { selectedAvatarId: selected, selectedAvatar: avatar.name || avatar.title || avatar.label || '', avatarVideoUrl: videoUrl, avatarOssUrl: storage, avatarFilePath: avatar.isSystem ? '' : local },
    message: `已选择数字人：${avatar.title || avatar.name || avatar.label || selected || '选择数字人'}`,
  }
}

export interface VoiceHistoryRecord { filePath?: string; fileUrl?: string; audioUrl?: string; result?: { filePath?: string; fileUrl?: string; audioUrl?: string; duration?: number; subtitleSegments?: unknown[] }; subtitleSegments?: unknown[]; modelConfig?: { subtitleSegments?: unknown[] }; durationSeconds?: number; duration?: number; title?: string; text?: string; createdAt?: string }

/** An earlier voice-over taken again; throws when it has no file. */
export function reuseVoiceOver(entry: VoiceHistoryRecord) {
  const file = entry.filePath || entry.result?.filePath || entry.fileUrl || entry.audioUrl || entry.result?.fileUrl || entry.result?.audioUrl || ''
  if (!file) throw new Error('这条历史音频没有可用文件')
  const pick = (...lists: (unknown[] | undefined)[]) => lists.find((list) => Array.isArray(list) && list.length) ?? []
  const lines = pick(entry.subtitleSegments, entry.modelConfig?.subtitleSegments, entry.result?.subtitleSegments)
  return { file, lines, duration: Number(entry.durationSeconds || entry.duration || entry.result?.duration || 0) }
}

export function voiceHistoryLabel(entry: VoiceHistoryRecord): string {
  const at = entry.createdAt ? new Date(entry.createdAt) : null
  const pad = (n: number) => String(n).padStart(2, '0')
  const when = at && !Number.isNaN(at.getTime()) ? `${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}` : ''
  const raw = (entry.title || entry.text || '生成语音').replace(/\s+/g, ' ').trim()
  const title = Array.from(raw).length > 22 ? `${Array.from(raw).slice(0, 22).join('')}...` : raw
  const duration = Number(entry.durationSeconds || entry.duration || 0)
  return `${when} ${title}`.trim() + (duration > 0 ? ` · ${Math.round(duration)}s` : '')
}

/** The audition's volume for a music volume in percent. */
export const auditionVolume = (bgmVolume: number) => (Math.min(100, Math.max(0, bgmVolume)) / 100) ** 3
export const clampOriginalVolume = (value: number) => Math.min(200, Math.max(0, value))
