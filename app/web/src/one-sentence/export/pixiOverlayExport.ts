// The export step that burns page-drawn text layers into the video: nothing
// to do, the native raster bridge already holding the frames, one still image
// for an overlay that never changes, or frames sent as raw bytes: streamed
// into the render's own encode, into a raw overlay pipe over the rendered
// video, or (a looped period, or when the setting asks for it) collected in
// a raw file session first.
import { Application, Container, RenderTexture } from 'pixi.js'
// The window's content-security policy forbids eval; PIXI's own eval-free shader and uniform code stands in.
import 'pixi.js/unsafe-eval'
import { invoke, invokeRaw } from '@/bridge'
import { loadFontForText } from '@/fonts'
import { displayedText, effectKind, layerBox, PAGE_DRAWN_PRESETS, PixiTextPainter, visibleBackground, type CanvasSize, type PixiLayer } from './pixiText'
import { registerNativeRasterBridge } from './nativeRasterBridge'
import type { StudioComposition } from './studioRasterCache'

export const PIXI_EXPORT_MODE_KEY = 'one_sentence_pixi_export_mode'
export const RAW_FILE_CHUNK_BYTES = 8388608

export type ExportRenderPath = 'none' | 'native-raster-bridge-shared-cache' | 'pixi-static-image' | 'pixi-pipe-overlay' | 'pixi-raw-file-overlay' | 'pixi-render-stream'

export interface PixiExportResult {
  enabled: boolean
  frameCount?: number
  fps?: number
  filePath?: string
  nativeRasterBridge?: Record<string, unknown> | null
  skippedFrontendFrameRender?: boolean
  exportRenderPath: ExportRenderPath
}

export interface OverlayRect {
  x: number
  y: number
  width: number
  height: number
}

const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const layersOf = (composition: StudioComposition) => (Array.isArray(composition.timelineLayers) ? (composition.timelineLayers as PixiLayer[]) : [])
export const canvasOf = (composition: StudioComposition): CanvasSize => ({
  width: Math.max(1, Math.round(num(composition.canvas?.width, 1920))),
  height: Math.max(1, Math.round(num(composition.canvas?.height, 1080))),
})

/** Page-drawn text classes: decorative, PIXI or studio render modes, or an unmoded layer with a drawn preset. */
export function isPageDrawnTextLayer(layer: PixiLayer) {
  if (!layer || layer.visible === false || (layer.type !== 'text' && layer.type !== 'subtitle')) return false
  if (layer.textLayerKind === 'decorative') return true
  if (['pixi', 'studio-raster'].includes(String(layer.renderMode)) || ['pixi', 'studio-raster'].includes(String(layer.textRenderMode))) return true
  return !layer.renderMode && !layer.textRenderMode && PAGE_DRAWN_PRESETS.includes(String(layer.style?.textEffectPreset))
}

/** The layers this step draws. */
export const pixiLayers = (composition: StudioComposition) =>
  layersOf(composition).filter((layer) => isPageDrawnTextLayer(layer) && layer.textRenderMode === 'pixi' && layer.textLayerKind !== 'studio')

export const byZIndex = (layers: PixiLayer[]) =>
  layers.map((layer, order) => ({ layer, order })).sort((a, b) => num(a.layer.style?.zIndex, 0) - num(b.layer.style?.zIndex, 0) || a.order - b.order).map((entry) => entry.layer)

/** The overlay's window when every layer shares it (within 0.05 s), else null. */
export function staticWindow(layers: PixiLayer[], duration: unknown): { start: number; end: number | null } | null {
  if (!layers.length) return null
  const starts = layers.map((layer) => num(layer.start, 0))
  const a = Math.min(...starts)
  const ends = layers.map((layer) => num(layer.end, num(duration, NaN)))
  const known = ends.filter(Number.isFinite)
  const b = known.length ? Math.max(...known) : null
  const same = layers.every((layer, index) => Math.abs(starts[index] - a) <= 0.05 && (b === null || Math.abs((Number.isFinite(ends[index]) ? ends[index] : b) - b) <= 0.05))
  return same ? { start: a, end: b } : null
}

/** How long the overlay lasts, at least 0.1 s. */
export function overlayDuration(layers: PixiLayer[], duration: unknown) {
  const t = layers.reduce((largest, layer) => Math.max(largest, num(layer.end, 0)), 0)
  const limit = num(duration, 0) || t || 0.1
  return Math.max(0.1, Math.min(limit, t || 0.1))
}

type Measure = (line: string, font: string) => number
let measureContext: CanvasRenderingContext2D | null | undefined

