// The page's template builders of the composition document and the rules that
// keep it consistent while the user edits: template layers turned into
// timeline layers, default boxes of added layers, tracks and restacking.
import { cloneDeep, uniqBy } from 'lodash-es'
import {
  ASPECT_SIZES, COMPOSITION_SCHEMA, COMPOSITION_SCHEMA_VERSION, round3,
  type AspectRatio, type CompositionAsset, type CompositionShot, type OneSentenceComposition, type TimelineLayer,
} from './schema'
import { fitTemplateDocument, type TemplateDocument, type TemplateDocumentLayer } from './templateLibrary'

export const TEMPLATE_BUILDERS = {
  full_screen_avatar: { aspectRatio: '9:16', background: '#000000' },
  avatar_pip_graphic_cards: { aspectRatio: '9:16', background: '#f6f1e8' },
  graphic_fullscreen_carousel: { aspectRatio: '9:16', background: '#f8fafc' },
  tech_hud_data_explainer: { aspectRatio: '16:9', background: '#000000' },
} as const
export type TemplateBuilderId = keyof typeof TEMPLATE_BUILDERS

/** The builder the page picks: the carousel for card talks, the HUD explainer otherwise. */
export function builderFor(videoType: string, platformAspect: string): { templateId: TemplateBuilderId; aspectRatio: AspectRatio } {
  const templateId: TemplateBuilderId = videoType === 'card_talking' ? 'graphic_fullscreen_carousel' : 'tech_hud_data_explainer'
  const aspectRatio: AspectRatio = templateId === 'tech_hud_data_explainer' || platformAspect === '16:9' ? '16:9' : '9:16'
  return { templateId, aspectRatio }
}

export interface ShotInput {
  id?: string
  start?: number
  end?: number
  title?: string
  subtitle?: string
  voiceover?: string
  task?: string
  visualItems?: string[]
  chapter?: unknown
  imageAssetId?: string
  [key: string]: unknown
}

export interface BuildInput {
  templateId: TemplateBuilderId
  aspectRatio?: AspectRatio
  id?: string
  title?: string
  duration?: number
  shots?: ShotInput[]
  sourceVideo?: string
  avatarVideo?: string
  imageAssets?: { id?: string; src?: string }[]
  subtitleTimeline?: any[]
  moduleTimeline?: any[]
  document?: Record<string, unknown>
  now?: number
}

const finite = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

/** Shots as the builders read them: inside the duration, each at least half a second. */
export function normaliseShots(shots: ShotInput[] | undefined, rawDuration: number): { duration: number; shots: ShotInput[] } {
  const duration = Math.max(0.5, finite(rawDuration, 0.5))
  const list = shots && shots.length ? shots : [{ id: 'shot_1', start: 0, end: Math.max(duration, 1), title: '一句话视频', subtitle: '自动生成镜头文案' }]
  return {
    duration,
    shots: list.map((shot) => {
      const start = Math.min(Math.max(finite(shot.start, 0), 0), duration)
      const end = Math.min(Math.max(finite(shot.end, start + 0.5), start + 0.5), duration)
      return { ...shot, start, end }
    }),
  }
}

const cueVolume = (intensity: string) => (intensity === 'strong' ? 68 : intensity === 'light' ? 38 : 52)

type LayerRow = [suffix: string, type: string, name: string, rect: [number, number, number, number], style: Record<string, unknown>, extra?: Record<string, unknown>]
type AnimationRow = [suffix: string, target: string, preset: string, delay: number, duration: number, params?: Record<string, unknown>]
type CueRow = [suffix: string, preset: string, delay: number, target: string, intensity?: string]

interface ShotContext { s: string; index: number; W: number; H: number; title: string; subtitle: string; avatarAsset: string; sourceAsset: string; imageAsset: string }

const titleBinding = { source: 'shot', key: 'title' }
const subtitleBinding = { source: 'shot', key: 'subtitle' }

