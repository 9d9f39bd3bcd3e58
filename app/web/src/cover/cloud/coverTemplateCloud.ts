// The page's client for the official cover templates on the maker's server:
// list, detail, official writes, thumbnail and asset uploads and the signed-in
// user's capabilities. Server records come in many shapes; they are read into
// `CoverTemplate` records here, so the views only ever see one form. Every
// failure rejects with the text the views show; nothing is changed locally.
import { unreportedFetch } from '@/shell/fetchHook'
import { apiBaseUrl, localConfigStore, serverOrigin } from '@/config/localConfig'
import { readDesignSnapshot, REBUILT_DESIGN_VERSION, type CoverTemplate, type DesignSnapshot } from '../documents/designDocument'

type Fields = Record<string, unknown>

const DESIGN_KEYS = ['snapshotJson', 'snapshot_json', 'json', 'templateJson', 'template_json', 'designJson', 'design_json', 'canvasJson', 'canvas_json']
const PREVIEW_KEYS = ['snapshotPreview', 'snapshot_preview', 'thumbnail']

export const CLOUD_INVALID_TEMPLATE = '云端未返回有效的模板数据'

function isRecord(value: unknown): value is Fields {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : ''
}

/** The record inside a reply: `data`'s template, record or item (else `data`), else the reply's own. */
export function unwrapRecord(reply: unknown): Fields {
  if (!isRecord(reply)) return {}
  if (isRecord(reply.data)) {
    const data = reply.data
    for (const key of ['template', 'record', 'item']) if (isRecord(data[key])) return data[key] as Fields
    return data
  }
  for (const key of ['template', 'record', 'item']) if (isRecord(reply[key])) return reply[key] as Fields
  return reply
}

/** A design value reduced to its text; empty when absent, empty or "{}". */
function designText(value: unknown): string {
  if (value === undefined || value === null) return ''
  const raw = isRecord(value) || Array.isArray(value) ? JSON.stringify(value) : text(value)
  const trimmed = raw.trim()
  if (!trimmed || trimmed === '{}') return ''
  if (trimmed.startsWith('{')) {
    try {
      const parsed: unknown = JSON.parse(trimmed)
      // One level only: the member is taken as it is, not unwrapped again.
      if (isRecord(parsed) && 'json' in parsed) return memberText(parsed.json)
    } catch {
      // Not JSON: the text is handed on as it is.
    }
  }
  return raw
}

function memberText(value: unknown): string {
  const raw = isRecord(value) || Array.isArray(value) ? JSON.stringify(value) : text(value)
  return raw.trim() && raw.trim() !== '{}' ? raw : ''
}

/** A time in milliseconds: a number as it is, else a parsed date text, else the fallback. */
export function timestampOf(value: unknown, fallback: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value
  if (typeof value === 'string' && value.trim()) {
    const number = Number(value)
    if (Number.isFinite(number)) return number
    const parsed = Date.parse(value)
    if (Number.isFinite(parsed)) return parsed
  }
  return fallback
}

/** The snapshot a server record carries; null for a detail without a design. */
export function snapshotFromServerRecord(record: Fields, options: { summary: boolean }): DesignSnapshot | null {
  let base: Fields = {}
  const given = record.snapshot
  if (isRecord(given)) base = given
  else if (typeof given === 'string' && given.trim()) {
    try {
      const parsed: unknown = JSON.parse(given)
      base = isRecord(parsed) ? parsed : { json: given }
    } catch {
      base = { json: given }
    }
  }
  let json = designText(base.json)
  for (const key of DESIGN_KEYS) {
    if (json) break
    json = designText(record[key])
  }
  if (!json && !options.summary) return null
  const preview = [base.preview, ...PREVIEW_KEYS.map((key) => record[key])].map(text).find((value) => !!value) ?? ''
  const read = readDesignSnapshot({ ...base, json, preview })
  return {
    version: text(base.version) || REBUILT_DESIGN_VERSION,
    width: read.width,
    height: read.height,
    json,
    preview,
    slots: read.slots ?? [],
  }
}

