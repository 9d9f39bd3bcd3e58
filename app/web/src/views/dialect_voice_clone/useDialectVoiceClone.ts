// The dialect clone page: the server's clone configurations, the reference
// recording (picked, or the configuration's sample), its text (typed or
// recognised), the clone job and the playable result.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog, opener } from '@/bridge/facilities'
import { apiBaseUrl, jsonAuthHeaders, makeTaskId } from '@/config/localConfig'
import { fileUrlToPath, toLocalMediaSrc } from '@/shared/mediaPaths'
import { unreportedFetch } from '@/shell/fetchHook'
import { measureAudioDuration } from '@/shared/voiceGeneration/useVoiceAgentGeneration'
import {
  AUDIO_TYPES, absoluteSampleUrl, cleanTargetText, configLabel, extensionOf, folderOf, lastComponent, normalizeConfig, normalizeLocalPath,
  type CloneConfig, type VoiceStyle,
} from './dialectText'
import {
  REFERENCE_TEXT_HINT, defaultJobServices, readReplyBody, runDialectCloneJob, type CloneJobServices, type CloneResult,
} from './dialectCloneJob'

type Json = Record<string, unknown>
export type NoticeType = 'success' | 'info' | 'warning' | 'error'

export interface Reference {
  path: string
  name: string
  previewUrl: string
  base64?: string
}

export interface DialectPageServices extends CloneJobServices {
  pageFetch: (input: string, init?: RequestInit) => Promise<Response>
  measureDuration: (url: string) => Promise<number>
  createAudio: (url: string) => HTMLAudioElement
}

export const defaultDialectServices: DialectPageServices = {
  ...defaultJobServices,
  pageFetch: (input, init) => unreportedFetch(input, init),
  measureDuration: (url) => measureAudioDuration(url),
  createAudio: (url) => new Audio(url),
}

const MIN_SAMPLE_BYTES = 512
const WAITING_STATUS = '等待导入参考音频'

const messageOf = (error: unknown): string => {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  if (error && typeof error === 'object') {
    const object = error as Json
    for (const key of ['message', 'error', 'msg']) if (typeof object[key] === 'string' && (object[key] as string).trim()) return object[key] as string
  }
  return ''
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000))
  return btoa(binary)
}

