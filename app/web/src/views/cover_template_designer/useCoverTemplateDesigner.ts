// The template designer page: the three lists, the role, opening templates
// in the editor, saving (local or official), publishing, copying, deleting,
// downloading the picture and the one-time migration of older saves.
import { computed, ref, shallowRef } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog, fs } from '@/bridge/facilities'
import { localConfigStore, saveLocalConfig } from '@/config/localConfig'
import {
  DESIGN_DRAFT_KEY,
  LAYERED_TEMPLATES_KEY,
  LEGACY_DESIGN_TEMPLATES_KEY,
  isSnapshotUsable,
  newTemplateId,
  readLayeredTemplates,
  readLegacyDesignTemplates,
  renderTemplatePreview,
  type CoverTemplate,
  type DesignSnapshot,
  type LayeredTemplate,
} from '@/cover'
import {
  base64Bytes,
  createOfficialTemplate,
  deleteCloudTemplate,
  errorMessage,
  fetchCloudTemplateDetail,
  fetchCloudTemplates,
  fetchCloudUserCapabilities,
  updateCloudTemplate,
  uploadTemplateThumbnail,
} from '@/cover/cloud/coverTemplateCloud'
import { currentUserKey, deleteOwnTemplate, loadOwnTemplateDetail, loadOwnTemplateSummaries, saveOwnTemplate } from '@/cover/library/ownTemplates'
import { firstDesignPicture, movePicturesToServer, pageAssetServices, pictureHolders, shrinkSnapshot, type TemplateAssetServices } from '@/cover/library/templateAssets'
import type { EditorInit } from '@/components/cover/editor/useDesignEditor'
import {
  boundSlotCount,
  canDelete,
  canPublish,
  cloudMatchOf,
  designedEntry,
  editorStart,
  fabricEntry,
  grantRights,
  isLocalEntry,
  openDecision,
  permissionRights,
  readRole,
  rewriteLayered,
  saveDescription,
  saveName,
  searchEntries,
  startRole,
  tabCounts,
  tabEntries,
  type DesignerTab,
  type ListEntry,
  type Rights,
  type Role,
} from './designerRules'

export const PUBLISH_TIMEOUT_MS = 45_000
const THUMBNAIL_LOAD_TIMEOUT_MS = 8000
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {}
/** The administrator account of this installation, compared at start. */
export const ADMIN_USER_ID = env.VORLANE_PUBLIC_ADMIN_USER_ID || ''

interface Options {
  emitImmersive: (open: boolean) => void
  /** The editor's 2× PNG, when an editor is open. */
  editorPng: () => string
  /** The open editor's unsaved changes, and how to record a state as saved. */
  editorChanges?: () => { unsaved: boolean; markSaved: () => void } | null
  services?: TemplateAssetServices
}

function storage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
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

async function confirmed(message: string, title: string, confirm: string): Promise<boolean> {
  try {
    await ElMessageBox.confirm(message, title, { confirmButtonText: confirm, cancelButtonText: '取消', type: 'warning' })
    return true
  } catch {
    return false
  }
}

/** Asks before an edited design is closed; only "放弃修改" lets it go. */
async function confirmedLeave(): Promise<boolean> {
  try {
    await ElMessageBox.confirm('当前设计还有未保存的修改，返回模板列表后这些修改将丢失。', '放弃未保存的修改？', {
      confirmButtonText: '放弃修改',
      cancelButtonText: '继续编辑',
      type: 'warning',
    })
    return true
  } catch {
    return false
  }
}

