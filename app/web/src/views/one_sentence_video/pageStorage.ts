// What the studio keeps in the page's local storage: the plan history, the
// digital-human history and the workspace layout. Stored text that is not the
// expected JSON reads as empty or default, never as an error.
import { clamp } from 'lodash-es'
import { z } from 'zod'

export const PLAN_HISTORY_KEY = 'one-sentence-video-preview-history-v2'
export const DIGITAL_HUMAN_HISTORY_KEY = 'one-sentence-video-digital-human-history-v1'
export const LAYOUT_KEY = 'one_sentence_video_workspace_resizable_layout_v1'
export const HISTORY_LIMIT = 30

const planEntrySchema = z.looseObject({
  id: z.string(),
  videoType: z.string().default('card_talking'),
  prompt: z.string().default(''),
  duration: z.number().default(45),
  sourceVideoPath: z.string().default(''),
  specText: z.string().default(''),
  htmlSource: z.string().default(''),
  renderedVideoPath: z.string().default(''),
  exportedAt: z.string().default(''),
  cardSubtitleSyncMode: z.string().default('loose'),
  createdAt: z.string().default(''),
  updatedAt: z.string().default(''),
})
export type PlanHistoryEntry = z.infer<typeof planEntrySchema> & Record<string, any>

const digitalHumanSchema = z.looseObject({
  id: z.string(),
  prompt: z.string().default('一句话口播视频'),
  filePath: z.string().default(''),
  fileUrl: z.string().default(''),
  duration: z.number().default(0),
  avatarName: z.string().default(''),
  createdAt: z.string().default(''),
})
export type DigitalHumanEntry = z.infer<typeof digitalHumanSchema>

function readArray<T>(key: string, schema: z.ZodType<T>): T[] {
  let parsed: unknown
  try {
    parsed = JSON.parse(localStorage.getItem(key) ?? '[]')
  } catch {
    return []
  }
  if (!Array.isArray(parsed)) return []
  const entries: T[] = []
  for (const item of parsed) {
    const result = schema.safeParse(item)
    if (result.success) entries.push(result.data)
  }
  return entries.slice(0, HISTORY_LIMIT)
}

function write(key: string, value: unknown) {
  try {
    localStorage.setItem(key, JSON.stringify(value))
  } catch {
    // A full storage loses the newest entry, not the page.
  }
}

/** Local date-time in the zh-CN form with a 24-hour clock. */
export const localDateTime = (at = new Date()) => at.toLocaleString('zh-CN', { hour12: false })

export const historyEntryId = (now = Date.now()) => `${now}-${Math.random().toString(16).slice(2, 10)}`

/** The key under which a plan answers a later request for the same brief. */
export function planCacheKey(videoType: string, sentence: string, length: number, sourcePath: string, rhythm: string): string {
  return [videoType, sentence.trim(), String(length), sourcePath.trim(), rhythm || 'loose'].join('::')
}

export const readPlanHistory = (): PlanHistoryEntry[] => readArray(PLAN_HISTORY_KEY, planEntrySchema) as PlanHistoryEntry[]

export const entryCacheKey = (entry: PlanHistoryEntry) =>
  planCacheKey(entry.videoType, entry.prompt, entry.duration, entry.sourceVideoPath, entry.cardSubtitleSyncMode)

/** Stores a plan newest first; an entry for the same brief is replaced. */
export function savePlanEntry(entry: PlanHistoryEntry): PlanHistoryEntry[] {
  const key = entryCacheKey(entry)
  const rest = readPlanHistory().filter((item) => item.id !== entry.id && entryCacheKey(item) !== key)
  const next = [entry, ...rest].slice(0, HISTORY_LIMIT)
  write(PLAN_HISTORY_KEY, next)
  return next
}

export function deletePlanEntry(id: string): PlanHistoryEntry[] {
  const next = readPlanHistory().filter((item) => item.id !== id)
  write(PLAN_HISTORY_KEY, next)
  return next
}

/** The stored plan for this brief, when the model wrote it (a built-in stand-in plan is asked for again). */
export function cachedPlan(key: string): PlanHistoryEntry | undefined {
  return readPlanHistory().find((entry) => entryCacheKey(entry) === key && entry.specText.trim() && entry.fallbackPlan !== true)
}

export const readDigitalHumanHistory = (): DigitalHumanEntry[] => readArray(DIGITAL_HUMAN_HISTORY_KEY, digitalHumanSchema)

export function saveDigitalHumanEntry(entry: DigitalHumanEntry): DigitalHumanEntry[] {
  const next = [entry, ...readDigitalHumanHistory().filter((item) => item.filePath !== entry.filePath)].slice(0, HISTORY_LIMIT)
  write(DIGITAL_HUMAN_HISTORY_KEY, next)
  return next
}

export function deleteDigitalHumanEntry(id: string): DigitalHumanEntry[] {
  const next = readDigitalHumanHistory().filter((item) => item.id !== id)
  write(DIGITAL_HUMAN_HISTORY_KEY, next)
  return next
}

export interface WorkspaceLayout { left: number; right: number; timeline: number }
export const DEFAULT_LAYOUT: Readonly<WorkspaceLayout> = Object.freeze({ left: 330, right: 330, timeline: 270 })

/** A side panel's size after a drag: clamped, snapped to its docked size near the edge. */
export const sidePanelSize = (size: number) => {
  const value = clamp(Math.round(size), 72, 540)
  return value <= 112 ? 72 : value
}
export const timelineSize = (size: number) => {
  const value = clamp(Math.round(size), 92, 520)
  return value <= 138 ? 92 : value
}
export const isSideDocked = (size: number) => size <= 74
export const isTimelineDocked = (size: number) => size <= 94

export function readLayout(): WorkspaceLayout {
  try {
    const value = JSON.parse(localStorage.getItem(LAYOUT_KEY) ?? 'null')
    if (!value || typeof value !== 'object') return { ...DEFAULT_LAYOUT }
    const number = (item: unknown, fallback: number) => (typeof item === 'number' && Number.isFinite(item) ? item : fallback)
    return {
      left: sidePanelSize(number(value.left, DEFAULT_LAYOUT.left)),
      right: sidePanelSize(number(value.right, DEFAULT_LAYOUT.right)),
      timeline: timelineSize(number(value.timeline, DEFAULT_LAYOUT.timeline)),
    }
  } catch {
    return { ...DEFAULT_LAYOUT }
  }
}

export const saveLayout = (layout: WorkspaceLayout) => write(LAYOUT_KEY, layout)
