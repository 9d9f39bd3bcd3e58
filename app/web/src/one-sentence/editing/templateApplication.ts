// How the studio page chooses and applies its visual template: the
// recommendation from the sentence, official and local presets as visual
// variants, blank templates, slots, edits of the template document, and the
// check that the built composition still shows the template as designed.
// Every operation works on one `TemplateState` object (the page keeps it
// reactive) and answers whether the dynamic preview should be regenerated.
import { cloneDeep } from 'lodash-es'
import {
  DEFAULT_TEMPLATE_EDITOR, REFERENCE_CANVAS, SLOT_LAYERS, SLOTS, VISUAL_TEMPLATES, buildTemplateDocument, componentTemplateProperties, fitBox, fitTemplateDocument,
  mergeTemplateDocument, patchTemplateLayer,
  type LibraryComponent, type SlotName, type TemplateDocument, type TemplateDocumentLayer, type TemplateEditorSettings, type VisualTemplate,
} from '@/one-sentence/composition/templateLibrary'
import type { TemplatePreset } from '@/one-sentence/components/templatePresets'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { isManualComposition } from '@/one-sentence/composition/builders'

export type PresetSource = 'local' | 'official' | 'system'

export interface VisualVariant extends VisualTemplate {
  presetId: string
  source: 'official' | 'local'
  sourceLabel: '官网模板' | '我的模板'
  desc: string
  components: SlotName[]
}

export interface TemplateState {
  /** The template used while no variant is selected (the card template's). */
  templateId: string
  editor: TemplateEditorSettings
  activeSlots: SlotName[]
  override: TemplateDocument | null
  selectedLayerId: string
  reason: string
  confidence: number
  chosenByHand: boolean
  variants: VisualVariant[]
  officialIds: string[]
  selectedVariant: number
  editingPresetId: string | null
  editingSource: PresetSource
}

/** What an operation asks of the page afterwards. */
export interface TemplateOutcome {
  ok: boolean
  message?: string
  notice?: string
  /** Regenerate the dynamic preview when one is present. */
  refresh?: boolean
}

export function createTemplateState(templateId = 'tech_glass'): TemplateState {
  const template = VISUAL_TEMPLATES.find((item) => item.id === templateId) ?? VISUAL_TEMPLATES[0]
  return {
    templateId: template.id, editor: { ...DEFAULT_TEMPLATE_EDITOR }, activeSlots: [...template.slots], override: null, selectedLayerId: '',
    reason: '', confidence: 0, chosenByHand: false, variants: [], officialIds: [], selectedVariant: 0, editingPresetId: null, editingSource: 'system',
  }
}

const inSlotOrder = (slots: Iterable<string>) => {
  const set = new Set(slots)
  return SLOTS.filter((slot) => set.has(slot))
}
const templateOf = (id: string) => VISUAL_TEMPLATES.find((item) => item.id === id)

/** The template the page draws: the selected variant, else the card template's. */
export function activeTemplate(state: TemplateState): VisualTemplate | VisualVariant {
  return state.variants[state.selectedVariant] ?? templateOf(state.templateId) ?? VISUAL_TEMPLATES[0]
}

/** The document the composition is built from: the override, else the template's own. */
export function activeDocument(state: TemplateState): TemplateDocument {
  return state.override ?? buildTemplateDocument(activeTemplate(state), { activeSlots: state.activeSlots, editor: state.editor })
}

const setReason = (state: TemplateState, reason: string) => {
  state.reason = reason
  state.confidence = 100
}

// ---------------------------------------------------------------- variants and presets

/** Every official preset, then every local one, whose template the library knows. */
export function buildVariants(state: TemplateState, official: TemplatePreset[], local: TemplatePreset[]) {
  const option = (preset: TemplatePreset, source: 'official' | 'local'): VisualVariant[] => {
    const template = templateOf(preset.templateId)
    if (!template) return []
    const sourceLabel = source === 'official' ? '官网模板' : '我的模板'
    return [{
      ...template, presetId: preset.id, source, sourceLabel, label: preset.name, category: template.category, desc: `${preset.name} · ${sourceLabel}`,
      components: preset.templateComponents?.length ? inSlotOrder(preset.templateComponents) : [...template.slots],
    }]
  }
  state.variants = [...official.flatMap((preset) => option(preset, 'official')), ...local.flatMap((preset) => option(preset, 'local'))]
  state.officialIds = state.variants.filter((variant) => variant.source === 'official').map((variant) => variant.presetId)
  if (state.selectedVariant < 0 || state.selectedVariant >= state.variants.length) state.selectedVariant = 0
}

