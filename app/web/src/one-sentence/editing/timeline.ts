// The rules of the multi-track timeline: which layer may sit on which track,
// where a moved or trimmed layer lands (ripple placement), new tracks, the
// track order, the track states and selection by time. Every function is
// pure: it answers an edited copy of the composition (or why nothing was
// done), so the editing session commits it once and the history can keep the
// state before it.
import { closeUpMainTrack, growDuration, MAIN_TRACK, orderedTracks, restackByTrackOrder, trackOf } from '@/one-sentence/composition/builders'
import { round3, type OneSentenceComposition, type TimelineLayer } from '@/one-sentence/composition/schema'

export type LayerKind = 'text' | 'component' | 'video' | 'audio'
export type TrackKind = LayerKind | 'template'
export type TrackStateKey = 'locked' | 'visible' | 'muted' | 'solo'
export interface TrackState { locked?: boolean; visible?: boolean; muted?: boolean; solo?: boolean; [key: string]: unknown }
export interface Span { start: number; end: number }

export type EditResult =
  | { ok: true; composition: OneSentenceComposition; layerId?: string; trackId?: string; message?: string }
  | { ok: false; message?: string }

export const TEMPLATE_TRACK = 'template_track'
export const SOURCE_VIDEO_LAYER_ID = 'timeline_source_video'
export const LOCKED_MESSAGE = '该轨道已锁定，请先解锁再操作'
/** Overlaps shorter than this are touching layers, not collisions. */
export const OVERLAP_TOLERANCE = 0.001

const TEXT_TRACK = /^text_timeline_track(?:_(\d+))?$/
const COMPONENT_TRACK = /^component_track(?:_(\d+))?$/
const LEGACY_COMPONENT_TRACKS = new Set(['visual_components'])
const AUDIO_TRACK = /^audio_track_(\d+)$/
const MAIN_ALIASES = new Set([MAIN_TRACK, 'image_assets', 'video_assets'])

const KIND_LABEL: Record<TrackKind, string> = { text: '文字', component: '组件', audio: '音频', video: '图片/视频', template: '图片/视频' }
const NEW_TRACK_MESSAGE: Partial<Record<LayerKind, string>> = {
  text: '已新建文字轨道并放入该文字',
  component: '已新建组件轨道并放入该组件',
  video: '已新建视频轨道并放入该素材',
}

export const isTemplateLayer = (layer: Pick<TimelineLayer, 'id' | 'trackId'>) => layer.trackId === TEMPLATE_TRACK || layer.id.startsWith('template_')

/** A component layer: it names a component definition, or it is a non-text layer drawn from design elements. */
export function isComponentLayer(layer: TimelineLayer): boolean {
  if (layer.componentDefinitionId || layer.componentDefinitionName) return true
  const elements = layer.componentDesignElements ?? layer.designElements
  return layer.type !== 'text' && layer.type !== 'subtitle' && Array.isArray(elements) && elements.length > 0
}

/** The kind of a layer, for the tracks it may sit on. */
export function layerKind(layer: TimelineLayer): LayerKind {
  if (layer.type === 'image' || layer.type === 'video') return 'video'
  if (layer.type === 'audio') return 'audio'
  if (isTemplateLayer(layer)) return layer.type === 'subtitle' ? 'text' : 'video'
  if (isComponentLayer(layer)) return 'component'
  if (layer.type === 'text' || layer.type === 'subtitle') return 'text'
  return 'video'
}

/** The kind of a track id. */
export function trackKind(trackId: string): TrackKind {
  if (trackId === TEMPLATE_TRACK) return 'template'
  if (TEXT_TRACK.test(trackId)) return 'text'
  if (trackId.startsWith('component_track_') || COMPONENT_TRACK.test(trackId) || LEGACY_COMPONENT_TRACKS.has(trackId)) return 'component'
  if (trackId.startsWith('audio_track_')) return 'audio'
  return 'video'
}

export const isMainTrack = (trackId: string) => MAIN_ALIASES.has(trackId)
export const isAudioTrack = (trackId: string) => trackKind(trackId) === 'audio'

/** The track a layer is on, the main track's aliases folded into it. */
export function layerTrack(layer: TimelineLayer): string {
  const track = layer.type === 'audio' ? layer.trackId || 'audio_track_1' : trackOf(layer)
  return MAIN_ALIASES.has(track) ? MAIN_TRACK : track
}

/** Whether a layer may sit on a track: both kinds equal; a template layer on the template track only. */
export function maySit(layer: TimelineLayer, trackId: string): boolean {
  if (isTemplateLayer(layer)) return trackId === TEMPLATE_TRACK
  return trackKind(trackId) === layerKind(layer)
}