export function useCoverTemplateDesigner(options: Options) {
  const services = options.services ?? pageAssetServices
  const view = ref<'list' | 'designer'>('list')
  const tab = ref<DesignerTab>('all')
  const query = ref('')
  const own = shallowRef<CoverTemplate[]>([])
  const cloud = shallowRef<CoverTemplate[]>([])
  const layered = shallowRef<LayeredTemplate[]>([])
  const role = ref<Role>('user')
  const rights = ref<Rights>({ manage: false, administer: false })
  const copying = ref('')
  const publishing = ref('')

  // The designer view.
  const current = shallowRef<CoverTemplate | null>(null)
  const mode = ref<'official' | 'design'>('design')
  const templateName = ref('')
  const editorInit = shallowRef<EditorInit>({})
  const editorKey = ref(0)
  const loadingTemplate = ref(false)
  const loadingName = ref('')
  const saving = ref(false)

  const lists = computed(() => ({ own: own.value, cloud: cloud.value, layered: layered.value }))
  const counts = computed(() => tabCounts(lists.value))
  const entries = computed(() => searchEntries(tabEntries(tab.value, lists.value), query.value))
  const tabEmpty = computed(() => !tabEntries(tab.value, lists.value).length)

  // ---- lists ----

  function readLayered() {
    layered.value = readLayeredTemplates(storage()?.getItem(LAYERED_TEMPLATES_KEY))
  }

  async function loadCloud() {
    try {
      cloud.value = await fetchCloudTemplates({ refresh: true })
    } catch {
      cloud.value = []
    }
  }

  async function loadOwn() {
    const key = currentUserKey()
    if (!key) {
      own.value = []
      return
    }
    try {
      own.value = await loadOwnTemplateSummaries(key, '')
    } catch {
      own.value = []
    }
  }

  async function reloadAll() {
    readLayered()
    await Promise.all([loadCloud(), loadOwn()])
  }

  // ---- role ----

  async function determineRole() {
    const user = localConfigStore.user
    const token = localConfigStore.auth?.token || ''
    role.value = startRole(user, token, ADMIN_USER_ID)
    rights.value = grantRights(rights.value, role.value)
    if (token) {
      try {
        const { user: reported, capabilities } = await fetchCloudUserCapabilities()
        if (reported.role !== undefined) role.value = readRole(reported.role)
        rights.value = grantRights(rights.value, role.value, capabilities)
        const session = localConfigStore.user
        for (const [key, source] of [['role', 'role'], ['id', 'id'], ['username', 'username'], ['email', 'email']] as const) {
          const value = reported[source] ?? (key === 'id' ? reported._id : undefined)
          if (typeof value === 'string' && value) (session as Record<string, unknown>)[key] = value
        }
        void saveLocalConfig()
      } catch {
        // The page keeps the role it had.
      }
    }
    try {
      const info = await invoke<Record<string, unknown>>('admin_get_permission_info')
      if (info && typeof info === 'object') rights.value = permissionRights(rights.value, info)
    } catch {
      // Without the back end's word the rights stay as they are.
    }
  }

  // ---- migration of older saves ----

  async function migrate() {
    const store = storage()
    const raw = store?.getItem(LEGACY_DESIGN_TEMPLATES_KEY)
    if (!raw) return
    const key = currentUserKey()
    if (!key) return
    const now = Date.now()
    const templates = readLegacyDesignTemplates(raw).filter((template) => isSnapshotUsable(template.snapshot))
    let failed = 0
    for (const template of templates) {
      const createdAt = template.createdAt || template.updatedAt || now
      const updatedAt = template.updatedAt || template.createdAt || now
      try {
        await saveOwnTemplate({ ...template, createdAt, updatedAt }, key)
      } catch {
        failed++
      }
    }
    if (!failed) {
      store?.removeItem(LEGACY_DESIGN_TEMPLATES_KEY)
      if (templates.length) ElMessage.success(`Migrated ${templates.length} legacy templates to local database`)
    } else {
      ElMessage.warning(`Some legacy templates failed to migrate (${failed}/${templates.length}), will retry next launch`)
    }
    await loadOwn()
  }

  async function mount() {
    readLayered()
    await Promise.all([loadCloud(), loadOwn()])
    await migrate()
    await determineRole()
  }

  // ---- designs ----

  /** A template with its design: the cloud detail, the local one as it is, or the local detail. */
  async function fetchDesign(entry: ListEntry): Promise<CoverTemplate> {
    const template = entry.fabricTemplate!
    const match = cloudMatchOf(entry, cloud.value)
    if (match) {
      const detail = await fetchCloudTemplateDetail(match.id)
      cloud.value = cloud.value.map((item) => (item.id === match.id ? detail : item))
      return detail
    }
    if (isSnapshotUsable(template.snapshot)) return template
    const detail = await loadOwnTemplateDetail(template.id, currentUserKey(), '')
    own.value = own.value.map((item) => (item.id === template.id ? detail : item))
    return detail
  }

  async function preloadPictures(snapshot: DesignSnapshot) {
    let design: unknown = snapshot.json
    if (typeof design === 'string') {
      try {
        design = JSON.parse(design)
      } catch {
        return
      }
    }
    if (!design || typeof design !== 'object') return
    const addresses = [...new Set(pictureHolders(design as Record<string, unknown>).map((holder) => String(holder.src)).filter((src) => /^https?:\/\//i.test(src)))]
    await Promise.all(addresses.map((address) => services.loads(address, THUMBNAIL_LOAD_TIMEOUT_MS)))
  }

  function openEditor(template: CoverTemplate | null, nextMode: 'official' | 'design', name: string) {
    current.value = template
    mode.value = nextMode
    templateName.value = name
    editorInit.value = editorStart(template?.snapshot)
    editorKey.value++
    view.value = 'designer'
    options.emitImmersive(true)
  }

  async function open(entry: ListEntry) {
    const decision = openDecision(entry, lists.value, rights.value)
    if ('refused' in decision) {
      ElMessage.warning(decision.refused)
      return
    }
    loadingTemplate.value = true
    loadingName.value = entry.name
    view.value = 'designer'
    options.emitImmersive(true)
    try {
      const template = await fetchDesign(entry)
      if (!isSnapshotUsable(template.snapshot)) throw new Error('模板详情加载失败，请稍后重试')
      await preloadPictures(template.snapshot)
      openEditor(template, decision.mode, template.name || entry.name)
    } catch {
      ElMessage.error('模板详情加载失败，请稍后重试')
      view.value = 'list'
      options.emitImmersive(false)
    } finally {
      loadingTemplate.value = false
    }
  }

  function createNew(kind: 'design' | 'official') {
    if (kind === 'official' && !rights.value.manage) {
      ElMessage.warning('当前账号没有官网模板管理权限')
      return
    }
    openEditor(null, kind, kind === 'official' ? '新建官网模板' : '新建封面模板')
  }

  async function backToList() {
    if (options.editorChanges?.()?.unsaved && !(await confirmedLeave())) return
    view.value = 'list'
    options.emitImmersive(false)
    await reloadAll()
  }

  // ---- thumbnails ----

  /** The picture a thumbnail is made from: the drawing, else the preview, else the fallback, else the first picture. */
  async function thumbnailSource(snapshot: DesignSnapshot, fallback: string): Promise<string> {
    if (isSnapshotUsable(snapshot)) {
      try {
        return (await renderTemplatePreview(snapshot)).dataUrl
      } catch {
        // A drawing that fails (for example a tainted canvas) falls back below.
      }
    }
    return snapshot.preview || fallback || firstDesignPicture(snapshot.json)
  }

  async function uploadThumbnail(data: string, templateId: string): Promise<string> {
    if (!/^data:image\//i.test(data)) throw new Error('无法生成最新缩略图，请检查模板图片是否可以正常访问')
    const address = await uploadTemplateThumbnail(data, templateId)
    const loaded = await Promise.race([
      services.loads(address, THUMBNAIL_LOAD_TIMEOUT_MS + 1000).then((ok) => (ok ? 'ok' : 'failed')),
      new Promise<'timeout'>((resolve) => setTimeout(() => resolve('timeout'), THUMBNAIL_LOAD_TIMEOUT_MS)),
    ])
    if (loaded === 'timeout') throw new Error('上传后的图片加载超时')
    if (loaded === 'failed') throw new Error('上传后的图片无法加载')
    return address
  }

  /** The design moved to the server with a fresh preview drawn from it. */
  async function serverReady(snapshot: DesignSnapshot): Promise<DesignSnapshot> {
    const json = await movePicturesToServer(snapshot.json, services)
    const moved = { ...snapshot, json }
    try {
      moved.preview = (await renderTemplatePreview(moved)).dataUrl
    } catch {
      // The old preview stays.
    }
    return moved
  }

  // ---- save ----

  async function save(snapshot: DesignSnapshot) {
    if (saving.value) return
    const userKey = currentUserKey()
    if (!userKey) {
      ElMessage.error('请先登录后再保存模板')
      return
    }
    saving.value = true
    const changes = options.editorChanges?.()
    try {
      const png = options.editorPng()
      let preview = png || snapshot.preview
      if (!preview) preview = await thumbnailSource(snapshot, current.value?.snapshot.preview ?? '')
      const shrunk = await shrinkSnapshot({ ...snapshot, preview }, services)
      const slots = boundSlotCount(snapshot)
      const name = saveName(templateName.value, current.value?.name, slots)
      const description = saveDescription(slots)
      const now = Date.now()
      if (mode.value === 'official') {
        if (!rights.value.manage) throw new Error('当前账号没有官网模板管理权限')
        const ready = await serverReady(shrunk)
        const match = current.value ? cloudMatch(current.value) : undefined
        const id = match?.id || current.value?.id || newTemplateId('official', now)
        const thumbnail = await uploadThumbnail(png || ready.preview, id)
        const record: CoverTemplate = {
          id,
          name,
          tag: current.value?.tag || '官方推荐',
          description,
          snapshot: { ...ready, preview: thumbnail },
          createdAt: current.value?.createdAt || now,
          updatedAt: now,
          source: current.value?.source || 'official',
          officialRecommended: true,
          status: current.value?.status || 'enabled',
          sort: current.value?.sort ?? 0,
          cloudId: '',
          isContributed: false,
        }
        const reply = match ? await updateCloudTemplate({ ...record, id: match.id }) : await createOfficialTemplate(record)
        const saved: CoverTemplate = { ...record, ...reply, snapshot: record.snapshot, updatedAt: record.updatedAt, officialRecommended: true }
        cloud.value = cloud.value.some((item) => item.id === saved.id) ? cloud.value.map((item) => (item.id === saved.id ? saved : item)) : [...cloud.value, saved]
        current.value = saved
        void loadCloud()
        changes?.markSaved()
        ElMessage.success('官网模板已保存并同步到云端')
      } else {
        const local = current.value && own.value.some((item) => item.id === current.value!.id) ? current.value : null
        const record: CoverTemplate = {
          id: local?.id || newTemplateId('user', now),
          name,
          tag: '二维设计模板',
          description,
          snapshot: shrunk,
          createdAt: local?.createdAt || now,
          updatedAt: now,
          source: 'local',
          status: 'enabled',
          sort: 0,
          cloudId: '',
          isContributed: false,
        }
        await saveOwnTemplate(record, userKey)
        try {
          storage()?.setItem(DESIGN_DRAFT_KEY, JSON.stringify(shrunk))
        } catch {
          // A full storage keeps no draft; the library has the template.
        }
        own.value = own.value.some((item) => item.id === record.id) ? own.value.map((item) => (item.id === record.id ? record : item)) : [...own.value, record]
        current.value = record
        void loadOwn()
        changes?.markSaved()
        ElMessage.success('模板已保存到本地')
      }
    } catch (error) {
      ElMessage.error(`保存模板失败：${errorMessage(error) || '未知错误'}`)
    } finally {
      saving.value = false
    }
  }

  function cloudMatch(template: CoverTemplate): CoverTemplate | undefined {
    return cloudMatchOf(fabricEntry(template), cloud.value)
  }

  // ---- publish ----

  async function publish(entry: ListEntry) {
    if (publishing.value || !canPublish(entry, lists.value, rights.value)) return
    const ok = await confirmed(`确定将 "${entry.name}" 修改成官方模板？成功后会显示在官方推荐列表中。`, '修改成官方模板', '修改成官方模板')
    if (!ok) return
    const userKey = currentUserKey()
    if (!userKey) {
      ElMessage.error('请先登录后再修改官方模板')
      return
    }
    publishing.value = entry.id
    // Once the time is up nothing more is written to the server; a record
    // created just before still gets its cloud id recorded locally.
    let late = false
    try {
      await withTimeout(
        (async () => {
          const template = await fetchDesign(entry)
          const shrunk = await shrinkSnapshot(template.snapshot, services)
          const ready = await serverReady(shrunk)
          const now = Date.now()
          const id = newTemplateId('official', now)
          const thumbnail = await uploadThumbnail(await thumbnailSource(ready, ready.preview), id)
          const slots = boundSlotCount(ready)
          const record: CoverTemplate = {
            ...template,
            id,
            name: template.name,
            tag: template.tag || '官方推荐',
            description: slots > 0 ? saveDescription(slots) : template.description || '官方封面模板',
            snapshot: { ...ready, preview: thumbnail },
            source: 'official',
            cloudId: '',
            isContributed: false,
            officialRecommended: true,
            status: 'enabled',
            createdAt: now,
            updatedAt: now,
          }
          if (late) return
          const created = await createOfficialTemplate(record)
          cloud.value = [...cloud.value, { ...record, ...created, snapshot: record.snapshot }]
          // The own template records its official copy only once that exists.
          await saveOwnTemplate({ ...template, snapshot: shrunk, cloudId: created.id || id, isContributed: true, updatedAt: Date.now() }, userKey)
        })(),
        PUBLISH_TIMEOUT_MS,
        '修改成官方模板超时，请检查后端官方模板接口、素材上传接口或网络连接',
      ).catch((error) => {
        late = true
        throw error
      })
      tab.value = 'official'
      await Promise.all([loadCloud(), loadOwn()])
      ElMessage.success('已修改成官方模板')
    } catch (error) {
      ElMessage.error(`修改成官方模板失败：${errorMessage(error) || '未知错误'}`)
    } finally {
      publishing.value = ''
    }
  }

  // ---- copy ----

  async function copy(entry: ListEntry) {
    if (copying.value) return
    copying.value = entry.id
    try {
      const now = Date.now()
      if (entry.kind === 'designed') {
        const source = entry.designedTemplate!
        const store = storage()
        const raw = store?.getItem(LAYERED_TEMPLATES_KEY) ?? null
        store?.setItem(
          LAYERED_TEMPLATES_KEY,
          rewriteLayered(raw, (list) => {
            const original = list.find((item) => item.id === source.id) ?? { ...source }
            return [...list, { ...original, id: newTemplateId('designer', now), name: `${source.name} - 副本`, createdAt: now, updatedAt: now }]
          }),
        )
        readLayered()
        ElMessage.success('已复制模板')
        return
      }
      const userKey = currentUserKey()
      if (!userKey) throw new Error('请先登录后再使用模板')
      const template = await fetchDesign(entry)
      const snapshot = await shrinkSnapshot(template.snapshot, services)
      const duplicate: CoverTemplate = {
        id: newTemplateId('user', now),
        name: `${template.name || '封面模板'} - 复制`,
        tag: '复制模板',
        description: template.description || '复制的设计模板',
        snapshot,
        createdAt: now,
        updatedAt: now,
        source: 'local',
        status: 'enabled',
        sort: 0,
        cloudId: '',
        isContributed: false,
      }
      await saveOwnTemplate(duplicate, userKey)
      own.value = [...own.value, duplicate]
      openEditor(duplicate, 'design', duplicate.name)
      ElMessage.success('已复制模板，并打开复制后的内容')
    } catch (error) {
      ElMessage.error(`复制模板失败：${errorMessage(error) || '未知错误'}`)
    } finally {
      copying.value = ''
    }
  }

  // ---- delete ----

  async function remove(entry: ListEntry) {
    if (!canDelete(entry, lists.value, rights.value)) return
    if (entry.kind === 'designed') {
      if (!(await confirmed('删除后不会影响已经生成的封面图片，是否删除这个模板？', '删除设计模板', '删除'))) return
      const store = storage()
      store?.setItem(LAYERED_TEMPLATES_KEY, rewriteLayered(store.getItem(LAYERED_TEMPLATES_KEY), (list) => list.filter((item) => item.id !== entry.id)))
      readLayered()
      ElMessage.success('模板已删除')
      return
    }
    if (isLocalEntry(entry, own.value)) {
      const shadows = cloud.value.some((item) => item.id === entry.id)
      const ok = shadows
        ? await confirmed('删除后会移除这个模板的本地修改，并恢复显示系统/云端原始模板。是否继续？', '删除本地覆盖模板', '删除')
        : await confirmed('删除后不会影响已经生成的封面图片，是否删除这个模板？', '删除设计模板', '删除')
      if (!ok) return
      try {
        await deleteOwnTemplate(entry.id, currentUserKey())
        own.value = own.value.filter((item) => item.id !== entry.id)
        ElMessage.success(shadows ? '本地覆盖已删除，已恢复原始模板' : '模板已删除')
      } catch (error) {
        ElMessage.error(`删除模板失败：${errorMessage(error) || '未知错误'}`)
      }
      return
    }
    if (!(await confirmed('删除后云端模板列表将不再展示该模板，是否继续？', '删除云端模板', '删除'))) return
    try {
      const template = entry.fabricTemplate!
      const id = template.cloudId || template.id
      await deleteCloudTemplate(id)
      cloud.value = cloud.value.filter((item) => item.id !== id && item.cloudId !== id)
      ElMessage.success('云端模板已删除')
      void loadCloud()
    } catch (error) {
      ElMessage.error(`删除云端模板失败：${errorMessage(error) || '未知错误'}`)
    }
  }

  // ---- download ----

  async function downloadPicture() {
    try {
      const data = options.editorPng()
      if (!data) throw new Error('无法导出图片数据')
      const path = await dialog.save({ defaultPath: 'cover-design.png', filters: [{ name: 'PNG 图片', extensions: ['png'] }] })
      if (!path) return
      await fs.writeFile(path, base64Bytes(data))
      ElMessage.success('图片已保存到本地')
    } catch (error) {
      ElMessage.error(`下载图片失败：${errorMessage(error) || '未知错误'}`)
    }
  }

  return {
    view,
    tab,
    query,
    own,
    cloud,
    layered,
    role,
    rights,
    copying,
    publishing,
    current,
    mode,
    templateName,
    editorInit,
    editorKey,
    loadingTemplate,
    loadingName,
    saving,
    lists,
    counts,
    entries,
    tabEmpty,
    mount,
    reloadAll,
    open,
    createNew,
    backToList,
    save,
    publish,
    copy,
    remove,
    downloadPicture,
    canDelete: (entry: ListEntry) => canDelete(entry, lists.value, rights.value),
    canPublish: (entry: ListEntry) => canPublish(entry, lists.value, rights.value),
    designedEntry,
  }
}
