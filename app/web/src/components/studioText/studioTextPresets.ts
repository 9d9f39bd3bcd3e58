// The library of studio text ("花字") presets: their native styles (used
// wherever the layer is drawn without the text-effect engine), cache
// policies and engine sources, and what a chosen preset becomes on the
// timeline: a studio text layer with its effect, template and thumbnail.
import { studioTextCacheKey } from './studioTextCacheKey'
import {
  buildStudioTextEffect,
  detectSourceShape,
  templateParameterMap,
  templateVersionInfo,
  type Json,
  type StudioTextEffectRecord,
} from './studioTextEffects'

export interface StudioCachePolicy {
  fps?: number
  period?: number
  maxFrames?: number
  cropToBounds?: boolean
}

export interface StudioTextPreset {
  id: string
  name: string
  description: string
  category: string
  text: string
  period: number
  padding: number
  style: Json
  cachePolicy?: StudioCachePolicy
  revision?: { assetId: string; revisionId: string; contentHash: string; rendererVersion: string; createdAt: string }
  // The engine's own description of the look: a small configuration object of the engine.
  source: Json
}

const DEFAULT_TEXT = '默认文本'

function revision(id: string, revisionId: string) {
  return { assetId: id, revisionId, contentHash: revisionId.replace(/^rev-/, ''), rendererVersion: '1.8.0', createdAt: '2026-09-17T00:00:00.000Z' }
}

function studioRevision(id: string, rest = id.replace(/^vezaza-studio-/, '')) {
  return revision(id, `rev-vorlane-studio-${rest}-v1`)
}

interface PresetRow {
  id: string
  name: string
  description: string
  category: string
  style: Json
  period: number
  padding: number
  lineHeight: number
  cachePolicy?: StudioCachePolicy
  revision?: StudioTextPreset['revision']
}

const captionPolicy: StudioCachePolicy = { fps: 12, period: 4, maxFrames: 48, cropToBounds: true }

