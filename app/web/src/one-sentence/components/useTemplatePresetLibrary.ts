// The template studio's state and its preset operations: the user's presets
// (presets.json with local-storage mirrors), the official ones on the server,
// the template being edited and its document.
import { cloneDeep } from 'lodash-es'
import { computed, reactive } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { dialog, fs } from '@/bridge/facilities'
import {
  DEFAULT_TEMPLATE_EDITOR, buildTemplateDocument, visualTemplate, type SlotName, type TemplateDocument, type TemplateDocumentLayer, type TemplateEditorSettings,
} from '../composition/templateLibrary'
import type { ComponentDefinition } from './componentDocument'
import {
  deleteOfficialPreset, fetchOfficialPresets, loadLocalPresets, mayManageOfficialTemplates, persistLocalPresets, saveOfficialPreset, type StudioFileStore,
} from './studioCatalog'
import {
  MAX_PRESETS, duplicatePreset, localDateTime, localPresetId, mergeImportedPresets, normalizeTemplatePresets, officialPresetId, presetStoreText, type TemplatePreset,
} from './templatePresets'

const FILTER = { name: 'Template Presets', extensions: ['json'] }
const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message) || fallback

/** A typed name, or null when the user cancelled or left it empty (then told so). */
async function askName(message: string, title: string, proposal: string) {
  try {
    const { value } = await ElMessageBox.prompt(message, title, { inputValue: proposal })
    const name = String(value ?? '').trim()
    if (!name) ElMessage.warning('请输入模板名称')
    return name || null
  } catch {
    return null
  }
}

/** The studio's state: the template being edited, its document and layers, and the preset lists. */
export function newTemplateStudioState() {
  return reactive({
    templateId: 'ai_beginner_interview',
    slots: [...visualTemplate('ai_beginner_interview').slots] as SlotName[],
    editor: { ...DEFAULT_TEMPLATE_EDITOR } as TemplateEditorSettings,
    document: buildTemplateDocument(visualTemplate('ai_beginner_interview')) as TemplateDocument,
    selectedLayerId: '',
    local: [] as TemplatePreset[],
    official: [] as TemplatePreset[],
    defaultPresetId: null as string | null,
    editingId: null as string | null,
    editingSource: null as 'local' | 'official' | null,
    canManageOfficial: false,
    saving: false,
    deleting: false,
    /** Whether the first load has shown its template; later loads keep what the user has open. */
    opened: false,
  })
}
export type TemplateStudioState = ReturnType<typeof newTemplateStudioState>

