// The template designer page's rules as plain functions: list entries and
// tabs, search, who may do what with a card, the page's role, save names and
// the editor's start for a template.
import { DEFAULT_DESIGN_HEIGHT, DEFAULT_DESIGN_WIDTH, isSnapshotUsable, snapshotSlots, type CoverTemplate, type DesignSnapshot, type LayeredTemplate } from '@/cover'
import { cloudMatch, isOfficialTemplate, shadowsCloud, sortNewest } from '@/cover/library/ownTemplates'
import type { EditorInit } from '@/components/cover/editor/useDesignEditor'

export type DesignerTab = 'all' | 'mine' | 'official'
export type Role = 'admin' | 'designer' | 'user'

export interface ListEntry {
  id: string
  name: string
  tag: string
  description: string
  updatedAt: number
  kind: 'fabric' | 'designed'
  fabricTemplate?: CoverTemplate
  designedTemplate?: LayeredTemplate
}

export function fabricEntry(template: CoverTemplate): ListEntry {
  return {
    id: template.id,
    name: template.name,
    tag: template.tag,
    description: template.description,
    updatedAt: template.updatedAt || template.createdAt || 0,
    kind: 'fabric',
    fabricTemplate: template,
  }
}

export function designedEntry(template: LayeredTemplate): ListEntry {
  return {
    id: template.id,
    name: template.name,
    tag: template.tag || '设计器模板',
    description: template.description || template.category || '自定义设计模板',
    updatedAt: template.updatedAt || template.createdAt || 0,
    kind: 'designed',
    designedTemplate: template,
  }
}

export interface Lists {
  own: CoverTemplate[]
  cloud: CoverTemplate[]
  layered: LayeredTemplate[]
}

/** The entries of a tab, newest first; in " 全部 " own templates that shadow a cloud one are hidden. */
export function tabEntries(tab: DesignerTab, lists: Lists): ListEntry[] {
  const own = lists.own.map(fabricEntry)
  const cloud = lists.cloud.map(fabricEntry)
  const layered = lists.layered.map(designedEntry)
  if (tab === 'official') return sortNewest(cloud)
  if (tab === 'mine') return sortNewest([...own, ...layered])
  const visibleOwn = own.filter((entry) => !shadowsCloud(entry.fabricTemplate!, lists.cloud))
  return sortNewest([...cloud, ...visibleOwn, ...layered])
}

export function tabCounts(lists: Lists): Record<DesignerTab, number> {
  return { all: tabEntries('all', lists).length, mine: tabEntries('mine', lists).length, official: tabEntries('official', lists).length }
}

export function searchEntries(entries: ListEntry[], query: string): ListEntry[] {
  const needle = query.trim().toLowerCase()
  if (!needle) return entries
  return entries.filter((entry) => [entry.name, entry.tag, entry.description].some((value) => value.toLowerCase().includes(needle)))
}

// ---- relations and rights ----

export function isLocalEntry(entry: ListEntry, own: CoverTemplate[]): boolean {
  return own.some((template) => template.id === entry.id)
}

export function cloudMatchOf(entry: ListEntry, cloud: CoverTemplate[]): CoverTemplate | undefined {
  if (entry.kind !== 'fabric' || !entry.fabricTemplate) return undefined
  return cloudMatch(entry.fabricTemplate, cloud)
}

export function isOfficialEntry(entry: ListEntry, cloud: CoverTemplate[]): boolean {
  if (entry.kind !== 'fabric') return false
  return isOfficialTemplate(entry.fabricTemplate) || cloud.some((template) => template.id === entry.id)
}

export interface Rights {
  manage: boolean
  administer: boolean
}

export function canDelete(entry: ListEntry, lists: Lists, rights: Rights): boolean {
  if (entry.kind === 'designed') return true
  if (isLocalEntry(entry, lists.own)) return true
  return rights.administer
}

export function canPublish(entry: ListEntry, lists: Lists, rights: Rights): boolean {
  if (!rights.manage || entry.kind !== 'fabric' || !isLocalEntry(entry, lists.own)) return false
  return !cloudMatchOf(entry, lists.cloud) && !isOfficialEntry(entry, lists.cloud)
}

export type OpenDecision = { mode: 'official' | 'design' } | { refused: string }

