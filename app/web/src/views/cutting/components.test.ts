import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
const confirms = vi.hoisted(() => ({ asked: [] as unknown[][], answer: 'confirm' as 'confirm' | 'cancel' }))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  const ElMessageBox = {
    confirm: (...args: unknown[]) => {
      confirms.asked.push(args)
      return confirms.answer === 'confirm' ? Promise.resolve('confirm') : Promise.reject('cancel')
    },
  }
  return { ...actual, ElMessage, ElMessageBox }
})

import { createApp, defineComponent, h, nextTick, shallowRef, type Component } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import CuttingControls from './CuttingControls.vue'
import PipelineOptions from './PipelineOptions.vue'
import ProcessingDialog from './ProcessingDialog.vue'
import TextCorrectionDialog from './TextCorrectionDialog.vue'
import TranscriptViewer from './TranscriptViewer.vue'
import VideoPlayer from './VideoPlayer.vue'
import type { OralWord, TimeRange } from './oralWords'
import { DEFAULT_PIPELINE_OPTIONS } from './pipelineOptions'

const settle = async () => {
  for (let i = 0; i < 8; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

const mounted: { unmount: () => void; host: HTMLElement }[] = []
function mount(component: Component) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(component).use(ElementPlus)
  app.mount(host)
  const handle = { host, unmount: () => { app.unmount(); host.remove() } }
  mounted.push(handle)
  return handle
}

afterEach(() => {
  for (const handle of mounted.splice(0)) handle.unmount()
  document.body.innerHTML = ''
  toasts.length = 0
  confirms.asked.length = 0
  confirms.answer = 'confirm'
  resetBridge()
  vi.unstubAllGlobals()
})

const w = (text: string, start: number, end: number, extra: Partial<OralWord> = {}): OralWord => ({ text, start, end, ...extra })
const gap = (start: number, end: number): OralWord => ({ text: '', start, end, isGap: true, reason: 'silence' })

// 好 。 | 1.5 s pause | 我 嗯 说 。 | 0.3 s pause after a closed line, so in none | 完
const WORDS = [w('好', 0, 0.3), w('。', 0.3, 0.4), gap(0.4, 1.9), w('我', 1.9, 2.2), w('嗯', 2.2, 2.5), w('说', 2.5, 2.8), w('。', 2.8, 2.9), gap(2.9, 3.2), w('完', 3.2, 3.5)]

function viewer(words = WORDS, initial: number[] = []) {
  const selection = shallowRef(new Set(initial))
  const seeks: number[] = []
  const intervals: TimeRange[][] = []
  const handle = mount(defineComponent({
    setup: () => () =>
      h(TranscriptViewer, {
        words, selectedIndices: selection.value, currentTime: 0,
        'onUpdate:selectedIndices': (next: Set<number>) => (selection.value = next),
        onSeek: (seconds: number) => seeks.push(seconds),
        onSkipIntervals: (list: TimeRange[]) => intervals.push(list),
      }),
  }))
  const q = (css: string) => handle.host.querySelector(css) as HTMLElement
  const word = (index: number) => q(`[data-index="${index}"]`)
  const fire = (element: Element, type: string, init: MouseEventInit = {}) => element.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init }))
  const lines = () => [...handle.host.querySelectorAll('.tv-line')].map((line) => line.querySelector('.tv-line-words')!.textContent)
  const selected = () => [...selection.value].sort((a, b) => a - b)
  return { handle, selection, seeks, intervals, q, word, fire, lines, selected }
}

