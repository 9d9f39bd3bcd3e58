// Layers the timeline inserts, copies, unlinks and removes: text and studio
// text presets, components over the whole video or rippled in, duplicates,
// and the stretching of dynamic category layers over the video before every
// preview. Each function answers an edited copy for one commit.
import { cloneDeep } from 'lodash-es'
import { DEFAULT_PRESET_RECT, findStudioTextPreset, studioTextPresetEntry } from '@/components/studioText/studioTextPresets'
import { withStudioLayerText } from '@/components/studioText/studioTextEffects'
import { componentToTimelineLayer } from '@/one-sentence/components/componentDocument'
import { closeUpMainTrack, growDuration } from '@/one-sentence/composition/builders'
import { round3, type OneSentenceComposition, type TimelineLayer } from '@/one-sentence/composition/schema'
import { fitBox, REFERENCE_CANVAS } from '@/one-sentence/composition/templateLibrary'
import {
  editableCopy, freeTrack, isLayerLocked, isMainTrack, layersOnTrack, layerTrack, LOCKED_MESSAGE, rippleInsertAt, SOURCE_VIDEO_LAYER_ID, trackIdOf,
  trackKind, tracksInUse, type EditResult,
} from './timeline'

/** What an insertion needs of the page beyond the composition. */
export interface InsertContext {
  playhead?: number
  activeTrackId?: string
  previewLength?: number
  chosenLength?: number
  now?: number
}
export type InsertEdit = EditResult & { time?: number }

export const STUDIO_TEXT_INCOMPLETE = '花字添加失败，资源不完整；已阻止空白花字进入画布。'
const SOURCE_ASSET_IDS = new Set(['asset_source_timeline_video'])

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const finite = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)
const record = (value: unknown): Record<string, any> | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, any>) : null)
const highestZ = (layers: TimelineLayer[]) => layers.reduce((best, layer) => Math.max(best, Number(layer.style?.zIndex) || 0), 0)
const spansOf = (composition: OneSentenceComposition) => (trackId: string) => layersOnTrack(composition, trackId)

export function isStudioPreset(preset: Record<string, any>): boolean {
  return preset.textLayerKind === 'studio' || preset.renderMode === 'studio-raster' || preset.textRenderMode === 'studio-raster'
}

const RENDERABLE_KEYS = ['scene', 'config', 'artifact', 'templateArtifact', 'textTemplateArtifact', 'document']

/**
 * Whether a studio text layer can be drawn: it has a studio layer record and an
 * effect record, and one of its effect sources holds what the engine renders.
 */
export function isRenderableStudioText(layer: Record<string, any>): boolean {
  const studioLayer = record(layer.studioTextLayer)
  const effect = record(layer.studioTextEffect)
  if (!studioLayer || !effect) return false
  const source = record(studioLayer.source) ?? {}
  const holders = [effect, record(layer.style?.studioTextEffect), record(source.effect), record(source.params), record(source.template), record(source.document)]
  return holders.some((holder) => !!holder && RENDERABLE_KEYS.some((key) => !!record(holder[key])))
}

let insertCount = 0

/** Where a text preset lands: studio presets and the default box are drawn for the reference canvas and laid out for this one. */
function presetRect(preset: Record<string, any>, studio: boolean, canvas: OneSentenceComposition['canvas']): TimelineLayer['rect'] {
  const given = record(preset.rect) ?? DEFAULT_PRESET_RECT
  const fits = (studio || !record(preset.rect)) && given.unit !== '%' && [given.x, given.y, given.width, given.height].every((value) => finite(value) !== undefined)
  return (fits ? fitBox(given as TimelineLayer['rect'], REFERENCE_CANVAS, canvas) : { ...given }) as TimelineLayer['rect']
}

