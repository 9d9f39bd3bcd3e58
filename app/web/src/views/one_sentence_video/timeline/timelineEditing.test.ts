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
import { provideTimelineEditing, useTimelineEditing, type TimelineEditing, type TimelineEditingOptions } from './useTimelineEditing'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { activeDocument, createTemplateState, patchDocumentLayer } from '@/one-sentence/editing/templateApplication'
import { PLACEMENT_SAVE_DELAY_MS } from '@/one-sentence/editing/placementSaver'

function mountEditing(extra: { layers?: TimelineLayer[]; composition?: Partial<OneSentenceComposition>; options?: Partial<TimelineEditingOptions> } = {}) {
  const session = createEditorSession(shallowRef(compositionOf([
    layer('p', 'image', 'main_visual_track', 0, 5, { name: '图一', assetId: 'a1' }), layer('q', 'image', 'main_visual_track', 5, 10, { name: '图二', assetId: 'a2' }),
    layer('t', 'text', 'text_timeline_track_1', 1, 3, { name: '标题' }), ...(extra.layers ?? []),
  ], { assets: ['a1', 'a2'].map((id) => ({ id, type: 'image' as const, name: id, src: `/pictures/${id}.png`, role: 'illustration' })), ...extra.composition })))
  const shown: string[] = []
  const copies: OneSentenceComposition[] = []
  let editing!: TimelineEditing
  const Host = defineComponent({
    setup() {
      editing = useTimelineEditing({ session, frame: () => null, showPreview: async (copy, html) => (shown.push(html), copies.push(copy), true), ...extra.options })
      provideTimelineEditing(editing)
      return () => h(TimelinePanel)
    },
  })
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(Host).use(ElementPlus)
  app.mount(host)
  return { session, shown, copies, host, editing: () => editing, unmount: () => app.unmount() }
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

  it('saves a studio text move once after the last nudge, and a full refresh in between takes the save along', async () => {
    const studio = layer('s', 'text', 'text_timeline_track_2', 0, 2, { content: '花字', textLayerKind: 'studio', renderMode: 'studio-raster', textRenderMode: 'studio-raster', textLayerSnapshot: { kept: true } })
    const page = mountEditing({ layers: [studio] })
    await settle()
    const wait = () => new Promise((resolve) => setTimeout(resolve, PLACEMENT_SAVE_DELAY_MS + 80))
    page.session.patchLayer('s', { rect: { x: 300, y: 20 } })
    await settle()
    page.session.patchLayer('s', { rect: { x: 310 } })
    await settle()
    expect(page.shown).toHaveLength(0)
    await wait()
    expect(page.shown).toHaveLength(1)
    expect(page.session.composition.value!.timelineLayers.find((item) => item.id === 's')!.textLayerSnapshot).toEqual({ kept: true })
    // Another edit refreshes at once, with the move, and nothing is saved after it.
    page.session.patchLayer('s', { rect: { x: 320 } })
    page.editing().move('t', { start: 4, end: 6 })
    await settle()
    expect(page.shown).toHaveLength(2)
    expect(page.copies[1].timelineLayers.find((item) => item.id === 's')!.rect.x).toBe(320)
    await wait()
    expect(page.shown).toHaveLength(2)
    page.unmount()
  })

  it('patches the applied template document when a template layer is dragged, and undoes it there too', async () => {
    const state = createTemplateState('tech_glass')
    const documentLayer = activeDocument(state).layers.find((item) => item.visible !== false)!
    const patched: string[] = []
    const templateLayer = layer(`template_${documentLayer.id}`, documentLayer.type, 'template_track', 0, 10, { rect: { ...documentLayer.rect, unit: 'px' }, style: { zIndex: 90, opacity: 1 } })
    const page = mountEditing({
      layers: [templateLayer],
      options: { patchTemplate: ({ layerId, patch }) => void (patchDocumentLayer(state, layerId, patch, true).ok && patched.push(layerId)) },
    })
    await settle()
    const id = page.session.composition.value!.id
    expect(page.editing().layout.change(templateLayer.id, { ...documentLayer.rect, x: 111, y: 222 })).toBe(true)
    await settle()
    const after = activeDocument(state).layers.find((item) => item.id === documentLayer.id)!
    expect(after.rect).toMatchObject({ x: 111, y: 222, width: Math.round(documentLayer.rect.width) })
    expect(after.style).toMatchObject({ fontScale: 100, opacity: 1, zIndex: 90 })
    expect(after.timing).toEqual({ start: 0, end: 10 })
    // The composition is the same one (its layout history survives) and undo moves the document layer back.
    expect(page.session.composition.value!.id).toBe(id)
    expect(page.editing().undoLayout()).toBe(true)
    expect(activeDocument(state).layers.find((item) => item.id === documentLayer.id)!.rect.x).toBe(Math.round(documentLayer.rect.x))
    expect(patched).toEqual([documentLayer.id, documentLayer.id])
    page.unmount()
  })

  it('opens the sound timeline after insertions and from an audio track', async () => {
    let opened = 0
    const page = mountEditing({ composition: { manualTimelineEvents: [{ id: 'm', trackId: 'audio_track_1', time: 1, duration: 1 }] }, options: { openSoundTimeline: () => void opened++ } })
    await settle()
    page.editing().insertTextPreset({ id: 'plain', name: '文字', layerType: 'text', content: '你好', duration: 2 })
    page.editing().duplicate('p')
    expect(opened).toBe(2)
    await settle()
    page.host.querySelector<HTMLElement>('[data-track-id="audio_track_1"] .tl-open-sounds')!.click()
    expect(opened).toBe(3)
    page.unmount()
  })
})
