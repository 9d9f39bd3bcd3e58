// The pictures of a template before it is stored or published: oversized data
// pictures are shrunk, and for an official copy every picture the design uses
// is moved onto the server so the template works for everybody. Designs may
// come from the server, so publishing reads local files only when they are
// pictures (picture extension, bytes that load as an image).
import { invoke } from '@/bridge'
import { localMediaSrcToPath } from '@/shared/mediaPaths'
import { TRANSPARENT_PIXEL } from '../canvas/designSource'
import { loadPicture } from '../effects/pictureProcessing'
import type { DesignSnapshot } from '../documents/designDocument'
import { errorMessage, uploadCoverTemplateAsset } from '../cloud/coverTemplateCloud'

type Fields = Record<string, unknown>

export const PREVIEW_MAX_WIDTH = 220
export const DESIGN_PICTURE_MAX_WIDTH = 720
export const DESIGN_PICTURE_MIN_LENGTH = 120_000
export const ASSET_LOAD_TIMEOUT_MS = 8000
export const ASSET_BLOCKED_PREFIX = 'Template asset upload failed, cloud sync blocked: '

export interface Redrawn {
  data: string
  width: number
  height: number
}

export interface TemplateAssetServices {
  /** Redraws a picture at most `maxWidth` wide (its own width when absent); null when it does not load. */
  redraw(source: string, options: { maxWidth?: number; type: 'image/webp' | 'image/png'; quality?: number }): Promise<Redrawn | null>
  /** A picture's size; null when it does not load. */
  measure(source: string): Promise<{ width: number; height: number } | null>
  readFile(path: string): Promise<string>
  readRemote(url: string): Promise<string>
  upload(base64: string, fileName: string): Promise<string>
  /** Whether an address loads as a picture within the time. */
  loads(url: string, timeoutMs: number): Promise<boolean>
}

async function redrawInPage(source: string, options: { maxWidth?: number; type: 'image/webp' | 'image/png'; quality?: number }): Promise<Redrawn | null> {
  let picture: HTMLImageElement
  try {
    picture = await loadPicture(source, ASSET_LOAD_TIMEOUT_MS)
  } catch {
    return null
  }
  const naturalWidth = picture.naturalWidth || picture.width
  const naturalHeight = picture.naturalHeight || picture.height
  if (!naturalWidth || !naturalHeight) return null
  const width = options.maxWidth ? Math.min(options.maxWidth, naturalWidth) : naturalWidth
  const height = Math.max(1, Math.round((naturalHeight * width) / naturalWidth))
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d')
  if (!context) return null
  context.drawImage(picture, 0, 0, width, height)
  return { data: canvas.toDataURL(options.type, options.quality), width, height }
}

export const pageAssetServices: TemplateAssetServices = {
  redraw: redrawInPage,
  measure: async (source) => {
    try {
      const picture = await loadPicture(source, ASSET_LOAD_TIMEOUT_MS)
      const width = picture.naturalWidth || picture.width
      const height = picture.naturalHeight || picture.height
      return width && height ? { width, height } : null
    } catch {
      return null
    }
  },
  readFile: (filePath) => invoke<string>('read_file_as_base64', { filePath }),
  readRemote: (url) => invoke<string>('read_remote_image_as_base64', { url }),
  upload: uploadCoverTemplateAsset,
  loads: async (url, timeoutMs) => {
    try {
      await loadPicture(url, timeoutMs)
      return true
    } catch {
      return false
    }
  },
}

const isDataImage = (value: unknown): value is string => typeof value === 'string' && /^data:image\//i.test(value)
const isWebAddress = (value: unknown): value is string => typeof value === 'string' && /^https?:\/\//i.test(value.trim())

