import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/fonts', async (original) => ({ ...(await original<typeof import('@/fonts')>()), registerLayerNativeFonts: async () => undefined }))

import { createApp, defineComponent, h, nextTick, shallowRef } from 'vue'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { until } from '@/testing/until'
import { forgetNativePreviewSession, rememberNativePreviewSession } from '@/components/nativeText/nativePreviewSessions'
import { STAGE_PREVIEW_SCOPE } from './useNativeStagePreview'
import PreviewStage from './PreviewStage.vue'
import { createEditorSession, provideEditorSession } from '@/one-sentence/editing/editorSession'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { applyTemplateDocument, buildComposition } from '@/one-sentence/composition/builders'
import { buildTemplateDocument, visualTemplate } from '@/one-sentence/composition/templateLibrary'
import { previewSceneHtml } from '@/one-sentence/scene'

function composition(locked = false): OneSentenceComposition {
  return {
    schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 4,
    canvas: { width: 1080, height: 1920, aspectRatio: '9:16', fps: 30, background: 'rgba(0, 0, 0, 0)' },
    assets: [], shots: [], subtitleTimeline: [], moduleTimeline: [],
    timelineLayers: [{
      id: 'line', type: 'text', trackId: 'text_track_1', content: '今天天气', rect: { x: 100, y: 200, width: 300, height: 100, unit: 'px' },
      style: { zIndex: 3, fontSize: 40 }, start: 0, end: 4, textRuns: [{ start: 2, end: 4, style: { color: '#FFD400' } }],
    }],
    trackStates: locked ? ({ text_track_1: { locked: true } } as never) : undefined,
  }
}

const mounted: (() => void)[] = []
afterEach(() => {
  mounted.splice(0).forEach((unmount) => unmount())
  toasts.length = 0
  resetBridge()
})

async function mount(locked = false, build = composition, props: Record<string, unknown> = {}) {
  const session = createEditorSession(shallowRef(build(locked)))
  const commits: string[] = []
  session.onCommit((_next, _previous, options) => commits.push(options.reason ?? ''))
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(defineComponent({ setup: () => { provideEditorSession(session); return () => h(PreviewStage, props) } }))
  app.mount(host)
  mounted.push(() => { app.unmount(); host.remove() })
  await nextTick()
  return { session, commits, host }
}

// Without layout in the test window the stage scale is its floor, 0.01: one screen pixel is 100 canvas pixels.
const pointer = (type: string, target: EventTarget, x: number, y: number) =>
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }))

describe('preview stage', () => {
  it('draws the layer with its runs and no background for a clear canvas', async () => {
    const { host } = await mount()
    const stage = host.querySelector('.os-stage') as HTMLElement
    expect(stage.style.background).toBe('')
    const spans = [...host.querySelectorAll('[data-layer-id="line"] span')].map((span) => span.textContent)
    expect(spans).toEqual(['今天', '天气'])
  })

  it('selects, moves with drafts then one commit, and resizes text with its font', async () => {
    const { session, commits, host } = await mount()
    const layer = host.querySelector('[data-layer-id="line"]') as HTMLElement
    session.playing.value = true
    pointer('pointerdown', layer, 0, 0)
    expect(session.selectedLayerIds.value).toEqual(['line'])
    expect(session.playing.value).toBe(false)
    pointer('pointermove', window, 0.5, 0.2)
    expect(session.previewDrafts.value.line.rect).toMatchObject({ x: 150, y: 220 })
    expect(session.composition.value!.timelineLayers[0].rect.x).toBe(100)
    pointer('pointermove', window, 1, 0.5)
    pointer('pointerup', window, 1, 0.5)
    expect(commits).toEqual(['stage-move'])
    expect(session.composition.value!.timelineLayers[0].rect).toMatchObject({ x: 200, y: 250, width: 300, height: 100 })
    expect(session.previewDrafts.value.line).toBeUndefined()

    await nextTick()
    const south = host.querySelector('[data-layer-id="line"] [data-handle="s"]') as HTMLElement
    pointer('pointerdown', south, 0, 0)
    pointer('pointermove', window, 0, 0.5)
    pointer('pointerup', window, 0, 0.5)
    const resized = session.composition.value!.timelineLayers[0]
    expect(resized.rect).toMatchObject({ x: 200, y: 250, width: 300, height: 150 })
    expect(resized.style.fontSize).toBe(60)
  })

  it('refuses a drag on a locked track with its message and keeps nothing of it', async () => {
    const { session, commits, host } = await mount(true)
    const layer = host.querySelector('[data-layer-id="line"]') as HTMLElement
    pointer('pointerdown', layer, 0, 0)
    pointer('pointermove', window, 1, 0)
    pointer('pointerup', window, 1, 0)
    expect(commits).toEqual([])
    expect(toasts).toEqual(['warning:该轨道已锁定，请先解锁再操作'])
    expect(session.previewDrafts.value).toEqual({})
  })

  it('retypes inline: Enter commits, Escape and leaving cancel, empty stage clears the selection', async () => {
    const { session, commits, host } = await mount()
    const layer = host.querySelector('[data-layer-id="line"]') as HTMLElement
    layer.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    let editor = host.querySelector('.os-stage-editor') as HTMLTextAreaElement
    expect(editor.value).toBe('今天天气')
    editor.value = '不要'
    editor.dispatchEvent(new Event('input'))
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await nextTick()
    expect(host.querySelector('.os-stage-editor')).toBeNull()
    expect(commits).toEqual([])

    layer.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await nextTick()
    editor = host.querySelector('.os-stage-editor') as HTMLTextAreaElement
    editor.value = '今天好天气'
    editor.dispatchEvent(new Event('input'))
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true }))
    expect(commits).toEqual([])
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    expect(commits).toEqual(['stage-retype'])
    expect(session.composition.value!.timelineLayers[0]).toMatchObject({ content: '今天好天气', resolvedText: '今天好天气' })

    session.selectedLayerIds.value = ['line']
    pointer('pointerdown', host.querySelector('.os-stage-shell')!, 0, 0)
    expect(session.selectedLayerIds.value).toEqual([])
  })
})

