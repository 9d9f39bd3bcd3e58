// The studio text raster cache: turns the studio text layers ("花字") of a
// composition into frame sequences of transparent PNGs with their placement
// and timing, shared by preview and export. Keys ignore placement, so moving
// a layer never re-rasterises; memory is bounded by entry counts, a frame
// byte budget and an age limit.
import { cloneDeep } from 'lodash-es'
import { buildStudioTextEffect, effectRasterCacheKey, hashOf, studioLayerWords, studioTextCacheKey, withStudioLayerText, type StudioTextEffectRecord } from '@/components/studioText'
import { buildTextLayerSnapshot, type SnapshotTimelineLayer } from '@/components/nativeText/textLayerSnapshot'
import type { AlphaCrop } from 'vezaza'
import { rasterizeStudioFrame, WORKER_PIPELINE } from './studioEngine'

export const RASTER_CACHE_VERSION = 'vorlane-studio-text-raster-cache-v1'
export const FRAME_BYTE_BUDGET = 100663296
export const MAX_COMPOSITION_ENTRIES = 8
export const MAX_AGE_MS = 900_000
export const ALPHA_CONTRACT = { format: 'png-rgba', alpha: 'straight', premultiplied: false, colorSpace: 'srgb', transparentBackground: true } as const

type Json = Record<string, unknown>
export interface Rect { x: number; y: number; width: number; height: number; rotate: number }
export type FrameSelectionMode = 'static-single-frame' | 'sequence-by-local-time' | 'cycle-by-local-time'

export interface StudioComposition {
  canvas?: { width?: number; height?: number; [key: string]: unknown }
  duration?: number
  timelineLayers?: SnapshotTimelineLayer[]
  [key: string]: unknown
}

export interface RasterFrame {
  index: number
  time: number
  dataUrl: string
  transparentPixelCrop: AlphaCrop | null
}

export interface RasterAsset {
  assetId: string
  layerId: string
  snapshotHash: string
  cacheKey: string
  renderer: 'studio-raster-cache'
  rasterizer: string
  rasterizerOrigin: 'studioTextRasterCache'
  fontAsset: unknown
  engineRasterizerAvailable: boolean
  engineRasterizerPackage: string
  engineRasterizerVersion: string
  engineRasterizerDiagnostics: Json[]
  engineRasterizerError: string | null
  workerPipeline: string
  workerRasterizerFrames: number
  workerRasterMs: number
  workerBoundsCacheHits: number
  fallbackRasterizerFrames: number
  effectId: string
  effectName: string
  effectVersion: number | string
  sourceShape: string
  effectParamsHash: string
  effectLayerCount: number
  templateId: string | null
  templateRevisionId: string | null
  templateContentHash: string | null
  width: number
  height: number
  x: number
  y: number
  centerX: number
  centerY: number
  rotate: number
  scaleX: number
  scaleY: number
  sourceRect: Rect
  cropRect: Rect
  contentRect: Rect
  destinationRect: Rect
  layerRect: Rect
  alphaContract: typeof ALPHA_CONTRACT
  frameKind: 'static' | 'multi-frame' | 'periodic'
  frameSelectionMode: FrameSelectionMode
  sourceFrameCount: number
  zIndex: number
  start: number
  end: number
  fps: number
  period: number
  frameCount: number
  blendMode: string
  opacity: number
  padding: number
  effect: StudioTextEffectRecord
  frames: RasterFrame[]
}

export interface RasterResult {
  cacheVersion: string
  renderer: 'studio-raster-cache'
  rasterizerOrigin: 'studioTextRasterCache'
  sharedRasterCacheKey: string
  consumers: string[]
  reusedFromMemoryCache: boolean
  rasterizer: string
  engineRasterizerAssets: number
  fallbackRasterizerAssets: number
  assets: RasterAsset[]
  getAsset(layerId: string): RasterAsset | undefined
  getFrame(layerId: string, time: number): RasterFrame | undefined
  destroy(): void
}

interface CompositionEntry {
  cacheVersion: string
  renderer: 'studio-raster-cache'
  rasterizerOrigin: 'studioTextRasterCache'
  sharedRasterCacheKey: string
  consumers: string[]
  lastUsedAt: number
  rasterizer: string
  engineRasterizerAssets: number
  fallbackRasterizerAssets: number
  assets: RasterAsset[]
}

interface FrameBundle {
  frames: RasterFrame[]
  rasterizer: string
  fontAsset: unknown
  engineRasterizerAvailable: boolean
  engineRasterizerPackage: string
  engineRasterizerVersion: string
  engineRasterizerDiagnostics: Json[]
  transparentPixelCrop: AlphaCrop | null
  engineRasterizerFrames: number
  fallbackRasterizerFrames: 0
  workerPipeline: string
  workerRasterizerFrames: number
  workerRasterMs: number
  workerBoundsCacheHits: number
  byteSize: number
  lastUsedAt: number
}

const isObject = (value: unknown): value is Json => !!value && typeof value === 'object' && !Array.isArray(value)
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
const num = (value: unknown, fallback: number) => (finite(value) ? value : fallback)
const textOr = (value: unknown, fallback: string) => (typeof value === 'string' && value.length > 0 ? value : fallback)

