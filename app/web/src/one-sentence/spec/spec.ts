// The video spec: a Markdown document written from a plan and read back into
// one, the language-model plan behind it, and the storyboard rows the spec
// dialog shows. All readers go line by line; nothing here recurses on text.
import { callLlmWithRetry, errorMessageOf } from '@/shared/llm'
import {
  assemblePlan, cleanText, defaultPlan, finishShot, mmss, normalisePlan, pad2, planDuration, SHOT_TEMPLATE_IDS,
  DEFAULT_ANIMATION, DEFAULT_STRATEGY, shotCountFor, type PlanShot, type ShotTemplateId, type SubtitleSegment, type VideoPlan,
} from './plan'

const line = (label: string, value: unknown) => `- ${label}：${value}`
const cell = (value: unknown) => cleanText(value)
const str = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '')
const first = (...values: unknown[]) => values.map(cleanText).find(Boolean) ?? ''

export interface OutlineSection { id: string; index: string; category: string; title: string; subtitle: string; summary: string; start: number; end: number; shots: Record<string, any>[] }

/** The outline's sections (or chapters), with their shots, as the dialog and the builder read them. */
export function outlineSections(outline: unknown): OutlineSection[] {
  const source = outline && typeof outline === 'object' ? (outline as Record<string, any>) : {}
  const list: any[] = Array.isArray(source.sections) ? source.sections : Array.isArray(source.chapters) ? source.chapters : []
  const sections: OutlineSection[] = []
  list.forEach((raw, i) => {
    if (!raw || typeof raw !== 'object') return
    const n = i + 1
    const id = cleanText(raw.id) || `section_${n}`
    const start = Number(raw.start ?? raw.t) || 0
    const end = Number(raw.end) || (Number(raw.dur) ? start + Number(raw.dur) : 0)
    const shots = (Array.isArray(raw.shots) ? raw.shots : [])
      .map((shot: any, j: number) => ({
        ...shot, id: cleanText(shot?.id) || `${id}_shot_${j + 1}`, index: cleanText(shot?.index) || `${n}.${j + 1}`,
        title: first(shot?.title, shot?.name) || `镜头 ${j + 1}`, voiceover: first(shot?.voiceover, shot?.copy?.voiceover),
        start: Number(shot?.start ?? start) || 0, end: Number(shot?.end ?? shot?.start ?? (end || 1)) || 0,
      }))
      .filter((shot: any) => first(shot.title) || shot.voiceover)
    const title = first(raw.title)
    if (!title && !shots.length) return
    sections.push({
      id, index: cleanText(raw.index ?? raw.num) || String(n), category: first(raw.category, raw.cat, raw.kicker, raw.channel),
      title: title || `第 ${n} 部分`, subtitle: first(raw.subtitle, raw.sub), summary: first(raw.summary, raw.desc, raw.subtitle, raw.sub), start, end, shots,
    })
  })
  return sections
}

