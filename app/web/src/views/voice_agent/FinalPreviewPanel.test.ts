import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})

import { createApp, h, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import FinalPreviewPanel from './FinalPreviewPanel.vue'

const flush = async () => {
  for (let i = 0; i < 4; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

let app: ReturnType<typeof createApp> | null = null
function mount() {
  const imported: string[] = []
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp({ render: () => h(FinalPreviewPanel, { onImportVideo: (path: string) => imported.push(path) }) }).use(ElementPlus)
  app.mount(host)
  return { host, imported }
}

beforeEach(() => {
  resetBridge()
  toasts.length = 0
})
afterEach(() => {
  app?.unmount()
  app = null
})

describe('FinalPreviewPanel', () => {
  it('hands a picked video to the page; a closed picker or a failed one hands nothing', async () => {
    const picks: unknown[] = [null, new Error('no display'), '/exports/20261229-101010.mp4']
    answer((cmd) => {
      if (cmd !== 'plugin:dialog|open') return null
      const next = picks.shift()
      if (next instanceof Error) throw next
      return next
    })
    const { host, imported } = mount()
    const button = host.querySelector<HTMLButtonElement>('.fpp-import')!
    for (let i = 0; i < 3; i++) {
      button.click()
      await flush()
    }
    expect(imported).toEqual(['/exports/20261229-101010.mp4'])
    expect(toasts).toEqual([['error', '选择成片视频失败']])
    expect(callsOf('plugin:dialog|open')[0].args).toEqual({
      options: { multiple: false, title: '选择成片视频', filters: [{ name: '视频文件', extensions: ['mp4', 'mov', 'm4v', 'webm'] }] },
    })
  })
})
