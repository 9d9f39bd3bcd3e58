export { default as NativeTextTexture } from './NativeTextTexture.vue'
export * from './nativeTextPreview'
export * from './useNativeTextTexture'
