import { describe, expect, it, vi } from 'vitest'
import type { TaskRecord } from '@/shared/tasks'
import { newestSteps, pendingScriptOf, statusLabel, taskEndReason, useWorkflowTasks, workflowIdOf, type TaskClient } from './voiceAgentFlow'

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

function fakeClient() {
  const rows = new Map<string, TaskRecord>()
  const updates: Record<string, unknown>[] = []
  let next = 0
  const client: TaskClient = {
    createTask: vi.fn(async (input) => {
      const task = { id: `t${++next}`, biz: input.biz, title: input.title ?? null, status: 'pending', progress: 0, inputJson: input.inputJson, configJson: input.configJson, createdAt: 1 } as TaskRecord
      rows.set(task.id, task)
      return task
    }),
    updateTaskStatus: vi.fn(async (input) => {
      updates.push(input as unknown as Record<string, unknown>)
      const task = { ...rows.get(input.taskId)!, status: input.status, progress: input.progress ?? 0 }
      rows.set(task.id, task)
      return task
    }),
    getTask: vi.fn(async (id) => rows.get(id) ?? null),
    listTasks: vi.fn(async () => [...rows.values()].reverse()),
    cancelTask: vi.fn(async (id) => {
      const task = { ...rows.get(id)!, status: 'canceled' as const }
      rows.set(id, task)
      return task
    }),
    retryTask: vi.fn(async (id) => rows.get(id)!),
    deleteTask: vi.fn(async (id) => (rows.delete(id), null)),
    clearTasks: vi.fn(async () => (rows.clear(), 0)),
  }
  return { client, rows, updates }
}

const notify = () => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn() })
const base = () => ({ input: { workflowId: 'wf-1', editedContent: '稿' }, config: { sourceVideoUrl: '/v.mp4' } })

