// The cover tool page: a video chosen from disk, a template applied to it
// through the hidden cover panel, and the cover exported into a folder.
import { computed, nextTick, ref, shallowRef, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { errorMessage } from '@/cover/cloud/coverTemplateCloud'
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import type { CoverOption } from '@/views/voice_agent/coverOptions'
import type { CoverResult } from '@/views/voice_agent/useCoverDesign'

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm']

/** What the tool needs of the hidden panel. */
export interface CoverPanelHandle {
  templatesLoading: boolean
  reloadTemplates(): Promise<void>
  coverTemplateOptions: CoverOption[]
  selectedTemplate: CoverOption | undefined
  selectedTemplateId: string
  isGenerating: boolean
  applyTemplate(option: CoverOption): Promise<void>
  generateCover(): Promise<CoverResult | null>
  isTemplateCardBusy(option: CoverOption): boolean
  getTemplateThumb(option: CoverOption): string
}

export function useCoverDesignTool(options: { panel: Ref<CoverPanelHandle | null> }) {
  const videoPath = ref('')
  const aspect = ref<'portrait' | 'landscape'>('portrait')
  const cover = shallowRef<CoverResult | null>(null)
  const generating = ref(false)
  const playerTime = ref(0)

  const videoName = computed(() => videoPath.value.split(/[\\/]/).pop() || '')
  const playerSource = computed(() => toLocalMediaSrc(videoPath.value))
  const templates = computed(() => options.panel.value?.coverTemplateOptions ?? [])
  const selected = computed(() => options.panel.value?.selectedTemplate)

  async function applyAndGenerate(option: CoverOption) {
    const panel = options.panel.value
    if (!panel) return null
    generating.value = true
    try {
      // The panel reads the chosen video from its props, which update on the next tick.
      await nextTick()
      await panel.applyTemplate(option)
      // The chosen time is kept but the cover always uses the extracted first frame.
      void playerTime.value
      return await panel.generateCover()
    } finally {
      generating.value = false
    }
  }

  async function chooseVideo() {
    let picked: string | string[] | null
    try {
      picked = await dialog.open({
        title: '选择视频',
        multiple: false,
        filters: [
          { name: '视频文件', extensions: VIDEO_EXTENSIONS },
          { name: '所有文件', extensions: ['*'] },
        ],
      })
    } catch (error) {
      ElMessage.error(errorMessage(error) || '选择视频失败')
      return
    }
    const path = Array.isArray(picked) ? picked[0] : picked
    if (!path) return
    videoPath.value = path
    cover.value = null
    ElMessage.success('视频已选择，请选择模板')
    const option = selected.value
    if (option && options.panel.value?.selectedTemplateId) await applyAndGenerate(option)
  }

  async function chooseTemplate(option: CoverOption) {
    if (!videoPath.value) {
      ElMessage.warning('请先选择视频')
      return
    }
    if (generating.value || options.panel.value?.isGenerating) {
      ElMessage.warning('正在生成封面，请稍候')
      return
    }
    await applyAndGenerate(option)
  }

  /** Cover templates are made in the designer view; the shell opens it. */
  function openDesigner() {
    window.dispatchEvent(new CustomEvent('vorlane-open-view', { detail: 'cover_template_designer' }))
  }

  function onCover(result: CoverResult) {
    cover.value = result
  }

  async function exportCover() {
    if (!videoPath.value) {
      ElMessage.warning('请先选择视频')
      return
    }
    let folder: string | string[] | null
    try {
      folder = await dialog.open({ title: '选择封面导出文件夹', directory: true, multiple: false })
    } catch (error) {
      ElMessage.error(errorMessage(error) || '选择导出文件夹失败')
      return
    }
    const target = Array.isArray(folder) ? folder[0] : folder
    if (!target) return
    let current = cover.value
    if (!current?.imageBase64) {
      const option = selected.value
      current = option ? await applyAndGenerate(option) : null
    }
    if (!current?.imageBase64) {
      ElMessage.error('封面生成失败，无法导出')
      return
    }
    try {
      const reply = await invoke<Record<string, unknown>>('save_cover_image_local', {
        imageBase64: current.imageBase64,
        templateId: current.templateId,
        targetDir: target,
      })
      if (!reply?.success || !reply.filePath) throw new Error('封面导出失败')
      ElMessage.success('封面已导出到所选文件夹')
    } catch (error) {
      ElMessage.error(errorMessage(error) || '封面导出失败')
    }
  }

  return {
    openDesigner,
    videoPath,
    videoName,
    playerSource,
    aspect,
    cover,
    generating,
    playerTime,
    templates,
    selected,
    chooseVideo,
    chooseTemplate,
    onCover,
    exportCover,
  }
}
