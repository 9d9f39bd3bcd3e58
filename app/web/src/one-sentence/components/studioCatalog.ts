// Where the studios' components and presets live: the server's official
// catalogs, the user's role, the built-in components, the base-node palette,
// and the local lists (application-data file plus a local-storage mirror).
import { invoke, isShellAvailable } from '@/bridge'
import { apiBaseUrl, authHeaders, localConfigStore } from '@/config/localConfig'
import {
  MAX_LOCAL_COMPONENTS, localComponentFileText, normalizeComponentDocument, readLocalComponentFile, withGeneratedElements,
  type ComponentDefinition, type ComponentField, type DesignElement,
} from './componentDocument'
import { MAX_PRESETS, normalizeTemplatePresets, presetStoreText, type TemplatePreset } from './templatePresets'

export const COMPONENTS_MIRROR_KEY = 'one-sentence-video-components-v1'
export const PRESETS_MIRROR_KEY = 'one-sentence-video-template-presets-v1'
export const DEFAULT_PRESET_KEY = 'one-sentence-video-default-template-preset-v1'
export const COMPONENTS_UPDATED_EVENT = 'one-sentence-components-updated'
export const COMPONENTS_FILE = 'one-sentence-video/component-templates/components.json'
export const PRESETS_FILE = 'one-sentence-video/template-presets/presets.json'

/** The application-data files of the studios; the page supplies the back-end route. */
export interface StudioFileStore {
  path(name: string): string
  exists(name: string): Promise<boolean>
  read(name: string): Promise<string>
  /** Creates the folders on first use. */
  write(name: string, text: string): Promise<void>
}

type Json = Record<string, unknown>
const isObject = (value: unknown): value is Json => !!value && typeof value === 'object' && !Array.isArray(value)

const LIBRARIES: Record<string, string> = { [COMPONENTS_FILE]: 'components', [PRESETS_FILE]: 'presets' }
const knownPaths = new Map<string, string>()

function libraryOf(name: string): string {
  const library = LIBRARIES[name]
  if (!library) throw new Error(`Unsupported studio library: ${name}`)
  return library
}

async function readLibrary(name: string): Promise<{ exists: boolean; text: string }> {
  const reply = await invoke<{ path?: string; exists?: boolean; text?: string | null }>('read_one_sentence_studio_library_local', { library: libraryOf(name) })
  if (reply?.path) knownPaths.set(name, reply.path)
  return { exists: reply?.exists === true, text: typeof reply?.text === 'string' ? reply.text : '' }
}

/**
 * The studios' files in the application data folder, through the back end's
 * library commands; none outside the desktop shell, where the local-storage
 * mirrors are all there is.
 */
export function studioLibraryFiles(): StudioFileStore | undefined {
  if (!isShellAvailable()) return undefined
  return {
    path: (name) => knownPaths.get(name) ?? name,
    exists: async (name) => (await readLibrary(name)).exists,
    read: async (name) => {
      const { exists, text } = await readLibrary(name)
      if (!exists) throw new Error(`Studio library not found: ${name}`)
      return text
    },
    write: async (name, text) => {
      const reply = await invoke<{ path?: string }>('write_one_sentence_studio_library_local', { library: libraryOf(name), text })
      if (reply?.path) knownPaths.set(name, reply.path)
    },
  }
}

async function request(path: string, fallbackMessage: (status: number) => string, init: RequestInit = {}) {
  const response = await fetch(`${apiBaseUrl}${path}`, { cache: 'no-store', ...init })
  let body: unknown = null
  try {
    body = await response.json()
  } catch {
    body = null
  }
  const message = isObject(body) && typeof body.message === 'string' && body.message ? body.message : ''
  if (!response.ok || (isObject(body) && body.success === false)) throw new Error(message || fallbackMessage(response.status))
  return isObject(body) && 'data' in body ? body.data : body
}

const componentError = (status: number) => `组合组件请求失败：HTTP ${status}`
const jsonInit = (method: string, body?: unknown): RequestInit => ({
  method, headers: { 'Content-Type': 'application/json', ...authHeaders() }, ...(body === undefined ? {} : { body: JSON.stringify(body) }),
})