/** A text or studio text preset put on a text track at the playhead (or the given start). */
export function insertTextPreset(
  composition: OneSentenceComposition,
  request: { preset: Record<string, any>; start?: number; track?: string },
  context: InsertContext = {},
): InsertEdit {
  let preset = request.preset
  const studio = isStudioPreset(preset)
  if (studio) {
    const library = findStudioTextPreset(String(preset.id ?? ''))
    if (library) {
      const entry: Record<string, any> = studioTextPresetEntry(library)
      const given = typeof preset.content === 'string' ? preset.content : ''
      preset = given && given !== entry.content ? { ...entry, content: given } : entry
    }
    if (!isRenderableStudioText(preset)) return { ok: false, message: STUDIO_TEXT_INCOMPLETE }
  } else {
    preset = cloneDeep(preset)
  }
  const L = Math.max(1, composition.duration || context.previewLength || context.chosenLength || 0)
  const presetLength = Math.max(0.5, finite(preset.duration) || 4)
  const start = clamp(finite(request.start) ?? context.playhead ?? 0, 0, Math.max(0, L - 0.1))
  const end = Math.min(L, start + Math.min(presetLength, Math.max(0.5, L - start)))
  const wanted = request.track || context.activeTrackId || trackIdOf('text', 1)
  const preferred = trackKind(wanted) === 'text' ? wanted : trackIdOf('text', 1)
  const trackId = freeTrack('text', preferred, { start, end }, spansOf(composition), tracksInUse(composition))
  const now = context.now ?? Date.now()
  const layerType = String(preset.layerType || 'text')
  const renderMode = preset.renderMode ?? preset.textRenderMode
  const style: Record<string, unknown> = { ...cloneDeep(preset.style ?? {}), zIndex: Math.max(10000, highestZ(composition.timelineLayers) + 10), opacity: 1 }
  if (studio) style.studioTextEffect = preset.studioTextEffect
  const layer: TimelineLayer = {
    id: `timeline_${layerType}_${now.toString(36)}_${composition.timelineLayers.length}`,
    type: layerType,
    name: String(preset.name ?? '文字'),
    visible: true,
    locked: false,
    rect: presetRect(preset, studio, composition.canvas),
    style,
    content: String(preset.content ?? ''),
    resolvedText: String(preset.content ?? ''),
    renderMode: renderMode,
    textRenderMode: preset.textRenderMode ?? preset.renderMode,
    textLayerKind: preset.textLayerKind,
    studioTextLayer: preset.studioTextLayer,
    studioTextEffect: preset.studioTextEffect,
    trackId,
    start: Math.max(0, round3(start)),
    end: 0,
    animation: { enter: 'fade', exit: 'fade', duration: 0.25 },
  }
  layer.end = Math.max(round3(end), round3(layer.start + 0.1))
  if (studio) {
    Object.assign(layer, { renderMode: 'studio-raster', textRenderMode: 'studio-raster', textLayerKind: 'studio', studioTextLayer: cloneDeep(preset.studioTextLayer), studioTextEffect: cloneDeep(preset.studioTextEffect) })
    layer.style.studioTextEffect = layer.studioTextEffect
    if (!isRenderableStudioText(layer)) return { ok: false, message: STUDIO_TEXT_INCOMPLETE }
    // A preset put down with its own words draws them, not the preset's default text.
    if (layer.content) Object.assign(layer, withStudioLayerText(layer, layer.content))
  }
  for (const key of Object.keys(layer)) if (layer[key] === undefined) delete layer[key]
  const next = editableCopy(composition)
  next.timelineLayers.push(layer)
  growDuration(next)
  if (isMainTrack(trackId)) closeUpMainTrack(next)
  return { ok: true, composition: next, layerId: layer.id, trackId, time: layer.start, message: studio ? `已添加花字：${layer.name}` : `已添加视频文字：${layer.name}` }
}

const WHOLE_VIDEO_SOURCES = new Set(['chapter', 'shot', 'subtitleSegment'])
const WHOLE_VIDEO_ELEMENT_KEYS = new Set(['chapterIndex', 'chapterCategory', 'chapterTitle', 'chapterSubtitle', 'chapterSummary', 'chapterProgress', 'chapterKeywords'])
const CATEGORY_CARDS = '动态分类卡组'

/** Whether a component runs over the whole video rather than where it is dropped. */
export function spansWholeVideo(component: Record<string, any>): boolean {
  const fields: any[] = Array.isArray(component.fields) ? component.fields : []
  if (fields.some((field) => WHOLE_VIDEO_SOURCES.has(String(field?.source ?? '')))) return true
  const elements: any[] = Array.isArray(component.designElements) ? component.designElements : []
  if (elements.some((element) => WHOLE_VIDEO_ELEMENT_KEYS.has(String(element?.bindingKey ?? '')) || element?.name === CATEGORY_CARDS)) return true
  const exit = String(component.animations?.exit ?? component.animation?.exit ?? 'none')
  if (exit !== 'none' && exit !== '') return false
  return component.kind === 'progress_line' || component.kind === 'subtitle' || component.componentType === 'subtitle_bar' || component.componentType === 'progress_bar' || component.recommendedUsage === 'global'
}

