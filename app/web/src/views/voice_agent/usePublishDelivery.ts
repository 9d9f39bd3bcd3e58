// The publish step's working state: the local platform logins, the chosen
// account per platform, the publish runs as background tasks of their own
// biz, their deletion, and the step's history.
import { computed, reactive, ref, shallowRef } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { invoke } from '@/bridge'
import { errorText } from '@/shell/clientErrors'
import { asObject, type HistoryEntry } from '@/components/history/historyFormat'
import { cancelTask, clearTasks, createTask, deleteTask, listTasks, updateTaskStatus, type TaskRecord } from '@/shared/tasks'

export const PUBLISH_BIZ = 'PublishDelivery'
export const PUBLISH_STEP = '07_publish_delivery'
export const PUBLISH_STEP_TITLE = '07 发布投递'

export interface PublishPlatform {
  key: string
  label: string
  english: string
  icon: string
}

export const PUBLISH_PLATFORMS: readonly PublishPlatform[] = [
  { key: 'douyin', label: '抖音', english: 'DOUYIN', icon: '抖' },
  { key: 'xiaohongshu', label: '小红书', english: 'XIAOHONGSHU', icon: '书' },
  { key: 'channels', label: '视频号', english: 'CHANNEL', icon: '视' },
  { key: 'kuaishou', label: '快手', english: 'KUAISHOU', icon: '快' },
]

export const platformLabel = (key: string) => PUBLISH_PLATFORMS.find((platform) => platform.key === key)?.label ?? key

const STATUS_LABELS: Record<string, string> = {
  active: '已登录',
  pending: '待验证',
  expired: '未登录',
  queued: '排队中',
  running: '发布中',
  scheduled: '已定时',
  success: '已提交',
  failed: '失败',
  manual_pending: '待手动确认',
}

export function statusLabel(status: unknown): string {
  const value = typeof status === 'string' ? status : status === null || status === undefined ? '' : String(status)
  if (!value) return '未知'
  return STATUS_LABELS[value] ?? value
}