describe('TranscriptViewer', () => {
  it('draws the lines with their numbers and times; the pause between them is never drawn', async () => {
    const v = viewer()
    await settle()
    expect(v.lines()).toEqual(['好。', '我嗯说。', '完'])
    expect([...v.handle.host.querySelectorAll('.tv-line-id')].map((e) => e.textContent)).toEqual(['01', '02', '03'])
    expect(v.q('.tv-line-time').textContent).toBe('00:00 - 00:00')
    expect(v.word(2)).toBeNull()
  })

  it('seeks on a click, toggles on a double-click and tells the player what to skip', async () => {
    const v = viewer()
    await settle()
    v.fire(v.word(3), 'click')
    expect(v.seeks).toEqual([1.9])
    v.fire(v.word(4), 'dblclick')
    await settle()
    expect(v.selected()).toEqual([4])
    expect(v.word(4).classList.contains('selected')).toBe(true)
    expect(v.intervals.at(-1)).toEqual([{ start: 2.2 - 0.05, end: 2.5 }])
    v.fire(v.word(4), 'dblclick')
    await settle()
    expect(v.selected()).toEqual([])
  })

  it('selects the stretch of a Shift drag, pauses included, and the click that ends it does not seek', async () => {
    const v = viewer()
    await settle()
    v.fire(v.word(1), 'mousedown', { shiftKey: true })
    v.fire(v.word(3), 'mouseover')
    v.fire(v.word(5), 'mouseover')
    v.fire(v.word(5), 'mouseup')
    v.fire(v.word(5), 'click')
    await settle()
    expect(v.selected()).toEqual([1, 2, 3, 4, 5])
    expect(v.seeks).toEqual([])
    // A drag that starts on a selected word removes.
    v.fire(v.word(4), 'mousedown', { shiftKey: true })
    v.fire(v.word(5), 'mouseover')
    v.fire(v.q('.tv-list'), 'mouseleave')
    v.fire(v.word(8), 'mouseover')
    await settle()
    expect(v.selected()).toEqual([1, 2, 3])
  })

  it('ticks a line by its check box, partly selected lines drawn as such', async () => {
    const v = viewer(WORDS, [3])
    await settle()
    const second = v.q('[data-line="2"] .tv-line-check') as HTMLInputElement
    expect([second.checked, second.indeterminate]).toEqual([false, true])
    v.fire(second, 'click')
    await settle()
    expect(v.selected()).toEqual([3, 4, 5, 6])
    expect((v.q('[data-line="2"] .tv-line-check') as HTMLInputElement).checked).toBe(true)
    v.fire(v.q('[data-line="2"] .tv-line-check'), 'click')
    await settle()
    expect(v.selected()).toEqual([])
    v.fire(v.q('[data-line="3"]'), 'click')
    expect(v.seeks).toEqual([3.2])
  })

  it('keeps a filler selected by the category double-click after the filter goes back to 全部', async () => {
    const v = viewer()
    await settle()
    expect(v.q('[data-filter="filler"] .tv-filter-count').textContent).toBe('1')
    v.fire(v.q('[data-filter="filler"]'), 'click')
    v.fire(v.q('[data-filter="filler"]'), 'dblclick')
    await settle()
    expect(v.lines()).toEqual(['我嗯说。'])
    expect(v.q('.tv-narrowing').textContent).toContain('当前筛选：语气词')
    expect(v.q('.tv-narrowing').textContent).toContain('1 行')
    expect(v.word(4).classList.contains('highlighted')).toBe(true)
    v.fire(v.q('[data-filter="all"]'), 'click')
    await settle()
    expect(v.lines()).toEqual(['好。', '我嗯说。', '完'])
    expect(v.selected()).toEqual([4])
    v.fire(v.q('[data-filter="silence"]'), 'dblclick')
    await settle()
    expect(v.selected()).toEqual([2, 4, 7])
  })

  it('hides a fully selected line in preview, and says so when nothing is left', async () => {
    const v = viewer(WORDS, [0, 1, 8])
    await settle()
    ;(v.q('.tv-preview .el-switch') as HTMLElement).click()
    await settle()
    expect(v.lines()).toEqual(['我嗯说。'])
    v.q('.tv-select-all').click()
    await settle()
    expect(v.q('.tv-empty').textContent).toBe('没有符合条件的字幕')
    v.q('.tv-invert').click()
    await settle()
    expect(v.selected()).toEqual([])
    expect(v.q('.tv-clear')).toBeNull()
  })

  it('filters by a search text', async () => {
    const v = viewer()
    await settle()
    const input = v.q('.tv-search input') as HTMLInputElement
    input.value = ' 完 '
    input.dispatchEvent(new Event('input'))
    await settle()
    expect(v.lines()).toEqual(['完'])
    expect(v.q('.tv-narrowing').textContent).toContain('搜索：完')
  })
})

