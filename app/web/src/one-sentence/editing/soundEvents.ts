// Manual sound events of the sound timeline (library effects, favourites and
// the user's audio files on audio tracks) and the favourite sounds kept in
// local storage. The records are the export's sound events, so the export and
// the preview audio read exactly what is edited here.
import { clamp } from 'lodash-es'
import { BUILTIN_SOUND_EFFECTS, soundEventTrackId, type SoundEvent } from '@/one-sentence/export/exportFlow'
import { round2, round3, type OneSentenceComposition } from '@/one-sentence/composition/schema'
import { fileUrlToPath } from '@/shared/mediaPaths'
import { freeTrack, isAudioTrack as isAudioTrackId, isTrackLocked as isLocked, LOCKED_MESSAGE, trackNumber } from './timeline'

export const AUDIO_TRACK_PREFIX = 'audio_track_'
export const FIRST_AUDIO_TRACK = `${AUDIO_TRACK_PREFIX}1`
export const LOCKED_TRACK_MESSAGE = LOCKED_MESSAGE
export const FAVORITES_KEY = 'one-sentence-video-sound-favorites-v1'
export const MAX_FAVORITES = 60
export const FAVORITE_AUDIO_FILTER = { name: 'Audio', extensions: ['mp3', 'wav', 'm4a', 'aac', 'flac'] }

export interface SoundChoice {
  id: string
  name: string
  scene?: string
  sourceType: string
  filePath?: string
  duration?: number
}

export interface FavoriteSound {
  id: string
  name: string
  scene: '我的收藏'
  sourceType: 'local'
  filePath: string
}

const finite = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const positive = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value > 0
const hex4 = () => Math.floor(Math.random() * 0x10000).toString(16).padStart(4, '0')
export const manualEventId = (now = Date.now()) => `manual-sfx-${now}-${hex4()}`

export const isAudioTrack = (trackId: string | undefined) => !!trackId && isAudioTrackId(trackId)
export const audioTrackNumber = (trackId: string) => (isAudioTrack(trackId) ? trackNumber(trackId) : 0)
const trackOfEvent = (event: Pick<SoundEvent, 'trackId' | 'targetType'>) => soundEventTrackId({ ...event, targetType: event.targetType ?? 'manual' } as SoundEvent)

/** A new manual event (the sound's path already resolved). */
export function manualSoundEvent(sound: SoundChoice, time: number, trackId: string, length: number, now = Date.now()): SoundEvent {
  const limit = Math.max(0, finite(length, 0))
  const at = clamp(finite(time, 0), 0, limit)
  const effect = BUILTIN_SOUND_EFFECTS.find((entry) => entry.id === sound.id)
  const own = effect?.duration ?? (positive(sound.duration) ? sound.duration! : 8)
  return {
    id: manualEventId(now), name: sound.name, targetId: 'manual', targetType: 'manual', trigger: 'enter',
    time: at, offset: 0, soundId: sound.id, sourceType: sound.sourceType, filePath: sound.filePath,
    duration: Math.min(own, Math.max(0.5, limit - at)), trackId, volume: 45, fadeIn: 0, fadeOut: 0, intensity: 'standard',
  }
}

/** A patch merged and every field brought back into its range. */
export function updateManualEvent(event: SoundEvent, patch: Partial<SoundEvent>, length: number): SoundEvent {
  const limit = Math.max(0, finite(length, 0))
  const next = { ...event, ...patch }
  next.time = clamp(finite(next.time, 0), 0, limit)
  next.duration = clamp(finite(next.duration, 0.5), 0.1, Math.max(0.1, limit - next.time))
  next.offset = Math.max(0, finite(next.offset, 0))
  next.volume = positive(next.volume) ? Math.min(100, next.volume) : 0
  const fade = (value: unknown) => (positive(value) ? round2(Math.min(value as number, Math.max(0.1, next.duration))) : 0)
  next.fadeIn = fade(next.fadeIn)
  next.fadeOut = fade(next.fadeOut)
  return next
}

export function duplicateManualEvent(event: SoundEvent, length: number, now = Date.now()): SoundEvent {
  const duration = Math.max(0.1, finite(event.duration, 0.5))
  return { ...event, id: manualEventId(now), duration, time: Math.max(0, Math.min(length - duration, finite(event.time, 0) + 0.3)) }
}

export const isTrackLocked = (composition: Pick<OneSentenceComposition, 'trackStates'> | null | undefined, trackId: string) =>
  !!composition && isLocked(composition as OneSentenceComposition, trackId)

/** Removing refuses events on a locked track. */
export function removeManualEvent(events: SoundEvent[], id: string, composition?: Pick<OneSentenceComposition, 'trackStates'> | null): { ok: boolean; events: SoundEvent[]; message?: string } {
  const event = events.find((entry) => entry.id === id)
  if (!event) return { ok: false, events }
  if (isTrackLocked(composition, trackOfEvent(event))) return { ok: false, events, message: LOCKED_TRACK_MESSAGE }
  return { ok: true, events: events.filter((entry) => entry.id !== id) }
}

const spanOf = (event: SoundEvent) => ({ start: finite(event.time, 0), end: finite(event.time, 0) + Math.max(0.1, finite(event.duration, 0.5)) })

