// The cover panel's rules as plain functions: template options and their
// tabs, style tags, the automatic frame background of templates without
// frame slots, what the renderer gets, the slot checks and status lines, and
// the history entry.
import {
  DEFAULT_DESIGN_HEIGHT,
  DEFAULT_DESIGN_WIDTH,
  designSize,
  parseDesignJson,
  snapshotSlots,
  type CoverTemplate,
  type DesignSnapshot,
  type LayeredTemplate,
  type TemplateContent,
  type TemplateSlot,
} from '@/cover'
import { isOfficialTemplate, shadowsCloud } from '@/cover/library/ownTemplates'

type Fields = Record<string, unknown>

export interface CoverOption {
  id: string
  name: string
  tag: string
  source: 'fabric' | 'designer'
  fabricTemplate?: CoverTemplate
  designTemplate?: LayeredTemplate
  renderTemplateId?: string
  layout: string
  primaryColor: string
  accentColor: string
  backgroundEffect: string
  description: string
  officialRecommended?: boolean
  category?: string
  cloudId?: string
  isContributed?: boolean
}

export interface CoverSettings {
  coverTitle: string
  coverSubtitle: string
  coverAuthor: string
  coverBadge: string
  style: string
  primaryColor: string
  accentColor: string
  backgroundEffect: string
}

export const DEFAULT_COVER_TITLE = '开场3秒抓住注意力'
export const DEFAULT_COVER_SUBTITLE = '一眼抓住爆款卖点'
export const DEFAULT_BADGE = '爆款封面'

export function designOption(template: CoverTemplate): CoverOption {
  return {
    id: template.id,
    name: template.name,
    tag: template.tag || '二维设计模板',
    source: 'fabric',
    fabricTemplate: template,
    layout: 'headline',
    primaryColor: '#ffffff',
    accentColor: '#ffe84a',
    backgroundEffect: 'none',
    description: template.description || 'Fabric 二维画布模板',
    officialRecommended: template.officialRecommended,
    cloudId: template.cloudId,
    isContributed: template.isContributed,
  }
}

export function layeredOption(template: LayeredTemplate): CoverOption {
  return {
    id: template.id,
    name: template.name,
    tag: template.tag || '设计器模板',
    source: 'designer',
    renderTemplateId: 'headline',
    designTemplate: template,
    layout: 'headline',
    primaryColor: template.primaryColor,
    accentColor: template.accentColor,
    backgroundEffect: template.backgroundEffect,
    description: template.description || template.category || '自定义设计模板',
    category: template.category,
  }
}

export function isOfficialOption(option: CoverOption): boolean {
  return !!option.officialRecommended || !!option.cloudId || !!option.isContributed || isOfficialTemplate(option.fabricTemplate)
}

/** Cloud templates, the own ones that do not shadow a cloud one, then the layered ones. */
export function buildOptions(cloud: CoverTemplate[], own: CoverTemplate[], layered: LayeredTemplate[]): CoverOption[] {
  return [
    ...cloud.map(designOption),
    ...own.filter((template) => !shadowsCloud(template, cloud)).map(designOption),
    ...layered.map(layeredOption),
  ]
}

export type OptionTab = 'all' | 'mine' | 'official'

export function optionsOfTab(options: CoverOption[], tab: OptionTab): CoverOption[] {
  if (tab === 'mine') return options.filter((option) => !isOfficialOption(option))
  if (tab === 'official') return options.filter(isOfficialOption)
  return options
}

// ---- the automatic frame background ----

const FRAME_SLOTS = new Set(['videoFrame', 'videoFrameBlur'])
export const AUTO_FRAME_ID = 'auto-video-frame-bg'
export const AUTO_FRAME_DESCRIPTION = '已自动接入视频首帧背景'

/** Every slot of a design: its list merged with the objects that carry a `slotId`, keyed by id, slot and name. */
export function allSlots(snapshot: DesignSnapshot): { slotId: string; sourceSlot: string }[] {
  const seen = new Set<string>()
  const out: { slotId: string; sourceSlot: string }[] = []
  const add = (entry: { id?: unknown; slotId?: unknown; name?: unknown; sourceSlot?: unknown }) => {
    const slotId = typeof entry.slotId === 'string' ? entry.slotId : ''
    if (!slotId) return
    const key = `${String(entry.id ?? '')}|${slotId}|${String(entry.name ?? '')}`
    if (seen.has(key)) return
    seen.add(key)
    out.push({ slotId, sourceSlot: typeof entry.sourceSlot === 'string' ? entry.sourceSlot : '' })
  }
  for (const slot of snapshot.slots ?? []) add(slot)
  const objects = parseDesignJson(snapshot.json)?.objects
  if (Array.isArray(objects)) for (const object of objects) if (object && typeof object === 'object') add(object as Fields)
  return out
}

