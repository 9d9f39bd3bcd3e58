// The add-voice dialog's work: a reference voice recorded from a microphone
// or picked from disk, its waveform and loudness, the 6-60 s trim written as a
// WAV file, the optional cloud clone ("一键复刻") and the save into the local
// library. The microphone is opened only when the user starts a recording and
// released when it stops or the dialog closes.
import { computed, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc, invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { apiBaseUrl, apiOrigin, authHeaders, makeTaskId } from '@/config/localConfig'
import { measureAudioDuration } from '@/shared/voiceGeneration/useVoiceAgentGeneration'
import {
  AUDIO_UPLOAD_TYPES, MAX_VOICE_SECONDS, MIN_VOICE_SECONDS, RECORDING_BLOCK, RECORDING_LIMIT_SECONDS, analyzeWave, clampTrim,
  cloneFailureText, durationAcceptable, durationMessage, encodeWav16, initialTrim, isVoiced, mixToMono, trimAfterClick, undecodedWave,
  uploadExtension, voiceFileName,
} from './voiceAudio'
import { cloneModes, defaultCloneModel, newLocalVoiceId, resolveCloneModel, resolveCloneSynthModel } from './voiceOptions'

type Json = Record<string, unknown>

export const DEFAULT_REFERENCE_TEXT = '今天天气很好，我正在录制一段清晰自然的参考声音，用来创建我的专属音色。'

export interface DecodedAudio {
  numberOfChannels: number
  sampleRate: number
  duration: number
  getChannelData(channel: number): Float32Array
}

export interface VoiceDialogServices {
  mediaDevices: () => MediaDevices | undefined
  createAudioContext: () => AudioContext
  decode: (bytes: ArrayBuffer) => Promise<DecodedAudio>
  measureDuration: (url: string) => Promise<number>
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  createAudio: (url: string) => HTMLAudioElement
  pickFile: () => Promise<string | null>
}

async function decodeWithOfflineContext(bytes: ArrayBuffer): Promise<DecodedAudio> {
  const Offline = (window as unknown as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext
  if (!Offline) throw new Error('audio decoding is not available')
  return new Offline(1, 1, 44100).decodeAudioData(bytes.slice(0))
}

export const defaultVoiceDialogServices: VoiceDialogServices = {
  mediaDevices: () => (typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined),
  createAudioContext: () => new AudioContext(),
  decode: decodeWithOfflineContext,
  measureDuration: (url) => measureAudioDuration(url),
  fetch: (input, init) => fetch(input, init),
  createAudio: (url) => new Audio(url),
  pickFile: async () => {
    const picked = await dialog.open({ multiple: false, filters: [{ name: '音频文件', extensions: ['wav', 'mp3', 'm4a'] }] })
    return Array.isArray(picked) ? picked[0] ?? null : picked
  },
}

export interface InputDevice {
  id: string
  label: string
  kind: 'default' | 'communications' | 'device'
}

const BUILT_IN_DEVICES: InputDevice[] = [
  { id: 'default', label: '默认麦克风', kind: 'default' },
  { id: 'communications', label: '通讯麦克风', kind: 'communications' },
]

/** The two system choices, then every reported microphone. */
export function inputDeviceList(reported: { kind: string; deviceId: string; label: string }[]): InputDevice[] {
  const list = [...BUILT_IN_DEVICES]
  let number = 0
  for (const device of reported) {
    if (device.kind !== 'audioinput' || !device.deviceId || device.deviceId === 'default' || device.deviceId === 'communications') continue
    number++
    list.push({ id: device.deviceId, label: device.label || `麦克风 ${number}`, kind: 'device' })
  }
  return list
}

export interface AddVoiceProps {
  modelValue: boolean
  mode?: 'add' | 'edit'
  voice?: Json | null
}

export interface AddVoiceDialogOptions {
  props: AddVoiceProps
  emit: {
    (event: 'update:modelValue', value: boolean): void
    (event: 'added' | 'updated', record: Json): void
  }
  services?: Partial<VoiceDialogServices>
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000))
  return btoa(binary)
}

