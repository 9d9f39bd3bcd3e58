// The cover panel's work: template options, the live preview, the video's
// first frame and person, drawing and saving the cover, the fine-tune draft
// and the history. Every long step has a time limit, and only the newest
// preview or thumbnail run may update the view.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc, invoke } from '@/bridge'
import { brandConfig } from '@/shell/brandConfig'
import {
  LAYERED_TEMPLATES_KEY,
  LEGACY_DESIGN_TEMPLATES_KEY,
  applyTemplateContent,
  isSnapshotUsable,
  readLayeredTemplates,
  readLegacyDesignTemplates,
  renderTemplatePreview,
  snapshotSlots,
  type CoverTemplate,
  type DesignSnapshot,
  type LayeredTemplate,
} from '@/cover'
import { errorMessage, fetchCloudTemplateDetail, fetchCloudTemplates } from '@/cover/cloud/coverTemplateCloud'
import { cloudMatch, currentUserKey, loadOwnTemplateDetail, loadOwnTemplateSummaries, saveOwnTemplate, sortNewest } from '@/cover/library/ownTemplates'
import { shrinkSnapshot } from '@/cover/library/templateAssets'
import { fileUrlToPath, localMediaSrcToPath, toLocalMediaSrc } from '@/shared/mediaPaths'
import type { HistoryEntry } from '@/components/history/historyFormat'
import {
  DEFAULT_BADGE,
  DEFAULT_COVER_SUBTITLE,
  DEFAULT_COVER_TITLE,
  TAINTED_STATUS,
  buildOptions,
  cutoutKey,
  historyEntry,
  isTaintedCanvasError,
  needsFrame,
  needsPerson,
  optionsOfTab,
  slotCheckFailure,
  slotStatus,
  templateContent,
  withAutoFrameBackground,
  type CoverOption,
  type CoverSettings,
  type OptionTab,
} from './coverOptions'

export const DETAIL_TIMEOUT_MS = 8000
export const FRAME_TIMEOUT_MS = 12_000
export const PERSON_TIMEOUT_MS = 45_000
export const PREVIEW_TIMEOUT_MS = 26_000
export const TASK_ID_TIMEOUT_MS = 3000
export const PREVIEW_DELAY_MS = 260
const PAGE_FRAME_TIMEOUT_MS = 8000
const OWN_KEEP = 12
const OWN_TEXT_LIMIT = 4_200_000

export interface CoverDesignProps {
  collapsed?: boolean
  title?: string
  subtitle?: string
  videoUrl?: string
  workflowId?: string
  pageType?: string
}

export interface CoverResult {
  template: string
  templateId: string
  title: string
  subtitle: string
  author: string
  badge: string
  imageUrl: string
  imageBase64: string
  filePath: string
  style: string
  primaryColor: string
  backgroundEffect: string
}

export interface TaskStartRequest {
  step: string
  title: string
  inputJson: Record<string, unknown>
  configJson: Record<string, unknown>
  onTaskCreated: (taskId: string | null) => void
}

export interface CoverDesignEvents {
  generateCover: (result: CoverResult) => void
  updateTemplate: (name: string) => void
  openLocation: () => void
  taskStart: (request: TaskStartRequest) => void
  taskFailed: (failure: { step: string; title: string; message: string }) => void
  /** Whether the host listens to `task-start` (nobody answers otherwise, so nothing is waited for). */
  hasTaskHost: () => boolean
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout>
  return Promise.race([
    work.finally(() => clearTimeout(timer)),
    new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(message)), ms)
    }),
  ])
}

function storage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** A picture of a command reply: its data, else its file as a loadable address. */
function replyPicture(reply: Record<string, unknown> | null | undefined): string {
  const base64 = text(reply?.imageBase64)
  if (base64) return base64
  const path = text(reply?.filePath) || text(reply?.imageUrl)
  return path ? convertFileSrc(fileUrlToPath(path)) : ''
}

/** The picture shown after a save: the reply's data, else the file URL, else the converted path. */
function savedPicture(reply: Record<string, unknown>): string {
  const base64 = text(reply.imageBase64)
  if (base64) return base64
  const path = text(reply.filePath)
  return /^file:\/\//i.test(path) ? path : convertFileSrc(path)
}

