// The rules of the preview player and its live stage, kept apart from the
// components so they can be checked without a window: what the player
// shows, how far it zooms, which layers the stage draws at a time, how they
// look and move, and how a drag on a handle becomes a layer rectangle.
import type { LayerPatch } from '@/one-sentence/editing/layerPatch'
import { mergeLayer } from '@/one-sentence/editing/layerPatch'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { hasDesignElements, hasStudioTextRecord, isComponentLayer, isDecoratedText, isOrdinaryNativeText, isStudioRasterText, isTextType, layerAsset } from '@/one-sentence/scene/layers'
import { designElementsOf } from '@/one-sentence/scene/design'
import { selectStudioRasterFrame } from '@/one-sentence/export/studioRasterCache'

type Dict = Record<string, any>
const dict = (value: unknown): Dict => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Dict) : {})
const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const round = (value: number, digits: number) => Math.round(value * 10 ** digits) / 10 ** digits

// ---------------------------------------------------------------- the player

export type PlayerMode = 'exported' | 'scene' | 'source'

/** What the player shows, first that applies. */
export function playerMode(state: { exportedVideo: boolean; sourceFocused: boolean; sceneShown: boolean }): PlayerMode {
  if (state.exportedVideo && !state.sourceFocused) return 'exported'
  if (state.sceneShown) return 'scene'
  return 'source'
}

const MEDIA_TYPES = new Set(['image', 'video', 'avatar_pip', 'sticker'])

/** A layer's picture or video address: its asset's preview source, else its source. */
export function mediaSource(composition: OneSentenceComposition, layer: TimelineLayer): string {
  const asset = dict(layerAsset(composition as any, layer as any))
  const own = typeof asset.previewSrc === 'string' && asset.previewSrc.trim() ? asset.previewSrc : asset.src
  return typeof own === 'string' ? own.trim() : ''
}

/** Whether the stage is laid over the preview. */
export function stageShown(state: {
  composition: OneSentenceComposition | null
  exportedShown: boolean
  effectsShown: boolean
  designEditing: boolean
  selected: boolean
}): boolean {
  // Studio text, native text and media layers are layers too: any layer brings the stage.
  return state.exportedShown || state.effectsShown || state.designEditing || state.selected || (state.composition?.timelineLayers?.length ?? 0) > 0
}

const NO_BACKGROUND = new Set(['', 'transparent', 'rgba(0,0,0,0)', '#0000', 'none'])

/** The stage's own background, or "" when the canvas leaves it clear. */
export function canvasBackground(background: unknown): string {
  if (typeof background !== 'string') return ''
  return NO_BACKGROUND.has(background.replace(/\s+/g, '').toLowerCase()) ? '' : background
}

export type AspectClass = 'portrait' | 'square' | 'landscape'

export function aspectClass(aspectRatio: string | undefined, video?: { width: number; height: number }): AspectClass {
  if (aspectRatio) return aspectRatio === '9:16' ? 'portrait' : aspectRatio === '1:1' ? 'square' : 'landscape'
  if (video && video.width > 0 && video.height > 0) {
    if (Math.abs(video.width - video.height) < 1) return 'square'
    return video.height > video.width ? 'portrait' : 'landscape'
  }
  return 'landscape'
}

// ---------------------------------------------------------------- zoom

export const PLAYER_ZOOM = { min: 0.01, max: 6 }
export const STAGE_ZOOM = { min: 1, max: 6 }
const ZOOM_STEP = 1.12

/** One wheel step with Ctrl held: down zooms out, up zooms in. */
export function wheelZoom(zoom: number, deltaY: number, range: { min: number; max: number }): number {
  if (!deltaY) return zoom
  const next = deltaY > 0 ? zoom / ZOOM_STEP : zoom * ZOOM_STEP
  return clamp(round(next, 3), range.min, range.max)
}

/** The zoom map's box of the visible part, in percent of the whole. */
export function zoomMapBox(zoom: number): number {
  if (zoom >= 1) return Math.max(10, Math.min(100, 100 / zoom))
  return Math.max(6, Math.min(100, 100 * zoom))
}

/** How large a canvas pixel is on screen. */
export function stageScale(shell: { width: number; height: number }, canvas: { width: number; height: number }, zoom: number): number {
  const fit = canvas.width > 0 && canvas.height > 0 ? Math.min(shell.width / canvas.width, shell.height / canvas.height) : 1
  return Math.max(0.01, Number.isFinite(fit) ? fit : 1) * zoom
}

