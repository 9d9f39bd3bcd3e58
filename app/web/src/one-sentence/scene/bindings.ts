// The binding context of a scene page: the values that bound texts of
// components and template layers show at a time t, and the lookup of one key.
import { dict, list, num, text, type Dict, type SceneBinding, type SceneComposition, type SceneLayer, type SceneShot } from './types'

export type BindingContext = Record<string, Dict>

const DEFAULT_ITEMS = ['内容类型 / 方案结构', '创作阶段 / 镜头规划', '呈现重点 / 字幕节奏', '交付动作 / 组件包装']
const DEFAULT_LABELS = ['钩子强度', '问题清晰', '停留概率', '内容质量']

const first = (...values: unknown[]) => {
  for (const value of values) {
    const found = text(value).trim()
    if (found) return found
  }
  return ''
}

function shotLayerFallback(shot: SceneShot | undefined, key: string): string {
  for (const layer of list<SceneLayer>(shot?.layers)) {
    const binding = dict(layer.binding)
    if (binding.key === key) return first(binding.fallback)
  }
  return ''
}

function overlaps(line: Dict, shot: SceneShot): boolean {
  if (line.linkedShotId && (line.linkedShotId === shot.shotId || line.linkedShotId === shot.id)) return true
  return num(line.start, 0) < num(shot.end, 0) && num(line.end, 0) > num(shot.start, 0)
}

function lineKeywordText(line: Dict | undefined): string {
  if (!line) return ''
  const keywords = list<string>(line.keywords).map((k) => text(k).trim()).filter(Boolean)
  if (keywords.length) return keywords.slice(0, 3).join(' / ')
  return first(line.keywordText, line.emphasis)
}

function chapterOf(composition: SceneComposition, shot: SceneShot | undefined, t: number) {
  const chapters: Dict[] = []
  const seen = new Set<string>()
  for (const candidate of list<SceneShot>(composition.shots)) {
    const chapter = dict(candidate.chapter)
    const id = text(chapter.id)
    if (!Object.keys(chapter).length || seen.has(id)) continue
    seen.add(id)
    chapters.push(chapter)
  }
  let chapter = Object.keys(dict(shot?.chapter)).length ? dict(shot?.chapter) : undefined
  if (!chapter) chapter = chapters.find((c) => num(c.start, 0) <= t && t < num(c.end, Infinity)) ?? chapters[0]
  const position = chapter ? Math.max(1, chapters.findIndex((c) => text(c.id) === text(chapter!.id)) + 1) : 1
  return { chapter: chapter ?? {}, position, count: Math.max(1, chapters.length) }
}

/** The binding context at time t. */
export function bindingContext(composition: SceneComposition, t: number, withFixed = true): BindingContext {
  const shots = list<SceneShot>(composition.shots)
  const duration = num(composition.duration, 0)
  let index = shots.findIndex((shot) => num(shot.start, 0) <= t && t < num(shot.end, 0))
  if (index < 0) index = 0
  const shot = shots[index]
  const progress = shots.length ? Math.round(((index + 1) / shots.length) * 100) : 100
  const lines = list<Dict>(composition.subtitleTimeline)
  const line = lines.find((item) => num(item.start, 0) <= t && t < num(item.end, 0))
  const shotLines = shot ? lines.filter((item) => overlaps(item, shot)).map((item) => text(item.text)).filter(Boolean).join('\n') : ''

  const shotTitle = first(shotLayerFallback(shot, 'title'), shot?.title)
  const shotSubtitle = first(line?.text, shotLines, shotLayerFallback(shot, 'subtitle'), shot?.subtitle, shot?.voiceover)
  const shotTask = first(shotLayerFallback(shot, 'task'), shot?.task, shot?.designGoal, shot?.visualPlan)
  const visualTitle = first(shotTitle, composition.title, '镜头标题')
  const subline = first(shotSubtitle, visualTitle, '口播字幕')
  const hudTitle = first(shotTask, visualTitle, `镜头${index + 1}`)
  const ownItems = list<string>(shot?.visualItems).map((item) => text(item).trim()).filter(Boolean)
  const items = (ownItems.length ? ownItems : DEFAULT_ITEMS).slice(0, 4)
  const percent = /(\d+(?:\.\d+)?)\s*%\s*$/
  const labels = items.map((item) => item.replace(percent, '').trim())
  while (labels.length < 4) labels.push(DEFAULT_LABELS[labels.length])
  const positional = ['0%', '35%', '25%', `${progress}%`]
  const values = items.map((item, i) => (percent.exec(item) ? `${percent.exec(item)![1]}%` : positional[i]))
  const padding = ['67%', '60%', '75%', `${progress}%`]
  while (values.length < 4) values.push(padding[values.length])
  const visualCards = items
    .map((item) => {
      const cut = item.indexOf('/')
      return cut < 0 ? item : `${item.slice(0, cut).trim()} / ${item.slice(cut + 1).trim()}`
    })
    .join('\n')
  const keywordText =
    lineKeywordText(line) || (ownItems.length ? ownItems.slice(0, 4) : [hudTitle, visualTitle, subline].filter(Boolean).slice(0, 4)).join(' / ')

  const { chapter, position, count } = chapterOf(composition, shot, t)
  const keywords = list<string>(chapter.keywords).map((k) => text(k)).filter(Boolean)
  const chapterIndex = first(chapter.index, position)
  const documentInfo = dict(composition.document)
  const start = num(shot?.start, 0)
  const end = num(shot?.end, duration)
  const context: BindingContext = {
    chapter: {
      id: text(chapter.id),
      start: num(chapter.start, 0),
      end: num(chapter.end, 0),
      keywords,
      keywordGroup: keywords.slice(0, 5).join(' / '),
      index: chapterIndex,
      category: text(chapter.category),
      title: text(chapter.title),
      subtitle: text(chapter.subtitle),
      summary: text(chapter.summary),
      chapterIndex: chapterIndex.padStart(2, '0'),
      chapterCategory: text(chapter.category),
      chapterTitle: text(chapter.title),
      chapterSubtitle: text(chapter.subtitle),
      chapterSummary: text(chapter.summary),
      chapterProgress: `${position} / ${count}`,
    },
    project: {
      title: text(composition.title),
      topic: text(composition.title),
      documentTitle: first(documentInfo.title, composition.title),
      documentSubtitle: text(documentInfo.subtitle),
      documentSummary: text(documentInfo.summary),
      documentKeywords: text(documentInfo.keywords),
      documentTopic: text(documentInfo.topic),
      subtitle: text(documentInfo.subtitle),
      author: text(documentInfo.author),
      format: text(documentInfo.format),
      visualDirection: first(documentInfo.visualDirection, composition.title),
      duration,
      aspectRatio: text(dict(composition.canvas).aspectRatio),
      videoType: text(composition.templateId),
      platform: first(documentInfo.platform, dict(composition.canvas).aspectRatio),
    },
    shot: {
      id: text(shot?.id),
      title: shotTitle,
      subtitle: shotSubtitle,
      voiceover: first(shot?.voiceover, shotSubtitle),
      summary: first(shot?.summary, shotSubtitle),
      visualHint: first(shot?.visualHint, shot?.visualPlan, shotTask),
      task: shotTask,
      start,
      end,
      duration: (end - start).toFixed(1),
      index: index + 1,
      visualCards: ownItems.join('\n'),
    },
    subtitleSegment: line
      ? { id: text(line.id), text: text(line.text), subtitle: text(line.text), emphasis: text(line.emphasis), keywords: list(line.keywords), keywordText: text(line.keywordText), role: first(line.role, 'caption') }
      : shotSubtitle
        ? { text: shotSubtitle, subtitle: shotSubtitle, keywordText: '', start, end }
        : {},
    computed: {
      title: visualTitle,
      visualTitle,
      hookTitle: visualTitle,
      subline,
      subtitleText: subline,
      hookSubtitle: subline,
      subtitle: first(line?.text, subline),
      visualSubline: hudTitle,
      hudTitle,
      visualCards,
      visualItems: items.join(' / '),
      hookMetricItems: items.join('\n'),
      hookMetricLabels: labels.join(' / '),
      hookMetricValues: values.join(' / '),
      hudLabel: '智能包装',
      progress: String(progress),
      shotProgress: String(progress),
      progressLabel: `${Math.round(start)}s / ${Math.round(duration)}s`,
      hookKicker: '开场钩子',
      keywordText,
      currentTime: t,
    },
  }
  context.fixed = withFixed ? (bindingContext(composition, num(shots[0]?.start, 0), false) as Dict) : {}
  return context
}

