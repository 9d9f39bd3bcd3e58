import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const ui = vi.hoisted(() => ({
  toasts: [] as [string, string][],
  confirms: [] as { message: string; title: string; options: Record<string, unknown> }[],
  answer: 'confirm' as 'confirm' | 'cancel' | 'close',
}))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => ui.toasts.push([type, message])
  const ElMessage = Object.assign((options: { type: string; message: string }) => ui.toasts.push([options.type, options.message]), {
    success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info'),
  })
  const ElMessageBox = {
    confirm: (message: string, title: string, options: Record<string, unknown>) => {
      ui.confirms.push({ message, title, options })
      return ui.answer === 'confirm' ? Promise.resolve('confirm') : Promise.reject(ui.answer)
    },
  }
  return { ...actual, ElMessage, ElMessageBox }
})

import { createApp, h, nextTick, reactive, type Component } from 'vue'
import ElementPlus from 'element-plus'
import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import WorkflowHistoryDialog from './WorkflowHistoryDialog.vue'
import CopyExtractHistoryDialog from './CopyExtractHistoryDialog.vue'
import CopyEditHistoryDialog from './CopyEditHistoryDialog.vue'
import AudioHistoryManagerDialog from './AudioHistoryManagerDialog.vue'

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

function mount(component: Component, props: Record<string, unknown>) {
  const state = reactive({ ...props })
  const events: [string, unknown][] = []
  const listeners = Object.fromEntries(
    ['onUpdate:modelValue', 'onRefresh', 'onRestore', 'onPreview', 'onUse', 'onOpen', 'onDelete'].map((name) => [
      name, (value: unknown) => events.push([name, value]),
    ]),
  )
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(component, { ...state, ...listeners }) }).use(ElementPlus)
  // Every dialog gets every listener here; the ones it does not emit are no concern of the tests.
  app.config.warnHandler = (message) => {
    if (!message.startsWith('Extraneous non-emits event listeners')) console.warn(message)
  }
  app.mount(host)
  return { state, events, app }
}

const $ = (css: string) => document.body.querySelector(css) as HTMLElement | null
const $$ = (css: string) => [...document.body.querySelectorAll(css)] as HTMLElement[]
const click = async (element: HTMLElement | null) => {
  element!.click()
  await settle()
}

beforeEach(() => {
  resetBridge()
  ui.toasts.length = 0
  ui.confirms.length = 0
  ui.answer = 'confirm'
})
afterEach(() => {
  document.body.innerHTML = ''
  document.documentElement.classList.remove('app-dark-theme')
})

const steps = [
  { stepId: 'step-a', workflowId: 'wf-1', title: 'a'.repeat(50), status: 'success', createdAt: 1 },
  { stepId: 'step-b', inputJson: { workflowId: 'wf-2' }, status: 'failed' },
  { id: '', title: '无键' },
]

