import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { createApp, defineComponent, h, nextTick, shallowRef } from 'vue'
import ElementPlus from 'element-plus'
import PreviewPlayer from './PreviewPlayer.vue'
import { createEditorSession, provideEditorSession } from '@/one-sentence/editing/editorSession'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { resetBridge } from '@/testing/fakeBridge'
import { until } from '@/testing/until'

const composition = (): OneSentenceComposition => ({
  schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 0.6,
  canvas: { width: 1080, height: 1920, aspectRatio: '9:16', fps: 30, background: '#101010' },
  assets: [], shots: [], subtitleTimeline: [], moduleTimeline: [],
  timelineLayers: [{ id: 'line', type: 'text', trackId: 'text_track_1', content: '字幕', rect: { x: 0, y: 0, width: 300, height: 100, unit: 'px' }, style: {}, start: 0, end: 0.6 }],
})

const mounted: (() => void)[] = []
afterEach(() => {
  mounted.splice(0).forEach((unmount) => unmount())
  resetBridge()
})

async function mount(props: Record<string, unknown> = {}) {
  const session = createEditorSession(shallowRef(composition()))
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(defineComponent({ setup: () => { provideEditorSession(session); return () => h(PreviewPlayer, props) } })).use(ElementPlus)
  app.mount(host)
  mounted.push(() => { app.unmount(); host.remove() })
  await nextTick()
  return { session, host }
}

describe('preview player', () => {
  it('shows the scene page first, then the stage; the wheel with Ctrl zooms within its range', async () => {
    const { host } = await mount({ sceneUrl: 'asset://localhost/p/index.html' })
    const player = host.querySelector('.os-player') as HTMLElement
    expect(player.dataset.mode).toBe('scene')
    expect(host.querySelector('.os-preview-frame')?.getAttribute('sandbox')).toBe('allow-scripts')
    ;(host.querySelector('.os-player-scene-toggle') as HTMLElement).click()
    await nextTick()
    expect(player.dataset.mode).toBe('source')
    expect(host.querySelector('.os-stage-layer[data-layer-id="line"]')).not.toBeNull()
    const viewport = host.querySelector('.os-player-viewport') as HTMLElement
    // The test window's wheel events carry no modifier keys of their own.
    const wheel = (deltaY: number, ctrlKey: boolean) => Object.defineProperty(new WheelEvent('wheel', { deltaY, cancelable: true }), 'ctrlKey', { value: ctrlKey })
    for (let i = 0; i < 40; i++) viewport.dispatchEvent(wheel(-1, true))
    await nextTick()
    expect(host.querySelector('.os-zoom-map')?.getAttribute('title')).toBe('600%')
    // Without Ctrl the wheel scrolls as usual.
    viewport.dispatchEvent(wheel(1, false))
    await nextTick()
    expect(host.querySelector('.os-zoom-map')?.getAttribute('title')).toBe('600%')
  })

  it('runs the clock while playing and stops at the end of the composition', async () => {
    const { session, host } = await mount()
    ;(host.querySelector('.os-player-play') as HTMLElement).click()
    expect(session.playing.value).toBe(true)
    await until(() => !session.playing.value)
    expect(session.playing.value).toBe(false)
    expect(session.currentTime.value).toBeCloseTo(0.6)
    expect(host.querySelector('.os-audio-status')?.textContent).toBe('未找到播放器')
  })
})
