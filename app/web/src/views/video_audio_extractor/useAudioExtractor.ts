// The audio extractor page: a file's whole sound track as WAV, a trimmed
// range exported in one of five formats, and short sound effects found in the
// range: the speech in it is recognised by the maker's server, and the effect
// search looks in the gaps between the spoken parts.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dirname, errorOf, pickFiles, pickFolder, useOutputFolder } from '@/shared/useToolFiles'
import { apiBaseUrl, jsonAuthHeaders, makeTaskId } from '@/config/localConfig'
import { serviceErrorText } from '@/views/voice_agent/copyRecognition'
import { extractSpeechRanges, type SpeechRange } from './speechRanges'

type Json = Record<string, unknown>

export type AudioFormat = 'mp3' | 'wav' | 'm4a' | 'aac' | 'flac'
export const AUDIO_FORMATS: { value: AudioFormat; label: string; hint: string }[] = [
  { value: 'mp3', label: 'MP3', hint: '通用音频' },
  { value: 'wav', label: 'WAV', hint: '无损编辑' },
  { value: 'm4a', label: 'M4A', hint: '体积更小' },
  { value: 'aac', label: 'AAC', hint: '移动端常用' },
  { value: 'flac', label: 'FLAC', hint: '无损压缩' },
]

const OPEN_EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'wma', 'mp4', 'mov', 'mkv', 'avi', 'webm', 'flv', 'wmv', 'm4v', 'ts']
const AUDIO_EXTENSIONS = /\.(?:mp3|wav|m4a|aac|flac|ogg|wma)$/i

export interface ProbeInfo {
  success?: boolean
  filePath?: string
  format?: string
  durationMs?: number
  sizeBytes?: number
  audioCodec?: string
  hasAudio?: boolean
}

export interface ExportResult {
  success?: boolean
  filePath: string
  audioUrl: string
  outputPath: string
  previewPath?: string
  durationMs: number
  sizeBytes?: number
}

export interface EffectClip {
  index: number
  startSeconds: number
  endSeconds: number
  durationMs: number
  filePath: string
  outputPath: string
  audioUrl: string
  sizeBytes?: number
}

export interface EffectParams {
  noiseDb: number
  minSilenceSeconds: number
  minEffectSeconds: number
  maxEffectSeconds: number
  paddingSeconds: number
  targetEffectSeconds: number
  maxSegments: number
}

export const defaultEffectParams = (): EffectParams => ({
  noiseDb: -40, minSilenceSeconds: 0.01, minEffectSeconds: 0.12, maxEffectSeconds: 0.9, paddingSeconds: 0, targetEffectSeconds: 0.38, maxSegments: 16,
})

/** The trim kept inside [0, duration]; an end at or before the start moves `minimum` after it. */
export function clampRange(start: number, end: number, duration: number, minimum: number): { start: number; end: number } {
  if (!duration) return { start, end }
  const s = Math.min(Math.max(0, Number(start) || 0), duration)
  let e = Math.min(Math.max(0, Number(end) || 0), duration)
  if (e <= s) e = Math.min(duration, s + minimum)
  return { start: s, end: e }
}

/** A range dragged on its track: a handle moves one end (keeping `gap`), the bar moves both. */
export function dragRange(kind: 'start' | 'end' | 'range', time: number, start: number, end: number, duration: number, gap: number, grab = 0) {
  if (kind === 'start') return { start: Math.max(0, Math.min(time, end - gap)), end }
  if (kind === 'end') return { start, end: Math.min(duration, Math.max(time, start + gap)) }
  const length = end - start > 0 ? end - start : gap
  const from = Math.min(Math.max(0, time - grab), Math.max(0, duration - length))
  return { start: from, end: from + length }
}


const EXTRACTOR_ASR_TEXTS = {
  fallback: '语音识别服务处理失败',
  hints: { key: '请检查账号登录状态或语音识别权限。', address: '请检查语音识别接口地址和模型配置。', other: '请检查语音识别服务是否可用，或稍后重试。' },
  withCode: false,
}

export interface ExtractorServices {
  fetch: (input: string, init?: RequestInit) => Promise<Response>
  pickFile: () => Promise<string | null>
  pickFolder: () => Promise<string | null>
  dirname: (path: string) => Promise<string>
}

export const defaultExtractorServices: ExtractorServices = {
  fetch: (input, init) => fetch(input, init),
  pickFile: async () => (await pickFiles({ name: '音频/视频文件', extensions: OPEN_EXTENSIONS }, false))[0] ?? null,
  pickFolder,
  dirname,
}

