import { describe, expect, it } from 'vitest'
import { buildComposition, sourceVideoLayer } from '@/one-sentence/composition/builders'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { VISUAL_TEMPLATES } from '@/one-sentence/composition/templateLibrary'
import { compositionOf, layer } from './fixtures.test-support'
import { insertComponent, refreshScriptData } from './insertions'
import { previewDocument } from './previewRefresh'
import { appendTime, clearStartOnTrack, sourceLengthKnown, timelineLength } from './timelineMedia'
import { isTemplateDocument, planEntrySlots, planHistoryTemplateLabel, type VisualVariant } from './templateApplication'

const withSource = (length: number, extra: OneSentenceComposition['timelineLayers'] = []) => {
  const composition = compositionOf([], { duration: length, canvas: { width: 1920, height: 1080, aspectRatio: '16:9', fps: 30, background: '#000' } })
  composition.assets = [{ id: 'asset_source_video', type: 'video', name: '主视频', src: '/talk.mp4', role: 'source_video' }]
  composition.timelineLayers = [sourceVideoLayer(composition, length), ...extra]
  return composition
}
const sourceOf = (composition: OneSentenceComposition | null) => composition!.timelineLayers.find((item) => item.id === 'timeline_source_video')!

describe('the source video length learnt from its metadata', () => {
  it.each([
    // [layer length, stored duration before, probed d, expected source end]
    ['a placeholder half second grows to the video', 0.5, 0, 12, 12],
    ['a layer laid at the chosen length is cut to the video', 30, 0, 12, 12],
    ['a shorter layer is stretched to the video', 5, 0, 12, 12],
    ['a layer already at the known length stays', 12, 12, 12, 12],
    ['a longer layer than a shorter second probe keeps to d', 20, 20, 12, 12],
    ['a probe under half a second counts as 0.5 s', 0.5, 0, 0.2, 0.5],
  ])('%s', (_name, length, before, d, end) => {
    const { composition } = sourceLengthKnown({ sourceDuration: before, pageLength: 0, playhead: 0 }, withSource(length), d)
    expect(sourceOf(composition).end).toBe(end)
  })

  it('keeps the larger duration, grows the page length, sends a playhead past the end home, and closes up the main track', () => {
    const picture = layer('timeline_image_a', 'image', 'main_visual_track', 30, 35, { assetId: 'pic' })
    const { state, composition } = sourceLengthKnown({ sourceDuration: 8, pageLength: 10, playhead: 20 }, withSource(30, [picture]), 12.2)
    expect(state).toEqual({ sourceDuration: 12.2, pageLength: 13, playhead: 0 })
    expect(composition!.assets[0].duration).toBe(12.2)
    // The picture that followed the source now follows it at its new end.
    expect(composition!.timelineLayers.find((item) => item.id === 'timeline_image_a')).toMatchObject({ start: 12.2, end: 17.2 })
    expect(composition!.duration).toBeGreaterThanOrEqual(30)
    // A playhead inside the video stays; without a composition only the state changes.
    expect(sourceLengthKnown({ sourceDuration: 0, pageLength: 0, playhead: 3 }, null, 12)).toEqual({ state: { sourceDuration: 12, pageLength: 12, playhead: 3 }, composition: null })
  })

  it('appends after the source, the main track and every sound event, and clears a start of a track', () => {
    const composition = withSource(6, [layer('p', 'image', 'main_visual_track', 6, 9)])
    expect(appendTime(composition)).toBe(9)
    composition.manualTimelineEvents = [{ trackId: 'audio_track_1', time: 9.5, duration: 0.05 } as never]
    expect(appendTime(composition)).toBe(9.6)
    const text = compositionOf([layer('a', 'text', 'text_timeline_track_1', 0, 2), layer('b', 'text', 'text_timeline_track_1', 2, 4)])
    expect(clearStartOnTrack(text, 'text_timeline_track_1', 1, 1)).toBe(4)
    expect(clearStartOnTrack(text, 'text_timeline_track_1', 1.5, 1, 'a')).toBe(4)
    expect(clearStartOnTrack(text, 'text_timeline_track_1', 1, 1, 'a')).toBe(1)
    expect(clearStartOnTrack(text, 'text_timeline_track_1', 0, 1, 'a')).toBe(0)
  })

  it('draws the timeline as long as a lone talk video until there is a spec or preview', () => {
    const lone = withSource(7.5)
    expect(timelineLength({ composition: lone, chosenLength: 30 })).toBe(7.5)
    expect(timelineLength({ composition: lone, chosenLength: 30, hasSpec: true })).toBe(30)
    expect(timelineLength({ composition: withSource(7.5, [layer('t', 'text', undefined, 0, 2)]), chosenLength: 5, ownLength: 9 })).toBe(9)
    expect(timelineLength({ composition: null })).toBe(0.5)
  })
})