export function useTemplatePresetLibrary(store?: StudioFileStore, state: TemplateStudioState = newTemplateStudioState()) {
  const template = computed(() => visualTemplate(state.templateId))

  function showSystemTemplate(templateId = state.templateId) {
    state.templateId = templateId
    state.slots = [...visualTemplate(templateId).slots]
    state.editor = { ...DEFAULT_TEMPLATE_EDITOR }
    state.document = buildTemplateDocument(visualTemplate(templateId))
    state.editingId = state.editingSource = null
  }

  function apply(preset: TemplatePreset) {
    state.templateId = preset.templateId
    state.slots = [...preset.templateComponents]
    state.editor = { ...preset.templateEditor }
    state.document = preset.templateDocument
      ? (cloneDeep(preset.templateDocument) as unknown as TemplateDocument)
      : buildTemplateDocument(visualTemplate(preset.templateId), { activeSlots: preset.templateComponents, editor: preset.templateEditor })
    state.editingId = preset.id
    state.editingSource = preset.source
  }

  async function persist() {
    await persistLocalPresets(state.local, state.defaultPresetId, store)
  }

  async function load() {
    const stored = await loadLocalPresets(store)
    state.local = stored.presets
    state.defaultPresetId = stored.defaultPresetId
    state.official = await fetchOfficialPresets().catch(() => [])
    state.canManageOfficial = await mayManageOfficialTemplates()
    if (!state.editingId && !state.opened) {
      const match = state.official.find((preset) => preset.templateId === state.templateId) ?? state.official[0]
      if (match) apply(match)
    }
    state.opened = true
  }

  const snapshot = (id: string, name: string, source: 'local' | 'official', createdAt?: string): TemplatePreset => ({
    id, name, source, templateId: state.templateId, templateComponents: [...state.slots], templateEditor: { ...state.editor },
    templateDocument: cloneDeep(state.document) as unknown as Record<string, unknown>, createdAt: createdAt ?? localDateTime(), updatedAt: localDateTime(),
  })

  async function save(target: 'official' | 'local') {
    if (target === 'official' && state.canManageOfficial) {
      const editing = state.editingSource === 'official' ? state.official.find((preset) => preset.id === state.editingId) : undefined
      const name = editing?.name ?? (await askName('请输入新官方模板名称', '新建官方模板', `${template.value.label} 副本`))
      if (!name) return
      state.saving = true
      try {
        const stored = await saveOfficialPreset(snapshot(editing?.id ?? officialPresetId(), name, 'official', editing?.createdAt))
        state.official = [stored, ...state.official.filter((preset) => preset.id !== stored.id)]
        state.editingId = stored.id
        state.editingSource = 'official'
        ElMessage.success(`官方模板「${stored.name}」已保存到云端`)
      } catch (error) {
        ElMessage.error(errorText(error, '官方模板保存失败'))
      } finally {
        state.saving = false
      }
      return
    }
    const editing = state.editingSource === 'local' ? state.local.find((preset) => preset.id === state.editingId) : undefined
    if (editing) {
      state.local = state.local.map((preset) => (preset.id === editing.id ? snapshot(editing.id, editing.name, 'local', editing.createdAt) : preset))
      await persist()
      return void ElMessage.success(`已保存「${editing.name}」到本地`)
    }
    const name = await askName('请输入本地模板名称', '保存本地模板', `${template.value.label}（我的）`)
    if (!name) return
    const preset = snapshot(localPresetId(), name, 'local')
    state.local = [preset, ...state.local].slice(0, MAX_PRESETS)
    state.editingId = preset.id
    state.editingSource = 'local'
    await persist()
    ElMessage.success(`已保存「${name}」到本地模板`)
  }

  async function rename(preset: TemplatePreset) {
    try {
      const { value } = await ElMessageBox.prompt('', '重命名预设', { inputValue: preset.name })
      const name = String(value ?? '').trim()
      if (!name || name === preset.name) return
      state.local = state.local.map((entry) => (entry.id === preset.id ? { ...entry, name, updatedAt: localDateTime() } : entry))
      await persist()
      ElMessage.success('预设已重命名')
    } catch {
      // Cancelled.
    }
  }

  async function duplicate(preset: TemplatePreset) {
    state.local = duplicatePreset(state.local, preset)
    await persist()
    ElMessage.success('已复制模板预设')
  }

  async function setDefault(id: string | null) {
    state.defaultPresetId = id
    await persist()
    ElMessage.success(id ? '已设为默认模板预设' : '已取消默认模板预设')
  }

  async function deleteLocal(preset: TemplatePreset) {
    try {
      await ElMessageBox.confirm(`确定删除我的模板「${preset.name}」吗？删除后不会影响已经生成的视频。`)
    } catch {
      return
    }
    state.local = state.local.filter((entry) => entry.id !== preset.id)
    if (state.defaultPresetId === preset.id) state.defaultPresetId = null
    if (state.editingId === preset.id) state.editingId = state.editingSource = null
    await persist()
    ElMessage.success(`我的模板「${preset.name}」已删除`)
  }

  async function deleteOfficial(preset: TemplatePreset | null) {
    if (!state.canManageOfficial) return
    if (!preset) return void ElMessage.warning('请先选择要删除的云端模板')
    try {
      await ElMessageBox.confirm(`确定删除云端模板「${preset.name}」吗？删除后将恢复同类型的内置模板。`)
    } catch {
      return
    }
    state.deleting = true
    try {
      await deleteOfficialPreset(preset.id)
      state.official = state.official.filter((entry) => entry.id !== preset.id)
      if (state.editingId === preset.id) {
        if (state.official[0]) apply(state.official[0])
        else showSystemTemplate(preset.templateId)
      }
      ElMessage.success(`云端模板「${preset.name}」已删除`)
    } catch (error) {
      ElMessage.error(errorText(error, '云端模板删除失败'))
    } finally {
      state.deleting = false
    }
  }

  async function exportPresets() {
    if (!state.local.length) return void ElMessage.warning('还没有可导出的模板预设')
    try {
      const target = await dialog.save({ defaultPath: 'one-sentence-video-template-presets.json', filters: [FILTER] })
      if (!target) return
      await fs.writeTextFile(target, presetStoreText(state.local, state.defaultPresetId))
      ElMessage.success('模板预设已导出')
    } catch {
      ElMessage.error('导出模板预设失败')
    }
  }

  async function importPresets(file?: string) {
    try {
      const picked = file ?? (await dialog.open({ filters: [FILTER] }))
      const path = Array.isArray(picked) ? picked[0] : picked
      if (!path) return
      const text = await fs.readTextFile(path)
      const imported = normalizeTemplatePresets(text).map((preset) => ({ ...preset, source: 'local' as const }))
      if (!imported.length) return void ElMessage.warning('没有识别到有效模板预设')
      const raw = JSON.parse(text) as { defaultPresetId?: unknown }
      const merged = mergeImportedPresets(state.local, imported, raw?.defaultPresetId)
      state.local = merged.presets
      if (merged.defaultPresetId) state.defaultPresetId = merged.defaultPresetId
      await persist()
      ElMessage.success(`已导入 ${Math.min(imported.length, MAX_PRESETS)} 个模板预设`)
    } catch {
      ElMessage.error('导入失败，请检查 JSON 文件')
    }
  }

  function patchLayer({ layerId, patch }: { layerId: string; patch: Record<string, unknown> }) {
    const layer = state.document.layers.find((entry) => entry.id === layerId)
    if (layer) Object.assign(layer, cloneDeep(patch))
  }

  /** A component placed on the template as a layer of its own. */
  function addComponent({ component, rect }: { component: ComponentDefinition; rect: { x: number; y: number; width: number; height: number } }) {
    const top = state.document.layers.reduce((max, layer) => Math.max(max, Number(layer.style?.zIndex) || 0), 0)
    const layer: TemplateDocumentLayer = {
      id: `component_${component.kind}_${Date.now().toString(36)}`, type: component.kind, name: component.name, component: component.name,
      visible: true, locked: false, rect: { ...rect }, style: { zIndex: top + 1, opacity: 1 },
      bindings: Object.fromEntries(component.fields.map((field) => [field.key, { source: field.source, path: field.path, mode: field.mode ?? 'timeline', fallback: field.sample }])),
      animation: { in: component.animations.enter, out: component.animations.exit, duration: component.animations.duration }, timing: { start: 0, end: 6 },
      componentDefinitionId: component.id, componentDefinitionName: component.name, componentDefinitionKind: component.kind,
      componentDefinitionSource: component.source, componentDefinitionVersion: component.version, componentDesignElements: cloneDeep(component.designElements),
      componentCustomCss: component.customCss,
    }
    state.document.layers.push(layer)
    state.selectedLayerId = layer.id
  }

  return { state, template, load, apply, showSystemTemplate, save, rename, duplicate, setDefault, deleteLocal, deleteOfficial, exportPresets, importPresets, patchLayer, addComponent }
}
