// The page's side of a one-sentence export: presets and size fitting, the
// progress bar over the back end's stages, sound events and media audio of
// the render, the output file name, and the command order of one export
// (task row, save, component frames, music, render with its retry, media
// bridge, page overlay or raster bridge, native text overlay, clean-up).
import { invoke } from '@/bridge'
import { cancelTask, createTask, updateTaskStatus } from '@/shared/tasks'
import { exportPixiOverlay, openPixiOverlayStream, pixiLayers, type PixiOverlayStream } from './pixiOverlayExport'
import { hasStudioTextLayers, type StudioComposition } from './studioRasterCache'
import { compositionJsonWithRasterBridge, registerNativeRasterBridge } from './nativeRasterBridge'
import { checkExportFonts, exportFailureText, exportWorkFilePath } from './exportPreflight'

type Json = Record<string, unknown>
const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const round3 = (value: number) => Math.round(value * 1000) / 1000

// ---- presets ----

export interface ExportPreset {
  id: string
  label: string
  width: number
  height: number
  codec: 'h264' | 'vp9' | 'gif' | 'h265' | 'prores'
  ffmpegPreset: string
  crf: number
  pixelFormat: string
  mbps: number
}

export const EXPORT_PRESETS: ExportPreset[] = [
  { id: '720p-fast', label: '720p Fast', width: 1280, height: 720, codec: 'h264', ffmpegPreset: 'fast', crf: 23, pixelFormat: 'yuv420p', mbps: 4 },
  { id: '1080p-fast', label: '1080p Fast', width: 1920, height: 1080, codec: 'h264', ffmpegPreset: 'fast', crf: 23, pixelFormat: 'yuv420p', mbps: 8 },
  { id: '1080p-quality', label: '1080p Quality', width: 1920, height: 1080, codec: 'h264', ffmpegPreset: 'slow', crf: 18, pixelFormat: 'yuv420p', mbps: 15 },
  { id: 'webm-vp9', label: 'WebM VP9', width: 1920, height: 1080, codec: 'vp9', ffmpegPreset: 'medium', crf: 30, pixelFormat: 'yuv420p', mbps: 6 },
  { id: 'gif-animated', label: 'Animated GIF', width: 480, height: 270, codec: 'gif', ffmpegPreset: 'fast', crf: 0, pixelFormat: 'rgb24', mbps: 2 },
  { id: '4k-quality', label: '4K Quality', width: 3840, height: 2160, codec: 'h265', ffmpegPreset: 'medium', crf: 20, pixelFormat: 'yuv420p', mbps: 30 },
  { id: 'prores-422hq', label: 'ProRes 422 HQ', width: 1920, height: 1080, codec: 'prores', ffmpegPreset: 'medium', crf: 0, pixelFormat: 'yuv422p10le', mbps: 220 },
]
export const DEFAULT_PRESET_ID = '1080p-fast'

/** The export chain writes H.264/AAC MP4 (or MOV): other codecs would produce a file it cannot make. */
export const presetAvailable = (preset: ExportPreset) => preset.codec === 'h264'
export const SAVE_FILTERS = [{ name: 'Video', extensions: ['mp4', 'mov'] }]

export interface ExportSettings {
  width: number
  height: number
  frameRate: number
  codec: string
  ffmpegPreset: string
  crf: number
  pixelFormat: string
  outputPath: string
}

/**
 * The canvas aspect fitted into the preset's box, sides even. The box is turned
 * to the canvas: a preset names the long and the short side, so a portrait
 * canvas at "1080p" is 1080 wide, not 1080 high.
 */
export function fitExportSize(canvas: { width?: number; height?: number }, preset: { width: number; height: number }) {
  const aspect = Math.max(1, num(canvas.width, 1920)) / Math.max(1, num(canvas.height, 1080))
  const [long, short] = [Math.max(preset.width, preset.height), Math.min(preset.width, preset.height)]
  const box = aspect < 1 ? { width: short, height: long } : { width: long, height: short }
  const even = (value: number) => (value % 2 ? value + 1 : value)
  if (aspect > box.width / box.height) return { width: box.width, height: even(Math.round(box.width / aspect)) }
  return { width: even(Math.round(box.height * aspect)), height: box.height }
}

