// State and actions of the industry-insight page: stored tasks, the search,
// the pool and its selection, local playback, the sample history and the focus
// analysis with its rewrite dialog and hand-off. The outside world (commands,
// the model, the maker's server, messages) comes in as services so that the
// flows can be tested without the shell.
import { computed, ref, shallowRef, watch } from 'vue'
import {
  analyseVideos, handOffDetail, rewriteScripts, transcribeVideo,
  type Analysis, type ModelServices, type Plan, type RewriteScript, type TranscriptionServices,
} from './focusAnalysis'
import {
  BATCH_SIZE, DEFAULT_KEYWORD, batchOf, errorText, loadedTaskText, nextBatchIndex, normalizeCreatorAddress, replyVideoPath,
  reusableTask, searchAddressFor, searchStatusText, sourceKeyOf, storedKeywordOf, taskState, toggledSelection,
  type HotVideo, type InsightMode, type Json, type StoredTask,
} from './insightLogic'

export interface Notices {
  success: (text: string) => void
  warning: (text: string) => void
  error: (text: string) => void
}

export interface InsightServices extends ModelServices, TranscriptionServices {
  notices: Notices
  fileSrc: (path: string) => string
  dispatchHandOff: (detail: ReturnType<typeof handOffDetail>) => void
}

export interface Diagnostics {
  pageStatus: string
  pageStatusText: string
  needUserAction: boolean
  foundCount: number
  validCount: number
  missingFields: string[]
}

