import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})

import { createApp, h, nextTick, ref } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import VideoCopyInsight from './VideoCopyInsight.vue'

type Json = Record<string, any>

const flush = async () => {
  for (let i = 0; i < 6; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

function mount(commands: (cmd: string, args: Json) => unknown = () => undefined) {
  const cache: Json = { otherView: { kept: true } }
  const brains: Json[] = []
  answer((cmd, args) => {
    const own = commands(cmd, args as Json)
    if (own !== undefined) return own
    if (cmd === 'load_video_copy_cache') return JSON.parse(JSON.stringify(cache))
    if (cmd === 'save_video_copy_cache') return Object.assign(cache, JSON.parse((args as Json).cacheJson)) && { success: true }
    if (cmd === 'load_ip_brains') return brains
    if (cmd === 'load_ip_records') return []
    return null
  })
  const events: [string, unknown][] = []
  const card = ref<InstanceType<typeof VideoCopyInsight> | null>(null)
  const listen = (name: string) => (value: unknown) => events.push([name, value])
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp({
    render: () =>
      h(VideoCopyInsight, {
        ref: card,
        'onUpdate:writingReferences': listen('references'),
        'onUpdate:activeWritingReferenceId': listen('active'),
        'onUpdate:extractedContent': listen('extracted'),
        'onUpdate:videoUrl': listen('videoUrl'),
        'onUpdate:selectedLocalVideo': listen('localVideo'),
        onWorkflowHistoryRestored: listen('restored'),
        onOpenIndustryHotInsight: listen('hot'),
        'onUpdate:editedContent': listen('edited'),
        onGenerateHotCopy: listen('hotCopy'),
      }),
  }).use(ElementPlus).mount(host)
  return { host, events, card, cache, brains }
}

const click = async (element: Element | null) => {
  ;(element as HTMLElement).click()
  await flush()
}
async function type(host: HTMLElement, css: string, value: string) {
  const input = host.querySelector(css) as HTMLInputElement
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flush()
}

beforeEach(() => {
  vi.useFakeTimers()
  resetBridge()
  toasts.length = 0
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('VideoCopyInsight', () => {
  it('at mount: references, the active tab, the creators and the cache (a local video wins over a link)', async () => {
    const { events, card } = mount((cmd) =>
      cmd === 'load_video_copy_cache' ? { localVideo: '/v/mine.mp4', videoUrl: 'https://v.douyin.com/x', industry: '教育', targetNumber: 300 } : undefined,
    )
    await flush()
    const references = events.find(([name]) => name === 'references')![1] as Json[]
    expect(references.map((reference) => reference.summary)).toEqual(['未提取视频内容', '未填写 IP 人设', '未选择对标博主'])
    expect(events.find(([name]) => name === 'active')).toEqual(['active', 'video'])
    expect(callsOf('load_ip_brains')).toHaveLength(1)
    expect(card.value!.form.industry).toBe('教育')
    expect(card.value!.form.targetNumber).toBe(300)
    expect(card.value!.form.videoUrl).toBe('')
    expect(events).toContainEqual(['localVideo', '/v/mine.mp4'])
    // The restored persona field makes the persona reference available.
    expect((events.filter(([name]) => name === 'references').at(-1)![1] as Json[])[1].available).toBe(true)
  })

  it('typing in several fields within 500 ms saves the cache once, over the keys of other views', async () => {
    const { host, cache } = mount()
    await flush()
    await click(host.querySelector('.vci-tab[data-tab="viral"]'))
    const inputs = host.querySelectorAll('.vci-persona .el-input input')
    for (const [index, value] of ['餐饮', '探店博主', '火锅'].entries()) {
      ;(inputs[index] as HTMLInputElement).value = value
      inputs[index].dispatchEvent(new Event('input'))
      await flush()
      vi.advanceTimersByTime(300)
    }
    await flush()
    expect(callsOf('save_video_copy_cache')).toHaveLength(0)
    vi.advanceTimersByTime(200)
    await flush()
    expect(callsOf('save_video_copy_cache')).toHaveLength(1)
    expect(cache).toMatchObject({ otherView: { kept: true }, industry: '餐饮', persona: '探店博主', product: '火锅', videoUrl: '', category: 'voice' })
  })

  it('tabs: the persona tab is reported as "persona"; "行业爆款" only asks for the insight view', async () => {
    const { host, events } = mount()
    await flush()
    await click(host.querySelector('.vci-tab[data-tab="viral"]'))
    expect(events.filter(([name]) => name === 'active').at(-1)).toEqual(['active', 'persona'])
    await click(host.querySelector('.vci-tab[data-tab="hot"]'))
    expect(events.at(-1)).toEqual(['hot', undefined])
    expect(host.querySelector('.vci-persona')?.getAttribute('style') ?? '').not.toContain('display: none')
  })

  it('hands on to the writing step: the transcript as the script, and a script asked for from the persona sheet', async () => {
    const { host, card, events } = mount()
    await flush()
    const useButton = host.querySelector('.vci-use-copy') as HTMLButtonElement
    expect(useButton.disabled).toBe(true)
    card.value!.form.extractedContent = '第一句，第二句。'
    await flush()
    await click(useButton)
    expect(events).toContainEqual(['edited', '第一句，\n第二句。'])

    await click(host.querySelector('.vci-tab[data-tab="viral"]'))
    await click(host.querySelector('.vci-persona-generate'))
    expect(toasts.at(-1)).toEqual(['warning', '请先填写 IP 人设信息（平台、行业、人设或产品等）'])
    expect(events.some(([name]) => name === 'hotCopy')).toBe(false)
    Object.assign(card.value!.form, { industry: '餐饮', persona: '探店博主', targetNumber: 300 })
    await flush()
    await click(host.querySelector('.vci-persona-generate'))
    const [, payload] = events.find(([name]) => name === 'hotCopy') as [string, { targetNumber: number; prompt: string }]
    expect(payload.targetNumber).toBe(300)
    expect(payload.prompt).toContain('撰写一篇约300字的口播文案')
    expect(payload.prompt).toContain('行业：餐饮\n人设定位：探店博主')
  })

  it('"粘贴" keeps only the link of a share text', async () => {
    vi.stubGlobal('navigator', { clipboard: { readText: async () => '3.87 复制打开抖音 看看 https://v.douyin.com/iAbC/ 更多' } })
    const { host, card, events } = mount()
    await flush()
    await click(host.querySelector('.vci-paste'))
    expect(card.value!.form.videoUrl).toBe('https://v.douyin.com/iAbC')
    expect(events).toContainEqual(['videoUrl', 'https://v.douyin.com/iAbC'])
    expect(toasts).toEqual([['success', '已粘贴视频链接']])
    vi.stubGlobal('navigator', { clipboard: { readText: async () => Promise.reject(new Error('denied')) } })
    await click(host.querySelector('.vci-paste'))
    expect(toasts.at(-1)).toEqual(['warning', '无法读取剪贴板，请手动粘贴'])
    vi.unstubAllGlobals()
  })

  it('benchmark creators: a sixth is refused before the dialog; adding one normalises its link', async () => {
    const five = Array.from({ length: 5 }, (_, index) => ({ id: `ip-${index}`, title: `博主${index}`, sourceUrl: '' }))
    const { host, card } = mount((cmd) => (cmd === 'load_ip_brains' ? five : undefined))
    await flush()
    card.value!.activeTab = 'ip'
    await flush()
    expect(host.querySelector('.vci-benchmark .vci-subheading')?.textContent).toBe('已添加的对标博主（5/5）')
    await click(host.querySelector('.vci-add-creator'))
    expect(toasts).toEqual([['warning', '最多保留 5 个对标博主，请先删除一个']])
    expect(document.body.querySelector('.vci-add-dialog')).toBeNull()
  })

  it('adds a creator from the entered link and selects it', async () => {
    const brains: Json[] = []
    const { host, card } = mount((cmd, args) => {
      if (cmd === 'load_ip_brains') return brains
      if (cmd === 'add_ip_brain') {
        const brain = { id: 'ip-9', title: args.sourceUrl, sourceUrl: args.sourceUrl, sourceText: '' }
        brains.push(brain)
        return brain
      }
      return undefined
    })
    await flush()
    card.value!.activeTab = 'ip'
    await flush()
    await click(host.querySelector('.vci-add-creator'))
    const input = document.body.querySelector('.vci-add-dialog input') as HTMLInputElement
    input.value = '博主主页 https://www.douyin.com/user/abc。'
    input.dispatchEvent(new Event('input'))
    await flush()
    await click([...document.body.querySelectorAll('.vci-add-dialog .el-button')].find((button) => button.textContent?.includes('采集该博主'))!)
    expect(callsOf('add_ip_brain')[0].args).toEqual({ sourceUrl: 'https://www.douyin.com/user/abc' })
    expect(card.value!.form.videoUrl).toBe('https://www.douyin.com/user/abc')
    expect(host.querySelector('.vci-creator.active .vci-creator-title')?.textContent).toBe('https://www.douyin.com/user/abc')
    // Nothing collects the creator's works: the card says so instead of reporting a collection.
    expect(toasts).toContainEqual(['warning', '对标博主已添加。当前版本没有作品采集服务，不会自动抓取该博主的最新作品，可先用“视频学习”提取其作品文案'])
    expect(host.querySelector('.vci-benchmark .vci-empty:last-of-type')?.textContent).toBe('暂无作品记录：当前版本不会自动抓取对标博主的作品')
  })

  it('restores a local history item into local mode; an item without text is refused', async () => {
    const items = [
      { stepId: 's1', workflowId: 'wf-7', sourceType: 'local', sourceFilePath: '/v/talk.mp4', outputJson: { cleanedText: '恢复的文案' }, inputJson: {} },
      { stepId: 's2', sourceType: 'url', sourceUrl: 'https://v.douyin.com/x', outputJson: {} },
    ]
    const { host, card, events } = mount((cmd) => (cmd === 'list_copy_extract_history_local' ? items : undefined))
    await flush()
    await click(host.querySelector('.vci-history'))
    expect(callsOf('list_copy_extract_history_local')[0].args).toEqual({ limit: 80 })
    const uses = document.body.querySelectorAll('.copy-extract-history-dialog .history-use')
    await click(uses[1])
    expect(toasts).toEqual([['warning', '这条历史没有可恢复的文案内容']])
    await click(uses[0])
    expect(card.value!.form.extractedContent).toBe('恢复的文案')
    expect(events).toContainEqual(['localVideo', '/v/talk.mp4'])
    expect(events).toContainEqual(['extracted', '恢复的文案'])
    expect(events.filter(([name]) => name === 'references').at(-1)![1]).toEqual([
      { id: 'video', label: '恢复的文案', summary: '来自第一阶段文案提取历史', content: '恢复的文案', available: true },
    ])
    expect(events.filter(([name]) => name === 'restored').at(-1)![1]).toMatchObject({ stepId: 's1', workflowId: 'wf-7' })
    expect(toasts.at(-1)).toEqual(['success', '已恢复文案提取历史，正在同步后续步骤'])
    expect(document.body.querySelector('.copy-extract-history-dialog')).toBeNull()
    expect(host.querySelector('.vci-file')?.textContent).toBe('talk.mp4')
  })
})
