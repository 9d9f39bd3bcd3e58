// Recognised subtitle lines of one video put on a text track of their own,
// placed in the track order directly above that video's track, so the lines
// are drawn over the video they belong to and stay apart from other text.
import { MAIN_TRACK, orderedTracks, restackByTrackOrder, subtitleBox, TEXT_STYLE, trackOf } from '@/one-sentence/composition/builders'
import { round3, type OneSentenceComposition, type TimelineLayer } from '@/one-sentence/composition/schema'

const TEXT_TRACK = /^text_timeline_track(?:_(\d+))?$/
const SOURCE_LAYER_ID = 'timeline_source_video'
const MAIN_ALIASES = new Set([MAIN_TRACK, 'image_assets', 'video_assets'])

/** The text track with the lowest number that no layer and no track-order entry uses. */
export function freeTextTrack(composition: OneSentenceComposition): string {
  const used = new Set<number>()
  const tracks = [...composition.timelineLayers.map((layer) => trackOf(layer)), ...(composition.trackOrder ?? [])]
  for (const track of tracks) {
    const match = TEXT_TRACK.exec(track)
    if (match) used.add(match[1] ? Number(match[1]) : 1)
  }
  let number = 1
  while (used.has(number)) number++
  return `text_timeline_track_${number}`
}

/**
 * The visual track order with `track` inserted at `position` from the top
 * (clamped to the list; the main track always stays last).
 */
export function orderWithTrack(composition: OneSentenceComposition, track: string, position: number): string[] {
  const order = orderedTracks(composition).filter((item) => item !== track)
  const above = order.filter((item) => item !== MAIN_TRACK)
  const at = Math.max(0, Math.min(above.length, Math.floor(position)))
  above.splice(at, 0, track)
  return [...above, MAIN_TRACK]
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

  const next: OneSentenceComposition = { ...composition, timelineLayers: composition.timelineLayers.slice(), trackOrder: composition.trackOrder?.slice() }
  const trackId = freeTextTrack(next)
  const anchor = layerId === SOURCE_LAYER_ID ? undefined : next.timelineLayers.find((layer) => layer.id === layerId)
  const anchorTrack = anchor ? trackOf(anchor) : MAIN_TRACK
  const current = orderedTracks(next)
  const index = current.indexOf(MAIN_ALIASES.has(anchorTrack) ? MAIN_TRACK : anchorTrack)
  next.trackOrder = orderWithTrack(next, trackId, index < 0 ? current.length : index)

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
  next.duration = round3(Math.max(next.duration, ...next.timelineLayers.map((layer) => layer.end)))
  // Restacking rewrites styles in place: give the copy layers of its own first.
  next.timelineLayers = next.timelineLayers.map((layer) => ({ ...layer, style: { ...layer.style } }))
  restackByTrackOrder(next)
  return { composition: next, trackId, layers: next.timelineLayers.slice(-layers.length) }
}