const SHOT_TABLES: Record<TemplateBuilderId, (c: ShotContext) => { layers: LayerRow[]; animations: AnimationRow[]; cues: CueRow[] }> = {
  full_screen_avatar: (c) => ({
    layers: [
      ['_avatar_full', 'video', '全屏数字人', [0, 0, c.W, c.H], { zIndex: 1 }, { assetId: c.avatarAsset, fit: 'cover', locked: true }],
      ['_title', 'text', '重点标题', [84, c.H - 470, c.W - 168, 150], { zIndex: 10, color: '#ffffff', fontSize: 64, fontWeight: 800, lineHeight: 1.12, textAlign: 'center', shadow: '0 12px 36px rgba(0,0,0,.42)' }, { content: c.title, binding: { ...titleBinding, fallback: c.title } }],
      ['_subtitle', 'text', '口播字幕', [90, c.H - 285, c.W - 180, 150], { zIndex: 11, color: '#ffffff', fontSize: 42, fontWeight: 600, lineHeight: 1.26, textAlign: 'center', background: 'rgba(0,0,0,.42)', radius: 22 }, { content: c.subtitle, binding: { ...subtitleBinding, fallback: c.subtitle } }],
    ],
    animations: [['_title_in', '_title', 'slide_up', 0.15, 0.45], ['_subtitle_in', '_subtitle', 'fade_in', 0.35, 0.35]],
    cues: [['_cue', c.index === 0 ? 'impact' : 'transition', 0.08, '_title', c.index === 0 ? 'strong' : 'light']],
  }),
  avatar_pip_graphic_cards: (c) => ({
    layers: [
      ['_main_card', 'card', '图文主卡片', [70, 180, c.W - 140, c.H - 360], { zIndex: 2, background: '#ffffff', radius: 36, shadow: '0 24px 80px rgba(18,24,38,.18)', border: '1px solid rgba(15,23,42,.08)' }],
      ['_card_title', 'text', '卡片标题', [130, 290, c.W - 260, 190], { zIndex: 5, color: '#0f172a', fontSize: 68, fontWeight: 900, lineHeight: 1.08, textAlign: 'left' }, { content: c.title, binding: { ...titleBinding, fallback: c.title } }],
      ['_card_body', 'text', '卡片正文', [130, 540, c.W - 310, 520], { zIndex: 6, color: '#334155', fontSize: 42, fontWeight: 600, lineHeight: 1.38, textAlign: 'left' }, { content: c.subtitle, binding: { ...subtitleBinding, fallback: c.subtitle } }],
      ['_avatar_pip', 'avatar_pip', '右下角数字人', [c.W - 330, c.H - 470, 250, 250], { zIndex: 10, radius: 999, shadow: '0 18px 50px rgba(15,23,42,.28)', border: '7px solid #ffffff' }, { assetId: c.avatarAsset, fit: 'cover' }],
    ],
    animations: [['_card_in', '_main_card', 'scale_pop', 0.05, 0.4], ['_title_in', '_card_title', 'slide_right', 0.18, 0.42], ['_body_in', '_card_body', 'fade_in', 0.36, 0.35], ['_pip_in', '_avatar_pip', 'scale_pop', 0.42, 0.38]],
    cues: [['_card_pop', 'pop', 0.05, '_main_card'], ['_pip_ding', 'ding', 0.42, '_avatar_pip', 'light']],
  }),
  graphic_fullscreen_carousel: (c) => ({
    layers: [
      ['_image', 'image', '全屏图文背景', [0, 0, c.W, c.H], { zIndex: 1 }, { assetId: c.imageAsset, fit: 'cover', locked: true }],
      ['_title', 'text', '轮播标题', [124, c.H - 590, c.W - 248, 160], { zIndex: 8, color: '#FFFFFF', fontSize: 66, fontWeight: 900, lineHeight: 1.08, textAlign: 'left', shadow: '0 8px 28px rgba(0,0,0,.62)' }, { content: c.title, binding: { ...titleBinding, fallback: c.title } }],
      ['_subtitle', 'text', '轮播字幕', [124, c.H - 390, c.W - 248, 220], { zIndex: 9, color: 'rgba(255,255,255,.86)', fontSize: 40, fontWeight: 600, lineHeight: 1.34, textAlign: 'left', shadow: '0 5px 18px rgba(0,0,0,.58)' }, { content: c.subtitle, binding: { ...subtitleBinding, fallback: c.subtitle } }],
    ],
    animations: [['_image_swap', '_image', 'carousel_swap', 0, 0.55, { direction: c.index % 2 === 0 ? 'left' : 'right' }], ['_title_in', '_title', 'fade_in', 0.35, 0.3]],
    cues: [['_swap_whoosh', 'whoosh', 0, '_image', 'light']],
  }),
  tech_hud_data_explainer: (c) => ({
    layers: [
      ['_tech_bg', 'video', '科技背景视频', [0, 0, c.W, c.H], { zIndex: 1, opacity: 0.62 }, { assetId: c.sourceAsset, fit: 'cover', locked: true }],
      ['_hud_frame', 'card', 'HUD 扫描框', [96, 80, c.W - 192, c.H - 160], { zIndex: 3, background: 'rgba(6,20,31,.68)', radius: 18, border: '1px solid rgba(56,189,248,.52)', shadow: '0 0 42px rgba(34,211,238,.16)' }],
      ['_metric_card', 'card', '数据指标卡', [c.W - 610, 150, 460, 260], { zIndex: 5, background: 'rgba(8,47,73,.82)', radius: 16, border: '1px solid rgba(125,211,252,.55)', shadow: '0 18px 50px rgba(14,165,233,.18)' }],
      ['_hud_title', 'text', 'HUD 主标题', [150, 170, c.W - 820, 170], { zIndex: 8, color: '#e0f2fe', fontSize: 58, fontWeight: 900, lineHeight: 1.12, textAlign: 'left', shadow: '0 0 18px rgba(56,189,248,.32)' }, { content: c.title, binding: { ...titleBinding, fallback: c.title } }],
      ['_hud_subtitle', 'text', 'HUD 解说字幕', [150, c.H - 270, c.W - 300, 140], { zIndex: 9, color: '#f8fafc', fontSize: 38, fontWeight: 600, lineHeight: 1.28, textAlign: 'left', background: 'rgba(2,6,23,.54)', radius: 14 }, { content: c.subtitle, binding: { ...subtitleBinding, fallback: c.subtitle } }],
    ],
    animations: [['_hud_scan', '_hud_frame', 'hud_scan', 0, 0.85, { glow: true }], ['_metric_in', '_metric_card', 'slide_left', 0.12, 0.45], ['_title_type', '_hud_title', 'typewriter', 0.24, 0.8], ['_subtitle_in', '_hud_subtitle', 'fade_in', 0.55, 0.35]],
    cues: [['_hud_whoosh', 'whoosh', 0.02, '_hud_frame'], ['_metric_ding', 'ding', 0.3, '_metric_card', 'light']],
  }),
}

