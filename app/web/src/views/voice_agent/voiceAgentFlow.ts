// The workflow page's bookkeeping, kept apart from the page so it can be
// tested against a fake task client: every stage run is one task of the
// business "VoiceAgentFlow"; a task the user stopped here is never written
// again, whatever a card reports afterwards.
import { ref, shallowRef } from 'vue'
import * as taskClient from '@/shared/tasks'
import type { TaskRecord, TaskStatus } from '@/shared/tasks'
import { splitScriptLines } from '@/shared/textRules'
import type { WritingReference } from './copyInsight'

type Json = Record<string, unknown>
export const FLOW_BIZ = 'VoiceAgentFlow'
export const TASK_LIST_LIMIT = 8
const ACTIVE = new Set(['pending', 'running', 'retrying', 'paused'])
export const isActiveTask = (task: TaskRecord) => ACTIVE.has(task.status)

export const STATUS_LABELS: Record<string, string> = {
  pending: '等待中', running: '执行中', success: '已完成', failed: '失败', canceled: '已停止', retrying: '重试中', paused: '已暂停',
}
export const statusLabel = (status: unknown) => (status ? STATUS_LABELS[String(status)] ?? String(status) : '未知')

/** Why a failed or stopped task ended: its error's message, else its status message. */
export function taskEndReason(task: { status?: unknown; errorJson?: unknown; statusMsg?: unknown }): string {
  if (task.status !== 'failed' && task.status !== 'canceled') return ''
  let error = task.errorJson
  if (typeof error === 'string') {
    try {
      error = JSON.parse(error)
    } catch {
      // A plain text is the reason itself.
    }
  }
  const message = error && typeof error === 'object' ? (error as Record<string, unknown>).message : error
  const text = typeof message === 'string' ? message.trim() : ''
  return text || (typeof task.statusMsg === 'string' ? task.statusMsg.trim() : '')
}

export type TaskClient = Pick<typeof taskClient, 'createTask' | 'updateTaskStatus' | 'getTask' | 'listTasks' | 'cancelTask' | 'retryTask' | 'deleteTask' | 'clearTasks'>

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : error && typeof error === 'object' && typeof (error as Json).message === 'string' ? String((error as Json).message) : ''

export interface TaskStartEvent {
  step?: string
  title?: string
  inputJson?: Json
  configJson?: Json
  onTaskCreated?: (taskId: string | null) => void
}

export interface Notify {
  success: (text: string) => void
  warning: (text: string) => void
  error: (text: string) => void
}

