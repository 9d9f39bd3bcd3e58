import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
const engine = vi.hoisted(() => ({ fail: '' }))
vi.mock('./studioEngine', () => ({
  WORKER_PIPELINE: 'vezaza-studio-worker-first-v1',
  rasterizeStudioFrame: vi.fn(async (effect: { text: string }, time: number, size: { width: number; height: number }) => {
    if (engine.fail) throw new Error(engine.fail)
    return {
      dataUrl: `data:image/png;base64,${btoa(`${effect.text}@${time}`)}`,
      fontAsset: { family: 'Bangers' },
      visible: true,
      transparentPixelCrop: time > 0 ? { left: 2, top: 2, width: size.width - 4, height: size.height - 4, evalWidth: size.width, evalHeight: size.height } : null,
      rasterizer: 'vezaza-offscreen-canvas2d',
      engineRasterizerAvailable: true,
      enginePackage: 'vezaza',
      engineVersion: '1.8.0',
      workerPipeline: 'vezaza-studio-worker-first-v1',
      workerRasterMs: 1,
      boundsCacheHit: false,
    }
  }),
}))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { buildStudioTextEffect } from '@/components/studioText'
import { pruneStudioRasterCache } from './studioRasterCache'
import {
  buildNativeRasterBridgeManifest,
  compositionJsonWithRasterBridge,
  nativeRasterBridgeCacheStats,
  pruneNativeRasterBridgeCache,
  registerNativeRasterBridge,
  setNativeRasterBridgeClock,
} from './nativeRasterBridge'

const canvas = { width: 1080, height: 1920 }

function composition(text = 'Bridge', extra: Record<string, unknown> = {}) {
  const layer = { id: 'studio-1', type: 'text', content: text, start: 0, end: 3, rect: { x: 40, y: 300, width: 800, height: 200, unit: 'px' }, style: { zIndex: 2, opacity: 2 } }
  const effect = buildStudioTextEffect({ id: 'bridge-effect', text, frameKind: 'periodic', period: 0.25, style: { fontFamily: 'Bangers', fontSize: 90 } }, layer, { canvas })
  return { canvas, duration: 3, timelineLayers: [{ ...layer, textLayerKind: 'studio', studioTextLayer: {}, studioTextEffect: effect, blendMode: 'source-over', ...extra }] }
}

beforeEach(() => {
  resetBridge()
  engine.fail = ''
  setNativeRasterBridgeClock(null)
  pruneNativeRasterBridgeCache({ force: true, pruneRasterCache: true, rasterOptions: { force: true, maxAgeMs: 0, maxCompositionEntries: 0 } })
})

describe('buildNativeRasterBridgeManifest', () => {
  it('writes the document of the raster cache result', async () => {
    const doc = (await buildNativeRasterBridgeManifest(composition(), 12.4))!
    expect(doc).toMatchObject({
      schemaVersion: 'vorlane-native-raster-bridge-manifest-v1',
      renderer: 'native-raster-bridge',
      consumers: ['export'],
      reusedFromMemoryCache: false,
      canvas: { width: 1080, height: 1920, fps: 12 },
      rasterizer: 'vezaza-offscreen-canvas2d',
      engineRasterizerAssets: 1,
      fallbackRasterizerAssets: 0,
      rasterCache: { assetCount: 1, consumers: ['export'] },
    })
    expect(doc.sharedRasterCacheKey).toMatch(/^studio-raster-bridge-v1_[0-9a-f]{8}$/)
    const asset = doc.assets[0] as Record<string, any>
    expect(asset.assetId).toMatch(/^studio-text-[0-9a-f]{8}$/)
    expect(asset).toMatchObject({ opacity: 1, blendMode: 'normal', frameSelection: { mode: 'cycle-by-local-time', startInclusive: true, endExclusive: true, timeField: 'seconds' } })
    expect(asset.naturalWidth).toBe(asset.width)
    expect(asset.effect).toBeUndefined()
    expect(asset.frames).toHaveLength(3)
    // Frame 0 had no crop and copies the asset's rectangles; later frames carry their own.
    expect(asset.frames[0].destinationRect).toEqual(asset.destinationRect)
    expect(asset.frames[1].sourceRect).toEqual({ x: 0, y: 0, width: asset.width, height: asset.height, rotate: 0 })
    expect(asset.frames[1].dataUrl).toMatch(/^data:image\/png;base64,/)
  })

  it('counts a later export of a previewed composition as reused', async () => {
    await buildNativeRasterBridgeManifest(composition(), 12, { consumer: 'preview' })
    const doc = (await buildNativeRasterBridgeManifest(composition(), 12, { consumer: 'export' }))!
    expect(doc.reusedFromMemoryCache).toBe(true)
    expect(doc.consumers).toEqual(['preview', 'export'])
  })

  it('is null without studio text', async () => {
    expect(await buildNativeRasterBridgeManifest({ canvas, timelineLayers: [{ id: 'x', type: 'image' }] })).toBeNull()
  })

  it('keeps at most 8 documents and drops ones unused for 15 minutes', async () => {
    let now = 0
    setNativeRasterBridgeClock(() => now)
    for (let index = 0; index < 9; index++) {
      now += 1
      await buildNativeRasterBridgeManifest(composition(`T${index}`))
    }
    expect(nativeRasterBridgeCacheStats().size).toBe(8)
    now += 900_001
    expect(pruneNativeRasterBridgeCache()).toMatchObject({ bridgeRemoved: 8, bridgeCacheSize: 0, bridgeCacheByteLimit: 100663296 })
  })
})

