// The files of a local tool page: the shell's pickers for source files and
// the output folder, and the output folder itself. An empty folder means
// "beside the source file": the commands then write next to their input.
import { ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog, path as shellPath } from '@/bridge/facilities'

/** A failure's text as the tool pages show it after their own words. */
export const errorOf = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as { message?: unknown } | null)?.message ?? error ?? '')

const asList = (picked: string | string[] | null) => (picked === null ? [] : Array.isArray(picked) ? picked : [picked])

/** The files the user picks with the shell's dialog (none when it is closed). */
export async function pickFiles(filter: { name: string; extensions: string[] }, multiple: boolean): Promise<string[]> {
  return asList(await dialog.open({ multiple, filters: [filter] }))
}

export async function pickFolder(): Promise<string | null> {
  return asList(await dialog.open({ directory: true, multiple: false }))[0] ?? null
}

export const dirname = (value: string) => shellPath.dirname(value)

export interface OutputFolderOptions {
  pickFolder: () => Promise<string | null>
  dirname: (path: string) => Promise<string>
  /** Where the last result went; its folder is opened when no folder is set. */
  lastOutput: () => string | undefined
  /** The warning when there is neither a folder nor a result yet. */
  missingText: string
  /** While true the folder is not changed (a batch is writing into it). */
  locked?: () => boolean
}

export function useOutputFolder(options: OutputFolderOptions) {
  const outputFolder = ref('')

  /** The first source's folder, unless the user has already chosen one. */
  async function followSource(path: string) {
    if (outputFolder.value) return
    try {
      outputFolder.value = await options.dirname(path)
    } catch {
      outputFolder.value = ''
    }
  }

  async function chooseOutputFolder() {
    if (options.locked?.()) return
    try {
      const folder = await options.pickFolder()
      if (folder) outputFolder.value = folder
    } catch {
      // a failed dialog changes nothing
    }
  }

  async function openOutputFolder() {
    let folder = outputFolder.value
    const last = options.lastOutput()
    if (!folder && last) {
      try {
        folder = await options.dirname(last)
      } catch {
        folder = ''
      }
    }
    if (!folder) return void ElMessage.warning(options.missingText)
    try {
      await invoke('open_watermark_output_path', { path: folder })
    } catch (error) {
      ElMessage.error(`打开文件夹失败：${errorOf(error)}`)
    }
  }

  return { outputFolder, followSource, chooseOutputFolder, openOutputFolder }
}
