// The sounds the page itself plays under its preview, so that what the user
// hears follows the timeline before anything is exported: the manual sound
// events of the audio tracks, the card sounds of the shots as the clock
// passes them, and the own sound of video layers other than the source
// video. Levels follow the tracks' mute and solo states and the preview
// volume; the rules are pure functions, the controller below owns the
// audio players.
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import {
  allSoundEvents, BUILTIN_SOUND_EFFECTS, isTimelineTrackAudible, soundEventTrackId, type ShotLike, type SoundEvent, type TrackState,
} from '@/one-sentence/export/exportFlow'

type Dict = Record<string, any>
const dict = (value: unknown): Dict => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Dict) : {})
const num = (value: unknown, fallback = 0) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const round2 = (value: number) => Math.round(value * 100) / 100

// ---------------------------------------------------------------- volume

export interface PreviewVolume {
  /** Percent, 0..100. */
  volume: number
  muted: boolean
}

export const effectiveLevel = (state: PreviewVolume) => (state.muted ? 0 : clamp(num(state.volume) / 100, 0, 1))

/** Setting the volume to 0 mutes as well. */
export function withVolume(state: PreviewVolume, volume: number): PreviewVolume {
  const next = clamp(Math.round(num(volume)), 0, 100)
  return { volume: next, muted: next === 0 || state.muted }
}

/** Unmuting from volume 0 brings the volume back to 100. */
export function toggledMute(state: PreviewVolume): PreviewVolume {
  if (state.muted) return { volume: state.volume > 0 ? state.volume : 100, muted: false }
  return { ...state, muted: true }
}

// ---------------------------------------------------------------- events

/** A manual event's length: its duration, 0.5 s when missing, at least 0.1 s. */
export const eventLength = (event: Pick<SoundEvent, 'duration'>) => Math.max(0.1, num(event.duration) > 0 ? num(event.duration) : 0.5)

const fadeOf = (value: unknown, length: number) => (num(value) > 0 ? round2(clamp(num(value), 0, length)) : 0)

/** The fade envelope at p seconds into an event of length L. */
export function fadeEnvelope(p: number, length: number, fadeIn: unknown, fadeOut: unknown): number {
  const L = Math.max(0.1, length)
  const fin = fadeOf(fadeIn, L)
  const fout = fadeOf(fadeOut, L)
  let envelope = 1
  if (fin > 0 && p < fin) envelope = Math.min(envelope, p / fin)
  if (fout > 0 && L - p < fout) envelope = Math.min(envelope, (L - p) / fout)
  return clamp(envelope, 0, 1)
}

/** An event's level p seconds in: its volume times the fades times the preview level. */
export function eventLevel(event: Pick<SoundEvent, 'volume' | 'duration' | 'fadeIn' | 'fadeOut'>, p: number, level: number): number {
  const volume = num(event.volume) > 0 ? Math.min(100, num(event.volume)) : 0
  return clamp((volume / 100) * fadeEnvelope(p, eventLength(event), event.fadeIn, event.fadeOut) * level, 0, 1)
}

/**
 * Where in its sound an event is at preview time t. A sound shorter than the
 * event loops: the position wraps over the part after the offset.
 */
export function soundPosition(event: Pick<SoundEvent, 'time' | 'offset' | 'duration'>, t: number, soundDuration: number): number {
  const offset = Math.max(0, num(event.offset))
  const into = Math.max(0, t - num(event.time))
  const usable = num(soundDuration) - offset
  if (usable > 0.05 && usable < eventLength(event)) {
    const wrapped = into % usable
    // A whole number of loops lands on the start, not a hair before its end.
    return offset + (usable - wrapped < 1e-6 ? 0 : wrapped)
  }
  return offset + into
}

/** The tracks of the composition as the audible rule reads them. */
export function trackList(composition: OneSentenceComposition | null): TrackState[] {
  return Object.entries(dict(composition?.trackStates)).map(([id, state]) => ({
    id, solo: !!dict(state).solo, muted: !!dict(state).muted, hidden: dict(state).visible === false,
  }))
}

/** Card events of the shots and the manual events of the audio tracks. */
export function previewSoundEvents(composition: OneSentenceComposition | null): SoundEvent[] {
  if (!composition) return []
  const manual = (Array.isArray(composition.manualTimelineEvents) ? composition.manualTimelineEvents : [])
    .filter((event) => event && typeof event === 'object' && typeof (event as Dict).id === 'string')
    .map((event) => ({ ...(event as Dict), targetType: 'manual' }) as SoundEvent)
  return allSoundEvents((composition.shots ?? []) as ShotLike[], manual, num(composition.duration))
}

