// The markup of a component layer's design elements (the design pack), of
// the small render packs of template layers without elements, and of the
// keyword runs and category cards inside them.
import { resolveBinding, type BindingContext } from './bindings'
import { cssValue, dict, escapeHtml, list, num, splitList, text, type DesignElement, type Dict, type SceneLayer } from './types'

const BOARD_WIDTH = 1120
const BOARD_HEIGHT = 630
const CARD_COLORS = ['#38A8FF', '#50ED72', '#FFB84D', '#D946EF']
const CARD_PREFIXES = new Set(['分类卡', '关键词组', '标签展示', '卡片展示', '列表展示'])
const CATEGORY_CARD_NAME = '动态分类卡组'

/** A built-in component as the component studio defines it: its id, kind, name and elements. */
export interface BuiltinComponent {
  id: string
  kind?: string
  name?: string
  designElements: DesignElement[]
}

let builtins: BuiltinComponent[] = []
/** The component studio registers its built-in components here. */
export function registerBuiltinComponents(components: BuiltinComponent[]) {
  builtins = components.slice()
}

const KIND_WORDS: [string, string[]][] = [
  ['subtitle', ['subtitle', '底部字幕', '口播字幕', '轮播字幕', 'HUD 解说字幕']],
  ['visual_script', ['visual_script', 'Visual Script', '视觉脚本']],
  ['glass_hud', ['glass_hud', '透明 HUD', 'HUD']],
  ['shot_card', ['shot_card', '分镜卡片', '分镜信息卡片', '镜头任务', '卡片口播', 'main_card', 'metric_card', 'text_panel']],
  ['progress_line', ['progress_line', '进度线']],
  ['viral_title', ['brand_pack', '标题包装']],
]

/** The component kind a layer's names suggest. */
export function guessedKind(layer: SceneLayer): string {
  const words = [layer.componentDefinitionKind, layer.componentDefinitionName, layer.name, layer.component, layer.type].map(text).join(' ')
  for (const [kind, markers] of KIND_WORDS) if (markers.some((marker) => words.includes(marker))) return kind
  return ''
}

function matchedBuiltin(layer: SceneLayer): BuiltinComponent | undefined {
  const id = text(layer.componentDefinitionId)
  if (id) return builtins.find((component) => component.id === id)
  const kind = guessedKind(layer)
  return builtins.find(
    (component) =>
      (!!component.kind && (component.kind === kind || component.kind === layer.componentDefinitionKind)) ||
      (!!component.name && (component.name === layer.componentDefinitionName || component.name === layer.name)),
  )
}

/** The elements a layer's pack draws. */
export function designElementsOf(layer: SceneLayer): DesignElement[] {
  const builtin = matchedBuiltin(layer)
  if (text(layer.componentDefinitionId) && builtin) return builtin.designElements
  const own = list<DesignElement>(layer.componentDesignElements)
  return own.length ? own : (builtin?.designElements ?? [])
}

