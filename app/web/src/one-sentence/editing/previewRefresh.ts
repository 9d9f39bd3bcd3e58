// The one preview refresh every timeline edit ends with: the composition as
// the scene page draws it (category layers over the whole video, hidden
// tracks left out, stacking by track order) and its scene HTML.
import { restackByTrackOrder, visibleTrackCopy } from '@/one-sentence/composition/builders'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { previewSceneHtml, type SceneHtmlOptions } from '@/one-sentence/scene'
import { stretchDynamicCategoryLayers } from './insertions'
import { editableCopy, SOURCE_VIDEO_LAYER_ID } from './timeline'

export interface PreviewDocument {
  /** The composition with its dynamic category layers stretched (the one to keep). */
  composition: OneSentenceComposition
  /** What the scene page draws and the project stores. */
  copy: OneSentenceComposition
  html: string
}

/**
 * The talk video under everything in what is drawn: the source video layer
 * first and over the whole canvas, its asset first, the duration covering it.
 * Changes only the copy's own lists.
 */
export function leadSourceVideo(copy: OneSentenceComposition) {
  const index = copy.timelineLayers.findIndex((layer) => layer.id === SOURCE_VIDEO_LAYER_ID)
  if (index < 0) return
  const source = copy.timelineLayers[index]
  const { width, height } = copy.canvas
  copy.timelineLayers = [{ ...source, rect: { ...source.rect, x: 0, y: 0, width, height, unit: 'px' } }, ...copy.timelineLayers.filter((_, at) => at !== index)]
  const asset = copy.assets.find((entry) => entry.id === source.assetId)
  if (asset) copy.assets = [asset, ...copy.assets.filter((entry) => entry !== asset)]
  copy.duration = Math.max(copy.duration, source.end)
}

export function previewDocument(composition: OneSentenceComposition, options: SceneHtmlOptions = {}): PreviewDocument {
  const working = editableCopy(composition)
  const stretched = stretchDynamicCategoryLayers(working)
  const kept = stretched ? working : composition
  // Restacking replaces each layer's style object and the scene HTML only reads, so a shallow copy is enough.
  const copy = visibleTrackCopy(kept, { shallow: true })
  leadSourceVideo(copy)
  restackByTrackOrder(copy)
  return { composition: kept, copy, html: previewSceneHtml(copy as never, options) }
}

/**
 * What an export renders of the composition being edited: the document the
 * preview shows, but a deep copy, so what the export adds (its duration, the
 * raster bridge) never reaches the session.
 */
export function exportDocument(composition: OneSentenceComposition): OneSentenceComposition {
  const copy = visibleTrackCopy(composition)
  stretchDynamicCategoryLayers(copy)
  leadSourceVideo(copy)
  restackByTrackOrder(copy)
  return copy
}

/** The control message the scene page takes from its parent window. */
export function previewControl(frame: HTMLIFrameElement | null | undefined, command: string, value?: unknown) {
  // The frame's origin is opaque (sandboxed), so no narrower target origin can reach it; the message carries nothing private.
  frame?.contentWindow?.postMessage({ type: 'one-sentence-preview-control', command, value }, '*')
}
