import { describe, expect, it } from 'vitest'
import {
  applyCardSoundToAll, applyCardSoundToSimilar, cardSoundLabel, cardSoundOf, clearCardSound, dragCardSound, layPresetCardSounds, nudgeCardSoundOffset,
  shotsWithCardSounds, toggleCardSound, updateCardSound, type CardShot,
} from './cardSounds'
import {
  addFavorite, duplicateManualEvent, FAVORITES_KEY, freeAudioTrack, loadFavorites, manualEventChecks, manualSoundEvent, parseFavorites, placeAudio,
  removeManualEvent, soundLabel, updateManualEvent,
} from './soundEvents'
import { allSoundEvents, type SoundEvent } from '@/one-sentence/export/exportFlow'

const shots: CardShot[] = [
  { id: 's1', start: 0, templateId: 'hook_brand_hud', animationType: 'pop' },
  { id: 's2', start: 6, templateId: 'method_pipeline', animationType: 'slide' },
  { id: 's3', start: 12, templateId: 'proof_result', animationType: 'pop' },
]

describe('card sounds', () => {
  it('nudges by 0.05 s on two decimals and clamps the offset to the timeline, not to the slider', () => {
    let map = nudgeCardSoundOffset({}, shots[0], -0.05, 30)
    map = nudgeCardSoundOffset(map, shots[0], -0.05, 30)
    expect(map.s1.offset).toBe(-0.25)
    // A drag to before the timeline start moves the offset as far as -L.
    map = dragCardSound(map, shots[1], -50, 10)
    expect(map.s2.offset).toBe(-10)
    map = updateCardSound(map, shots[1], { volume: 140, offset: 99 }, 10)
    expect(map.s2).toMatchObject({ volume: 100, offset: 10 })
    expect(updateCardSound({}, shots[1], { volume: -3 }, 10).s2.volume).toBe(0)
  })

  it('reads the default without storing it and switches with the effect', () => {
    expect(cardSoundOf({}, shots[0])).toEqual({ enabled: false, effectId: 'impact', intensity: 'standard', volume: 35, offset: -0.15 })
    expect(updateCardSound({}, shots[0], { effectId: 'ding' }, 30).s1.enabled).toBe(true)
    expect(updateCardSound({}, shots[0], { effectId: 'none' }, 30).s1.enabled).toBe(false)
    // On without an effect picks the recommended one; off keeps the effect.
    const cleared = clearCardSound({}, shots[1])
    expect(cleared.s2).toMatchObject({ enabled: false, effectId: 'none' })
    const on = toggleCardSound(cleared, shots[1], true, 30)
    expect(on.s2).toMatchObject({ enabled: true, effectId: 'whoosh' })
    expect(toggleCardSound(on, shots[1], false, 30).s2).toMatchObject({ enabled: false, effectId: 'whoosh' })
    expect(cardSoundLabel(on.s2)).toBe('嗖')
    expect(cardSoundLabel(cleared.s2)).toBe('无音效')
  })

  it('copies to similar shots by template or animation type, and to all', () => {
    const map = updateCardSound({}, shots[0], { effectId: 'ding', volume: 60 }, 30)
    const similar = applyCardSoundToSimilar(map, shots[0], shots)
    expect(similar.message).toBe('已应用到同类镜头卡片')
    // s3 has another template but the same animation type.
    expect(Object.keys(similar.map).sort()).toEqual(['s1', 's3'])
    expect(similar.map.s3).toMatchObject({ enabled: true, effectId: 'ding', volume: 60 })
    const all = applyCardSoundToAll(map, shots[0], shots)
    expect(all.message).toBe('已应用到全部镜头卡片')
    expect(Object.keys(all.map)).toHaveLength(3)
  })

  it('lays a preset: first shot takes its effect unless ding, later ones lower strong and the volume', () => {
    const preset = { soundEffect: 'impact', intensity: 'strong' as const, soundVolume: 44, offset: -0.2 }
    const laid = layPresetCardSounds({ s2: { enabled: false, effectId: 'none', intensity: 'light', volume: 1, offset: 0 } }, shots, preset, false)
    expect(laid.s1).toEqual({ enabled: true, effectId: 'impact', intensity: 'strong', volume: 44, offset: -0.2 })
    expect(laid.s2.effectId).toBe('none') // kept: it had settings
    expect(laid.s3).toMatchObject({ effectId: 'ding', intensity: 'standard', volume: 40 })
    const reset = layPresetCardSounds(laid, shots, { ...preset, soundEffect: 'ding' }, true)
    expect(reset.s1.effectId).toBe('impact') // "ding" gives way to the recommendation
    expect(reset.s2.volume).toBe(42)
  })

  it('feeds the export: an offset of -0.15 on a shot at 0 plays at 0', () => {
    const map = toggleCardSound({}, shots[0], true, 30)
    const events = allSoundEvents(shotsWithCardSounds(shots, map), [], 30)
    expect(events).toHaveLength(1)
    expect(events[0]).toMatchObject({ id: 'card-sfx-s1', time: 0, soundId: 'impact', filePath: 'resources\\sound-effects\\impact.wav' })
  })
})

