// Storyboard materials: the records of the library and the server, the
// folder tree with its counts, the duplicate rule of the import and the
// placement of the move list.
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { asObject, asText, baseNameOf, extensionOf, fileNameOf, firstText, onServer, type Json } from '@/shared/assets/assetRules'

export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'bmp']
export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm']
export const MATERIAL_EXTENSIONS = [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS]

export type MaterialKind = 'image' | 'video'

export function kindOfPath(path: unknown): MaterialKind | null {
  const extension = extensionOf(path)
  if (IMAGE_EXTENSIONS.includes(extension)) return 'image'
  if (VIDEO_EXTENSIONS.includes(extension)) return 'video'
  return null
}

export interface Material {
  id: string
  path: string
  name: string
  kind: MaterialKind
  preview: string
  description: string
  fileSize: number | null
  createdAt: string
  updatedAt: string
  folderId: string | null
  isSystem: boolean
}

const sizeOf = (record: Json) => {
  const value = Number(record.fileSize ?? record.file_size)
  return record.fileSize === undefined && record.file_size === undefined ? null : Number.isFinite(value) ? value : null
}
const idText = (value: unknown) => (value === null || value === undefined || value === '' ? null : asText(value) || null)

export function normalizeOwnMaterial(value: unknown): Material | null {
  const record = asObject(value)
  if (!record) return null
  const id = idText(record.id)
  const path = asText(record.path).trim()
  if (!id || !path) return null
  return {
    id,
    path,
    name: firstText(record, ['name']) || baseNameOf(path) || '画中画素材',
    kind: record.kind === 'video' || kindOfPath(path) === 'video' ? 'video' : 'image',
    preview: toLocalMediaSrc(path),
    description: firstText(record, ['description', 'desc']),
    fileSize: sizeOf(record),
    createdAt: firstText(record, ['createdAt', 'created_at']),
    updatedAt: firstText(record, ['updatedAt', 'updated_at']),
    folderId: idText(record.folderId ?? record.folder_id),
    isSystem: false,
  }
}

const serverAddress = (text: string, origin: string) =>
  !text ? '' : /^(https?|blob|data):/i.test(text) ? text : onServer(text, origin)

export function normalizeSystemMaterial(value: unknown, index: number, origin: string): Material | null {
  const record = asObject(value)
  if (!record) return null
  const rawId = firstText(record, ['id', 'materialId']) || `system-pip-${index}`
  if (!rawId) return null
  const path = firstText(record, ['path', 'fileUrl', 'materialUrl', 'url', 'videoUrl', 'imageUrl', 'playUrl', 'downloadUrl'])
  const video = record.kind === 'video' || record.type === 'video' || kindOfPath(path) === 'video'
  return {
    id: `system-${rawId}`,
    path,
    name: firstText(record, ['name', 'title']) || baseNameOf(path) || '画中画素材',
    kind: video ? 'video' : 'image',
    preview: serverAddress(firstText(record, ['thumbnail', 'preview', 'previewUrl', 'coverUrl', 'path', 'playUrl', 'downloadUrl']) || path, origin),
    description: firstText(record, ['description', 'desc'], '系统画中画素材'),
    fileSize: sizeOf(record),
    createdAt: firstText(record, ['createdAt', 'created_at']),
    updatedAt: firstText(record, ['updatedAt', 'updated_at']),
    folderId: null,
    isSystem: true,
  }
}

/** The list of a system reply: its `data` array, else its `materials` array. */
export function systemReplyItems(reply: Json | null): unknown[] {
  if (!reply) return []
  if (Array.isArray(reply.data)) return reply.data
  if (Array.isArray(reply.materials)) return reply.materials
  return []
}

// ---- folders ----

export interface Folder {
  id: string
  name: string
  sort: number
  parentId: string | null
  createdAt: string
  updatedAt: string
}

export function normalizeFolder(value: unknown): Folder | null {
  const record = asObject(value)
  const id = record ? idText(record.id) : null
  if (!record || !id) return null
  return {
    id,
    name: asText(record.name),
    sort: Number(record.sort) || 0,
    parentId: idText(record.parentId ?? record.parent_id),
    createdAt: firstText(record, ['createdAt', 'created_at']),
    updatedAt: firstText(record, ['updatedAt', 'updated_at']),
  }
}

export function childrenOf(folders: Folder[], parentId: string | null): Folder[] {
  const known = new Set(folders.map((folder) => folder.id))
  return folders
    .filter((folder) => (parentId === null ? folder.parentId === null || !known.has(folder.parentId) : folder.parentId === parentId))
    .sort((a, b) => a.sort - b.sort)
}