describe('CuttingControls', () => {
  function controls(selected: number[], duration = 10, processing = false) {
    const props = shallowRef({ words: WORDS, selectedIndices: new Set(selected), videoDuration: duration, processing })
    const executes: number[] = []
    const handle = mount(defineComponent({ setup: () => () => h(CuttingControls, { ...props.value, onExecute: () => executes.push(1) }) }))
    const text = (css: string) => (handle.host.querySelector(css) as HTMLElement).textContent?.trim()
    return { handle, props, executes, text }
  }

  it('shows the durations, the saving and the suggestion counts', async () => {
    const c = controls([0, 1, 2, 4], 10)
    await settle()
    expect([c.text('.cc-original'), c.text('.cc-new')]).toEqual(['00:10', '00:07'])
    expect(c.text('.cc-saved')).toBe('删减 2.2秒 · 节省 22.0%')
    expect([c.text('.cc-count-silence'), c.text('.cc-count-filler'), c.text('.cc-count-stutter')]).toEqual(['2', '1', '0'])
  })

  it('copies one numbered line per deleted range and then says so', async () => {
    const written: string[] = []
    vi.stubGlobal('navigator', { clipboard: { writeText: async (text: string) => void written.push(text) } })
    const alerts: string[] = []
    vi.stubGlobal('alert', (text: string) => alerts.push(text))
    const c = controls([0, 1, 5, 6, 8], 10)
    await settle()
    ;(c.handle.host.querySelector('.cc-copy') as HTMLButtonElement).click()
    await settle()
    expect(written).toEqual(['1. 00:00 - 00:00 (0.4s)\n2. 00:02 - 00:02 (0.4s)\n3. 00:03 - 00:03 (0.3s)'])
    expect(alerts).toEqual(['已复制删除列表到剪贴板！'])
  })

  it('disables the copy without a selection and the cut while it runs, with a waiting overlay', async () => {
    vi.useFakeTimers()
    const c = controls([], 10)
    await nextTick()
    expect((c.handle.host.querySelector('.cc-copy') as HTMLButtonElement).disabled).toBe(true)
    ;(c.handle.host.querySelector('.cc-execute') as HTMLButtonElement).click()
    expect(c.executes).toEqual([1])
    c.props.value = { ...c.props.value, processing: true }
    await nextTick()
    expect(c.text('.cc-execute')).toBe('剪辑中...')
    expect(c.text('.cc-waited')).toBe('正在准备处理...')
    await vi.advanceTimersByTimeAsync(61000)
    expect(c.text('.cc-waited')).toBe('已等待 1分1秒')
    const bar = () => Number.parseFloat((c.handle.host.querySelector('.cc-progress span') as HTMLElement).style.width)
    expect(bar()).toBeLessThanOrEqual(90)
    c.props.value = { ...c.props.value, processing: false }
    await nextTick()
    expect(c.handle.host.querySelector('.cc-overlay')).toBeNull()
    vi.useRealTimers()
  })
})

