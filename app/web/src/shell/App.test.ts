import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { createApp, h, nextTick, ref } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import App from './App.vue'
import HistoryOverlay from '@/components/history/HistoryOverlay.vue'
import { localConfigStore } from '@/config/localConfig'

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

async function mountShell() {
  const shell = ref<any>(null)
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(App, { ref: shell }) }).use(ElementPlus)
  app.mount(host)
  await nextTick()
  return { app, shell: () => shell.value, host }
}

describe('App shell', () => {
  beforeEach(() => {
    localStorage.clear()
    resetBridge()
    answer(() => Promise.reject('Command is not available yet'))
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('starts dark on home with main and tools open and asks for a guest account once', async () => {
    const { app, host } = await mountShell()
    expect(document.documentElement.getAttribute('data-theme-skin')).toBe('dark-corvan')
    expect(host.querySelector('.home-view')).not.toBeNull()
    const open = [...host.querySelectorAll('.nav-section')].filter((section) => section.querySelector('.nav-item'))
    expect(open.map((section) => section.getAttribute('data-section'))).toEqual(['main', 'tools'])
    expect(host.querySelector('[data-section="main"] .nav-search-input')).toBeNull()
    expect(callsOf('ensure_anonymous_account')).toHaveLength(1)
    app.unmount()
  })

  it('lays out the workbench under the splash only after the first frame', async () => {
    const { app, host } = await mountShell()
    const workbench = host.querySelector('.workbench-layout') as HTMLElement
    expect(workbench.querySelector('.home-view')).not.toBeNull()
    expect(workbench.style.display).toBe('none')
    expect(host.querySelector('.startup-splash')).not.toBeNull()
    await wait(150)
    expect(workbench.style.display).toBe('')
    expect(host.querySelector('.startup-splash')).not.toBeNull()
    app.unmount()
  })

  it('lets only the newest of two quick navigations through and keeps the card for 300 ms', async () => {
    const { app, shell, host } = await mountShell()
    const first = shell().navigateTo('cutting')
    const second = shell().navigateTo('cover_design')
    await nextTick()
    expect(host.querySelector('.route-loading-label')?.textContent).toBe('正在打开爆款封面')
    await wait(150)
    expect(shell().routeLoading).toBe(true)
    await Promise.all([first, second])
    expect(shell().currentView).toBe('cover_design')
    expect(shell().routeLoading).toBe(false)
    expect(host.querySelector('.view-container')?.getAttribute('data-view')).toBe('cover_design')
    app.unmount()
  })

  it('shows the error page for a network report and recovers to home without a loading card', async () => {
    const { app, shell, host } = await mountShell()
    void shell().navigateTo('cutting')
    window.dispatchEvent(new CustomEvent('app-client-error', { detail: { source: 'network', message: 'Failed to fetch', stack: '', time: 't' } }))
    window.dispatchEvent(new CustomEvent('app-client-error', { detail: { source: 'unhandledrejection', message: 'cancel', stack: '', time: 't' } }))
    await nextTick()
    expect(host.querySelector('.app-error-title')?.textContent).toBe('网络连接异常')
    expect(host.querySelector('.app-error-kicker')?.textContent).toBe('请检查网络连接')
    ;(host.querySelector('.app-error-recover') as HTMLElement).click()
    await wait(350)
    expect(host.querySelector('.app-error-page')).toBeNull()
    expect(shell().currentView).toBe('home')
    expect(host.querySelector('.route-loading')).toBeNull()
    app.unmount()
  })

  it('switches skins from the title bar and stores the choice', async () => {
    const { app, host } = await mountShell()
    ;(host.querySelector('.titlebar-skin-pill') as HTMLElement).click()
    await nextTick()
    ;(host.querySelector('.titlebar-skin-option[data-skin="light"]') as HTMLElement).click()
    await nextTick()
    expect(document.documentElement.classList.contains('app-dark-theme')).toBe(false)
    expect(localStorage.getItem('vorlane_theme_mode')).toBe('light')
    expect(host.querySelector('.titlebar-skin-current')?.textContent).toBe('浅色')
    app.unmount()
  })

  function signedIn() {
    Object.assign(localConfigStore.auth, { isLoggedIn: true, token: 'tok', isGuest: false })
    Object.assign(localConfigStore.user, { id: 'u1', username: 'alice', email: 'a@b.cn' })
    answer((cmd) => (cmd === 'save_local_config' ? null : Promise.reject('not available')))
  }

  async function logOut(host: HTMLElement) {
    ;(host.querySelector('.sidebar-personal') as HTMLElement).click()
    await nextTick()
    ;(document.querySelector('[data-action="logout"]') as HTMLElement).click()
    await wait(0)
    await nextTick()
  }

  it('logs out to home behind the sign-in page; closing it starts a guest account', async () => {
    signedIn()
    const { app, shell, host } = await mountShell()
    expect(callsOf('ensure_anonymous_account')).toHaveLength(0)
    await shell().navigateTo('cutting')
    await logOut(host)
    expect(shell().currentView).toBe('home')
    expect(host.querySelector('.auth-page')).not.toBeNull()
    expect(localConfigStore.auth.token).toBe('')
    expect(localConfigStore.user.email).toBe('')
    ;(host.querySelector('.auth-continue') as HTMLElement).click()
    await nextTick()
    expect(host.querySelector('.auth-page')).toBeNull()
    expect(callsOf('ensure_anonymous_account')).toHaveLength(1)
    app.unmount()
  })

  it('keeps a work view across a view change and drops it when the user signs out', async () => {
    signedIn()
    const { app, shell, host } = await mountShell()
    const root = async (view: string, css: string) => {
      await shell().navigateTo(view)
      for (let i = 0; i < 1000 && !host.querySelector(css); i++) await wait(10)
      return host.querySelector(css) as HTMLElement
    }
    const cutting = await root('cutting', '.cutting-page')
    cutting.dataset.marked = 'kept'
    const library = await root('system_audio', '.system-audio-page')
    library.dataset.marked = 'fresh'
    await root('model_settings', '.model-settings-page')
    expect((await root('cutting', '.cutting-page')).dataset.marked).toBe('kept')
    expect((await root('system_audio', '.system-audio-page')).dataset.marked).toBeUndefined()

    await shell().navigateTo('cutting')
    await logOut(host)
    ;(host.querySelector('.auth-continue') as HTMLElement).click()
    expect((await root('cutting', '.cutting-page')).dataset.marked).toBeUndefined()
    app.unmount()
  })

  it('folds the sidebar in a narrow window and opens it again when the window widens', async () => {
    const { app, host } = await mountShell()
    const resize = async (width: number) => {
      Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
      window.dispatchEvent(new Event('resize'))
      await nextTick()
    }
    await resize(1440)
    expect(host.querySelector('.app-sidebar.collapsed')).toBeNull()
    await resize(800)
    expect(host.querySelector('.app-sidebar.collapsed')).not.toBeNull()
    // The user's own choice holds until the window crosses the limit again.
    ;(host.querySelector('.sidebar-toggle') as HTMLElement).click()
    await resize(900)
    expect(host.querySelector('.app-sidebar.collapsed')).toBeNull()
    await resize(1440)
    expect(host.querySelector('.app-sidebar.collapsed')).toBeNull()
    app.unmount()
  })

  it('Escape over a history dialog closes that dialog and stays on the view', async () => {
    const { app, shell } = await mountShell()
    await shell().navigateTo('cutting')
    await wait(350)
    let closed = 0
    const host = document.createElement('div')
    document.body.appendChild(host)
    const overlay = createApp({ render: () => h(HistoryOverlay, { open: true, title: '历史', caption: '', onClose: () => closed++ }) })
    overlay.mount(host)
    await nextTick()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await wait(350)
    expect([closed, shell().currentView]).toEqual([1, 'cutting'])
    overlay.unmount()
    app.unmount()
  })

  it('Escape goes home from a view but does nothing on home', async () => {
    const { app, shell } = await mountShell()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(shell().routeLoading).toBe(false)
    await shell().navigateTo('cutting')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await wait(350)
    expect(shell().currentView).toBe('home')
    app.unmount()
  })
})