// Insertion order is use order: a hit is moved to the young end.
const compositionCache = new Map<string, CompositionEntry>()
const frameBundles = new Map<string, FrameBundle>()
const compositionBuilds = new Map<string, Promise<CompositionEntry | null>>()
const bundleBuilds = new Map<string, Promise<FrameBundle>>()
let frameBundleBytes = 0
let clock: () => number = () => Date.now()

/** Replaces the cache's clock (tests). */
export function setStudioRasterClock(next: (() => number) | null) {
  clock = next ?? (() => Date.now())
}

// ---- studio text layers ----

function resolveEffect(layer: SnapshotTimelineLayer, composition: StudioComposition): StudioTextEffectRecord | undefined {
  const style = isObject(layer.style) ? layer.style : {}
  const given = isObject(layer.studioTextEffect) ? layer.studioTextEffect : isObject(style.studioTextEffect) ? style.studioTextEffect : undefined
  if (given && given.specVersion === 'vorlane-studio-text-effect-v1') return given as unknown as StudioTextEffectRecord
  const studioLayer = isObject(layer.studioTextLayer) ? layer.studioTextLayer : undefined
  const source = isObject(studioLayer?.source) ? (studioLayer!.source as Json) : undefined
  const template = given ?? source?.template ?? source?.effect ?? source?.document
  if (!template) return undefined
  return buildStudioTextEffect(template, layer as never, { canvas: composition.canvas as never })
}

function candidate(layer: SnapshotTimelineLayer) {
  if (!layer || layer.visible === false || (layer.type !== 'text' && layer.type !== 'subtitle')) return false
  const style = isObject(layer.style) ? layer.style : {}
  return (
    layer.textLayerKind === 'studio' ||
    layer.renderMode === 'studio-raster' ||
    layer.textRenderMode === 'studio-raster' ||
    (!!layer.studioTextLayer && (!!layer.studioTextEffect || !!style.studioTextEffect))
  )
}

/** The composition's studio text layers, normalised (render modes, kind, effect resolved); timeline order. */
export function studioTextLayers(composition: StudioComposition | null | undefined): SnapshotTimelineLayer[] {
  const layers = Array.isArray(composition?.timelineLayers) ? composition!.timelineLayers : []
  const result: SnapshotTimelineLayer[] = []
  for (const stored of layers) {
    if (!candidate(stored)) continue
    // Projects saved before the words were kept in the effect still show the
    // layer's own words: those are drawn, never the preset's default text.
    const words = studioLayerWords(stored as Json)
    const layer = (words === null ? stored : withStudioLayerText(stored as Json, words)) as SnapshotTimelineLayer
    const effect = resolveEffect(layer, composition!)
    const studioLayer = isObject(layer.studioTextLayer) ? layer.studioTextLayer : effect ? { schemaVersion: 'vorlane-studio-text-layer-v1', renderMode: 'studio-raster', layerKind: 'studio' } : undefined
    if (!effect || !studioLayer) continue
    result.push({
      ...layer,
      renderMode: 'studio-raster',
      textRenderMode: 'studio-raster',
      textLayerKind: 'studio',
      studioTextLayer: studioLayer,
      studioTextEffect: effect,
      style: { ...(isObject(layer.style) ? layer.style : {}), studioTextEffect: effect },
    })
  }
  return result
}

export const hasStudioTextLayers = (composition: StudioComposition | null | undefined) => studioTextLayers(composition).length > 0

function withoutPlacement(value: unknown) {
  if (!isObject(value)) return value
  if (!isObject(value.bounds)) return value
  const { x: _x, y: _y, left: _l, top: _t, rotate: _r, rotation: _ro, ...bounds } = value.bounds
  return { ...value, bounds }
}

/** The composition's raster key at a frame rate; placement, stacking and fading leave it unchanged. */
export function studioRasterKey(composition: StudioComposition, fps: number): string {
  const studioLayers = studioTextLayers(composition).map((layer) => {
    const { zIndex: _z, opacity: _o, left: _l, top: _t, transform: _tr, crop: _c, cropRect: _cr, ...style } = (layer.style ?? {}) as Json
    const rect = isObject(layer.rect) ? { unit: layer.rect.unit, width: layer.rect.width, height: layer.rect.height } : undefined
    return {
      id: layer.id,
      type: layer.type,
      renderMode: layer.renderMode,
      textRenderMode: layer.textRenderMode,
      textLayerKind: layer.textLayerKind,
      content: layer.content,
      resolvedText: layer.resolvedText,
      start: layer.start,
      end: layer.end,
      rect,
      style: isObject(style.studioTextEffect) ? { ...style, studioTextEffect: withoutPlacement(style.studioTextEffect) } : style,
      studioTextLayer: withoutPlacement(layer.studioTextLayer),
      studioTextEffect: withoutPlacement(layer.studioTextEffect),
      effect: withoutPlacement(layer.effect),
      binding: layer.binding,
      componentBindings: layer.componentBindings,
    }
  })
  return studioTextCacheKey('studio-raster-bridge-v1', { fps, canvas: composition.canvas, duration: composition.duration, studioLayers })
}

// ---- raster spec and placement ----

