// What the page asks the back end for when it shows one text layer as a
// native GPU texture: the render box and scale, the style scaled with it,
// the snapshot it sends, and the page's cache of replies.
import { invoke } from '@/bridge'
import { registerLayerNativeFonts, type FontRunLike } from '@/fonts'

export const NATIVE_TEXT_PREVIEW_RENDERER_VERSION = 'sdf-texture-preview-v5-underline'
export const NATIVE_TEXT_PREVIEW_FAILED = '原生文本预览失败'
export const NATIVE_TEXT_PREVIEW_DEBOUNCE_MS = 60
const MAX_SIDE = 4096
const MIN_SIDE = 16

export interface LayerRect {
  x?: number
  y?: number
  width?: number
  height?: number
  rotate?: number
  unit?: string
}

export interface NativeTextSnapshot {
  rect?: LayerRect
  style?: Record<string, unknown>
  text?: string
  resolvedText?: string
  textRuns?: FontRunLike[]
  snapshotHash?: string
  source?: string
  [key: string]: unknown
}

export interface NativeTextLayerLike {
  id?: string
  content?: string
  text?: string
  rect?: LayerRect
  style?: Record<string, unknown>
  textRuns?: FontRunLike[]
}

export interface NativeTextPreviewReply {
  renderer: string
  backend: string
  dataUrl: string
  width: number
  height: number
  elapsedMs: number
  cacheHit: boolean
  textureKey: string
  snapshotHash: string
  snapshotSource: string
  consumesSnapshot: boolean
  resolvedFont: Record<string, unknown>
  shaderPassModel: Record<string, unknown>
  session?: { sessionId?: string; cacheHit?: boolean; cacheSize?: number }
}

export interface NativeTextPreviewInput {
  layer: NativeTextLayerLike
  snapshot?: NativeTextSnapshot | null
  canvas: { width: number; height: number }
  scale?: number
  style?: Record<string, unknown>
  text?: string
}

export interface NativeTextPreviewRequest {
  args: { text: string; width: number; height: number; style: Record<string, unknown>; snapshot: NativeTextSnapshot | null }
  key: string
  runs: FontRunLike[]
}

const finite = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

/** The layer's box in canvas pixels; a percent rect is taken of the canvas. Each side at least 16. */
export function nativeTextRenderBox(rect: LayerRect | undefined, canvas: { width: number; height: number }): { width: number; height: number } {
  const width = finite(rect?.width, 320)
  const height = finite(rect?.height, 120)
  if (rect?.unit === '%') {
    return {
      width: Math.max(MIN_SIDE, Math.round((canvas.width * width) / 100)),
      height: Math.max(MIN_SIDE, Math.round((canvas.height * height) / 100)),
    }
  }
  return { width: Math.max(MIN_SIDE, Math.round(width)), height: Math.max(MIN_SIDE, Math.round(height)) }
}

/** The render scale: at least 1, at most 8, and never past 4096 pixels on the longer side. */
export function nativeTextRenderScale(scale: number | undefined, box: { width: number; height: number }): number {
  const requested = finite(scale, 1)
  return Math.max(1, Math.min(8, requested, MAX_SIDE / box.width, MAX_SIDE / box.height))
}

const SCALED_KEYS = ['fontSize', 'charSpacing', 'radius', 'strokeWidth', 'shadowOffsetX', 'shadowOffsetY', 'shadowBlur', 'glowRadius']

export function scaleNativeTextStyle(style: Record<string, unknown>, scale: number): Record<string, unknown> {
  if (scale <= 1) return { ...style }
  const scaled = { ...style }
  for (const key of SCALED_KEYS) {
    const value = scaled[key]
    if (typeof value === 'number' && Number.isFinite(value)) scaled[key] = value * scale
  }
  return scaled
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value.length > 0

export function buildNativeTextPreviewRequest(input: NativeTextPreviewInput): NativeTextPreviewRequest {
  const snapshot = input.snapshot ?? null
  const box = nativeTextRenderBox(snapshot?.rect ?? input.layer.rect, input.canvas)
  const scale = nativeTextRenderScale(input.scale, box)
  const merged = { ...(snapshot?.style ?? input.layer.style ?? {}), ...(input.style ?? {}) }
  // The snapshot carries the scaled style too: the back end draws from the snapshot's style when there is one.
  const style = scaleNativeTextStyle(merged, scale)
  const text = [snapshot?.resolvedText, snapshot?.text, input.text, input.layer.content, input.layer.text].find(nonEmpty) ?? '普通文字'
  const width = Math.max(MIN_SIDE, Math.round(box.width * scale))
  const height = Math.max(MIN_SIDE, Math.round(box.height * scale))
  let sentSnapshot: NativeTextSnapshot | null = null
  if (snapshot) {
    sentSnapshot = { ...snapshot, style }
    if (nonEmpty(snapshot.snapshotHash)) sentSnapshot.snapshotHash = `${snapshot.snapshotHash}:style:${JSON.stringify(style)}`
  }
  const runs = (snapshot?.textRuns ?? input.layer.textRuns ?? []) as FontRunLike[]
  const key = JSON.stringify({
    renderer: NATIVE_TEXT_PREVIEW_RENDERER_VERSION,
    snapshot: snapshot ? { hash: snapshot.snapshotHash ?? '', source: snapshot.source ?? '' } : null,
    text,
    rect: box,
    size: { width, height },
    style,
    runs,
  })
  return { args: { text, width, height, style, snapshot: sentSnapshot }, key, runs }
}

// Replies kept for the page's lifetime, and the one request per key in flight.
const replies = new Map<string, NativeTextPreviewReply>()
const inFlight = new Map<string, Promise<NativeTextPreviewReply>>()

/** The texture of one request: from the page cache, the request already running, or a new call. */
export function requestNativeTextPreview(request: NativeTextPreviewRequest): Promise<NativeTextPreviewReply> {
  const cached = replies.get(request.key)
  if (cached) return Promise.resolve(cached)
  const running = inFlight.get(request.key)
  if (running) return running
  const call = (async () => {
    const style = request.args.style
    await registerLayerNativeFonts(
      typeof style.fontId === 'string' ? style.fontId : undefined,
      typeof style.fontFamily === 'string' ? style.fontFamily : undefined,
      request.runs,
    )
    const reply = await invoke<NativeTextPreviewReply>('render_one_sentence_native_text_preview', request.args)
    replies.set(request.key, reply)
    return reply
  })()
  inFlight.set(request.key, call)
  const release = () => {
    if (inFlight.get(request.key) === call) inFlight.delete(request.key)
  }
  call.then(release, release)
  return call
}

/** Forgets the page cache; for tests. */
export function resetNativeTextPreviewCache() {
  replies.clear()
  inFlight.clear()
}
