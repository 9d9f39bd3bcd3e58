import { describe, expect, it } from 'vitest'
import { studioTextPresets } from '@/components/studioText/studioTextPresets'
import { compositionOf, layer } from './fixtures.test-support'
import { duplicateLayer, insertComponent, insertTextPreset, removeLayer, STUDIO_TEXT_INCOMPLETE, stretchDynamicCategoryLayers } from './insertions'
import { applyTransition, laidTransitions, moveTransition, removeTransition, transitionPair } from './transitions'
import { toggleTrackState } from './timeline'
import { applyLayerPatch } from './layerPatch'

const textPreset = { id: 'p', name: '标题', layerType: 'text', content: '标题文字', duration: 4, renderMode: 'native', rect: { x: 0, y: 0, width: 600, height: 200, unit: 'px' }, style: { fontSize: 80 } }

describe('text presets', () => {
  it('cuts a preset at the end of the video and keeps a late start inside it', () => {
    const composition = compositionOf([])
    const near = insertTextPreset(composition, { preset: textPreset, start: 9.5 }, { now: 1 })
    expect(near).toMatchObject({ ok: true, message: '已添加视频文字：标题', trackId: 'text_timeline_track_1' })
    const layerOf = (edit: typeof near) => (edit.ok ? edit.composition.timelineLayers.at(-1)! : null)
    expect(layerOf(near)).toMatchObject({ start: 9.5, end: 10, content: '标题文字', resolvedText: '标题文字', renderMode: 'native', textRenderMode: 'native', style: { zIndex: 10000, opacity: 1 } })
    expect(layerOf(insertTextPreset(composition, { preset: textPreset, start: 9.95 }))).toMatchObject({ start: 9.9, end: 10 })
    // The preset itself is copied, not shared with the layer.
    const layer0 = layerOf(near)!
    layer0.style.fontSize = 1
    expect(textPreset.style.fontSize).toBe(80)
  })

  it('takes the first text track without an overlap, else a new one', () => {
    const composition = compositionOf([layer('a', 'text', 'text_timeline_track_1', 0, 5), layer('b', 'text', 'text_timeline_track_2', 2, 3)])
    expect(insertTextPreset(composition, { preset: textPreset, start: 1 })).toMatchObject({ trackId: 'text_timeline_track_3' })
    expect(insertTextPreset(composition, { preset: textPreset, start: 3 })).toMatchObject({ trackId: 'text_timeline_track_2' })
    // A picture track asked for is not a text track.
    expect(insertTextPreset(composition, { preset: textPreset, start: 6, track: 'aux_visual_track_1' })).toMatchObject({ trackId: 'text_timeline_track_1' })
  })

  it('inserts a studio preset from the library and blocks one that cannot be drawn', () => {
    const library = studioTextPresets[0]
    const edit = insertTextPreset(compositionOf([]), { preset: { id: library.id, textLayerKind: 'studio', content: '我的花字' }, start: 0 })
    expect(edit).toMatchObject({ ok: true, message: `已添加花字：${library.name}` })
    const inserted = edit.ok ? edit.composition.timelineLayers[0] : null
    expect(inserted).toMatchObject({ content: '我的花字', renderMode: 'studio-raster', textRenderMode: 'studio-raster', textLayerKind: 'studio' })
    expect(inserted?.style.studioTextEffect).toEqual(inserted?.studioTextEffect)
    // Every copy of the words is the typed text, also after a retype: none keeps the preset's default.
    const copies = (layer: Record<string, any>) => [layer.studioTextEffect.text, layer.style.studioTextEffect.text, layer.studioTextEffect.cacheIdentity.text,
      layer.studioTextLayer.source.effect.text, layer.studioTextLayer.source.template.config.text]
    expect(copies(inserted!)).toEqual(Array(5).fill('我的花字'))
    expect(JSON.stringify(inserted)).not.toContain('默认文本')
    const retyped = applyLayerPatch(edit.ok ? edit.composition : compositionOf([]), inserted!.id, { content: '改过的花字' }, { now: () => new Date(0) })
    const after = retyped.kind === 'commit' ? retyped.composition.timelineLayers[0] : null
    expect(after).toMatchObject({ content: '改过的花字', resolvedText: '改过的花字' })
    expect(copies(after!)).toEqual(Array(5).fill('改过的花字'))
    expect(library.source.config).toMatchObject({ text: '默认文本' })
    const empty = insertTextPreset(compositionOf([]), { preset: { id: 'not-in-library', textLayerKind: 'studio', studioTextLayer: {}, studioTextEffect: {} } })
    expect(empty).toEqual({ ok: false, message: STUDIO_TEXT_INCOMPLETE })
  })
})