describe('PipelineOptions', () => {
  function options(props: Record<string, unknown>) {
    const runs: string[] = []
    const updates: unknown[] = []
    const handle = mount(defineComponent({
      setup: () => () =>
        h(PipelineOptions, {
          modelValue: { ...DEFAULT_PIPELINE_OPTIONS }, ...props,
          onRun: (id: string) => runs.push(id), onRunAll: () => runs.push('all'), 'onUpdate:modelValue': (value: unknown) => updates.push(value),
        }),
    }))
    const step = (id: string) => handle.host.querySelector(`[data-step="${id}"]`) as HTMLButtonElement
    return { handle, runs, updates, step }
  }

  it('lists the seven steps in order and runs them when ready', async () => {
    const o = options({ ready: true })
    await settle()
    expect([...o.handle.host.querySelectorAll('.po-step')].map((e) => e.textContent?.replace(/\s+/g, ''))).toEqual([
      '01去气口', '02繁转简', '03错词修正', '04去语气词', '05口误重复', '06邻句复述', '07语义精剪',
    ])
    expect(o.handle.host.querySelector('.po-hint')?.textContent).toBe('按需点击')
    o.step('fillers').click()
    ;(o.handle.host.querySelector('.po-run-all') as HTMLButtonElement).click()
    expect(o.runs).toEqual(['fillers', 'all'])
  })

  it.each([
    ['not ready', { ready: false }, 'ASR 完成后可用', '一键处理全部', true],
    ['while the one-click run works', { ready: true, processingAction: 'all' }, '按需点击', '正在一键处理...', true],
    ['with every step applied', { ready: true, appliedActions: ['breath', 'traditional', 'corrections', 'fillers', 'repeats', 'neighborRepeats', 'semantic'] },
      '按需点击', '全部已处理', true],
  ])('is held back %s', async (_name, props, hint, runAll, disabled) => {
    const o = options(props)
    await settle()
    const button = o.handle.host.querySelector('.po-run-all') as HTMLButtonElement
    expect([o.handle.host.querySelector('.po-hint')?.textContent, button.textContent?.trim(), button.disabled]).toEqual([hint, runAll, disabled])
    expect(o.step('breath').disabled).toBe(true)
  })

  it('marks a running and an applied step', async () => {
    const o = options({ ready: true, processingAction: 'repeats', appliedActions: ['breath'] })
    await settle()
    expect(o.step('repeats').textContent).toContain('处理中...')
    expect(o.step('breath').textContent).toContain('已处理')
  })

  it('emits a new options object from the parameter grid; a cleared field takes its usual value', async () => {
    const o = options({ ready: true })
    await settle()
    ;(o.handle.host.querySelector('.po-toggle') as HTMLElement).click()
    await settle()
    expect(o.handle.host.querySelector('.po-toggle')?.textContent?.trim()).toBe('收起参数')
    const field = o.handle.host.querySelector('[data-key="minSilenceSeconds"] input') as HTMLInputElement
    field.value = ''
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new Event('change'))
    await settle()
    ;(o.handle.host.querySelector('[data-key="generateAlignedSrt"] .el-switch') as HTMLElement).click()
    await settle()
    expect(o.updates.at(-1)).toEqual({ ...DEFAULT_PIPELINE_OPTIONS, generateAlignedSrt: false })
    expect(o.updates.some((value) => (value as { minSilenceSeconds: number }).minSilenceSeconds === 0.8)).toBe(true)
  })
})

describe('ProcessingDialog', () => {
  it('draws the steps before the current one completed, the failed one crossed and cancels', async () => {
    const cancels: number[] = []
    mount(defineComponent({
      setup: () => () => h(ProcessingDialog, {
        visible: true, title: '正在识别视频', message: '正在读取音频...', currentStepId: 'asr', onCancel: () => cancels.push(1),
        steps: [{ id: 'extract', label: '提取音频', status: 'pending' }, { id: 'asr', label: '语音识别', status: 'error' }, { id: 'analyze', label: '整理时间轴', status: 'pending' }],
      }),
    }))
    await settle()
    const steps = [...document.querySelectorAll('.pd-step')].map((e) => [e.textContent?.trim(), e.classList.contains('active'), e.classList.contains('completed')])
    expect(steps).toEqual([['✅提取音频', false, true], ['❌语音识别', true, false], ['⚪整理时间轴', false, false]])
    ;(document.querySelector('.pd-cancel') as HTMLElement).click()
    expect(cancels).toEqual([1])
  })
})

