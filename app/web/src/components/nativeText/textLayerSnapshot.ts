// The snapshots the page keeps on every native text layer of a one-sentence
// composition: what the timeline, the native preview and the export should
// draw of it, each with a content hash, so the back end can audit what it
// renders against what the page saw.
import { resolveTextFont, type TextFontResolution } from '@/fonts'
import type { LayerRect } from './nativeTextPreview'

export const TEXT_LAYER_SNAPSHOT_VERSION = 'vorlane-text-layer-snapshot-v1'
export const NATIVE_TEXT_SNAPSHOT_RENDERER_VERSION = 'vorlane-native-text-snapshot-v1'
export const TEXT_EFFECT_SNAPSHOT_VERSION = 'vorlane-text-effect-snapshot-v1'
const DEFAULT_FONT_ID = 'inter-variable'
const DEFAULT_FONT_FAMILY = 'Inter Variable'
const DEFAULT_TEXT = '普通文字'
const MIN_SIDE = 16

export type SnapshotSource = 'timeline' | 'preview' | 'export' | 'edit' | 'creation' | (string & {})

export interface SnapshotRect extends LayerRect {
  [key: string]: unknown
}

export interface SnapshotTimelineLayer {
  id?: string
  type?: string
  name?: string
  locked?: boolean
  visible?: unknown
  binding?: unknown
  animation?: unknown
  content?: string
  resolvedText?: string
  start?: number
  end?: number
  rect?: SnapshotRect
  style?: Record<string, unknown>
  renderMode?: string
  textRenderMode?: string
  textLayerKind?: string
  textRuns?: SnapshotTextRun[]
  textTransformState?: TextTransformState
  studioTextEffect?: unknown
  studioTextLayer?: unknown
  [key: string]: unknown
}

export interface SnapshotTextRun {
  start: number
  end: number
  style?: Record<string, unknown> | null
  [key: string]: unknown
}

export interface MeasuredRect {
  x: number
  y: number
  width: number
  height: number
  rotate?: number
}

export interface TextTransformState {
  source: 'vezaza-text-transform'
  contentHash: string
  boundsHash: string
  measuredRect: MeasuredRect
  driftPx: number
  hasDrift: boolean
  updatedAt: string
  [key: string]: unknown
}

export interface EffectSnapshot {
  snapshotVersion: typeof TEXT_EFFECT_SNAPSHOT_VERSION
  renderMode: string
  effectKind: 'studio' | 'preset' | 'none'
  renderer: string
  cacheKey: string
  snapshotHash: string
  [key: string]: unknown
}

export interface TextLayerSnapshot {
  rendererVersion?: typeof NATIVE_TEXT_SNAPSHOT_RENDERER_VERSION
  snapshotVersion: typeof TEXT_LAYER_SNAPSHOT_VERSION
  id: string
  sourceLayerId: string
  source: SnapshotSource
  layerType: 'subtitle' | 'text'
  name?: string
  locked?: boolean
  binding?: unknown
  animation?: unknown
  visible: boolean
  text: string
  content: string
  resolvedText: string
  timing: { start: number; end: number; duration: number }
  rect: SnapshotRect
  rectPx: { x: number; y: number; width: number; height: number; rotate: number }
  transform: { x: number; y: number; width: number; height: number; rotate: number; originX: number; originY: number; unit: string }
  zIndex: number
  fontId: string
  fontFamily: string
  resolvedFont: TextFontResolution
  font: { fontId: string; fontFamily: string; fontSize: number; fontWeight: number; fontStyle: 'italic' | 'normal' }
  style: Record<string, unknown>
  renderMode: string
  effect: EffectSnapshot
  textTransformState: TextTransformState
  textRuns: SnapshotTextRun[]
  snapshotHash: string
}

export interface SnapshotCanvas {
  width: number
  height: number
}

export interface SnapshotOptions {
  canvas: SnapshotCanvas
  source?: SnapshotSource
  resolvedText?: string
  /** The page's measured text box of the layer; the rect itself when not given. */
  measure?: (layer: SnapshotTimelineLayer, rect: SnapshotRect) => MeasuredRect
  now?: () => Date
}

/** Members the hydration writes; removed before every rebuild. */
export const SNAPSHOT_MEMBERS = [
  'resolvedText',
  'textTransformState',
  'textLayerSnapshot',
  'nativeTextPreviewSnapshot',
  'exportTextLayerSnapshot',
  'previewSnapshotHash',
  'exportSnapshotHash',
  'nativeTextCreationAudit',
  'nativeTextExportAudit',
] as const

