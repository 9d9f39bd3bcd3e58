import { describe, expect, it } from 'vitest'
import {
  addTextLayer, addSubtitleLines, applyTemplateDocument, buildComposition, closeUpMainTrack, fileUrlToPath,
  restackByTrackOrder, sourceVideoLayer, templateLayerToTimeline, visibleTrackCopy, removePlaceholders, builderFor, buildManualComposition,
} from './builders'
import { compositionIssues } from './schema'
import {
  buildTemplateDocument, effectiveLayout, mergeTemplateDocument, mergeTemplateLayer, patchTemplateLayer, visualTemplate,
  VISUAL_TEMPLATES, type TemplateDocumentLayer,
} from './templateLibrary'

const shots = [
  { id: 's1', start: 0, end: 4, title: '第一', subtitle: '一句' },
  { id: 's2', start: 4, end: 9, title: '第二' },
]

describe('template builders', () => {
  it('lays the shot layers out by the canvas of each builder', () => {
    const hud = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 9, shots, now: 1 })
    expect(hud.canvas).toMatchObject({ width: 1920, height: 1080, fps: 30, background: '#000000' })
    const metric = hud.shots[0].layers.find((layer) => layer.id === 's1_metric_card')!
    const title = hud.shots[0].layers.find((layer) => layer.id === 's1_hud_title')!
    expect(metric.rect).toMatchObject({ x: 1310, y: 150, width: 460, height: 260 })
    expect(title.rect).toMatchObject({ x: 150, y: 170, width: 1100, height: 170 })
    const avatar = buildComposition({ templateId: 'full_screen_avatar', duration: 9, shots })
    expect(avatar.shots[0].layers.find((layer) => layer.id === 's1_title')!.rect).toMatchObject({ x: 84, y: 1450, width: 912, height: 150 })
    expect(avatar.shots[0].audioCues[0]).toMatchObject({ preset: 'impact', intensity: 'strong', volume: 68 })
    expect(avatar.shots[1].audioCues[0]).toMatchObject({ preset: 'transition', intensity: 'light', volume: 38, start: 4.08 })
    expect(avatar.shots[1].subtitle).toBe('自动生成口播字幕')
    expect(hud.id).toBe('tech_hud_data_explainer_1')
    expect(compositionIssues(hud)).toEqual([])
    expect(compositionIssues({ ...hud, duration: 0.1 })).not.toEqual([])
  })

  it('builds one half-second shot from a plan without shots and without length', () => {
    const built = buildComposition({ templateId: 'full_screen_avatar', duration: 0 })
    expect(built.duration).toBe(0.5)
    expect(built.shots).toHaveLength(1)
    expect(built.shots[0]).toMatchObject({ shotId: 'shot_1', start: 0, end: 0.5, title: '一句话视频' })
  })

  it('swaps carousel directions and drops placeholder pictures over a source video', () => {
    const carousel = buildComposition({ templateId: 'graphic_fullscreen_carousel', duration: 9, shots })
    expect(carousel.shots.map((shot) => shot.animations[0].params)).toEqual([{ direction: 'left' }, { direction: 'right' }])
    expect(carousel.assets.map((asset) => asset.id)).toEqual(['asset_source_video', 'asset_avatar_video', 'asset_template_bgm', 'asset_image_placeholder'])
    removePlaceholders(carousel)
    expect(carousel.canvas.background).toBe('transparent')
    expect(carousel.shots[0].layers.map((layer) => layer.id)).toEqual(['s1_title', 's1_subtitle'])
    expect(carousel.shots[0].animations.map((item) => item.id)).toEqual(['s1_title_in'])
    expect(carousel.shots[0].audioCues).toEqual([])
  })

  it('starts a composition without a plan empty, titled by the prompt, clear over a source video', () => {
    const cases: [Parameters<typeof buildManualComposition>[0], Record<string, unknown>][] = [
      [{ templateId: 'graphic_fullscreen_carousel', title: '  三步上手  ', duration: 12, now: 7 },
        { id: 'manual_composition_7', title: '三步上手', duration: 12, background: '#f8fafc', source: '' }],
      [{ templateId: 'graphic_fullscreen_carousel', title: ' ', duration: 0, now: 8, sourceVideo: '/v/talk.mp4' },
        { id: 'manual_composition_8', title: '素材预览', duration: 1, background: 'transparent', source: '/v/talk.mp4' }],
      [{ templateId: 'tech_hud_data_explainer', aspectRatio: '16:9', now: 9 },
        { id: 'manual_composition_9', title: '素材预览', duration: 1, background: '#000000', source: '' }],
    ]
    for (const [input, expected] of cases) {
      const built = buildManualComposition(input)
      expect({ id: built.id, title: built.title, duration: built.duration, background: built.canvas.background, source: built.assets[0].src }, JSON.stringify(input)).toEqual(expected)
      expect([built.shots, built.timelineLayers, built.subtitleTimeline, built.moduleTimeline, built.document]).toEqual([[], [], [], [], undefined])
      expect(built.templateId).toBe(input.templateId)
      expect(compositionIssues(built)).toEqual([])
    }
  })

  it('picks the builder and aspect from the video type and platform', () => {
    expect(builderFor('card_talking', '9:16')).toEqual({ templateId: 'graphic_fullscreen_carousel', aspectRatio: '9:16' })
    expect(builderFor('card_talking', '16:9').aspectRatio).toBe('16:9')
    expect(builderFor('subtitle_talking', '9:16')).toEqual({ templateId: 'tech_hud_data_explainer', aspectRatio: '16:9' })
  })
})

