import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/fonts', () => ({
  supplyEngineWorkerFont: vi.fn(async (family: string) => (family === 'Broken' ? Promise.reject('花字字体缺失，已阻止系统字体回退') : undefined)),
  resetEngineWorkerFonts: vi.fn(),
  engineWorkerFontRecord: vi.fn(() => undefined),
}))

import { rasterizeStudioFrame, setStudioWorkerFactory, WORKER_TIMEOUT_MS } from './studioEngine'
import { until } from '@/testing/until'

class FakeWorker {
  static made: FakeWorker[] = []
  onmessage: ((event: MessageEvent) => void) | null = null
  onerror: ((event: ErrorEvent) => void) | null = null
  posted: Record<string, unknown>[] = []
  terminated = false
  constructor() {
    FakeWorker.made.push(this)
  }
  postMessage(message: Record<string, unknown>) {
    this.posted.push(message)
  }
  terminate() {
    this.terminated = true
  }
  reply(data: Record<string, unknown>) {
    this.onmessage?.({ data } as MessageEvent)
  }
}

const effect = { text: 'Hi', style: { fontFamily: 'sans-serif' }, bounds: { padding: 2 } }

beforeEach(() => {
  FakeWorker.made = []
  setStudioWorkerFactory(() => new FakeWorker())
})
afterEach(() => {
  vi.useRealTimers()
  setStudioWorkerFactory(null)
})

describe('rasterizeStudioFrame', () => {
  it('sends one render request with the engine input and rejects with the worker failure', async () => {
    const pending = rasterizeStudioFrame(effect, 0.5, { width: 40, height: 20 }, 'export', { staticBoundsKey: 'k:40x20' })
    await until(() => FakeWorker.made[0]?.posted.length === 1)
    const request = FakeWorker.made[0].posted[0] as { type: string; id: string; input: { engine: string; time: number; width: number }; staticBoundsKey: string }
    expect(request).toMatchObject({ type: 'RENDER_FRAME', staticBoundsKey: 'k:40x20', input: { engine: 'vezaza', time: 0.5, width: 40 } })
    expect(request.id).toMatch(/^studio-raster-\d+-\d+$/)
    FakeWorker.made[0].reply({ type: 'FRAME_FAILED', id: request.id, error: 'engine broke' })
    await expect(pending).rejects.toThrow('engine broke')
  })

  it('ends a worker that takes too long, fails every pending frame and starts a new worker next time', async () => {
    vi.useFakeTimers()
    const a = rasterizeStudioFrame(effect, 0, { width: 4, height: 4 }, 'export')
    const b = rasterizeStudioFrame(effect, 0.1, { width: 4, height: 4 }, 'export')
    const failures = Promise.allSettled([a, b])
    await vi.advanceTimersByTimeAsync(WORKER_TIMEOUT_MS + 1)
    const [ra, rb] = await failures
    expect((ra as PromiseRejectedResult).reason.message).toMatch(/^Studio 花字 worker 渲染超时：studio-raster-/)
    expect(rb.status).toBe('rejected')
    expect(FakeWorker.made[0].terminated).toBe(true)
    vi.useRealTimers()
    void rasterizeStudioFrame(effect, 0, { width: 4, height: 4 }, 'export').catch(() => undefined)
    await until(() => FakeWorker.made.length === 2)
  })

  it('closes the bitmap of a late reply and fails the frame when the font check fails', async () => {
    const pending = rasterizeStudioFrame(effect, 0, { width: 4, height: 4 }, 'export')
    await until(() => FakeWorker.made[0]?.posted.length === 1)
    const close = vi.fn()
    FakeWorker.made[0].reply({ type: 'FRAME_READY', id: 'studio-raster-0-0', bitmap: { close } })
    expect(close).toHaveBeenCalled()
    FakeWorker.made[0].onerror?.({ message: '', preventDefault: () => undefined } as unknown as ErrorEvent)
    await expect(pending).rejects.toThrow('Studio 花字 worker 执行失败')
    await expect(rasterizeStudioFrame({ ...effect, style: { fontFamily: 'Broken' } }, 0, { width: 4, height: 4 }, 'export')).rejects.toThrow('花字字体缺失，已阻止系统字体回退')
  })
})