/** A preset applied: its template, slots, settings and document become the page's. */
export function applyPreset(
  state: TemplateState, preset: TemplatePreset, options: { refresh?: boolean; mark?: boolean; source?: 'local' | 'official' } = {},
): TemplateOutcome {
  const { refresh = true, mark = true, source = 'local' } = options
  if (mark) {
    state.editingPresetId = preset.id
    state.editingSource = source
  }
  const found = state.variants.findIndex((variant) => variant.id === preset.templateId)
  if (found >= 0) state.selectedVariant = found
  const variant = state.variants[state.selectedVariant] ?? state.variants[0]
  const template = variant ?? templateOf(preset.templateId) ?? activeTemplate(state)
  if (!variant) state.templateId = template.id
  const fallbackSlots = variant ? variant.components : template.slots
  const slots = preset.templateComponents?.length ? inSlotOrder(preset.templateComponents) : inSlotOrder(fallbackSlots)
  state.activeSlots = slots.length ? slots : inSlotOrder(fallbackSlots)
  state.editor = { ...DEFAULT_TEMPLATE_EDITOR, ...(preset.templateEditor ?? {}) }
  state.override = preset.templateDocument
    ? mergeTemplateDocument(buildTemplateDocument(template, { activeSlots: state.activeSlots, editor: state.editor }), preset.templateDocument as Partial<TemplateDocument>)
    : null
  state.chosenByHand = true
  setReason(state, `已应用预设：${preset.name}`)
  return { ok: true, refresh }
}

/** The variant at `index` chosen from the chooser. */
export function chooseVariant(state: TemplateState, index: number, presets: { official: TemplatePreset[]; local: TemplatePreset[] }): TemplateOutcome {
  const option = state.variants[index]
  const preset = option ? (option.source === 'local' ? presets.local : presets.official).find((entry) => entry.id === option.presetId) : undefined
  if (!option || !preset) return { ok: false, message: '暂无可用模板，请先在模板组合中保存模板' }
  state.selectedVariant = index
  return applyPreset(state, preset, { refresh: true, mark: true, source: option.source })
}

export function resetLayout(state: TemplateState, refresh = true): TemplateOutcome {
  state.editor = { ...DEFAULT_TEMPLATE_EDITOR }
  state.override = null
  setReason(state, '已恢复模板默认布局')
  return { ok: true, refresh }
}

export function newBlankTemplate(state: TemplateState, now = Date.now()): TemplateOutcome {
  state.editingPresetId = null
  state.editingSource = 'system'
  state.override = {
    id: `blank_template_${now}`, name: '未命名模板', version: 1, aspectRatio: '16:9', canvas: { width: 1920, height: 1080 },
    templateId: activeTemplate(state).id, layers: [], isBlankCanvas: true,
  }
  state.editor = { ...DEFAULT_TEMPLATE_EDITOR }
  state.activeSlots = []
  state.selectedLayerId = ''
  setReason(state, '已新建空白模板，可从组件或素材开始设计')
  state.chosenByHand = true
  return { ok: true, notice: '已新建空白模板' }
}

export function toggleSlot(state: TemplateState, slot: SlotName): TemplateOutcome {
  const active = state.activeSlots.includes(slot)
  if (active && state.activeSlots.length <= 1) return { ok: false, message: '至少保留一个视觉组件' }
  state.activeSlots = inSlotOrder(active ? state.activeSlots.filter((entry) => entry !== slot) : [...state.activeSlots, slot])
  state.override = null
  state.chosenByHand = true
  setReason(state, '已手动调整模板组件')
  return { ok: true, refresh: true }
}

export function changeEditorSettings(state: TemplateState, patch: Partial<TemplateEditorSettings>): TemplateOutcome {
  state.editor = { ...state.editor, ...patch }
  state.override = null
  state.chosenByHand = true
  setReason(state, '已手动调整模板布局')
  return { ok: true, refresh: true }
}

// ---------------------------------------------------------------- the template document

const MEDIA_SLOTS = new Set(['图片素材', '视频素材'])