export const isManual = (event: SoundEvent) => event.targetType === 'manual'

/** Whether a manual event is heard at t. */
export function eventHeard(event: SoundEvent, t: number, state: { playing: boolean; level: number; tracks: TrackState[] }): boolean {
  if (!state.playing || !(state.level > 0)) return false
  const start = num(event.time)
  if (!(t >= start && t < start + eventLength(event))) return false
  return isTimelineTrackAudible(soundEventTrackId(event), state.tracks)
}

export const eventName = (event: Pick<SoundEvent, 'name' | 'soundId'>) => event.name?.trim() || event.soundId?.trim() || '未命名音频'

/**
 * Card sounds fire once as the clock passes them. A jump back of more than
 * 0.2 s forgets what fired, so replaying a stretch plays its sounds again.
 */
export class CardSoundClock {
  private previous: number | null = null
  private fired = new Set<string>()

  /** One clock tick at time a; answers the card events to play now. */
  tick(a: number, events: SoundEvent[], tracks: TrackState[], playing = true): SoundEvent[] {
    if (this.previous !== null && a < this.previous - 0.2) {
      this.fired.clear()
      this.previous = a
    }
    const from = (this.previous ?? a) - 0.03
    this.previous = a
    // While paused the clock only moves; nothing plays and nothing counts as played.
    if (!playing) return []
    const due = events.filter(
      (event) => !isManual(event) && !this.fired.has(event.id) && num(event.time) >= from && num(event.time) <= a + 0.08 && isTimelineTrackAudible(soundEventTrackId(event), tracks),
    )
    for (const event of due) this.fired.add(event.id)
    return due
  }

  reset() {
    this.previous = null
    this.fired.clear()
  }
}

export const cardSoundLevel = (event: Pick<SoundEvent, 'volume'>, level: number) => Math.min(1, (num(event.volume, 35) / 100) * level)

// ---------------------------------------------------------------- video layer sound

export interface VideoSound {
  layerId: string
  src: string
  start: number
  end: number
}

/** Video layers whose own sound the preview plays (the source video's sound is the player's). */
export function videoLayerSounds(composition: OneSentenceComposition | null, sourceLayerId: string, tracks: TrackState[]): VideoSound[] {
  if (!composition) return []
  const assets = Array.isArray(composition.assets) ? composition.assets : []
  const sounds: VideoSound[] = []
  for (const layer of composition.timelineLayers ?? []) {
    if ((layer.type !== 'video' && layer.type !== 'avatar_pip') || layer.visible === false || layer.audioLinked !== true) continue
    if (layer.id === sourceLayerId) continue
    if (!isTimelineTrackAudible(String(layer.trackId ?? ''), tracks)) continue
    const asset = dict(assets.find((entry) => entry.id === (layer as TimelineLayer).assetId))
    const src = [asset.previewSrc, asset.src].find((value) => typeof value === 'string' && value.trim()) as string | undefined
    if (!src) continue
    const start = Math.max(0, num(layer.start))
    sounds.push({ layerId: layer.id, src: src.trim(), start, end: Math.max(start + 0.05, num(layer.end, start)) })
  }
  return sounds
}

// ---------------------------------------------------------------- sound files

export interface SoundResolverDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>
  convertFileSrc: (path: string) => string
  resourceDir: () => Promise<string>
  exists: (path: string) => Promise<boolean>
}

const PLAYABLE_URL = /^(https?:|asset:|blob:|data:)/i
const ABSOLUTE_PATH = /^(\/|[a-zA-Z]:[\\/]|\\\\)/

function soundFileName(reference: string): string {
  const slashed = reference.replace(/\\/g, '/')
  for (const marker of ['/sound-effects/', 'resources/sound-effects/']) {
    const at = slashed.lastIndexOf(marker)
    if (at >= 0) return slashed.slice(at + marker.length)
  }
  return slashed.split('/').pop() ?? ''
}

