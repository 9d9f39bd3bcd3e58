// The page's export: the dialog's state, the context the export flow runs
// with, the progress events of the back end, and the one-click export stage.
import { reactive, ref, type Ref } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { listen, type UnlistenFn } from '@/bridge'
import { dialog, fs } from '@/bridge/facilities'
import {
  allSoundEvents, cancelOneSentenceExport, DEFAULT_PRESET_ID, EXPORT_PRESETS, exportOneSentenceVideo, exportSettings, onExportProgress,
  type ExportContext, type ExportProgressPayload, type ExportSettings, type ShotLike, type SoundEvent,
} from '@/one-sentence/export/exportFlow'
import type { ExportPhase } from '@/one-sentence/export/ExportDialog.vue'
import type { BgmTrack } from './bgm'
import {
  chooseExportOutputPath, collectExportMediaAudioSources, exportComposition, exportMediaLayers, exportMusicFile, exportSceneHtmlFor, preExportChecks, SOURCE_LAYER_ID,
} from './exportContext'
import type { OneSentenceStudio } from './useOneSentenceStudio'
import { exportDocument } from '@/one-sentence/editing/previewRefresh'
import { hiddenTrackLayerIds } from '@/one-sentence/composition/builders'

type Json = Record<string, any>

export interface ExportMusic {
  addBgm: boolean
  source: string
  selected: string
  bgmVolume: number
  originalVolume: number
  /** The local music file's path, when the music is a local file. */
  localFile?: string
}