/** The slots of a document's visible layers, media layers aside, in slot order. */
export const documentSlots = (document: TemplateDocument) =>
  inSlotOrder(document.layers.filter((layer) => layer.visible !== false && !MEDIA_SLOTS.has(layer.component)).map((layer) => layer.component))

const editedDocument = (state: TemplateState) => cloneDeep(state.override ?? activeDocument(state))

const followDocument = (state: TemplateState, document: TemplateDocument) => {
  state.override = document
  const slots = documentSlots(document)
  if (slots.length) state.activeSlots = slots
  state.chosenByHand = true
}

/**
 * One layer of the edited document patched. A box from the preview comes in the
 * preview's canvas (`canvas`): the document is laid out for that canvas first.
 */
export function patchDocumentLayer(
  state: TemplateState, layerId: string, patch: Partial<TemplateDocumentLayer>, transient = false, canvas?: { width: number; height: number },
): TemplateOutcome {
  const document = fitTemplateDocument(editedDocument(state), canvas)
  const layer = document.layers.find((entry) => entry.id === layerId)
  if (!layer) return { ok: false }
  const patched = patchTemplateLayer(document, layerId, patch)
  followDocument(state, patched)
  state.selectedLayerId = layerId
  const selected = patched.layers.find((entry) => entry.id === state.selectedLayerId)
  setReason(state, selected?.name ? `已调整图层：${selected.name}` : '已调整模板图层')
  return { ok: true, refresh: !transient }
}

export function applyComponentToLayer(state: TemplateState, layerId: string, component: LibraryComponent & Record<string, any>): TemplateOutcome {
  const document = editedDocument(state)
  if (!document.layers.some((entry) => entry.id === layerId)) return { ok: false }
  followDocument(state, patchTemplateLayer(document, layerId, componentTemplateProperties(component)))
  state.selectedLayerId = layerId
  setReason(state, `已应用组件：${component.name}`)
  return { ok: true, notice: state.reason, refresh: true }
}

const COMPONENT_KINDS: Record<string, { type: string; slot: SlotName; rect: { x: number; y: number; width: number; height: number } }> = {
  viral_title: { type: 'brand_pack', slot: '标题包装', rect: { x: 62, y: 58, width: 520, height: 210 } },
  visual_script: { type: 'visual_script', slot: 'Visual Script', rect: { x: 58, y: 248, width: 930, height: 427 } },
  glass_hud: { type: 'glass_hud', slot: '透明 HUD', rect: { x: 1252, y: 62, width: 610, height: 380 } },
  shot_card: { type: 'shot_card', slot: '分镜卡片', rect: { x: 630, y: 762, width: 660, height: 150 } },
  subtitle: { type: 'subtitle', slot: '底部字幕', rect: { x: 200, y: 926, width: 1520, height: 92 } },
  progress_line: { type: 'progress_line', slot: '进度线', rect: { x: 90, y: 1046, width: 1740, height: 8 } },
}

/** A component as a new layer of the document; the built-in layer of its slot is hidden. */
export function addComponentLayer(
  state: TemplateState, component: LibraryComponent & Record<string, any>, rect: Partial<TemplateDocumentLayer['rect']> = {}, now = Date.now(),
): TemplateOutcome {
  const kind = COMPONENT_KINDS[component.kind]
  if (!kind) return { ok: false, message: '该组件类型无法加入模板' }
  const document = editedDocument(state)
  const count = document.layers.length
  const properties = componentTemplateProperties(component)
  const defaultRect = fitBox({ ...kind.rect, ...(component.defaultRect ?? component.rect ?? {}) }, REFERENCE_CANVAS, document.canvas ?? REFERENCE_CANVAS)
  const layer: TemplateDocumentLayer = {
    ...properties,
    id: `component_${component.kind}_${now.toString(36)}_${count}`, type: kind.type, name: component.name, component: kind.slot, visible: true, locked: false,
    rect: { ...defaultRect, ...rect },
    style: { ...(properties.style ?? {}), zIndex: 90 + count },
    bindings: properties.bindings ?? {},
    animation: properties.animation ?? {},
    componentDefinitionId: component.id, componentDefinitionName: component.name, componentDefinitionKind: component.kind,
    componentDefinitionSource: component.source || 'builtin', componentDefinitionVersion: component.version ?? 1, componentTimingPolicy: component.timingPolicy || 'global',
    componentDesignElements: cloneDeep(component.designElements ?? []), componentFields: cloneDeep(component.fields ?? []), componentCustomCss: component.customCss ?? '',
    timing: { start: 0, end: 6 },
  }
  const builtInId = SLOT_LAYERS[kind.slot].id
  for (const entry of document.layers) if (entry.id === builtInId && entry.component === kind.slot) entry.visible = false
  document.layers.push(layer)
  followDocument(state, document)
  state.selectedLayerId = layer.id
  setReason(state, `已新增组件图层：${component.name}`)
  return { ok: true, notice: state.reason, refresh: true }
}

