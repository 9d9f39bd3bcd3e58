// The native side of the studio's stage: the studio text of the composition
// rasterised for the preview, one preview compositor session that mirrors
// the composition, the clock and the talk video's frame, and the native
// surface that shows the session's composited frame over the stage.
//
// The surface is a window of its own laid over the page, so it hides
// whatever the page draws beneath it, the selection's handles included: it
// is shown only while the stage holds nothing but what the compositor draws
// (ordinary native text, studio text and the talk video), no layer is
// selected or dragged, and no dialog or drop-down lies over it. Otherwise the
// page draws the stage itself.
import { onActivated, onBeforeUnmount, onDeactivated, ref, shallowRef, watch, type Ref } from 'vue'
import { cloneDeep } from 'lodash-es'
import { invoke } from '@/bridge'
import { registerLayerNativeFonts } from '@/fonts'
import { forgetNativePreviewSession, rememberNativePreviewSession } from '@/components/nativeText/nativePreviewSessions'
import { buildNativeRasterBridgeManifest, type NativeRasterBridgeManifest } from '@/one-sentence/export/nativeRasterBridge'
import { hasStudioTextLayers } from '@/one-sentence/export/studioRasterCache'
import { exportDocument } from '@/one-sentence/editing/previewRefresh'
import { SOURCE_VIDEO_LAYER_ID } from '@/one-sentence/editing/timeline'
import { isOrdinaryNativeText, isStudioRasterText } from '@/one-sentence/scene/layers'
import type { EditorSession } from '@/one-sentence/editing/editorSession'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'
import type { SourceFrame } from './useSourcePlayer'

export const STAGE_PREVIEW_SCOPE = 'one-sentence-studio-stage'
export const studioRasterFailure = (message: string) => `花字渲染失败：${message}`
/** Frames of the talk video are told apart at this rate: two times in one bucket share a frame. */
const FRAME_BUCKETS_PER_SECOND = 30
/** What the back end keeps of the frames it decoded (its own limit). */
const SESSION_FRAME_LIMIT = 48
const UPDATE_DELAY_MS = 120

type Json = Record<string, any>
const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as Json)?.message ?? error ?? ''))
const drawnByCompositor = (layer: TimelineLayer) => isOrdinaryNativeText(layer as never) || isStudioRasterText(layer as never)

/** Whether the compositor draws all of what the stage shows of this (preview) copy, so that its window may cover the stage. */
export function compositorDrawsAll(copy: Pick<OneSentenceComposition, 'timelineLayers'>): boolean {
  const visual = copy.timelineLayers.filter((layer) => layer.visible !== false && layer.type !== 'audio')
  return visual.some(drawnByCompositor) && visual.every((layer) => layer.id === SOURCE_VIDEO_LAYER_ID || drawnByCompositor(layer))
}

/** Whether a visible dialog, message box or drop-down of the page lies over the rectangle. */
export function overlayCovers(rect: DOMRect, root: ParentNode = document): boolean {
  for (const element of root.querySelectorAll<HTMLElement>('.el-overlay, .el-popper')) {
    if (!element.isConnected || getComputedStyle(element).display === 'none' || getComputedStyle(element).visibility === 'hidden') continue
    const box = element.getBoundingClientRect()
    if (box.width > 0 && box.height > 0 && box.left < rect.right && box.right > rect.left && box.top < rect.bottom && box.bottom > rect.top) return true
  }
  return false
}

/** The stage's box in physical pixels of the window, as the surface commands take it. */
export function physicalRect(rect: { left: number; top: number; width: number; height: number }, ratio: number) {
  return {
    physicalX: Math.round(rect.left * ratio),
    physicalY: Math.round(rect.top * ratio),
    physicalWidth: Math.max(0, Math.round(rect.width * ratio)),
    physicalHeight: Math.max(0, Math.round(rect.height * ratio)),
  }
}

export interface NativeStageOptions {
  session: EditorSession
  /** The page draws the stage's own picture (not over the scene page or an exported video). */
  enabled: () => boolean
  stage: () => HTMLElement | null
  sourceUrl: () => string
  /** Bumped when the talk video drew a new frame. */
  sourceTick: () => number
  captureFrame: (size: { width: number; height: number }) => SourceFrame | null
}

export interface NativeStagePreview {
  /** The studio text rasterised for the preview (the bridge document), or null. */
  raster: Ref<NativeRasterBridgeManifest | null>
  rasterError: Ref<string>
  sessionId: Ref<string>
  /** "attached" while the native surface shows the stage, else "page". */
  surface: Ref<'attached' | 'page'>
  /** The last failure of the session or its surface, for the stage's diagnostics. */
  lastError: Ref<string>
  status: Ref<Json | null>
}