describe('template documents over a composition', () => {
  it('hides shot titles and subtitles a brand pack replaces, with their animations and cues', () => {
    const composition = buildComposition({ templateId: 'full_screen_avatar', duration: 9, shots })
    const document = buildTemplateDocument(visualTemplate('three_line_text'))
    applyTemplateDocument(composition, document)
    for (const shot of composition.shots) {
      const hidden = shot.layers.filter((layer) => layer.visible === false).map((layer) => layer.id)
      expect(hidden).toEqual([`${shot.shotId}_title`, `${shot.shotId}_subtitle`])
      expect(shot.animations).toEqual([])
      expect(shot.audioCues).toEqual([])
    }
    expect(composition.timelineLayers.map((layer) => layer.id)).toEqual(['template_brand_pack', 'template_subtitle', 'template_progress_line'])
    expect(composition.timelineLayers[0]).toMatchObject({ type: 'card', trackId: 'aux_visual_track_1', end: 9, componentDefinitionId: 'viral_title_dedad_help' })
    expect(composition.timelineLayers[2]).toMatchObject({ type: 'hud', style: { border: '0' }, animation: { enter: 'scan' } })
  })

  it('gives a bare bottom-subtitle bar the keyword subtitle component, keeping its own zIndex', () => {
    const composition = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 6 })
    const bar = { id: 'sub', type: 'subtitle', name: '底部字幕条', component: '底部字幕', visible: true, locked: false, rect: { x: 0, y: 0, width: 10, height: 10 }, style: { zIndex: 80, fontSize: 40, fontScale: 150, lineHeight: 50 }, bindings: {}, animation: {}, timing: { start: 0, end: 6 } } as TemplateDocumentLayer
    const named = templateLayerToTimeline(composition, bar, 0, (id) => ({ id, name: '关键词云字幕', style: { zIndex: 3, color: '#fff' } }))
    expect(named).toMatchObject({ name: '关键词云字幕', componentDefinitionId: 'keyword_subtitle_cloud', style: { zIndex: 80, color: '#fff', fontSize: 60, lineHeight: 0.8 } })
    expect(named.componentBindings).toHaveProperty('keywordText')
    expect(templateLayerToTimeline(composition, bar, 0).name).toBe('关键词高亮字幕')
  })

  it('adds template media as assets, reading file URLs as local paths', () => {
    expect(fileUrlToPath('file:///C:/a%20b/c.png')).toBe('C:/a b/c.png')
    expect(fileUrlToPath('file:///home/u/c%2.png')).toBe('/home/u/c%2.png')
    const composition = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 6 })
    const picture = { id: 'pic', type: 'image', name: '图', component: '图片素材', visible: true, locked: false, rect: { x: 0, y: 0, width: 10, height: 10 }, style: {}, bindings: {}, animation: {}, timing: { start: 0, end: 6 }, media: { src: 'file:///tmp/p.png' } } as TemplateDocumentLayer
    const layer = templateLayerToTimeline(composition, picture, 4)
    expect(layer).toMatchObject({ assetId: 'template_asset_pic', fit: 'cover', style: { zIndex: 94 } })
    expect(composition.assets.at(-1)).toMatchObject({ id: 'template_asset_pic', src: '/tmp/p.png', role: 'illustration' })
  })
})

