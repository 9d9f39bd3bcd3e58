import { describe, expect, it } from 'vitest'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { compositionOf, layer } from './fixtures.test-support'
import {
  animationPreviewSpan, freeTrack, layerAtTime, layerKind, moveLayer, moveLayerToNewTrack, reorderTrack, rippleInsertAt, toggleTrackState, trackKind,
} from './timeline'

const spans = (composition: OneSentenceComposition) => Object.fromEntries(composition.timelineLayers.map((item) => [item.id, [item.start, item.end, item.trackId]]))

describe('layer and track kinds', () => {
  it.each([
    [layer('a', 'image', undefined, 0, 1), 'video'],
    [layer('a', 'audio', undefined, 0, 1), 'audio'],
    [layer('template_a', 'subtitle', 'template_track', 0, 1), 'text'],
    [layer('template_b', 'card', 'template_track', 0, 1), 'video'],
    [layer('a', 'subtitle', undefined, 0, 1, { componentDefinitionId: 'x' }), 'component'],
    [layer('a', 'card', undefined, 0, 1, { componentDesignElements: [{ id: 'e' }] }), 'component'],
    [layer('a', 'text', undefined, 0, 1), 'text'],
    [layer('a', 'sticker', undefined, 0, 1), 'video'],
  ])('layer %# is %s', (item, kind) => expect(layerKind(item)).toBe(kind))

  it.each([
    ['template_track', 'template'], ['text_timeline_track_2', 'text'], ['component_track_3', 'component'], ['visual_components', 'component'],
    ['audio_track_1', 'audio'], ['main_visual_track', 'video'], ['aux_visual_lower_track_2', 'video'],
  ])('track %s is %s', (id, kind) => expect(trackKind(id)).toBe(kind))
})

describe('moving and trimming', () => {
  it('ripples a moved layer behind the layer whose midpoint is in front and pushes the rest', () => {
    const composition = compositionOf([
      layer('a', 'text', 'text_timeline_track_1', 0, 4), layer('b', 'text', 'text_timeline_track_1', 4, 6), layer('m', 'text', 'text_timeline_track_2', 0, 2),
    ])
    const result = moveLayer(composition, 'm', { start: 3, end: 5, trackId: 'text_timeline_track_1' })
    expect(result.ok && spans(result.composition)).toMatchObject({ a: [0, 4, 'text_timeline_track_1'], m: [4, 6, 'text_timeline_track_1'], b: [6, 8, 'text_timeline_track_1'] })
    // The committed state is untouched.
    expect(spans(composition).b).toEqual([4, 6, 'text_timeline_track_1'])
  })

  it('sends a picture dropped on a text track to the main track, naming the kind of the track', () => {
    const composition = compositionOf([layer('p', 'image', 'aux_visual_track_1', 2, 4), layer('v', 'video', 'main_visual_track', 0, 3)])
    const result = moveLayer(composition, 'p', { start: 5, end: 7, trackId: 'text_timeline_track_1' })
    expect(result).toMatchObject({ ok: true, trackId: 'main_visual_track', message: '该轨道只能放文字素材，已放回原来的轨道' })
    // The main track is closed up: the picture follows the video directly.
    expect(result.ok && spans(result.composition).p).toEqual([3, 5, 'main_visual_track'])
  })

  it('caps the source video at its duration, refuses locked tracks and grows the duration', () => {
    const source = layer('timeline_source_video', 'video', 'main_visual_track', 0, 6)
    const text = layer('t', 'text', 'text_timeline_track_1', 0, 2)
    const composition = compositionOf([source, text])
    const trimmed = moveLayer(composition, 'timeline_source_video', { start: -2, end: 20 }, { sourceDuration: 8 })
    expect(trimmed.ok && spans(trimmed.composition).timeline_source_video).toEqual([0, 8, 'main_visual_track'])
    const late = moveLayer(composition, 't', { start: 11, end: 13 })
    expect(late.ok && late.composition.duration).toBe(13)
    const locked = toggleTrackState(composition, 'text_timeline_track_1', 'locked')
    expect(moveLayer(locked, 't', { start: 1, end: 3 })).toEqual({ ok: false, message: '该轨道已锁定，请先解锁再操作' })
    expect(moveLayer(locked, 'timeline_source_video', { start: 0, end: 4, trackId: 'text_timeline_track_1' }).ok).toBe(false)
  })
})

