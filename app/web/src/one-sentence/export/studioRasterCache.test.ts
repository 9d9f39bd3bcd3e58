import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
const engine = vi.hoisted(() => ({
  calls: [] as { time: number; width: number; height: number; text: string }[],
  visible: true,
  gate: null as Promise<void> | null,
}))
vi.mock('./studioEngine', () => ({
  WORKER_PIPELINE: 'vezaza-studio-worker-first-v1',
  rasterizeStudioFrame: vi.fn(async (effect: { text: string }, time: number, size: { width: number; height: number }) => {
    engine.calls.push({ time, ...size, text: effect.text })
    if (engine.gate) await engine.gate
    return {
      dataUrl: `data:image/png;base64,${btoa(`${effect.text}@${time}`)}`,
      fontAsset: null,
      visible: engine.visible,
      transparentPixelCrop: engine.visible ? { left: 10, top: 4, width: size.width - 20, height: size.height - 8, evalWidth: size.width, evalHeight: size.height } : null,
      rasterizer: 'vezaza-offscreen-canvas2d',
      engineRasterizerAvailable: true,
      enginePackage: 'vezaza',
      engineVersion: '1.8.0',
      workerPipeline: 'vezaza-studio-worker-first-v1',
      workerRasterMs: 2,
      boundsCacheHit: false,
    }
  }),
}))

import { buildStudioTextEffect } from '@/components/studioText'
import {
  FRAME_BYTE_BUDGET,
  frameTimes,
  prepareStudioRasterCache,
  pruneStudioRasterCache,
  selectStudioRasterFrame,
  setStudioRasterClock,
  storeFrameBundle,
  studioRasterCacheStats,
  studioRasterKey,
  type StudioComposition,
} from './studioRasterCache'

const canvas = { width: 1920, height: 1080 }

function studioLayer(id: string, options: { text?: string; frameKind?: string; period?: number; x?: number; zIndex?: number; opacity?: number } = {}) {
  const rect = { x: options.x ?? 100, y: 200, width: 600, height: 160, unit: 'px', rotate: 0 }
  const layer = { id, type: 'text', content: options.text ?? 'Hello', start: 1, end: 4, rect, style: { zIndex: options.zIndex ?? 1, opacity: options.opacity ?? 1 } }
  const effect = buildStudioTextEffect(
    { id: 'test-effect', text: options.text ?? 'Hello', frameKind: options.frameKind ?? 'periodic', period: options.period ?? 2, style: { fontFamily: 'sans-serif', fontSize: 80 } },
    layer,
    { canvas },
  )
  return { ...layer, textLayerKind: 'studio', studioTextLayer: { schemaVersion: 'vorlane-studio-text-layer-v1' }, studioTextEffect: effect }
}

const composition = (...layers: ReturnType<typeof studioLayer>[]): StudioComposition => ({ canvas, duration: 6, timelineLayers: layers as never })

beforeEach(() => {
  setStudioRasterClock(null)
  pruneStudioRasterCache({ force: true, maxAgeMs: 0, maxCompositionEntries: 0 })
  engine.calls.length = 0
  engine.visible = true
  engine.gate = null
})

describe('studio raster key', () => {
  it('ignores moving, restacking and fading a layer, and changes with its text', () => {
    const key = studioRasterKey(composition(studioLayer('a')), 12)
    expect(key).toMatch(/^studio-raster-bridge-v1_[0-9a-f]{8}$/)
    const moved = composition(studioLayer('a'))
    Object.assign(moved.timelineLayers![0], { rect: { ...moved.timelineLayers![0].rect!, x: 900, y: 40, rotate: 30 } })
    Object.assign(moved.timelineLayers![0].style!, { zIndex: 7, opacity: 0.3 })
    expect(studioRasterKey(moved, 12)).toBe(key)
    expect(studioRasterKey(composition(studioLayer('a', { text: 'Other' })), 12)).not.toBe(key)
    expect(studioRasterKey(composition(studioLayer('a')), 24)).not.toBe(key)
  })
})

