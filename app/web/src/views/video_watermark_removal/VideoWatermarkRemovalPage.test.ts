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
import { answer, callsOf, emitEvent, resetBridge } from '@/testing/fakeBridge'
import VideoWatermarkRemovalPage from './VideoWatermarkRemovalPage.vue'

const flush = async () => {
  for (let i = 0; i < 10; i++) {
    await Promise.resolve()
    await nextTick()
  }
}
function mount() {
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp({ render: () => h(VideoWatermarkRemovalPage) }).use(ElementPlus).mount(host)
  return host
}
const click = async (host: HTMLElement, css: string) => {
  ;(host.querySelector(css) as HTMLElement).click()
  await flush()
}
// The preview knows its frame (640 x 360, 10 s); the frame is drawn 320 x 180 on screen.
async function previewLoads(host: HTMLElement) {
  const element = host.querySelector('.vwr-probe') as HTMLVideoElement
  Object.defineProperty(element, 'videoWidth', { value: 640 })
  Object.defineProperty(element, 'videoHeight', { value: 360 })
  Object.defineProperty(element, 'duration', { value: 10 })
  element.dispatchEvent(new Event('loadedmetadata'))
  await flush()
  const surface = host.querySelector('.region-surface') as HTMLElement
  surface.getBoundingClientRect = () => ({ left: 0, top: 0, width: 320, height: 180, right: 320, bottom: 180, x: 0, y: 0, toJSON: () => ({}) })
  const at = (type: string, target: EventTarget, x: number, y: number) =>
    target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }))
  at('pointerdown', surface, 250, 10)
  at('pointermove', window, 310, 30)
  at('pointerup', window, 310, 30)
  await flush()
}

interface Pending {
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

beforeEach(() => {
  resetBridge()
  toasts.length = 0
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('video watermark page', () => {
  it('runs the removal as a task: progress from its events, cancel, then a finished run with its preview', async () => {
    const runs: Pending[] = []
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return '/v/口播.mp4'
      if (cmd === 'probe_video_info') return { success: true, width: 640, height: 360 }
      if (cmd === 'create_video_link') return args.videoPath === '/v/口播.mp4' ? '/tmp/preview.mp4' : '/tmp/result.mp4'
      if (cmd === 'task_create') return { id: `t${callsOf('task_create').length}`, status: 'pending' }
      if (cmd === 'remove_video_watermark') return new Promise((resolve, reject) => runs.push({ resolve, reject }))
      return {}
    })
    const host = mount()
    await click(host, '.vwr-choose')
    expect((host.querySelector('.vwr-probe') as HTMLVideoElement).getAttribute('src')).toBe('asset://localhost/tmp/preview.mp4')
    await previewLoads(host)
    expect(host.querySelector('.region-item')?.textContent).toContain('区域 1：500, 20 · 120×40')

    await click(host, '.vwr-remove')
    expect(callsOf('task_create')[0].args.input).toMatchObject({ biz: 'video_watermark_removal', title: '视频去水印：口播.mp4' })
    expect(callsOf('task_update_status')[0].args.input).toEqual({ taskId: 't1', status: 'running', progress: 0, currentStep: '去除水印' })
    expect(callsOf('remove_video_watermark')[0].args).toEqual({ videoPath: '/v/口播.mp4', regions: [{ x: 500, y: 20, width: 120, height: 40 }], taskId: 't1' })
    emitEvent('task://status', { id: 'other', status: 'running', progress: 90 })
    emitEvent('task://status', { id: 't1', status: 'running', progress: 42 })
    await flush()
    expect(host.querySelector('.vwr-progress-text')?.textContent).toBe('正在去除水印 42%')

    await click(host, '.vwr-cancel')
    expect(callsOf('task_cancel')[0].args).toEqual({ taskId: 't1', statusMsg: '用户取消去水印' })
    runs[0].reject('Task canceled')
    await flush()
    expect(toasts).toEqual([['info', '已取消去水印']])
    expect(callsOf('task_update_status')).toHaveLength(1) // the canceled row is left as canceled
    expect(host.querySelector('.vwr-progress')).toBeNull()
    expect(host.querySelector('.vwr-result')).toBeNull()

    await click(host, '.vwr-remove')
    runs[1].resolve({ success: true, outputPath: '/v/口播_去水印.mp4', duration: 10 })
    await flush()
    expect(callsOf('task_update_status')[2].args.input).toMatchObject({ taskId: 't2', status: 'success', progress: 100 })
    expect(toasts).toContainEqual(['success', '去水印完成'])
    expect(host.querySelector('.vwr-result video')?.getAttribute('src')).toBe('asset://localhost/tmp/result.mp4')
    expect(host.querySelector('.vwr-saved')?.textContent).toContain('/v/口播_去水印.mp4')
    await click(host, '.vwr-open-result')
    expect(callsOf('open_watermark_output_path')[0].args).toEqual({ path: '/v/口播_去水印.mp4' })
  })

  it('marks a failed run failed with its reason, and refuses a file without a picture', async () => {
    let file = '/v/片.mp4'
    answer((cmd) => {
      if (cmd === 'plugin:dialog|open') return file
      if (cmd === 'probe_video_info') return file.endsWith('.mp3') ? { success: true, width: 0 } : { success: true, width: 640 }
      if (cmd === 'create_video_link') return '/tmp/preview.mp4'
      if (cmd === 'task_create') return { id: 't1' }
      if (cmd === 'remove_video_watermark') return Promise.reject('视频去水印失败：输出文件不完整')
      return {}
    })
    const host = mount()
    await click(host, '.vwr-choose')
    await previewLoads(host)
    await click(host, '.vwr-remove')
    expect(callsOf('task_update_status')[1].args.input).toEqual({
      taskId: 't1', status: 'failed', statusMsg: '视频去水印失败：输出文件不完整', errorJson: { message: '视频去水印失败：输出文件不完整' },
    })
    expect(toasts).toEqual([['error', '视频去水印失败：输出文件不完整']])

    file = '/v/配乐.mp3'
    toasts.length = 0
    await click(host, '.vwr-choose')
    expect(toasts).toEqual([['error', '所选文件不是视频：配乐.mp3']])
    expect(callsOf('create_video_link')).toHaveLength(1)
    expect(host.querySelector('.vwr-stage video')).toBeNull()
  })

  it('refuses by name a file ffprobe cannot read, and one the preview cannot play; the start waits for a video', async () => {
    let file = '/v/fake.mp4'
    answer((cmd) => {
      if (cmd === 'plugin:dialog|open') return file
      if (cmd === 'probe_video_info') return file.endsWith('fake.mp4') ? Promise.reject('无法解析该文件') : { success: true, width: 640 }
      if (cmd === 'create_video_link') return '/tmp/preview.mp4'
      return {}
    })
    const host = mount()
    const startable = () => !!host.querySelector('.vwr-remove') && !(host.querySelector('.vwr-remove') as HTMLButtonElement).disabled
    await click(host, '.vwr-choose')
    expect(toasts).toEqual([['error', '所选文件不是视频：fake.mp4']])
    expect(host.querySelector('.vwr-stage video')).toBeNull()
    expect(startable()).toBe(false)

    file = '/v/奇怪编码.mkv'
    toasts.length = 0
    await click(host, '.vwr-choose')
    ;(host.querySelector('.vwr-probe') as HTMLVideoElement).dispatchEvent(new Event('error'))
    await flush()
    expect(toasts).toEqual([['error', '所选视频无法预览：奇怪编码.mkv']])
    expect(host.querySelector('.vwr-stage video')).toBeNull()
    expect(startable()).toBe(false)
  })
})
