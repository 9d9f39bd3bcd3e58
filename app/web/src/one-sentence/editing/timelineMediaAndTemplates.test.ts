import { describe, expect, it } from 'vitest'
import { buildTemplateDocument, VISUAL_TEMPLATES, visualTemplate } from '@/one-sentence/composition/templateLibrary'
import { studioTextPresets } from '@/components/studioText/studioTextPresets'
import { insertTextPreset } from './insertions'
import { applyTemplateDocument, buildComposition, buildManualComposition, sourceVideoLayer } from '@/one-sentence/composition/builders'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import type { TemplatePreset } from '@/one-sentence/components/templatePresets'
import { localMediaAsset, mediaPlacedMessage, placeMedia, UserMediaMemory, carryOverLayers } from './timelineMedia'
import {
  activeDocument, addComponentLayer, addTemplateMediaLayer, applyPreset, buildVariants, makeHistoryRenderable, chooseVariant, createTemplateState, newBlankTemplate, recommendFromSentence, recommendTemplate,
  patchDocumentLayer, templateConsistencyIssues, toggleSlot,
} from './templateApplication'
import { preExportChecks } from '@/views/one_sentence_video/exportContext'

const base = (): OneSentenceComposition => buildComposition({ templateId: 'tech_hud_data_explainer', duration: 12, now: 1 })

describe('media on the main track', () => {
  it('a picture added at 1 s when the main track holds 0..6 s starts at 6 s, fitted and centred', () => {
    const composition = base()
    composition.timelineLayers.push(sourceVideoLayer(composition, 6))
    const picture = { ...localMediaAsset('image', '/p/图.png', 0, 'asset://p.png', 5), width: 1000, height: 1000 }
    const { composition: next, layer } = placeMedia(composition, picture, { start: 1, playhead: 0, now: 36 })
    expect(layer).toMatchObject({ start: 6, end: 11, type: 'image', trackId: 'main_visual_track', fit: 'contain', assetId: 'local_image_5_0' })
    expect(layer.id).toMatch(/^timeline_image_10_\d+$/)
    expect(layer.rect).toMatchObject({ x: 420, y: 0, width: 1080, height: 1080 })
    expect(next.assets.find((asset) => asset.id === picture.id)).toMatchObject({ role: 'illustration', width: 1000, src: 'asset://p.png', sourcePath: '/p/图.png' })
    expect(composition.timelineLayers.some((entry) => entry.id === layer.id)).toBe(false) // the original stays as it was
  })

  it('ripples: a second picture goes behind the first, the source keeps its place, and a video is audio-linked', () => {
    let composition = base()
    composition.timelineLayers.push(sourceVideoLayer(composition, 4))
    composition = placeMedia(composition, localMediaAsset('image', '/a.png', 0, '', 1), { playhead: 0 }).composition
    const video = { ...localMediaAsset('video', '/b.mp4', 1, '', 1), duration: 3 }
    const { composition: next, layer } = placeMedia(composition, video, { start: 2, playhead: 0 })
    const main = next.timelineLayers.filter((entry) => entry.trackId === 'main_visual_track').map((entry) => [entry.id.split('_')[1], entry.start, entry.end])
    expect(main).toEqual([['source', 0, 4], ['image', 4, 9], ['video', 9, 12]])
    expect(layer.audioLinked).toBe(true)
    expect(next.duration).toBe(12)
    expect(mediaPlacedMessage('b.mp4', next, true, true)).toBe('已添加素材到时间轴：b.mp4（主轨现有 1 支视频，之前的字幕已重置，请重新点「生成字幕」）')
  })

  it('keeps user media across a rebuild and carries hand-made layers over', () => {
    const memory = new UserMediaMemory()
    const edited = placeMedia(base(), localMediaAsset('image', '/a.png', 0, '', 1), { playhead: 0 }).composition
    edited.timelineLayers.push({ id: 'timeline_text_x', type: 'text', rect: { x: 0, y: 0, width: 10, height: 10 }, style: {}, start: 0, end: 2, trackId: 'text_timeline_track_2' })
    edited.trackStates = { text_timeline_track_2: { muted: true } }
    memory.remember(edited)
    expect(memory.layers).toHaveLength(1)
    const rebuilt = base()
    memory.restoreInto(rebuilt)
    carryOverLayers(edited, rebuilt, memory)
    expect(rebuilt.assets.some((asset) => asset.id === 'local_image_1_0')).toBe(true)
    expect(rebuilt.timelineLayers.map((layer) => layer.id)).toEqual(expect.arrayContaining([memory.layers[0].id, 'timeline_text_x']))
    expect(rebuilt.trackStates).toEqual({ text_timeline_track_2: { muted: true } })
    // Restoring twice adds nothing; forgetting drops the layer and its asset.
    const count = rebuilt.timelineLayers.length
    memory.restoreInto(rebuilt)
    expect(rebuilt.timelineLayers).toHaveLength(count)
    memory.forget(memory.layers[0].id)
    expect(memory.assets).toEqual([])
  })
})