/** A server record as a template; null without an id and a name, or (detail) without a design. */
export function normalizeCloudTemplate(value: unknown, options: { summary: boolean }, now = Date.now()): CoverTemplate | null {
  if (!isRecord(value)) return null
  const id = text(value.id)
  const name = text(value.name)
  if (!id || !name) return null
  const snapshot = snapshotFromServerRecord(value, options)
  if (!snapshot) return null
  const createdAt = timestampOf(value.createdAt, now)
  const template: CoverTemplate = {
    id,
    name,
    tag: text(value.tag) || '官方推荐',
    description: text(value.description) || '云端爆款封面模板',
    snapshot,
    createdAt,
    updatedAt: timestampOf(value.updatedAt, createdAt),
    source: (text(value.source) || 'cloud') as CoverTemplate['source'],
    contributorId: text(value.contributorId),
    contributorName: text(value.contributorName),
    officialRecommended: value.officialRecommended !== false,
    status: text(value.status) || 'enabled',
    sort: typeof value.sort === 'number' && Number.isFinite(value.sort) ? value.sort : Number(value.sort) || 0,
    cloudId: text(value.cloudId),
    isContributed: value.isContributed === true,
  }
  return template
}

/** The body of an official create or update. */
export function writeBody(template: CoverTemplate) {
  const preview = template.snapshot?.preview || ''
  return { template: { ...template, thumbnail: preview, snapshotPreview: preview }, thumbnail: preview, snapshotPreview: preview }
}

const SERVER_PATH_PREFIXES = ['uploads/', 'templates/', 'voice-agent/', 'assets/']

/** The server's origin: the configured one, else the API base without its final "/api". */
export function originOf(base = apiBaseUrl, configured = serverOrigin): string {
  return (configured || base.replace(/\/api\/?$/i, '')).replace(/\/+$/, '')
}