interface RasterSpec {
  cacheKey: string
  width: number
  height: number
  fps: number
  frameCount: number
  period: number
  frameKind: RasterAsset['frameKind']
  sourceFrameCount: number
  frameSelectionMode: FrameSelectionMode
  padding: number
}

interface LayerPlan {
  effect: StudioTextEffectRecord
  snapshotHash: string
  spec: RasterSpec
}

function layerPlan(composition: StudioComposition, layer: SnapshotTimelineLayer, fps: number, maxFrames: number): LayerPlan | null {
  const canvas = { width: num(composition.canvas?.width, 1920), height: num(composition.canvas?.height, 1080) }
  const resolvedText = layer.resolvedText ?? layer.content ?? layer.name
  const snapshot = buildTextLayerSnapshot(layer, { canvas, kind: 'export', resolvedText })
  const params = isObject(snapshot.effect.params) ? snapshot.effect.params : {}
  const effect = (isObject(params.studioTextEffect) ? params.studioTextEffect : layer.studioTextEffect) as StudioTextEffectRecord | undefined
  if (!isObject(effect)) return null
  const bounds = isObject(effect.bounds) ? effect.bounds : ({} as StudioTextEffectRecord['bounds'])
  const padding = Math.max(0, Math.round(num(bounds.padding, 0)))
  const width = Math.max(1, Math.ceil(num(bounds.width, 1) + 2 * padding))
  const height = Math.max(1, Math.ceil(num(bounds.height, 1) + 2 * padding))
  const timing = isObject(effect.timing) ? effect.timing : ({} as StudioTextEffectRecord['timing'])
  const snapshotTiming = isObject((snapshot as unknown as Json).timing) ? ((snapshot as unknown as Json).timing as Json) : {}
  const duration = Math.max(0.1, num(snapshotTiming.duration, num(timing.duration, 1)))
  const cycle = Math.max(0.1, num(timing.period, num((timing as unknown as Json).loopDuration, duration)))
  const sourceFrames = Math.max(0, Math.round(num(timing.sourceFrameCount, 0)))
  const clampFrames = (value: number) => Math.min(maxFrames, Math.max(1, value))
  let spec: Omit<RasterSpec, 'cacheKey' | 'width' | 'height' | 'fps' | 'padding'>
  if (timing.frameKind === 'static') {
    spec = { frameKind: 'static', frameSelectionMode: 'static-single-frame', period: Math.max(duration, 1 / fps), frameCount: 1, sourceFrameCount: sourceFrames }
  } else if (timing.frameKind === 'multi-frame') {
    const frames = clampFrames(sourceFrames || Math.ceil(cycle * fps))
    spec = { frameKind: 'multi-frame', frameSelectionMode: 'sequence-by-local-time', period: cycle, frameCount: frames, sourceFrameCount: sourceFrames || frames }
  } else {
    spec = { frameKind: 'periodic', frameSelectionMode: 'cycle-by-local-time', period: cycle, frameCount: clampFrames(Math.ceil(cycle * fps - 1e-9)), sourceFrameCount: sourceFrames }
  }
  // An explicit key of the layer wins; otherwise the effect's content key
  // (without its position), so two layers of one preset with different text
  // never share frames and a dragged layer keeps its own.
  const explicit = typeof layer.studioTextEffectCacheKey === 'string' && layer.studioTextEffectCacheKey
    ? layer.studioTextEffectCacheKey
    : typeof params.studioTextEffectCacheKey === 'string' && params.studioTextEffectCacheKey
      ? params.studioTextEffectCacheKey
      : ''
  const cacheKey = explicit || effectRasterCacheKey(withoutPlacement(effect) as StudioTextEffectRecord & Json) || snapshot.effect.snapshotHash || ''
  return { effect, snapshotHash: snapshot.effect.snapshotHash, spec: { ...spec, cacheKey, width, height, fps, padding } }
}

function pick(sources: Json[], keys: string[]): unknown {
  for (const source of sources) for (const key of keys) if (source[key] !== undefined) return source[key]
  return undefined
}

const roundRect = (rect: Rect): Rect => ({
  x: Math.round(rect.x),
  y: Math.round(rect.y),
  width: Math.max(1, Math.round(rect.width)),
  height: Math.max(1, Math.round(rect.height)),
  rotate: rect.rotate,
})

function cropBox(value: unknown, width: number, height: number): Rect | null {
  if (!isObject(value)) return null
  let left: number, top: number, right: number, bottom: number
  if (finite(value.left) || finite(value.right)) {
    left = num(value.left, 0)
    top = num(value.top, 0)
    right = num(value.right, width)
    bottom = num(value.bottom, height)
  } else {
    left = num(value.x, 0)
    top = num(value.y, 0)
    right = left + num(value.width, num(value.w, width))
    bottom = top + num(value.height, num(value.h, height))
  }
  left = Math.min(width, Math.max(0, left))
  top = Math.min(height, Math.max(0, top))
  right = Math.min(width, Math.max(left, right))
  bottom = Math.min(height, Math.max(top, bottom))
  if (right <= left || bottom <= top) return null
  return { x: left, y: top, width: right - left, height: bottom - top, rotate: 0 }
}