const rows: PresetRow[] = [
  {
    id: 'mango-pop-sticker', name: '芒果贴纸字', description: '活泼重点词', category: 'outline', period: 2, padding: 72, lineHeight: 1.3,
    style: { fontId: 'bangers', fontFamily: 'Bangers', fontSize: 140, fontWeight: 900, color: '#FFB000', strokeColor: '#FFFFFF', strokeWidth: 10,
      shadow: '0 10px 0 rgba(0,0,0,.75)', textEffectPreset: 'pop' },
    cachePolicy: { fps: 12, period: 2, maxFrames: 24, cropToBounds: true },
    revision: revision('mango-pop-sticker', 'rev-vorlane-mango-pop-sticker-v1'),
  },
  {
    id: 'clean-black-bar-subtitle', name: '黑底清晰字幕', description: '字幕增强可读性', category: 'caption', period: 2, padding: 48, lineHeight: 1.18,
    style: { fontId: 'inter-variable', fontFamily: 'Inter Variable', fontSize: 72, fontWeight: 700, color: '#FFFFFF', strokeColor: '#000000',
      strokeWidth: 0, shadowColor: 'rgba(0,0,0,.72)', shadowBlur: 10, shadowOffsetX: 0, shadowOffsetY: 3, radius: 10, textEffectPreset: 'caption' },
    revision: revision('clean-black-bar-subtitle', 'rev-vorlane-clean-black-bar-subtitle-v1'),
  },
  {
    id: 'sand-grain-raw', name: '砂砾质感字', description: '质感氛围标题', category: 'grunge', period: 2, padding: 72, lineHeight: 1.08,
    style: { fontId: 'bangers', fontFamily: 'Bangers', fontSize: 118, fontWeight: 900, color: '#F2E7D4', strokeColor: '#1E1712', strokeWidth: 5,
      shadowColor: 'rgba(0,0,0,.45)', shadowBlur: 12, shadowOffsetX: 3, shadowOffsetY: 6, textEffectPreset: 'clean' },
    revision: revision('sand-grain-raw', 'rev-vorlane-sand-grain-raw-v1'),
  },
  {
    id: 'native-aurora', name: '极光渐变字', description: '高级渐变标题', category: 'gradient', period: 2, padding: 80, lineHeight: 1.12,
    style: { fontId: 'poppins', fontFamily: 'Poppins', fontSize: 82, fontWeight: 800, color: '#E8FFFF', strokeColor: '#D8FFFF', strokeWidth: 2,
      shadowColor: '#160B36', shadowBlur: 12, shadowOffsetX: 0, shadowOffsetY: 8, glowColor: '#32E6FF', glowRadius: 44, glowIntensity: 0.78,
      gradient: { type: 'linear', angle: 115, stops: [{ color: '#E8FFFF', offset: 0 }, { color: '#72F6FF', offset: 38 }, { color: '#9A7CFF', offset: 72 },
        { color: '#FF71D1', offset: 100 }] }, textEffectPreset: 'glow' },
    revision: revision('native-aurora', 'rev-vorlane-native-aurora-v1'),
  },
  {
    id: 'classic-yellow', name: '经典黄字', description: '醒目字幕强调', category: 'caption', period: 4, padding: 0, lineHeight: 1.2,
    style: { fontId: 'outfit-variable', fontFamily: 'Outfit Variable', fontSize: 38, fontWeight: 800, color: '#FFE600', strokeColor: '#000000',
      strokeWidth: 4, shadowColor: 'rgba(0,0,0,0.6)', shadowBlur: 6, shadowOffsetX: 0, shadowOffsetY: 3, textEffectPreset: 'vezaza-source-caption' },
    cachePolicy: captionPolicy,
  },
  {
    id: 'outline-white', name: '白字描边', description: '清晰字幕说明', category: 'caption', period: 4, padding: 0, lineHeight: 1.2,
    style: { fontId: 'inter-variable', fontFamily: 'Inter Variable', fontSize: 32, fontWeight: 600, color: '#FFFFFF', strokeColor: '#1a1a1a',
      strokeWidth: 3, shadowColor: 'rgba(0,0,0,0.8)', shadowBlur: 5, shadowOffsetX: 0, shadowOffsetY: 2, textEffectPreset: 'vezaza-source-caption' },
    cachePolicy: captionPolicy,
  },
  {
    id: 'neon-pop', name: '霓虹弹跳', description: '醒目标题强调', category: 'caption', period: 4, padding: 0, lineHeight: 1.2,
    style: { fontId: 'outfit-variable', fontFamily: 'Outfit Variable', fontSize: 38, fontWeight: 800, color: '#00FFFF', strokeColor: '#0044EE',
      strokeWidth: 3, shadowColor: 'rgba(0,68,238,0.5)', shadowBlur: 10, glowColor: '#0044EE', glowRadius: 10, glowIntensity: 0.5,
      textEffectPreset: 'vezaza-source-caption' },
    cachePolicy: captionPolicy,
  },
  {
    id: 'fire-orange', name: '橙焰标题', description: '活动卖点标题', category: 'caption', period: 4, padding: 0, lineHeight: 1.2,
    style: { fontId: 'outfit-variable', fontFamily: 'Outfit Variable', fontSize: 40, fontWeight: 900, color: '#FF6B1A', strokeColor: '#1A0800',
      strokeWidth: 4, shadowColor: 'rgba(255,80,0,0.4)', shadowBlur: 8, glowColor: '#FF5000', glowRadius: 8, glowIntensity: 0.4,
      textEffectPreset: 'vezaza-source-caption' },
    cachePolicy: captionPolicy,
  },
  {
    id: 'vezaza-studio-neon-glow', name: '霓虹发光', description: '科技感标题', category: 'neon', period: 1.5, padding: 56, lineHeight: 1.05,
    style: { fontId: 'vezaza-sans-cn', fontFamily: '黑体', fontSize: 88, fontWeight: 950, color: '#FFFFFF', strokeColor: '#00E5FF', strokeWidth: 8,
      shadow: '0 0 28px rgba(34,211,238,.78)', glowColor: '#22D3EE', glowRadius: 28, glowIntensity: 0.9, textEffectPreset: 'glow',
      scan: { color: '#FFFFFF', width: 0.34, speed: 1.25, opacity: 0.5 } },
    revision: studioRevision('vezaza-studio-neon-glow'),
  },
  {
    id: 'vezaza-studio-gold-outline', name: '金色描边', description: '价格活动标题', category: 'commercial', period: 2, padding: 48, lineHeight: 1.05,
    style: { fontId: 'vezaza-sans-cn', fontFamily: '黑体', fontSize: 92, fontWeight: 950, color: '#FFE7A3', strokeColor: '#5A2E08', strokeWidth: 10,
      shadow: '0 10px 24px rgba(90,46,8,.35)', shadowColor: 'rgba(90,46,8,.45)', shadowBlur: 18,
      gradient: { type: 'linear', stops: [{ color: '#FFF7CC', offset: 0 }, { color: '#FFD36E', offset: 50 }, { color: '#A75A16', offset: 100 }] },
      textEffectPreset: 'pop' },
    revision: studioRevision('vezaza-studio-gold-outline'),
  },
  {
    id: 'vezaza-studio-bubble-pop', name: '气泡弹幕', description: '轻快提示文字', category: 'social', period: 1.2, padding: 44, lineHeight: 1.05,
    style: { fontId: 'vezaza-sans-cn', fontFamily: '黑体', fontSize: 90, fontWeight: 950, color: '#FFFFFF', strokeColor: '#FF5DA2', strokeWidth: 9,
      shadow: '0 8px 22px rgba(255,93,162,.32)', shadowColor: 'rgba(255,93,162,.35)', shadowBlur: 20, bounce: { amplitude: 0.08, speed: 1.4 },
      textEffectPreset: 'pop' },
    revision: studioRevision('vezaza-studio-bubble-pop'),
  },
  {
    id: 'vezaza-studio-cyber-scan', name: '赛博扫描', description: '科技教程标题', category: 'tech', period: 1.6, padding: 58, lineHeight: 1.05,
    style: { fontId: 'vezaza-sans-cn', fontFamily: '黑体', fontSize: 86, fontWeight: 950, color: '#EAFBFF', strokeColor: '#2F6BFF', strokeWidth: 7,
      shadow: '0 0 26px rgba(77,235,255,.58)', glowColor: '#4DEBFF', glowRadius: 24, glowIntensity: 0.85,
      scan: { color: '#8CFFFB', width: 0.22, speed: 1.6, opacity: 0.72 }, textEffectPreset: 'neon_scan' },
    revision: studioRevision('vezaza-studio-cyber-scan'),
  },
  {
    id: 'vezaza-studio-lottie-neon-title-proxy', name: '动效霓虹标题', description: '片头直播标题', category: 'neon', period: 2, padding: 96,
    lineHeight: 1.05,
    style: { fontFamily: 'Source Han Sans SC', fontSize: 118, fontWeight: 900, color: '#FFFFFF', strokeColor: '#00E5FF', strokeWidth: 5,
      shadow: '0 0 34px rgba(0,229,255,.68)', glowColor: '#00E5FF', glowRadius: 44, glowIntensity: 1, blendMode: 'screen',
      textEffectPreset: 'neon_scan' },
    revision: studioRevision('vezaza-studio-lottie-neon-title-proxy', 'neon-title'),
  },
]