describe('tracks', () => {
  it('puts a layer on the lowest free track of its kind at the requested place in the order', () => {
    const composition = compositionOf([
      layer('a', 'text', 'text_timeline_track_1', 0, 4), layer('b', 'text', 'text_timeline_track_3', 0, 4), layer('c', 'card', 'component_track_1', 0, 2, { componentDefinitionId: 'k' }),
    ], { trackOrder: ['text_timeline_track_1', 'text_timeline_track_3', 'component_track_1'] })
    const result = moveLayerToNewTrack(composition, 'a', { start: 1.5, position: 1 })
    expect(result).toMatchObject({ ok: true, trackId: 'text_timeline_track_2', message: '已新建文字轨道并放入该文字' })
    if (!result.ok) return
    expect(result.composition.trackOrder).toEqual(['text_timeline_track_1', 'text_timeline_track_2', 'text_timeline_track_3', 'component_track_1'])
    expect(spans(result.composition).a).toEqual([1.5, 5.5, 'text_timeline_track_2'])
    expect(moveLayerToNewTrack(composition, 'missing', {}).ok).toBe(false)
    expect(moveLayerToNewTrack(compositionOf([layer('s', 'audio', 'audio_track_1', 0, 1)]), 's', {}).ok).toBe(false)
  })

  it('reorders visual tracks, counting a place below the old one as one less, and restacks', () => {
    const composition = compositionOf([layer('a', 'text', 'text_timeline_track_1', 0, 4), layer('c', 'card', 'component_track_1', 0, 2, { componentDefinitionId: 'k' }), layer('p', 'image', 'aux_visual_track_1', 0, 2)],
      { trackOrder: ['text_timeline_track_1', 'component_track_1', 'aux_visual_track_1'] })
    const down = reorderTrack(composition, 'text_timeline_track_1', 2)
    expect(down.ok && down.composition.trackOrder).toEqual(['component_track_1', 'text_timeline_track_1', 'aux_visual_track_1'])
    expect(down.ok && down.composition.timelineLayers.map((item) => item.style.zIndex)).toEqual([1030, 1040, 1020])
    const clamped = reorderTrack(composition, 'aux_visual_track_1', -5)
    expect(clamped.ok && clamped.composition.trackOrder?.[0]).toBe('aux_visual_track_1')
    expect(reorderTrack(composition, 'main_visual_track', 0).ok).toBe(false)
    expect(reorderTrack(composition, 'audio_track_1', 0).ok).toBe(false)
  })

  it('flips track states and removes an entry back at its defaults', () => {
    let composition = compositionOf([])
    composition = toggleTrackState(composition, 'text_timeline_track_1', 'visible')
    expect(composition.trackStates).toEqual({ text_timeline_track_1: { visible: false } })
    composition = toggleTrackState(composition, 'text_timeline_track_1', 'muted')
    composition = toggleTrackState(composition, 'text_timeline_track_1', 'visible')
    expect(composition.trackStates).toEqual({ text_timeline_track_1: { visible: true, muted: true } })
    composition = toggleTrackState(composition, 'text_timeline_track_1', 'muted')
    expect(composition.trackStates).toBeUndefined()
  })

  it('finds a free track, else opens the next one, and ripples insertions', () => {
    const on: Record<string, { start: number; end: number }[]> = { text_timeline_track_1: [{ start: 0, end: 5 }], text_timeline_track_2: [{ start: 4, end: 6 }] }
    const spansOn = (id: string) => on[id] ?? []
    expect(freeTrack('text', 'text_timeline_track_1', { start: 5, end: 7 }, spansOn, Object.keys(on))).toBe('text_timeline_track_1')
    expect(freeTrack('text', 'text_timeline_track_1', { start: 4.5, end: 7 }, spansOn, Object.keys(on))).toBe('text_timeline_track_3')
    expect(freeTrack('text', 'text_timeline_track_1', { start: 2, end: 3.5 }, spansOn, Object.keys(on))).toBe('text_timeline_track_2')
    const others = [layer('a', 'card', 'component_track_1', 0, 4), layer('b', 'card', 'component_track_1', 4, 6)]
    expect(rippleInsertAt(others, 2, 5)).toBe(4)
    expect(others.map((item) => [item.start, item.end])).toEqual([[0, 4], [9, 11]])
  })
})

describe('selection by time and animation preview', () => {
  it('prefers the visible source video, else the top layer off the template track', () => {
    const composition = compositionOf([
      layer('timeline_source_video', 'video', 'main_visual_track', 0, 4), layer('t', 'text', 'text_timeline_track_1', 0, 8, { style: { zIndex: 50 } }),
      layer('template_x', 'card', 'template_track', 0, 8, { style: { zIndex: 90 } }), layer('u', 'text', 'text_timeline_track_2', 5, 8, { style: { zIndex: 40 } }),
    ])
    expect(layerAtTime(composition, 3)?.id).toBe('timeline_source_video')
    expect(layerAtTime(composition, 6)?.id).toBe('t')
    expect(layerAtTime(composition, 9)).toBeNull()
  })

  it('plays from just before the start for a clamped span, at least 450 ms', () => {
    expect(animationPreviewSpan({ start: 2, end: 10 }, 20)).toEqual({ from: 1.92, until: 4.5, pauseAfterMs: 2580 })
    expect(animationPreviewSpan({ start: 0, end: 0.2 }, 20)).toEqual({ from: 0, until: 0.8, pauseAfterMs: 800 })
    expect(animationPreviewSpan({ start: 9.9, end: 10 }, 10).until).toBe(10)
  })
})