/** The tag text split at commas (both widths), white space and "#". */
export function splitTags(text: unknown): string[] {
  if (typeof text !== 'string') return []
  return text.split(/[,，\s#]+/u).map((part) => part.trim()).filter(Boolean)
}

export interface LocalAccount {
  id: string
  platform: string
  nickname: string
  loginStatus: 'active' | 'pending' | 'expired'
  hasCookies: boolean
}

/** The one local account of a platform, from its login state (none read: logged out). */
export function localAccount(platform: string, state: unknown): LocalAccount {
  const reply = asObject(state)
  const count = Number(reply.cookie_count) || 0
  const loginStatus = reply.logged_in === true ? 'active' : count !== 0 ? 'pending' : 'expired'
  return { id: `${platform}:local`, platform, nickname: `${platformLabel(platform)}本地账号`, loginStatus, hasCookies: count !== 0 }
}

export function accountOptionLabel(account: LocalAccount): string {
  const state = account.loginStatus === 'active' ? '已登录' : account.hasCookies ? '待验证' : '未登录'
  return `${account.nickname || '未命名账号'} - ${state}`
}

export interface PublishTarget {
  platform: string
  accountId: string
}

export interface PublishResult {
  platform: string
  accountName: string
  status: string
  message: string
  success: boolean
}

export interface PublishRecord {
  title: string
  tags: string[]
  videoUrl: string
  coverUrl: string
  targets: PublishTarget[]
  scheduled: boolean
  description: string
  [key: string]: unknown
}

export interface PublishTask {
  id: string
  title: string
  status: string
  statusMsg: string
  scheduled: unknown
  publishTime: unknown
  targets: PublishTarget[]
  results: PublishResult[]
}

const objectOrEmpty = (value: unknown) => asObject(value)
const nonEmpty = (value: unknown) => (typeof value === 'string' && value ? value : '')

/** A task row as the step lists it. */
export function publishTaskOf(task: TaskRecord): PublishTask {
  const input = objectOrEmpty(task.inputJson)
  const result = objectOrEmpty(task.resultJson)
  const error = objectOrEmpty(task.errorJson)
  const list = (value: unknown) => (Array.isArray(value) ? value : null)
  return {
    id: task.id,
    title: nonEmpty(task.title) || nonEmpty(input.title) || nonEmpty(result.title) || 'Local publish',
    status: task.status,
    statusMsg: nonEmpty(task.statusMsg) || nonEmpty(error.message) || '',
    scheduled: input.scheduled ?? result.scheduled,
    publishTime: input.publishTime ?? result.publishTime,
    targets: (list(input.targets) ?? list(result.targets) ?? []) as PublishTarget[],
    results: (list(result.results) ?? []) as PublishResult[],
  }
}

export function targetLabels(task: PublishTask): string {
  return task.targets.map((target) => platformLabel(asObject(target).platform as string)).join('、') || '未选择平台'
}

export function resultLine(task: PublishTask): string {
  return task.results
    .map((result) => `${platformLabel(result.platform)}: ${result.message || statusLabel(result.status)}`)
    .join('; ')
}

const ACTIVE_STATUSES = new Set(['pending', 'running', 'retrying', 'paused'])
const DELETE_CANCEL_MESSAGE = '用户主动删除任务'

export interface PublishProps {
  collapsed?: boolean
  videoUrl?: string
  coverUrl?: string
  coverLocalPath?: string
  title?: string
  description?: string
  tags?: string
  workflowId?: string
  pageType?: string
}

export interface PublishEmit {
  (event: 'open-account-manage' | 'request-cover-design'): void
  (event: 'select-account', platform: string): void
  (event: 'task-start', payload: { step: string; title: string; inputJson: PublishRecord }): void
  (event: 'publish-success', record: PublishRecord & { task: PublishTask | null }): void
  (event: 'publish-failed', record: PublishRecord & { message: string }): void
}

const failureText = (error: unknown, fallback: string) => errorText(error) || fallback

export function usePublishDelivery(props: PublishProps, emit: PublishEmit) {
  const selection = reactive<Record<string, string>>({})
  const accounts = ref<LocalAccount[]>([])
  const accountsLoading = ref(false)
  const tasks = shallowRef<PublishTask[]>([])
  const ticked = ref<Set<string>>(new Set())
  const publishing = ref(false)
  const progressText = ref('')
  const deleting = ref(false)
  const managerOpen = ref(false)
  const activeTab = ref(PUBLISH_PLATFORMS[0].key)
  const busy = reactive<Record<string, boolean>>({})
  const historyOpen = ref(false)
  const historyLoading = ref(false)
  const histories = shallowRef<HistoryEntry[]>([])
  // The ids of tasks the user deleted: a run on one of them ends silently.
  const deletedIds = new Set<string>()

  const pageTypeOf = () => (props.pageType ?? '').trim() || 'voice_agent'
  const targets = (): PublishTarget[] =>
    Object.entries(selection).filter(([, id]) => id).map(([platform, accountId]) => ({ platform, accountId }))
  const accountsOf = (platform: string) => accounts.value.filter((account) => account.platform === platform)

  async function loadTasks() {
    try {
      const listed = (await listTasks({ biz: PUBLISH_BIZ, limit: 8 })).map(publishTaskOf)
      tasks.value = listed
      const present = new Set(listed.map((task) => task.id))
      ticked.value = new Set([...ticked.value].filter((id) => present.has(id)))
    } catch {
      tasks.value = []
      ticked.value = new Set()
    }
  }

  async function loadAccounts() {
    accountsLoading.value = true
    try {
      accounts.value = await Promise.all(
        PUBLISH_PLATFORMS.map(({ key }) =>
          invoke('get_platform_auth_status', { platform: key }).then(
            (state) => localAccount(key, state),
            () => localAccount(key, null),
          ),
        ),
      )
    } finally {
      accountsLoading.value = false
    }
  }

  function choose(platform: string, accountId: string) {
    if (accountId) selection[platform] = accountId
    else delete selection[platform]
    emit('select-account', platform)
  }

  // Account manager.
  function openManager() {
    managerOpen.value = true
    emit('open-account-manage')
    if (!accounts.value.length) void loadAccounts()
  }
  const closeManager = () => {
    managerOpen.value = false
  }
  // Listened to in the capture phase: an Escape that closes the manager must
  // not also take the page back home.
  function onKey(event: KeyboardEvent) {
    if (event.key !== 'Escape' || !managerOpen.value) return
    event.stopImmediatePropagation()
    event.preventDefault()
    closeManager()
  }

  async function withBusy(key: string, work: () => Promise<void>) {
    if (busy[key]) return
    busy[key] = true
    try {
      await work()
    } finally {
      busy[key] = false
    }
  }

  const openLogin = (platform: string) =>
    withBusy(`login:${platform}`, async () => {
      try {
        await invoke('open_platform_auth_window', { platform })
        ElMessage.success('登录窗口已打开，请在浏览器完成登录后返回此处点击检测。')
        await loadAccounts()
      } catch (error) {
        ElMessage.error(failureText(error, '打开登录页面失败'))
      }
    })

  const checkLogin = (platform: string) =>
    withBusy(`check:${platform}`, async () => {
      try {
        const state = asObject(await invoke('get_platform_auth_status', { platform }))
        if (state.logged_in === true) ElMessage.success('登录状态有效')
        else ElMessage.warning(nonEmpty(state.message) || '未检测到有效登录信息')
        await loadAccounts()
      } catch (error) {
        ElMessage.error(failureText(error, '检测登录状态失败'))
      }
    })

  function removeAccount(account: LocalAccount) {
    if (selection[account.platform] === account.id) choose(account.platform, '')
    ElMessage.info('本地登录信息已保留在磁盘上，如需刷新请重新登录。')
  }

  // Publishing.
  const coverOf = () => props.coverLocalPath || props.coverUrl || ''

  async function publish() {
    if (publishing.value) return
    const videoUrl = props.videoUrl ?? ''
    if (!videoUrl) {
      ElMessage.warning('请先生成最终视频')
      return
    }
    const cover = coverOf()
    if (!cover) {
      emit('request-cover-design')
      ElMessage.warning('请先设计封面图片')
      return
    }
    const chosen = targets()
    if (!chosen.length) {
      ElMessage.warning('请至少选择一个平台账号')
      return
    }
    const title = props.title ?? ''
    const tags = splitTags(props.tags)
    const record: PublishRecord = {
      title, tags, videoUrl, coverUrl: cover, targets: chosen, scheduled: false, description: props.description ?? '',
    }
    publishing.value = true
    emit('task-start', { step: PUBLISH_STEP, title: PUBLISH_STEP_TITLE, inputJson: record })
    let task: TaskRecord | null = null
    const gone = () => task !== null && deletedIds.has(task.id)
    try {
      task = await createTask({ biz: PUBLISH_BIZ, title: title || '本地发布', inputJson: record })
      task = await updateTaskStatus({
        taskId: task.id, status: 'running', progress: 10, currentStep: '本地发布', statusMsg: '正在执行本地发布...',
      })
      await loadTasks()
      if (gone()) return
      const results: PublishResult[] = []
      for (const target of chosen) {
        const label = platformLabel(target.platform)
        progressText.value = `正在处理${label}...`
        const reply = asObject(
          await invoke('run_local_platform_publish', {
            platform: target.platform,
            videoPath: videoUrl,
            coverPath: cover,
            title,
            description: record.description || title,
            tags,
            autoPublish: false,
            taskId: task.id,
          }),
        )
        if (gone()) return
        results.push({
          platform: target.platform,
          accountName: label,
          status: nonEmpty(reply.status) || 'success',
          message: nonEmpty(reply.message) || '本地发布完成',
          success: reply.success !== false,
        })
      }
      const status = results.every((result) => result.success) ? 'success' : 'failed'
      const updated = await updateTaskStatus({
        taskId: task.id,
        status,
        progress: status === 'success' ? 100 : 60,
        currentStep: '本地发布',
        statusMsg: results.map((result) => result.message).filter(Boolean).join('; '),
        resultJson: { ...record, results },
      })
      await loadTasks()
      ElMessage.success('发布流程已提交')
      const listed = publishTaskOf(updated)
      await saveHistory({ ...record, task: listed, results }, true)
      emit('publish-success', { ...record, task: listed })
    } catch (error) {
      const message = failureText(error, '提交发布失败')
      if (gone()) return
      if (task) {
        try {
          await updateTaskStatus({
            taskId: task.id, status: 'failed', progress: task.progress || 10, currentStep: '本地发布', statusMsg: message,
            errorJson: { message },
          })
          await loadTasks()
        } catch {
          // The run's own failure is what the user is told.
        }
      }
      emit('publish-failed', { ...record, message })
      ElMessage.error(message)
    } finally {
      publishing.value = false
      progressText.value = ''
    }
  }

  // Task list.
  const allTicked = computed(() => tasks.value.length > 0 && tasks.value.every((task) => ticked.value.has(task.id)))
  function toggleAll() {
    ticked.value = allTicked.value ? new Set() : new Set(tasks.value.map((task) => task.id))
  }
  function toggleTask(id: string, on: boolean) {
    const next = new Set(ticked.value)
    if (on) next.add(id)
    else next.delete(id)
    ticked.value = next
  }

  async function confirmed(message: string, title: string, confirmButtonText: string) {
    try {
      await ElMessageBox.confirm(message, title, { confirmButtonText, cancelButtonText: '取消', type: 'warning' })
      return true
    } catch {
      return false
    }
  }

  async function cancelActive(list: PublishTask[]) {
    for (const task of list) {
      deletedIds.add(task.id)
      if (ACTIVE_STATUSES.has(task.status)) await cancelTask(task.id, DELETE_CANCEL_MESSAGE).catch(() => undefined)
    }
  }

  async function deleteTicked() {
    const ids = [...ticked.value]
    if (!ids.length) {
      ElMessage.warning('请先选择要删除的任务')
      return
    }
    if (!(await confirmed(`确定删除选中的 ${ids.length} 条任务吗？`, '删除确认', '删除'))) return
    deleting.value = true
    try {
      // The ticks only ever hold listed tasks.
      await cancelActive(tasks.value.filter((task) => ticked.value.has(task.id)))
      for (const id of ids) await deleteTask(id)
      ticked.value = new Set()
      await loadTasks()
      ElMessage.success(`已删除 ${ids.length} 条任务`)
    } catch (error) {
      ElMessage.error(failureText(error, '删除发布任务失败'))
    } finally {
      deleting.value = false
    }
  }

  async function deleteAll() {
    const list = tasks.value
    if (!list.length) {
      ElMessage.warning('当前没有可删除的任务')
      return
    }
    if (!(await confirmed(`确定删除全部 ${list.length} 条任务吗？此操作无法撤销。`, '清空确认', '全部删除'))) return
    deleting.value = true
    try {
      await cancelActive(list)
      await clearTasks(PUBLISH_BIZ)
      tasks.value = []
      ticked.value = new Set()
      ElMessage.success('全部任务已删除')
    } catch (error) {
      ElMessage.error(failureText(error, '清空发布任务失败'))
    } finally {
      deleting.value = false
    }
  }

  // History.
  async function loadHistory() {
    historyLoading.value = true
    try {
      const reply = await invoke<unknown>('list_publish_delivery_history_local', { limit: 80, pageType: pageTypeOf() })
      histories.value = Array.isArray(reply) ? (reply as HistoryEntry[]) : []
    } catch (error) {
      ElMessage.error(failureText(error, '加载发布历史失败'))
    } finally {
      historyLoading.value = false
    }
  }
  function openHistory() {
    historyOpen.value = true
    void loadHistory()
  }

  function restoreHistory(entry: HistoryEntry, silent = false) {
    const output = asObject(entry?.outputJson)
    const input = asObject(entry?.inputJson)
    const list = Array.isArray(output.targets) ? output.targets : Array.isArray(input.targets) ? input.targets : []
    for (const key of Object.keys(selection)) delete selection[key]
    for (const item of list) {
      const target = asObject(item)
      if (nonEmpty(target.platform) && nonEmpty(target.accountId)) selection[target.platform as string] = target.accountId as string
    }
    historyOpen.value = false
    if (!silent) ElMessage.success('发布目标已恢复')
  }

  async function saveHistory(given?: Record<string, unknown> | null, silent = false) {
    const record: Record<string, unknown> = given ?? {
      title: props.title ?? '',
      tags: splitTags(props.tags),
      videoUrl: props.videoUrl ?? '',
      coverUrl: coverOf(),
      targets: targets(),
      description: props.description ?? '',
    }
    const recordTargets = Array.isArray(record.targets) ? (record.targets as PublishTarget[]) : []
    if (!nonEmpty(record.videoUrl) && !nonEmpty(record.title) && !targets().length) {
      if (!silent) ElMessage.warning('当前没有可保存的发布状态')
      return
    }
    const input: Record<string, unknown> = {
      title: nonEmpty(record.title) || '发布记录',
      inputJson: record,
      outputJson: { ...record, summary: recordTargets.map((target) => platformLabel(asObject(target).platform as string)).join(' / ') },
    }
    if (props.workflowId) input.workflowId = props.workflowId
    try {
      await invoke('save_publish_delivery_history_local', { input, pageType: pageTypeOf() })
      if (!silent) ElMessage.success('发布历史已保存')
    } catch (error) {
      if (!silent) ElMessage.error(failureText(error, '保存发布历史失败'))
    }
  }

  return {
    selection, accounts, accountsLoading, accountsOf, tasks, ticked, allTicked, publishing, progressText, deleting,
    managerOpen, activeTab, busy, historyOpen, historyLoading, histories, pageTypeOf,
    loadTasks, loadAccounts, choose, openManager, closeManager, onKey, openLogin, checkLogin, removeAccount, publish,
    toggleAll, toggleTask, deleteTicked, deleteAll, loadHistory, openHistory, restoreHistory, saveHistory,
  }
}
