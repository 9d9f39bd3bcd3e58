import { ElMessage } from 'element-plus'
import { listen, type UnlistenFn } from '@/bridge'

export const MEDIA_STORAGE_FALLBACK_EVENT = 'media-storage-fallback'

export interface MediaStorageFallbackPayload {
  fallbackRoot?: string
}

/** The warning shown when a file had to go to the default root instead. */
export function fallbackNoticeText(payload: MediaStorageFallbackPayload | null | undefined): string {
  const fallbackRoot = typeof payload?.fallbackRoot === 'string' ? payload.fallbackRoot : ''
  return (
    '设置的存储位置不可用，本次生成的文件已改为保存到默认目录' +
    (fallbackRoot ? `：${fallbackRoot}` : '') +
    '。请检查该磁盘是否已拔出或变为只读。'
  )
}

export type ShowWarning = (message: string) => void

export const showFallbackToast: ShowWarning = (message) => {
  ElMessage({ type: 'warning', message, duration: 8000, showClose: true })
}

/**
 * Listens to the fallback event for the application's whole life; the app
 * shell calls it once. Resolves to the function that stops listening.
 */
export function installMediaStorageFallbackNotice(show: ShowWarning = showFallbackToast): Promise<UnlistenFn> {
  return listen<MediaStorageFallbackPayload>(MEDIA_STORAGE_FALLBACK_EVENT, (message) => {
    show(fallbackNoticeText(message.payload))
  })
}
