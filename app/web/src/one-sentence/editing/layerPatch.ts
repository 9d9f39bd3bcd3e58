// How one layer patch (from the inspector or the preview stage) changes the
// composition. `applyLayerPatch` is pure: it answers the next composition, or
// the reason the patch was refused, and the page's editing session keeps the
// answer. A text layer whose content or size-affecting style changes gets its
// box measured again, and its text snapshots are cleared and rebuilt, so the
// native preview and the export never draw a stale snapshot.
import {
  clearSnapshotMembers, fnv1a32Hex, hydrateTextLayerSnapshots, isStudioSnapshotLayer, updateClearsSnapshots, type MeasuredRect, type SnapshotTimelineLayer,
} from '@/components/nativeText/textLayerSnapshot'
import type { OneSentenceComposition, Rect, TimelineLayer } from '@/one-sentence/composition/schema'
import { withStudioLayerText } from '@/components/studioText/studioTextEffects'
import { withRemappedRuns } from './richText'
import { isLayerLocked, LOCKED_MESSAGE } from './timeline'

export interface LayerPatch {
  rect?: Partial<Rect>
  style?: Record<string, unknown>
  [key: string]: unknown
}

/** The width of one line of text in a CSS font, or null when the page cannot measure. */
export type TextMeasurer = (text: string, font: string) => number | null

export interface PatchOptions {
  /** Sent while the user is still dragging a control; only the preview draft changes. */
  transient?: boolean
  reason?: string
  /** Line widths for re-measured text boxes (the page's 2D canvas by default). */
  measureText?: TextMeasurer
  now?: () => Date
}

export type PatchOutcome =
  | { kind: 'draft'; layerId: string; draft: LayerPatch }
  | { kind: 'commit'; composition: OneSentenceComposition; layerId: string; savePlacement?: string[] }
  | { kind: 'refused'; message: string }
  | { kind: 'unchanged' }

/** Style keys whose change alters the size of a text's box. */
export const TEXT_SIZE_KEYS = [
  'fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'charSpacing', 'lineHeight', 'strokeColor', 'strokeWidth', 'shadowColor',
  'shadowOffsetX', 'shadowOffsetY', 'shadowBlur', 'glowColor', 'glowRadius', 'glowIntensity', 'textEffectPreset',
] as const

export function mergeLayer(layer: TimelineLayer, patch: LayerPatch): TimelineLayer {
  const { rect, style, ...rest } = patch
  return {
    ...layer,
    ...rest,
    rect: rect ? { ...layer.rect, ...rect } : layer.rect,
    style: style ? { ...layer.style, ...style } : layer.style,
  } as TimelineLayer
}

const isText = (layer: { type?: string }) => layer.type === 'text' || layer.type === 'subtitle'
const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

let canvasContext: CanvasRenderingContext2D | null | undefined
/** The page's 2D canvas measure; none under a test DOM, which has no canvas. */
export const canvasMeasure: TextMeasurer = (text, font) => {
  if (canvasContext === undefined) {
    canvasContext = null
    if (typeof document !== 'undefined' && !/jsdom|happydom/i.test(globalThis.navigator?.userAgent ?? '')) {
      try {
        canvasContext = document.createElement('canvas').getContext('2d')
      } catch {
        canvasContext = null
      }
    }
  }
  if (!canvasContext) return null
  canvasContext.font = font
  return canvasContext.measureText(text).width
}

/**
 * The box of a text layer measured again from its text and style: the widest
 * line plus the padding that stroke, shadow and glow need, inside the canvas;
 * the box keeps its centre and rotation, and its unit.
 */
export function measureTextBox(layer: TimelineLayer, canvas: { width: number; height: number }, measure: TextMeasurer = canvasMeasure): Rect {
  const style = layer.style ?? {}
  const size = num(style.fontSize, 100)
  const spacing = num(style.charSpacing, 0)
  const lineHeight = num(style.lineHeight, 1.2)
  const padding = Math.ceil(
    2 * num(style.strokeWidth, 0) + num(style.shadowBlur, 0) + Math.abs(num(style.shadowOffsetX, 0)) + Math.abs(num(style.shadowOffsetY, 0)) + num(style.glowRadius, 0) + 12,
  )
  const font = `${style.fontStyle || 'normal'} ${style.fontWeight ?? 400} ${size}px ${style.fontFamily || 'Inter Variable'}`
  const lines = String(layer.resolvedText ?? layer.content ?? '').split('\n')
  let textWidth = 0
  for (const line of lines) {
    const characters = Array.from(line).length
    const measured = measure(line, font)
    const width = (measured ?? characters * size * 0.58) + Math.max(0, characters - 1) * spacing
    textWidth = Math.max(textWidth, width)
  }
  const W = Math.max(1, canvas.width)
  const H = Math.max(1, canvas.height)
  const width = Math.min(Math.max(Math.ceil(textWidth + 2 * padding), 16), W)
  const height = Math.min(Math.max(Math.ceil(lines.length * size * lineHeight + 2 * padding), 16), H)
  const rect = layer.rect
  const percent = rect.unit === '%'
  const px = (value: number, axis: number) => (percent ? (value / 100) * axis : value)
  const centreX = px(rect.x, W) + px(rect.width, W) / 2
  const centreY = px(rect.y, H) + px(rect.height, H) / 2
  const next: Rect = { ...rect }
  if (percent) {
    const four = (value: number) => Math.round(value * 10000) / 10000
    next.width = four((width / W) * 100)
    next.height = four((height / H) * 100)
    next.x = four(((centreX - width / 2) / W) * 100)
    next.y = four(((centreY - height / 2) / H) * 100)
  } else {
    next.width = width
    next.height = height
    next.x = Math.round(centreX - width / 2)
    next.y = Math.round(centreY - height / 2)
  }
  return next
}

