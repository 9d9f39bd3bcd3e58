import { describe, expect, it, vi } from 'vitest'
import {
  audioStatus, CardSoundClock, createPreviewAudio, createSoundResolver, eventHeard, eventLevel, fadeEnvelope, soundPosition, toggledMute, trackList, withVolume,
} from './previewAudio'
import type { SoundEvent } from '@/one-sentence/export/exportFlow'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'

const manual = (patch: Partial<SoundEvent> = {}): SoundEvent => ({
  id: 'm1', targetId: '', targetType: 'manual', trigger: 'enter', time: 1, offset: 0, soundId: 'ding', volume: 100, intensity: 'standard', sourceType: 'local', duration: 2, ...patch,
})
const card = (id: string, time: number): SoundEvent => ({ ...manual({ id, time, targetType: 'card', duration: 0.4 }) })

describe('preview volume', () => {
  it('mutes at volume 0 and unmutes back to full', () => {
    const silent = withVolume({ volume: 60, muted: false }, 0)
    expect(silent).toEqual({ volume: 0, muted: true })
    expect(toggledMute(silent)).toEqual({ volume: 100, muted: false })
    expect(toggledMute({ volume: 40, muted: true })).toEqual({ volume: 40, muted: false })
  })
})

describe('event level', () => {
  it('follows the fades: half way into a 0.5 s fade-in is half the level, a long fade-out is clamped to the event', () => {
    expect(eventLevel(manual({ fadeIn: 0.5 }), 0.25, 1)).toBeCloseTo(0.5)
    expect(eventLevel(manual({ fadeIn: 0.5, volume: 80 }), 0.25, 0.5)).toBeCloseTo(0.2)
    // fadeOut 5 on a 2 s event fades over the whole 2 s.
    expect(fadeEnvelope(0, 2, 0, 5)).toBeCloseTo(1)
    expect(fadeEnvelope(1, 2, 0, 5)).toBeCloseTo(0.5)
    expect(fadeEnvelope(1.5, 2, 0, 5)).toBeCloseTo(0.25)
    expect(eventLevel(manual({ volume: Number.NaN }), 1, 1)).toBe(0)
    expect(eventLevel(manual({ volume: 250 }), 1, 1)).toBe(1)
  })

  it('loops a short sound over a longer event', () => {
    const event = manual({ time: 3, duration: 2, offset: 0 })
    expect(soundPosition(event, 3.1, 0.4)).toBeCloseTo(0.1)
    expect(soundPosition(event, 3.4, 0.4)).toBeCloseTo(0)
    expect(soundPosition(event, 3.5, 0.4)).toBeCloseTo(0.1)
    expect(soundPosition(event, 4.85, 0.4)).toBeCloseTo(0.25)
    // A sound as long as the event plays straight through.
    expect(soundPosition(event, 4.5, 3)).toBeCloseTo(1.5)
    expect(soundPosition({ ...event, offset: 0.5 }, 4, 5)).toBeCloseTo(1.5)
  })

  it('is silent on a muted track, and off the solo track while another is solo', () => {
    const state = (trackStates: Record<string, unknown>) => ({ playing: true, level: 1, tracks: trackList({ trackStates } as unknown as OneSentenceComposition) })
    const on1 = manual({ trackId: 'audio_track_1' })
    const on2 = manual({ trackId: 'audio_track_2' })
    expect(eventHeard(on1, 1.5, state({}))).toBe(true)
    expect(eventHeard(on1, 1.5, state({ audio_track_1: { muted: true } }))).toBe(false)
    expect(eventHeard(on1, 1.5, state({ audio_track_2: { solo: true } }))).toBe(false)
    expect(eventHeard(on2, 1.5, state({ audio_track_2: { solo: true } }))).toBe(true)
    expect(eventHeard(on1, 1.5, state({ audio_track_1: { visible: false } }))).toBe(false)
    expect(eventHeard(on1, 3, state({}))).toBe(false)
    expect(eventHeard(on1, 1.5, { ...state({}), level: 0 })).toBe(false)
  })
})

describe('card sounds', () => {
  it('fire once as the clock passes them, and again after a seek back', () => {
    const clock = new CardSoundClock()
    const events = [card('a', 3.5), card('b', 6), card('c', 9.9)]
    const fired: string[] = []
    for (let t = 3; t <= 10.001; t += 0.05) fired.push(...clock.tick(t, events, []).map((event) => event.id))
    expect(fired).toEqual(['a', 'b', 'c'])
    expect(clock.tick(3, events, [])).toEqual([])
    const again: string[] = []
    for (let t = 3.05; t <= 10.001; t += 0.05) again.push(...clock.tick(t, events, []).map((event) => event.id))
    expect(again).toEqual(['a', 'b', 'c'])
  })

  it('skip manual events and silent tracks, and only move while paused', () => {
    const clock = new CardSoundClock()
    const events = [manual({ time: 1 }), { ...card('muted', 1), trackId: 'main_visual_track' }, card('later', 2)]
    expect(clock.tick(1, events, [{ id: 'main_visual_track', muted: true }])).toEqual([])
    expect(clock.tick(1.9, events, [], false)).toEqual([])
    expect(clock.tick(2.02, events, []).map((event) => event.id)).toEqual(['later'])
  })
})

