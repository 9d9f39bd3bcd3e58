// The records the page and the back end exchange about studio text ("花字"):
// any template of the outside text-effect engine normalised into one effect
// record (identity, text, canvas, style, timing, bounds), the default merge
// and parameter map of a template, and its version identity.
import { canonicalJson, fnv1a32, hashOf, studioTextCacheKey } from './studioTextCacheKey'

export type Json = Record<string, unknown>

export type FrameKind = 'static' | 'multi-frame' | 'periodic'

export interface StudioTextEffectRecord {
  specVersion: 'vorlane-studio-text-effect-v1'
  source: 'vezaza-studio-main'
  sourceShape: string
  effectId: string
  effectName: string
  effectVersion: number | string
  category: string
  renderer: 'studio-raster'
  text: string
  canvas: { width: number; height: number; fps: number }
  style: StudioEffectStyle
  timing: StudioEffectTiming
  bounds: StudioEffectBounds
  params: Json
  layers: unknown[]
  cacheIdentity: {
    effectId: string
    effectVersion: number | string
    text: string
    styleHash: string
    boundsHash: string
    paramsHash: string
    fps: number
    period: number
    frameKind: FrameKind
    sourceFrameCount: number
  }
}

export interface StudioEffectStyle {
  fontFamily: string
  fontSize: number
  fontWeight: number
  fontStyle: 'italic' | 'normal'
  fill: string
  strokeColor: string
  strokeWidth: number
  strokeType?: string
  lineJoin: string
  fillType: string
  gradientStops: { color: string; offset: number }[]
  gradientAngle: number
  skew: number
  shadowColor: string
  shadowBlur: number
  shadowOffsetX: number
  shadowOffsetY: number
  glowColor: string
  glowRadius: number
  glowIntensity: number
  tracking: number
}

export interface StudioEffectTiming {
  intro: number
  hold: number
  outro: number
  duration: number
  period: number
  frameKind: FrameKind
  sourceFrameCount: number
}

export interface StudioEffectBounds {
  x: number
  y: number
  width: number
  height: number
  padding: number
  cropToContent: boolean
}

export interface EffectLayerInput {
  name?: string
  start?: number
  end?: number
  rect?: { x?: number; y?: number; width?: number; height?: number; unit?: string; rotate?: number }
  style?: Json
  content?: string
  resolvedText?: string
}

export interface EffectContext {
  canvas?: { width?: number; height?: number; fps?: number }
  fps?: number
}

const isObject = (value: unknown): value is Json => !!value && typeof value === 'object' && !Array.isArray(value)
const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined)
const text = (value: unknown) => (typeof value === 'string' && value.length > 0 ? value : undefined)
const first = <T>(...values: (T | undefined)[]) => values.find((value) => value !== undefined)
const member = (object: unknown, key: string): unknown => (isObject(object) ? object[key] : undefined)

/** The template's id (else its name) lower-cased, runs of other characters than a–z, 0–9 and CJK ideographs as "-". */
export function normalizeEffectId(template: unknown): string {
  const raw = text(member(template, 'id')) ?? text(member(template, 'name')) ?? ''
  const id = raw
    .toLowerCase()
    .replace(/[^a-z0-9\u4e00-\u9fff\u3400-\u4dbf]+/g, '-')
    .replace(/^-+|-+$/g, '')
  return id || 'studio-text-effect'
}

const nestedShapes = [
  'artifact',
  'textTemplateArtifact',
  'templateArtifact',
  'template',
  'snapshot',
  'templateSnapshot',
  'scene',
  'document',
  'preset',
  'config.scene',
  'config.snapshot',
  'data',
  'payload',
  'props',
  'parameters',
  'studioTextEffect',
  'style.studioTextEffect',
]

function at(object: unknown, path: string): unknown {
  return path.split('.').reduce<unknown>((value, key) => member(value, key), object)
}

