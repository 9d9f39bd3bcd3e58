// The workflow state of the one-sentence studio and its actions: brief,
// source video, subtitles, spec, plan history, one-click production and the
// dynamic preview saved as a project and shown from its index.html.
import { computed, reactive, ref, shallowRef } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { convertFileSrc, invoke } from '@/bridge'
import { dialog, opener } from '@/bridge/facilities'
import { apiBaseUrl, authHeaders, getCapabilitySourceMode, serverOrigin } from '@/config/localConfig'
import { errorMessageOf } from '@/shared/llm'
import { applyTemplateDocument, builderFor, buildComposition, buildManualComposition, removePlaceholders, restackByTrackOrder, sourceVideoLayer, visibleTrackCopy } from '@/one-sentence/composition/builders'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { createEditorSession } from '@/one-sentence/editing/editorSession'
import type { ScriptData } from '@/one-sentence/editing/insertions'
import { buildTemplateDocument, DEFAULT_TEMPLATE_EDITOR, visualTemplate, type TemplateDocument, type TemplateEditorSettings } from '@/one-sentence/composition/templateLibrary'
import { previewSceneHtml } from '@/one-sentence/scene'
import { parseVideoSpec, planVideoSpec, rewriteSpec, specToStoryboard, SpecPlanError, storyboardRows, type StoryboardRow } from '@/one-sentence/spec/spec'
import { PLAN_MAX_TOKENS, PLAN_TIMEOUT_MS } from '@/one-sentence/spec/spec'
import { fetchBgmTracks, type BgmTrack } from './bgm'
import {
  briefText, CARD_TEMPLATE_VARIANTS, cardTemplateForType, DEFAULT_CARD_TEMPLATE, INITIAL_LENGTH, INITIAL_SENTENCE, PLATFORMS, platformOf, VIDEO_TYPES, videoTypeOf,
} from './briefOptions'
import {
  cachedPlan, deleteDigitalHumanEntry, deletePlanEntry, historyEntryId, localDateTime, planCacheKey, readDigitalHumanHistory, readLayout, readPlanHistory, saveLayout,
  savePlanEntry, type DigitalHumanEntry, type PlanHistoryEntry, type WorkspaceLayout,
} from './pageStorage'
import {
  CANCELLED_TEXT, CONFIRM_TEXT, ExtractionCancelled, linesFromText, recogniseTarget, recognitionTargets, voiceOverText, type RecognitionTarget, type SubtitleLine,
} from './subtitles'
import { subtitleTrackEdit } from '@/one-sentence/editing/subtitleTrack'
import { useStudioDigitalHuman } from './digitalHuman'
import { useStudioVoiceOver } from './voiceOver'
import { planTextLayers, withPlanTextLayers } from './planLayers'

export const VIDEO_FILTERS = [{ name: '视频文件', extensions: ['mp4', 'mov', 'mkv', 'webm'] }]
const REMOTE_REFERENCE = /^(https?:|asset:|blob:|data:)/i

/** Raised between production stages once the user asked to cancel. */
class ProductionCancelled extends Error {}