export function useDialectVoiceClone(options: { services?: Partial<DialectPageServices> } = {}) {
  const services: DialectPageServices = { ...defaultDialectServices, ...options.services }

  const configs = shallowRef<CloneConfig[]>([])
  const configId = ref('')
  const styleId = ref('')
  const reference = shallowRef<Reference | null>(null)
  const referenceDuration = ref(0)
  const referenceText = ref('')
  const targetText = ref('')
  const result = shallowRef<CloneResult | null>(null)
  const busy = ref(false)
  const extracting = ref(false)
  const loadingSample = ref(false)
  const progress = ref(0)
  const statusText = ref(WAITING_STATUS)
  const notice = shallowRef<{ type: NoticeType; text: string } | null>(null)
  const lastFolder = ref('')
  const playbackObjectUrl = ref('')
  const playingStyleId = ref('')
  let styleAudio: HTMLAudioElement | null = null

  const config = computed(() => configs.value.find((entry) => entry.id === configId.value) ?? null)
  const label = computed(() => configLabel(config.value))
  const styles = computed<VoiceStyle[]>(() => config.value?.voiceStyles ?? [])
  const needsReference = computed(() => config.value?.requiresReferenceAudio !== false)
  const cleanedTarget = computed(() => cleanTargetText(targetText.value))
  const hasReferenceAudio = computed(() => !!reference.value && (!!reference.value.path || !!reference.value.base64))
  const missingStep = computed(() => {
    if (busy.value || extracting.value || loadingSample.value) return '正在生成，请稍候'
    if (needsReference.value && !hasReferenceAudio.value) return '请先导入参考音频，或点右上角「载入示例」'
    if (needsReference.value && !referenceText.value.trim()) return REFERENCE_TEXT_HINT
    if (cleanedTarget.value.characters <= 0) return '请输入要合成的目标文本'
    return ''
  })
  const canGenerate = computed(() => !missingStep.value)
  const playableResultUrl = computed(() => playbackObjectUrl.value || result.value?.audioUrl || '')

  const setNotice = (type: NoticeType, text: string) => (notice.value = { type, text })
  const report = (value: number, text: string) => {
    progress.value = value
    statusText.value = text
  }

  function stopStylePreview() {
    styleAudio?.pause()
    styleAudio = null
    playingStyleId.value = ''
  }

  function revokePlayback() {
    if (playbackObjectUrl.value) URL.revokeObjectURL(playbackObjectUrl.value)
    playbackObjectUrl.value = ''
  }

  function clearResult() {
    revokePlayback()
    result.value = null
  }

  async function loadConfigs() {
    try {
      const response = await services.fetch(`${apiBaseUrl}/client/voice/clone-dialect/configs`, { headers: jsonAuthHeaders() })
      const reply = await readReplyBody(response)
      if (!response.ok || reply.success === false) {
        setNotice('error', (typeof reply.message === 'string' && reply.message) || `加载音色档位失败（HTTP ${response.status}）`)
        return
      }
      const list = (Array.isArray(reply.configs) ? reply.configs : []).map(normalizeConfig).filter((entry): entry is CloneConfig => !!entry)
      configs.value = list
      if (!configId.value && list.length) configId.value = list[0].id
      if (!list.length) setNotice('warning', '后台还没有启用「地方声音克隆」配置，请先到管理台模型设置里配置并启用')
    } catch (error) {
      setNotice('error', messageOf(error) || '加载音色档位失败')
    }
  }

  watch(configId, () => {
    stopStylePreview()
    styleId.value = styles.value[0]?.id ?? ''
  })
  watch(styles, (list) => {
    if (!list.some((style) => style.id === styleId.value)) styleId.value = list[0]?.id ?? ''
  })

  async function readDuration(current: Reference) {
    const seconds = await services.measureDuration(current.previewUrl)
    if (reference.value === current) referenceDuration.value = seconds
  }

  async function chooseReference() {
    let picked: string | string[] | null
    try {
      picked = await dialog.open({ multiple: false, filters: [{ name: '参考音频', extensions: ['wav', 'mp3', 'm4a', 'aac', 'flac', 'ogg', 'opus'] }] })
    } catch {
      return
    }
    const chosen = Array.isArray(picked) ? picked[0] : picked
    if (!chosen) return
    const path = normalizeLocalPath(chosen)
    const next: Reference = { path, name: lastComponent(path) || '参考音频', previewUrl: toLocalMediaSrc(path) }
    reference.value = next
    referenceDuration.value = 0
    lastFolder.value = folderOf(path)
    clearResult()
    statusText.value = '已导入参考音频，请填写对应的参考文本'
    void readDuration(next)
  }

  async function fetchSampleBytes(url: string): Promise<{ base64: string; type: string }> {
    const response = await services.pageFetch(url)
    if (!response.ok) throw new Error(`HTTP ${response.status}`)
    const bytes = new Uint8Array(await response.arrayBuffer())
    if (bytes.length < MIN_SAMPLE_BYTES) throw new Error(`内容过小（${bytes.length} 字节）`)
    const type = (response.headers.get('content-type') ?? '').split(';')[0].trim() || 'audio/wav'
    return { base64: bytesToBase64(bytes), type }
  }

  async function loadSample() {
    const current = config.value
    if (!current) return void ElMessage.warning('请先选择一个音色档位')
    if (!current.sampleAudioUrl) return void ElMessage.warning('该档位还没有配置示例音频，可手动导入参考音频，或在管理台填写示例音频地址')
    loadingSample.value = true
    report(10, '正在载入示例音频...')
    try {
      const url = absoluteSampleUrl(current.sampleAudioUrl)
      report(20, '正在获取示例音频...')
      let fetched: { base64: string; type: string } | null = null
      let path = ''
      const reasons: string[] = []
      try {
        fetched = await fetchSampleBytes(url)
      } catch (error) {
        reasons.push(`网页抓取失败：${messageOf(error) || '未知错误'}`)
        report(45, '正在下载示例音频...')
        try {
          const downloaded = (await invoke<Json>('download_remote_audio_local', { audioUrl: url, extension: '' })) ?? {}
          path = normalizeLocalPath(downloaded.filePath)
          if (downloaded.success !== true || !path) throw new Error(messageOf(downloaded) || '未返回本地文件路径')
        } catch (downloadError) {
          reasons.push(`本机下载失败：${messageOf(downloadError) || '未知错误'}`)
          throw new Error(`示例音频获取失败（${reasons.join('；')}）　地址：${url}`)
        }
      }
      const extension = extensionOf(path) || (/flac/i.test(fetched?.type ?? '') ? 'flac' : /mpeg|mp3/i.test(fetched?.type ?? '') ? 'mp3' : 'wav')
      const previewUrl = fetched ? `data:${AUDIO_TYPES[extension] ?? 'audio/wav'};base64,${fetched.base64}` : toLocalMediaSrc(path)
      const next: Reference = { path, name: `${label.value}·示例.${extension}`, previewUrl, base64: fetched?.base64 }
      reference.value = next
      referenceDuration.value = 0
      if (path) lastFolder.value = folderOf(path)
      void readDuration(next)
      referenceText.value = current.sampleRefText
      clearResult()
      report(100, '示例音频已就绪')
      statusText.value = '示例已载入，请输入要合成的内容'
      if (current.sampleRefText) setNotice('success', `${label.value} 示例已载入：参考音频与参考文本都填好了，直接写目标文本即可`)
      else setNotice('warning', '示例音频已载入，但后台没填示例参考文本，请手动补齐（参考文本会影响克隆质量）')
    } catch (error) {
      const text = messageOf(error) || '载入示例失败'
      statusText.value = text
      setNotice('error', text)
    } finally {
      loadingSample.value = false
    }
  }

  async function extractReferenceText() {
    const current = reference.value
    if (!current) return void ElMessage.warning('请先导入参考音频')
    if (!current.path) return void ElMessage.info('当前是示例音频，参考文本已自动填好，无需再识别')
    extracting.value = true
    report(5, '正在识别参考文本...')
    try {
      if (!referenceDuration.value) await readDuration(current)
      report(15, '正在准备参考音频...')
      const fileName = lastComponent(current.path) || 'reference.wav'
      const uploaded = (await invoke<Json>('upload_client_media_local', { filePath: fileUrlToPath(current.path), fileName, mediaType: 'audio' })) ?? {}
      const url = [uploaded.signedUrl, uploaded.url, uploaded.fileUrl, uploaded.ossUrl].find((value) => typeof value === 'string' && value.trim()) as string | undefined
      if (uploaded.success !== true || !url) throw new Error(messageOf(uploaded) || '参考音频处理失败，无法进行识别')
      report(50, '正在识别参考文本...')
      const response = await services.fetch(`${apiBaseUrl}/client/vendor/call/asr`, {
        method: 'POST', headers: jsonAuthHeaders(),
        body: JSON.stringify({ videoUrl: url, durationSeconds: referenceDuration.value, taskId: makeTaskId('dialect-voice-clone-asr') }),
      })
      const reply = await readReplyBody(response)
      if (!response.ok || reply.success === false) throw new Error(messageOf(reply) || `识别参考文本失败（HTTP ${response.status}）`)
      const nested = reply.result && typeof reply.result === 'object' ? (reply.result as Json) : {}
      const text = String((typeof reply.text === 'string' && reply.text) || (typeof nested.text === 'string' && nested.text) || '').trim()
      if (!text) throw new Error('没有识别出文本，请换一段更清晰的参考音频')
      if (reference.value !== current) return
      referenceText.value = text
      report(100, '参考文本识别完成')
      setNotice('success', '参考文本已自动填充，请核对是否与音频一致')
      statusText.value = '参考文本已自动填充，可继续下一步'
    } catch (error) {
      const text = messageOf(error) || '识别参考文本失败'
      statusText.value = text
      setNotice('error', text)
    } finally {
      extracting.value = false
    }
  }

  function previewStyle(style: VoiceStyle) {
    if (playingStyleId.value === style.id) return stopStylePreview()
    stopStylePreview()
    const source = style.previewAudioUrl || config.value?.sampleAudioUrl || ''
    if (!source) return setNotice('warning', `「${style.label}」还没有配置试听音频，可以在管理台补上`)
    let url: string
    try {
      url = absoluteSampleUrl(source)
    } catch (error) {
      return setNotice('error', messageOf(error))
    }
    const audio = services.createAudio(url)
    styleAudio = audio
    playingStyleId.value = style.id
    audio.addEventListener('ended', () => styleAudio === audio && stopStylePreview())
    audio.addEventListener('error', () => {
      if (styleAudio !== audio) return
      stopStylePreview()
      setNotice('error', '试听音频加载失败，请稍后再试')
    })
    audio.play().catch(() => {
      if (styleAudio !== audio) return
      stopStylePreview()
      setNotice('error', '试听音频加载失败，请稍后再试')
    })
  }

  async function generate() {
    if (busy.value || extracting.value || loadingSample.value) return
    if (needsReference.value && !hasReferenceAudio.value) return void ElMessage.warning('请先导入参考音频')
    if (needsReference.value && !referenceText.value.trim()) return void ElMessage.warning(REFERENCE_TEXT_HINT)
    const cleaned = cleanedTarget.value
    if (cleaned.characters <= 0) return void ElMessage.warning('请输入要合成的目标文本')
    const current = config.value
    if (!current) return void ElMessage.warning('请先在管理台启用一个地方声音克隆配置')
    if (cleaned.removed > 0) setNotice('info', `已自动忽略 ${cleaned.removed} 个表情/特殊符号（它们不会被朗读，留在文案里会让合成音频出现杂音）`)
    busy.value = true
    report(3, '准备开始克隆...')
    clearResult()
    try {
      result.value = await runDialectCloneJob({
        configId: current.id, referencePath: reference.value?.path ?? '', referenceBase64: reference.value?.base64 ?? '',
        referenceText: referenceText.value, targetText: cleaned.text, styleId: styleId.value,
      }, report, services)
      setNotice('success', '地方声音克隆完成')
    } catch (error) {
      const text = messageOf(error) || '地方声音克隆失败'
      statusText.value = text
      setNotice('error', text)
    } finally {
      busy.value = false
    }
  }

  async function onResultPlaybackError() {
    const current = result.value
    if (!current) return
    // The blob of the local file failing too leaves nothing else to try.
    if (!current.filePath || playbackObjectUrl.value) return playbackFailed()
    try {
      const base64 = await invoke<string>('read_file_as_base64', { filePath: current.filePath })
      const binary = atob(base64)
      const bytes = new Uint8Array(binary.length)
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
      const type = AUDIO_TYPES[extensionOf(current.filePath)] ?? 'audio/mpeg'
      if (result.value !== current) return
      playbackObjectUrl.value = URL.createObjectURL(new Blob([bytes], { type }))
      statusText.value = '克隆完成，可直接试听'
      setNotice('success', '已改用本地文件直接播放（音频本地缓存路径不在白名单时会出现这种情况）')
    } catch {
      playbackFailed()
    }
  }

  function playbackFailed() {
    statusText.value = '克隆已完成，但试听音频加载失败'
    setNotice('error', '音频加载失败（播放器会显示 0:00）：请点「打开文件夹」确认文件是否存在且能播放；文件正常仍无法试听时，重启应用后重试。')
  }

  async function openFolder(rawPath: string) {
    const path = normalizeLocalPath(rawPath)
    if (path) {
      try {
        await invoke('reveal_path_in_folder_local', { path })
        return
      } catch {
        // try the next way
      }
      try {
        await opener.openPath(folderOf(path) || path)
        return
      } catch {
        // try the next way
      }
    }
    try {
      await invoke('open_generated_voice_clone_folder_local', { input: {} })
    } catch {
      if (path) setNotice('error', '打开文件夹失败')
      else setNotice('warning', '暂无可打开的文件位置')
    }
  }

  function clear() {
    if (busy.value) return
    reference.value = null
    referenceDuration.value = 0
    referenceText.value = ''
    targetText.value = ''
    clearResult()
    progress.value = 0
    statusText.value = WAITING_STATUS
  }

  onMounted(() => void loadConfigs())
  onBeforeUnmount(() => {
    revokePlayback()
    stopStylePreview()
  })

  return {
    configs, configId, styleId, reference, referenceDuration, referenceText, targetText, result, busy, extracting, loadingSample, progress,
    statusText, notice, lastFolder, playbackObjectUrl, playingStyleId, config, label, styles, needsReference, cleanedTarget, missingStep,
    canGenerate, playableResultUrl, hasReferenceAudio,
    loadConfigs, chooseReference, loadSample, extractReferenceText, previewStyle, generate, onResultPlaybackError, openFolder, clear,
  }
}
