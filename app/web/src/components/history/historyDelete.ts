// The one road of a history deletion in the workflow dialogs: ask, delete,
// drop the deleted keys from the selection, ask the owner to reload, report.
import { ElMessage } from 'element-plus'
import { errorText } from '@/shell/clientErrors'

export interface HistoryDeleteOptions<C, R> {
  keys: string[]
  /** The user's choice, or null when the confirmation was abandoned. */
  confirm: () => Promise<C | null>
  remove: (keys: string[], choice: C) => Promise<R>
  /** Shows the outcome; `deleted` is the reply's count, else the number of keys. */
  report: (deleted: number, reply: R, choice: C) => void
  fallback: string
  forget: (keys: string[]) => void
  refresh: () => void
}

export function deletedCount(reply: unknown, keys: string[]): number {
  const deleted = reply && typeof reply === 'object' ? (reply as { deleted?: unknown }).deleted : undefined
  return typeof deleted === 'number' && Number.isFinite(deleted) ? deleted : keys.length
}

/** How a history dialog deletes: its own question, command and report. */
export interface HistoryDeletion<C, R> {
  /** The user's choice for these keys, or null when the confirmation was abandoned. */
  confirm: (keys: string[]) => Promise<C | null>
  remove: (keys: string[], choice: C) => Promise<R>
  report: (deleted: number, reply: R, choice: C) => void
  fallback: string
  /** After a deletion; the frame asks its owner to reload when this is not given. */
  refresh?: () => void
}

/** Whether anything was deleted. */
export async function runHistoryDelete<C, R>(options: HistoryDeleteOptions<C, R>): Promise<boolean> {
  const keys = options.keys.filter(Boolean)
  if (!keys.length) return false
  const choice = await options.confirm()
  if (choice === null) return false
  try {
    const reply = await options.remove(keys, choice)
    options.forget(keys)
    options.refresh()
    options.report(deletedCount(reply, keys), reply, choice)
    return true
  } catch (error) {
    ElMessage.error(errorText(error) || options.fallback)
    return false
  }
}

/** A message-box confirmation as a choice: its action, or null when closed or cancelled. */
export async function confirmAction(open: () => Promise<unknown>): Promise<'confirm' | 'cancel' | null> {
  try {
    await open()
    return 'confirm'
  } catch (action) {
    return action === 'cancel' ? 'cancel' : null
  }
}