function placement(layer: SnapshotTimelineLayer, plan: LayerPlan, duration: unknown) {
  const { effect, spec } = plan
  const style = isObject(layer.style) ? layer.style : {}
  const firstEffectLayer = Array.isArray(effect.layers) && isObject(effect.layers[0]) ? (effect.layers[0] as Json) : {}
  const sources = [isObject(firstEffectLayer.transform) ? firstEffectLayer.transform : {}, isObject(style.transform) ? style.transform : {}, style, isObject(layer.transform) ? (layer.transform as Json) : {}, layer as Json]
  const scale = num(pick(sources, ['scale', 'scaleRatio']), 1)
  const scaleX = Math.max(0.01, num(pick(sources, ['scaleX', 'sx']), scale))
  const scaleY = Math.max(0.01, num(pick(sources, ['scaleY', 'sy']), scale))
  const rotateRaw = num(pick(sources, ['rotation', 'rotate']), num(layer.rect?.rotate, 0))
  const rotate = finite(rotateRaw) ? rotateRaw : 0
  const opacity = Math.min(1, Math.max(0, num(pick(sources, ['opacity', 'alpha']), 1)))
  const zIndex = num(pick([style, layer as Json], ['zIndex', 'z']), 0)
  const P = spec.padding
  const bounds = effect.bounds ?? ({} as StudioTextEffectRecord['bounds'])
  const contentWidth = Math.max(1, Math.round(num(bounds.width, spec.width - 2 * P)))
  const contentHeight = Math.max(1, Math.round(num(bounds.height, spec.height - 2 * P)))
  const sourceRect: Rect = { x: 0, y: 0, width: spec.width, height: spec.height, rotate: 0 }
  const contentRect: Rect = { x: P, y: P, width: contentWidth, height: contentHeight, rotate: 0 }
  const padded = cropBox({ x: 0, y: 0, width: contentWidth + 2 * P, height: contentHeight + 2 * P }, spec.width, spec.height) ?? sourceRect
  const params = isObject(effect.params) ? effect.params : {}
  const given = cropBox(params.cropRect ?? params.crop ?? style.cropRect ?? style.crop ?? layer.cropRect ?? layer.crop, spec.width, spec.height)
  const cropRect: Rect = given
    ? (() => {
        const x = Math.min(given.x, padded.x)
        const y = Math.min(given.y, padded.y)
        return { x, y, width: Math.max(given.x + given.width, padded.x + padded.width) - x, height: Math.max(given.y + given.height, padded.y + padded.height) - y, rotate: 0 }
      })()
    : padded
  const bx = num(bounds.x, 0)
  const by = num(bounds.y, 0)
  const destinationRect = roundRect({ x: bx + (cropRect.x - P) * scaleX, y: by + (cropRect.y - P) * scaleY, width: cropRect.width * scaleX, height: cropRect.height * scaleY, rotate })
  const layerRect = roundRect({ x: bx, y: by, width: contentWidth * scaleX, height: contentHeight * scaleY, rotate })
  const start = Math.max(0, num(layer.start, 0))
  const end = Math.max(start, num(layer.end, num(duration, 5)))
  return {
    x: destinationRect.x,
    y: destinationRect.y,
    centerX: bx + num(bounds.width, contentWidth) / 2,
    centerY: by + num(bounds.height, contentHeight) / 2,
    rotate,
    scaleX,
    scaleY,
    opacity,
    zIndex,
    sourceRect,
    contentRect,
    cropRect,
    destinationRect,
    layerRect,
    blendMode: textOr(firstEffectLayer.blendMode, 'normal'),
    start,
    end,
  }
}

/** The asset's size and rectangles from the worker's transparent-pixel crop. */
export function applyTransparentCrop<T extends Pick<RasterAsset, 'centerX' | 'centerY' | 'scaleX' | 'scaleY' | 'rotate'>>(asset: T, crop: AlphaCrop) {
  const sx = Math.max(0.01, asset.scaleX)
  const sy = Math.max(0.01, asset.scaleY)
  const x = Math.round(asset.centerX - (crop.evalWidth * sx) / 2 + crop.left * sx)
  const y = Math.round(asset.centerY - (crop.evalHeight * sy) / 2 + crop.top * sy)
  const width = Math.max(1, Math.round(crop.width))
  const height = Math.max(1, Math.round(crop.height))
  const local: Rect = { x: 0, y: 0, width, height, rotate: 0 }
  return {
    width,
    height,
    x,
    y,
    sourceRect: { ...local },
    cropRect: { ...local },
    contentRect: { ...local },
    destinationRect: { x, y, width: Math.max(1, Math.round(crop.width * sx)), height: Math.max(1, Math.round(crop.height * sy)), rotate: asset.rotate },
  }
}

function canvasRect(layer: SnapshotTimelineLayer, composition: StudioComposition): Rect {
  const rect = isObject(layer.rect) ? layer.rect : {}
  const cw = num(composition.canvas?.width, 1920)
  const ch = num(composition.canvas?.height, 1080)
  const percent = rect.unit === '%'
  const along = (value: unknown, size: number, fallback: number) => (percent ? (num(value, fallback) / 100) * size : num(value, fallback))
  return {
    x: along(rect.x, cw, 0),
    y: along(rect.y, ch, 0),
    width: Math.max(1, along(rect.width, cw, 1)),
    height: Math.max(1, along(rect.height, ch, 1)),
    rotate: num(rect.rotate, 0),
  }
}

