// The video plan behind a spec: the built-in default plan, speech timing of a
// shot, subtitle lines and module events derived from shots, and the
// normalisation every plan goes through (model answer or parsed spec).
import { round2 } from '../composition/schema'

export const SHOT_TEMPLATE_IDS = ['hook_brand_hud', 'pain_keywords', 'method_pipeline', 'proof_document', 'benefit_grid', 'cta_command'] as const
export type ShotTemplateId = (typeof SHOT_TEMPLATE_IDS)[number]
export const SHOT_KIND_LABELS: Record<ShotTemplateId, string> = {
  hook_brand_hud: '开场钩子', pain_keywords: '痛点放大', method_pipeline: '方法拆解', proof_document: '证据展示', benefit_grid: '收益对比', cta_command: '行动引导',
}

export interface SubtitleSegment { start: number; end: number; text: string; emphasis?: string }
export interface SubtitleLine {
  id: string
  start: number
  end: number
  text: string
  emphasis?: string
  keywords: string[]
  keywordText: string
  linkedShotId?: string
  role: 'caption' | 'big_caption' | 'keyword'
}
export interface ModuleEvent { id: string; shotId: string; module: string; start: number; end: number; action: 'show' | 'hide' | 'update' | 'emphasis'; animation: string }
export interface SubtitleOptimization { id: string; start: number; end: number; originalText: string; optimizedText: string; reason: string }
export interface PlanShot {
  index: number
  start: number
  end: number
  task: string
  voiceover: string
  subtitle: string
  leftTop: string
  rightTop: string
  subtitleStrategy: string
  cardDisplay: 'show' | 'brief' | 'hide'
  subtitleSegments: SubtitleSegment[]
  speechStart: number
  speechEnd: number
  pauseAfter: number
  animation: string
  templateId: ShotTemplateId
}
export interface TemplateDataField { key: string; label: string; usage: string }
export interface VideoPlan {
  title: string
  idea: string
  duration: number
  shotCount: number
  visualDirection: string
  templateDataFields: TemplateDataField[]
  subtitleTimeline: SubtitleLine[]
  subtitleOptimizations: SubtitleOptimization[]
  moduleTimeline: ModuleEvent[]
  outline?: Record<string, any>
  shots: PlanShot[]
}

export const DEFAULT_TEMPLATE_DATA_FIELDS: TemplateDataField[] = [
  { key: 'topic', label: '主题', usage: '整条视频的主题，用于标题包装' },
  { key: 'hook', label: '开场钩子', usage: '开场第一句抓人的话' },
  { key: 'headline', label: '主标题', usage: '当前镜头的大标题' },
  { key: 'subheadline', label: '副标题', usage: '主标题下的补充说明' },
  { key: 'voiceover', label: '口播稿', usage: '当前镜头的口播文字' },
  { key: 'subtitles', label: '字幕时间线', usage: '逐句字幕与时间' },
  { key: 'chapter', label: '章节信息', usage: '章节编号、分类与标题' },
  { key: 'keywords', label: '关键词', usage: '字幕和卡片里的高亮词' },
  { key: 'stepItems', label: '步骤列表', usage: '方法步骤卡的条目' },
  { key: 'metricCards', label: '指标卡片', usage: '数据指标与单位' },
  { key: 'analysisBars', label: '分析条', usage: '对比分析的条形数据' },
  { key: 'noteCard', label: '提示卡', usage: '补充提示或注意事项' },
  { key: 'logicTags', label: '逻辑标签', usage: '因果、对比等逻辑标签' },
  { key: 'chartData', label: '图表数据', usage: '图表标题与数据条' },
]

