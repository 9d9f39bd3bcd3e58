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
import PersonCutoutPage from './PersonCutoutPage.vue'
import WatermarkRemovalPage from '../watermark_removal/WatermarkRemovalPage.vue'

// The first bytes of a PNG and of a JPEG file (the pages look at them, not at the names).
const PNG = 'iVBORw0KGgo='
const JPEG = '/9j/4A=='

const flush = async () => {
  for (let i = 0; i < 6; i++) {
    await Promise.resolve()
    await nextTick()
  }
}
function mount(component: unknown) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  createApp({ render: () => h(component as any) }).use(ElementPlus).mount(host)
  return host
}
const click = async (host: HTMLElement, css: string) => {
  ;(host.querySelector(css) as HTMLButtonElement).click()
  await flush()
}

beforeEach(() => {
  resetBridge()
  toasts.length = 0
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('person cutout page', () => {
  it('cuts the chosen picture, keeps a failed save from showing as saved, then saves into the chosen folder', async () => {
    const answers = ['/p/人像.jpg', '/out', '/out']
    let saveFails = true
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return answers.shift() ?? null
      if (cmd === 'read_file_as_base64') return JPEG
      if (cmd === 'extract_image_person_cutout_local') return { success: true, imageBase64: 'data:image/png;base64,AAAA', filePath: '/cache/cut.png' }
      if (cmd === 'save_cover_image_local') return saveFails ? Promise.reject('Target folder does not exist: /out') : { success: true, filePath: `${args.targetDir}/cover-person-cutout-1.png` }
      return { success: true }
    })
    const host = mount(PersonCutoutPage)
    await click(host, '.pc-choose')
    expect((host.querySelector('.pc-source-image') as HTMLImageElement).getAttribute('src')).toBe(`data:image/jpeg;base64,${JPEG}`)
    await click(host, '.pc-cut')
    expect(callsOf('extract_image_person_cutout_local')[0].args).toEqual({ imageUrl: '/p/人像.jpg', strokeColor: '#ffffff', strokeWidth: 0, strokeStyle: 'solid', shadowBlur: 0 })
    expect((host.querySelector('.pc-result-image') as HTMLImageElement).getAttribute('src')).toBe('data:image/png;base64,AAAA')

    await click(host, '.pc-save')
    expect(toasts).toContainEqual(['error', 'Target folder does not exist: /out'])
    expect(host.querySelector('.pc-saved')).toBeNull()
    saveFails = false
    await click(host, '.pc-save')
    expect(callsOf('save_cover_image_local')[1].args).toEqual({ imageBase64: 'data:image/png;base64,AAAA', templateId: 'person-cutout', targetDir: '/out' })
    expect(host.querySelector('.pc-saved')?.textContent).toContain('/out/cover-person-cutout-1.png')
    await click(host, '.pc-open')
    expect(callsOf('open_watermark_output_path')[0].args).toEqual({ path: '/out/cover-person-cutout-1.png' })
  })
})

describe('watermark page', () => {
  it('lists the folder as a grid with the names as text, and shows a read failure', async () => {
    let fail = false
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return '/pics'
      if (cmd === 'read_file_as_base64') return (args.filePath as string).endsWith('.png') ? PNG : JPEG
      if (cmd === 'list_watermark_images_in_folder') return fail ? Promise.reject('读取文件夹失败: denied') : ['/pics/a.png', '/pics/<b>x.jpg']
      return null
    })
    const host = mount(WatermarkRemovalPage)
    await click(host, '.wr-choose')
    expect(callsOf('list_watermark_images_in_folder')[0].args).toEqual({ folderPath: '/pics' })
    expect([...host.querySelectorAll('.wr-item figcaption')].map((e) => e.textContent)).toEqual(['a.png', '<b>x.jpg'])
    expect(host.querySelector('.wr-item b')).toBeNull()
    expect([...host.querySelectorAll('.wr-item img')].map((e) => e.getAttribute('src'))).toEqual([`data:image/png;base64,${PNG}`, `data:image/jpeg;base64,${JPEG}`])
    // The first picture is the one being edited; the start waits for it to show.
    expect((host.querySelector('.wr-remove') as HTMLButtonElement).disabled).toBe(true)
    const probe = host.querySelector('.wr-probe') as HTMLImageElement
    Object.defineProperty(probe, 'naturalWidth', { value: 40 })
    Object.defineProperty(probe, 'naturalHeight', { value: 30 })
    probe.dispatchEvent(new Event('load'))
    await flush()
    expect((host.querySelector('.wr-remove') as HTMLButtonElement).disabled).toBe(false)
    fail = true
    await click(host, '.wr-choose')
    expect(toasts).toContainEqual(['error', '读取文件夹失败: denied'])
    expect(host.querySelectorAll('.wr-item')).toHaveLength(0)
  })
})