/** The first frame drawn by the page from a video element, as a PNG. */
function frameInPage(videoUrl: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video')
    video.muted = true
    video.playsInline = true
    video.crossOrigin = 'anonymous'
    video.preload = 'auto'
    let timer: ReturnType<typeof setTimeout> | undefined
    const fail = (message: string) => {
      clearTimeout(timer)
      video.removeAttribute('src')
      reject(new Error(message))
    }
    const wait = (event: string) => {
      clearTimeout(timer)
      timer = setTimeout(() => fail(`${event} timeout`), PAGE_FRAME_TIMEOUT_MS)
    }
    video.onerror = () => fail('video load failed')
    video.onloadedmetadata = () => {
      const duration = Number.isFinite(video.duration) ? video.duration : 0
      wait('seeked')
      video.currentTime = Math.min(Math.max(0.03 * duration, 0.05), Math.max(duration - 0.05, 0.05))
    }
    video.onseeked = () => {
      clearTimeout(timer)
      try {
        const canvas = document.createElement('canvas')
        canvas.width = video.videoWidth || 720
        canvas.height = video.videoHeight || 960
        canvas.getContext('2d')?.drawImage(video, 0, 0, canvas.width, canvas.height)
        resolve(canvas.toDataURL('image/png'))
      } catch (error) {
        reject(error)
      } finally {
        video.removeAttribute('src')
      }
    }
    wait('loadedmetadata')
    video.src = toLocalMediaSrc(videoUrl)
  })
}

