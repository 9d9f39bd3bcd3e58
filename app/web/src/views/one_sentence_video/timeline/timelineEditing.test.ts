import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import { createApp, defineComponent, h, nextTick, shallowRef } from 'vue'
import ElementPlus from 'element-plus'
import { createEditorSession } from '@/one-sentence/editing/editorSession'
import { compositionOf, layer } from '@/one-sentence/editing/fixtures.test-support'
import TimelinePanel from './TimelinePanel.vue'
import { provideTimelineEditing, useTimelineEditing, type TimelineEditing } from './useTimelineEditing'

function mountEditing() {
  const session = createEditorSession(shallowRef(compositionOf([
    layer('p', 'image', 'main_visual_track', 0, 5, { name: '图一', assetId: 'a1' }), layer('q', 'image', 'main_visual_track', 5, 10, { name: '图二', assetId: 'a2' }),
    layer('t', 'text', 'text_timeline_track_1', 1, 3, { name: '标题' }),
  ], { assets: ['a1', 'a2'].map((id) => ({ id, type: 'image' as const, name: id, src: `/pictures/${id}.png`, role: 'illustration' })) })))
  const shown: string[] = []
  let editing!: TimelineEditing
  const Host = defineComponent({
    setup() {
      editing = useTimelineEditing({ session, frame: () => null, showPreview: async (_copy, html) => (shown.push(html), true) })
      provideTimelineEditing(editing)
      return () => h(TimelinePanel)
    },
  })
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(Host).use(ElementPlus)
  app.mount(host)
  return { session, shown, host, editing: () => editing, unmount: () => app.unmount() }
}
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

afterEach(() => {
  toasts.length = 0
  document.body.innerHTML = ''
})

describe('timeline panel and its editing', () => {
  it('refreshes the preview once for a batch of edits and not for a lock', async () => {
    const page = mountEditing()
    await settle()
    page.editing().move('t', { start: 4, end: 6 })
    page.editing().applyTransition({ name: '淡入淡出', enter: 'fade', exit: 'fade', duration: 0.6 })
    await settle()
    expect(page.shown).toHaveLength(1)
    expect(page.shown[0]).toContain('"timelineTransitions":[{"fromId":"p","toId":"q"')
    expect(toasts).toContain('success:已插入转场：淡入淡出')
    page.editing().toggleTrack('main_visual_track', 'locked')
    await settle()
    expect(page.shown).toHaveLength(1)
    page.unmount()
  })

  it('shows the tracks with their switches and refuses edits on a locked track', async () => {
    const page = mountEditing()
    await settle()
    const rows = [...page.host.querySelectorAll<HTMLElement>('.tl-track[data-track-id]')].map((row) => row.dataset.trackId)
    expect(rows).toEqual(['__new_track__', 'text_timeline_track_1', 'main_visual_track'])
    page.host.querySelector<HTMLElement>('[data-track-id="text_timeline_track_1"] .tl-locked')!.click()
    await settle()
    expect(page.session.composition.value!.trackStates).toEqual({ text_timeline_track_1: { locked: true } })
    expect(page.editing().move('t', { start: 5, end: 7 })).toBe(false)
    expect(toasts).toContain('warning:该轨道已锁定，请先解锁再操作')
    page.host.querySelector<HTMLElement>('.tl-transition-remove')?.click()
    page.unmount()
  })
})
