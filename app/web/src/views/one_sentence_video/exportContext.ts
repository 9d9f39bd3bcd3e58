// What the workflow page hands the export: the composition with its export
// duration, the checks that stop an export before any command runs, the scene
// HTML per purpose, the media and component layers, music and voice.
import { invoke } from '@/bridge'
import { opener } from '@/bridge/facilities'
import { isLocalFilePath } from '@/shared/mediaPaths'
import { collectExportMediaLayers, composition_scene_html } from '@/one-sentence/scene'
import { componentSceneOptions } from '@/one-sentence/scene/layers'
import type { SceneComposition } from '@/one-sentence/scene/types'
import { collectExportMediaAudioSources, exportDuration, exportFileName, type ExportContext, type SoundEvent } from '@/one-sentence/export/exportFlow'
import type { BgmTrack } from './bgm'
import { templateConsistencyIssues } from '@/one-sentence/editing/templateApplication'
import { manualEventChecks } from '@/one-sentence/editing/soundEvents'
import type { TemplateDocument } from '@/one-sentence/composition/templateLibrary'

type Json = Record<string, any>
type StudioComposition = ReturnType<ExportContext['composition']>

const MEDIA_TYPES = new Set(['image', 'video', 'avatar_pip'])
const SOURCE_LAYER_ID = 'timeline_source_video'
const EXPORT_FOLDER_KEY = 'one_sentence_video_export_folder_v1'

const layerName = (layer: Json) => String(layer.name || layer.label || layer.id || '未命名')
const assetOf = (composition: Json, layer: Json): Json | undefined =>
  ((composition.assets ?? []) as Json[]).find((asset) => asset && asset.id === layer.assetId)
const assetPath = (asset: Json | undefined) => String(asset?.sourcePath || asset?.src || asset?.previewSrc || '').trim()
const isTemporary = (path: string) => /^blob:/i.test(path)
const isComponent = (layer: Json) => ((layer.componentDesignElements as unknown[]) ?? []).length > 0 || !!String(layer.customCss ?? '').trim()

/** The composition as exported: its duration covers every layer, subtitle and sound; no source video means a black canvas. */
export function exportComposition(built: Json, parts: { sourceDuration: number; sounds: SoundEvent[]; hasSource: boolean }): StudioComposition {
  const layers = (built.timelineLayers ?? []) as Json[]
  const source = layers.find((layer) => layer.id === SOURCE_LAYER_ID)
  const ends = [...((built.subtitleTimeline ?? []) as Json[]), ...((built.moduleTimeline ?? []) as Json[])].map((entry) => Number(entry?.end)).filter(Number.isFinite)
  const duration = exportDuration({ sourceEnd: Number(source?.end) || parts.sourceDuration || undefined, layers, sounds: parts.sounds, ends })
  const canvas = parts.hasSource ? built.canvas : { ...(built.canvas ?? {}), background: '#000000' }
  return { ...built, canvas, duration } as StudioComposition
}

/** The problems that keep a composition from exporting, each message once. */
export function preExportChecks(
  composition: Json, music: { addBgm: boolean; source: string; localFile?: string },
  extra: { manualEvents?: SoundEvent[]; templateDocument?: TemplateDocument | null; dynamicEffectsPreview?: boolean; leftOutLayerIds?: string[] } = {},
): string[] {
  const problems = new Set<string>()
  const duration = Number(composition.duration) || 0
  for (const asset of (composition.assets ?? []) as Json[]) {
    if (asset && isTemporary(assetPath(asset))) problems.add(`时间轴素材「${asset.name || asset.id}」仍是临时预览地址`)
  }
  for (const layer of (composition.timelineLayers ?? []) as Json[]) {
    if (!layer || typeof layer !== 'object') continue
    const name = layerName(layer)
    const start = Number(layer.start)
    const end = Number(layer.end)
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) problems.add(`图层「${name}」时间范围无效`)
    else if (duration > 0 && start >= duration) problems.add(`图层「${name}」开始时间超出视频总时长`)
    if (MEDIA_TYPES.has(String(layer.type)) && layer.id !== SOURCE_LAYER_ID && !isComponent(layer)) {
      if (!layer.assetId) problems.add(`图层「${name}」没有绑定图片/视频素材`)
      else {
        const asset = assetOf(composition, layer)
        if (!asset) problems.add(`图层「${name}」缺少素材记录`)
        else if (!assetPath(asset)) problems.add(`图层「${name}」素材地址为空`)
        else if (isTemporary(assetPath(asset))) problems.add(`图层「${name}」使用临时素材地址`)
      }
    }
    const rect = (layer.rect ?? {}) as Json
    if (layer.visible !== false && rect && (Number(rect.width) <= 0 || Number(rect.height) <= 0)) problems.add(`图层「${name}」尺寸无效`)
  }
  if (music.addBgm && music.source === 'local' && !music.localFile) problems.add('本地 BGM 只有预览地址，无法参与导出')
  for (const problem of manualEventChecks(extra.manualEvents ?? [])) problems.add(problem)
  // The template check compares against the dynamic preview's build; without that preview there is nothing to compare.
  if (extra.dynamicEffectsPreview && extra.templateDocument) {
    for (const problem of templateConsistencyIssues(extra.templateDocument, composition as never, { leftOutLayerIds: extra.leftOutLayerIds })) problems.add(problem)
  }
  return [...problems]
}