/** A picture or video as a layer of the template document. */
export function addTemplateMediaLayer(
  state: TemplateState, media: { type: 'video' | 'image'; name?: string; src: string; duration?: number }, rect: Partial<TemplateDocumentLayer['rect']> = {}, now = Date.now(),
): TemplateOutcome {
  const document = editedDocument(state)
  const count = document.layers.length
  const isVideo = media.type === 'video'
  const [width, height] = isVideo ? [760, 428] : [520, 320]
  const centred = { x: Math.round((REFERENCE_CANVAS.width - width) / 2), y: Math.round((REFERENCE_CANVAS.height - height) / 2), width, height }
  const name = media.name || (isVideo ? '视频素材' : '图片素材')
  const layer: TemplateDocumentLayer = {
    id: `media_${media.type}_${now}_${count}`, type: media.type, name, component: isVideo ? '视频素材' : '图片素材', visible: true, locked: false,
    rect: { ...fitBox(centred, REFERENCE_CANVAS, document.canvas ?? REFERENCE_CANVAS), ...rect },
    style: { opacity: 1, radius: 10, zIndex: 70 + count }, bindings: {},
    media: { ...media, name, fit: 'cover' }, animation: { in: 'fade', duration: 0.24 },
    timing: { start: 0, end: Math.max(0.5, media.duration && media.duration > 0 ? media.duration : 6) },
  }
  document.layers.push(layer)
  followDocument(state, document)
  state.selectedLayerId = layer.id
  setReason(state, `已新增素材图层：${name}`)
  return { ok: true, notice: state.reason, refresh: true }
}

// ---------------------------------------------------------------- recommendation

const RULES: { template: string; confidence: number; words: string[]; reason: string }[] = [
  { template: 'tech_glass', confidence: 90, words: ['AI', '人工智能', '工具', '技术', '知识', '课程', '复盘', '口播', '提示词', '数字人', '剪辑', 'B站', '教程'], reason: '检测到 AI、技术、知识或课程复盘语境，优先使用迁移过来的科技玻璃章节卡' },
  { template: 'pain_correction', confidence: 86, words: ['不会', '不能', '别再', '不要', '错', '误区', '痛点', '卡住', '焦虑', '为什么', '问题', '失败', '避坑', '反常识'], reason: '检测到痛点、误区或反常识表达，适合先制造停留再纠错' },
  { template: 'input_checklist', confidence: 82, words: ['怎么', '如何', '方法', '步骤', '流程', '拆解', '实操', '指南', '学会', '入门', '清单', 'SOP'], reason: '检测到步骤、教程或方法拆解意图，适合迁移过来的输入清单卡片' },
  { template: 'gold_finish', confidence: 78, words: ['领取', '购买', '转化', '成交', '私信', '关注', '下单', '报名', '变现', '赚钱', '结果', '交付', '发布'], reason: '检测到转化、行动或结果承诺，适合强化完成感和 CTA' },
  { template: 'three_line_text', confidence: 76, words: ['字幕', '标题', '轻包装', '纯字幕', '简洁', '干净'], reason: '检测到字幕、标题或轻包装诉求，适合低遮挡三行文字模板' },
]
const FALLBACK = { template: 'tech_glass', confidence: 62, reason: '未检测到强痛点或转化语气，默认使用迁移过来的科技玻璃章节卡模板' }

/** The first rule the sentence matches (plain, case-sensitive substring tests). */
export function recommendFromSentence(sentence: string): { template: string; confidence: number; reason: string } {
  const text = sentence.replace(/\s+/g, ' ')
  const rule = RULES.find((entry) => entry.words.some((word) => text.includes(word)))
  return rule ? { template: rule.template, confidence: rule.confidence, reason: rule.reason } : FALLBACK
}

