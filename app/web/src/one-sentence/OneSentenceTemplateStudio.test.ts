import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/bridge/facilities', () => ({ dialog: { open: vi.fn() }, fs: { readTextFile: vi.fn() } }))

import { dialog, fs } from '@/bridge/facilities'
import { buildTemplateDocument, visualTemplate } from './composition/templateLibrary'
import { normalizeTemplatePresets } from './components/templatePresets'
import OneSentenceTemplateStudio from './OneSentenceTemplateStudio.vue'

let unmount = () => undefined as void
afterEach(() => unmount())

async function mount(extra: Record<string, unknown> = {}) {
  const events: [string, unknown][] = []
  const template = visualTemplate('ai_beginner_interview')
  // The page's part: patches land in its document, which flows back as a property.
  const document = reactive(buildTemplateDocument(template))
  const listeners = Object.fromEntries(
    ['select-template-layer', 'patch-template-layer', 'add-template-component', 'apply-template-preset', 'save-template', 'open-workflow'].map((name) => [
      `on${name.replace(/(^|-)(\w)/g, (_, __, c: string) => c.toUpperCase())}`,
      (payload: any) => {
        events.push([name, JSON.parse(JSON.stringify(payload))])
        if (name === 'patch-template-layer') Object.assign(document.layers.find((layer) => layer.id === payload.layerId)!, payload.patch)
      },
    ]),
  )
  const host = window.document.createElement('div')
  window.document.body.appendChild(host)
  const app = createApp({ render: () => h(OneSentenceTemplateStudio, { template, document, selectedLayerId: document.layers[0].id, ...extra, ...listeners }) })
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  for (let index = 0; index < 4; index++) await nextTick()
  return { host, events, document }
}

const flush = async () => {
  for (let index = 0; index < 6; index++) await new Promise((resolve) => setTimeout(resolve, 0))
}

describe('OneSentenceTemplateStudio', () => {
  it('lists the recommended components, the presets with their summaries and the empty official text', async () => {
    const presets = normalizeTemplatePresets([{ id: 'a', name: '我的一号', templateId: 'tech_glass' }, { id: 'b', name: '我的二号', templateComponents: ['底部字幕'] }])
    const { host, events } = await mount({ localPresets: presets, defaultPresetId: 'a' })
    const cards = [...host.querySelectorAll('.os-library-card')]
    expect(cards).toHaveLength(6)
    expect(cards[0].textContent).toContain('标题包装 · 拖到画布或轨道')
    expect(host.textContent).toContain('暂无官网推荐模板，保存到云端后会显示在这里。')
    const mine = [...host.querySelectorAll<HTMLElement>('.os-preset-card')].map((card) => card.querySelector('small')!.textContent)
    expect(mine).toEqual(['默认模板', '1 组件'])
    host.querySelector<HTMLElement>('[data-preset="b"]')!.click()
    expect(events).toContainEqual(['apply-template-preset', JSON.parse(JSON.stringify(presets[1]))])
    expect([...host.querySelectorAll('.os-template-actions button')].map((button) => button.textContent?.trim())).not.toContain('保存到云端')
  })

  it('inspector edits patch the layer: sizes at least 1, an end before the start moves the start', async () => {
    const { host, events, document } = await mount()
    const layer = JSON.parse(JSON.stringify(document.layers[0]))
    const input = (selector: string) => host.querySelector<HTMLInputElement>(`${selector} input`)!
    const type = async (selector: string, value: string) => {
      const element = input(selector)
      element.value = value
      element.dispatchEvent(new Event('input'))
      element.dispatchEvent(new Event('change'))
      await flush()
    }
    await type('[data-rect="width"]', '-20')
    expect(events.at(-1)).toEqual(['patch-template-layer', { layerId: layer.id, patch: { rect: { ...layer.rect, width: 1 } } }])
    await type('[data-timing="start"]', '3')
    await type('[data-timing="end"]', '1')
    const last = events.at(-1)![1] as { patch: { timing: { start: number; end: number } } }
    expect(last.patch.timing).toEqual({ start: 0.5, end: 1 })
  })

  it('the stage draws the template as the scene page does, and again only once a drag is committed', async () => {
    const { host, document } = await mount()
    const srcdoc = () => host.querySelector<HTMLElement>('.os-stage-scene')!.shadowRoot?.innerHTML ?? ''
    const visible = document.layers.filter((layer) => layer.visible !== false)
    expect(visible.length).toBeGreaterThan(1)
    const first = srcdoc()
    expect(first).toContain('#08111f')
    for (const layer of visible) expect(first).toContain(`data-layer-id="template_${layer.id}"`)
    // Bound texts come from the sample plan, through the component's design elements.
    expect(first).toContain('design-pack-element')
    expect(first).toContain('一句话讲清楚 AI 剪辑')
    // Inert: the scene page's script is markup only inside the studio.
    const root = host.querySelector<HTMLElement>('.os-stage-scene')!.shadowRoot!
    expect(root.querySelectorAll('.composition-layer')).toHaveLength(visible.length)
    expect(root.querySelector('.stage')).not.toBeNull()

    const box = host.querySelector<HTMLElement>(`.os-stage-layer[data-layer="${visible[0].id}"]`)!
    const x = visible[0].rect.x
    box.dispatchEvent(new PointerEvent('pointerdown', { clientX: 100, clientY: 100, bubbles: true }))
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 136, clientY: 100 }))
    await flush()
    expect(document.layers.find((layer) => layer.id === visible[0].id)!.rect.x).toBe(x + 96)
    expect(srcdoc()).toBe(first)
    window.dispatchEvent(new PointerEvent('pointerup', { clientX: 136, clientY: 100 }))
    await flush()
    expect(srcdoc()).not.toBe(first)
    expect(srcdoc()).toContain(`left:${x + 96}px`)
  })

  it('refuses bindings JSON that does not parse', async () => {
    const { host, events } = await mount()
    const area = host.querySelector<HTMLTextAreaElement>('.os-bindings-json textarea')!
    area.value = '{"topic": 3'
    area.dispatchEvent(new Event('input'))
    await flush()
    const before = events.length
    host.querySelector<HTMLElement>('.os-apply-bindings')!.click()
    await flush()
    expect(events.length).toBe(before)
    expect(document.body.textContent).toContain('绑定 JSON 格式不正确')
  })

  it('imports a component file into the current template', async () => {
    vi.mocked(dialog.open).mockResolvedValue('/picked/a.component.json')
    vi.mocked(fs.readTextFile).mockResolvedValue(JSON.stringify({ format: 'one-sentence-video.component', name: '导入卡', kind: 'shot_card', elements: [{ kind: 'text', text: 'hi' }] }))
    const { host, events } = await mount()
    host.querySelector<HTMLElement>('.os-import-component')!.click()
    await flush()
    const [name, payload] = events.at(-1)! as [string, { component: { id: string; name: string }; rect: unknown }]
    expect(name).toBe('add-template-component')
    expect(payload.component.name).toBe('导入卡')
    expect(payload.component.id).toMatch(/^shot_card_\d+$/)
    expect(payload.rect).toEqual({ x: 560, y: 720, width: 780, height: 170 })
    expect(document.body.textContent).toContain('组件模板已导入并加入当前模板')
  })
})