export function openDecision(entry: ListEntry, lists: Lists, rights: Rights): OpenDecision {
  if (entry.kind === 'designed') return { refused: '设计器模板请先复制后编辑' }
  if (cloudMatchOf(entry, lists.cloud)) return rights.manage ? { mode: 'official' } : { refused: '普通用户需要复制官网模板后再编辑' }
  return { mode: 'design' }
}

// ---- role ----

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : ''
}

export function readRole(value: unknown): Role {
  return value === 'admin' || value === 'designer' ? value : 'user'
}

/** The `role` claim of a token's payload (its second dot-separated part, base64url JSON). */
export function tokenRole(token: string): string {
  const part = token.split('.')[1]
  if (!part) return ''
  try {
    const padded = part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '=')
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0))
    const payload: unknown = JSON.parse(new TextDecoder().decode(bytes))
    return payload && typeof payload === 'object' ? text((payload as Record<string, unknown>).role) : ''
  } catch {
    return ''
  }
}

/** The page's role at start: the configured administrator, the session user's role, the token's role claim. */
export function startRole(user: { id?: unknown; email?: unknown; username?: unknown; role?: unknown }, token: string, adminUserId: string): Role {
  const key = text(user.id) || text(user.email) || text(user.username)
  if (adminUserId && key && key === adminUserId) return 'admin'
  if (user.role === 'admin' || user.role === 'designer') return user.role
  return readRole(tokenRole(token))
}

/** Rights only grow: the new role and capabilities add to what the page already grants. */
export function grantRights(current: Rights, role: Role, capabilities: Record<string, unknown> = {}): Rights {
  const administer = current.administer || capabilities.can_admin_official_cover_templates === true || role === 'admin'
  const manage = current.manage || administer || capabilities.can_manage_official_cover_templates === true || role === 'designer'
  return { manage, administer }
}

/** What `admin_get_permission_info` adds, when it says anything. */
export function permissionRights(current: Rights, info: Record<string, unknown>): Rights {
  const speaks = (typeof info.role === 'string' && info.role !== 'user') || info.is_admin === true || info.can_manage_official_cover_templates === true
  if (!speaks) return current
  const manage = info.can_manage_official_cover_templates === true || info.is_admin === true
  const administer = info.can_admin_official_cover_templates === true || info.is_admin === true
  return { manage: current.manage || manage || administer, administer: current.administer || administer }
}

// ---- saving ----

export function boundSlotCount(snapshot: DesignSnapshot): number {
  return snapshotSlots(snapshot).filter((slot) => !!slot.slotId).length
}

export function saveName(typed: string, current: string | undefined, slotCount: number): string {
  return typed.trim() || current || (slotCount > 0 ? `封面模板 ${slotCount} 个槽位` : '封面模板')
}

export function saveDescription(slotCount: number): string {
  return slotCount > 0 ? `已绑定 ${slotCount} 个槽位` : '可继续编辑槽位和样式'
}

/** The editor's start for a template (or a new design). */
export function editorStart(snapshot: DesignSnapshot | null | undefined): EditorInit {
  const usable = !!snapshot && isSnapshotUsable(snapshot)
  return {
    width: snapshot && snapshot.width > 0 ? snapshot.width : DEFAULT_DESIGN_WIDTH,
    height: snapshot && snapshot.height > 0 ? snapshot.height : DEFAULT_DESIGN_HEIGHT,
    background: snapshot ? '#21304a' : '#ffffff',
    blank: !usable,
    title: '主标题文字',
    subtitle: '副标题文字',
    json: usable ? snapshot!.json : undefined,
  }
}

// ---- cards ----

export function cardLabel(entry: ListEntry, cloud: CoverTemplate[]): string {
  if (entry.tag === '二维设计模板' || isOfficialEntry(entry, cloud)) return '官方模板'
  return entry.tag || '模板'
}

export function cardDate(entry: ListEntry): string {
  if (!entry.updatedAt) return '系统内置'
  const date = new Date(entry.updatedAt)
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`
}

/** The raw layered list with one entry changed, for writing back to local storage. */
export function rewriteLayered(raw: string | null, change: (list: Record<string, unknown>[]) => Record<string, unknown>[]): string {
  let list: Record<string, unknown>[] = []
  try {
    const parsed: unknown = raw ? JSON.parse(raw) : []
    if (Array.isArray(parsed)) list = parsed.filter((entry) => entry && typeof entry === 'object') as Record<string, unknown>[]
  } catch {
    list = []
  }
  return JSON.stringify(change(list))
}
