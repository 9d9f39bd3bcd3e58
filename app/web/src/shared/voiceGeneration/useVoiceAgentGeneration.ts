// The speech side of the voice-agent workflow and of the views that borrow
// it: a script becomes speech through the chosen source, gets a subtitle time
// line, and is kept in the generated-audio history; the voice, avatar and
// subtitle-template catalogs load from the server and the local library.
// The state lives at module level, so every view of the page sees the voice
// the last step generated.
import { getCurrentInstance, onMounted, reactive, ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import {
  activeAsrConfig, activeTtsConfig, apiBaseUrl, apiOrigin, getCapabilitySourceMode, jsonAuthHeaders, localConfigStore, makeTaskId,
  normalizeProviderBaseUrl,
} from '@/config/localConfig'
import { unreportedFetch } from '@/shell/fetchHook'
import { isLocalModelNotReadyError, promptLocalModelNotReady } from '@/shell/localModelPrompt'
import { serviceErrorText } from '@/views/voice_agent/copyRecognition'
import {
  DEFAULT_READING_INSTRUCTION, MAX_INSTRUCTION_WIDTH, MAX_SPEECH_SECONDS, cleanScriptForSpeech, estimateSpeechSeconds,
  formatDurationZh, instructionWidth, withPauseMode,
} from './speechText'
import {
  alignLinesToSegments, distributeSubtitleLines, fitSegmentsToDuration, segmentsArePlausible, timelineFromReply,
  type SubtitleSegment,
} from './subtitleTimeline'
import { hasPlayableAudio, normalizeTtsReply, type AudioChunk, type NormalizedTtsReply } from './ttsReply'
import { ensureRemoteMediaUrl, fileNameFromPath, isRemoteUrl, resolveAudioUrl, toLocalFilePath } from './remoteMedia'
import { createDigitalHumanVideo } from './digitalHumanVideo'
import { withRetryHint } from '@/shared/retryHint'

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value))

// Services the module reaches outside the page; tests replace them.
export const generationServices = {
  fetch: (input: string, init?: RequestInit) => fetch(input, init),
  catalogFetch: (input: string, init?: RequestInit) => unreportedFetch(input, init),
  measureDuration: measureAudioDuration,
  timeoutMs: { metadata: 8000, alignment: 15000 },
}

export interface TtsParam {
  model: string
  voice?: string
  speed: number
  emotion?: string
  volume: number
  intensity: number
  instruction: string
  [key: string]: unknown
}

function defaultAudioState() {
  return {
    voiceTab: 'system',
    voiceSearch: '',
    emotion: '',
    speed: 1,
    volume: 1,
    intensity: 1,
    pauseEnabled: true,
    speechLanguage: 'zh',
    voice: '',
    voiceModel: 'longanhuan',
    isCustomVoice: false,
    historyAudio: '' as unknown,
    type: 'SoundTts' as 'SoundTts' | 'SoundClone',
    ttsParam: {
      model: 'cosyvoice-v3-flash', voice: 'longanhuan', speed: 1, emotion: '', volume: 1, intensity: 1,
      instruction: DEFAULT_READING_INSTRUCTION,
    } as TtsParam,
    cloneParam: { model: 'cosyvoice-v3-flash', speed: 1, volume: 1, intensity: 1, instruction: DEFAULT_READING_INSTRUCTION } as TtsParam,
    promptUrl: '',
    promptText: '',
    emotionAudioUrl: '',
    emotionAudioText: '',
  }
}

function defaultVideoState() {
  return {
    avatarTab: 'select',
    selectedAvatarId: '',
    selectedAvatar: '',
    avatarVideoUrl: '',
    avatarOssUrl: '',
    avatarFilePath: '',
    videoModel: 'cloud1',
    features: { beauty: false, enhance: false, color: false, noise: false, fill: false, antiShake: false },
  }
}

function defaultState() {
  return {
    audio: defaultAudioState(),
    video: defaultVideoState(),
    isGeneratingAudio: false,
    isGeneratingVideo: false,
    audioHistory: [] as unknown[],
  }
}

export type GenerationState = ReturnType<typeof defaultState>

