import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
const confirmations = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => ({ close() {} }), Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  const ElMessageBox = { confirm: async (message: string, title: string) => (confirmations.push(`${title}|${message}`), 'confirm') }
  return { ...actual, ElMessage, ElMessageBox }
})

import { createApp, h, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { assetServer } from '@/shared/assets/serverJson'
import StoryboardAssetsPage from './StoryboardAssetsPage.vue'

const settle = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

const stored = [
  { id: 'm1', name: '封面', kind: 'image', path: '/data/pip/m1.png', fileSize: 10 },
  { id: 'm2', name: '片头', kind: 'video', path: '/data/pip/m2.mp4' },
  { id: 'm3', name: '片尾', kind: 'video', path: '/data/pip/m3.mp4' },
]

function mount(services: Record<string, unknown> = {}) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(StoryboardAssetsPage, { services }) }).use(ElementPlus)
  app.mount(host)
  return { host, app }
}

afterEach(() => {
  resetBridge()
  document.body.innerHTML = ''
  toasts.length = 0
  confirmations.length = 0
})

describe('StoryboardAssetsPage', () => {
  it('gives up a system list slower than its deadline and leaves the tab empty', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      assetServer.fetch = (_url, init) => new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(new Error('aborted'))))
      answer((cmd) => (cmd === 'load_pip_materials' ? stored : []))
      const { host } = mount()
      await vi.advanceTimersByTimeAsync(6001)
      vi.useRealTimers()
      await settle()
      expect(host.querySelector('.sb-tab-system')?.textContent?.trim()).toBe('系统素材 0')
      expect(host.querySelector('.sb-header-count')?.textContent).toBe('共 3 个素材（我的 3 · 系统 0）')
    } finally {
      vi.useRealTimers()
    }
  })

  it('imports nothing from an own path and a text file, and reports a partial batch failure after the cards left', async () => {
    assetServer.fetch = async () => ({ ok: true, json: async () => ({ data: [] }) }) as Response
    answer((cmd, args) => {
      if (cmd === 'load_pip_materials') return stored
      if (cmd === 'plugin:dialog|open') return ['/data/pip/m1.png', '/home/u/说明.txt']
      if (cmd === 'delete_pip_material_local' && args.id === 'm2') throw '删除失败'
      return []
    })
    const { host } = mount({ measureSize: async () => null })
    await settle()
    ;(host.querySelector('.sb-import') as HTMLElement).click()
    await settle()
    expect(callsOf('save_pip_material_local')).toHaveLength(0)
    expect(toasts).toEqual(['warning:未导入新素材，可能是格式不支持或已存在'])

    for (const box of host.querySelectorAll('.sb-check input')) (box as HTMLInputElement).click()
    await settle()
    ;(host.querySelector('.sb-batch-delete') as HTMLElement).click()
    await settle()
    expect(confirmations).toEqual(['批量删除确认|确定要删除选中的 3 个素材吗？此操作不可恢复！'])
    expect(host.querySelectorAll('.sb-card')).toHaveLength(0)
    expect(callsOf('delete_pip_material_local').map((call) => call.args.id)).toEqual(['m1', 'm2', 'm3'])
    expect(toasts.at(-1)).toBe('warning:已删除 2 个素材，1 个删除失败')
  })
})
