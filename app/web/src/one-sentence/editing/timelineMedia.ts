// Pictures, videos and audio the user puts on the timeline: the asset records,
// their placement on the main track, and the memory that keeps them when the
// composition is rebuilt from the spec (a rebuild starts from the template and
// would otherwise drop everything the user added by hand).
import { cloneDeep } from 'lodash-es'
import { addMediaLayer, closeUpAfterSource, mediaLayerLength, trackOf } from '@/one-sentence/composition/builders'
import { firstFreeStart, isMainTrack, layersOnTrack, rippleInsertAt, SOURCE_VIDEO_LAYER_ID } from './timeline'
import { round3, type CompositionAsset, type OneSentenceComposition, type TimelineLayer } from '@/one-sentence/composition/schema'

export type MediaKind = 'image' | 'video' | 'audio'

export const MEDIA_FILTERS: Record<MediaKind, { name: string; extensions: string[] }> = {
  image: { name: '图片文件', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] },
  video: { name: '视频文件', extensions: ['mp4', 'mov', 'mkv', 'webm'] },
  audio: { name: '音频文件', extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg'] },
}
const DEFAULT_NAMES: Record<MediaKind, string> = { image: '本地图片', video: '本地视频', audio: '本地音频' }
const LAYER_NAMES = { image: '图片素材', video: '视频素材' } as const
const OWN_ASSETS = new Set(['asset_source_video', 'asset_avatar_video', 'asset_source_timeline_video'])

export interface LocalMediaAsset extends CompositionAsset {
  type: MediaKind
  sourcePath: string
  width?: number
  height?: number
}

const fileNameOf = (path: string) => path.split(/[\\/]/).pop() || ''
const finite = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

/** The kind of a file from its extension, or null for anything else. */
export function mediaKindOf(path: string): MediaKind | null {
  const extension = (/\.([^./\\]+)$/.exec(path)?.[1] ?? '').toLowerCase()
  for (const kind of ['image', 'video', 'audio'] as MediaKind[]) if (MEDIA_FILTERS[kind].extensions.includes(extension)) return kind
  return null
}

export function localMediaAsset(kind: MediaKind, path: string, index: number, src: string, now = Date.now()): LocalMediaAsset {
  return { id: `local_${kind}_${now}_${index}`, type: kind, name: fileNameOf(path) || DEFAULT_NAMES[kind], src, previewSrc: src, sourcePath: path, role: kind === 'audio' ? 'sound_effect' : 'illustration' }
}

/** Picked file i is placed a little after the previous one. */
export const pickedFileTime = (index: number, playhead: number, length: number) => Math.min(length, playhead + 0.2 * index)

/** The asset added to the composition, or merged into the record with its id. */
export function upsertMediaAsset(composition: OneSentenceComposition, media: LocalMediaAsset): CompositionAsset {
  const record: CompositionAsset = {
    id: media.id, type: media.type, role: media.type === 'audio' ? 'sound_effect' : 'illustration',
    name: media.name || (media.type === 'video' ? LAYER_NAMES.video : LAYER_NAMES.image),
    src: media.previewSrc || media.sourcePath || media.src, previewSrc: media.previewSrc, sourcePath: media.sourcePath,
    ...(finite(media.width, 0) > 0 ? { width: Math.round(media.width!) } : {}),
    ...(finite(media.height, 0) > 0 ? { height: Math.round(media.height!) } : {}),
    ...(finite(media.duration, 0) > 0 ? { duration: media.duration } : {}),
  }
  const index = composition.assets.findIndex((asset) => asset.id === media.id)
  if (index >= 0) composition.assets[index] = { ...composition.assets[index], ...record }
  else composition.assets.push(record)
  return record
}

export const userVideoCount = (composition: OneSentenceComposition) =>
  composition.timelineLayers.filter((layer) => layer.type === 'video' && !layer.id.startsWith('template_') && layer.id !== SOURCE_VIDEO_LAYER_ID).length

/** The message after a picture or video was placed. */
export function mediaPlacedMessage(name: string, composition: OneSentenceComposition, isVideo: boolean, subtitlesCleared: boolean): string {
  const base = `已添加素材到时间轴：${name}`
  if (!isVideo) return base
  const n = userVideoCount(composition)
  return subtitlesCleared ? `${base}（主轨现有 ${n} 支视频，之前的字幕已重置，请重新点「生成字幕」）` : `${base}（主轨现有 ${n} 支视频，点「生成字幕」可一次识别全部）`
}