const state = reactive(defaultState()) as GenerationState
const generatedAudioUrl = ref('')
const generatedAudioFilePath = ref('')
const generatedAudioFileUrl = ref('')
const generatedAudioBase64 = ref('')
const audioDuration = ref(0)
const generatedAudioChunks = shallowRef<AudioChunk[]>([])
const generatedSubtitleSegments = shallowRef<SubtitleSegment[]>([])
const generatedAudioHistory = shallowRef<Json[]>([])
const generatedVideoHistory = shallowRef<Json[]>([])
const generatedVideoUrl = ref('')
const generatedThumbnailUrl = ref('')
const videoGenerationTask = reactive({ running: false, startedAt: 0, statusText: '', progress: 0, taskKey: '' })
const lastVideoResult = shallowRef<Json | null>(null)
let objectUrl = ''

function revokeObjectUrl() {
  if (objectUrl) URL.revokeObjectURL(objectUrl)
  objectUrl = ''
}

export function resetState() {
  Object.assign(state, defaultState())
  revokeObjectUrl()
  generatedAudioUrl.value = ''
  generatedAudioFilePath.value = ''
  generatedAudioFileUrl.value = ''
  generatedAudioBase64.value = ''
  audioDuration.value = 0
  generatedAudioChunks.value = []
  generatedSubtitleSegments.value = []
  generatedAudioHistory.value = []
  generatedVideoHistory.value = []
  generatedVideoUrl.value = ''
  generatedThumbnailUrl.value = ''
  Object.assign(videoGenerationTask, { running: false, startedAt: 0, statusText: '', progress: 0, taskKey: '' })
  lastVideoResult.value = null
}

/** Seconds of an audio from its metadata; 0 when it cannot be read within the limit. */
export function measureAudioDuration(url: string, timeoutMs = generationServices.timeoutMs.metadata): Promise<number> {
  return new Promise((resolve) => {
    if (!url || typeof Audio === 'undefined') return resolve(0)
    const audio = new Audio()
    let settled = false
    const finish = (seconds: number) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      audio.removeAttribute('src')
      audio.load()
      resolve(Number.isFinite(seconds) && seconds > 0 ? seconds : 0)
    }
    const timer = setTimeout(() => finish(0), timeoutMs)
    audio.preload = 'metadata'
    audio.addEventListener('loadedmetadata', () => finish(audio.duration))
    audio.addEventListener('error', () => finish(0))
    audio.src = url
  })
}

/** The server URL the vendor command speaks to: the API base as an absolute http(s) URL. */
export function vendorServerUrl(base = apiBaseUrl, origin = apiOrigin): string {
  if (/^https?:\/\//i.test(base)) return base
  const root = (origin || base.replace(/\/api$/i, '')).replace(/\/+$/, '')
  return `${root}${base.startsWith('/') ? '' : '/'}${base}`
}

/** An error's text as the page shows it. */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message || fallback
  if (typeof error === 'string' && error.trim()) return error
  const object = asObject(error)
  if (object) {
    for (const key of ['message', 'error', 'reason', 'detail']) {
      if (typeof object[key] === 'string' && (object[key] as string).trim()) return object[key] as string
    }
    try {
      return JSON.stringify(object)
    } catch {
      return fallback
    }
  }
  return fallback
}

class WarnedError extends Error {}

function warnAndFail(message: string): never {
  ElMessage.warning(message)
  throw new WarnedError(message)
}

const firstCharacters = (value: string, count: number) => Array.from(value).slice(0, count).join('')

/** A relayed speech reply: JSON with `success`, or the failure texts of the relay. */
async function readSpeechRelayReply(response: Response): Promise<Json> {
  const body = await response.text()
  if (!body.trim()) {
    if (!response.ok) throw new Error(`TTS 接口返回空响应（HTTP ${response.status}）`)
    return {}
  }
  let reply: Json
  try {
    reply = asObject(JSON.parse(body)) ?? {}
  } catch {
    throw new Error(`TTS 接口返回了非 JSON 内容：${firstCharacters(body.trim(), 200)}`)
  }
  if (!response.ok || reply.success === false) {
    throw new Error(text(reply.message).trim() || text(reply.error).trim() || `TTS 调用失败（HTTP ${response.status}）`)
  }
  return reply
}

const REALISTIC_CLONE = /^(?:qwen-tts-vc|qwen3-tts-vc)/i