// ---------------------------------------------------------------- layers at a time

export const MIN_LAYER_SIZE = { width: 24, height: 12 }

/** The layer as the stage draws it: the preview draft (drag, typing) over the stored layer. */
export function withDraft(layer: TimelineLayer, drafts: Record<string, LayerPatch>): TimelineLayer {
  const draft = drafts[layer.id]
  return draft ? mergeLayer(layer, draft) : layer
}

/** The layers drawn at time t, lowest first. */
export function layersAt(composition: OneSentenceComposition | null, t: number, options: { editable: boolean; drafts?: Record<string, LayerPatch> }): TimelineLayer[] {
  if (!composition) return []
  const tracks = dict(composition.trackStates)
  const drawn: TimelineLayer[] = []
  for (const stored of composition.timelineLayers ?? []) {
    const layer = withDraft(stored, options.drafts ?? {})
    if (layer.visible === false || dict(tracks[String(layer.trackId ?? '')]).visible === false) continue
    const start = num(layer.start, 0)
    const end = num(layer.end, start)
    if (!(start <= t && t < end)) continue
    if (MEDIA_TYPES.has(layer.type) && !options.editable && !mediaSource(composition, layer) && !hasDesignElements(layer as any)) continue
    drawn.push(layer)
  }
  return drawn.sort((a, b) => num(dict(a.style).zIndex, 0) - num(dict(b.style).zIndex, 0))
}

export type MediaFit = 'fill' | 'contain' | 'cover'

export function mediaFit(layer: Pick<TimelineLayer, 'fit' | 'type'>): MediaFit {
  const fit = String(layer.fit ?? '')
  if (fit === 'fill' || fit === 'contain' || fit === 'cover') return fit
  return layer.type === 'image' || layer.type === 'sticker' ? 'contain' : 'cover'
}

// ---------------------------------------------------------------- geometry

export interface PxRect {
  x: number
  y: number
  width: number
  height: number
  rotate: number
}

export const normaliseDegrees = (degrees: number) => (((Math.round(degrees) % 360) + 360) % 360)

/** The layer's rectangle in canvas pixels (a percentage rectangle is of the canvas). */
export function layerPxRect(layer: Pick<TimelineLayer, 'rect' | 'style'>, canvas: { width: number; height: number }): PxRect {
  const rect = dict(layer.rect)
  const percent = rect.unit === '%'
  const sx = percent ? canvas.width / 100 : 1
  const sy = percent ? canvas.height / 100 : 1
  return {
    x: num(rect.x, 0) * sx,
    y: num(rect.y, 0) * sy,
    width: num(rect.width, 0) * sx,
    height: num(rect.height, 0) * sy,
    rotate: num(rect.rotate, num(dict(layer.style).rotate, 0)),
  }
}

/** A pixel rectangle written back in the layer's unit: percent with 3 decimals, pixels rounded. */
export function rectInLayerUnit(px: PxRect, unit: unknown, canvas: { width: number; height: number }) {
  if (unit === '%') {
    return {
      x: round((px.x / canvas.width) * 100, 3),
      y: round((px.y / canvas.height) * 100, 3),
      width: round((px.width / canvas.width) * 100, 3),
      height: round((px.height / canvas.height) * 100, 3),
      rotate: normaliseDegrees(px.rotate),
      unit: '%' as const,
    }
  }
  return { x: Math.round(px.x), y: Math.round(px.y), width: Math.round(px.width), height: Math.round(px.height), rotate: normaliseDegrees(px.rotate), unit: 'px' as const }
}

export type Handle = 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w' | 'nw'
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']

/**
 * A resize by a pointer moved (dx, dy) canvas pixels on a handle: the edges the
 * handle names move in the layer's rotated frame, the opposite edges stay.
 */
export function resizeRect(start: PxRect, handle: Handle, dx: number, dy: number): PxRect {
  const angle = (start.rotate * Math.PI) / 180
  const cos = Math.cos(angle)
  const sin = Math.sin(angle)
  // The pointer's travel in the layer's own frame.
  const lx = dx * cos + dy * sin
  const ly = -dx * sin + dy * cos
  let width = start.width
  let height = start.height
  if (handle.includes('e')) width = start.width + lx
  if (handle.includes('w')) width = start.width - lx
  if (handle.includes('s')) height = start.height + ly
  if (handle.includes('n')) height = start.height - ly
  width = Math.max(MIN_LAYER_SIZE.width, width)
  height = Math.max(MIN_LAYER_SIZE.height, height)
  // The centre moves by half the growth towards the dragged edges.
  const shiftX = handle.includes('e') ? (width - start.width) / 2 : handle.includes('w') ? -(width - start.width) / 2 : 0
  const shiftY = handle.includes('s') ? (height - start.height) / 2 : handle.includes('n') ? -(height - start.height) / 2 : 0
  const cx = start.x + start.width / 2 + shiftX * cos - shiftY * sin
  const cy = start.y + start.height / 2 + shiftX * sin + shiftY * cos
  return { x: cx - width / 2, y: cy - height / 2, width, height, rotate: start.rotate }
}