export function useNativeStagePreview(options: NativeStageOptions): NativeStagePreview {
  const { session } = options
  const raster = shallowRef<NativeRasterBridgeManifest | null>(null)
  const rasterError = ref('')
  const sessionId = ref('')
  const surface = ref<'attached' | 'page'>('page')
  const lastError = ref('')
  const status = shallowRef<Json | null>(null)

  const dirty = { update: false, surface: false, seek: false, frame: false, present: false }
  let pumping = false
  let disposed = false
  let active = true
  let timer: ReturnType<typeof setTimeout> | undefined
  let canvasSize = { width: 1920, height: 1080 }
  let coversAll = false
  let attachedRect = ''
  let generation = 0
  const sentFrames: string[] = []

  const call = <T = Json>(command: string, args: Json) => invoke<T>(command, args)

  function schedule(...what: (keyof typeof dirty)[]) {
    for (const key of what) dirty[key] = true
    if (!pumping) void pump()
  }

  async function pump() {
    pumping = true
    try {
      while (!disposed) {
        const step = (Object.keys(dirty) as (keyof typeof dirty)[]).find((key) => dirty[key])
        if (!step) break
        dirty[step] = false
        try {
          if (step === 'update') await update()
          else if (step === 'surface') await placeSurface()
          else if (step === 'seek') await seek()
          else if (step === 'frame') await sendFrame()
          else await present()
        } catch (error) {
          lastError.value = messageOf(error)
        }
      }
    } finally {
      pumping = false
    }
  }

  // ---------------------------------------------------------------- the composition

  async function update() {
    const composition = session.composition.value
    if (!composition || !active || !options.enabled()) {
      raster.value = null
      rasterError.value = ''
      await dropSession()
      return
    }
    const copy = exportDocument(composition) as OneSentenceComposition & Json
    canvasSize = { width: Math.max(16, Math.round(Number(copy.canvas?.width) || 1920)), height: Math.max(16, Math.round(Number(copy.canvas?.height) || 1080)) }
    if (hasStudioTextLayers(copy as never)) {
      try {
        const document = await buildNativeRasterBridgeManifest(copy as never, 12, { consumer: 'preview' })
        raster.value = document
        rasterError.value = ''
        if (document?.assets.length) {
          copy.nativeRasterBridge = document
          copy.nativeRasterBridgeManifest = cloneDeep(document)
        }
      } catch (error) {
        raster.value = null
        rasterError.value = messageOf(error) || '资源准备失败'
      }
    } else {
      raster.value = null
      rasterError.value = ''
    }
    const native = copy.timelineLayers.filter((layer) => isOrdinaryNativeText(layer as never))
    if (!native.length && !copy.timelineLayers.some((layer) => isStudioRasterText(layer as never))) {
      await dropSession()
      return
    }
    // Each layer's font is registered before the session renders it. One that
    // cannot be registered (its package is not installed and cannot be fetched)
    // is left to the back end's own font resolution, as the export leaves it.
    let fontFailure = ''
    for (const layer of native) {
      const style = (layer.style ?? {}) as Json
      await registerLayerNativeFonts(typeof style.fontId === 'string' ? style.fontId : undefined, typeof style.fontFamily === 'string' ? style.fontFamily : undefined, (layer.textRuns ?? []) as never)
        .catch((error: unknown) => (fontFailure ||= messageOf(error)))
    }
    const compositionJson = JSON.stringify(copy)
    if (!sessionId.value) {
      const ensured = await call('ensure_one_sentence_native_preview_compositor_session', { sessionId: '', compositionJson })
      sessionId.value = String(ensured.sessionId ?? '')
    }
    const reply = await call('update_one_sentence_native_preview_compositor_session', { sessionId: sessionId.value, compositionJson, currentTime: session.currentTime.value })
    status.value = reply
    rememberNativePreviewSession(STAGE_PREVIEW_SCOPE, sessionId.value, reply)
    coversAll = compositorDrawsAll(copy)
    lastError.value = fontFailure
    dirty.surface = true
    dirty.present = surface.value === 'attached'
  }

  async function dropSession() {
    coversAll = false
    await placeSurface()
    if (!sessionId.value) return
    const id = sessionId.value
    sessionId.value = ''
    status.value = null
    sentFrames.length = 0
    forgetNativePreviewSession(STAGE_PREVIEW_SCOPE)
    await call('destroy_one_sentence_native_preview_compositor_session', { sessionId: id }).catch(() => undefined)
  }

  // ---------------------------------------------------------------- the surface

  function wantedRect(): string {
    const stage = options.stage()
    if (!sessionId.value || !coversAll || !active || disposed || !options.enabled()) return ''
    if (session.selectedLayerIds.value.length || Object.keys(session.previewDrafts.value).length) return ''
    if (!stage || document.visibilityState === 'hidden') return ''
    const box = stage.getBoundingClientRect()
    if (box.width < 1 || box.height < 1 || overlayCovers(box)) return ''
    return JSON.stringify(physicalRect(box, window.devicePixelRatio || 1))
  }

  async function placeSurface() {
    const rect = disposed ? '' : wantedRect()
    if (rect === attachedRect && (rect === '') === (surface.value === 'page')) return
    if (!rect) {
      attachedRect = ''
      surface.value = 'page'
      if (sessionId.value) status.value = await call('detach_one_sentence_native_preview_surface', { sessionId: sessionId.value })
      return
    }
    // Attaching again at another place makes a new window; the old one goes with it.
    const reply = await call('attach_one_sentence_native_preview_surface', {
      sessionId: sessionId.value, surface: { rect: JSON.parse(rect), nativeHost: { ready: true } },
    })
    status.value = reply
    attachedRect = rect
    if (reply?.nativeSurfaceReady) {
      surface.value = 'attached'
      dirty.frame = true
      dirty.present = true
    } else {
      surface.value = 'page'
      lastError.value = String(reply?.surface?.nativeSurfacePendingReason ?? '')
    }
  }

  // ---------------------------------------------------------------- the clock and the talk video

  async function seek() {
    if (!sessionId.value) return
    status.value = await call('seek_one_sentence_native_preview_compositor_session', { sessionId: sessionId.value, currentTime: session.currentTime.value })
    if (surface.value === 'attached') dirty.present = true
  }

  async function sendFrame() {
    if (!sessionId.value || surface.value !== 'attached' || !options.sourceUrl()) return
    const frame = options.captureFrame(canvasSize)
    if (!frame) return
    const key = `${options.sourceUrl()}#${canvasSize.width}x${canvasSize.height}@${Math.round(frame.time * FRAME_BUCKETS_PER_SECOND)}`
    const known = sentFrames.includes(key)
    const request: Json = { frameCacheKey: key, generation: ++generation, mode: session.playing.value ? 'playback' : 'seek', source: 'studio-stage-source-video', requestedTime: frame.time, createdAtMs: Date.now(), browserCacheHit: known }
    if (!known) request.dataUrl = frame.dataUrl
    let reply = await call('update_one_sentence_native_preview_video_frame', { sessionId: sessionId.value, frame: request })
    if (known && reply?.videoFrameRgba?.frameCacheKey !== key) {
      // The back end let the frame go: it is sent again, whole.
      reply = await call('update_one_sentence_native_preview_video_frame', { sessionId: sessionId.value, frame: { ...request, generation: ++generation, browserCacheHit: false, dataUrl: frame.dataUrl } })
    }
    if (!known) {
      sentFrames.push(key)
      if (sentFrames.length > SESSION_FRAME_LIMIT) sentFrames.shift()
    }
    status.value = reply
    dirty.present = true
  }

  async function present() {
    if (!sessionId.value || surface.value !== 'attached') return
    // The stage may have moved (a panel was dragged) since the surface was placed.
    if (wantedRect() !== attachedRect) {
      dirty.surface = true
      return
    }
    try {
      status.value = await call('render_one_sentence_native_preview_surface_frame', { sessionId: sessionId.value })
      lastError.value = ''
    } catch (error) {
      lastError.value = messageOf(error)
      // Without its presenter the surface is gone: the page draws the stage again.
      attachedRect = ''
      surface.value = 'page'
    }
  }

  // ---------------------------------------------------------------- what sets the steps going

  watch(() => session.composition.value, () => {
    clearTimeout(timer)
    timer = setTimeout(() => schedule('update'), UPDATE_DELAY_MS)
  }, { immediate: true })
  watch(options.enabled, () => schedule('update'))
  watch(() => session.currentTime.value, () => schedule('seek'))
  watch(options.sourceTick, () => schedule('frame'))
  watch([() => session.selectedLayerIds.value.length, () => Object.keys(session.previewDrafts.value).length], () => schedule('surface'))

  // Dialogs and drop-downs come and go in the page's own body; the stage's box moves with the panels.
  let check = 0
  const recheck = () => {
    if (check) return
    check = requestAnimationFrame(() => {
      check = 0
      if (sessionId.value && wantedRect() !== attachedRect) schedule('surface')
    })
  }
  const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(recheck)
  observer?.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class'] })
  const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(recheck)
  watch(options.stage, (element, before) => {
    if (before) resized?.unobserve(before)
    if (element) resized?.observe(element)
    recheck()
  }, { immediate: true })
  window.addEventListener('resize', recheck)
  document.addEventListener('visibilitychange', recheck)

  function stop() {
    active = false
    clearTimeout(timer)
    schedule('update')
  }
  // A view kept alive while another is shown takes its window away with it, and brings it back.
  onDeactivated(stop)
  onActivated(() => {
    active = true
    schedule('update')
  })
  onBeforeUnmount(() => {
    active = false
    clearTimeout(timer)
    observer?.disconnect()
    resized?.disconnect()
    window.removeEventListener('resize', recheck)
    document.removeEventListener('visibilitychange', recheck)
    if (check) cancelAnimationFrame(check)
    const id = sessionId.value
    disposed = true
    if (id) {
      forgetNativePreviewSession(STAGE_PREVIEW_SCOPE)
      void call('destroy_one_sentence_native_preview_compositor_session', { sessionId: id }).catch(() => undefined)
    }
  })

  return { raster, rasterError, sessionId, surface, lastError, status }
}
