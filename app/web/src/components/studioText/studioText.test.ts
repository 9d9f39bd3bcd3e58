import { beforeEach, describe, expect, it } from 'vitest'
import { createApp, h } from 'vue'
import StudioTextPresetLibrary from './StudioTextPresetLibrary.vue'
import { canonicalJson, fnv1a32, studioTextCacheKey } from './studioTextCacheKey'
import { buildStudioTextEffect, detectSourceShape, effectRasterCacheKey, effectTiming, mergeTemplateDefaults, normalizeEffectId, templateParameterMap, templateVersionInfo } from './studioTextEffects'
import {
  clearThumbnailCache,
  lookupThumbnail,
  storeThumbnail,
  studioCachePolicy,
  studioTextPresetEntry,
  studioTextPresets,
  templateThumbnail,
  thumbnailCacheKey,
  thumbnailCacheStats,
  THUMBNAIL_CACHE_LIMIT,
  type ThumbnailCacheEntry,
} from './studioTextPresets'

beforeEach(() => clearThumbnailCache())

describe('studio text presets', () => {
  it('holds the thirteen presets in order with their native styles', () => {
    expect(studioTextPresets.map((preset) => preset.id)).toEqual([
      'mango-pop-sticker',
      'clean-black-bar-subtitle',
      'sand-grain-raw',
      'native-aurora',
      'classic-yellow',
      'outline-white',
      'neon-pop',
      'fire-orange',
      'vezaza-studio-neon-glow',
      'vezaza-studio-gold-outline',
      'vezaza-studio-bubble-pop',
      'vezaza-studio-cyber-scan',
      'vezaza-studio-lottie-neon-title-proxy',
    ])
    expect(studioTextPresets.every((preset) => preset.text === '默认文本')).toBe(true)
    expect(studioTextPresets.map((preset) => preset.style.lineHeight)).toEqual([1.3, 1.18, 1.08, 1.12, 1.2, 1.2, 1.2, 1.2, 1.05, 1.05, 1.05, 1.05, 1.05])
    const mango = studioTextPresets[0]
    expect(mango).toMatchObject({ name: '芒果贴纸字', description: '活泼重点词', category: 'outline', period: 2, padding: 72 })
    expect(mango.style).toMatchObject({ fontId: 'bangers', fontSize: 140, fontWeight: 900, color: '#FFB000', strokeWidth: 10, textEffectPreset: 'pop', background: 'transparent' })
    expect(studioTextPresets[12].style.background).toBeUndefined()
    expect(studioTextPresets[12].style.blendMode).toBe('screen')
    expect(studioTextPresets.filter((preset) => preset.revision).length).toBe(9)
    expect(studioTextPresets[8].revision).toMatchObject({ revisionId: 'rev-vorlane-studio-neon-glow-v1', contentHash: 'vorlane-studio-neon-glow-v1', rendererVersion: '1.8.0' })
    expect(studioTextPresets[12].revision?.revisionId).toBe('rev-vorlane-studio-neon-title-v1')
  })

  it('takes the preset cache policies over the default one', () => {
    expect(studioCachePolicy(studioTextPresets[0])).toEqual({ fps: 12, period: 2, maxFrames: 24, cropToBounds: true })
    expect(studioCachePolicy(studioTextPresets[4])).toEqual({ fps: 12, period: 4, maxFrames: 48, cropToBounds: true })
    expect(studioCachePolicy(studioTextPresets[8])).toEqual({ fps: 12, period: 1.5, maxFrames: 180, cropToBounds: true })
  })

  it('hands the timeline a studio text layer entry', () => {
    const entry = studioTextPresetEntry(studioTextPresets[9])
    expect(entry).toMatchObject({
      id: 'vezaza-studio-gold-outline',
      icon: '花',
      layerType: 'text',
      renderMode: 'studio-raster',
      textRenderMode: 'studio-raster',
      textLayerKind: 'studio',
      content: '默认文本',
      duration: 5,
      rect: { x: 360, y: 360, width: 1200, height: 240, rotate: 0, unit: 'px' },
    })
    expect(entry.studioTextLayer).toMatchObject({
      schemaVersion: 'vorlane-studio-text-layer-v1',
      renderer: 'vezaza-studio-raster',
      layerKind: 'studio',
      cachePolicy: { fps: 12, period: 2, maxFrames: 180, cropToBounds: true },
      audit: { createdBy: 'preset', reference: 'vezaza-studio-main' },
    })
    expect(entry.style.studioTextEffect).toBe(entry.studioTextEffect)
    expect(entry.studioTextEffect).toMatchObject({ specVersion: 'vorlane-studio-text-effect-v1', effectId: 'vezaza-studio-gold-outline', sourceShape: 'preset', renderer: 'studio-raster' })
    expect(entry.template).toMatchObject({ schemaVersion: 'vorlane-studio-text-template-v1', textLayerKind: 'studio', trackKind: 'text', defaultText: '默认文本' })
    expect(entry.template.dependencies.filters).toEqual(['pop', 'animation', 'stroke', 'shadow'])
    expect(entry.template.versionIdentity.versionKey).toBe('vezaza-studio-gold-outline@1+vezaza-studio-gold-outline@1')
    expect(entry.thumbnail.dataUrl.startsWith('data:image/svg+xml')).toBe(true)
  })
})

