// The page's one error pipeline: classifiers, the error record and the one
// automatic reload after a failed script import.

export interface ClientErrorDetail {
  source: string
  message: string
  stack: string
  time: string
}

export const NETWORK_ERROR_TEXT = '网络连接异常，暂时无法连接服务。请检查网络、代理/防火墙设置，或稍后点击重新加载。'
export const RELOAD_MARKER_KEY = 'vorlane-dynamic-import-reload-at'
export const IMPORT_FAILURE_TEXTS = [
  'Failed to fetch dynamically imported module',
  'Importing a module script failed',
  'error loading dynamically imported module',
]
export const VIEW_LOAD_FAILURE_TEXTS = [...IMPORT_FAILURE_TEXTS, 'Load failed', 'NetworkError']
const NETWORK_MARKERS = ['ERR_CONNECTION_REFUSED', 'localhost', '127.0.0.1', 'Failed to fetch', 'Load failed', 'NetworkError', '拒绝连接', '无法访问此页面']
const CANCELLATION_TEXTS = ['cancel', 'close', '用户取消', 'user cancelled']

/** The error's text: message of an error object, else its string form ('' for none). */
export function errorText(error: unknown): string {
  if (error === null || error === undefined) return ''
  if (error instanceof Error) return error.message ?? ''
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  return String(error)
}

const containsAny = (text: string, needles: string[]) => {
  const lower = text.toLowerCase()
  return needles.some((needle) => lower.includes(needle.toLowerCase()))
}

export function isResizeObserverNoise(error: unknown): boolean {
  return /ResizeObserver loop (completed with undelivered notifications|limit exceeded)/i.test(errorText(error))
}

export function isCancellationError(error: unknown): boolean {
  return CANCELLATION_TEXTS.includes(errorText(error).trim().toLowerCase())
}

export function isNetworkErrorText(text: unknown): boolean {
  return containsAny(String(text ?? ''), NETWORK_MARKERS)
}

export function isViewLoadFailure(error: unknown): boolean {
  return containsAny(errorText(error), VIEW_LOAD_FAILURE_TEXTS)
}

export function clientErrorMessage(error: unknown): string {
  const text = error === null || error === undefined ? '未知错误' : errorText(error)
  return !text || isNetworkErrorText(text) ? NETWORK_ERROR_TEXT : text
}

function stackOf(error: unknown): string {
  if (error instanceof Error) return error.stack ?? ''
  if (error && typeof error === 'object' && typeof (error as { stack?: unknown }).stack === 'string') return (error as { stack: string }).stack
  return error === null || error === undefined ? '' : String(error)
}

export const nowText = () => new Date().toLocaleString()

export function reportClientError(error: unknown, source = 'client') {
  const detail: ClientErrorDetail = { source, message: clientErrorMessage(error), stack: stackOf(error), time: nowText() }
  window.dispatchEvent(new CustomEvent('app-client-error', { detail }))
}

/** Reloads the window once when the error is a failed script import. */
export function reloadOnceAfterImportFailure(error: unknown, texts: string[] = IMPORT_FAILURE_TEXTS): boolean {
  if (!containsAny(errorText(error), texts)) return false
  try {
    const storage = window.sessionStorage
    if (storage.getItem(RELOAD_MARKER_KEY) !== null) return false
    storage.setItem(RELOAD_MARKER_KEY, String(Date.now()))
  } catch {
    return false
  }
  setTimeout(() => window.location.reload(), 50)
  return true
}

/** The shell's error state from any value; none for noise and cancellations. */
export function toErrorDetail(error: unknown, source = 'client'): ClientErrorDetail | null {
  const record = error && typeof error === 'object' && 'message' in (error as object) && !(error instanceof Error)
    ? (error as Partial<ClientErrorDetail>)
    : null
  const examined = record ? record.message : errorText(error)
  if (isResizeObserverNoise(examined) || isCancellationError(examined)) return null
  if (record) {
    return {
      source: record.source || source,
      message: record.message || '客户端运行异常',
      stack: record.stack || '',
      time: record.time || nowText(),
    }
  }
  const text = error === null || error === undefined ? '未知错误' : errorText(error)
  return {
    source,
    message: text || '客户端运行异常',
    stack: error instanceof Error ? error.stack ?? '' : '',
    time: nowText(),
  }
}

export function errorReportText(detail: ClientErrorDetail): string {
  const lines = [`source: ${detail.source || 'client'}`, `time: ${detail.time}`, `message: ${detail.message}`]
  if (detail.stack) lines.push(detail.stack)
  return lines.join('\n')
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}