/** Which form of engine template a value is; nested members are tried when it is none of them. */
export function detectSourceShape(template: unknown, depth = 0): string {
  if (!isObject(template)) return 'unknown'
  const t = template
  if (isObject(t.templateSnapshot) && t.templateSnapshot.kind === 'text-template') return 'text-template-clip'
  if (t.kind === 'text-template-artifact' || (isObject(t.artifact) && t.artifact.kind === 'text-template')) return 'text-template-artifact'
  if (t.kind === 'text-template-draft' || t.draft === true) return 'text-template-draft'
  if (t.kind === 'text-template' && (isObject(t.document) || Array.isArray(t.nodes))) return 'text-template-document'
  if (Array.isArray(t.layers) && text(t.label) && (isObject(t.canvas) || num(t.duration) !== undefined)) return 'canvas-template'
  if (text(t.overlayType) || t.kind === 'overlay-preset') return 'overlay-preset'
  if (t.kind === 'lottie' || isObject(t.lottie)) return 'lottie-template-preset'
  if (t.kind === 'motion-graphic' || isObject(t.motionGraphic)) return 'motion-graphic-template'
  if (isObject(t.config) && (text(t.config.id) || text(t.config.name) || text(t.config.category))) return 'preset'
  if (Array.isArray(t.effectLayers) || Array.isArray(t.textLayers) || text(t.schemaVersion)) return 'scene-document'
  if (Array.isArray(t.overlays)) return 'overlay-document'
  if (t.kind === 'template' || isObject(t.templateDefinition)) return 'template'
  if (depth < 4)
    for (const path of nestedShapes) {
      const nested = at(t, path)
      if (isObject(nested)) {
        const shape = detectSourceShape(nested, depth + 1)
        if (shape !== 'unknown') return shape
      }
    }
  if (text(t.effectName) || text(t.text) || num(at(t, 'canvas.width')) !== undefined || typeof t.stroke === 'boolean' || Array.isArray(t.glowLayers))
    return 'text-effect-config'
  return 'unknown'
}

/** A preset's config and scene merged with the preset's identity. */
function presetBody(template: Json): Json {
  if (!isObject(template.config)) return template
  const config = template.config
  return {
    ...(isObject(config.scene) ? config.scene : {}),
    ...config,
    id: first(text(template.id), text(config.id)),
    name: first(text(template.name), text(config.name)),
    category: first(text(template.category), text(config.category)),
    version: first(template.version, config.version),
  }
}

// A value above 100 is in milliseconds.
const seconds = (value: unknown) => {
  const n = num(value)
  if (n === undefined) return undefined
  return n > 100 ? n / 1000 : n
}

const FRAME_KINDS: Record<string, FrameKind> = {
  static: 'static',
  still: 'static',
  single: 'static',
  'single-frame': 'static',
  none: 'static',
  multi: 'multi-frame',
  'multi-frame': 'multi-frame',
  sequence: 'multi-frame',
  'frame-sequence': 'multi-frame',
  spritesheet: 'multi-frame',
  'sprite-sheet': 'multi-frame',
  periodic: 'periodic',
  cycle: 'periodic',
  loop: 'periodic',
  looping: 'periodic',
  animated: 'periodic',
}

