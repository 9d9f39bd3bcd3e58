/// <reference lib="webworker" />
// The module worker "studio-text-rasterizer": draws studio text frames with
// the text-effect engine on an OffscreenCanvas, finds the frame's visible
// pixels and hands back the cropped frame as a transferable ImageBitmap.
import { createEngineInput, ENGINE_PACKAGE, ENGINE_RASTERIZER, ENGINE_VERSION, renderEngineFrame, scanAlphaBounds, type AlphaCrop, type EngineInput } from 'vezaza'

interface RenderRequest {
  type: 'RENDER_FRAME'
  id: string
  input: EngineInput | { effect: unknown; time: number; width: number; height: number }
  lockedCrop?: AlphaCrop | null
  staticBoundsKey?: string | null
  fonts?: { family: string; bytes: ArrayBuffer }[]
}

const scope = self as unknown as DedicatedWorkerGlobalScope
const loadedFamilies = new Set<string>()
// Static effects draw the same pixels at every time: their crop is found once per key.
const staticBounds = new Map<string, AlphaCrop | null>()
const STATIC_BOUNDS_LIMIT = 256

async function loadFonts(fonts: RenderRequest['fonts']) {
  for (const font of fonts ?? []) {
    if (!font || loadedFamilies.has(font.family) || !(font.bytes instanceof ArrayBuffer)) continue
    const face = new FontFace(font.family, font.bytes)
    await face.load()
    scope.fonts.add(face)
    loadedFamilies.add(font.family)
  }
}

function engineInput(request: RenderRequest): EngineInput {
  const input = request.input as Partial<EngineInput> & { effect?: unknown }
  if (input && input.engine === ENGINE_PACKAGE) return input as EngineInput
  const raw = input as { effect: unknown; time: number; width: number; height: number }
  return createEngineInput(raw.effect, raw.time, { width: raw.width, height: raw.height })
}

async function render(request: RenderRequest) {
  const started = performance.now()
  await loadFonts(request.fonts)
  const input = engineInput(request)
  const canvas = new OffscreenCanvas(input.width, input.height)
  const context = canvas.getContext('2d')
  if (!context) throw new Error('OffscreenCanvas 2D context unavailable')
  renderEngineFrame(context, input)
  let crop: AlphaCrop | null
  let boundsCacheHit = false
  const key = request.staticBoundsKey || ''
  if (request.lockedCrop) {
    crop = request.lockedCrop
  } else if (key && staticBounds.has(key)) {
    crop = staticBounds.get(key) ?? null
    boundsCacheHit = true
  } else {
    crop = scanAlphaBounds(context.getImageData(0, 0, input.width, input.height).data, input.width, input.height)
    if (key) {
      if (staticBounds.size >= STATIC_BOUNDS_LIMIT) staticBounds.delete(staticBounds.keys().next().value as string)
      staticBounds.set(key, crop)
    }
  }
  const visible = crop !== null
  const bitmap = crop
    ? await createImageBitmap(canvas, crop.left, crop.top, crop.width, crop.height)
    : canvas.transferToImageBitmap()
  return { bitmap, visible, crop, workerRasterMs: performance.now() - started, boundsCacheHit }
}

scope.addEventListener('message', (event: MessageEvent<RenderRequest>) => {
  const request = event.data
  if (!request || request.type !== 'RENDER_FRAME') return
  render(request).then(
    (result) =>
      scope.postMessage(
        { type: 'FRAME_READY', id: request.id, ...result, rasterizer: ENGINE_RASTERIZER, enginePackage: ENGINE_PACKAGE, engineVersion: ENGINE_VERSION },
        [result.bitmap],
      ),
    (error: unknown) => scope.postMessage({ type: 'FRAME_FAILED', id: request.id, error: error instanceof Error ? error.message : String(error) }),
  )
})