describe('prepareStudioRasterCache', () => {
  it('rasterises a 2 s periodic effect at 12 fps as 24 frames and a static one as one frame', async () => {
    const periodic = await prepareStudioRasterCache(composition(studioLayer('p')), { fps: 12, consumer: 'export' })
    const asset = periodic!.assets[0]
    expect(asset.frameCount).toBe(24)
    expect(asset.frames.map((frame) => frame.time)).toEqual(Array.from({ length: 24 }, (_, x) => x / 12))
    expect(asset.frameSelectionMode).toBe('cycle-by-local-time')
    engine.calls.length = 0
    const still = await prepareStudioRasterCache(composition(studioLayer('s', { frameKind: 'static', text: 'Still' })), { fps: 12 })
    expect(still!.assets[0].frames.map((frame) => frame.time)).toEqual([0])
    expect(still!.assets[0].frameSelectionMode).toBe('static-single-frame')
    expect(engine.calls).toHaveLength(1)
  })

  it('shares one build between concurrent requests; the second is marked reused', async () => {
    let open = () => undefined as void
    engine.gate = new Promise<void>((resolve) => (open = resolve))
    const doc = composition(studioLayer('a', { period: 0.5 }))
    const first = prepareStudioRasterCache(doc, { fps: 12, consumer: 'preview' })
    const second = prepareStudioRasterCache(doc, { fps: 12, consumer: 'export' })
    open()
    const [a, b] = await Promise.all([first, second])
    expect(engine.calls).toHaveLength(6)
    expect(a!.reusedFromMemoryCache).toBe(false)
    expect(b!.reusedFromMemoryCache).toBe(true)
    const third = await prepareStudioRasterCache(doc, { fps: 12, consumer: 'export' })
    expect(third!.reusedFromMemoryCache).toBe(true)
    expect(third!.consumers).toEqual(['preview', 'export'])
  })

  it('moving a layer reuses the frames and only moves its rectangles', async () => {
    const before = await prepareStudioRasterCache(composition(studioLayer('a', { period: 0.5 })), { fps: 12 })
    const calls = engine.calls.length
    const after = await prepareStudioRasterCache(composition(studioLayer('a', { period: 0.5, x: 700 })), { fps: 12 })
    expect(engine.calls.length).toBe(calls)
    const [a, b] = [before!.assets[0], after!.assets[0]]
    expect(b.frames).toBe(a.frames)
    expect(b.destinationRect.x - a.destinationRect.x).toBe(600)
    expect(b.layerRect.x - a.layerRect.x).toBe(600)
    expect({ ...b.destinationRect, x: 0 }).toEqual({ ...a.destinationRect, x: 0 })
  })

  it('two layers of one effect with different text get their own frames', async () => {
    const result = await prepareStudioRasterCache(composition(studioLayer('a', { text: 'One', period: 0.25 }), studioLayer('b', { text: 'Two', period: 0.25 })), { fps: 12 })
    expect(result!.assets.map((asset) => atob(asset.frames[0].dataUrl.split(',')[1]))).toEqual(['One@0', 'Two@0'])
  })

  it('draws the words a stored layer shows, not the default text its effect kept', async () => {
    const stored = studioLayer('a', { text: 'Preset default', period: 0.25 })
    Object.assign(stored, { content: 'Typed words', resolvedText: 'Typed words' })
    const result = await prepareStudioRasterCache(composition(stored), { fps: 12 })
    expect(engine.calls.map((call) => call.text)).toEqual(['Typed words', 'Typed words', 'Typed words'])
    expect(result!.assets).toHaveLength(1)
  })

  it('orders assets by zIndex and places the transparent-pixel crop on the canvas', async () => {
    const result = await prepareStudioRasterCache(composition(studioLayer('top', { zIndex: 5, period: 0.25 }), studioLayer('low', { zIndex: 0, period: 0.25 })), { fps: 12 })
    expect(result!.assets.map((asset) => asset.layerId)).toEqual(['low', 'top'])
    const asset = result!.assets[0]
    expect(asset.sourceRect).toEqual({ x: 0, y: 0, width: asset.width, height: asset.height, rotate: 0 })
    expect(asset.destinationRect.width).toBe(asset.width)
    expect(result!.getFrame('low', 1)).toBe(asset.frames[0])
    expect(result!.getFrame('low', 4)).toBeUndefined()
  })

  it('refuses a layer whose every frame is transparent and caches nothing', async () => {
    engine.visible = false
    const doc = composition(studioLayer('blank', { period: 0.25 }))
    await expect(prepareStudioRasterCache(doc, { fps: 12 })).rejects.toThrow('Studio 花字 worker 渲染所有帧都没有非透明像素，已阻止空白 RGBA 资产进入 GPU compositor')
    expect(studioRasterCacheStats()).toMatchObject({ compositionCacheSize: 0, frameBundleCacheSize: 0 })
    engine.visible = true
    expect((await prepareStudioRasterCache(doc, { fps: 12 }))!.reusedFromMemoryCache).toBe(false)
  })

  it('returns null for a composition without studio text', async () => {
    expect(await prepareStudioRasterCache({ canvas, timelineLayers: [{ id: 't', type: 'text', content: 'plain' }] })).toBeNull()
  })

  it('keeps at most 8 compositions, dropping the one used longest ago', async () => {
    let now = 1_000
    setStudioRasterClock(() => now)
    for (let index = 0; index < 9; index++) {
      now += 10
      await prepareStudioRasterCache(composition(studioLayer('a', { text: `T${index}`, frameKind: 'static' })), { fps: 12 })
    }
    expect(studioRasterCacheStats().compositionCacheSize).toBe(8)
    now += 900_001
    expect(pruneStudioRasterCache().compositionRemoved).toBe(8)
  })
})

