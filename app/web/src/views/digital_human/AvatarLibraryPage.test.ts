import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => ({ close() {} }), Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import '@/testing/testServer'
import { createApp, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { assetServer } from '@/shared/assets/serverJson'
import AvatarLibraryPage from './AvatarLibraryPage.vue'

const settle = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

function mount() {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(AvatarLibraryPage).use(ElementPlus)
  app.mount(host)
  return host
}

afterEach(() => {
  resetBridge()
  document.body.innerHTML = ''
  toasts.length = 0
})

describe('AvatarLibraryPage', () => {
  it('shows no system avatars and no message when both addresses and the relay fail', async () => {
    const asked: string[] = []
    assetServer.fetch = async (url) => (asked.push(url), { ok: false, json: async () => ({}) }) as Response
    answer((cmd) => {
      if (cmd === 'client_api_get_json') throw 'relay down'
      return []
    })
    const host = mount()
    await settle()
    ;(host.querySelector('.al-filter-system') as HTMLElement).click()
    await settle()
    expect(host.querySelector('.al-empty')?.textContent).toBe('暂无系统数字人。')
    expect(toasts).toEqual([])
    expect(new Set(asked)).toEqual(new Set(['http://127.0.0.1:8787/api/avatars/system']))
    expect(callsOf('client_api_get_json')[0].args).toEqual({ path: 'avatars/system' })
  })

  it('drops own avatars hidden by a search from the selection', async () => {
    assetServer.fetch = async () => ({ ok: true, json: async () => ({ data: [{ id: 's1', name: '主播', preview: '/avatars/p.png' }] }) }) as Response
    answer((cmd) => (cmd === 'list_custom_avatars_local' ? [
      { id: 'a', name: '小李', createdAt: '2026-01-02T03:04:05Z' }, { id: 'b', name: '小王', createdAt: '' },
    ] : []))
    const host = mount()
    await settle()
    expect([...host.querySelectorAll('.al-card .al-time')].map((node) => node.textContent)).toEqual(['系统预设', '上传于 2026-01-02 03:04', '未知上传时间'])
    expect(host.querySelector('.al-card.system img')?.getAttribute('src')).toBe('http://127.0.0.1:8787/avatars/p.png')
    expect(host.querySelector('.al-card:not(.system) .al-initials')?.textContent).toBe('小李')
    ;(host.querySelector('.al-filter-mine') as HTMLElement).click()
    await settle()
    ;(host.querySelector('.al-select-all') as HTMLElement).click()
    await settle()
    expect(host.querySelector('.al-batch-delete')?.textContent).toBe('批量删除 (2)')
    const search = host.querySelector('.al-search input') as HTMLInputElement
    search.value = '小王'
    search.dispatchEvent(new Event('input'))
    await settle()
    expect(host.querySelector('.al-batch-delete')?.textContent).toBe('批量删除 (1)')
  })
})