/**
 * A picture or video placed on the main track of a copy of the composition: it
 * starts at the requested time (else the playhead) but never before the source
 * video or the end of what the main track holds; a layer covering that time
 * pushes it to its end and later layers make room.
 */
export function placeMedia(
  composition: OneSentenceComposition, media: LocalMediaAsset, options: { start?: number; playhead: number; now?: number },
): { composition: OneSentenceComposition; layer: TimelineLayer } {
  const next = cloneDeep(composition)
  const asset = upsertMediaAsset(next, media)
  const mediaSize = finite(media.width, 0) > 0 && finite(media.height, 0) > 0 ? { width: media.width, height: media.height } : undefined
  const source = next.timelineLayers.find((layer) => layer.id === SOURCE_VIDEO_LAYER_ID)
  const main = next.timelineLayers.filter((layer) => layer !== source && isMainTrack(trackOf(layer)))
  const requested = finite(options.start, finite(options.playhead, 0))
  const earliest = round3(Math.max(requested, source?.end ?? 0, 0, ...main.map((layer) => layer.end)))
  const start = rippleInsertAt(main, earliest, mediaLayerLength(asset))
  const layer = addMediaLayer(next, asset, { mediaSize, start, now: options.now })
  return { composition: next, layer }
}

// ---------------------------------------------------------------- kept across rebuilds

const isUserMediaLayer = (layer: TimelineLayer, assets: CompositionAsset[]) => {
  if (layer.id.startsWith('template_') || !layer.assetId || OWN_ASSETS.has(layer.assetId)) return false
  const asset = assets.find((entry) => entry.id === layer.assetId)
  return !!asset && ['video', 'image', 'audio'].includes(asset.type)
}

/** The user's media layers with their assets, remembered by the page. */
export class UserMediaMemory {
  layers: TimelineLayer[] = []
  assets: CompositionAsset[] = []

  /** Every user media layer of the composition not yet remembered. */
  remember(composition: OneSentenceComposition) {
    for (const layer of composition.timelineLayers) {
      if (!isUserMediaLayer(layer, composition.assets)) continue
      const known = this.layers.findIndex((entry) => entry.id === layer.id)
      if (known >= 0) this.layers[known] = cloneDeep(layer)
      else this.layers.push(cloneDeep(layer))
      const asset = composition.assets.find((entry) => entry.id === layer.assetId)!
      if (!this.assets.some((entry) => entry.id === asset.id)) this.assets.push(cloneDeep(asset))
    }
  }

  /** A layer forgotten, with the assets no remembered layer uses any more. */
  forget(layerId: string) {
    this.layers = this.layers.filter((layer) => layer.id !== layerId)
    const used = new Set(this.layers.map((layer) => layer.assetId))
    this.assets = this.assets.filter((asset) => used.has(asset.id))
  }

  has(layerId: string) {
    return this.layers.some((layer) => layer.id === layerId)
  }

  /** The remembered media put back into a (rebuilt) composition, in place. */
  restoreInto(composition: OneSentenceComposition): boolean {
    for (const asset of this.assets) if (!composition.assets.some((entry) => entry.id === asset.id)) composition.assets.push(cloneDeep(asset))
    let added = false
    for (const layer of this.layers) {
      if (composition.timelineLayers.some((entry) => entry.id === layer.id)) continue
      const { width, height } = layer.rect
      const rect = { x: Math.round((composition.canvas.width - width) / 2), y: Math.round((composition.canvas.height - height) / 2) }
      composition.timelineLayers.push({ ...cloneDeep(layer), rect: { ...layer.rect, ...rect } })
      added = true
    }
    if (added) {
      closeUpAfterSource(composition)
      composition.duration = round3(Math.max(composition.duration, ...this.layers.map((layer) => layer.end)))
    }
    return added
  }
}

/**
 * A composition replacing another keeps the old one's hand-made layers
 * (neither template layers nor user media) that the new one lacks, with the
 * states of their tracks.
 */
export function carryOverLayers(previous: OneSentenceComposition | null, next: OneSentenceComposition, memory: UserMediaMemory) {
  if (!previous) return
  const known = new Set(next.timelineLayers.map((layer) => layer.id))
  const carried = previous.timelineLayers.filter((layer) =>
    !layer.id.startsWith('template_') && !memory.has(layer.id) && !isUserMediaLayer(layer, previous.assets) && layer.id !== SOURCE_VIDEO_LAYER_ID && !known.has(layer.id))
  if (!carried.length) return
  next.timelineLayers.push(...cloneDeep(carried))
  const states = { ...(next.trackStates ?? {}) }
  for (const layer of carried) {
    const track = trackOf(layer)
    const state = previous.trackStates?.[track]
    if (state && !states[track]) states[track] = cloneDeep(state)
  }
  next.trackStates = states
  next.duration = round3(Math.max(next.duration, ...carried.map((layer) => layer.end)))
}

