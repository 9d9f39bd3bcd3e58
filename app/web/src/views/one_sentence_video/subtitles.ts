// Subtitles of the studio: recognising a video's speech (the local extractor
// or an online recogniser through the maker's server), reading the
// recogniser's replies leniently, merging word fragments into sentences,
// placing lines on the timeline, and lines derived from a text and a length.
import { invoke } from '@/bridge'
import { apiBaseUrl, jsonAuthHeaders, makeTaskId, normalizeProviderBaseUrl } from '@/config/localConfig'
import { errorMessageOf } from '@/shared/llm'
import { customAsrConfig, withoutSecret } from '@/views/cutting/recognition'
import { EMPTY_RECOGNITION, recognizedSegments, recognizedText } from '@/views/voice_agent/copyRecognition'

export interface SubtitleLine { start: number; end: number; text: string; tone?: 'question' | 'exclaim' | 'pause' | 'statement'; keywords?: string[]; keywordText?: string }
export interface RecognitionTarget { layerId: string; name: string; start: number; window: number; localPath: string }

export const CONFIRM_TEXT = '将使用在线语音识别服务识别这段视频的语音，识别过程可能需要一些时间，期间请勿关闭应用。是否继续？'
export const CANCELLED_TEXT = '已取消字幕提取'
const r2 = (value: number) => Math.round(value * 100) / 100
const r3 = (value: number) => Math.round(value * 1000) / 1000
const chars = (text: string) => Array.from(text)

