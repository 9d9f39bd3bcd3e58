import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import { createApp, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, localConfigStore } from '@/config/localConfig'
import CuttingPage from './CuttingPage.vue'
import { until } from '@/testing/until'

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

afterEach(() => {
  resetBridge()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
  toasts.length = 0
})

describe('CuttingPage', () => {
  it('goes from the empty page through the import to a reviewed selection and back with "放弃任务"', async () => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = 'local'
    answer((cmd) => {
      if (cmd === 'plugin:dialog|open') return '/talks/演讲.mp4'
      if (cmd === 'create_video_link') return '/tmp/preview.mp4'
      if (cmd === 'extract_text_from_video') return { success: true, text: '大家好。嗯', segments: [{ start: 0, end: 1, text: '大家好。' }, { start: 2, end: 2.5, text: '嗯' }] }
      if (cmd === 'extract_audio') return { audio_path: '/tmp/a.mp3', duration: 3 }
      return null
    })
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(CuttingPage, { isWorkbench: true }).use(ElementPlus)
    app.mount(host)
    await settle()
    const text = (css: string) => host.querySelector(css)?.textContent?.trim()
    expect(text('.cp-file')).toBe('导入视频后自动识别字幕')
    expect(text('.cp-empty-preview p')).toBe('导入一段口播视频开始处理')
    expect(text('.cp-empty-transcript span')).toBe('导入视频后自动进行 ASR 识别')
    expect(text('.cp-asr-state')).toBe('等待导入')
    expect(text('.cp-output-path')).toBe('请选择输出目录')

    ;(host.querySelector('.cp-import') as HTMLElement).click()
    await until(() => host.querySelector('.cutting-page')?.getAttribute('data-mode') === 'ready')
    await settle()
    expect(host.querySelector('.cutting-page')?.getAttribute('data-mode')).toBe('ready')
    expect(text('.cp-file')).toBe('演讲.mp4')
    expect(text('.cp-import')).toBe('更换视频')
    expect(text('.cp-asr-state')).toBe('ASR 已完成')
    expect([...host.querySelectorAll('.tv-line-words')].map((line) => line.textContent)).toEqual(['大家好。', '嗯'])
    expect(text('.cp-stat-original')).toBe('00:03')

    // A double-click in the transcript reaches the page's selection, the header and the timeline.
    host.querySelector('[data-index="5"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await settle()
    expect(text('.cp-selected')).toBe('已选 1 项')
    expect(host.querySelectorAll('.cp-cut')).toHaveLength(1)
    expect(host.querySelector('.cp-cut')?.getAttribute('title')).toBe('00:02 - 00:02')

    ;(host.querySelector('.cp-abandon') as HTMLElement).click()
    await settle()
    expect(host.querySelector('.cutting-page')?.getAttribute('data-mode')).toBe('idle')
    expect(text('.cp-file')).toBe('导入视频后自动识别字幕')
    expect(host.querySelector('.cp-abandon')).toBeNull()
    app.unmount()
  })
})
