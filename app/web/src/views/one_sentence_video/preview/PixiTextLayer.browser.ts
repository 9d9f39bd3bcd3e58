import { createApp, h, nextTick, reactive } from 'vue'
import { check, describe, test } from '../../../../browser-tests/browserTest'
import PixiTextLayer from './PixiTextLayer.vue'

const pixiLayer = (patch: Record<string, unknown> = {}) => ({
  id: 'neon', type: 'text', content: 'PIXI 文字', start: 0, end: 4, visible: true, textRenderMode: 'pixi', textLayerKind: 'decorative',
  rect: { x: 100, y: 100, width: 600, height: 200, unit: 'px' }, style: { fontSize: 80, textEffectPreset: 'neon_scan', zIndex: 5 }, ...patch,
})

async function canvasOf(host: HTMLElement): Promise<HTMLCanvasElement> {
  for (;;) {
    const canvas = host.querySelector('canvas')
    if (canvas) return canvas as HTMLCanvasElement
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
}

describe('PixiTextLayer', () => {
  test('one transparent PIXI canvas of the canvas size; the time redraws it, a changed layer builds it anew, leaving destroys it', async () => {
    const props = reactive({ composition: { canvas: { width: 1280, height: 720 }, timelineLayers: [pixiLayer()] }, currentTime: 0 })
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp({ render: () => h(PixiTextLayer, props) })
    app.mount(host)
    try {
      const first = await canvasOf(host)
      check.ok(first.classList.contains('pixi-text-preview-canvas'), first.className)
      check.equal([first.dataset.renderer, first.dataset.textMode], ['pixi-js-v8-text', 'pixi'])
      check.equal([first.style.width, first.style.height], ['1280px', '720px'])
      props.currentTime = 1.5
      await nextTick()
      check.ok(host.querySelector('canvas') === first, 'a time change rebuilt the stage')
      props.composition = { ...props.composition, timelineLayers: [pixiLayer({ content: '新的文字' })] }
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 10))
        if (host.querySelector('canvas') && host.querySelector('canvas') !== first) break
      }
      check.ok(!first.isConnected, 'the old canvas stayed')
    } finally {
      app.unmount()
      host.remove()
    }
    check.equal(host.querySelectorAll('canvas').length, 0)
  })
})
