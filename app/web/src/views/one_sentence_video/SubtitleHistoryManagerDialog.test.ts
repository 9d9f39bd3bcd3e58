import { afterEach, describe, expect, it, vi } from 'vitest'

const ui = vi.hoisted(() => ({
  toasts: [] as string[],
  confirms: [] as [string, string][],
  answer: 'confirm' as 'confirm' | 'cancel',
}))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => ui.toasts.push(`${kind}:${text}`)])))
  const ElMessageBox = {
    confirm: (message: string, title: string) => {
      ui.confirms.push([message, title])
      return ui.answer === 'confirm' ? Promise.resolve('confirm') : Promise.reject(ui.answer)
    },
  }
  return { ...actual, ElMessage, ElMessageBox }
})

import { createApp, h, nextTick, reactive } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import SubtitleHistoryManagerDialog from './SubtitleHistoryManagerDialog.vue'
import { planSubtitleRecord, subtitleRecordsOf, type SubtitleHistoryRecord } from './subtitleHistory'
import type { PlanHistoryEntry } from './pageStorage'

const settle = async () => {
  for (let i = 0; i < 8; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}
const $ = (css: string) => document.body.querySelector(css) as HTMLElement | null
const $$ = (css: string) => [...document.body.querySelectorAll(css)] as HTMLElement[]
const click = async (element: HTMLElement | null) => {
  element!.click()
  await settle()
}

function mount(planRecords: SubtitleHistoryRecord[] | null) {
  const state = reactive({ modelValue: true, planRecords })
  const used: unknown[] = []
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp({
    render: () => h(SubtitleHistoryManagerDialog, {
      ...state, 'onUpdate:modelValue': (open: boolean) => (state.modelValue = open), onUse: (lines: unknown) => used.push(lines),
    }),
  }).use(ElementPlus).mount(host)
  return { state, used }
}

const entry = (patch: Partial<PlanHistoryEntry> = {}): PlanHistoryEntry => ({
  id: '1700-ab', videoType: 'card_talking', prompt: '效率工具', duration: 45, sourceVideoPath: '', specText: '', htmlSource: '', renderedVideoPath: '',
  exportedAt: '', cardSubtitleSyncMode: 'loose', createdAt: '2026/12/1 09:00:00', updatedAt: '2026/12/2 10:30:00',
  subtitleTimeline: [{ start: 0.2, end: 1.6, text: '大家好。' }, { start: 1.8, end: 3.6, text: '今天讲讲效率工具。' }], ...patch,
})

afterEach(() => {
  resetBridge()
  document.body.innerHTML = ''
  ui.toasts.length = 0
  ui.confirms.length = 0
  ui.answer = 'confirm'
})

describe('subtitle history records', () => {
  it('makes one plan record from a history entry, or none without subtitles', () => {
    expect(planSubtitleRecord(entry())).toEqual({ id: 'plan-1700-ab', prompt: '效率工具', createdAt: '2026/12/2 10:30:00', subtitleTimeline: entry().subtitleTimeline })
    expect(planSubtitleRecord(entry({ prompt: ' ', updatedAt: '' }))).toMatchObject({ prompt: '历史字幕', createdAt: '2026/12/1 09:00:00' })
    expect(planSubtitleRecord(entry({ subtitleTimeline: undefined }))).toBeNull()
    expect(planSubtitleRecord(entry({ subtitleTimeline: [{ start: 1, end: 1, text: 'x' }, { start: 0, end: 1, text: '' }] }))).toBeNull()
  })

  it.each([
    [{ data: [{ id: 'a' }] }, []],
    ['[]', []],
    [[{ id: 7, subtitleTimeline: [{ start: 0, end: 1, text: '甲' }, 'x'] }, { prompt: 'no id' }, null],
      [{ id: '7', prompt: '历史字幕', createdAt: '', subtitleTimeline: [{ start: 0, end: 1, text: '甲' }] }]],
  ])('reads only a list from the back end (%j)', (reply, records) => {
    expect(subtitleRecordsOf(reply)).toEqual(records)
  })
})

describe('SubtitleHistoryManagerDialog', () => {
  it('shows a plan record, uses it and closes', async () => {
    const { state, used } = mount([planSubtitleRecord(entry())!])
    await settle()
    expect($$('.subtitle-history-dialog .history-card')).toHaveLength(1)
    expect($('.subtitle-history-dialog .history-card')!.textContent).toContain('今天讲讲效率工具。')
    await click($('.subtitle-history-dialog .history-use'))
    expect(used).toEqual([entry().subtitleTimeline])
    expect(state.modelValue).toBe(false)
    expect(callsOf('list_subtitle_history_local')).toHaveLength(0)
  })

  it('deletes plan records from its own list only, asks with the plan texts and closes when empty', async () => {
    const second = { ...planSubtitleRecord(entry())!, id: 'plan-2' }
    const { state } = mount([planSubtitleRecord(entry())!, second])
    await settle()
    ui.answer = 'cancel'
    await click($('.subtitle-history-dialog .history-delete'))
    expect(ui.confirms).toEqual([['删除后无法恢复，确定删除这条字幕历史吗？', '删除字幕历史']])
    expect($$('.subtitle-history-dialog .history-card')).toHaveLength(2)

    ui.answer = 'confirm'
    await click($('.subtitle-history-dialog .history-delete'))
    expect($$('.subtitle-history-dialog .history-card')).toHaveLength(1)
    expect(state.modelValue).toBe(true)
    // The last one through the selection: the text for several is not used for one.
    await click($('.subtitle-history-dialog .history-card .el-checkbox'))
    await click($('.subtitle-history-dialog .history-batch-delete'))
    expect(ui.confirms[2]).toEqual(['删除后无法恢复，确定删除这条字幕历史吗？', '删除字幕历史'])
    expect(state.modelValue).toBe(false)
    expect(callsOf('delete_subtitle_history_local')).toHaveLength(0)
    expect(ui.toasts).toEqual([])
  })

  it('asks with the text for several when several plan records are chosen', async () => {
    const { state } = mount([planSubtitleRecord(entry())!, { ...planSubtitleRecord(entry())!, id: 'plan-2' }])
    await settle()
    await click($('.subtitle-history-dialog .history-toolbar .el-checkbox'))
    await click($('.subtitle-history-dialog .history-batch-delete'))
    expect(ui.confirms).toEqual([['确定删除选中的 2 条字幕历史吗？删除后无法恢复。', '删除字幕历史']])
    expect(state.modelValue).toBe(false)
  })

  it('lists the kept history, deletes through the back end and reloads', async () => {
    let kept = [{ id: 'a', prompt: '第一条', subtitleTimeline: [{ start: 0, end: 1, text: '甲' }], createdAt: '12/01' }, { id: 'b', subtitleTimeline: [] }]
    answer((cmd, args: any) => {
      if (cmd === 'list_subtitle_history_local') return kept
      if (cmd === 'delete_subtitle_history_local') {
        kept = kept.filter((record) => !args.ids.includes(record.id))
        return { success: true }
      }
      return null
    })
    mount(null)
    await settle()
    expect($$('.subtitle-history-dialog .history-card')).toHaveLength(2)
    await click($('.subtitle-history-dialog .history-delete'))
    expect(ui.confirms).toEqual([['确定删除 1 条历史字幕吗？', '删除历史字幕']])
    expect(callsOf('delete_subtitle_history_local')[0].args).toEqual({ ids: ['a'] })
    expect(ui.toasts).toEqual(['success:已删除历史字幕 1 条'])
    expect(callsOf('list_subtitle_history_local')).toHaveLength(2)
    expect($$('.subtitle-history-dialog .history-card')).toHaveLength(1)
  })

  it.each([
    ['a failing back end', 'confirm', ['error:删除历史字幕失败'], 1],
    ['the user cancelling', 'cancel', [], 0],
  ] as const)('reports %s', async (_, choice, toasts, deletes) => {
    answer((cmd) => {
      if (cmd === 'list_subtitle_history_local') return [{ id: 'a', subtitleTimeline: [] }]
      if (cmd === 'delete_subtitle_history_local') throw new Error('Command delete_subtitle_history_local not found')
      return null
    })
    mount(null)
    await settle()
    ui.answer = choice
    await click($('.subtitle-history-dialog .history-delete'))
    expect(ui.toasts).toEqual(toasts)
    expect(callsOf('delete_subtitle_history_local')).toHaveLength(deletes)
    expect($$('.subtitle-history-dialog .history-card')).toHaveLength(1)
  })

  it('shows no records when the back end has no list', async () => {
    answer((cmd) => {
      if (cmd === 'list_subtitle_history_local') throw new Error('Command list_subtitle_history_local not found')
      return null
    })
    mount(null)
    await settle()
    expect($('.subtitle-history-dialog .history-state')!.textContent).toBe('暂无历史字幕')
  })
})