export const studioTextPresets: StudioTextPreset[] = rows.map((row, index) => {
  const last = index === rows.length - 1
  const style: Json = { ...row.style, lineHeight: row.lineHeight, textAlign: 'center' }
  if (!last) style.background = 'transparent'
  if (style.radius === undefined) style.radius = 0
  return {
    id: row.id,
    name: row.name,
    description: row.description,
    category: row.category,
    text: DEFAULT_TEXT,
    period: row.period,
    padding: row.padding,
    style,
    cachePolicy: row.cachePolicy,
    revision: row.revision,
    // The engine stand-in's configuration: identity, look and timing.
    source: {
      config: {
        id: row.id,
        name: row.name,
        category: row.category,
        version: 1,
        text: DEFAULT_TEXT,
        style,
        period: row.period,
        padding: row.padding,
        animation: row.period ? { mode: 'loop' } : undefined,
        ...(row.revision ? { revision: row.revision } : {}),
      },
    },
  }
})

export const findStudioTextPreset = (id: string) => studioTextPresets.find((preset) => preset.id === id)

export const DEFAULT_PRESET_RECT = { x: 360, y: 360, width: 1200, height: 240, rotate: 0, unit: 'px' }

export function studioCachePolicy(preset: StudioTextPreset): Required<StudioCachePolicy> {
  return { fps: 12, period: preset.period || 1.5, maxFrames: 180, cropToBounds: true, ...(preset.cachePolicy ?? {}) } as Required<StudioCachePolicy>
}