export function exportSettings(preset: ExportPreset, canvas: { width?: number; height?: number }, outputPath: string): ExportSettings {
  return { ...fitExportSize(canvas, preset), frameRate: 30, codec: preset.codec, ffmpegPreset: preset.ffmpegPreset, crf: preset.crf, pixelFormat: preset.pixelFormat, outputPath }
}

/** "~x.x GB" from 1 GiB on, else "~n MB". */
export function estimatedSizeText(duration: number, mbps: number) {
  const bytes = (Math.max(0, duration) * mbps * 1e6) / 8
  if (bytes >= 1024 ** 3) return `~${(bytes / 1024 ** 3).toFixed(1)} GB`
  return `~${Math.round(bytes / 1024 ** 2)} MB`
}

// ---- progress ----

export const exportStageWindows: Record<string, { start: number; end: number; label: string }> = {
  'html-render': { start: 10, end: 45, label: '正在导出画面' },
  'media-overlay': { start: 45, end: 58, label: '正在导出画面' },
  'native-text-overlay': { start: 58, end: 95, label: '正在导出画面' },
}

export interface ExportProgressPayload {
  stage?: string
  frame?: number
  totalFrames?: number
  percent?: number
  rendered?: number
  reused?: number
}

/** The bar position and text of one progress event. */
export function progressFromEvent(event: ExportProgressPayload) {
  const window = exportStageWindows[String(event.stage)] ?? { start: 0, end: 100, label: '正在导出画面' }
  const frame = Math.max(0, num(event.frame, 0))
  const total = Math.max(1, num(event.totalFrames, 1))
  const percent = typeof event.percent === 'number' && Number.isFinite(event.percent) ? clamp(event.percent, 0, 100) : (frame / total) * 100
  const bar = Math.min(100, Math.round(window.start + (percent / 100) * (window.end - window.start)))
  let extra = ''
  if (typeof event.rendered === 'number' && event.rendered > 0) {
    extra = `，截图 ${event.rendered} 帧`
    if (typeof event.reused === 'number') extra += ` / 复用 ${event.reused} 帧`
  }
  const text = total > 1 ? `${window.label}（第 ${Math.min(frame, total)}/${total} 帧${extra}）...` : `${window.label}...`
  return { percent: bar, text }
}

// ---- sound ----

export const BUILTIN_SOUND_EFFECTS = [
  { id: 'ding', name: '轻叮', file: 'ding.wav', duration: 0.42 },
  { id: 'pop', name: '弹出', file: 'pop.wav', duration: 0.32 },
  { id: 'whoosh', name: '嗖', file: 'whoosh.wav', duration: 0.58 },
  { id: 'impact', name: '冲击', file: 'impact.wav', duration: 0.46 },
  { id: 'finish', name: '完成', file: 'finish.wav', duration: 0.62 },
  { id: 'transition', name: '转场', file: 'transition.wav', duration: 0.5 },
  { id: 'transition_a', name: '转场A', file: '转场A.wav', duration: 0.38 },
  { id: 'sound_b', name: '音效B', file: '音效B.wav', duration: 0.3 },
]
export const NO_SOUND_EFFECT = { id: 'none', name: '无音效' }

export interface ShotLike {
  id: string
  start?: number
  templateId?: string
  animationType?: string
  title?: string
  cardSound?: { enabled?: boolean; effect?: string; volume?: number; offset?: number; intensity?: string; sourceType?: string; filePath?: string; duration?: number }
}