describe('WorkflowHistoryDialog', () => {
  it('marks the current workflow, clips titles, and deletes with ids and page type', async () => {
    const { state, events } = mount(WorkflowHistoryDialog, {
      modelValue: true, histories: steps, title: '标题标签历史管理', stageLabel: '04', deleteCommand: 'delete_title_tag_history_local',
      workflowId: 'wf-1', pageType: 'voice_agent',
    })
    await settle()
    expect($('.vl-dialog-heading')?.textContent).toContain('3 条记录')
    const cards = $$('.history-card')
    expect(cards[0].querySelector('.is-current')?.textContent).toBe('当前流程')
    expect(cards[0].classList.contains('is-related')).toBe(true)
    expect(cards[1].querySelector('.is-current')).toBeNull()
    expect(cards[0].querySelector('.history-card-title')?.textContent).toBe('a'.repeat(42) + '...')
    expect(cards[1].querySelector('.history-status')?.textContent).toBe('失败')

    // Select all (the entry without a key cannot be chosen), then one leaves the list on refresh.
    await click($('.history-toolbar .el-checkbox'))
    expect($('.history-batch-delete')?.textContent).toBe('删除 2')
    state.histories = [steps[1]]
    await settle()
    expect($('.history-batch-delete')?.textContent).toBe('删除 1')

    answer((cmd) => (cmd === 'delete_title_tag_history_local' ? { success: true, deleted: 1 } : null))
    await click($('.history-batch-delete'))
    expect(ui.confirms[0]).toMatchObject({ message: '确定删除 1 条历史记录吗？', title: '删除历史' })
    expect(callsOf('delete_title_tag_history_local')[0].args).toEqual({ ids: ['step-b'], pageType: 'voice_agent' })
    expect(ui.toasts).toContainEqual(['success', '已删除 1 条记录'])
    expect(events.filter(([name]) => name === 'onRefresh')).toHaveLength(1)
    expect($('.history-batch-delete')?.textContent).toBe('删除')

    // Cancelling the box ends quietly; a failure shows the command's text.
    ui.answer = 'cancel'
    await click($('.history-delete'))
    expect(callsOf('delete_title_tag_history_local')).toHaveLength(1)
    ui.answer = 'confirm'
    answer(() => Promise.reject('Failed to delete workflow step: disk I/O error'))
    await click($('.history-delete'))
    expect(ui.toasts.at(-1)).toEqual(['error', 'Failed to delete workflow step: disk I/O error'])

    await click($('.history-use'))
    expect(events.at(-1)).toEqual(['onRestore', steps[1]])
    await click($('.history-overlay'))
    expect(events.at(-1)).toEqual(['onUpdate:modelValue', false])
  })

  it('shows no badge without a current workflow, and the loading and empty texts', async () => {
    const { state } = mount(WorkflowHistoryDialog, {
      modelValue: true, histories: steps, loading: true, title: 't', stageLabel: '03', deleteCommand: 'delete_video_edit_history_local',
    })
    await settle()
    expect($('.history-state')?.textContent).toBe('正在加载历史记录...')
    expect($('.history-refresh')?.textContent).toBe('刷新中...')
    state.loading = false
    await settle()
    expect($$('.is-current')).toHaveLength(0)
    expect($('.history-line b')?.textContent).toBe('输出')
    state.histories = []
    await settle()
    expect($('.history-state')?.textContent).toBe('暂无历史记录')
  })
})

describe('CopyExtractHistoryDialog', () => {
  const entries = [
    { stepId: 'c1', sourceType: 'url', sourceUrl: 'https://www.kuaishou.com/v/1', outputJson: { text: '文案一' } },
    { stepId: 'c2', sourceType: 'local', sourceFilePath: '/videos/mine.mp4', outputJson: { text: '文案二' } },
  ]

  it.each([
    ['confirm', { deleted: 1, matchedFiles: 2, deletedFiles: 2, fileErrors: [] }, true, ['success', '已删除文案提取历史 1 条，已删除本地文件 2 个']],
    ['confirm', { deleted: 1, matchedFiles: 0, deletedFiles: 0, fileErrors: [] }, true, ['warning', '已删除文案提取历史 1 条，但没有匹配到可删除的本地下载文件']],
    ['confirm', { deleted: 1, matchedFiles: 2, deletedFiles: 1, fileErrors: ['x: busy'] }, true, ['warning', '已删除文案提取历史 1 条，但有 1 个本地文件删除失败，可能正在被占用']],
    ['cancel', { deleted: 1, matchedFiles: 0 }, false, ['success', '已删除文案提取历史 1 条']],
  ] as const)('"%s" deletes with deleteFiles %#', async (choice, reply, deleteFiles, toast) => {
    ui.answer = choice
    answer((cmd) => (cmd === 'delete_copy_extract_history_local' ? reply : null))
    mount(CopyExtractHistoryDialog, { modelValue: true, histories: entries })
    await settle()
    await click($('.history-delete'))
    expect(ui.confirms[0].title).toBe('删除文案提取历史')
    expect(ui.confirms[0].message).toBe(
      '确定删除 1 条文案提取历史吗？\n\n点击“删除记录和本地文件”会同时删除历史记录和本地下载的视频/音频文件；点击“仅删除记录”只删除数据库记录，保留本地文件。',
    )
    expect(ui.confirms[0].options).toMatchObject({ confirmButtonText: '删除记录和本地文件', cancelButtonText: '仅删除记录', distinguishCancelAndClose: true })
    expect(callsOf('delete_copy_extract_history_local')[0].args).toEqual({ ids: ['c1'], deleteFiles })
    expect(ui.toasts).toEqual([toast])
  })

  it('closing the confirmation deletes nothing; the badge, source and "原视频" follow the entry', async () => {
    ui.answer = 'close'
    mount(CopyExtractHistoryDialog, { modelValue: true, histories: entries })
    await settle()
    await click($('.history-delete'))
    expect(calls.filter((call) => call.cmd.startsWith('delete_'))).toHaveLength(0)
    expect($$('.copy-extract-platform').map((badge) => badge.textContent)).toEqual(['快手', '本地'])
    expect($$('.copy-extract-source').map((source) => source.textContent)).toEqual(['kuaishou.com', '本地视频'])
    expect($('.vl-dialog-caption')?.textContent).toBe('第一阶段历史，2 条记录')

    await click($$('.history-open')[0])
    await click($$('.history-open')[1])
    expect(calls.filter((call) => call.cmd.startsWith('plugin:opener')).map((call) => [call.cmd, call.args])).toEqual([
      ['plugin:opener|open_url', { url: 'https://www.kuaishou.com/v/1' }],
      ['plugin:opener|open_path', { path: '/videos/mine.mp4' }],
    ])
    answer(() => Promise.reject('Not allowed to open path /videos/mine.mp4'))
    await click($$('.history-open')[1])
    expect(ui.toasts.at(-1)).toEqual(['error', '打开原视频失败'])
  })

  it('follows the dark theme of the page while open', async () => {
    mount(CopyExtractHistoryDialog, { modelValue: true, histories: [] })
    await settle()
    expect($('.history-overlay')?.classList.contains('is-dark')).toBe(false)
    expect($('.history-state')?.textContent).toBe('暂无文案提取历史')
    document.documentElement.classList.add('app-dark-theme')
    await settle()
    expect($('.history-overlay')?.classList.contains('is-dark')).toBe(true)
  })
})