/** The recommended template; a template chosen by hand stays unless forced. */
export function recommendTemplate(state: TemplateState, sentence: string, options: { forced?: boolean; defaultPreset?: TemplatePreset | null } = {}): TemplateOutcome {
  if (!options.forced && state.chosenByHand) return { ok: false }
  if (options.defaultPreset) {
    applyPreset(state, options.defaultPreset, { refresh: false })
    setReason(state, `已使用默认预设：${options.defaultPreset.name}`)
    return { ok: true }
  }
  const found = recommendFromSentence(sentence)
  const index = state.variants.findIndex((variant) => variant.id === found.template)
  if (index < 0) return { ok: false }
  state.selectedVariant = index
  state.activeSlots = [...state.variants[index].components]
  state.override = null
  resetLayout(state, false)
  state.reason = found.reason
  state.confidence = found.confidence
  return { ok: true }
}

// ---------------------------------------------------------------- card templates

export interface PackagingLike {
  animationLabel: string
  musicLabel: string
  soundLabel: string
  musicKeywords: string[]
  musicVolume: number
  originalVolume: number
}

export const audioPresetLabel = (packaging: PackagingLike | undefined) =>
  packaging ? `${packaging.animationLabel} · ${packaging.musicLabel} · ${packaging.soundLabel}` : '默认包装'

const squash = (text: string) => text.toLowerCase().replace(/[\s_-]+/g, '')

/** The music of a card template: the first system track its keywords name, else the first track. */
export function musicForPackaging<T extends { id: string; name: string }>(packaging: PackagingLike, tracks: T[]) {
  const keywords = packaging.musicKeywords.map(squash).filter(Boolean)
  const track = tracks.find((entry) => keywords.some((word) => squash(`${entry.name} ${entry.id}`).includes(word))) ?? tracks[0]
  return { addBgm: true, source: 'system', selected: track?.id ?? '', bgmVolume: packaging.musicVolume, originalVolume: packaging.originalVolume }
}

export function audioPresetNotice(packaging: PackagingLike, parts: { music: boolean; cardSounds: boolean }) {
  return `已套用：${[packaging.animationLabel, ...(parts.music ? [packaging.musicLabel] : []), ...(parts.cardSounds ? [packaging.soundLabel] : [])].join(' / ')}`
}

/** The card template's visual variant applied from its official preset (when there is one). */
export function visualTemplateOfCardTemplate(state: TemplateState, variantId: string | undefined, official: TemplatePreset[], reason?: string): TemplateOutcome {
  if (!variantId || !state.variants.some((variant) => variant.id === variantId)) return { ok: false }
  const preset = official.find((entry) => entry.templateId === variantId)
  if (!preset) return { ok: false }
  applyPreset(state, preset, { refresh: false, mark: true, source: 'official' })
  setReason(state, reason || `已按官网模板切换视觉模板：${preset.name}`)
  return { ok: true }
}

// ---------------------------------------------------------------- plan history

const holdsCard = (slots: readonly string[]) => slots.some((slot) => slot !== '底部字幕')

/** History plans whose template lost every card slot get the template's slots back. */
export function makeHistoryRenderable(state: TemplateState, videoType: string): TemplateOutcome {
  if (videoType === 'subtitle_talking') return { ok: false }
  const template = activeTemplate(state)
  const slots = 'components' in template ? template.components : template.slots
  if (!holdsCard(state.activeSlots)) {
    state.activeSlots = inSlotOrder(slots)
    state.override = null
    state.chosenByHand = true
    setReason(state, '已补全历史方案中的动态卡片组件')
    return { ok: true }
  }
  if (!state.override) return { ok: false }
  const merged = mergeTemplateDocument(buildTemplateDocument(template, { activeSlots: state.activeSlots, editor: state.editor }), state.override)
  const active = new Set<string>(state.activeSlots)
  for (const layer of merged.layers) if (SLOTS.includes(layer.component as SlotName) && layer.id === SLOT_LAYERS[layer.component as SlotName].id) layer.visible = active.has(layer.component)
  state.override = holdsCard(state.activeSlots) && !holdsCard(documentSlots(state.override)) ? null : merged
  return { ok: true }
}

// ---------------------------------------------------------------- consistency

const bindingsOf = (layer: Record<string, any>) => (layer.componentBindings ?? layer.bindings ?? {}) as Record<string, { source?: string; path?: string }>

