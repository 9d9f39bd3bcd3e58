import { describe, expect, it } from 'vitest'
import { bindingContext, resolveBinding } from './bindings'
import { categoryCards, designPackHtml, keywordRuns } from './design'
import { composition_scene_html, componentSceneHtml, exportSceneHtml, previewSceneHtml, sceneLayerPainter, sceneLayerStyleSheet, scriptJson } from './sceneHtml'
import type { SceneComposition, SceneLayer } from './types'

function page(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html')
}

function sceneData(html: string) {
  const script = page(html).querySelector('script')!.textContent!
  const json = script.slice(script.indexOf('const data = ') + 13, script.indexOf(';\n'))
  return JSON.parse(json)
}

const text = (id: string, extra: Partial<SceneLayer> = {}): SceneLayer => ({
  id,
  type: 'text',
  trackId: 'text_timeline_track_1',
  content: id,
  rect: { x: 0, y: 0, width: 300, height: 100, unit: 'px' },
  start: 0,
  end: 2,
  ...extra,
})

function composition(layers: SceneLayer[], extra: Partial<SceneComposition> = {}): SceneComposition {
  return {
    title: 'Demo',
    duration: 6,
    canvas: { width: 1080, height: 1920, background: '#112233' },
    assets: [
      { id: 'local', type: 'image', src: '/home/u/a.png', sourcePath: '/home/u/a.png' },
      { id: 'remote', type: 'video', src: 'https://cdn.example.com/v.mp4' },
      { id: 'empty', type: 'image', src: '' },
    ],
    shots: [],
    timelineLayers: layers,
    ...extra,
  }
}

const ids = (html: string) => [...page(html).querySelectorAll('[data-timeline-layer="true"]')].map((el) => el.id)

describe('composition_scene_html layer choice', () => {
  const layers: SceneLayer[] = [
    text('native', { renderMode: 'native' }),
    text('studio_record', { studioTextEffect: { id: 'e' } }),
    text('decorative', { textLayerKind: 'decorative' }),
    text('pixi', { textRenderMode: 'pixi' }),
    text('preset', { style: { textEffectPreset: 'glow' } }),
    text('plain'),
    text('hidden', { visible: false }),
    { id: 'picture', type: 'image', assetId: 'local', trackId: 'main_visual_track', start: 0, end: 3 },
    { id: 'remote_video', type: 'video', assetId: 'remote', trackId: 'aux_visual_track_1', start: 0, end: 3 },
    { id: 'no_source', type: 'image', assetId: 'empty', trackId: 'aux_visual_track_1' },
    { id: 'component', type: 'glass_hud', trackId: 'component_track_1', componentDesignElements: [{ id: 'e1', kind: 'text', text: 'HUD' }] },
    { ...text('on_hidden_track'), trackId: 'text_timeline_track_9' },
  ]
  const doc = composition(layers, { trackStates: { text_timeline_track_9: { visible: false } } })

  it('draws every class in the preview, and never decorated text, hidden layers or layers without a source', () => {
    expect(ids(previewSceneHtml(doc))).toEqual(['native', 'studio_record', 'plain', 'picture', 'remote_video', 'component'])
  })

  it('leaves both text classes, local media and components out of the export page', () => {
    expect(ids(exportSceneHtml(doc))).toEqual(['plain', 'remote_video'])
  })

  it('keeps only component layers on a transparent component page', () => {
    const html = componentSceneHtml(doc)
    expect(ids(html)).toEqual(['component'])
    expect(html).toContain('background:transparent')
  })

  it('gives a page without text when the only text is native and native text is left out', () => {
    const only = composition([text('native', { renderMode: 'native' })])
    expect(page(composition_scene_html(only, { includeNativeTextLayers: false })).querySelectorAll('.text-content').length).toBe(0)
  })
})