export async function fetchOfficialComponents(): Promise<ComponentDefinition[]> {
  const data = await request(`/one-sentence-video/components/official?_=${Date.now()}`, componentError, { headers: authHeaders() })
  const list = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.components) ? data.components : []
  const result: ComponentDefinition[] = []
  for (const entry of list) {
    try {
      result.push({ ...normalizeComponentDocument(entry), source: 'official' })
    } catch {
      // An unusable catalog entry is left out; the others stay usable.
    }
  }
  return result
}

export interface BaseNode { id: string; group: string; name: string; desc: string; elements: Partial<DesignElement>[]; fields: ComponentField[] }

export async function fetchServerBaseNodes(): Promise<BaseNode[]> {
  const data = await request(`/one-sentence-video/components/base?_=${Date.now()}`, (status) => `基础组件请求失败：HTTP ${status}`, { headers: authHeaders() })
  const list = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.presets) ? data.presets : isObject(data) && Array.isArray(data.components) ? data.components : []
  return list.flatMap((entry): BaseNode[] => {
    if (!isObject(entry)) return []
    const elements = (Array.isArray(entry.elements) ? entry.elements : isObject(entry.element) ? [entry.element] : []).filter(isObject)
    const fields = (Array.isArray(entry.fields) ? entry.fields : isObject(entry.field) ? [entry.field] : []).filter(isObject) as unknown as ComponentField[]
    if (typeof entry.id !== 'string' || typeof entry.group !== 'string' || typeof entry.name !== 'string' || !elements.length) return []
    return [{ id: entry.id, group: entry.group, name: entry.name, desc: typeof entry.desc === 'string' ? entry.desc : '云端基础组件', elements, fields }]
  })
}

export async function saveOfficialComponent(component: ComponentDefinition): Promise<ComponentDefinition> {
  const data = await request(`/admin/one-sentence-video/components/official/${encodeURIComponent(component.id)}`, componentError, jsonInit('PUT', { ...component, source: 'official' }))
  return { ...normalizeComponentDocument(isObject(data) ? data : { ...component }), source: 'official' }
}

export async function deleteOfficialComponent(id: string) {
  await request(`/admin/one-sentence-video/components/official/${encodeURIComponent(id)}`, componentError, jsonInit('DELETE'))
}

const templateError = (status: number) => `官方模板请求失败：HTTP ${status}`

export async function fetchOfficialPresets(): Promise<TemplatePreset[]> {
  const data = await request(`/one-sentence-video/templates/official?_=${Date.now()}`, templateError)
  const list = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.presets) ? data.presets : []
  return normalizeTemplatePresets(list).map((preset) => ({ ...preset, source: 'official' as const }))
}

export async function saveOfficialPreset(preset: TemplatePreset): Promise<TemplatePreset> {
  const data = await request(`/admin/one-sentence-video/templates/official/${encodeURIComponent(preset.id)}`, templateError, jsonInit('PUT', { ...preset, source: 'official' }))
  const [stored] = normalizeTemplatePresets(data)
  if (!stored) throw new Error('服务器返回的官方模板无效')
  return { ...stored, source: 'official' }
}

export async function deleteOfficialPreset(id: string) {
  await request(`/admin/one-sentence-video/templates/official/${encodeURIComponent(id)}`, templateError, jsonInit('DELETE'))
}

export interface StudioRole { role: 'admin' | 'designer' | 'user'; canManageComponents: boolean; canManageTemplates: boolean }

/** The server's view of the signed-in user; any failure counts as a plain user. */
export async function fetchStudioRole(): Promise<StudioRole> {
  try {
    const data = await request('/auth/me', (status) => `HTTP ${status}`, { headers: authHeaders() })
    const user = isObject(data) && isObject(data.user) ? data.user : {}
    const capabilities = isObject(data) && isObject(data.capabilities) ? data.capabilities : {}
    const role = user.role === 'admin' || user.role === 'designer' ? user.role : 'user'
    return {
      role,
      canManageComponents: role === 'admin' || capabilities.can_admin_official_video_components === true,
      canManageTemplates: role === 'admin' || capabilities.can_admin_official_video_templates === true,
    }
  } catch {
    return { role: 'user', canManageComponents: false, canManageTemplates: false }
  }
}

