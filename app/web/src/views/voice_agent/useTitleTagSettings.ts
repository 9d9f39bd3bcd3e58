// The title-tag card's working copy: it follows the page's values, reports
// the user's edits, and keeps a silent history of what was settled on (one
// save 800 ms after the last change; none for a restore).
import { computed, onBeforeUnmount, reactive, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { errorText } from '@/shell/clientErrors'
import { countKeywords, normalizeTags } from '@/shared/textRules'
import type { HistoryEntry } from '@/components/history/historyFormat'

export interface KeywordGroup {
  type: string
  label: string
  rule: string
  color: string
  enabled: boolean
  words: string
  [key: string]: unknown
}

export const DEFAULT_KEYWORD_GROUPS: readonly { type: string; label: string; rule: string; color: string }[] = [
  { type: 'focus', label: '重点词', rule: '核心名词、产品名、场景词', color: '#6f8cff' },
  { type: 'description', label: '描述词', rule: '形容词、卖点词、风格词', color: '#22c55e' },
  { type: 'action', label: '行动词', rule: '动作词、互动引导词', color: '#f97316' },
  { type: 'emotion', label: '情感词', rule: '情绪、感受、氛围词', color: '#ec4899' },
]

export interface TitleTagProps {
  collapsed?: boolean
  title?: string
  subtitle?: string
  tags?: string
  description?: string
  keywords?: Partial<KeywordGroup>[]
  content?: string
  isGenerating?: boolean
  isTaskRunning?: boolean
  workflowId?: string
  pageType?: string
}

export interface TitleTagEmit {
  (event: 'generate-keywords'): void
  (event: 'update:title' | 'update:subtitle' | 'update:tags' | 'update:description', value: string): void
  (event: 'update:keywords', groups: KeywordGroup[]): void
  (event: 'clear-keywords'): void
}

export const TITLE_TAG_SAVE_DELAY_MS = 800
export const TAGS_TRUNCATED = '标签最多 5 个，已自动截断'
const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value))

/** The groups as the card keeps them: `enabled` explicit, words as text; the defaults for none. */
export function keywordGroupsOf(list: unknown): KeywordGroup[] {
  const groups = Array.isArray(list) ? list.filter((item) => item && typeof item === 'object') : []
  if (!groups.length) return DEFAULT_KEYWORD_GROUPS.map((group) => ({ ...group, enabled: true, words: '' }))
  return groups.map((group: Record<string, unknown>) => ({
    ...group,
    type: text(group.type),
    label: text(group.label),
    rule: text(group.rule),
    color: text(group.color),
    enabled: group.enabled !== false,
    words: Array.isArray(group.words) ? group.words.map(text).join('\n') : text(group.words),
  }))
}

const sameGroups = (a: KeywordGroup[], b: KeywordGroup[]) => JSON.stringify(a) === JSON.stringify(b)
const tagCount = (value: string) => value.split(/[，,、;；]+/).map((part) => part.trim()).filter(Boolean).length