function frameRectangle(width: number, height: number): Fields {
  return {
    type: 'Rect',
    version: '7.0.0',
    originX: 'left',
    originY: 'top',
    left: 0,
    top: 0,
    width,
    height,
    fill: 'rgba(15,23,42,0.18)',
    stroke: '#94a3b8',
    strokeWidth: 0,
    id: AUTO_FRAME_ID,
    name: 'Auto Video Frame Background',
    designType: 'rect',
    slotId: 'videoFrameBlur',
    sourceSlot: 'videoFrame',
    processingPreset: 'darkBlur',
    slotEffects: { blur: 18, brightness: 0.72, scale: 1.12 },
    slotFit: 'cover',
    slotAnchor: 'center',
  }
}

/**
 * A design template with the automatic frame background when it has no frame
 * slot, and every person anchored at the bottom centre; `changed` tells
 * whether anything was added or moved.
 */
export function withAutoFrameBackground(template: CoverTemplate): { template: CoverTemplate; changed: boolean } {
  const snapshot = template.snapshot
  const design = parseDesignJson(snapshot.json)
  if (!design) return { template, changed: false }
  const objects = Array.isArray(design.objects) ? design.objects.map((object) => ({ ...object })) : []
  let slots: TemplateSlot[] = (snapshot.slots ?? []).map((slot) => ({ ...slot }))
  let changed = false
  const hasFrame = allSlots(snapshot).some((slot) => FRAME_SLOTS.has(slot.slotId))
  const known = snapshot.width > 0 && snapshot.height > 0
  const { width, height } = known ? designSize(snapshot) : { width: DEFAULT_DESIGN_WIDTH, height: DEFAULT_DESIGN_HEIGHT }
  if (!hasFrame) {
    objects.unshift(frameRectangle(width, height))
    slots = [
      {
        id: AUTO_FRAME_ID,
        name: 'Auto Video Frame Background',
        type: 'rect',
        slotId: 'videoFrameBlur',
        sourceSlot: 'videoFrame',
        processingPreset: 'darkBlur',
        slotEffects: { blur: 18, brightness: 0.72, scale: 1.12 },
        slotFit: 'cover',
        slotAnchor: 'center',
        bounds: { left: 0, top: 0, width, height, angle: 0 },
      },
      ...slots,
    ]
    changed = true
  }
  for (const object of objects) {
    if ((object.slotId === 'personCutout' || object.sourceSlot === 'personCutout') && object.slotAnchor !== 'bottom-center') {
      object.slotAnchor = 'bottom-center'
      changed = true
    }
  }
  for (const slot of slots) {
    if ((slot.slotId === 'personCutout' || slot.sourceSlot === 'personCutout') && slot.slotAnchor !== 'bottom-center') {
      slot.slotAnchor = 'bottom-center'
      changed = true
    }
  }
  if (!changed) return { template, changed: false }
  const json = typeof snapshot.json === 'string' ? JSON.stringify({ ...design, objects }) : { ...design, objects }
  return {
    template: {
      ...template,
      description: template.description || AUTO_FRAME_DESCRIPTION,
      snapshot: { ...snapshot, json, slots },
    },
    changed: true,
  }
}

// ---- style tags ----

const LAYOUT_LABELS: Record<string, string> = { poster: '竖版海报', center: '人物居中', vertical: '竖排大字', headline: '爆款大字' }
const SLOT_LABELS: Record<string, string> = {
  title: '主标题',
  subtitle: '副标题',
  badge: '标签',
  author: '账号',
  videoFrame: '首帧',
  videoFrameBlur: '首帧虚化',
  personCutout: '人物抠图',
  productImage: '产品图',
}

function colourFamily(option: CoverOption): string {
  const text = [option.name, option.description, option.primaryColor, option.accentColor].join(' ').toLowerCase()
  if (text.includes('黑') || text.includes('#111827') || text.includes('#000')) return '黑白'
  if (text.includes('蓝') || text.includes('#21304a') || text.includes('#0bd6ff')) return '蓝白'
  if (text.includes('黄') || text.includes('#ffe')) return '黄白'
  if (text.includes('红') || text.includes('粉') || text.includes('#ff')) return '红白'
  return '清爽色系'
}

/** Every style tag of an option; cards show the first four. */
export function styleTags(option: CoverOption): string[] {
  const tags = [option.tag || '模板', LAYOUT_LABELS[option.layout] ?? '封面模板', colourFamily(option)]
  if (option.backgroundEffect === 'blur') tags.push('背景虚化')
  if (option.fabricTemplate) {
    const ids = [...new Set(snapshotSlots(option.fabricTemplate.snapshot).map((slot) => slot.slotId).filter(Boolean))]
    for (const id of ids.slice(0, 3)) tags.push(SLOT_LABELS[id] ?? id)
    if (ids.length > 3) tags.push(`槽位 ${ids.length} 个`)
  }
  if (option.category) tags.push(option.category)
  return tags
}