export function effectTiming(template: Json, layer: EffectLayerInput = {}): StudioEffectTiming {
  const phase = isObject(template.phaseTiming) ? template.phaseTiming : isObject(template.animation) ? template.animation : {}
  const intro = seconds(first(phase.intro, phase.introDuration, phase.in)) ?? 0
  const hold = seconds(first(phase.hold, phase.holdDuration)) ?? 0
  const outro = seconds(first(phase.outro, phase.outroDuration, phase.out)) ?? 0
  const phases = intro + hold + outro
  const layerLength = num(layer.end) !== undefined && num(layer.start) !== undefined ? (layer.end as number) - (layer.start as number) : undefined
  const duration = Math.max(0.1, first(seconds(template.duration), layerLength && layerLength > 0 ? layerLength : undefined, phases > 0 ? phases : undefined) ?? 3)
  const frames = Array.isArray(template.frames) ? template.frames.length : num(template.sourceFrameCount) ?? 0
  const explicit = [template.frameKind, template.frameMode, template.rasterMode, isObject(template.animation) ? template.animation.mode : undefined]
    .map((value) => (typeof value === 'string' ? FRAME_KINDS[value.toLowerCase()] : undefined))
    .find(Boolean)
  const animated =
    (Array.isArray(template.keyframes) && template.keyframes.length > 0) ||
    (Array.isArray(template.layers) && template.layers.some((child) => isObject(child) && (Array.isArray(child.keyframes) || isObject(child.animation)))) ||
    isObject(template.animation)
  const givenPeriod = first(template.period, template.loopDuration)
  const periodValue = givenPeriod === undefined ? undefined : seconds(givenPeriod) ?? 1.5
  let frameKind: FrameKind =
    explicit ?? (frames > 1 ? 'multi-frame' : template.static === true ? 'static' : animated ? 'periodic' : 'static')
  let period = periodValue ?? (phases > 0 ? phases : undefined)
  if (!explicit && frames <= 1 && template.static !== true && !animated && period !== undefined && period < duration - 0.001) frameKind = 'periodic'
  if (period === undefined) period = frameKind === 'static' ? duration : 1.5
  return { intro, hold, outro, duration, period: Math.max(0.1, period), frameKind, sourceFrameCount: Math.max(0, Math.round(frames)) }
}

function effectStyle(template: Json, layerStyle: Json = {}): StudioEffectStyle {
  const style = isObject(template.style) ? template.style : {}
  const font = isObject(template.font) ? template.font : {}
  const textNode = isObject(template.text) ? template.text : {}
  const stroke = isObject(template.stroke) ? template.stroke : {}
  const shadow = isObject(template.shadow) ? template.shadow : {}
  const glowLayer = Array.isArray(template.glowLayers) && isObject(template.glowLayers[0]) ? template.glowLayers[0] : {}
  const glow = isObject(template.glow) ? template.glow : glowLayer
  const pick = (keys: string[], sources: Json[], fallback: unknown) => {
    for (const source of [...sources, layerStyle])
      for (const key of keys) if (source[key] !== undefined && source[key] !== null) return source[key]
    return fallback
  }
  const gradient = pick(['gradientStops', 'stops'], [style, isObject(style.gradient) ? style.gradient : {}], [])
  return {
    fontFamily: String(pick(['fontFamily', 'family'], [style, font, textNode], 'vezaza-sans-cn')),
    fontSize: Number(pick(['fontSize', 'size'], [style, font, textNode], 96)),
    fontWeight: Number(pick(['fontWeight', 'weight'], [style, font, textNode], 900)),
    fontStyle: pick(['fontStyle'], [style, font, textNode], 'normal') === 'italic' ? 'italic' : 'normal',
    fill: String(pick(['fill', 'color'], [style, textNode], '#ffffff')),
    strokeColor: String(pick(['strokeColor', 'color'], [stroke, style], '#000000')),
    strokeWidth: Number(pick(['strokeWidth', 'width'], [style, stroke], 0)),
    strokeType: pick(['strokeType', 'type'], [stroke, style], undefined) as string | undefined,
    lineJoin: String(pick(['lineJoin'], [stroke, style], 'round')),
    fillType: String(pick(['fillType'], [style], 'solid')),
    gradientStops: Array.isArray(gradient)
      ? gradient.map((stop) => ({ color: text(member(stop, 'color')) ?? '#ffffff', offset: num(member(stop, 'offset')) ?? 0 }))
      : [],
    gradientAngle: Number(pick(['gradientAngle', 'angle'], [style, isObject(style.gradient) ? style.gradient : {}], 90)),
    skew: Number(pick(['skew'], [style, textNode], 0)),
    shadowColor: String(pick(['shadowColor', 'color'], [style, shadow], 'rgba(0,0,0,.75)')),
    shadowBlur: Number(pick(['shadowBlur', 'blur'], [style, shadow], 0)),
    shadowOffsetX: Number(pick(['shadowOffsetX', 'offsetX', 'x'], [style, shadow], 0)),
    shadowOffsetY: Number(pick(['shadowOffsetY', 'offsetY', 'y'], [style, shadow], 0)),
    glowColor: String(pick(['glowColor', 'color'], [style, glow], '#ffffff')),
    glowRadius: Number(pick(['glowRadius', 'radius', 'blur'], [style, glow], 0)),
    glowIntensity: Number(pick(['glowIntensity', 'intensity'], [style, glow], 0)),
    tracking: Number(pick(['tracking', 'letterSpacing', 'charSpacing'], [style, textNode], 0)),
  }
}

