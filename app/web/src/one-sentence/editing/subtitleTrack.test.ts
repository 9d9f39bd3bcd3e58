import { describe, expect, it } from 'vitest'
import { buildComposition, orderedTracks, sourceVideoLayer } from '@/one-sentence/composition/builders'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import { freeTextTrack, subtitleTrackEdit } from './subtitleTrack'

const layer = (id: string, type: string, trackId: string, start = 0, end = 4): TimelineLayer => ({
  id, type, trackId, start, end, rect: { x: 0, y: 0, width: 10, height: 10 }, style: { zIndex: 1 },
})

function composition(): OneSentenceComposition {
  const built = buildComposition({ templateId: 'tech_hud_data_explainer', aspectRatio: '16:9', id: 'c', title: 't', duration: 6, shots: [] })
  built.timelineLayers = [
    sourceVideoLayer(built, 6),
    layer('clip', 'video', 'aux_visual_track_1', 2, 5),
    layer('title', 'text', 'text_timeline_track_1'),
    layer('note', 'text', 'text_timeline_track_3'),
  ]
  built.trackOrder = ['text_timeline_track_1', 'text_timeline_track_3', 'aux_visual_track_1']
  return built
}

describe('subtitle track of a recognised video', () => {
  it('takes the lowest free text track number', () => {
    expect(freeTextTrack(composition())).toBe('text_timeline_track_2')
    const bare = composition()
    bare.timelineLayers = []
    bare.trackOrder = []
    expect(freeTextTrack(bare)).toBe('text_timeline_track_1')
  })

  it.each([
    ['clip', ['text_timeline_track_1', 'text_timeline_track_3', 'text_timeline_track_2', 'aux_visual_track_1', 'main_visual_track']],
    ['timeline_source_video', ['text_timeline_track_1', 'text_timeline_track_3', 'aux_visual_track_1', 'text_timeline_track_2', 'main_visual_track']],
    ['gone', ['text_timeline_track_1', 'text_timeline_track_3', 'aux_visual_track_1', 'text_timeline_track_2', 'main_visual_track']],
  ])('puts the new track directly above the track of %s', (layerId, order) => {
    const edit = subtitleTrackEdit(composition(), [{ start: 2.5, end: 3, text: '你好' }], layerId, 36)!
    expect(orderedTracks(edit.composition)).toEqual(order)
    // Earlier tracks are drawn on top.
    const z = (id: string) => edit.composition.timelineLayers.find((item) => item.id === id)!.style.zIndex as number
    if (layerId === 'clip') expect(z(edit.layers[0].id)).toBeGreaterThan(z('clip'))
    expect(z(edit.layers[0].id)).toBeGreaterThan(z('timeline_source_video'))
  })

  it('writes one text layer per usable line in the subtitle box and leaves the old composition alone', () => {
    const before = composition()
    const snapshot = JSON.stringify(before)
    const edit = subtitleTrackEdit(before, [
      { start: 1.23456, end: 2, text: '  这一句一共有十三个字还多一点  ' },
      { start: 3, end: 3, text: '没有时长' },
      { start: 4, end: 5, text: '   ' },
      { start: -1, end: 8.5, text: '末尾' },
    ], 'clip', 36)!
    expect(JSON.stringify(before)).toBe(snapshot)
    expect(edit.trackId).toBe('text_timeline_track_2')
    expect(edit.layers.map((item) => [item.id, item.name, item.start, item.end, item.content, item.resolvedText])).toEqual([
      ['timeline_subtitle_10_0', '这一句一共有十三个字还多', 1.235, 2, '这一句一共有十三个字还多一点', '这一句一共有十三个字还多一点'],
      ['timeline_subtitle_10_1', '末尾', 0, 8.5, '末尾', '末尾'],
    ])
    expect(edit.layers[0]).toMatchObject({
      type: 'text', visible: true, locked: false, trackId: 'text_timeline_track_2', renderMode: 'native', textRenderMode: 'native', textLayerKind: 'ordinary',
      rect: { x: 96, y: 799, width: 1728, height: 173, unit: 'px' },
      style: { color: '#FFFFFF', fontFamily: '黑体', fontSize: 96, fontWeight: 900, lineHeight: 1.12, strokeColor: '#111111', strokeWidth: 0, opacity: 1 },
    })
    expect(edit.composition.duration).toBe(8.5)
  })

  it('makes nothing from lines without text or length', () => {
    expect(subtitleTrackEdit(composition(), [{ start: 2, end: 1, text: 'x' }, { start: 0, end: 1, text: ' ' }], 'clip')).toBeNull()
  })
})