/** The standard media records of a new composition, then one per planned image. */
export function standardAssets(sourceVideo = '', avatarVideo = '', images: { id?: string; src?: string }[] = []): CompositionAsset[] {
  return [
    { id: 'asset_source_video', type: 'video', name: '主视频', src: sourceVideo, role: 'source_video' },
    { id: 'asset_avatar_video', type: 'video', name: '数字人视频', src: avatarVideo || sourceVideo, role: 'avatar_video' },
    { id: 'asset_template_bgm', type: 'audio', name: '模板默认 BGM', src: '', role: 'bgm' },
    ...images.map((image, index): CompositionAsset => ({ id: image.id || `asset_image_${index + 1}`, type: 'image', name: `图文素材 ${index + 1}`, src: image.src ?? '', role: 'illustration' })),
  ]
}

/** A composition document from one of the four template builders. */
export function buildComposition(input: BuildInput): OneSentenceComposition {
  const now = input.now ?? Date.now()
  const builder = TEMPLATE_BUILDERS[input.templateId]
  const aspectRatio = input.aspectRatio ?? builder.aspectRatio
  const { width: W, height: H } = ASPECT_SIZES[aspectRatio]
  const { duration, shots } = normaliseShots(input.shots, finite(input.duration, 0.5))
  const assets = standardAssets(input.sourceVideo, input.avatarVideo, input.imageAssets)
  const imageIds = assets.filter((asset) => asset.role === 'illustration').map((asset) => asset.id)
  if (input.templateId === 'graphic_fullscreen_carousel') {
    assets.push({ id: 'asset_image_placeholder', type: 'image', name: '默认图文背景', src: '', role: 'illustration' })
  }
  const records: CompositionShot[] = shots.map((shot, index) => {
    const s = shot.id || `shot_${index + 1}`
    const title = shot.title || shot.task || `镜头 ${index + 1}`
    const subtitle = shot.subtitle || shot.voiceover || '自动生成口播字幕'
    const table = SHOT_TABLES[input.templateId]({
      s, index, W, H, title, subtitle,
      avatarAsset: input.avatarVideo ? 'asset_avatar_video' : input.sourceVideo ? 'asset_source_video' : 'asset_avatar_video',
      sourceAsset: 'asset_source_video',
      imageAsset: shot.imageAssetId || (imageIds.length ? imageIds[index % imageIds.length] : 'asset_image_placeholder'),
    })
    const start = shot.start as number
    const record = {
      id: `${s}_composition`, shotId: s, start, end: shot.end as number,
      visualItems: (shot.visualItems ?? []).filter((item) => String(item).trim()).slice(0, 4),
      title, subtitle, voiceover: shot.voiceover ?? '', task: shot.task ?? '', chapter: shot.chapter,
      layers: table.layers.map(([suffix, type, name, [x, y, width, height], style, extra]) => ({
        id: s + suffix, type, name, visible: true, rect: { x, y, width, height, unit: 'px' }, style: { ...style }, ...(extra ?? {}),
      })),
      animations: table.animations.map(([suffix, target, preset, delay, length, params]) => ({
        id: s + suffix, targetLayerId: s + target, preset, start: round3(start + delay), duration: length, easing: 'easeOutCubic' as const, ...(params ? { params } : {}),
      })),
      audioCues: table.cues.map(([suffix, preset, delay, target, intensity = 'standard']) => ({
        id: s + suffix, preset, start: round3(start + delay), volume: cueVolume(intensity), intensity: intensity as 'standard', targetLayerId: s + target,
      })),
    }
    return record as unknown as CompositionShot
  })
  const composition: OneSentenceComposition = {
    schema: COMPOSITION_SCHEMA, schemaVersion: COMPOSITION_SCHEMA_VERSION,
    id: input.id || `${input.templateId}_${now}`, templateId: input.templateId, title: input.title || '一句话视频', duration,
    canvas: { width: W, height: H, aspectRatio, fps: 30, background: builder.background },
    assets: uniqBy(assets, 'id'), shots: records, timelineLayers: [],
    subtitleTimeline: input.subtitleTimeline ?? [], moduleTimeline: input.moduleTimeline ?? [],
  }
  if (input.document) composition.document = input.document
  return composition
}

