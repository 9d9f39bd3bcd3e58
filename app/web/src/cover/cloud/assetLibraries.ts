// The server's picture libraries the cover editor offers: picture assets by
// category, backgrounds and the system picture materials. These are public
// catalogues: no token, no cache-buster. Only pictures ever reach the editor.
import { unreportedFetch } from '@/shell/fetchHook'
import { apiBaseUrl } from '@/config/localConfig'
import { originOf } from './coverTemplateCloud'

type Fields = Record<string, unknown>

export interface AssetImage {
  id: string
  name: string
  description: string
  tags: string[]
  category: string
  thumbnailUrl: string
  imageUrl: string
}

export interface AssetCategory {
  key: string
  label: string
  icon: string
}

export interface ServerBackground {
  id: string
  name: string
  thumbnailUrl: string
  imageUrl: string
}

export interface PictureMaterial {
  id: string
  name: string
  url: string
  preview: string
  source: 'local' | 'system'
}

export const CATEGORY_TIMEOUT_MS = 6000
export const ASSET_TIMEOUT_MS = 8000
export const SYSTEM_MATERIAL_TIMEOUT_MS = 6000

function isRecord(value: unknown): value is Fields {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : ''
}

/** A GET given up after `timeoutMs` (0: no limit); resolves to the parsed body and the response. */
async function getJson(url: string, timeoutMs: number): Promise<{ response: Response; reply: unknown }> {
  const controller = new AbortController()
  const timer = timeoutMs > 0 ? setTimeout(() => controller.abort(), timeoutMs) : undefined
  try {
    const response = await unreportedFetch(url, { signal: controller.signal })
    const body = await response.text()
    let reply: unknown
    try {
      reply = body.trim() ? JSON.parse(body) : undefined
    } catch {
      reply = undefined
    }
    return { response, reply }
  } finally {
    clearTimeout(timer)
  }
}

export function readAssetImage(value: unknown): AssetImage | null {
  if (!isRecord(value)) return null
  const imageUrl = text(value.imageUrl)
  const thumbnailUrl = text(value.thumbnailUrl)
  if (!imageUrl && !thumbnailUrl) return null
  return {
    id: text(value.id) || imageUrl,
    name: text(value.name),
    description: text(value.description),
    tags: Array.isArray(value.tags) ? value.tags.map(text).filter(Boolean) : [],
    category: text(value.category),
    thumbnailUrl,
    imageUrl: imageUrl || thumbnailUrl,
  }
}

export async function fetchAssetImageCategories(): Promise<AssetCategory[]> {
  try {
    const { reply } = await getJson(`${apiBaseUrl}/client/asset-image-categories`, CATEGORY_TIMEOUT_MS)
    if (!isRecord(reply) || !reply.success || !Array.isArray(reply.data)) return []
    return reply.data.filter(isRecord).map((entry) => ({ key: text(entry.key), label: text(entry.label), icon: text(entry.icon) }))
  } catch {
    return []
  }
}

export async function fetchAssetImages(): Promise<AssetImage[]> {
  let result: { response: Response; reply: unknown }
  try {
    result = await getJson(`${apiBaseUrl}/client/asset-images`, ASSET_TIMEOUT_MS)
  } catch {
    throw new Error('素材加载失败')
  }
  const { response, reply } = result
  if (!response.ok || (isRecord(reply) && reply.success === false)) {
    throw new Error((isRecord(reply) && text(reply.message)) || '加载图片素材失败')
  }
  if (!isRecord(reply) || !Array.isArray(reply.data)) throw new Error('素材加载失败')
  return reply.data.map(readAssetImage).filter((asset): asset is AssetImage => !!asset)
}

/** Assets whose name, description or a tag contains the text, case-insensitive. */
export function searchAssets(assets: AssetImage[], query: string): AssetImage[] {
  const needle = query.trim().toLowerCase()
  if (!needle) return assets
  return assets.filter((asset) => [asset.name, asset.description, ...asset.tags].some((value) => value.toLowerCase().includes(needle)))
}

export interface AssetGroup {
  key: string
  label: string
  icon: string
  assets: AssetImage[]
}

export const OTHER_GROUP_KEY = '__other__'

/** The "全部" tab: one group per category with matches, in category order, then "其他". */
export function groupAssets(assets: AssetImage[], categories: AssetCategory[]): AssetGroup[] {
  const known = new Set(categories.map((category) => category.key))
  const groups: AssetGroup[] = categories
    .map((category) => ({
      key: category.key,
      label: category.label,
      icon: category.icon || '🖼️',
      assets: assets.filter((asset) => asset.category === category.key),
    }))
    .filter((group) => group.assets.length > 0)
  const others = assets.filter((asset) => !known.has(asset.category))
  if (others.length) groups.push({ key: OTHER_GROUP_KEY, label: '其他', icon: '🖼️', assets: others })
  return groups
}