describe('template library', () => {
  it('places tech_glass HUD and panel with editor defaults', () => {
    const document = buildTemplateDocument(visualTemplate('tech_glass'))
    expect(document.layers.map((layer) => layer.id)).toEqual(['brand_pack', 'visual_script', 'glass_hud', 'shot_card', 'subtitle', 'progress_line'])
    expect(document.layers.find((layer) => layer.id === 'glass_hud')!.rect).toEqual({ x: 1252, y: 62, width: 610, height: 380 })
    expect(document.layers.find((layer) => layer.id === 'visual_script')!.rect).toEqual({ x: 58, y: 248, width: 930, height: 427 })
  })

  it('scales the panel and clamps its height; inactive slots stay hidden', () => {
    const layout = effectiveLayout(visualTemplate('three_line_text').layout, { visualScale: 50 })
    expect(layout.visualCardHeight).toBe(55)
    const document = buildTemplateDocument(visualTemplate('three_line_text'), { editor: { visualScale: 50 } })
    const panel = document.layers.find((layer) => layer.id === 'visual_script')!
    expect(panel.rect.height).toBe(260)
    expect(panel.visible).toBe(false)
    expect(document.layers.filter((layer) => layer.visible).map((layer) => layer.id)).toEqual(['brand_pack', 'subtitle', 'progress_line'])
    expect(VISUAL_TEMPLATES).toHaveLength(11)
  })

  it('keeps merged boxes within reach of the canvas and extra saved layers after the slots', () => {
    const built = buildTemplateDocument(visualTemplate('tech_glass'))
    const merged = mergeTemplateLayer(built.layers[0], { rect: { x: 5000, y: -9000, width: 0, height: 99999 } })
    expect(merged.rect).toEqual({ x: 1920, y: -1080, width: 1, height: 2160 })
    const extra = { id: 'media_1', type: 'image', name: '图', rect: { x: 1, y: 2, width: 3, height: 4 } } as TemplateDocumentLayer
    const document = mergeTemplateDocument(built, { name: '我的', layers: [extra, { id: 'subtitle', style: { color: '#f00' } } as unknown as TemplateDocumentLayer] })
    expect(document.layers.map((layer) => layer.id)).toEqual([...built.layers.map((layer) => layer.id), 'media_1'])
    expect(document.layers.find((layer) => layer.id === 'subtitle')!.style).toMatchObject({ color: '#f00', zIndex: 80 })
    expect(document.name).toBe('我的')
    expect(mergeTemplateDocument(built, { isBlankCanvas: true, layers: [] })).toMatchObject({ name: '未命名模板', isBlankCanvas: true, layers: [] })
  })

  it('patches one layer without touching its identity and keeps timing sane', () => {
    const built = buildTemplateDocument(visualTemplate('tech_glass'))
    const patched = patchTemplateLayer(built, 'subtitle', { id: 'x', type: 'y', rect: { x: 5 } as any, timing: { start: -3, end: 0 } })
    const layer = patched.layers.find((item) => item.id === 'subtitle')!
    expect(layer).toMatchObject({ id: 'subtitle', type: 'subtitle', rect: { x: 5, width: 1520 }, timing: { start: 0, end: 0.1 } })
    expect(built.layers.find((item) => item.id === 'subtitle')!.rect.x).toBe(200)
  })

  it('recolours the design elements of the white report pack', () => {
    const document = buildTemplateDocument(visualTemplate('white_doc_report_pack'), {
      components: [{ id: 'v', kind: 'viral_title', name: '标题', designElements: [{ id: 'title_bg', kind: 'text', role: 'label' }, { id: 'body', kind: 'text', role: 'body' }], customCss: '.a{}' }],
    })
    const brand = document.layers[0]
    expect(brand.componentDesignElements).toEqual([
      { id: 'title_bg', kind: 'text', role: 'label', color: '#2F6DF6', border: '2px solid rgba(47,109,246,.24)', shadow: '0 18px 42px rgba(31,48,77,.14)' },
      { id: 'body', kind: 'text', role: 'body', color: '#66738D' },
    ])
    expect(brand.componentCustomCss).toBe('.a{}\n.component-design-pack { color-scheme: light; }')
  })
})