export interface ManualBuildInput {
  templateId: TemplateBuilderId
  aspectRatio?: AspectRatio
  /** The user's prompt. */
  title?: string
  duration?: number
  sourceVideo?: string
  now?: number
}

/**
 * A composition started without a plan: the chosen template's canvas and
 * standard media, titled by the prompt, and nothing on it yet (no shots, no
 * timeline layers, no script), transparent over a source video.
 */
export function buildManualComposition(input: ManualBuildInput): OneSentenceComposition {
  const now = input.now ?? Date.now()
  const duration = typeof input.duration === 'number' && Number.isFinite(input.duration) && input.duration > 0 ? input.duration : 1
  const built = buildComposition({
    templateId: input.templateId, aspectRatio: input.aspectRatio, id: `manual_composition_${now}`, title: input.title?.trim() || '素材预览',
    duration, sourceVideo: input.sourceVideo, now,
  })
  if (input.sourceVideo) removePlaceholders(built)
  built.shots = []
  built.timelineLayers = []
  return built
}

/** Whether a composition was started without a plan (and so without a template). */
export const isManualComposition = (composition: { id?: unknown } | null | undefined) => String(composition?.id ?? '').startsWith('manual_composition_')

const PLACEHOLDER_NAMES = ['全屏图文背景', '默认图文背景']
const isPlaceholderPicture = (layer: Record<string, any>) =>
  layer.type === 'image' && (layer.assetId === 'asset_image_placeholder' || PLACEHOLDER_NAMES.some((name) => String(layer.name ?? '').includes(name)) || String(layer.name ?? '').toLowerCase().includes('placeholder'))

function dropShotLayers(shot: CompositionShot, drop: (layer: Record<string, any>) => boolean) {
  const removed = new Set(shot.layers.filter(drop).map((layer) => layer.id))
  shot.layers = shot.layers.filter((layer) => !removed.has(layer.id))
  shot.animations = shot.animations.filter((item) => !removed.has(item.targetLayerId))
  shot.audioCues = shot.audioCues.filter((item) => !removed.has(String(item.targetLayerId ?? '')))
}

/** Over a source video the canvas is transparent and placeholder pictures go, with what targets them. */
export function removePlaceholders(composition: OneSentenceComposition) {
  composition.canvas.background = 'transparent'
  for (const shot of composition.shots) dropShotLayers(shot, isPlaceholderPicture)
}

const ENTER_EXIT: Record<string, string> = {
  fade: 'fade', fade_in: 'fade', pop: 'pop', pop_bounce: 'pop', scale_pop: 'pop', slide_up: 'slide_up', slide_fade: 'slide_up',
  scan: 'scan', scan_reveal: 'scan', progress_grow: 'scan',
}
const DEFAULT_COMPONENT_IDS: Record<string, string> = {
  brand_pack: 'viral_title_dedad_help', visual_script: 'visual_script_card', glass_hud: 'glass_hud_panel',
  shot_card: 'shot_card_panel', subtitle: 'keyword_subtitle_cloud', progress_line: 'caption_progress_line',
}
const bindingRows: [kind: string, type: string, bindings: Record<string, [string, string, string | undefined]>][] = [
  ['viral_title', 'brand_pack', { topic: ['project', 'topic', 'fixed'], title: ['shot', 'title', 'timeline'], subtitle: ['shot', 'subtitle', 'timeline'] }],
  ['visual_script', 'visual_script', { visualTitle: ['computed', 'visualTitle', 'timeline'], visualSubline: ['computed', 'visualSubline', 'timeline'], visualCards: ['computed', 'visualCards', 'timeline'] }],
  ['glass_hud', 'glass_hud', { visualTitle: ['computed', 'visualTitle', 'timeline'], visualSubline: ['computed', 'visualSubline', 'timeline'], shotProgress: ['computed', 'shotProgress', 'timeline'] }],
  ['shot_card', 'shot_card', { title: ['shot', 'title', 'timeline'], voiceover: ['shot', 'voiceover', 'timeline'], task: ['shot', 'task', 'timeline'] }],
  ['subtitle', 'subtitle', { text: ['subtitleSegment', 'text', 'timeline'], keywordText: ['subtitleSegment', 'keywordText', 'timeline'] }],
  ['progress_line', 'progress_line', { shotProgress: ['computed', 'shotProgress', 'timeline'], label: ['computed', 'progressLabel', undefined] }],
]