/** The visible media layers with local files, each marked when it stands for the base video. */
export function exportMediaLayers(composition: Json): { layer: Json; entry: Json; sourceLike: boolean }[] {
  // The bridge's own list drops the layers that stand for the base video; the
  // same walk without the source asset and on an unbounded canvas lists them all.
  const bridged = new Map(collectExportMediaLayers(composition as SceneComposition, SOURCE_LAYER_ID).map((entry) => [entry.id, entry]))
  const all = collectExportMediaLayers({ ...composition, assets: ((composition.assets ?? []) as Json[]).filter((asset) => asset?.role !== 'source_video'), canvas: { width: 1e9, height: 1e9 } } as SceneComposition, SOURCE_LAYER_ID)
  const layers = (composition.timelineLayers ?? []) as Json[]
  return all.flatMap((candidate) => {
    const layer = layers.find((entry) => entry.id === candidate.id)
    if (!layer) return []
    const entry = bridged.get(candidate.id)
    return [{ layer, entry: (entry ?? candidate) as unknown as Json, sourceLike: !entry }]
  })
}

/** Scene HTML for the export: `omit` leaves layers out, `only` keeps just those (on a transparent canvas). */
export function exportSceneHtmlFor(composition: Json, options: { omit?: string[]; only?: string[]; transparent?: boolean }): string {
  const scene = composition as SceneComposition
  if (options.only) {
    const keep = new Set(options.only)
    const excluded = ((composition.timelineLayers ?? []) as Json[]).map((layer) => String(layer.id)).filter((id) => !keep.has(id))
    return composition_scene_html(scene, { ...componentSceneOptions(scene), excludeTimelineLayerIds: excluded, background: 'transparent' })
  }
  return composition_scene_html(scene, {
    includeNativeTextLayers: false,
    includeStudioTextLayers: false,
    excludeTimelineLayerIds: options.omit ?? [],
    ...(options.transparent ? { background: 'transparent' } : {}),
  })
}

/** The music file the render burns in: the local file, or the chosen system track (fetched once), else none. */
export async function exportMusicFile(music: { addBgm: boolean; selected: string; source?: string; localFile?: string }, tracks: BgmTrack[], fetched: Map<string, string>): Promise<string | null> {
  if (!music.addBgm) return null
  if (music.source === 'local') return music.localFile?.trim() || null
  const track = tracks.find((item) => item.id === music.selected) ?? tracks[0]
  if (!track) return null
  const cached = fetched.get(track.id)
  if (cached) return cached
  try {
    const reply = await invoke<unknown>('prepare_system_bgm_local', { bgmUrl: track.burnFile })
    const file = typeof reply === 'string' ? reply : String((reply as Json | null)?.filePath ?? (reply as Json | null)?.path ?? '')
    if (!file) return null
    fetched.set(track.id, file)
    return file
  } catch {
    return null
  }
}

export const storedExportFolder = () => localStorage.getItem(EXPORT_FOLDER_KEY) ?? ''

/** A fresh output path in the export folder, asking for the folder the first time; '' when none was chosen. */
export async function chooseExportOutputPath(ask: () => Promise<string | null>, exists: (path: string) => Promise<boolean>, onChosen: () => void = () => undefined): Promise<string> {
  let folder = storedExportFolder()
  if (!folder) {
    folder = ((await ask().catch(() => null)) ?? '').trim()
    if (!folder) return ''
    localStorage.setItem(EXPORT_FOLDER_KEY, folder)
    onChosen()
  }
  return exportFileName(folder, (path) => exists(path).catch(() => false))
}

export { collectExportMediaAudioSources, SOURCE_LAYER_ID }

export const OPEN_EXPORT_TEXTS = {
  noLocalVideo: '当前预览没有可定位的本地视频文件',
  videoFolderFailed: '打开视频所在文件夹失败',
  noFolder: '请先选择保存文件夹',
  folderFailed: '打开导出文件夹失败',
}

/**
 * Where the export went: the exported video shown in its folder when there is
 * one, else the chosen export folder opened; the shell's own opener is the
 * second try of each.
 */
export async function openExportLocation(exportedVideo: string | null, toast: (kind: 'success' | 'error' | 'info' | 'warning', message: string) => void): Promise<boolean> {
  const attempt = async (first: () => Promise<unknown>, second: () => Promise<unknown>) => {
    try {
      await first()
      return true
    } catch {
      return second().then(() => true, () => false)
    }
  }
  if (exportedVideo !== null) {
    const path = exportedVideo.trim()
    if (!isLocalFilePath(path)) {
      toast('info', OPEN_EXPORT_TEXTS.noLocalVideo)
      return false
    }
    const opened = await attempt(() => invoke('reveal_path_in_folder_local', { path }), () => opener.revealItemInDir(path))
    if (!opened) toast('error', OPEN_EXPORT_TEXTS.videoFolderFailed)
    return opened
  }
  const folder = storedExportFolder().trim()
  if (!folder) {
    toast('warning', OPEN_EXPORT_TEXTS.noFolder)
    return false
  }
  const opened = await attempt(() => invoke('open_folder_path_local', { path: folder }), () => opener.revealItemInDir(folder))
  if (!opened) toast('error', OPEN_EXPORT_TEXTS.folderFailed)
  return opened
}