/** The effect a shot's card sound suggests from its template, animation and title. */
export function recommendedCardEffect(shot: ShotLike) {
  const text = `${shot.templateId ?? ''} ${shot.animationType ?? ''} ${shot.title ?? ''}`.toLowerCase()
  if (/hook|开场|钩子/.test(text)) return 'impact'
  if (/cta|finish|收尾|行动/.test(text)) return 'finish'
  if (/method|pipeline|流程|拆解/.test(text)) return 'whoosh'
  if (/proof|result|benefit|结果|收益|证据/.test(text)) return 'ding'
  return 'pop'
}

export const defaultCardSound = (shot: ShotLike) => ({ enabled: false, effect: recommendedCardEffect(shot), volume: 35, offset: -0.15, intensity: 'standard' })

export interface SoundEvent {
  id: string
  name?: string
  targetId: string
  targetType: 'card' | 'manual'
  trigger: 'enter'
  time: number
  offset: number
  soundId: string
  volume: number
  intensity: string
  sourceType: string
  filePath?: string
  duration: number
  trackId?: string
  fadeIn?: number
  fadeOut?: number
}

const builtinPath = (file: string) => `resources\\sound-effects\\${file}`

/** The card events of the shots whose card sound is on. */
export function cardSoundEvents(shots: ShotLike[], timelineDuration: number): SoundEvent[] {
  const events: SoundEvent[] = []
  for (const shot of shots) {
    const sound = { ...defaultCardSound(shot), ...(shot.cardSound ?? {}) }
    if (!sound.enabled || !sound.effect || sound.effect === 'none') continue
    const builtin = BUILTIN_SOUND_EFFECTS.find((effect) => effect.id === sound.effect)
    const offset = num(sound.offset, -0.15)
    events.push({
      id: `card-sfx-${shot.id}`,
      targetId: shot.id,
      targetType: 'card',
      trigger: 'enter',
      time: clamp(num(shot.start, 0) + offset, 0, Math.max(0, timelineDuration)),
      offset,
      soundId: sound.effect,
      volume: clamp(num(sound.volume, 35), 0, 100),
      intensity: sound.intensity || 'standard',
      sourceType: (shot.cardSound?.sourceType as string) || 'system',
      filePath: builtin ? builtinPath(builtin.file) : shot.cardSound?.filePath,
      duration: builtin?.duration ?? num(shot.cardSound?.duration, 0.5),
    })
  }
  return events
}

/** Card and manual events in one list, manual ones clamped to the timeline. */
export function allSoundEvents(shots: ShotLike[], manual: SoundEvent[], timelineDuration: number): SoundEvent[] {
  const limit = Math.max(0, timelineDuration)
  return [
    ...cardSoundEvents(shots, timelineDuration),
    ...manual.map((event) => ({ ...event, time: clamp(num(event.time, 0), 0, limit), volume: num(event.volume, 0) > 0 ? Math.min(100, event.volume) : 0 })),
  ]
}

export interface TrackState {
  id: string
  solo?: boolean
  hidden?: boolean
  muted?: boolean
}

export const soundEventTrackId = (event: SoundEvent) => event.trackId?.trim() || (event.targetType === 'manual' ? 'audio_track_1' : 'main_visual_track')

export function isTimelineTrackAudible(trackId: string, tracks: TrackState[]) {
  const solo = tracks.filter((track) => track.solo)
  if (solo.length) return solo.some((track) => track.id === trackId)
  const track = tracks.find((entry) => entry.id === trackId)
  return !track || (!track.hidden && !track.muted)
}

export interface MediaAudioSource {
  filePath: string
  start: number
  duration: number
  volume: number
}