// ---- renderer content and slot checks ----

export function templateContent(
  state: CoverSettings,
  props: { title?: string; subtitle?: string },
  media: { frame?: string; cutout?: string },
  displayName: string,
): TemplateContent {
  return {
    title: state.coverTitle.trim() || props.title || DEFAULT_COVER_TITLE,
    subtitle: state.coverSubtitle,
    badge: state.coverBadge || DEFAULT_BADGE,
    author: state.coverAuthor || displayName,
    videoFrame: media.frame || '',
    videoFrameBlur: media.frame || '',
    personCutout: media.cutout || '',
    personCutoutProcessed: !!media.cutout,
  }
}

export function needsFrame(snapshot: DesignSnapshot): boolean {
  return allSlots(snapshot).some((slot) => FRAME_SLOTS.has(slot.slotId))
}

export function needsPerson(snapshot: DesignSnapshot): boolean {
  return allSlots(snapshot).some((slot) => slot.slotId === 'personCutout' || slot.sourceSlot === 'personCutout')
}

const TEXT_SLOTS = new Set(['title', 'subtitle', 'badge', 'author'])

/** The first failed check of a filled template, or empty when every text, frame and person slot was replaced. */
export function slotCheckFailure(snapshot: DesignSnapshot, result: { replacedSlots: string[]; missingSlots: string[] }): string {
  const slots = [...new Set(allSlots(snapshot).map((slot) => slot.slotId))]
  const failed = (ids: string[]) => ids.filter((id) => !result.replacedSlots.includes(id) || result.missingSlots.includes(id))
  const text = failed(slots.filter((id) => TEXT_SLOTS.has(id)))
  if (text.length) return `模板文字槽位未成功替换：${text.join(', ')}`
  const frame = failed(slots.filter((id) => FRAME_SLOTS.has(id)))
  if (frame.length) return `模板视频首帧槽位未成功替换：${frame.join(', ')}`
  const person = failed(slots.filter((id) => id === 'personCutout'))
  if (person.length) return `模板人物抠图槽位未成功替换，已阻止使用占位图：${person.join(', ')}`
  return ''
}

export interface SlotStatusInput {
  slotCount: number
  loading: boolean
  working: boolean
  error: string
  replaced: string[]
  missing: string[]
  adjustments: string[]
}

/** The two status lines under the live preview. */
export function slotStatus(input: SlotStatusInput): [string, string] {
  const second = input.missing.length ? `缺少：${input.missing.join('、')}` : '标题、副标题、人物和首帧会按模板槽位替换'
  if (!input.slotCount) return ['未绑定槽位', second]
  if (input.loading) return ['正在加载模板...', second]
  if (input.working) return ['正在替换预览...', second]
  if (input.error) return [input.error, second]
  if (input.missing.length) return [`已替换 ${input.replaced.length}，缺少 ${input.missing.length}`, second]
  const extra = input.adjustments.length ? `，${input.adjustments.join('，')}` : ''
  return [`已替换 ${input.replaced.length}/${input.slotCount} 个槽位${extra}`, second]
}

/** Whether an error is a canvas tainted by a cross-origin picture. */
export function isTaintedCanvasError(message: string): boolean {
  const text = message.toLowerCase()
  return text.includes('tainted') || text.includes('may not be exported') || text.includes('todataurl')
}

export const TAINTED_STATUS = '云端模板素材跨域限制，已显示模板缩略图，实时预览暂不可导出'

export function cutoutKey(videoUrl: string): string {
  return `${videoUrl}::human-seg-raw-cutout-client-outline-v2::${JSON.stringify(['#ffffff', 0, 0, 'solid'])}`
}

// ---- history ----

export function historyEntry(input: {
  workflowId: string
  state: CoverSettings
  sourceTitle: string
  videoUrl: string
  option: CoverOption | undefined
  imageUrl: string
  filePath: string
}) {
  const name = input.option?.name ?? ''
  return {
    workflowId: input.workflowId,
    title: input.state.coverTitle,
    inputJson: { sourceTitle: input.sourceTitle, sourceVideoUrl: input.videoUrl, template: name },
    outputJson: {
      title: input.state.coverTitle,
      template: name,
      templateId: input.option?.id ?? '',
      state: { ...input.state },
      selectedTemplateId: input.option?.id ?? '',
      imageUrl: input.imageUrl,
      filePath: input.filePath,
      summary: input.filePath || input.imageUrl || 'Saved cover design state',
    },
  }
}
