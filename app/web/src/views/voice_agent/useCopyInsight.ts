// The copy card's panels besides the extraction: benchmark creators and their
// works, the writing references built from transcript, persona and
// benchmark, the form cache that survives a restart, and the history of
// earlier extractions.
import { computed, nextTick, onBeforeUnmount, ref, shallowRef, watch, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { errorText } from '@/shell/clientErrors'
import { normalizeVideoLink } from '@/shared/videoPlatforms'
import { copyExtractTitle, entryKey, extractedTextOf, asObject, type HistoryEntry } from '@/components/history/historyFormat'
import { CACHE_KEYS, writingReferences, type CopyForm, type IpBrain, type IpWork, type WritingReference } from './copyInsight'
import type { InputMode } from './useVideoCopyExtraction'

export const MAX_BENCHMARK_CREATORS = 5
export const NO_COLLECTION_TEXT = '对标博主已添加。当前版本没有作品采集服务，不会自动抓取该博主的最新作品，可先用“视频学习”提取其作品文案'
export const NO_WORKS_TEXT = '暂无作品记录：当前版本不会自动抓取对标博主的作品'
export const CACHE_SAVE_DELAY_MS = 500

export interface CopyInsightOptions {
  form: CopyForm
  inputMode: Ref<InputMode>
  localVideo: Ref<string>
  onReferences: (references: WritingReference[]) => void
  onActiveReference: (id: string) => void
  onExtracted: (text: string) => void
  onRestored: (entry: HistoryEntry & { workflowId: string }) => void
}

type Json = Record<string, unknown>

export function useCopyInsight(options: CopyInsightOptions) {
  const { form, inputMode, localVideo } = options

  // Benchmark creators.
  const brains = shallowRef<IpBrain[]>([])
  const selectedBrainId = ref('')
  const works = shallowRef<IpWork[]>([])
  const selectedWorkId = ref('')
  const collecting = ref(false)
  const addDialogOpen = ref(false)
  const addLink = ref('')
  const selectedBrain = computed(() => brains.value.find((brain) => brain.id === selectedBrainId.value) ?? null)
  const selectedWork = computed(() => works.value.find((work) => work.id === selectedWorkId.value) ?? null)

  let worksRun = 0
  async function loadWorks() {
    const run = ++worksRun
    const brainId = selectedBrainId.value
    if (!brainId) {
      works.value = []
      selectedWorkId.value = ''
      return
    }
    try {
      const list = await invoke<IpWork[]>('load_ip_records', { brainId })
      if (run !== worksRun) return
      works.value = Array.isArray(list) ? list : []
    } catch {
      if (run !== worksRun) return
      works.value = []
    }
    if (!works.value.some((work) => work.id === selectedWorkId.value)) selectedWorkId.value = works.value[0]?.id ?? ''
  }

  let brainsRun = 0
  async function loadBrains(select?: string) {
    const run = ++brainsRun
    try {
      const list = await invoke<IpBrain[]>('load_ip_brains')
      if (run !== brainsRun) return
      brains.value = Array.isArray(list) ? list : []
    } catch {
      if (run !== brainsRun) return
      brains.value = []
    }
    const wanted = select ?? selectedBrainId.value
    selectedBrainId.value = brains.value.some((brain) => brain.id === wanted) ? wanted : brains.value[0]?.id ?? ''
    await loadWorks()
  }

  function openAddCreator() {
    if (brains.value.length >= MAX_BENCHMARK_CREATORS) {
      ElMessage.warning('最多保留 5 个对标博主，请先删除一个')
      return
    }
    addLink.value = form.videoUrl
    addDialogOpen.value = true
  }

  async function addCreator() {
    if (collecting.value) return
    const link = normalizeVideoLink(addLink.value)
    if (!link) {
      ElMessage.warning('请先输入一个对标博主主页或该博主的视频链接')
      return
    }
    collecting.value = true
    try {
      const brain = await invoke<IpBrain>('add_ip_brain', { sourceUrl: link })
      form.videoUrl = link
      await loadBrains(brain?.id)
      addDialogOpen.value = false
      // The library keeps creators and their works, but nothing here fetches a
      // creator's works from the platform: say so rather than seem to collect.
      if (works.value.length) ElMessage.success('对标博主已添加')
      else ElMessage.warning(NO_COLLECTION_TEXT)
    } catch (error) {
      ElMessage.error(errorText(error) || '添加失败')
    } finally {
      collecting.value = false
    }
  }

  async function deleteCreator(brainId: string) {
    try {
      await invoke('delete_ip_brain', { brainId })
      ElMessage.success('已删除')
      await loadBrains()
    } catch (error) {
      ElMessage.error(errorText(error) || '删除失败')
    }
  }

  function selectBrain(brainId: string) {
    if (brainId === selectedBrainId.value) return
    selectedBrainId.value = brainId
    void loadWorks()
  }

  function selectWork(workId: string) {
    selectedWorkId.value = workId
    options.onActiveReference('ip')
    ElMessage.success('已选中作品，撰写时选择 IP 学习作为依据')
  }

  // Writing references, whenever they change.
  const references = computed(() => writingReferences(form, selectedBrain.value, works.value, selectedWork.value))
  // A restore hands over its single reference; the form change it makes must not replace it.
  let keepRestoredReferences = false
  watch(references, (list) => {
    if (!keepRestoredReferences) options.onReferences(list)
  }, { deep: true })

  // The form cache: 500 ms after the last change, merged over what the cache holds.
  let cacheTimer: ReturnType<typeof setTimeout> | null = null
  let cacheReady = false
  const cached = () => ({
    videoUrl: inputMode.value === 'local' ? '' : form.videoUrl,
    localVideo: localVideo.value,
    videoType: form.videoType, copyType: form.copyType, category: form.category, industry: form.industry,
    persona: form.persona, product: form.product, sellingPoints: form.sellingPoints, price: form.price,
    otherRequirements: form.otherRequirements, targetNumber: form.targetNumber,
  })
  async function saveCache() {
    let stored: Json = {}
    try {
      stored = asObject(await invoke('load_video_copy_cache'))
    } catch {
      stored = {}
    }
    try {
      await invoke('save_video_copy_cache', { cacheJson: JSON.stringify({ ...stored, ...cached() }) })
    } catch {
      // The cache is a convenience.
    }
  }
  watch(
    () => JSON.stringify(cached()),
    () => {
      if (!cacheReady) return
      if (cacheTimer) clearTimeout(cacheTimer)
      cacheTimer = setTimeout(() => {
        cacheTimer = null
        void saveCache()
      }, CACHE_SAVE_DELAY_MS)
    },
  )
  onBeforeUnmount(() => {
    if (cacheTimer) clearTimeout(cacheTimer)
  })

  async function restoreCache() {
    try {
      const stored = asObject(await invoke('load_video_copy_cache'))
      const local = typeof stored.localVideo === 'string' ? stored.localVideo.trim() : ''
      const link = typeof stored.videoUrl === 'string' ? stored.videoUrl.trim() : ''
      if (local) {
        inputMode.value = 'local'
        localVideo.value = local
      } else if (link) {
        inputMode.value = 'url'
        form.videoUrl = link
      }
      for (const key of CACHE_KEYS) {
        if (key === 'videoUrl' || key === 'localVideo') continue
        const value = stored[key]
        if (value === undefined || value === null || value === '') continue
        if (key === 'targetNumber') {
          const number = Number(value)
          if (Number.isFinite(number)) form.targetNumber = number
        } else if (typeof value === 'string') {
          form[key] = value
        }
      }
    } catch {
      // Nothing cached or unreadable: the defaults stand.
    } finally {
      cacheReady = true
    }
  }

  // The history of earlier extractions.
  const historyOpen = ref(false)
  const historyLoading = ref(false)
  const histories = shallowRef<HistoryEntry[]>([])
  let historyRun = 0
  async function loadHistory() {
    const run = ++historyRun
    historyLoading.value = true
    try {
      const list = await invoke<HistoryEntry[]>('list_copy_extract_history_local', { limit: 80 })
      if (run !== historyRun) return
      histories.value = Array.isArray(list) ? list : []
      if (!histories.value.length) ElMessage.info('暂无文案提取历史，完成一次文案提取后会自动保存')
    } catch (error) {
      if (run !== historyRun) return
      ElMessage.error(`加载文案提取历史失败${errorText(error) ? `：${errorText(error)}` : ''}`)
    } finally {
      if (run === historyRun) historyLoading.value = false
    }
  }
  function openHistory() {
    historyOpen.value = true
    void loadHistory()
  }

  function restoreHistory(entry: HistoryEntry) {
    const text = extractedTextOf(entry)
    if (!text) {
      ElMessage.warning('这条历史没有可恢复的文案内容')
      return
    }
    const input = asObject(entry.inputJson)
    const file = String(entry.sourceFilePath ?? input.sourceFilePath ?? '').trim()
    const link = String(entry.sourceUrl ?? input.sourceUrl ?? '').trim()
    if (String(entry.sourceType ?? '') === 'local' && file) {
      inputMode.value = 'local'
      localVideo.value = file
    } else if (link) {
      inputMode.value = 'url'
      localVideo.value = ''
      form.videoUrl = link
    }
    keepRestoredReferences = true
    void nextTick(() => (keepRestoredReferences = false))
    form.extractedContent = text
    options.onExtracted(text)
    const title = copyExtractTitle(entry)
    options.onReferences([
      { id: 'video', label: title || '文案提取历史', summary: '来自第一阶段文案提取历史', content: text, available: true },
    ])
    options.onActiveReference('video')
    const workflowId = String(entry.workflowId ?? '').trim()
    options.onRestored({ ...entry, workflowId })
    historyOpen.value = false
    ElMessage.success(workflowId ? '已恢复文案提取历史，正在同步后续步骤' : '已恢复文案提取历史')
  }

  return {
    brains, selectedBrainId, works, selectedWorkId, selectedBrain, selectedWork, collecting, addDialogOpen, addLink,
    loadBrains, openAddCreator, addCreator, deleteCreator, selectBrain, selectWork,
    references, restoreCache,
    historyOpen, historyLoading, histories, loadHistory, openHistory, restoreHistory, entryKey,
  }
}