const ASPECTS: Record<string, [number, number]> = { '9:16': [1080, 1920], '1:1': [1080, 1080] }

function effectCanvas(template: Json, context: EffectContext) {
  const canvas = isObject(template.canvas) ? template.canvas : {}
  const aspect = typeof template.aspectRatio === 'string' ? ASPECTS[template.aspectRatio] : undefined
  const width = num(canvas.width) ?? aspect?.[0] ?? num(context.canvas?.width) ?? 1920
  const height = num(canvas.height) ?? aspect?.[1] ?? num(context.canvas?.height) ?? 1080
  const fps = num(canvas.fps) ?? num(template.fps) ?? num(context.canvas?.fps) ?? num(context.fps) ?? 30
  return { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)), fps: Math.max(1, Math.round(fps)) }
}

function layerRectPx(layer: EffectLayerInput, canvas: { width: number; height: number }) {
  const rect = layer.rect ?? {}
  const percent = rect.unit === '%'
  const scale = (value: number | undefined, fallback: number, size: number) => (percent ? ((value ?? fallback) / 100) * size : value ?? fallback)
  return {
    x: scale(rect.x, 0, canvas.width),
    y: scale(rect.y, 0, canvas.height),
    width: scale(rect.width, 1200, canvas.width),
    height: scale(rect.height, 240, canvas.height),
  }
}

function effectBounds(template: Json, layer: EffectLayerInput, style: StudioEffectStyle, canvas: { width: number; height: number }, composition: EffectContext) {
  const given = [template.bounds, template.rect, template.layout].find(isObject) as Json | undefined
  const compositionCanvas = { width: num(composition.canvas?.width) ?? 1920, height: num(composition.canvas?.height) ?? 1080 }
  const fromLayer = layerRectPx(layer, compositionCanvas)
  const box = {
    x: num(given?.x) ?? fromLayer.x,
    y: num(given?.y) ?? fromLayer.y,
    width: num(given?.width) ?? fromLayer.width,
    height: num(given?.height) ?? fromLayer.height,
  }
  const padding = Math.max(
    Math.round(15 * Math.max(1, fromLayer.width / canvas.width)),
    Math.ceil(2 * Math.max(style.strokeWidth, style.glowRadius, style.shadowBlur) + Math.abs(style.shadowOffsetX) + Math.abs(style.shadowOffsetY)),
    num(given?.padding) ?? num(template.padding) ?? 0,
  )
  return { ...box, padding, cropToContent: template.cropToContent !== false }
}

