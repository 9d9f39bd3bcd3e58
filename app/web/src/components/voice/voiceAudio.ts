// The reference-voice rules of the add-voice dialog: length limits, the
// waveform and its loudness, the trim range and the 16-bit WAV it is written as.

export const MIN_VOICE_SECONDS = 6
export const MAX_VOICE_SECONDS = 60
export const RECORDING_LIMIT_SECONDS = 20
export const WAVE_BARS = 120
export const RECORDING_BLOCK = 4096
const VOICED_PEAK = 0.015
const VOICED_RMS = 0.003
const UNDECODED_BAR = 0.18
const QUIET_BAR = 0.12

export interface WaveAnalysis {
  bars: number[]
  peak: number
  rms: number
}

/** The channels averaged to one. */
export function mixToMono(channels: Float32Array[], from = 0, to = channels[0]?.length ?? 0): Float32Array {
  const length = Math.max(0, to - from)
  const mono = new Float32Array(length)
  if (!channels.length) return mono
  for (const channel of channels) {
    for (let i = 0; i < length; i++) mono[i] += channel[from + i] ?? 0
  }
  if (channels.length > 1) for (let i = 0; i < length; i++) mono[i] /= channels.length
  return mono
}

/** 120 bars (each bucket's peak over the overall peak, at least 0.12), the peak and the RMS. */
export function analyzeWave(samples: Float32Array): WaveAnalysis {
  let peak = 0
  let squares = 0
  for (let i = 0; i < samples.length; i++) {
    const value = Math.abs(samples[i])
    if (value > peak) peak = value
    squares += samples[i] * samples[i]
  }
  const bucket = Math.max(1, Math.floor(samples.length / WAVE_BARS))
  const bars: number[] = []
  for (let bar = 0; bar < WAVE_BARS; bar++) {
    let largest = 0
    const end = Math.min(samples.length, (bar + 1) * bucket)
    for (let i = bar * bucket; i < end; i++) largest = Math.max(largest, Math.abs(samples[i]))
    bars.push(peak > 0 ? Math.max(QUIET_BAR, largest / peak) : QUIET_BAR)
  }
  return { bars, peak, rms: samples.length ? Math.sqrt(squares / samples.length) : 0 }
}

export const undecodedWave = (): WaveAnalysis => ({ bars: new Array(WAVE_BARS).fill(UNDECODED_BAR), peak: 0, rms: 0 })

export const isVoiced = (peak: number, rms: number) => peak >= VOICED_PEAK || rms >= VOICED_RMS

const oneDecimal = (value: number) => (Math.round(value * 10) / 10).toFixed(1)

/** The line under the audio: what is wrong with its length or loudness, or that it fits. */
export function durationMessage(duration: number, analyzed: boolean, voiced: boolean): string {
  if (!(duration > 0)) return '无法读取音频时长，请确认文件可播放'
  if (analyzed && !voiced) return '未检测到明显人声或音量过低，请重新录制或检查麦克风输入'
  const d = oneDecimal(duration)
  if (duration < MIN_VOICE_SECONDS) return `音频过短：当前 ${d} 秒，至少需要 6 秒`
  if (duration > MAX_VOICE_SECONDS) return `音频过长：当前 ${d} 秒，请裁切到 60 秒以内`
  if (duration > RECORDING_LIMIT_SECONDS) return `时长可用：当前 ${d} 秒，方言音色建议 20-30 秒，普通音色建议 6-20 秒`
  return `时长合适：当前 ${d} 秒`
}

/** Whether the length and loudness allow cloning and saving. */
export const durationAcceptable = (duration: number, analyzed: boolean, voiced: boolean) =>
  duration >= MIN_VOICE_SECONDS && duration <= MAX_VOICE_SECONDS && !(analyzed && !voiced)

const tenth = (value: number) => Math.round(value * 10) / 10

/** A trim range kept inside the audio with at least 0.1 s between its ends. */
export function clampTrim(start: number, end: number, duration: number): { start: number; end: number } {
  const top = Math.max(0, duration - 0.1)
  const clampedStart = tenth(Math.min(Math.max(0, start), top))
  const clampedEnd = tenth(Math.max(clampedStart + 0.1, Math.min(end, duration)))
  return { start: clampedStart, end: clampedEnd }
}

export const initialTrim = (duration: number) => ({ start: 0, end: tenth(Math.min(Math.max(0, duration), MAX_VOICE_SECONDS)) })

/** The trim after a click at `time`: the nearer handle moves there. */
export function trimAfterClick(time: number, start: number, end: number, duration: number) {
  if (Math.abs(time - start) <= Math.abs(time - end)) return clampTrim(Math.min(time, end - 0.1), end, duration)
  return clampTrim(start, Math.max(time, start + 0.1), duration)
}

/** Mono samples as a 16-bit PCM WAV file (44-byte header). */
export function encodeWav16(samples: Float32Array, sampleRate: number): ArrayBuffer {
  const buffer = new ArrayBuffer(44 + samples.length * 2)
  const view = new DataView(buffer)
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i))
  }
  ascii(0, 'RIFF')
  view.setUint32(4, 36 + samples.length * 2, true)
  ascii(8, 'WAVE')
  ascii(12, 'fmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, 1, true)
  view.setUint16(22, 1, true)
  view.setUint32(24, sampleRate, true)
  view.setUint32(28, sampleRate * 2, true)
  view.setUint16(32, 2, true)
  view.setUint16(34, 16, true)
  ascii(36, 'data')
  view.setUint32(40, samples.length * 2, true)
  for (let i = 0; i < samples.length; i++) {
    const value = Math.max(-1, Math.min(1, samples[i]))
    view.setInt16(44 + i * 2, value < 0 ? value * 32768 : value * 32767, true)
  }
  return buffer
}

/** "{x} MB" from 1 MiB on, else "{x} KB". */
export function formatVoiceFileSize(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(2)} MB`
  return `${(bytes / 1024).toFixed(1)} KB`
}

/** "mm:ss" with two digits each. */
export function formatClockTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds || 0))
  return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`
}

const LIMIT_6_TO_20 = /(?<![\d.])6\s*(?:-|~|至|到)\s*20\s*秒|(?<![\d.])6\s*(?:-|~)\s*20\s*s|(?:不超过|最多)\s*20\s*秒/i

/** Whether a clone failure names the service's 6-20 second limit. */
export const namesShortLimit = (message: string) => LIMIT_6_TO_20.test(message)

export const SHORT_LIMIT_HINT = '请按上述时长要求裁切参考音频，选择清晰稳定的人声片段，并确保参考文本与音频逐字对应'

/** The message a failed clone shows: the service's text, with a hint when it names its shorter limit. */
export function cloneFailureText(message: string): string {
  const text = message.trim()
  if (!text) return '一键复刻失败'
  if (!namesShortLimit(text)) return text
  return `${text.replace(/[。.！!，,；;\s]+$/u, '')}。${SHORT_LIMIT_HINT}`
}

/** A file name made of a voice title, with the characters files cannot hold replaced. */
export function voiceFileName(title: unknown, type: string): string {
  const base = (String(title ?? '').trim() || 'voice').replace(/[\\/:*?<>|"]/g, '_')
  const extension = /mpeg/i.test(type) ? 'mp3' : /mp4/i.test(type) ? 'm4a' : 'wav'
  return `${base}.${extension}`
}

export const AUDIO_UPLOAD_TYPES: Record<string, string> = { wav: 'audio/wav', mp3: 'audio/mpeg', m4a: 'audio/mp4' }

export function uploadExtension(name: string): string {
  return (name.split('.').pop() ?? '').toLowerCase()
}
