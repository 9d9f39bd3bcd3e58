import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { createApp, h, ref, shallowRef } from 'vue'
import { resetBridge } from '@/testing/fakeBridge'
import BrushPanel from './BrushPanel.vue'
import { useEditorPanels } from '../useEditorPanels'
import type { DesignEditor } from '../useDesignEditor'

// The engine as far as the brush panel drives it: what it was asked to draw.
function fakeEngine() {
  const drawn: { kind: string; options: unknown }[] = []
  const engine = {
    drawn,
    freeDrawing: true,
    setFreeDrawing: () => (engine.freeDrawing = true),
    disableFreeDrawing: () => (engine.freeDrawing = false),
    addBrushShape: (kind: string, options: unknown) => drawn.push({ kind, options }),
  }
  return engine
}

function mount() {
  const engine = fakeEngine()
  const editor = {
    engine: shallowRef(engine), panel: ref('brush'), background: ref('#21304a'), selection: ref(null),
    act: async (work: (current: typeof engine) => unknown) => work(engine), refresh: () => undefined, fit: () => undefined, open: ref(''),
  } as unknown as DesignEditor
  const panels = useEditorPanels({ editor, onTemplateName: () => undefined })
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(BrushPanel, { panels }) })
  app.mount(host)
  const click = async (css: string) => {
    ;(host.querySelector(css) as HTMLElement).click()
    await Promise.resolve()
  }
  return { engine, panels, host, click, unmount: () => (app.unmount(), host.remove()) }
}

afterEach(() => {
  resetBridge()
  document.body.innerHTML = ''
})

describe('the brush panel\'s shapes', () => {
  it('lists the coloured shapes once opened and draws the chosen one in its colour, else the brush\'s, at the brush size', async () => {
    const { engine, panels, host, click } = mount()
    expect(host.querySelector('.bp-shapes')).toBeNull()
    await click('.bp-shapes-toggle')
    const labels = [...host.querySelectorAll('.bp-shape')].map((button) => button.textContent?.trim())
    expect(labels).toEqual([
      '直线', '箭头', '矩形', '圆形', '圆角矩形', '三角形', '对话框', '折角框', '色块', '波浪线', '双线', '双波浪线', '手绘线', '圆点线', '圈画', '弯箭头', '标签箭头', '星形',
    ])

    await click('.bp-size')
    await click('.bp-shape[data-shape="wave"]')
    await click('.bp-shape[data-shape="roundRect"]')
    await click('.bp-shape[data-shape="star"]')
    expect(engine.drawn).toEqual([
      { kind: 'wave', options: { color: '#ff4b55', width: 12 } },
      { kind: 'roundRect', options: { color: panels.brushColor.value, width: 12 } },
      { kind: 'star', options: { color: '#ffde14', width: 12 } },
    ])
    expect(panels.brushColor.value).toBe('#172033')
    // Drawing has stopped on the line tool, and the list stays open for the next shape.
    expect(engine.freeDrawing).toBe(false)
    expect(host.querySelector('[data-tool="line"]')?.classList.contains('active')).toBe(true)
    expect(host.querySelectorAll('.bp-shape')).toHaveLength(18)
    await click('.bp-shapes-toggle')
    expect(host.querySelector('.bp-shapes')).toBeNull()
  })
})
