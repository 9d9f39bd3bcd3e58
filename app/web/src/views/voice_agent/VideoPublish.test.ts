import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
const confirms = vi.hoisted(() => ({ answer: true, asked: [] as string[] }))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return {
    ...actual,
    ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }),
    ElMessageBox: {
      confirm: (message: string) => {
        confirms.asked.push(message)
        return confirms.answer ? Promise.resolve('confirm') : Promise.reject('cancel')
      },
    },
  }
})

import { createApp, h, nextTick, reactive, ref } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import VideoPublish from './VideoPublish.vue'
import { localAccount, publishTaskOf, splitTags, statusLabel } from './usePublishDelivery'
import type { TaskRecord } from '@/shared/tasks'

type Card = InstanceType<typeof VideoPublish>

const flush = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

function task(fields: Partial<TaskRecord>): TaskRecord {
  return {
    id: 't1', biz: 'PublishDelivery', title: null, status: 'pending', progress: 0, currentStep: null, statusMsg: null,
    inputJson: null, configJson: null, resultJson: null, rawResultJson: null, errorJson: null, parentTaskId: null,
    externalTaskId: null, artifactDir: null, retryCount: 0, createdAt: 0, updatedAt: 0, startedAt: null, endedAt: null, ...fields,
  }
}

// A task registry in memory behind the task commands, and the given answers for the rest.
function backEnd(rest: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const rows = new Map<string, TaskRecord>()
  let next = 1
  answer(async (cmd, args) => {
    const input = (args.input ?? {}) as Record<string, unknown>
    switch (cmd) {
      case 'task_create': {
        const row = task({ id: `t${next++}`, title: input.title as string, inputJson: input.inputJson })
        rows.set(row.id, row)
        return row
      }
      case 'task_update_status': {
        const row = rows.get(input.taskId as string)
        if (!row) throw new Error('Task not found')
        Object.assign(row, input, { id: row.id })
        return { ...row }
      }
      case 'task_list':
        return [...rows.values()].reverse().map((row) => ({ ...row }))
      case 'task_cancel':
        rows.get(args.taskId as string)!.status = 'canceled'
        return rows.get(args.taskId as string)
      case 'task_delete':
        rows.delete(args.taskId as string)
        return null
      case 'task_clear':
        rows.clear()
        return 0
    }
    return rest(cmd, args)
  })
  return rows
}

function mount(initial: Record<string, unknown> = {}) {
  const page = reactive<Record<string, unknown>>({
    videoUrl: '/videos/成片.mp4', coverLocalPath: '/covers/cover.png', coverUrl: 'https://cdn/cover.png', title: '三个效率方法',
    description: '', tags: '效率,早起', workflowId: 'wf-1', pageType: 'voice_agent', ...initial,
  })
  const events: [string, unknown][] = []
  const card = ref<Card | null>(null)
  const on = (name: string) => (payload?: unknown) => events.push([name, payload])
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(VideoPublish, {
        ...page,
        ref: card,
        onToggle: on('toggle'),
        onOpenAccountManage: on('open-account-manage'),
        onSelectAccount: on('select-account'),
        onRequestCoverDesign: on('request-cover-design'),
        onTaskStart: on('task-start'),
        onPublishSuccess: on('publish-success'),
        onPublishFailed: on('publish-failed'),
      }),
  }).use(ElementPlus)
  app.mount(host)
  return { page, events, card, host, app }
}

const byText = (root: ParentNode, css: string, text: string) =>
  [...root.querySelectorAll<HTMLElement>(css)].find((element) => element.textContent?.trim() === text)!

async function choose(host: HTMLElement, platform: string, accountId: string) {
  const select = host.querySelector<HTMLSelectElement>(`.vp-platform[data-platform='${platform}'] select`)!
  if (accountId && ![...select.options].some((option) => option.value === accountId)) {
    // The accounts arrive with the account manager; the grid takes any id.
    const option = document.createElement('option')
    option.value = accountId
    select.appendChild(option)
  }
  select.value = accountId
  select.dispatchEvent(new Event('change'))
  await flush()
}

let mounted: ReturnType<typeof mount> | null = null
beforeEach(() => {
  resetBridge()
  toasts.length = 0
  confirms.answer = true
  confirms.asked.length = 0
})
afterEach(() => {
  mounted?.app.unmount()
  mounted?.host.remove()
  document.body.innerHTML = ''
  mounted = null
})