function defaultMeasure(): Measure | null {
  if (measureContext === undefined) measureContext = typeof document !== 'undefined' ? document.createElement('canvas').getContext('2d') : null
  const context = measureContext
  if (!context) return null
  return (line, font) => {
    context.font = font
    return context.measureText(line).width
  }
}

/** The layer's text box: characters wrapped into lines no wider than the wrap width. */
export function measureTextBox(layer: PixiLayer, rectWidth: number, measure: Measure | null = defaultMeasure()) {
  const style = layer.style ?? {}
  const size = num(style.fontSize, 86)
  const font = `${style.fontStyle === 'italic' ? 'italic' : 'normal'} ${String(style.fontWeight ?? 900)} ${size}px ${typeof style.fontFamily === 'string' && style.fontFamily ? style.fontFamily : 'Microsoft YaHei, PingFang SC, SimHei, sans-serif'}`
  const wrap = Math.max(24, rectWidth - 16)
  const width = (text: string) => (measure ? measure(text, font) : text.length * 0.58 * size)
  const lines: string[] = []
  for (const paragraph of displayedText(layer).split('\n')) {
    let line = ''
    for (const character of paragraph) {
      if (line && width(line + character) > wrap) {
        lines.push(line)
        line = character
      } else line += character
    }
    lines.push(line)
  }
  const lineHeight = Math.round(size * num(style.lineHeight, 1.05))
  const widest = Math.max(...lines.map(width), 0)
  return { width: Math.max(1, Math.min(wrap, widest)), height: Math.max(lineHeight, lines.length * lineHeight), size }
}

/** The part of the canvas the layers can touch, in whole pixels, at least 2 x 2. */
export function overlayRect(layers: PixiLayer[], canvas: CanvasSize, measure: Measure | null = defaultMeasure()): OverlayRect {
  if (!layers.length) return { x: 0, y: 0, width: canvas.width, height: canvas.height }
  let left = Infinity
  let top = Infinity
  let right = -Infinity
  let bottom = -Infinity
  for (const layer of layers) {
    const box = layerBox(layer, canvas)
    const style = layer.style ?? {}
    const text = measureTextBox(layer, box.width, measure)
    const stroke = num(style.strokeWidth, 0)
    let baseWidth = visibleBackground(style.background) ? box.width : text.width
    let baseHeight = visibleBackground(style.background) ? box.height : text.height
    let padX = Math.max(28, 3 * stroke + 0.35 * text.size)
    let padY = Math.max(24, 3 * stroke + 0.35 * text.size)
    if (effectKind(layer) === 'neon_scan') {
      const e = 0.26 * Math.max(box.width, 180)
      const f = 0.18 * e
      baseWidth = Math.max(baseWidth, text.width + 2 * e, 2 * (0.38 * box.width + 0.18 * text.size))
      baseHeight = Math.max(baseHeight, text.height + 2 * f, 2 * (0.42 * box.height + 0.18 * text.size))
      padX = Math.max(padX, 4 * stroke + 0.55 * text.size)
      padY = Math.max(padY, 4 * stroke + 0.48 * text.size)
    }
    const w = baseWidth + 2 * padX
    const h = baseHeight + 2 * padY
    const r = (box.rotate * Math.PI) / 180
    const bw = w * Math.abs(Math.cos(r)) + h * Math.abs(Math.sin(r))
    const bh = w * Math.abs(Math.sin(r)) + h * Math.abs(Math.cos(r))
    const cx = box.x + box.width / 2
    const cy = box.y + box.height / 2
    left = Math.min(left, cx - bw / 2)
    top = Math.min(top, cy - bh / 2)
    right = Math.max(right, cx + bw / 2)
    bottom = Math.max(bottom, cy + bh / 2)
  }
  const x = Math.min(canvas.width - 2, Math.max(0, Math.floor(left)))
  const y = Math.min(canvas.height - 2, Math.max(0, Math.floor(top)))
  const r = Math.min(canvas.width, Math.ceil(right))
  const b = Math.min(canvas.height, Math.ceil(bottom))
  return { x, y, width: Math.max(2, r - x), height: Math.max(2, b - y) }
}