/** Halves upwards: 2.5 to 3, −2.5 to −2. */
export const roundHalfUp = (value: number) => Math.floor(value + 0.5)

/** A finite rotation brought into 0 … 360 and rounded; anything else 0. */
export function normalizeRotate(rotate: unknown): number {
  if (typeof rotate !== 'number' || !Number.isFinite(rotate)) return 0
  return roundHalfUp((((rotate % 360) + 360) % 360))
}

/** 32-bit FNV-1a over the UTF-16 code units of a text, as 8 hex digits. */
export function fnv1a32Hex(text: string): string {
  let hash = 2166136261
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index)
    hash = Math.imul(hash, 16777619) >>> 0
  }
  return (hash >>> 0).toString(16).padStart(8, '0')
}

function sortedValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => (item === undefined ? null : sortedValue(item)))
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {}
    for (const key of Object.keys(value).sort()) {
      const member = (value as Record<string, unknown>)[key]
      if (member !== undefined) out[key] = sortedValue(member)
    }
    return out
  }
  return value
}

/** Compact JSON with the keys of every object sorted and undefined members dropped. */
export const stableStringify = (value: unknown) => JSON.stringify(sortedValue(value)) ?? 'null'

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value)
const textOf = (value: unknown) => (typeof value === 'string' ? value : undefined)
const numberOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)
const firstText = (...values: unknown[]) => values.find((value): value is string => typeof value === 'string' && value.length > 0)

export function isStudioSnapshotLayer(layer: SnapshotTimelineLayer): boolean {
  if (layer.visible === false || (layer.type !== 'text' && layer.type !== 'subtitle')) return false
  return (
    layer.textLayerKind === 'studio' ||
    layer.renderMode === 'studio-raster' ||
    layer.textRenderMode === 'studio-raster' ||
    !!layer.studioTextLayer ||
    !!layer.studioTextEffect ||
    !!layer.style?.studioTextEffect
  )
}

/** Visible text or subtitle layers rendered natively, neither decorative nor studio. */
export function isNativeSnapshotLayer(layer: SnapshotTimelineLayer): boolean {
  if (layer.visible === false || (layer.type !== 'text' && layer.type !== 'subtitle')) return false
  if ((layer.renderMode ?? layer.textRenderMode) !== 'native') return false
  return layer.textLayerKind !== 'decorative' && layer.textLayerKind !== 'studio'
}

const RUN_STYLE_KEYS = ['color', 'background', 'strokeColor', 'strokeWidth', 'fontSize', 'fontId', 'fontFamily', 'fontWeight', 'underline', 'fontStyle'] as const

function runStyleSignature(run: SnapshotTextRun): string {
  const style = isRecord(run.style) ? run.style : {}
  return stableStringify(RUN_STYLE_KEYS.map((key) => style[key] ?? run[key] ?? null))
}

function runHasStyle(run: SnapshotTextRun): boolean {
  const style = isRecord(run.style) ? run.style : {}
  return RUN_STYLE_KEYS.some((key) => style[key] !== undefined || run[key] !== undefined)
}

/** Styled, non-empty runs inside the text, by start, touching runs of one style merged. */
export function normalizeTextRuns(runs: unknown, textLength: number): SnapshotTextRun[] {
  if (!Array.isArray(runs)) return []
  const kept: SnapshotTextRun[] = []
  for (const raw of runs) {
    if (!isRecord(raw) || !runHasStyle(raw as SnapshotTextRun)) continue
    const start = Math.min(Math.max(Math.floor(Number(raw.start) || 0), 0), textLength)
    const end = Math.min(Math.max(Math.ceil(Number(raw.end) || 0), 0), textLength)
    if (end <= start) continue
    kept.push({ ...(raw as SnapshotTextRun), start, end })
  }
  kept.sort((a, b) => a.start - b.start)
  const merged: SnapshotTextRun[] = []
  for (const run of kept) {
    const previous = merged[merged.length - 1]
    if (previous && run.start <= previous.end && runStyleSignature(run) === runStyleSignature(previous)) {
      previous.end = Math.max(previous.end, run.end)
      continue
    }
    merged.push({ ...run })
  }
  return merged
}