/** The spec document of a plan. */
export function renderVideoSpec(plan: VideoPlan, sourceVideo = ''): string {
  const d = plan.duration
  const n = plan.shots.length
  const out: string[] = [
    `# Video Spec：${plan.title}`, '', '## 1. 素材确认',
    line('原始需求', plan.idea), line('画幅', '1920x1080，16:9，30fps'), line('预计总时长', `${d}秒`),
    line('建议镜头数量', `${n}个镜头，平均每镜头约${(d / Math.max(1, n)).toFixed(1)}秒`), line('底层视频', sourceVideo || '用户上传的口播视频'),
    '', '## 2. 全局视觉方向', plan.visualDirection, '- 画面以口播人物为主体，包装元素不遮挡面部', '- 卡片和字幕随口播节奏切换', '- 关键词用强调色高亮',
  ]
  const sections = outlineSections(plan.outline)
  if (sections.length) {
    const o = plan.outline ?? {}
    const meta = [o.topic, o.platform, o.format, o.author].map(cleanText).filter(Boolean).join(' / ') || '未填写'
    out.push('', '## 2.1 方案文档大纲', line('标题', first(o.title, o.name) || 'Video Spec'), line('副标题', first(o.subtitle, o.description)), line('元信息', meta))
    sections.forEach((section, k) => {
      out.push('', `## 2.${k + 1} ${section.index} ${section.title}`, line('概述', section.summary || section.subtitle), line('时间', `${mmss(section.start)}-${mmss(section.end)}`))
      for (const shot of section.shots) {
        out.push('', `### ${shot.index} ${shot.title}`, line('时间', `${mmss(shot.start)}-${mmss(shot.end)}`),
          line('小标题', first(shot.subtitle, shot.body)), line('目标', first(shot.goal, shot.role)), line('口播', shot.voiceover),
          line('画面', first(shot.visualInstruction, shot.visualPlan, shot.screenDescription, shot.body)), line('字幕', first(shot.subtitle, shot.voiceover)))
        const tags = (Array.isArray(shot.tags) ? shot.tags : []).map((tag: any) => first(tag?.label ?? tag)).filter(Boolean)
        if (tags.length) out.push(line('标签分类', tags.join(' / ')))
        const metrics = (Array.isArray(shot.metrics) ? shot.metrics : []).filter((m: any) => first(m?.label) || first(m?.value)).map((m: any) => `${first(m.label)} ${first(m.value)}${first(m.unit)}`)
        if (metrics.length) out.push(line('数据展示', metrics.join(' / ')))
        const items = (Array.isArray(shot.items) ? shot.items : []).filter((item: any) => first(item?.title, item?.label)).map((item: any, i: number) => `${first(item.index) || i + 1} ${first(item.title, item.label)}：${first(item.description, item.text)}`)
        if (items.length) out.push(line('分段内容', items.join('；')))
        if (shot.chart && typeof shot.chart === 'object') {
          const bars = (Array.isArray(shot.chart.bars) ? shot.chart.bars : []).map((bar: any) => `${first(bar?.label)} ${first(bar?.value)}${first(bar?.unit)}`)
          out.push(line('图表数据', [first(shot.chart.title), ...bars].filter(Boolean).join(' / ')))
        }
        if (shot.note && first(shot.note.text)) out.push(line('备注卡片', `${first(shot.note.label)} ${first(shot.note.text)}`.trim()))
        out.push(line('音效', first(shot.audioInstruction) || '按口播节奏轻提示'), line('动效', first(shot.motionInstruction) || '按分镜段落入场'))
      }
    })
  }
  out.push('', '## 3. 镜头总表', ...shotTable(plan.shots))
  out.push('', '## 4. HTML 图层计划')
  for (const shot of plan.shots) {
    const length = (shot.end - shot.start).toFixed(2)
    out.push('', `### 镜头 ${shot.index}：${shot.task}`,
      line('left_top_brand', `data-start=${shot.start.toFixed(2)} data-duration=${length}`),
      line('right_top_hud', `data-start=${shot.start.toFixed(2)} data-duration=${length}`),
      line('bottom_visual_caption', `data-start=${shot.start.toFixed(2)} data-duration=${length}`),
      line('spoken_caption_source', `data-start=${shot.speechStart.toFixed(2)} data-duration=${Math.max(0.35, shot.speechEnd - shot.speechStart).toFixed(2)} pause=${shot.pauseAfter.toFixed(2)}`),
      line('templateId', shot.templateId))
  }
  out.push('', '## 5. 动效生成约束',
    '- 每个可见元素都带 class="clip"、data-start 和 data-duration',
    '- 使用一条 GSAP 时间线驱动全部动效',
    '- 左上和右上的叠加层按镜头切换',
    '- 字幕跟随口播时间出现和消失',
    '- 页面结束时设置 `window.__timelines = { main: tl }`')
  const json = { templateDataFields: plan.templateDataFields, subtitleTimeline: plan.subtitleTimeline, subtitleOptimizations: plan.subtitleOptimizations, moduleTimeline: plan.moduleTimeline, outline: plan.outline ?? null }
  out.push('', '## 6. 结构化时间线 JSON', '```json', JSON.stringify(json, null, 2), '```', '')
  return out.join('\n')
}

export function shotTable(shots: PlanShot[]): string[] {
  return [
    '| 镜头 | 时间 | 镜头任务 | 口播文案/真实字幕源 | 底部大字提示 | 左上方展示 | 右上方展示 | 字幕策略 | 动画策略 |',
    `|${' --- |'.repeat(9)}`,
    ...shots.map((shot) => `| ${shot.index} | ${mmss(shot.start)}-${mmss(shot.end)} | ${[shot.task, shot.voiceover, shot.subtitle, shot.leftTop, shot.rightTop, shot.subtitleStrategy, shot.animation].map(cell).join(' | ')} |`),
  ]
}