describe('stage drawing by layer kind', () => {
  const kinds = (): OneSentenceComposition => ({
    ...composition(),
    timelineLayers: [
      { id: 'native', type: 'text', trackId: 'text_track_1', content: '普通文字', textRenderMode: 'native', renderMode: 'native', textLayerKind: 'ordinary', rect: { x: 0, y: 0, width: 400, height: 100, unit: 'px' }, style: { fontSize: 60 }, start: 0, end: 4 },
      { id: 'studio', type: 'text', trackId: 'text_track_2', content: '花字', textRenderMode: 'studio-raster', renderMode: 'studio-raster', textLayerKind: 'studio', rect: { x: 0, y: 200, width: 400, height: 100, unit: 'px' }, style: {}, start: 0, end: 4 },
    ],
  })

  it('asks the native session to move a dragged studio text\'s raster at once', async () => {
    rememberNativePreviewSession(STAGE_PREVIEW_SCOPE, 'native-preview-compositor-9')
    const { host } = await mount(false, kinds)
    const layer = host.querySelector('[data-layer-id="studio"]') as HTMLElement
    pointer('pointerdown', layer, 0, 0)
    pointer('pointermove', window, 0.5, 0.2)
    pointer('pointerup', window, 0.5, 0.2)
    await until(() => callsOf('offset_one_sentence_native_preview_studio_layer').length)
    expect(callsOf('offset_one_sentence_native_preview_studio_layer')[0].args).toEqual({ sessionId: 'native-preview-compositor-9', layerId: 'studio', deltaX: 50, deltaY: 20 })
    forgetNativePreviewSession(STAGE_PREVIEW_SCOPE)
  })

  it('shows native text as the back end\'s texture and a failed studio raster with its reason, never as page text', async () => {
    answer((cmd) => (cmd === 'render_one_sentence_native_text_preview' ? { dataUrl: 'data:image/png;base64,TEX', backend: 'native-gpu-sdf', elapsedMs: 1 } : null))
    const { host } = await mount(false, kinds, { rasterError: 'worker 坏了' })
    await until(() => host.querySelector('[data-layer-id="native"] img'))
    expect(host.querySelector('[data-layer-id="native"] img')?.getAttribute('src')).toBe('data:image/png;base64,TEX')
    expect(callsOf('render_one_sentence_native_text_preview')[0].args).toMatchObject({ text: '普通文字', width: 400, height: 100 })
    expect(host.querySelector('[data-layer-id="native"] .os-stage-text')).toBeNull()
    expect(host.querySelector('[data-layer-id="studio"]')?.textContent).toBe('花字渲染失败：worker 坏了')
  })
})