function styleWithDefaults(style: Record<string, unknown> | undefined): Record<string, unknown> {
  return {
    ...(style ?? {}),
    fontId: textOf(style?.fontId) || DEFAULT_FONT_ID,
    fontFamily: textOf(style?.fontFamily) || DEFAULT_FONT_FAMILY,
    fontSize: numberOf(style?.fontSize) ?? 100,
    fontWeight: style?.fontWeight ?? 400,
    lineHeight: numberOf(style?.lineHeight) ?? 1.2,
  }
}

function snapshotRenderMode(layer: SnapshotTimelineLayer): string {
  if (isStudioSnapshotLayer(layer)) return 'studio-raster'
  const mode = layer.renderMode ?? layer.textRenderMode
  if (mode === 'pixi') return 'pixi'
  return mode || 'html'
}

function effectSnapshot(layer: SnapshotTimelineLayer, style: Record<string, unknown>, renderMode: string): EffectSnapshot {
  const preset = textOf(style.textEffectPreset)
  const studio = renderMode === 'studio-raster'
  const members: Record<string, unknown> = {
    snapshotVersion: TEXT_EFFECT_SNAPSHOT_VERSION,
    renderMode,
    effectKind: studio ? 'studio' : preset ? 'preset' : 'none',
    renderer: studio ? 'vezaza-studio-raster' : renderMode === 'pixi' ? 'pixi' : renderMode === 'native' ? 'native' : 'html',
  }
  if (studio) {
    const effect = isRecord(layer.studioTextEffect) ? layer.studioTextEffect : isRecord(style.studioTextEffect) ? style.studioTextEffect : {}
    const studioLayer = isRecord(layer.studioTextLayer) ? layer.studioTextLayer : {}
    const cacheKey = textOf(layer.studioTextEffectCacheKey) ?? textOf(studioLayer.cacheKey)
    Object.assign(members, {
      effectId: effect.id ?? studioLayer.effectId,
      effectVersion: effect.version ?? studioLayer.effectVersion,
      templateId: effect.templateId ?? studioLayer.templateId,
      templateVersion: effect.templateVersion ?? studioLayer.templateVersion,
      params: { studioTextEffect: layer.studioTextEffect ?? style.studioTextEffect, studioTextLayer: layer.studioTextLayer, studioTextEffectCacheKey: cacheKey },
      cacheKey: cacheKey ?? `${renderMode}:${String(effect.id ?? 'none')}`,
    })
  } else if (preset) {
    Object.assign(members, { effectId: preset, presetId: preset, params: { textEffectPreset: preset }, cacheKey: `${renderMode}:${preset}` })
  } else {
    members.cacheKey = `${renderMode}:none`
  }
  return { ...members, snapshotHash: `tes_${fnv1a32Hex(stableStringify(members))}` } as EffectSnapshot
}

function canvasRectPx(rect: SnapshotRect, canvas: SnapshotCanvas) {
  const percent = rect.unit === '%'
  const scale = (value: number | undefined, fallback: number, size: number) => {
    const number = numberOf(value) ?? fallback
    return roundHalfUp(percent ? (number / 100) * size : number)
  }
  return {
    x: scale(rect.x, 0, canvas.width),
    y: scale(rect.y, 0, canvas.height),
    width: Math.max(MIN_SIDE, scale(rect.width, 320, canvas.width)),
    height: Math.max(MIN_SIDE, scale(rect.height, 120, canvas.height)),
    rotate: normalizeRotate(rect.rotate),
  }
}

function newTextTransformState(
  layer: SnapshotTimelineLayer,
  text: string,
  style: Record<string, unknown>,
  renderMode: string,
  rect: SnapshotRect,
  timing: { start: number; end: number },
  options: SnapshotOptions,
): TextTransformState {
  const measured = options.measure?.(layer, rect) ?? {
    x: numberOf(rect.x) ?? 0,
    y: numberOf(rect.y) ?? 0,
    width: numberOf(rect.width) ?? 320,
    height: numberOf(rect.height) ?? 120,
    rotate: normalizeRotate(rect.rotate),
  }
  const differences = [
    Math.abs((numberOf(rect.x) ?? 0) - measured.x),
    Math.abs((numberOf(rect.y) ?? 0) - measured.y),
    Math.abs((numberOf(rect.width) ?? 320) - measured.width),
    Math.abs((numberOf(rect.height) ?? 120) - measured.height),
    Math.abs(normalizeRotate(rect.rotate) - normalizeRotate(measured.rotate ?? rect.rotate)),
  ]
  const driftPx = Math.round(Math.max(...differences) * 1000) / 1000
  return {
    source: 'vezaza-text-transform',
    contentHash: fnv1a32Hex(JSON.stringify({ text, style, renderMode })),
    boundsHash: fnv1a32Hex(JSON.stringify({ rect, start: timing.start, end: timing.end })),
    measuredRect: measured,
    driftPx,
    hasDrift: driftPx > 1,
    updatedAt: (options.now?.() ?? new Date()).toISOString(),
  }
}