describe('editing rules', () => {
  it('cuts added text at the composition end', () => {
    const composition = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 60 })
    expect(addTextLayer(composition, 58)).toMatchObject({ start: 58, end: 60, style: { zIndex: 10000 } })
    expect(addTextLayer(composition, 59.95)).toMatchObject({ start: 59.9, end: 60, style: { zIndex: 10010 } })
  })

  it('restacks tracks top first with the main track at 1010', () => {
    const composition = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 10 })
    composition.timelineLayers.push(sourceVideoLayer(composition, 10))
    addTextLayer(composition, 0)
    composition.timelineLayers.push({ id: 'c', type: 'keyword_cloud', rect: { x: 0, y: 0, width: 1, height: 1 }, style: {}, start: 0, end: 1, trackId: 'component_track_1' })
    composition.trackOrder = ['text_timeline_track_1', 'component_track_1']
    restackByTrackOrder(composition)
    expect(composition.timelineLayers.map((layer) => layer.style.zIndex)).toEqual([1010, 1030, 1020])
  })

  it('adds subtitle lines on a new text track and closes up the main track', () => {
    const composition = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 2 })
    addTextLayer(composition, 0)
    const lines = addSubtitleLines(composition, [{ start: 0, end: 1.5, text: 'a' }, { start: 1.5, end: 3.2, text: 'b' }], 36)
    expect(lines.map((line) => line.trackId)).toEqual(['text_timeline_track_2', 'text_timeline_track_2'])
    expect(lines[0].rect).toMatchObject({ x: 96, y: 799, width: 1728, height: 173 })
    expect(composition.duration).toBe(3.2)
    composition.timelineLayers.push(
      { id: 'v2', type: 'video', rect: { x: 0, y: 0, width: 1, height: 1 }, style: {}, start: 7, end: 9, trackId: 'video_assets' },
      { id: 'v1', type: 'image', rect: { x: 0, y: 0, width: 1, height: 1 }, style: {}, start: 3, end: 3 },
    )
    closeUpMainTrack(composition)
    expect(composition.timelineLayers.slice(-2).map((layer) => [layer.id, layer.start, layer.end])).toEqual([['v2', 0.1, 2.1], ['v1', 0, 0.1]])
  })

  it('leaves hidden tracks out of the rendered copy but keeps them in the document', () => {
    const composition = buildComposition({ templateId: 'tech_hud_data_explainer', duration: 10 })
    addTextLayer(composition, 0)
    composition.manualTimelineEvents = [{ trackId: 'text_timeline_track_1' }, { trackId: 'audio_track_1' }]
    composition.trackStates = { text_timeline_track_1: { visible: false } }
    const copy = visibleTrackCopy(composition)
    expect(copy.timelineLayers).toEqual([])
    expect(copy.manualTimelineEvents).toEqual([{ trackId: 'audio_track_1' }])
    expect(composition.timelineLayers).toHaveLength(1)
  })
})