describe('publish texts', () => {
  it('splits tags at both commas, blanks and #', () => {
    expect(splitTags('a,b，c #d  e')).toEqual(['a', 'b', 'c', 'd', 'e'])
    expect(splitTags('  ,，# ')).toEqual([])
    expect(splitTags(undefined)).toEqual([])
  })

  it('labels states and builds the local account from the login state', () => {
    expect([statusLabel('manual_pending'), statusLabel('success'), statusLabel('weird'), statusLabel('')]).toEqual(['待手动确认', '已提交', 'weird', '未知'])
    const table: [unknown, string, boolean][] = [
      [{ logged_in: true, cookie_count: 3 }, 'active', true],
      // A store held by the login window: one counted, no login.
      [{ logged_in: false, cookie_count: 1 }, 'pending', true],
      [{ logged_in: false, cookie_count: 0 }, 'expired', false],
      [null, 'expired', false],
    ]
    for (const [state, status, cookies] of table) {
      expect(localAccount('xiaohongshu', state)).toEqual({
        id: 'xiaohongshu:local', platform: 'xiaohongshu', nickname: '小红书本地账号', loginStatus: status, hasCookies: cookies,
      })
    }
  })

  it('lists a task from its own fields, else its input, result and error', () => {
    const listed = publishTaskOf(task({
      inputJson: 'not an object', resultJson: { title: '结果标题', targets: [{ platform: 'douyin', accountId: 'douyin:local' }], results: [] },
      errorJson: { message: '抖音发布失败' },
    }))
    expect(listed).toMatchObject({ title: '结果标题', statusMsg: '抖音发布失败', targets: [{ platform: 'douyin' }], results: [] })
    expect(publishTaskOf(task({})).title).toBe('Local publish')
  })
})