const HASHED_MEMBERS = [
  'snapshotVersion',
  'id',
  'layerType',
  'visible',
  'text',
  'resolvedText',
  'timing',
  'rect',
  'rectPx',
  'transform',
  'zIndex',
  'fontId',
  'fontFamily',
  'font',
  'resolvedFont',
  'style',
  'renderMode',
  'effect',
  'textRuns',
] as const

/** "tls_" and the hash of the content members (source and renderer version are not hashed). */
export function snapshotContentHash(snapshot: Partial<TextLayerSnapshot>): string {
  const content: Record<string, unknown> = {}
  for (const key of HASHED_MEMBERS) content[key] = snapshot[key]
  if (isRecord(snapshot.textTransformState)) {
    const { updatedAt: _updatedAt, ...state } = snapshot.textTransformState
    content.textTransformState = state
  }
  return `tls_${fnv1a32Hex(stableStringify(content))}`
}

interface SnapshotInputs {
  layer: SnapshotTimelineLayer
  text: string
  resolvedText: string
  style: Record<string, unknown>
  rect: SnapshotRect
  rectPx: TextLayerSnapshot['rectPx']
  timing: TextLayerSnapshot['timing']
  renderMode: string
  resolvedFont: TextFontResolution
  textTransformState: TextTransformState
  textRuns: SnapshotTextRun[]
}

function snapshotInputs(layer: SnapshotTimelineLayer, options: SnapshotOptions): SnapshotInputs {
  const style = styleWithDefaults(layer.style)
  const rect: SnapshotRect = { ...(layer.rect ?? {}), rotate: normalizeRotate(layer.rect?.rotate) }
  const text = firstText(layer.content, layer.name) ?? ''
  const resolvedText = firstText(options.resolvedText, layer.resolvedText, layer.content, layer.name) ?? DEFAULT_TEXT
  const start = Math.max(0, numberOf(layer.start) ?? 0)
  const end = Math.max(0.01, numberOf(layer.end) ?? 0.01)
  const timing = { start, end, duration: Math.max(0.01, end - start) }
  const renderMode = snapshotRenderMode(layer)
  return {
    layer,
    text,
    resolvedText,
    style,
    rect,
    rectPx: canvasRectPx(rect, options.canvas),
    timing,
    renderMode,
    resolvedFont: resolveTextFont(style.fontId as string, style.fontFamily as string),
    textTransformState: isRecord(layer.textTransformState)
      ? (layer.textTransformState as TextTransformState)
      : newTextTransformState(layer, text, style, renderMode, rect, timing, options),
    textRuns: normalizeTextRuns(layer.textRuns, Array.from(resolvedText).length),
  }
}