describe('page structure and escaping', () => {
  it('escapes the title in the page and inside the data script', () => {
    const html = composition_scene_html(composition([text('a')], { title: 'a<b & "c"' }))
    expect(page(html).title).toBe('a<b & "c" - Composition Preview')
    expect(html).toContain('<title>a&lt;b &amp; &quot;c&quot; - Composition Preview</title>')
    expect(scriptJson({ t: '</script>&\u2028' })).toBe('{"t":"\\u003c/script\\u003e\\u0026\\u2028"}')
  })

  it('writes the layer element with its timing, base values and handles', () => {
    const html = composition_scene_html(
      composition([
        text('t1', { content: '<b>hi</b>', style: { zIndex: 4.6, opacity: 0.5, fontSize: 40, color: 'red;}body{x' }, animation: { enter: 'pop', exit: 'fade', duration: 0.3 } }),
        text('locked', { locked: true, rect: { x: 10, y: 10, width: 50, height: 20, unit: '%', rotate: 15 } }),
      ]),
    )
    const el = page(html).getElementById('t1')!
    expect(el.className).toBe('composition-layer layer-text')
    expect(el.dataset.enterAnimation).toBe('pop')
    expect(el.dataset.baseZIndex).toBe('5')
    expect(el.dataset.baseOpacity).toBe('0.5')
    // A colour that would end its rule is refused, not trimmed into another value.
    expect(el.getAttribute('style')).not.toContain('color:')
    expect(el.querySelector('.text-content')!.textContent).toBe('<b>hi</b>')
    expect(el.querySelectorAll('.composition-resize-handle').length).toBe(8)
    const locked = page(html).getElementById('locked')!
    expect(locked.dataset.locked).toBe('true')
    expect(locked.getAttribute('style')).toContain('left:10%')
    expect(locked.getAttribute('style')).toContain('transform:rotate(15deg)')
    expect(locked.querySelectorAll('.composition-resize-handle').length).toBe(0)
  })

  it('draws a background that would end the style element as the default colour, and runs no script', () => {
    const attack = 'red</style><img src=x onerror=alert(1)><style>'
    const html = composition_scene_html({ ...composition([text('a', { style: { background: attack, color: 'url(file:///etc/passwd)' } })]), canvas: { width: 64, height: 64, background: attack } })
    const doc = page(html)
    expect(html).not.toContain('onerror')
    expect(doc.querySelectorAll('img').length).toBe(0)
    expect(doc.querySelectorAll('script').length).toBe(1)
    expect(doc.querySelectorAll('style').length).toBe(1)
    expect(doc.querySelector('style')!.textContent).toContain('background:#020617')
    expect(doc.getElementById('a')!.getAttribute('style')).toContain('background:transparent')
    expect(doc.getElementById('a')!.getAttribute('style')).not.toContain('url(')
  })

  it('keeps colours, gradients, lengths and keywords as they are', () => {
    const values = ['#ff000080', 'rgba(0, 0, 0, .5)', 'linear-gradient(90deg, #fff 0%, hsl(200 50% 50% / 0.5) 100%)', '2px solid #fff', 'transparent', 'calc(100% - 2px)']
    for (const value of values) {
      const html = composition_scene_html({ ...composition([text('a', { style: { border: value } })]), canvas: { width: 64, height: 64, background: value } })
      expect(page(html).querySelector('style')!.textContent).toContain(`background:${value}`)
      expect(page(html).getElementById('a')!.getAttribute('style')).toContain(`border:${value}`)
    }
    for (const refused of ['red;color:blue', 'expression(alert(1))', 'url(x)', '"red"', 'red\\3c', 'rgb(0,0,0', 'a'.repeat(2001)])
      expect(page(composition_scene_html({ ...composition([text('a')]), canvas: { width: 64, height: 64, background: refused } })).querySelector('style')!.textContent).toContain('background:#020617')
  })

  it('appends each distinct component CSS once with a closing style tag neutralised', () => {
    const css = '.x{color:red}</style><script>alert(1)</script>'
    const layer = (id: string): SceneLayer => ({ id, type: 'hud', trackId: 'component_track_1', componentCustomCss: css })
    const html = composition_scene_html(composition([layer('a'), layer('b')]))
    expect(html.split('.x{color:red}').length).toBe(2)
    expect(html).not.toContain('</style><script>')
    expect(page(html).querySelectorAll('script').length).toBe(1)
  })
})