/** Managing official templates: the server's answer with a login, the stored user's role when that fails, never without a token. */
export async function mayManageOfficialTemplates(): Promise<boolean> {
  if (!localConfigStore.auth.token) return false
  try {
    const data = await request('/auth/me', (status) => `HTTP ${status}`, { headers: authHeaders() })
    const user = isObject(data) && isObject(data.user) ? data.user : {}
    const capabilities = isObject(data) && isObject(data.capabilities) ? data.capabilities : {}
    return user.role === 'admin' || capabilities.can_admin_official_video_templates === true
  } catch {
    return localConfigStore.user?.role === 'admin'
  }
}

export const announceComponentsChanged = () => window.dispatchEvent(new Event(COMPONENTS_UPDATED_EVENT))

function readMirror(key: string): unknown {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null')
  } catch {
    return null
  }
}

function mirrorComponents(): ComponentDefinition[] {
  const list = readMirror(COMPONENTS_MIRROR_KEY)
  return Array.isArray(list) ? readLocalComponentFile(JSON.stringify({ components: list })) : []
}

export async function loadLocalComponents(store?: StudioFileStore) {
  const mirror = mirrorComponents()
  if (!store) return { components: mirror, filePath: '', migrated: false }
  // The store learns where its file lies from its first answer.
  const filePath = () => store.path(COMPONENTS_FILE)
  try {
    if (await store.exists(COMPONENTS_FILE)) {
      const components = readLocalComponentFile(await store.read(COMPONENTS_FILE))
      localStorage.setItem(COMPONENTS_MIRROR_KEY, JSON.stringify(components))
      return { components, filePath: filePath(), migrated: false }
    }
    if (mirror.length) await store.write(COMPONENTS_FILE, localComponentFileText(mirror))
    return { components: mirror, filePath: filePath(), migrated: mirror.length > 0 }
  } catch {
    return { components: mirror, filePath: filePath(), migrated: false }
  }
}

export async function saveLocalComponents(list: ComponentDefinition[], store?: StudioFileStore) {
  const components = list.slice(0, MAX_LOCAL_COMPONENTS).map((entry) => ({ ...entry, source: 'local' as const }))
  localStorage.setItem(COMPONENTS_MIRROR_KEY, JSON.stringify(components))
  if (!store) return { persisted: false, fallbackToLocalStorage: true, error: '没有本地文件通道' }
  try {
    await store.write(COMPONENTS_FILE, localComponentFileText(components))
    return { persisted: true, fallbackToLocalStorage: false, error: '' }
  } catch (error) {
    return { persisted: false, fallbackToLocalStorage: true, error: error instanceof Error ? error.message : String(error) }
  }
}

export async function loadLocalPresets(store?: StudioFileStore) {
  const mirrorPresets = normalizeTemplatePresets(readMirror(PRESETS_MIRROR_KEY) ?? []).slice(0, MAX_PRESETS)
  const mirrorDefault = localStorage.getItem(DEFAULT_PRESET_KEY)
  try {
    if (store && (await store.exists(PRESETS_FILE))) {
      const document = JSON.parse(await store.read(PRESETS_FILE)) as Json
      const presets = normalizeTemplatePresets(document).slice(0, MAX_PRESETS)
      return { presets, defaultPresetId: typeof document.defaultPresetId === 'string' ? document.defaultPresetId : mirrorDefault }
    }
    if (store && mirrorPresets.length) await store.write(PRESETS_FILE, presetStoreText(mirrorPresets, mirrorDefault))
  } catch {
    // The mirrors stay authoritative when the file cannot be read.
  }
  return { presets: mirrorPresets, defaultPresetId: mirrorDefault }
}

