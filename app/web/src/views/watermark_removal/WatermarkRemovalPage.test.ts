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
import WatermarkRemovalPage from './WatermarkRemovalPage.vue'

// The first bytes of a PNG file (the page looks at them, not at the name).
const PNG = 'iVBORw0KGgo='
const PNG_AFTER = 'iVBORw0KGgoAAQ=='

const flush = async () => {
  for (let i = 0; i < 8; i++) {
    await Promise.resolve()
    await nextTick()
  }
}
function mount() {
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp({ render: () => h(WatermarkRemovalPage) }).use(ElementPlus).mount(host)
  return host
}
const click = async (host: HTMLElement, css: string) => {
  ;(host.querySelector(css) as HTMLElement).click()
  await flush()
}
// The shown picture loads at its own size; its frame is drawn 200 x 100 on screen.
async function pictureLoads(host: HTMLElement, width: number, height: number) {
  const image = host.querySelector('.wr-probe') as HTMLImageElement
  Object.defineProperty(image, 'naturalWidth', { value: width })
  Object.defineProperty(image, 'naturalHeight', { value: height })
  image.dispatchEvent(new Event('load'))
  await flush()
  const surface = host.querySelector('.region-surface') as HTMLElement
  surface.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100, right: 200, bottom: 100, x: 0, y: 0, toJSON: () => ({}) })
}
async function draw(host: HTMLElement, from: [number, number], to: [number, number]) {
  const surface = host.querySelector('.region-surface')!
  const at = (type: string, target: EventTarget, [x, y]: [number, number]) =>
    target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }))
  at('pointerdown', surface, from)
  at('pointermove', window, to)
  at('pointerup', window, to)
  await flush()
}