const FILTER_NAMES = ['scan', 'animation', 'glow', 'stroke', 'shadow']

function templateDependencies(preset: StudioTextPreset, style: Json) {
  const filters: string[] = []
  const add = (name: unknown) => {
    if (typeof name === 'string' && name && !filters.includes(name)) filters.push(name)
  }
  add(style.textEffectPreset)
  const present: Record<string, boolean> = {
    scan: !!style.scan,
    animation: !!preset.source.config && !!(preset.source.config as Json).animation,
    glow: Number(style.glowRadius ?? 0) > 0,
    stroke: Number(style.strokeWidth ?? 0) > 0,
    shadow: !!style.shadow || Number(style.shadowBlur ?? 0) > 0,
  }
  for (const name of FILTER_NAMES) if (present[name]) add(name)
  const dependencies = Array.isArray((preset.source as Json).dependencies) ? ((preset.source as Json).dependencies as unknown[]) : []
  for (const dependency of dependencies) if (typeof dependency === 'string' && /filter|effect/i.test(dependency)) add(dependency)
  const textures = dependencies.filter((dependency): dependency is string => typeof dependency === 'string' && /texture|image|sprite|asset/i.test(dependency))
  const fonts = [{ fontId: style.fontId, fontFamily: style.fontFamily, source: 'style' }]
  return { fonts, textures, filters, counts: { fonts: fonts.length, textures: textures.length, filters: filters.length } }
}

export function studioTextTemplate(preset: StudioTextPreset) {
  const policy = studioCachePolicy(preset)
  const config = preset.source.config as Json
  const parameterMapping = templateParameterMap(config, preset.style)
  const version = templateVersionInfo({ ...config, revision: preset.revision }, { style: preset.style, text: preset.text })
  const mappedPeriod = Number((parameterMapping.groups.animation as Json).period ?? (parameterMapping.groups.animation as Json).loopDuration)
  const period = Math.max(0.1, Number.isFinite(mappedPeriod) && mappedPeriod > 0 ? mappedPeriod : policy.period || 5 || 1)
  const effect = buildStudioTextEffect(preset.source, { style: preset.style, content: preset.text })
  const sourceKind = detectSourceShape(preset.source)
  const studioTextLayer = presetStudioTextLayer(preset, effect, parameterMapping)
  return {
    schemaVersion: 'vorlane-studio-text-template-v1',
    source: 'vezaza-studio-main',
    sourceKind,
    id: preset.id,
    name: preset.name,
    description: preset.description,
    category: preset.category || 'studio',
    renderer: 'vezaza-studio-raster',
    renderMode: 'studio-raster',
    textRenderMode: 'studio-raster',
    textLayerKind: 'studio',
    trackKind: 'text',
    defaultText: preset.text,
    defaultDuration: 5,
    defaultRect: { ...DEFAULT_PRESET_RECT },
    style: preset.style,
    parameterMapping,
    version,
    versionIdentity: {
      templateId: version.templateId,
      templateVersion: version.templateVersion,
      effectId: version.effectId,
      effectVersion: version.effectVersion,
      versionKey: version.versionKey,
    },
    thumbnail: null as null | TemplateThumbnail,
    animation: { fps: policy.fps, period, loopDuration: config.loopDuration ?? null, maxFrames: policy.maxFrames, cropToBounds: policy.cropToBounds,
      animated: effect.timing.frameKind !== 'static' },
    dependencies: templateDependencies(preset, preset.style),
    structure: { layers: effect.layers.length, sourceShape: sourceKind },
    vezaza: {
      renderPath: 'studio-raster',
      adapter: 'vezaza-studio-main',
      templateDocument: null,
      artifact: null,
      scene: (config.scene as Json | undefined) ?? null,
      controls: parameterMapping.effectConfig.controls ?? null,
      variables: parameterMapping.effectConfig.variables ?? null,
      revision: preset.revision ?? null,
    },
    layerDefaults: { layerType: 'text', studioTextLayer, studioTextEffect: effect },
  }
}