export async function fetchServerBackgrounds(): Promise<ServerBackground[]> {
  try {
    const { reply } = await getJson(`${apiBaseUrl}/backgrounds`, 0)
    if (!isRecord(reply) || !reply.success || !Array.isArray(reply.data)) return []
    return reply.data.filter(isRecord).flatMap((entry) => {
      const imageUrl = text(entry.imageUrl)
      const thumbnailUrl = text(entry.thumbnailUrl)
      if (!imageUrl && !thumbnailUrl) return []
      return [{ id: text(entry.id) || imageUrl, name: text(entry.name), thumbnailUrl, imageUrl: imageUrl || thumbnailUrl }]
    })
  } catch {
    return []
  }
}

const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm']
const PICTURE_EXTENSIONS = ['svg', 'png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp']

function extensionOf(address: string): string {
  const path = address.split(/[?#]/)[0]
  const dot = path.lastIndexOf('.')
  return dot >= 0 && dot > path.lastIndexOf('/') ? path.slice(dot + 1).toLowerCase() : ''
}

/** Whether a material entry is a picture: videos are dropped, pictures kept by kind or extension. */
export function isPictureMaterial(entry: Fields, address: string): boolean {
  const kinds = [text(entry.kind).toLowerCase(), text(entry.type).toLowerCase()]
  const extension = extensionOf(address)
  if (kinds.includes('video') || VIDEO_EXTENSIONS.includes(extension)) return false
  return kinds.includes('image') || PICTURE_EXTENSIONS.includes(extension)
}

function lastPathPart(address: string): string {
  const path = address.split(/[?#]/)[0]
  const part = path.split(/[\\/]/).filter(Boolean).pop() ?? ''
  try {
    return decodeURIComponent(part)
  } catch {
    return part
  }
}

function absolute(address: string, origin: string): string {
  if (!address || /^(?:https?:|blob:|data:)/i.test(address)) return address
  return `${origin}${address.startsWith('/') ? '' : '/'}${address}`
}

/** System picture materials from the catalogue reply; videos and entries without an address are dropped. */
export function readSystemMaterials(reply: unknown, origin = originOf()): PictureMaterial[] {
  const entries = isRecord(reply) ? (Array.isArray(reply.data) ? reply.data : Array.isArray(reply.materials) ? reply.materials : []) : []
  return entries.flatMap((entry, index) => {
    if (!isRecord(entry)) return []
    const address = ['path', 'fileUrl', 'materialUrl', 'url', 'imageUrl', 'playUrl', 'downloadUrl'].map((key) => text(entry[key])).find(Boolean) ?? ''
    if (!address || !isPictureMaterial(entry, address)) return []
    const preview = ['thumbnail', 'preview', 'previewUrl', 'coverUrl'].map((key) => text(entry[key])).find(Boolean) || address
    const id = text(entry.id) || text(entry.materialId) || `system-image-material-${index}`
    return [
      {
        id: `system-${id}`,
        name: text(entry.name) || text(entry.title) || lastPathPart(address) || '系统图片素材',
        url: absolute(address, origin),
        preview: absolute(preview, origin),
        source: 'system' as const,
      },
    ]
  })
}

export async function fetchSystemPictureMaterials(): Promise<PictureMaterial[]> {
  try {
    const { reply } = await getJson(`${apiBaseUrl}/pip-materials/system`, SYSTEM_MATERIAL_TIMEOUT_MS)
    return readSystemMaterials(reply)
  } catch {
    return []
  }
}

/** The user's own picture materials from `load_pip_materials`, with local addresses the page can load. */
export function readOwnMaterials(rows: unknown, toSrc: (value: unknown) => string): PictureMaterial[] {
  if (!Array.isArray(rows)) return []
  return rows.flatMap((entry, index) => {
    if (!isRecord(entry)) return []
    const address = text(entry.path) || text(entry.filePath) || text(entry.url)
    if (!address || !isPictureMaterial(entry, address)) return []
    return [
      {
        id: `local-${text(entry.id) || `local-image-material-${index}`}`,
        name: text(entry.name) || lastPathPart(address) || '图片素材',
        url: toSrc(text(entry.path) || address),
        preview: toSrc(text(entry.thumbnail) || address),
        source: 'local' as const,
      },
    ]
  })
}