describe('TextCorrectionDialog', () => {
  const ROWS = [
    { id: 'b1', wrongText: '烧头给', correctText: '烧token', source: 'builtin', enabled: true, hitCount: 3 },
    { id: 'm1', wrongText: '剪映', correctText: '剪影', source: 'manual', enabled: false, hitCount: 0 },
    { id: 'x1', wrongText: 'AI', correctText: 'ai', source: 'team', enabled: true, hitCount: 1 },
  ]

  function library(handler: (cmd: string, args: Record<string, unknown>) => unknown = () => undefined) {
    answer((cmd, args) => handler(cmd, args) ?? (cmd === 'list_text_corrections_local' ? ROWS : null))
    mount(defineComponent({ setup: () => () => h(TextCorrectionDialog, { modelValue: true }) }))
  }
  const rows = () => [...document.querySelectorAll('.tc-table .el-table__body tr')].map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent?.trim()))
  const type = (css: string, value: string) => {
    const input = document.querySelector(css) as HTMLInputElement
    input.value = value
    input.dispatchEvent(new Event('input'))
  }

  it('lists the entries with their source labels and filters them', async () => {
    library()
    await settle()
    expect(rows().map((cells) => [cells[0], cells[1], cells[2], cells[3], cells[5]])).toEqual([
      ['烧头给', '烧token', '内置', '3', '编辑停用'], ['剪映', '剪影', '手动', '0', '编辑删除'], ['AI', 'ai', 'team', '1', '编辑删除'],
    ])
    type('.tc-search input', ' TOKEN ')
    await settle()
    expect(rows().map((cells) => cells[0])).toEqual(['烧头给'])
    expect(document.querySelector('.tc-count')?.textContent).toBe('1 条')
  })

  it('adds an entry as a manual one, and refuses blank texts', async () => {
    library()
    await settle()
    ;(document.querySelector('.tc-submit') as HTMLElement).click()
    await settle()
    expect(toasts).toEqual(['warning:请填写原词和正确词'])
    type('.tc-wrong input', ' 口博 ')
    type('.tc-correct input', '口播')
    await settle()
    ;(document.querySelector('.tc-submit') as HTMLElement).click()
    await settle()
    expect(callsOf('upsert_text_corrections_local')[0].args).toEqual({ corrections: [{ id: null, wrongText: '口博', correctText: '口播', enabled: true }], source: 'manual' })
    expect(toasts.at(-1)).toBe('success:词条已加入个人词库')
    expect(callsOf('list_text_corrections_local')).toHaveLength(2)
    expect((document.querySelector('.tc-wrong input') as HTMLInputElement).value).toBe('')
  })

  it('edits an entry in place of adding one, and shows a refusal unchanged', async () => {
    library((cmd) => (cmd === 'upsert_text_corrections_local' ? Promise.reject('原词“剪映”修正前后不能相同') : undefined))
    await settle()
    ;(document.querySelectorAll('.tc-edit')[1] as HTMLElement).click()
    await settle()
    expect((document.querySelector('.tc-submit') as HTMLElement).textContent?.trim()).toBe('更新')
    ;(document.querySelector('.tc-submit') as HTMLElement).click()
    await settle()
    expect(callsOf('upsert_text_corrections_local')[0].args.corrections).toEqual([{ id: 'm1', wrongText: '剪映', correctText: '剪影', enabled: true }])
    expect(toasts).toEqual(['error:原词“剪映”修正前后不能相同'])
    ;(document.querySelector('.tc-cancel-edit') as HTMLElement).click()
    await settle()
    expect((document.querySelector('.tc-submit') as HTMLElement).textContent?.trim()).toBe('添加')
  })

  it('switches an entry and puts the switch back when that fails', async () => {
    library((cmd) => (cmd === 'set_text_correction_enabled_local' ? Promise.reject('更新错词状态失败: disk I/O error') : undefined))
    await settle()
    ;(document.querySelectorAll('.tc-enabled')[1] as HTMLElement).click()
    await settle()
    expect(callsOf('set_text_correction_enabled_local')[0].args).toEqual({ id: 'm1', enabled: true })
    expect(toasts).toEqual(['error:更新错词状态失败: disk I/O error'])
    expect(document.querySelectorAll('.tc-enabled')[1].classList.contains('is-checked')).toBe(false)
  })

  it('asks before disabling a built-in entry and deleting another, and does nothing when the user cancels', async () => {
    library()
    await settle()
    ;(document.querySelectorAll('.tc-remove')[0] as HTMLElement).click()
    await settle()
    expect(confirms.asked[0].slice(0, 2)).toEqual(['确定停用“烧头给 → 烧token”吗？', '停用词条'])
    expect(confirms.asked[0][2]).toMatchObject({ confirmButtonText: '停用', cancelButtonText: '取消' })
    expect(callsOf('delete_text_correction_local')[0].args).toEqual({ id: 'b1' })
    confirms.answer = 'cancel'
    ;(document.querySelectorAll('.tc-remove')[1] as HTMLElement).click()
    await settle()
    expect(confirms.asked[1].slice(0, 2)).toEqual(['确定删除“剪映 → 剪影”吗？', '删除词条'])
    expect(callsOf('delete_text_correction_local')).toHaveLength(1)
  })

  it('shows a failed list read', async () => {
    library((cmd) => (cmd === 'list_text_corrections_local' ? Promise.reject('读取个人错词库失败: database is locked') : undefined))
    await settle()
    expect(document.querySelector('.tc-error')?.textContent).toBe('读取个人错词库失败: database is locked')
    expect(document.querySelector('.tc-table')?.textContent).toContain('还没有错词记录')
  })
})