/** A component rectangle centred on the canvas. */
function centredRect(rect: Record<string, any> | undefined, canvas: { width: number; height: number }) {
  if (rect && rect.unit === '%') {
    const width = clamp(finite(rect.width) ?? 50, 1, 100)
    const height = clamp(finite(rect.height) ?? 30, 1, 100)
    const three = (value: number) => Math.round(value * 1000) / 1000
    return { ...rect, width, height, x: three((100 - width) / 2), y: three((100 - height) / 2), unit: '%' }
  }
  const source = rect ?? { width: 720, height: 320 }
  const width = clamp(Math.round(finite(source.width) ?? canvas.width / 2), 1, canvas.width)
  const height = clamp(Math.round(finite(source.height) ?? 0.3 * canvas.height), 1, canvas.height)
  return { ...source, width, height, x: Math.round((canvas.width - width) / 2), y: Math.round((canvas.height - height) / 2), unit: 'px' }
}

/** What a composition takes from the spec: its script, as a fresh build from the spec lays it out. */
export type ScriptData = Pick<OneSentenceComposition, 'title' | 'shots' | 'subtitleTimeline' | 'moduleTimeline' | 'duration'> & { document?: OneSentenceComposition['document'] }

/**
 * The composition's script (title, shots, subtitle and module timelines,
 * document) taken afresh from the spec, so a component bound to shot or
 * chapter fields reads what the spec says now. What the user set on the
 * shots stays: a shot's card sound, and the boxes of its layers dragged on
 * the scene page (the layout history points at them). The duration covers
 * every layer and sound event.
 */
export function refreshScriptData(composition: OneSentenceComposition, script: ScriptData | null | undefined): OneSentenceComposition {
  if (!script) return composition
  const before = new Map(composition.shots.map((shot) => [shot.id, shot]))
  const shots = cloneDeep(script.shots).map((shot) => {
    const old = before.get(shot.id)
    if (!old) return shot
    const boxes = new Map(old.layers.map((layer) => [layer.id, layer.rect]))
    const layers = shot.layers.map((layer) => {
      const box = boxes.get(layer.id)
      return box ? { ...layer, rect: cloneDeep(box) } : layer
    })
    return old.cardSound !== undefined ? { ...shot, layers, cardSound: cloneDeep(old.cardSound) } : { ...shot, layers }
  })
  const next: OneSentenceComposition = {
    ...composition,
    title: script.title,
    shots,
    subtitleTimeline: cloneDeep(script.subtitleTimeline),
    moduleTimeline: cloneDeep(script.moduleTimeline),
  }
  if (script.document) next.document = cloneDeep(script.document)
  else delete next.document
  const events = (composition.manualTimelineEvents ?? []) as { time?: number; duration?: number }[]
  next.duration = round3(Math.max(0.5, finite(script.duration) ?? 0,
    ...composition.timelineLayers.map((layer) => layer.end), ...events.map((event) => (finite(event.time) ?? 0) + Math.max(0.1, finite(event.duration) ?? 0))))
  return next
}

/** A component put on a component track: over the whole video, or rippled in at the playhead. */
export function insertComponent(
  composition: OneSentenceComposition,
  request: { component: Record<string, any>; start?: number; track?: string },
  context: InsertContext = {},
): InsertEdit {
  const { component } = request
  const duration = Math.max(0.5, composition.duration)
  const preferred = request.track && trackKind(request.track) === 'component' ? request.track : trackIdOf('component', 1)
  const next = editableCopy(composition)
  const whole = spansWholeVideo(component)
  let start: number
  let length: number
  let trackId = preferred
  if (whole) {
    start = 0
    length = duration
    trackId = freeTrack('component', preferred, { start, end: length }, spansOf(next), tracksInUse(next))
  } else {
    start = clamp(finite(request.start) ?? context.playhead ?? 0, 0, composition.duration)
    length = Math.min(5, Math.max(0.5, composition.duration - start))
    start = rippleInsertAt(layersOnTrack(next, trackId), start, length)
  }
  const layer = componentToTimelineLayer(component as never, next.timelineLayers.length, start, length, Math.max(duration, start + length), context.now) as TimelineLayer
  layer.rect = centredRect(component.defaultRect ? layer.rect : undefined, composition.canvas) as TimelineLayer['rect']
  layer.trackId = trackId
  layer.start = round3(start)
  layer.end = round3(start + length)
  const exit = component.animations?.exit ?? component.animation?.exit
  if (!whole && (component.animations || component.animation) && (!exit || exit === 'none')) layer.animation = { ...(layer.animation ?? { enter: 'fade', duration: 0.35 }), exit: 'fade' } as TimelineLayer['animation']
  next.timelineLayers.push(layer)
  growDuration(next)
  return { ok: true, composition: next, layerId: layer.id, trackId, time: layer.start, message: `已添加时间轴组件：${layer.name}` }
}

