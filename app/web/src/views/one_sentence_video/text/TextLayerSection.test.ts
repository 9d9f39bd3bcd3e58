import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
const llm = vi.hoisted(() => ({ answer: '' }))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign((options: { type: string; message: string }) => toasts.push(`${options.type}:${options.message}`),
    Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})
vi.mock('@/shared/llm', async (original) => ({ ...(await original<object>()), callLlmWithRetry: vi.fn(async () => llm.answer) }))

import { createApp, defineComponent, h, nextTick, shallowRef } from 'vue'
import ElementPlus from 'element-plus'
import { createEditorSession, provideEditorSession } from '@/one-sentence/editing/editorSession'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { KEYWORD_STYLE_KEY } from '@/one-sentence/editing/keywordEmphasis'
import TextLayerSection from './TextLayerSection.vue'

// Within the 12 characters a keyword may have.
const MARKUP = '<img src=x>'

function line(index: number, text: string): TimelineLayer {
  return {
    id: `timeline_subtitle_k_${index}`, type: 'text', name: `字幕 ${index + 1}`, content: text, resolvedText: text,
    rect: { x: 0, y: 0, width: 10, height: 10 }, style: {}, start: index, end: index + 1, trackId: 'text_timeline_track_1',
  }
}

async function mount(texts: string[]) {
  const composition = shallowRef<OneSentenceComposition | null>({
    schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 9,
    canvas: { width: 1080, height: 1920, aspectRatio: '9:16', fps: 30, background: '#000' },
    assets: [], shots: [], subtitleTimeline: [], moduleTimeline: [], timelineLayers: texts.map((text, index) => line(index, text)),
  } as OneSentenceComposition)
  const session = createEditorSession(composition)
  session.selectedLayerIds.value = ['timeline_subtitle_k_0']
  const Host = defineComponent({
    setup() {
      provideEditorSession(session)
      return () => {
        const layer = session.composition.value!.timelineLayers.find((item) => item.id === session.selectedLayerIds.value[0])!
        return h(TextLayerSection, { layer })
      }
    },
  })
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp(Host).use(ElementPlus).mount(host)
  await nextTick()
  const click = async (css: string) => {
    (host.querySelector(css) as HTMLElement).click()
    for (let i = 0; i < 6; i++) await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
  const runs = (index: number) => session.composition.value!.timelineLayers[index].textRuns
  return { host, session, click, runs }
}

afterEach(() => {
  document.body.innerHTML = ''
  toasts.length = 0
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('TextLayerSection', () => {
  it('marks a dragged range on release and unmarks it on a second drag', async () => {
    const { host, runs } = await mount(['今天讲效率工具', '三步上手'])
    await (host.querySelector('.tls-mark') as HTMLElement).click()
    await nextTick()
    const chars = () => [...host.querySelectorAll<HTMLElement>('[data-line-id="timeline_subtitle_k_0"] .tls-char')]
    const dragOver = async (from: number, to: number) => {
      chars()[from].dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }))
      vi.spyOn(document, 'elementFromPoint').mockReturnValue(chars()[to])
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: 1, clientY: 1 }))
      window.dispatchEvent(new PointerEvent('pointerup', { clientX: 1, clientY: 1 }))
      await nextTick()
    }
    await dragOver(3, 4)
    expect(runs(0)).toEqual([{ start: 3, end: 5, style: { color: '#FFD400' } }])
    expect(chars()[3].style.color).not.toBe('')
    await dragOver(4, 3)
    expect(runs(0)).toEqual([])
    // A selection in the text field marks its characters.
    const field = host.querySelector('.tls-text textarea') as HTMLTextAreaElement
    field.setSelectionRange(0, 2)
    field.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }))
    await nextTick()
    expect(runs(0)).toEqual([{ start: 0, end: 2, style: { color: '#FFD400' } }])
  })

  it('sets the model\'s words and the lines as text, never as markup', async () => {
    llm.answer = JSON.stringify({ keywords: [{ index: 1, words: [MARKUP, '效率'] }] })
    const { host, click, runs } = await mount([`${MARKUP}讲效率`, '三步上手'])
    await click('.tls-auto')
    expect(toasts).toContain('success:已自动标出 2 处重点')
    expect(runs(0)).toEqual([{ start: 0, end: Array.from(MARKUP).length, style: { color: '#FFD400' } }, { start: Array.from(MARKUP).length + 1, end: Array.from(MARKUP).length + 3, style: { color: '#FFD400' } }])
    expect(host.querySelector('img')).toBeNull()
    expect(host.querySelector('[data-line-id="timeline_subtitle_k_0"] .tls-characters')!.textContent).toBe(`${MARKUP}讲效率`)
  })

  it('searches the lines and clears every keyword at once', async () => {
    localStorage.setItem(KEYWORD_STYLE_KEY, '[1]')
    llm.answer = '```json\n{"1": ["效率"], "2": ["效率"]}\n```'
    const { host, click, runs } = await mount(['今天讲效率工具', '效率翻倍', '三步上手'])
    expect(host.querySelector('.tls-count')!.textContent).toBe('共 3 条')
    const search = host.querySelector('.tls-search input') as HTMLInputElement
    search.value = ' 效率 '
    search.dispatchEvent(new Event('input'))
    await nextTick()
    expect(host.querySelector('.tls-count')!.textContent).toBe('找到 2 条')
    expect(host.querySelectorAll('.tls-char.hit').length).toBe(4)
    await click('.tls-auto')
    expect(runs(1)).toEqual([{ start: 0, end: 2, style: { color: '#FFD400' } }])
    await click('.tls-clear')
    expect(toasts).toContain('success:已取消 2 处关键词')
    expect([runs(0), runs(1)]).toEqual([[], []])
    await click('.tls-clear')
    expect(toasts).toContain('info:当前没有关键词')
  })
})
