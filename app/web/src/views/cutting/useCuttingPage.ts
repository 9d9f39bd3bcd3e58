// The cutting view's state and actions: a talk imported and recognised into
// timed words, the clean-up steps run on them, the selection reviewed and the
// cut asked of the back end.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc, invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { getCapabilitySourceMode, localConfigStore, saveLocalConfig } from '@/config/localConfig'
import { errorMessageOf } from '@/shared/llm'
import { withRetryHint } from '@/shared/retryHint'
import { buildOralWordsFromAsr, classifyOralWord, deletedRanges, gapWord, totalLength, type OralWord, type TimeRange } from './oralWords'
import { ALL_STEP_IDS, readStoredOptions, stepName, storeOptions, type OralPipelineOptions, type StepId } from './pipelineOptions'
import { requestAsr } from './recognition'
import { carrySelection, runSemanticPass } from './semantic'

export type CuttingMode = 'idle' | 'transcribing' | 'ready' | 'cutting'
export type DialogStepStatus = 'pending' | 'processing' | 'completed' | 'error'
export interface DialogStep {
  id: string
  label: string
  status: DialogStepStatus
}

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'avi', 'mkv', 'webm']
export const DEFAULT_FILE_NAME = '口播视频.mp4'
const USER_CANCELLED = 'User cancelled'
const FFMPEG_MISSING_TEXT = '未找到可用的 FFmpeg，请检查本地资源是否完整。'
const FFMPEG_FAILED_TEXT = 'FFmpeg 处理失败，请检查视频编码或本地资源。'
const DIALOG_CLOSE_DELAY_MS = 800
const LOCAL_LOAD_PAUSE_MS = 500

const dialogSteps = (): DialogStep[] => [
  { id: 'extract', label: '提取音频', status: 'pending' },
  { id: 'asr', label: '语音识别', status: 'pending' },
  { id: 'analyze', label: '整理时间轴', status: 'pending' },
]

export const fileNameOf = (path: string) => path.split(/[\\/]/).pop() || DEFAULT_FILE_NAME

interface ProcessedTranscript {
  words: OralWord[]
  summary: { correctedCount?: number; fillerCount?: number; reviewCount?: number }
}

// A run that an import or "放弃任务" made stale ends without writing the state.
class StaleRun extends Error {}

/** Drops the pauses that breath ranges cover and adds one pause word per range. */
export function withBreathRanges(words: readonly OralWord[], ranges: readonly TimeRange[]): OralWord[] {
  const kept = words.filter((word) => !(word.isGap && ranges.some((range) => word.end > range.start && word.start < range.end)))
  const breaths = ranges.map((range) => ({ ...gapWord(range.start, range.end), suggestedDelete: true, action: 'delete' }))
  return [...kept, ...breaths].sort((a, b) => a.start - b.start)
}

/** The line under the step panel: the applied steps, the clean-up counts and the semantic summary. */
export function stepSummaryText(applied: readonly string[], summary: ProcessedTranscript['summary'] | null, semanticSummary: string): string {
  const parts = applied.map(stepName)
  if (summary?.correctedCount) parts.push(`修正 ${summary.correctedCount} 句`)
  if (summary?.fillerCount) parts.push(`标记 ${summary.fillerCount} 处`)
  if (summary?.reviewCount) parts.push(`复核 ${summary.reviewCount} 处`)
  if (semanticSummary) parts.push(semanticSummary)
  return parts.join('；')
}