const ROW = /^\|\s*\d+\s*\|/
const TIME_RANGE = /^(\d{2}):(\d{2})\s*-\s*(\d{2}):(\d{2})$/
const seconds = (m: string, s: string) => Number(m) * 60 + Number(s)

function tableCells(row: string): string[] {
  const inner = row.trim()
  return inner.slice(1, inner.lastIndexOf('|')).split('|').map((item) => item.trim())
}

/** The JSON block of section 6 (or null when it does not parse). */
function timelineJson(text: string): Record<string, any> | null {
  const heading = text.indexOf('## 6.')
  if (heading < 0) return null
  const open = text.indexOf('```json', heading)
  if (open < 0) return null
  const close = text.indexOf('```', open + 7)
  if (close < 0) return null
  try {
    const value = JSON.parse(text.slice(open + 7, close))
    return value && typeof value === 'object' ? value : null
  } catch {
    return null
  }
}

/** Template ids by shot number from the "### 镜头 n" headings of section 4. */
function headingTemplateIds(lines: string[]): Map<number, ShotTemplateId> {
  const ids = new Map<number, ShotTemplateId>()
  let current = 0
  for (const raw of lines) {
    const heading = /^###\s*镜头\s*(\d+)/.exec(raw.trim())
    if (heading) {
      current = Number(heading[1])
      continue
    }
    const match = /^-\s*templateId\s*[:：]\s*([a-z_]+)/.exec(raw.trim())
    if (match && current && !ids.has(current)) {
      ids.set(current, (SHOT_TEMPLATE_IDS as readonly string[]).includes(match[1]) ? (match[1] as ShotTemplateId) : 'hook_brand_hud')
    }
  }
  return ids
}

