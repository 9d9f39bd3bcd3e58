import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})

import { createApp, h, nextTick, ref } from 'vue'
import RegionEditor from './RegionEditor.vue'
import { moveRegion, regionsOutside, resizeRegion, spanRegion, type Region } from './regions'

describe('region geometry', () => {
  it('spans, moves and resizes inside the frame in whole pixels', () => {
    const cases: [string, Region, Region][] = [
      ['drawn backwards', spanRegion(50.4, 40.6, 10.2, 10.5, 100, 80), { x: 10, y: 11, width: 40, height: 30 }],
      ['drawn past the edges', spanRegion(-20, 70, 130, 95, 100, 80), { x: 0, y: 70, width: 100, height: 10 }],
      ['moved past the right edge', moveRegion({ x: 60, y: 10, width: 30, height: 20 }, 25, -15, 100, 80), { x: 70, y: 0, width: 30, height: 20 }],
      ['north-west corner dragged', resizeRegion({ x: 20, y: 20, width: 30, height: 30 }, 'nw', 5, 10, 100, 80), { x: 5, y: 10, width: 45, height: 40 }],
      ['south-east corner dragged over the opposite one', resizeRegion({ x: 20, y: 20, width: 30, height: 30 }, 'se', 10, 5, 100, 80), { x: 10, y: 5, width: 10, height: 15 }],
    ]
    for (const [what, got, want] of cases) expect(got, what).toEqual(want)
    expect(regionsOutside([{ x: 0, y: 0, width: 100, height: 80 }, { x: 90, y: 0, width: 20, height: 5 }], 100, 80)).toEqual([2])
  })
})

describe('region editor', () => {
  const flush = async () => {
    for (let i = 0; i < 4; i++) await nextTick()
  }
  let host: HTMLElement
  const regions = ref<Region[]>([])
  const disabled = ref(false)

  beforeEach(() => {
    toasts.length = 0
    regions.value = []
    disabled.value = false
    host = document.createElement('div')
    document.body.appendChild(host)
    createApp({
      render: () =>
        h(RegionEditor, {
          width: 400, height: 200, modelValue: regions.value, disabled: disabled.value,
          'onUpdate:modelValue': (next: Region[]) => (regions.value = next),
        }),
    }).mount(host)
    // Shown at half size: 200 x 100 screen pixels at (10, 20).
    const surface = host.querySelector('.region-surface') as HTMLElement
    surface.getBoundingClientRect = () => ({ left: 10, top: 20, width: 200, height: 100, right: 210, bottom: 120, x: 10, y: 20, toJSON: () => ({}) })
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  const pointer = (target: EventTarget, type: string, x: number, y: number) =>
    target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }))
  async function dragOn(target: Element, from: [number, number], to: [number, number]) {
    pointer(target, 'pointerdown', ...from)
    pointer(window, 'pointermove', ...to)
    pointer(window, 'pointerup', ...to)
    await flush()
  }

  it('draws in the media pixels, moves, resizes and deletes', async () => {
    const surface = host.querySelector('.region-surface')!
    await dragOn(surface, [20, 30], [70, 55])
    expect(regions.value).toEqual([{ x: 20, y: 20, width: 100, height: 50 }])
    await dragOn(surface, [100, 60], [101, 61])
    expect(regions.value).toHaveLength(1) // a click draws nothing

    await dragOn(host.querySelector('.region-box')!, [30, 40], [230, 40])
    expect(regions.value[0]).toEqual({ x: 300, y: 20, width: 100, height: 50 }) // stopped at the right edge
    await dragOn(host.querySelector('.region-corner.sw')!, [160, 55], [150, 70])
    expect(regions.value[0]).toEqual({ x: 280, y: 20, width: 120, height: 80 })

    const box = host.querySelector('.region-box') as HTMLElement
    expect(box.style.left).toBe('70%')
    expect(box.style.width).toBe('30%')
    ;(host.querySelector('.region-delete') as HTMLElement).click()
    await flush()
    expect(regions.value).toEqual([])
  })

  it('stops at twenty rectangles and draws nothing while disabled', async () => {
    regions.value = Array.from({ length: 20 }, (_, i) => ({ x: i * 10, y: 0, width: 5, height: 5 }))
    await flush()
    await dragOn(host.querySelector('.region-surface')!, [20, 80], [60, 110])
    expect(regions.value).toHaveLength(20)
    expect(toasts).toContainEqual(['warning', '水印区域最多 20 个'])

    regions.value = []
    disabled.value = true
    await flush()
    await dragOn(host.querySelector('.region-surface')!, [20, 30], [70, 55])
    expect(regions.value).toEqual([])
  })
})