/** Audio of the video layers the render mixes in. */
export function collectExportMediaAudioSources(composition: StudioComposition, options: { sourceLayerId?: string; tracks?: TrackState[] } = {}): MediaAudioSource[] {
  const assets = Array.isArray(composition.assets) ? (composition.assets as Json[]) : []
  const sources: MediaAudioSource[] = []
  for (const layer of (composition.timelineLayers ?? []) as Json[]) {
    if ((layer.type !== 'video' && layer.type !== 'avatar_pip') || layer.visible === false || layer.audioLinked === false) continue
    if (options.sourceLayerId && layer.id === options.sourceLayerId) continue
    if (options.tracks && !isTimelineTrackAudible(String(layer.trackId ?? ''), options.tracks)) continue
    const asset = assets.find((entry) => entry.id === layer.assetId) ?? {}
    const path = [asset.sourcePath, asset.src, asset.previewSrc].find((value) => typeof value === 'string' && value.trim()) as string | undefined
    if (!path) continue
    const start = Math.max(0, num(layer.start, 0))
    const end = Math.max(start + 0.05, num(layer.end, start))
    sources.push({ filePath: path.trim(), start, duration: round3(end - start), volume: 100 })
  }
  return sources
}

/** The export's length: every layer, sound, subtitle and module end, at least 0.5 s. */
export function exportDuration(parts: { sourceEnd?: number; layers?: { end?: number }[]; sounds?: SoundEvent[]; ends?: number[] }) {
  let longest = Math.max(0.5, num(parts.sourceEnd, 0))
  for (const layer of parts.layers ?? []) longest = Math.max(longest, num(layer.end, 0))
  for (const sound of parts.sounds ?? []) longest = Math.max(longest, num(sound.time, 0) + Math.max(0.1, num(sound.duration, 0)))
  for (const end of parts.ends ?? []) longest = Math.max(longest, num(end, 0))
  return round3(longest)
}

// ---- output path ----

const pad = (value: number) => String(value).padStart(2, '0')