describe('VideoPublish', () => {
  it('offers the local accounts in its selects as soon as it shows', async () => {
    backEnd((cmd, args) => (cmd === 'get_platform_auth_status' ? { logged_in: args.platform === 'douyin', cookie_count: args.platform === 'douyin' ? 2 : 0 } : null))
    mounted = mount()
    await flush()
    const options = (platform: string) =>
      [...mounted!.host.querySelectorAll<HTMLOptionElement>(`.vp-platform[data-platform='${platform}'] select option`)].map((option) => option.textContent?.trim())
    expect(options('douyin')).toContain('抖音本地账号 - 已登录')
    expect(options('kuaishou')).toContain('快手本地账号 - 未登录')
    expect(mounted.events.map(([name]) => name)).not.toContain('open-account-manage')
  })

  it('asks for the video, the cover and a target before it starts', async () => {
    backEnd()
    mounted = mount({ videoUrl: '', coverLocalPath: undefined, coverUrl: '' })
    const publish = () => mounted!.host.querySelector<HTMLButtonElement>('.vp-publish')!.click()
    publish()
    await flush()
    mounted.page.videoUrl = '/v.mp4'
    await flush()
    publish()
    await flush()
    mounted.page.coverUrl = 'https://cdn/c.png'
    await flush()
    publish()
    await flush()
    expect(toasts).toEqual([['warning', '请先生成最终视频'], ['warning', '请先设计封面图片'], ['warning', '请至少选择一个平台账号']])
    expect(mounted.events.map(([name]) => name)).toEqual(['request-cover-design'])
    expect(callsOf('task_create')).toHaveLength(0)
  })

  it('publishes to every chosen platform in order and records the run', async () => {
    const rows = backEnd((cmd, args) => {
      if (cmd === 'run_local_platform_publish') {
        return args.platform === 'douyin'
          ? { success: true, status: 'success', message: '抖音发布成功' }
          : { success: true, status: 'manual_pending', message: '' }
      }
      return null
    })
    mounted = mount({ tags: 'a,b，c #d  e' })
    await flush()
    await choose(mounted.host, 'kuaishou', 'kuaishou:local')
    await choose(mounted.host, 'douyin', 'douyin:local')
    mounted.host.querySelector<HTMLButtonElement>('.vp-publish')!.click()
    await flush(30)

    const runs = callsOf('run_local_platform_publish').map((call) => call.args)
    expect(runs).toEqual([
      { platform: 'kuaishou', videoPath: '/videos/成片.mp4', coverPath: '/covers/cover.png', title: '三个效率方法', description: '三个效率方法',
        tags: ['a', 'b', 'c', 'd', 'e'], autoPublish: false, taskId: 't1' },
      expect.objectContaining({ platform: 'douyin', taskId: 't1' }),
    ])
    const row = rows.get('t1')!
    expect(row).toMatchObject({ status: 'success', progress: 100, currentStep: '本地发布', statusMsg: '本地发布完成; 抖音发布成功' })
    expect((row.resultJson as { results: unknown[] }).results).toEqual([
      { platform: 'kuaishou', accountName: '快手', status: 'manual_pending', message: '本地发布完成', success: true },
      { platform: 'douyin', accountName: '抖音', status: 'success', message: '抖音发布成功', success: true },
    ])
    const saved = callsOf('save_publish_delivery_history_local')[0].args.input as Record<string, any>
    expect(saved.workflowId).toBe('wf-1')
    expect(saved.outputJson.summary).toBe('快手 / 抖音')
    expect(saved.outputJson.task).toMatchObject({ id: 't1', status: 'success' })
    expect(toasts).toEqual([['success', '发布流程已提交']])
    const names = mounted.events.map(([name]) => name)
    expect(names).toContain('task-start')
    expect(names[names.length - 1]).toBe('publish-success')
    expect(mounted.events.find(([name]) => name === 'task-start')![1]).toMatchObject({ step: '07_publish_delivery', title: '07 发布投递' })
    expect(mounted.host.querySelector('.vp-task .vp-task-status')!.textContent).toBe('已提交')
    expect(mounted.host.querySelector('.vp-task .vp-task-targets')!.textContent).toBe('快手、抖音')
  })

  it('ends the run failed with the message of the platform that failed', async () => {
    const rows = backEnd((cmd, args) => {
      if (cmd === 'run_local_platform_publish') {
        if (args.platform === 'douyin') return { success: true, status: 'success', message: '抖音发布成功' }
        throw new Error('小红书发布失败：页面加载超时')
      }
      return null
    })
    mounted = mount()
    await flush()
    await choose(mounted.host, 'douyin', 'douyin:local')
    await choose(mounted.host, 'xiaohongshu', 'xiaohongshu:local')
    mounted.host.querySelector<HTMLButtonElement>('.vp-publish')!.click()
    await flush(30)
    expect(rows.get('t1')).toMatchObject({ status: 'failed', progress: 10, statusMsg: '小红书发布失败：页面加载超时', errorJson: { message: '小红书发布失败：页面加载超时' } })
    expect(mounted.events[mounted.events.length - 1]).toEqual(['publish-failed', expect.objectContaining({ message: '小红书发布失败：页面加载超时' })])
    expect(toasts).toEqual([['error', '小红书发布失败：页面加载超时']])
    expect(callsOf('save_publish_delivery_history_local')).toHaveLength(0)
    expect(mounted.host.querySelector<HTMLButtonElement>('.vp-publish')!.disabled).toBe(false)
  })

  it('stops silently when the running task is deleted', async () => {
    let release: (value: unknown) => void = () => undefined
    const rows = backEnd((cmd) => {
      if (cmd === 'run_local_platform_publish') return new Promise((_, reject) => { release = () => reject(new Error('Task canceled')) })
      return null
    })
    mounted = mount()
    await flush()
    await choose(mounted.host, 'douyin', 'douyin:local')
    mounted.host.querySelector<HTMLButtonElement>('.vp-publish')!.click()
    await flush(20)
    expect(rows.get('t1')!.status).toBe('running')
    mounted.host.querySelector<HTMLElement>('.vp-task .vp-task-tick input')!.click()
    await flush()
    byText(mounted.host, '.vp-delete-ticked', '删除选中 (1)').click()
    await flush(20)
    expect(confirms.asked).toEqual(['确定删除选中的 1 条任务吗？'])
    expect(callsOf('task_cancel').map((call) => call.args)).toEqual([{ taskId: 't1', statusMsg: '用户主动删除任务' }])
    expect(rows.size).toBe(0)
    toasts.length = 0
    const updates = callsOf('task_update_status').length
    release(null)
    await flush(20)
    expect(callsOf('task_update_status')).toHaveLength(updates)
    expect(toasts).toEqual([])
    expect(mounted.events.map(([name]) => name)).not.toContain('publish-failed')
  })

  it('deletes all tasks after the confirmation and leaves them when it is cancelled', async () => {
    const rows = backEnd()
    rows.set('a', task({ id: 'a', status: 'success' }))
    rows.set('b', task({ id: 'b', status: 'running' }))
    mounted = mount()
    await flush()
    confirms.answer = false
    byText(mounted.host, '.vp-delete-all', '删除全部').click()
    await flush()
    expect(rows.size).toBe(2)
    confirms.answer = true
    byText(mounted.host, '.vp-delete-all', '删除全部').click()
    await flush(12)
    expect(confirms.asked[1]).toBe('确定删除全部 2 条任务吗？此操作无法撤销。')
    expect(callsOf('task_cancel').map((call) => call.args.taskId)).toEqual(['b'])
    expect(callsOf('task_clear')[0].args).toEqual({ biz: 'PublishDelivery' })
    expect(toasts).toEqual([['success', '全部任务已删除']])
    expect(mounted.host.querySelector('.vp-tasks')).toBeNull()
  })

  it('checks logins in the account manager', async () => {
    backEnd((cmd, args) => {
      if (cmd === 'get_platform_auth_status') {
        return args.platform === 'douyin' ? { logged_in: true, cookie_count: 2 } : { logged_in: false, cookie_count: args.platform === 'kuaishou' ? 1 : 0, message: '未检测到快手登录信息' }
      }
      if (cmd === 'open_platform_auth_window') throw new Error('')
      return null
    })
    mounted = mount()
    await flush()
    mounted.host.querySelector<HTMLButtonElement>('.vp-account-manage')!.click()
    await flush(12)
    expect(mounted.events.map(([name]) => name)).toContain('open-account-manage')
    const manager = document.querySelector('.vp-manager')!
    expect(manager.querySelector('.vp-account strong')!.textContent).toBe('抖音本地账号')
    expect(manager.querySelector('.vp-account-status')!.textContent).toBe('已登录')
    expect(manager.querySelector('.vp-login')!.textContent!.trim()).toBe('重新登录')
    manager.querySelector<HTMLButtonElement>('.vp-check')!.click()
    await flush(12)
    byText(manager, '.vp-tab', '快手').click()
    await flush()
    expect(manager.querySelector('.vp-account-status')!.textContent).toBe('待验证')
    manager.querySelector<HTMLButtonElement>('.vp-check')!.click()
    await flush(12)
    manager.querySelector<HTMLButtonElement>('.vp-add-account')!.click()
    await flush(12)
    expect(toasts).toEqual([['success', '登录状态有效'], ['warning', '未检测到快手登录信息'], ['error', '打开登录页面失败']])
    // The platform grid offers the accounts with their states.
    const options = [...mounted.host.querySelectorAll<HTMLOptionElement>(".vp-platform[data-platform='kuaishou'] option")].map((option) => option.textContent!.trim())
    expect(options).toEqual(['选择账号', '快手本地账号 - 待验证'])
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flush()
    expect(document.querySelector('.vp-manager')).toBeNull()
  })

  it('restores targets from a history entry and saves the current state', async () => {
    backEnd()
    mounted = mount()
    await flush()
    mounted.card.value!.restoreHistory({
      inputJson: { targets: [{ platform: 'kuaishou', accountId: 'kuaishou:local' }] },
      outputJson: { targets: [{ platform: 'douyin', accountId: 'douyin:local' }, { platform: 'channels' }] },
    }, false)
    await flush()
    expect(mounted.host.querySelector('.vp-platform.is-chosen')!.getAttribute('data-platform')).toBe('douyin')
    expect(mounted.host.querySelectorAll('.vp-platform.is-chosen')).toHaveLength(1)
    await mounted.card.value!.saveHistory(null, false)
    const input = callsOf('save_publish_delivery_history_local')[0].args.input as Record<string, any>
    expect(input).toMatchObject({
      workflowId: 'wf-1', title: '三个效率方法',
      inputJson: { title: '三个效率方法', tags: ['效率', '早起'], videoUrl: '/videos/成片.mp4', coverUrl: '/covers/cover.png', targets: [{ platform: 'douyin', accountId: 'douyin:local' }] },
      outputJson: { summary: '抖音' },
    })
    expect(toasts).toEqual([['success', '发布目标已恢复'], ['success', '发布历史已保存']])
    mounted.page.videoUrl = ''
    mounted.page.title = ''
    mounted.card.value!.restoreHistory({}, true)
    await flush()
    await mounted.card.value!.saveHistory(null, false)
    expect(toasts[toasts.length - 1]).toEqual(['warning', '当前没有可保存的发布状态'])
  })
})
