// What an export makes sure of before its first frame is captured, the names
// of the step results it writes beside its output, and the words a user reads
// when a back-end step stops it.
import { invoke } from '@/bridge'
import { registerLayerNativeFonts } from '@/fonts'
import { isNativeSnapshotLayer, type SnapshotTimelineLayer } from '@/components/nativeText/textLayerSnapshot'
import { buildNativeTextPreviewRequest } from '@/components/nativeText/nativeTextPreview'
import type { StudioComposition } from './studioRasterCache'

type Json = Record<string, unknown>

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String((error as { message?: unknown })?.message ?? error))
const textOf = (value: unknown) => (typeof value === 'string' && value.trim() ? value.trim() : undefined)

/**
 * A step result written beside the output ("one-sentence-preview-<32 hex>.<step>.mp4"):
 * only the export's last step writes the output itself, so a failed export
 * leaves nothing there.
 */
export function exportWorkFilePath(outputPath: string, step: string, random: () => string = randomHex) {
  const cut = Math.max(outputPath.lastIndexOf('/'), outputPath.lastIndexOf('\\'))
  const folder = cut >= 0 ? outputPath.slice(0, cut + 1) : ''
  return `${folder}one-sentence-preview-${random()}.${step}.mp4`
}

function randomHex() {
  const bytes = new Uint8Array(16)
  globalThis.crypto.getRandomValues(bytes)
  return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('')
}

const fontKey = (style: Json) => JSON.stringify([style.fontId ?? '', style.fontFamily ?? '', Number(style.fontWeight) >= 700])

/**
 * Every font the native text layers name, registered as the preview registers
 * it and then drawn once by the back end: a font that cannot be had stops the
 * export here, with the layer and what to do, rather than after the scene
 * capture. One drawing per distinct font.
 */
export async function checkExportFonts(composition: StudioComposition): Promise<void> {
  const canvas = { width: Number(composition.canvas?.width) || 1920, height: Number(composition.canvas?.height) || 1080 }
  const layers = ((composition.timelineLayers ?? []) as SnapshotTimelineLayer[]).filter((layer) => isNativeSnapshotLayer(layer))
  const seen = new Set<string>()
  for (const layer of layers) {
    const style = ((layer.style ?? {}) as Json)
    const key = fontKey(style)
    if (seen.has(key)) continue
    seen.add(key)
    // A font that cannot be registered is left to the back end's own resolution, as the preview leaves it.
    await registerLayerNativeFonts(textOf(style.fontId), textOf(style.fontFamily), (layer.textRuns ?? []) as never).catch(() => undefined)
    const request = buildNativeTextPreviewRequest({ layer: layer as never, canvas })
    try {
      await invoke('render_one_sentence_native_text_preview', request.args)
    } catch (error) {
      const font = textOf(style.fontFamily) ?? textOf(style.fontId) ?? '黑体'
      const name = textOf(layer.name) ?? textOf(layer.content) ?? String(layer.id ?? '')
      throw new Error(`文字图层「${name}」的字体「${font}」无法使用（${messageOf(error)}）。请安装该字体，或把这个图层的字体换成「黑体」后再导出。`)
    }
  }
}

// Back-end failures a user can act on, in the user's words.
const KNOWN_FAILURES: { pattern: RegExp; text: (message: string) => string }[] = [
  { pattern: /No fixed project font asset found|No usable project (or system )?font found/i,
    text: (message) => `文字字体无法加载（${message}）。请安装系统中文字体（Noto Sans CJK），或把文字图层的字体换成「黑体」后再导出。` },
  { pattern: /Offline preview (render script|runtime asset) missing/i,
    text: () => '程序的场景渲染文件缺失，无法导出画面动效。请重新安装程序后再导出。' },
  { pattern: /Failed to create (export|generated) video dir/i,
    text: (message) => `导出文件夹无法创建（${message}）。请换一个有写入权限的导出位置。` },
]

/** The text a failed export shows: known back-end failures in Chinese with what to do, others unchanged. */
export function exportFailureText(message: string) {
  const known = KNOWN_FAILURES.find((entry) => entry.pattern.test(message))
  return known ? known.text(message) : message
}