describe('the preview copy', () => {
  it('lays the source video first over the whole canvas without touching the edited composition', () => {
    const composition = withSource(6, [layer('t', 'text', undefined, 0, 2)])
    const source = sourceOf(composition)
    source.rect = { ...source.rect, x: 300, y: 40, width: 640, height: 360 }
    composition.timelineLayers.reverse()
    composition.assets = [{ id: 'x', type: 'image', name: 'x', src: '', role: 'illustration' }, { id: 'asset_source_timeline_video', type: 'video', name: 'talk', src: '/t.mp4', role: 'source_video' }]
    const { copy } = previewDocument(composition)
    expect(copy.timelineLayers[0]).toMatchObject({ id: 'timeline_source_video', rect: { x: 0, y: 0, width: 1920, height: 1080 } })
    expect(copy.assets[0].id).toBe('asset_source_timeline_video')
    expect(composition.timelineLayers[1].rect.x).toBe(300)
    expect(composition.assets[0].id).toBe('x')
  })
})

describe('script data taken afresh before a component goes in', () => {
  const fresh = () => {
    const built = buildComposition({
      templateId: 'tech_hud_data_explainer', duration: 20, now: 1, title: '新标题',
      shots: [{ id: 'shot_1', start: 0, end: 10, title: '第一镜 新' }, { id: 'shot_2', start: 10, end: 20, title: '第二镜' }],
      subtitleTimeline: [{ start: 0, end: 2, text: '新字幕' }], document: { title: '新标题' },
    })
    const { title, shots, subtitleTimeline, moduleTimeline, document, duration } = built
    return { title, shots, subtitleTimeline, moduleTimeline, document, duration }
  }

  it('replaces the script and keeps card sounds, dragged shot boxes and the length of the layers', () => {
    const old = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 12, now: 1, title: '旧', shots: [{ id: 'shot_1', start: 0, end: 12, title: '第一镜 旧' }] })
    old.shots[0].cardSound = { enabled: true, effect: 'pop', volume: 40, offset: 0 }
    old.shots[0].layers[0].rect = { x: 7, y: 8, width: 9, height: 10, unit: 'px' }
    old.timelineLayers = [layer('long', 'text', undefined, 0, 26)]
    old.manualTimelineEvents = [{ trackId: 'audio_track_1', time: 27, duration: 1 } as never]
    const next = refreshScriptData(old, fresh())
    expect(next.title).toBe('新标题')
    expect(next.shots.map((shot) => [shot.shotId, shot.title])).toEqual([['shot_1', '第一镜 新'], ['shot_2', '第二镜']])
    expect(next.subtitleTimeline).toEqual([{ start: 0, end: 2, text: '新字幕' }])
    expect(next.document).toEqual({ title: '新标题' })
    expect(next.shots[0].cardSound).toEqual({ enabled: true, effect: 'pop', volume: 40, offset: 0 })
    expect(next.shots[0].layers[0].rect).toEqual({ x: 7, y: 8, width: 9, height: 10, unit: 'px' })
    expect(next.duration).toBe(28)
    expect(next.timelineLayers).toBe(old.timelineLayers)
    // The old document is left alone; without a spec nothing changes.
    expect(old.title).toBe('旧')
    expect(refreshScriptData(old, null)).toBe(old)
  })

  it('lays a whole-video component over the refreshed length', () => {
    const old = compositionOf([], { duration: 8 })
    const progress = { id: 'p', name: '进度线', kind: 'progress_line', animations: { enter: 'fade', exit: 'none', duration: 0.35 } }
    const edit = insertComponent(refreshScriptData(old, fresh()), { component: progress })
    expect(edit.ok && edit.composition.timelineLayers[0]).toMatchObject({ start: 0, end: 20 })
  })
})

describe('plan-history template label', () => {
  const tech = VISUAL_TEMPLATES.find((item) => item.id === 'tech_glass') ?? VISUAL_TEMPLATES[0]
  const variant = { ...tech, label: '我的科技', components: ['标题包装', '底部字幕'] } as unknown as VisualVariant
  it.each([
    ['the entry\'s own slot count with its variant', { templateComponents: ['标题包装', '分镜卡片', '底部字幕'], fixedTemplateId: tech.id }, '我的科技 · 3组件'],
    ['the variant\'s slots without the entry\'s', { templateDocument: { templateId: tech.id, layers: [] } }, '我的科技 · 2组件'],
    ['no known variant and no slots', { templateId: 'unknown' }, '自动推荐 · -组件'],
    ['slot names that are not slots are not counted', { templateComponents: ['<b>', 3] }, '自动推荐 · -组件'],
  ])('%s', (_name, entry, label) => {
    expect(planHistoryTemplateLabel(entry, [variant])).toBe(label)
  })

  it('takes an entry\'s slots only when they hold a card, and stored documents only when they look like one', () => {
    expect(planEntrySlots({ templateComponents: ['底部字幕'] }, variant)).toEqual(['标题包装', '底部字幕'])
    expect(planEntrySlots({ templateComponents: ['进度线', '标题包装'] }, variant)).toEqual(['标题包装', '进度线'])
    expect(isTemplateDocument({ layers: [{ id: 'a', type: 'subtitle', rect: {} }] })).toBe(true)
    for (const junk of [null, 'x', [], { layers: 'no' }, { layers: [{ id: 1, type: 'x', rect: {} }] }, { layers: [{ id: 'a', type: 'x' }] }]) expect(isTemplateDocument(junk)).toBe(false)
  })
})
