import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})

import { createApp, h, nextTick, reactive, ref } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import TitleTagSettings from './TitleTagSettings.vue'

type Card = InstanceType<typeof TitleTagSettings>

const flush = async () => {
  for (let i = 0; i < 4; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

// The card with a page that takes every update back as its v-model values.
function mount(initial: Record<string, unknown> = {}) {
  const page = reactive<Record<string, unknown>>({
    title: '', subtitle: '', tags: '', description: '', keywords: [], content: '', workflowId: 'wf-1', pageType: 'voice_agent', ...initial,
  })
  const events: [string, unknown][] = []
  const card = ref<Card | null>(null)
  const model = (key: string) => (value: unknown) => {
    events.push([`update:${key}`, value])
    page[key] = value
  }
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(TitleTagSettings, {
        ...page,
        ref: card,
        'onUpdate:title': model('title'),
        'onUpdate:subtitle': model('subtitle'),
        'onUpdate:tags': model('tags'),
        'onUpdate:description': model('description'),
        'onUpdate:keywords': model('keywords'),
        onGenerateKeywords: () => events.push(['generate-keywords', null]),
        onClearKeywords: () => events.push(['clear-keywords', null]),
      }),
  }).use(ElementPlus)
  app.mount(host)
  return { page, events, card, host, app }
}

const field = (host: HTMLElement, css: string) => host.querySelector(`${css} textarea, ${css} input`) as HTMLInputElement
async function type(host: HTMLElement, css: string, value: string, commit = false) {
  const input = field(host, css)
  input.value = value
  input.dispatchEvent(new Event('input'))
  if (commit) input.dispatchEvent(new Event('change'))
  await flush()
}
const saves = () => callsOf('save_title_tag_history_local')