/** The user's own speech configuration over the stored speech settings. */
function customTtsConfig(): Json {
  const settings = { ...(localConfigStore.modelSettings.tts as Json) }
  const active = activeTtsConfig()
  if (!active) return settings
  for (const key of ['provider', 'apiKey', 'baseUrl', 'model', 'voiceName', 'speed', 'volume']) settings[key] = active[key]
  if (text(active.timeoutSeconds).trim()) settings.timeoutSeconds = active.timeoutSeconds
  return settings
}

async function remoteAudio(url: string, fileName: string): Promise<string> {
  return isRemoteUrl(url) ? url : ensureRemoteMediaUrl({ url, fileName, mediaType: 'audio' })
}

async function synthesizeSpeech(script: string, voiceConfig: Json): Promise<NormalizedTtsReply> {
  const audio = state.audio
  const source = getCapabilitySourceMode('tts')
  const pauseEnabled = audio.pauseEnabled !== false
  const speechParam = withPauseMode(audio.ttsParam, pauseEnabled)
  const cloneParam = withPauseMode(audio.cloneParam, pauseEnabled)
  const cloning = audio.type === 'SoundClone'
  const realistic = cloning && REALISTIC_CLONE.test(text(cloneParam.model).trim())
  const cloneVoiceId = text(audio.voiceModel || cloneParam.voice).trim()
  const instruction = cloning ? cloneParam.instruction : speechParam.instruction
  const width = instructionWidth(instruction)
  if (width > MAX_INSTRUCTION_WIDTH) throw new Error(`朗读指令过长（${width}/${MAX_INSTRUCTION_WIDTH}），请删短后再生成`)

  let reply: unknown
  if (source === 'vendor_cloud') {
    const promptAudio = cloning && !realistic && audio.promptUrl ? await remoteAudio(audio.promptUrl, 'prompt-audio.wav') : ''
    if (realistic && !cloneVoiceId) warnAndFail('真人感复刻缺少已创建的音色ID，请先一键复刻后再生成')
    if (cloning && !realistic && !promptAudio) warnAndFail('克隆模式缺少参考音频，请在音色管理中重新录制或选择音频')
    if (cloning && !realistic && [...audio.promptText.trim()].length < 2) {
      warnAndFail('克隆模式需要准确的“参考文本”，请在音色管理中完善音色信息')
    }
    let emotionAudio = ''
    if (!cloning && audio.emotionAudioUrl) {
      emotionAudio = await remoteAudio(audio.emotionAudioUrl, 'emotion-audio.wav')
      if ([...audio.emotionAudioText.trim()].length < 2) warnAndFail('情感参考音频需要填写对应的“参考文本”（音频中说了什么）')
    }
    let param: Json
    if (cloning) param = { ...cloneParam, ...(promptAudio ? { promptAudio } : {}), promptText: audio.promptText }
    else if (emotionAudio) param = { ...speechParam, promptAudio: emotionAudio, promptText: audio.emotionAudioText }
    else param = speechParam
    const config: Json = { ...voiceConfig, model: cloning ? cloneParam.model : speechParam.model, speed: audio.speed, emotion: audio.emotion }
    if (realistic) Object.assign(config, { voice: cloneVoiceId, voiceName: cloneVoiceId, isCustomVoice: true })
    else if (cloning || emotionAudio) Object.assign(config, { voice: 'refer', voiceName: 'refer', isCustomVoice: true })
    else config.voice = audio.voiceModel
    reply = await invoke('generate_vendor_cloud_tts', {
      text: script, voiceConfig: config, param, serverUrl: vendorServerUrl(), authToken: localConfigStore.auth.token || '',
      wordTimestampEnabled: false,
    })
  } else if (source === 'local') {
    reply = await invoke('generate_local_tts', {
      config: localConfigStore.modelSettings.tts, text: script, voiceConfig, param: cloning ? cloneParam : speechParam,
      promptAudio: cloning ? audio.promptUrl : '',
    })
  } else {
    const config = customTtsConfig()
    let response: Response
    if (cloning) {
      const promptAudio = !realistic && audio.promptUrl ? await remoteAudio(audio.promptUrl, 'prompt-audio.wav') : ''
      if (realistic && !cloneVoiceId) warnAndFail('真人感复刻缺少已创建的音色ID，请先一键复刻后再生成')
      const voice = realistic ? cloneVoiceId : 'refer'
      response = await generationServices.fetch(`${apiBaseUrl}/client/call/soundClone`, {
        method: 'POST', headers: jsonAuthHeaders(),
        body: JSON.stringify({
          taskId: makeTaskId('model-call'), config, text: script, voiceConfig: { ...voiceConfig, voice, voiceName: voice, isCustomVoice: true },
          param: cloneParam, promptAudio, promptText: audio.promptText,
        }),
      })
    } else {
      let emotionAudio = ''
      if (audio.emotionAudioUrl) {
        emotionAudio = await remoteAudio(audio.emotionAudioUrl, 'emotion-audio.wav')
        if ([...audio.emotionAudioText.trim()].length < 2) warnAndFail('情感参考音频需要填写对应的“参考文本”（音频中说了什么）')
      }
      const callerConfig: Json = { ...voiceConfig }
      if (emotionAudio) delete callerConfig.voice
      const param = emotionAudio ? { ...speechParam, promptAudio: emotionAudio, promptText: audio.emotionAudioText } : speechParam
      response = await generationServices.fetch(`${apiBaseUrl}/client/call/tts`, {
        method: 'POST', headers: jsonAuthHeaders(),
        body: JSON.stringify({ taskId: makeTaskId('model-call'), config, text: script, voiceConfig: callerConfig, param }),
      })
    }
    reply = await readSpeechRelayReply(response)
  }

  const normalized = normalizeTtsReply(reply)
  if (!hasPlayableAudio(normalized)) {
    const outer = asObject(reply) ?? {}
    const result = asObject(outer.result) ?? {}
    const message = [outer.message, outer.error, result.message, result.error].find((value) => typeof value === 'string' && value.trim())
    throw new Error((message as string | undefined) || 'TTS 接口调用成功，但没有返回可用音频')
  }
  return normalized
}