describe('sound files', () => {
  const deps = (overrides: Partial<Parameters<typeof createSoundResolver>[0]> = {}) => ({
    invoke: vi.fn(async () => ({ filePath: '/res/sound-effects/ding.wav' })),
    convertFileSrc: (path: string) => `asset://localhost/${path}`,
    resourceDir: async () => '/res',
    exists: vi.fn(async (path: string) => path === '/res/resources/sound-effects/pop.wav'),
    ...overrides,
  })

  it('uses addresses and absolute paths as they are, asks the back end otherwise, and caches', async () => {
    const d = deps()
    const resolve = createSoundResolver(d)
    expect(await resolve({ filePath: 'https://x/a.mp3', soundId: 'a' })).toBe('https://x/a.mp3')
    expect(await resolve({ filePath: '/home/u/a.wav', soundId: 'a' })).toBe('asset://localhost//home/u/a.wav')
    expect(await resolve({ soundId: 'ding' })).toBe('asset://localhost//res/sound-effects/ding.wav')
    await resolve({ soundId: 'ding' })
    expect(d.invoke).toHaveBeenCalledTimes(1)
    expect(d.invoke).toHaveBeenCalledWith('resolve_one_sentence_sound_effect_file_path', { filePath: 'resources\\sound-effects\\ding.wav' })
  })

  it('looks in the resource folder when the back end fails, then takes the path itself', async () => {
    const resolve = createSoundResolver(deps({ invoke: vi.fn(async () => { throw new Error('音效文件不存在或不可访问') }) }))
    expect(await resolve({ soundId: 'pop' })).toBe('asset://localhost//res/resources/sound-effects/pop.wav')
    expect(await resolve({ filePath: 'sounds/x.wav', soundId: 'x' })).toBe('asset://localhost/sounds/x.wav')
  })
})

describe('audio status line', () => {
  it('reads the tracks, the metadata and the scene preview', () => {
    expect(audioStatus(null, false)).toBe('未找到播放器')
    expect(audioStatus({ audioTracks: { length: 2 } } as never, false)).toBe('检测到 2 条音轨')
    expect(audioStatus({ audioTracks: { length: 0 } } as never, false)).toBe('未检测到音轨')
    expect(audioStatus({ duration: 4 } as never, false)).toBe('浏览器无法直接检测音轨，请用音量测试')
    expect(audioStatus({ duration: Number.NaN } as never, false)).toBe('等待视频元数据')
    expect(audioStatus(null, true)).toBe('动态画面独立运行，父级视频负责声音')
  })
})

class FakeAudio extends EventTarget {
  paused = true
  currentTime = 0
  duration = 0.4
  volume = 1
  preload = ''
  dataset: Record<string, string> = {}
  private source = ''
  get src() { return this.source }
  set src(value: string) { this.source = value }
  getAttribute() { return this.source }
  removeAttribute() { this.source = '' }
  load() { queueMicrotask(() => this.dispatchEvent(new Event('loadedmetadata'))) }
  play() { this.paused = false; return Promise.resolve() }
  pause() { this.paused = true }
  remove() {}
}

describe('preview audio players', () => {
  it('plays the solo track, keeps the others paused, and stops everything on leaving', async () => {
    const composition = {
      duration: 10, shots: [], timelineLayers: [], assets: [],
      trackStates: { audio_track_2: { solo: true } },
      manualTimelineEvents: [
        { ...manual({ id: 'one', trackId: 'audio_track_1', time: 0 }) },
        { ...manual({ id: 'two', trackId: 'audio_track_2', time: 0, fadeIn: 1 }) },
      ],
    } as unknown as OneSentenceComposition
    const made: FakeAudio[] = []
    let t = 0.5
    const audio = createPreviewAudio({
      composition: () => composition, time: () => t, playing: () => true, level: () => 1, sourceLayerId: () => '', browsingRendered: () => false,
      resolve: async (event) => `asset://localhost/${event.id}.wav`, createAudio: () => { const a = new FakeAudio(); made.push(a); return a as unknown as HTMLAudioElement },
      report: () => undefined,
    })
    audio.sync()
    await new Promise((resolve) => setTimeout(resolve, 0))
    const { events } = audio.players()
    expect(events.has('one')).toBe(false)
    const two = events.get('two')!.audio as unknown as FakeAudio
    expect(two.paused).toBe(false)
    expect(two.volume).toBeCloseTo(0.5)
    // The player drifted (it does not loop by itself): the sync puts it back.
    two.currentTime = 0.9
    t = 1.3
    audio.sync()
    // 0.4 s sound looping: 1.3 s into the event is 0.1 s into the sound.
    expect(two.currentTime).toBeCloseTo(0.1)
    audio.dispose()
    expect(two.paused).toBe(true)
    expect(two.currentTime).toBe(0)
    expect(audio.players().events.size).toBe(0)
  })
})