/** A context value as text: lists one item a line, records "{label} / {value}". */
export function valueText(value: unknown): string {
  if (Array.isArray(value)) return value.map(valueText).filter(Boolean).join('\n')
  if (value && typeof value === 'object') {
    const record = value as Dict
    const label = first(record.category, record.label, record.title, record.index)
    const amount = first(record.value !== undefined ? `${text(record.value)}${text(record.unit)}` : '', record.description, record.text)
    return [label, amount].filter(Boolean).join(' / ')
  }
  return text(value)
}

function componentBinding(layer: SceneLayer, key: string): SceneBinding | undefined {
  const bindings = layer.componentBindings
  if (Array.isArray(bindings)) return bindings.find((binding) => dict(binding).key === key || dict(binding).fieldKey === key)
  return bindings && typeof bindings === 'object' ? (dict(bindings)[key] as SceneBinding | undefined) : undefined
}

function lookup(context: BindingContext, binding: SceneBinding): string {
  const root = binding.mode === 'fixed' ? (context.fixed as BindingContext) : context
  const path = text(binding.path) || text(binding.key)
  return valueText(dict(dict(root)[text(binding.source)])[path]).trim()
}

/** The value bound to `key` in this layer, else its fallbacks, else `fallback`. */
export function resolveBinding(layer: SceneLayer, key: string, context: BindingContext, fallback = ''): string {
  let binding = componentBinding(layer, key)
  if (!binding && (key === 'visualCards' || key === 'cards')) binding = { source: 'computed', key: 'visualCards' }
  if (!binding && key === 'text' && layer.binding) binding = layer.binding
  const found = binding ? lookup(context, binding) : ''
  if (found) return found
  const own = dict(layer.binding)
  const matches = own.key === key || (key === 'text' && (own.key === 'subtitle' || own.key === 'text'))
  if (matches) {
    if (own.source === 'shot') {
      const value = valueText(dict(context.shot)[text(own.key)]).trim()
      if (value) return value
    } else if (own.source === 'literal') return first(own.fallback, own.key, fallback)
  }
  return first(binding?.fallback, matches ? own.fallback : '', fallback)
}

export function isDynamicBinding(binding: unknown): boolean {
  const record = dict(binding)
  if (!text(record.source) || record.mode === 'fixed') return false
  return record.mode === 'timeline' || record.source !== 'project'
}

export const DYNAMIC_ELEMENT_KEYS = new Set([
  'chapterIndex', 'chapterCategory', 'chapterTitle', 'chapterSubtitle', 'chapterSummary', 'chapterProgress', 'chapterKeywords',
  'cards', 'visualCards', 'items', 'visualItems', 'hookMetricLabels', 'hookMetricValues',
])