/** Any engine template (or a layer carrying one) as the one effect record. */
export function buildStudioTextEffect(template: unknown, layer: EffectLayerInput = {}, composition: EffectContext = {}): StudioTextEffectRecord {
  const sourceShape = detectSourceShape(template)
  const body = isObject(template) ? (sourceShape === 'preset' ? presetBody(template) : template) : {}
  const layerStyle = isObject(layer.style) ? layer.style : {}
  const style = effectStyle(body, layerStyle)
  const canvas = effectCanvas(body, composition)
  const timing = effectTiming(body, layer)
  const bounds = effectBounds(body, layer, style, canvas, composition)
  const params = isObject(body.params) ? body.params : {}
  const layers = Array.isArray(body.layers) ? body.layers : []
  const effectId = normalizeEffectId(body)
  const effectVersion = effectVersionOf(body.version)
  const textValue =
    text(member(body, 'text')) ?? text(member(body.text, 'content')) ?? text(body.defaultText) ?? layer.resolvedText ?? layer.content ?? ''
  const effect: StudioTextEffectRecord = {
    specVersion: 'vorlane-studio-text-effect-v1',
    source: 'vezaza-studio-main',
    sourceShape,
    effectId,
    effectName: text(body.name) ?? layer.name ?? 'Studio Text Effect',
    effectVersion,
    category: text(body.category) ?? 'studio',
    renderer: 'studio-raster',
    text: textValue,
    canvas,
    style,
    timing,
    bounds,
    params,
    layers,
    cacheIdentity: {
      effectId,
      effectVersion,
      text: textValue,
      styleHash: hashOf(style),
      boundsHash: hashOf(bounds),
      paramsHash: hashOf(params),
      fps: canvas.fps,
      period: timing.period,
      frameKind: timing.frameKind,
      sourceFrameCount: timing.sourceFrameCount,
    },
  }
  return effect
}

function effectVersionOf(value: unknown): number | string {
  if (typeof value === 'number' && Number.isFinite(value)) return Math.max(1, Math.round(value))
  if (typeof value === 'string' && value.length > 0) return value
  return 1
}

/**
 * A record stored with an effect can carry the engine's theme and animation
 * blocks beside the built fields; they change the picture, so they are keyed too.
 */
export type RasterKeyedEffect = StudioTextEffectRecord & {
  theme?: unknown
  themeStyle?: unknown
  animation?: unknown
  phaseTiming?: unknown
  scan?: unknown
}

/** The key the studio text raster cache renders an effect under. */
export function effectRasterCacheKey(effect: RasterKeyedEffect): string {
  return studioTextCacheKey('studio-effect-v1', {
    specVersion: effect.specVersion,
    id: effect.effectId,
    version: effect.effectVersion,
    shape: effect.sourceShape,
    text: effect.text,
    style: effect.style,
    bounds: effect.bounds,
    params: effect.params,
    layers: effect.layers,
    timing: effect.timing,
    canvas: effect.canvas,
    theme: effect.theme,
    themeStyle: effect.themeStyle,
    animation: effect.animation,
    phaseTiming: effect.phaseTiming,
    scan: effect.scan,
    fps: effect.canvas.fps,
    period: effect.timing.period,
  })
}

// ---- default merge ----

export const DEFAULT_MERGE_PRECEDENCE = [
  'project-fallback-style',
  'vezaza-template-defaults',
  'vezaza-effect-defaults',
  'template-explicit-fields',
  'user-overrides',
] as const

const TEMPLATE_DEFAULT_KEYS = ['defaults', 'defaultValues', 'defaultParams', 'defaultParameters']
const USER_OVERRIDE_KEYS = ['values', 'overrides', 'userParams', 'runtimeParams', 'runtimeOverrides']

function deepMerge(target: Json, source: unknown): Json {
  if (!isObject(source)) return target
  for (const [key, value] of Object.entries(source)) {
    if (value === undefined) continue
    target[key] = isObject(value) && isObject(target[key]) ? deepMerge({ ...(target[key] as Json) }, value) : isObject(value) ? deepMerge({}, value) : value
  }
  return target
}

