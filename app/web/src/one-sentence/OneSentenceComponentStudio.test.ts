import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/bridge/facilities', () => ({ dialog: { open: vi.fn(), save: vi.fn() }, fs: { readTextFile: vi.fn(), writeTextFile: vi.fn() } }))

import { localConfigStore } from '@/config/localConfig'
import type { StudioFileStore } from './components/studioCatalog'
import OneSentenceComponentStudio, { forgetKeptComponent } from './OneSentenceComponentStudio.vue'

let unmount = () => undefined as void
afterEach(() => {
  unmount()
  forgetKeptComponent()
  vi.unstubAllGlobals()
  localStorage.clear()
  document.body.innerHTML = ''
})

interface Server { role: string; requests: { url: string; method: string; headers: Record<string, string>; body?: string }[] }
let server: Server
beforeEach(() => {
  server = { role: 'user', requests: [] }
  vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit = {}) => {
    server.requests.push({ url, method: init.method ?? 'GET', headers: (init.headers ?? {}) as Record<string, string>, body: init.body as string })
    const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } })
    if (url.includes('/auth/me')) return json({ user: { role: server.role } })
    if (url.includes('/components/official?')) return json({ data: [{ id: 'visual_script_card', name: '云端卡片', kind: 'visual_script', elements: [{ kind: 'text', text: 'x' }] }] })
    if (url.includes('/components/base?')) return json({ data: [{ id: 'srv', group: 'component', name: '云端节点', element: { kind: 'shape' } }, { id: 'broken', group: 'x' }] })
    if (init.method === 'PUT') return json({ data: { ...JSON.parse(init.body as string), version: 7 } })
    return new Response('{}', { status: 404 })
  }))
})

function memoryStore() {
  const files = new Map<string, string>()
  const store: StudioFileStore = {
    path: (name) => `/data/${name}`,
    exists: async (name) => files.has(name),
    read: async (name) => files.get(name)!,
    write: async (name, text) => void files.set(name, text),
  }
  return { files, store }
}

const flush = async () => {
  for (let index = 0; index < 8; index++) await new Promise((resolve) => setTimeout(resolve, 0))
  await nextTick()
}

async function mount(props: Record<string, unknown> = {}) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(OneSentenceComponentStudio, props) })
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  await flush()
  return host
}

const click = async (host: HTMLElement, selector: string) => {
  host.querySelector<HTMLElement>(selector)!.click()
  await flush()
}
const typeInto = async (host: HTMLElement, selector: string, value: string) => {
  const input = host.querySelector<HTMLInputElement>(`${selector} input`)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flush()
}