/** All folders below one, breadth-first (a loop in the stored parents ends the walk). */
export function descendantIds(folders: Folder[], id: string): string[] {
  const found: string[] = []
  const seen = new Set([id])
  const queue = [id]
  while (queue.length) {
    const parent = queue.shift()!
    for (const folder of folders) {
      if (folder.parentId === parent && !seen.has(folder.id)) {
        seen.add(folder.id)
        found.push(folder.id)
        queue.push(folder.id)
      }
    }
  }
  return found
}

/** Materials in each folder and all folders below it. */
export function folderCounts(folders: Folder[], materials: Material[]): Map<string, number> {
  const direct = new Map<string, number>()
  for (const material of materials) if (material.folderId) direct.set(material.folderId, (direct.get(material.folderId) ?? 0) + 1)
  const counts = new Map<string, number>()
  for (const folder of folders) {
    let total = direct.get(folder.id) ?? 0
    for (const below of descendantIds(folders, folder.id)) total += direct.get(below) ?? 0
    counts.set(folder.id, total)
  }
  return counts
}

export interface FolderRow {
  folder: Folder
  depth: number
}

/** The tree as rows in display order; collapsed folders hide their children. */
export function folderRows(folders: Folder[], expanded: Set<string> | null = null): FolderRow[] {
  const rows: FolderRow[] = []
  const seen = new Set<string>()
  const stack: FolderRow[] = childrenOf(folders, null).reverse().map((folder) => ({ folder, depth: 0 }))
  while (stack.length) {
    const row = stack.pop()!
    if (seen.has(row.folder.id)) continue
    seen.add(row.folder.id)
    rows.push(row)
    if (expanded && !expanded.has(row.folder.id)) continue
    const children = childrenOf(folders, row.folder.id)
    for (let index = children.length - 1; index >= 0; index--) stack.push({ folder: children[index], depth: row.depth + 1 })
  }
  return rows
}

export const moveIndent = (depth: number) => 12 + 16 * depth

// ---- import ----

export interface ImportCandidate {
  path: string
  size: number | null
}

/**
 * Whether an import path is already an own material. The library stores its
 * own copy of each file, so a re-import of the same original never has the
 * same path; it also counts as present when an own material has the same
 * name, kind and file size.
 */
export function alreadyPresent(candidate: ImportCandidate, own: Material[]): boolean {
  const kind = kindOfPath(candidate.path)
  const name = baseNameOf(candidate.path)
  return own.some(
    (material) =>
      material.path === candidate.path ||
      (candidate.size !== null && material.fileSize === candidate.size && material.kind === kind && material.name === name),
  )
}

// ---- the move list ----

export interface Rect {
  top: number
  bottom: number
  right: number
}

export function moveMenuPlacement(button: Rect, view: { width: number; height: number }, rowCount: number) {
  const width = Math.min(240, Math.max(220, view.width - 16))
  const height = Math.min(320, 12 + rowCount * 34)
  let left = button.right - width
  left = Math.max(8, Math.min(left, view.width - width - 8))
  let top = button.bottom + 6
  if (top + height > view.height - 8 && button.top - 6 - height >= 8) top = button.top - 6 - height
  top = Math.max(8, Math.min(top, view.height - height - 8))
  return { left, top, width, maxHeight: height }
}

export function matchesSearch(material: Material, query: string): boolean {
  const needle = query.trim().toLowerCase()
  if (!needle) return true
  return [material.name, material.description, material.path, fileNameOf(material.path)].some((text) => text.toLowerCase().includes(needle))
}

// Imported files are stored under generated names (a UUID or a long hex
// hash); the detail pane names them after the material instead.
const GENERATED_NAME = /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]{24,})$/i

/** The file name a user recognises: the stored one, or the material's name with its extension when the stored one was generated. */
export function shownFileName(material: { path: string; name: string }): string {
  const stored = fileNameOf(material.path)
  if (!stored) return material.name
  const extension = extensionOf(stored)
  const base = extension ? stored.slice(0, -(extension.length + 1)) : stored
  if (!GENERATED_NAME.test(base)) return stored
  const name = material.name.trim()
  if (!name) return '已导入的素材文件'
  return extension && !name.toLowerCase().endsWith(`.${extension.toLowerCase()}`) ? `${name}.${extension}` : name
}