describe('VideoPlayer', () => {
  async function player(skipIntervals: TimeRange[]) {
    const times: number[] = []
    const handle = mount(defineComponent({
      setup: () => () => h(VideoPlayer, { src: 'http://127.0.0.1:1/a.mp4', skipIntervals, showVolumeControl: false, onTimeupdate: (t: number) => times.push(t) }),
    }))
    await settle()
    const video = handle.host.querySelector('video') as HTMLVideoElement
    let now = 0
    let paused = true
    Object.defineProperty(video, 'duration', { configurable: true, get: () => 20 })
    Object.defineProperty(video, 'currentTime', { configurable: true, get: () => now, set: (value: number) => (now = value) })
    Object.defineProperty(video, 'paused', { configurable: true, get: () => paused })
    video.play = async () => {
      paused = false
      video.dispatchEvent(new Event('play'))
    }
    video.pause = () => {
      paused = true
      video.dispatchEvent(new Event('pause'))
    }
    video.dispatchEvent(new Event('loadedmetadata'))
    const at = (seconds: number) => {
      now = seconds
      video.dispatchEvent(new Event('timeupdate'))
      return now
    }
    const key = (init: KeyboardEventInit, target: EventTarget = window) => target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }))
    return { handle, video, at, key, times, isPaused: () => paused, now: () => now }
  }

  it('jumps over a skipped stretch once, and again only after leaving it', async () => {
    const p = await player([{ start: 1, end: 2 }, { start: 5, end: 6 }])
    expect(p.at(1.5)).toBe(2)
    // A seek that lands short of the end does not jump again.
    expect(p.at(1.95)).toBe(1.95)
    expect(p.at(2.2)).toBe(2.2)
    // Seeking back into a stretch jumps again.
    expect(p.at(1.1)).toBe(2)
    expect(p.at(5)).toBe(6)
    expect(p.times.slice(0, 3)).toEqual([2, 1.95, 2.2])
  })

  it('takes Space, the arrows and the five-second buttons, clamped to the video, but not while typing', async () => {
    const p = await player([])
    p.key({ code: 'Space', key: ' ' })
    expect(p.isPaused()).toBe(false)
    p.key({ code: 'Space', key: ' ' })
    expect(p.isPaused()).toBe(true)
    p.key({ key: 'ArrowRight' })
    p.key({ key: 'ArrowRight', shiftKey: true })
    expect(p.now()).toBe(6)
    p.key({ key: 'ArrowLeft', shiftKey: true })
    p.key({ key: 'ArrowLeft', shiftKey: true })
    expect(p.now()).toBe(0)
    ;(p.handle.host.querySelector('.ovp-forward') as HTMLElement).click()
    expect(p.now()).toBe(5)
    const field = document.createElement('input')
    document.body.appendChild(field)
    p.key({ key: 'ArrowRight' }, field)
    expect(p.now()).toBe(5)
    for (let i = 0; i < 5; i++) (p.handle.host.querySelector('.ovp-forward') as HTMLElement).click()
    expect(p.now()).toBe(20)
    expect([...p.handle.host.querySelectorAll('.ovp-rate option')].map((o) => o.textContent)).toEqual(['0.5x', '0.75x', '1x', '1.25x', '1.5x', '2x'])
    expect(p.handle.host.querySelector('.ovp-volume')).toBeNull()
  })
})
