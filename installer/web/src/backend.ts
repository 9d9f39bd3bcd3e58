// The installer page's road to its back end, through the shell's bridge.
import { appWindow, invoke, listen } from '@bridge'
import { dialog } from '@bridge/facilities'
import type { ResourceProgress } from './installerRules'

export interface SetupInfo {
  exists: boolean
  size_mb: number
}

export interface InstallerBackend {
  defaultPath(): Promise<string>
  setupInfo(): Promise<SetupInfo>
  checkInstalled(): Promise<string | null>
  diskFree(dir: string): Promise<number>
  installTo(dir: string): Promise<void>
  installCoreResources(dir: string): Promise<void>
  launch(): Promise<void>
  /** Resolves to the function that stops listening. */
  onResourceProgress(handler: (payload: ResourceProgress) => void): Promise<() => void>
  /** The picked folder, or null when the picker was cancelled. */
  pickDirectory(title: string): Promise<string | null>
  closeWindow(): Promise<void>
  minimizeWindow(): Promise<void>
}

export const shellBackend: InstallerBackend = {
  defaultPath: () => invoke<string>('default_path'),
  setupInfo: () => invoke<SetupInfo>('setup_info'),
  checkInstalled: () => invoke<string | null>('check_installed'),
  diskFree: (dir) => invoke<number>('disk_free', { dir }),
  installTo: async (dir) => {
    await invoke('install_to', { dir })
  },
  installCoreResources: async (dir) => {
    await invoke('install_core_resources', { dir })
  },
  launch: async () => {
    await invoke('launch')
  },
  onResourceProgress: (handler) =>
    listen<ResourceProgress>('installer:resource-progress', (message) => handler(message.payload)),
  pickDirectory: async (title) => {
    const picked = await dialog.open({ directory: true, multiple: false, title })
    return Array.isArray(picked) ? (picked[0] ?? null) : picked
  },
  closeWindow: async () => {
    await appWindow.close()
  },
  minimizeWindow: async () => {
    await appWindow.minimize()
  },
}