export function useStudioExport(
  studio: Pick<OneSentenceStudio, 'buildPreviewComposition' | 'source' | 'specText' | 'voiceOver' | 'videoType' | 'recordExport' | 'composition'> & Partial<Pick<OneSentenceStudio, 'appliedTemplateDocument' | 'preview'>>,
  music: Ref<ExportMusic>, tracks: Ref<BgmTrack[]>,
) {
  const dialogState = reactive({ open: false, phase: 'configure' as ExportPhase, progress: 0, text: '', error: '' })
  const fetchedMusic = new Map<string, string>()
  const lastComposition = ref<Json | null>(null)

  const manualOf = (composition: Json) => (Array.isArray(composition.manualTimelineEvents) ? composition.manualTimelineEvents : []) as SoundEvent[]
  const soundsOf = (composition: Json) => allSoundEvents((composition.shots ?? []) as ShotLike[], manualOf(composition), Number(composition.duration) || 0)
  const checksOf = (composition: Json) =>
    preExportChecks(composition, music.value, {
      manualEvents: manualOf(composition), templateDocument: studio.appliedTemplateDocument?.() ?? null, dynamicEffectsPreview: context.dynamicEffectsPreview(),
      // The export leaves a hidden track's layers out; the template check must not miss them.
      leftOutLayerIds: studio.composition.value ? hiddenTrackLayerIds(studio.composition.value) : [],
    })

  function rebuilt(): Json {
    // `studio.composition` is the editing session's composition: what the user
    // edited on the timeline, the stage and the inspector is what exports. Only
    // without one is it built from the plan (and kept as the session's).
    const edited = studio.composition.value
    const built = (edited ? exportDocument(edited) : studio.buildPreviewComposition()) as unknown as Json
    if (!edited) studio.composition.value = built as never
    const first = exportComposition(built, { sourceDuration: studio.source.duration, sounds: [], hasSource: !!studio.source.path })
    const composition = exportComposition(built, { sourceDuration: studio.source.duration, sounds: soundsOf(first), hasSource: !!studio.source.path })
    lastComposition.value = composition
    return composition
  }

  const toast = (kind: 'success' | 'error' | 'info' | 'warning', message: string) => void ElMessage[kind](message)

  const context: ExportContext = {
    composition: () => (lastComposition.value ?? rebuilt()) as never,
    checks: (composition) => checksOf(composition),
    specText: () => studio.specText.value || '# Video Spec：一句话视频',
    sourceVideoPath: () => studio.source.path,
    sceneHtml: (composition, options) => exportSceneHtmlFor(composition, options),
    // The dynamic effects preview is on once one was generated for the page (the player shows it or the stage over it).
    dynamicEffectsPreview: () => !!studio.preview?.indexUrl,
    mediaLayers: (composition) => exportMediaLayers(composition),
    componentLayers: (composition) =>
      ((composition.timelineLayers ?? []) as Json[]).filter((layer) => layer.visible !== false && (((layer.componentDesignElements as unknown[]) ?? []).length > 0 || !!String(layer.customCss ?? '').trim())),
    music: async () => ({ file: await exportMusicFile(music.value, tracks.value, fetchedMusic), volume: Math.min(100, Math.max(0, music.value.bgmVolume)), originalVolume: Math.min(200, Math.max(0, music.value.originalVolume)) }),
    // A digital-human video already carries its own voice.
    voiceAudioFile: () => (studio.videoType.value.needsAvatar ? null : studio.voiceOver.path || studio.voiceOver.url || null),
    soundEvents: () => soundsOf(lastComposition.value ?? {}),
    mediaAudioSources: (composition) => collectExportMediaAudioSources(composition, { sourceLayerId: SOURCE_LAYER_ID }),
    progress: (percent, text) => Object.assign(dialogState, { progress: percent, text }),
    toast,
    completed: (filePath, _composition, html) => studio.recordExport(filePath, html),
    failed: (message) => Object.assign(dialogState, { phase: 'error', error: message }),
    // Declining (or closing the box) leaves the export failed.
    confirmSourceOnly: (reason) =>
      ElMessageBox.confirm(`${reason}。可以仅导出源视频（成片不含 HTML 动效），或放弃本次导出。`, 'HTML 动效渲染失败', {
        confirmButtonText: '仅导出源视频', cancelButtonText: '放弃导出', type: 'warning', customClass: 'export-source-only-confirm',
      }).then(() => true, () => false),
  }

  /** Runs one export with these settings; the dialog follows its progress. */
  async function run(settings: ExportSettings): Promise<boolean> {
    Object.assign(dialogState, { phase: 'exporting', progress: 5, text: '正在导出...', error: '' })
    const composition = rebuilt()
    const problems = checksOf(composition)
    if (problems.length) {
      Object.assign(dialogState, { phase: 'error', error: `导出前检查发现 ${problems.length} 项问题` })
      toast('warning', '请先处理导出检查问题')
      return false
    }
    try {
      const ok = await exportOneSentenceVideo(context, settings.outputPath, settings)
      if (ok) Object.assign(dialogState, { phase: 'complete', progress: 100, text: '导出完成' })
      else if (dialogState.phase === 'exporting') dialogState.phase = 'configure'
      return ok
    } finally {
      lastComposition.value = null
    }
  }

  const defaultPath = () => chooseExportOutputPath(() => dialog.open({ directory: true, multiple: false, title: '选择视频导出文件夹' }).then((picked) => (Array.isArray(picked) ? picked[0] : picked) ?? null), fs.exists, () => toast('success', '已设置导出文件夹'))

  /** The one-click production's last stage: the default preset into the export folder. */
  async function exportForProduction(): Promise<boolean> {
    const outputPath = await defaultPath()
    if (!outputPath) {
      toast('info', '已取消导出')
      return false
    }
    const preset = EXPORT_PRESETS.find((entry) => entry.id === DEFAULT_PRESET_ID)!
    const canvas = (((studio.composition.value ?? studio.buildPreviewComposition()) as unknown as Json).canvas ?? {}) as Json
    dialogState.open = true
    return run(exportSettings(preset, canvas, outputPath))
  }

  const cancel = () => cancelOneSentenceExport({ toast })

  let unlisten: UnlistenFn | null = null
  async function startListening() {
    unlisten = await listen<ExportProgressPayload>('one-sentence-export-progress', (message) => onExportProgress(message.payload, context)).catch(() => null)
  }
  const stopListening = () => unlisten?.()

  return { dialogState, context, run, cancel, defaultPath, exportForProduction, startListening, stopListening }
}