/** Where the built composition differs from the template document (laid out for its canvas), one line each. */
export function templateConsistencyIssues(
  given: TemplateDocument | null | undefined, composition: Pick<OneSentenceComposition, 'timelineLayers'> & { canvas?: OneSentenceComposition['canvas']; id?: string },
  options: { leftOutLayerIds?: Iterable<string> } = {},
): string[] {
  const issues: string[] = []
  // A composition started without a plan has no template laid on it to differ from.
  if (isManualComposition(composition)) return issues
  const document = given ? fitTemplateDocument(given, composition.canvas) : given
  // Layers the user hid (their track is hidden) are left out of the build on purpose.
  const leftOut = new Set(options.leftOutLayerIds ?? [])
  for (const layer of document?.layers ?? []) {
    if (layer.visible === false || leftOut.has(`template_${layer.id}`)) continue
    const name = layer.name || layer.id
    const built = composition.timelineLayers.find((entry) => entry.id === `template_${layer.id}`)
    if (!built) {
      issues.push(`模板图层「${name}」未应用到成片预览`)
      continue
    }
    const keys = ['x', 'y', 'width', 'height'] as const
    if (keys.some((key) => Math.abs(Number(built.rect?.[key]) - Number(layer.rect?.[key])) > 1 || !Number.isFinite(Number(built.rect?.[key])))) {
      issues.push(`模板图层「${name}」位置尺寸与成片预览不一致`)
    }
    const own = bindingsOf(built)
    for (const [key, binding] of Object.entries(layer.bindings ?? {})) {
      const found = own[key]
      if (!found) issues.push(`模板图层「${name}」缺少绑定字段「${key}」`)
      else if (found.source !== binding.source || found.path !== binding.path) issues.push(`模板图层「${name}」绑定字段「${key}」与模板不一致`)
    }
    const expected = Array.isArray(layer.componentDesignElements) ? layer.componentDesignElements.length : 0
    const applied = Array.isArray(built.componentDesignElements) ? built.componentDesignElements.length : 0
    if (expected !== applied) issues.push(`模板图层「${name}」组件设计元素未完整应用`)
  }
  return issues
}

// ---------------------------------------------------------------- plan-history rows

// A stored plan row: these fields, when it has them, beside all the others of the plan.
interface PlanEntryTemplate { templateComponents?: unknown; templateDocument?: unknown; templateId?: unknown; fixedTemplateId?: unknown; [key: string]: unknown }

const slotsOf = (value: unknown): SlotName[] => (Array.isArray(value) ? inSlotOrder(value.filter((slot): slot is string => typeof slot === 'string')) : [])

/** The visual variant a plan-history entry was made with: its document's template, else its fixed or stored template. */
export function planEntryVariant(entry: PlanEntryTemplate, variants: readonly VisualVariant[]): VisualVariant | undefined {
  const document = entry.templateDocument && typeof entry.templateDocument === 'object' ? (entry.templateDocument as { templateId?: unknown }) : null
  const ids = [document?.templateId, entry.fixedTemplateId, entry.templateId].filter((id): id is string => typeof id === 'string' && !!id)
  for (const id of ids) {
    const found = variants.find((variant) => variant.id === id)
    if (found) return found
  }
  return undefined
}

/** An entry's slots: its own when they hold a card (a slot other than 底部字幕), else its template's. */
export function planEntrySlots(entry: PlanEntryTemplate, template: VisualTemplate | VisualVariant): SlotName[] {
  const own = slotsOf(entry.templateComponents)
  if (holdsCard(own)) return own
  return inSlotOrder('components' in template ? template.components : template.slots)
}

/** The template column of a plan-history row: "{variant} · {n}组件". */
export function planHistoryTemplateLabel(entry: PlanEntryTemplate, variants: readonly VisualVariant[]): string {
  const variant = planEntryVariant(entry, variants)
  const count = slotsOf(entry.templateComponents).length || variant?.components.length || 0
  return `${variant?.label || '自动推荐'} · ${count || '-'}组件`
}

/** Whether a stored value can stand as a template document (it came back from local storage). */
export function isTemplateDocument(value: unknown): value is TemplateDocument {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false
  const layers = (value as { layers?: unknown }).layers
  return Array.isArray(layers) && layers.length <= 200 && layers.every((layer) =>
    !!layer && typeof layer === 'object' && typeof (layer as { id?: unknown }).id === 'string' && typeof (layer as { type?: unknown }).type === 'string'
    && !!(layer as { rect?: unknown }).rect && typeof (layer as { rect?: unknown }).rect === 'object')
}
