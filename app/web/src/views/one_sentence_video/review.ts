// The spec dialog's subtitle review and diagnosis: one review row per source
// line with the model's suggestion, the decisions applied back to subtitle
// lines and storyboard voice-overs, and a rating of the subtitle rhythm.
import type { StoryboardRow } from '@/one-sentence/spec/spec'

export type Decision = 'pending' | 'optimized' | 'original' | 'custom'
export const DECISION_LABELS: Record<Decision, string> = { pending: '未选择', optimized: '采用优化', original: '保留原文', custom: '手动编辑' }
export interface ReviewRow { id: string; start: number; end: number; originalText: string; optimizedText: string; reason: string; decision: Decision; customText: string; keywords: string[] }
export interface TimedText { id?: string; start: number; end: number; text?: string; keywords?: unknown; keywordText?: string; emphasis?: string }
export interface Optimisation { id?: string; start?: number; end?: number; originalText?: string; optimizedText?: string; reason?: string }

const MODULE_LABELS: Record<string, string> = {
  kicker: '栏目标题', headline: '主标题', metricCards: '指标卡', analysisBars: '分析条', workflowPanel: '流程卡', roadmapKeywords: '关键词',
  chapterTitle: '章节标题', noteCard: '提示卡', logicLayer: '判断标签', rightChart: '图表', leftTop: '左上信息', rightTop: '右上信息',
  bottomVisualCaption: '底部大字', shotCard: '镜头卡片',
}
export const moduleLabel = (id: string) => (id ? MODULE_LABELS[id] ?? id : '屏幕内容')

/** A row's time range from its first mm:ss-mm:ss. */
export function rowRange(time: string): { start: number; end: number } | null {
  const match = /(\d{2}):(\d{2})\s*-\s*(\d{2}):(\d{2})/.exec(time)
  if (!match) return null
  return { start: Number(match[1]) * 60 + Number(match[2]), end: Number(match[3]) * 60 + Number(match[4]) }
}
export const overlaps = (line: { start: number; end: number }, range: { start: number; end: number }) => line.end > range.start && line.start < range.end

