// Stage benchmark (not a test), in Debian's Chromium, headless: what the
// studio's live stage spends on the card, HUD and component layers it draws
// with the scene page's markup. A 60 s composition of 10 shots carries the
// glass chapter template (six template layers) and four components of their
// own design with dynamic bindings, each drawn into a shadow root of its own
// with the shared scene style sheet, laid out at 1080 x 1920. Timed, with the
// layout each step forces: the first paint of every layer (a new painter,
// markup into the roots), a clock tick into the next shot (every layer asked
// again, the binding groups of the moment shown), a move of a drag (one layer
// a new object with another rectangle) and an edit of the script (a new
// painter, every root filled again). Median and worst of the runs.
//
//   node app/web/browser-tests/run.mjs --bench bench/one_sentence_stage_cards_bench.ts [--param runs=100]
import { applyTemplateDocument, buildComposition } from '@/one-sentence/composition/builders'
import { buildTemplateDocument, visualTemplate } from '@/one-sentence/composition/templateLibrary'
import { LayerPainter, sheetSetter } from '@/one-sentence/scene/layerPainter'
import type { SceneComposition, SceneLayer } from '@/one-sentence/scene/types'

const SHOTS = 10

function composition(title: string): SceneComposition {
  const shots = Array.from({ length: SHOTS }, (_, index) => ({
    id: `shot_${index + 1}`, start: index * 6, end: index * 6 + 6, title: `第${index + 1}镜：三步上手效率工具`, subtitle: `第${index + 1}句口播字幕，讲清楚一个要点`,
    visualItems: ['工具 / 效率', '步骤 / 三步', '结果 / 翻倍', `进度 / ${index * 10}%`],
  }))
  const built = buildComposition({ templateId: 'graphic_fullscreen_carousel', aspectRatio: '9:16', id: 'bench', title, duration: 60, shots, now: 1 })
  applyTemplateDocument(built, buildTemplateDocument(visualTemplate('tech_glass')))
  for (let n = 0; n < 4; n++) {
    built.timelineLayers.push({
      id: `component_${n}`, type: 'chapter_badge', name: '章节卡组', trackId: `component_track_${n + 1}`, start: 0, end: 60,
      rect: { x: 40, y: 40 + n * 320, width: 560, height: 315, unit: 'px' }, style: { zIndex: 200 + n, background: '#123456' },
      componentDefinitionId: `own_${n}`, componentBindings: { title: { source: 'shot', path: 'title', mode: 'timeline' }, cards: { source: 'computed', path: 'visualCards', mode: 'timeline' } },
      componentDesignElements: [
        { id: 'title', kind: 'text', bindingKey: 'title', x: 0, y: 0, width: 1120, height: 160, fontSize: 56 },
        { id: 'cards', kind: 'list_item', name: '动态分类卡组', bindingKey: 'cards', x: 0, y: 180, width: 1120, height: 450 },
        { id: 'keywords', kind: 'text', role: 'keyword_style', hostId: 'title', text: '效率；三步', color: '#FFD400' },
      ],
    } as never)
  }
  return built as unknown as SceneComposition
}

const drawn = (current: SceneComposition) => (current.timelineLayers ?? []).filter((layer) => layer.type !== 'text') as SceneLayer[]

interface Root {
  body: HTMLElement
  setSheet: (css: string) => void
  markup: string
  groups: { element: Element; start: number; end: number }[]
}

// What SceneLayerView does for one layer: the sheet, the markup when it changed, the groups of the moment.
function fill(root: Root, markup: string, css: string, t: number) {
  root.setSheet(css)
  if (root.markup !== markup) {
    root.markup = markup
    root.body.innerHTML = markup
    root.groups = [...root.body.querySelectorAll('.timeline-binding-shot')].map((element) => ({
      element, start: Number(element.getAttribute('data-start')), end: Number(element.getAttribute('data-end')),
    }))
  }
  for (const group of root.groups) group.element.classList.toggle('active', group.start <= t && t < group.end)
}

function stats(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b)
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] }
}

export async function run(parameters: URLSearchParams): Promise<string> {
  const runs = Math.max(1, Number(parameters.get('runs') ?? 100))
  const stage = document.createElement('div')
  stage.style.cssText = 'position:absolute;left:0;top:0;width:1080px;height:1920px;transform:scale(0.3);transform-origin:0 0'
  document.body.appendChild(stage)
  const base = composition('效率工具')
  const layers = drawn(base)
  const roots: Root[] = layers.map((layer) => {
    const host = document.createElement('div')
    const rect = layer.rect ?? {}
    host.style.cssText = `position:absolute;left:${rect.x}px;top:${rect.y}px;width:${rect.width}px;height:${rect.height}px`
    stage.appendChild(host)
    const shadow = host.attachShadow({ mode: 'open' })
    const body = document.createElement('div')
    body.style.cssText = 'position:absolute;inset:0'
    shadow.append(body)
    return { body, setSheet: sheetSetter(shadow), markup: '', groups: [] }
  })
  const settle = () => void stage.getBoundingClientRect() && void roots.map((root) => root.body.offsetHeight)
  const paintAll = (painter: LayerPainter, current: SceneComposition, list: SceneLayer[], t: number) => {
    const css = painter.styleSheet(current)
    list.forEach((layer, index) => fill(roots[index], painter.markup(layer), css, t))
    settle()
  }
  const timed = (work: () => void) => {
    const start = performance.now()
    work()
    return performance.now() - start
  }

  const first: number[] = []
  const tick: number[] = []
  const drag: number[] = []
  const script: number[] = []
  let bytes = 0
  for (let index = 0; index < runs; index++) {
    roots.forEach((root) => (root.markup = ''))
    const fresh = composition('效率工具')
    let painter = LayerPainter.for(null, fresh)
    first.push(timed(() => paintAll(painter!, fresh, drawn(fresh), 1)))
    bytes = roots.reduce((sum, root) => sum + root.markup.length, 0)
    painter = LayerPainter.for(null, base)
    paintAll(painter, base, layers, 1)
    tick.push(timed(() => paintAll(painter, base, layers, 7)))
    const moved = [{ ...layers[0], rect: { ...layers[0].rect, x: index } }, ...layers.slice(1)]
    drag.push(timed(() => paintAll(painter, base, moved, 7)))
    const edited = { ...base, title: `效率工具 ${index}` }
    script.push(timed(() => paintAll((painter = LayerPainter.for(painter, edited)), edited, layers, 7)))
  }
  stage.remove()
  const rows: [string, number[]][] = [
    ['first paint of every layer', first], ['clock tick into the next shot', tick], ['drag move (one layer moved)', drag], ['script edit (every layer painted again)', script],
  ]
  const lines = [`${layers.length} card, HUD and component layers over ${SHOTS} shots, ${Math.round(bytes / 1024)} KiB of markup, ${runs} runs`, '| step | median ms | worst ms |', '|---|---|---|']
  for (const [label, values] of rows) {
    const { median, worst } = stats(values)
    lines.push(`| ${label} | ${median.toFixed(3)} | ${worst.toFixed(3)} |`)
  }
  return lines.join('\n')
}