export function useOneSentenceStudio() {
  const brief = reactive({
    sentence: INITIAL_SENTENCE, videoType: 'card_talking', platform: 'bilibili', length: INITIAL_LENGTH,
    contentStyle: 'knowledge', rhythm: 'loose', cardTemplate: DEFAULT_CARD_TEMPLATE,
  })
  const source = reactive({ path: '', name: '', playUrl: '', duration: 0, importing: false })
  const sourceSubtitles = ref<SubtitleLine[]>([])
  const voiceSubtitles = ref<SubtitleLine[]>([])
  const optimisedSubtitles = ref(false)
  const extracting = ref(false)
  /** Which extraction runs: the source video's ("source") or the selected timeline video's ("selected"). */
  const extractionKind = ref<'' | 'source' | 'selected'>('')
  const specText = ref('')
  const writingSpec = ref(false)
  const planHistory = ref<PlanHistoryEntry[]>(readPlanHistory())
  const digitalHumanHistory = ref(readDigitalHumanHistory())
  const layout = reactive<WorkspaceLayout>(readLayout())
  const bgm = ref<BgmTrack[]>([])
  const templateEditor = reactive<TemplateEditorSettings>({ ...DEFAULT_TEMPLATE_EDITOR })
  const voiceOver = reactive({ path: '', url: '', duration: 0 })
  const preview = reactive({ running: false, indexUrl: '', htmlSource: '', projectDir: '', renderedVideoUrl: '', renderedVideoPath: '' })
  const composition = shallowRef<OneSentenceComposition | null>(null)
  const editor = createEditorSession(composition)
  const production = reactive({ running: false, cancelRequested: false, stage: '' })
  const currentEntryId = ref('')
  /** Whether the sound timeline below the timeline is open. */
  const soundTimelineOpen = ref(false)
  // The template chooser supplies the template document once it is mounted;
  // build hooks put back what the user added by hand (media, sounds) after
  // every rebuild from the spec.
  const templateDocumentSource = shallowRef<(() => TemplateDocument | null) | null>(null)
  const buildHooks: ((built: OneSentenceComposition, previous: OneSentenceComposition | null) => void)[] = []
  const restoreHooks: ((entry: PlanHistoryEntry) => void)[] = []
  // What other parts of the page keep in a plan-history entry (the template's slots and document).
  const planSnapshotHooks: (() => Partial<PlanHistoryEntry>)[] = []

  const videoType = computed(() => videoTypeOf(brief.videoType))
  const rows = computed<StoryboardRow[]>(() => (specText.value ? storyboardRows(specText.value) : []))
  const productionLabel = computed(() => (brief.videoType === 'card_talking' ? '一键生成章节卡片成片' : '一键生成字幕加工成片'))
  const voiceText = computed(() => voiceOverText({ optimised: optimisedSubtitles.value, sourceSubtitles: sourceSubtitles.value, storyboardVoiceovers: rows.value.map((row) => row.voiceover), sentence: brief.sentence }))
  const voice = useStudioVoiceOver({ voiceText, voiceOver, voiceSubtitles })
  const digitalHuman = useStudioDigitalHuman({
    generation: voice.generation, voiceText, voiceOver, voiceSubtitles, history: digitalHumanHistory, useAsSource: (reference) => useSourceReference(reference),
  })
  const subtitleStatus = computed(() =>
    extracting.value ? '提取中，请稍候' : sourceSubtitles.value.length ? `字幕 ${sourceSubtitles.value.length} 段` : specText.value ? '已分析' : source.path ? '可提取' : '等待视频')
  const cacheKey = computed(() => planCacheKey(brief.videoType, brief.sentence, brief.length, source.path, brief.rhythm))

  function chooseVideoType(id: string) {
    brief.videoType = id
    brief.cardTemplate = cardTemplateForType(id, brief.cardTemplate)
  }

  // ------------------------------------------------------------ source video

  async function useSourceReference(reference: string) {
    const trimmed = reference.trim()
    if (!trimmed) return
    const name = trimmed.split(/[?#]/)[0].split(/[\\/]/).pop() || '源视频'
    // Another video's length is learnt anew from its own metadata.
    const previousPath = source.path
    if (REMOTE_REFERENCE.test(trimmed)) {
      Object.assign(source, { path: trimmed, name, playUrl: trimmed })
    } else {
      source.importing = true
      try {
        const reply = await invoke<{ filePath?: string; videoUrl?: string }>('import_one_sentence_source_video', { sourceVideoPath: trimmed })
        const imported = String(reply?.filePath || trimmed)
        Object.assign(source, { path: imported, name, playUrl: convertFileSrc(imported) })
      } catch {
        ElMessage.error('视频素材导入失败，请重新选择本地视频')
        return
      } finally {
        source.importing = false
      }
    }
    if (source.path !== previousPath) source.duration = 0
    sourceSubtitles.value = []
    composition.value = null
  }

  async function pickSourceVideo(): Promise<boolean> {
    const picked = await dialog.open({ multiple: false, filters: VIDEO_FILTERS }).catch(() => null)
    const path = Array.isArray(picked) ? picked[0] : picked
    if (!path) return false
    await useSourceReference(path)
    return !!source.path
  }

  // ------------------------------------------------------------ subtitles

  const confirmOnline = () =>
    ElMessageBox.confirm(CONFIRM_TEXT, '确认开始识别', { confirmButtonText: '继续识别', cancelButtonText: '取消', type: 'warning' }).then(() => true, () => false)

  /** A failed extraction's one message: a declined confirmation is information, the rest errors. */
  function showExtractionFailure(error: unknown) {
    const message = errorMessageOf(error) || '字幕提取失败，请确认视频可读取'
    if (error instanceof ExtractionCancelled || message === CANCELLED_TEXT) ElMessage.info(message)
    else ElMessage.error(message)
  }

  async function extractSourceSubtitles() {
    if (extracting.value || writingSpec.value) return
    let targets = composition.value ? recognitionTargets(composition.value, source.path) : []
    if (!targets.length) {
      if (!source.path && !(await pickSourceVideo())) return
      const path = source.path.trim()
      if (!path) {
        ElMessage.warning('请先打开视频素材')
        return
      }
      const name = source.name || path.split(/[\\/]/).pop() || '源视频'
      targets = [{ layerId: 'timeline_source_video', name, start: 0, window: 0, localPath: path }]
    }
    const mode = getCapabilitySourceMode('asr')
    if (mode !== 'local' && !(await confirmOnline())) return
    extracting.value = true
    extractionKind.value = 'source'
    try {
      const lines: SubtitleLine[] = []
      const texts: string[] = []
      for (const target of targets) {
        const recognised = await recogniseTarget(target, { mode, knownDuration: target.layerId === 'timeline_source_video' ? source.duration : 0 })
        lines.push(...recognised.lines)
        if (recognised.text) texts.push(recognised.text)
      }
      lines.sort((a, b) => a.start - b.start)
      sourceSubtitles.value = lines
      optimisedSubtitles.value = false
      if (lines.length) voiceSubtitles.value = lines
      if (texts.length) brief.sentence = texts.join('\n')
      ElMessage.success(targets.length > 1 ? `已提取 ${targets.length} 个视频共 ${lines.length} 段字幕` : lines.length ? `已提取字幕 ${lines.length} 段` : '已提取字幕文字，但识别结果没有时间戳')
    } catch (error) {
      showExtractionFailure(error)
    } finally {
      extracting.value = false
      extractionKind.value = ''
    }
  }

  /** Recognised lines as text layers on a new text track above the given layer's track; the number of layers made. */
  function addSubtitleSegmentsToNewTextTrack(lines: SubtitleLine[], layerId: string): number {
    const current = composition.value
    if (!current) return 0
    const edit = subtitleTrackEdit(current, lines, layerId)
    if (!edit) return 0
    const first = edit.layers[0]
    // The new track's first line becomes the selection, and the preview is refreshed at its start.
    editor.selectedLayerIds.value = [first.id]
    soundTimelineOpen.value = true
    editor.commit(edit.composition, { reason: 'subtitle-track', time: first.start })
    editor.currentTime.value = first.start
    return edit.layers.length
  }

  /** The selected timeline video recognised into a subtitle track of its own. */
  async function extractSelectedVideoSubtitles() {
    if (extracting.value || writingSpec.value) return
    const selected = editor.selectedLayerIds.value[0]
    const target = composition.value && selected ? recognitionTargets(composition.value, source.path).find((item) => item.layerId === selected) : undefined
    if (!target) {
      ElMessage.warning('请先在时间轴上选中一支视频素材，再点击智能识别字幕')
      return
    }
    const mode = getCapabilitySourceMode('asr')
    if (mode !== 'local' && !(await confirmOnline())) {
      ElMessage.info(CANCELLED_TEXT)
      return
    }
    extracting.value = true
    extractionKind.value = 'selected'
    try {
      const { lines } = await recogniseTarget(target, { mode, knownDuration: target.layerId === 'timeline_source_video' ? source.duration : 0 })
      const made = lines.length ? addSubtitleSegmentsToNewTextTrack(lines, target.layerId) : 0
      if (!made) ElMessage.warning('已识别完成，但没有带时间戳的文字，无法生成字幕轨')
      else ElMessage.success(`已识别「${target.name}」共 ${made} 段字幕，并新建文字轨`)
    } catch (error) {
      showExtractionFailure(error)
    } finally {
      extracting.value = false
      extractionKind.value = ''
    }
  }

  // ------------------------------------------------------------ spec

  function storePlan(patch: Partial<PlanHistoryEntry> = {}) {
    const now = localDateTime()
    const existing = planHistory.value.find((entry) => entry.id === currentEntryId.value)
    const entry: PlanHistoryEntry = {
      ...(existing ?? {}),
      id: existing?.id ?? historyEntryId(), videoType: brief.videoType, prompt: brief.sentence, duration: brief.length, sourceVideoPath: source.path,
      specText: specText.value, htmlSource: preview.htmlSource, renderedVideoPath: existing?.renderedVideoPath ?? '', exportedAt: existing?.exportedAt ?? '',
      cardSubtitleSyncMode: brief.rhythm, createdAt: existing?.createdAt ?? now, updatedAt: now,
      // The platform sets the canvas; the added text layers are not rebuilt from the spec.
      platform: brief.platform, textLayers: planTextLayers(composition.value),
      templateId: brief.cardTemplate, templateEditor: { ...templateEditor }, subtitleTimeline: voiceSubtitles.value, fixedTemplateId: CARD_TEMPLATE_VARIANTS[brief.cardTemplate] ?? '',
      ...Object.assign({}, ...planSnapshotHooks.map((hook) => hook())),
      ...patch,
    }
    currentEntryId.value = entry.id
    planHistory.value = savePlanEntry(entry)
  }

  async function writeSpec(): Promise<boolean> {
    if (!sourceSubtitles.value.length) {
      ElMessage.warning('请先提取字幕，再撰写文案')
      return false
    }
    if (!brief.sentence.trim()) {
      ElMessage.warning('字幕内容为空，请重新提取字幕')
      return false
    }
    if (specText.value.trim()) {
      const again = await ElMessageBox.confirm('重新撰写会生成新的文案方案，并替换当前已生成的文案内容。是否重新生成？', '是否重新生成', { type: 'warning' }).then(() => true, () => false)
      if (!again) return false
    }
    const cached = cachedPlan(cacheKey.value)
    if (cached) {
      specText.value = cached.specText
      currentEntryId.value = cached.id
      ElMessage.success('文案方案已生成')
      return true
    }
    writingSpec.value = true
    try {
      // The built-in plan stands in for a failed model call; it is never the
      // answer a later "重新撰写" of the same brief is served from.
      let fallbackPlan = false
      try {
        specText.value = await planVideoSpec(briefText(brief), brief.length, brief.rhythm, {
          timeoutMs: PLAN_TIMEOUT_MS, maxTokens: PLAN_MAX_TOKENS, fallbackOnError: false, sourceSubtitles: sourceSubtitles.value, sourceVideo: source.path,
        })
      } catch (error) {
        if (!(error instanceof SpecPlanError)) throw error
        specText.value = error.fallbackSpecText
        fallbackPlan = true
        ElMessage.warning(`${error.message || '云端文案撰写失败'}，已先生成本地方案，可稍后重新撰写`)
      }
      preview.htmlSource = ''
      currentEntryId.value = ''
      storePlan({ fallbackPlan })
      ElMessage.success('文案方案已生成')
      return true
    } catch (error) {
      ElMessage.error(errorMessageOf(error) || '云端文案撰写失败')
      return false
    } finally {
      writingSpec.value = false
    }
  }

  /** Edited storyboard rows and timelines written back to the spec. */
  function applySpecEdits(edits: { storyboardRows: StoryboardRow[]; subtitleSegments?: SubtitleLine[]; moduleTimelineEvents?: any[] }) {
    const plan = parseVideoSpec(specText.value)
    const shots = plan.shots.map((shot, i) => {
      const row = edits.storyboardRows[i]
      if (!row) return shot
      return { ...shot, task: row.task || shot.task, voiceover: row.voiceover, subtitle: row.caption || shot.subtitle, leftTop: row.leftTop, rightTop: row.rightTop, animation: row.animation || shot.animation }
    })
    specText.value = rewriteSpec(specText.value, { shots, subtitleTimeline: edits.subtitleSegments as any, moduleTimeline: edits.moduleTimelineEvents as any })
    preview.htmlSource = ''
    composition.value = null
    storePlan({ htmlSource: '' })
    ElMessage.success('已更新当前方案')
  }

  function applySubtitleOptimisations(edits: { storyboardRows: StoryboardRow[]; subtitleSegments: SubtitleLine[]; moduleTimelineEvents?: any[] }) {
    applySpecEdits(edits)
    const lines = edits.subtitleSegments.map((line) => ({ ...line, text: line.text.trim() })).filter((line) => line.text)
    voiceSubtitles.value = lines
    brief.sentence = lines.map((line) => line.text).join('\n')
    optimisedSubtitles.value = true
    ElMessage.success('已应用所选字幕优化，原始字幕仍保留可恢复')
  }

  // ------------------------------------------------------------ preview

  /** The template document the composition is built from. */
  function appliedTemplateDocument(): TemplateDocument | null {
    if (templateDocumentSource.value) return templateDocumentSource.value()
    const variant = CARD_TEMPLATE_VARIANTS[brief.cardTemplate]
    return variant ? buildTemplateDocument(visualTemplate(variant), { editor: templateEditor }) : null
  }

  /** The composition the spec and the template make, before the source video and what the user added. */
  function specComposition(): OneSentenceComposition {
    const length = voiceOver.duration > 0 ? voiceOver.duration : brief.length
    const storyboard = specToStoryboard(specText.value, brief.sentence, length)
    const { templateId, aspectRatio } = builderFor(brief.videoType, platformOf(brief.platform).aspect)
    const built = buildComposition({
      templateId, aspectRatio, id: `composition_${Date.now()}`, title: storyboard.title || brief.sentence.trim() || '一句话视频',
      duration: length || storyboard.duration, shots: storyboard.shots, sourceVideo: source.path,
      subtitleTimeline: storyboard.subtitleTimeline, moduleTimeline: storyboard.moduleTimeline,
      document: { title: storyboard.title, summary: brief.sentence.trim(), keywords: '', topic: '', author: '', platform: platformOf(brief.platform).label, format: '', visualDirection: storyboard.visualDirection },
    })
    if (source.path) removePlaceholders(built)
    applyTemplateDocument(built, appliedTemplateDocument())
    return built
  }

  /** The spec's script as a fresh build lays it out (title, shots, timelines, document); none without a spec. */
  function scriptDataFromSpec(): ScriptData | null {
    if (!specText.value.trim()) return null
    const { title, shots, subtitleTimeline, moduleTimeline, document, duration } = specComposition()
    return { title, shots, subtitleTimeline, moduleTimeline, document, duration }
  }

  /** The source video first on the main track, then what the user added by hand, stacked by track order. */
  function finishBuild(built: OneSentenceComposition): OneSentenceComposition {
    if (source.path) built.timelineLayers.unshift(sourceVideoLayer(built, source.duration || built.duration))
    for (const hook of buildHooks) hook(built, composition.value)
    restackByTrackOrder(built)
    return built
  }

  function buildPreviewComposition(): OneSentenceComposition {
    return finishBuild(specComposition())
  }

  /** A composition without a plan ("素材预览"): the material the user lays out, nothing of a template. */
  function buildManualPreviewComposition(): OneSentenceComposition {
    const { templateId, aspectRatio } = builderFor(brief.videoType, platformOf(brief.platform).aspect)
    return finishBuild(buildManualComposition({
      templateId, aspectRatio, title: brief.sentence, duration: voiceOver.duration > 0 ? voiceOver.duration : brief.length, sourceVideo: source.path,
    }))
  }

  /** The composition to edit: the current one, else one from the spec, else one without a plan. */
  function compositionToEdit(): OneSentenceComposition {
    return composition.value ?? (specText.value.trim() ? buildPreviewComposition() : buildManualPreviewComposition())
  }

  async function generatePreview(): Promise<boolean> {
    if (preview.running) return false
    preview.running = true
    try {
      const built = buildPreviewComposition()
      composition.value = built
      // A new composition is what the player shows; the last export no longer matches it.
      preview.renderedVideoUrl = ''
      preview.renderedVideoPath = ''
      const copy = visibleTrackCopy(built)
      const html = previewSceneHtml(copy as any)
      await saveSceneProject(copy, html)
      ElMessage.success('动态预览已生成')
      return true
    } catch {
      ElMessage.error('动态预览生成失败，已保留页面内动效预览')
      return false
    } finally {
      preview.running = false
    }
  }

  /** Saves a preview copy as a project; its index.html becomes the frame's page. */
  async function saveSceneProject(copy: unknown, html: string) {
    const reply = await invoke<{ indexPath?: string; projectDir?: string }>('save_one_sentence_vezozevudav_project', {
      specText: specText.value || '# Video Spec：一句话视频', htmlSource: html, compositionJson: JSON.stringify(copy, null, 2),
    })
    preview.htmlSource = html
    preview.projectDir = String(reply?.projectDir ?? '')
    // The saved index.html, framed in a sandbox without the studio's origin so the
    // generated page cannot reach the studio.
    preview.indexUrl = reply?.indexPath ? convertFileSrc(reply.indexPath) : ''
    storePlan()
  }

  /** An edited composition shown: its preview copy saved as a project whose index.html the frame reloads. */
  async function showEditedPreview(copy: OneSentenceComposition, html: string): Promise<boolean> {
    try {
      await saveSceneProject(copy, html)
      return true
    } catch {
      ElMessage.error('动态预览刷新失败，请重新生成动态预览')
      return false
    }
  }

  // ------------------------------------------------------------ one-click production

  function checkCancel() {
    if (production.cancelRequested) throw new ProductionCancelled()
  }

  async function runProduction(stages: { voiceOver?: () => Promise<boolean>; digitalHuman?: () => Promise<boolean>; exportVideo?: () => Promise<boolean>; hasVoice: () => boolean }) {
    if (production.running) {
      production.cancelRequested = true
      production.stage = '正在取消'
      return
    }
    if (!stages.hasVoice()) {
      ElMessage.warning(videoType.value.needsAvatar ? '请先选择音色和数字人形象' : '请先选择音色')
      return
    }
    Object.assign(production, { running: true, cancelRequested: false, stage: '' })
    const stage = async (label: string, work: () => Promise<boolean>) => {
      checkCancel()
      production.stage = label
      if (!(await work())) throw new Error(label)
    }
    try {
      if (!specText.value.trim()) await stage('正在撰写文案', writeSpec)
      if (!voiceOver.path && stages.voiceOver) await stage('正在生成配音', stages.voiceOver)
      if (videoType.value.needsAvatar && stages.digitalHuman) await stage('正在生成数字人视频', stages.digitalHuman)
      await stage('正在生成动效预览', generatePreview)
      if (stages.exportVideo) await stage('正在导出成片', stages.exportVideo)
      checkCancel()
      ElMessage.success(`已完成：${videoType.value.label}方案、配音、动效包装和 MP4 成片`)
    } catch (error) {
      if (error instanceof ProductionCancelled) ElMessage.info('已取消一键生成')
    } finally {
      Object.assign(production, { running: false, cancelRequested: false, stage: '' })
    }
  }

  // ------------------------------------------------------------ plan history

  function restorePlan(entry: PlanHistoryEntry, full = true) {
    brief.sentence = entry.prompt
    brief.length = entry.duration
    if (VIDEO_TYPES.some((type) => type.id === entry.videoType)) brief.videoType = entry.videoType
    if (PLATFORMS.some((platform) => platform.id === entry.platform)) brief.platform = String(entry.platform)
    // The plan is rebuilt as it was saved, not over the composition on the page now.
    composition.value = null
    specText.value = entry.specText
    currentEntryId.value = entry.id
    if (Array.isArray(entry.subtitleTimeline)) voiceSubtitles.value = entry.subtitleTimeline
    if (full) {
      if (entry.templateId) brief.cardTemplate = String(entry.templateId)
      brief.rhythm = entry.cardSubtitleSyncMode || 'loose'
      preview.htmlSource = entry.htmlSource
      Object.assign(templateEditor, DEFAULT_TEMPLATE_EDITOR)
      for (const hook of restoreHooks) hook(entry)
    }
    if (specText.value.trim() || (Array.isArray(entry.textLayers) && entry.textLayers.length)) {
      editor.commit(withPlanTextLayers(buildPreviewComposition(), entry.textLayers), { reason: 'restore-plan', history: false })
    }
    ElMessage.success('已恢复历史方案')
  }

  /** A finished export becomes the current plan's rendered video. */
  function recordExport(filePath: string, html: string) {
    storePlan({ specText: specText.value, htmlSource: html, renderedVideoPath: filePath, exportedAt: localDateTime() })
    preview.renderedVideoUrl = convertFileSrc(filePath)
    preview.renderedVideoPath = filePath
  }

  function openHistoryVideo(entry: PlanHistoryEntry) {
    if (!entry.renderedVideoPath) ElMessage.info('该历史方案还没有导出 MP4')
  }
  function openHistoryPreview(entry: PlanHistoryEntry) {
    if (!entry.htmlSource) {
      ElMessage.info('该历史方案还没有生成效果预览')
      return
    }
    preview.htmlSource = entry.htmlSource
  }

  async function removePlan(entry: PlanHistoryEntry) {
    const sure = await ElMessageBox.confirm('删除后无法恢复，确定删除这条方案记录吗？', '删除方案记录', { type: 'warning' }).then(() => true, () => false)
    if (sure) planHistory.value = deletePlanEntry(entry.id)
  }

  /** Lines of the subtitle history dialog become the voice-over's lines. */
  function useHistorySubtitles(lines: SubtitleLine[]) {
    voiceSubtitles.value = lines
    ElMessage.success('已载入历史字幕')
  }

  // ------------------------------------------------------------ digital-human history

  const isLocalFile = (path: string) => !!path && !/^(https?:|asset:|blob:|data:|file:)/i.test(path)

  async function restoreDigitalHuman(entry: DigitalHumanEntry) {
    const reference = entry.filePath || entry.fileUrl
    if (!reference) return
    chooseVideoType('card_talking')
    if (isLocalFile(entry.filePath)) await useSourceReference(entry.filePath)
    else Object.assign(source, { path: reference, name: reference.split(/[?#]/)[0].split('/').pop() || '源视频', playUrl: reference })
    preview.indexUrl = ''
    preview.htmlSource = ''
    ElMessage.info('历史包装效果已清空')
    if (!specText.value.trim() && entry.prompt) brief.sentence = entry.prompt
    ElMessage.success(isLocalFile(entry.filePath) ? '已恢复数字人口播视频，可继续生成包装或导出' : '已恢复云端口播预览；导出合成需要本地视频文件')
  }

  async function removeDigitalHuman(entry: DigitalHumanEntry) {
    const sure = await ElMessageBox.confirm('删除后无法恢复，确定删除这条数字人视频记录吗？', '删除视频记录', { confirmButtonText: '删除', cancelButtonText: '取消', type: 'warning' }).then(() => true, () => false)
    if (sure) digitalHumanHistory.value = deleteDigitalHumanEntry(entry.id)
  }

  async function openDigitalHumanFolder(entry: DigitalHumanEntry) {
    const local = [entry.filePath, digitalHuman.video.path].find(isLocalFile) ?? ''
    try {
      if (local) {
        await invoke('reveal_path_in_folder_local', { path: local })
        ElMessage.success('已定位到数字人视频文件')
      } else {
        await invoke('open_generated_oral_video_history_folder_local', { input: {} })
        ElMessage.success('已打开数字人口播历史文件夹')
      }
      return
    } catch {
      // The shell's own opener is the second try; it needs a file to show.
    }
    if (local) {
      const shown = await opener.revealItemInDir(local).then(() => true, () => false)
      if (shown) {
        ElMessage.success('已打开数字人视频所在文件夹')
        return
      }
    }
    ElMessage.error('打开文件夹失败，当前记录可能只有远程视频地址')
  }

  async function openOralVideoHistoryFolder() {
    try {
      await invoke('open_generated_oral_video_history_folder_local', { input: {} })
      ElMessage.success('已打开历史口播视频文件夹')
    } catch {
      ElMessage.error('打开历史口播视频文件夹失败')
    }
  }

  // ------------------------------------------------------------ layout and music

  function resizeLayout(patch: Partial<WorkspaceLayout>) {
    Object.assign(layout, patch)
    saveLayout({ ...layout })
  }

  async function loadMusic() {
    bgm.value = await fetchBgmTracks(apiBaseUrl, serverOrigin, authHeaders())
  }

  const fallbackLines = computed(() => linesFromText(voiceText.value, voiceOver.duration || brief.length))

  return {
    voice, digitalHuman, brief, source, sourceSubtitles, voiceSubtitles, optimisedSubtitles, extracting, specText, writingSpec, planHistory, digitalHumanHistory,
    layout, bgm, templateEditor, voiceOver, preview, composition, editor, production, videoType, rows, productionLabel, voiceText, subtitleStatus,
    fallbackLines, chooseVideoType, useSourceReference, pickSourceVideo, extractSourceSubtitles, writeSpec, applySpecEdits,
    extractionKind, extractSelectedVideoSubtitles, addSubtitleSegmentsToNewTextTrack, useHistorySubtitles,
    applySubtitleOptimisations, buildPreviewComposition, buildManualPreviewComposition, compositionToEdit, generatePreview, showEditedPreview, runProduction, restorePlan, openHistoryVideo, openHistoryPreview,
    removePlan, recordExport, resizeLayout, loadMusic, restoreDigitalHuman, removeDigitalHuman, openDigitalHumanFolder, openOralVideoHistoryFolder,
    templateDocumentSource, buildHooks, restoreHooks, appliedTemplateDocument, scriptDataFromSpec, soundTimelineOpen, planSnapshotHooks,
  }
}

export type OneSentenceStudio = ReturnType<typeof useOneSentenceStudio>
