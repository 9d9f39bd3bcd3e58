import { onBeforeUnmount, ref, shallowRef, watch, type Ref } from 'vue'
import {
  buildNativeTextPreviewRequest,
  NATIVE_TEXT_PREVIEW_DEBOUNCE_MS,
  requestNativeTextPreview,
  type NativeTextPreviewInput,
  type NativeTextPreviewReply,
} from './nativeTextPreview'

export interface NativeTextTextureState {
  dataUrl: Ref<string>
  error: Ref<string>
  loading: Ref<boolean>
  reply: Ref<NativeTextPreviewReply | null>
}

const messageOf = (error: unknown) => (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error))

/**
 * The GPU texture of one text layer, asked for 60 ms after its inputs last
 * changed. Only the latest request may write the state; after a failure the
 * last picture stays and `error` holds the message.
 */
export function useNativeTextTexture(input: () => NativeTextPreviewInput): NativeTextTextureState {
  const dataUrl = ref('')
  const error = ref('')
  const loading = ref(false)
  const reply = shallowRef<NativeTextPreviewReply | null>(null)
  let timer: ReturnType<typeof setTimeout> | undefined
  let latest = 0

  const run = async () => {
    const execution = ++latest
    loading.value = true
    try {
      const result = await requestNativeTextPreview(buildNativeTextPreviewRequest(input()))
      if (execution !== latest) return
      reply.value = result
      dataUrl.value = result.dataUrl
      error.value = ''
    } catch (failure) {
      if (execution !== latest) return
      error.value = messageOf(failure)
    } finally {
      if (execution === latest) loading.value = false
    }
  }

  watch(
    () => buildNativeTextPreviewRequest(input()).key,
    () => {
      clearTimeout(timer)
      timer = setTimeout(run, NATIVE_TEXT_PREVIEW_DEBOUNCE_MS)
    },
    { immediate: true },
  )
  onBeforeUnmount(() => {
    clearTimeout(timer)
    latest += 1
  })
  return { dataUrl, error, loading, reply }
}