export async function persistLocalPresets(presets: TemplatePreset[], defaultPresetId: string | null, store?: StudioFileStore) {
  localStorage.setItem(PRESETS_MIRROR_KEY, JSON.stringify(presets.slice(0, MAX_PRESETS)))
  if (defaultPresetId) localStorage.setItem(DEFAULT_PRESET_KEY, defaultPresetId)
  else localStorage.removeItem(DEFAULT_PRESET_KEY)
  try {
    await store?.write(PRESETS_FILE, presetStoreText(presets, defaultPresetId))
  } catch {
    // A failing file write leaves the mirrors, which the next load reads.
  }
}

// ---- built-in components and the base-node palette ----

const field = (key: string, label: string, source: ComponentField['source'], path: string, sample: string, mode: 'fixed' | 'timeline' = 'timeline'): ComponentField => ({ key, label, source, path, sample, mode })
const T = {
  topic: field('topic', '方案标题', 'project', 'topic', '一句话讲清楚 AI 剪辑', 'fixed'),
  documentSubtitle: field('documentSubtitle', '方案副标题', 'project', 'documentSubtitle', '三步做出爆款短视频', 'fixed'),
  title: field('title', '镜头标题', 'shot', 'title', '第一步：找准痛点'),
  subtitle: field('subtitle', '镜头副标题', 'shot', 'subtitle', '别让观众三秒划走'),
  voiceover: field('voiceover', '口播文案', 'shot', 'voiceover', '先说结论，再讲方法'),
  task: field('task', '分镜内容', 'shot', 'task', '展示前后对比'),
  index: field('index', '镜头序号', 'shot', 'index', '01'),
  text: field('text', '字幕', 'subtitleSegment', 'text', '这一句就是重点'),
  visualTitle: field('visualTitle', '画面标题', 'computed', 'visualTitle', '核心方法'),
  visualSubline: field('visualSubline', '画面说明', 'computed', 'visualSubline', '用结构换取注意力'),
  visualCards: field('visualCards', '分类卡组', 'computed', 'visualCards', '选题 · 脚本 · 剪辑'),
  visualItems: field('visualItems', '内容', 'computed', 'visualItems', '1. 抓痛点\n2. 给方法\n3. 留钩子'),
  progressLabel: field('progressLabel', '进度标签', 'computed', 'progressLabel', '00:12 / 00:45'),
  shotProgress: field('shotProgress', '镜头进度', 'computed', 'shotProgress', '2/5'),
}

const builtin = (id: string, name: string, kind: ComponentDefinition['kind'], category: string, fields: ComponentField[]): ComponentDefinition =>
  withGeneratedElements({
    ...normalizeComponentDocument({ id, name, kind, category, description: `${category}内置组件`, source: 'builtin', fields, elements: [{ kind: 'text' }] }),
    designElements: [],
    sampleData: Object.fromEntries(fields.map((entry) => [entry.key, entry.sample ?? ''])),
  })

export const BUILTIN_COMPONENTS: ComponentDefinition[] = [
  builtin('viral_title_dedad_help', '爆款标题包装', 'viral_title', '标题包装', [T.topic, T.title, T.subtitle]),
  builtin('keyword_subtitle_cloud', '关键词字幕', 'subtitle', '字幕', [T.text]),
  builtin('visual_script_card', 'Visual Script 卡片', 'visual_script', 'Visual Script', [T.visualTitle, T.visualSubline, T.visualCards]),
  builtin('bottom_subtitle_bar', '底部字幕条', 'subtitle', '字幕', [T.text]),
  builtin('glass_hud_panel', '透明 HUD 面板', 'glass_hud', '透明 HUD', [T.visualTitle, T.visualSubline, T.shotProgress]),
  builtin('shot_card_panel', '分镜卡片', 'shot_card', '分镜卡片', [T.title, T.voiceover, T.task]),
  builtin('caption_progress_line', '进度线', 'progress_line', '进度线', [T.shotProgress, T.progressLabel]),
  builtin('ending_thanks_follow', '结尾关注', 'viral_title', '标题包装', [T.topic, T.documentSubtitle]),
  builtin('chapter_hero_title_card', '章节标题卡', 'shot_card', '分镜卡片', [T.title, T.subtitle]),
]