export function useAudioExtractor(options: { services?: Partial<ExtractorServices> } = {}) {
  const services: ExtractorServices = { ...defaultExtractorServices, ...options.services }

  const inputPath = ref('')
  const fileName = ref('')
  const probe = shallowRef<ProbeInfo | null>(null)
  const format = ref<AudioFormat>('mp3')
  const trimStart = ref(0)
  const trimEnd = ref(0)
  const wholeAudio = shallowRef<ExportResult | null>(null)
  const lastExport = shallowRef<ExportResult | null>(null)
  const effects = shallowRef<EffectClip[]>([])
  const speechRanges = shallowRef<SpeechRange[]>([])
  const usedAsrGaps = ref(false)
  const speechRangeCount = ref(0)
  const gapRangeCount = ref(0)
  const params = reactive(defaultEffectParams())
  const advancedOpen = ref(false)
  const errorText = ref('')
  const statusText = ref('')
  const secondClip = shallowRef<EffectClip | null>(null)
  const secondStart = ref(0)
  const secondEnd = ref(0)
  const reading = ref(false)
  const extractingWhole = ref(false)
  const exporting = ref(false)
  const searching = ref(false)
  const secondExporting = ref(false)
  let fileRun = 0
  const { outputFolder, followSource, chooseOutputFolder, openOutputFolder } = useOutputFolder({
    ...services, lastOutput: () => lastExport.value?.outputPath, missingText: '请先选择文件或输出目录',
  })

  const trimSource = computed(() => wholeAudio.value?.outputPath || inputPath.value)
  const trimDuration = computed(() => Math.max(0, (wholeAudio.value ? wholeAudio.value.durationMs : probe.value?.durationMs ?? 0) / 1000 || 0))
  const probeDuration = computed(() => (probe.value?.durationMs ?? 0) / 1000)
  const trimLength = computed(() => Math.max(0, trimEnd.value - trimStart.value))
  const wholeRangeSelected = computed(() => Math.abs(trimStart.value) < 0.01 && Math.abs(trimEnd.value - trimDuration.value) < 0.01)
  const hasAudio = computed(() => probe.value?.hasAudio === true)
  const anyRunning = computed(() => extractingWhole.value || exporting.value || searching.value)
  const canExport = computed(() => !!trimSource.value && hasAudio.value && trimLength.value > 0.05 && !anyRunning.value)
  const canExtractWhole = computed(() => !!inputPath.value && hasAudio.value && trimDuration.value > 0.05 && !anyRunning.value && !reading.value)
  const canSearch = canExport
  const secondLength = computed(() => Math.max(0, secondEnd.value - secondStart.value))
  const secondDuration = computed(() => (secondClip.value?.durationMs ?? 0) / 1000)
  const canExportSecond = computed(() => !!secondClip.value && secondLength.value > 0.03 && !secondExporting.value)
  const isAudioSource = computed(() => AUDIO_EXTENSIONS.test(fileName.value))
  const trackLabel = computed(() => {
    if (!probe.value) return '-'
    if (!probe.value.hasAudio) return '无'
    return probe.value.audioCodec || '有'
  })
  const exportFolder = computed(() => outputFolder.value || null)

  watch([trimStart, trimEnd, trimDuration], () => {
    if (!trimDuration.value) return
    const next = clampRange(trimStart.value, trimEnd.value, trimDuration.value, 1)
    if (next.start !== trimStart.value) trimStart.value = next.start
    if (next.end !== trimEnd.value) trimEnd.value = next.end
  })
  watch([secondStart, secondEnd, secondDuration], () => {
    if (!secondDuration.value) return
    const next = clampRange(secondStart.value, secondEnd.value, secondDuration.value, 0.03)
    if (next.start !== secondStart.value) secondStart.value = next.start
    if (next.end !== secondEnd.value) secondEnd.value = next.end
  })

  function clearSpeech() {
    speechRanges.value = []
    usedAsrGaps.value = false
    speechRangeCount.value = 0
    gapRangeCount.value = 0
  }

  async function openFile() {
    let picked: string | null
    try {
      picked = await services.pickFile()
    } catch {
      return
    }
    if (!picked) return
    const run = ++fileRun
    inputPath.value = picked
    fileName.value = picked.split(/[\\/]/).pop() ?? picked
    wholeAudio.value = null
    lastExport.value = null
    effects.value = []
    secondClip.value = null
    clearSpeech()
    errorText.value = ''
    statusText.value = '正在读取音频信息...'
    reading.value = true
    try {
      await followSource(picked)
      const info = await invoke<ProbeInfo>('probe_video_audio_info', { inputPath: picked })
      if (run !== fileRun) return
      probe.value = info
      trimStart.value = 0
      trimEnd.value = probeDuration.value
      if (info?.hasAudio) statusText.value = '已读取音轨，可裁切或自动提取音效'
      else {
        statusText.value = '该文件没有音频轨道'
        ElMessage.warning('该文件没有可提取的音频轨道')
      }
    } catch (error) {
      if (run !== fileRun) return
      probe.value = null
      errorText.value = errorOf(error)
      statusText.value = '读取失败'
      ElMessage.error(`读取文件失败：${errorOf(error)}`)
    } finally {
      if (run === fileRun) reading.value = false
    }
  }

  function refuseWithoutAudio(source: string): boolean {
    if (!source) {
      ElMessage.warning('请先选择音频或视频文件')
      return true
    }
    if (!hasAudio.value) {
      ElMessage.warning('当前文件没有可提取的音频轨道')
      return true
    }
    return false
  }

  const exportSegment = (input: string, outputFormat: string, startSeconds: number, endSeconds: number) =>
    invoke<ExportResult>('extract_video_audio_segment', { inputPath: input, outputFormat, outputDir: exportFolder.value, startSeconds, endSeconds })

  async function runWholeExtraction(): Promise<ExportResult> {
    statusText.value = '正在提取整条 WAV 音频...'
    extractingWhole.value = true
    try {
      const result = await exportSegment(inputPath.value, 'wav', 0, probeDuration.value)
      wholeAudio.value = result
      effects.value = []
      clearSpeech()
      trimStart.value = 0
      trimEnd.value = result.durationMs / 1000
      format.value = 'wav'
      return result
    } finally {
      extractingWhole.value = false
    }
  }

  async function extractWhole() {
    if (refuseWithoutAudio(inputPath.value)) return
    try {
      await runWholeExtraction()
      statusText.value = '整条音频已就绪，可拖动剪刀裁切试听'
      ElMessage.success('整条 WAV 音频已提取，可直接裁切试听')
    } catch (error) {
      statusText.value = '整条音频提取失败'
      ElMessage.error(`整条音频提取失败：${errorOf(error)}`)
    }
  }

  function selectAll() {
    trimStart.value = 0
    trimEnd.value = trimDuration.value
  }

  async function exportTrim() {
    if (refuseWithoutAudio(trimSource.value)) return
    const range = clampRange(trimStart.value, trimEnd.value, trimDuration.value, 1)
    trimStart.value = range.start
    trimEnd.value = range.end
    statusText.value = '正在导出音频...'
    exporting.value = true
    try {
      lastExport.value = await exportSegment(trimSource.value, format.value, range.start, range.end)
      statusText.value = '导出完成'
      ElMessage.success('音频导出完成')
    } catch (error) {
      statusText.value = '导出失败'
      ElMessage.error(`导出失败：${errorOf(error)}`)
    } finally {
      exporting.value = false
    }
  }

  async function recognizeSpeech(audio: ExportResult): Promise<SpeechRange[]> {
    statusText.value = '正在识别语音...'
    const audioBase64 = await invoke<string>('read_file_as_base64', { filePath: audio.outputPath })
    if (!audioBase64) throw new Error('音频读取失败，无法调用供应商 ASR')
    const durationSeconds = audio.durationMs / 1000
    const response = await services.fetch(`${apiBaseUrl}/client/asr/process`, {
      method: 'POST', headers: jsonAuthHeaders(),
      body: JSON.stringify({
        audioBase64, durationSeconds, includeSegments: true, includeTimestamps: true, includeWords: true, includeSentences: true, includeRaw: true,
        returnTranscripts: true, taskId: makeTaskId('asr-process'),
      }),
    })
    const body = await response.text()
    let reply: Json = {}
    if (body.trim()) {
      try {
        const parsed = JSON.parse(body)
        reply = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {}
      } catch {
        throw new Error(`语音识别服务返回异常（HTTP ${response.status}）`)
      }
    }
    if (!response.ok || reply.success === false) throw new Error(serviceErrorText(reply, response.status, EXTRACTOR_ASR_TEXTS))
    return extractSpeechRanges(reply, durationSeconds)
  }

  async function findEffects() {
    if (refuseWithoutAudio(inputPath.value)) return
    effects.value = []
    secondClip.value = null
    clearSpeech()
    searching.value = true
    try {
      statusText.value = '正在提取整条 WAV 音频...'
      let whole = wholeAudio.value
      if (!whole) {
        try {
          whole = await runWholeExtraction()
        } catch {
          throw new Error('整条音频提取失败')
        }
      }
      let recognitionAudio = whole
      if (!wholeRangeSelected.value) {
        statusText.value = '正在按当前裁切段准备 ASR 音频...'
        recognitionAudio = await exportSegment(whole.outputPath, 'wav', trimStart.value, trimEnd.value)
      }
      const ranges = await recognizeSpeech(recognitionAudio)
      speechRanges.value = ranges
      if (!ranges.length) {
        ElMessage.warning('ASR 只返回文字，未返回人声时间戳，已改用当前裁切段峰值查找音效')
        statusText.value = 'ASR 无时间戳，正在当前裁切段内按峰值查找音效...'
      } else statusText.value = 'ASR 完成，正在人声空隙里定位音效...'
      const reply = await invoke<Json>('extract_audio_effect_segments', {
        inputPath: recognitionAudio.outputPath, outputFormat: format.value, outputDir: exportFolder.value, ...params, speechSegments: ranges,
        speechGuardSeconds: 0.05, minGapSeconds: 0.25,
      })
      const segments = (Array.isArray(reply?.segments) ? reply.segments : []) as EffectClip[]
      effects.value = segments
      usedAsrGaps.value = reply?.usedAsrGaps === true
      speechRangeCount.value = Number(reply?.speechRangeCount) || 0
      gapRangeCount.value = Number(reply?.gapRangeCount) || 0
      const message = typeof reply?.message === 'string' ? reply.message : ''
      if (segments.length) {
        statusText.value = `已用${usedAsrGaps.value ? 'ASR 空隙' : '峰值'}提取 ${segments.length} 个音效片段`
        ElMessage.success(`已提取 ${segments.length} 个音效片段`)
      } else {
        statusText.value = message || '未识别到音效片段'
        ElMessage.warning(message || '未识别到音效片段，可调低阈值后重试')
      }
    } catch (error) {
      errorText.value = errorOf(error)
      statusText.value = '音效提取失败'
      ElMessage.error(`音效提取失败：${errorOf(error)}`)
    } finally {
      searching.value = false
    }
  }

  function openSecondTrim(clip: EffectClip) {
    secondClip.value = clip
    secondStart.value = 0
    secondEnd.value = clip.durationMs / 1000
  }

  function resetSecondTrim() {
    secondStart.value = 0
    secondEnd.value = secondDuration.value
  }

  function closeSecondTrim() {
    secondClip.value = null
  }

  async function exportSecondTrim() {
    const clip = secondClip.value
    if (!clip) return
    if (secondEnd.value <= secondStart.value) return void ElMessage.warning('请调整二次裁剪的开始和结束位置')
    statusText.value = '正在导出二次裁剪音效...'
    secondExporting.value = true
    try {
      lastExport.value = await exportSegment(clip.outputPath, format.value, secondStart.value, secondEnd.value)
      statusText.value = '二次裁剪音效已导出'
      ElMessage.success('二次裁剪音效已导出')
      secondClip.value = null
    } catch (error) {
      statusText.value = '二次裁剪导出失败'
      ElMessage.error(`二次裁剪导出失败：${errorOf(error)}`)
    } finally {
      secondExporting.value = false
    }
  }

  return {
    inputPath, fileName, outputFolder, probe, format, trimStart, trimEnd, wholeAudio, lastExport, effects, speechRanges, usedAsrGaps,
    speechRangeCount, gapRangeCount, params, advancedOpen, errorText, statusText, secondClip, secondStart, secondEnd, reading,
    extractingWhole, exporting, searching, secondExporting, trimSource, trimDuration, trimLength, wholeRangeSelected, hasAudio, canExport,
    canExtractWhole, canSearch, secondLength, secondDuration, canExportSecond, isAudioSource, trackLabel,
    openFile, chooseOutputFolder, extractWhole, selectAll, exportTrim, findEffects, openSecondTrim, resetSecondTrim, closeSecondTrim,
    exportSecondTrim, openFolder: openOutputFolder,
  }
}