function isRecord(value: unknown): value is Fields {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

// ---- shrinking ----

/** A preview data picture wider than 220 px, redrawn 220 wide as WebP; one that does not load becomes empty. */
export async function shrinkPreview(preview: string, services: TemplateAssetServices = pageAssetServices): Promise<string> {
  if (!isDataImage(preview)) return preview
  const probe = await services.measure(preview)
  if (!probe) return ''
  if (probe.width <= PREVIEW_MAX_WIDTH) return preview
  const shrunk = await services.redraw(preview, { maxWidth: PREVIEW_MAX_WIDTH, type: 'image/webp', quality: 0.72 })
  return shrunk ? shrunk.data : ''
}

async function shrinkValue(value: unknown, services: TemplateAssetServices, depth: number): Promise<unknown> {
  if (depth > 64) return value
  if (typeof value === 'string') {
    const trimmed = value.trim()
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
      try {
        const nested: unknown = JSON.parse(trimmed)
        return JSON.stringify(await shrinkValue(nested, services, depth + 1))
      } catch {
        return value
      }
    }
    return value
  }
  if (Array.isArray(value)) return Promise.all(value.map((entry) => shrinkValue(entry, services, depth + 1)))
  if (!isRecord(value)) return value
  const out: Fields = {}
  for (const [key, entry] of Object.entries(value)) {
    if ((key === 'src' || key === 'backgroundImage') && isDataImage(entry) && entry.length > DESIGN_PICTURE_MIN_LENGTH) {
      const shrunk = await services.redraw(entry, { maxWidth: DESIGN_PICTURE_MAX_WIDTH, type: 'image/webp', quality: 0.78 })
      out[key] = shrunk ? shrunk.data : entry
      if (shrunk && key === 'src') out.__shrunkTo = shrunk.width
    } else {
      out[key] = await shrinkValue(entry, services, depth + 1)
    }
  }
  const newWidth = Number(out.__shrunkTo)
  delete out.__shrunkTo
  const width = Number(out.width)
  // An image object keeps its size on the canvas: its own width follows the new picture and the scale makes up the difference.
  if (Number.isFinite(newWidth) && Number.isFinite(width) && width > DESIGN_PICTURE_MAX_WIDTH) {
    const factor = DESIGN_PICTURE_MAX_WIDTH / width
    out.width = DESIGN_PICTURE_MAX_WIDTH
    if (Number.isFinite(Number(out.height))) out.height = Number(out.height) * factor
    out.scaleX = (Number.isFinite(Number(out.scaleX)) ? Number(out.scaleX) : 1) / factor
    out.scaleY = (Number.isFinite(Number(out.scaleY)) ? Number(out.scaleY) : 1) / factor
  }
  return out
}

/** A design with its large data pictures shrunk (text in, text out; objects stay objects). */
export async function shrinkDesign(json: DesignSnapshot['json'], services: TemplateAssetServices = pageAssetServices): Promise<DesignSnapshot['json']> {
  return (await shrinkValue(json, services, 0)) as DesignSnapshot['json']
}

export async function shrinkSnapshot(snapshot: DesignSnapshot, services: TemplateAssetServices = pageAssetServices): Promise<DesignSnapshot> {
  return { ...snapshot, json: await shrinkDesign(snapshot.json, services), preview: await shrinkPreview(snapshot.preview, services) }
}

// ---- moving pictures to the server ----

const PICTURE_EXTENSIONS: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
}

const SERVER_PICTURE_PATHS = ['/asset-images/', '/cover-template-thumbnails/']

function isLocalAddress(value: string): boolean {
  return (
    /^file:\/\//i.test(value) ||
    /^asset:\/\//i.test(value) ||
    /^https?:\/\/asset\.localhost\//i.test(value) ||
    /^[A-Za-z]:[\\/]/.test(value) ||
    value.startsWith('\\\\') ||
    value.startsWith('/') ||
    isMediaServerAddress(value)
  )
}

function isMediaServerAddress(value: string): boolean {
  const base = typeof window !== 'undefined' ? window.__VORLANE_SHELL__?.info?.mediaBase : ''
  return !!base && value.toLowerCase().startsWith(base.toLowerCase())
}

function isLocalPicture(value: string): boolean {
  return isDataImage(value) || isLocalAddress(value)
}

function pathName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? ''
}

function serverPath(url: string): string {
  try {
    return new URL(url).pathname
  } catch {
    return ''
  }
}

/** Every object (nested in groups too) and the background picture that carries a text `src`. */
export function pictureHolders(design: Fields): Fields[] {
  const found: Fields[] = []
  const walk = (value: unknown, depth: number) => {
    if (depth > 64 || !isRecord(value)) return
    if (typeof value.src === 'string') found.push(value)
    if (Array.isArray(value.objects)) for (const child of value.objects) walk(child, depth + 1)
    if (isRecord(value.clipPath)) walk(value.clipPath, depth + 1)
  }
  if (Array.isArray(design.objects)) for (const object of design.objects) walk(object, 0)
  if (isRecord(design.backgroundImage)) walk(design.backgroundImage, 0)
  return found
}

