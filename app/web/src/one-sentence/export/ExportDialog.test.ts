import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/bridge/facilities', () => ({ dialog: { save: vi.fn(async () => '/picked/out.mp4') } }))

import { dialog } from '@/bridge/facilities'
import ExportDialog from './ExportDialog.vue'
import type { ExportSettings } from './exportFlow'

let unmount = () => undefined as void
afterEach(() => unmount())

async function mount() {
  const exported: ExportSettings[] = []
  const phase = ref<'configure' | 'exporting' | 'complete' | 'error'>('configure')
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(ExportDialog, {
        modelValue: true,
        canvas: { width: 900, height: 1200 },
        duration: 60,
        phase: phase.value,
        defaultPath: () => '/videos/20260102-030405.mp4',
        'onUpdate:phase': (next: typeof phase.value) => (phase.value = next),
        onExport: (settings: ExportSettings) => exported.push(settings),
      }),
  })
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  for (let index = 0; index < 5; index++) await nextTick()
  return { exported, phase }
}

describe('ExportDialog', () => {
  it('offers the H.264 presets, fits the canvas and emits the settings', async () => {
    const { exported, phase } = await mount()
    const disabled = [...document.querySelectorAll('[data-preset]')].filter((element) => element.classList.contains('is-disabled')).map((element) => element.getAttribute('data-preset'))
    expect(disabled).toEqual(['webm-vp9', 'gif-animated', '4k-quality', 'prores-422hq'])
    expect(document.querySelector('.export-summary')?.textContent).toContain('1080 × 1440')
    ;(document.querySelector('[data-test="export-start"]') as HTMLButtonElement).click()
    await nextTick()
    expect(exported).toEqual([{ width: 1080, height: 1440, frameRate: 30, codec: 'h264', ffmpegPreset: 'fast', crf: 23, pixelFormat: 'yuv420p', outputPath: '/videos/20260102-030405.mp4' }])
    expect(phase.value).toBe('exporting')
  })

  it('asks the save dialog for mp4 or mov only', async () => {
    await mount()
    const browse = [...document.querySelectorAll('button')].find((button) => button.textContent?.includes('浏览'))!
    browse.click()
    await nextTick()
    expect(dialog.save).toHaveBeenCalledWith(expect.objectContaining({ title: '选择导出位置', filters: [{ name: 'Video', extensions: ['mp4', 'mov'] }] }))
  })
})
