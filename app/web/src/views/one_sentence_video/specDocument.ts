// The spec dialog's document view: the spec read as a report of sections and
// shots, built from the outline, or from the storyboard rows when the spec has
// no outline, with display titles and instructions in words a reader follows.
import { outlineSections, type StoryboardRow } from '@/one-sentence/spec/spec'
import { cleanTitle, rowRange } from './review'

export interface DocumentShot {
  id: string
  index: string
  title: string
  start: number
  end: number
  role: string
  voiceover: string
  subtitle: string
  visualTitle: string
  visualInstruction: string
  backgroundMood: string
  audioInstruction: string
  motionInstruction: string
  tags: string[]
  items: string[]
  dataBlocks: number
}

export interface DocumentSection {
  id: string
  index: string
  title: string
  subtitle: string
  summary: string
  start: number
  end: number
  shots: DocumentShot[]
}

export interface SpecDocument {
  /** The dialog's header line and the line under it. */
  header: string
  subline: string
  figures: { label: string; value: string }[]
  statistics: { sections: number; shots: number; averageShotSeconds: string; dataBlocks: number; tagLabels: number }
  sections: DocumentSection[]
}

type Json = Record<string, any>
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '')
const first = (...values: unknown[]) => values.map(text).find(Boolean) ?? ''
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : [])
const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

const QUIET_AUDIO = '按口播停顿给出轻提示，让观众知道重点已经切换。'
const QUIET_MOTION = '画面元素按讲解顺序出现，重点内容短暂停留。'
const TECHNICAL_INSTRUCTION = /[_:]|fade|slide|panel|reveal|stagger|wipe|draw|scan|pop/i

/** An audio or motion instruction, with technical ones put in plain words. */
export function plainInstruction(instruction: string, kind: 'audio' | 'motion'): string {
  if (!TECHNICAL_INSTRUCTION.test(instruction)) return instruction
  return kind === 'audio' ? QUIET_AUDIO : QUIET_MOTION
}

/** A shot's visual instruction, or the one a presenter-led shot needs. */
export function visualInstruction(instruction: string, shot: { voiceover?: string; subtitle?: string; title?: string }): string {
  const fallback = `人物出镜：${first(shot.voiceover, shot.subtitle, shot.title) || '讲本段重点'} / 插入素材：相关录屏或图片 / 切换时机：本段开始`
  return cleanTitle(instruction, fallback)
}

function labels(value: unknown): string[] {
  return list(value).map((entry) => (entry && typeof entry === 'object' ? first((entry as Json).label, (entry as Json).title, (entry as Json).name) : text(entry))).filter(Boolean)
}

/** Shots of the fallback section, one per storyboard row. */
function rowShot(row: StoryboardRow, position: number): DocumentShot {
  const range = rowRange(row.time)
  const start = range ? range.start : 4 * position
  const end = range ? range.end : start + 4
  const n = Number.parseInt(row.shot, 10)
  const title = first(row.task) || `镜头 ${Number.isFinite(n) ? n : position + 1}`
  const parts = (first(row.rightTop, row.leftTop, row.caption) || '').split(/[/，\n]/).map((part) => part.trim()).filter(Boolean).slice(0, 8)
  const motion = first(row.animation) || '按分镜段落入场'
  return {
    id: `fallback_shot_${row.shot}`,
    index: Number.isFinite(n) ? String(n) : String(position + 1),
    title,
    start,
    end,
    role: '分镜段落',
    voiceover: first(row.voiceover),
    subtitle: first(row.caption),
    visualTitle: cleanTitle(first(row.leftTop, row.task), title || '人物出镜'),
    visualInstruction: visualInstruction([row.leftTop, row.rightTop, row.caption].map(text).filter(Boolean).join(' / '), { voiceover: row.voiceover, subtitle: row.caption, title }),
    backgroundMood: first(row.animation, row.rightTop) || '按当前镜头风格控制背景氛围',
    audioInstruction: plainInstruction('按口播节奏轻提示', 'audio'),
    motionInstruction: plainInstruction(motion, 'motion'),
    tags: parts,
    items: parts.map((part, index) => `${String(index + 1).padStart(2, '0')} ${part}`),
    dataBlocks: parts.length,
  }
}