/** The number of a numbered track (the legacy and unnumbered ids count as 1). */
export function trackNumber(trackId: string): number {
  const match = /_(\d+)$/.exec(trackId)
  if (match) return Number(match[1])
  return TEXT_TRACK.test(trackId) || COMPONENT_TRACK.test(trackId) || LEGACY_COMPONENT_TRACKS.has(trackId) ? 1 : 0
}

/** The id of track number n of a kind (pictures and videos: the upper picture tracks). */
export function trackIdOf(kind: LayerKind, n: number): string {
  if (kind === 'text') return `text_timeline_track_${n}`
  if (kind === 'component') return `component_track_${n}`
  if (kind === 'audio') return `audio_track_${n}`
  return `aux_visual_track_${n}`
}

/** The track a layer of a kind goes to when it cannot go where it was asked. */
export function defaultTrack(kind: LayerKind, requested?: string): string {
  if (kind === 'video') return requested && trackKind(requested) === 'video' ? (MAIN_ALIASES.has(requested) ? MAIN_TRACK : requested) : MAIN_TRACK
  return trackIdOf(kind, 1)
}

export function trackState(composition: OneSentenceComposition, trackId: string): TrackState {
  return (composition.trackStates?.[trackId] as TrackState | undefined) ?? {}
}
export const isTrackLocked = (composition: OneSentenceComposition, trackId: string) => !!trackState(composition, trackId).locked

/** Whether a layer's track is locked (the layer's own track id, or the track it is drawn on). */
export function isLayerLocked(composition: OneSentenceComposition, layer: TimelineLayer): boolean {
  return (!!layer.trackId && isTrackLocked(composition, layer.trackId)) || isTrackLocked(composition, layerTrack(layer))
}

/**
 * A working copy for an edit: the composition, its layer list and every layer
 * copied one level deep, so an edit can change starts, ends and styles in
 * place without touching the committed state.
 */
export function editableCopy(composition: OneSentenceComposition): OneSentenceComposition {
  return { ...composition, timelineLayers: composition.timelineLayers.map((layer) => ({ ...layer })) }
}

const overlaps = (a: Span, b: Span) => a.start < b.end - OVERLAP_TOLERANCE && b.start < a.end - OVERLAP_TOLERANCE
const byTime = (a: Span, b: Span) => a.start - b.start || a.end - b.end

/** The layers on a track (the main track with its aliases), by start then end. */
export function layersOnTrack(composition: OneSentenceComposition, trackId: string, exceptId?: string): TimelineLayer[] {
  const track = MAIN_ALIASES.has(trackId) ? MAIN_TRACK : trackId
  return composition.timelineLayers.filter((layer) => layer.id !== exceptId && layerTrack(layer) === track).sort(byTime)
}

/**
 * Ripple placement of a layer of `length` requested at `start` among a track's
 * other layers: those whose midpoint is at or before the requested start stay
 * in front, the layer starts after the last of them, and every later layer is
 * pushed so it starts no earlier than the end of the one before it, keeping
 * its length. Answers the layer's span; the others are moved in place.
 */
export function ripplePlace(others: TimelineLayer[], start: number, length: number): Span {
  const sorted = others.slice().sort(byTime)
  const front = sorted.filter((layer) => (layer.start + layer.end) / 2 <= start)
  const rest = sorted.filter((layer) => (layer.start + layer.end) / 2 > start)
  const lastFront = front[front.length - 1]
  const begin = round3(Math.max(0, start, lastFront ? lastFront.end : 0))
  const span = { start: begin, end: round3(begin + length) }
  let previousEnd = span.end
  for (const layer of rest) {
    const own = Math.max(0, layer.end - layer.start)
    if (layer.start < previousEnd) {
      layer.start = round3(previousEnd)
      layer.end = round3(previousEnd + own)
    }
    previousEnd = layer.end
  }
  return span
}

/**
 * Ripple insertion at a time: when a layer of the track covers that time the
 * insertion point moves to its end, and every layer from the insertion point
 * on moves later by the new layer's length. Answers the new layer's start.
 */
export function rippleInsertAt(others: TimelineLayer[], start: number, length: number): number {
  let at = Math.max(0, start)
  for (const layer of others.slice().sort(byTime)) {
    if (layer.start < at - OVERLAP_TOLERANCE && layer.end > at + OVERLAP_TOLERANCE) at = layer.end
  }
  at = round3(at)
  for (const layer of others) {
    if (layer.start >= at - OVERLAP_TOLERANCE) {
      layer.start = round3(layer.start + length)
      layer.end = round3(layer.end + length)
    }
  }
  return at
}