describe('studio text effect records', () => {
  it('normalises effect ids', () => {
    expect(normalizeEffectId({ name: 'Neon Glow 2!' })).toBe('neon-glow-2')
    expect(normalizeEffectId({ id: '  金色 描边  ' })).toBe('金色-描边')
    expect(normalizeEffectId({ name: '!!!' })).toBe('studio-text-effect')
  })

  it('reads timing in seconds or milliseconds and finds the frame kind', () => {
    expect(effectTiming({ phaseTiming: { intro: 400, hold: 1, outro: 0.5 } })).toMatchObject({ intro: 0.4, hold: 1, outro: 0.5, duration: 1.9, period: 1.9 })
    expect(effectTiming({}, { start: 0, end: 5 })).toMatchObject({ duration: 5, period: 5, frameKind: 'static' })
    expect(effectTiming({ keyframes: [{ t: 0 }] }, { start: 0, end: 5 })).toMatchObject({ duration: 5, period: 1.5, frameKind: 'periodic' })
    expect(effectTiming({ frames: [{}, {}, {}] })).toMatchObject({ frameKind: 'multi-frame', sourceFrameCount: 3 })
    expect(effectTiming({ frameKind: 'Sprite-Sheet' }).frameKind).toBe('multi-frame')
    expect(effectTiming({ frameMode: 'still', keyframes: [1] }).frameKind).toBe('static')
    expect(effectTiming({ period: 1 }, { start: 0, end: 4 }).frameKind).toBe('periodic')
    expect(effectTiming({ period: 'often' }).period).toBe(1.5)
    expect(effectTiming({ duration: 0 }).duration).toBe(0.1)
    expect(effectTiming({}).duration).toBe(3)
  })

  it('recognises source shapes and builds the record', () => {
    expect(detectSourceShape({ templateSnapshot: { kind: 'text-template' } })).toBe('text-template-clip')
    expect(detectSourceShape({ config: { id: 'x' } })).toBe('preset')
    expect(detectSourceShape({ effectLayers: [] })).toBe('scene-document')
    expect(detectSourceShape({ payload: { effectLayers: [] } })).toBe('scene-document')
    expect(detectSourceShape({ effectName: 'Fire' })).toBe('text-effect-config')
    expect(detectSourceShape(42)).toBe('unknown')

    const effect = buildStudioTextEffect(
      { name: 'Neon Glow 2!', text: '你好', aspectRatio: '9:16', style: { strokeWidth: 6, shadowOffsetY: 4 } },
      { name: 'Layer', start: 1, end: 3, rect: { x: 10, y: 20, width: 50, height: 10, unit: '%' } },
      { canvas: { width: 1080, height: 1920 } },
    )
    expect(effect.effectId).toBe('neon-glow-2')
    expect(effect.canvas).toEqual({ width: 1080, height: 1920, fps: 30 })
    expect(effect.text).toBe('你好')
    expect(effect.bounds).toMatchObject({ x: 108, y: 384, width: 540, height: 192, padding: 16, cropToContent: true })
    expect(effect.timing).toMatchObject({ duration: 2, frameKind: 'static', period: 2 })
    expect(effect.style).toMatchObject({ fontFamily: 'vezaza-sans-cn', fontSize: 96, fontWeight: 900, strokeWidth: 6, lineJoin: 'round', gradientAngle: 90 })
    expect(effect.cacheIdentity.styleHash).toMatch(/^[0-9a-f]{8}$/)
    const again = buildStudioTextEffect({ name: 'Neon Glow 2!', text: '你好', aspectRatio: '9:16', style: { strokeWidth: 6, shadowOffsetY: 4 } },
      { name: 'Layer', start: 1, end: 3, rect: { x: 10, y: 20, width: 50, height: 10, unit: '%' } }, { canvas: { width: 1080, height: 1920 } })
    expect(effectRasterCacheKey(again)).toBe(effectRasterCacheKey(effect))
    expect(effectRasterCacheKey(effect)).toMatch(/^studio-effect-v1_[0-9a-f]{8}$/)
  })

  it('merges defaults in precedence order and maps parameters', () => {
    const merged = mergeTemplateDefaults(
      { defaults: { style: { color: '#111' } }, effectDefaults: { style: { color: '#222', fontSize: 40 } }, style: { color: '#333' }, overrides: { style: { color: '#444' } } },
      { color: '#000', fontWeight: 700 },
    )
    expect(merged.precedence[0]).toBe('project-fallback-style')
    expect(merged.merged.style).toEqual({ color: '#444', fontWeight: 700, fontSize: 40 })
    const map = templateParameterMap({ style: { fontSize: 80, strokeWidth: 3, strokeColor: '#000', gradientColors: ['#fff', '#f00'] } })
    expect(map.schema).toBe('vorlane-studio-template-parameter-map-v1')
    expect(map.groups.stroke.enabled).toBe(true)
    expect(map.groups.glow.enabled).toBe(false)
    expect(map.groups.color.fillMode).toBe('gradient')
    expect(map.stylePatch).toMatchObject({ fontSize: 80, strokeWidth: 3, strokeColor: '#000' })
    const version = templateVersionInfo({ id: 'fx', version: 2.6, effectVersion: 'beta' }, { a: 1 })
    expect(version.versionKey).toBe('fx@3+fx@beta')
    expect(version.contentHash).toMatch(/^stt_[0-9a-f]{8}$/)
    expect(version.revisionId).toBe(`v3-${version.contentHash}`)
  })
})