describe('cards, HUDs and components on the stage', () => {
  // A two-shot carousel with the glass chapter template and a component of the studio's own design.
  const templated = (): OneSentenceComposition => {
    const built = buildComposition({
      templateId: 'graphic_fullscreen_carousel', aspectRatio: '9:16', id: 'c', title: '效率工具', duration: 6, now: 1,
      shots: [{ id: 'shot_1', start: 0, end: 3, title: '第一镜标题', subtitle: '第一句' }, { id: 'shot_2', start: 3, end: 6, title: '第二镜标题', subtitle: '第二句' }],
    })
    applyTemplateDocument(built, buildTemplateDocument(visualTemplate('tech_glass')))
    built.timelineLayers.push({
      id: 'component_1', type: 'chapter_badge', name: '章节角标', trackId: 'component_track_1', start: 0, end: 6,
      rect: { x: 40, y: 40, width: 560, height: 315, unit: 'px' }, style: { zIndex: 200, background: '#123456' },
      componentDefinitionId: 'own_badge', componentBindings: { title: { source: 'shot', path: 'title', mode: 'timeline' } },
      componentDesignElements: [{ id: 'badge_title', kind: 'text', bindingKey: 'title', text: '', fallbackText: '角标', x: 0, y: 0, width: 1120, height: 630, fontSize: 60 }],
    } as never)
    return built
  }
  const shadowOf = (host: HTMLElement, id: string) => host.querySelector(`[data-layer-id="${id}"] .scene-layer-view`)?.shadowRoot ?? null
  const shownText = (root: ShadowRoot | null, selector: string) =>
    [...(root?.querySelectorAll(`.timeline-binding-shot.active ${selector}`) ?? [])].map((element) => element.textContent).join('|')

  it('draws them with the scene page\'s own markup, shows the shot of the clock and paints nothing again for a drag', async () => {
    const { session, host } = await mount(false, templated)
    const drawn = session.composition.value!.timelineLayers.filter((layer) => layer.type !== 'subtitle').map((layer) => layer.id)
    expect(drawn).toEqual(['template_brand_pack', 'template_visual_script', 'template_glass_hud', 'template_shot_card', 'template_progress_line', 'component_1'])
    expect(host.querySelector('.os-stage-empty-media')).toBeNull()
    // What the stage draws of each layer is what the scene page holds for it, its editing handles aside.
    const scene = new DOMParser().parseFromString(previewSceneHtml(session.composition.value as never), 'text/html')
    for (const id of [...drawn, 'template_subtitle']) {
      const root = shadowOf(host, id)
      expect(root, id).not.toBeNull()
      const page = scene.querySelector(`[data-layer-id="${id}"]`)!
      page.querySelectorAll('.composition-resize-handle').forEach((handle) => handle.remove())
      // The clock's mark of the group shown now is the page script's business there.
      const stage = root!.querySelector(`[data-layer-id="${id}"]`)!.cloneNode(true) as Element
      stage.querySelectorAll('.active').forEach((group) => group.classList.remove('active'))
      expect(stage.innerHTML, id).toBe(page.innerHTML)
    }

    expect(shownText(shadowOf(host, 'template_brand_pack'), 'strong')).toBe('第一镜标题')
    expect(shownText(shadowOf(host, 'component_1'), '.design-text-content')).toBe('第一镜标题')
    session.currentTime.value = 4
    await nextTick()
    expect(shownText(shadowOf(host, 'template_brand_pack'), 'strong')).toBe('第二镜标题')
    expect(shownText(shadowOf(host, 'template_shot_card'), 'strong')).toBe('第二镜标题')
    expect(shownText(shadowOf(host, 'component_1'), '.design-text-content')).toBe('第二镜标题')

    // A drag moves the box; the drawing inside it stays the same nodes.
    const before = shadowOf(host, 'component_1')!.querySelector('.component-design-pack')
    pointer('pointerdown', host.querySelector('[data-layer-id="component_1"]')!, 0, 0)
    pointer('pointermove', window, 0.5, 0.2)
    await nextTick()
    expect((host.querySelector('[data-layer-id="component_1"]') as HTMLElement).style.left).toBe('90px')
    expect(shadowOf(host, 'component_1')!.querySelector('.component-design-pack')).toBe(before)
    pointer('pointerup', window, 0.5, 0.2)
  })
})
