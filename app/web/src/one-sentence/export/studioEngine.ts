// The page's adapter of the studio text engine: one module worker
// ("studio-text-rasterizer") created on first use, one render request per
// frame, replies turned into PNG data URLs with the worker's statistics.
import { createEngineInput, type AlphaCrop } from 'vezaza'
import { engineWorkerFontRecord, resetEngineWorkerFonts, supplyEngineWorkerFont } from '@/fonts'

export const WORKER_PIPELINE = 'vezaza-studio-worker-first-v1'
export const WORKER_TIMEOUT_MS = 30_000

export interface StudioFrameResult {
  dataUrl: string
  fontAsset: unknown
  visible: boolean
  transparentPixelCrop: AlphaCrop | null
  rasterizer: string
  engineRasterizerAvailable: true
  enginePackage: string
  engineVersion: string
  workerPipeline: typeof WORKER_PIPELINE
  workerRasterMs: number
  boundsCacheHit: boolean
}

interface WorkerLike {
  postMessage(message: unknown, transfer?: Transferable[]): void
  terminate(): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
}

interface Pending {
  resolve: (reply: Record<string, unknown>) => void
  reject: (error: Error) => void
  timer: ReturnType<typeof setTimeout>
}

const defaultFactory = (): WorkerLike =>
  new Worker(new URL('./studioTextRasterizer.ts', import.meta.url), { type: 'module', name: 'studio-text-rasterizer' }) as unknown as WorkerLike

let workerFactory: () => WorkerLike = defaultFactory
let worker: WorkerLike | null = null
const pending = new Map<string, Pending>()
let counter = 0

/** Replaces how the worker is made (tests); null restores the module worker. */
export function setStudioWorkerFactory(factory: (() => WorkerLike) | null) {
  stopStudioWorker()
  workerFactory = factory ?? defaultFactory
}

function failAll(message: string) {
  const waiting = [...pending.values()]
  pending.clear()
  stopStudioWorker()
  for (const entry of waiting) {
    clearTimeout(entry.timer)
    entry.reject(new Error(message))
  }
}

/** Ends the worker; the next request starts a new one (and resends fonts). */
export function stopStudioWorker() {
  if (worker) worker.terminate()
  worker = null
  resetEngineWorkerFonts()
}

function closeBitmap(bitmap: unknown) {
  if (bitmap && typeof (bitmap as ImageBitmap).close === 'function') (bitmap as ImageBitmap).close()
}

function ensureWorker(): WorkerLike {
  if (worker) return worker
  const started = workerFactory()
  started.onmessage = (event: MessageEvent) => {
    const reply = (event.data ?? {}) as Record<string, unknown>
    const entry = pending.get(String(reply.id))
    if (!entry) {
      closeBitmap(reply.bitmap)
      return
    }
    pending.delete(String(reply.id))
    clearTimeout(entry.timer)
    if (reply.type === 'FRAME_READY') entry.resolve(reply)
    else entry.reject(new Error(typeof reply.error === 'string' && reply.error ? reply.error : 'Studio 花字 worker 执行失败'))
  }
  started.onerror = (event: ErrorEvent) => {
    event.preventDefault?.()
    failAll(event.message || 'Studio 花字 worker 执行失败')
  }
  worker = started
  return started
}

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value)

/** Font families of a render: the effect's own and, for text templates, those of its text nodes. */
export function effectFontFamilies(effect: Record<string, unknown>): string[] {
  const families: string[] = []
  const add = (value: unknown) => {
    if (typeof value === 'string' && value.trim() && !families.includes(value)) families.push(value)
  }
  add(isObject(effect.style) ? effect.style.fontFamily : undefined)
  if (typeof effect.sourceShape === 'string' && effect.sourceShape.startsWith('text-template')) {
    for (const node of Array.isArray(effect.layers) ? effect.layers : []) {
      if (!isObject(node)) continue
      add(node.fontFamily)
      if (isObject(node.style)) add(node.style.fontFamily)
    }
  }
  return families
}

async function encodePng(bitmap: ImageBitmap): Promise<string> {
  const canvas = typeof document !== 'undefined' ? document.createElement('canvas') : null
  const context = canvas?.getContext('2d')
  if (!canvas || !context) throw new Error('Unable to encode Studio worker ImageBitmap as PNG')
  canvas.width = bitmap.width
  canvas.height = bitmap.height
  try {
    context.drawImage(bitmap, 0, 0)
  } catch {
    throw new Error('Unable to encode Studio worker ImageBitmap as PNG')
  } finally {
    closeBitmap(bitmap)
  }
  return canvas.toDataURL('image/png')
}

const supported = () => typeof Worker !== 'undefined' && typeof OffscreenCanvas !== 'undefined'

/** One studio text frame drawn by the worker. */
export async function rasterizeStudioFrame(
  effect: Record<string, unknown>,
  time: number,
  size: { width: number; height: number },
  _mode: string,
  options: { staticBoundsKey?: string; lockedCrop?: AlphaCrop | null } = {},
): Promise<StudioFrameResult> {
  if (workerFactory === defaultFactory && !supported()) throw new Error('Studio 花字需要支持 Worker + OffscreenCanvas 的 WebView')
  const fonts: { family: string; bytes: ArrayBuffer }[] = []
  for (const family of effectFontFamilies(effect)) {
    const supplied = await supplyEngineWorkerFont(family).catch((error: unknown) => {
      throw error instanceof Error ? error : new Error(String(error))
    })
    if (supplied && !fonts.some((font) => font.family === supplied.family)) fonts.push(supplied)
  }
  const id = `studio-raster-${Date.now()}-${++counter}`
  const target = ensureWorker()
  const reply = await new Promise<Record<string, unknown>>((resolve, reject) => {
    const timer = setTimeout(() => failAll(`Studio 花字 worker 渲染超时：${id}`), WORKER_TIMEOUT_MS)
    pending.set(id, { resolve, reject, timer })
    target.postMessage(
      {
        type: 'RENDER_FRAME',
        id,
        input: createEngineInput(effect, time, size),
        lockedCrop: options.lockedCrop ?? null,
        staticBoundsKey: options.staticBoundsKey ?? null,
        fonts,
      },
      fonts.map((font) => font.bytes),
    )
  })
  const family = effectFontFamilies(effect)[0]
  return {
    dataUrl: await encodePng(reply.bitmap as ImageBitmap),
    fontAsset: (family && engineWorkerFontRecord(family)) ?? null,
    visible: reply.visible === true,
    transparentPixelCrop: (reply.crop as AlphaCrop | null) ?? null,
    rasterizer: typeof reply.rasterizer === 'string' ? reply.rasterizer : 'unknown',
    engineRasterizerAvailable: true,
    enginePackage: String(reply.enginePackage ?? ''),
    engineVersion: String(reply.engineVersion ?? ''),
    workerPipeline: WORKER_PIPELINE,
    workerRasterMs: typeof reply.workerRasterMs === 'number' ? reply.workerRasterMs : 0,
    boundsCacheHit: reply.boundsCacheHit === true,
  }
}