describe('components', () => {
  const base = { id: 'cmp', name: '进度条', kind: 'progress_line', fields: [], designElements: [], defaultRect: { x: 0, y: 0, width: 800, height: 100 }, style: { lineHeight: 120 } }

  it('spreads a progress line without an exit over the whole video', () => {
    const edit = insertComponent(compositionOf([], { duration: 20 }), { component: { ...base, animations: { enter: 'fade', exit: 'none' } }, start: 7 })
    expect(edit).toMatchObject({ ok: true, message: '已添加时间轴组件：进度条', trackId: 'component_track_1' })
    expect(edit.ok && edit.composition.timelineLayers[0]).toMatchObject({ start: 0, end: 20, rect: { x: 140, y: 910, width: 800, height: 100 } })
  })

  it('ripples a timed component in at the playhead and gives it an exit', () => {
    const composition = compositionOf([layer('c1', 'card', 'component_track_1', 0, 4, { componentDefinitionId: 'x' }), layer('c2', 'card', 'component_track_1', 4, 6, { componentDefinitionId: 'x' })], { duration: 20 })
    const edit = insertComponent(composition, { component: { ...base, kind: 'shot_card', animations: { enter: 'fade', exit: 'none' } } }, { playhead: 2 })
    expect(edit.ok && edit.composition.timelineLayers.map((item) => [item.id.startsWith('timeline_') ? 'new' : item.id, item.start, item.end])).toEqual([['c1', 0, 4], ['c2', 9, 11], ['new', 4, 9]])
    expect(edit.ok && edit.composition.timelineLayers[2].animation?.exit).toBe('fade')
  })
})