describe('workflow tasks', () => {
  it('shows the latest of overlapping reloads, not an older list that answers after it', async () => {
    const { client, rows } = fakeClient()
    const answers: ((list: TaskRecord[]) => void)[] = []
    client.listTasks = vi.fn(() => new Promise<TaskRecord[]>((resolve) => answers.push(resolve)))
    const flow = useWorkflowTasks(client, base, notify())
    const first = flow.reload()
    await client.createTask({ biz: 'VoiceAgentFlow', title: '外部任务' })
    const second = flow.reload()
    answers[1]([...rows.values()])
    await second
    answers[0]([])
    await first
    expect(flow.tasks.value.map((task) => task.title)).toEqual(['外部任务'])
  })

  it('joins a card start and its completion into one task with the shared input', async () => {
    const { client, updates } = fakeClient()
    const flow = useWorkflowTasks(client, base, notify())
    const created = vi.fn()
    flow.handleWorkflowTaskStart({ step: '03_video_edit', title: '03 视频编辑', inputJson: { mode: 'breath' }, onTaskCreated: created })
    flow.handleWorkflowTaskStart({ step: '03_video_edit', title: '03 视频编辑' })
    await flow.recordCompletedWorkflowTask('03_video_edit', '03 视频编辑', { videoUrl: '/p.mp4' })
    expect(client.createTask).toHaveBeenCalledTimes(1)
    expect(client.createTask).toHaveBeenCalledWith({
      biz: 'VoiceAgentFlow', title: '03 视频编辑',
      inputJson: { workflowId: 'wf-1', editedContent: '稿', step: '03_video_edit', mode: 'breath' }, configJson: { sourceVideoUrl: '/v.mp4' },
    })
    expect(created).toHaveBeenCalledWith('t1')
    expect(updates.map((update) => [update.status, update.progress, update.statusMsg])).toEqual([['running', 10, '处理中'], ['success', 100, '已完成']])
    expect(updates[1].resultJson).toEqual({ videoUrl: '/p.mp4' })
  })

  it('records nothing for a card success after the user stopped its task, once', async () => {
    const { client, updates } = fakeClient()
    const flow = useWorkflowTasks(client, base, notify())
    flow.handleWorkflowTaskStart({ step: '06_cover_generate', title: '06 封面生成' })
    await flush()
    await flow.reload()
    await flow.stopTask(flow.tasks.value[0])
    expect(client.cancelTask).toHaveBeenCalledWith('t1', '用户停止任务')
    await flow.recordCompletedWorkflowTask('06_cover_generate', '06 封面生成', {})
    expect(updates).toHaveLength(1)
    expect(client.createTask).toHaveBeenCalledTimes(1)
    // The next run of the step is recorded again.
    await flow.recordFailedWorkflowTask('06_cover_generate', '06 封面生成', new Error('坏了'))
    expect(updates.at(-1)).toMatchObject({ taskId: 't2', status: 'failed', statusMsg: '处理失败', errorJson: { message: '坏了' } })
  })

  it('archiving a finished task leaves the next run of its step recorded, and "停止任务" takes the live run', async () => {
    const { client, rows, updates } = fakeClient()
    const flow = useWorkflowTasks(client, base, notify())
    // A finished cover task, archived from the list.
    flow.handleWorkflowTaskStart({ step: '06_cover_generate', title: '06 封面生成' })
    await flow.recordCompletedWorkflowTask('06_cover_generate', '06 封面生成', { coverImageUrl: '/c1.png' })
    await flow.reload()
    await flow.archiveTask(flow.tasks.value.find((task) => task.id === 't1')!)
    expect([vi.mocked(client.cancelTask).mock.calls, vi.mocked(client.deleteTask).mock.calls]).toEqual([[], [['t1']]])
    // The next cover run starts from the card; a row left running by an earlier session is listed before it.
    flow.handleWorkflowTaskStart({ step: '06_cover_generate', title: '06 封面生成' })
    await flush()
    rows.set('old', { id: 'old', status: 'running', progress: 10, title: '02 语音生成', createdAt: 0 } as TaskRecord)
    await flow.reload()
    expect(flow.tasks.value.map((task) => task.id)).toEqual(['old', 't2'])
    await flow.stopFirstActive()
    expect(client.cancelTask).toHaveBeenCalledWith('t2', '用户停止任务')
    // The stopped run's report is dropped; a run started after it is recorded.
    flow.handleWorkflowTaskStart({ step: '06_cover_generate', title: '06 封面生成' })
    await flush()
    await flow.recordCompletedWorkflowTask('06_cover_generate', '06 封面生成', { coverImageUrl: '/c2.png' })
    await flow.recordCompletedWorkflowTask('06_cover_generate', '06 封面生成', { coverImageUrl: '/c3.png' })
    expect(rows.get('t3')).toMatchObject({ status: 'success', progress: 100 })
    expect(updates.at(-1)).toMatchObject({ taskId: 't3', resultJson: { coverImageUrl: '/c3.png' } })
    expect(client.createTask).toHaveBeenCalledTimes(3)
  })

  it('never updates a task that was cancelled elsewhere, nor one the page stopped', async () => {
    const { client, rows, updates } = fakeClient()
    const flow = useWorkflowTasks(client, base, notify())
    const task = await flow.startWorkflowTask('05_final_packaging', '05 成片包装')
    rows.set(task!.id, { ...rows.get(task!.id)!, status: 'canceled' })
    await flow.finishWorkflowTask(task, 'success', '成片包装完成', {})
    rows.set(task!.id, { ...rows.get(task!.id)!, status: 'running' })
    await flow.finishWorkflowTask(task, 'success', '成片包装完成', {})
    expect(updates).toHaveLength(1)
  })

  it('goes on without a task when the registry fails, and the dialog actions report', async () => {
    const { client } = fakeClient()
    client.createTask = vi.fn(async () => { throw new Error('down') })
    const messages = notify()
    const flow = useWorkflowTasks(client, base, messages)
    expect(await flow.startWorkflowTask('01_copy_extract', '01 文案提取')).toBeNull()
    await flow.stopFirstActive()
    await flow.clearAll()
    expect(messages.warning.mock.calls).toEqual([['当前没有可停止的任务'], ['暂无可清理的任务记录']])
    client.listTasks = vi.fn(async () => [{ id: 'x', status: 'failed' } as TaskRecord])
    client.retryTask = vi.fn(async () => { throw new Error('队列已满') })
    await flow.reload()
    await flow.retryTask(flow.tasks.value[0])
    expect(messages.error).toHaveBeenCalledWith('队列已满')
    expect([statusLabel('running'), statusLabel('odd'), statusLabel(undefined)]).toEqual(['执行中', 'odd', '未知'])
  })
})