/** Whether the raw file route loops one 2-second period, and the period. */
export function loopPeriod(layers: PixiLayer[], duration: number) {
  const looped =
    duration > 2.6 &&
    layers.length > 0 &&
    layers.every((layer) => effectKind(layer) === 'neon_scan' && num(layer.start, 0) <= 0.05 && Math.abs(num(layer.end, duration) - duration) <= 0.08)
  return { looped, period: looped ? 2 : duration }
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * WebGL reads back premultiplied colour; the overlay commands take straight
 * RGBA (as PNG does), so anti-aliased edges and faded layers would darken.
 */
export function unpremultiply(bytes: Uint8Array) {
  for (let index = 0; index < bytes.length; index += 4) {
    const alpha = bytes[index + 3]
    if (alpha === 0 || alpha === 255) continue
    const factor = 255 / alpha
    bytes[index] = Math.min(255, Math.round(bytes[index] * factor))
    bytes[index + 1] = Math.min(255, Math.round(bytes[index + 1] * factor))
    bytes[index + 2] = Math.min(255, Math.round(bytes[index + 2] * factor))
  }
}

export interface FrameRenderer {
  render(t: number): Promise<Uint8Array | null>
  dataUrl(t: number): Promise<string>
  destroy(): void
}

/** The PIXI stage of the overlay rectangle (the whole canvas for the still image). */
export async function createFrameRenderer(composition: StudioComposition, rect: OverlayRect, fresh = false): Promise<FrameRenderer> {
  const canvas = canvasOf(composition)
  const app = new Application()
  await app.init({ width: rect.width, height: rect.height, backgroundAlpha: 0, antialias: true, resolution: 1, autoDensity: false, preference: 'webgl' })
  const stage = new Container()
  stage.position.set(-rect.x, -rect.y)
  app.stage.addChild(stage)
  const painter = new PixiTextPainter(stage, canvas)
  // Frames are drawn into a texture of exactly the rectangle's size, so the
  // read-back is always width x height, whatever the drawn bounds are.
  const target = RenderTexture.create({ width: rect.width, height: rect.height, resolution: 1 })
  const all = pixiLayers(composition)
  let destroyed = false
  const drawAt = (t: number) => {
    const visible = byZIndex(all.filter((layer) => num(layer.start, 0) <= t && t <= num(layer.end, Infinity)))
    const release = painter.draw(visible, t, fresh)
    app.renderer.render({ container: app.stage, target, clear: true })
    return release
  }
  return {
    async render(t) {
      if (destroyed) return null
      const release = drawAt(t)
      const { pixels: data } = app.renderer.extract.pixels(target)
      release()
      const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      unpremultiply(bytes)
      return bytes
    },
    async dataUrl(t) {
      const release = drawAt(t)
      const url = await app.renderer.extract.base64({ target, format: 'png' })
      release()
      return url
    },
    destroy() {
      if (destroyed) return
      destroyed = true
      painter.destroy()
      target.destroy(true)
      app.destroy(true, { children: true })
    },
  }
}

/** The fonts of the layers' families, loaded with their texts as the sample (the overlay and the live preview). */
export async function loadLayerFonts(layers: PixiLayer[]) {
  const sample = layers.map(displayedText).filter(Boolean).join(' ') || '沃岚AI花字'
  const families = [...new Set(layers.map((layer) => String(layer.style?.fontFamily ?? '')).filter(Boolean))]
  await Promise.all(families.map((family) => loadFontForText(family, sample).catch(() => undefined)))
}

const exportMode = () => {
  try {
    return globalThis.localStorage?.getItem(PIXI_EXPORT_MODE_KEY) === 'file' ? 'file' : 'pipe'
  } catch {
    return 'pipe'
  }
}

const replyPath = (reply: unknown) => (reply && typeof reply === 'object' ? String((reply as { filePath?: unknown }).filePath ?? '') : String(reply ?? ''))
const sessionOf = (reply: unknown) => (typeof reply === 'string' ? reply : String((reply as { sessionId?: unknown } | null)?.sessionId ?? ''))

let rendererFactory: typeof createFrameRenderer = createFrameRenderer

/** Replaces the PIXI frame renderer (tests). */
export function setFrameRendererFactory(factory: typeof createFrameRenderer | null) {
  rendererFactory = factory ?? createFrameRenderer
}

/** What the overlay step has to do for a composition, decided before any frame is drawn. */
interface OverlayPlan {
  done?: PixiExportResult
  layers: PixiLayer[]
  bridge: Record<string, unknown> | null
  canvas: CanvasSize
  window: { start: number; end: number | null } | null
}

async function planOverlay(outputPath: string, composition: StudioComposition, fps: number): Promise<OverlayPlan> {
  const layers = pixiLayers(composition)
  const canvas = canvasOf(composition)
  if (!layers.length) return { done: { enabled: false, exportRenderPath: 'none' }, layers, bridge: null, canvas, window: null }
  let bridge: Record<string, unknown> | null = null
  try {
    bridge = await registerNativeRasterBridge(outputPath, composition, fps)
  } catch {
    bridge = null
  }
  // The bridge holds studio text frames; it stands in for this step only when it
  // already carries every page-drawn layer, else those layers would drop out.
  const bridged = new Set((Array.isArray(bridge?.assets) ? (bridge!.assets as { layerId?: unknown }[]) : []).map((asset) => String(asset?.layerId ?? '')))
  if (bridge && Array.isArray(bridge.assets) && bridge.assets.length > 0 && layers.every((layer) => bridged.has(String(layer.id ?? ''))))
    return { done: { enabled: false, frameCount: 0, fps, nativeRasterBridge: bridge, skippedFrontendFrameRender: true, exportRenderPath: 'native-raster-bridge-shared-cache' }, layers, bridge, canvas, window: null }
  await loadLayerFonts(layers)
  const window = layers.some((layer) => effectKind(layer) === 'neon_scan') ? null : staticWindow(layers, composition.duration)
  return { layers, bridge, canvas, window }
}

/** Sends one frame as raw bytes; true when the encoder needs no more (its video has ended). */
async function sendFrame(sessionId: string, bytes: Uint8Array) {
  const reply = await invokeRaw<{ ended?: boolean } | null>('write_one_sentence_pixi_raw_overlay_frame', { sessionId }, bytes)
  return !!reply?.ended
}

/**
 * Draws the frames into a raw overlay session as the encoder reads them: one
 * frame is drawn while the one before it is on its way. Finishes the session,
 * or cancels it on a failure, which is passed on.
 */
async function pumpFrames(sessionId: string, renderer: FrameRenderer, frames: number, duration: number, fps: number) {
  try {
    let inFlight: Promise<boolean> | null = null
    for (let index = 0; index < frames; index++) {
      const bytes = await renderer.render(Math.min(duration, index / fps))
      if (!bytes) throw new Error('PIXI renderer destroyed')
      if (inFlight && (await inFlight)) {
        inFlight = null
        break
      }
      inFlight = sendFrame(sessionId, bytes)
      if (index % 4 === 3) await nextTurn()
    }
    if (inFlight) await inFlight
    return await invoke('finish_one_sentence_pixi_raw_overlay', { sessionId })
  } catch (error) {
    await Promise.resolve(invoke('cancel_one_sentence_pixi_raw_overlay', { sessionId })).catch(() => undefined)
    throw error
  }
}

/** The back end's words for an overlay whose frames stopped before their end. */
const OVERLAY_ABORTED = '花字动画叠加失败'

const frameCountOf = (duration: number, fps: number) => Math.max(1, Math.ceil(duration * fps))

/** The page-drawn text streamed into the render's own encode, drawn while the render reads it. */
export interface PixiOverlayStream {
  /** Runs the render given the stream's id, with the frames sent alongside; a failure of either fails it. */
  alongside<T>(render: (overlayStreamId: string) => Promise<T>): Promise<T>
  /** The overlay step's outcome once the render has made `filePath`. */
  result(filePath: string): PixiExportResult
  /** Lets go of the renderer and of a session no render took. */
  dispose(): void
}

/**
 * Opens a stream for the render when the page-drawn text moves (frames are
 * drawn for its whole length); null when the overlay step has another way
 * (nothing to draw, the raster bridge, one still image, a looped period),
 * which exportPixiOverlay takes after the render.
 */
export async function openPixiOverlayStream(outputPath: string, composition: StudioComposition, fps = 12): Promise<PixiOverlayStream | null> {
  const plan = await planOverlay(outputPath, composition, fps)
  if (plan.done || plan.window || exportMode() === 'file') return null
  const duration = overlayDuration(plan.layers, composition.duration)
  if (loopPeriod(plan.layers, duration).looped) return null
  const rect = overlayRect(plan.layers, plan.canvas)
  const renderer = await rendererFactory(composition, rect)
  let sessionId = ''
  let settled = false
  const frames = frameCountOf(duration, fps)
  const dispose = () => {
    renderer.destroy()
    if (sessionId && !settled) void Promise.resolve(invoke('cancel_one_sentence_pixi_raw_overlay', { sessionId })).catch(() => undefined)
    settled = true
  }
  try {
    sessionId = sessionOf(
      await invoke('open_one_sentence_pixi_overlay_stream', { width: rect.width, height: rect.height, overlayX: rect.x, overlayY: rect.y, fps, canvasWidth: plan.canvas.width, canvasHeight: plan.canvas.height }),
    )
  } catch (error) {
    renderer.destroy()
    throw error
  }
  return {
    async alongside(render) {
      const pumped = pumpFrames(sessionId, renderer, frames, duration, fps).then(
        () => null,
        (error: unknown) => error ?? new Error('overlay frames failed'),
      )
      const outcome = await render(sessionId).then(
        (value) => ({ value, error: null as unknown }),
        (error: unknown) => ({ value: undefined as never, error: error ?? new Error('render failed') }),
      )
      const pumpError = await pumped
      settled = true
      renderer.destroy()
      // A render that fails lets the frames fail too, so its failure is the
      // cause; only a render stopped because the frames stopped names theirs.
      if (outcome.error) throw pumpError && String((outcome.error as Error)?.message ?? outcome.error).includes(OVERLAY_ABORTED) ? pumpError : outcome.error
      if (pumpError) throw pumpError
      return outcome.value
    },
    result: (filePath) => ({ enabled: true, frameCount: frames, fps, filePath, nativeRasterBridge: plan.bridge, exportRenderPath: 'pixi-render-stream' }),
    dispose,
  }
}

/** Burns the composition's page-drawn text into the rendered video, or says why nothing had to be done. */
export async function exportPixiOverlay(inputVideoPath: string, outputPath: string, composition: StudioComposition, fps = 10): Promise<PixiExportResult> {
  const { done, layers, bridge, canvas, window } = await planOverlay(outputPath, composition, fps)
  if (done) return done
  if (window) {
    const renderer = await rendererFactory(composition, { x: 0, y: 0, ...canvas }, true)
    try {
      const imageDataUrl = await renderer.dataUrl(0)
      const reply = await invoke('overlay_one_sentence_pixi_static_image', { inputVideoPath, outputPath, imageDataUrl, startTime: window.start, endTime: window.end })
      return { enabled: true, frameCount: 1, fps: 1, filePath: replyPath(reply), nativeRasterBridge: bridge, exportRenderPath: 'pixi-static-image' }
    } finally {
      renderer.destroy()
    }
  }
  const duration = overlayDuration(layers, composition.duration)
  const rect = overlayRect(layers, canvas)
  const geometry = { width: rect.width, height: rect.height, overlayX: rect.x, overlayY: rect.y, fps, canvasWidth: canvas.width, canvasHeight: canvas.height }
  const { looped, period } = loopPeriod(layers, duration)
  const renderer = await rendererFactory(composition, rect)
  try {
    // Frames stream into the encoder as they are drawn; only a looped period is kept in a file first.
    if (exportMode() === 'pipe' && !looped) {
      const frames = frameCountOf(duration, fps)
      const sessionId = sessionOf(await invoke('begin_one_sentence_pixi_raw_overlay', { inputVideoPath, outputPath, ...geometry }))
      const reply = await pumpFrames(sessionId, renderer, frames, duration, fps)
      return { enabled: true, frameCount: frames, fps, filePath: replyPath(reply), nativeRasterBridge: bridge, exportRenderPath: 'pixi-pipe-overlay' }
    }
    const frames = frameCountOf(period, fps)
    const sessionId = sessionOf(await invoke('prepare_one_sentence_pixi_raw_file', { outputPath }))
    try {
      let kept: Uint8Array[] = []
      let keptBytes = 0
      const send = async () => {
        if (!keptBytes) return
        const joined = new Uint8Array(keptBytes)
        let offset = 0
        for (const part of kept) {
          joined.set(part, offset)
          offset += part.length
        }
        kept = []
        keptBytes = 0
        await invokeRaw('append_one_sentence_pixi_raw_file_chunk', { sessionId }, joined)
      }
      for (let index = 0; index < frames; index++) {
        const bytes = await renderer.render(Math.min(period, index / fps))
        if (!bytes) throw new Error('PIXI renderer destroyed')
        kept.push(bytes.slice())
        keptBytes += bytes.length
        if (keptBytes >= RAW_FILE_CHUNK_BYTES) {
          await send()
          await nextTurn()
        } else if (index % 4 === 3) await nextTurn()
      }
      await send()
      const reply = await invoke('finish_one_sentence_pixi_raw_file_overlay', { sessionId, inputVideoPath, outputPath, ...geometry, loopOverlay: looped })
      return { enabled: true, frameCount: frames, fps, filePath: replyPath(reply), nativeRasterBridge: bridge, exportRenderPath: 'pixi-raw-file-overlay' }
    } catch (error) {
      await Promise.resolve(invoke('cancel_one_sentence_pixi_raw_file', { sessionId })).catch(() => undefined)
      throw error
    }
  } finally {
    renderer.destroy()
  }
}