/** Rotation that follows the pointer's angle around the layer's centre. */
export function rotationFor(start: PxRect, from: { x: number; y: number }, to: { x: number; y: number }): number {
  const cx = start.x + start.width / 2
  const cy = start.y + start.height / 2
  const before = Math.atan2(from.y - cy, from.x - cx)
  const after = Math.atan2(to.y - cy, to.x - cx)
  return normaliseDegrees(start.rotate + ((after - before) * 180) / Math.PI)
}

/** Ordinary text grows with its box: the font follows the height ratio (studio text keeps its own sizing). */
export function scaledFontSize(layer: TimelineLayer, oldHeight: number, newHeight: number): number | null {
  if (!isTextType(layer as any) || hasStudioTextRecord(layer as any) || !(oldHeight > 0)) return null
  const size = num(dict(layer.style).fontSize, 40) || 40
  return clamp(Math.round((size * newHeight) / oldHeight), 8, 512)
}

/** The patch a drag on the stage sends: the rectangle in the layer's unit, and the scaled font of resized text. */
export function transformPatch(layer: TimelineLayer, start: PxRect, next: PxRect, canvas: { width: number; height: number }, resized: boolean): LayerPatch {
  const patch: LayerPatch = { rect: rectInLayerUnit(next, dict(layer.rect).unit, canvas) }
  if (resized) {
    const size = scaledFontSize(layer, start.height, next.height)
    if (size !== null) patch.style = { fontSize: size }
  }
  return patch
}

// ---------------------------------------------------------------- text

export interface TextRun {
  start: number
  end: number
  style: Dict
}

export function layerText(layer: TimelineLayer): string {
  for (const value of [layer.resolvedText, layer.content, layer.name]) if (typeof value === 'string' && value) return value
  return ''
}

const TRANSPARENT = new Set(['transparent', 'none'])

/** The CSS of a text layer (defaults: 40 px at least 12, weight 400, centred, light grey). */
export function textStyle(layer: TimelineLayer): Dict {
  const style = dict(layer.style)
  const css: Dict = {
    fontSize: `${Math.max(12, num(style.fontSize, 40) || 40)}px`,
    fontWeight: String(style.fontWeight ?? 400),
    fontStyle: typeof style.fontStyle === 'string' && style.fontStyle ? style.fontStyle : 'normal',
    lineHeight: String(num(style.lineHeight, 1.2) || 1.2),
    textAlign: typeof style.textAlign === 'string' && style.textAlign ? style.textAlign : 'center',
    color: typeof style.color === 'string' && style.color ? style.color : '#f8fafc',
  }
  if (typeof style.fontFamily === 'string' && style.fontFamily) css.fontFamily = style.fontFamily
  if (typeof style.background === 'string' && style.background && !TRANSPARENT.has(style.background.trim().toLowerCase())) css.background = style.background
  if (typeof style.shadow === 'string' && style.shadow && style.shadow.trim() !== 'none') css.textShadow = style.shadow
  if (style.underline === true) css.textDecoration = 'underline'
  const strokeWidth = num(style.strokeWidth, 0)
  if (strokeWidth > 0) {
    // The stroke sits under the fill so thin glyphs keep their colour.
    css.WebkitTextStroke = `${clamp(strokeWidth / 4, 0.5, 8)}px ${typeof style.strokeColor === 'string' && style.strokeColor ? style.strokeColor : '#000000'}`
    css.paintOrder = 'stroke fill'
  }
  if (typeof style.radius === 'number') css.borderRadius = `${style.radius}px`
  return css
}

