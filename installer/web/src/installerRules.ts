// The installer page's rules for space, sizes and progress, kept apart from
// the view so that they can be checked on their own.

export const DOWNLOAD_SIZE_MB = 520
export const SPACE_ADDED_MB = 600
export const SMALLEST_PACKAGE_MB = 300
export const DOWNLOAD_PHASE_START = 30
export const DOWNLOAD_PHASE_END = 98
export const SETUP_PHASE_FIRST = 2
export const SETUP_TICK_MS = 260
export const SLIDE_PERIOD_MS = 3800
export const DONE_DELAY_MS = 400
export const SLIDE_COUNT = 5

export const PROGRESS_EVENT = 'installer:resource-progress'

/** MiB the installation needs on the chosen disk, as the plain number it is. */
export function requiredSpaceMb(packageSizeMb: number | null | undefined): number {
  const size = typeof packageSizeMb === 'number' && !Number.isNaN(packageSizeMb) ? packageSizeMb : 0
  return Math.max(size, SMALLEST_PACKAGE_MB) + SPACE_ADDED_MB
}

/** Bytes as MB with one decimal ("1.5 MB"), or "--" for no number. */
export function formatMb(bytes: unknown): string {
  if (typeof bytes !== 'number' || Number.isNaN(bytes)) return '--'
  return `${(bytes / 1048576).toFixed(1)} MB`
}

export function stripTrailingSeparators(path: string): string {
  let end = path.length
  while (end > 0 && (path[end - 1] === '/' || path[end - 1] === '\\')) end -= 1
  return path.slice(0, end)
}

/**
 * The install path after `check_installed` answered `recorded`: an
 * installation in a folder named 沃岚AI is upgraded into the proposed path,
 * any other one in place.
 */
export function pathAfterCheck(recorded: string, proposed: string): string {
  if (!recorded) return proposed
  const trimmed = recorded.trim()
  const inProductFolder = /[\\/]沃岚AI[\\/]?$/.test(trimmed)
  return inProductFolder ? proposed : recorded
}

export interface ResourceProgress {
  status?: string
  pending?: number
  total?: number
  name?: string
  provided?: boolean
  provider?: string
  package?: string
  percent?: number
  overall_percent?: number
  overall_downloaded?: number
  overall_total?: number
}

export interface ProgressUpdate {
  progress?: number
  currentResource?: string
  detail: string
}

/** What one progress event changes; null for events the page ignores. */
export function progressFromEvent(payload: ResourceProgress | null | undefined): ProgressUpdate | null {
  const event = payload ?? {}
  switch (event.status) {
    case 'starting':
      return {
        progress: DOWNLOAD_PHASE_START,
        currentResource: '',
        detail: `共 ${event.pending ?? 0} 个组件，约 ${formatMb(event.total)}`,
      }
    case 'downloading': {
      const overall = Math.min(100, Math.max(0, event.overall_percent ?? 0))
      const span = DOWNLOAD_PHASE_END - DOWNLOAD_PHASE_START
      return {
        progress: Math.round(DOWNLOAD_PHASE_START + (overall / 100) * span),
        currentResource: event.name ?? '',
        detail: `${formatMb(event.overall_downloaded)} / ${formatMb(event.overall_total)} · 当前 ${event.percent ?? 0}%`,
      }
    }
    case 'installed':
      return {
        progress: (event.overall_percent ?? 0) >= 100 ? DOWNLOAD_PHASE_END : undefined,
        detail: `${event.name || '资源'} 已完成`,
      }
    default:
      return null
  }
}

export interface SystemNote {
  name: string
  provided: boolean
  text: string
}

/**
 * What a "system" event says: a core component that the system's own package
 * provides instead of a download (ffmpeg for native-tools, the CJK fonts for
 * fonts), or that is missing from the system; null for any other event.
 */
export function systemNoteFromEvent(payload: ResourceProgress | null | undefined): SystemNote | null {
  const event = payload ?? {}
  if (event.status !== 'system' || !event.name) return null
  const provider = event.provider || event.name
  const text = event.provided
    ? `${event.name} 由系统提供：${provider}`
    : `${event.name} 缺失：系统中没有 ${provider}，请安装软件包 ${event.package || provider}`
  return { name: event.name, provided: event.provided === true, text }
}
