export { default as MediaStorageSection } from './MediaStorageSection.vue'
export { useMediaStorage, type MediaStorageRootInfo } from './useMediaStorage'
export { installMediaStorageFallbackNotice, fallbackNoticeText, MEDIA_STORAGE_FALLBACK_EVENT } from './fallbackNotice'

/** The settings dialog's navigation entry of this section. */
export const mediaStorageSettingsEntry = {
  key: 'storage',
  label: '存储位置',
  description: '成片与素材的保存目录',
} as const