describe('transitions', () => {
  const pictures = () => compositionOf([layer('a', 'image', 'main_visual_track', 0, 5), layer('b', 'image', 'main_visual_track', 5, 10), layer('c', 'image', 'main_visual_track', 10, 12)], { duration: 12 })

  it('picks the active layer and its neighbour, else the cut nearest the playhead', () => {
    expect(transitionPair(pictures(), 'c', 0)?.map((item) => item.id)).toEqual(['b', 'c'])
    expect(transitionPair(pictures(), 'a', 11)?.map((item) => item.id)).toEqual(['a', 'b'])
    expect(transitionPair(pictures(), undefined, 9)?.map((item) => item.id)).toEqual(['b', 'c'])
    expect(transitionPair(pictures(), undefined, 7.5)?.map((item) => item.id)).toEqual(['a', 'b'])
    expect(applyTransition(compositionOf([layer('a', 'image', undefined, 0, 5)]), null, { name: 'x', enter: 'fade', exit: 'fade' })).toEqual({ ok: false, message: '至少需要两个图片或视频素材才能应用转场' })
  })

  it('lays a transition of at most 1.2 s, moves it and removes it again', () => {
    const composition = pictures()
    const laid = applyTransition(composition, transitionPair(composition, 'a', 0), { name: '交叉淡化', enter: 'fade', exit: 'fade', duration: 2 })
    expect(laid).toMatchObject({ ok: true, layerId: 'b', time: 4.4, message: '已插入转场：交叉淡化' })
    if (!laid.ok) return
    const [a, b] = laid.composition.timelineLayers
    expect([a.end, b.start, a.animation, b.animation]).toEqual([5.6, 4.4, { enter: 'fade', exit: 'fade', duration: 1.2 }, { enter: 'fade', exit: 'fade', duration: 1.2 }])
    expect(laidTransitions(laid.composition)).toEqual([{ fromId: 'a', toId: 'b', start: 4.4, end: 5.6 }])

    const moved = moveTransition(laid.composition, { fromId: 'a', toId: 'b', start: 3, end: 6 })
    expect(moved.ok && [moved.composition.timelineLayers[0].end, moved.composition.timelineLayers[1].start, moved.composition.timelineLayers[1].animation?.duration]).toEqual([6, 3, 2.5])
    expect(moveTransition(laid.composition, { fromId: 'a', toId: 'missing' }).ok).toBe(false)

    const removed = removeTransition(laid.composition, { fromId: 'a', toId: 'b' })
    expect(removed).toMatchObject({ ok: true, message: '已删除转场', layerId: 'b', time: 4.95 })
    if (!removed.ok) return
    const [ra, rb] = removed.composition.timelineLayers
    expect([ra.end, rb.start, ra.animation?.exit, rb.animation?.enter]).toEqual([5, 5, 'none', 'none'])
    expect(laidTransitions(removed.composition)).toEqual([])
  })

  it('refuses transitions on a locked track', () => {
    const locked = toggleTrackState(pictures(), 'main_visual_track', 'locked')
    expect(applyTransition(locked, transitionPair(locked, 'a', 0), { name: 'x', enter: 'fade', exit: 'fade' })).toEqual({ ok: false, message: '该轨道已锁定，请先解锁再操作' })
  })
})

describe('duplicates, removal and category layers', () => {
  it('copies a layer just after itself and removes layers with the right message', () => {
    const composition = compositionOf([layer('timeline_source_video', 'video', 'main_visual_track', 0, 4, { assetId: 'asset_source_timeline_video' }), layer('p', 'image', 'main_visual_track', 4, 6), layer('t', 'text', 'text_timeline_track_1', 9, 10, { name: '字' })],
      { assets: [{ id: 'asset_source_timeline_video', type: 'video', name: 'v', src: '/v.mp4', role: 'source_video' }] })
    const copy = duplicateLayer(composition, 't', { now: 36 })
    expect(copy).toMatchObject({ ok: true, message: '已复制时间轴图层' })
    expect(copy.ok && copy.composition.timelineLayers.at(-1)).toMatchObject({ name: '字 副本', start: 9, end: 10, rect: { x: 24, y: 24 }, style: { zIndex: 2 } })
    const gone = removeLayer(composition, 'timeline_source_video')
    expect(gone).toMatchObject({ ok: true, message: '已从轨道移除视频素材' })
    expect(gone.ok && [gone.composition.assets.length, gone.composition.timelineLayers.length]).toEqual([0, 2])
    expect(removeLayer(composition, 'template_x')).toEqual({ ok: false, message: '该图层来自模板组件，请在组件面板中删除' })
    expect(removeLayer(toggleTrackState(composition, 'text_timeline_track_1', 'locked'), 't')).toEqual({ ok: false, message: '该轨道已锁定，请先解锁再操作' })
  })

  it('stretches category card layers over the video, leaving template layers alone', () => {
    const composition = compositionOf([
      layer('cards', 'card', 'component_track_1', 2, 3, { componentBindings: { cards: { path: 'visualCards' } } }),
      layer('named', 'card', 'component_track_1', 2, 3, { componentDesignElements: [{ name: '动态分类卡组' }] }),
      layer('template_cards', 'card', 'template_track', 2, 3, { componentBindings: { cards: { path: 'visualCards' } } }),
    ])
    expect(stretchDynamicCategoryLayers(composition)).toBe(true)
    expect(composition.timelineLayers.map((item) => [item.start, item.end])).toEqual([[0, 10], [0, 10], [2, 3]])
  })
})
