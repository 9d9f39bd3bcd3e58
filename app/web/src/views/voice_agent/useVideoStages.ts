// The board's side of the video stages: the video each stage hands on, the
// subtitle settings of the run, and the final packaging the generator asks for.
import { computed, onMounted, ref, shallowRef, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { errorText } from '@/shell/clientErrors'
import { fileUrlToPath, toLocalMediaSrc } from '@/shared/mediaPaths'
import { videoPathOf, type FinalVideoPayload } from './videoStages'

type Json = Record<string, unknown>

export function useVideoStages(script: Ref<string>, sourceVideo: Ref<string>) {
  const mergedVideo = ref('')
  const processedVideo = ref('')
  const finalVideoUrl = ref('')
  const finalVideoPath = ref('')
  const subtitleSettings = shallowRef<Json | null>(null)
  const subtitleTemplate = shallowRef<Json | null>(null)
  const generator = ref<{ resetGenerating: () => void } | null>(null)

  const stageVideo = computed(() => processedVideo.value || mergedVideo.value || sourceVideo.value)
  const previewVideo = computed(() => finalVideoUrl.value || stageVideo.value)

  function onProcessedVideo(url: string) {
    processedVideo.value = url
    finalVideoUrl.value = ''
    finalVideoPath.value = ''
  }

  async function onGenerate(payload: FinalVideoPayload) {
    const video = stageVideo.value
    try {
      if (!script.value.trim()) return void ElMessage.warning('请先填写或生成文案内容')
      if (!video) return void ElMessage.warning('请先生成或选择视频素材')
      const reply = await invoke<Json>('generate_subtitle_video_local', {
        videoUrl: videoPathOf(video),
        text: script.value,
        ...payload,
        subtitleSettings: payload.subtitleSettings ?? subtitleSettings.value,
        subtitleSegments: null,
        taskId: null,
      })
      const file = typeof reply?.filePath === 'string' ? reply.filePath : ''
      if (reply?.success !== true || !file) throw new Error('成片包装失败')
      finalVideoPath.value = fileUrlToPath(file)
      finalVideoUrl.value = toLocalMediaSrc(finalVideoPath.value)
      if (reply.syncMode === 'estimated') ElMessage.warning('成片已生成，但未获取到可用时间轴，已使用估算同步')
      else if (reply.syncMode === 'provided') ElMessage.success('成片已生成，已使用 TTS 时间轴同步')
      else ElMessage.success('成片已生成，已使用 ASR 时间轴同步')
    } catch (error) {
      ElMessage.error(errorText(error) || '成片包装失败')
    } finally {
      generator.value?.resetGenerating()
    }
  }

  onMounted(async () => {
    try {
      subtitleSettings.value = await invoke<Json>('load_subtitle_settings')
    } catch {
      // The generator falls back to the default settings.
    }
  })

  return {
    mergedVideo, processedVideo, finalVideoUrl, finalVideoPath, subtitleSettings, subtitleTemplate, generator,
    stageVideo, previewVideo, onProcessedVideo, onGenerate,
  }
}