/** The first start at or after `start` where [start, start + length] overlaps none of the spans. */
export function firstFreeStart(spans: Span[], start: number, length: number): number {
  let at = Math.max(0, start)
  for (const span of spans.slice().sort(byTime)) {
    if (overlaps({ start: at, end: at + length }, span)) at = span.end
  }
  return round3(at)
}

/**
 * A track of a kind for [start, end]: the preferred one when nothing on it
 * overlaps, else the first track 1..n without an overlap (n the highest number
 * in use), else track n + 1.
 */
export function freeTrack(kind: LayerKind, preferred: string, span: Span, spansOn: (trackId: string) => Span[], inUse: string[]): string {
  const clear = (trackId: string) => !spansOn(trackId).some((other) => overlaps(span, other))
  if (clear(preferred)) return preferred
  const numbers = inUse.filter((track) => trackKind(track) === kind).map(trackNumber)
  const highest = Math.max(0, trackNumber(preferred), ...numbers)
  for (let n = 1; n <= highest; n++) {
    const candidate = trackIdOf(kind, n)
    if (clear(candidate)) return candidate
  }
  return trackIdOf(kind, highest + 1)
}

export interface MoveRequest { start: number; end: number; trackId?: string }
export interface MoveOptions { sourceDuration?: number }

function sourceDurationOf(composition: OneSentenceComposition, layer: TimelineLayer, options: MoveOptions): number {
  if (options.sourceDuration && options.sourceDuration > 0) return options.sourceDuration
  const asset = composition.assets.find((item) => item.id === layer.assetId)
  return asset?.duration && asset.duration > 0 ? asset.duration : Infinity
}

/** Moving or trimming a layer on the timeline, to another track when it may sit there. */
export function moveLayer(composition: OneSentenceComposition, layerId: string, request: MoveRequest, options: MoveOptions = {}): EditResult {
  const original = composition.timelineLayers.find((layer) => layer.id === layerId)
  if (!original) return { ok: false }
  const fromTrack = layerTrack(original)
  if (isLayerLocked(composition, original) || (request.trackId && isTrackLocked(composition, request.trackId))) return { ok: false, message: LOCKED_MESSAGE }
  const next = editableCopy(composition)
  const layer = next.timelineLayers.find((item) => item.id === layerId)!
  const isSource = layer.id === SOURCE_VIDEO_LAYER_ID
  let start = Number.isFinite(request.start) ? request.start : layer.start
  let length = Math.max(0.1, (Number.isFinite(request.end) ? request.end : layer.end) - start)
  let target = fromTrack
  let message: string | undefined
  if (isSource) {
    target = MAIN_TRACK
    start = Math.max(0, start)
    length = Math.min(length, sourceDurationOf(composition, layer, options))
  } else if (request.trackId) {
    if (maySit(layer, request.trackId)) target = MAIN_ALIASES.has(request.trackId) ? MAIN_TRACK : request.trackId
    else {
      target = isTemplateLayer(layer) ? fromTrack : defaultTrack(layerKind(layer))
      message = `该轨道只能放${KIND_LABEL[trackKind(request.trackId)]}素材，已放回原来的轨道`
    }
  }
  const span = ripplePlace(layersOnTrack(next, target, layerId), start, length)
  layer.start = span.start
  layer.end = span.end
  layer.trackId = target
  growDuration(next)
  if (target === MAIN_TRACK || fromTrack === MAIN_TRACK) closeUpMainTrack(next)
  return { ok: true, composition: next, layerId, trackId: target, message }
}

/** The visual tracks top first, without the main track (audio tracks are not in the visual order). */
export function visualTrackOrder(composition: OneSentenceComposition): string[] {
  return orderedTracks(composition).filter((track) => track !== MAIN_TRACK && !isAudioTrack(track))
}

/** Every track id in use by a layer, a manual sound event, the order or a state. */
export function tracksInUse(composition: OneSentenceComposition): string[] {
  const ids = new Set<string>()
  for (const layer of composition.timelineLayers) ids.add(layerTrack(layer))
  for (const event of composition.manualTimelineEvents ?? []) if (event.trackId) ids.add(String(event.trackId))
  for (const id of composition.trackOrder ?? []) ids.add(id)
  return [...ids]
}

