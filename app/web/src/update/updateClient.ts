// The page side of updating: the update and resource commands, their progress
// events, and the list of updates the user chose to skip.
import { invoke, listen, type UnlistenFn } from '@/bridge'

export interface AppUpdateInfo {
  available: boolean
  version?: string
  notes?: string
  date?: string | null
}

export interface ResourceUpdateItem {
  name: string
  version: string
  size: number
}

export interface ResourceUpdatesReply {
  success: boolean
  updates?: ResourceUpdateItem[]
  manifest_url?: string
}

export interface DownloadResourceReply {
  success: boolean
  name: string
  version: string
}

export interface InstalledResourcesReply {
  success: boolean
  resources: { name: string; version: string }[]
}

export interface UpdaterConfig {
  resource_manifest_url: string
  resource_install_dir: string
  app_data_dir: string
}

export type ResourceProgress =
  | { name: string; status: 'downloading'; downloaded: number; total: number; percent: number }
  | { name: string; status: 'installed'; version: string }

export type AppUpdateProgress = { downloaded: number; total: number; percent: number } | { status: 'installing' }

export interface SkippedUpdate {
  type: 'app' | 'resource'
  name: string
  version: string
}

export const SKIPPED_UPDATES_KEY = 'vorlane_skipped_updates'

export async function checkAppUpdate(): Promise<AppUpdateInfo> {
  try {
    return await invoke<AppUpdateInfo>('check_app_update')
  } catch {
    return { available: false }
  }
}

export function downloadAndInstallAppUpdate(): Promise<{ success: boolean; version: string }> {
  return invoke('download_and_install_app_update')
}

export function checkResourceUpdates(manifestUrl?: string): Promise<ResourceUpdatesReply> {
  return invoke('check_resource_updates', { manifestUrl })
}

export function downloadResource(name: string, version: string, manifestUrl?: string): Promise<DownloadResourceReply> {
  return invoke('download_resource', { name, version, manifestUrl })
}

export function getInstalledResources(): Promise<InstalledResourcesReply> {
  return invoke('get_installed_resources')
}

export function getUpdaterConfig(): Promise<UpdaterConfig> {
  return invoke('get_updater_config')
}

export async function onResourceProgress(handler: (payload: ResourceProgress) => void): Promise<UnlistenFn> {
  return listen<ResourceProgress>('resource-update:progress', (message) => handler(message.payload))
}

export async function onAppUpdateProgress(handler: (payload: AppUpdateProgress) => void): Promise<UnlistenFn> {
  return listen<AppUpdateProgress>('app-update:progress', (message) => handler(message.payload))
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export async function getSkippedUpdates(): Promise<SkippedUpdate[]> {
  return readSkipped()
}

function readSkipped(): SkippedUpdate[] {
  try {
    const text = storage()?.getItem(SKIPPED_UPDATES_KEY)
    if (!text) return []
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) ? (parsed as SkippedUpdate[]) : []
  } catch {
    return []
  }
}

function sameRecord(a: SkippedUpdate, b: SkippedUpdate): boolean {
  return a?.type === b.type && a?.name === b.name && a?.version === b.version
}

export async function skipUpdate(record: SkippedUpdate): Promise<void> {
  const list = readSkipped().filter((entry) => !sameRecord(entry, record))
  list.push({ type: record.type, name: record.name, version: record.version })
  try {
    storage()?.setItem(SKIPPED_UPDATES_KEY, JSON.stringify(list))
  } catch {
    // A full or blocked storage only means the skip is not remembered.
  }
}

export async function isUpdateSkipped(record: SkippedUpdate): Promise<boolean> {
  return readSkipped().some((entry) => sameRecord(entry, record))
}

export async function filterSkippedUpdates(
  appUpdate: AppUpdateInfo,
  resourceUpdates: ResourceUpdateItem[],
): Promise<{ appUpdate: AppUpdateInfo; resourceUpdates: ResourceUpdateItem[] }> {
  const skipped = readSkipped()
  let app = appUpdate
  if (appUpdate.available && appUpdate.version && skipped.some((entry) => sameRecord(entry, { type: 'app', name: 'app', version: appUpdate.version! }))) {
    app = { available: false }
  }
  const resources = resourceUpdates.filter(
    (item) => !skipped.some((entry) => sameRecord(entry, { type: 'resource', name: item.name, version: item.version })),
  )
  return { appUpdate: app, resourceUpdates: resources }
}

/** Delay of the automatic check after the app shell is mounted. */
export const AUTO_UPDATE_CHECK_DELAY_MS = 10_000

/**
 * The automatic check: 10 s after mount, ask for a new application version and
 * open the dialog (isAuto) unless the user skipped that version. Failures stay
 * silent. Returns a function that cancels a check not yet started.
 */
export function scheduleAutoUpdateCheck(openDialog: (isAuto: boolean) => void, delay = AUTO_UPDATE_CHECK_DELAY_MS): () => void {
  const timer = setTimeout(async () => {
    try {
      const reply = (await checkAppUpdate()) ?? { available: false }
      const { appUpdate } = await filterSkippedUpdates(reply, [])
      if (appUpdate.available) openDialog(true)
    } catch {
      // The automatic check never shows an error.
    }
  }, delay)
  return () => clearTimeout(timer)
}
