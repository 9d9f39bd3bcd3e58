// The video converter page: a list of local videos converted one after the
// other into the chosen format; a failed file does not stop the batch.
import { computed, ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dirname, errorOf, pickFiles, pickFolder, useOutputFolder } from '@/shared/useToolFiles'

export type TargetFormat = 'mp4' | 'mov' | 'mkv' | 'webm' | 'avi' | 'gif'
export type Quality = 'high' | 'medium' | 'low'

export const TARGET_FORMATS: { value: TargetFormat; label: string; hint: string }[] = [
  { value: 'mp4', label: 'MP4', hint: '最通用，形象视频仅支持此格式' },
  { value: 'mov', label: 'MOV', hint: '苹果设备常用' },
  { value: 'mkv', label: 'MKV', hint: '高清片源常用' },
  { value: 'webm', label: 'WebM', hint: '网页视频格式' },
  { value: 'avi', label: 'AVI', hint: '老式设备兼容' },
  { value: 'gif', label: 'GIF', hint: '动图，无声音' },
]
export const WIDTH_CHOICES: { value: number; label: string }[] = [
  { value: 0, label: '原样' }, { value: 960, label: '960 宽' }, { value: 1280, label: '1280 宽' }, { value: 1920, label: '1920 宽' },
  { value: -1, label: '自定义' },
]
export const FPS_CHOICES: { value: number; label: string }[] = [
  { value: 0, label: '原样' }, { value: 24, label: '24' }, { value: 30, label: '30' }, { value: 60, label: '60' },
]
export const QUALITY_CHOICES: { value: Quality; label: string }[] = [
  { value: 'high', label: '高' }, { value: 'medium', label: '中' }, { value: 'low', label: '低（文件小）' },
]

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'mkv', 'avi', 'webm', 'flv', 'wmv', 'm4v', 'ts', 'mpg', 'mpeg', '3gp', 'gif']

export interface VideoProbeInfo {
  success?: boolean
  filePath?: string
  format?: string
  videoCodec?: string
  width?: number
  height?: number
  durationMs?: number
  sizeBytes?: number
  hasAudio?: boolean
}

export interface ConverterEntry {
  path: string
  name: string
  info: VideoProbeInfo | null
  state: 'idle' | 'processing' | 'done' | 'error'
  output: string
  error: string
}

export interface ConvertSettings {
  format: TargetFormat
  widthChoice: number
  customWidth: number
  fpsChoice: number
  quality: Quality
  keepAudio: boolean
  outputFolder: string
}

/** The arguments of one conversion. */
export function convertArguments(inputPath: string, settings: ConvertSettings) {
  const gif = settings.format === 'gif'
  let width: number | null = null
  if (settings.widthChoice === -1) width = Math.max(16, Math.round(Number(settings.customWidth) || 0))
  else if (settings.widthChoice !== 0) width = settings.widthChoice
  const fps = gif ? (settings.fpsChoice === 0 ? 15 : settings.fpsChoice) : settings.fpsChoice === 0 ? null : settings.fpsChoice
  return {
    inputPath, outputFormat: settings.format, outputDir: settings.outputFolder || null, width, fps, quality: settings.quality,
    keepAudio: settings.keepAudio && !gif,
  }
}

export function formatProbeDuration(milliseconds: unknown): string {
  const value = Number(milliseconds)
  if (!Number.isFinite(value) || value <= 0) return '—'
  const seconds = Math.round(value / 1000)
  return seconds < 60 ? `${seconds}秒` : `${Math.floor(seconds / 60)}分${seconds % 60}秒`
}

export function formatProbeSize(bytes: unknown): string {
  const value = Number(bytes)
  if (!Number.isFinite(value) || value <= 0) return '—'
  if (value < 1024) return `${value} B`
  if (value < 1048576) return `${(value / 1024).toFixed(1)} KB`
  if (value < 1024 ** 3) return `${(value / 1048576).toFixed(1)} MB`
  return `${(value / 1024 ** 3).toFixed(2)} GB`
}

export const formatResolution = (info: VideoProbeInfo | null | undefined) => (info?.width ? `${info.width} × ${info.height ?? 0}` : '—')

const lastComponent = (path: string) => path.split(/[\\/]/).pop() ?? path