/** A shot of an outline section, read from its usual members. */
function outlineShot(shot: Json, position: number): DocumentShot {
  const title = first(shot.title) || `镜头 ${position + 1}`
  const voiceover = first(shot.voiceover, shot.copy?.voiceover)
  const subtitle = first(shot.subtitle, shot.copy?.subtitle, shot.caption)
  const metrics = list(shot.metrics).length
  const items = labels(shot.items)
  const bars = list(shot.chart?.bars ?? shot.bars).length
  const notes = list(shot.notes).length
  return {
    id: first(shot.id) || `shot_${position + 1}`,
    index: first(shot.index) || String(position + 1),
    title,
    start: num(shot.start, 0),
    end: num(shot.end, num(shot.start, 0)),
    role: first(shot.role) || '分镜段落',
    voiceover,
    subtitle,
    visualTitle: cleanTitle(first(shot.visualTitle, shot.visual?.title, shot.title), title || '人物出镜'),
    visualInstruction: visualInstruction(first(shot.visualInstruction, shot.visual?.instruction, shot.visualPlan), { voiceover, subtitle, title }),
    backgroundMood: first(shot.backgroundMood, shot.visual?.background) || '按当前镜头风格控制背景氛围',
    audioInstruction: plainInstruction(first(shot.audioInstruction, shot.audio?.instruction) || '按口播节奏轻提示', 'audio'),
    motionInstruction: plainInstruction(first(shot.motionInstruction, shot.motion?.instruction, shot.animation) || '按分镜段落入场', 'motion'),
    tags: labels(shot.tags),
    items: items.map((item, index) => `${String(index + 1).padStart(2, '0')} ${item}`),
    dataBlocks: metrics + items.length + bars + notes,
  }
}

export function specDocument(input: { outline?: unknown; rows: StoryboardRow[]; title: string; duration: number; subtitleCount: number }): SpecDocument {
  const outline = (input.outline && typeof input.outline === 'object' ? input.outline : {}) as Json
  const fromOutline = outlineSections(outline).map((section): DocumentSection => ({
    id: section.id, index: section.index, title: section.title, subtitle: section.subtitle, summary: section.summary, start: section.start, end: section.end,
    shots: section.shots.map(outlineShot),
  }))
  let sections = fromOutline
  if (!sections.length) {
    const shots = input.rows.map(rowShot)
    sections = [{
      id: 'fallback_document_section', index: '1', title: '视频方案', subtitle: '由镜头总表整理成文档式方案',
      summary: '按照文档汇报方式阅读：先看主题和分段，再看每段口播、字幕、画面与制作组合。',
      start: shots[0]?.start ?? 0, end: shots.length ? shots[shots.length - 1].end : input.duration, shots,
    }]
  }
  const shots = sections.flatMap((section) => section.shots)
  const documentTitle = first(outline.title, input.title) || '分镜头方案'
  const tagLabels = new Set(shots.flatMap((shot) => shot.tags))
  const lengths = shots.map((shot) => Math.max(0, shot.end - shot.start))
  return {
    header: cleanTitle(input.title, '分镜方案'),
    subline: cleanTitle(documentTitle, '先确认结构，再进入剪辑和配音'),
    figures: [
      { label: '主题', value: first(outline.topic) || cleanTitle(documentTitle, '分镜头方案') },
      { label: '时长', value: `${Math.round(input.duration)}s` },
      { label: '镜头', value: `${shots.length} 个` },
      { label: '字幕', value: `${input.subtitleCount} 段` },
      { label: '画面内容', value: `${shots.reduce((sum, shot) => sum + shot.items.length, 0)} 项` },
    ],
    statistics: {
      sections: sections.length,
      shots: shots.length,
      averageShotSeconds: (lengths.length ? lengths.reduce((sum, value) => sum + value, 0) / lengths.length : 0).toFixed(1),
      dataBlocks: shots.reduce((sum, shot) => sum + shot.dataBlocks, 0),
      tagLabels: tagLabels.size,
    },
    sections,
  }
}