const GENERIC_ASR_LEADS = new Set(['处理失败', '文本提取调用失败', 'Cloud ASR failed', 'Remote ASR failed', 'ASR subtitle timeline failed'])
const ASR_HINTS = {
  key: '请检查 ASR API Key 是否正确、过期，或是否填到了对应服务商。',
  quota: '请检查 ASR 账号是否欠费、余额不足、额度用尽，或模型权限未开通。',
  address: '请检查 ASR 接口地址和模型名称是否匹配当前服务商。',
  server: '语音识别服务暂时异常，请稍后重试。',
  other: '请检查语音识别服务的接口地址、模型名称与密钥是否对应。',
}

/** The failure text of a subtitle-timeline recognition reply. */
export function timelineRecognitionError(reply: unknown, status: number): string {
  return serviceErrorText(reply, status, { fallback: 'ASR 字幕时间轴校准失败', genericLeads: GENERIC_ASR_LEADS, hints: ASR_HINTS })
}

/** Timed segments of the audio, recognised by the chosen recognition source. */
export async function recognizeAudioTimeline(audioPath: string, duration: number): Promise<SubtitleSegment[]> {
  const source = getCapabilitySourceMode('asr')
  let reply: unknown
  if (source === 'local') {
    reply = await invoke('extract_text_from_video', {
      url: null, videoPath: toLocalFilePath(audioPath), text: null, skipAsr: false, preferAudio: true, audioThresholdMb: 200, cookiesFile: null,
    })
  } else {
    const videoUrl = await ensureRemoteMediaUrl({ url: audioPath, fileName: fileNameFromPath(audioPath, 'tts-audio.wav'), mediaType: 'audio' })
    let url: string
    let body: Json
    if (source === 'vendor_cloud') {
      url = `${apiBaseUrl}/client/vendor/call/asr`
      body = { videoUrl, taskId: makeTaskId('asr') }
    } else {
      const active = activeAsrConfig()
      const settings = localConfigStore.modelSettings.asr as Json
      const merged: Json = { ...settings, ...(active ?? {}) }
      const apiKey = text(merged.apiKey).trim()
      const baseUrl = normalizeProviderBaseUrl(merged.baseUrl, merged.provider)
      if (!apiKey || !baseUrl) throw new Error('ASR is missing API key or base URL')
      url = `${apiBaseUrl}/client/call/asr`
      body = {
        taskId: makeTaskId('model-call'),
        config: { provider: merged.provider, apiKey, baseUrl, model: text(merged.model) || 'paraformer-v2', language: text(merged.language) || 'zh' },
        videoUrl,
      }
    }
    const response = await generationServices.fetch(url, { method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify(body) })
    let parsed: Json = {}
    try {
      parsed = asObject(await response.json()) ?? {}
    } catch {
      // unreadable JSON counts as empty
    }
    if (!response.ok || parsed.success === false) throw new Error(timelineRecognitionError(parsed, response.status))
    reply = parsed
  }
  return timelineFromReply(reply, duration)
}