const preset = (id: string, templateId: string, extra: Partial<TemplatePreset> = {}): TemplatePreset => ({
  id, name: `预设 ${id}`, templateId, templateComponents: [], templateEditor: {} as never, createdAt: '', updatedAt: '', source: 'local', ...extra,
})

describe('template application', () => {
  it.each([
    ['这期教程讲痛点', 'tech_glass', 90],
    ['ai 的误区', 'pain_correction', 86],
    ['如何写 SOP', 'input_checklist', 82],
    ['私信领取资料', 'gold_finish', 78],
    ['只要干净的字幕', 'three_line_text', 76],
    ['今天的天气', 'tech_glass', 62],
  ])('recommends %s → %s (%i)', (sentence, template, confidence) => {
    expect(recommendFromSentence(sentence)).toMatchObject({ template, confidence })
  })

  it('a sentence with only lower-case ai matches no rule by that word', () => {
    expect(recommendFromSentence('ai 帮我写周报').confidence).toBe(62)
  })

  it('applies the recommendation only among the variants and keeps a hand choice unless forced', () => {
    const state = createTemplateState()
    buildVariants(state, [preset('o1', 'gold_finish')], [preset('l1', 'pain_correction', { templateComponents: ['底部字幕', '标题包装'] }), preset('l2', 'no_such_template')])
    expect(state.variants.map((variant) => [variant.presetId, variant.desc])).toEqual([['o1', '预设 o1 · 官网模板'], ['l1', '预设 l1 · 我的模板']])
    expect(recommendTemplate(state, '别再犯错').ok).toBe(true)
    expect(state).toMatchObject({ selectedVariant: 1, activeSlots: ['标题包装', '底部字幕'], confidence: 86, override: null })
    expect(recommendTemplate(state, '教程').ok).toBe(false) // tech_glass is no variant here
    state.chosenByHand = true
    expect(recommendTemplate(state, '私信领取').ok).toBe(false)
    expect(recommendTemplate(state, '私信领取', { forced: true })).toMatchObject({ ok: true })
    expect(state.selectedVariant).toBe(0)
  })

  it('applies a preset with its document and refuses to remove the last slot', () => {
    const state = createTemplateState()
    const local = [preset('l1', 'three_line_text', { templateComponents: ['进度线', '标题包装'], templateDocument: { layers: [{ id: 'brand_pack', rect: { x: 100, y: 90, width: 400, height: 200 } }] } })]
    buildVariants(state, [], local)
    expect(chooseVariant(state, 0, { official: [], local })).toMatchObject({ ok: true, refresh: true })
    expect(state).toMatchObject({ activeSlots: ['标题包装', '进度线'], reason: '已应用预设：预设 l1', editingPresetId: 'l1', editingSource: 'local', chosenByHand: true })
    expect(state.override?.layers.find((layer) => layer.id === 'brand_pack')?.rect).toEqual({ x: 100, y: 90, width: 400, height: 200 })
    expect(chooseVariant(state, 3, { official: [], local })).toEqual({ ok: false, message: '暂无可用模板，请先在模板组合中保存模板' })
    expect(toggleSlot(state, '标题包装')).toMatchObject({ ok: true })
    expect(state.override).toBeNull()
    state.override = activeDocument(state)
    expect(toggleSlot(state, '进度线')).toEqual({ ok: false, message: '至少保留一个视觉组件' })
    expect(state.override).not.toBeNull()
    expect(toggleSlot(state, '底部字幕').ok && state.activeSlots).toEqual(['底部字幕', '进度线'])
  })

  it('names the patched template layer in the reason, or says a template layer was adjusted', () => {
    const state = createTemplateState('tech_glass')
    const [first] = activeDocument(state).layers
    expect(patchDocumentLayer(state, first.id, { rect: { ...first.rect, x: 12 } }, true)).toEqual({ ok: true, refresh: false })
    expect(state).toMatchObject({ reason: `已调整图层：${first.name}`, selectedLayerId: first.id, chosenByHand: true, confidence: 100 })
    expect(patchDocumentLayer(state, first.id, { name: '' })).toEqual({ ok: true, refresh: true })
    expect(state.reason).toBe('已调整模板图层')
    expect(patchDocumentLayer(state, 'missing', { name: 'x' })).toEqual({ ok: false })
  })

  it('a title component hides the built-in title pack but not another component layer of that slot', () => {
    const state = createTemplateState('tech_glass')
    const title = { id: 'c1', kind: 'viral_title', name: '爆款标题', designElements: [{ id: 'e1' }] }
    addComponentLayer(state, title, {}, 1)
    addComponentLayer(state, { ...title, id: 'c2', name: '第二标题' }, { x: 5 }, 2)
    const layers = state.override!.layers
    expect(layers.find((layer) => layer.id === 'brand_pack')?.visible).toBe(false)
    const added = layers.filter((layer) => layer.id.startsWith('component_viral_title_'))
    expect(added.map((layer) => [layer.visible, layer.type, layer.component])).toEqual([[true, 'brand_pack', '标题包装'], [true, 'brand_pack', '标题包装']])
    expect(added[1].rect.x).toBe(5)
    expect(state.activeSlots).toContain('标题包装')
    expect(state.reason).toBe('已新增组件图层：第二标题')
    expect(newBlankTemplate(state, 7)).toMatchObject({ notice: '已新建空白模板' })
    expect(state.override).toMatchObject({ id: 'blank_template_7', layers: [], isBlankCanvas: true })
    expect(state.activeSlots).toEqual([])
  })

  it('gives a restored plan without card slots its template slots back, and leaves subtitle videos alone', () => {
    const state = createTemplateState('gold_finish')
    state.activeSlots = ['底部字幕']
    expect(makeHistoryRenderable(state, 'subtitle_talking').ok).toBe(false)
    expect(state.activeSlots).toEqual(['底部字幕'])
    expect(makeHistoryRenderable(state, 'card_talking').ok).toBe(true)
    expect(state).toMatchObject({ activeSlots: visualTemplate('gold_finish').slots, reason: '已补全历史方案中的动态卡片组件', chosenByHand: true })
    // An override whose own slots hold no card is rebuilt (dropped); one that holds them is kept in line.
    state.override = { ...activeDocument(state), layers: activeDocument(state).layers.map((layer) => ({ ...layer, visible: layer.component === '底部字幕' })) }
    makeHistoryRenderable(state, 'card_talking')
    expect(state.override).toBeNull()
    state.override = activeDocument(state)
    makeHistoryRenderable(state, 'card_talking')
    expect(state.override?.layers.filter((layer) => layer.visible).map((layer) => layer.component)).toEqual(visualTemplate('gold_finish').slots)
  })

  it('checks the built composition against the template document, also before export with the dynamic preview on', () => {
    const document = buildTemplateDocument(visualTemplate('tech_glass'))
    const composition = base()
    applyTemplateDocument(composition, document)
    expect(templateConsistencyIssues(document, composition)).toEqual([])
    const hud = composition.timelineLayers.find((layer) => layer.id === 'template_glass_hud')!
    hud.rect = { ...hud.rect, x: hud.rect.x + 2 }
    const bindings = hud.componentBindings as Record<string, unknown>
    delete bindings.shotProgress
    bindings.visualTitle = { source: 'shot', path: 'visualTitle' }
    hud.componentDesignElements = [...((hud.componentDesignElements as unknown[]) ?? []), { id: 'extra' }]
    composition.timelineLayers = composition.timelineLayers.filter((layer) => layer.id !== 'template_progress_line')
    const expected = [
      '模板图层「透明 HUD」位置尺寸与成片预览不一致',
      '模板图层「透明 HUD」绑定字段「visualTitle」与模板不一致',
      '模板图层「透明 HUD」缺少绑定字段「shotProgress」',
      '模板图层「透明 HUD」组件设计元素未完整应用',
      '模板图层「进度线」未应用到成片预览',
    ]
    expect(templateConsistencyIssues(document, composition)).toEqual(expected)
    const music = { addBgm: false, source: 'system' }
    expect(preExportChecks(composition, music, { templateDocument: document, dynamicEffectsPreview: true })).toEqual(expect.arrayContaining(expected))
    expect(preExportChecks(composition, music, { templateDocument: document, dynamicEffectsPreview: false }).some((text) => text.startsWith('模板图层'))).toBe(false)
    // A composition started without a plan carries no template to differ from, and exports with the preview on.
    const manual = buildManualComposition({ templateId: 'tech_hud_data_explainer', now: 5 })
    expect(templateConsistencyIssues(document, manual)).toEqual([])
    expect(preExportChecks(manual, music, { templateDocument: document, dynamicEffectsPreview: true })).toEqual([])
  })
})

