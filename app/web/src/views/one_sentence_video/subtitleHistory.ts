// Records of the subtitle history dialog: one plan-history entry's subtitle
// timeline, or the list the back end keeps. Whatever the stored entry or the
// reply holds, a record comes out with an id, a prompt, a time and lines.
import type { PlanHistoryEntry } from './pageStorage'
import type { SubtitleLine } from './subtitles'

export type SubtitleHistoryRecord = {
  id: string
  prompt: string
  subtitleTimeline: SubtitleLine[]
  createdAt: string
}

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '')

/** Timed lines of a stored timeline; anything without a text or times is left out. */
export function subtitleLinesOf(value: unknown): SubtitleLine[] {
  if (!Array.isArray(value)) return []
  const lines: SubtitleLine[] = []
  for (const item of value) {
    if (!item || typeof item !== 'object') continue
    const record = item as Record<string, unknown>
    const start = Number(record.start)
    const end = Number(record.end)
    const words = text(record.text).trim()
    if (!words || !Number.isFinite(start) || !Number.isFinite(end) || end <= start) continue
    const line: SubtitleLine = { start, end, text: words }
    if (Array.isArray(record.keywords)) line.keywords = record.keywords.filter((keyword): keyword is string => typeof keyword === 'string')
    if (typeof record.keywordText === 'string') line.keywordText = record.keywordText
    lines.push(line)
  }
  return lines
}

/** The plan view's record of one plan-history entry, or null when it holds no subtitles. */
export function planSubtitleRecord(entry: PlanHistoryEntry): SubtitleHistoryRecord | null {
  const subtitleTimeline = subtitleLinesOf(entry.subtitleTimeline)
  if (!subtitleTimeline.length) return null
  return { id: `plan-${entry.id}`, prompt: text(entry.prompt).trim() || '历史字幕', subtitleTimeline, createdAt: text(entry.updatedAt) || text(entry.createdAt) }
}

/** The full view's records from the back end's reply: only a list counts. */
export function subtitleRecordsOf(reply: unknown): SubtitleHistoryRecord[] {
  if (!Array.isArray(reply)) return []
  return reply.flatMap((item): SubtitleHistoryRecord[] => {
    if (!item || typeof item !== 'object') return []
    const record = item as Record<string, unknown>
    const id = text(record.id)
    if (!id) return []
    return [{ id, prompt: text(record.prompt).trim() || '历史字幕', subtitleTimeline: subtitleLinesOf(record.subtitleTimeline), createdAt: text(record.createdAt) }]
  })
}

/** "{n} 段 · 开头的文字…" for a record's card. */
export function subtitleRecordSummary(record: SubtitleHistoryRecord): string {
  const first = record.subtitleTimeline.map((line) => line.text).join(' ')
  const preview = Array.from(first)
  return `${record.subtitleTimeline.length} 段 · ${preview.slice(0, 60).join('')}${preview.length > 60 ? '…' : ''}`
}