export function useTitleTagSettings(props: TitleTagProps, emit: TitleTagEmit) {
  const state = reactive({
    generatedTitle: text(props.title),
    generatedSubtitle: text(props.subtitle),
    generatedTags: normalizeTags(props.tags),
    generatedDescription: text(props.description),
    keywords: keywordGroupsOf(props.keywords),
  })
  const enabledGroups = computed(() => state.keywords.filter((group) => group.enabled))
  const firstType = () => enabledGroups.value[0]?.type ?? state.keywords[0]?.type ?? 'focus'
  const activeType = ref(firstType())
  watch(
    () => state.keywords.map((group) => `${group.type}:${group.enabled}`).join('|'),
    () => {
      if (!enabledGroups.value.some((group) => group.type === activeType.value)) activeType.value = firstType()
    },
  )
  const activeGroup = computed(() => state.keywords.find((group) => group.type === activeType.value && group.enabled) ?? null)
  const keywordCount = computed(() => state.keywords.reduce((sum, group) => sum + countKeywords(group.words), 0))

  // Saving.
  let timer: ReturnType<typeof setTimeout> | null = null
  let restoring = false
  const cancelSave = () => {
    if (timer) clearTimeout(timer)
    timer = null
  }
  function scheduleSave() {
    if (restoring) return
    cancelSave()
    timer = setTimeout(() => {
      timer = null
      void saveNow()
    }, TITLE_TAG_SAVE_DELAY_MS)
  }
  onBeforeUnmount(cancelSave)

  async function saveNow() {
    const title = state.generatedTitle.trim()
    const tags = state.generatedTags.trim()
    const description = state.generatedDescription.trim()
    const keywords = state.keywords.map((group) => ({ ...group }))
    if (!title && !tags && !description && !keywords.some((group) => group.words.trim())) return
    const input: Record<string, unknown> = {
      title: title || tags || '标题标签历史',
      inputJson: { content: text(props.content) },
      outputJson: { title, tags, description, keywords, summary: [title, tags].filter(Boolean).join(' / ') },
    }
    const workflowId = text(props.workflowId).trim()
    if (workflowId) input.workflowId = workflowId
    try {
      // Saved under the page type it is listed under, so the card's history shows its own entries.
      await invoke('save_title_tag_history_local', { input, pageType: pageTypeOf() })
    } catch {
      // The automatic save is silent, also when it fails.
    }
  }

  const pageTypeOf = () => text(props.pageType).trim() || 'voice_agent'

  // Following the page.
  watch(() => props.title, (value) => {
    if (text(value) === state.generatedTitle) return
    state.generatedTitle = text(value)
    scheduleSave()
  })
  watch(() => props.subtitle, (value) => {
    state.generatedSubtitle = text(value)
  })
  watch(() => props.tags, (value) => {
    const tags = normalizeTags(value)
    if (tags === state.generatedTags) return
    state.generatedTags = tags
    scheduleSave()
  })
  watch(() => props.description, (value) => {
    if (text(value) === state.generatedDescription) return
    state.generatedDescription = text(value)
    scheduleSave()
  })
  watch(() => props.keywords, (value) => {
    const groups = keywordGroupsOf(value)
    if (sameGroups(groups, state.keywords)) return
    state.keywords = groups
    scheduleSave()
  }, { deep: true })

  // The user's edits.
  const copyGroups = () => state.keywords.map((group) => ({ ...group }))

  function editTitle(value: string) {
    state.generatedTitle = value
    emit('update:title', value)
    scheduleSave()
  }
  function editSubtitle(value: string) {
    state.generatedSubtitle = value
    emit('update:subtitle', value)
  }
  /** While typing, the field keeps what is typed; the tags rule applies when the entry is committed. */
  function typeTags(value: string) {
    state.generatedTags = value
  }
  function commitTags(value: string = state.generatedTags) {
    const tags = normalizeTags(value)
    if (tagCount(value) > tags.split(', ').filter(Boolean).length) ElMessage.warning(TAGS_TRUNCATED)
    state.generatedTags = tags
    emit('update:tags', tags)
    scheduleSave()
  }
  function editDescription(value: string) {
    state.generatedDescription = value
    emit('update:description', value)
    scheduleSave()
  }
  function editWords(value: string) {
    const group = activeGroup.value
    if (!group) return
    group.words = value
    emit('update:keywords', copyGroups())
    scheduleSave()
  }

  function generateKeywords() {
    if (!text(props.content).trim() && !state.generatedTitle.trim() && !state.generatedTags.trim()) {
      ElMessage.warning('请先撰写文案，再生成分类关键词')
      return
    }
    emit('generate-keywords')
  }

  function clearKeywords() {
    for (const group of state.keywords) group.words = ''
    emit('update:keywords', copyGroups())
    emit('clear-keywords')
  }

  // History.
  const historyOpen = ref(false)
  const historyLoading = ref(false)
  const histories = shallowRef<HistoryEntry[]>([])
  let loadRun = 0
  async function loadHistory() {
    const run = ++loadRun
    historyLoading.value = true
    try {
      const list = await invoke<HistoryEntry[]>('list_title_tag_history_local', { limit: 80, pageType: pageTypeOf() })
      if (run === loadRun) histories.value = Array.isArray(list) ? list : []
    } catch (error) {
      if (run === loadRun) ElMessage.error(errorText(error) || '加载标题标签历史失败')
    } finally {
      if (run === loadRun) historyLoading.value = false
    }
  }
  function openHistory() {
    historyOpen.value = true
    void loadHistory()
  }

  function restoreHistory(entry: HistoryEntry, silent = false) {
    restoring = true
    // A save still waiting would record the restored values as a new entry.
    cancelSave()
    try {
      const output = (entry?.outputJson && typeof entry.outputJson === 'object' ? entry.outputJson : {}) as Record<string, unknown>
      state.generatedTitle = text(output.title)
      state.generatedDescription = text(output.description)
      const rawTags = text(output.tags)
      const tags = normalizeTags(rawTags)
      if (tagCount(rawTags) > tags.split(', ').filter(Boolean).length) ElMessage.warning(TAGS_TRUNCATED)
      state.generatedTags = tags
      if (Array.isArray(output.keywords)) {
        state.keywords = keywordGroupsOf(output.keywords)
        activeType.value = firstType()
      }
      emit('update:title', state.generatedTitle)
      emit('update:tags', state.generatedTags)
      emit('update:description', state.generatedDescription)
      emit('update:keywords', copyGroups())
    } finally {
      restoring = false
    }
    historyOpen.value = false
    if (!silent) ElMessage.success('标题标签历史已恢复')
  }

  return {
    state, activeType, enabledGroups, activeGroup, keywordCount,
    editTitle, editSubtitle, typeTags, commitTags, editDescription, editWords, generateKeywords, clearKeywords,
    historyOpen, historyLoading, histories, loadHistory, openHistory, restoreHistory, pageTypeOf,
  }
}