export type StudioTextTemplate = ReturnType<typeof studioTextTemplate>

function presetStudioTextLayer(preset: StudioTextPreset, effect: StudioTextEffectRecord, parameterMapping: ReturnType<typeof templateParameterMap>) {
  const sourceShape = detectSourceShape(preset.source)
  return {
    schemaVersion: 'vorlane-studio-text-layer-v1',
    renderer: 'vezaza-studio-raster',
    renderMode: 'studio-raster',
    layerKind: 'studio',
    source: {
      kind: sourceShape.startsWith('text-template') ? 'text-template' : 'text-effect',
      effect,
      template: preset.source,
      document: null,
      params: parameterMapping.stylePatch,
      clip: {
        styleSnapshot: preset.style,
        templateSnapshot: null,
        templateControlValues: parameterMapping.effectConfig.controls ?? null,
        styleDefinition: preset.style,
        parameterOverrides: {},
      },
    },
    cachePolicy: studioCachePolicy(preset),
    audit: { createdBy: 'preset', reference: 'vezaza-studio-main', sourceShape, engineAdapter: 'vezaza-studio-worker' },
  }
}

/** What the library hands to the timeline for a preset. */
export function studioTextPresetEntry(preset: StudioTextPreset, options: { theme?: 'dark' | 'light' } = {}) {
  const template = studioTextTemplate(preset)
  const thumbnail = templateThumbnail(template, { theme: options.theme })
  template.thumbnail = thumbnail
  const effect = template.layerDefaults.studioTextEffect
  return {
    id: preset.id,
    name: preset.name,
    description: preset.description,
    icon: '花',
    layerType: 'text',
    renderMode: 'studio-raster',
    textRenderMode: 'studio-raster',
    textLayerKind: 'studio',
    content: template.defaultText,
    duration: Math.max(0.1, template.defaultDuration || 5),
    rect: { ...template.defaultRect },
    studioTextEffect: effect,
    studioTextLayer: template.layerDefaults.studioTextLayer,
    parameterMapping: template.parameterMapping,
    templateVersionInfo: template.version,
    thumbnail,
    template,
    style: { ...preset.style, studioTextEffect: effect },
  }
}

export type StudioTextPresetEntry = ReturnType<typeof studioTextPresetEntry>

// ---- thumbnails ----

export interface TemplateThumbnail {
  mime: 'image/svg+xml'
  dataUrl: string
  width: number
  height: number
  theme: 'dark' | 'light'
}

const escapeXml = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;')

