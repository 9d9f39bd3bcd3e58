// The page side of the native raster bridge: the document that hands the
// studio text raster cache's frames to the native compositor, a small cache
// of built documents (for the reuse flag and consumer bookkeeping), the
// registration per output path and the composition text the page saves.
import { cloneDeep } from 'lodash-es'
import { invoke } from '@/bridge'
import {
  ALPHA_CONTRACT,
  assetForDocument,
  hasStudioTextLayers,
  prepareStudioRasterCache,
  pruneStudioRasterCache,
  RASTER_CACHE_VERSION,
  studioRasterKey,
  type RasterAsset,
  type RasterPruneReport,
  type Rect,
  type StudioComposition,
} from './studioRasterCache'
import { applyTransparentCrop } from './studioRasterCache'

export const BRIDGE_CACHE_BYTE_LIMIT = 100663296
export const BRIDGE_CACHE_ENTRIES = 8
export const BRIDGE_CACHE_AGE_MS = 900_000

export type NativeRasterBridgeManifest = Record<string, unknown> & { assets: Record<string, unknown>[]; sharedRasterCacheKey: string; consumers: string[] }

interface BridgeCacheEntry {
  document: NativeRasterBridgeManifest
  lastUsedAt: number
  size: number
}

const bridgeCache = new Map<string, BridgeCacheEntry>()
const registrations = new Map<string, Promise<unknown>>()
let clock: () => number = () => Date.now()

/** Replaces the cache's clock (tests). */
export function setNativeRasterBridgeClock(next: (() => number) | null) {
  clock = next ?? (() => Date.now())
}

function bridgeBytes() {
  let total = 0
  for (const entry of bridgeCache.values()) total += entry.size
  return total
}

function evictOldest() {
  let key = ''
  let oldest = Infinity
  for (const [candidate, entry] of bridgeCache) if (entry.lastUsedAt < oldest) [key, oldest] = [candidate, entry.lastUsedAt]
  const entry = bridgeCache.get(key)
  bridgeCache.delete(key)
  return entry?.size ?? 0
}

export interface BridgePruneReport {
  bridgeRemoved: number
  bridgeCacheSize: number
  bridgeCacheBytes: number
  bridgeCacheByteLimit: number
  bridgeBytesFreed: number
  rasterCleanup: RasterPruneReport | null
}

/** Drops stale and surplus bridge documents (and, when asked, raster cache entries). */
export function pruneNativeRasterBridgeCache(
  options: { force?: boolean; maxAgeMs?: number; maxEntries?: number; maxBytes?: number; pruneRasterCache?: boolean; rasterOptions?: Parameters<typeof pruneStudioRasterCache>[0] } = {},
): BridgePruneReport {
  const now = clock()
  const maxAge = options.maxAgeMs ?? BRIDGE_CACHE_AGE_MS
  const maxEntries = options.maxEntries ?? BRIDGE_CACHE_ENTRIES
  const maxBytes = options.maxBytes ?? BRIDGE_CACHE_BYTE_LIMIT
  let removed = 0
  let freed = 0
  for (const [key, entry] of [...bridgeCache]) {
    if (options.force || now - entry.lastUsedAt > maxAge) {
      bridgeCache.delete(key)
      removed++
      freed += entry.size
    }
  }
  while (bridgeCache.size && (bridgeCache.size > maxEntries || bridgeBytes() > maxBytes)) {
    freed += evictOldest()
    removed++
  }
  return {
    bridgeRemoved: removed,
    bridgeCacheSize: bridgeCache.size,
    bridgeCacheBytes: bridgeBytes(),
    bridgeCacheByteLimit: BRIDGE_CACHE_BYTE_LIMIT,
    bridgeBytesFreed: freed,
    rasterCleanup: options.pruneRasterCache ? pruneStudioRasterCache(options.rasterOptions ?? {}) : null,
  }
}

const frameSelection = (mode: string) => ({ mode, startInclusive: true, endExclusive: true, timeField: 'seconds' })
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