/** Finds the address of an event's sound; answers are kept per sound id and path. */
export function createSoundResolver(deps: SoundResolverDeps) {
  const cache = new Map<string, Promise<string>>()
  async function resolve(event: Pick<SoundEvent, 'filePath' | 'soundId'>): Promise<string> {
    const builtin = BUILTIN_SOUND_EFFECTS.find((effect) => effect.id === event.soundId)
    const reference = (event.filePath?.trim() || (builtin ? `resources\\sound-effects\\${builtin.file}` : '')).trim()
    if (!reference) return ''
    if (PLAYABLE_URL.test(reference)) return reference
    if (ABSOLUTE_PATH.test(reference)) return deps.convertFileSrc(reference)
    try {
      const reply = dict(await deps.invoke('resolve_one_sentence_sound_effect_file_path', { filePath: reference }))
      if (typeof reply.filePath === 'string' && reply.filePath) return deps.convertFileSrc(reply.filePath)
      if (typeof reply.fileUrl === 'string' && reply.fileUrl) return reply.fileUrl
    } catch {
      // The back end does not know it: look in the resource folder below.
    }
    const name = soundFileName(reference)
    const folder = (await deps.resourceDir().catch(() => '')).replace(/[\\/]+$/, '')
    if (folder && name) {
      for (const candidate of [`${folder}/sound-effects/${name}`, `${folder}/resources/sound-effects/${name}`]) {
        if (await deps.exists(candidate).catch(() => false)) return deps.convertFileSrc(candidate)
      }
    }
    return deps.convertFileSrc(reference)
  }
  return (event: Pick<SoundEvent, 'filePath' | 'soundId'>) => {
    const key = `${event.soundId ?? ''}\n${event.filePath ?? ''}`
    let answer = cache.get(key)
    if (!answer) {
      answer = resolve(event)
      cache.set(key, answer)
      // A failed look-up is tried again next time.
      answer.catch(() => cache.delete(key))
    }
    return answer
  }
}

// ---------------------------------------------------------------- audio status

/** The player's audio status line. */
export function audioStatus(player: HTMLMediaElement | null | undefined, sceneOverVideo: boolean): string {
  if (sceneOverVideo) return '动态画面独立运行，父级视频负责声音'
  if (!player) return '未找到播放器'
  const tracks = (player as HTMLMediaElement & { audioTracks?: { length: number } }).audioTracks
  if (tracks && typeof tracks.length === 'number') return tracks.length > 0 ? `检测到 ${tracks.length} 条音轨` : '未检测到音轨'
  if (Number.isFinite(player.duration) && player.duration > 0) return '浏览器无法直接检测音轨，请用音量测试'
  return '等待视频元数据'
}

// ---------------------------------------------------------------- the players

export interface PreviewAudioOptions {
  composition: () => OneSentenceComposition | null
  time: () => number
  playing: () => boolean
  level: () => number
  /** The source video layer, whose sound the player itself plays. */
  sourceLayerId: () => string
  /** A rendered video is being browsed: its own sound is what plays. */
  browsingRendered: () => boolean
  /** The sound events to play; by default the composition's card and manual events. */
  events?: () => SoundEvent[]
  resolve: (event: SoundEvent) => Promise<string>
  createAudio: () => HTMLAudioElement
  report: (message: string) => void
}

interface EventPlayer {
  audio: HTMLAudioElement
  ready: boolean
  failed: boolean
  src: string
}

const RESYNC = 0.3