/** The address an upload reply names, made absolute where it is relative to the server. */
export function uploadAddress(reply: unknown, origin = originOf(), protocol = pageProtocol()): string {
  const top = isRecord(reply) ? reply : {}
  const data = isRecord(top.data) ? top.data : {}
  const found = [
    ...['ossUrl', 'fileUrl', 'url', 'imageUrl', 'signedUrl'].map((key) => top[key]),
    ...['ossUrl', 'fileUrl', 'url', 'imageUrl', 'thumbnailUrl', 'signedUrl', 'relativeUrl', 'path'].map((key) => data[key]),
  ]
    .map((value) => text(value).trim())
    .find((value) => !!value)
  if (!found) return ''
  if (/^https?:\/\//i.test(found)) return found
  if (found.startsWith('//')) return `${protocol}${found}`
  if (found.startsWith('/')) return `${origin}${found}`
  if (SERVER_PATH_PREFIXES.some((prefix) => found.toLowerCase().startsWith(prefix))) return `${origin}/${found}`
  return found
}

function pageProtocol(): string {
  const protocol = typeof location !== 'undefined' ? location.protocol : 'https:'
  return protocol === 'http:' || protocol === 'https:' ? protocol : 'https:'
}

const ASSET_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp', '.gif', '.svg']

/** The file name an uploaded asset is sent under. */
export function assetFileName(name: unknown): string {
  const trimmed = text(name).trim() || 'template-asset.png'
  return ASSET_EXTENSIONS.some((extension) => trimmed.toLowerCase().endsWith(extension)) ? trimmed : `${trimmed}.png`
}

// ---- requests ----

function withCacheBuster(url: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}_=${Date.now()}`
}

function token(): string {
  return text(localConfigStore.auth?.token)
}

async function readJson(response: Response): Promise<unknown> {
  const body = await response.text()
  try {
    return body.trim() ? JSON.parse(body) : undefined
  } catch {
    return undefined
  }
}

function failed(response: Response, reply: unknown): boolean {
  return !response.ok || (isRecord(reply) && reply.success === false)
}

function messageOf(reply: unknown): string {
  return isRecord(reply) ? text(reply.message) : ''
}

const LIST_KEYS = ['list', 'items', 'templates', 'records']

function listOf(reply: unknown): unknown[] {
  if (Array.isArray(reply)) return reply
  if (!isRecord(reply)) return []
  if (Array.isArray(reply.data)) return reply.data
  for (const holder of [reply.data, reply]) {
    if (!isRecord(holder)) continue
    for (const key of LIST_KEYS) if (Array.isArray(holder[key])) return holder[key] as unknown[]
  }
  return []
}

async function fetchList(path: string, refresh: boolean): Promise<CoverTemplate[]> {
  const url = `${apiBaseUrl}${path}`
  const response = await unreportedFetch(refresh ? withCacheBuster(url) : url, { cache: refresh ? 'no-store' : 'default' })
  if (!response.ok) throw new Error(`云端模板请求失败：HTTP ${response.status}`)
  const reply = await readJson(response)
  if (reply === undefined) throw new Error('云端模板列表请求失败')
  if (isRecord(reply) && reply.success === false) throw new Error(messageOf(reply) || '云端模板列表请求失败')
  return listOf(reply)
    .map((entry) => normalizeCloudTemplate(entry, { summary: true }))
    .filter((template): template is CoverTemplate => !!template)
}

/** The official templates as summaries; the full list when the summary list has no valid entry. */
export async function fetchCloudTemplates(options: { refresh?: boolean } = {}): Promise<CoverTemplate[]> {
  const refresh = !!options.refresh
  const summaries = await fetchList('/cover-templates?summary=1', refresh)
  if (summaries.length) return summaries
  return fetchList('/cover-templates', refresh)
}

export async function fetchCloudTemplateDetail(id: string): Promise<CoverTemplate> {
  const response = await unreportedFetch(withCacheBuster(`${apiBaseUrl}/cover-templates/${encodeURIComponent(id)}`), { cache: 'no-store' })
  if (!response.ok) throw new Error(`云端模板请求失败：HTTP ${response.status}`)
  const reply = await readJson(response)
  if (isRecord(reply) && reply.success === false) throw new Error(messageOf(reply) || '云端模板请求失败')
  const template = normalizeCloudTemplate(unwrapRecord(reply), { summary: false })
  if (!template) throw new Error(CLOUD_INVALID_TEMPLATE)
  return template
}

async function writeTemplate(method: 'POST' | 'PUT', path: string, template: CoverTemplate): Promise<CoverTemplate> {
  const response = await unreportedFetch(withCacheBuster(`${apiBaseUrl}${path}`), {
    method,
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token()}` },
    body: JSON.stringify(writeBody(template)),
  })
  const reply = (await readJson(response)) ?? {}
  if (failed(response, reply)) throw new Error(messageOf(reply) || `云端模板保存失败：HTTP ${response.status}`)
  const saved = normalizeCloudTemplate(unwrapRecord(reply), { summary: false })
  if (!saved) throw new Error(CLOUD_INVALID_TEMPLATE)
  return saved
}

export function createOfficialTemplate(template: CoverTemplate): Promise<CoverTemplate> {
  if (!token()) return Promise.reject(new Error('请先登录后再创建官方模板'))
  return writeTemplate('POST', '/cover-templates/official', template)
}

export function updateCloudTemplate(template: CoverTemplate): Promise<CoverTemplate> {
  if (!token()) return Promise.reject(new Error('请先登录后再保存模板'))
  return writeTemplate('PUT', `/cover-templates/${encodeURIComponent(template.id)}`, template)
}

/** True when deleted; false without a token, when nothing is sent. */
export async function deleteCloudTemplate(id: string): Promise<boolean> {
  if (!token()) return false
  const response = await unreportedFetch(withCacheBuster(`${apiBaseUrl}/cover-templates/${encodeURIComponent(id)}`), {
    method: 'DELETE',
    cache: 'no-store',
    headers: { Authorization: `Bearer ${token()}` },
  })
  const reply = (await readJson(response)) ?? {}
  if (failed(response, reply)) throw new Error(messageOf(reply) || `云端模板删除失败：HTTP ${response.status}`)
  return true
}