function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text.replace(/^data:[^,]*,/, ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

const errorMessage = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as Json | null)?.message ?? '')

/** The address a stored voice's audio loads from. */
export function voiceAudioUrl(value: unknown): string {
  const text = String(value ?? '').trim()
  if (!text) return ''
  if (/^(?:https?:|blob:|data:)/i.test(text)) return text
  if (/^file:\/\//i.test(text)) {
    let path = text.replace(/^file:\/\/\/?/i, '')
    try {
      path = decodeURIComponent(path)
    } catch {
      // keep the text as written
    }
    return convertFileSrc(/^[A-Za-z]:/.test(path) ? path : `/${path.replace(/^\/+/, '')}`)
  }
  if (/^[A-Za-z]:[\\/]/.test(text) || text.startsWith('\\\\')) return convertFileSrc(text)
  return text.startsWith('/') ? `${apiOrigin}${text}` : `${apiOrigin}/${text}`
}

interface RecordingSession {
  stream: MediaStream
  context: AudioContext
  source: MediaStreamAudioSourceNode
  processor: ScriptProcessorNode
  blocks: Float32Array[]
  count: number
  rate: number
  startedAt: number
  timer: ReturnType<typeof setInterval>
}

export function useAddVoiceDialog(options: AddVoiceDialogOptions) {
  const services: VoiceDialogServices = { ...defaultVoiceDialogServices, ...options.services }
  const { props, emit } = options

  const name = ref('')
  const referenceText = ref(DEFAULT_REFERENCE_TEXT)
  const voiceIdInput = ref('')
  const clonedVoiceId = ref('')
  const synthModel = ref('')
  const cloneMode = ref(defaultCloneModel)
  const audioFile = shallowRef<File | null>(null)
  const keptAudioUrl = ref('')
  const sourceType = ref<'record' | 'upload'>('record')
  const duration = ref(0)
  const audioUrl = ref('')
  const inputDeviceId = ref('default')
  const devices = ref<InputDevice[]>([...BUILT_IN_DEVICES])
  const recording = ref(false)
  const recordSeconds = ref(0)
  const saving = ref(false)
  const cloning = ref(false)
  const trimming = ref(false)
  const trimStart = ref(0)
  const trimEnd = ref(0)
  const bars = ref<number[]>(undecodedWave().bars)
  const analyzed = ref(false)
  const peak = ref(0)
  const rms = ref(0)
  const playhead = ref(0)
  const previewPlaying = ref(false)

  const editing = computed(() => props.mode === 'edit' && !!props.voice)
  const title = computed(() => (editing.value ? '编辑音色' : '添加音色'))
  const voiced = computed(() => isVoiced(peak.value, rms.value))
  const message = computed(() => durationMessage(duration.value, analyzed.value, voiced.value))
  const messageOk = computed(() => durationAcceptable(duration.value, analyzed.value, voiced.value))
  const trimLength = computed(() => Math.max(0, trimEnd.value - trimStart.value))
  const selectedDevice = computed(() => devices.value.find((device) => device.id === inputDeviceId.value) ?? BUILT_IN_DEVICES[0])
  const cloneLocked = computed(() => cloning.value || saving.value || !!clonedVoiceId.value)
  const chosenCloneModel = computed(() => resolveCloneModel(cloneMode.value))

  let session: RecordingSession | null = null
  let preview: HTMLAudioElement | null = null
  let previewTimer: ReturnType<typeof setInterval> | null = null
  let openRun = 0

  async function refreshDevices() {
    try {
      const reported = (await services.mediaDevices()?.enumerateDevices()) ?? []
      devices.value = inputDeviceList(reported)
    } catch {
      devices.value = [...BUILT_IN_DEVICES]
    }
    if (!devices.value.some((device) => device.id === inputDeviceId.value)) inputDeviceId.value = 'default'
  }

  function stopPreview() {
    if (previewTimer) clearInterval(previewTimer)
    previewTimer = null
    preview?.pause()
    preview = null
    previewPlaying.value = false
  }

  function clearAudio() {
    stopPreview()
    if (audioUrl.value.startsWith('blob:')) URL.revokeObjectURL(audioUrl.value)
    audioUrl.value = ''
    audioFile.value = null
    keptAudioUrl.value = ''
    duration.value = 0
    trimStart.value = 0
    trimEnd.value = 0
    bars.value = undecodedWave().bars
    analyzed.value = false
    peak.value = 0
    rms.value = 0
    playhead.value = 0
  }

  async function analyze(file: File) {
    try {
      const decoded = await services.decode(await file.arrayBuffer())
      const channels = Array.from({ length: decoded.numberOfChannels }, (_, index) => decoded.getChannelData(index))
      const wave = analyzeWave(mixToMono(channels))
      if (audioFile.value !== file) return
      bars.value = wave.bars
      peak.value = wave.peak
      rms.value = wave.rms
    } catch {
      if (audioFile.value !== file) return
      const wave = undecodedWave()
      bars.value = wave.bars
      peak.value = 0
      rms.value = 0
    }
    analyzed.value = true
  }

  async function takeAudio(file: File, seconds: number, source: 'record' | 'upload') {
    stopPreview()
    if (audioUrl.value.startsWith('blob:')) URL.revokeObjectURL(audioUrl.value)
    audioFile.value = file
    keptAudioUrl.value = ''
    sourceType.value = source
    duration.value = seconds > 0 ? seconds : 0
    audioUrl.value = URL.createObjectURL(file)
    const trim = initialTrim(duration.value)
    trimStart.value = trim.start
    trimEnd.value = trim.end
    playhead.value = trim.start
    analyzed.value = false
    await analyze(file)
  }

  function constraintsFor(deviceId: string): MediaStreamConstraints {
    return deviceId === 'default' ? { audio: true } : { audio: { deviceId: { exact: deviceId } } }
  }

  async function startRecording() {
    const media = services.mediaDevices()
    if (!media?.getUserMedia) {
      ElMessage.warning('当前环境不支持录音')
      return
    }
    let stream: MediaStream
    try {
      stream = await media.getUserMedia(constraintsFor(inputDeviceId.value))
    } catch {
      if (inputDeviceId.value !== 'communications') {
        ElMessage.error('无法访问麦克风，请检查权限或设备选择')
        return
      }
      ElMessage.warning('Communications 麦克风不可用，已回退到默认麦克风')
      try {
        stream = await media.getUserMedia({ audio: true })
      } catch {
        ElMessage.error('无法访问麦克风，请检查权限或设备选择')
        return
      }
    }
    clearAudio()
    let context: AudioContext
    try {
      context = services.createAudioContext()
      await context.resume()
    } catch {
      stream.getTracks().forEach((track) => track.stop())
      ElMessage.warning('当前环境不支持录音')
      return
    }
    const source = context.createMediaStreamSource(stream)
    const processor = context.createScriptProcessor(RECORDING_BLOCK, 1, 1)
    const started: RecordingSession = {
      stream, context, source, processor, blocks: [], count: 0, rate: context.sampleRate, startedAt: Date.now(),
      timer: setInterval(() => {
        recordSeconds.value = Math.min(RECORDING_LIMIT_SECONDS, Math.floor((Date.now() - started.startedAt) / 1000))
      }, 250),
    }
    processor.onaudioprocess = (event) => {
      if (session !== started) return
      started.blocks.push(new Float32Array(event.inputBuffer.getChannelData(0)))
      started.count += event.inputBuffer.length
      if (started.count >= RECORDING_LIMIT_SECONDS * started.rate) void stopRecording()
    }
    source.connect(processor)
    processor.connect(context.destination)
    session = started
    recordSeconds.value = 0
    recording.value = true
  }

  /** Ends the recording and releases the microphone; a kept recording becomes the audio. */
  async function stopRecording(discard = false) {
    const ended = session
    if (!ended) return
    session = null
    recording.value = false
    clearInterval(ended.timer)
    ended.processor.onaudioprocess = null
    try {
      ended.source.disconnect()
      ended.processor.disconnect()
    } catch {
      // already disconnected
    }
    ended.stream.getTracks().forEach((track) => track.stop())
    void ended.context.close().catch(() => undefined)
    // The labels of the microphones are known once one has been opened.
    void refreshDevices()
    if (discard || ended.count === 0) return
    const limit = Math.min(ended.count, RECORDING_LIMIT_SECONDS * ended.rate)
    const samples = new Float32Array(limit)
    let at = 0
    for (const block of ended.blocks) {
      if (at >= limit) break
      samples.set(block.subarray(0, Math.min(block.length, limit - at)), at)
      at += block.length
    }
    const file = new File([encodeWav16(samples, ended.rate)], `voice-recording-${Date.now()}.wav`, { type: 'audio/wav' })
    await takeAudio(file, samples.length / ended.rate, 'record')
  }

  function toggleRecording() {
    if (recording.value) return stopRecording()
    return startRecording()
  }

  async function pickUpload() {
    let path: string | null
    try {
      path = await services.pickFile()
    } catch (error) {
      ElMessage.error(errorMessage(error) || '选择文件失败')
      return
    }
    if (!path) return
    const fileName = path.split(/[\\/]/).pop() || 'voice-audio'
    const extension = uploadExtension(fileName)
    if (!AUDIO_UPLOAD_TYPES[extension]) {
      ElMessage.warning('音频文件仅支持 wav/mp3/m4a')
      return
    }
    let bytes: Uint8Array<ArrayBuffer>
    try {
      bytes = base64ToBytes(await invoke<string>('read_file_as_base64', { filePath: path }))
    } catch (error) {
      ElMessage.error(errorMessage(error) || '读取音频文件失败')
      return
    }
    clearAudio()
    const file = new File([bytes], fileName, { type: AUDIO_UPLOAD_TYPES[extension] })
    const url = URL.createObjectURL(file)
    const seconds = await services.measureDuration(url)
    URL.revokeObjectURL(url)
    await takeAudio(file, seconds, 'upload')
  }

  function setTrim(start: number, end: number) {
    const clamped = clampTrim(start, end, duration.value)
    trimStart.value = clamped.start
    trimEnd.value = clamped.end
    playhead.value = Math.min(Math.max(playhead.value, clamped.start), clamped.end)
  }

  function clickWave(time: number) {
    const next = trimAfterClick(time, trimStart.value, trimEnd.value, duration.value)
    setTrim(next.start, next.end)
  }

  function togglePreview() {
    if (previewPlaying.value) return stopPreview()
    const url = audioUrl.value || keptAudioUrl.value
    if (!url) return
    const audio = services.createAudio(url)
    preview = audio
    audio.currentTime = trimStart.value
    previewPlaying.value = true
    previewTimer = setInterval(() => {
      playhead.value = audio.currentTime
      if (audio.currentTime >= trimEnd.value || audio.ended) {
        stopPreview()
        playhead.value = trimStart.value
      }
    }, 50)
    audio.play().catch(() => {
      stopPreview()
      ElMessage.error('无法播放当前裁剪片段')
    })
  }

  async function applyTrim() {
    if (trimming.value || recording.value) return
    const length = trimLength.value
    if (length < MIN_VOICE_SECONDS) return void ElMessage.warning('裁切片段过短，至少需要 6 秒')
    if (length > MAX_VOICE_SECONDS) return void ElMessage.warning('裁切片段过长，最多 60 秒')
    const file = audioFile.value
    if (!file) return void ElMessage.error('裁切失败，请确认音频文件可正常播放')
    trimming.value = true
    try {
      const decoded = await services.decode(await file.arrayBuffer())
      const channels = Array.from({ length: decoded.numberOfChannels }, (_, index) => decoded.getChannelData(index))
      const from = Math.floor(trimStart.value * decoded.sampleRate)
      const to = Math.min(channels[0]?.length ?? 0, Math.floor(trimEnd.value * decoded.sampleRate))
      const samples = mixToMono(channels, from, to)
      const stem = file.name.replace(/\.[^.]*$/, '') || 'voice-audio'
      const trimmed = new File([encodeWav16(samples, decoded.sampleRate)], `${stem}-trim.wav`, { type: 'audio/wav' })
      await takeAudio(trimmed, samples.length / decoded.sampleRate, sourceType.value)
      ElMessage.success('音频已裁切')
    } catch {
      ElMessage.error('裁切失败，请确认音频文件可正常播放')
    } finally {
      trimming.value = false
    }
  }

  /** The first problem of the form, or empty. */
  function problem(): string {
    if (!name.value.trim()) return '请填写音色名称'
    if (!referenceText.value.trim()) return '请填写参考文本（用于声音复刻）'
    if (!audioFile.value && !(editing.value && keptAudioUrl.value)) return '请先录制声音或选择本地音频'
    if (!messageOk.value) return message.value
    return ''
  }

  function validate(): boolean {
    const text = problem()
    if (text) ElMessage.warning(text)
    return !text
  }

  async function cloneVoice() {
    if (cloning.value || saving.value) return
    if (!validate()) return
    const file = audioFile.value
    if (!file) return void ElMessage.warning('请先重新录制或选择音频后再复刻')
    const mode = chosenCloneModel.value
    const device = selectedDevice.value
    const form = new FormData()
    form.append('name', name.value.trim())
    form.append('referenceText', referenceText.value.trim())
    form.append('aliyunVoiceId', clonedVoiceId.value || voiceIdInput.value)
    form.append('targetModel', mode.targetModel)
    form.append('sourceType', sourceType.value)
    form.append('durationSeconds', String(duration.value))
    form.append('inputDeviceKind', device.kind)
    form.append('inputDeviceId', device.id)
    form.append('inputDeviceLabel', device.label)
    form.append('audio', file, file.name)
    form.append('taskId', makeTaskId('voice-enrollment'))
    cloning.value = true
    try {
      const response = await services.fetch(`${apiBaseUrl}/client/call/voice-enrollment`, { method: 'POST', headers: authHeaders(), body: form })
      const body = await response.text()
      let reply: Json | null = null
      try {
        const parsed = JSON.parse(body)
        reply = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null
      } catch {
        reply = null
      }
      if (!response.ok || reply?.success !== true) {
        const text = typeof reply?.message === 'string' && reply.message.trim() ? reply.message
          : body.trim() ? `服务返回异常: ${Array.from(body.trim()).slice(0, 200).join('')}` : `复刻请求失败（HTTP ${response.status}，响应为空）`
        throw new Error(text)
      }
      const data = (reply.data && typeof reply.data === 'object' ? reply.data : {}) as Json
      clonedVoiceId.value = String(data.voiceId ?? data.aliyunVoiceId ?? '')
      voiceIdInput.value = newLocalVoiceId()
      synthModel.value = mode.synthModel
      const label = cloneModes.find((entry) => resolveCloneModel(entry.value).key === mode.key)?.label ?? '复刻'
      ElMessage.success(`${label}成功！`)
    } catch (error) {
      ElMessage.error(cloneFailureText(errorMessage(error)))
    } finally {
      cloning.value = false
    }
  }

  async function save() {
    if (saving.value || cloning.value) return
    if (!validate()) return
    const file = audioFile.value
    const voice = props.voice ?? {}
    const device = selectedDevice.value
    saving.value = true
    try {
      const audioBase64 = file ? bytesToBase64(new Uint8Array(await file.arrayBuffer())) : ''
      const input = {
        id: editing.value ? voice.rawId ?? voice.id ?? '' : '',
        name: name.value.trim(),
        referenceText: referenceText.value.trim(),
        aliyunVoiceId: clonedVoiceId.value || voiceIdInput.value,
        targetModel: synthModel.value || chosenCloneModel.value.synthModel,
        sourceType: sourceType.value,
        durationSeconds: duration.value,
        inputDeviceKind: device.kind,
        inputDeviceId: device.id,
        inputDeviceLabel: device.label,
        audioBase64,
        fileName: file?.name || String(voice.title ?? '') || 'voice.wav',
        mimeType: file?.type || 'audio/wav',
        fileSize: file?.size ?? 0,
        supportedLanguages: ['普通话'],
      }
      const record = await invoke<Json>('save_custom_voice_local', { input })
      ElMessage.success(editing.value ? '音色已更新' : '音色已保存')
      if (editing.value) emit('updated', record)
      else emit('added', record)
      close()
    } catch (error) {
      ElMessage.error(errorMessage(error) || '保存音色失败')
    } finally {
      saving.value = false
    }
  }

  function resetForm() {
    name.value = ''
    referenceText.value = DEFAULT_REFERENCE_TEXT
    voiceIdInput.value = ''
    clonedVoiceId.value = ''
    synthModel.value = ''
    cloneMode.value = defaultCloneModel
    sourceType.value = 'record'
    inputDeviceId.value = 'default'
    clearAudio()
  }

  function close() {
    void stopRecording(true)
    resetForm()
    emit('update:modelValue', false)
  }

  async function loadVoiceAudio(voice: Json, run: number) {
    const url = voiceAudioUrl(voice.audioUrl || voice.preview)
    if (!url) return
    const stored = Number(voice.durationSeconds)
    try {
      const response = await services.fetch(url)
      if (!response.ok) throw new Error(`HTTP ${response.status}`)
      const blob = await response.blob()
      if (run !== openRun) return
      const file = new File([blob], voiceFileName(voice.title, blob.type), { type: blob.type || 'audio/wav' })
      let seconds = stored > 0 ? stored : 0
      if (!seconds) {
        const probe = URL.createObjectURL(file)
        seconds = await services.measureDuration(probe)
        URL.revokeObjectURL(probe)
      }
      if (run !== openRun) return
      const source = sourceType.value
      await takeAudio(file, seconds, source)
    } catch {
      if (run !== openRun) return
      keptAudioUrl.value = url
      duration.value = stored > 0 ? stored : 0
      const trim = initialTrim(duration.value)
      trimStart.value = trim.start
      trimEnd.value = trim.end
    }
  }

  function fillFromVoice(voice: Json) {
    name.value = String(voice.name || voice.title || '')
    referenceText.value = String(voice.referenceText || '') || DEFAULT_REFERENCE_TEXT
    clonedVoiceId.value = String(voice.aliyunVoiceId ?? '')
    voiceIdInput.value = clonedVoiceId.value.includes('cosyvoice') ? newLocalVoiceId() : clonedVoiceId.value
    synthModel.value = resolveCloneSynthModel(voice, String(voice.targetModel ?? ''))
    cloneMode.value = resolveCloneModel(synthModel.value).synthModel.startsWith('qwen3-tts-vc') ? 'qwen-tts-vc' : defaultCloneModel
    sourceType.value = voice.sourceType === 'record' ? 'record' : 'upload'
    inputDeviceId.value = String(voice.inputDeviceId || 'default')
  }

  watch(() => props.modelValue, async (open) => {
    const run = ++openRun
    if (!open) {
      void stopRecording(true)
      return
    }
    await refreshDevices()
    if (run !== openRun || !editing.value || !props.voice) return
    resetForm()
    fillFromVoice(props.voice)
    await refreshDevices()
    await loadVoiceAudio(props.voice, run)
  }, { immediate: true })

  function dispose() {
    void stopRecording(true)
    stopPreview()
    clearAudio()
  }

  return {
    name, referenceText, voiceIdInput, clonedVoiceId, synthModel, cloneMode, audioFile, keptAudioUrl, sourceType, duration, audioUrl,
    inputDeviceId, devices, recording, recordSeconds, saving, cloning, trimming, trimStart, trimEnd, bars, analyzed, peak, rms, playhead,
    previewPlaying, editing, title, message, messageOk, trimLength, cloneLocked,
    toggleRecording, stopRecording, pickUpload, setTrim, clickWave, togglePreview, applyTrim, cloneVoice, save, close, dispose, takeAudio,
  }
}