const event = (id: string, trackId: string, time: number, duration: number): SoundEvent => ({
  id, targetId: 'manual', targetType: 'manual', trigger: 'enter', time, offset: 0, soundId: 'x', volume: 45, intensity: 'standard', sourceType: 'local', filePath: '/a.wav', duration, trackId,
})

describe('manual sound events', () => {
  it('drops 3 s of audio at 2 s past a busy audio track 1 onto track 2, and a new track when all are busy', () => {
    const events = [event('a', 'audio_track_1', 1, 3)]
    const placed = placeAudio(events, { id: 'local', name: '鼓点.wav', filePath: '/m/鼓点.wav', duration: 3, sourceType: 'local' }, { start: 2, playhead: 0, trackId: 'audio_track_1', pageLength: 4.2 })
    expect(placed.event).toMatchObject({ trackId: 'audio_track_2', time: 2, duration: 3, scene: '音频素材' })
    expect(placed.pageLength).toBe(5)
    expect(freeAudioTrack([...events, event('b', 'audio_track_2', 0, 10)], 2, 5, 'audio_track_1')).toBe('audio_track_3')
    // Touching ends do not overlap; a visual track is not an audio track.
    expect(freeAudioTrack(events, 4, 6, 'main_visual_track')).toBe('audio_track_1')
  })

  it('creates with the record defaults and clamps updates and fades', () => {
    const created = manualSoundEvent({ id: 'pop', name: '弹出', sourceType: 'system', filePath: 'resources\\sound-effects\\pop.wav' }, 40, 'audio_track_1', 30, 1700000000000)
    expect(created).toMatchObject({ time: 30, duration: 0.32, volume: 45, fadeIn: 0, offset: 0, trigger: 'enter' })
    expect(created.id).toMatch(/^manual-sfx-1700000000000-[0-9a-f]{4}$/)
    const updated = updateManualEvent(event('a', 'audio_track_1', 28, 1), { time: 29, duration: 5, volume: Number.NaN, fadeIn: 3, fadeOut: -1, offset: -2 }, 30)
    expect(updated).toMatchObject({ time: 29, duration: 1, volume: 0, fadeIn: 1, fadeOut: 0, offset: 0 })
    expect(updateManualEvent(event('a', 'audio_track_1', 0, 2), { volume: 180, fadeIn: 0.333 }, 30)).toMatchObject({ volume: 100, fadeIn: 0.33 })
    expect(duplicateManualEvent(event('a', 'audio_track_1', 29.5, 1), 30).time).toBe(29)
  })

  it('refuses to remove an event of a locked track', () => {
    const events = [event('a', '', 0, 1)]
    const refused = removeManualEvent(events, 'a', { trackStates: { audio_track_1: { locked: true } } as any })
    expect(refused).toMatchObject({ ok: false, message: '该轨道已锁定，请先解锁再操作' })
    expect(removeManualEvent(events, 'a', null).events).toEqual([])
  })

  it('names sounds and checks events before export', () => {
    expect(soundLabel('whoosh', undefined, [], [])).toBe('嗖')
    expect(soundLabel('zzz', 'C:\\sfx\\boom.mp3', [], [])).toBe('boom.mp3')
    expect(soundLabel('zzz', undefined, [], [])).toBe('手动音效')
    const bad = [{ ...event('a', 'audio_track_1', 0, 0), name: '空', filePath: '' }, { ...event('b', 'audio_track_1', 0, 1), name: '临时', filePath: 'blob:x' }]
    expect(manualEventChecks(bad)).toEqual(['音频片段「空」缺少本地文件路径', '音频片段「空」时长无效', '音频片段「临时」仍是临时地址'])
  })
})

describe('favourite sounds', () => {
  it.each([
    ['not JSON', '{oops'],
    ['an object', '{"id":"local-1"}'],
    ['a number', '42'],
    ['null', 'null'],
  ])('loads %s as empty', (_name, text) => {
    expect(parseFavorites(text)).toEqual([])
  })

  it('keeps only complete entries, and survives a throwing storage', () => {
    const text = JSON.stringify([{ id: 'local-1', name: 'a.wav', filePath: '/a.wav', extra: '<b>' }, { id: 'local-2', name: 'b.wav' }, 'x', null])
    expect(parseFavorites(text)).toEqual([{ id: 'local-1', name: 'a.wav', scene: '我的收藏', sourceType: 'local', filePath: '/a.wav' }])
    expect(loadFavorites({ getItem: () => { throw new Error('denied') } })).toEqual([])
    expect(loadFavorites({ getItem: (key: string) => (key === FAVORITES_KEY ? text : null) })).toHaveLength(1)
  })

  it('puts a new favourite first, replaces one with the same path and keeps 60', () => {
    const many = Array.from({ length: 60 }, (_, index) => ({ id: `local-${index}`, name: `${index}.wav`, scene: '我的收藏' as const, sourceType: 'local' as const, filePath: `/s/${index}.wav` }))
    const { list, favorite } = addFavorite(many, 'file:///s/5.wav', 99)
    expect(favorite).toEqual({ id: 'local-99', name: '5.wav', scene: '我的收藏', sourceType: 'local', filePath: '/s/5.wav' })
    expect(list).toHaveLength(60)
    expect(list.filter((entry) => entry.filePath === '/s/5.wav')).toHaveLength(1)
    expect(list[0].id).toBe('local-99')
  })
})