beforeEach(() => {
  resetBridge()
  toasts.length = 0
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('picture watermark page', () => {
  it('removes the drawn box from the current picture and shows it before and after', async () => {
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return ['/p/水印.png', '/p/b.jpg']
      if (cmd === 'read_file_as_base64') return args.filePath === '/p/水印_去水印.png' ? PNG_AFTER : PNG
      if (cmd === 'remove_watermark') return { success: true, outputPath: '/p/水印_去水印.png', width: 400, height: 200 }
      return { success: true }
    })
    const host = mount()
    await click(host, '.wr-pick')
    expect([...host.querySelectorAll('.wr-item figcaption')].map((e) => e.textContent)).toEqual(['水印.png', 'b.jpg'])
    expect(host.querySelector('.wr-item.active figcaption')?.textContent).toBe('水印.png')
    await pictureLoads(host, 400, 200)

    await click(host, '.wr-remove')
    expect(toasts).toContainEqual(['warning', '请先框选水印区域'])
    expect(callsOf('remove_watermark')).toHaveLength(0)

    await draw(host, [10, 20], [60, 45])
    expect(host.querySelector('.region-item')?.textContent).toContain('区域 1：20, 40 · 100×50')
    await click(host, '.wr-remove')
    expect(callsOf('remove_watermark')[0].args).toEqual({ imagePath: '/p/水印.png', regions: [{ x: 20, y: 40, width: 100, height: 50 }] })
    expect(toasts).toContainEqual(['success', '去水印完成'])
    expect(host.querySelector('.wr-before img')?.getAttribute('src')).toBe(`data:image/png;base64,${PNG}`)
    expect(host.querySelector('.wr-after img')?.getAttribute('src')).toBe(`data:image/png;base64,${PNG_AFTER}`)
    expect(host.querySelector('.wr-saved')?.textContent).toContain('/p/水印_去水印.png')

    await click(host, '.wr-open')
    expect(callsOf('open_watermark_output_path')[0].args).toEqual({ path: '/p/水印_去水印.png' })
  })

  it('refuses at once a file that only carries a picture name, and a picture that will not decode; the start waits for a real one', async () => {
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return ['/p/fake.png', '/p/a.png', '/p/broken.png']
      // fake.png holds text; broken.png begins like a PNG but is cut short.
      if (cmd === 'read_file_as_base64') return args.filePath === '/p/fake.png' ? btoa('just some text') : PNG
      if (cmd === 'remove_watermark') return { success: true, outputPath: '/p/a_去水印.png', width: 400, height: 200 }
      return null
    })
    const host = mount()
    await click(host, '.wr-pick')
    const refusal = 'fake.png 不是有效的图片文件，请选择 png、jpg、jpeg、bmp 或 webp 图片'
    expect(toasts.filter(([, message]) => message.includes('fake.png'))).toEqual([['error', refusal]])
    expect(host.querySelector('.wr-item.active figcaption')?.textContent).toBe('fake.png')
    expect(host.querySelector('.wr-refusal')?.textContent).toBe(refusal)
    expect(host.querySelector('.wr-probe')).toBeNull()
    expect((host.querySelector('.wr-remove') as HTMLButtonElement).disabled).toBe(true)
    const fake = host.querySelectorAll('.wr-item')[0]
    expect(fake.querySelector('.wr-mark')?.textContent).toBe('无效')
    expect(fake.getAttribute('title')).toBe(refusal)
    expect((fake.querySelector('.wr-tick input') as HTMLInputElement).disabled).toBe(true)
    expect(host.querySelector('.wr-remove-ticked')?.textContent).toContain('已选 2 张')

    // Chosen again, it says so again and still cannot start.
    await click(host, '.wr-item:nth-child(2)')
    await click(host, '.wr-item:nth-child(1)')
    expect(toasts.filter(([, message]) => message === refusal)).toHaveLength(2)
    expect((host.querySelector('.wr-remove') as HTMLButtonElement).disabled).toBe(true)

    await click(host, '.wr-item:nth-child(3)')
    ;(host.querySelector('.wr-probe') as HTMLImageElement).dispatchEvent(new Event('error'))
    await flush()
    expect(toasts).toContainEqual(['error', 'broken.png 不是有效的图片文件，请选择 png、jpg、jpeg、bmp 或 webp 图片'])
    expect((host.querySelector('.wr-remove') as HTMLButtonElement).disabled).toBe(true)
    expect(host.querySelector('.wr-remove-ticked')?.textContent).toContain('已选 1 张')

    // A real picture is what it waits for.
    await click(host, '.wr-item:nth-child(2)')
    await pictureLoads(host, 400, 200)
    expect((host.querySelector('.wr-remove') as HTMLButtonElement).disabled).toBe(false)
    await draw(host, [10, 20], [60, 45])
    await click(host, '.wr-remove-ticked')
    expect(callsOf('remove_watermark').map((call) => call.args.imagePath)).toEqual(['/p/a.png'])
  })

  it('runs every ticked picture into the chosen folder and lists the ones that failed', async () => {
    const dialogs: unknown[] = [['/p/a.png', '/p/小图.png', '/p/c.png'], '/输出']
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return dialogs.shift() ?? null
      if (cmd === 'read_file_as_base64') return PNG
      if (cmd === 'remove_watermark') {
        if (args.imagePath === '/p/小图.png') return Promise.reject('第 1 个水印区域超出图片范围（图片 100×50）')
        return { success: true, outputPath: `/输出/${String(args.imagePath).slice(3, -4)}_去水印.png`, width: 400, height: 200 }
      }
      return null
    })
    const host = mount()
    await click(host, '.wr-pick')
    await pictureLoads(host, 400, 200)
    await draw(host, [100, 50], [150, 80])
    // c.png is left out of the batch.
    ;(host.querySelectorAll('.wr-tick input')[2] as HTMLInputElement).click()
    await flush()
    expect(host.querySelector('.wr-remove-ticked')?.textContent).toContain('已选 2 张')
    await click(host, '.output-folder-choose')
    expect(host.querySelector('.output-folder-path')?.textContent).toBe('/输出')

    await click(host, '.wr-remove-ticked')
    expect(callsOf('remove_watermark').map((call) => call.args)).toEqual([
      { imagePath: '/p/a.png', regions: [{ x: 200, y: 100, width: 100, height: 60 }], outputDir: '/输出' },
      { imagePath: '/p/小图.png', regions: [{ x: 200, y: 100, width: 100, height: 60 }], outputDir: '/输出' },
    ])
    expect(toasts).toContainEqual(['warning', '去水印完成：成功 1 张，失败 1 张，详见列表'])
    const marks = [...host.querySelectorAll('.wr-item')].map((item) => [item.querySelector('.wr-mark')?.textContent ?? '', item.getAttribute('title')])
    expect(marks).toEqual([
      ['已完成', '/p/a.png'],
      ['失败', '第 1 个水印区域超出图片范围（图片 100×50）'],
      ['', '/p/c.png'],
    ])
    expect(host.querySelector('.wr-saved')?.textContent).toContain('/输出/a_去水印.png')
  })
})