/** The script's lines laid onto the recognised speech of the audio. */
export async function alignScriptToAudio(script: string, audioPath: string, duration: number): Promise<SubtitleSegment[]> {
  if (!(duration > 0)) return []
  const lines = script.trim()
  if (!lines) return []
  const recognized = await recognizeAudioTimeline(audioPath, duration)
  return alignLinesToSegments(script, recognized, duration)
}

function raceTimer<T>(work: Promise<T>, ms: number, fallback: T): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<T>((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms)
  })
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer))
}

async function subtitleTimeline(script: string, reply: NormalizedTtsReply, duration: number): Promise<SubtitleSegment[]> {
  try {
    const fitted = fitSegmentsToDuration(reply.subtitleSegments, script, duration)
    if (reply.subtitleSegments.length && segmentsArePlausible(fitted, duration)) return fitted
    const audioPath = [generatedAudioFilePath.value, reply.filePath, generatedAudioFileUrl.value, reply.fileUrl, generatedAudioUrl.value]
      .find((value) => typeof value === 'string' && value.trim())
    if (audioPath) {
      const aligned = await raceTimer(alignScriptToAudio(script, audioPath, duration), generationServices.timeoutMs.alignment, [] as SubtitleSegment[])
      if (segmentsArePlausible(aligned, duration)) return aligned
    }
  } catch {
    // Recognition failures only make the time line fall back to the spread script.
  }
  return distributeSubtitleLines(script, duration)
}

function historyTitle(script: string): string {
  const single = script.replace(/\s+/gu, ' ').trim()
  if (!single) return 'Generated audio'
  const characters = [...single]
  return characters.length > 24 ? `${characters.slice(0, 24).join('')}...` : single
}

