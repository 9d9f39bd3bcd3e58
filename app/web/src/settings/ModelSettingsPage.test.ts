import { describe, expect, it, vi } from 'vitest'

const messages = vi.hoisted(() => ({ success: [] as string[], error: [] as string[] }))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, {
    success: (text: string) => messages.success.push(text),
    error: (text: string) => messages.error.push(text),
    warning: () => undefined,
    info: () => undefined,
  })
  return { ...actual, ElMessage }
})

import { createApp, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf } from '@/testing/fakeBridge'
import ModelSettingsPage from './ModelSettingsPage.vue'

const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

async function mountPage() {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(ModelSettingsPage).use(ElementPlus)
  app.mount(host)
  await settle()
  return { host, app }
}

describe('ModelSettingsPage', () => {
  it('opens on speech synthesis with vendor cloud, and reports a failed save as a failure', async () => {
    let failSave = true
    answer((cmd) => {
      if (cmd === 'load_local_config') return Promise.reject('no file')
      if (cmd === 'probe_local_model_root') return { root: '', exists: false, ready: false, readyCount: 0, total: 3, slots: [] }
      if (cmd === 'save_local_config') return failSave ? Promise.reject('disk full') : null
      return null
    })
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')))
    const { host, app } = await mountPage()

    expect(host.querySelector('.ms-tab.active')?.getAttribute('data-capability')).toBe('tts')
    expect(host.querySelector('.ms-mode-card.active')?.textContent).toContain('供应商云端')
    expect(host.querySelector('.ms-probe-summary')?.textContent).toBe('未设置本地模型目录，本地模型暂不可用。')
    ;(host.querySelector('.ms-tab[data-capability="llm"]') as HTMLElement).click()
    await settle()
    expect([...host.querySelectorAll('.ms-mode-card')].map((card) => card.getAttribute('data-mode'))).toEqual(['vendor_cloud', 'cloud_api'])

    ;(host.querySelector('.ms-save') as HTMLElement).click()
    await settle()
    expect(messages.error).toEqual(['保存配置失败'])
    expect(messages.success).toEqual([])

    failSave = false
    ;(host.querySelector('.ms-save') as HTMLElement).click()
    await settle()
    expect(messages.success).toEqual(['模型配置已保存'])
    expect(callsOf('probe_local_model_root')[0].args).toEqual({ rootDir: '' })
    app.unmount()
    vi.unstubAllGlobals()
  })

  it('asks for the catalogue on opening and on choosing the vendor cloud, with the stored token, and shows its entries', async () => {
    answer((cmd) => {
      if (cmd === 'load_local_config') return JSON.stringify({ auth: { isLoggedIn: true, token: 'tok-1' } })
      if (cmd === 'probe_local_model_root') return { root: '', exists: false, ready: false, readyCount: 0, total: 3, slots: [] }
      return null
    })
    const requests: { url: string; headers: Record<string, string> }[] = []
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      requests.push({ url, headers: { ...(init.headers as Record<string, string>) } })
      return new Response(JSON.stringify({ success: true, tts: [{ id: 'tts-standard', name: '标准语音合成' }], llm: [] }), { status: 200 })
    })
    const { host, app } = await mountPage()
    expect(requests.map((request) => request.url)).toEqual([expect.stringMatching(/\/api\/models\/all$/)])
    expect(requests[0].headers).toEqual({ Authorization: 'Bearer tok-1' })
    expect([...host.querySelectorAll('.ms-catalogue-chip')].map((chip) => chip.textContent)).toEqual(['标准语音合成'])

    ;(host.querySelector('.ms-mode-card[data-mode="cloud_api"]') as HTMLElement).click()
    await settle()
    expect(requests).toHaveLength(1)
    ;(host.querySelector('.ms-mode-card[data-mode="vendor_cloud"]') as HTMLElement).click()
    await settle()
    expect(requests).toHaveLength(2)
    app.unmount()
    vi.unstubAllGlobals()
  })

  it('keeps a source chosen while the stored file is still being read', async () => {
    let release!: (text: string) => void
    const saved: string[] = []
    answer((cmd, args) => {
      if (cmd === 'load_local_config') return new Promise<string>((resolve) => (release = resolve))
      if (cmd === 'probe_local_model_root') return { root: '', exists: false, ready: false, readyCount: 0, total: 3, slots: [] }
      if (cmd === 'save_local_config') saved.push(String(args.configJson))
      return null
    })
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')))
    const { host, app } = await mountPage()
    ;(host.querySelector('.ms-mode-card[data-mode="cloud_api"]') as HTMLElement).click()
    await settle()
    release(JSON.stringify({ modelSettings: { mode: 'vendor_cloud', tts: { sourceMode: 'vendor_cloud' }, asr: { sourceMode: 'local' } } }))
    await settle()
    expect(host.querySelector('.ms-mode-card.active')?.getAttribute('data-mode')).toBe('cloud_api')
    ;(host.querySelector('.ms-save') as HTMLElement).click()
    await settle()
    const written = JSON.parse(saved.at(-1)!)
    // The choice stands; what the user did not touch comes from the file.
    expect([written.modelSettings.tts.sourceMode, written.modelSettings.asr.sourceMode]).toEqual(['cloud_api', 'local'])
    app.unmount()
    vi.unstubAllGlobals()
  })
})