/** Line breaks and "|" become blanks, white space collapses. */
export const cleanText = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? String(value) : '').replace(/[\r\n|]+/g, ' ').replace(/\s+/g, ' ').trim()
const chars = (text: string) => Array.from(text)
export const cut = (text: string, count: number) => chars(text).slice(0, count).join('')
const num = (value: unknown): number | undefined => {
  const parsed = typeof value === 'string' && value.trim() ? Number(value) : value
  return typeof parsed === 'number' && Number.isFinite(parsed) ? parsed : undefined
}
const clampNum = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high)
export const pad2 = (value: number) => String(value).padStart(2, '0')
export const mmss = (seconds: number) => {
  const whole = Math.max(0, Math.floor(seconds))
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`
}

const TASKS = ['开场钩子', '痛点放大', '方案拆解', '流程演示', '证据展示', '收益总结', '行动引导', '补充说明', '结尾停留']
const CAPTIONS = [
  '怕露脸，也能做{idea}口播', '你卡住的其实是这一步', '三步拆开就清楚了', '照着流程走一遍', '结果摆在这里',
  '省下的时间看得见', '现在就能开始做', '再补一个关键细节', '关注我，下期继续',
]
const TEMPLATES: ShotTemplateId[] = ['hook_brand_hud', 'pain_keywords', 'method_pipeline', 'proof_document', 'benefit_grid', 'cta_command', 'cta_command', 'proof_document', 'cta_command']
const DEFAULT_LEFT_TOP = '人物出镜：讲当前镜头重点 / 屏幕大字：本段核心句'
const DEFAULT_RIGHT_TOP = '插入素材：当前步骤录屏或图片 / 切换时机：本段开始 / 保持到本段结束'
export const DEFAULT_STRATEGY = '底部短字幕切换'
export const DEFAULT_ANIMATION = '扫描入场，进度条增长，字幕上滑'

export const shotCountFor = (duration: number) => (duration <= 30 ? 5 : duration <= 60 ? 7 : 9)
export const planDuration = (duration: unknown) => clampNum(Math.round(num(duration) ?? 45), 18, 480)

/** Estimated seconds of speaking the text. */
export function speakingTime(text: string): number {
  let units = 0
  for (const ch of chars(text.replace(/\s+/g, ''))) {
    if (/[A-Za-z0-9]/.test(ch)) units += 0.55
    else if ('，,、；;'.includes(ch)) units += 0.35
    else if ('。.!！?？'.includes(ch)) units += 0.65
    else units += 1
  }
  return units / 4.6
}

/** Speech start, end and pause of a shot, kept inside the shot. */
export function speechTiming(start: number, rawEnd: number, voiceover: string, given: { speechStart?: number; speechEnd?: number; pauseAfter?: number } = {}) {
  const s = start
  const e = Math.max(rawEnd, s + 0.6)
  const L = e - s
  const defaultPause = L >= 6 ? 0.9 : L >= 4 ? 0.65 : 0.45
  const minimum = L >= 6 ? 0.35 : L >= 4 ? 0.25 : 0.18
  const leadIn = Math.min(0.35, Math.max(0.08, 0.06 * L))
  const pause = clampNum(num(given.pauseAfter) ?? defaultPause, minimum, Math.min(1.8, Math.max(minimum, L - 0.7)))
  const speechStart = num(given.speechStart) !== undefined ? clampNum(given.speechStart!, s, e - 0.3) : s + leadIn
  const latestEnd = Math.max(speechStart + 0.45, e - pause)
  const speechEnd = num(given.speechEnd) !== undefined
    ? clampNum(given.speechEnd!, speechStart + 0.3, latestEnd)
    : Math.min(latestEnd, speechStart + clampNum(speakingTime(voiceover), 0.8, Math.max(0.8, latestEnd - speechStart)))
  return { speechStart: round2(speechStart), speechEnd: round2(speechEnd), pauseAfter: round2(Math.max(0, e - speechEnd)), pause }
}

export function withStrategyPrefix(strategy: string, timing: { speechStart: number; speechEnd: number; pauseAfter: number }) {
  if (/说话|留白|停顿/.test(strategy)) return strategy
  return `说话${mmss(timing.speechStart)}-${mmss(timing.speechEnd)}，留白${timing.pauseAfter.toFixed(1)}秒；${strategy}`
}

/** Subtitle lines of a shot split from its voice-over at the speech marks. */
export function shotSubtitleSegments(shot: Pick<PlanShot, 'voiceover' | 'subtitle' | 'speechStart' | 'speechEnd'>): SubtitleSegment[] {
  const text = shot.voiceover || shot.subtitle
  let pieces = text.split(/[，。！？、]/).map((piece) => piece.trim()).filter(Boolean)
  if (!pieces.length) pieces = [text]
  const span = Math.max(0.45, shot.speechEnd - shot.speechStart)
  const gap = pieces.length > 1 ? Math.min(0.32, 0.08 * span) : 0
  const slot = Math.max(0.45, Math.max(0.45, span - gap * (pieces.length - 1)) / pieces.length)
  const segments: SubtitleSegment[] = []
  let at = shot.speechStart
  pieces.forEach((piece, index) => {
    const start = index === 0 ? shot.speechStart : at + gap
    const end = Math.max(start + 0.35, Math.min(shot.speechEnd, start + Math.min(2.2, 0.86 * slot)))
    segments.push({ start: round2(start), end: round2(end), text: piece, ...(chars(piece).length <= 6 ? { emphasis: piece } : {}) })
    at = end
  })
  return segments
}

export function shotModuleEvents(shot: PlanShot): ModuleEvent[] {
  const rows: [string, number, string][] = [['leftTop', 0.12, 'scan_reveal'], ['rightTop', 0.55, 'hud_scan'], ['bottomVisualCaption', 0.35, 'slide_up']]
  if (shot.cardDisplay !== 'hide') rows.push(shot.cardDisplay === 'brief' ? ['shotCard', 1.05, 'pop'] : ['shotCard', 0.72, 'slide_up'])
  return rows.map(([module, delay, animation]) => ({
    id: `evt_${pad2(shot.index)}_${module}`, shotId: `shot_${pad2(shot.index)}`, module,
    start: round2(Math.min(shot.start + delay, shot.end - 0.12)), end: shot.end, action: 'show', animation,
  }))
}

const CONNECTIVES = /^(但是|所以|因为|而且|然后|其实|如果|那么|并且|或者|不过|因此)/
const PUNCTUATION = /[\s，。！？、；：,.!?;:"'“”‘’「」《》【】()（）…—-]/g

/** 1 to 3 keywords of a subtitle text. */
export function pickKeywords(text: string, given: string[] = [], emphasis = ''): string[] {
  const candidates: string[] = [...given, emphasis]
  for (const match of text.matchAll(/[「“《【]([^」”》】]+)[」”》】]/g)) candidates.push(match[1])
  const clauses = text.split(/[，。！？、；：,.!?;:]/).map((clause) => clause.trim().replace(CONNECTIVES, '')).filter(Boolean)
  candidates.push(...clauses.sort((a, b) => chars(b).length - chars(a).length))
  const letters = chars(text.replace(PUNCTUATION, ''))
  if (letters.length > 8) {
    const middle = Math.floor((letters.length - 5) / 2)
    candidates.push(letters.slice(0, 4).join(''), letters.slice(middle, middle + 5).join(''), letters.slice(-4).join(''))
  }
  const picked: string[] = []
  for (const raw of candidates) {
    const word = String(raw ?? '').replace(PUNCTUATION, '')
    const length = chars(word).length
    if (length < 2 || length > 8 || !text.includes(word)) continue
    if (picked.some((item) => item.toLowerCase() === word.toLowerCase())) continue
    picked.push(word)
    if (picked.length === 3) break
  }
  return picked
}

const ROLES = new Set(['caption', 'big_caption', 'keyword'])
const ACTIONS = new Set(['show', 'hide', 'update', 'emphasis'])

export function normaliseSubtitleTimeline(lines: any[], duration: number): SubtitleLine[] {
  const result: SubtitleLine[] = []
  for (const raw of Array.isArray(lines) ? lines : []) {
    const text = cleanText(raw?.text)
    if (!text) continue
    const start = clampNum(num(raw.start) ?? 0, 0, duration)
    const end = Math.min(Math.max(num(raw.end) ?? start, start + 0.12), Math.max(duration, start + 0.12))
    const emphasis = cleanText(raw.emphasis)
    const keywords = pickKeywords(text, Array.isArray(raw.keywords) ? raw.keywords.map(String) : [], emphasis)
    result.push({
      id: cleanText(raw.id) || `sub_${String(result.length + 1).padStart(3, '0')}`, start: round2(start), end: round2(end), text,
      ...(emphasis ? { emphasis } : {}), keywords, keywordText: keywords.join(' / '),
      ...(cleanText(raw.linkedShotId) ? { linkedShotId: cleanText(raw.linkedShotId) } : {}),
      role: ROLES.has(raw.role) ? raw.role : 'caption',
    })
    if (result.length >= 180) break
  }
  return result.sort((a, b) => a.start - b.start)
}

export function normaliseModuleTimeline(events: any[], duration: number): ModuleEvent[] {
  const result: ModuleEvent[] = []
  for (const raw of Array.isArray(events) ? events : []) {
    if (!raw || typeof raw !== 'object') continue
    const start = clampNum(num(raw.start) ?? 0, 0, duration)
    const end = Math.min(Math.max(num(raw.end) ?? start, start + 0.12), Math.max(duration, start + 0.12))
    const n = result.length + 1
    result.push({
      id: cleanText(raw.id) || `evt_${String(n).padStart(3, '0')}`, shotId: cleanText(raw.shotId) || `shot_${pad2(n)}`,
      module: cleanText(raw.module) || 'visualCard', start: round2(start), end: round2(end),
      action: ACTIONS.has(raw.action) ? raw.action : 'show', animation: cleanText(raw.animation) || 'fade',
    })
    if (result.length >= 240) break
  }
  return result.sort((a, b) => a.start - b.start)
}

/** The plan used when no model answers, and the base every answer falls back to. */
export function defaultPlan(rawIdea: string, rawDuration: unknown = 45): VideoPlan {
  const idea = rawIdea.replace(/\s+/g, ' ').trim() || 'faceless codex video'
  const shortIdea = chars(idea).length > 28 ? `${cut(idea, 28)}...` : idea
  const duration = planDuration(rawDuration)
  const count = shotCountFor(duration)
  const each = duration / count
  const shots = Array.from({ length: count }, (_, i) => {
    const task = TASKS[i]
    return finishShot({
      index: i + 1, start: round2(i * each), end: round2((i + 1) * each), task,
      voiceover: i === 0 ? `如果你不想露脸，也可以把「${shortIdea}」做成完整口播视频。` : `${task}：围绕${shortIdea}继续推进说服。`,
      subtitle: cut(CAPTIONS[i].replace('{idea}', shortIdea), 28), leftTop: DEFAULT_LEFT_TOP, rightTop: DEFAULT_RIGHT_TOP,
      subtitleStrategy: DEFAULT_STRATEGY, cardDisplay: i === 1 || i === 4 ? 'hide' : i === 2 || i === 5 ? 'brief' : 'show',
      animation: DEFAULT_ANIMATION, templateId: TEMPLATES[i],
    })
  })
  return assemblePlan({ title: cut(shortIdea, 24), idea, duration, visualDirection: '深色科技质感，画面简洁，重点信息用卡片和高亮字幕呈现', shots })
}

type ShotDraft = Omit<PlanShot, 'speechStart' | 'speechEnd' | 'pauseAfter' | 'subtitleSegments'> & Partial<Pick<PlanShot, 'speechStart' | 'speechEnd' | 'pauseAfter' | 'subtitleSegments'>>

/** Speech timing, strategy prefix and subtitle segments of a shot. */
export function finishShot(draft: ShotDraft): PlanShot {
  const end = Math.max(draft.end, draft.start + 1)
  const timing = speechTiming(draft.start, end, draft.voiceover, draft)
  const shot: PlanShot = {
    ...draft, end, speechStart: timing.speechStart, speechEnd: timing.speechEnd, pauseAfter: timing.pauseAfter,
    subtitleStrategy: withStrategyPrefix(draft.subtitleStrategy, timing), subtitleSegments: [],
  }
  shot.subtitleSegments = draft.subtitleSegments?.length ? draft.subtitleSegments.slice(0, 160) : shotSubtitleSegments(shot)
  return shot
}

export function assemblePlan(input: { title: string; idea: string; duration: number; visualDirection: string; shots: PlanShot[]; templateDataFields?: TemplateDataField[]; subtitleTimeline?: any[]; moduleTimeline?: any[]; subtitleOptimizations?: SubtitleOptimization[]; outline?: Record<string, any> }): VideoPlan {
  const { duration, shots } = input
  const subtitles = input.subtitleTimeline?.length
    ? input.subtitleTimeline
    : shots.flatMap((shot) => shot.subtitleSegments.map((segment, n) => ({ ...segment, id: `sub_${pad2(shot.index)}_${pad2(n + 1)}`, linkedShotId: `shot_${pad2(shot.index)}`, role: 'caption' })))
  const modules = input.moduleTimeline?.length ? input.moduleTimeline : shots.flatMap(shotModuleEvents)
  const fields = new Map(DEFAULT_TEMPLATE_DATA_FIELDS.map((field) => [field.key, field]))
  for (const field of input.templateDataFields ?? []) if (field?.key) fields.set(field.key, { key: field.key, label: cleanText(field.label) || field.key, usage: cleanText(field.usage) })
  return {
    title: cut(input.title, 24), idea: input.idea, duration, shotCount: shots.length, visualDirection: input.visualDirection,
    templateDataFields: [...fields.values()].slice(0, 20),
    subtitleTimeline: normaliseSubtitleTimeline(subtitles, duration),
    subtitleOptimizations: input.subtitleOptimizations ?? [],
    moduleTimeline: normaliseModuleTimeline(modules, duration),
    ...(input.outline ? { outline: input.outline } : {}),
    shots,
  }
}

const CARD_DISPLAYS = new Set(['show', 'brief', 'hide'])

/** A plan-like answer normalised against the default plan. */
export function normalisePlan(answer: Record<string, any>, base: VideoPlan, sourceSubtitles: SubtitleSegment[] = []): VideoPlan {
  const duration = planDuration(answer.duration ?? base.duration)
  const rawShots: any[] = Array.isArray(answer.shots) ? answer.shots.slice(0, 10) : []
  const shots = (rawShots.length ? rawShots : base.shots).map((raw, i) => {
    const fallback = base.shots[i] ?? base.shots[base.shots.length - 1]
    const text = (key: keyof PlanShot) => cleanText(raw?.[key]) || String(fallback[key])
    const start = num(raw?.start) ?? fallback.start
    const templateId = SHOT_TEMPLATE_IDS.includes(raw?.templateId) ? raw.templateId : fallback.templateId
    return finishShot({
      index: i + 1, start, end: num(raw?.end) ?? fallback.end, task: text('task'), voiceover: text('voiceover'),
      subtitle: cut(text('subtitle'), 28), leftTop: text('leftTop'), rightTop: text('rightTop'),
      subtitleStrategy: text('subtitleStrategy'), cardDisplay: CARD_DISPLAYS.has(raw?.cardDisplay) ? raw.cardDisplay : fallback.cardDisplay,
      animation: text('animation'), templateId,
      speechStart: num(raw?.speechStart), speechEnd: num(raw?.speechEnd), pauseAfter: num(raw?.pauseAfter),
      subtitleSegments: Array.isArray(raw?.subtitleSegments) ? raw.subtitleSegments.filter((item: any) => cleanText(item?.text)).map((item: any) => ({ start: num(item.start) ?? start, end: num(item.end) ?? start, text: cleanText(item.text) })) : undefined,
    })
  })
  const subtitleTimeline = Array.isArray(answer.subtitleTimeline) ? answer.subtitleTimeline : []
  return assemblePlan({
    title: cleanText(answer.title) || base.title, idea: base.idea, duration,
    visualDirection: cleanText(answer.visualDirection) || base.visualDirection, shots,
    templateDataFields: Array.isArray(answer.templateDataFields) ? answer.templateDataFields : [],
    subtitleTimeline, moduleTimeline: Array.isArray(answer.moduleTimeline) ? answer.moduleTimeline : [],
    subtitleOptimizations: sourceSubtitles.length
      ? alignOptimizations(sourceSubtitles, Array.isArray(answer.subtitleOptimizations) ? answer.subtitleOptimizations : [], subtitleTimeline)
      : storedOptimizations(answer.subtitleOptimizations),
    outline: answer.outline && typeof answer.outline === 'object' ? answer.outline : undefined,
  })
}

/** One suggestion per source subtitle, in its order. */
export function alignOptimizations(source: SubtitleSegment[], suggested: any[], answerLines: any[]): SubtitleOptimization[] {
  return source.map((line, i) => {
    const start = num(line.start) ?? 0
    const end = num(line.end) ?? start
    const original = cleanText(line.text)
    const suggestion = suggested[i]
    const overlapping = answerLines.find((item) => (num(item?.start) ?? 0) < end && (num(item?.end) ?? 0) > start)
    const optimized = cleanText(suggestion?.optimizedText) || cleanText(overlapping?.text) || original
    return {
      id: `source_sub_${String(i + 1).padStart(3, '0')}`, start, end, originalText: original, optimizedText: optimized,
      reason: cleanText(suggestion?.reason) || (optimized === original ? '原句表达清楚，建议保留' : '压缩表达并增强口播节奏'),
    }
  })
}

/** Suggestions as a spec stores them (read back without the source subtitles at hand). */
function storedOptimizations(value: unknown): SubtitleOptimization[] {
  if (!Array.isArray(value)) return []
  return value.filter((item) => item && typeof item === 'object').map((item, i) => ({
    id: cleanText(item.id) || `source_sub_${String(i + 1).padStart(3, '0')}`, start: num(item.start) ?? 0, end: num(item.end) ?? 0,
    originalText: cleanText(item.originalText), optimizedText: cleanText(item.optimizedText) || cleanText(item.originalText), reason: cleanText(item.reason),
  }))
}