/** `base()` gives the run's shared input and configuration at the moment a task starts. */
export function useWorkflowTasks(client: TaskClient, base: () => { input: Json; config: Json }, notify: Notify) {
  const tasks = shallowRef<TaskRecord[]>([])
  const acting = ref(false)
  const pendingStarts = new Map<string, Promise<TaskRecord | null>>()
  // The task each pending start made, once it is known.
  const pendingTaskIds = new Map<string, string>()
  const taskSteps = new Map<string, string>()
  const stopped = new Set<string>()
  const suppressed = new Set<string>()

  // Reloads can overlap (an event during the first read): only the latest
  // one's answer is shown, never an older list that arrives after it.
  let reloads = 0
  async function reload() {
    const own = ++reloads
    let listed: TaskRecord[]
    try {
      listed = await client.listTasks({ biz: FLOW_BIZ, limit: TASK_LIST_LIMIT })
    } catch {
      listed = []
    }
    if (own === reloads) tasks.value = listed
  }

  async function startWorkflowTask(step: string, title: string, input: Json = {}, config: Json = {}): Promise<TaskRecord | null> {
    const shared = base()
    try {
      const task = await client.createTask({
        biz: FLOW_BIZ, title, inputJson: { ...shared.input, step, ...input }, configJson: { ...shared.config, ...config },
      })
      const running = await client.updateTaskStatus({ taskId: task.id, status: 'running', progress: 10, currentStep: title, statusMsg: '处理中' })
      taskSteps.set(task.id, step)
      void reload()
      return running ?? task
    } catch {
      return null
    }
  }

  async function finishWorkflowTask(task: TaskRecord | null, status: TaskStatus, statusMsg: string, result?: unknown, error?: unknown) {
    if (!task || stopped.has(task.id)) return
    try {
      const current = await client.getTask(task.id)
      if (!current || current.status === 'canceled' || current.status === 'paused') {
        stopped.add(task.id)
        return
      }
      await client.updateTaskStatus({
        taskId: task.id, status, progress: status === 'success' ? 100 : current.progress || 10,
        currentStep: current.title ?? task.title ?? undefined, statusMsg, resultJson: result, errorJson: error,
      })
      void reload()
    } catch {
      // Bookkeeping never stops the work it records.
    } finally {
      taskSteps.delete(task.id)
    }
  }

  function getOrStartWorkflowTask(step: string, title: string, input: Json = {}, config: Json = {}) {
    const pending = pendingStarts.get(step)
    pendingStarts.delete(step)
    pendingTaskIds.delete(step)
    return pending ?? startWorkflowTask(step, title, input, config)
  }

  function handleWorkflowTaskStart(event: TaskStartEvent) {
    const step = event?.step
    if (!step || pendingStarts.has(step)) return
    const start = startWorkflowTask(step, event.title || step, event.inputJson ?? {}, event.configJson ?? {})
    pendingStarts.set(step, start)
    void start.then((task) => {
      if (task && pendingStarts.get(step) === start) pendingTaskIds.set(step, task.id)
      event.onTaskCreated?.(task?.id ?? null)
    })
  }

  // The report of a stopped run is dropped; a start that is pending now belongs to a later run.
  async function recordCompletedWorkflowTask(step: string, title: string, result: unknown, config: Json = {}) {
    if (suppressed.delete(step)) return
    const task = await getOrStartWorkflowTask(step, title, {}, config)
    await finishWorkflowTask(task, 'success', '已完成', result)
  }

  async function recordFailedWorkflowTask(step: string, title: string, error: unknown, config: Json = {}) {
    if (suppressed.delete(step)) return
    const task = await getOrStartWorkflowTask(step, title, {}, config)
    await finishWorkflowTask(task, 'failed', '处理失败', null, { message: messageOf(error) || '未知错误' })
  }

  function handleWorkflowTaskFailed(event: { step?: string; title?: string; error?: unknown; message?: unknown; configJson?: Json }) {
    if (!event?.step) return
    return recordFailedWorkflowTask(event.step, event.title || event.step, event.error ?? event.message ?? '处理失败', event.configJson ?? {})
  }

  // Only a run that is still going reports later: its report is dropped
  // once. A finished task reports nothing more, so archiving it must not
  // swallow the next run of its step.
  function markStopped(task: TaskRecord) {
    stopped.add(task.id)
    const step = taskSteps.get(task.id) ?? (task.inputJson as Json | null)?.step
    if (typeof step !== 'string' || !step) return
    if (pendingTaskIds.get(step) === task.id) {
      pendingStarts.delete(step)
      pendingTaskIds.delete(step)
    }
    if (isActiveTask(task)) suppressed.add(step)
  }

  async function act(work: () => Promise<unknown>, done: string, fallback: string) {
    if (acting.value) return
    acting.value = true
    try {
      await work()
      await reload()
      if (done) notify.success(done)
    } catch (error) {
      notify.error(messageOf(error) || fallback)
    } finally {
      acting.value = false
    }
  }

  const stopTask = (task: TaskRecord) => {
    if (!isActiveTask(task)) return
    return act(async () => {
      markStopped(task)
      await client.cancelTask(task.id, '用户停止任务')
    }, '任务已停止', '停止任务失败')
  }
  // A task this page is running comes before an active row left over from an
  // earlier session, which nothing will ever finish.
  const stopFirstActive = () => {
    const task = tasks.value.find((entry) => isActiveTask(entry) && taskSteps.has(entry.id)) ?? tasks.value.find(isActiveTask)
    if (!task) return void notify.warning('当前没有可停止的任务')
    return stopTask(task)
  }
  const retryTask = (task: TaskRecord) => {
    if (task.status !== 'failed' && task.status !== 'canceled') return
    return act(() => client.retryTask(task.id), '任务已重新加入队列', '重试任务失败')
  }
  const archiveTask = (task: TaskRecord) =>
    act(async () => {
      markStopped(task)
      if (isActiveTask(task)) await client.cancelTask(task.id, '用户删除任务')
      await client.deleteTask(task.id)
    }, '', '删除任务失败')
  const clearAll = () => {
    if (!tasks.value.length) return void notify.warning('暂无可清理的任务记录')
    return act(async () => {
      for (const task of tasks.value) stopped.add(task.id)
      await client.clearTasks(FLOW_BIZ)
      pendingStarts.clear()
      pendingTaskIds.clear()
      taskSteps.clear()
    }, '已清理全部任务', '清理任务失败')
  }

  return {
    tasks, acting, reload, startWorkflowTask, finishWorkflowTask, getOrStartWorkflowTask, handleWorkflowTaskStart,
    recordCompletedWorkflowTask, recordFailedWorkflowTask, handleWorkflowTaskFailed, stopTask, stopFirstActive, retryTask, archiveTask, clearAll,
  }
}