/** An SVG picture of a template: its text in its colours on a rounded, gridded card. */
export function renderTemplateThumbnail(
  template: { defaultText?: string; name?: string; description?: string; style?: Json },
  options: { width?: number; height?: number; theme?: 'dark' | 'light' } = {},
): TemplateThumbnail {
  const width = options.width ?? 320
  const height = options.height ?? 180
  const theme = options.theme ?? 'dark'
  const style = template.style ?? {}
  const [from, to] = theme === 'light' ? ['#f8fbff', '#eaf3ff'] : ['#10131f', '#050816']
  const fontSize = Math.min(58, Math.max(28, Math.round(0.46 * (typeof style.fontSize === 'number' ? style.fontSize : 88))))
  const colour = typeof style.color === 'string' ? style.color : '#ffffff'
  const stroke = typeof style.strokeColor === 'string' ? style.strokeColor : '#22d3ee'
  const caption = typeof style.glowColor === 'string' ? style.glowColor : typeof style.shadowColor === 'string' ? style.shadowColor : stroke
  const content = escapeXml(template.defaultText || template.name || '花字')
  const label = escapeXml(template.name || template.description || '')
  const family = 'Microsoft YaHei, PingFang SC, sans-serif'
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient>` +
    `<pattern id="grid" width="24" height="24" patternUnits="userSpaceOnUse"><path d="M24 0H0V24" fill="none" stroke="${theme === 'light' ? '#0f172a' : '#ffffff'}" stroke-opacity="0.06"/></pattern>` +
    `<filter id="glow" x="-20%" y="-40%" width="140%" height="180%"><feGaussianBlur stdDeviation="4" result="b"/><feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs>` +
    `<rect width="${width}" height="${height}" rx="18" fill="url(#bg)"/><rect width="${width}" height="${height}" rx="18" fill="url(#grid)"/>` +
    `<rect x="18" y="18" width="${width - 36}" height="${height - 36}" rx="12" fill="none" stroke="${theme === 'light' ? '#0f172a' : '#ffffff'}" stroke-opacity="0.12"/>` +
    `<text x="${width / 2}" y="${height / 2}" text-anchor="middle" dominant-baseline="middle" font-family="${family}" font-weight="900" font-size="${fontSize}" fill="${escapeXml(colour)}" stroke="${escapeXml(stroke)}" stroke-width="5" paint-order="stroke" filter="url(#glow)">${content}</text>` +
    `<text x="${width / 2}" y="${height - 28}" text-anchor="middle" font-family="${family}" font-weight="700" font-size="16" fill="${escapeXml(caption)}" opacity="0.86">${label}</text>` +
    `</svg>`
  return { mime: 'image/svg+xml', dataUrl: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`, width, height, theme }
}

export const THUMBNAIL_CACHE_LIMIT = 96
export const THUMBNAIL_CACHE_BYTES = 16777216
export const THUMBNAIL_TTL_MS = 86400000

interface VersionFields {
  templateId?: unknown
  templateVersion?: unknown
  effectId?: unknown
  effectVersion?: unknown
  versionKey?: unknown
  revisionId?: unknown
  contentHash?: unknown
}

export interface ThumbnailCacheEntry {
  schemaVersion: 'vorlane-studio-text-template-thumbnail-cache-v1'
  cacheKey: string
  templateId: unknown
  templateVersion: unknown
  effectId: unknown
  effectVersion: unknown
  versionKey: unknown
  revisionId: unknown
  contentHash: unknown
  width: number
  height: number
  theme: 'dark' | 'light'
  mime: string
  dataUrl: string
  generatedAt: number
  lastUsedAt: number
  expiresAt: number
  hitCount: number
}

// Least recently used first (Map insertion order); every access moves an entry to the young end.
const thumbnailCache = new Map<string, ThumbnailCacheEntry>()
const entrySize = (entry: ThumbnailCacheEntry) => entry.dataUrl.length * 2

function versionFields(version: VersionFields) {
  const { templateId, templateVersion, effectId, effectVersion, versionKey, revisionId, contentHash } = version
  return { templateId, templateVersion, effectId, effectVersion, versionKey, revisionId, contentHash }
}