describe('timeline transitions', () => {
  const picture = (id: string, start: number, end: number, animation: object): SceneLayer => ({
    id,
    type: 'image',
    assetId: 'local',
    trackId: 'main_visual_track',
    start,
    end,
    animation,
  })
  it('joins two overlapping pictures over their overlap, and not when it is 0.02 s or less', () => {
    const overlapping = composition([picture('b', 2.6, 6, { enter: 'pop', exit: 'none' }), picture('a', 0, 3, { enter: 'none', exit: 'fade' })])
    expect(sceneData(composition_scene_html(overlapping)).timelineTransitions).toEqual([
      { fromId: 'a', toId: 'b', start: 2.6, end: 3, exit: 'fade', enter: 'pop' },
    ])
    const touching = composition([picture('a', 0, 3, { exit: 'fade' }), picture('b', 2.98, 6, { enter: 'pop' })])
    expect(sceneData(composition_scene_html(touching)).timelineTransitions).toEqual([])
  })
})

describe('binding context and binding groups', () => {
  const doc: SceneComposition = {
    title: '项目标题',
    duration: 10,
    canvas: { width: 1920, height: 1080 },
    shots: [
      { id: 's1', start: 0, end: 4, title: '第一镜', task: '开场', visualItems: ['类型 / 口播', '节奏 / 快 80%'], layers: [] },
      { id: 's2', start: 4, end: 10, title: '第二镜', subtitle: '副标题', layers: [] },
    ],
    subtitleTimeline: [{ id: 'l1', start: 1, end: 3, text: '当前字幕', keywords: ['a', 'b', 'c', 'd'] }],
    timelineLayers: [],
  }

  it('computes the shot, progress, metrics and keyword text at a time', () => {
    const at2 = bindingContext(doc, 2)
    expect(at2.shot.title).toBe('第一镜')
    expect(at2.shot.subtitle).toBe('当前字幕')
    expect(at2.computed.progress).toBe('50')
    expect(at2.computed.keywordText).toBe('a / b / c')
    expect(at2.computed.hookMetricLabels).toBe('类型 / 口播 / 节奏 / 快 / 停留概率 / 内容质量')
    expect(at2.computed.hookMetricValues).toBe('0% / 80% / 75% / 50%')
    expect(at2.computed.visualCards).toBe('类型 / 口播\n节奏 / 快 80%')
    const at5 = bindingContext(doc, 5)
    expect(at5.shot.index).toBe(2)
    expect(at5.computed.progress).toBe('100')
    expect(at5.computed.hudTitle).toBe('第二镜')
    expect(at5.fixed.shot.title).toBe('第一镜')
  })

  it('resolves a key from the component binding, the fixed context, the own binding and the fallbacks', () => {
    const context = bindingContext(doc, 5)
    const layer: SceneLayer = {
      id: 'template_x',
      componentBindings: { title: { source: 'shot', key: 'title' }, first: { source: 'shot', key: 'title', mode: 'fixed' }, none: { source: 'shot', key: 'missing', fallback: 'fb' } },
      binding: { source: 'literal', key: 'lit', fallback: 'literal text' },
    }
    expect(resolveBinding(layer, 'title', context)).toBe('第二镜')
    expect(resolveBinding(layer, 'first', context)).toBe('第一镜')
    expect(resolveBinding(layer, 'none', context, 'default')).toBe('fb')
    expect(resolveBinding(layer, 'lit', context, 'default')).toBe('literal text')
    expect(resolveBinding(layer, 'other', context, 'default')).toBe('default')
  })

  it('gives a dynamic template layer one group per shot with its render pack', () => {
    const layer: SceneLayer = { id: 'template_glass_hud', type: 'hud', trackId: 'template_track', componentBindings: { title: { source: 'shot', key: 'title' } } }
    const html = composition_scene_html({ ...doc, timelineLayers: [layer] })
    const groups = [...page(html).querySelectorAll('#template_glass_hud .timeline-binding-shot')]
    expect(groups.map((g) => [g.getAttribute('data-start'), g.getAttribute('data-end'), g.querySelector('strong')!.textContent])).toEqual([
      ['0', '4', '第一镜'],
      ['4', '10', '第二镜'],
    ])
    expect(groups[0].querySelector('.template-render-hud em')!.textContent).toBe('50%')
    // The template's progress line, built as a 'hud' layer as well, is drawn as its bar alone.
    const line = page(composition_scene_html({ ...doc, timelineLayers: [{ ...layer, id: 'template_progress_line' }] }))
    expect(line.querySelector('#template_progress_line .template-render-progress i')).not.toBeNull()
    expect(line.querySelector('#template_progress_line .template-render-hud, #template_progress_line strong')).toBeNull()
    expect(line.querySelector('#template_progress_line')!.classList).toContain('layer-progress-line') // no panel padding around the bar
  })

  it("shows the plan's subtitle line of the moment in the template's subtitle bar, not the bar's own label", () => {
    const bar: SceneLayer = { id: 'template_subtitle', type: 'subtitle', name: '底部字幕', content: '底部字幕', trackId: 'template_track', rect: { x: 0, y: 0, width: 100, height: 20 } }
    const lines = [{ start: 1, end: 3, text: '当前字幕' }, { start: 3.2, end: 5, text: '<下一句>' }, { start: 5, end: 6, text: '  ' }]
    const groups = [...page(composition_scene_html({ ...doc, subtitleTimeline: lines, timelineLayers: [bar] })).querySelectorAll('#template_subtitle .timeline-binding-shot')]
    expect(groups.map((g) => [g.getAttribute('data-start'), g.getAttribute('data-end'), g.textContent])).toEqual([['1', '3', '当前字幕'], ['3.2', '5', '<下一句>']])
    // Without lines, and for a subtitle layer the user added, the layer's own text shows.
    const plain = page(composition_scene_html({ ...doc, subtitleTimeline: [], timelineLayers: [bar, { ...bar, id: 'timeline_subtitle_1', trackId: 'text_timeline_track_1', content: '自己的字' }] }))
    expect(plain.querySelector('#template_subtitle')!.textContent).toBe('底部字幕')
    expect(plain.querySelector('#timeline_subtitle_1 .text-content')!.textContent).toBe('自己的字')
  })
})

