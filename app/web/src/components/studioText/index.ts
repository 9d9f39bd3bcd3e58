export { default as StudioTextPresetLibrary } from './StudioTextPresetLibrary.vue'
export * from './studioTextCacheKey'
export * from './studioTextEffects'
export * from './studioTextPresets'