/** A run style as span CSS; stroke only for native text, which the back end strokes too. */
export function runCss(style: Dict, native: boolean): Dict {
  const css: Dict = {}
  if (typeof style.color === 'string' && style.color.trim()) css.color = style.color
  if (typeof style.background === 'string' && style.background.trim() && !TRANSPARENT.has(style.background.trim().toLowerCase())) css.background = style.background
  if (typeof style.fontSize === 'number' && style.fontSize > 0) css.fontSize = `${Math.round(style.fontSize)}px`
  if (typeof style.fontFamily === 'string' && style.fontFamily.trim()) css.fontFamily = style.fontFamily
  if (typeof style.fontWeight === 'number' && style.fontWeight > 0) css.fontWeight = String(Math.round(style.fontWeight))
  if (style.fontStyle === 'italic') css.fontStyle = 'italic'
  if (style.underline === true) css.textDecoration = 'underline'
  if (native && typeof style.strokeWidth === 'number' && style.strokeWidth > 0) {
    css.WebkitTextStroke = `${clamp(style.strokeWidth / 4, 0.5, 8)}px ${typeof style.strokeColor === 'string' && style.strokeColor ? style.strokeColor : '#000000'}`
    css.paintOrder = 'stroke fill'
  }
  return css
}

/**
 * The text cut into spans by its runs. Runs count code points of the text with
 * its line breaks made "\n"; unreadable or overlapping runs are skipped, so a
 * stored layer of any shape still draws its text.
 */
export function textSpans(text: string, runs: unknown, native: boolean): { text: string; css: Dict }[] {
  const chars = Array.from(text.replace(/\r\n?/g, '\n'))
  const usable: TextRun[] = (Array.isArray(runs) ? runs : [])
    .map((run) => dict(run))
    .filter((run) => Number.isFinite(run.start) && Number.isFinite(run.end) && run.style && typeof run.style === 'object')
    .map((run) => ({ start: clamp(Math.floor(run.start), 0, chars.length), end: clamp(Math.ceil(run.end), 0, chars.length), style: run.style as Dict }))
    .filter((run) => run.end > run.start)
    .sort((a, b) => a.start - b.start)
  const spans: { text: string; css: Dict }[] = []
  let at = 0
  for (const run of usable) {
    if (run.start < at) continue
    if (run.start > at) spans.push({ text: chars.slice(at, run.start).join(''), css: {} })
    spans.push({ text: chars.slice(run.start, run.end).join(''), css: runCss(run.style, native) })
    at = run.end
  }
  if (at < chars.length || !spans.length) spans.push({ text: chars.slice(at).join(''), css: {} })
  return spans
}

// ---------------------------------------------------------------- animation

export interface AnimationFrame {
  opacity: number
  dx: number
  dy: number
  scale: number
}

const easeOut = (x: number) => 1 - (1 - x) ** 3
const STILL: AnimationFrame = { opacity: 1, dx: 0, dy: 0, scale: 1 }

/** The enter or exit animation of a native text layer at time t while the preview plays. */
export function animationFrame(layer: TimelineLayer, t: number): AnimationFrame {
  const animation = dict(layer.animation)
  const start = num(layer.start, 0)
  const end = num(layer.end, start)
  const span = Math.min(num(animation.duration, 0), (end - start) / 2)
  if (!(span > 0)) return STILL
  let kind: string
  let q: number
  let enter: boolean
  if (t - start < span) {
    kind = String(animation.enter ?? 'none')
    q = 1 - easeOut(clamp((t - start) / span, 0, 1))
    enter = true
  } else if (end - t < span) {
    kind = String(animation.exit ?? 'none')
    q = easeOut(clamp((t - (end - span)) / span, 0, 1))
    enter = false
  } else return STILL
  if (kind === 'none' || !kind) return STILL
  const frame: AnimationFrame = { opacity: 1 - q, dx: 0, dy: 0, scale: 1 }
  const sign = enter ? 1 : -1
  if (kind === 'slide_up') frame.dy = 50 * q * sign
  else if (kind === 'slide_down') frame.dy = -50 * q * sign
  else if (kind === 'slide_left') frame.dx = 50 * q * sign
  else if (kind === 'slide_right') frame.dx = -50 * q * sign
  else if (kind === 'pop' || kind === 'scale') frame.scale = 1 - 0.5 * q
  else if (kind === 'zoom_in') frame.scale = 1 + 0.5 * q
  else if (kind === 'zoom_out') frame.scale = 1 - 0.3 * q
  return frame
}

/** Whether the stage animates this layer: native text with an animation, while playing. */
export const animates = (layer: TimelineLayer) => isOrdinaryNativeText(layer as any) && !!layer.animation

// ---------------------------------------------------------------- retyping