describe('OneSentenceComponentStudio', () => {
  it('a plain user edits a built-in as a copy, and each local save raises its version', async () => {
    const { files, store } = memoryStore()
    const updates = vi.fn()
    window.addEventListener('one-sentence-components-updated', updates)
    const host = await mount({ fileStore: store })
    expect(host.querySelector('[data-component="visual_script_card"]')!.textContent).toContain('云端卡片')
    expect(host.querySelector('[data-node="srv"]')).not.toBeNull()
    expect(host.querySelector('[data-node="broken"]')).toBeNull()
    expect(host.querySelectorAll('[data-node]')).toHaveLength(26)

    await typeInto(host, '.os-component-name', '我的标题')
    expect(document.body.textContent).toContain('已基于官方组件创建我的组件副本')
    await click(host, '.os-save')
    await click(host, '.os-save')
    const saved = JSON.parse(files.get('one-sentence-video/component-templates/components.json')!)
    expect(saved.schema).toBe('one-sentence-video-component-templates')
    expect(saved.components).toHaveLength(1)
    expect(saved.components[0]).toMatchObject({ name: '我的标题', version: 2, source: 'local' })
    expect(saved.components[0].id).toMatch(/^viral_title_\d+$/)
    expect(JSON.parse(localStorage.getItem('one-sentence-video-components-v1')!)[0].version).toBe(2)
    expect(updates).toHaveBeenCalledTimes(2)
    expect(server.requests.some((request) => request.method === 'PUT')).toBe(false)
    window.removeEventListener('one-sentence-components-updated', updates)
  })

  it('finds the component being designed as it was after the view was left and opened again', async () => {
    const { store } = memoryStore()
    let host = await mount({ fileStore: store })
    await typeInto(host, '.os-component-name', '还没保存的标题')
    await click(host, '[data-node="srv"]')
    const layers = host.querySelectorAll('[data-design-element-id]').length
    unmount()
    host = await mount({ fileStore: store })
    expect(host.querySelector<HTMLInputElement>('.os-component-name input')!.value).toBe('还没保存的标题')
    expect(host.querySelectorAll('[data-design-element-id]')).toHaveLength(layers)
  })

  it('moves and resizes the selected element on the canvas, one undo step per drag, and nudges it with the arrow keys', async () => {
    const host = await mount()
    const canvas = host.querySelector<HTMLElement>('.os-component-canvas')!
    // Half size: one screen pixel is two design units.
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 560, height: 315, right: 560, bottom: 315, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect
    const element = () => host.querySelector<HTMLElement>('[data-design-element-id]')!
    const id = element().dataset.designElementId!
    const box = () => {
      const input = (key: string) => Number(host.querySelector<HTMLInputElement>(`.os-component-inspector label:nth-of-type(${key}) input`)?.value)
      return { x: input('3'), y: input('4'), width: input('5'), height: input('6') }
    }
    const pointer = (target: EventTarget, type: string, x: number, y: number) => target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true }))

    // A click alone selects: no copy of the built-in, nothing to undo.
    pointer(element(), 'pointerdown', 50, 50)
    pointer(window, 'pointerup', 50, 50)
    await flush()
    expect(host.querySelector('.os-element-frame')).not.toBeNull()
    expect(document.body.textContent).not.toContain('已基于官方组件创建我的组件副本')
    expect(host.querySelector<HTMLButtonElement>('.os-undo')!.disabled).toBe(true)
    const before = box()

    pointer(element(), 'pointerdown', 50, 50)
    pointer(window, 'pointermove', 55, 52)
    pointer(window, 'pointermove', 60, 53)
    pointer(window, 'pointerup', 60, 53)
    await flush()
    expect(document.body.textContent).toContain('已基于官方组件创建我的组件副本')
    expect(box()).toEqual({ ...before, x: before.x + 20, y: before.y + 6 })

    pointer(host.querySelector('[data-handle="se"]')!, 'pointerdown', 0, 0)
    pointer(window, 'pointermove', 15, 5)
    pointer(window, 'pointerup', 15, 5)
    await flush()
    expect(box()).toEqual({ x: before.x + 20, y: before.y + 6, width: before.width + 30, height: before.height + 10 })

    canvas.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', shiftKey: true, bubbles: true }))
    await flush()
    expect(box().x).toBe(before.x + 10)
    await click(host, '.os-undo')
    await click(host, '.os-undo')
    expect(box()).toEqual({ ...before, x: before.x + 20, y: before.y + 6 })
    expect(element().dataset.designElementId).toBe(id)
  })

  it('blocks saving with the first error and undoes the edit', async () => {
    const host = await mount()
    await typeInto(host, '.os-component-name', '')
    await click(host, '.os-save')
    expect(document.body.textContent).toContain('组件名称不能为空')
    await click(host, '.os-undo')
    expect(host.querySelector<HTMLInputElement>('.os-component-name input')!.value).toBe('爆款标题包装 副本')
  })

  it('an administrator saves a built-in officially with the bearer token', async () => {
    server.role = 'admin'
    localConfigStore.auth.token = 'tok-1'
    try {
      const host = await mount()
      await click(host, '.os-save')
      const put = server.requests.find((request) => request.method === 'PUT')!
      expect(put.url).toMatch(/\/admin\/one-sentence-video\/components\/official\/viral_title_dedad_help$/)
      expect(put.headers.Authorization).toBe('Bearer tok-1')
      expect(JSON.parse(put.body!).source).toBe('official')
      expect(document.body.textContent).toContain('官方组件已保存到云端，版本 v7')
    } finally {
      localConfigStore.auth.token = ''
    }
  })

  it('generates a component from the model answer and puts it first', async () => {
    const llmCall = vi.fn(async () => 'ok\n```json\n{"name":"AI 面板","kind":"glass_hud","elements":[{"kind":"text","text":"数据"}]}\n```')
    const host = await mount({ llmCall })
    await click(host, '.os-ai-generate')
    expect(document.body.textContent).toContain('请输入 AI 组件需求')
    await typeInto(host, '.os-ai-request', '科技感数据面板')
    await click(host, '.os-ai-generate')
    const [prompt, tokens] = llmCall.mock.calls[0] as unknown as [string, number]
    expect(prompt.startsWith('你是一个短视频 HTML DOM 包装组件设计师。请根据用户需求生成一个可编辑组件 JSON。')).toBe(true)
    expect(prompt).toContain('用户需求：科技感数据面板')
    expect(tokens).toBe(5200)
    expect(document.body.textContent).toContain('AI 组件已生成')
    expect(host.querySelector<HTMLInputElement>('.os-component-name input')!.value).toBe('AI 面板')
  })
})
