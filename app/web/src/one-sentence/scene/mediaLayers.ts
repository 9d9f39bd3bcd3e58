// The picture and video layers an export hands to the media layer bridge,
// which fits them into PNG frames for the native compositor.
import { fileUrlToPath } from '@/shared/mediaPaths'
import { layerAsset } from './layers'
import { dict, list, num, text, type SceneComposition, type SceneLayer } from './types'

export interface ExportMediaLayer {
  id: string
  kind: 'image' | 'video'
  path: string
  start: number
  end: number
  x: number
  y: number
  width: number
  height: number
  rotate: number
  opacity: number
  zIndex: number
  fit: string
}

const MEDIA_TYPES = new Set(['image', 'video', 'avatar_pip'])

function canvasSize(composition: SceneComposition) {
  const canvas = dict(composition.canvas)
  return { width: Math.max(1, Math.round(num(canvas.width, 1920))), height: Math.max(1, Math.round(num(canvas.height, 1080))) }
}

/** The media layers of an export, without the entries that stand for the base video. */
export function collectExportMediaLayers(composition: SceneComposition, sourceVideoLayerId = ''): ExportMediaLayer[] {
  const canvas = canvasSize(composition)
  const entries: ExportMediaLayer[] = []
  for (const layer of list<SceneLayer>(composition.timelineLayers)) {
    if (!layer || layer.visible === false || layer.id === sourceVideoLayerId || !MEDIA_TYPES.has(text(layer.type))) continue
    const asset = dict(layerAsset(composition, layer))
    let path = (text(asset.sourcePath) || text(asset.src)).trim()
    if (/^file:\/\//i.test(path)) path = fileUrlToPath(path)
    if (!path || /^(https?:|blob:|data:)/i.test(path)) continue
    const rect = dict(layer.rect)
    const percent = rect.unit === '%'
    const value = (key: string, whole: number) => (percent ? (num(rect[key], 0) / 100) * whole : num(rect[key], 0))
    const style = dict(layer.style)
    entries.push({
      id: layer.id,
      kind: layer.type === 'image' ? 'image' : 'video',
      path,
      start: Math.max(0, num(layer.start, 0)),
      end: Math.max(0.05, num(layer.end, 0)),
      x: Math.round(value('x', canvas.width)),
      y: Math.round(value('y', canvas.height)),
      width: Math.max(2, Math.round(value('width', canvas.width))),
      height: Math.max(2, Math.round(value('height', canvas.height))),
      rotate: num(rect.rotate, 0),
      opacity: num(style.opacity, 1),
      zIndex: num(style.zIndex, 0),
      fit: text(layer.fit) || (layer.type === 'image' ? 'contain' : 'cover'),
    })
  }
  const source = list<Record<string, unknown>>(composition.assets).find((asset) => asset.role === 'source_video')
  const sourcePath = fileUrlToPath(text(source?.sourcePath) || text(source?.src)).trim()
  const videos = entries.filter((entry) => entry.kind === 'video')
  return entries.filter((entry) => {
    if (entry.kind !== 'video') return true
    if (sourcePath && videos.length === 1) return false
    if (sourcePath && entry.path === sourcePath) return false
    return !(entry.width >= canvas.width * 0.95 && entry.height >= canvas.height * 0.95)
  })
}
