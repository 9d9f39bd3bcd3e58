// The industry-insight page's own rules, kept apart from the component so that
// they can be tested alone: source keys, search addresses, likes, batches,
// the reuse of stored searches and the reading of a stored task.

export type Json = Record<string, unknown>
export type InsightMode = 'industry' | 'creator'

/** One video of the pool: the extractor's record plus the page's own fields. */
export interface HotVideo {
  id: string
  url: string
  title: string
  author: string
  authorAvatar?: string
  coverLabel?: string
  coverUrl?: string
  durationText?: string
  publishTime?: string
  likes?: number
  comments?: number
  collects?: number
  topic?: string
  summary?: string
  status?: string
  videoPath?: string
  audioPath?: string
  transcript?: string
  extractionStatus?: 'downloading' | 'downloaded' | 'extracting' | 'done' | 'failed'
  extractionError?: string
}

export interface StoredTask {
  id: string
  platform: string
  insightMode: string
  sourceKey: string
  sourceUrl: string
  keyword: string
  videosCount: number
  analysesCount: number
  plansCount: number
  createdAt: number
  updatedAt: number
}

export const BATCH_SIZE = 24
export const MAX_SELECTED = 6
export const DEFAULT_KEYWORD = '猫咪'
const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {}
/** The platform's web address and bare domain (settings of the build). */
export const PLATFORM_WEB_ADDRESS = (env.VORLANE_DOUYIN_WEB_ADDRESS || 'https://www.douyin.com').replace(/\/+$/, '')
export const PLATFORM_DOMAIN = env.VORLANE_DOUYIN_WEB_DOMAIN || 'douyin.com'

export const MODE_LABELS: Record<InsightMode, string> = { industry: '行业爆款', creator: '博主 IP 固定页' }
export const MODE_HEADER_LABELS: Record<InsightMode, string> = { industry: '行业爆款', creator: '博主 IP' }

export const normalizedText = (value: unknown) => String(value ?? '').trim().toLowerCase()

export function searchAddressFor(keyword: string): string {
  return `${PLATFORM_WEB_ADDRESS}/jingxuan/search/${encodeURIComponent(keyword.trim())}?type=general`
}

export interface SourceFields {
  mode: InsightMode
  keyword: string
  creatorAddress: string
  searchAddress: string
}

export function sourceKeyOf(fields: SourceFields): string {
  if (fields.mode === 'creator') return fields.creatorAddress.trim() || fields.searchAddress.trim()
  return fields.keyword.trim() || fields.searchAddress.trim()
}

export function storedKeywordOf(fields: SourceFields): string {
  return fields.mode === 'creator' ? sourceKeyOf(fields) : fields.keyword.trim()
}

/** A creator's home page on the platform loses its query and fragment; any other text stays as typed. */
export function normalizeCreatorAddress(address: string, domain = PLATFORM_DOMAIN): string {
  let parsed: URL
  try {
    parsed = new URL(address.trim())
  } catch {
    return address
  }
  const host = parsed.hostname.toLowerCase()
  if (!host.endsWith(domain) || !parsed.pathname.startsWith('/user/')) return address
  return `${parsed.protocol}//${parsed.host}${parsed.pathname}`
}

const CLOCK_TIME = /\d{1,2}:\d{2}/g
const TEN_THOUSANDS = /(\d+(?:\.\d+)?)\s*(万|w)/i

/** Likes as the cards show them; a missing count is looked up in the texts. */
export function formatLikes(likes: unknown, text: string): string {
  const count = Number(likes)
  if (Number.isFinite(count) && count > 0) return count >= 10000 ? `${(count / 10000).toFixed(1)}万` : String(count)
  const found = TEN_THOUSANDS.exec(text.replace(CLOCK_TIME, ' '))
  return found ? `${found[1]}万` : '未抓到'
}

export const videoLikes = (video: HotVideo) => formatLikes(video.likes, `${video.title ?? ''} ${video.summary ?? ''}`)
export const historyLikes = (record: Json) => formatLikes(record.likes, String(record.summary ?? ''))

export function batchOf<T>(videos: T[], index: number): T[] {
  return videos.slice(index * BATCH_SIZE, index * BATCH_SIZE + BATCH_SIZE)
}

