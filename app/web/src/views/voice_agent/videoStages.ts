// Rules of the video-editing and final-video cards that do not need a
// component: the final-video choices as the page receives them, the volume
// ranges, and reading stored steps back into the cards.
import { localMediaSrcToPath, toLocalMediaSrc } from '@/shared/mediaPaths'

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)
const asText = (value: unknown) => (typeof value === 'string' ? value.trim() : '')

export const VIDEO_EDIT_STEP = '03_video_edit'
export const VIDEO_EDIT_TITLE = '03 视频编辑'
/** The mode of a plain pass: the merged video goes on unchanged. */
export const BASIC_MODE = 'basic'
/** The mode of a video whose breathing pauses were cut out. */
export const BREATH_CUT_MODE = 'breath_cut'

// The music is mixed at 0–100 % of its level; the original sound may be
// lowered or raised up to twice its level.
export const BGM_VOLUME = { min: 0, max: 100, default: 30 } as const
export const ORIGINAL_VOLUME = { min: 0, max: 200, default: 100 } as const

export function clampPercent(value: unknown, range: { min: number; max: number; default: number }): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN
  if (!Number.isFinite(number)) return range.default
  return Math.min(range.max, Math.max(range.min, Math.round(number)))
}

export type BgmSource = 'none' | 'server' | 'local'

/** The files the final preview takes in as a finished video made elsewhere. */
export const FINAL_VIDEO_EXTENSIONS = ['mp4', 'mov', 'm4v', 'webm'] as const

export interface FinalVideoChoices {
  subtitleTemplate: Json | null
  subtitleSettings: Json | null
  bgmSource: BgmSource
  bgmFile: string
  bgmVolume: unknown
  originalVolume: unknown
}

export interface FinalVideoPayload {
  subtitleTemplate: Json | null
  subtitleSettings: Json | null
  addBgm: boolean
  bgmFile: string
  bgmVolume: number
  originalVolume: number
}

/** The six keys of `generate`: music only when a piece is chosen, volumes within their ranges. */
export function finalVideoPayload(choices: FinalVideoChoices): FinalVideoPayload {
  const bgmFile = choices.bgmSource === 'none' ? '' : asText(choices.bgmFile)
  return {
    subtitleTemplate: choices.subtitleTemplate ? { ...choices.subtitleTemplate } : null,
    subtitleSettings: choices.subtitleSettings ? { ...choices.subtitleSettings } : null,
    addBgm: !!bgmFile,
    bgmFile,
    bgmVolume: clampPercent(choices.bgmVolume, BGM_VOLUME),
    originalVolume: clampPercent(choices.originalVolume, ORIGINAL_VOLUME),
  }
}

/** The choices a stored final_video step holds; missing values keep the card's defaults. */
export function finalVideoChoicesOf(step: unknown): FinalVideoChoices & { templateId: string; bgmVolume: number; originalVolume: number } {
  const record = asObject(step) ?? {}
  const output = asObject(record.outputJson) ?? {}
  const config = asObject(output.config) ?? output
  const template = asObject(config.subtitleTemplate)
  const bgmFile = asText(config.bgmFile)
  const source = asText(config.bgmSource)
  const bgmSource: BgmSource = config.addBgm === true && bgmFile
    ? (source === 'server' || source === 'local' ? source : /^https?:\/\//i.test(bgmFile) ? 'server' : 'local')
    : 'none'
  return {
    subtitleTemplate: template,
    templateId: template ? asText(template.id) || asText(config.subtitleTemplateId) : asText(config.subtitleTemplateId),
    subtitleSettings: asObject(config.subtitleSettings),
    bgmSource,
    bgmFile: bgmSource === 'none' ? '' : bgmFile,
    bgmVolume: clampPercent(config.bgmVolume, BGM_VOLUME),
    originalVolume: clampPercent(config.originalVolume, ORIGINAL_VOLUME),
  }
}

export interface VideoEditRestore {
  sourceVideo: string
  processedVideo: string
  mode: string
  removeBreath: boolean
}

/** What a stored video_edit step gives the card back: its videos as page-loadable addresses. */
export function videoEditOf(step: unknown): VideoEditRestore {
  const record = asObject(step) ?? {}
  const input = asObject(record.inputJson) ?? {}
  const output = asObject(record.outputJson) ?? {}
  const mode = asText(output.mode) || asText(input.mode) || BASIC_MODE
  const options = asObject(input.options) ?? {}
  return {
    sourceVideo: toLocalMediaSrc(asText(input.videoUrl) || asText(record.sourceUrl) || asText(record.sourceFilePath)),
    processedVideo: toLocalMediaSrc(asText(output.videoUrl) || asText(output.videoPath)),
    mode,
    removeBreath: options.removeBreath === true || mode === BREATH_CUT_MODE,
  }
}

/** The file a video reference names, for the commands that read local files. */
export const videoPathOf = (reference: unknown) => localMediaSrcToPath(asText(reference))

/** Which stage's kept steps a card's "历史" control lists, for which workflow and page. */
export interface StageHistoryOf {
  stage: 'video_edit' | 'final_video'
  workflowId: string
  pageType: string
}
