// What a plan-history entry keeps of the composition besides its spec: the
// text layers the user added (template layers are rebuilt from the template),
// so that restoring the plan gives back the plan that was saved.
import { cloneDeep } from 'lodash-es'
import { clearSnapshotMembers, hydrateTextLayerSnapshots, type SnapshotTimelineLayer } from '@/components/nativeText/textLayerSnapshot'
import { restackByTrackOrder } from '@/one-sentence/composition/builders'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { isTemplateLayer } from '@/one-sentence/scene/layers'

const isAddedText = (layer: TimelineLayer) => (layer.type === 'text' || layer.type === 'subtitle') && !isTemplateLayer(layer as never)

/** The added text layers of a composition as the entry stores them (snapshots are rebuilt on restore, so they are left out). */
export function planTextLayers(composition: OneSentenceComposition | null): TimelineLayer[] {
  return (composition?.timelineLayers ?? []).filter(isAddedText).map((layer) => clearSnapshotMembers(cloneDeep(layer) as SnapshotTimelineLayer) as TimelineLayer)
}

/** The composition with the stored text layers put back (those it already has are kept as they are), restacked by track. */
export function withPlanTextLayers(composition: OneSentenceComposition, stored: unknown): OneSentenceComposition {
  const known = new Set(composition.timelineLayers.map((layer) => layer.id))
  const layers = (Array.isArray(stored) ? stored : [])
    .filter((layer): layer is TimelineLayer => !!layer && typeof layer === 'object' && typeof layer.id === 'string' && !known.has(layer.id) && isAddedText(layer))
    .map((layer) => hydrateTextLayerSnapshots(cloneDeep(layer) as SnapshotTimelineLayer, { canvas: composition.canvas, source: 'timeline' }) as TimelineLayer)
  if (!layers.length) return composition
  const next = { ...composition, timelineLayers: [...composition.timelineLayers, ...layers] }
  next.duration = Math.max(next.duration, ...layers.map((layer) => Number(layer.end) || 0))
  restackByTrackOrder(next)
  return next
}