function base64Blob(base64: string, type: string): Blob {
  const binary = atob(base64.replace(/^data:[^,]*,/, ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new Blob([bytes], { type })
}

export interface GenerateVoiceResult {
  success: boolean
  message?: string
  audioBase64?: string
  fileUrl?: string
  filePath?: string
  duration?: number
  subtitleSegments?: SubtitleSegment[]
}

let audioHistoryRun = 0
let videoHistoryRun = 0

async function loadAudioHistory() {
  const run = ++audioHistoryRun
  let list: Json[] = []
  try {
    const reply = await invoke<unknown>('list_generated_audio_history_local', { limit: 80 })
    list = Array.isArray(reply) ? (reply as Json[]) : []
  } catch {
    list = []
  }
  if (run === audioHistoryRun) generatedAudioHistory.value = list
}

async function loadVideoHistory() {
  const run = ++videoHistoryRun
  let list: Json[] = []
  try {
    const reply = await invoke<unknown>('list_generated_oral_video_history_local', { limit: 80 })
    list = Array.isArray(reply) ? (reply as Json[]) : []
  } catch {
    list = []
  }
  if (run === videoHistoryRun) generatedVideoHistory.value = list
}

async function saveHistories(script: string, reply: NormalizedTtsReply, pageType: string) {
  const audio = state.audio
  const cloning = audio.type === 'SoundClone'
  const model = cloning ? audio.cloneParam.model : audio.ttsParam.model
  const modelConfig = { type: audio.type, ttsParam: audio.ttsParam, cloneParam: audio.cloneParam, text: script, subtitleSegments: generatedSubtitleSegments.value }
  let saved: Json | null = null
  try {
    saved = asObject(await invoke('save_generated_audio_history_local', {
      input: {
        title: historyTitle(script), text: script, audioType: audio.type, voice: audio.voiceModel, voiceModel: audio.voiceModel, model,
        emotion: audio.emotion, speed: audio.speed, promptUrl: audio.promptUrl, promptText: audio.promptText,
        filePath: reply.filePath, fileUrl: reply.fileUrl, audioBase64: reply.audioBase64, durationSeconds: audioDuration.value,
        subtitleSegments: generatedSubtitleSegments.value, modelConfig,
        result: { filePath: reply.filePath, fileUrl: reply.fileUrl, subtitleSegments: generatedSubtitleSegments.value },
      },
    }))
  } catch (error) {
    ElMessage.warning(failureText(error, '历史音频保存失败'))
    return null
  }
  await loadAudioHistory()
  if (!saved) return null
  const id = saved.id
  try {
    await invoke('save_voice_generate_history_local', {
      pageType,
      input: {
        workflowId: saved.workflowId, stepId: text(saved.workflowStepId) || `voice-generate-${id}`, title: saved.title ?? historyTitle(script),
        sourceType: 'voice_generate', status: 'success', statusText: '语音生成成功',
        inputJson: {
          text: script, audioType: audio.type, voice: audio.voiceModel, voiceModel: audio.voiceModel, model, emotion: audio.emotion,
          speed: audio.speed, promptUrl: audio.promptUrl, promptText: audio.promptText,
        },
        outputJson: {
          text: script, audioHistoryId: id, filePath: saved.filePath, fileUrl: saved.fileUrl, durationSeconds: audioDuration.value,
          subtitleSegments: generatedSubtitleSegments.value, audioChunks: generatedAudioChunks.value, modelConfig: saved.modelConfig ?? modelConfig,
        },
      },
    })
  } catch {
    // The workflow step is a convenience record; the audio history already holds the voice.
  }
  if (saved.filePath || saved.fileUrl) {
    const filePath = text(saved.filePath)
    const fileUrl = text(saved.fileUrl)
    generatedAudioUrl.value = resolveAudioUrl(filePath || fileUrl)
    generatedAudioFileUrl.value = fileUrl || filePath
    generatedAudioFilePath.value = filePath
  }
  return saved
}

async function generateVoice(rawText: string, pageType: string): Promise<GenerateVoiceResult> {
  const audio = state.audio
  const script = cleanScriptForSpeech(rawText, audio.pauseEnabled !== false)
  if (!script) return { success: false, message: '请输入文案内容' }
  const estimate = estimateSpeechSeconds(script, audio.speed)
  if (estimate > MAX_SPEECH_SECONDS) {
    const message = `输入文案预计生成 ${formatDurationZh(estimate)} 语音，超过 3 分钟限制，请缩短文案后重试`
    ElMessage.warning(message)
    return { success: false, message }
  }
  state.isGeneratingAudio = true
  ElMessage.info('正在生成语音...')
  try {
    const voiceConfig = { voice: audio.voiceModel, model: audio.ttsParam.model, speed: audio.speed, emotion: audio.emotion, isCustomVoice: audio.isCustomVoice }
    const reply = await synthesizeSpeech(script, voiceConfig)
    revokeObjectUrl()
    if (reply.fileUrl || reply.filePath) {
      generatedAudioUrl.value = resolveAudioUrl(reply.filePath || reply.fileUrl)
      generatedAudioFileUrl.value = reply.fileUrl || reply.filePath || ''
      generatedAudioFilePath.value = reply.filePath || ''
    } else if (reply.audioBase64) {
      const type = /wav/i.test(reply.format ?? '') ? 'audio/wav' : 'audio/mp3'
      objectUrl = URL.createObjectURL(base64Blob(reply.audioBase64, type))
      generatedAudioUrl.value = objectUrl
      generatedAudioFileUrl.value = ''
      generatedAudioFilePath.value = ''
    }
    generatedAudioBase64.value = reply.audioBase64 ?? ''
    generatedAudioChunks.value = reply.audioChunks

    let duration = await generationServices.measureDuration(generatedAudioUrl.value)
    if (!(duration > 0)) duration = reply.duration ?? Math.ceil([...script].length / 3)
    audioDuration.value = duration
    generatedSubtitleSegments.value = await subtitleTimeline(script, reply, duration)

    const saved = await saveHistories(script, reply, pageType)
    ElMessage.success('语音生成成功！')
    return {
      success: true, audioBase64: reply.audioBase64, fileUrl: text(saved?.fileUrl) || reply.fileUrl, filePath: text(saved?.filePath) || reply.filePath,
      duration, subtitleSegments: generatedSubtitleSegments.value,
    }
  } catch (error) {
    if (isLocalModelNotReadyError(error)) {
      const detail = failureText(error, '')
      void promptLocalModelNotReady(detail ? `本地模型未就绪：${detail}` : undefined)
      return { success: false, message: '本地模型未就绪，请先在「模型设置 → 本地模型目录」配置模型' }
    }
    const message = withRetryHint(failureText(error, '语音生成失败，请重试'))
    if (!(error instanceof WarnedError)) ElMessage.error(message)
    return { success: false, message }
  } finally {
    state.isGeneratingAudio = false
  }
}

/** A server catalog: the page's own request first, the back end's relay when that fails. */
async function fetchServerJson(path: string): Promise<unknown> {
  try {
    const response = await generationServices.catalogFetch(`${apiBaseUrl}/${path}`)
    if (response.ok) return await response.json()
  } catch {
    // fall back to the relay
  }
  return invoke('client_api_get_json', { path })
}

const cleanMediaText = (value: unknown) => text(value).trim().replace(/["'`]/g, '').replace(/[,\s]+$/, '')

function avatarMediaUrl(directUrl: unknown, path: unknown): string {
  const direct = cleanMediaText(directUrl)
  if (direct) return resolveAudioUrl(direct)
  const cleanedPath = cleanMediaText(path)
  if (!cleanedPath) return ''
  const match = /avatars[\\/](.*)$/i.exec(cleanedPath)
  return resolveAudioUrl(`/avatars/${(match ? match[1] : cleanedPath).replace(/\\/g, '/')}`)
}

const isSystemTemplate = (template: Json) => template.isSystem === true || template.is_system === 1 || template.source === 'system'
const templateTime = (template: Json) => Number(template.createdAt ?? template.updatedAt ?? 0) || 0

const digitalHuman = createDigitalHumanVideo({
  state, generatedAudioFileUrl, generatedAudioFilePath, generatedSubtitleSegments, generatedAudioChunks, audioDuration, generatedVideoUrl,
  videoGenerationTask, lastVideoResult, loadVideoHistory,
})

export function useVoiceAgentGeneration(pageType = 'voice_agent') {
  const systemVoices = shallowRef<Json[]>([])
  const systemVoicesLoading = ref(false)
  const systemAvatars = shallowRef<Json[]>([])
  const systemAvatarsLoading = ref(false)
  const myVoices = shallowRef<Json[]>([])
  const myVoicesLoading = ref(false)
  const subtitleTemplates = shallowRef<Json[]>([])
  const subtitleTemplatesLoading = ref(false)

  async function loadSystemVoices() {
    if (systemVoicesLoading.value) return
    systemVoicesLoading.value = true
    try {
      const reply = asObject(await fetchServerJson('voices/system'))
      if (reply?.success && Array.isArray(reply.data)) {
        systemVoices.value = (reply.data as Json[]).filter((voice) => text(asObject(voice)?.aliyunVoiceId).trim())
      }
    } catch {
      // the list stays as it was
    } finally {
      systemVoicesLoading.value = false
    }
  }

  async function loadSystemAvatars() {
    systemAvatarsLoading.value = true
    try {
      const reply = asObject(await fetchServerJson('avatars/system'))
      if (reply?.success && Array.isArray(reply.data)) {
        systemAvatars.value = (reply.data as Json[]).map((entry) => {
          const name = entry.name
          return {
            id: entry.id, label: name, name, title: name, value: name, desc: entry.description || '系统形象',
            videoUrl: avatarMediaUrl(entry.videoUrl, entry.videoPath), videoPath: entry.videoPath,
            preview: avatarMediaUrl(entry.preview, entry.previewPath), isSystem: true,
          }
        })
      }
    } catch {
      // the list stays as it was
    } finally {
      systemAvatarsLoading.value = false
    }
  }

  async function loadMyVoices() {
    myVoicesLoading.value = true
    try {
      const reply = await invoke<unknown>('list_custom_voices_local')
      myVoices.value = (Array.isArray(reply) ? (reply as Json[]) : []).map((voice) => ({
        ...voice, label: voice.name || voice.title || '未命名音色', value: voice.id, isSystem: false,
      }))
    } catch {
      // the list stays as it was
    } finally {
      myVoicesLoading.value = false
    }
  }

  async function deleteMyVoice(id: unknown): Promise<boolean> {
    try {
      await invoke('delete_custom_voice_local', { id })
      await loadMyVoices()
      return true
    } catch {
      return false
    }
  }

  async function loadSubtitleTemplates() {
    if (subtitleTemplatesLoading.value) return
    subtitleTemplatesLoading.value = true
    try {
      let local: Json[] = []
      try {
        const reply = await invoke<unknown>('load_subtitle_templates')
        local = (Array.isArray(reply) ? (reply as Json[]) : []).filter((template) => asObject(template) && !isSystemTemplate(template))
      } catch {
        local = []
      }
      let server: Json[] = []
      try {
        const response = await generationServices.catalogFetch(`${apiBaseUrl}/subtitle-templates`)
        const reply = asObject(await response.json())
        if (response.ok && reply?.success && Array.isArray(reply.data)) server = (reply.data as Json[]).filter((entry) => asObject(entry))
      } catch {
        server = []
      }
      const byId = new Map<string, Json>()
      for (const template of server) byId.set(text(template.id), { ...template, isSystem: true, source: 'system' })
      for (const template of local) byId.set(text(template.id), { ...template, isSystem: false, source: 'local' })
      const merged = [...byId.values()]
      const own = merged.filter((template) => template.source === 'local').sort((a, b) => templateTime(b) - templateTime(a))
      subtitleTemplates.value = [...own, ...merged.filter((template) => template.source !== 'local')]
    } finally {
      subtitleTemplatesLoading.value = false
    }
  }

  const listedOwnTemplates = () =>
    subtitleTemplates.value.filter((template) =>
      (template.source === 'local' || (template.source === undefined && template.isSystem !== 1)) && !isSystemTemplate(template))

  async function saveLocalSubtitleTemplate(template: Json): Promise<boolean> {
    if (!template || isSystemTemplate(template)) return false
    try {
      const own = listedOwnTemplates()
      const at = own.findIndex((entry) => text(entry.id) === text(template.id))
      const templates = at >= 0 ? own.map((entry, index) => (index === at ? template : entry)) : [...own, template]
      await invoke('save_subtitle_templates', { templates, mergeExisting: true })
      await loadSubtitleTemplates()
      return true
    } catch {
      return false
    }
  }

  async function deleteLocalSubtitleTemplate(id: unknown): Promise<boolean> {
    const listed = subtitleTemplates.value.find((template) => text(template.id) === text(id))
    if (listed && isSystemTemplate(listed)) return false
    try {
      await invoke('save_subtitle_templates', { templates: listedOwnTemplates().filter((template) => text(template.id) !== text(id)) })
      await loadSubtitleTemplates()
      return true
    } catch {
      return false
    }
  }

  async function openAudioHistoryFolder(item?: Json | null) {
    const result = asObject(item?.result) ?? {}
    const pick = (...values: unknown[]) => values.find((value) => typeof value === 'string' && value) as string | undefined
    await invoke('open_generated_audio_history_folder_local', {
      input: {
        id: item?.id ?? 0,
        filePath: pick(item?.filePath, result.filePath, generatedAudioFilePath.value, generatedAudioUrl.value) ?? '',
        fileUrl: pick(item?.fileUrl, item?.audioUrl, item?.preview, result.fileUrl, result.audioUrl, generatedAudioFileUrl.value, generatedAudioUrl.value) ?? '',
      },
    })
  }

  async function openVideoHistoryFolder() {
    await invoke('open_generated_oral_video_history_folder_local', { input: {} })
  }

  if (getCurrentInstance()) {
    onMounted(() => {
      void loadAudioHistory()
      void loadVideoHistory()
    })
  }

  return {
    state, generatedAudioUrl, generatedVideoUrl, generatedThumbnailUrl, audioDuration, generatedAudioBase64, generatedAudioFilePath,
    generatedAudioFileUrl, generatedSubtitleSegments, generatedAudioChunks, generatedAudioHistory, videoGenerationTask, lastVideoResult,
    generatedVideoHistory, systemVoices, systemVoicesLoading, systemAvatars, systemAvatarsLoading, myVoices, myVoicesLoading,
    subtitleTemplates, subtitleTemplatesLoading,
    generateVoice: (value: string) => generateVoice(value, pageType),
    generateVideo: digitalHuman.generateVideo, switchVideoModel: digitalHuman.switchVideoModel,
    loadAudioHistory, loadVideoHistory, loadSystemVoices, loadSystemAvatars, loadMyVoices, deleteMyVoice, loadSubtitleTemplates,
    saveLocalSubtitleTemplate, deleteLocalSubtitleTemplate, resolveAudioUrl, openAudioHistoryFolder, openVideoHistoryFolder, resetState,
  }
}
