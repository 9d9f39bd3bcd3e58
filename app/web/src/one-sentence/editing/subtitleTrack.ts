// Recognised subtitle lines of one video put on a text track of their own,
// placed in the track order directly above that video's track, so the lines
// are drawn over the video they belong to and stay apart from other text.
import { growDuration, restackByTrackOrder, subtitleBox, TEXT_STYLE } from '@/one-sentence/composition/builders'
import { round3, type OneSentenceComposition, type TimelineLayer } from '@/one-sentence/composition/schema'
import { editableCopy, layerTrack, SOURCE_VIDEO_LAYER_ID, trackIdOf, trackKind, trackNumber, tracksInUse, visualTrackOrder } from './timeline'

/** The text track with the lowest number no layer, sound event, order entry or state uses. */
export function freeTextTrack(composition: OneSentenceComposition): string {
  const used = new Set(tracksInUse(composition).filter((track) => trackKind(track) === 'text').map(trackNumber))
  let number = 1
  while (used.has(number)) number++
  return trackIdOf('text', number)
}

export interface SubtitleLineInput { start: number; end: number; text: string }

export interface SubtitleTrackEdit {
  composition: OneSentenceComposition
  trackId: string
  layers: TimelineLayer[]
}

/**
 * A copy of the composition with the lines as text layers on a new text track
 * above the track of `layerId` (the source video, or a layer that is not
 * there, puts it just above the main track). Null when no line is usable.
 */
export function subtitleTrackEdit(composition: OneSentenceComposition, lines: SubtitleLineInput[], layerId: string, now = Date.now()): SubtitleTrackEdit | null {
  const cleaned = lines
    .map((line) => ({ start: Math.max(0, Number(line.start) || 0), end: Math.max(0, Number(line.end) || 0), text: String(line.text ?? '').trim() }))
    .filter((line) => line.text && line.end > line.start)
  if (!cleaned.length) return null

  const next = editableCopy(composition)
  const trackId = freeTextTrack(next)
  const anchor = layerId === SOURCE_VIDEO_LAYER_ID ? undefined : next.timelineLayers.find((layer) => layer.id === layerId)
  // Directly above the anchor's track; the main track (the source video's) is below every visual track.
  const order = visualTrackOrder(next)
  const at = anchor ? order.indexOf(layerTrack(anchor)) : -1
  order.splice(at < 0 ? order.length : at, 0, trackId)
  next.trackOrder = order

  const top = next.timelineLayers.reduce((best, layer) => Math.max(best, Number(layer.style?.zIndex) || 0), 0)
  const box = subtitleBox(next.canvas)
  const stamp = now.toString(36)
  const layers = cleaned.map((line, index): TimelineLayer => ({
    id: `timeline_subtitle_${stamp}_${index}`, type: 'text', name: Array.from(line.text).slice(0, 12).join(''), visible: true, locked: false,
    rect: { ...box }, style: { ...TEXT_STYLE, zIndex: top + index + 1, opacity: 1 },
    content: line.text, resolvedText: line.text, renderMode: 'native', textRenderMode: 'native', textLayerKind: 'ordinary',
    trackId, start: round3(line.start), end: round3(line.end),
  }))
  next.timelineLayers.push(...layers)
  growDuration(next)
  restackByTrackOrder(next)
  return { composition: next, trackId, layers: next.timelineLayers.slice(-layers.length) }
}
