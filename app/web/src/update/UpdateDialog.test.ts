import { describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}))
vi.mock('@/bridge', () => bridge)

import UpdateDialog from './UpdateDialog.vue'

async function settle() {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

describe('UpdateDialog', () => {
  it('renders the version, the packages with sizes, and the skip button only when automatic', async () => {
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'plugin:app|version') throw 'no shell'
      if (cmd === 'check_app_update') return { available: true, version: '5.0.18', notes: '修复', date: null }
      if (cmd === 'check_resource_updates') return { success: true, updates: [{ name: 'scripts', version: '2', size: 1_572_864 }] }
      throw cmd
    })
    for (const isAuto of [true, false]) {
      const host = document.createElement('div')
      document.body.appendChild(host)
      const onClose = vi.fn()
      const app = createApp(UpdateDialog, { isAuto, onClose })
      app.mount(host)
      await settle()
      const text = host.textContent ?? ''
      expect(text).toContain('当前版本：未知')
      expect(text).toContain('发现新版本 5.0.18')
      expect(text).toContain('有 1 个资源包可更新')
      expect(text).toContain('1.5 MB')
      expect(text.includes('跳过此版本')).toBe(isAuto)
      const close = [...host.querySelectorAll('button')].find((button) => button.textContent?.trim() === '关闭')!
      close.click()
      expect(onClose).toHaveBeenCalled()
      app.unmount()
    }
  })

  it('tells a failed check in one Chinese line, with the detail folded away, and never claims to be up to date', async () => {
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'plugin:app|version') return '5.0.17'
      if (cmd === 'check_app_update') return { available: false }
      if (cmd === 'check_resource_updates') throw 'Failed to fetch resource manifest: Could not connect to server'
      throw cmd
    })
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(UpdateDialog, { isAuto: false })
    app.mount(host)
    await settle()
    const text = host.textContent ?? ''
    expect(text).not.toContain('当前已是最新版本')
    expect(host.querySelector('.update-error-text')?.textContent).toBe('⚠️ 检查更新失败，暂时无法获取资源包信息，请稍后重试')
    const detail = host.querySelector('details.update-error-detail') as HTMLDetailsElement
    expect(detail.open).toBe(false)
    expect(detail.querySelector('pre')?.textContent).toBe('技术信息：Failed to fetch resource manifest: Could not connect to server')
    expect(detail.querySelector('.update-error-cause')?.textContent).toBe('原因：无法连接更新服务器，请检查网络')
    expect(host.querySelector('.update-retry')?.textContent?.trim()).toBe('重试')
    app.unmount()
  })
})