/** The asset placed where the composition's layer of the same id now stands. */
export function placeAsset(asset: RasterAsset, composition: StudioComposition): RasterAsset {
  const layer = (composition.timelineLayers ?? []).find((entry) => entry?.id === asset.layerId)
  if (!layer) return { ...asset }
  const R = canvasRect(layer, composition)
  const fx = R.width / Math.max(1, asset.layerRect.width)
  const fy = R.height / Math.max(1, asset.layerRect.height)
  const d = asset.destinationRect
  const destinationRect = roundRect({ x: R.x + (d.x - asset.layerRect.x) * fx, y: R.y + (d.y - asset.layerRect.y) * fy, width: d.width * fx, height: d.height * fy, rotate: R.rotate })
  const style = isObject(layer.style) ? layer.style : {}
  const start = Math.max(0, num(layer.start, 0))
  return {
    ...asset,
    destinationRect,
    x: destinationRect.x,
    y: destinationRect.y,
    centerX: R.x + R.width / 2,
    centerY: R.y + R.height / 2,
    rotate: R.rotate,
    scaleX: asset.scaleX * fx,
    scaleY: asset.scaleY * fy,
    layerRect: { ...R },
    zIndex: num(style.zIndex, 0),
    opacity: finite(style.opacity) ? style.opacity : asset.opacity,
    start,
    end: Math.max(start, num(layer.end, num(composition.duration, 5))),
  }
}

// ---- frames ----

/** The frame shown at a composition time, or none outside [start, end). */
export function selectStudioRasterFrame(asset: Pick<RasterAsset, 'frames' | 'start' | 'end' | 'fps' | 'period' | 'frameSelectionMode'>, time: unknown): RasterFrame | undefined {
  const t = finite(time) ? time : 0
  const frames = asset.frames ?? []
  const n = frames.length
  if (!n || t < asset.start || t >= asset.end) return undefined
  if (asset.frameSelectionMode === 'static-single-frame') return frames[0]
  const f = Math.max(1, num(asset.fps, 1))
  const p = Math.max(1 / f, num(asset.period, 0))
  const u = (((t - asset.start) % p) + p) % p
  if (asset.frameSelectionMode === 'sequence-by-local-time') return frames[Math.min(n - 1, Math.floor((u / p) * n))]
  return frames[Math.min(n - 1, Math.floor(u * f) % n)]
}

/** Frame times of a raster spec, in seconds inside the cycle. */
export function frameTimes(spec: Pick<RasterSpec, 'frameKind' | 'frameCount' | 'fps' | 'period'>): number[] {
  const count = spec.frameKind === 'static' ? 1 : spec.frameCount
  return Array.from({ length: count }, (_, x) =>
    spec.frameKind === 'static' ? 0 : spec.frameKind === 'multi-frame' ? (x * Math.max(1 / spec.fps, spec.period)) / count : x / spec.fps,
  )
}

const yieldToPage = () =>
  new Promise<void>((resolve) => {
    const idle = (globalThis as { requestIdleCallback?: (cb: () => void, options: { timeout: number }) => void }).requestIdleCallback
    if (idle) idle(() => resolve(), { timeout: 16 })
    else setTimeout(resolve, 0)
  })

function bundleKey(spec: RasterSpec, effect: StudioTextEffectRecord) {
  return studioTextCacheKey('studio-raster-frames-v1', {
    effectCacheKey: spec.cacheKey,
    fps: spec.fps,
    frameCount: spec.frameCount,
    width: spec.width,
    height: spec.height,
    period: spec.period,
    frameKind: spec.frameKind,
    sourceFrameCount: spec.sourceFrameCount,
    bounds: { width: effect.bounds?.width, height: effect.bounds?.height },
  })
}

function insertBundle(key: string, bundle: FrameBundle) {
  const old = frameBundles.get(key)
  if (old) {
    frameBundles.delete(key)
    frameBundleBytes -= old.byteSize
  }
  frameBundles.set(key, bundle)
  frameBundleBytes += bundle.byteSize
  while (frameBundleBytes > FRAME_BYTE_BUDGET && frameBundles.size > 1) {
    const [oldestKey, oldest] = frameBundles.entries().next().value as [string, FrameBundle]
    frameBundles.delete(oldestKey)
    frameBundleBytes -= oldest.byteSize
  }
}

/** Stores a frame bundle as a build would (tests and benchmarks). */
export function storeFrameBundle(key: string, bundle: Partial<FrameBundle> & { byteSize: number }) {
  insertBundle(key, { frames: [], lastUsedAt: clock(), ...bundle } as FrameBundle)
}