describe('design packs', () => {
  const context = bindingContext({ title: 'T', duration: 4, shots: [{ id: 's', start: 0, end: 4, title: '标题' }] }, 0)

  it('places elements on the design board and leaves hidden, keyword-style and empty hidden elements out', () => {
    const layer: SceneLayer = {
      id: 'c',
      type: 'card',
      componentBindings: { title: { source: 'computed', key: 'title' } },
      componentDesignElements: [
        { id: 'title_1', kind: 'text', bindingKey: 'title', x: 112, y: 63, width: 560, height: 126, fontSize: 40 },
        { id: 'gone', kind: 'text', text: 'x', hidden: true },
        { id: 'empty', kind: 'text', bindingKey: 'nothing', emptyStrategy: 'hide' },
        { id: 'pic', kind: 'image' },
      ],
    }
    const doc = page(designPackHtml(layer, context))
    const elements = [...doc.querySelectorAll('.design-pack-element')]
    expect(elements.map((e) => e.getAttribute('data-design-element-id'))).toEqual(['title_1'])
    const style = elements[0].getAttribute('style')!
    expect(style).toContain('left:10%')
    expect(style).toContain('top:10%')
    expect(style).toContain('width:50%')
    expect(style).toContain(`font-size:min(${(40 / 1120) * 100}cqw, ${(40 / 630) * 100}cqh)`)
    expect(elements[0].textContent).toBe('标题')
  })

  it('marks keyword runs longest first with overlaps merged', () => {
    expect(keywordRuns('abcdef', ['bc', 'cde', 'f'])).toEqual([
      { text: 'a', keyword: false },
      { text: 'bcdef', keyword: true },
    ])
    const layer: SceneLayer = {
      id: 'k',
      componentDesignElements: [
        { id: 'host', kind: 'text', text: '增长 10 倍的方法', fontSize: 34 },
        { id: 'kw', role: 'keyword_style', hostId: 'host', text: '增长；方法', color: '#ff0', fontSize: 68 },
      ],
    }
    const runs = [...page(designPackHtml(layer, context)).querySelectorAll('.design-keyword-run')]
    expect(runs.map((r) => r.textContent)).toEqual(['增长', '方法'])
    expect(runs[0].getAttribute('style')).toContain('font-size:2em')
    expect(runs[0].getAttribute('data-keyword-element-id')).toBe('kw')
  })

  it('turns label / value lines into at most four coloured category cards', () => {
    expect(categoryCards('分类卡 / 人群 / 新手\n平台|只有一段\n节奏 / 快 / 稳\nA / 1\nB / 2\nC / 3')).toEqual([
      { label: '人群', value: '新手', color: '#38A8FF' },
      { label: '节奏', value: '快 / 稳', color: '#50ED72' },
      { label: 'A', value: '1', color: '#FFB84D' },
      { label: 'B', value: '2', color: '#D946EF' },
    ])
  })
})

