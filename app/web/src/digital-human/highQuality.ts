// The digital-human page's two steps around the lip-sync service that run on
// this machine: the driving audio made ready for it, and the finished video
// with that audio (upscaled and enhanced when asked).
import { invoke } from '@/bridge'

/** Progress of a long step: percent (0–100) and the text to show. */
export type ProgressCallback = (percent: number, text: string) => void

export interface PreparedDrivingAudio {
  filePath: string
  audioUrl: string
  duration: number
  details: Record<string, unknown>
}

export interface FinishedVideo {
  filePath: string
  videoUrl: string
  details: Record<string, unknown>
}

export interface FinishOptions {
  upscale?: boolean
  enhance?: boolean
}

interface CommandReply {
  success?: boolean
  message?: string
  filePath?: string
  audioUrl?: string
  videoUrl?: string
  duration?: number
  details?: Record<string, unknown>
}

// The back end reports no progress of its own: while it works the bar creeps
// towards 90 % (each tick a tenth of the way left), so a long step never
// looks stalled and never reaches the end before it is done.
const TICK_MS = 800
const CREEP_LIMIT = 90

async function withProgress<T>(onProgress: ProgressCallback | undefined, start: string, working: string, done: string, work: () => Promise<T>): Promise<T> {
  let percent = 5
  const report = (value: number, text: string) => {
    try {
      onProgress?.(value, text)
    } catch (error) {
      console.error(error)
    }
  }
  report(percent, start)
  const timer = setInterval(() => {
    percent = Math.min(CREEP_LIMIT, percent + Math.max(1, Math.round((CREEP_LIMIT - percent) / 10)))
    report(percent, working)
  }, TICK_MS)
  try {
    const result = await work()
    clearInterval(timer)
    report(100, done)
    return result
  } finally {
    clearInterval(timer)
  }
}

function failure(error: unknown, fallback: string): Error {
  if (error instanceof Error) return error
  const text = typeof error === 'string' ? error.trim() : ''
  return new Error(text || fallback)
}

async function call(command: string, args: Record<string, unknown>, fallback: string): Promise<CommandReply> {
  let reply: CommandReply | null
  try {
    reply = await invoke<CommandReply | null>(command, args)
  } catch (error) {
    throw failure(error, fallback)
  }
  if (!reply?.success || !reply.filePath) throw new Error(reply?.message?.trim() || fallback)
  return reply
}

/** Loudness-normalised 48 kHz mono WAV of the audio, as the lip-sync service wants it. */
export async function prepareDrivingAudio(path: string, onProgress?: ProgressCallback): Promise<PreparedDrivingAudio> {
  const audioPath = String(path ?? '').trim()
  if (!audioPath) throw new Error('缺少驱动音频文件')
  const reply = await withProgress(onProgress, '正在准备驱动音频...', '正在进行响度标准化...', '驱动音频已就绪', () =>
    call('prepare_digital_human_driving_audio_local', { audioPath }, '驱动音频处理失败'),
  )
  return {
    filePath: reply.filePath!,
    audioUrl: reply.audioUrl ?? '',
    duration: Number(reply.duration) || 0,
    details: reply.details ?? {},
  }
}

/** The generated video with the driving audio as its sound; upscaled to 1080 × 1920 and enhanced when asked. */
export async function finalizeHighQualityVideo(
  videoPath: string,
  audioPath: string,
  onProgress?: ProgressCallback,
  options: FinishOptions = {},
): Promise<FinishedVideo> {
  const video = String(videoPath ?? '').trim()
  const audio = String(audioPath ?? '').trim()
  if (!video) throw new Error('缺少需要封装的视频')
  if (!audio) throw new Error('缺少驱动音频文件')
  const upscale = options.upscale === true
  const enhance = options.enhance === true
  const working = upscale || enhance ? '正在进行高清画质处理...' : '正在替换成片音轨...'
  const reply = await withProgress(onProgress, '正在封装高清成片...', working, '高清成片已保存', () =>
    call('finalize_digital_human_high_quality_video_local', { videoPath: video, audioPath: audio, upscale, enhance }, '高清成片封装失败'),
  )
  return { filePath: reply.filePath!, videoUrl: reply.videoUrl ?? '', details: reply.details ?? {} }
}