describe('thumbnails and their cache', () => {
  const entry = (key: string, bytes: number, now: number, ttl = 86400000): ThumbnailCacheEntry => ({
    schemaVersion: 'vorlane-studio-text-template-thumbnail-cache-v1',
    cacheKey: key,
    templateId: key,
    templateVersion: 1,
    effectId: key,
    effectVersion: 1,
    versionKey: key,
    revisionId: key,
    contentHash: key,
    width: 320,
    height: 180,
    theme: 'dark',
    mime: 'image/svg+xml',
    dataUrl: 'x'.repeat(bytes / 2),
    generatedAt: now,
    lastUsedAt: now,
    expiresAt: now + ttl,
    hitCount: 0,
  })

  it('draws an escaped SVG card and caches it by version, size and theme', () => {
    const template = { version: { templateId: 'a', templateVersion: 1 }, defaultText: '<&>', name: 'Name', style: { fontSize: 200, color: '#f00' } }
    const first = templateThumbnail(template, { now: 1000 })
    const svg = decodeURIComponent(first.dataUrl.split(',')[1])
    expect(svg).toContain('&lt;&amp;&gt;')
    expect(svg).toContain('font-size="58"')
    expect(svg).toContain('rx="18"')
    expect(svg).toContain('#10131f')
    const key = thumbnailCacheKey(template.version, 320, 180, 'dark')
    expect(key).toMatch(/^studio-template-thumbnail-v1_/)
    templateThumbnail(template, { now: 2000 })
    expect(lookupThumbnail(key, 3000)?.hitCount).toBe(2)
    const light = templateThumbnail(template, { theme: 'light', now: 2000 })
    expect(decodeURIComponent(light.dataUrl)).toContain('#f8fbff')
    expect(thumbnailCacheStats().size).toBe(2)
    // Expired entries are dropped on lookup.
    expect(lookupThumbnail(key, 1000 + 86400000)).toBeUndefined()
  })

  it('keeps at most 96 entries and 16 MiB, least recently used going first', () => {
    for (let index = 0; index < THUMBNAIL_CACHE_LIMIT + 4; index += 1) storeThumbnail(entry(`k${index}`, 100, 10), 10)
    expect(thumbnailCacheStats().size).toBe(96)
    expect(lookupThumbnail('k0', 11)).toBeUndefined()
    expect(lookupThumbnail('k4', 11)).toBeDefined()
    storeThumbnail(entry('big', 16777216 - 1000, 12), 12)
    expect(thumbnailCacheStats().bytes).toBeLessThanOrEqual(16777216)
    expect(lookupThumbnail('big', 13)).toBeDefined()
    expect(lookupThumbnail('k5', 13)).toBeUndefined()
  })
})

describe('cache keys', () => {
  it('hashes canonical JSON with FNV-1a over UTF-16 code units', () => {
    expect(canonicalJson({ b: 1, a: [undefined, () => 1, { d: undefined, c: '花' }] })).toBe('{"a":[null,null,{"c":"花"}],"b":1}')
    expect(fnv1a32('a')).toBe('e40c292c')
    expect(studioTextCacheKey('kind', { x: 1 })).toBe(studioTextCacheKey('kind', { x: 1 }))
    expect(studioTextCacheKey('kind', { x: 1 })).not.toBe(studioTextCacheKey('kind', { x: 2 }))
  })
})

describe('the preset library component', () => {
  it('shows every preset and hands the chosen entry over', async () => {
    const host = document.createElement('div')
    let chosen: { id: string } | undefined
    const app = createApp({ render: () => h(StudioTextPresetLibrary, { onSelect: (entry: { id: string }) => (chosen = entry) }) })
    app.mount(host)
    const cards = host.querySelectorAll('.studio-text-preset')
    expect(cards.length).toBe(13)
    expect(host.querySelector('img')?.getAttribute('src')?.startsWith('data:image/svg+xml')).toBe(true)
    ;(host.querySelector("[data-preset='neon-pop']") as HTMLButtonElement).click()
    expect(chosen?.id).toBe('neon-pop')
    app.unmount()
  })
})
