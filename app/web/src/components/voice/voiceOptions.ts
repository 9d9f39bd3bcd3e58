// Speech option tables shared by the voice pickers and speech settings, and
// the clone models behind the add-voice dialog's "一键复刻".

export interface Option {
  value: string
  label: string
}

export const emotionOptions: Option[] = [
  { value: '', label: '自动' },
  ...['开心', '悲伤', '愤怒', '恐惧', '惊讶', '厌恶'].map((label) => ({ value: label, label })),
]

export const ttsSpeedModeOptions: Option[] = [
  { value: 'cosyvoice-v3-flash', label: '⚡ 极速模式（生成快）' },
  { value: 'cosyvoice-v3-plus', label: '✨ 高清模式（音质好）' },
]

export const defaultVoiceByTtsModel: Record<string, string> = {
  'cosyvoice-v3-flash': 'longanhuan',
  'cosyvoice-v3-plus': 'longanhuan',
  'qwen-audio-3.0-tts-flash': 'longanhuan_v3.6',
}

export const defaultCloneModel = 'cosyvoice-v3.5-plus'

export interface CloneModel {
  key: string
  /** The model the enrolment request names. */
  targetModel: string
  /** The prefix of the cloud voice ids this model creates. */
  voicePrefix: string
  synthModel: string
}

export const CLONE_MODELS: CloneModel[] = [
  { key: 'cosyvoice-v3.5-plus', targetModel: 'cosyvoice-v3.5-plus', voicePrefix: 'cosyvoice-v3.5-plus-', synthModel: 'cosyvoice-v3.5-plus' },
  { key: 'qwen-tts-vc', targetModel: 'qwen3-tts-vc-2026-01-22', voicePrefix: 'qwen-tts-vc-', synthModel: 'qwen3-tts-vc-2026-01-22' },
  { key: 'cosyvoice-v3-flash', targetModel: 'cosyvoice-v3-flash', voicePrefix: 'cosyvoice-v3-flash-', synthModel: 'cosyvoice-v3-flash' },
]

const MODEL_ALIASES: Record<string, string> = {
  'cosyvoice-v3-flash': 'cosyvoice-v3-flash',
  'cosyvoice-v3.5-plus': 'cosyvoice-v3.5-plus',
  'qwen-audio-3.0-tts-flash': 'cosyvoice-v3.5-plus',
}

export interface CloneMode {
  value: string
  label: string
  description: string
}

export const cloneModes: CloneMode[] = [
  { value: 'cosyvoice-v3.5-plus', label: '普通复刻', description: '稳定通用，适合大多数普通话口播' },
  { value: 'qwen-tts-vc', label: '真人感复刻', description: '更自然，适合客户原声和方言口播' },
]

const byKey = (key: string) => CLONE_MODELS.find((model) => model.key === key)

/** The clone model a model or mode name stands for. */
export function resolveCloneModel(name: unknown): CloneModel {
  const text = String(name ?? '').trim()
  const direct = byKey(text)
  if (direct) return direct
  const alias = MODEL_ALIASES[text] ? byKey(MODEL_ALIASES[text]) : undefined
  if (alias) return alias
  if (text.startsWith('qwen')) return byKey('qwen-tts-vc')!
  if (text.includes('cosyvoice-v3.5')) return byKey('cosyvoice-v3.5-plus')!
  return byKey(defaultCloneModel)!
}

export interface VoiceLike {
  aliyunVoiceId?: unknown
  targetModel?: unknown
  [key: string]: unknown
}

/** The synthesis model of a custom voice: from its cloud voice id, else its target model, else the fallback. */
export function resolveCloneSynthModel(voice: VoiceLike | null | undefined, fallback?: string): string {
  const voiceId = String(voice?.aliyunVoiceId ?? '').trim()
  if (voiceId) {
    const model = CLONE_MODELS.find((entry) => voiceId.startsWith(entry.voicePrefix))
    if (model) return model.synthModel
    if (voiceId.startsWith('qwen3-tts-vc-')) return 'qwen3-tts-vc-2026-01-22'
  }
  const target = String(voice?.targetModel ?? '').trim()
  if (target) {
    if (MODEL_ALIASES[target]) return target
    const model = byKey(target)
    if (model) return model.synthModel
    if (CLONE_MODELS.some((entry) => entry.synthModel === target)) return target
  }
  return fallback ?? ''
}

/** "vc-" and up to eight random base-36 characters. */
export function newLocalVoiceId(): string {
  return `vc-${Math.random().toString(36).slice(2, 10)}`
}