/** A copy of a layer just after it, 24 px lower right, drawn on top. */
export function duplicateLayer(composition: OneSentenceComposition, layerId: string, context: InsertContext = {}): InsertEdit {
  const original = composition.timelineLayers.find((layer) => layer.id === layerId)
  if (!original) return { ok: false }
  const total = Math.max(1, composition.duration || context.previewLength || context.chosenLength || 0)
  const copy = cloneDeep(original)
  const length = Math.max(0.1, original.end - original.start)
  copy.id = `timeline_copy_${(context.now ?? Date.now()).toString(36)}_${++insertCount}`
  copy.name = `${original.name ?? '图层'} 副本`
  copy.start = round3(Math.min(Math.max(0, total - length), original.start + 0.3))
  copy.end = round3(Math.min(total, copy.start + length))
  const { width: W, height: H } = composition.canvas
  copy.rect = copy.rect.unit === '%'
    ? { ...copy.rect, x: copy.rect.x + (24 / W) * 100, y: copy.rect.y + (24 / H) * 100 }
    : { ...copy.rect, x: copy.rect.x + 24, y: copy.rect.y + 24 }
  copy.style = { ...copy.style, zIndex: highestZ(composition.timelineLayers) + 1 }
  for (const key of ['textLayerSnapshot', 'nativeTextPreviewSnapshot', 'exportTextLayerSnapshot', 'previewSnapshotHash', 'exportSnapshotHash', 'nativeTextCreationAudit', 'nativeTextExportAudit']) delete copy[key]
  const next = editableCopy(composition)
  next.timelineLayers.push(copy)
  if (isMainTrack(layerTrack(copy))) closeUpMainTrack(next)
  growDuration(next)
  return { ok: true, composition: next, layerId: copy.id, message: '已复制时间轴图层' }
}

/** A video's own sound taken out of the mix. */
export function unlinkVideoAudio(composition: OneSentenceComposition, layerId: string): InsertEdit {
  const index = composition.timelineLayers.findIndex((layer) => layer.id === layerId)
  if (index < 0 || composition.timelineLayers[index].type !== 'video') return { ok: false }
  const next = { ...composition, timelineLayers: composition.timelineLayers.slice() }
  next.timelineLayers[index] = { ...next.timelineLayers[index], audioLinked: false }
  return { ok: true, composition: next, layerId, message: '已解除音视频链接' }
}

/** A layer taken off the timeline; the main track closes up behind the source video. */
export function removeLayer(composition: OneSentenceComposition, layerId: string): InsertEdit {
  const layer = composition.timelineLayers.find((item) => item.id === layerId)
  if (!layer) return { ok: false, message: '该图层来自模板组件，请在组件面板中删除' }
  if (isLayerLocked(composition, layer)) return { ok: false, message: LOCKED_MESSAGE }
  const next = editableCopy(composition)
  next.timelineLayers = next.timelineLayers.filter((item) => item.id !== layerId)
  if (layerId === SOURCE_VIDEO_LAYER_ID) {
    next.assets = next.assets.filter((asset) => asset.id !== layer.assetId && !SOURCE_ASSET_IDS.has(asset.id))
    return { ok: true, composition: next, message: '已从轨道移除视频素材' }
  }
  // The source video starts the main track, so closing up from 0 lays the rest behind it.
  if (isMainTrack(layerTrack(layer))) closeUpMainTrack(next)
  return { ok: true, composition: next, message: '已从轨道移除组件' }
}

/** Layers that show the category cards run over the whole video (changed in place; true when any changed). */
export function stretchDynamicCategoryLayers(composition: OneSentenceComposition): boolean {
  const end = round3(Math.max(0.5, composition.duration))
  let changed = false
  composition.timelineLayers = composition.timelineLayers.map((layer) => {
    if (layer.trackId === 'template-stage' || layer.id.startsWith('template_')) return layer
    const cards = record(layer.componentBindings)?.cards
    const elements: any[] = Array.isArray(layer.componentDesignElements) ? layer.componentDesignElements : []
    const dynamic = record(cards)?.path === 'visualCards' || elements.some((element) => element?.bindingKey === 'cards' || element?.name === CATEGORY_CARDS)
    if (!dynamic || (layer.start === 0 && layer.end === end)) return layer
    changed = true
    return { ...layer, start: 0, end }
  })
  return changed
}