export function useCuttingPage() {
  const mode = ref<CuttingMode>('idle')
  const sourcePath = ref('')
  const fileName = ref('')
  const previewUrl = ref('')
  const resultPath = ref('')
  const duration = ref(0)
  const currentTime = ref(0)
  const asrWords = shallowRef<OralWord[]>([])
  const workingWords = shallowRef<OralWord[]>([])
  const selection = shallowRef<Set<number>>(new Set())
  const skipIntervals = shallowRef<TimeRange[]>([])
  const appliedSteps = ref<StepId[]>([])
  const breathRanges = shallowRef<TimeRange[]>([])
  const runningStep = ref('')
  const summaryText = ref('')
  const options = ref<OralPipelineOptions>(readStoredOptions())
  const processingDialog = reactive({ visible: false, title: '', message: '', currentStepId: '', steps: dialogSteps() })
  /** Why the last recognition failed; the page keeps it on show with a retry until the next run starts. */
  const recognitionFailure = ref('')

  watch(options, (value) => storeOptions(value), { deep: true })

  // Every import and every reset starts a new session; replies of older ones are dropped.
  let session = 0
  let cancelRequested = false

  const outputFolder = computed(() => localConfigStore.settings?.lastOutputPath || '')
  const deleted = computed(() => totalLength(deletedRanges(workingWords.value, selection.value)))
  const deletedTimeRanges = computed(() => deletedRanges(workingWords.value, selection.value))
  const hasVideo = computed(() => !!sourcePath.value)

  function lastWordEnd(words: readonly OralWord[]) {
    return words.length ? words[words.length - 1].end : 0
  }

  function clearTranscript() {
    summaryText.value = ''
    asrWords.value = []
    workingWords.value = []
    selection.value = new Set()
    skipIntervals.value = []
    appliedSteps.value = []
    breathRanges.value = []
  }

  function reset() {
    session++
    cancelRequested = true
    recognitionFailure.value = ''
    clearTranscript()
    mode.value = 'idle'
    sourcePath.value = ''
    fileName.value = ''
    previewUrl.value = ''
    resultPath.value = ''
    duration.value = 0
    currentTime.value = 0
    runningStep.value = ''
    processingDialog.visible = false
  }

  // Processing dialog.
  function setStep(id: string, status: DialogStepStatus, message?: string) {
    const step = processingDialog.steps.find((entry) => entry.id === id)
    if (step) step.status = status
    if (status === 'processing') processingDialog.currentStepId = id
    if (message !== undefined) processingDialog.message = message
  }

  function cancelImport() {
    cancelRequested = true
    processingDialog.visible = false
  }

  // Recognition.
  async function recognize(video: string, own: number): Promise<OralWord[]> {
    cancelRequested = false
    const check = () => {
      if (own !== session) throw new StaleRun()
      if (cancelRequested) throw new Error(USER_CANCELLED)
    }
    const source = getCapabilitySourceMode('asr')
    if (source === 'local') {
      setStep('extract', 'processing', '正在加载视频...')
      await new Promise((resolve) => setTimeout(resolve, LOCAL_LOAD_PAUSE_MS))
      check()
      setStep('extract', 'completed')
      setStep('asr', 'processing', '正在进行语音识别...')
      const reply = await invoke<{ success?: boolean; text?: string; segments?: unknown[]; error?: string }>('extract_text_from_video', { videoPath: video })
      check()
      if (!reply || reply.success === false) throw new Error(reply?.error || '语音识别失败')
      setStep('asr', 'completed')
      setStep('analyze', 'processing', '识别完成，正在进行词级分析...')
      let seconds = 60
      try {
        const audio = await invoke<{ duration?: number }>('extract_audio', { videoPath: video })
        if (Number(audio?.duration) > 0) seconds = Number(audio.duration)
      } catch {
        // The words are spread over a minute when the length is unknown.
      }
      check()
      const words = buildOralWordsFromAsr(reply.text ?? '', Array.isArray(reply.segments) ? reply.segments : [], seconds)
      setStep('analyze', 'completed')
      return words
    }

    setStep('extract', 'processing', '正在提取音频...')
    const audio = await invoke<{ audio_path: string; duration?: number }>('extract_audio', { videoPath: video })
    check()
    const seconds = Number(audio?.duration) > 0 ? Number(audio.duration) : 60
    setStep('extract', 'completed')
    setStep('asr', 'processing', '正在读取音频...')
    const audioBase64 = await invoke<string>('read_file_as_base64', { filePath: audio.audio_path })
    check()
    if (!audioBase64) throw new Error('音频读取失败')
    processingDialog.message = source === 'vendor_cloud' ? '正在使用供应商语音识别...' : '正在使用自定义语音识别...'
    const recognised = await requestAsr({ source, audioBase64, duration: seconds })
    check()
    setStep('asr', 'completed')
    setStep('analyze', 'processing', '识别完成，正在进行词级分析...')
    const words = buildOralWordsFromAsr(recognised.text, recognised.segments, seconds)
    setStep('analyze', 'completed')
    return words
  }

  function recognitionFailureText(error: unknown) {
    const text = errorMessageOf(error)
    if (text.includes('program not found') || text.toLowerCase().includes('ffmpeg')) return FFMPEG_MISSING_TEXT
    return text
  }

  async function importVideo() {
    let picked: string | string[] | null
    try {
      picked = await dialog.open({ multiple: false, filters: [{ name: 'Video', extensions: VIDEO_EXTENSIONS }] })
    } catch {
      return
    }
    const video = Array.isArray(picked) ? picked[0] : picked
    if (!video) return
    await startImport(video)
  }

  /** Runs the recognition of the same video again after a failure. */
  async function retryRecognition() {
    if (!sourcePath.value || mode.value === 'transcribing' || mode.value === 'cutting') return
    await startImport(sourcePath.value)
  }

  async function startImport(video: string) {
    const own = ++session
    sourcePath.value = video
    fileName.value = fileNameOf(video)
    recognitionFailure.value = ''
    clearTranscript()
    resultPath.value = ''
    currentTime.value = 0
    duration.value = 0
    previewUrl.value = ''
    runningStep.value = ''
    mode.value = 'transcribing'
    Object.assign(processingDialog, { visible: true, title: '正在识别视频', message: '正在准备 ASR...', currentStepId: 'extract', steps: dialogSteps() })
    try {
      const preview = await invoke<string>('create_video_link', { videoPath: video })
      if (own !== session) return
      previewUrl.value = convertFileSrc(preview)
      const words = await recognize(video, own)
      asrWords.value = words.map((word) => ({ ...word }))
      workingWords.value = words.map((word) => ({ ...word }))
      duration.value = Math.max(duration.value, lastWordEnd(words))
      mode.value = 'ready'
      summaryText.value = 'ASR 识别完成'
      ElMessage.success('语音识别完成，可按需选择处理步骤')
    } catch (error) {
      if (error instanceof StaleRun || own !== session) return
      if (processingDialog.currentStepId && errorMessageOf(error) !== USER_CANCELLED) setStep(processingDialog.currentStepId, 'error')
      processingDialog.message = recognitionFailureText(error)
      ElMessage.error(`识别失败: ${processingDialog.message}`)
      if (errorMessageOf(error) !== USER_CANCELLED) recognitionFailure.value = processingDialog.message
      mode.value = 'idle'
    } finally {
      setTimeout(() => {
        if (own === session) processingDialog.visible = false
      }, DIALOG_CLOSE_DELAY_MS)
    }
  }

  // Processing steps.
  const allApplied = computed(() => ALL_STEP_IDS.every((id) => appliedSteps.value.includes(id)))

  async function runSteps(requested: StepId | 'all') {
    if (asrWords.value.length === 0 || runningStep.value || mode.value !== 'ready') return
    const ids = requested === 'all' ? ALL_STEP_IDS : [requested]
    const label = requested === 'all' ? '一键处理' : stepName(requested)
    const own = session
    runningStep.value = requested
    // What a failed run puts back: the page as it was before the click.
    const before = {
      applied: appliedSteps.value, breaths: breathRanges.value, words: workingWords.value, selection: selection.value,
      duration: duration.value, summary: summaryText.value,
    }
    const applied = [...appliedSteps.value]
    for (const id of ids) if (!applied.includes(id)) applied.push(id)
    appliedSteps.value = applied
    try {
      if (ids.includes('breath')) {
        const ranges = await invoke<TimeRange[]>('detect_oral_breath_ranges', { videoPath: sourcePath.value, options: { ...options.value } })
        if (own !== session) return
        breathRanges.value = Array.isArray(ranges) ? ranges : []
      }
      let words: OralWord[]
      let summary: ProcessedTranscript['summary'] | null = null
      if (applied.some((id) => id !== 'breath' && id !== 'semantic')) {
        const processed = await invoke<ProcessedTranscript>('process_oral_pipeline_transcript', {
          words: asrWords.value,
          options: {
            ...options.value,
            removeBreath: false,
            traditionalToSimplified: applied.includes('traditional'),
            fixCommonErrors: applied.includes('corrections'),
            removeFillers: applied.includes('fillers'),
            detectRepeats: applied.includes('repeats'),
            detectNeighborRepeats: applied.includes('neighborRepeats'),
          },
        })
        if (own !== session) return
        words = processed.words
        summary = processed.summary ?? null
      } else {
        words = asrWords.value.map((word) => ({ ...word }))
      }
      if (applied.includes('breath') && breathRanges.value.length) words = withBreathRanges(words, breathRanges.value)

      let semanticSummary = ''
      if (applied.includes('semantic')) {
        // The earlier selection follows its words onto the rebuilt list.
        const carried = carrySelection(workingWords.value, selection.value, words)
        workingWords.value = words
        selection.value = carried
        const outcome = await runSemanticPass(words, carried)
        if (own !== session) return
        workingWords.value = outcome.words
        selection.value = outcome.selection
        semanticSummary = outcome.summary
      } else {
        workingWords.value = words
        selection.value = new Set(words.flatMap((word, index) => (word.suggestedDelete ? [index] : [])))
      }
      duration.value = Math.max(duration.value, lastWordEnd(workingWords.value))
      summaryText.value = stepSummaryText(applied, summary, semanticSummary)
      ElMessage.success(requested === 'all' ? '一键处理完成' : `${label}处理完成`)
    } catch (error) {
      if (own !== session) return
      appliedSteps.value = before.applied
      breathRanges.value = before.breaths
      workingWords.value = before.words
      selection.value = before.selection
      duration.value = before.duration
      summaryText.value = before.summary
      ElMessage.error(`${label}失败: ${withRetryHint(errorMessageOf(error))}`)
    } finally {
      if (own === session) runningStep.value = ''
    }
  }

  function smartClean() {
    const next = new Set(selection.value)
    workingWords.value.forEach((word, index) => {
      const category = classifyOralWord(word)
      if (category === 'silence' || category === 'filler') next.add(index)
    })
    selection.value = next
    ElMessage.success('智能去废话已完成')
  }

  // Output folder, cut and reveal.
  async function chooseOutputFolder() {
    let picked: string | string[] | null
    try {
      picked = await dialog.open({ directory: true, multiple: false, title: '选择剪辑存放位置' })
    } catch {
      return
    }
    const folder = Array.isArray(picked) ? picked[0] : picked
    if (!folder) return
    resultPath.value = folder
    if (!localConfigStore.settings) localConfigStore.settings = { lastOutputPath: '', autoMagicClean: false }
    localConfigStore.settings.lastOutputPath = folder
    await saveLocalConfig()
    ElMessage.success('已设置保存位置')
  }

  async function executeCut() {
    if (mode.value === 'cutting') return
    if (mode.value !== 'ready') {
      // Nothing to cut yet: say what is missing instead of doing nothing.
      ElMessage.warning(mode.value === 'transcribing' ? '语音识别尚未完成，请稍候' : '请先导入视频并完成语音识别')
      return
    }
    const folder = outputFolder.value
    if (!folder) {
      ElMessage.warning('请先选择剪辑存放位置')
      return
    }
    const words = workingWords.value
    if (words.length > 0 && words.every((_, index) => selection.value.has(index))) {
      ElMessage.warning('不能删除所有内容')
      return
    }
    const own = session
    mode.value = 'cutting'
    try {
      const reply = await invoke<{ videoPath: string; subtitlePath?: string | null; outputDuration: number }>('execute_oral_pipeline_cut', {
        videoPath: sourcePath.value,
        originalName: fileName.value,
        outputDir: folder,
        words,
        deletedIndices: [...selection.value].filter((index) => index < words.length).sort((a, b) => a - b),
        options: { ...options.value },
      })
      if (own !== session) return
      resultPath.value = reply.videoPath
      mode.value = 'ready'
      const seconds = Number(reply.outputDuration) || 0
      ElMessage.success(`精剪完成，成片 ${seconds.toFixed(1)} 秒${reply.subtitlePath ? '，已同步生成对齐字幕' : ''}`)
    } catch (error) {
      if (own !== session) return
      const text = errorMessageOf(error)
      ElMessage.error(`剪辑失败: ${text.toLowerCase().includes('ffmpeg') ? FFMPEG_FAILED_TEXT : text}`)
      mode.value = 'ready'
    }
  }

  async function openFolder() {
    const target = resultPath.value || sourcePath.value
    if (!target) {
      ElMessage.warning('请先导入视频')
      return
    }
    try {
      await invoke('reveal_path_in_folder_local', { path: target })
    } catch (error) {
      ElMessage.error(`无法打开文件夹：${errorMessageOf(error) || '未知错误'}`)
    }
  }

  function onPlayerLoaded(seconds: number) {
    if (Number.isFinite(seconds) && seconds > 0) duration.value = Math.max(seconds, lastWordEnd(workingWords.value))
  }

  return {
    mode, sourcePath, fileName, previewUrl, resultPath, duration, currentTime, asrWords, workingWords, selection, skipIntervals,
    appliedSteps, breathRanges, runningStep, summaryText, options, processingDialog, outputFolder, deleted, deletedTimeRanges,
    hasVideo, allApplied, recognitionFailure,
    importVideo, startImport, retryRecognition, cancelImport, runSteps, smartClean, chooseOutputFolder, executeCut, openFolder, reset, onPlayerLoaded,
  }
}
