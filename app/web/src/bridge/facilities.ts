// The shell's dialog, file-system, opener and path facilities, typed for views.
// The file system reaches only what the user picked in these dialogs or
// dropped onto the window; everything else is refused by the shell.
import { invoke } from './index'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  multiple?: boolean
  directory?: boolean
  /** With `directory`: admit everything below the folder, not only its direct entries. */
  recursive?: boolean
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

export interface MessageDialogOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
  okLabel?: string
  cancelLabel?: string
}

export const dialog = {
  /** The picked path, the picked paths when `multiple`, or null when cancelled. */
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
  /** The chosen path or null when cancelled. */
  save: (options: SaveDialogOptions = {}) => invoke<string | null>('plugin:dialog|save', { options }),
  /** True when the OK button closed the box. */
  message: (message: string, options: MessageDialogOptions = {}) => invoke<boolean>('plugin:dialog|message', { message, ...options }),
}

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

export const fs = {
  exists: (path: string) => invoke<boolean>('plugin:fs|exists', { path }),
  mkdir: (path: string, recursive = false) => invoke<null>('plugin:fs|mkdir', { path, options: { recursive } }),
  readDir: (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path }),
  readFile: async (path: string) => new Uint8Array(await invoke<number[]>('plugin:fs|read_file', { path })),
  readTextFile: (path: string) => invoke<string>('plugin:fs|read_text_file', { path }),
  writeFile: (path: string, data: Uint8Array, options: { append?: boolean; create?: boolean } = {}) =>
    invoke<null>('plugin:fs|write_file', { path, data: Array.from(data), options }),
  writeTextFile: (path: string, data: string, options: { append?: boolean } = {}) =>
    invoke<null>('plugin:fs|write_text_file', { path, data, options }),
  remove: (path: string, recursive = false) => invoke<null>('plugin:fs|remove', { path, options: { recursive } }),
  rename: (oldPath: string, newPath: string) => invoke<null>('plugin:fs|rename', { oldPath, newPath }),
  copyFile: (fromPath: string, toPath: string) => invoke<null>('plugin:fs|copy_file', { fromPath, toPath }),
}

export const opener = {
  /** mailto:, tel:, http:// and https:// URLs, with the user's default handler. */
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  /** Always refused: the page opens no local paths. */
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
  revealItemInDir: (path: string | string[]) =>
    invoke<null>('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path : [path] }),
}

export const path = {
  join: (...paths: string[]) => invoke<string>('plugin:path|join', { paths }),
  basename: (path: string, ext?: string) => invoke<string>('plugin:path|basename', { path, ext }),
  dirname: (path: string) => invoke<string>('plugin:path|dirname', { path }),
  extname: (path: string) => invoke<string>('plugin:path|extname', { path }),
}