/** A new text transform state for a re-measured box: measured and placed agree. */
function transformState(layer: TimelineLayer, rect: Rect, now: Date): Record<string, unknown> {
  const measuredRect: MeasuredRect = { x: rect.x, y: rect.y, width: rect.width, height: rect.height, rotate: num(rect.rotate, 0) }
  return {
    source: 'vezaza-text-transform',
    contentHash: fnv1a32Hex(JSON.stringify({ text: layer.content ?? '', style: layer.style ?? {}, renderMode: layer.renderMode ?? layer.textRenderMode ?? '' })),
    boundsHash: fnv1a32Hex(JSON.stringify({ rect, start: layer.start, end: layer.end })),
    measuredRect,
    driftPx: 0,
    hasDrift: false,
    updatedAt: now.toISOString(),
  }
}

interface PatchedLayer { layer: TimelineLayer; savePlacement: boolean }

/** One committed patch of a layer with the text rules applied. */
function patchedLayer(composition: OneSentenceComposition, layer: TimelineLayer, patch: LayerPatch, options: PatchOptions): PatchedLayer {
  // A new text carries its rich-text runs along unless the patch sets them.
  let next = mergeLayer(layer, withRemappedRuns(layer, patch))
  if (!isText(next)) return { layer: next, savePlacement: false }
  const contentChanged = 'content' in patch && patch.content !== layer.content
  if ('content' in patch) next.resolvedText = String(patch.content ?? '')
  // Studio text is drawn from its effect record, whose words follow the layer's.
  if (contentChanged && isStudioSnapshotLayer(next as SnapshotTimelineLayer)) {
    next = withStudioLayerText(next, String(patch.content ?? ''))
  }
  const sizeChanged = !!patch.style && TEXT_SIZE_KEYS.some((key) => key in patch.style! && patch.style![key] !== layer.style?.[key])
  let remeasured: Record<string, unknown> | null = null
  if ((contentChanged || sizeChanged) && !patch.rect) {
    next.rect = measureTextBox(next, composition.canvas, options.measureText)
    remeasured = transformState(next, next.rect, options.now?.() ?? new Date())
    next.textTransformState = remeasured
  }
  const before = layer as SnapshotTimelineLayer
  if (!updateClearsSnapshots(before, next as SnapshotTimelineLayer)) {
    const moved = !!patch.rect && isStudioSnapshotLayer(next as SnapshotTimelineLayer)
    return { layer: next, savePlacement: moved }
  }
  const resolvedText = next.resolvedText
  next = clearSnapshotMembers(next as SnapshotTimelineLayer) as TimelineLayer
  if (resolvedText !== undefined) next.resolvedText = resolvedText
  if (remeasured) next.textTransformState = remeasured
  const measure = options.measureText
  next = hydrateTextLayerSnapshots(next as SnapshotTimelineLayer, {
    canvas: composition.canvas,
    source: 'edit',
    now: options.now,
    measure: measure ? (item) => measureTextBox(item as TimelineLayer, composition.canvas, measure) : undefined,
  }) as TimelineLayer
  return { layer: next, savePlacement: false }
}

export interface BatchEntry { layerId: string; patch: LayerPatch }

/**
 * A batch of patches (several layers edited at once) as one outcome, so the
 * preview is refreshed once at the end; the first refusal stops the batch.
 */
export function applyLayerPatches(composition: OneSentenceComposition, entries: BatchEntry[], options: PatchOptions = {}): PatchOutcome {
  const timelineLayers = composition.timelineLayers.slice()
  const savePlacement: string[] = []
  let otherChange = false
  let last = ''
  for (const { layerId, patch } of entries) {
    const index = timelineLayers.findIndex((layer) => layer.id === layerId)
    if (index < 0) continue
    const layer = timelineLayers[index]
    if (isLayerLocked(composition, layer)) {
      if (options.transient) return { kind: 'unchanged' }
      return { kind: 'refused', message: LOCKED_MESSAGE }
    }
    if (options.transient) return { kind: 'draft', layerId, draft: withRemappedRuns(layer, patch) }
    const outcome = patchedLayer(composition, layer, patch, options)
    timelineLayers[index] = outcome.layer
    if (outcome.savePlacement) savePlacement.push(layerId)
    else otherChange = true
    last = layerId
  }
  if (!last) return { kind: 'unchanged' }
  // Only a batch of nothing but studio text moves is a placement save; anything else needs the full refresh, which saves the moves too.
  const placementOnly = savePlacement.length > 0 && !otherChange
  return { kind: 'commit', layerId: last, composition: { ...composition, timelineLayers }, ...(placementOnly ? { savePlacement } : {}) }
}

export function applyLayerPatch(composition: OneSentenceComposition, layerId: string, patch: LayerPatch, options: PatchOptions = {}): PatchOutcome {
  return applyLayerPatches(composition, [{ layerId, patch }], options)
}