const percentOf = (value: unknown, whole: number) => `${(num(value, 0) / whole) * 100}%`
const boardSize = (value: number) => `min(${(value / BOARD_WIDTH) * 100}cqw, ${(value / BOARD_HEIGHT) * 100}cqh)`
const elementCss = (value: unknown) => text(value).replace(/[;"{}]/g, '')

function trailingNumber(id: string): number {
  const digits = /(\d+)$/.exec(id)
  return digits ? Number(digits[1]) : 1
}

/** Keyword runs: every occurrence of a keyword marked, overlaps merged, longest first. */
export function keywordRuns(content: string, keywords: string[]): { text: string; keyword: boolean }[] {
  const unique = [...new Set(keywords.map((k) => k.trim()).filter(Boolean))].sort((a, b) => b.length - a.length)
  const marked = new Array<boolean>(content.length).fill(false)
  for (const keyword of unique) {
    for (let at = content.indexOf(keyword); at >= 0; at = content.indexOf(keyword, at + 1)) marked.fill(true, at, at + keyword.length)
  }
  const runs: { text: string; keyword: boolean }[] = []
  for (let i = 0; i < content.length; i++) {
    const last = runs[runs.length - 1]
    if (last && last.keyword === marked[i]) last.text += content[i]
    else runs.push({ text: content[i], keyword: marked[i] })
  }
  return runs
}

export function keywordStyle(element: DesignElement, hostSize: number): string {
  const style = dict(element.style)
  const value = (key: string) => element[key] ?? style[key]
  const rules: string[] = []
  if (text(value('color'))) rules.push(`color:${elementCss(value('color'))}`)
  if (text(value('fontWeight'))) rules.push(`font-weight:${elementCss(value('fontWeight'))}`)
  if (text(value('fontStyle')) && value('fontStyle') !== 'normal') rules.push(`font-style:${elementCss(value('fontStyle'))}`)
  if (text(value('fontFamily'))) rules.push(`font-family:${elementCss(value('fontFamily'))}`)
  if (text(value('textDecoration'))) rules.push(`text-decoration:${elementCss(value('textDecoration'))}`)
  if (text(value('letterSpacing'))) rules.push(`letter-spacing:${num(Number(value('letterSpacing')), 0)}px`)
  if (num(value('strokeWidth'), 0) > 0) rules.push(`-webkit-text-stroke:${num(value('strokeWidth'), 0)}px ${elementCss(value('strokeColor')) || '#000000'}`)
  if (text(value('textShadow'))) rules.push(`text-shadow:${elementCss(value('textShadow'))}`)
  const size = num(value('fontSize'), 0)
  if (size > 0) rules.push(`font-size:${Math.max(0.5, Math.min(2.2, size / (hostSize || 34)))}em`)
  if (value('opacity') !== undefined) rules.push(`opacity:${num(value('opacity'), 1)}`)
  return rules.join(';')
}

function markedText(content: string, host: DesignElement, keywordElement: DesignElement | undefined, context: BindingContext, layer: SceneLayer): string {
  if (!keywordElement) return escapeHtml(content)
  const keywords = keywordsOf(keywordElement, layer, context)
  const style = keywordStyle(keywordElement, num(host.fontSize, 34))
  return keywordRuns(content, keywords)
    .map((run) =>
      run.keyword
        ? `<span class="design-keyword-run" data-design-element-id="${escapeHtml(keywordElement.id)}" data-keyword-element-id="${escapeHtml(keywordElement.id)}" style="${escapeHtml(style)}">${escapeHtml(run.text)}</span>`
        : escapeHtml(run.text),
    )
    .join('')
}

export interface CategoryCard {
  label: string
  value: string
  color: string
}

/** Lines of "label / value" parts as at most four coloured cards. */
export function categoryCards(source: string): CategoryCard[] {
  const cards: CategoryCard[] = []
  for (const line of source.split(/[\n|]/)) {
    let parts = line.split('/').map((part) => part.trim()).filter(Boolean)
    if (parts.length > 2 && CARD_PREFIXES.has(parts[0])) parts = parts.slice(1)
    if (parts.length < 2) continue
    cards.push({ label: parts[0], value: parts.slice(1).join(' / '), color: CARD_COLORS[cards.length % CARD_COLORS.length] })
    if (cards.length === 4) break
  }
  return cards
}

export function categoryCardsHtml(cards: CategoryCard[], extraStyle = ''): string {
  const inner = cards
    .map(
      (card) =>
        `<span class="dynamic-category-card" style="border-color:${escapeHtml(card.color)}"><b style="color:${escapeHtml(card.color)}">${escapeHtml(card.label)}</b><strong>${escapeHtml(card.value)}</strong></span>`,
    )
    .join('')
  return `<div class="dynamic-category-cards"${extraStyle ? ` style="${escapeHtml(extraStyle)}"` : ''}>${inner}</div>`
}

export function isCategoryCardElement(element: DesignElement): boolean {
  return element.name === CATEGORY_CARD_NAME || (element.kind === 'list_item' && (element.bindingKey === 'visualCards' || element.bindingKey === 'cards'))
}

/** The text an element shows, or null when it is left out. */
export function elementText(element: DesignElement, layer: SceneLayer, context: BindingContext): string | null {
  const fallback = text(element.fallbackText) || text(element.text) || text(element.name)
  let value = element.bindingKey ? resolveBinding(layer, element.bindingKey, context, '') : ''
  if (value && element.kind === 'list_item' && ['items', 'hookMetricLabels', 'hookMetricValues'].includes(text(element.bindingKey))) {
    const parts = splitList(value)
    value = parts[trailingNumber(text(element.id)) - 1] ?? parts[0] ?? ''
  }
  const shown = value || text(element.text) || (element.emptyStrategy === 'hide' ? '' : fallback)
  if (!shown && element.emptyStrategy === 'hide') return null
  return shown
}

/** The inline rules that place an element on the 1120 x 630 design board, with the kind's overrides. */
export function elementBox(element: DesignElement, layer: SceneLayer, kind: string, content: string): string[] {
  const style = dict(element.style)
  const read = (key: string) => element[key] ?? style[key]
  let size = num(read('fontSize'), 20)
  const lines = Math.max(1, num(read('maxLines'), 1))
  let left = percentOf(element.x, BOARD_WIDTH)
  let top = percentOf(element.y, BOARD_HEIGHT)
  let width = percentOf(element.width, BOARD_WIDTH)
  let height = percentOf(element.height, BOARD_HEIGHT)
  let fontSize = boardSize(size)
  let align = text(read('textAlign'))
  let minLines = lines
  const extra: string[] = []
  if (read('textOverflow') === 'auto_scale' && content) {
    const capacity = Math.max(1, Math.floor((num(element.width, 0) / Math.max(8, 0.56 * size)) * lines))
    if (content.length > capacity) size = Math.round(size * Math.max(0.62, Math.min(1, capacity / content.length)))
    fontSize = boardSize(size)
  }
  const layerStyle = dict(layer.style)
  const isText = element.kind === 'text' || element.kind === 'list_item' || !element.kind
  if (kind === 'viral_title' && isText && (['main_title', 'accent_text'].includes(text(element.role)) || ['title', 'subtitle'].includes(text(element.bindingKey)))) {
    const titleSize = num(read('fontSize'), num(layerStyle.fontSize, 62))
    const lineHeight = Math.max(0.8, num(read('lineHeight'), 1.08))
    height = percentOf(Math.max(num(element.height, 0), Math.ceil(titleSize * lineHeight * 2 + 12)), BOARD_HEIGHT)
    fontSize = boardSize(titleSize)
    minLines = Math.max(2, lines)
    extra.push('align-items:center')
  } else if (kind === 'subtitle' && isText) {
    left = '3%'
    top = '0'
    width = '94%'
    height = '100%'
    fontSize = `${Math.max(12, num(layerStyle.fontSize, num(read('fontSize'), 42)))}px`
    align = text(layerStyle.textAlign) || align || 'center'
    extra.push('align-items:center')
  }
  const rules = [
    `left:${left}`,
    `top:${top}`,
    `width:${width}`,
    `height:${height}`,
    `font-size:${fontSize}`,
    `color:${elementCss(read('color')) || 'inherit'}`,
    `background:${elementCss(read('background')) || 'transparent'}`,
    `border:${elementCss(read('border')) || '0'}`,
  ]
  if (read('radius') !== undefined) rules.push(`border-radius:${boardSize(num(read('radius'), 0))}`)
  if (text(read('fontFamily'))) rules.push(`font-family:${elementCss(read('fontFamily'))}`)
  if (text(read('fontWeight'))) rules.push(`font-weight:${elementCss(read('fontWeight'))}`)
  if (text(read('fontStyle'))) rules.push(`font-style:${elementCss(read('fontStyle'))}`)
  const decorations = [read('underline') ? 'underline' : '', read('lineThrough') ? 'line-through' : ''].filter(Boolean)
  if (decorations.length) rules.push(`text-decoration:${decorations.join(' ')}`)
  if (read('letterSpacing') !== undefined) rules.push(`letter-spacing:${num(Number(read('letterSpacing')), 0)}px`)
  if (align) rules.push(`text-align:${elementCss(align)}`)
  if (read('lineHeight') !== undefined) rules.push(`line-height:${num(Number(read('lineHeight')), 1.15)}`)
  if (num(read('rotate'), 0)) rules.push(`transform:rotate(${num(read('rotate'), 0)}deg)`)
  if (text(read('boxShadow'))) rules.push(`box-shadow:${elementCss(read('boxShadow'))}`)
  rules.push(`opacity:${num(read('opacity'), 1)}`, `z-index:${Math.round(num(read('zIndex'), 0))}`, `--element-lines:${minLines}`, `--max-lines:${minLines}`)
  return [...rules, ...extra]
}

/** The keyword style of a text element: the one hosted on it, else the layer's only one. */
export function keywordHost(element: DesignElement, keywordElements: DesignElement[]): DesignElement | undefined {
  return keywordElements.find((k) => k.hostId === element.id) ?? (keywordElements.length === 1 ? keywordElements[0] : undefined)
}

/** The keywords of a keyword style element. */
export function keywordsOf(keywordElement: DesignElement, layer: SceneLayer, context: BindingContext | null): string[] {
  const bound = context && keywordElement.bindingKey ? resolveBinding(layer, keywordElement.bindingKey, context, '') : ''
  return splitList(bound || text(keywordElement.fallbackText) || text(keywordElement.text), ';；')
}

/** The design pack of a layer at one binding context; empty when nothing is drawn. */
export function designPackHtml(layer: SceneLayer, context: BindingContext, elements = designElementsOf(layer)): string {
  const kind = guessedKind(layer)
  const keywordElements = elements.filter((element) => element.role === 'keyword_style')
  const parts: string[] = []
  for (const element of elements) {
    if (element.role === 'keyword_style' || element.hidden) continue
    if (element.kind === 'image' && !text(element.src)) continue
    const content = elementText(element, layer, context)
    if (content === null) continue
    const classes = ['design-pack-element', `kind-${cssValue(element.kind || 'text')}`, `overflow-${cssValue(element.textOverflow || 'ellipsis')}`]
    if (text(element.className)) classes.push(text(element.className))
    const cards = isCategoryCardElement(element) ? categoryCards(content || text(element.fallbackText) || text(element.text)) : []
    if (isCategoryCardElement(element)) classes.push('dynamic-category-element')
    let inner: string
    if (element.kind === 'image') inner = `<img src="${escapeHtml(element.src)}" alt="">`
    else if (element.kind === 'icon') inner = `<span class="design-text-content">${escapeHtml(text(element.icon) || content)}</span>`
    else if (cards.length) inner = categoryCardsHtml(cards)
    else {
      const host = keywordHost(element, keywordElements)
      inner = `<span class="design-text-content">${markedText(content, element, host, context, layer)}</span>`
    }
    const style = elementBox(element, layer, kind, content).join(';')
    parts.push(
      `<div class="${escapeHtml(classes.join(' '))}" data-design-element-id="${escapeHtml(element.id)}" data-design-element-kind="${escapeHtml(element.kind || 'text')}" style="${escapeHtml(style)}">${inner}</div>`,
    )
  }
  return `<section class="component-design-pack">${parts.join('')}</section>`
}

/** Whether a layer is the template's progress line: a bar as thin as its box. */
export const isProgressLine = (layer: SceneLayer) => String(layer.id).toLowerCase().includes('progress_line')

/** The render pack of a template layer without design elements; empty when its id and type name none. */
export function renderPackHtml(layer: SceneLayer, context: BindingContext, compositionTitle: string, shot: Dict | undefined): string {
  const value = (key: string, fallback: string) => resolveBinding(layer, key, context, fallback)
  const title = value('title', compositionTitle || text(layer.name) || '模板卡片')
  const label = value('label', text(layer.name) || '智能包装')
  const body = value('body', value('text', text(shot?.subtitle)))
  const subline = value('subline', body)
  const task = value('task', text(shot?.task) || title)
  const progress = value('progress', text(dict(context.computed).progress) || '67')
  const progressLabel = value('label', value('progressLabel', '进度'))
  const items = splitList(value('items', text(dict(context.computed).visualItems))).slice(0, 4)
  const id = String(layer.id).toLowerCase()
  const e = escapeHtml
  if (id.includes('brand_pack') || layer.type === 'text')
    return `<section class="template-render-pack template-render-brand"><small>${e(label)}</small><strong>${e(title)}</strong>${subline ? `<span>${e(subline)}</span>` : ''}</section>`
  if (id.includes('visual_script')) {
    const shown = (items.length ? items : [task, title, subline].filter(Boolean)).slice(0, 4)
    return `<section class="template-render-pack template-render-visual"><small>${e(label)}</small><strong>${e(title)}</strong>${subline ? `<p>${e(subline)}</p>` : ''}<div>${shown.map((item, i) => `<b><i>${i + 1}</i>${e(item)}</b>`).join('')}</div></section>`
  }
  // The progress line is built as a 'hud' layer too: it is a bar, not a panel.
  if (isProgressLine(layer)) return `<section class="template-render-pack template-render-progress"><i style="--value:${e(cssValue(progress))}%"></i></section>`
  if (id.includes('glass_hud') || layer.type === 'hud')
    return `<section class="template-render-pack template-render-hud"><small>${e(label)}</small><strong>${e(title)}</strong><p>${e(subline || task)}</p><em>${e(progress)}%</em><div><span>${e(progressLabel)}</span><i style="--value:${e(cssValue(progress))}%"></i></div></section>`
  if (id.includes('shot_card') || layer.type === 'card')
    return `<section class="template-render-pack template-render-shot"><small>${e(label)}</small><strong>${e(task || title)}</strong>${subline ? `<span>${e(subline)}</span>` : ''}</section>`
  return ''
}