export function mergeTemplateDefaults(template: Json, fallbackStyle: Json = {}) {
  const templateDefaults: Json = {}
  for (const key of TEMPLATE_DEFAULT_KEYS) deepMerge(templateDefaults, template[key])
  if (isObject(template.defaultContent)) {
    deepMerge(templateDefaults, template.defaultContent)
    if (typeof template.defaultContent.text === 'string') templateDefaults.content = template.defaultContent.text
  } else if (typeof template.defaultContent === 'string') {
    templateDefaults.content = template.defaultContent
  }
  if (isObject(template.defaultStyle)) deepMerge(templateDefaults, { style: template.defaultStyle })
  const effectDefaults: Json = {}
  deepMerge(effectDefaults, template.effectDefaults)
  deepMerge(effectDefaults, member(template.config, 'defaults'))
  const excluded = new Set([...TEMPLATE_DEFAULT_KEYS, ...USER_OVERRIDE_KEYS, 'defaultContent', 'defaultStyle', 'effectDefaults'])
  const explicit: Json = {}
  for (const [key, value] of Object.entries(template)) if (!excluded.has(key) && value !== undefined) explicit[key] = value
  const overrides: Json = {}
  for (const key of USER_OVERRIDE_KEYS) deepMerge(overrides, template[key])
  const merged = deepMerge(deepMerge(deepMerge(deepMerge(deepMerge({}, { style: fallbackStyle }), templateDefaults), effectDefaults), explicit), overrides)
  return { schema: 'vorlane-studio-template-default-merge-v1', precedence: [...DEFAULT_MERGE_PRECEDENCE], merged }
}

// ---- parameter map ----

const STYLE_PATCH_KEYS = [
  'fontId',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'color',
  'opacity',
  'background',
  'radius',
  'border',
  'strokeColor',
  'strokeWidth',
  'glowColor',
  'glowRadius',
  'glowIntensity',
  'shadowColor',
  'shadowBlur',
  'shadowOffsetX',
  'shadowOffsetY',
  'charSpacing',
  'lineHeight',
  'textAlign',
  'verticalAlign',
] as const

export function templateParameterMap(template: Json, layerStyle: Json = {}) {
  const { merged } = mergeTemplateDefaults(template)
  const style = isObject(merged.style) ? merged.style : {}
  const get = (...keys: string[]) => {
    for (const source of [merged, style, layerStyle]) for (const key of keys) if (source[key] !== undefined) return source[key]
    return undefined
  }
  const gradientColors = get('gradientColors', 'gradient')
  const colors = Array.isArray(gradientColors) ? gradientColors : Array.isArray(member(gradientColors, 'colors')) ? (member(gradientColors, 'colors') as unknown[]) : []
  const visible = (value: unknown) => value !== undefined && value !== null && value !== '' && value !== 0 && value !== 'transparent'
  const groups = {
    text: { enabled: visible(get('text', 'content')), text: get('text', 'content') },
    font: { enabled: true, fontId: get('fontId'), fontFamily: get('fontFamily'), fontSize: get('fontSize'), fontWeight: get('fontWeight'), fontStyle: get('fontStyle') },
    color: { enabled: visible(get('color', 'fill')), color: get('color', 'fill'), opacity: get('opacity'), fillMode: colors.length ? 'gradient' : 'solid' },
    gradient: { enabled: colors.length > 0, colors, stops: get('gradientStops'), angle: get('gradientAngle') },
    stroke: { enabled: get('strokeEnabled') !== false && visible(get('strokeWidth')), strokeColor: get('strokeColor'), strokeWidth: get('strokeWidth') },
    shadow: {
      enabled: get('shadowEnabled') !== false && (visible(get('shadowBlur')) || visible(get('shadowOffsetX')) || visible(get('shadowOffsetY'))),
      shadowColor: get('shadowColor'),
      shadowBlur: get('shadowBlur'),
      shadowOffsetX: get('shadowOffsetX'),
      shadowOffsetY: get('shadowOffsetY'),
    },
    glow: { enabled: get('glowEnabled') !== false && visible(get('glowRadius')), glowColor: get('glowColor'), glowRadius: get('glowRadius'), glowIntensity: get('glowIntensity') },
    background: { enabled: visible(get('background')), background: get('background'), radius: get('radius'), border: get('border') },
    animation: {
      enabled: [get('entrance'), get('emphasis'), get('exit'), get('scan'), get('keyframes')].some(visible),
      entrance: get('entrance'),
      emphasis: get('emphasis'),
      exit: get('exit'),
      scan: get('scan'),
      keyframes: get('keyframes'),
      period: get('period'),
      loopDuration: get('loopDuration'),
    },
  }
  const stylePatch: Json = {}
  for (const key of STYLE_PATCH_KEYS) {
    const value = key === 'charSpacing' ? get('charSpacing', 'tracking', 'letterSpacing') : key === 'color' ? get('color', 'fill') : get(key)
    if (value !== undefined) stylePatch[key] = value
  }
  const controls = get('controlValues', 'controls')
  const variables = get('variables')
  const effectConfig = { ...groups, padding: get('padding'), controls, variables }
  return {
    schema: 'vorlane-studio-template-parameter-map-v1',
    groups,
    stylePatch,
    effectConfig,
    cacheSeed: { groups, config: isObject(merged.config) ? merged.config : null, controls: controls ?? null, precedence: [...DEFAULT_MERGE_PRECEDENCE] },
  }
}