/** A spec read back into a plan. */
export function parseVideoSpec(text: string): VideoPlan {
  const lines = text.split(/\r?\n/)
  const titleLine = lines.find((item) => /^#\s*Video Spec\s*[:：]/.test(item))
  const title = titleLine ? titleLine.replace(/^#\s*Video Spec\s*[:：]\s*/, '').trim() : ''
  const ideaLine = lines.map((item) => /原始需求\s*[:：]\s*(.*)$/.exec(item)).find(Boolean)
  const durationMatch = /预计总时长\s*[:：]\s*(\d+(?:\.\d+)?)\s*秒/.exec(text)
  const resolvedTitle = title || '一句话生成口播视频'
  const idea = ideaLine?.[1]?.trim() || resolvedTitle
  const duration = planDuration(durationMatch ? Number(durationMatch[1]) : 45)
  const templates = headingTemplateIds(lines)
  const base = defaultPlan(idea, duration)
  const rows = lines.filter((item) => ROW.test(item.trim()))
  const json = timelineJson(text) ?? {}
  const shots = rows.map((row, k) => {
    const cells = tableCells(row)
    const index = Number(cells[0]) || k + 1
    const time = TIME_RANGE.exec(cells[1] ?? '')
    const start = time ? seconds(time[1], time[2]) : 6 * k
    const end = time ? seconds(time[3], time[4]) : 6 * k + 6
    const strategy = cells[7] || DEFAULT_STRATEGY
    const speech = /说话\s*(\d{2}):(\d{2})\s*-\s*(\d{2}):(\d{2})/.exec(strategy)
    const pause = /留白\s*(\d+(?:\.\d+)?)\s*秒/.exec(strategy)
    return {
      index, start, end, task: cells[2] || `镜头${k + 1}`, voiceover: cells[3] ?? '', subtitle: cells[4] || cells[3] || '',
      leftTop: cells[5] || '人物出镜：讲当前镜头重点 / 屏幕大字：本段核心句',
      rightTop: cells[6] || '插入素材：当前步骤录屏或图片 / 切换时机：本段开始 / 保持到本段结束',
      subtitleStrategy: strategy, animation: cells[8] || DEFAULT_ANIMATION,
      templateId: templates.get(index) ?? SHOT_TEMPLATE_IDS[k % SHOT_TEMPLATE_IDS.length],
      ...(speech ? { speechStart: seconds(speech[1], speech[2]), speechEnd: seconds(speech[3], speech[4]) } : {}),
      ...(pause ? { pauseAfter: Number(pause[1]) } : {}),
    }
  })
  return normalisePlan({ ...json, title: resolvedTitle, duration, shots: shots.length ? shots : base.shots }, base)
}

/** Edited storyboard rows and timelines written back into the spec text. */
export function rewriteSpec(text: string, plan: Pick<VideoPlan, 'shots'> & Partial<VideoPlan>): string {
  const table = shotTable(plan.shots).join('\n')
  let next = text
  const start = next.indexOf('## 3. 镜头总表')
  if (start < 0) next = `${next.trimEnd()}\n\n## 3. 镜头总表\n${table}\n`
  else {
    const after = next.indexOf('\n## ', start + 4)
    next = `${next.slice(0, start)}## 3. 镜头总表\n${table}\n${after < 0 ? '' : next.slice(after)}`
  }
  if (plan.subtitleTimeline || plan.moduleTimeline) {
    const existing = timelineJson(next) ?? {}
    const json = { ...existing, ...(plan.subtitleTimeline ? { subtitleTimeline: plan.subtitleTimeline } : {}), ...(plan.moduleTimeline ? { moduleTimeline: plan.moduleTimeline } : {}) }
    const block = `## 6. 结构化时间线 JSON\n\`\`\`json\n${JSON.stringify(json, null, 2)}\n\`\`\`\n`
    const at = next.indexOf('## 6.')
    next = at < 0 ? `${next.trimEnd()}\n\n${block}` : `${next.slice(0, at)}${block}`
  }
  return next
}

// ---------------------------------------------------------------- model plan

export const PLAN_MAX_TOKENS = 3600
export const PLAN_TIMEOUT_MS = 60000
const SYNC_RULES: Record<string, string> = {
  aligned: '卡片和字幕表达同一核心点，尽量同步切换。',
  loose: '字幕跟口播走，卡片跟画面任务走，两者自然错开。',
  random: '允许字幕和卡片节奏跳切或跨段，保持变化感。',
}

export function planPrompt(idea: string, base: VideoPlan, syncMode: string, sourceSubtitles: SubtitleSegment[]): string {
  const d = base.duration
  const n = base.shots.length
  const skeleton = { title: '', duration: d, visualDirection: '', templateDataFields: [{ key: '', label: '', usage: '' }], shots: [{ index: 1, start: 0, end: 6, task: '', voiceover: '', subtitle: '', leftTop: '', rightTop: '', subtitleStrategy: '', cardDisplay: 'show', speechStart: 0.3, speechEnd: 5.2, pauseAfter: 0.8, animation: '', templateId: 'hook_brand_hud' }], subtitleTimeline: [{ id: 'sub_001', start: 0, end: 1.8, text: '', keywords: [''], linkedShotId: 'shot_01', role: 'caption' }], subtitleOptimizations: [{ id: 'source_sub_001', start: 0, end: 1, originalText: '', optimizedText: '', reason: '' }], moduleTimeline: [{ id: 'evt_01_leftTop', shotId: 'shot_01', module: 'leftTop', start: 0, end: 6, action: 'show', animation: 'scan_reveal' }], outline: { title: '', chapters: [{ t: 0, dur: 6, num: '01', cat: '', title: '', sub: '' }], keywords: [''], cards: [{ title: '', subtitle: '', tag: '', keywords: [''] }] } }
  const subtitles = sourceSubtitles.map((item, i) => `${i + 1}. [${Number(item.start).toFixed(2)}-${Number(item.end).toFixed(2)}] ${cleanText(item.text)}`).join('\n')
  return [
    '你是短视频口播分镜策划。只输出 JSON，不要输出任何解释或 Markdown。',
    `总时长 ${d} 秒，共 ${n} 个镜头；每个镜头 4-8 秒，前 30 秒至少 4 个镜头。`,
    '每个镜头都要有口播文案(voiceover)、底部大字(subtitle)、左上方与右上方展示说明、字幕策略、动画策略，以及落在镜头内的说话时间(speechStart/speechEnd/pauseAfter)。',
    '根节点给出 subtitleTimeline：每行 1-2.2 秒（30 秒约 12-18 行，45 秒约 18-26 行，60 秒约 24-34 行），每行 1-3 个取自本行文字的关键词。',
    '根节点给出 moduleTimeline，每个事件都有 start 和 end。',
    `templateDataFields 使用这 14 个字段：${base.templateDataFields.map((field) => field.key).join('、')}。`,
    'outline 包含 chapters（每项 t、dur、num、cat、title、sub）、8-15 个 keywords 和 cards（title、subtitle、tag、keywords）。',
    '口播量与时长匹配：30 秒约 22-27 秒口播（不少于约 90-130 个汉字），45 秒约 33-40 秒，60 秒约 44-54 秒。',
    'cardDisplay 取 show、brief 或 hide；每 30 秒至少安排一两个 hide 或 brief 镜头。',
    'subtitleOptimizations 按给出字幕的顺序逐条给出优化建议。',
    `卡片与字幕节奏：${SYNC_RULES[syncMode] ?? SYNC_RULES.loose}`,
    '画面说明里不要出现内部或技术词汇。',
    `templateId 只能是：${SHOT_TEMPLATE_IDS.join('、')}。`,
    `JSON 结构示例：${JSON.stringify(skeleton)}`,
    subtitles ? `已识别字幕：\n${subtitles}` : '',
    `用户需求：${idea}`,
  ].filter(Boolean).join('\n')
}

export const NO_JSON_TEXT = 'LLM 没有返回可解析 JSON'

/** The JSON object of a model answer: the whole text, else its first "{" to its last "}". */
export function parseAnswerJson(answer: string): Record<string, any> {
  const attempt = (text: string) => {
    try {
      const value = JSON.parse(text)
      return value && typeof value === 'object' && !Array.isArray(value) ? value : null
    } catch {
      return null
    }
  }
  const whole = attempt(answer.trim())
  if (whole) return whole
  const open = answer.indexOf('{')
  const close = answer.lastIndexOf('}')
  const inner = open >= 0 && close > open ? attempt(answer.slice(open, close + 1)) : null
  if (!inner) throw new Error(NO_JSON_TEXT)
  return inner
}

export class SpecPlanError extends Error {
  constructor(message: string, readonly fallbackSpecText: string) {
    super(message)
  }
}

export interface PlanOptions {
  sourceSubtitles?: SubtitleSegment[]
  maxTokens?: number
  timeoutMs?: number
  fallbackOnError?: boolean
  sourceVideo?: string
  call?: (prompt: string, maxTokens: number, timeoutMs: number) => Promise<string>
}

/** The spec of a brief, planned by the language model, else by the default plan. */
export async function planVideoSpec(idea: string, duration = 45, syncMode = 'loose', options: PlanOptions = {}): Promise<string> {
  const base = defaultPlan(idea, duration)
  const subtitles = options.sourceSubtitles ?? []
  const call = options.call ?? callLlmWithRetry
  try {
    const answer = await call(planPrompt(idea, base, syncMode, subtitles), options.maxTokens ?? PLAN_MAX_TOKENS, options.timeoutMs ?? PLAN_TIMEOUT_MS)
    const plan = normalisePlan(parseAnswerJson(String(answer ?? '')), base, subtitles)
    return renderVideoSpec(plan, options.sourceVideo)
  } catch (error) {
    const fallback = renderVideoSpec({ ...base, subtitleOptimizations: normalisePlan({}, base, subtitles).subtitleOptimizations }, options.sourceVideo)
    if (options.fallbackOnError ?? true) return fallback
    throw new SpecPlanError(errorMessageOf(error), fallback)
  }
}

// ---------------------------------------------------------------- storyboard rows

export interface StoryboardRow { shot: string; time: string; task: string; voiceover: string; caption: string; leftTop: string; rightTop: string; animation: string }

const CLAUSE_END = /[，。！？、；：,.!?;:\n]/
const clause = (value: string) => {
  const text = value.split(CLAUSE_END)[0]?.trim() ?? ''
  return Array.from(text).slice(0, 22).join('')
}
const INTERNAL_WORDS = /DIGITAL\s*HUMAN\s*PIPELINE|Raroz\s*Idez|FACELESS\s*MODE|WORKFLOW|Video\s*Spec|VezozEvudav|HTML\s*图层|完成度\s*\d*\s*%?|脚本稳定性\s*\d*\s*%?|主题标题|能力标签/i

function checkedInstruction(value: string, generated: string): string {
  const text = value.replace(/[\r\n|]+/g, ' ').replace(/\s+/g, ' ').trim()
  if (!text || INTERNAL_WORDS.test(text)) return generated
  return text.replace(/(\s*\/\s*){2,}/g, ' / ').replace(/^\s*\/\s*|\s*\/\s*$/g, '').trim()
}

/** The rows of the storyboard view: from the spec's table, else from its "镜头 n" headings. */
export function storyboardRows(text: string): StoryboardRow[] {
  const lines = text.split(/\r?\n/)
  let rows: StoryboardRow[] = lines.filter((item) => ROW.test(item.trim())).map((row, k) => {
    const cells = tableCells(row)
    return { shot: cells[0] || String(k + 1), time: cells[1] || '--', task: cells[2] || `镜头${k + 1}`, voiceover: cells[3] ?? '', caption: cells[4] ?? '', leftTop: cells[5] ?? '', rightTop: cells[6] ?? '', animation: cells[8] ?? '' }
  })
  if (!rows.length) rows = headingRows(lines)
  return rows.map((row, k) => {
    const n = k + 1
    const task = row.task || `镜头${n}`
    const v = clause(row.voiceover) || clause(row.caption) || clause(task) || task
    const c = clause(row.caption) || clause(task) || task
    const when = k === 0 ? '0秒开场出现' : `切到第${n}段时出现`
    return {
      ...row,
      leftTop: checkedInstruction(row.leftTop, `人物出镜：${v} / 屏幕大字：${c} / ${when}`),
      rightTop: checkedInstruction(row.rightTop, `插入素材：${row.task || c}相关录屏或图片 / 切换时机：${when} / 保持到本段结束`),
    }
  })
}

function headingRows(lines: string[]): StoryboardRow[] {
  const rows: StoryboardRow[] = []
  let current: { title: string; values: Map<string, string> } | null = null
  const finish = () => {
    if (!current) return
    const get = (...keys: string[]) => keys.map((key) => current!.values.get(key) ?? '').find(Boolean) ?? ''
    const n = rows.length + 1
    const visual = get('视觉', '视觉要点', '左上方展示')
    rows.push({
      shot: String(n), time: get('时间', '时段') || '--', task: get('任务', '镜头任务') || current.title || `镜头${n}`,
      voiceover: get('口播', '口播文案', '真实字幕源'), caption: get('底部大字提示', '大字提示', '字幕') || visual,
      leftTop: visual, rightTop: get('右上方展示', '右上方 HUD', 'HUD') || visual, animation: get('动画', '动效', '动画策略'),
    })
  }
  for (const raw of lines) {
    const heading = /^#{2,3}\s*镜头\s*\d+\s*[:：]\s*(.*)$/.exec(raw.trim())
    if (heading) {
      finish()
      current = { title: heading[1].trim(), values: new Map() }
      continue
    }
    const entry = /^\s*[-*]\s*([^:：]+?)\s*[:：]\s*(.*)$/.exec(raw)
    if (current && entry && !current.values.get(entry[1].trim())) current.values.set(entry[1].trim(), entry[2].trim())
  }
  finish()
  return rows
}

// ---------------------------------------------------------------- storyboard project

export interface StoryboardShot { [key: string]: unknown; id: string; start: number; end: number; title: string; subtitle: string; voiceover: string; task: string; visualPlan: string; templateId: string; color: string; visualItems: string[] }
export interface StoryboardProject { title: string; duration: number; shots: StoryboardShot[]; outline?: Record<string, any>; subtitleTimeline: VideoPlan['subtitleTimeline']; moduleTimeline: VideoPlan['moduleTimeline']; visualDirection: string }

const STORYBOARD_COLOURS = ['#45a3ff', '#33d6a6', '#f0b84a', '#c15cff', '#38bdf8', '#fbbf24']

/** The storyboard the composition builder reads, from a spec text. */
export function specToStoryboard(text: string, idea: string, duration: number): StoryboardProject {
  const plan = text.trim() ? parseVideoSpec(text) : defaultPlan(idea, duration)
  return {
    title: plan.title || cleanText(idea), duration: plan.duration, visualDirection: plan.visualDirection, outline: plan.outline,
    subtitleTimeline: plan.subtitleTimeline, moduleTimeline: plan.moduleTimeline,
    shots: plan.shots.map((shot, i) => ({
      id: `shot_${pad2(shot.index)}_${shot.templateId}`, start: shot.start, end: shot.end, title: shot.subtitle, subtitle: shot.subtitle,
      voiceover: shot.voiceover, task: shot.task, visualPlan: shot.leftTop, templateId: shot.templateId, color: STORYBOARD_COLOURS[i % 6],
      visualItems: [],
    })),
  }
}

export { assemblePlan, defaultPlan, finishShot, shotCountFor, str }