/** Built-ins replaced by the official component with their id, then the other official ones. */
export function componentLibrary(official: ComponentDefinition[]) {
  const byId = new Map(official.map((entry) => [entry.id, entry]))
  const builtIns = BUILTIN_COMPONENTS.map((entry) => byId.get(entry.id) ?? entry)
  return [...builtIns, ...official.filter((entry) => !BUILTIN_COMPONENTS.some((builtinEntry) => builtinEntry.id === entry.id))]
}

export const BASE_GROUP_LABELS: Record<string, string> = {
  title: '文本字段', number: '序号类', body: '正文类', category: '分类类', data: '数据类', subtitle: '字幕类', graphic: '图形类', media: '媒体类', component: '组合类',
}

const textNode = (id: string, group: string, name: string, bound: ComponentField, extra: Partial<DesignElement> = {}): BaseNode => ({
  id, group, name, desc: `绑定 ${bound.label}`, fields: [bound],
  elements: [{ kind: 'text', name, width: 420, height: 64, fontSize: 36, text: bound.sample, bindingKey: bound.key, ...extra }],
})
const shapeNode = (id: string, name: string, element: Partial<DesignElement>, group = 'graphic'): BaseNode => ({ id, group, name, desc: name, fields: [], elements: [{ name, ...element }] })

export const LOCAL_BASE_NODES: BaseNode[] = [
  textNode('project_main_title', 'title', '方案标题', T.topic, { role: 'main_title', fontSize: 56, width: 620 }),
  textNode('project_subtitle', 'title', '方案副标题', T.documentSubtitle),
  textNode('content_main_title', 'title', '画面标题', T.visualTitle, { role: 'main_title', fontSize: 52 }),
  textNode('content_subtitle', 'title', '画面说明', T.visualSubline),
  textNode('accent_text', 'title', '高亮标题', T.visualTitle, { role: 'accent_text', color: '#FFD84D' }),
  textNode('shot_title_text', 'title', '镜头标题', T.title),
  textNode('shot_subtitle_text', 'title', '镜头副标题', T.subtitle),
  textNode('shot_content_block', 'body', '分镜内容', T.task, { height: 110 }),
  textNode('content_items_block', 'body', '内容', T.visualItems, { width: 760, height: 110 }),
  textNode('shot_number_badge', 'number', '镜头序号', T.index, { width: 96, height: 96, background: '#FFD84D', color: '#0F172A', borderRadius: 48 }),
  textNode('section_number_label', 'number', '段落序号', T.index, { role: 'label', width: 120 }),
  textNode('caption_text', 'subtitle', '底部字幕', T.text, { width: 900 }),
  textNode('body_text_block', 'body', '口播文案', T.voiceover, { height: 110 }),
  textNode('category_chip_list', 'category', '分类卡组', T.visualCards, { background: 'rgba(255,255,255,.12)', borderRadius: 24 }),
  textNode('dynamic_category_cards', 'category', '动态分类卡组', T.visualCards, { background: 'rgba(55,232,213,.16)', borderRadius: 16, animation: 'pop' }),
  {
    id: 'metric_value_card', group: 'data', name: '数据指标卡', desc: '两行数据', fields: [T.progressLabel, T.shotProgress],
    elements: [
      { kind: 'text', name: '指标标签', width: 260, height: 40, fontSize: 24, text: T.progressLabel.sample, bindingKey: 'progressLabel', role: 'label' },
      { kind: 'text', name: '指标数值', y: 44, width: 260, height: 72, fontSize: 56, text: T.shotProgress.sample, bindingKey: 'shotProgress', role: 'accent_text', color: '#FFD84D' },
    ],
  },
  {
    id: 'subtitle_rhythm_strip', group: 'subtitle', name: '字幕节奏条', desc: '字幕与进度', fields: [T.text, T.progressLabel],
    elements: [
      { kind: 'shape', name: '节奏底板', width: 900, height: 96, background: 'rgba(15,23,42,.72)', borderRadius: 16 },
      { kind: 'text', name: '节奏字幕', x: 24, y: 16, width: 640, height: 64, fontSize: 36, text: T.text.sample, bindingKey: 'text' },
      { kind: 'text', name: '节奏进度', x: 680, y: 28, width: 200, height: 40, fontSize: 22, text: T.progressLabel.sample, bindingKey: 'progressLabel', role: 'label' },
    ],
  },
  shapeNode('basic_rectangle', '长方形', { kind: 'shape', width: 320, height: 160, background: '#37E8D5' }),
  shapeNode('basic_square', '正方形', { kind: 'shape', width: 200, height: 200, background: '#FFD84D' }),
  shapeNode('basic_circle', '圆形', { kind: 'shape', width: 200, height: 200, background: '#45A3FF', borderRadius: 100 }),
  shapeNode('basic_triangle', '三角形', { kind: 'shape', width: 200, height: 180, background: '#FF6B6B', className: 'shape-triangle' }),
  shapeNode('glass_panel', '透明信息板', { kind: 'shape', width: 520, height: 300, background: 'rgba(255,255,255,.10)', border: '1px solid rgba(255,255,255,.24)', borderRadius: 20 }),
  shapeNode('icon_badge', '图标徽标', { kind: 'icon', width: 72, height: 72, icon: 'star', color: '#FFD84D' }),
  shapeNode('progress_shape', '进度线条', { kind: 'shape', width: 900, height: 8, background: '#37E8D5', borderRadius: 4, animation: 'progress_grow' }),
  shapeNode('image_placeholder', '图片占位', { kind: 'image', width: 360, height: 240, src: '', background: 'rgba(255,255,255,.08)' }, 'media'),
]