/** A free export file name in the folder: "{yyyyMMdd}-{HHmmss}.mp4", then "副本" variants. */
export async function exportFileName(folder: string, exists: (path: string) => Promise<boolean>, now = new Date()) {
  const base = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`
  const trimmed = folder.replace(/[\\/]+$/, '')
  const join = (name: string) => `${trimmed}${trimmed.includes('\\') ? '\\' : '/'}${name}`
  const names = [`${base}.mp4`, `${base} 副本.mp4`, ...Array.from({ length: 49 }, (_, index) => `${base} 副本 ${index + 2}.mp4`)]
  for (const name of names) if (!(await exists(join(name)))) return join(name)
  return join(names[0])
}

// ---- the export ----

export const isRenderStall = (message: string) => /stalled|timed out|timeout/i.test(message)

/** Where the back end says a scene render stopped: "… (stalled|stopped) at shot {n}, frame {f}: {detail}". */
export function renderStallPlace(message: string): { shot?: number; frame: number; detail: string } | null {
  const found = /render (?:stalled|stopped) at (?:shot (\d+), )?frame (\d+): ([\s\S]*)$/.exec(message)
  if (!found) return null
  return { ...(found[1] ? { shot: Number(found[1]) } : {}), frame: Number(found[2]), detail: found[3].trim() }
}

/** A stalled scene render for the user: the shot and frame it stopped at, then the back end's reason. */
export function renderStallText(message: string): string {
  const place = renderStallPlace(message)
  if (!place) return `HTML 动效渲染停住：${message}`
  const where = place.shot ? `第 ${place.shot} 个镜头第 ${place.frame} 帧` : `第 ${place.frame} 帧`
  return `HTML 动效渲染在${where}停住（${place.detail}）`
}

export const isCanceledMessage = (message: string) => /task canceled|canceled/i.test(message)
const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as { message?: unknown })?.message ?? error))

/** What the studio page supplies to an export. */
export interface ExportContext {
  /** The composition to export (already rebuilt), with its export duration. */
  composition(): StudioComposition
  /** The pre-export checks; messages, empty when fine. */
  checks(composition: StudioComposition): string[]
  specText(): string
  sourceVideoPath(): string
  /** Scene HTML of the composition; `only` picks layer ids, `omit` leaves layers out. */
  sceneHtml(composition: StudioComposition, options: { omit?: string[]; only?: string[]; transparent?: boolean }): string
  dynamicEffectsPreview(): boolean
  mediaLayers(composition: StudioComposition): { layer: Json; entry: Json; sourceLike: boolean }[]
  componentLayers(composition: StudioComposition): Json[]
  music(): Promise<{ file: string | null; volume: number; originalVolume: number }>
  voiceAudioFile(): string | null
  soundEvents(): SoundEvent[]
  mediaAudioSources(composition: StudioComposition): MediaAudioSource[]
  progress(percent: number, text: string): void
  toast(kind: 'success' | 'error' | 'info' | 'warning', message: string): void
  completed(filePath: string, composition: StudioComposition, html: string): void
  failed(message: string): void
  /** Asked when the scene render failed twice: true exports the source video alone (without the scene). */
  confirmSourceOnly?(reason: string): Promise<boolean>
}

interface RunningExport {
  taskId: string
  canceled: boolean
  bar: number
}

let running: RunningExport | null = null
let saving = false

export const isExportRunning = () => !!running
export function setProjectSaving(value: boolean) {
  saving = value
}

/** Maps a progress event onto the bar while an export runs; the bar never moves back. */
export function onExportProgress(event: ExportProgressPayload, ctx: Pick<ExportContext, 'progress'>) {
  if (!running) return
  const { percent, text } = progressFromEvent(event)
  running.bar = Math.max(running.bar, percent)
  ctx.progress(running.bar, text)
}

function step(ctx: ExportContext, percent: number, text: string) {
  if (running) running.bar = Math.max(running.bar, percent)
  ctx.progress(running ? running.bar : percent, text)
}

/** Stops the running export: its task row is canceled and the back end stops at its next check. */
export async function cancelOneSentenceExport(ctx: Pick<ExportContext, 'toast'>) {
  if (!running) return
  running.canceled = true
  if (running.taskId) await cancelTask(running.taskId, '用户取消导出').catch(() => undefined)
  ctx.toast('info', '已取消导出')
}

const VISUAL_TYPES = ['text', 'subtitle', 'image', 'video', 'avatar_pip']

/** Text layers the native text overlay draws itself (render mode "native", not decorative or studio). */
const hasOrdinaryNativeText = (layers: Json[]) =>
  layers.some((layer) => layer.visible !== false && layer.textRenderMode === 'native' && layer.textLayerKind !== 'decorative' && layer.textLayerKind !== 'studio')

/** Runs one export; false when another export or a save is running. */
export async function exportOneSentenceVideo(ctx: ExportContext, outputPath: string, settings: ExportSettings): Promise<boolean> {
  if (running || saving) return false
  const state: RunningExport = { taskId: '', canceled: false, bar: 0 }
  running = state
  let pixiStream: PixiOverlayStream | null = null
  // Step results written beside the output; removed at the end, whatever happened.
  const workFiles: string[] = []
  const workFile = (step: string) => {
    const path = exportWorkFilePath(outputPath, step)
    workFiles.push(path)
    return path
  }
  try {
    try {
      const task = await createTask({ biz: 'one_sentence_export', title: '视频导出', inputJson: { outputPath } })
      state.taskId = task?.id ?? ''
    } catch {
      state.taskId = ''
    }
    const composition = ctx.composition()
    const problems = ctx.checks(composition)
    if (problems.length) {
      const more = problems.length > 4 ? `，另有 ${problems.length - 4} 项` : ''
      const message = `导出前检查未通过：${problems.slice(0, 4).join('；')}${more}`
      ctx.toast('error', message)
      if (state.taskId) await updateTaskStatus({ taskId: state.taskId, status: 'failed', statusMsg: message }).catch(() => undefined)
      return false
    }
    if (state.taskId) await updateTaskStatus({ taskId: state.taskId, status: 'running', progress: 0, statusMsg: '正在导出...' }).catch(() => undefined)
    // What the export needs is made sure of before any work: the fonts of the native text.
    await checkExportFonts(composition)
    const duration = num(composition.duration, 0.5)
    const media = ctx.mediaLayers(composition)
    const bridgeMedia = media.filter((entry) => !entry.sourceLike)
    const components = ctx.componentLayers(composition)
    const omitted = [...media.map((entry) => String(entry.layer.id)), ...components.map((layer) => String(layer.id))]
    let html = ctx.sceneHtml(composition, { omit: omitted })
    const htmlRenderEnabled = !!html.trim() && (ctx.dynamicEffectsPreview() || components.length > 0)
    const renderConfig = JSON.stringify({ ...settings, outputPath: undefined, duration })
    // The project keeps the studio text's rasters with the composition; an export
    // whose studio text cannot be rasterised stops here rather than drawing it as plain text.
    const compositionJson = await compositionJsonWithRasterBridge('export', composition)
    const save = async (sceneHtml: string) =>
      (await invoke('save_one_sentence_vezozevudav_project', {
        specText: ctx.specText(),
        htmlSource: sceneHtml,
        compositionJson,
        sourceVideoPath: ctx.sourceVideoPath(),
        renderConfig,
      })) as { projectDir?: string }
    let project = await save(html)
    step(ctx, 8, '正在导出...')
    const taskId = state.taskId || null
    let componentAssets: Json[] = []
    if (components.length) {
      step(ctx, 9, '正在渲染组件...')
      const canvas = composition.canvas ?? {}
      const topMedia = Math.max(0, ...((composition.timelineLayers ?? []) as Json[]).filter((layer) => layer.type === 'image' || layer.type === 'video').map((layer) => num((layer.style as Json | undefined)?.zIndex, 0)))
      try {
        const reply = (await invoke('render_one_sentence_component_frames', {
          projectDir: project.projectDir,
          html: ctx.sceneHtml(composition, { only: components.map((layer) => String(layer.id)), transparent: true }),
          layersJson: JSON.stringify({
            canvasWidth: canvas.width,
            canvasHeight: canvas.height,
            fps: 12,
            layers: components.map((layer) => {
              const rect = (layer.rect ?? {}) as Json
              return { assetId: `component_frame_${layer.id}`, layerId: layer.id, x: rect.x, y: rect.y, width: rect.width, height: rect.height, start: num(layer.start, 0), end: num(layer.end, duration), fps: 12, maxFrames: 240 }
            }),
          }),
          taskId,
        })) as { assets?: Json[] }
        componentAssets = (reply?.assets ?? []).map((asset) => {
          const layer = components.find((entry) => entry.id === asset.layerId) ?? {}
          const rect = (layer.rect ?? {}) as Json
          const [x, y, width, height] = [num(rect.x, 0), num(rect.y, 0), num(asset.width ?? rect.width, 1), num(asset.height ?? rect.height, 1)]
          return {
            ...asset,
            renderer: 'component-html-clip-frames',
            zIndex: Math.max(num((layer.style as Json | undefined)?.zIndex, 0), topMedia + 1),
            sourceRect: { x: 0, y: 0, width, height },
            cropRect: { x: 0, y: 0, width, height },
            destinationRect: { x, y, width, height, rotate: 0 },
            layerRect: { x, y, width, height, rotate: 0 },
            opacity: 1,
            blendMode: 'normal',
          }
        })
      } catch {
        // Without frames the scene itself draws the components.
        html = ctx.sceneHtml(composition, { omit: media.map((entry) => String(entry.layer.id)) })
        project = await save(html)
      }
    }
    const layers = (composition.timelineLayers ?? []) as Json[]
    const anyVisual = components.length > 0 || hasStudioTextLayers(composition) || layers.some((layer) => layer.visible !== false && VISUAL_TYPES.includes(String(layer.type)))
    // The studio text's rasters are registered before the scene capture: a
    // registration that fails stops the export now, not after the capture.
    let studioBridge: Json | null = null
    if (anyVisual && hasStudioTextLayers(composition)) {
      try {
        studioBridge = await registerNativeRasterBridge(outputPath, composition, 12)
      } catch (error) {
        throw new Error(`花字导出资源登记失败，已停止导出：${messageOf(error)}`)
      }
    }
    const music = await ctx.music()
    // Later steps still draw over the render: it goes beside the output, which only the last step writes.
    // A render that burns the page-drawn text in itself is the last step when nothing native is left to draw.
    const nativePlanned = hasStudioTextLayers(composition) || bridgeMedia.length > 0 || components.length > 0 || hasOrdinaryNativeText(layers)
    // The page-drawn text goes into the render's own encode, the scene's too
    // (the render keeps it for its second try after a stall).
    const streamed = anyVisual ? await openPixiOverlayStream(outputPath, composition, 12) : null
    pixiStream = streamed
    let overlayInRender = !!streamed
    const renderOutput = anyVisual && (!streamed || nativePlanned) ? workFile('render') : outputPath
    // A render written beside the output that a later step draws over (the
    // native layers, or the page-drawn text burned in after it) is encoded
    // again there: its own encode only has to carry the picture to that step.
    const reencodedAfter = renderOutput !== outputPath && (nativePlanned || (!streamed && pixiLayers(composition).length > 0))
    step(ctx, 10, '正在导出...')
    const renderArgs = (htmlEnabled: boolean, output = renderOutput) => ({
      projectDir: project.projectDir,
      taskId,
      addBgm: !!music.file,
      bgmFile: music.file,
      bgmVolume: music.volume,
      originalVolume: music.originalVolume,
      voiceAudioFile: ctx.voiceAudioFile(),
      soundEvents: ctx.soundEvents(),
      mediaAudioSources: ctx.mediaAudioSources(composition),
      outputPath: output,
      htmlRenderEnabled: htmlEnabled,
      reencodedAfter,
    })
    let rendered: unknown
    try {
      rendered = pixiStream
        ? await pixiStream.alongside((overlayStreamId) => invoke('render_one_sentence_vezozevudav_project', { ...renderArgs(htmlRenderEnabled), overlayStreamId }))
        : await invoke('render_one_sentence_vezozevudav_project', renderArgs(htmlRenderEnabled))
    } catch (error) {
      const message = messageOf(error)
      if (!htmlRenderEnabled || !isRenderStall(message) || state.canceled) throw error
      // The render keeps the frames it made: the second try goes on from where the first stopped.
      ctx.toast('warning', `HTML 动效渲染中断，正在重试一次…（${renderStallText(message).slice(0, 120)}）`)
      step(ctx, 10, '正在导出...')
      try {
        rendered = await invoke('render_one_sentence_vezozevudav_project', renderArgs(true))
      } catch (again) {
        const reason = messageOf(again)
        if (state.canceled || isCanceledMessage(reason) || !isRenderStall(reason)) throw again
        // A video without the scene is no finished export: only the user may choose it.
        const failure = `${renderStallText(reason)}，重试后仍未完成`
        const sourceOnly = !!(await ctx.confirmSourceOnly?.(failure).catch(() => false))
        if (state.canceled) throw new Error('Task canceled')
        if (!sourceOnly) throw new Error(failure)
        ctx.toast('warning', '已按你的选择仅导出源视频（本次成片不含 HTML 动效）')
        step(ctx, 10, '正在导出...')
        // The source alone has no page text yet: it is drawn over it by its own step.
        overlayInRender = false
        rendered = await invoke('render_one_sentence_vezozevudav_project', renderArgs(false, anyVisual ? workFile('source') : renderOutput))
      }
    }
    let current = typeof rendered === 'string' ? rendered : String((rendered as { filePath?: unknown } | null)?.filePath ?? renderOutput)
    let mediaAssets: Json[] = []
    if (bridgeMedia.length && anyVisual) {
      step(ctx, 45, '正在导出...')
      const canvas = composition.canvas ?? {}
      const reply = (await invoke('prepare_one_sentence_media_layer_bridge', {
        layersJson: JSON.stringify(bridgeMedia.map((entry) => entry.entry)),
        fps: 24,
        canvasWidth: Math.max(1, Math.round(num(canvas.width, 1920))),
        canvasHeight: Math.max(1, Math.round(num(canvas.height, 1080))),
        taskId,
      })) as { assets?: Json[] }
      // The user's pictures and videos must not silently drop out of a finished video.
      mediaAssets = reply?.assets ?? []
    }
    if (anyVisual) {
      step(ctx, 55, '正在导出...')
      // Burning the page-drawn text in leaves the native text, studio text, media and
      // component layers still to draw; only with none of them is the burned file final.
      const nativeLeft = hasStudioTextLayers(composition) || mediaAssets.length > 0 || componentAssets.length > 0 || hasOrdinaryNativeText(layers)
      const overlay = pixiStream && overlayInRender ? pixiStream.result(current) : await exportPixiOverlay(current, nativeLeft ? workFile('overlay') : outputPath, composition, 12)
      if (overlay.filePath) current = overlay.filePath
      const burned = overlay.enabled && (overlay.frameCount ?? 0) > 0 && !!overlay.filePath
      // A streamed render written beside the output for native layers that then had
      // nothing to draw still goes through the native step, which ends at the output.
      const renderedBeside = overlayInRender && renderOutput !== outputPath
      if (!burned || nativeLeft || renderedBeside) {
        let bridge = overlay.nativeRasterBridge ?? null
        const bridgeAssets = Array.isArray(bridge?.assets) ? (bridge!.assets as Json[]) : []
        if (!bridgeAssets.length && hasStudioTextLayers(composition)) bridge = studioBridge
        // Layers are placed on the canvas; the finished video has the size the dialog fitted from the preset.
        const sent: StudioComposition = { ...composition, duration, exportSize: { width: settings.width, height: settings.height } }
        if (bridge || mediaAssets.length || componentAssets.length) {
          const manifest = { ...(bridge ?? {}), fps: num(bridge?.fps, 24), assets: [...((bridge?.assets as Json[]) ?? []), ...mediaAssets, ...componentAssets] }
          sent.nativeRasterBridge = manifest
          sent.nativeRasterBridgeManifest = manifest
        }
        const reply = (await invoke('overlay_one_sentence_native_text_layers', { inputVideoPath: current, outputPath, compositionJson: JSON.stringify(sent), taskId })) as Json | null
        if (reply && typeof reply.error === 'string' && reply.error) throw new Error(`文字图层原生合成失败: ${reply.error}`)
        if (!reply || !reply.success) throw new Error('文字图层原生合成失败')
        current = outputPath
      }
    }
    step(ctx, 96, '正在导出...')
    // The step files go before the export is announced, so the folder then holds the finished video alone.
    if (workFiles.length) await Promise.resolve(invoke('cleanup_one_sentence_export_temp_files', { workFiles })).catch(() => undefined)
    ctx.completed(current, composition, html)
    step(ctx, 100, '导出完成')
    ctx.toast('success', `MP4 视频已导出（成片时长 ${duration.toFixed(1)}s）`)
    if (state.taskId) await updateTaskStatus({ taskId: state.taskId, status: 'success', progress: 100, statusMsg: '导出完成' }).catch(() => undefined)
    return true
  } catch (error) {
    const message = exportFailureText(messageOf(error))
    if (state.canceled || isCanceledMessage(message)) {
      ctx.failed('已取消导出')
      ctx.toast('info', '已取消导出')
    } else {
      ctx.failed(message)
      ctx.toast('error', `导出失败：${message}`)
      // The task list shows why the export stopped (a cancel has already set its row).
      if (state.taskId) await updateTaskStatus({ taskId: state.taskId, status: 'failed', statusMsg: message }).catch(() => undefined)
    }
    return false
  } finally {
    running = null
    pixiStream?.dispose()
    await Promise.resolve(invoke('cleanup_one_sentence_export_temp_files', workFiles.length ? { workFiles } : {})).catch(() => undefined)
  }
}