describe('frame bundle budget', () => {
  it('inserting a 50 MiB bundle after a 60 MiB one evicts the older', () => {
    storeFrameBundle('sixty', { byteSize: 60 * 1024 * 1024 })
    storeFrameBundle('fifty', { byteSize: 50 * 1024 * 1024 })
    expect(studioRasterCacheStats()).toMatchObject({ frameBundleKeys: ['fifty'], frameBundleCacheBytes: 50 * 1024 * 1024 })
    storeFrameBundle('huge', { byteSize: FRAME_BYTE_BUDGET * 2 })
    expect(studioRasterCacheStats().frameBundleKeys).toEqual(['huge'])
  })
})

describe('selectStudioRasterFrame', () => {
  const frames = Array.from({ length: 24 }, (_, index) => ({ index, time: index / 12, dataUrl: '', transparentPixelCrop: null }))
  const periodic = { frames, start: 1, end: 4, fps: 12, period: 2, frameSelectionMode: 'cycle-by-local-time' as const }
  it.each([
    ['before start', periodic, 0.99, undefined],
    ['at start', periodic, 1, 0],
    ['one frame in', periodic, 1 + 1 / 12 + 1e-9, 1],
    ['wraps at the period', periodic, 3.05, 0],
    ['at end', periodic, 4, undefined],
    ['not a number counts as 0', { ...periodic, start: 0 }, 'x', 0],
    ['static', { ...periodic, frameSelectionMode: 'static-single-frame' as const }, 3.9, 0],
    ['sequence half way', { ...periodic, frames: frames.slice(0, 10), frameSelectionMode: 'sequence-by-local-time' as const }, 2, 5],
  ])('%s', (_name, asset, time, index) => {
    expect(selectStudioRasterFrame(asset, time)?.index).toBe(index)
  })

  it('frame times of a sequence spread over the cycle', () => {
    expect(frameTimes({ frameKind: 'multi-frame', frameCount: 4, fps: 12, period: 2 })).toEqual([0, 0.5, 1, 1.5])
  })
})
