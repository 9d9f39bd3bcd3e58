import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
const fonts = vi.hoisted(() => ({ registered: [] as string[] }))
vi.mock('@/fonts', async (original) => ({
  ...(await original<typeof import('@/fonts')>()),
  registerLayerNativeFonts: vi.fn(async (fontId?: string, family?: string) => {
    fonts.registered.push(`${fontId ?? ''}|${family ?? ''}`)
  }),
}))

import { createApp, defineComponent, h, nextTick, ref, shallowRef } from 'vue'
import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import { until } from '@/testing/until'
import { createEditorSession } from '@/one-sentence/editing/editorSession'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { nativePreviewSessions } from '@/components/nativeText/nativePreviewSessions'
import { compositorDrawsAll, physicalRect, STAGE_PREVIEW_SCOPE, useNativeStagePreview } from './useNativeStagePreview'

const text = (patch: Partial<TimelineLayer> = {}): TimelineLayer => ({
  id: 'title', type: 'text', trackId: 'text_track_1', content: '你好', textRenderMode: 'native', renderMode: 'native', textLayerKind: 'ordinary',
  rect: { x: 100, y: 100, width: 600, height: 160, unit: 'px' }, style: { fontId: 'vezaza-sans-cn', fontFamily: '黑体', fontSize: 96 }, start: 0, end: 4, ...patch,
})
const source: TimelineLayer = {
  id: 'timeline_source_video', type: 'video', trackId: 'main_visual_track', assetId: 'asset_source_timeline_video', rect: { x: 0, y: 0, width: 1920, height: 1080, unit: 'px' }, style: {}, start: 0, end: 4,
}
const composition = (layers: TimelineLayer[]): OneSentenceComposition => ({
  schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 4,
  canvas: { width: 1920, height: 1080, aspectRatio: '16:9', fps: 30, background: 'transparent' },
  assets: [{ id: 'asset_source_timeline_video', type: 'video', src: 'http://127.0.0.1/talk.mp4', sourcePath: '/talk.mp4' }] as never, shots: [], subtitleTimeline: [], moduleTimeline: [],
  timelineLayers: layers,
})

const mounted: (() => void)[] = []
beforeEach(() => {
  resetBridge()
  fonts.registered.length = 0
  answer((cmd, args) => {
    if (cmd === 'ensure_one_sentence_native_preview_compositor_session') return { sessionId: 'native-preview-compositor-1' }
    if (cmd === 'attach_one_sentence_native_preview_surface') return { nativeSurfaceReady: true, surface: { nativeSurfaceReady: true } }
    if (cmd === 'update_one_sentence_native_preview_video_frame') return { videoFrameRgba: { frameCacheKey: (args.frame as { frameCacheKey: string }).frameCacheKey } }
    return { sessionId: 'native-preview-compositor-1' }
  })
})
afterEach(() => mounted.splice(0).forEach((unmount) => unmount()))

function mount(layers: TimelineLayer[]) {
  const session = createEditorSession(shallowRef(composition(layers)))
  const stage = document.createElement('div')
  stage.getBoundingClientRect = () => ({ left: 300.4, top: 200, width: 640, height: 360, right: 940.4, bottom: 560, x: 300.4, y: 200, toJSON: () => ({}) })
  document.body.appendChild(stage)
  const tick = ref(0)
  let preview!: ReturnType<typeof useNativeStagePreview>
  const app = createApp(defineComponent({
    setup() {
      preview = useNativeStagePreview({
        session, enabled: () => true, stage: () => stage, sourceUrl: () => 'http://127.0.0.1/talk.mp4', sourceTick: () => tick.value,
        captureFrame: () => ({ dataUrl: 'data:image/jpeg;base64,AAAA', time: 1 }),
      })
      return () => h('div')
    },
  }))
  const host = document.createElement('div')
  app.mount(host)
  mounted.push(() => {
    app.unmount()
    stage.remove()
  })
  return { session, preview, tick, stage }
}

// Waits until the check passes; a check that never does ends with the test's own time-out.
const settled = (check: () => void) => until(() => {
  try {
    check()
    return true
  } catch {
    return false
  }
})