export function useIndustryInsight(services: InsightServices) {
  const { notices } = services
  const platform = ref('douyin')
  const mode = ref<InsightMode>('industry')
  const keyword = ref(DEFAULT_KEYWORD)
  const creatorAddress = ref('')
  const searchAddress = ref(searchAddressFor(DEFAULT_KEYWORD))
  const videos = shallowRef<HotVideo[]>([])
  const selectedIds = ref<string[]>([])
  const batchIndex = ref(0)
  const diagnostics = shallowRef<Diagnostics | null>(null)
  const statusText = ref('')
  /** Why the last search brought no videos; shown with a retry until the next search starts. */
  const searchFailure = ref('')
  const currentTaskId = ref('')
  const tasks = shallowRef<StoredTask[]>([])
  const tasksLoading = ref(false)
  const searching = ref(false)

  const analyses = shallowRef<Analysis[]>([])
  const plans = shallowRef<Plan[]>([])
  const activePlanId = ref('')
  const rewriteScriptList = shallowRef<RewriteScript[]>([])
  const generatedScript = shallowRef<Json | null>(null)
  const analysing = ref(false)
  const rewriting = ref(false)
  const rewriteDialogOpen = ref(false)
  const chosenScriptId = ref('')

  // Values set from a stored task must not trigger the reactions to a user's edit.
  let restoring = false

  const sourceFields = () => ({ mode: mode.value, keyword: keyword.value, creatorAddress: creatorAddress.value, searchAddress: searchAddress.value })
  const sourceKey = computed(() => sourceKeyOf(sourceFields()))
  const storedKeyword = computed(() => storedKeywordOf(sourceFields()))
  const batch = computed(() => batchOf(videos.value, batchIndex.value))
  const batchCount = computed(() => Math.ceil(videos.value.length / BATCH_SIZE))
  const selectedVideos = computed(() =>
    selectedIds.value.map((id) => videos.value.find((video) => video.id === id)).filter((video): video is HotVideo => !!video),
  )
  const chosenScript = computed(() => rewriteScriptList.value.find((script) => script.id === chosenScriptId.value) ?? null)

  function clearResults() {
    analyses.value = []
    plans.value = []
    activePlanId.value = ''
    rewriteScriptList.value = []
    generatedScript.value = null
  }

  watch(mode, () => {
    if (restoring) return
    searchFailure.value = ''
    videos.value = []
    selectedIds.value = []
    batchIndex.value = 0
    diagnostics.value = null
    clearResults()
  }, { flush: 'sync' })
  watch(keyword, (value) => {
    if (restoring) return
    if (value.trim()) searchAddress.value = searchAddressFor(value)
  }, { flush: 'sync' })
  watch(rewriteScriptList, (list) => {
    if (!list.some((script) => script.id === chosenScriptId.value)) chosenScriptId.value = list[0]?.id ?? ''
  })

  async function loadTasks(): Promise<StoredTask[]> {
    tasksLoading.value = true
    try {
      const reply = await services.invoke<{ tasks?: StoredTask[] }>('list_industry_hot_search_tasks')
      tasks.value = Array.isArray(reply?.tasks) ? reply.tasks : []
      return tasks.value
    } finally {
      tasksLoading.value = false
    }
  }

  async function loadTask(taskId: string, options: { silent?: boolean; skipWhenBusy?: boolean } = {}) {
    try {
      const detail = await services.invoke<Json>('get_industry_hot_search_task', { taskId })
      if (!detail?.success) {
        notices.warning('未找到对应的搜索任务')
        return false
      }
      if (options.skipWhenBusy && (searching.value || videos.value.length > 0)) return false
      const state = taskState(detail)
      // The edit reactions run synchronously and see this flag.
      restoring = true
      searchFailure.value = ''
      videos.value = state.videos
      searchAddress.value = state.searchAddress
      keyword.value = state.keyword
      mode.value = state.mode
      platform.value = state.platform
      batchIndex.value = 0
      selectedIds.value = state.selectedIds
      analyses.value = state.analyses as unknown as Analysis[]
      plans.value = state.plans as unknown as Plan[]
      rewriteScriptList.value = state.rewriteScripts as unknown as RewriteScript[]
      generatedScript.value = state.generatedScript
      activePlanId.value = state.activePlanId
      currentTaskId.value = state.taskId
      restoring = false
      if (!options.silent) notices.success(loadedTaskText(detail, state.videos.length, state.analyses.length))
      return true
    } catch (error) {
      notices.error(errorText(error, '加载搜索任务失败'))
      return false
    }
  }

  /** On mount and on refresh: the task list, and the newest task unless the page is busy. */
  async function refreshTasks() {
    try {
      const list = await loadTasks()
      if (list.length && !searching.value && videos.value.length === 0) await loadTask(list[0].id, { silent: true, skipWhenBusy: true })
    } catch {
      // Stored tasks are a convenience; the page works without them.
    }
  }

  async function storeTask(extra: Json = {}) {
    try {
      const reply = await services.invoke<Json>('save_industry_hot_search_task', {
        input: {
          platform: platform.value, insightMode: mode.value, sourceKey: sourceKey.value, sourceUrl: searchAddress.value.trim(),
          keyword: storedKeyword.value, videosJson: JSON.stringify(videos.value), ...extra,
        },
      })
      if (reply?.success) {
        currentTaskId.value = String(reply.id ?? '')
        // The task select offers what was just stored.
        await loadTasks()
      }
    } catch {
      // Storing the task never interrupts the work it records.
    }
  }

  async function search() {
    if (searching.value) return
    if (platform.value !== 'douyin') return notices.warning('当前阶段仅支持抖音，后续再接入小红书等平台')
    if (mode.value === 'creator') {
      if (!creatorAddress.value.trim()) return notices.warning('请先输入博主主页地址')
      const normalized = normalizeCreatorAddress(creatorAddress.value)
      creatorAddress.value = normalized
      searchAddress.value = normalized
    } else {
      if (!searchAddress.value.trim()) return notices.warning('请先输入抖音搜索结果页地址')
      searchFailure.value = ''
      try {
        const list = await loadTasks()
        const reuse = reusableTask(list, platform.value, mode.value, sourceKey.value, searchAddress.value)
        if (reuse && (await loadTask(reuse.id, { silent: true }))) {
          notices.success(`已从最新历史加载：${reuse.keyword || reuse.sourceKey}，无需重新抓取`)
          return
        }
      } catch {
        // A failed look-up just means a fresh search.
      }
    }
    searching.value = true
    clearResults()
    diagnostics.value = null
    searchFailure.value = ''
    statusText.value = searchStatusText(mode.value, keyword.value)
    try {
      const reply = await services.invoke<Json>('industry_hot_search_videos', {
        input: {
          searchUrl: searchAddress.value.trim(), limit: 24, offset: 0,
          keyword: mode.value === 'creator' ? '博主主页' : keyword.value.trim(),
        },
      })
      videos.value = Array.isArray(reply?.videos) ? (reply.videos as HotVideo[]) : []
      diagnostics.value = {
        pageStatus: String(reply?.pageStatus ?? ''),
        pageStatusText: String(reply?.pageStatusText ?? ''),
        needUserAction: reply?.needUserAction === true,
        foundCount: Number(reply?.foundCount ?? 0),
        validCount: Number(reply?.validCount ?? 0),
        missingFields: Array.isArray(reply?.missingFields) ? (reply.missingFields as unknown[]).map(String) : [],
      }
      selectedIds.value = []
      batchIndex.value = 0
      if (videos.value.length) {
        notices.success('已提取热门视频列表')
        await storeTask()
      } else {
        notices.warning(diagnostics.value.pageStatusText || '未抓取到视频，请根据状态提示处理后重试')
        searchFailure.value = diagnostics.value.pageStatusText || '未抓取到视频，请根据状态提示处理后重试'
      }
      statusText.value = ''
    } catch (error) {
      notices.error(errorText(error, '热门视频提取失败'))
      searchFailure.value = errorText(error, '热门视频提取失败')
      statusText.value = ''
    } finally {
      searching.value = false
    }
  }

  function nextBatch() {
    batchIndex.value = nextBatchIndex(videos.value.length, batchIndex.value)
  }

  function toggle(video: HotVideo) {
    const next = toggledSelection(selectedIds.value, video.id)
    if (!next) return notices.warning('最多选择 6 个视频进行重点分析')
    selectedIds.value = next
    generatedScript.value = null
  }

  async function openLogin() {
    try {
      await services.invoke('open_douyin_auth_window')
      notices.success('已打开抖音登录窗口，登录完成后请关闭该窗口，再回到本页重新抓取')
    } catch (error) {
      notices.error(errorText(error, '打开抖音登录窗口失败'))
    }
  }

  // Local playback.
  const player = ref({ open: false, loading: false, video: null as HotVideo | null, source: '', message: '' })
  async function playLocally(video: HotVideo) {
    player.value = { open: true, loading: false, video, source: '', message: '' }
    if (video.url.includes('/video/mock-')) {
      player.value.message = '当前是模拟视频地址，不能在线播放。请先抓取真实抖音视频。'
      return
    }
    player.value.loading = true
    player.value.message = '正在解析真实视频地址并缓存到本地...'
    try {
      const reply = await services.invoke<Json>('extract_text_from_video', { url: video.url, videoPath: null, text: null, skipAsr: true, cookiesFile: null })
      const path = replyVideoPath(reply)
      if (path) {
        player.value.source = /^https?:\/\//i.test(path) ? path : services.fileSrc(path)
        player.value.message = ''
      } else {
        player.value.message = String(reply?.error || '') || '没有解析到可播放的视频地址'
      }
    } catch (error) {
      player.value.message = errorText(error, '没有解析到可播放的视频地址')
    } finally {
      player.value.loading = false
    }
  }

  // Sample history.
  const history = ref({ open: false, loading: false, query: '', records: [] as Json[], loaded: false })
  async function loadHistory() {
    history.value.loading = true
    try {
      const reply = await services.invoke<{ records?: Json[] }>('list_industry_hot_video_samples', { input: { keyword: history.value.query.trim(), limit: 120 } })
      history.value.records = Array.isArray(reply?.records) ? reply.records : []
    } catch (error) {
      notices.error(errorText(error, '加载历史记录失败'))
    } finally {
      history.value.loading = false
      history.value.loaded = true
    }
  }
  function openHistory() {
    history.value.open = true
    if (!history.value.loaded) void loadHistory()
  }

  // Focus analysis.
  function replaceVideo(next: HotVideo) {
    videos.value = videos.value.map((video) => (video.id === next.id ? next : video))
  }

  async function focusAnalysis() {
    if (analysing.value) return
    if (!selectedVideos.value.length) return notices.warning('请先勾选感兴趣的视频')
    analysing.value = true
    clearResults()
    rewriteDialogOpen.value = false
    try {
      const transcribed = await Promise.all(selectedVideos.value.map((video) => transcribeVideo(video, services, replaceVideo)))
      const result = await analyseVideos(transcribed, services)
      analyses.value = result.analyses
      plans.value = result.plans
      activePlanId.value = result.plans[0]?.id ?? ''
      rewriting.value = true
      rewriteDialogOpen.value = true
      try {
        rewriteScriptList.value = await rewriteScripts(transcribed, result.plans, '', services)
      } finally {
        rewriting.value = false
      }
      try {
        const saved = await services.invoke<Json>('save_industry_hot_video_samples', {
          input: {
            platform: platform.value, insightMode: mode.value, sourceKey: sourceKey.value, sourceUrl: searchAddress.value.trim(),
            keyword: storedKeyword.value, videos: transcribed.map(sampleOf), analysisJson: result,
          },
        })
        if (Number(saved?.savedCount ?? 0) !== 0) statusText.value = `已将 ${saved.savedCount} 个视频样本保存到本地知识库`
      } catch (error) {
        notices.warning(`保存视频样本失败：${errorText(error, '')}`)
      }
      await storeTask({
        analysesJson: JSON.stringify(analyses.value), plansJson: JSON.stringify(plans.value),
        rewriteScriptsJson: JSON.stringify(rewriteScriptList.value), generatedScriptJson: JSON.stringify(generatedScript.value ?? {}),
        selectedIdsJson: JSON.stringify(selectedIds.value),
      })
      notices.success(result.source === 'llm' ? '已完成 AI 重点分析' : '已生成模拟分析结果')
    } finally {
      analysing.value = false
    }
  }

  function confirmScript() {
    const script = chosenScript.value
    if (!script) return
    rewriteDialogOpen.value = false
    services.dispatchHandOff(handOffDetail(script))
  }

  return {
    platform, mode, keyword, creatorAddress, searchAddress, videos, selectedIds, batchIndex, diagnostics, statusText, searchFailure, currentTaskId,
    tasks, tasksLoading, searching, analyses, plans, activePlanId, rewriteScriptList, generatedScript, analysing, rewriting,
    rewriteDialogOpen, chosenScriptId, chosenScript, sourceKey, storedKeyword, batch, batchCount, selectedVideos, player, history,
    refreshTasks, loadTask, search, nextBatch, toggle, openLogin, playLocally, loadHistory, openHistory, focusAnalysis, confirmScript,
  }
}

/** The fields of a video that the sample table keeps (the bridge refuses others' wrong types). */
function sampleOf(video: HotVideo): Json {
  const count = (value: unknown) => (Number.isInteger(value) && Number(value) >= 0 ? Number(value) : 0)
  const text = (value: unknown) => (typeof value === 'string' ? value : '')
  return {
    id: String(video.id ?? ''), url: String(video.url ?? ''), title: text(video.title), author: text(video.author),
    authorAvatar: text(video.authorAvatar), coverUrl: text(video.coverUrl), durationText: text(video.durationText),
    publishTime: text(video.publishTime), likes: count(video.likes), comments: count(video.comments), collects: count(video.collects),
    summary: text(video.summary), transcript: text(video.transcript), videoPath: text(video.videoPath), audioPath: text(video.audioPath),
    extractionStatus: text(video.extractionStatus), extractionError: text(video.extractionError),
  }
}