async function buildBundle(spec: RasterSpec, effect: StudioTextEffectRecord, mode: string): Promise<FrameBundle> {
  const frames: RasterFrame[] = []
  let rasterizer = ''
  let engineRasterizerPackage = ''
  let engineRasterizerVersion = ''
  let fontAsset: unknown = null
  let anyVisible = false
  let firstCrop: AlphaCrop | null = null
  let workerRasterMs = 0
  let boundsHits = 0
  const staticBoundsKey = spec.frameKind === 'static' ? `${spec.cacheKey}:${spec.width}x${spec.height}` : undefined
  const times = frameTimes(spec)
  for (let index = 0; index < times.length; index++) {
    if (mode === 'preview') await yieldToPage()
    const result = await rasterizeStudioFrame(effect as unknown as Json, times[index], { width: spec.width, height: spec.height }, mode, { staticBoundsKey })
    if (result.rasterizer) rasterizer = result.rasterizer
    engineRasterizerPackage = result.enginePackage
    engineRasterizerVersion = result.engineVersion
    fontAsset = result.fontAsset
    workerRasterMs += result.workerRasterMs
    if (result.boundsCacheHit) boundsHits++
    if (result.visible) {
      anyVisible = true
      firstCrop ??= result.transparentPixelCrop
    }
    frames.push({ index, time: times[index], dataUrl: result.dataUrl, transparentPixelCrop: result.transparentPixelCrop })
  }
  if (!rasterizer || !anyVisible) throw new Error('Studio 花字 worker 渲染所有帧都没有非透明像素，已阻止空白 RGBA 资产进入 GPU compositor')
  const diagnostics = {
    workerPipeline: WORKER_PIPELINE,
    workerRasterizerFrames: frames.length,
    fallbackRasterizerFrames: 0,
    workerRasterMs,
    workerBoundsCacheHits: boundsHits,
    fontAsset,
    imageTransfer: 'transferable-image-bitmap',
    boundsCrop: 'worker-alpha-scan-crop',
    engineErrorPolicy: 'fail-fast-no-canvas2d-fallback',
  }
  return {
    frames,
    rasterizer,
    fontAsset,
    engineRasterizerAvailable: true,
    engineRasterizerPackage,
    engineRasterizerVersion,
    engineRasterizerDiagnostics: [diagnostics],
    transparentPixelCrop: firstCrop,
    engineRasterizerFrames: frames.length,
    fallbackRasterizerFrames: 0,
    workerPipeline: WORKER_PIPELINE,
    workerRasterizerFrames: frames.length,
    workerRasterMs,
    workerBoundsCacheHits: boundsHits,
    byteSize: 2 * frames.reduce((sum, frame) => sum + frame.dataUrl.length, 0),
    lastUsedAt: clock(),
  }
}

async function frameBundle(spec: RasterSpec, effect: StudioTextEffectRecord, mode: string): Promise<FrameBundle> {
  const key = bundleKey(spec, effect)
  const hit = frameBundles.get(key)
  if (hit) {
    hit.lastUsedAt = clock()
    frameBundles.delete(key)
    frameBundles.set(key, hit)
    return hit
  }
  let build = bundleBuilds.get(key)
  if (!build) {
    build = buildBundle(spec, effect, mode).then(
      (bundle) => {
        bundleBuilds.delete(key)
        insertBundle(key, bundle)
        return bundle
      },
      (error) => {
        bundleBuilds.delete(key)
        throw error
      },
    )
    bundleBuilds.set(key, build)
  }
  return build
}

function specOf(asset: RasterAsset) {
  return [asset.cacheKey, asset.width, asset.height, asset.fps, asset.frameCount, asset.period, asset.frameKind, asset.sourceFrameCount]
}

/** One studio text layer as a raster asset, or null when it has no effect. */
export async function rasterizeStudioLayer(composition: StudioComposition, layer: SnapshotTimelineLayer, fps: number, maxFrames: number, mode = 'preview'): Promise<RasterAsset | null> {
  const plan = layerPlan(composition, layer, fps, maxFrames)
  if (!plan) return null
  const { effect, spec } = plan
  const placed = placement(layer, plan, composition.duration)
  const params = isObject(effect.params) ? effect.params : {}
  const studioLayer = isObject(layer.studioTextLayer) ? layer.studioTextLayer : {}
  const revision = isObject(studioLayer.revision) ? studioLayer.revision : isObject(params.revision) ? params.revision : {}
  const layerId = String(layer.id ?? '')
  const asset: RasterAsset = {
    assetId: `studio-text-${hashOf({ layerId, cacheKey: spec.cacheKey, width: spec.width, height: spec.height, fps: spec.fps, frameCount: spec.frameCount, period: spec.period })}`,
    layerId,
    snapshotHash: plan.snapshotHash,
    cacheKey: spec.cacheKey,
    renderer: 'studio-raster-cache',
    rasterizer: '',
    rasterizerOrigin: 'studioTextRasterCache',
    fontAsset: null,
    engineRasterizerAvailable: false,
    engineRasterizerPackage: '',
    engineRasterizerVersion: '',
    engineRasterizerDiagnostics: [],
    engineRasterizerError: null,
    workerPipeline: WORKER_PIPELINE,
    workerRasterizerFrames: 0,
    workerRasterMs: 0,
    workerBoundsCacheHits: 0,
    fallbackRasterizerFrames: 0,
    effectId: effect.effectId,
    effectName: effect.effectName,
    effectVersion: effect.effectVersion,
    sourceShape: effect.sourceShape,
    effectParamsHash: effect.cacheIdentity?.paramsHash ?? hashOf(params),
    effectLayerCount: Array.isArray(effect.layers) ? effect.layers.length : 0,
    templateId: typeof studioLayer.templateId === 'string' ? studioLayer.templateId : typeof revision.assetId === 'string' ? revision.assetId : null,
    templateRevisionId: typeof revision.revisionId === 'string' ? revision.revisionId : null,
    templateContentHash: typeof revision.contentHash === 'string' ? revision.contentHash : null,
    width: spec.width,
    height: spec.height,
    ...placed,
    alphaContract: { ...ALPHA_CONTRACT },
    frameKind: spec.frameKind,
    frameSelectionMode: spec.frameSelectionMode,
    sourceFrameCount: spec.sourceFrameCount,
    fps: spec.fps,
    period: spec.period,
    frameCount: spec.frameCount,
    padding: spec.padding,
    effect,
    frames: [],
  }
  const bundle = await frameBundle(spec, effect, mode)
  if (!bundle.frames.length) return null
  Object.assign(asset, {
    frames: bundle.frames,
    rasterizer: bundle.rasterizer,
    fontAsset: bundle.fontAsset,
    engineRasterizerAvailable: bundle.engineRasterizerAvailable,
    engineRasterizerPackage: bundle.engineRasterizerPackage,
    engineRasterizerVersion: bundle.engineRasterizerVersion,
    engineRasterizerDiagnostics: bundle.engineRasterizerDiagnostics,
    workerPipeline: bundle.workerPipeline,
    workerRasterizerFrames: bundle.workerRasterizerFrames,
    workerRasterMs: bundle.workerRasterMs,
    workerBoundsCacheHits: bundle.workerBoundsCacheHits,
    fallbackRasterizerFrames: bundle.fallbackRasterizerFrames,
  })
  if (bundle.transparentPixelCrop) Object.assign(asset, applyTransparentCrop(asset, bundle.transparentPixelCrop))
  return asset
}