describe('the stage native preview', () => {
  it('registers the fonts, then mirrors the composition in one session; a retyped text updates it', async () => {
    const { session, preview } = mount([source, text()])
    await settled(() => expect(callsOf('update_one_sentence_native_preview_compositor_session')).toHaveLength(1))
    expect(fonts.registered).toEqual(['vezaza-sans-cn|黑体'])
    const order = calls.map((call) => call.cmd)
    expect(order.indexOf('ensure_one_sentence_native_preview_compositor_session')).toBeLessThan(order.indexOf('update_one_sentence_native_preview_compositor_session'))
    const first = callsOf('update_one_sentence_native_preview_compositor_session')[0].args
    expect(first.sessionId).toBe('native-preview-compositor-1')
    expect(JSON.parse(first.compositionJson as string).timelineLayers.map((layer: TimelineLayer) => layer.id)).toEqual(['timeline_source_video', 'title'])
    expect(preview.sessionId.value).toBe('native-preview-compositor-1')
    expect(nativePreviewSessions.get(STAGE_PREVIEW_SCOPE)?.sessionId).toBe('native-preview-compositor-1')

    session.patchLayer('title', { content: '今天很好' }, { reason: 'stage-retype' })
    session.selectedLayerIds.value = []
    await settled(() => expect(callsOf('update_one_sentence_native_preview_compositor_session')).toHaveLength(2))
    const second = JSON.parse(callsOf('update_one_sentence_native_preview_compositor_session')[1].args.compositionJson as string)
    expect(second.timelineLayers[1]).toMatchObject({ content: '今天很好', resolvedText: '今天很好' })
  })

  it('shows the surface over the stage while nothing is selected, feeding it the talk video, and takes it away for a selection', async () => {
    const { session, preview, tick } = mount([source, text()])
    await settled(() => expect(preview.surface.value).toBe('attached'))
    const attach = callsOf('attach_one_sentence_native_preview_surface')[0].args
    expect(attach.surface).toEqual({ rect: { physicalX: 300, physicalY: 200, physicalWidth: 640, physicalHeight: 360 }, nativeHost: { ready: true } })
    await settled(() => expect(callsOf('render_one_sentence_native_preview_surface_frame').length).toBeGreaterThan(0))
    const [frame] = callsOf('update_one_sentence_native_preview_video_frame').map((call) => call.args.frame as Record<string, unknown>)
    expect(frame).toMatchObject({ dataUrl: 'data:image/jpeg;base64,AAAA', generation: 1, browserCacheHit: false })
    expect(String(frame.frameCacheKey)).toMatch(/^http:\/\/127\.0\.0\.1\/talk\.mp4#1920x1080@30$/)

    // The same frame again is named by its key alone: the back end still holds it.
    tick.value++
    await settled(() => expect(callsOf('update_one_sentence_native_preview_video_frame')).toHaveLength(2))
    expect(callsOf('update_one_sentence_native_preview_video_frame')[1].args.frame).not.toHaveProperty('dataUrl')

    session.selectedLayerIds.value = ['title']
    await settled(() => expect(preview.surface.value).toBe('page'))
    expect(callsOf('detach_one_sentence_native_preview_surface')).toHaveLength(1)
  })

  it('leaves the stage to the page when it shows what the compositor cannot draw', async () => {
    const card = { id: 'card', type: 'card', trackId: 'component_track_1', rect: { x: 0, y: 0, width: 10, height: 10, unit: 'px' }, style: {}, start: 0, end: 4 } as TimelineLayer
    expect(compositorDrawsAll({ timelineLayers: [source, text()] })).toBe(true)
    expect(compositorDrawsAll({ timelineLayers: [source, text(), card] })).toBe(false)
    expect(compositorDrawsAll({ timelineLayers: [source] })).toBe(false)
    const { preview } = mount([source, text(), card])
    await settled(() => expect(callsOf('update_one_sentence_native_preview_compositor_session')).toHaveLength(1))
    await nextTick()
    expect(preview.surface.value).toBe('page')
    expect(callsOf('attach_one_sentence_native_preview_surface')).toHaveLength(0)
  })

  it('converts the stage box to physical pixels of the window', () => {
    expect(physicalRect({ left: 10.4, top: 20.6, width: 100, height: 50.2 }, 1.5)).toEqual({ physicalX: 16, physicalY: 31, physicalWidth: 150, physicalHeight: 75 })
  })

  it('destroys its session when the stage goes', async () => {
    mount([source, text()])
    await settled(() => expect(callsOf('update_one_sentence_native_preview_compositor_session')).toHaveLength(1))
    mounted.splice(0).forEach((unmount) => unmount())
    expect(callsOf('destroy_one_sentence_native_preview_compositor_session').map((call) => call.args.sessionId)).toEqual(['native-preview-compositor-1'])
    expect(nativePreviewSessions.has(STAGE_PREVIEW_SCOPE)).toBe(false)
  })
})