async function postJson(path: string, body: unknown, cacheBuster = true) {
  const url = `${apiBaseUrl}${path}`
  const response = await unreportedFetch(cacheBuster ? withCacheBuster(url) : url, {
    method: 'POST',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token()}` },
    body: JSON.stringify(body),
  })
  return { response, reply: (await readJson(response)) ?? {} }
}

export async function uploadTemplateThumbnail(imageBase64: string, templateId: string): Promise<string> {
  if (!token()) throw new Error('请先登录后再上传缩略图')
  const { response, reply } = await postJson('/cover-templates/thumbnail', { imageBase64, templateId })
  if (failed(response, reply)) throw new Error(messageOf(reply) || `缩略图上传失败：HTTP ${response.status}`)
  const address = uploadAddress(reply)
  if (!address) throw new Error('缩略图未返回有效地址')
  return address
}

/** The bytes of a base64 text, any data-URL prefix removed. */
export function base64Bytes(data: string): Uint8Array {
  const comma = data.startsWith('data:') ? data.indexOf(',') : -1
  const binary = atob((comma >= 0 ? data.slice(comma + 1) : data).replace(/\s+/g, ''))
  const bytes = new Uint8Array(binary.length)
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index)
  return bytes
}

async function uploadAssetForm(imageBase64: string, filename: string): Promise<string> {
  const form = new FormData()
  form.append('image', new File([base64Bytes(imageBase64) as BlobPart], filename, { type: 'image/png' }))
  form.append('name', filename.replace(/\.[^.]*$/, '') || 'template-asset')
  form.append('description', 'cover template asset')
  form.append('category', 'cover')
  form.append('tags', 'cover-template')
  const response = await unreportedFetch(`${apiBaseUrl}/admin/asset-images/upload`, {
    method: 'POST',
    cache: 'no-store',
    headers: { Authorization: `Bearer ${token()}` },
    body: form,
  })
  const reply = (await readJson(response)) ?? {}
  if (failed(response, reply)) throw new Error(messageOf(reply) || `Cloud asset fallback upload failed: HTTP ${response.status}`)
  const address = uploadAddress(reply)
  if (!address) throw new Error('Cloud asset fallback upload did not return a valid URL')
  return address
}

/** Uploads a picture of a template; a server without the asset route (404) gets the admin form upload. */
export async function uploadCoverTemplateAsset(imageBase64: string, filename: string): Promise<string> {
  if (!token()) throw new Error('Please log in before uploading template assets')
  const name = assetFileName(filename)
  const { response, reply } = await postJson('/cover-templates/asset', { imageBase64, filename: name })
  if (failed(response, reply)) {
    const first = messageOf(reply) || `Cloud asset upload failed: HTTP ${response.status}`
    if (response.status !== 404) throw new Error(first)
    try {
      return await uploadAssetForm(imageBase64, name)
    } catch (error) {
      throw new Error(`${first}; fallback upload also failed: ${errorMessage(error) || 'unknown error'}`)
    }
  }
  const address = uploadAddress(reply)
  if (!address) throw new Error('Cloud asset upload did not return a valid URL')
  return address
}

export interface CloudCapabilities {
  user: Fields
  capabilities: Fields
}

export async function fetchCloudUserCapabilities(): Promise<CloudCapabilities> {
  if (!token()) throw new Error('Please login before loading user permissions')
  const response = await unreportedFetch(withCacheBuster(`${apiBaseUrl}/auth/me`), {
    cache: 'no-store',
    headers: { Authorization: `Bearer ${token()}` },
  })
  const reply = (await readJson(response)) ?? {}
  if (failed(response, reply)) throw new Error(messageOf(reply) || `Failed to load user permissions: HTTP ${response.status}`)
  const holder = isRecord(reply) && isRecord(reply.data) ? reply.data : isRecord(reply) ? reply : {}
  return { user: isRecord(holder.user) ? holder.user : {}, capabilities: isRecord(holder.capabilities) ? holder.capabilities : {} }
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  if (isRecord(error) && typeof error.message === 'string') return error.message
  return ''
}