export function thumbnailCacheKey(version: VersionFields, width: number, height: number, theme: string) {
  return studioTextCacheKey('studio-template-thumbnail-v1', { ...versionFields(version), width, height, theme })
}

function dropExpired(now: number) {
  for (const [key, entry] of thumbnailCache) if (entry.expiresAt <= now) thumbnailCache.delete(key)
}

export function lookupThumbnail(key: string, now = Date.now()): ThumbnailCacheEntry | undefined {
  const entry = thumbnailCache.get(key)
  if (!entry) return undefined
  if (entry.expiresAt <= now) {
    thumbnailCache.delete(key)
    return undefined
  }
  entry.hitCount += 1
  entry.lastUsedAt = now
  thumbnailCache.delete(key)
  thumbnailCache.set(key, entry)
  return entry
}

export function storeThumbnail(entry: ThumbnailCacheEntry, now = Date.now()) {
  dropExpired(now)
  thumbnailCache.delete(entry.cacheKey)
  thumbnailCache.set(entry.cacheKey, entry)
  let bytes = 0
  for (const held of thumbnailCache.values()) bytes += entrySize(held)
  for (const [key, held] of thumbnailCache) {
    if (thumbnailCache.size <= THUMBNAIL_CACHE_LIMIT && bytes <= THUMBNAIL_CACHE_BYTES) break
    thumbnailCache.delete(key)
    bytes -= entrySize(held)
  }
}

export const thumbnailCacheStats = () => {
  let bytes = 0
  for (const entry of thumbnailCache.values()) bytes += entrySize(entry)
  return { size: thumbnailCache.size, bytes }
}

export function clearThumbnailCache() {
  thumbnailCache.clear()
}

/** Drops the expired thumbnails; the size limits already hold after every store. */
export function pruneThumbnailCache(now = Date.now()) {
  dropExpired(now)
  return thumbnailCacheStats()
}

/** The template's thumbnail from the cache, drawn and stored on a miss. */
export function templateThumbnail(
  template: { version?: VersionFields; defaultText?: string; name?: string; description?: string; style?: Json },
  options: { width?: number; height?: number; theme?: 'dark' | 'light'; ttlMs?: number; now?: number } = {},
): TemplateThumbnail {
  const width = options.width ?? 320
  const height = options.height ?? 180
  const theme = options.theme ?? 'dark'
  const now = options.now ?? Date.now()
  const version = template.version ?? {}
  const key = thumbnailCacheKey(version, width, height, theme)
  const cached = lookupThumbnail(key, now)
  if (cached) return { mime: 'image/svg+xml', dataUrl: cached.dataUrl, width, height, theme }
  const picture = renderTemplateThumbnail(template, { width, height, theme })
  storeThumbnail(
    {
      schemaVersion: 'vorlane-studio-text-template-thumbnail-cache-v1',
      cacheKey: key,
      ...versionFields(version),
      width,
      height,
      theme,
      mime: picture.mime,
      dataUrl: picture.dataUrl,
      generatedAt: now,
      lastUsedAt: now,
      expiresAt: now + (options.ttlMs ?? THUMBNAIL_TTL_MS),
      hitCount: 0,
    },
    now,
  )
  return picture
}

/** A timeline layer made from a preset entry, with an id of the caller's. */
export function studioTextLayerFromPreset(entry: StudioTextPresetEntry, id: string, start = 0) {
  return {
    id,
    type: entry.layerType,
    name: entry.name,
    content: entry.content,
    start,
    end: start + entry.duration,
    rect: { ...entry.rect },
    renderMode: entry.renderMode,
    textRenderMode: entry.textRenderMode,
    textLayerKind: entry.textLayerKind,
    style: { ...entry.style },
    studioTextEffect: entry.studioTextEffect,
    studioTextLayer: entry.studioTextLayer,
  }
}