describe('transparent preview transform', () => {
  const saved = `<html><head><script src="./assets/gsap.min.js"></script><style>.card{backdrop-filter: blur(12px);}</style></head>
<body class="with-source-video"><video class="source-video" src="./source.mp4"></video><video class="clip-video"></video><script>window.__seek = function(){}</script></body></html>`

  it('inlines the timeline runtime, points the source video at the project and makes the page transparent', async () => {
    const { transparentPreviewHtml } = await import('./transparentPreview')
    const page = transparentPreviewHtml(saved, 'asset://localhost/p/a "b".mp4')
    expect(page).not.toContain('gsap.min.js')
    expect(page).toContain('window.gsap')
    expect(page).toContain('asset://localhost/p/a &quot;b&quot;.mp4')
    expect(page).not.toContain('blur(12px)')
    expect(page).toContain('window.__previewSeek =')
    expect(page).toContain('background:transparent!important')
  })

  it('removes the source and clip videos when there is no source video', async () => {
    const { transparentPreviewHtml } = await import('./transparentPreview')
    const page = transparentPreviewHtml(saved)
    expect(page).not.toContain('<video')
    expect(page).toContain('without-source-video')
    expect(page).not.toContain('./source.mp4')
  })
})

describe('layers drawn outside the scene page', () => {
  it('fill the box their host lays out, without the page\'s placing, stacking, fading or handles', () => {
    const card = text('card', { type: 'card', rect: { x: 40, y: 50, width: 300, height: 120, rotate: 15, unit: 'px' }, style: { zIndex: 7, opacity: 0.5, background: '#123456', blendMode: 'screen' } })
    const drawn = page(sceneLayerPainter(composition([card]))(card)).getElementById('card')!
    expect(drawn.getAttribute('style')).toBe('left:0;top:0;width:100%;height:100%;background:#123456;border:0;box-shadow:none')
    expect(drawn.querySelector('.composition-resize-handle')).toBeNull()
    expect(drawn.innerHTML).toBe(page(previewSceneHtml(composition([card]))).getElementById('card')!.innerHTML.replace(/<span class="composition-resize-handle".*$/, ''))
  })

  it('share one sheet whose component CSS loads nothing from the network', () => {
    const css = '.glow{background:url(http://127.0.0.1:9/a.png)} @import "http://127.0.0.1:9/b.css"; .tint{color:#ff0000}'
    const sheet = sceneLayerStyleSheet(composition([text('badge', { type: 'chapter_badge', componentDefinitionId: 'own', componentCustomCss: css })]))
    expect(sheet.startsWith(':host{font-family:Inter,')).toBe(true)
    expect(sheet).toContain('.tint{color:#ff0000}')
    expect(sheet).toContain('.template-render-pack{')
    expect(sheet).not.toContain('127.0.0.1')
  })
})
