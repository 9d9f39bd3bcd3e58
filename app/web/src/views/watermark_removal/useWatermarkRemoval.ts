// The picture watermark tool's state: the pictures the user chose (files or
// a folder's pictures), the one being edited, the rectangles drawn on it, and
// the removal of those rectangles from it or from every ticked picture.
import { computed, ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { errorText } from '@/shell/clientErrors'
import { localPictureDataUrl, readLocalPicture, type LocalPicture } from '@/shared/localPicture'
import { openResultFolder, useRegionSettings } from '@/shared/regions/useRegionSettings'

export const PICTURE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'bmp', 'webp']

export interface RemovalReply {
  success: boolean
  outputPath: string
  width: number
  height: number
}

export interface PictureOutcome {
  outputPath?: string
  error?: string
}

export const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path
/** Why a picked file is refused, naming it. */
export const refusalText = (path: string, problem: NonNullable<LocalPicture['problem']>) =>
  problem === 'unreadable' ? `图片无法读取：${fileName(path)}` : `${fileName(path)} 不是有效的图片文件，请选择 png、jpg、jpeg、bmp 或 webp 图片`
const folderOf = (path: string) => path.replace(/[\\/][^\\/]*$/, '')

export function useWatermarkRemoval() {
  const folder = ref('')
  const pictures = shallowRef<string[]>([])
  const thumbnails = ref<Record<string, string>>({})
  const ticked = ref<string[]>([])
  const loading = ref(false)
  const current = ref('')
  const currentSrc = ref('')
  const size = ref<{ width: number; height: number } | null>(null)
  const settings = useRegionSettings()
  const { regions, outputDir } = settings
  const running = ref(false)
  const progress = ref({ done: 0, total: 0 })
  const outcomes = ref<Record<string, PictureOutcome>>({})
  /** Picked files that are no picture (whatever their names say), with the reason shown. */
  const refused = ref<Record<string, string>>({})
  const result = ref<{ source: string; sourceSrc: string; outputPath: string; src: string } | null>(null)
  let stopRequested = false
  let listing = 0
  let choosing = 0

  const items = computed(() =>
    pictures.value.map((path) => ({
      path,
      name: fileName(path),
      src: thumbnails.value[path] ?? '',
      ticked: ticked.value.includes(path),
      outcome: outcomes.value[path],
      refused: refused.value[path] ?? '',
    })),
  )

  // The pictures' bytes come one at a time, so a large folder never floods the bridge.
  async function loadThumbnails(list: string[], run: number) {
    for (const path of list) {
      const picture = await readLocalPicture(path)
      if (run !== listing) return
      if (picture.problem) refuse(path, picture.problem)
      else thumbnails.value = { ...thumbnails.value, [path]: picture.src }
    }
  }

  /** A file that is no picture is refused at once: said so by name, unticked, and never run. */
  function refuse(path: string, problem: NonNullable<LocalPicture['problem']>) {
    if (refused.value[path]) return
    const message = refusalText(path, problem)
    refused.value = { ...refused.value, [path]: message }
    ticked.value = ticked.value.filter((entry) => entry !== path)
    if (path === current.value) {
      currentSrc.value = ''
      size.value = null
    }
    ElMessage.error(message)
  }

  function setPictures(list: string[]) {
    pictures.value = list
    ticked.value = list.slice()
    thumbnails.value = {}
    outcomes.value = {}
    refused.value = {}
    void loadThumbnails(list, ++listing)
    if (!list.includes(current.value)) void select(list[0] ?? '')
  }

  async function choosePictures() {
    const chosen = await dialog.open({ multiple: true, title: '选择图片', filters: [{ name: '图片', extensions: PICTURE_EXTENSIONS }] }).catch(() => null)
    const list = (Array.isArray(chosen) ? chosen : typeof chosen === 'string' ? [chosen] : []).filter((path) => !!path)
    if (!list.length) return
    folder.value = ''
    setPictures([...new Set(list)])
  }

  async function chooseFolder() {
    const chosen = await dialog.open({ directory: true, multiple: false, title: '选择图片文件夹' }).catch(() => null)
    if (typeof chosen !== 'string' || !chosen) return
    folder.value = chosen
    await loadFolder()
  }

  async function loadFolder() {
    if (!folder.value) return
    loading.value = true
    try {
      const list = await invoke<unknown>('list_watermark_images_in_folder', { folderPath: folder.value })
      setPictures(Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === 'string') : [])
    } catch (error) {
      pictures.value = []
      void select('')
      ElMessage.error(errorText(error) || '读取文件夹失败')
    } finally {
      loading.value = false
    }
  }

  async function select(path: string) {
    const run = ++choosing
    current.value = path
    currentSrc.value = ''
    size.value = null
    if (!path) return
    if (refused.value[path]) return void ElMessage.error(refused.value[path])
    const picture: LocalPicture = thumbnails.value[path] ? { src: thumbnails.value[path] } : await readLocalPicture(path)
    if (run !== choosing) return
    if (picture.problem) return refuse(path, picture.problem)
    currentSrc.value = picture.src
  }

  /** The shown picture's own size, once it has loaded. */
  function pictureLoaded(width: number, height: number) {
    if (width > 0 && height > 0) size.value = { width, height }
  }

  /** The shown picture would not decode: its bytes only began like a picture's. */
  function pictureFailed() {
    if (current.value) refuse(current.value, 'not-picture')
  }

  function toggle(path: string) {
    ticked.value = ticked.value.includes(path) ? ticked.value.filter((p) => p !== path) : [...ticked.value, path]
  }

  function readyToRun(list: string[]) {
    if (!list.length) {
      ElMessage.warning('请先选择图片')
      return false
    }
    if (!regions.value.length) {
      ElMessage.warning('请先框选水印区域')
      return false
    }
    return true
  }

  async function removeFrom(path: string): Promise<RemovalReply> {
    return invoke<RemovalReply>('remove_watermark', { imagePath: path, ...settings.removalArguments() })
  }

  async function showResult(source: string, outputPath: string) {
    const [sourceSrc, src] = await Promise.all([source === current.value && currentSrc.value ? currentSrc.value : localPictureDataUrl(source), localPictureDataUrl(outputPath)])
    result.value = { source, sourceSrc, outputPath, src }
  }

  async function run(list: string[]) {
    if (running.value || !readyToRun(list)) return
    running.value = true
    stopRequested = false
    progress.value = { done: 0, total: list.length }
    let succeeded = 0
    let failed = 0
    let lastError = ''
    let lastOutput: { source: string; outputPath: string } | null = null
    try {
      for (const path of list) {
        if (stopRequested) break
        try {
          const reply = await removeFrom(path)
          outcomes.value = { ...outcomes.value, [path]: { outputPath: reply.outputPath } }
          if (!lastOutput || path === current.value) lastOutput = { source: path, outputPath: reply.outputPath }
          succeeded += 1
        } catch (error) {
          lastError = errorText(error) || '去水印失败'
          outcomes.value = { ...outcomes.value, [path]: { error: lastError } }
          failed += 1
        }
        progress.value = { done: progress.value.done + 1, total: list.length }
      }
      if (lastOutput) await showResult(lastOutput.source, lastOutput.outputPath)
    } finally {
      running.value = false
    }
    if (list.length === 1) {
      if (failed) ElMessage.error(lastError)
      else ElMessage.success('去水印完成')
    } else {
      const stopped = stopRequested && succeeded + failed < list.length ? '（已停止）' : ''
      const summary = `去水印完成${stopped}：成功 ${succeeded} 张，失败 ${failed} 张`
      if (failed) ElMessage.warning(`${summary}，详见列表`)
      else ElMessage.success(summary)
    }
  }

  function runCurrent() {
    if (refused.value[current.value]) return void ElMessage.error(refused.value[current.value])
    return run(current.value ? [current.value] : [])
  }
  const runTicked = () => run(pictures.value.filter((path) => ticked.value.includes(path) && !refused.value[path]))
  function stop() {
    stopRequested = true
  }

  function openOutput() {
    return openResultFolder(result.value?.outputPath || outputDir.value || folder.value || (current.value ? folderOf(current.value) : ''))
  }

  return {
    folder, pictures, items, loading, current, currentSrc, size, regions, outputDir, running, progress, result, refused,
    choosePictures, chooseFolder, loadFolder, select, pictureLoaded, pictureFailed, toggle, runCurrent, runTicked, stop, openOutput,
    removeRegion: settings.removeRegion, clearRegions: settings.clearRegions, resetOutputDir: settings.resetOutputDir, chooseOutputDir: settings.chooseOutputDir,
  }
}