export function componentBindingsOf(layer: TemplateDocumentLayer) {
  const row = bindingRows.find(([kind, type]) => kind === layer.componentDefinitionKind || type === layer.type)
  const result: Record<string, { source?: string; path?: string; fallback?: string; mode?: string }> = {}
  if (row) for (const [key, [source, path, mode]] of Object.entries(row[2])) result[key] = { source, path, fallback: undefined, mode }
  for (const [key, binding] of Object.entries(layer.bindings ?? {})) {
    result[key] = { source: binding.source, path: binding.path, fallback: binding.fallback, mode: binding.mode }
  }
  return result
}

/** A file URL as the local path the back end reads. */
export function fileUrlToPath(src: string): string {
  if (!/^file:\/\//i.test(src)) return src
  let path = src.replace(/^file:\/\//i, '')
  try {
    path = decodeURIComponent(path)
  } catch {
    // A malformed escape stays as it was written.
  }
  return /^\/[A-Za-z]:[\\/]/.test(path) ? path.slice(1) : path
}

export interface ComponentLookup { (id: string): (Record<string, any> & { id: string }) | undefined }

/** One visible template-document layer as the timeline layer that is rendered. */
export function templateLayerToTimeline(composition: OneSentenceComposition, source: TemplateDocumentLayer, position: number, findComponent?: ComponentLookup): TimelineLayer {
  let layer = cloneDeep(source)
  if (layer.type === 'subtitle' && (!layer.componentDefinitionId || layer.componentDefinitionId === 'bottom_subtitle_bar')) {
    const component = findComponent?.('keyword_subtitle_cloud')
    const name = !layer.name || layer.name === '底部字幕条' ? component?.name || '关键词高亮字幕' : layer.name
    const componentKeys = Object.fromEntries(Object.entries(component ?? {}).filter(([key]) => key.startsWith('component')))
    layer = {
      ...layer, ...componentKeys, name,
      componentDefinitionId: component?.id ?? 'keyword_subtitle_cloud',
      componentDefinitionName: component?.name ?? name,
      bindings: { ...layer.bindings, ...(component?.bindings ?? {}) },
      style: { ...layer.style, ...(component?.style ?? {}), zIndex: layer.style?.zIndex },
      animation: component?.animation ?? layer.animation,
    }
  }
  let assetId: string | undefined
  if ((layer.type === 'image' || layer.type === 'video') && layer.media?.src) {
    assetId = `template_asset_${layer.id}`
    const asset: CompositionAsset = { id: assetId, type: layer.type, name: layer.media.name || layer.name, src: fileUrlToPath(layer.media.src), role: 'illustration' }
    const existing = composition.assets.findIndex((item) => item.id === assetId)
    if (existing >= 0) composition.assets[existing] = asset
    else composition.assets.push(asset)
  }
  const style = layer.style ?? {}
  const fontSize = typeof style.fontSize === 'number' ? Math.max(1, (style.fontSize * (style.fontScale ?? 100)) / 100) : undefined
  const lineHeight = typeof style.lineHeight === 'number' ? Math.max(0.8, style.lineHeight / 100) : undefined
  const type = ['brand_pack', 'visual_script', 'shot_card'].includes(layer.type) ? 'card' : ['glass_hud', 'progress_line'].includes(layer.type) ? 'hud' : layer.type
  const result: TimelineLayer = {
    id: `template_${layer.id}`, type, name: layer.name, visible: layer.visible !== false, locked: !!layer.locked,
    rect: { x: layer.rect.x, y: layer.rect.y, width: layer.rect.width, height: layer.rect.height, unit: 'px' },
    style: {
      zIndex: typeof style.zIndex === 'number' ? Math.round(style.zIndex) : 90 + position,
      opacity: style.opacity ?? 1, radius: style.radius ?? 0, background: style.background, color: style.color,
      ...(fontSize !== undefined ? { fontSize } : {}), fontWeight: 900, ...(lineHeight !== undefined ? { lineHeight } : {}),
      textAlign: style.textAlign, ...(style.shadow ? { shadow: '0 16px 36px rgba(15,23,42,.34)' } : {}),
      border: layer.type === 'progress_line' ? '0' : '1px solid rgba(255,255,255,.16)',
    },
    fit: (layer.media?.fit as 'contain' | 'cover') || (layer.type === 'image' || layer.type === 'video' ? 'cover' : undefined),
    content: layer.name,
    ...(assetId ? { assetId } : {}),
    componentDefinitionId: layer.componentDefinitionId || DEFAULT_COMPONENT_IDS[layer.type],
    componentDefinitionName: layer.componentDefinitionName || layer.name,
    componentDefinitionKind: layer.componentDefinitionKind,
    componentDefinitionSource: layer.componentDefinitionSource,
    componentDefinitionVersion: layer.componentDefinitionVersion,
    componentTimingPolicy: layer.componentTimingPolicy,
    componentDesignElements: cloneDeep(layer.componentDesignElements),
    componentFields: cloneDeep(layer.componentFields),
    componentCustomCss: layer.componentCustomCss,
    componentBindings: componentBindingsOf(layer),
    trackId: `aux_visual_track_${position + 1}`,
    start: 0,
    end: round3(Math.max(0.1, composition.duration)),
    animation: {
      enter: (ENTER_EXIT[layer.animation?.in ?? ''] ?? 'none') as 'fade',
      exit: (ENTER_EXIT[layer.animation?.out ?? ''] ?? 'none') as 'fade',
      duration: Math.max(0, layer.animation?.duration ?? 0.35),
    },
  }
  for (const key of Object.keys(result)) if (result[key] === undefined) delete result[key]
  return result
}

/** The template document applied on the composition's canvas: shot titles it replaces hidden, its layers first on the timeline. */
export function applyTemplateDocument(composition: OneSentenceComposition, document: TemplateDocument | null, findComponent?: ComponentLookup) {
  const fitted = document ? fitTemplateDocument(document, composition.canvas) : null
  const visible = (fitted?.layers ?? []).filter((layer) => layer.visible !== false)
  const kinds = new Set(visible.map((layer) => layer.type))
  const hideTitles = kinds.has('brand_pack')
  const hideSubtitles = kinds.has('subtitle')
  if (hideTitles || hideSubtitles) {
    for (const shot of composition.shots) {
      const hidden = new Set<string>()
      for (const layer of shot.layers) {
        const words = `${layer.id} ${layer.name}`.toLowerCase()
        if ((hideTitles && words.includes('title')) || (hideSubtitles && words.includes('subtitle'))) {
          layer.visible = false
          hidden.add(layer.id)
        }
      }
      shot.animations = shot.animations.filter((item) => !hidden.has(item.targetLayerId))
      shot.audioCues = shot.audioCues.filter((item) => !hidden.has(String(item.targetLayerId ?? '')))
    }
  }
  const templateLayers = visible.map((layer, position) => templateLayerToTimeline(composition, layer, position, findComponent))
  composition.timelineLayers = [...templateLayers, ...composition.timelineLayers.filter((layer) => !layer.id.startsWith('template_'))]
}

// ---------------------------------------------------------------- tracks

const TEXT_TRACK = /^text_timeline_track(?:_(\d+))?$/
const COMPONENT_TRACK = /^(?:component_track(?:_(\d+))?|visual_components)$/
const AUX_TRACK = /^aux_visual(?:_lower)?_track_\d+$/
export const MAIN_TRACK = 'main_visual_track'
const MAIN_ALIASES = new Set([MAIN_TRACK, 'image_assets', 'video_assets'])

const isComponentType = (type: string) => !['text', 'subtitle', 'image', 'video', 'avatar_pip'].includes(type)

/** The track a layer lives on. */
export function trackOf(layer: Pick<TimelineLayer, 'id' | 'type' | 'trackId'>): string {
  const track = layer.trackId ?? ''
  if (layer.id.startsWith('template_')) {
    if (track === 'template_track' || AUX_TRACK.test(track) || COMPONENT_TRACK.test(track) || TEXT_TRACK.test(track)) return track
    return 'aux_visual_track_1'
  }
  if (layer.type === 'text' || layer.type === 'subtitle') return TEXT_TRACK.test(track) ? track : 'text_timeline_track_1'
  if (layer.type === 'image' || layer.type === 'video') return AUX_TRACK.test(track) ? track : MAIN_TRACK
  if (isComponentType(layer.type)) return COMPONENT_TRACK.test(track) ? track : 'component_track_1'
  return track || MAIN_TRACK
}

const trackNumber = (track: string) => Number(/(\d+)$/.exec(track)?.[1] ?? (TEXT_TRACK.test(track) || COMPONENT_TRACK.test(track) ? 1 : 0))

/** Visual tracks top first: the user's order, then text, component and other tracks, the main track last. */
export function orderedTracks(composition: OneSentenceComposition): string[] {
  const present = new Set(composition.timelineLayers.map((layer) => (MAIN_ALIASES.has(trackOf(layer)) ? MAIN_TRACK : trackOf(layer))))
  const named = (composition.trackOrder ?? []).filter((track) => track !== MAIN_TRACK && !MAIN_ALIASES.has(track))
  const rest = [...present].filter((track) => track !== MAIN_TRACK && !named.includes(track))
  const group = (track: string) => (TEXT_TRACK.test(track) ? 0 : COMPONENT_TRACK.test(track) ? 1 : 2)
  rest.sort((a, b) => group(a) - group(b) || trackNumber(b) - trackNumber(a) || a.localeCompare(b))
  return [...named, ...rest, MAIN_TRACK]
}

/** Every layer's zIndex from its track's place: earlier tracks are drawn on top, the main track at 1010. */
export function restackByTrackOrder(composition: OneSentenceComposition) {
  const tracks = orderedTracks(composition)
  const n = tracks.length
  for (const layer of composition.timelineLayers) {
    const track = MAIN_ALIASES.has(trackOf(layer)) ? MAIN_TRACK : trackOf(layer)
    const index = tracks.indexOf(track)
    layer.style = { ...layer.style, zIndex: 1000 + 10 * (n - index) }
  }
}

// ---------------------------------------------------------------- added layers

let addedCount = 0
const addedId = (kind: string, now: number) => `timeline_${kind}_${now.toString(36)}_${++addedCount}`
const highestZ = (layers: TimelineLayer[], filter: (layer: TimelineLayer) => boolean = () => true) =>
  layers.filter(filter).reduce((best, layer) => Math.max(best, Number(layer.style?.zIndex) || 0), 0)

export const TEXT_STYLE = {
  color: '#FFFFFF', background: 'transparent', fontId: 'vezaza-sans-cn', fontFamily: '黑体', fontSize: 96, fontWeight: 900,
  lineHeight: 1.12, textAlign: 'center', radius: 0, strokeColor: '#111111', strokeWidth: 0, opacity: 1,
}

/** An ordinary text layer from the text panel, cut at the composition's end. */
export function addTextLayer(composition: OneSentenceComposition, at: number, options: { duration?: number; content?: string; now?: number } = {}): TimelineLayer {
  const length = Math.max(0.5, options.duration ?? 5)
  const total = composition.duration
  const start = round3(Math.max(0, Math.min(at, total - 0.1)))
  const layer: TimelineLayer = {
    id: addedId('text', options.now ?? Date.now()), type: 'text', name: '普通文字', visible: true, locked: false,
    rect: { x: 560, y: 420, width: 800, height: 180, rotate: 0, unit: 'px' },
    style: { ...TEXT_STYLE, zIndex: Math.max(10000, highestZ(composition.timelineLayers) + 10) },
    renderMode: 'native', textRenderMode: 'native', textLayerKind: 'ordinary', content: options.content ?? '普通文字',
    trackId: 'text_timeline_track_1', start, end: round3(Math.min(total, start + length)),
    animation: { enter: 'fade', exit: 'fade', duration: 0.25 },
  }
  composition.timelineLayers.push(layer)
  return layer
}

/** A text track number no layer uses yet. */
export function nextTextTrack(composition: OneSentenceComposition): string {
  const used = composition.timelineLayers.map((layer) => trackOf(layer)).filter((track) => TEXT_TRACK.test(track)).map(trackNumber)
  return `text_timeline_track_${(used.length ? Math.max(...used) : 0) + 1}`
}

/** The box of a generated subtitle line: centred, 90 % wide, 16 % high, its top at 74 % of the canvas. */
export function subtitleBox(canvas: { width: number; height: number }) {
  const W = canvas.width || 1920
  const H = canvas.height || 1080
  const width = Math.round(W * 0.9)
  return { x: Math.round((W - width) / 2), y: Math.round(H * 0.74), width, height: Math.round(H * 0.16), rotate: 0, unit: 'px' as const }
}

/** Subtitle lines as ordinary text layers on one new text track. */
export function addSubtitleLines(composition: OneSentenceComposition, lines: { start: number; end: number; text: string }[], now = Date.now()): TimelineLayer[] {
  const track = nextTextTrack(composition)
  const top = highestZ(composition.timelineLayers)
  const layers = lines.map((line, index): TimelineLayer => ({
    id: `timeline_subtitle_${now.toString(36)}_${index}`, type: 'text', name: `字幕 ${index + 1}`, visible: true, locked: false,
    rect: subtitleBox(composition.canvas),
    style: { ...TEXT_STYLE, zIndex: top + 1 + index },
    renderMode: 'native', textRenderMode: 'native', textLayerKind: 'ordinary', content: line.text,
    trackId: track, start: round3(line.start), end: round3(line.end), animation: { enter: 'fade', exit: 'fade', duration: 0.25 },
  }))
  composition.timelineLayers.push(...layers)
  growDuration(composition)
  restackByTrackOrder(composition)
  return layers
}

/** The source video on the main track, full canvas, its sound in the mix. */
export function sourceVideoLayer(composition: OneSentenceComposition, duration: number): TimelineLayer {
  return {
    id: 'timeline_source_video', type: 'video', name: '主视频', visible: true, locked: false,
    rect: { x: 0, y: 0, width: composition.canvas.width, height: composition.canvas.height, rotate: 0, unit: 'px' },
    style: { zIndex: 1, opacity: 1, radius: 0, shadow: 'none' }, fit: 'contain', assetId: 'asset_source_timeline_video',
    trackId: MAIN_TRACK, audioLinked: true, start: 0, end: round3(Math.max(0.5, duration)),
  }
}

/** A picture or video fitted inside the canvas, centred. */
export function fittedRect(canvas: { width: number; height: number }, media?: { width?: number; height?: number }) {
  const W = canvas.width
  const H = canvas.height
  if (!media?.width || !media?.height) return { x: 0, y: 0, width: W, height: H, rotate: 0, unit: 'px' as const }
  const scale = Math.min(W / media.width, H / media.height)
  const width = Math.max(16, Math.round(media.width * scale))
  const height = Math.max(16, Math.round(media.height * scale))
  return { x: Math.round((W - width) / 2), y: Math.round((H - height) / 2), width, height, rotate: 0, unit: 'px' as const }
}

const SOURCE_LAYER_ID = 'timeline_source_video'

/** The main track closed up behind the source video layer, which stays where it is. */
export function closeUpAfterSource(composition: OneSentenceComposition) {
  const source = composition.timelineLayers.find((layer) => layer.id === SOURCE_LAYER_ID)
  const rest = { ...composition, timelineLayers: composition.timelineLayers.filter((layer) => layer !== source) }
  closeUpMainTrack(rest, source ? source.end : 0)
  composition.duration = round3(Math.max(rest.duration, source?.end ?? 0))
}

/** How long a picture or video lies on the timeline: a video's own length, else 8 s for a video and 5 s for a picture. */
export const mediaLayerLength = (asset: Pick<CompositionAsset, 'type' | 'duration'>) =>
  Math.max(0.5, (asset.duration ?? 0) > 0.05 ? asset.duration! : asset.type === 'video' ? 8 : 5)

/** A picture or video on the main track at `start` (else at the end), the track closed up behind the source video. */
export function addMediaLayer(
  composition: OneSentenceComposition, asset: CompositionAsset, options: { mediaSize?: { width?: number; height?: number }; now?: number; start?: number } = {},
): TimelineLayer {
  const length = mediaLayerLength(asset)
  if (!composition.assets.some((item) => item.id === asset.id)) composition.assets.push(asset)
  const start = round3(options.start ?? composition.duration)
  const layer: TimelineLayer = {
    id: `timeline_${asset.type}_${(options.now ?? Date.now()).toString(36)}_${composition.timelineLayers.length}`,
    type: asset.type, name: asset.name, visible: true, locked: false,
    rect: fittedRect(composition.canvas, options.mediaSize),
    style: { zIndex: Math.min(highestZ(composition.timelineLayers, (item) => item.type !== 'text' && item.type !== 'subtitle') + 10, 4990), opacity: 1, radius: 0, background: 'transparent', border: '0', shadow: 'none' },
    fit: 'contain', assetId: asset.id, trackId: MAIN_TRACK, start, end: round3(start + length),
    ...(asset.type === 'video' ? { audioLinked: true } : {}),
  }
  composition.timelineLayers.push(layer)
  closeUpAfterSource(composition)
  return layer
}

/** The main track's layers end to end from `cursor`, each keeping its length. */
export function closeUpMainTrack(composition: OneSentenceComposition, cursor = 0) {
  const main = composition.timelineLayers
    .filter((layer) => MAIN_ALIASES.has(trackOf(layer)))
    .sort((a, b) => a.start - b.start || a.end - b.end)
  let at = cursor
  for (const layer of main) {
    const length = Math.max(0.1, layer.end - layer.start)
    layer.start = round3(at)
    layer.end = round3(at + length)
    at = layer.end
  }
  composition.duration = Math.max(0.1, at, composition.duration, ...composition.timelineLayers.map((layer) => layer.end))
}

/** The duration grown to cover every layer's end. */
export function growDuration(composition: OneSentenceComposition) {
  composition.duration = round3(Math.max(0.5, composition.duration, ...composition.timelineLayers.map((layer) => layer.end)))
}

/**
 * The copy that is rendered and exported: hidden tracks' layers and sound events left out.
 * `shallow` copies only the layer list and each layer one level deep, for readers that
 * replace what they change (the preview refresh of every edit, where a deep copy of a
 * long composition costs more than the rest of the edit).
 */
const hiddenTracks = (composition: Pick<OneSentenceComposition, 'trackStates'>) =>
  new Set(Object.entries(composition.trackStates ?? {}).filter(([, state]) => state?.visible === false).map(([id]) => id))

/** The ids of the layers on hidden tracks: what the preview and the export leave out on purpose. */
export function hiddenTrackLayerIds(composition: Pick<OneSentenceComposition, 'trackStates' | 'timelineLayers'>): string[] {
  const hidden = hiddenTracks(composition)
  return hidden.size ? composition.timelineLayers.filter((layer) => hidden.has(trackOf(layer))).map((layer) => layer.id) : []
}

export function visibleTrackCopy(composition: OneSentenceComposition, options: { shallow?: boolean } = {}): OneSentenceComposition {
  const copy = options.shallow ? { ...composition, timelineLayers: composition.timelineLayers.map((layer) => ({ ...layer })) } : cloneDeep(composition)
  const hidden = hiddenTracks(copy)
  if (!hidden.size) return copy
  copy.timelineLayers = copy.timelineLayers.filter((layer) => !hidden.has(trackOf(layer)))
  if (copy.manualTimelineEvents) copy.manualTimelineEvents = copy.manualTimelineEvents.filter((event) => !hidden.has(String(event.trackId ?? '')))
  return copy
}

export { isPlaceholderPicture, dropShotLayers }
export type { TemplateDocumentLayer }