// ---- version identity ----

export function templateVersionInfo(template: Json, payload: unknown) {
  const templateId = text(template.id) ?? normalizeEffectId(template)
  const templateVersion = Math.max(1, Math.round(num(template.version) ?? 1))
  const effectId = text(template.effectId) ?? normalizeEffectId(template)
  const rawEffectVersion = template.effectVersion ?? templateVersion
  const effectVersion = typeof rawEffectVersion === 'number' ? Math.max(1, Math.round(rawEffectVersion)) : String(rawEffectVersion)
  const versionKey = `${templateId}@${templateVersion}+${effectId}@${effectVersion}`
  const identity = { templateId, templateVersion, effectId, effectVersion, versionKey }
  const contentHash = `stt_${fnv1a32(canonicalJson({ identity, payload }))}`
  const revision = isObject(template.revision) ? template.revision : {}
  return {
    schema: 'vorlane-studio-text-template-version-v1',
    ...identity,
    contentHash,
    revisionId: text(template.revisionId) ?? text(revision.revisionId) ?? `v${templateVersion}-${contentHash}`,
    compatibility: { minParameterMapSchema: 'vorlane-studio-template-parameter-map-v1', renderMode: 'studio-raster', renderer: 'vezaza-studio-raster' },
  }
}

/**
 * The effect record with its words replaced: what the engine draws and what
 * the raster key holds, so a retyped studio text is rasterised anew.
 */
export function withEffectText<T>(effect: T, value: string): T {
  if (!isObject(effect)) return effect
  const identity = isObject(effect.cacheIdentity) ? { ...effect.cacheIdentity, text: value } : effect.cacheIdentity
  return { ...effect, text: value, ...(identity === undefined ? {} : { cacheIdentity: identity }) } as T
}

/**
 * A studio text layer whose every copy of its words follows `value`: the effect
 * record (also the one under `style`) and the studio layer record's effect and
 * template config, so whichever copy a reader rebuilds from draws what the
 * layer shows. The preset's own template is left as it was elsewhere.
 */
export function withStudioLayerText<T extends Json>(layer: T, value: string): T {
  const next: Json = { ...layer }
  if (isObject(next.studioTextEffect)) next.studioTextEffect = withEffectText(next.studioTextEffect, value)
  if (isObject(next.style) && isObject(next.style.studioTextEffect)) next.style = { ...next.style, studioTextEffect: withEffectText(next.style.studioTextEffect, value) }
  const record = isObject(next.studioTextLayer) ? next.studioTextLayer : null
  const source = record && isObject(record.source) ? record.source : null
  if (record && source) {
    const patched: Json = { ...source }
    if (isObject(source.effect)) patched.effect = withEffectText(source.effect, value)
    const template = isObject(source.template) ? source.template : null
    if (template && typeof template.text === 'string') patched.template = { ...template, text: value }
    else if (template && isObject(template.config) && typeof template.config.text === 'string')
      patched.template = { ...template, config: { ...template.config, text: value } }
    next.studioTextLayer = { ...record, source: patched }
  }
  return next as T
}

/** The words a studio text layer shows: its resolved text, else its content; null when it has none. */
export function studioLayerWords(layer: Json): string | null {
  for (const value of [layer.resolvedText, layer.content]) if (typeof value === 'string' && value.length > 0) return value
  return null
}