/** The elements a palette node adds, ids and stacking continuing after the existing ones, offset to the drop point. */
export function elementsFromNode(node: BaseNode, existing: DesignElement[], at = { x: 80, y: 80 }, now = Date.now()): DesignElement[] {
  const top = existing.reduce((max, element) => Math.max(max, element.zIndex), 0)
  const doc = normalizeComponentDocument({ elements: node.elements.map((element) => ({ ...element, x: (element.x ?? 0) + at.x, y: (element.y ?? 0) + at.y })) })
  return doc.designElements.map((element, n) => ({ ...element, id: `element_${now.toString(36)}_${n}`, zIndex: top + n + 1 }))
}

/** The fields a template layer may bind to, grouped for the inspector's picker. */
export const BINDING_FIELD_GROUPS: { label: string; fields: ComponentField[] }[] = [
  { label: '项目字段', fields: [T.topic, T.documentSubtitle] },
  { label: '当前镜头', fields: [T.title, T.subtitle, T.voiceover, T.task, T.index] },
  { label: '字幕时间轴', fields: [T.text] },
  { label: '画面计算', fields: [T.visualTitle, T.visualSubline, T.visualCards, T.visualItems, T.progressLabel, T.shotProgress] },
]

/** The "推荐" tab: the first built-in of each kind (or the official one with its id), then the other official and the local components. */
export function recommendedComponents(official: ComponentDefinition[], local: ComponentDefinition[]) {
  const library = componentLibrary(official)
  const firsts = ['viral_title', 'visual_script', 'glass_hud', 'shot_card', 'subtitle', 'progress_line'].flatMap((kind) => {
    const found = BUILTIN_COMPONENTS.find((entry) => entry.kind === kind)
    return found ? [library.find((entry) => entry.id === found.id)!] : []
  })
  const others = official.filter((entry) => !firsts.some((first) => first.id === entry.id))
  return [...firsts, ...others, ...local]
}

/** The sample plan the studios preview bound texts with. */
export const SAMPLE_PLAN: Record<string, Record<string, unknown>> = Object.values(T).reduce<Record<string, Record<string, unknown>>>((plan, entry) => {
  ;(plan[entry.source] ??= {})[entry.path] = entry.sample
  return plan
}, {})