/** Whether a double click opens the inline editor on this layer. */
export function canRetype(layer: TimelineLayer, composition: OneSentenceComposition | null): boolean {
  if (!isTextType(layer as any) || hasDesignElements(layer as any)) return false
  if (layer.locked) return false
  return !dict(dict(composition?.trackStates)[String(layer.trackId ?? '')]).locked
}

/** The text the inline editor opens with. */
export function retypeText(layer: TimelineLayer, draft?: LayerPatch): string {
  if (draft && typeof draft.content === 'string') return draft.content
  for (const value of [layer.resolvedText, layer.content, layer.name]) if (typeof value === 'string' && value) return value
  return '普通文字'
}

// ---------------------------------------------------------------- how each layer is drawn

export type LayerDrawing = 'media' | 'native-text' | 'studio-text' | 'pixi-text' | 'page-text' | 'scene'

/**
 * Who draws a layer on the stage: ordinary native text is the back end's
 * texture, studio text the preview's raster frames, PIXI text the PIXI
 * layer; components, cards and HUDs (and media or text that carry a
 * component's design) are drawn with the scene page's own markup, so the
 * stage shows what the preview and the export show; only plain text of
 * neither kind is drawn by the page as styled spans.
 */
export function layerDrawing(layer: TimelineLayer): LayerDrawing {
  const designed = designElementsOf(layer as any).length > 0
  if (MEDIA_TYPES.has(layer.type)) return designed ? 'scene' : 'media'
  if (!isTextType(layer as any)) return 'scene'
  if (isOrdinaryNativeText(layer as any)) return 'native-text'
  if (isStudioRasterText(layer as any)) return 'studio-text'
  if (layer.textRenderMode === 'pixi') return 'pixi-text'
  if (designed || isComponentLayer(layer as any)) return 'scene'
  return 'page-text'
}

/** What makes the PIXI preview build anew: the canvas and the own members of every page-drawn text layer. */
export function pixiLayerSignature(composition: { canvas?: Dict; timelineLayers?: unknown[] } | null): string {
  if (!composition) return ''
  const layers = (composition.timelineLayers ?? []).map(dict).filter((layer) => isDecoratedText(layer as any))
  return JSON.stringify([
    composition.canvas?.width, composition.canvas?.height,
    layers.map((layer) => [layer.id, layer.content, layer.resolvedText, layer.rect, layer.start, layer.end, layer.style, layer.textRenderMode, layer.textLayerKind]),
  ])
}

/** The render scale of raster text on the stage: the shown size of a canvas pixel on the device, within 1..4. */
export const rasterTextScale = (scale: number, zoom: number, ratio: number) => clamp(scale * zoom * ratio, 1, 4)

export interface StudioRasterImage {
  layerId: string
  src: string
  rect: PxRect
  zIndex: number
  opacity: number
}

/**
 * The frames of the studio text layers drawn at time t, each where its layer
 * stands now: the frame's box keeps its place and size relative to the box
 * the layer had when it was rasterised, so a drag moves the picture without
 * rasterising again.
 */
export function studioRasterImages(document: { assets?: unknown[] } | null, layers: TimelineLayer[], canvas: { width: number; height: number }, t: number): StudioRasterImage[] {
  if (!document) return []
  const assets = (document.assets ?? []).map(dict)
  const images: StudioRasterImage[] = []
  for (const layer of layers) {
    if (layerDrawing(layer) !== 'studio-text') continue
    const asset = assets.find((entry) => entry.layerId === layer.id)
    if (!asset) continue
    const frame = dict(selectStudioRasterFrame(asset as never, t))
    if (typeof frame.dataUrl !== 'string' || !frame.dataUrl) continue
    const now = layerPxRect(layer, canvas)
    const then = dict(asset.layerRect)
    const box = dict(frame.destinationRect ?? asset.destinationRect)
    const fx = now.width / Math.max(1, num(then.width, now.width))
    const fy = now.height / Math.max(1, num(then.height, now.height))
    images.push({
      layerId: layer.id,
      src: frame.dataUrl,
      rect: {
        x: now.x + (num(box.x, 0) - num(then.x, 0)) * fx,
        y: now.y + (num(box.y, 0) - num(then.y, 0)) * fy,
        width: Math.max(1, num(box.width, now.width) * fx),
        height: Math.max(1, num(box.height, now.height) * fy),
        rotate: now.rotate,
      },
      zIndex: num(dict(layer.style).zIndex, 0),
      opacity: clamp(num(dict(layer.style).opacity, 1), 0, 1),
    })
  }
  return images
}