export interface ConverterServices {
  pickFiles: () => Promise<string[]>
  pickFolder: () => Promise<string | null>
  dirname: (path: string) => Promise<string>
}

export const defaultConverterServices: ConverterServices = {
  pickFiles: () => pickFiles({ name: '视频文件', extensions: VIDEO_EXTENSIONS }, true),
  pickFolder,
  dirname,
}

export function useVideoConverter(options: { services?: Partial<ConverterServices> } = {}) {
  const services: ConverterServices = { ...defaultConverterServices, ...options.services }

  const entries = ref<ConverterEntry[]>([])
  const selectedIndex = ref(0)
  const format = ref<TargetFormat>('mp4')
  const widthChoice = ref(0)
  const customWidth = ref(1920)
  const fpsChoice = ref(0)
  const quality = ref<Quality>('medium')
  const keepAudio = ref(true)
  const busy = ref(false)
  const statusText = ref('')

  const selected = computed(() => entries.value[selectedIndex.value] ?? null)
  const { outputFolder, followSource, chooseOutputFolder, openOutputFolder } = useOutputFolder({
    ...services, lastOutput: () => selected.value?.output, missingText: '请先添加视频并设置输出目录', locked: () => busy.value,
  })
  const formatHint = computed(() => TARGET_FORMATS.find((entry) => entry.value === format.value)?.hint ?? '')
  const isGif = computed(() => format.value === 'gif')

  async function probeSelected() {
    const entry = selected.value
    if (!entry) return
    try {
      entry.info = await invoke<VideoProbeInfo>('probe_video_info', { inputPath: entry.path })
    } catch (error) {
      // The probe's own failure text may already lead with the same words.
      const text = errorOf(error)
      ElMessage.warning(text.startsWith('读取视频信息失败') ? text : `读取视频信息失败：${text}`)
      entry.info = null
    }
  }

  async function addVideos() {
    if (busy.value) return
    let picked: string[]
    try {
      picked = await services.pickFiles()
    } catch {
      return
    }
    if (!picked.length) return
    const known = new Set(entries.value.map((entry) => entry.path))
    const fresh: ConverterEntry[] = []
    for (const path of picked) {
      if (known.has(path)) continue
      known.add(path)
      fresh.push({ path, name: lastComponent(path), info: null, state: 'idle', output: '', error: '' })
    }
    if (!fresh.length) return void ElMessage.warning('所选文件已在列表中')
    entries.value.push(...fresh)
    selectedIndex.value = entries.value.length - 1
    await followSource(fresh[0].path)
    ElMessage.success(`已添加 ${fresh.length} 个视频`)
    await probeSelected()
  }

  function select(index: number) {
    if (busy.value || index < 0 || index >= entries.value.length) return
    selectedIndex.value = index
    void probeSelected()
  }

  async function convertAll() {
    if (busy.value) return
    if (!entries.value.length) return void ElMessage.warning('请先添加视频')
    busy.value = true
    statusText.value = `正在转换 ${entries.value.length} 个视频，请稍候...`
    const settings: ConvertSettings = {
      format: format.value, widthChoice: widthChoice.value, customWidth: customWidth.value, fpsChoice: fpsChoice.value,
      quality: quality.value, keepAudio: keepAudio.value, outputFolder: outputFolder.value,
    }
    let ok = 0
    let failed = 0
    try {
      for (const entry of entries.value) {
        entry.state = 'processing'
        entry.error = ''
        try {
          const reply = await invoke<{ outputPath?: string }>('convert_video_format', convertArguments(entry.path, settings))
          entry.output = reply?.outputPath ?? ''
          entry.state = 'done'
          ok++
        } catch (error) {
          entry.error = errorOf(error)
          entry.state = 'error'
          failed++
        }
      }
    } finally {
      busy.value = false
    }
    statusText.value = `转换完成：成功 ${ok} 个，失败 ${failed} 个`
    if (!failed) ElMessage.success(`转换完成，共 ${ok} 个文件`)
    else ElMessage.warning(`转换完成：成功 ${ok} 个，失败 ${failed} 个，详见列表`)
  }

  return {
    entries, selectedIndex, format, widthChoice, customWidth, fpsChoice, quality, keepAudio, outputFolder, busy, statusText, selected,
    formatHint, isGif, addVideos, select, chooseOutputFolder, convertAll, openOutputFolder,
  }
}