// ---------------------------------------------------------------- the source video's length and the timeline's

export interface SourceLengthState {
  /** The stored source duration (0 while unknown). */
  sourceDuration: number
  /** The page's own length of the timeline, whole seconds. */
  pageLength: number
  playhead: number
}

const SOURCE_ASSETS = ['asset_source_timeline_video', 'asset_source_video']

/**
 * The source video's length learnt (d seconds, from its metadata): the
 * stored duration and the page's length grow to it, a playhead past it goes
 * back to the start. The source video layer is stretched to d when it is
 * shorter or still at a guessed length (0.5 s, or the length known before),
 * and never runs past d. Main-track layers behind the source close up to its
 * new end.
 */
export function sourceLengthKnown(
  state: SourceLengthState, composition: OneSentenceComposition | null, duration: number,
): { state: SourceLengthState; composition: OneSentenceComposition | null } {
  const d = Math.max(0.5, finite(duration, 0.5))
  const larger = Math.max(finite(state.sourceDuration, 0), d)
  const next: SourceLengthState = {
    sourceDuration: larger,
    pageLength: Math.max(finite(state.pageLength, 0), Math.ceil(d)),
    playhead: state.playhead > d ? 0 : state.playhead,
  }
  if (!composition) return { state: next, composition }
  const copy = cloneDeep(composition)
  for (const asset of copy.assets) if (SOURCE_ASSETS.includes(asset.id)) asset.duration = larger
  const source = copy.timelineLayers.find((layer) => layer.id === SOURCE_VIDEO_LAYER_ID)
  if (source) {
    const length = source.end - source.start
    const untrimmed = Math.abs(length - 0.5) <= 0.05 || Math.abs(length - larger) <= 0.05 || length < d
    const end = untrimmed ? source.start + d : Math.min(source.end, source.start + d)
    source.end = round3(Math.max(end, source.start + 0.1))
    closeUpAfterSource(copy)
  }
  copy.duration = round3(Math.max(copy.duration, d, ...copy.timelineLayers.map((layer) => layer.end)))
  return { state: next, composition: copy }
}

/** Where something appended after everything starts: past the source video, the main track and every sound event. */
export function appendTime(composition: OneSentenceComposition): number {
  const source = composition.timelineLayers.find((layer) => layer.id === SOURCE_VIDEO_LAYER_ID)
  const main = composition.timelineLayers.filter((layer) => isMainTrack(trackOf(layer)))
  const events = (composition.manualTimelineEvents ?? []) as { time?: number; duration?: number }[]
  return round3(Math.max(0, source?.end ?? 0, ...main.map((layer) => layer.end),
    ...events.map((event) => finite(event.time, 0) + Math.max(0.1, finite(event.duration, 0)))))
}

/** A start on a track moved past every layer (but `exceptId`) that [start, start + length] would overlap. */
export const clearStartOnTrack = (composition: OneSentenceComposition, trackId: string, start: number, length: number, exceptId?: string) =>
  firstFreeStart(layersOnTrack(composition, trackId, exceptId), start, length)

/** How long the timeline is drawn. */
export function timelineLength(input: {
  composition: OneSentenceComposition | null
  sourceDuration?: number
  hasPreview?: boolean
  hasSpec?: boolean
  ownLength?: number
  previewLength?: number
  chosenLength?: number
}): number {
  const layers = input.composition?.timelineLayers ?? []
  const source = layers.find((layer) => layer.id === SOURCE_VIDEO_LAYER_ID)
  const sourceEnd = source ? (source.end > 0 ? source.end : Math.max(0, finite(input.sourceDuration, 0))) : 0
  // A talk video alone, before any spec or preview: the timeline is as long as the video.
  if (source && sourceEnd > 0 && layers.length === 1 && !input.hasPreview && !input.hasSpec) return Math.max(0.5, sourceEnd)
  return Math.max(0.5, finite(input.ownLength, 0), sourceEnd, finite(input.composition?.duration, 0), finite(input.previewLength, 0), finite(input.chosenLength, 0))
}
