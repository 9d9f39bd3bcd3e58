// The signed-in user's own cover templates in the local library, and the
// relations between own and official templates that every cover page uses:
// which own template shadows a cloud one, which cloud template is its match,
// newest-first order.
import { invoke } from '@/bridge'
import { localConfigStore } from '@/config/localConfig'
import { fromLocalRecord, localLibraryUserKey, toLocalRecord, type CoverTemplate } from '../documents/designDocument'

/** The local library's key of the signed-in user (empty without one). */
export function currentUserKey(): string {
  return localLibraryUserKey(localConfigStore.user)
}

/** A row of the local library read as a template; missing tag and dates take the defaults. */
export function readOwnTemplate(row: unknown, tag = '我的模板', now = Date.now()): CoverTemplate | null {
  if (!row || typeof row !== 'object') return null
  const template = fromLocalRecord(row as Record<string, unknown>)
  if (!template) return null
  template.tag = template.tag || tag
  template.createdAt = template.createdAt || now
  template.updatedAt = template.updatedAt || template.createdAt
  template.source = 'local'
  return template
}

export async function loadOwnTemplateSummaries(userKey = currentUserKey(), tag = '我的模板'): Promise<CoverTemplate[]> {
  const rows = await invoke<unknown[]>('load_cover_template_summaries', { userEmail: userKey })
  return (Array.isArray(rows) ? rows : []).map((row) => readOwnTemplate(row, tag)).filter((entry): entry is CoverTemplate => !!entry)
}

export async function loadOwnTemplateDetail(templateId: string, userKey = currentUserKey(), tag = '我的模板'): Promise<CoverTemplate> {
  const row = await invoke<unknown>('load_cover_template_detail', { userEmail: userKey, templateId })
  const template = readOwnTemplate(row, tag)
  if (!template) throw new Error('模板详情加载失败，请稍后重试')
  return template
}

export async function saveOwnTemplate(template: CoverTemplate, userKey = currentUserKey()): Promise<void> {
  if (!userKey) throw new Error('请先登录后再保存模板')
  await invoke('save_cover_template', { userEmail: userKey, template: toLocalRecord(template) })
}

export async function deleteOwnTemplate(templateId: string, userKey = currentUserKey()): Promise<void> {
  if (!userKey) return
  await invoke('delete_cover_template', { userEmail: userKey, templateId })
}

/** Newest first by `updatedAt`, else `createdAt`. */
export function sortNewest<T extends { updatedAt?: number; createdAt?: number }>(list: T[]): T[] {
  const time = (entry: T) => Number(entry.updatedAt) || Number(entry.createdAt) || 0
  return [...list].sort((a, b) => time(b) - time(a))
}

/** The cloud template an own (or any) template matches: same id, its `cloudId`, or one whose `cloudId` is its id. */
export function cloudMatch(template: { id: string; cloudId?: string }, cloud: readonly CoverTemplate[]): CoverTemplate | undefined {
  return cloud.find((entry) => entry.id === template.id || (!!template.cloudId && entry.id === template.cloudId) || (!!entry.cloudId && entry.cloudId === template.id))
}

/** Whether an own template is hidden behind a cloud one in the mixed lists. */
export function shadowsCloud(own: { id: string; cloudId?: string }, cloud: readonly CoverTemplate[]): boolean {
  return !!cloudMatch(own, cloud)
}

/** A template is official when it or its record says so, it comes from the server, or it was contributed. */
export function isOfficialTemplate(template: Partial<CoverTemplate> | null | undefined): boolean {
  if (!template) return false
  return !!template.officialRecommended || template.source === 'cloud' || !!template.cloudId || !!template.isContributed
}