function documentAsset(asset: RasterAsset): Record<string, unknown> {
  const plain = assetForDocument(asset) as Record<string, unknown> & RasterAsset
  const rotate = finite(plain.rotate) ? plain.rotate : 0
  const scaleX = finite(plain.scaleX) ? Math.max(0.01, plain.scaleX) : 1
  const scaleY = finite(plain.scaleY) ? Math.max(0.01, plain.scaleY) : 1
  const withRotate = (rect: Rect) => ({ ...rect, rotate })
  const frames = asset.frames.map((frame) => {
    let rects = { sourceRect: plain.sourceRect, cropRect: plain.cropRect, destinationRect: withRotate(plain.destinationRect) }
    if (frame.transparentPixelCrop) {
      const own = applyTransparentCrop({ ...plain, rotate, scaleX, scaleY }, frame.transparentPixelCrop)
      rects = { sourceRect: own.sourceRect, cropRect: own.cropRect, destinationRect: own.destinationRect }
    }
    return { index: frame.index, time: frame.time, dataUrl: frame.dataUrl, ...cloneDeep(rects), alphaContract: { ...ALPHA_CONTRACT } }
  })
  const { frames: _frames, ...fields } = plain
  return {
    ...fields,
    naturalWidth: plain.width,
    naturalHeight: plain.height,
    padding: Math.max(0, Math.round(finite(plain.padding) ? plain.padding : 0)),
    rotate,
    scaleX,
    scaleY,
    destinationRect: withRotate(plain.destinationRect),
    layerRect: withRotate(plain.layerRect),
    alphaContract: { ...ALPHA_CONTRACT },
    frameSelection: frameSelection(plain.frameSelectionMode),
    blendMode: !plain.blendMode || plain.blendMode === 'source-over' ? 'normal' : plain.blendMode,
    opacity: finite(plain.opacity) ? Math.min(1, Math.max(0, plain.opacity)) : 1,
    frames,
  }
}

const normalizedFps = (fps: unknown) => Math.max(1, Math.round(finite(fps) && fps !== 0 ? fps : 12))

/** The unregistered bridge document of a composition, or null without studio text or assets. */
export async function buildNativeRasterBridgeManifest(
  composition: StudioComposition | null | undefined,
  fps = 12,
  { consumer = 'export' }: { consumer?: string } = {},
): Promise<NativeRasterBridgeManifest | null> {
  if (!composition || !hasStudioTextLayers(composition)) return null
  const rate = normalizedFps(fps)
  const key = studioRasterKey(composition, rate)
  pruneNativeRasterBridgeCache()
  const known = bridgeCache.get(key)
  if (known) {
    known.lastUsedAt = clock()
    if (!known.document.consumers.includes(consumer)) known.document.consumers.push(consumer)
    const inner = known.document.rasterCache as { consumers?: string[] } | undefined
    if (inner?.consumers && !inner.consumers.includes(consumer)) inner.consumers.push(consumer)
  }
  const raster = await prepareStudioRasterCache(composition, { fps: rate, consumer })
  if (!raster || !raster.assets.length) return null
  const consumers = [...raster.consumers]
  if (!consumers.includes(consumer)) consumers.push(consumer)
  const assets = raster.assets.map(documentAsset)
  const document: NativeRasterBridgeManifest = {
    schemaVersion: 'vorlane-native-raster-bridge-manifest-v1',
    bridgeVersion: 'vorlane-native-raster-bridge-v1',
    cacheVersion: RASTER_CACHE_VERSION,
    source: 'studio-text-raster-cache',
    rasterizerOrigin: 'studioTextRasterCache',
    renderer: 'native-raster-bridge',
    sharedRasterCacheKey: key,
    consumers,
    reusedFromMemoryCache: !!known || raster.reusedFromMemoryCache,
    rasterCache: {
      sharedRasterCacheKey: key,
      consumers: [...consumers],
      reusedFromMemoryCache: raster.reusedFromMemoryCache,
      rasterizer: raster.rasterizer,
      rasterizerOrigin: raster.rasterizerOrigin,
      engineRasterizerAssets: raster.engineRasterizerAssets,
      fallbackRasterizerAssets: raster.fallbackRasterizerAssets,
      assetCount: assets.length,
    },
    canvas: { width: composition.canvas?.width, height: composition.canvas?.height, fps: rate },
    activeLayerPolicy: { start: 'inclusive', end: 'exclusive', epsilon: 0.000001 },
    frontendFrameRenderPolicy: {
      mode: 'disabled-when-native-raster-bridge-present',
      perFrameDomRender: false,
      fallbackAllowedWhenAssetsAvailable: false,
      reason:
        'Studio/flower text export must consume cached raster assets through nativeRasterBridge; do not run DOM/HTML screenshots or per-frame frontend rendering when bridge assets are available.',
    },
    perFrameDomRender: false,
    alphaContract: { ...ALPHA_CONTRACT },
    rasterizer: raster.rasterizer,
    engineRasterizerAssets: raster.engineRasterizerAssets,
    fallbackRasterizerAssets: raster.fallbackRasterizerAssets,
    assets,
  }
  raster.destroy()
  const stored = cloneDeep(document)
  bridgeCache.set(key, { document: stored, lastUsedAt: clock(), size: 2 * JSON.stringify(stored).length })
  while (bridgeCache.size && (bridgeCache.size > BRIDGE_CACHE_ENTRIES || bridgeBytes() > BRIDGE_CACHE_BYTE_LIMIT)) evictOldest()
  return cloneDeep(document)
}

