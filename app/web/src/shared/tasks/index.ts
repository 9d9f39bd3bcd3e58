// The page's task client: the task registry's commands, one invoke each. A
// rejected invoke rejects with the back end's message text.

import { invoke } from '../../bridge'

export type TaskStatus = 'pending' | 'running' | 'success' | 'failed' | 'canceled' | 'retrying' | 'paused'

/** A task row as the back end sends it; times are Unix milliseconds. */
export interface TaskRecord {
  id: string
  biz: string
  title: string | null
  status: TaskStatus
  progress: number
  currentStep: string | null
  statusMsg: string | null
  inputJson: unknown
  configJson: unknown
  resultJson: unknown
  rawResultJson: unknown
  errorJson: unknown
  parentTaskId: string | null
  externalTaskId: string | null
  artifactDir: string | null
  retryCount: number
  createdAt: number
  updatedAt: number
  startedAt: number | null
  endedAt: number | null
}

export interface TaskEventRecord {
  id: number
  taskId: string
  level: string
  message: string | null
  dataJson: unknown
  createdAt: number
}

export interface TaskArtifactRecord {
  id: string
  taskId: string
  kind: string
  path: string | null
  url: string | null
  metaJson: unknown
  createdAt: number
}

export interface CreateTaskInput {
  biz: string
  title?: string
  inputJson?: unknown
  configJson?: unknown
  parentTaskId?: string
}

export interface UpdateTaskStatusInput {
  taskId: string
  status: TaskStatus
  progress?: number
  currentStep?: string
  statusMsg?: string
  resultJson?: unknown
  rawResultJson?: unknown
  errorJson?: unknown
  externalTaskId?: string
  artifactDir?: string
}

export interface TaskListFilter {
  biz?: string
  status?: string
  limit?: number
}

/** The events that carry a whole TaskRecord, and the two that do not. */
export const TASK_RECORD_EVENTS = [
  'task://created',
  'task://status',
  'task://success',
  'task://failed',
  'task://canceled',
  'task://retry',
] as const
export const TASK_DELETED_EVENT = 'task://deleted' // { taskId }
export const TASK_CLEARED_EVENT = 'task://cleared' // { biz, count }
/** Every event after which a task list should be reloaded. */
export const TASK_LIST_EVENTS = [...TASK_RECORD_EVENTS, TASK_DELETED_EVENT, TASK_CLEARED_EVENT] as const

export const DEFAULT_CANCEL_MESSAGE = '用户停止任务'

export function createTask(input: CreateTaskInput): Promise<TaskRecord> {
  return invoke<TaskRecord>('task_create', { input })
}

export function getTask(taskId: string): Promise<TaskRecord | null> {
  return invoke<TaskRecord | null>('task_get', { taskId })
}

/** Newest first; the back end lists 50 when no limit is given (at most 200). */
export async function listTasks(filter: TaskListFilter = {}): Promise<TaskRecord[]> {
  const reply = await invoke<unknown>('task_list', { ...filter })
  return Array.isArray(reply) ? (reply as TaskRecord[]) : []
}

export function updateTaskStatus(input: UpdateTaskStatusInput): Promise<TaskRecord> {
  return invoke<TaskRecord>('task_update_status', { input })
}

/** An empty message leaves the wording to the back end ("任务已停止"). */
export function cancelTask(taskId: string, statusMsg: string = DEFAULT_CANCEL_MESSAGE): Promise<TaskRecord> {
  return invoke<TaskRecord>('task_cancel', { taskId, statusMsg })
}

export function retryTask(taskId: string): Promise<TaskRecord> {
  return invoke<TaskRecord>('task_retry', { taskId })
}

export function deleteTask(taskId: string): Promise<null> {
  return invoke<null>('task_delete', { taskId })
}

/** Without a biz every task of every kind is removed; resolves to the count. */
export function clearTasks(biz?: string): Promise<number> {
  return invoke<number>('task_clear', biz === undefined ? {} : { biz })
}