function buildSnapshot(inputs: SnapshotInputs, source: SnapshotSource, preview: boolean): TextLayerSnapshot {
  const { layer, style, rect } = inputs
  const id = layer.id ?? ''
  const rectNumbers = {
    x: numberOf(rect.x) ?? 0,
    y: numberOf(rect.y) ?? 0,
    width: numberOf(rect.width) ?? 320,
    height: numberOf(rect.height) ?? 120,
  }
  const snapshot: TextLayerSnapshot = {
    ...(preview ? { rendererVersion: NATIVE_TEXT_SNAPSHOT_RENDERER_VERSION } : {}),
    snapshotVersion: TEXT_LAYER_SNAPSHOT_VERSION,
    id,
    sourceLayerId: id,
    source,
    layerType: layer.type === 'subtitle' ? 'subtitle' : 'text',
    name: layer.name,
    locked: layer.locked,
    binding: layer.binding,
    animation: layer.animation,
    visible: layer.visible !== false,
    text: inputs.text,
    content: inputs.text,
    resolvedText: inputs.resolvedText,
    timing: inputs.timing,
    rect,
    rectPx: inputs.rectPx,
    transform: {
      ...rectNumbers,
      rotate: rect.rotate ?? 0,
      originX: rectNumbers.x + rectNumbers.width / 2,
      originY: rectNumbers.y + rectNumbers.height / 2,
      unit: rect.unit ?? 'px',
    },
    zIndex: roundHalfUp(numberOf(style.zIndex) ?? 0),
    fontId: style.fontId as string,
    fontFamily: style.fontFamily as string,
    resolvedFont: inputs.resolvedFont,
    font: {
      fontId: style.fontId as string,
      fontFamily: style.fontFamily as string,
      fontSize: numberOf(style.fontSize) ?? 100,
      fontWeight: numberOf(style.fontWeight) ?? 400,
      fontStyle: style.fontStyle === 'italic' ? 'italic' : 'normal',
    },
    style,
    renderMode: inputs.renderMode,
    effect: effectSnapshot(layer, style, inputs.renderMode),
    textTransformState: inputs.textTransformState,
    textRuns: inputs.textRuns,
    snapshotHash: '',
  }
  snapshot.snapshotHash = snapshotContentHash(snapshot)
  return snapshot
}

/** One snapshot of a layer as the timeline, the preview or the export sees it. */
export function buildTextLayerSnapshot(layer: SnapshotTimelineLayer, options: SnapshotOptions & { kind?: 'timeline' | 'preview' | 'export' }) {
  const inputs = snapshotInputs(layer, options)
  const kind = options.kind ?? 'timeline'
  return buildSnapshot(inputs, kind === 'timeline' ? options.source ?? 'timeline' : kind, kind === 'preview')
}

const positive = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value > 0

/** The checks of a timeline snapshot, in their fixed order. */
export function snapshotConsistencyIssues(snapshot: Partial<TextLayerSnapshot> | null | undefined): string[] {
  if (!snapshot) return ['缺少 TextLayerSnapshot']
  const issues: string[] = []
  if (snapshot.snapshotVersion !== TEXT_LAYER_SNAPSHOT_VERSION) issues.push('snapshotVersion 不匹配')
  if (!snapshot.id) issues.push('snapshot id 为空')
  if (!snapshot.fontId) issues.push('fontId 为空')
  if (!snapshot.fontFamily) issues.push('fontFamily 为空')
  if (!positive(snapshot.rect?.width)) issues.push('rect.width 无效')
  if (!positive(snapshot.rect?.height)) issues.push('rect.height 无效')
  if (!positive(snapshot.rectPx?.width)) issues.push('rectPx.width 无效')
  if (!positive(snapshot.rectPx?.height)) issues.push('rectPx.height 无效')
  const timing = snapshot.timing
  if (!timing || !Number.isFinite(timing.start) || !Number.isFinite(timing.end) || !(timing.end > timing.start)) issues.push('timing 无效')
  if (snapshot.snapshotHash !== snapshotContentHash(snapshot)) issues.push('snapshotHash 与当前内容不一致')
  return issues
}

export interface SnapshotAudit {
  schema: string
  textLayerSource: 'TimelineLayer -> TextLayerSnapshot'
  previewSnapshotSource: SnapshotSource
  exportSnapshotSource: 'export'
  previewSnapshotHash: string
  exportSnapshotHash: string
  consistencyIssues: string[]
  createdWithTextLayerSnapshot?: true
}

/**
 * The layer with fresh snapshots, hashes and audits when it is a native text
 * layer (older copies of those members removed first); any other layer as it is.
 */