describe('registerNativeRasterBridge', () => {
  it('registers one path after another and passes the document as JSON text', async () => {
    const order: string[] = []
    let release = () => undefined as void
    const first = new Promise<void>((resolve) => (release = resolve))
    let count = 0
    answer(async (cmd, args) => {
      const mine = ++count
      order.push(`start ${mine}`)
      if (mine === 1) await first
      order.push(`end ${mine}`)
      return { bridgeDir: '/tmp/x', manifest: JSON.parse(String(args.manifestJson)).schemaVersion, cmd }
    })
    const a = registerNativeRasterBridge('/out/a.mp4', composition())
    const b = registerNativeRasterBridge('/out/a.mp4', composition())
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(order).toEqual(['start 1'])
    release()
    const [ra] = await Promise.all([a, b])
    expect(order).toEqual(['start 1', 'end 1', 'start 2', 'end 2'])
    expect(ra).toMatchObject({ manifest: 'vorlane-native-raster-bridge-manifest-v1', cmd: 'register_one_sentence_native_raster_bridge' })
    expect(callsOf('register_one_sentence_native_raster_bridge')[0].args.outputPath).toBe('/out/a.mp4')
  })

  it('is null without studio text and rejects when the command fails', async () => {
    expect(await registerNativeRasterBridge('/out/b.mp4', { canvas, timelineLayers: [] })).toBeNull()
    answer(() => Promise.reject(new Error('Native raster bridge manifest missing assets')))
    await expect(registerNativeRasterBridge('/out/b.mp4', composition())).rejects.toThrow('missing assets')
  })
})

describe('compositionJsonWithRasterBridge', () => {
  it('stores the document under both keys, indented by two spaces', async () => {
    const text = await compositionJsonWithRasterBridge('export', composition())
    const saved = JSON.parse(text)
    expect(text.split('\n')[1]).toMatch(/^ {2}"/)
    expect(saved.nativeRasterBridge.assets).toHaveLength(1)
    expect(saved.nativeRasterBridgeManifest).toEqual(saved.nativeRasterBridge)
  })

  it('refuses to export studio text as plain text when rasterising fails', async () => {
    engine.fail = 'worker gone'
    await expect(compositionJsonWithRasterBridge('export', composition())).rejects.toThrow('花字导出资源准备失败，已阻止降级为普通文字：worker gone')
    // A save for another consumer goes on without the bridge.
    expect(JSON.parse(await compositionJsonWithRasterBridge('save', composition())).nativeRasterBridge).toBeUndefined()
  })

  it('leaves a composition without studio text as it is', async () => {
    const plain = { canvas, timelineLayers: [{ id: 't', type: 'text', content: 'plain' }] }
    expect(JSON.parse(await compositionJsonWithRasterBridge('export', plain))).toEqual(plain)
    expect(await compositionJsonWithRasterBridge('export', null)).toBe('')
  })
})