/** Putting a text, component or video layer on a new track inserted at `position` from the top. */
export function moveLayerToNewTrack(composition: OneSentenceComposition, layerId: string, request: { start?: number; position?: number }): EditResult {
  const original = composition.timelineLayers.find((layer) => layer.id === layerId)
  if (!original) return { ok: false }
  const kind = layerKind(original)
  if (!NEW_TRACK_MESSAGE[kind] || isTemplateLayer(original) || original.id === SOURCE_VIDEO_LAYER_ID) return { ok: false }
  if (isLayerLocked(composition, original)) return { ok: false, message: LOCKED_MESSAGE }
  const used = new Set(tracksInUse(composition).filter((track) => trackKind(track) === kind).map(trackNumber))
  let n = 1
  while (used.has(n)) n++
  const trackId = trackIdOf(kind, n)
  const next = editableCopy(composition)
  const layer = next.timelineLayers.find((item) => item.id === layerId)!
  const fromTrack = layerTrack(layer)
  const order = visualTrackOrder(next).filter((track) => track !== trackId)
  const position = Math.min(Math.max(0, Math.round(request.position ?? 0)), order.length)
  order.splice(position, 0, trackId)
  next.trackOrder = order
  const length = Math.max(0.1, layer.end - layer.start)
  const start = firstFreeStart(layersOnTrack(next, trackId, layerId), request.start ?? layer.start, length)
  layer.start = start
  layer.end = round3(start + length)
  layer.trackId = trackId
  growDuration(next)
  if (fromTrack === MAIN_TRACK) closeUpMainTrack(next)
  restackByTrackOrder(next)
  return { ok: true, composition: next, layerId, trackId, message: NEW_TRACK_MESSAGE[kind] }
}

/** A visual track moved to `position` from the top; the main track and the audio tracks stay. */
export function reorderTrack(composition: OneSentenceComposition, trackId: string, position: number): EditResult {
  if (MAIN_ALIASES.has(trackId) || isAudioTrack(trackId)) return { ok: false }
  const order = visualTrackOrder(composition)
  const from = order.indexOf(trackId)
  if (from < 0) return { ok: false }
  order.splice(from, 1)
  let to = Math.round(position)
  if (to > from) to -= 1
  order.splice(Math.min(Math.max(0, to), order.length), 0, trackId)
  const next = editableCopy(composition)
  next.trackOrder = order
  restackByTrackOrder(next)
  return { ok: true, composition: next, trackId }
}

const STATE_DEFAULTS: Record<TrackStateKey, boolean> = { locked: false, visible: true, muted: false, solo: false }

/** One key of a track's state flipped; an entry back at all its defaults is removed. */
export function toggleTrackState(composition: OneSentenceComposition, trackId: string, key: TrackStateKey): OneSentenceComposition {
  const states: Record<string, TrackState> = { ...(composition.trackStates ?? {}) }
  const state: TrackState = { ...states[trackId] }
  state[key] = !((state[key] as boolean | undefined) ?? STATE_DEFAULTS[key])
  const atDefaults = (Object.keys(STATE_DEFAULTS) as TrackStateKey[]).every((name) => ((state[name] as boolean | undefined) ?? STATE_DEFAULTS[name]) === STATE_DEFAULTS[name])
  const extra = Object.keys(state).some((name) => !(name in STATE_DEFAULTS))
  if (atDefaults && !extra) delete states[trackId]
  else states[trackId] = state
  const { trackStates: _old, ...rest } = composition
  return (Object.keys(states).length ? { ...rest, trackStates: states } : rest) as OneSentenceComposition
}

/** Whether a track is heard: with any soloed track only the soloed ones; else unless hidden or muted. */
export function isTrackAudible(composition: OneSentenceComposition, trackId: string): boolean {
  const states = composition.trackStates ?? {}
  if (Object.values(states).some((state) => state?.solo)) return !!states[trackId]?.solo
  const state = states[trackId]
  return !state || (state.visible !== false && !state.muted)
}

/** The layer a click on the ruler or the stage at `time` picks. */
export function layerAtTime(composition: OneSentenceComposition, time: number): TimelineLayer | null {
  const source = composition.timelineLayers.find((layer) => layer.id === SOURCE_VIDEO_LAYER_ID)
  if (source && source.visible !== false && source.start <= time && time <= source.end) return source
  let best: TimelineLayer | null = null
  for (const layer of composition.timelineLayers) {
    if (layer.visible === false || layer.trackId === TEMPLATE_TRACK || layer.start > time || time > layer.end) continue
    if (!best || (Number(layer.style?.zIndex) || 0) > (Number(best.style?.zIndex) || 0)) best = layer
  }
  return best
}

/** The span the preview plays to show a layer's animation, and how long before it pauses. */
export function animationPreviewSpan(layer: Span, duration: number): { from: number; until: number; pauseAfterMs: number } {
  const from = Math.max(0, layer.start - 0.08)
  const length = Math.max(0, layer.end - layer.start)
  const until = Math.min(Math.max(duration, from), layer.start + Math.min(2.5, Math.max(0.8, length)))
  return { from, until, pauseAfterMs: Math.max(450, Math.round((until - from) * 1000)) }
}