describe('CopyEditHistoryDialog', () => {
  it('deletes with its own texts and the page type', async () => {
    answer(() => ({ success: true, deleted: 2 }))
    mount(CopyEditHistoryDialog, {
      modelValue: true, pageType: 'voice_agent',
      histories: [{ stepId: 'e1', outputJson: { text: '结果' } }, { stepId: 'e2', inputJson: { referenceId: 'persona' } }],
    })
    await settle()
    expect($$('.history-badge').map((badge) => badge.textContent)).toEqual(['手动文案', 'persona'])
    await click($('.history-toolbar .el-checkbox'))
    expect($('.history-batch-delete')?.textContent).toBe('批量删除(2)')
    await click($('.history-batch-delete'))
    expect(ui.confirms[0]).toMatchObject({
      message: '确定删除 2 条文案编辑历史吗？此操作只删除历史记录，不会删除本地视频或音频文件。',
      title: '删除文案编辑历史',
      options: { confirmButtonText: '删除', cancelButtonText: '取消' },
    })
    expect(callsOf('delete_copy_edit_history_local')[0].args).toEqual({ ids: ['e1', 'e2'], pageType: 'voice_agent' })
    expect(ui.toasts).toEqual([['success', '已删除文案编辑历史 2 条']])
  })
})

describe('AudioHistoryManagerDialog', () => {
  it('only asks: preview, use, open and delete go to the owner; the selection clears on close', async () => {
    const records = [
      { id: 1, title: '第一条', fileSize: 1048576, durationSeconds: 5 },
      { id: 2, text: '第二条', fileSize: 100 },
    ]
    const { state, events } = mount(AudioHistoryManagerDialog, { modelValue: true, audioHistory: records, previewAudioId: 2, previewPlaying: true })
    await settle()
    expect($$('.history-preview').map((button) => button.textContent?.trim())).toEqual(['播放', '暂停'])
    expect($$('.generation-meta').map((meta) => [...meta.children].map((part) => part.textContent))).toEqual([['0:05', '1.00 MB'], ['-', '1 KB']])
    await click($$('.generation-row .el-checkbox')[1])
    expect($('.generation-count')?.textContent).toBe('1/2 条')
    await click($('.history-batch-delete'))
    expect(events.at(-1)).toEqual(['onDelete', [records[1]]])
    await click($$('.history-use')[0])
    expect(events.at(-1)).toEqual(['onUse', records[0]])
    state.modelValue = false
    await settle()
    state.modelValue = true
    await settle()
    expect($('.generation-count')?.textContent).toBe('0/2 条')
    expect(calls).toHaveLength(0)
  })
})