export function useCoverDesign(props: CoverDesignProps, events: CoverDesignEvents) {
  const state = reactive<CoverSettings>({
    coverTitle: props.title || DEFAULT_COVER_TITLE,
    coverSubtitle: props.subtitle || DEFAULT_COVER_SUBTITLE,
    coverAuthor: brandConfig.appName,
    coverBadge: DEFAULT_BADGE,
    style: 'first-frame',
    primaryColor: '#ffffff',
    accentColor: '#ffe84a',
    backgroundEffect: 'blur',
  })
  const typed = { title: false, subtitle: false }

  const cloud = shallowRef<CoverTemplate[]>([])
  const own = shallowRef<CoverTemplate[]>([])
  const layered = shallowRef<LayeredTemplate[]>([])
  const details = new Map<string, CoverTemplate>()
  const selectedTemplateId = ref('')
  const tab = ref<OptionTab>('all')
  const thumbs = ref<Record<string, string>>({})
  const busyOption = ref('')

  const previewImage = ref('')
  const lastCoverPath = ref('')
  const status = ref('')
  const isGenerating = ref(false)
  const settingsOpen = ref(false)
  const fineTuneOpen = ref(false)
  const draftSnapshot = shallowRef<DesignSnapshot | null>(null)
  const savingDraft = ref(false)
  const draftWorking = ref(false)
  const preview = reactive({ loading: false, working: false, error: '', replaced: [] as string[], missing: [] as string[], adjustments: [] as string[] })

  const coverTemplateOptions = computed(() => buildOptions(cloud.value, own.value, layered.value))
  const shownOptions = computed(() => optionsOfTab(coverTemplateOptions.value, tab.value))
  const tabCounts = computed(() => ({
    all: coverTemplateOptions.value.length,
    mine: optionsOfTab(coverTemplateOptions.value, 'mine').length,
    official: optionsOfTab(coverTemplateOptions.value, 'official').length,
  }))
  const selectedTemplate = computed(
    () => coverTemplateOptions.value.find((option) => option.id === selectedTemplateId.value) ?? coverTemplateOptions.value[0],
  )

  // ---- the title and subtitle follow the page until typed into ----

  watch(
    () => props.title,
    (value) => {
      if (!typed.title && value) state.coverTitle = value
    },
  )
  watch(
    () => props.subtitle,
    (value) => {
      if (!typed.subtitle && value) state.coverSubtitle = value
    },
  )

  function editTitle(value: string) {
    typed.title = true
    state.coverTitle = value
  }

  function editSubtitle(value: string) {
    typed.subtitle = true
    state.coverSubtitle = value
  }

  function loadFromTitle() {
    if (!props.title && !props.subtitle) {
      ElMessage.warning('标题标签设置中还没有标题或副标题')
      return
    }
    if (props.title) state.coverTitle = props.title
    if (props.subtitle) state.coverSubtitle = props.subtitle
    typed.title = false
    typed.subtitle = false
  }

  // ---- templates ----

  async function loadCloud() {
    try {
      cloud.value = await fetchCloudTemplates({ refresh: true })
    } catch {
      cloud.value = []
      return
    }
    for (const template of cloud.value) {
      void fetchCloudTemplateDetail(template.id).then(
        (detail) => {
          details.set(template.id, detail)
          cloud.value = cloud.value.map((entry) => (entry.id === template.id ? detail : entry))
        },
        () => undefined,
      )
    }
  }

  /** Own templates from the library, else from the older local-storage list (stored again when it changed). */
  async function loadOwn() {
    const key = currentUserKey()
    if (key) {
      try {
        own.value = await loadOwnTemplateSummaries(key)
        return
      } catch {
        // The older local list below.
      }
    }
    const storageKey = key ? `${LEGACY_DESIGN_TEMPLATES_KEY}:${key}` : LEGACY_DESIGN_TEMPLATES_KEY
    const now = Date.now()
    let changedAny = false
    const list = readLegacyDesignTemplates(storage()?.getItem(storageKey)).flatMap((template) => {
      if (!isSnapshotUsable(template.snapshot)) return []
      const { template: framed, changed } = withAutoFrameBackground(template)
      const createdAt = framed.createdAt || framed.updatedAt || now
      if (changed || !template.createdAt || !template.updatedAt) changedAny = true
      return [{ ...framed, createdAt, updatedAt: framed.updatedAt || createdAt, source: 'local' as const }]
    })
    own.value = list
    if (changedAny) void storeOwnAgain(list, key, storageKey)
  }

  async function storeOwnAgain(list: CoverTemplate[], key: string, storageKey: string) {
    const newest = sortNewest(list).slice(0, OWN_KEEP)
    const cleaned: CoverTemplate[] = []
    for (const template of newest) {
      const snapshot = await shrinkSnapshot(template.snapshot).catch(() => template.snapshot)
      const { contributorId: _a, contributorName: _b, officialRecommended: _c, ...rest } = template
      cleaned.push({ ...rest, snapshot, cloudId: '', isContributed: false, source: 'local' })
    }
    for (const template of cleaned) {
      if (!key) break
      await saveOwnTemplate(template, key).catch(() => undefined)
    }
    const store = storage()
    if (!store) return
    let textValue = JSON.stringify(cleaned)
    if (textValue.length > OWN_TEXT_LIMIT) textValue = JSON.stringify(cleaned.map((entry) => ({ ...entry, snapshot: { ...entry.snapshot, preview: '' } })))
    try {
      store.setItem(storageKey, textValue)
    } catch {
      try {
        store.setItem(storageKey, JSON.stringify(cleaned.slice(0, 6).map((entry) => ({ ...entry, snapshot: { ...entry.snapshot, preview: '' } }))))
      } catch {
        // The library copy is what counts.
      }
    }
  }

  function loadLayered() {
    layered.value = readLayeredTemplates(storage()?.getItem(LAYERED_TEMPLATES_KEY))
  }

  /** True while the template lists load, so an empty list can tell "none yet" from "none at all". */
  const templatesLoading = ref(false)

  async function reloadTemplates() {
    templatesLoading.value = true
    try {
      loadLayered()
      await Promise.all([loadCloud(), loadOwn()])
    } finally {
      templatesLoading.value = false
    }
    void renderThumbnails()
  }

  async function mount() {
    await reloadTemplates()
  }

  /** The option's design template with its design, from the server, the library or the cache. */
  async function detailOf(option: CoverOption): Promise<CoverTemplate | null> {
    const template = option.fabricTemplate
    if (!template) return null
    const match = template.source === 'cloud' ? template : cloudMatch(template, cloud.value)
    if (match) {
      try {
        const detail = await fetchCloudTemplateDetail(match.id)
        details.set(match.id, detail)
        return detail
      } catch (error) {
        const cached = details.get(match.id)
        if (cached) return cached
        throw error
      }
    }
    if (isSnapshotUsable(template.snapshot)) return template
    const cached = details.get(template.id)
    if (cached) return cached
    const detail = await loadOwnTemplateDetail(template.id)
    details.set(template.id, detail)
    own.value = own.value.map((entry) => (entry.id === template.id ? detail : entry))
    return detail
  }

  /** The snapshot the panel draws: the design with the automatic frame background. */
  function drawable(template: CoverTemplate): DesignSnapshot {
    return withAutoFrameBackground(template).template.snapshot
  }

  // ---- thumbnails ----

  let thumbRun = 0
  async function renderThumbnails() {
    const run = ++thumbRun
    for (const option of coverTemplateOptions.value) {
      if (run !== thumbRun) return
      const template = option.fabricTemplate
      if (!template || template.source === 'cloud' || thumbs.value[option.id]) continue
      if (!isSnapshotUsable(template.snapshot)) continue
      try {
        const { dataUrl } = await renderTemplatePreview(template.snapshot)
        if (run === thumbRun) thumbs.value = { ...thumbs.value, [option.id]: dataUrl }
      } catch {
        // The stored preview stays in use.
      }
    }
  }

  function getTemplateThumb(option: CoverOption): string {
    const template = option.fabricTemplate
    if (!template) return ''
    if (template.source === 'cloud' || template.officialRecommended) return template.snapshot.preview
    return thumbs.value[option.id] || template.snapshot.preview
  }

  function isTemplateCardBusy(option: CoverOption): boolean {
    return busyOption.value === option.id
  }

  // ---- frame and person ----

  let frameCache: { video: string; image: string } | null = null
  let cutoutCache: { video: string; key: string; image: string } | null = null

  async function extractFrame(videoUrl: string): Promise<string> {
    if (frameCache?.video === videoUrl) return frameCache.image
    let image: string
    try {
      const reply = await withTimeout(
        invoke<Record<string, unknown>>('extract_video_first_frame_local', { videoUrl: localMediaSrcToPath(videoUrl) }),
        FRAME_TIMEOUT_MS,
        '首帧提取超时',
      )
      if (!reply?.success) throw new Error(text(reply?.error) || '首帧提取失败')
      image = replyPicture(reply)
      if (!image) throw new Error('image result is empty')
    } catch {
      image = await frameInPage(videoUrl)
    }
    frameCache = { video: videoUrl, image }
    return image
  }

  async function extractCutout(videoUrl: string): Promise<string> {
    const key = cutoutKey(videoUrl)
    if (cutoutCache?.video === videoUrl && cutoutCache.key === key) return cutoutCache.image
    try {
      const reply = await withTimeout(
        invoke<Record<string, unknown>>('extract_video_person_cutout_local', {
          videoUrl: localMediaSrcToPath(videoUrl),
          strokeColor: '#ffffff',
          strokeWidth: 0,
          strokeStyle: 'solid',
          shadowBlur: 0,
        }),
        PERSON_TIMEOUT_MS,
        '人物抠图超时（已等待45秒）',
      )
      if (!reply?.success) throw new Error(text(reply?.error) || '人物抠图失败')
      const image = replyPicture(reply)
      if (!image) throw new Error('image result is empty')
      cutoutCache = { video: videoUrl, key, image }
      return image
    } catch (error) {
      cutoutCache = null
      throw new Error(`人物抠图失败，不能使用占位图生成封面：${errorMessage(error)}`)
    }
  }

  async function prepareAssets(snapshot: DesignSnapshot): Promise<{ frame: string; cutout: string }> {
    const frameWanted = needsFrame(snapshot)
    const personWanted = needsPerson(snapshot)
    const video = props.videoUrl || ''
    if (!video) {
      if (frameWanted || personWanted) throw new Error('当前模板需要视频首帧或人物抠图，请先在 02 生成口播视频')
      return { frame: '', cutout: '' }
    }
    const frame = frameWanted ? await extractFrame(video) : ''
    const cutout = personWanted ? await extractCutout(video) : ''
    if (personWanted && !cutout) throw new Error('模板需要人物抠图，但当前视频没有成功生成人物素材')
    return { frame, cutout }
  }

  function content(media: { frame: string; cutout: string }) {
    return templateContent(state, props, media, brandConfig.appName)
  }

  // ---- the live preview ----

  let previewRun = 0
  let previewTimer: ReturnType<typeof setTimeout> | undefined

  function schedulePreview() {
    clearTimeout(previewTimer)
    if (!settingsOpen.value || !selectedTemplate.value?.fabricTemplate) return
    previewTimer = setTimeout(() => void runPreview(), PREVIEW_DELAY_MS)
  }

  async function runPreview() {
    const option = selectedTemplate.value
    if (!option?.fabricTemplate) return
    const run = ++previewRun
    preview.working = true
    preview.error = ''
    try {
      const template = await withTimeout(
        detailOf(option).then((detail) => detail ?? option.fabricTemplate!),
        DETAIL_TIMEOUT_MS,
        '模板详情加载超时',
      )
      const snapshot = drawable(template)
      const media = await prepareAssets(snapshot)
      const result = await withTimeout(applyTemplateContent(snapshot, content(media)), PREVIEW_TIMEOUT_MS, '模板预览生成超时')
      if (run !== previewRun) return
      previewImage.value = result.dataUrl
      preview.replaced = result.replacedSlots
      preview.missing = result.missingSlots
      preview.adjustments = result.adjustments
    } catch (error) {
      if (run !== previewRun) return
      const message = errorMessage(error)
      preview.error = isTaintedCanvasError(message) ? TAINTED_STATUS : message || '模板预览生成失败'
      previewImage.value = getTemplateThumb(option)
    } finally {
      if (run === previewRun) preview.working = false
    }
  }

  watch(
    () => [selectedTemplateId.value, state.coverTitle, state.coverSubtitle, state.coverAuthor, state.coverBadge, props.videoUrl],
    () => schedulePreview(),
  )

  watch(
    () => props.videoUrl,
    () => {
      frameCache = null
      cutoutCache = null
      previewImage.value = ''
      lastCoverPath.value = ''
      status.value = ''
    },
  )

  const slotCount = computed(() => {
    const template = selectedTemplate.value?.fabricTemplate
    return template ? new Set(snapshotSlots(drawable(details.get(template.id) ?? template)).map((slot) => slot.slotId)).size : 0
  })
  const statusLines = computed(() =>
    slotStatus({
      slotCount: slotCount.value,
      loading: preview.loading,
      working: preview.working,
      error: preview.error,
      replaced: preview.replaced,
      missing: preview.missing,
      adjustments: preview.adjustments,
    }),
  )

  // ---- choosing a template ----

  async function applyTemplate(option: CoverOption) {
    if (busyOption.value === option.id) return
    busyOption.value = option.id
    preview.loading = true
    try {
      let template: CoverTemplate | null = null
      if (option.fabricTemplate) {
        try {
          template = await withTimeout(detailOf(option), DETAIL_TIMEOUT_MS, '模板详情加载超时')
        } catch {
          ElMessage.error('模板详情加载失败，请稍后重试')
          return
        }
      }
      selectedTemplateId.value = option.id
      state.primaryColor = option.primaryColor
      state.accentColor = option.accentColor
      state.backgroundEffect = option.backgroundEffect
      previewImage.value = getTemplateThumb(option)
      lastCoverPath.value = ''
      status.value = ''
      events.updateTemplate(option.name)
      preview.loading = false
      if (template && isSnapshotUsable(template.snapshot)) {
        clearTimeout(previewTimer)
        await runPreview()
        if (preview.error && preview.error !== TAINTED_STATUS) ElMessage.warning(preview.error)
      }
    } catch (error) {
      ElMessage.warning(errorMessage(error) || '模板加载失败')
    } finally {
      preview.loading = false
      busyOption.value = ''
    }
  }

  // ---- generating ----

  function requestTask(option: CoverOption | undefined): Promise<string | null> {
    if (!events.hasTaskHost()) return Promise.resolve(null)
    return new Promise((resolve) => {
      let done = false
      const finish = (id: string | null) => {
        if (done) return
        done = true
        resolve(id)
      }
      setTimeout(() => finish(null), TASK_ID_TIMEOUT_MS)
      events.taskStart({
        step: '06_cover_generate',
        title: '06 封面生成',
        inputJson: { title: state.coverTitle, videoUrl: props.videoUrl, subtitle: state.coverSubtitle, author: state.coverAuthor, badge: state.coverBadge },
        configJson: {
          template: option?.id ?? '',
          designerTemplate: option?.designTemplate ?? null,
          fabricTemplate: option?.fabricTemplate?.snapshot ?? null,
          primaryColor: state.primaryColor,
          accentColor: state.accentColor,
          backgroundEffect: state.backgroundEffect,
        },
        onTaskCreated: (id) => finish(id || null),
      })
    })
  }

  function result(option: CoverOption | undefined, picture: string, filePath: string, imageBase64: string): CoverResult {
    return {
      template: option?.name ?? '',
      templateId: option?.id ?? '',
      title: state.coverTitle,
      subtitle: state.coverSubtitle,
      author: state.coverAuthor,
      badge: state.coverBadge,
      imageUrl: picture,
      imageBase64,
      filePath,
      style: state.style,
      primaryColor: state.primaryColor,
      backgroundEffect: state.backgroundEffect,
    }
  }

  async function generateCover(): Promise<CoverResult | null> {
    if (isGenerating.value) return null
    if (!props.videoUrl) {
      ElMessage.warning('请先在 02 生成口播视频')
      return null
    }
    const option = selectedTemplate.value
    isGenerating.value = true
    status.value = '生成中'
    try {
      const taskId = await requestTask(option)
      let reply: Record<string, unknown>
      let missingSlots = false
      if (option?.fabricTemplate) {
        const template = await withTimeout(detailOf(option), DETAIL_TIMEOUT_MS, '模板详情加载超时')
        if (!template || !isSnapshotUsable(template.snapshot)) throw new Error('当前模板不是二维设计模板')
        const slots = snapshotSlots(template.snapshot)
        if (slots.length && !slots.some((slot) => slot.slotId === 'title')) throw new Error('当前二维模板没有绑定 title 主标题槽位')
        const snapshot = drawable(template)
        const media = await prepareAssets(snapshot)
        const filled = await withTimeout(applyTemplateContent(snapshot, content(media)), PREVIEW_TIMEOUT_MS, '模板预览生成超时')
        const failure = slotCheckFailure(snapshot, filled)
        if (failure) throw new Error(failure)
        missingSlots = filled.missingSlots.length > 0
        previewImage.value = filled.dataUrl
        reply = await invoke<Record<string, unknown>>('save_cover_image_local', { imageBase64: filled.dataUrl, templateId: option.id })
        if (!reply?.success || !reply.filePath) throw new Error('二维封面保存失败')
      } else {
        reply = await invoke<Record<string, unknown>>('generate_video_cover_local', {
          videoUrl: localMediaSrcToPath(props.videoUrl),
          title: state.coverTitle,
          subtitle: state.coverSubtitle,
          template: option?.renderTemplateId || option?.id || 'headline',
          primaryColor: state.primaryColor,
          accentColor: state.accentColor,
          backgroundEffect: state.backgroundEffect,
          taskId,
        })
        if (!reply?.success || !reply.filePath) throw new Error('封面生成失败')
      }
      const picture = savedPicture(reply)
      previewImage.value = picture
      lastCoverPath.value = text(reply.filePath)
      status.value = ''
      const cover = result(option, picture, text(reply.filePath), text(reply.imageBase64))
      events.generateCover(cover)
      settingsOpen.value = false
      void saveHistory(true)
      ElMessage.success(option?.fabricTemplate ? (missingSlots ? '封面已保存，部分图片槽位等待接入素材' : '二维封面已保存并应用') : '封面已保存并应用')
      return cover
    } catch (error) {
      const message = errorMessage(error) || '封面生成失败'
      events.taskFailed({ step: '06_cover_generate', title: '06 封面生成', message })
      status.value = message
      ElMessage.error(message)
      return null
    } finally {
      isGenerating.value = false
    }
  }

  // ---- the fine-tune draft ----

  async function applyAndFineTune() {
    const option = selectedTemplate.value
    if (!option?.fabricTemplate) {
      ElMessage.warning('请先选择二维封面模板')
      return
    }
    draftWorking.value = true
    status.value = '生成可编辑草稿中'
    try {
      const template = await withTimeout(detailOf(option), DETAIL_TIMEOUT_MS, '模板详情加载超时')
      if (!template) throw new Error('请先选择二维封面模板')
      const snapshot = drawable(template)
      const media = await prepareAssets(snapshot)
      const filled = await withTimeout(applyTemplateContent(snapshot, content(media), { editable: true }), PREVIEW_TIMEOUT_MS, '模板预览生成超时')
      const failure = slotCheckFailure(snapshot, filled)
      if (failure) throw new Error(failure)
      if (!filled.snapshot) throw new Error('封面草稿生成失败')
      draftSnapshot.value = filled.snapshot as DesignSnapshot
      previewImage.value = filled.dataUrl
      preview.replaced = filled.replacedSlots
      preview.missing = filled.missingSlots
      preview.adjustments = filled.adjustments
      status.value = ''
      fineTuneOpen.value = true
    } catch (error) {
      const message = errorMessage(error) || '封面草稿生成失败'
      status.value = message
      ElMessage.error(message)
    } finally {
      draftWorking.value = false
    }
  }

  function closeFineTune() {
    fineTuneOpen.value = false
    draftSnapshot.value = null
  }

  async function saveFineTuned(snapshot: DesignSnapshot) {
    if (savingDraft.value) return
    const option = selectedTemplate.value
    savingDraft.value = true
    try {
      if (!snapshot.preview) throw new Error('封面草稿图片为空，无法保存')
      const reply = await invoke<Record<string, unknown>>('save_cover_image_local', { imageBase64: snapshot.preview, templateId: option?.id ?? '' })
      if (!reply?.success || !reply.filePath) throw new Error('封面草稿保存失败')
      const picture = savedPicture(reply)
      previewImage.value = picture
      lastCoverPath.value = text(reply.filePath)
      events.generateCover(result(option, picture, text(reply.filePath), text(reply.imageBase64)))
      closeFineTune()
      settingsOpen.value = false
      ElMessage.success('封面已微调保存并应用')
    } catch (error) {
      ElMessage.error(`保存模板失败：${errorMessage(error) || '未知错误'}`)
    } finally {
      savingDraft.value = false
    }
  }

  // ---- history ----

  const historyOpen = ref(false)
  const historyLoading = ref(false)
  const histories = shallowRef<HistoryEntry[]>([])

  async function saveHistory(silent = false) {
    try {
      const input = historyEntry({
        workflowId: props.workflowId || '',
        state,
        sourceTitle: props.title || '',
        videoUrl: props.videoUrl || '',
        option: selectedTemplate.value,
        imageUrl: previewImage.value,
        filePath: lastCoverPath.value,
      })
      await invoke('save_cover_design_history_local', { input, pageType: props.pageType || 'voice_agent' })
      if (!silent) ElMessage.success('封面历史已保存')
    } catch {
      if (!silent) ElMessage.error('保存封面历史失败')
    }
  }

  async function loadHistory() {
    historyLoading.value = true
    try {
      histories.value = await invoke<HistoryEntry[]>('list_cover_design_history_local', { limit: 80, pageType: props.pageType || 'voice_agent' })
    } catch {
      histories.value = []
      ElMessage.error('加载封面历史失败')
    } finally {
      historyLoading.value = false
    }
  }

  function openHistory() {
    historyOpen.value = true
    void loadHistory()
  }

  function restoreHistory(entry: HistoryEntry, silent = false) {
    const output = (entry?.outputJson ?? {}) as Record<string, unknown>
    const saved = output.state && typeof output.state === 'object' ? (output.state as Partial<CoverSettings>) : {}
    for (const key of Object.keys(state) as (keyof CoverSettings)[]) {
      if (typeof saved[key] === 'string') state[key] = saved[key] as string
    }
    const id = text(output.selectedTemplateId)
    if (id && coverTemplateOptions.value.some((option) => option.id === id)) selectedTemplateId.value = id
    const picture = text(output.imageUrl)
    const path = text(output.filePath)
    previewImage.value = picture
    lastCoverPath.value = path
    if (picture || path) events.generateCover(result(selectedTemplate.value, picture || toLocalMediaSrc(path), path, ''))
    historyOpen.value = false
    if (!silent) ElMessage.success('封面历史已恢复')
  }

  async function openLocation() {
    try {
      await invoke('open_cover_folder')
    } catch (error) {
      events.openLocation()
      ElMessage.error(errorMessage(error) || '打开封面位置失败')
    }
  }

  function openDesigner() {
    settingsOpen.value = true
    schedulePreview()
  }

  return {
    templatesLoading,
    reloadTemplates,
    state,
    editTitle,
    editSubtitle,
    loadFromTitle,
    tab,
    tabCounts,
    shownOptions,
    coverTemplateOptions,
    selectedTemplate,
    selectedTemplateId,
    applyTemplate,
    isTemplateCardBusy,
    getTemplateThumb,
    previewImage,
    lastCoverPath,
    status,
    statusLines,
    preview,
    isGenerating,
    generateCover,
    settingsOpen,
    openDesigner,
    fineTuneOpen,
    draftSnapshot,
    draftWorking,
    savingDraft,
    applyAndFineTune,
    closeFineTune,
    saveFineTuned,
    historyOpen,
    historyLoading,
    histories,
    saveHistory,
    loadHistory,
    openHistory,
    restoreHistory,
    openLocation,
    mount,
    schedulePreview,
  }
}