/** The page's preview sound: call `sync` when the clock, play state or composition change. */
export function createPreviewAudio(options: PreviewAudioOptions) {
  const eventPlayers = new Map<string, EventPlayer>()
  const videoPlayers = new Map<string, HTMLAudioElement>()
  const cards = new CardSoundClock()
  let cardPlayer: HTMLAudioElement | null = null
  let disposed = false

  const events = () => (options.events ? options.events() : previewSoundEvents(options.composition()))

  const pause = (audio: HTMLAudioElement) => {
    if (!audio.paused) audio.pause()
  }
  const play = (audio: HTMLAudioElement, onFail: () => void) => {
    if (!audio.paused) return
    const started = audio.play()
    if (started && typeof started.catch === 'function') started.catch((error: unknown) => {
      // A pause that overtook the start is not a failure.
      if ((error as { name?: string })?.name !== 'AbortError') onFail()
    })
  }

  function playerFor(event: SoundEvent): EventPlayer {
    let player = eventPlayers.get(event.id)
    if (player) return player
    const audio = options.createAudio()
    audio.preload = 'auto'
    audio.dataset.soundEventId = event.id
    audio.dataset.trackId = soundEventTrackId(event)
    player = { audio, ready: false, failed: false, src: '' }
    const created = player
    eventPlayers.set(event.id, player)
    audio.addEventListener('loadedmetadata', () => {
      created.ready = true
      if (!disposed) syncEvents()
    })
    audio.addEventListener('error', () => {
      if (created.failed || !created.src) return
      created.failed = true
      options.report(`轨道音频加载失败：${eventName(event)}`)
    })
    void options.resolve(event).then((src) => {
      if (disposed || eventPlayers.get(event.id) !== created) return
      if (!src) {
        created.failed = true
        options.report(`轨道音频加载失败：${eventName(event)}`)
        return
      }
      created.src = src
      audio.src = src
      audio.load?.()
    }, () => {
      created.failed = true
      options.report(`轨道音频加载失败：${eventName(event)}`)
    })
    return player
  }

  function syncEvents() {
    const manual = events().filter(isManual)
    const known = new Set(manual.map((event) => event.id))
    for (const [id, player] of eventPlayers) {
      if (known.has(id)) continue
      pause(player.audio)
      player.audio.removeAttribute('src')
      player.audio.remove?.()
      eventPlayers.delete(id)
    }
    const t = options.time()
    const state = { playing: options.playing(), level: options.level(), tracks: trackList(options.composition()) }
    for (const event of manual) {
      const heard = eventHeard(event, t, state)
      const existing = eventPlayers.get(event.id)
      if (!heard) {
        if (existing) pause(existing.audio)
        continue
      }
      const player = existing ?? playerFor(event)
      if (!player.ready || player.failed) continue
      const audio = player.audio
      const position = soundPosition(event, t, audio.duration)
      if (Math.abs(audio.currentTime - position) > RESYNC) audio.currentTime = position
      audio.volume = eventLevel(event, t - num(event.time), state.level)
      play(audio, () => options.report(`轨道音频播放失败：${eventName(event)}`))
    }
  }

  function syncVideos() {
    const tracks = trackList(options.composition())
    const sounds = options.browsingRendered() ? [] : videoLayerSounds(options.composition(), options.sourceLayerId(), tracks)
    const wanted = new Set(sounds.map((sound) => sound.layerId))
    for (const [id, audio] of videoPlayers) {
      if (wanted.has(id)) continue
      pause(audio)
      audio.removeAttribute('src')
      audio.remove?.()
      videoPlayers.delete(id)
    }
    const t = options.time()
    const level = options.level()
    for (const sound of sounds) {
      let audio = videoPlayers.get(sound.layerId)
      const inside = t >= sound.start && t < sound.end
      if (!options.playing() || !inside || !(level > 0)) {
        if (audio) pause(audio)
        continue
      }
      // A video is opened for its sound only once it is heard: a composition may hold many.
      if (!audio) {
        audio = options.createAudio()
        audio.preload = 'auto'
        audio.dataset.videoLayerId = sound.layerId
        videoPlayers.set(sound.layerId, audio)
      }
      if (audio.getAttribute('src') !== sound.src) audio.src = sound.src
      const position = t - sound.start
      if (Math.abs(audio.currentTime - position) > RESYNC) audio.currentTime = position
      audio.volume = clamp(level, 0, 1)
      play(audio, () => undefined)
    }
  }

  function tickCards() {
    const due = cards.tick(options.time(), events(), trackList(options.composition()), options.playing())
    const event = due[due.length - 1]
    if (!event) return
    void options.resolve(event).then((src) => {
      if (disposed || !src) return
      if (!cardPlayer) {
        cardPlayer = options.createAudio()
        cardPlayer.dataset.cardSound = 'true'
      }
      cardPlayer.pause()
      cardPlayer.src = src
      cardPlayer.currentTime = 0
      cardPlayer.volume = cardSoundLevel(event, options.level())
      play(cardPlayer, () => undefined)
    }, () => undefined)
  }

  return {
    /** After every clock tick, play or pause change, volume change or edit. */
    sync() {
      if (disposed) return
      syncEvents()
      syncVideos()
      tickCards()
    },
    /** Plays one card sound now (auditioning a shot's sound). */
    async audition(event: SoundEvent) {
      const src = await options.resolve(event)
      if (!src || disposed) return
      if (!cardPlayer) cardPlayer = options.createAudio()
      cardPlayer.src = src
      cardPlayer.currentTime = 0
      cardPlayer.volume = cardSoundLevel(event, options.level() || 1)
      play(cardPlayer, () => undefined)
    },
    /** Leaving the page: every player stops, event players rewind, all are dropped. */
    dispose() {
      disposed = true
      for (const player of eventPlayers.values()) {
        player.audio.pause()
        player.audio.currentTime = 0
        player.audio.remove?.()
      }
      for (const audio of videoPlayers.values()) {
        audio.pause()
        audio.remove?.()
      }
      cardPlayer?.pause()
      cardPlayer?.remove?.()
      eventPlayers.clear()
      videoPlayers.clear()
      cardPlayer = null
      cards.reset()
    },
    players: () => ({ events: eventPlayers, videos: videoPlayers }),
  }
}

/** Auditioning a shot's card sound needs it switched on with an effect. */
export function auditionRefusal(sound: { enabled?: boolean; effect?: string } | null | undefined): string {
  return sound?.enabled && sound.effect && sound.effect !== 'none' ? '' : '请先开启并选择音效'
}