export function nextBatchIndex(count: number, index: number): number {
  const batches = Math.ceil(count / BATCH_SIZE)
  return batches === 0 || index + 1 >= batches ? 0 : index + 1
}

/** The selection with `id` toggled, or null when a seventh would be added. */
export function toggledSelection(ids: string[], id: string): string[] | null {
  if (ids.includes(id)) return ids.filter((item) => item !== id)
  if (ids.length >= MAX_SELECTED) return null
  return [...ids, id]
}

const two = (value: number) => String(value).padStart(2, '0')

export function taskLabel(task: StoredTask): string {
  const when = new Date(Number(task.updatedAt) || 0)
  const stamp = `${two(when.getMonth() + 1)}-${two(when.getDate())} ${two(when.getHours())}:${two(when.getMinutes())}`
  return `${task.keyword || task.sourceKey} · ${task.videosCount} 条 · ${stamp}`
}

/** The newest stored task that already holds the videos of this source, if any. */
export function reusableTask(tasks: StoredTask[], platform: string, mode: InsightMode, sourceKey: string, searchAddress: string) {
  const key = normalizedText(sourceKey)
  const address = normalizedText(searchAddress)
  return tasks.find((task) => {
    if (task.platform !== platform || task.insightMode !== mode || !(Number(task.videosCount) > 0)) return false
    if (normalizedText(task.sourceKey) === key || normalizedText(task.keyword) === key) return true
    return address !== '' && normalizedText(task.sourceUrl) === address
  })
}

function parsedList(text: unknown): unknown[] {
  try {
    const value = JSON.parse(String(text || '[]'))
    return Array.isArray(value) ? value : []
  } catch {
    return []
  }
}

function parsedObject(text: unknown): Json | null {
  try {
    const value = JSON.parse(String(text || ''))
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null
  } catch {
    return null
  }
}

/** The page state a stored task restores. */
export function taskState(detail: Json) {
  const plans = parsedList(detail.plansJson) as Json[]
  return {
    videos: parsedList(detail.videosJson) as HotVideo[],
    searchAddress: String(detail.sourceUrl ?? ''),
    keyword: String(detail.keyword ?? ''),
    mode: (String(detail.insightMode || '') || 'industry') as InsightMode,
    platform: String(detail.platform || '') || 'douyin',
    selectedIds: (parsedList(detail.selectedIdsJson) as unknown[]).map(String),
    analyses: parsedList(detail.analysesJson) as Json[],
    plans,
    rewriteScripts: parsedList(detail.rewriteScriptsJson) as Json[],
    generatedScript: parsedObject(detail.generatedScriptJson),
    activePlanId: String(plans[0]?.id ?? ''),
    taskId: String(detail.id ?? ''),
  }
}

export function loadedTaskText(detail: Json, videos: number, analyses: number): string {
  const name = String(detail.keyword || detail.sourceKey || '')
  return analyses > 0 ? `已加载历史搜索任务：${name}，共 ${videos} 条视频，${analyses} 条分析结果` : `已加载历史搜索任务：${name}，共 ${videos} 条视频`
}

export function searchStatusText(mode: InsightMode, keyword: string): string {
  if (mode === 'creator') return '正在抓取博主主页视频列表'
  return keyword.trim() ? `正在提炼「${keyword.trim()}」行业爆款视频` : '未填写行业名称，将从搜索地址和视频内容中自动识别行业方向'
}

// The search page's states, as the page shows them: the extractors report
// them as short codes.
const PAGE_STATUS_LABELS: Record<string, string> = {
  ok: '正常', empty: '没有找到视频', need_login: '需要登录', need_verify: '需要验证', load_failed: '页面加载失败',
}

/** The Chinese name of a search page state; an unknown code reads as "其他状态". */
export function pageStatusLabel(status: string): string {
  const code = status.trim()
  if (!code) return '未知'
  return PAGE_STATUS_LABELS[code] ?? '其他状态'
}

/** The playable path of an extract_text_from_video reply. */
export function replyVideoPath(reply: Json | null | undefined): string {
  return String(reply?.videoPath || reply?.video_path || reply?.videoUrl || '')
}

export const isWebAddress = (path: string) => /^https?:\/\//i.test(path)

export const errorText = (error: unknown, fallback: string) => {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
  return text.trim() || fallback
}
