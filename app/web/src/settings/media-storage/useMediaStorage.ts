import { ref } from 'vue'
import { invoke } from '@/bridge'

/** The reply of the three storage commands. */
export interface MediaStorageRootInfo {
  success: boolean
  root: string
  defaultRoot: string
  isCustom: boolean
}

export type Notify = (kind: 'success' | 'error', message: string) => void
export type PickFolder = (title: string) => Promise<string | null>
export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>

export interface UseMediaStorageOptions {
  invoke?: Invoke
  pickFolder?: PickFolder
  notify?: Notify
}

export const PICKER_TITLE = '选择素材存储位置'
export const UPDATED_TEXT = '存储位置已更新，之后生成的文件会保存到新目录'
export const RESET_TEXT = '已恢复默认存储位置'

/** The failure text of a rejected call, unchanged. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  return String(error)
}

/** The shell's native folder picker: one folder, or null when cancelled. */
export const pickFolderWithShell: PickFolder = async (title) => {
  const picked = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { title, directory: true, multiple: false },
  })
  if (Array.isArray(picked)) return picked[0] ?? null
  return picked || null
}

export function useMediaStorage(options: UseMediaStorageOptions = {}) {
  const call = options.invoke ?? (invoke as Invoke)
  const pickFolder = options.pickFolder ?? pickFolderWithShell
  const notify: Notify = options.notify ?? (() => {})

  const root = ref('')
  const defaultRoot = ref('')
  const isCustom = ref(false)
  const busy = ref(false)
  // Only the latest call may write the fields, so a slow earlier reply never
  // overwrites a fresh one.
  let generation = 0

  function apply(info: MediaStorageRootInfo) {
    root.value = info.root ?? ''
    defaultRoot.value = info.defaultRoot ?? ''
    isCustom.value = !!info.isCustom
  }

  async function load() {
    const mine = ++generation
    try {
      const info = await call<MediaStorageRootInfo>('get_media_storage_root')
      if (mine === generation) apply(info)
    } catch {
      if (mine === generation) apply({ success: false, root: '', defaultRoot: '', isCustom: false })
    }
  }

  async function openFolder() {
    try {
      await call('open_media_storage_root_folder')
    } catch (error) {
      notify('error', errorText(error))
    }
  }

  async function setRoot(folder: string, successText: string) {
    const mine = ++generation
    busy.value = true
    try {
      const info = await call<MediaStorageRootInfo>('set_media_storage_root', { root: folder })
      if (mine === generation) apply(info)
      notify('success', successText)
    } catch (error) {
      notify('error', errorText(error))
    } finally {
      busy.value = false
    }
  }

  async function chooseFolder() {
    if (busy.value) return
    let folder: string | null
    try {
      folder = await pickFolder(PICKER_TITLE)
    } catch (error) {
      notify('error', errorText(error))
      return
    }
    if (!folder) return
    await setRoot(folder, UPDATED_TEXT)
  }

  async function resetToDefault() {
    if (busy.value || !isCustom.value) return
    await setRoot('', RESET_TEXT)
  }

  return { root, defaultRoot, isCustom, busy, load, openFolder, chooseFolder, resetToDefault }
}