export const PENDING_SCRIPT_KEY = 'voice_agent_pending_script'

export interface PendingScriptImport {
  content: string
  extracted: string
  reference: WritingReference
}

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '')

/** The script the industry view left for this page, read defensively: bad JSON or a wrong shape gives nothing. */
export function pendingScriptOf(raw: string | null): PendingScriptImport | null {
  if (!raw) return null
  let record: unknown
  try {
    record = JSON.parse(raw)
  } catch {
    return null
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) return null
  const pending = record as Json
  const script = trimmed(pending.script)
  const topic = trimmed(pending.topic) || trimmed(pending.title)
  const requirements = trimmed(pending.requirements)
  if (!script && !topic && !requirements) return null
  const scriptLines = splitScriptLines(script).join('\n')
  const requirementLines = splitScriptLines(requirements).join('\n')
  const content = pending.directToContent === true && scriptLines
    ? scriptLines
    : [topic && `主题：${topic}`, requirementLines && `补充要求：\n${requirementLines}`, scriptLines && `文案内容：\n${scriptLines}`].filter(Boolean).join('\n\n')
  const extracted = scriptLines || content
  return {
    content,
    extracted,
    reference: { id: 'video', label: trimmed(pending.title) || '行业爆款仿写文案', summary: '来自行业爆款分析的仿写文案', content: extracted, available: true } as WritingReference,
  }
}

/** The workflow id of a copy-extraction entry, wherever the entry keeps it. */
export function workflowIdOf(entry: unknown): string {
  const record = (entry && typeof entry === 'object' ? entry : {}) as Json
  const input = (record.inputJson && typeof record.inputJson === 'object' ? record.inputJson : {}) as Json
  const meta = (record.metadata && typeof record.metadata === 'object' ? record.metadata : {}) as Json
  const found = [record.workflowId, record.workflow_id, input.workflowId, input.workflow_id, meta.workflowId].find((value) => typeof value === 'string' && value.trim())
  return typeof found === 'string' ? found.trim() : ''
}

export const RESTORED_STAGES = ['copy_edit', 'voice_generate', 'video_edit', 'title_tag', 'final_video', 'cover_design', 'publish_delivery'] as const

/** Per stage, its newest step (largest updatedAt, else createdAt). */
export function newestSteps(steps: Json[]): Map<string, Json> {
  const when = (step: Json) => Number(step.updatedAt ?? step.createdAt) || 0
  const newest = new Map<string, Json>()
  for (const step of steps) {
    if (!step || typeof step !== 'object') continue
    const stage = String(step.stage ?? '')
    const held = newest.get(stage)
    if (!held || when(step) > when(held)) newest.set(stage, step)
  }
  return newest
}