interface ReadPicture {
  base64: string
  fileName: string
}

async function readLocalPicture(source: string, services: TemplateAssetServices): Promise<ReadPicture> {
  if (isDataImage(source)) {
    let redrawn: Redrawn | null
    try {
      redrawn = await services.redraw(source, { type: 'image/png' })
    } catch {
      throw new Error('无法转换模板图片')
    }
    if (!redrawn) throw new Error('无法解码模板图片')
    const base64 = redrawn.data.replace(/^data:[^,]*,/, '')
    if (!base64) throw new Error('无法转换模板图片')
    return { base64, fileName: 'template-asset.png' }
  }
  const path = localMediaSrcToPath(source)
  const fileName = pathName(path) || 'image.png'
  const extension = fileName.includes('.') ? fileName.split('.').pop()!.toLowerCase() : ''
  const mime = PICTURE_EXTENSIONS[extension]
  // Only picture files are read: a design from elsewhere must not send other local files to the server.
  if (!mime) throw new Error('not a picture file')
  const base64 = String((await services.readFile(path)) ?? '').replace(/\s+/g, '')
  if (!base64) throw new Error('image data is empty')
  if (!(await services.loads(`data:${mime};base64,${base64}`, ASSET_LOAD_TIMEOUT_MS))) throw new Error('not a picture file')
  return { base64, fileName }
}

async function readWebPicture(source: string, services: TemplateAssetServices): Promise<ReadPicture> {
  const base64 = String((await services.readRemote(source)) ?? '').replace(/^data:[^,]*,/, '').replace(/\s+/g, '')
  if (!base64) throw new Error('image data is empty')
  return { base64, fileName: pathName(serverPath(source)) || 'image.png' }
}

/**
 * Uploads every picture of a design and points the design at the uploaded
 * copies. Stops the whole operation when any picture fails. Returns the
 * design as text (a design that does not parse is returned as it is).
 */
export async function movePicturesToServer(json: DesignSnapshot['json'], services: TemplateAssetServices = pageAssetServices): Promise<DesignSnapshot['json']> {
  let design: Fields
  if (isRecord(json)) design = structuredClone(json) as Fields
  else {
    try {
      const parsed: unknown = JSON.parse(String(json))
      if (!isRecord(parsed)) return json
      design = parsed
    } catch {
      return json
    }
  }
  const failures: string[] = []
  for (const holder of pictureHolders(design)) {
    const source = String(holder.src)
    if (source === TRANSPARENT_PIXEL) {
      const original = [holder.sourceUrl, holder.missingImageSource].find(isWebAddress)
      if (!original) continue
      holder.src = original
    }
    const current = String(holder.src).trim()
    try {
      let picture: ReadPicture
      let fromWeb = false
      if (isLocalPicture(current)) {
        picture = await readLocalPicture(current, services)
      } else if (isWebAddress(current)) {
        if (SERVER_PICTURE_PATHS.some((prefix) => serverPath(current).startsWith(prefix))) {
          holder.crossOrigin = 'anonymous'
          continue
        }
        picture = await readWebPicture(current, services)
        fromWeb = true
      } else {
        continue
      }
      const address = await services.upload(picture.base64, picture.fileName)
      if (!(await services.loads(address, ASSET_LOAD_TIMEOUT_MS))) throw new Error('上传后的图片加载超时')
      holder.src = address
      holder.crossOrigin = 'anonymous'
      for (const key of ['sourceUrl', 'missingImageSource']) {
        const value = holder[key]
        if (typeof value !== 'string' || !value) continue
        if (fromWeb || isLocalPicture(value)) holder[key] = address
      }
    } catch (error) {
      failures.push(`${current.slice(0, 160)} (${errorMessage(error) || 'unknown error'})`)
    }
  }
  if (failures.length) throw new Error(ASSET_BLOCKED_PREFIX + failures[0])
  return JSON.stringify(design)
}

// ---- thumbnails ----

/** The first picture of a design that is a web address or a data picture (not the placeholder). */
export function firstDesignPicture(json: unknown): string {
  let design: unknown = json
  if (typeof json === 'string') {
    try {
      design = JSON.parse(json)
    } catch {
      return ''
    }
  }
  if (!isRecord(design)) return ''
  for (const holder of pictureHolders(design)) {
    const src = String(holder.src)
    if (src !== TRANSPARENT_PIXEL && (isWebAddress(src) || isDataImage(src))) return src
  }
  return ''
}
