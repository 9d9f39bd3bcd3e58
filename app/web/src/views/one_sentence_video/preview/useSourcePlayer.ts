// The talk video under the stage: a video element that is never put in the
// page, drawn into a canvas of the player instead. Laid out in the page, a
// video element switches the web view to accelerated compositing, which a
// window without it (the tests' X server) does not survive; kept out of the
// page it still decodes, plays its sound and drives the player's clock. The
// same frames, fitted into the composition's canvas, are what the native
// preview session composites its layers over.
import { onBeforeUnmount, ref, shallowRef, watch } from 'vue'

export interface SourceFrame {
  /** The frame as a JPEG data URL of exactly the asked canvas size. */
  dataUrl: string
  /** The media time of the frame, in seconds. */
  time: number
}

/** Where a picture of `source` size lands when fitted whole ("contain") into `target`. */
export function containRect(source: { width: number; height: number }, target: { width: number; height: number }) {
  if (!(source.width > 0 && source.height > 0 && target.width > 0 && target.height > 0)) return { x: 0, y: 0, width: target.width, height: target.height }
  const scale = Math.min(target.width / source.width, target.height / source.height)
  const width = source.width * scale
  const height = source.height * scale
  return { x: (target.width - width) / 2, y: (target.height - height) / 2, width, height }
}

export function useSourcePlayer(options: { url: () => string; level: () => number; active: () => boolean }) {
  const element = shallowRef<HTMLVideoElement | null>(null)
  /** The page's picture of the video; the player binds it. */
  const canvas = ref<HTMLCanvasElement | null>(null)
  /** Bumped whenever a new frame was drawn or the element's state changed (Vue cannot watch the element). */
  const tick = ref(0)
  const failed = ref(false)
  let frameCallback = 0
  let animation = 0
  let capture: HTMLCanvasElement | null = null

  function draw() {
    const video = element.value
    const target = canvas.value
    if (!video || !target || video.readyState < 2 || !video.videoWidth) return
    if (target.width !== video.videoWidth || target.height !== video.videoHeight) {
      target.width = video.videoWidth
      target.height = video.videoHeight
    }
    target.getContext('2d')?.drawImage(video, 0, 0, target.width, target.height)
    tick.value++
  }

  // While playing, every decoded frame is drawn (the frame callback where the engine has one).
  function follow() {
    const video = element.value as (HTMLVideoElement & { requestVideoFrameCallback?: (callback: () => void) => number }) | null
    if (!video || video.paused) return
    draw()
    if (video.requestVideoFrameCallback) frameCallback = video.requestVideoFrameCallback(follow)
    else animation = requestAnimationFrame(follow)
  }

  function stopFollowing() {
    const video = element.value as (HTMLVideoElement & { cancelVideoFrameCallback?: (id: number) => void }) | null
    if (frameCallback) video?.cancelVideoFrameCallback?.(frameCallback)
    if (animation) cancelAnimationFrame(animation)
    frameCallback = 0
    animation = 0
  }

  function release() {
    stopFollowing()
    const video = element.value
    if (!video) return
    video.pause()
    video.removeAttribute('src')
    video.load()
    element.value = null
  }

  function load(url: string) {
    release()
    failed.value = false
    if (!url) return
    const video = document.createElement('video')
    // The media server answers with an open CORS header; without this the frames could not be read back for the native preview.
    video.crossOrigin = 'anonymous'
    video.preload = 'auto'
    video.playsInline = true
    video.volume = options.level()
    for (const name of ['loadeddata', 'seeked']) video.addEventListener(name, draw)
    for (const name of ['loadedmetadata', 'durationchange', 'pause', 'ended']) video.addEventListener(name, () => tick.value++)
    video.addEventListener('play', () => {
      tick.value++
      follow()
    })
    video.addEventListener('error', () => {
      failed.value = true
      tick.value++
    })
    video.src = url
    element.value = video
  }

  watch(options.url, (url) => load(url), { immediate: true })
  watch(options.level, (level) => {
    if (element.value) element.value.volume = level
  })
  // A canvas that is put in the page later gets the current frame at once.
  watch(canvas, () => draw())
  watch(options.active, (active) => {
    if (!active) element.value?.pause()
  })
  onBeforeUnmount(release)

  /**
   * The current frame fitted into a canvas of `size` on black, or null while
   * no frame is decoded. Reading pixels of a tainted frame fails; that is null too.
   */
  function captureFrame(size: { width: number; height: number }): SourceFrame | null {
    const video = element.value
    if (!video || video.readyState < 2 || !video.videoWidth) return null
    capture ??= document.createElement('canvas')
    if (capture.width !== size.width || capture.height !== size.height) {
      capture.width = size.width
      capture.height = size.height
    }
    const context = capture.getContext('2d')
    if (!context) return null
    context.fillStyle = '#000000'
    context.fillRect(0, 0, size.width, size.height)
    const box = containRect({ width: video.videoWidth, height: video.videoHeight }, size)
    context.drawImage(video, box.x, box.y, box.width, box.height)
    try {
      return { dataUrl: capture.toDataURL('image/jpeg', 0.86), time: video.currentTime }
    } catch {
      return null
    }
  }

  return { element, canvas, tick, failed, captureFrame }
}
