// The video watermark tool's state: the chosen video and a playable copy of
// it, the rectangles drawn on one of its frames, and one removal run as a
// task row whose progress and cancellation the page follows.
import { computed, onBeforeUnmount, ref } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc, invoke, listen, type UnlistenFn } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { errorText } from '@/shell/clientErrors'
import { cancelTask, createTask, updateTaskStatus, type TaskRecord } from '@/shared/tasks'
import { openResultFolder, useRegionSettings } from '@/shared/regions/useRegionSettings'

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv']
export const TASK_BIZ = 'video_watermark_removal'
const CANCEL_MESSAGE = '用户取消去水印'

export interface VideoRemovalReply {
  success: boolean
  outputPath: string
  duration: number
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path

export function useVideoWatermarkRemoval() {
  const video = ref('')
  const name = computed(() => (video.value ? fileName(video.value) : ''))
  const src = ref('')
  const preparing = ref(false)
  const size = ref<{ width: number; height: number } | null>(null)
  const settings = useRegionSettings()
  const { regions, outputDir } = settings
  const running = ref(false)
  const canceling = ref(false)
  const progress = ref(0)
  const taskId = ref('')
  const result = ref<{ outputPath: string; duration: number; src: string } | null>(null)
  let choosing = 0
  let stopListening: UnlistenFn | null = null
  onBeforeUnmount(() => stopListening?.())

  async function chooseVideo() {
    if (running.value) return
    const chosen = await dialog.open({ multiple: false, title: '选择视频', filters: [{ name: '视频', extensions: VIDEO_EXTENSIONS }] }).catch(() => null)
    if (typeof chosen !== 'string' || !chosen) return
    const run = ++choosing
    video.value = chosen
    src.value = ''
    size.value = null
    result.value = null
    progress.value = 0
    preparing.value = true
    try {
      // Only a file with a picture is taken; the preview is a playable copy,
      // since the picked file lies outside the folders the window may read.
      // A file ffprobe cannot read is no video, whatever its name says.
      const notVideo = `所选文件不是视频：${fileName(chosen)}`
      const info = await invoke<{ width?: number }>('probe_video_info', { inputPath: chosen }).catch(() => null)
      if (!info || !(Number(info.width) > 0)) throw notVideo
      const preview = await invoke<string>('create_video_link', { videoPath: chosen })
      if (run === choosing) src.value = convertFileSrc(preview)
    } catch (error) {
      if (run !== choosing) return
      video.value = ''
      ElMessage.error(errorText(error) || '视频预览失败')
    } finally {
      if (run === choosing) preparing.value = false
    }
  }

  /** The frame's own size, once the preview knows it. */
  function videoLoaded(width: number, height: number) {
    if (width > 0 && height > 0) size.value = { width, height }
  }

  /** The preview would not play: without a frame to draw on, the video is refused. */
  function videoFailed() {
    if (!video.value || !src.value || running.value) return
    ElMessage.error(`所选视频无法预览：${fileName(video.value)}`)
    video.value = ''
    src.value = ''
    size.value = null
  }

  async function followProgress(id: string) {
    stopListening?.()
    stopListening = await listen<TaskRecord>('task://status', ({ payload }) => {
      if (payload?.id === id && payload.status === 'running' && typeof payload.progress === 'number') {
        progress.value = Math.max(progress.value, Math.min(99, payload.progress))
      }
    })
  }

  async function start() {
    if (running.value) return
    if (!video.value || !size.value) {
      ElMessage.warning('请先选择视频')
      return
    }
    if (!regions.value.length) {
      ElMessage.warning('请先框选水印区域')
      return
    }
    running.value = true
    canceling.value = false
    progress.value = 0
    result.value = null
    const args = { videoPath: video.value, ...settings.removalArguments() }
    let id = ''
    try {
      const task = await createTask({ biz: TASK_BIZ, title: `视频去水印：${name.value}`, inputJson: args })
      id = task.id
      await followProgress(id)
      await updateTaskStatus({ taskId: id, status: 'running', progress: 0, currentStep: '去除水印' })
      // Cancel is offered only now: a cancel before the row runs would be undone by the line above.
      taskId.value = id
      const reply = await invoke<VideoRemovalReply>('remove_video_watermark', { ...args, taskId: id })
      progress.value = 100
      await updateTaskStatus({ taskId: id, status: 'success', progress: 100, statusMsg: '去水印完成', resultJson: reply }).catch(() => undefined)
      const preview = await invoke<string>('create_video_link', { videoPath: reply.outputPath }).catch(() => '')
      result.value = { outputPath: reply.outputPath, duration: reply.duration, src: preview ? convertFileSrc(preview) : '' }
      ElMessage.success('去水印完成')
    } catch (error) {
      const text = errorText(error) || '视频去水印失败'
      if (canceling.value) {
        ElMessage.info('已取消去水印')
      } else {
        if (id) await updateTaskStatus({ taskId: id, status: 'failed', statusMsg: text, errorJson: { message: text } }).catch(() => undefined)
        ElMessage.error(text)
      }
      progress.value = 0
    } finally {
      stopListening?.()
      stopListening = null
      running.value = false
      canceling.value = false
      taskId.value = ''
    }
  }

  async function cancel() {
    if (!running.value || !taskId.value || canceling.value) return
    canceling.value = true
    try {
      await cancelTask(taskId.value, CANCEL_MESSAGE)
    } catch (error) {
      canceling.value = false
      ElMessage.error(errorText(error) || '取消失败')
    }
  }

  function openFolder() {
    return openResultFolder(result.value?.outputPath || outputDir.value || video.value)
  }

  return {
    video, name, src, preparing, size, regions, outputDir, running, canceling, progress, result,
    chooseVideo, videoLoaded, videoFailed, start, cancel, openFolder,
    removeRegion: settings.removeRegion, clearRegions: settings.clearRegions, resetOutputDir: settings.resetOutputDir, chooseOutputDir: settings.chooseOutputDir,
  }
}