/** The audio track for [start, end]: the asked one when free, else the first free one, else a new one. */
export function freeAudioTrack(events: SoundEvent[], start: number, end: number, wanted?: string): string {
  const track = isAudioTrack(wanted) ? wanted! : FIRST_AUDIO_TRACK
  const spansOn = (id: string) => events.filter((event) => trackOfEvent(event) === id).map(spanOf)
  return freeTrack('audio', track, { start, end }, spansOn, events.map(trackOfEvent))
}

export interface AudioPlacement {
  event: SoundEvent
  end: number
  /** The page's chosen length grows to this (whole seconds). */
  pageLength: number
}

/** A dropped or picked audio file on the sound timeline. */
export function placeAudio(
  events: SoundEvent[], audio: { id: string; name: string; filePath: string; duration?: number; sourceType: 'system' | 'local' },
  options: { start?: number; playhead: number; trackId?: string; pageLength: number; now?: number },
): AudioPlacement {
  const start = Math.max(0, finite(options.start, finite(options.playhead, 0)))
  const length = Math.max(0.5, positive(audio.duration) ? audio.duration! : 8)
  const end = round3(start + length)
  const trackId = freeAudioTrack(events, start, end, options.trackId)
  const event: SoundEvent = {
    id: manualEventId(options.now), name: audio.name, targetId: 'manual', targetType: 'manual', trigger: 'enter',
    time: round3(start), offset: 0, soundId: audio.id, sourceType: audio.sourceType, filePath: audio.filePath,
    duration: round3(length), trackId, volume: 45, fadeIn: 0, fadeOut: 0, intensity: 'standard',
  }
  ;(event as SoundEvent & { scene?: string }).scene = '音频素材'
  return { event, end, pageLength: Math.max(finite(options.pageLength, 0), Math.ceil(end)) }
}

// ---------------------------------------------------------------- favourites

const isFavorite = (value: unknown): value is FavoriteSound => {
  if (!value || typeof value !== 'object') return false
  const entry = value as Record<string, unknown>
  return [entry.id, entry.name, entry.filePath].every((field) => typeof field === 'string' && field.trim() !== '')
}

/** The stored favourites; anything that is not the expected JSON array loads as none. */
export function parseFavorites(text: string | null): FavoriteSound[] {
  if (!text) return []
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return []
  }
  if (!Array.isArray(value)) return []
  return value.filter(isFavorite).slice(0, MAX_FAVORITES).map((entry) => ({ id: entry.id, name: entry.name, scene: '我的收藏', sourceType: 'local', filePath: entry.filePath }))
}

export function loadFavorites(storage: Pick<Storage, 'getItem'> = localStorage): FavoriteSound[] {
  try {
    return parseFavorites(storage.getItem(FAVORITES_KEY))
  } catch {
    return []
  }
}

export function storeFavorites(list: FavoriteSound[], storage: Pick<Storage, 'setItem'> = localStorage) {
  try {
    storage.setItem(FAVORITES_KEY, JSON.stringify(list.slice(0, MAX_FAVORITES)))
  } catch {
    // A full or unavailable storage keeps the list for this session only.
  }
}

const fileNameOf = (path: string) => path.split(/[\\/]/).pop() || ''

/** A picked file first in the list (replacing one with the same path), at most 60 kept. */
export function addFavorite(list: FavoriteSound[], picked: string, now = Date.now()): { list: FavoriteSound[]; favorite: FavoriteSound } {
  const filePath = fileUrlToPath(picked)
  const favorite: FavoriteSound = { id: `local-${now}`, name: fileNameOf(filePath) || '本地音效', scene: '我的收藏', sourceType: 'local', filePath }
  return { favorite, list: [favorite, ...list.filter((entry) => entry.filePath !== filePath)].slice(0, MAX_FAVORITES) }
}

export const removeFavorite = (list: FavoriteSound[], id: string) => list.filter((entry) => entry.id !== id)

/** A sound's name: built-in, favourite, a manual event's, the file name, else "手动音效". */
export function soundLabel(soundId: string, filePath: string | undefined, favorites: FavoriteSound[], events: SoundEvent[]): string {
  return BUILTIN_SOUND_EFFECTS.find((effect) => effect.id === soundId)?.name
    ?? favorites.find((entry) => entry.id === soundId)?.name
    ?? events.find((event) => event.soundId === soundId && event.name)?.name
    ?? (filePath ? fileNameOf(filePath) || undefined : undefined)
    ?? '手动音效'
}

/** Where an event sits on its lane, in percent. */
export const lanePercent = (time: number, length: number) => clamp((finite(time, 0) / Math.max(0.001, length)) * 100, 0, 100)

/** A drag on a lane: the time under the pointer from where the drag began. */
export function dragTime(drag: { startTime: number; startX: number; width: number }, x: number, length: number) {
  return drag.startTime + ((x - drag.startX) / Math.max(1, drag.width)) * length
}

/** The pre-export problems of the manual events. */
export function manualEventChecks(events: SoundEvent[]): string[] {
  const problems: string[] = []
  for (const event of events) {
    const name = event.name || event.soundId || event.id
    const path = String(event.filePath ?? '').trim()
    if (event.sourceType === 'local' && !path) problems.push(`音频片段「${name}」缺少本地文件路径`)
    if (/^blob:/i.test(path)) problems.push(`音频片段「${name}」仍是临时地址`)
    if (!positive(event.duration)) problems.push(`音频片段「${name}」时长无效`)
  }
  return problems
}