describe('template layout on the chosen canvas', () => {
  const CANVASES = [[1920, 1080], [1080, 1920], [1080, 1080], [1080, 1440]] as const
  const KINDS = ['viral_title', 'visual_script', 'glass_hud', 'shot_card', 'subtitle', 'progress_line']
  const onCanvas = (width: number, height: number) => {
    const composition = base()
    composition.canvas = { ...composition.canvas, width, height }
    return composition
  }
  const inside = (rect: { x: number; y: number; width: number; height: number }, width: number, height: number) =>
    rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 && rect.x + rect.width <= width && rect.y + rect.height <= height

  /** Every built-in template with all its slots, one added layer per component kind, and a picture. */
  function fullDocuments() {
    return VISUAL_TEMPLATES.map((template) => {
      const state = createTemplateState(template.id)
      state.activeSlots = ['标题包装', 'Visual Script', '透明 HUD', '分镜卡片', '底部字幕', '进度线']
      KINDS.forEach((kind, index) => addComponentLayer(state, { id: `c_${kind}`, kind, name: kind }, {}, index + 1))
      addTemplateMediaLayer(state, { type: 'image', src: '/p/图.png' }, {}, 9)
      for (const layer of state.override!.layers) layer.visible = true
      return state.override!
    })
  }

  it.each(CANVASES)('on %i x %i every template layer and the studio text are whole on the canvas, and the check passes', (width, height) => {
    for (const document of fullDocuments()) {
      const composition = onCanvas(width, height)
      applyTemplateDocument(composition, document)
      const layers = composition.timelineLayers.filter((layer) => layer.id.startsWith('template_'))
      expect(layers).toHaveLength(document.layers.length)
      const outside = layers.filter((layer) => !inside(layer.rect, width, height)).map((layer) => `${document.templateId}/${layer.id} ${JSON.stringify(layer.rect)}`)
      expect(outside).toEqual([])
      expect(templateConsistencyIssues(document, composition)).toEqual([])
    }
    const edit = insertTextPreset(onCanvas(width, height), { preset: { id: studioTextPresets[0].id, textLayerKind: 'studio', content: '花字' }, start: 0 })
    expect(edit.ok && inside(edit.composition.timelineLayers.at(-1)!.rect, width, height)).toBe(true)
  })

  it('keeps the landscape layout exactly, and lays the same layers out for portrait by their nearest edge', () => {
    const [document] = fullDocuments()
    const landscape = onCanvas(1920, 1080)
    applyTemplateDocument(landscape, document)
    const boxes = (composition: OneSentenceComposition) => Object.fromEntries(composition.timelineLayers.filter((layer) => layer.id.startsWith('template_'))
      .map((layer) => [layer.id.slice('template_'.length), [layer.rect.x, layer.rect.y, layer.rect.width, layer.rect.height]]))
    expect(boxes(landscape)).toEqual(Object.fromEntries(document.layers.map((layer) => [layer.id, [layer.rect.x, layer.rect.y, layer.rect.width, layer.rect.height]])))
    expect(Object.values(boxes(landscape))).toContainEqual([1252, 62, 610, 380])
    const studio = insertTextPreset(landscape, { preset: { id: studioTextPresets[0].id, textLayerKind: 'studio', content: '花字' }, start: 0 })
    expect(studio.ok && studio.composition.timelineLayers.at(-1)!.rect).toMatchObject({ x: 360, y: 360, width: 1200, height: 240 })

    const portrait = onCanvas(1080, 1920)
    applyTemplateDocument(portrait, document)
    const hud = portrait.timelineLayers.find((layer) => layer.rect.width === 343 && layer.rect.height === 214)!
    expect(hud.rect).toMatchObject({ x: 1080 - 33 - 343, y: 35 }) // 610 x 380 at 9/16, still at the top right
    const subtitle = portrait.timelineLayers.find((layer) => layer.id === 'template_subtitle')!
    const own = document.layers.find((layer) => layer.id === 'subtitle')!
    const gap = 1080 - own.rect.y - own.rect.height
    // Still above the bottom edge by its own gap (scaled), centred, with its type scaled with it.
    expect(Math.abs(subtitle.rect.y + subtitle.rect.height - (1920 - gap * 9 / 16))).toBeLessThanOrEqual(1)
    expect(Math.abs(subtitle.rect.x * 2 + subtitle.rect.width - 1080)).toBeLessThanOrEqual(1)
    expect(subtitle.style.fontSize).toBeCloseTo((own.style.fontSize * (own.style.fontScale ?? 100)) / 100 * 9 / 16, 1)
  })

  it('a box dragged on a portrait preview stays where it was put after the next rebuild', () => {
    const state = createTemplateState('tech_glass')
    const portrait = onCanvas(1080, 1920)
    applyTemplateDocument(portrait, activeDocument(state))
    const box = { x: 40, y: 900, width: 500, height: 300 }
    expect(patchDocumentLayer(state, 'glass_hud', { rect: box }, true, portrait.canvas).ok).toBe(true)
    expect(state.override?.canvas).toMatchObject({ width: 1080, height: 1920 })
    const rebuilt = onCanvas(1080, 1920)
    applyTemplateDocument(rebuilt, activeDocument(state))
    expect(rebuilt.timelineLayers.find((layer) => layer.id === 'template_glass_hud')?.rect).toMatchObject(box)
    expect(templateConsistencyIssues(activeDocument(state), rebuilt)).toEqual([])
  })
})