const QUOTES = /["“”'‘’（）()【】[\]《》]/g
const chars = (text: string) => Array.from(text)

function candidateTexts(candidates: unknown): string[] {
  if (Array.isArray(candidates)) {
    return candidates.map((item) => (item && typeof item === 'object' ? String((item as any).word ?? (item as any).text ?? (item as any).keyword ?? (item as any).label ?? '') : String(item ?? '')))
  }
  if (typeof candidates === 'string') return candidates.split(/[、，,/|\s]+/)
  return []
}

/** Up to three keywords of a text, from the given candidates, else from its clauses. */
export function reviewKeywords(text: string, candidates?: unknown): string[] {
  const usable = (list: string[]) => {
    const kept: string[] = []
    for (const raw of list) {
      const word = raw.replace(QUOTES, '').trim()
      const length = chars(word).length
      if (length < 2 || length > 8 || (text && !text.includes(word))) continue
      if (kept.some((item) => item.toLowerCase() === word.toLowerCase())) continue
      kept.push(word)
    }
    return kept
  }
  let kept = usable(candidateTexts(candidates))
  if (!kept.length) {
    const compact = text.replace(/[\s，,。！？!?；;：:、]/g, '')
    kept = usable([...text.split(/[，,。！？!?；;：:\s]+/), chars(compact).length <= 8 ? compact : chars(compact).slice(0, 4).join('')])
  }
  const byLength = [...kept].sort((a, b) => chars(b).length - chars(a).length)
  const survivors = new Set<string>()
  for (const word of byLength) if (![...survivors].some((longer) => longer.toLowerCase().includes(word.toLowerCase()))) survivors.add(word)
  return kept.filter((word) => survivors.has(word)).slice(0, 3)
}

/** Review rows: the source subtitles (else the suggestions, else the shown lines) with their suggestion. */
export function reviewRows(source: TimedText[], optimisations: Optimisation[], shown: TimedText[]): ReviewRow[] {
  const base: TimedText[] = source.length
    ? source
    : optimisations.length ? optimisations.map((item) => ({ id: item.id, start: Number(item.start) || 0, end: Number(item.end) || 0, text: item.originalText })) : shown
  const rows: ReviewRow[] = []
  base.forEach((entry, i) => {
    const match = optimisations.find((item) => entry.id && item.id === entry.id) ?? optimisations[i]
    const original = String(entry.text || match?.originalText || '').trim()
    if (!original) return
    const optimised = String(match?.optimizedText || '').trim() || original
    rows.push({
      id: entry.id || match?.id || `source_sub_${String(i + 1).padStart(3, '0')}`, start: Number(entry.start) || 0, end: Number(entry.end) || 0,
      originalText: original, optimizedText: optimised, customText: optimised, reason: match?.reason || '原句表达清楚，建议保留', decision: 'pending',
      keywords: reviewKeywords(original, (Array.isArray(entry.keywords) && entry.keywords.length ? entry.keywords : undefined) ?? (entry.keywordText || entry.emphasis)),
    })
  })
  return rows
}

export const decidedCount = (rows: ReviewRow[]) => rows.filter((row) => row.decision !== 'pending').length
export const changingCount = (rows: ReviewRow[]) => rows.filter((row) => row.decision === 'optimized' || row.decision === 'custom').length

/** The decisions as subtitle lines, and storyboard rows voicing the lines inside their range. */
export function applyReview(rows: ReviewRow[], storyboard: StoryboardRow[]) {
  const lines = rows.map((row) => {
    const text = row.decision === 'optimized' ? row.optimizedText : row.decision === 'custom' ? row.customText.trim() || row.originalText : row.originalText
    const keywords = reviewKeywords(text, row.keywords)
    return { id: row.id, start: row.start, end: row.end, text, keywords, keywordText: keywords.join(' / ') }
  })
  const storyboardRows = storyboard.map((row) => {
    const range = rowRange(row.time)
    if (!range) return row
    const inside = lines.filter((line) => overlaps(line, range))
    return inside.length ? { ...row, voiceover: inside.map((line) => line.text).join('') } : row
  })
  return { subtitleSegments: lines, storyboardRows }
}

export interface Diagnosis { level: '待生成' | '需优化' | '偏紧' | '良好'; count: number; averageDuration: string; charsPerSecond: string; dense: number; long: number; tight: number; advice: string[]; check: TimedText[] }

/** The rhythm rating of the shown subtitle lines. */
export function diagnose(all: TimedText[]): Diagnosis {
  const lines = all.filter((line) => line.end - line.start > 0)
  const length = (line: TimedText) => chars(String(line.text ?? '').replace(/\s+/g, '')).length
  const duration = lines.reduce((sum, line) => sum + (line.end - line.start), 0)
  const characters = lines.reduce((sum, line) => sum + length(line), 0)
  const isDense = (line: TimedText) => length(line) / (line.end - line.start) > 7.5
  const isLong = (line: TimedText) => line.end - line.start > 2.4 || length(line) > 22
  const dense = lines.filter(isDense)
  const long = lines.filter(isLong)
  const tight = lines.filter((line, i) => i > 0 && line.start - lines[i - 1].end < 0.08).length
  const level = !lines.length ? '待生成' : dense.length || long.length ? '需优化' : tight > lines.length / 2 ? '偏紧' : '良好'
  const check = [
    ...dense.slice(0, 2),
    ...long.filter((line) => !isDense(line)).slice(0, 2),
    ...lines.filter((line) => !isDense(line) && !isLong(line) && length(line) >= 8).slice(0, 2),
  ].slice(0, 4)
  return {
    level, count: lines.length, dense: dense.length, long: long.length, tight,
    averageDuration: (lines.length ? duration / lines.length : 0).toFixed(1),
    charsPerSecond: (duration > 0 ? characters / duration : 0).toFixed(1),
    advice: [
      dense.length ? `有 ${dense.length} 句信息密度偏高，建议拆短或删掉解释词。` : '字幕密度基本可读，适合跟随口播理解。',
      long.length ? `有 ${long.length} 句停留偏长，建议改成一屏一个核心点。` : '单条字幕长度控制较稳，不容易挡住画面。',
      tight > lines.length / 2 ? '字幕切换间隔偏紧，建议在转折句后留一点呼吸。' : '字幕切换有基本呼吸，不需要逐句硬卡点。',
    ],
    check,
  }
}

const TECHNICAL_TITLE = /DIGITAL HUMAN PIPELINE|Raroz Idez|FACELESS MODE|WORKFLOW|Video Spec|VezozEvudav|HTML 图层|完成度\s*\d*\s*%?|脚本稳定性\s*\d*\s*%?|主题标题|能力标签/i

/** A display title without internal words, its separators tidied. */
export function cleanTitle(title: string, fallback: string): string {
  if (TECHNICAL_TITLE.test(title)) return fallback
  const tidy = title.replace(/(\s*\/\s*){2,}/g, ' / ').replace(/^\s*\/+|\/+\s*$/g, '').replace(/\s+/g, ' ').trim()
  return tidy || fallback
}
