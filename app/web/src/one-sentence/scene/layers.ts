// Which layers a scene page holds: the text classes of the composition
// document, media sources and the layer choice of each use.
import { dict, list, text, type SceneComposition, type SceneLayer } from './types'

const DECORATED_PRESETS = new Set(['pop', 'glow', 'blue_outline', 'neon_scan'])
const STANDARD_TYPES = new Set(['text', 'subtitle', 'image', 'video', 'avatar_pip', 'card', 'hud', 'sticker'])

export const isVisible = (layer: SceneLayer) => layer.visible !== false
export const isTextType = (layer: SceneLayer) => layer.type === 'text' || layer.type === 'subtitle'
const layerMode = (layer: SceneLayer) => text(layer.renderMode) || text(layer.textRenderMode)

export function hasStudioTextRecord(layer: SceneLayer): boolean {
  const record = dict(layer.studioTextLayer)
  return (
    layer.textLayerKind === 'studio' ||
    layer.renderMode === 'studio-raster' ||
    layer.textRenderMode === 'studio-raster' ||
    record.schemaVersion === 'vorlane-studio-text-layer-v1' ||
    (!!layer.studioTextEffect && typeof layer.studioTextEffect === 'object') ||
    (!!dict(layer.style).studioTextEffect && typeof dict(layer.style).studioTextEffect === 'object')
  )
}

/** Studio raster text: drawn from page-rasterised frames by the raster bridge. */
export const isStudioRasterText = (layer: SceneLayer) => isVisible(layer) && isTextType(layer) && hasStudioTextRecord(layer)

/** Ordinary native text: drawn by the GPU text renderer. */
export function isOrdinaryNativeText(layer: SceneLayer): boolean {
  const kind = text(layer.textLayerKind)
  return isVisible(layer) && isTextType(layer) && layerMode(layer) === 'native' && kind !== 'decorative' && kind !== 'studio'
}

/** Decorated text, drawn by the raster bridge or the page's 2D stage, never by the scene page. */
export function isDecoratedText(layer: SceneLayer): boolean {
  if (!isVisible(layer) || !isTextType(layer)) return false
  const kind = text(layer.textLayerKind)
  const mode = layerMode(layer)
  if (kind === 'decorative' || kind === 'studio' || mode === 'pixi' || mode === 'studio-raster') return true
  return !mode && DECORATED_PRESETS.has(text(dict(layer.style).textEffectPreset))
}

export function hasDesignElements(layer: SceneLayer): boolean {
  return list(layer.componentDesignElements).length > 0
}

export function isComponentLayer(layer: SceneLayer): boolean {
  return !!text(layer.componentDefinitionId) || hasDesignElements(layer) || (!!layer.type && !STANDARD_TYPES.has(layer.type))
}

export const isMediaType = (layer: SceneLayer) => layer.type === 'image' || layer.type === 'video' || layer.type === 'avatar_pip'

export function layerAsset(composition: SceneComposition, layer: SceneLayer) {
  return list(composition.assets).find((asset) => dict(asset).id === layer.assetId)
}

/** The asset's preview source, else its source, else its local path. */
export function assetSource(asset: unknown): string {
  const record = dict(asset)
  return (text(record.previewSrc) || text(record.src) || text(record.sourcePath)).trim()
}

export function isTemplateLayer(layer: SceneLayer): boolean {
  return layer.trackId === 'template_track' || String(layer.id).startsWith('template_')
}

export function isTimelineLayer(layer: SceneLayer): boolean {
  return !!layer.trackId || String(layer.id).startsWith('template_')
}

export interface SceneLayerOptions {
  includeNativeTextLayers?: boolean
  includeStudioTextLayers?: boolean
  excludeTimelineLayerIds?: Iterable<string>
}

/** Whether a layer belongs on the page for these options (timeline exclusions aside). */
export function layerIsDrawn(composition: SceneComposition, layer: SceneLayer, options: SceneLayerOptions): boolean {
  if (!layer || typeof layer !== 'object' || !isVisible(layer)) return false
  if (isDecoratedText(layer)) return false
  if (options.includeNativeTextLayers === false && isOrdinaryNativeText(layer)) return false
  if (options.includeStudioTextLayers === false && isTextType(layer) && hasStudioTextRecord(layer)) return false
  if (isMediaType(layer) && !hasDesignElements(layer) && !assetSource(layerAsset(composition, layer))) return false
  return true
}

/** The timeline layers of visible tracks that the page draws, in document order. */
export function drawnTimelineLayers(composition: SceneComposition, options: SceneLayerOptions): SceneLayer[] {
  const excluded = new Set(options.excludeTimelineLayerIds ?? [])
  const tracks = dict(composition.trackStates)
  return list<SceneLayer>(composition.timelineLayers).filter(
    (layer) =>
      !excluded.has(String(dict(layer).id)) &&
      dict(tracks[text(dict(layer).trackId)]).visible !== false &&
      layerIsDrawn(composition, layer, options),
  )
}

const isRemote = (source: string) => /^(https?:|blob:|data:)/i.test(source)

/** The export's scene page: neither text class, no local media (the media bridge draws it) and no components. */
export function exportSceneOptions(composition: SceneComposition): SceneLayerOptions {
  const excluded = list<SceneLayer>(composition.timelineLayers)
    .filter((layer) => {
      if (isComponentLayer(layer)) return true
      if (layer.type !== 'image' && layer.type !== 'video') return false
      const source = text(dict(layerAsset(composition, layer)).sourcePath) || text(dict(layerAsset(composition, layer)).src)
      return !!source.trim() && !isRemote(source.trim())
    })
    .map((layer) => String(layer.id))
  return { includeNativeTextLayers: false, includeStudioTextLayers: false, excludeTimelineLayerIds: excluded }
}

/** The component-frame page: only component timeline layers (the shots' own layers stay). */
export function componentSceneOptions(composition: SceneComposition): SceneLayerOptions {
  return {
    includeNativeTextLayers: false,
    includeStudioTextLayers: false,
    excludeTimelineLayerIds: list<SceneLayer>(composition.timelineLayers)
      .filter((layer) => !isComponentLayer(layer))
      .map((layer) => String(layer.id)),
  }
}
