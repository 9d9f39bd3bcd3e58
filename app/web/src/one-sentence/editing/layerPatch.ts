// How one layer patch (from the inspector or the preview stage) changes the
// composition. `applyLayerPatch` is pure: it answers the next composition, or
// the reason the patch was refused, and the page's editing session keeps the
// answer.
import type { OneSentenceComposition, Rect, TimelineLayer } from '@/one-sentence/composition/schema'

export interface LayerPatch {
  rect?: Partial<Rect>
  style?: Record<string, unknown>
  [key: string]: unknown
}

export interface PatchOptions {
  /** Sent while the user is still dragging a control; only the preview draft changes. */
  transient?: boolean
  reason?: string
}

export type PatchOutcome =
  | { kind: 'draft'; layerId: string; draft: LayerPatch }
  | { kind: 'commit'; composition: OneSentenceComposition; layerId: string }
  | { kind: 'refused'; message: string }
  | { kind: 'unchanged' }

export function mergeLayer(layer: TimelineLayer, patch: LayerPatch): TimelineLayer {
  const { rect, style, ...rest } = patch
  return {
    ...layer,
    ...rest,
    rect: rect ? { ...layer.rect, ...rect } : layer.rect,
    style: style ? { ...layer.style, ...style } : layer.style,
  } as TimelineLayer
}

export function applyLayerPatch(composition: OneSentenceComposition, layerId: string, patch: LayerPatch, options: PatchOptions = {}): PatchOutcome {
  const index = composition.timelineLayers.findIndex((layer) => layer.id === layerId)
  if (index < 0) return { kind: 'unchanged' }
  const layer = composition.timelineLayers[index]
  if (layer.trackId && composition.trackStates?.[layer.trackId]?.locked) {
    return options.transient ? { kind: 'unchanged' } : { kind: 'refused', message: '该轨道已锁定，请先解锁再操作' }
  }
  if (options.transient) return { kind: 'draft', layerId, draft: patch }
  const timelineLayers = composition.timelineLayers.slice()
  timelineLayers[index] = mergeLayer(layer, patch)
  return { kind: 'commit', layerId, composition: { ...composition, timelineLayers } }
}