/** File name of a path or URL, as the upload names it. */
export function mediaFileName(reference: string): string {
  const bare = reference.split(/[?#]/)[0].replace(/\\/g, '/')
  const last = bare.split('/').filter(Boolean).pop() ?? ''
  try {
    return decodeURIComponent(last) || 'asr-audio.mp3'
  } catch {
    return last || 'asr-audio.mp3'
  }
}

export interface RecognitionResult { success: boolean; text: string; segments: unknown[]; error?: string }

/** The recogniser's reply read as text and segments, or the failure it reports. */
export function readRecognitionReply(status: number, ok: boolean, bodyText: string, secret = ''): RecognitionResult {
  let body: Record<string, any> = {}
  if (bodyText.trim()) {
    try {
      const parsed = JSON.parse(bodyText)
      body = parsed && typeof parsed === 'object' ? parsed : {}
    } catch {
      throw new Error(`语音识别服务返回异常（HTTP ${status}），请检查接口地址是否正确`)
    }
  }
  if (!ok || body.success === false) {
    const message = [body.message, body.error, body.data?.message].find((item) => typeof item === 'string' && item.trim())
    throw new Error(withoutSecret(message || `语音识别服务处理失败（HTTP ${status}）`, secret))
  }
  const text = recognizedText(body)
  if (!text) throw new Error(EMPTY_RECOGNITION)
  return { success: true, text, segments: recognizedSegments(body) }
}

export interface RecogniseOptions {
  mode: string
  knownDuration?: number
  /** Asks the user once; false declines. Not asked when the caller already did. */
  confirm?: () => Promise<boolean>
}

/** One local video recognised into text and segments. */
export async function recogniseVideo(path: string, options: RecogniseOptions): Promise<RecognitionResult> {
  if (options.mode === 'local') {
    return await invoke<RecognitionResult>('extract_text_from_video', {
      url: null, videoPath: path, text: null, skipAsr: false, preferAudio: true, audioThresholdMb: 200, cookiesFile: null,
    })
  }
  if (options.confirm && !(await options.confirm())) throw new Error(CANCELLED_TEXT)
  const audio = await invoke<{ audio_path?: string; duration?: number }>('extract_audio', { videoPath: path })
  const audioPath = String(audio?.audio_path ?? '').trim()
  if (!audioPath) throw new Error('视频音频提取失败，无法进行语音识别')
  const durationSeconds = Number(audio?.duration) || options.knownDuration || 0
  const upload = await invoke<Record<string, any>>('upload_client_media_local', { filePath: audioPath, fileName: mediaFileName(audioPath), mediaType: 'audio' })
  if (!upload?.success) throw new Error(String(upload?.message || '音频准备失败，请重新提取后再试'))
  const videoUrl = [upload.signedUrl, upload.url, upload.fileUrl, upload.ossUrl].find((item) => typeof item === 'string' && item)
  if (!videoUrl) throw new Error('语音识别服务没有返回可用的音频地址，请稍后重试')
  let url: string
  let body: Record<string, unknown>
  let secret = ''
  if (options.mode === 'vendor_cloud') {
    url = `${apiBaseUrl}/client/vendor/call/asr`
    body = { videoUrl, durationSeconds, taskId: makeTaskId('asr') }
  } else {
    const config = customAsrConfig(options.mode)
    config.baseUrl = normalizeProviderBaseUrl(config.baseUrl, config.provider)
    if (!config.apiKey.trim() || !config.baseUrl.trim()) throw new Error('语音识别未配置密钥或地址')
    secret = config.apiKey
    url = `${apiBaseUrl}/client/call/asr`
    body = { taskId: makeTaskId('asr'), config, videoUrl, durationSeconds }
  }
  const response = await fetch(url, { method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify(body) })
  return readRecognitionReply(response.status, response.ok, await response.text(), secret)
}

const START_KEYS = ['start', 'startTime', 'start_time', 'begin', 'beginTime', 'from']
const END_KEYS = ['end', 'endTime', 'end_time', 'finish', 'stop', 'to']
const TEXT_KEYS = ['text', 'sentence', 'content', 'word', 'value']
const firstPresent = (record: Record<string, any>, keys: string[]) => keys.map((key) => record[key]).find((value) => value !== undefined && value !== null && value !== '')

/** The recogniser's segments as subtitle lines, word fragments merged into sentences. */
export function normaliseSegments(segments: unknown): SubtitleLine[] {
  if (!Array.isArray(segments)) return []
  const lines = segments.map((raw, index): SubtitleLine => {
    let start: unknown
    let end: unknown
    let text: unknown
    if (Array.isArray(raw)) {
      ;[start, end] = raw
      text = typeof raw[2] === 'string' ? raw[2] : raw[3]
    } else {
      const record = raw && typeof raw === 'object' ? (raw as Record<string, any>) : {}
      start = firstPresent(record, START_KEYS)
      end = firstPresent(record, END_KEYS)
      text = firstPresent(record, TEXT_KEYS)
    }
    const words = String(text ?? '').trim() || `字幕 ${index + 1}`
    const from = Math.max(0, Number(start) || 0)
    const rawEnd = Number(end)
    const to = Number.isFinite(rawEnd) && end !== undefined ? rawEnd : from + Math.min(Math.max(chars(words).length / 5, 0.8), 4)
    return { start: r2(from), end: r2(Math.max(from + 0.1, to)), text: words }
  })
  return looksFragmented(lines) ? mergeFragments(lines) : lines
}

const bare = (text: string) => text.replace(/\s+/g, '')

function looksFragmented(lines: SubtitleLine[]): boolean {
  if (lines.length < 8) return false
  const short = lines.filter((line) => chars(bare(line.text)).length <= 2).length
  const quick = lines.filter((line) => line.end - line.start <= 0.7).length
  return short >= 0.72 * lines.length && quick >= 0.55 * lines.length
}

const FUNCTION_CHARS = new Set(Array.from('的了和与及或把被给在是有就都更再先还也能会要到对跟将从让但而因以这那个一'))
const LATIN = /[A-Za-z0-9]/

function closesBefore(text: string, gap: number): boolean {
  const compact = bare(text)
  if (!compact) return false
  const list = chars(compact)
  const last = list[list.length - 1]
  const length = list.length
  const open = !FUNCTION_CHARS.has(last)
  if ('。！？!?；;'.includes(last)) return true
  if ('，,、：:'.includes(last) && length >= 10) return true
  if (length >= 12 && gap > 0.55 && open) return true
  if (length >= 22 && gap > 0.22 && open) return true
  if (length >= 30 && open) return true
  return length >= 34
}

export function mergeFragments(lines: SubtitleLine[]): SubtitleLine[] {
  const merged: SubtitleLine[] = []
  let current: SubtitleLine | null = null
  const close = () => {
    if (!current) return
    const start = r2(current.start)
    merged.push({ start, end: r2(Math.max(start + 0.1, current.end)), text: current.text.replace(/\s+([，。！？、；：])/g, '$1') })
    current = null
  }
  for (const line of lines) {
    const text = line.text.trim()
    if (!text) continue
    if (current && closesBefore(current.text, line.start - current.end)) close()
    if (!current) {
      current = { ...line, text }
      continue
    }
    const joiner = LATIN.test(current.text.slice(-1)) && LATIN.test(text[0]) ? ' ' : ''
    current.text = `${current.text}${joiner}${text}`.replace(/\s+/g, ' ')
    current.end = Math.max(current.end, line.end)
  }
  close()
  return merged
}

/** A target's lines moved to its place on the timeline and cut to its window. */
export function placeLines(lines: SubtitleLine[], target: Pick<RecognitionTarget, 'start' | 'window'>): SubtitleLine[] {
  const windowed = target.window > 0.05
  const placed: SubtitleLine[] = []
  for (const line of lines) {
    const start = Math.max(0, line.start)
    let end = Math.max(start, line.end)
    if (windowed) end = Math.min(end, target.window)
    const item = { ...line, start: r3(target.start + start), end: r3(target.start + end) }
    if (windowed && item.start >= target.start + target.window - 0.01) continue
    if (item.end <= item.start || !item.text.trim()) continue
    placed.push(item)
  }
  return placed
}

const REMOTE = /^(https?:|asset:|blob:|data:)/i

/**
 * The videos whose speech is recognised: the source video first, then the
 * other video layers. The source video layer may carry no asset record of its
 * own; it then stands for the page's source video at `sourcePath`.
 */
export function recognitionTargets(composition: { timelineLayers: any[]; assets: any[] }, sourcePath = ''): RecognitionTarget[] {
  const targets: RecognitionTarget[] = []
  const layers = composition.timelineLayers.filter((layer) => layer.type === 'video' && !String(layer.id).startsWith('template_'))
  layers.sort((a, b) => (a.id === 'timeline_source_video' ? -1 : b.id === 'timeline_source_video' ? 1 : 0))
  for (const layer of layers) {
    const asset = composition.assets.find((item) => item.id === layer.assetId)
    let path = String(asset?.sourcePath || asset?.src || (layer.id === 'timeline_source_video' ? sourcePath : '') || '').trim()
    if (!path || REMOTE.test(path)) continue
    if (/^file:\/\//i.test(path)) {
      path = path.replace(/^file:\/\//i, '')
      try {
        path = decodeURIComponent(path)
      } catch {
        // Kept as written.
      }
    }
    targets.push({ layerId: layer.id, name: layer.name || '视频素材', start: Number(layer.start) || 0, window: Math.max(0, (Number(layer.end) || 0) - (Number(layer.start) || 0)), localPath: path })
  }
  return targets.sort((a, b) => a.start - b.start)
}

/** Raised when the user declined the online recognition; shown as information. */
export class ExtractionCancelled extends Error {}

/** One target recognised, its lines normalised and placed; failures carry the target's name. */
export async function recogniseTarget(target: RecognitionTarget, options: RecogniseOptions): Promise<{ lines: SubtitleLine[]; text: string }> {
  let result: RecognitionResult
  try {
    result = await recogniseVideo(target.localPath, options)
  } catch (error) {
    const message = errorMessageOf(error) || '未知错误'
    if (message.startsWith('已取消')) throw new ExtractionCancelled(message)
    throw new Error(`「${target.name}」字幕提取失败：${message}`)
  }
  if (!result?.success) throw new Error(`「${target.name}」${result?.error || '字幕提取失败'}`)
  const lines = placeLines(normaliseSegments(result.segments), target)
  return { lines, text: String(result.text ?? '').trim() || lines.map((line) => line.text).join('\n') }
}

/** Voice-over lines fitted to a length: scaled when they overrun, clamped and rounded. */
export function fitLinesToLength(lines: SubtitleLine[], length: number): SubtitleLine[] {
  const valid = lines.filter((line) => line.end > line.start)
  if (!valid.length || !(length > 0)) return valid
  const lastEnd = Math.max(...valid.map((line) => line.end))
  const scale = lastEnd > length + 0.25 ? length / lastEnd : 1
  return valid
    .map((line) => ({ ...line, start: r3(Math.min(length, Math.max(0, line.start * scale))), end: r3(Math.min(length, Math.max(0, line.end * scale))) }))
    .filter((line) => line.end - line.start >= 0.03)
}

const SENTENCE_END = /[。！？!?;；]/
const CLAUSE_END = /[,，、:：]/
const MARKER = /^(第?[一二三四五六七八九十百千万]+|\d{1,3}|[A-Za-z])$/

function splitSentences(text: string): string[] {
  const out: string[] = []
  let current = ''
  for (const ch of chars(text)) {
    current += ch
    if (SENTENCE_END.test(ch)) {
      out.push(current)
      current = ''
    }
  }
  if (current) out.push(current)
  return out
}

function splitLong(sentence: string): string[] {
  if (chars(sentence).length <= 24) return [sentence]
  const clauses: string[] = []
  let current = ''
  for (const ch of chars(sentence)) {
    current += ch
    if (CLAUSE_END.test(ch)) {
      clauses.push(current)
      current = ''
    }
  }
  if (current) clauses.push(current)
  const lines: string[] = []
  let line = ''
  for (const clause of clauses) {
    if (line && chars(line + clause).length > 18) {
      lines.push(line)
      line = clause
    } else line += clause
  }
  if (line) lines.push(line)
  return lines
}

const isMarker = (line: string) => MARKER.test(line.replace(/\s+/g, '').replace(/[、,.．，:：;；)）\]】-]+$/, ''))

/** The pieces a text is read out in. */
export function textPieces(text: string): string[] {
  const rows = text.split(/\r?\n/).map((row) => row.trim()).filter(Boolean)
  const sources = rows.length > 1 ? rows : [text.replace(/\s+/g, '')]
  const pieces = sources.map((row) => row.replace(/[ \t]+/g, '')).flatMap((row) => splitSentences(row).flatMap(splitLong)).filter(Boolean)
  const joined: string[] = []
  for (let i = 0; i < pieces.length; i++) {
    if (isMarker(pieces[i]) && i + 1 < pieces.length) {
      joined.push(pieces[i] + pieces[i + 1])
      i++
    } else joined.push(pieces[i])
  }
  return joined
}

const weightOf = (line: string) => Math.max(1, chars(line).reduce((sum, ch) => sum + (LATIN.test(ch) ? 0.55 : '，,、；;'.includes(ch) ? 1.2 : '。.!！?？~'.includes(ch) ? 1.8 : 1), 0))

function pauseAfter(line: string): number {
  const last = chars(line).pop() ?? ''
  if ('。.!！?？'.includes(last)) return 1.8
  if ('；;'.includes(last)) return 1.35
  if ('，,、：:'.includes(last)) return 0.8
  if (/[。.!！?？；;]/.test(line)) return 0.55
  return 0.28
}

function toneOf(line: string): SubtitleLine['tone'] {
  const last = chars(line).pop() ?? ''
  if ('?？'.includes(last)) return 'question'
  if ('!！'.includes(last)) return 'exclaim'
  if (',;:，、；：'.includes(last)) return 'pause'
  return 'statement'
}

/** Lines of a text spread over n seconds, with pauses after sentences. */
export function linesFromText(text: string, n: number): SubtitleLine[] {
  if (!(typeof n === 'number' && n > 0)) return []
  const pieces = textPieces(text)
  if (!pieces.length) return []
  const weights = pieces.map(weightOf)
  const W = Math.max(1, weights.reduce((a, b) => a + b, 0))
  const pauses = pieces.map((line, i) => (i === pieces.length - 1 ? 0 : pauseAfter(line)))
  const P = pauses.reduce((a, b) => a + b, 0)
  const B = n >= 0.45 * pieces.length ? Math.min(0.14 * n, 0.42 * (pieces.length - 1)) : 0
  const C = Math.max(n - B, 0.82 * n)
  const lines: SubtitleLine[] = []
  let u = 0
  pieces.forEach((piece, i) => {
    const last = i === pieces.length - 1
    const start = Math.min(n, u)
    const length = last ? Math.max(0.08, n - u) : Math.max(0.12, (C * weights[i]) / W)
    const end = last ? n : Math.min(n, Math.max(start + 0.08, start + length))
    u = Math.min(n, end + (P > 0 ? (B * pauses[i]) / P : 0))
    lines.push({ start: r3(start), end: r3(end), text: piece, tone: toneOf(piece) })
  })
  return lines.filter((line) => line.end - line.start >= 0.03)
}

/** What the voice-over speaks: the source subtitles, else the storyboard's voice-overs, else the sentence. */
export function voiceOverText(state: { optimised: boolean; sourceSubtitles: SubtitleLine[]; storyboardVoiceovers: string[]; sentence: string }): string {
  if (!state.optimised && state.sourceSubtitles.length) return state.sourceSubtitles.map((line) => line.text.trim()).join('\n')
  const rows = state.storyboardVoiceovers.map((item) => item.trim()).filter(Boolean)
  if (rows.length) return rows.join('\n\n')
  return state.sentence.trim()
}

export function voiceOverSummary(text: string, rows: number): string {
  const count = chars(text.replace(/\s+/g, '')).length
  return count ? `${count} 字 · ${Math.max(1, rows)} 段` : '等待文案'
}