// ---- the composition cache ----

function refuseFallback(assets: RasterAsset[]) {
  const fallback = assets.filter((asset) => !asset.engineRasterizerAvailable || asset.fallbackRasterizerFrames > 0)
  if (!fallback.length) return
  const reason = fallback[0].engineRasterizerError || fallback[0].effectId || 'unknown'
  throw new Error(`Studio 花字必须生成标准 RGBA 资产后交给合成器，已拒绝 ${fallback.length} 个 fallback raster 资产：${reason}`)
}

function reuseAsset(layer: SnapshotTimelineLayer, composition: StudioComposition, fps: number, maxFrames: number): RasterAsset | null {
  const plan = layerPlan(composition, layer, fps, maxFrames)
  if (!plan) return null
  const s = plan.spec
  const wanted = JSON.stringify([s.cacheKey, s.width, s.height, s.fps, s.frameCount, s.period, s.frameKind, s.sourceFrameCount])
  const entries = [...compositionCache.values()].sort((a, b) => b.lastUsedAt - a.lastUsedAt)
  for (const entry of entries) {
    const found = entry.assets.find((asset) => asset.layerId === layer.id && asset.frames.length > 0 && JSON.stringify(specOf(asset)) === wanted)
    if (found) {
      entry.lastUsedAt = clock()
      return placeAsset(found, composition)
    }
  }
  return null
}

function touch(key: string, entry: CompositionEntry) {
  entry.lastUsedAt = clock()
  compositionCache.delete(key)
  compositionCache.set(key, entry)
}

function result(entry: CompositionEntry, composition: StudioComposition, reused: boolean): RasterResult {
  let assets = entry.assets.map((asset) => placeAsset(asset, composition))
  return {
    cacheVersion: entry.cacheVersion,
    renderer: entry.renderer,
    rasterizerOrigin: entry.rasterizerOrigin,
    sharedRasterCacheKey: entry.sharedRasterCacheKey,
    consumers: [...entry.consumers],
    reusedFromMemoryCache: reused,
    rasterizer: entry.rasterizer,
    engineRasterizerAssets: entry.engineRasterizerAssets,
    fallbackRasterizerAssets: entry.fallbackRasterizerAssets,
    get assets() {
      return assets
    },
    getAsset: (layerId: string) => assets.find((asset) => asset.layerId === layerId),
    getFrame: (layerId: string, time: number) => {
      const asset = assets.find((entry) => entry.layerId === layerId)
      return asset ? selectStudioRasterFrame(asset, time) : undefined
    },
    destroy: () => {
      assets = []
    },
  }
}

const addConsumer = (list: string[], consumer: string) => {
  if (consumer && !list.includes(consumer)) list.push(consumer)
}

