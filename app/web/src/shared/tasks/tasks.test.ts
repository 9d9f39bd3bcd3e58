import { beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn()
vi.mock('../../bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }))

import { cancelTask, clearTasks, createTask, deleteTask, getTask, listTasks, retryTask, updateTaskStatus } from './index'

describe('task client', () => {
  beforeEach(() => {
    invoke.mockReset()
    invoke.mockResolvedValue(null)
  })

  it('sends each command with the argument object the back end reads', async () => {
    const cases: Array<[() => Promise<unknown>, string, Record<string, unknown>]> = [
      [() => createTask({ biz: 'VoiceAgentFlow', title: 't' }), 'task_create', { input: { biz: 'VoiceAgentFlow', title: 't' } }],
      [() => getTask('a'), 'task_get', { taskId: 'a' }],
      [() => updateTaskStatus({ taskId: 'a', status: 'running', progress: 5 }), 'task_update_status', { input: { taskId: 'a', status: 'running', progress: 5 } }],
      [() => cancelTask('a'), 'task_cancel', { taskId: 'a', statusMsg: '用户停止任务' }],
      [() => cancelTask('a', ''), 'task_cancel', { taskId: 'a', statusMsg: '' }],
      [() => retryTask('a'), 'task_retry', { taskId: 'a' }],
      [() => deleteTask('a'), 'task_delete', { taskId: 'a' }],
      [() => clearTasks('PublishDelivery'), 'task_clear', { biz: 'PublishDelivery' }],
      [() => listTasks({ biz: 'VoiceAgentFlow', limit: 8 }), 'task_list', { biz: 'VoiceAgentFlow', limit: 8 }],
    ]
    for (const [call, command, args] of cases) {
      invoke.mockClear()
      await call()
      expect(invoke).toHaveBeenCalledWith(command, args)
    }
  })

  it('clears every kind and lists everything when no filter is given', async () => {
    await clearTasks()
    expect(invoke).toHaveBeenLastCalledWith('task_clear', {})
    expect(Object.keys(invoke.mock.lastCall![1] as object)).not.toContain('biz')
    invoke.mockResolvedValueOnce([{ id: 'x' }])
    expect(await listTasks()).toEqual([{ id: 'x' }])
    expect(invoke).toHaveBeenLastCalledWith('task_list', {})
  })

  it('turns a reply that is not an array into an empty list and passes failures on', async () => {
    invoke.mockResolvedValueOnce(null)
    expect(await listTasks()).toEqual([])
    invoke.mockRejectedValueOnce('Task not found: a')
    await expect(deleteTask('a')).rejects.toBe('Task not found: a')
  })
})