beforeEach(() => {
  vi.useFakeTimers()
  resetBridge()
  toasts.length = 0
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('TitleTagSettings', () => {
  it('two quick edits make one silent save with the settled values', async () => {
    answer((cmd) => (cmd === 'save_title_tag_history_local' ? Promise.reject('disk full') : null))
    const { host, events } = mount({ content: '今天分享三个效率方法' })
    await flush()
    await type(host, '.tts-title', '三个效率方法')
    vi.advanceTimersByTime(500)
    await type(host, '.tts-description', '  早起、复盘、专注  ')
    vi.advanceTimersByTime(799)
    await flush()
    expect(saves()).toHaveLength(0)
    vi.advanceTimersByTime(1)
    await flush()
    expect(saves()).toHaveLength(1)
    const input = saves()[0].args.input as Record<string, any>
    expect(input).toMatchObject({
      workflowId: 'wf-1',
      title: '三个效率方法',
      inputJson: { content: '今天分享三个效率方法' },
      outputJson: { title: '三个效率方法', tags: '', description: '早起、复盘、专注', summary: '三个效率方法' },
    })
    expect(input.outputJson.keywords.map((group: { type: string; enabled: boolean }) => [group.type, group.enabled])).toEqual([
      ['focus', true], ['description', true], ['action', true], ['emotion', true],
    ])
    expect(saves()[0].args.pageType).toBe('voice_agent')
    expect(events.map(([name]) => name)).toEqual(['update:title', 'update:description'])
    expect(toasts).toEqual([])
  })

  it('a restore saves nothing, also when a save was waiting, and says so unless silent', async () => {
    const { card, page, events } = mount()
    await flush()
    page.title = '页面给的标题'
    await flush()
    card.value!.restoreHistory({
      outputJson: {
        title: '恢复的标题', tags: '美食；探店', description: '描述',
        keywords: [{ type: 'focus', label: '重点词', words: '火锅' }, { type: 'custom', label: '自定义', enabled: false, words: '' }],
      },
    })
    await flush()
    vi.advanceTimersByTime(2000)
    await flush()
    expect(saves()).toHaveLength(0)
    expect(page.title).toBe('恢复的标题')
    expect(page.tags).toBe('美食, 探店')
    expect((page.keywords as { enabled: boolean }[]).map((group) => group.enabled)).toEqual([true, false])
    expect(card.value!.state.keywords[0].words).toBe('火锅')
    expect(toasts).toEqual([['success', '标题标签历史已恢复']])
    expect(events.map(([name]) => name)).toEqual(['update:title', 'update:tags', 'update:description', 'update:keywords'])
    card.value!.restoreHistory({ outputJson: {} }, true)
    expect(toasts).toHaveLength(1)
  })

  it('seven tags typed with "；" become five, with one warning, when the entry is committed', async () => {
    const { host, page } = mount()
    await flush()
    await type(host, '.tts-tags', '美食；探店；火锅')
    await type(host, '.tts-tags', '美食；探店；火锅；夜宵；成都；旅行；打卡', true)
    expect(field(host, '.tts-tags').value).toBe('美食, 探店, 火锅, 夜宵, 成都')
    expect(page.tags).toBe('美食, 探店, 火锅, 夜宵, 成都')
    expect(toasts).toEqual([['warning', '标签最多 5 个，已自动截断']])
    await type(host, '.tts-tags', 'a，b', true)
    expect(page.tags).toBe('a, b')
    expect(toasts).toHaveLength(1)
  })

  it('follows the page: title, tags and groups schedule a save, the subtitle does not', async () => {
    const { page, card } = mount()
    await flush()
    page.subtitle = '副标题'
    await flush()
    vi.advanceTimersByTime(1000)
    await flush()
    expect(saves()).toHaveLength(0)
    expect(card.value!.state.generatedSubtitle).toBe('副标题')
    page.tags = 'a,b,c,d,e,f'
    await flush()
    expect(card.value!.state.generatedTags).toBe('a, b, c, d, e')
    vi.advanceTimersByTime(800)
    await flush()
    expect(saves()).toHaveLength(1)
  })

  it('regenerate, clear and the keyword footer', async () => {
    const { host, events, page } = mount({
      keywords: [
        { type: 'focus', label: '重点词', words: '火锅\n麻辣', color: '#6f8cff' },
        { type: 'action', label: '行动词', words: '试试，收藏、关注', enabled: false },
      ],
    })
    await flush()
    ;(host.querySelector('.tts-generate') as HTMLElement).click()
    await flush()
    expect(toasts).toEqual([['warning', '请先撰写文案，再生成分类关键词']])
    page.content = '文案'
    await flush()
    ;(host.querySelector('.tts-generate') as HTMLElement).click()
    expect(events.at(-1)).toEqual(['generate-keywords', null])
    expect([...host.querySelectorAll('.tts-group-tab')].map((tab) => tab.textContent)).toEqual(['重点词'])
    expect(host.querySelector('.tts-count')?.textContent).toBe('已添加 5 个关键词')
    ;(host.querySelector('.tts-clear') as HTMLElement).click()
    await flush()
    expect(events.slice(-2).map(([name]) => name)).toEqual(['update:keywords', 'clear-keywords'])
    expect(host.querySelector('.tts-count')?.textContent).toBe('已添加 0 个关键词')
  })

  it('history: loads with the page type, shows a failure, and restores from the dialog', async () => {
    answer((cmd) => {
      if (cmd === 'list_title_tag_history_local') return [{ stepId: 's1', workflowId: 'wf-1', title: '旧标题', outputJson: { title: '旧标题', tags: 'x' } }]
      return null
    })
    const { host, page } = mount({ pageType: '' })
    await flush()
    ;(host.querySelector('.tts-history') as HTMLElement).click()
    await flush()
    expect(callsOf('list_title_tag_history_local')[0].args).toEqual({ limit: 80, pageType: 'voice_agent' })
    expect(document.body.querySelector('.workflow-history-dialog .is-current')?.textContent).toBe('当前流程')
    ;(document.body.querySelector('.history-use') as HTMLElement).click()
    await flush()
    expect(page.title).toBe('旧标题')
    expect(document.body.querySelector('.workflow-history-dialog')).toBeNull()
    vi.advanceTimersByTime(1000)
    await flush()
    expect(saves()).toHaveLength(0)

    answer(() => Promise.reject('Failed to list workflow steps: locked'))
    ;(host.querySelector('.tts-history') as HTMLElement).click()
    await flush()
    expect(toasts.at(-1)).toEqual(['error', 'Failed to list workflow steps: locked'])
  })
})