/** The composition's studio text rasterised (or taken from memory), placed for this composition. */
export async function prepareStudioRasterCache(
  composition: StudioComposition | null | undefined,
  options: { fps?: number; maxFramesPerAsset?: number; consumer?: string } = {},
): Promise<RasterResult | null> {
  if (!composition || typeof document === 'undefined') return null
  const layers = studioTextLayers(composition)
  if (!layers.length) return null
  const fps = Math.max(1, Math.round(num(options.fps, 12) || 12))
  const maxFrames = Math.max(1, Math.round(num(options.maxFramesPerAsset, 180) || 180))
  const consumer = options.consumer ?? ''
  const key = studioRasterKey(composition, fps)
  pruneStudioRasterCache()
  const cached = compositionCache.get(key)
  if (cached) {
    touch(key, cached)
    addConsumer(cached.consumers, consumer)
    refuseFallback(cached.assets)
    return result(cached, composition, true)
  }
  let reused = true
  let build = compositionBuilds.get(key)
  if (!build) {
    reused = false
    build = buildEntry(composition, layers, key, fps, maxFrames, consumer).finally(() => compositionBuilds.delete(key))
    compositionBuilds.set(key, build)
  }
  const entry = await build
  if (!entry) return null
  addConsumer(entry.consumers, consumer)
  return result(entry, composition, reused)
}

async function buildEntry(composition: StudioComposition, layers: SnapshotTimelineLayer[], key: string, fps: number, maxFrames: number, consumer: string): Promise<CompositionEntry | null> {
  const ordered = layers.map((layer, order) => ({ layer, order })).sort((a, b) => num(a.layer.style?.zIndex, 0) - num(b.layer.style?.zIndex, 0) || a.order - b.order)
  const produced = await Promise.all(
    ordered.map(({ layer }) => reuseAsset(layer, composition, fps, maxFrames) ?? rasterizeStudioLayer(composition, layer, fps, maxFrames, consumer || 'preview')),
  )
  const assets = produced.filter((asset): asset is RasterAsset => !!asset)
  if (!assets.length) return null
  const engineAssets = assets.filter((asset) => asset.engineRasterizerAvailable && asset.fallbackRasterizerFrames === 0).length
  const names = [...new Set(assets.map((asset) => asset.rasterizer))]
  refuseFallback(assets)
  const entry: CompositionEntry = {
    cacheVersion: RASTER_CACHE_VERSION,
    renderer: 'studio-raster-cache',
    rasterizerOrigin: 'studioTextRasterCache',
    sharedRasterCacheKey: key,
    consumers: [],
    lastUsedAt: clock(),
    rasterizer: names.length === 1 ? names[0] : 'mixed',
    engineRasterizerAssets: engineAssets,
    fallbackRasterizerAssets: assets.length - engineAssets,
    assets,
  }
  compositionCache.set(key, entry)
  while (compositionCache.size > MAX_COMPOSITION_ENTRIES) compositionCache.delete(oldestKey(compositionCache))
  return entry
}

function oldestKey(map: Map<string, { lastUsedAt: number }>): string {
  let found = ''
  let oldest = Infinity
  for (const [key, entry] of map) {
    if (entry.lastUsedAt < oldest) {
      oldest = entry.lastUsedAt
      found = key
    }
  }
  return found
}

export interface RasterPruneReport {
  compositionRemoved: number
  frameBundleRemoved: number
  bytesFreed: number
  compositionCacheSize: number
  frameBundleCacheSize: number
  frameBundleCacheBytes: number
}

/** Drops stale and surplus entries of both caches. */
export function pruneStudioRasterCache(options: { force?: boolean; maxAgeMs?: number; maxFrameBytes?: number; maxCompositionEntries?: number } = {}): RasterPruneReport {
  const now = clock()
  const maxAge = num(options.maxAgeMs, MAX_AGE_MS)
  const maxBytes = num(options.maxFrameBytes, FRAME_BYTE_BUDGET)
  const maxEntries = num(options.maxCompositionEntries, MAX_COMPOSITION_ENTRIES)
  let compositionRemoved = 0
  let frameBundleRemoved = 0
  let bytesFreed = 0
  for (const [key, entry] of [...compositionCache]) {
    if (options.force || now - entry.lastUsedAt > maxAge) {
      compositionCache.delete(key)
      compositionRemoved++
    }
  }
  while (compositionCache.size > Math.max(0, maxEntries)) {
    compositionCache.delete(oldestKey(compositionCache))
    compositionRemoved++
  }
  const dropBundle = (key: string, bundle: FrameBundle) => {
    frameBundles.delete(key)
    frameBundleBytes -= bundle.byteSize
    bytesFreed += bundle.byteSize
    frameBundleRemoved++
  }
  for (const [key, bundle] of [...frameBundles]) if (options.force || now - bundle.lastUsedAt > maxAge) dropBundle(key, bundle)
  while (frameBundleBytes > maxBytes && frameBundles.size) {
    const [key, bundle] = frameBundles.entries().next().value as [string, FrameBundle]
    dropBundle(key, bundle)
  }
  return { compositionRemoved, frameBundleRemoved, bytesFreed, compositionCacheSize: compositionCache.size, frameBundleCacheSize: frameBundles.size, frameBundleCacheBytes: frameBundleBytes }
}

/** Cache sizes (tests, the render cache report). */
export const studioRasterCacheStats = () => ({ compositionCacheSize: compositionCache.size, frameBundleCacheSize: frameBundles.size, frameBundleCacheBytes: frameBundleBytes, frameBundleKeys: [...frameBundles.keys()] })

/** A deep copy of an asset without its effect record (what documents carry). */
export const assetForDocument = (asset: RasterAsset) => {
  const { effect: _effect, ...rest } = cloneDeep(asset)
  return rest
}