export function hydrateTextLayerSnapshots<T extends SnapshotTimelineLayer>(layer: T, options: SnapshotOptions): T {
  if (!isNativeSnapshotLayer(layer)) return layer
  const source = options.source ?? 'timeline'
  const working: Record<string, unknown> = { ...layer }
  const earlierCreationAudit = working.nativeTextCreationAudit
  for (const key of SNAPSHOT_MEMBERS) {
    if (key === 'textTransformState') continue
    delete working[key]
  }
  const clean = working as T
  const inputs = snapshotInputs(clean, { ...options, resolvedText: options.resolvedText ?? textOf(layer.resolvedText) })
  const timeline = buildSnapshot(inputs, source, false)
  const preview = buildSnapshot(inputs, 'preview', true)
  const exported = buildSnapshot(inputs, 'export', false)
  const consistencyIssues = snapshotConsistencyIssues(timeline)
  const hashes = { previewSnapshotHash: preview.snapshotHash, exportSnapshotHash: exported.snapshotHash }
  const exportAudit: SnapshotAudit = {
    schema: 'vorlane-native-text-export-audit-v1',
    textLayerSource: 'TimelineLayer -> TextLayerSnapshot',
    previewSnapshotSource: source,
    exportSnapshotSource: 'export',
    ...hashes,
    consistencyIssues,
  }
  const creationAudit =
    source === 'creation'
      ? {
          schema: 'vorlane-native-text-creation-audit-v1',
          createdWithTextLayerSnapshot: true as const,
          textLayerSource: 'TimelineLayer -> TextLayerSnapshot' as const,
          previewSnapshotSource: 'creation' as const,
          exportSnapshotSource: 'export' as const,
          ...hashes,
          consistencyIssues,
        }
      : earlierCreationAudit
  return {
    ...clean,
    resolvedText: inputs.resolvedText,
    textTransformState: inputs.textTransformState,
    textLayerSnapshot: timeline,
    nativeTextPreviewSnapshot: preview,
    exportTextLayerSnapshot: exported,
    ...hashes,
    ...(creationAudit !== undefined ? { nativeTextCreationAudit: creationAudit } : {}),
    nativeTextExportAudit: exportAudit,
  }
}

const SNAPSHOT_RELEVANT = ['content', 'resolvedText', 'style', 'textRuns', 'rect', 'binding', 'componentBindings', 'designElements'] as const

/**
 * Whether an update of a text or subtitle layer invalidates its snapshots: a
 * change of content, resolved text, style, runs, rect, binding, component
 * bindings or design elements, except a move of a studio text layer that
 * keeps its size and rotation.
 */
export function updateClearsSnapshots(before: SnapshotTimelineLayer, after: SnapshotTimelineLayer): boolean {
  if (after.type !== 'text' && after.type !== 'subtitle') return false
  const changed = SNAPSHOT_RELEVANT.filter((key) => stableStringify(before[key]) !== stableStringify(after[key]))
  if (changed.length === 0) return false
  if (changed.length === 1 && changed[0] === 'rect' && isStudioSnapshotLayer(after)) {
    const a = before.rect ?? {}
    const b = after.rect ?? {}
    if (a.width === b.width && a.height === b.height && (a.rotate ?? 0) === (b.rotate ?? 0) && a.unit === b.unit) return false
  }
  return true
}

export function clearSnapshotMembers<T extends SnapshotTimelineLayer>(layer: T): T {
  const out: Record<string, unknown> = { ...layer }
  for (const key of SNAPSHOT_MEMBERS) delete out[key]
  return out as T
}

export interface LayerUpdateOptions extends SnapshotOptions {
  /** An edit still in progress: native text, style and run changes go into the preview draft only. */
  transient?: boolean
  previewDrafts?: Map<string, Partial<SnapshotTimelineLayer>>
}

const DRAFT_KEYS = ['content', 'resolvedText', 'style', 'textRuns'] as const

/**
 * One update of a timeline layer as the studio commits it. A committed
 * update that invalidates the snapshots clears them and hydrates the layer
 * again with the source "edit"; a transient update of a native layer keeps
 * its text, style and run changes in the preview draft and the snapshots as
 * they are.
 */
export function applyTextLayerUpdate<T extends SnapshotTimelineLayer>(layer: T, patch: Partial<T>, options: LayerUpdateOptions): T {
  if (options.transient && isNativeSnapshotLayer(layer)) {
    const draftPart: Partial<SnapshotTimelineLayer> = {}
    const rest: Record<string, unknown> = { ...patch }
    for (const key of DRAFT_KEYS) {
      if (key in patch) {
        draftPart[key] = patch[key] as never
        delete rest[key]
      }
    }
    if (options.previewDrafts && layer.id && Object.keys(draftPart).length > 0)
      options.previewDrafts.set(layer.id, { ...(options.previewDrafts.get(layer.id) ?? {}), ...draftPart })
    return { ...layer, ...rest }
  }
  options.previewDrafts?.delete(layer.id ?? '')
  let next = { ...layer, ...patch } as T
  if (updateClearsSnapshots(layer, next)) next = clearSnapshotMembers(next)
  return hydrateTextLayerSnapshots(next, { ...options, source: 'edit' })
}