/** Builds the export document and registers it; null when there is nothing to register. */
export async function registerNativeRasterBridge(outputPath: string, composition: StudioComposition | null | undefined, fps = 12): Promise<Record<string, unknown> | null> {
  const document = await buildNativeRasterBridgeManifest(composition, fps, { consumer: 'export' })
  if (!document || !document.assets.length) return null
  // Registrations of one output path run one after another.
  const previous = registrations.get(outputPath)
  const running = (async () => {
    if (previous) await previous.catch(() => undefined)
    return (await invoke('register_one_sentence_native_raster_bridge', { outputPath, manifestJson: JSON.stringify(document) })) as Record<string, unknown>
  })()
  registrations.set(outputPath, running)
  try {
    return await running
  } finally {
    if (registrations.get(outputPath) === running) registrations.delete(outputPath)
  }
}

let currentComposition: () => StudioComposition | null | undefined = () => undefined

/** Where `compositionJsonWithRasterBridge` finds the page's composition when none is given. */
export function setCurrentCompositionSource(source: () => StudioComposition | null | undefined) {
  currentComposition = source
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '')

/** The composition text the page saves, with the bridge document under both keys when studio text was rasterised. */
export async function compositionJsonWithRasterBridge(consumer: string, composition?: StudioComposition | null): Promise<string> {
  const source = composition ?? currentComposition()
  if (!source) return ''
  const copy = cloneDeep(source)
  const studio = hasStudioTextLayers(copy)
  let document: NativeRasterBridgeManifest | null = null
  try {
    document = await buildNativeRasterBridgeManifest(copy, 12, { consumer })
  } catch (error) {
    if (consumer === 'export' && studio) throw new Error(`花字导出资源准备失败，已阻止降级为普通文字：${messageOf(error) || '资源准备失败'}`)
  }
  if (document && document.assets.length) {
    copy.nativeRasterBridge = document
    copy.nativeRasterBridgeManifest = cloneDeep(document)
  } else if (consumer === 'export' && studio) {
    throw new Error('花字导出资源缺失，已阻止降级为普通文字。')
  }
  return JSON.stringify(copy, null, 2)
}

/** Bridge cache sizes (tests). */
export const nativeRasterBridgeCacheStats = () => ({ size: bridgeCache.size, bytes: bridgeBytes(), keys: [...bridgeCache.keys()] })