describe('pendingScriptOf', () => {
  const raw = (value: unknown) => JSON.stringify(value)
  it('builds the three headed blocks, or the bare script when asked', () => {
    const headed = pendingScriptOf(raw({ script: '第一句。第二句', topic: ' 早起 ', requirements: '口语化，轻松', title: '爆款' }))!
    expect(headed.content).toBe('主题：早起\n\n补充要求：\n口语化，\n轻松\n\n文案内容：\n第一句。\n第二句')
    expect(headed.extracted).toBe('第一句。\n第二句')
    expect(headed.reference).toEqual({ id: 'video', label: '爆款', summary: '来自行业爆款分析的仿写文案', content: '第一句。\n第二句', available: true })
    const direct = pendingScriptOf(raw({ script: '第一句。第二句', topic: '早起', directToContent: true }))!
    expect(direct.content).toBe('第一句。\n第二句')
    expect(direct.reference.label).toBe('行业爆款仿写文案')
    expect(pendingScriptOf(raw({ title: '只有标题', directToContent: true }))!.content).toBe('主题：只有标题')
  })

  it.each([null, '', '{bad', '"text"', '[1,2]', raw({ script: 5, topic: '  ' })])('ignores %s', (value) => {
    expect(pendingScriptOf(value as string | null)).toBeNull()
  })
})

describe('restore selection', () => {
  it('finds the workflow id wherever the entry keeps it', () => {
    expect(workflowIdOf({ workflowId: ' a ' })).toBe('a')
    expect(workflowIdOf({ workflowId: ' ', workflow_id: 'b' })).toBe('b')
    expect(workflowIdOf({ inputJson: { workflow_id: 'c' } })).toBe('c')
    expect(workflowIdOf({ metadata: { workflowId: 'd' } })).toBe('d')
    expect(workflowIdOf({ inputJson: 'x' })).toBe('')
  })

  it('takes each stage by its newest update, else its creation', () => {
    const newest = newestSteps([
      { id: 1, stage: 'title_tag', updatedAt: 5 },
      { id: 2, stage: 'title_tag', updatedAt: 9 },
      { id: 3, stage: 'cover_design', createdAt: 4 },
      { id: 4, stage: 'cover_design', createdAt: 2 },
    ])
    expect([newest.get('title_tag')?.id, newest.get('cover_design')?.id, newest.get('video_edit')]).toEqual([2, 3, undefined])
  })
})

describe('task end reasons', () => {
  it.each([
    [{ status: 'failed', errorJson: { message: '语音服务超时' }, statusMsg: '处理失败' }, '语音服务超时'],
    [{ status: 'failed', errorJson: '{"message":"模型返回内容无法解析"}' }, '模型返回内容无法解析'],
    [{ status: 'failed', errorJson: 'disk full' }, 'disk full'],
    [{ status: 'failed', errorJson: null, statusMsg: '处理失败' }, '处理失败'],
    [{ status: 'canceled', statusMsg: '用户停止任务' }, '用户停止任务'],
    [{ status: 'running', errorJson: { message: 'x' } }, ''],
  ])('%o ends for %j', (task, reason) => expect(taskEndReason(task)).toBe(reason))
})
