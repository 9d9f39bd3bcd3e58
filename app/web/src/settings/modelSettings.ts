// The model settings page's tables and the rules behind its controls.
import {
  ARK_BASE_URL, DASHSCOPE_ROOT_URL, TEXT_TO_AUDIO_BASE_URL, normalizeProviderBaseUrl, normalizeSourceModes,
  pickActiveModelConfig, resolveCapabilitySourceMode, type Capability, type CustomModelConfig, type LocalConfig, type SourceMode,
} from '@/config/localConfig'

export type ListKey = 'llmConfigs' | 'ttsConfigs' | 'avatarConfigs' | 'asrConfigs'
export const LIST_OF: Record<Capability, ListKey> = {
  llm: 'llmConfigs', tts: 'ttsConfigs', avatar: 'avatarConfigs', asr: 'asrConfigs',
}

// Preset hosts are settings of this deployment; the paths are fixed.
export const PRESET_HOSTS = {
  openai: 'https://api.openai.com',
  deepseek: 'https://api.deepseek.com',
  runninghub: 'https://www.runninghub.cn',
  baidu: 'https://tsn.baidu.com',
  aliyunSpeech: 'https://nls-gateway-cn-shanghai.aliyuncs.com',
}

export const localModelSlots = [
  { key: 'asr', label: '语音识别', dir: 'asr', required: '', hint: 'FunASR / Paraformer 模型目录' },
  { key: 'tts', label: '语音合成', dir: 'tts', required: 'config.yaml', hint: 'IndexTTS 模型目录，需包含 config.yaml' },
  { key: 'avatar', label: '数字人', dir: 'wav2lip', required: 'checkpoints/wav2lip_gan.pth', hint: 'Wav2Lip 模型目录' },
]

export const slotLabel = (key: string) => localModelSlots.find((slot) => slot.key === key)?.label ?? key

export const capabilityTabs: { id: Capability; label: string; description: string; icon: string }[] = [
  { id: 'llm', label: '文本生成', description: '文案、仿写、标题等文本生成能力', icon: '💬' },
  { id: 'tts', label: '语音合成', description: '将文案转换为口播音频', icon: '🔊' },
  { id: 'asr', label: '语音识别', description: '从视频或音频中识别文字', icon: '🎙️' },
  { id: 'avatar', label: '数字人', description: '根据音频生成口播视频', icon: '🧑' },
]

export const sourceModeCards: { mode: SourceMode; title: string; description: string }[] = [
  { mode: 'local', title: '本地模型', description: '使用本机或打包资源中的模型能力' },
  { mode: 'vendor_cloud', title: '供应商云端', description: '使用后台管理中启用的供应商配置' },
  { mode: 'cloud_api', title: '自定义 API', description: '使用当前页面维护的 API 配置' },
]

export const capabilityTexts: Record<Capability, { code: string; usage: string; usedFor: string }> = {
  llm: { code: 'LLM', usage: '文本生成（LLM）：文案、仿写、标题、脚本改写', usedFor: '视频文案生成、口播脚本、标题/简介生成' },
  tts: { code: 'TTS', usage: '语音合成（TTS）：把文案变成口播配音', usedFor: '口播配音、声音复刻、字幕配音' },
  asr: { code: 'ASR', usage: '语音识别（ASR）：从视频/音频里提取文字', usedFor: '剪口播、文案提取、字幕对齐、参考文本识别' },
  avatar: { code: 'Avatar', usage: '数字人（Avatar）：根据音频生成口播视频', usedFor: '数字人口播、成片合成' },
}

export const localInfoTexts: Partial<Record<Capability, string>> = {
  tts: '本地 TTS 使用客户端本地 IndexTTS 模型，需要配置模型目录、配置文件和参考音频；不会回退到供应商或自定义 API。',
  asr: '本地 ASR 使用本机视频/音频识别流程。',
  avatar: '本地数字人使用 Wav2Lip、LatentSync、SadTalker 等本地模型路径。',
}

export interface ProviderPreset {
  id: string
  label: string
  icon: string
  baseUrl: string
}

export const providerPresets: Record<Capability, ProviderPreset[]> = {
  llm: [
    { id: 'volcengine', label: '火山引擎', icon: '🌋', baseUrl: ARK_BASE_URL },
    { id: 'openai_compatible', label: 'OpenAI 兼容', icon: '🤖', baseUrl: `${PRESET_HOSTS.openai}/v1` },
    { id: 'deepseek', label: 'DeepSeek', icon: '🔍', baseUrl: `${PRESET_HOSTS.deepseek}/v1` },
    { id: 'qwen', label: '通义千问', icon: '🎯', baseUrl: `${DASHSCOPE_ROOT_URL}/api/compatible-mode/v1` },
    { id: 'doubao', label: '豆包', icon: '🫘', baseUrl: ARK_BASE_URL },
    { id: 'runninghub', label: 'RunningHub', icon: '⚡', baseUrl: `${PRESET_HOSTS.runninghub}/v1` },
    { id: 'custom', label: '自定义', icon: '⚙️', baseUrl: '' },
  ],
  tts: [
    { id: 'volcengine', label: '火山引擎', icon: '🌋', baseUrl: TEXT_TO_AUDIO_BASE_URL },
    { id: 'baidu', label: '百度', icon: '🔍', baseUrl: `${PRESET_HOSTS.baidu}/server_api` },
    { id: 'aliyun', label: '阿里云', icon: '☁️', baseUrl: `${PRESET_HOSTS.aliyunSpeech}/api/v1/text2audio` },
    { id: 'runninghub', label: 'RunningHub', icon: '⚡', baseUrl: PRESET_HOSTS.runninghub },
    { id: 'custom', label: '自定义', icon: '⚙️', baseUrl: '' },
  ],
  avatar: [
    { id: 'wav2lip', label: 'Wav2Lip', icon: '👄', baseUrl: '' },
    { id: 'latentsync', label: 'LatentSync', icon: '✨', baseUrl: '' },
    { id: 'sadtalker', label: 'SadTalker', icon: '🎭', baseUrl: '' },
    { id: 'runninghub', label: 'RunningHub', icon: '⚡', baseUrl: '' },
    { id: 'custom', label: '自定义', icon: '⚙️', baseUrl: '' },
  ],
  asr: [
    { id: 'dashscope', label: '阿里云 DashScope', icon: '☁️', baseUrl: '' },
    { id: 'volcengine', label: '火山引擎', icon: '🌋', baseUrl: '' },
    { id: 'baidu', label: '百度 ASR', icon: '🔊', baseUrl: '' },
    { id: 'custom', label: '自定义', icon: '⚙️', baseUrl: '' },
  ],
}

export function findPreset(capability: Capability, id: unknown): ProviderPreset {
  const list = providerPresets[capability]
  return list.find((preset) => preset.id === id) ?? list[list.length - 1]
}

const TTS_NODE_FIELDS = [
  'textNodeId', 'textFieldName', 'voiceNodeId', 'voiceFieldName', 'speedNodeId', 'speedFieldName', 'volumeNodeId',
  'volumeFieldName', 'modelNodeId', 'modelFieldName', 'emotionNodeId', 'emotionFieldName',
]
export const TTS_NODE_ROWS: [string, string, string, string][] = [
  ['文本节点 ID', 'textNodeId', '文本字段名', 'textFieldName'],
  ['音色节点 ID', 'voiceNodeId', '音色字段名', 'voiceFieldName'],
  ['语速节点 ID', 'speedNodeId', '语速字段名', 'speedFieldName'],
  ['音量节点 ID', 'volumeNodeId', '音量字段名', 'volumeFieldName'],
  ['模型节点 ID', 'modelNodeId', '模型字段名', 'modelFieldName'],
  ['情绪节点 ID', 'emotionNodeId', '情绪字段名', 'emotionFieldName'],
]

export function newEntry(capability: Capability, now = Date.now()): CustomModelConfig {
  const id = String(now)
  switch (capability) {
    case 'llm':
      return { id, name: '', provider: 'custom', apiKey: '', baseUrl: '', model: '', timeoutSeconds: 120, enabled: false }
    case 'tts':
      return {
        id, name: '', provider: 'custom', apiKey: '', baseUrl: '', model: '', voiceName: '', workflowId: '',
        ...Object.fromEntries(TTS_NODE_FIELDS.map((field) => [field, ''])), speed: 1, volume: 1, timeoutSeconds: 60, enabled: false,
      }
    case 'avatar':
      return {
        id, name: '', provider: 'custom', modelPath: '', apiKey: '', baseUrl: '', resolution: '720p', fps: 25, gpuEnabled: true,
        enabled: false,
      }
    case 'asr':
      return {
        id, name: '', provider: 'dashscope', apiKey: '', baseUrl: DASHSCOPE_ROOT_URL, model: 'paraformer-v2', language: 'zh',
        sampleRate: 16000, enabled: false,
      }
  }
}

export const SAVED_TEXTS: Record<Capability, [string, string]> = {
  llm: ['LLM 配置已更新', 'LLM 配置已添加'],
  tts: ['TTS 配置已更新', 'TTS 配置已添加'],
  avatar: ['数字人配置已更新', '数字人配置已添加'],
  asr: ['ASR 配置已更新', 'ASR 配置已添加'],
}

/** "保存" of a dialog: the new working list and the toast text. */
export function saveDialogEntry(capability: Capability, list: CustomModelConfig[], form: CustomModelConfig) {
  const preset = findPreset(capability, form.provider)
  const entry: CustomModelConfig = { ...form, name: form.name || preset.label }
  if (capability === 'llm' || capability === 'tts') entry.baseUrl = form.baseUrl || preset.baseUrl
  else if (capability === 'asr') entry.baseUrl = normalizeProviderBaseUrl(form.baseUrl, form.provider)
  const at = list.findIndex((item) => item.id === form.id)
  if (at >= 0) {
    const next = [...list]
    next[at] = entry
    return { list: next, toast: SAVED_TEXTS[capability][0] }
  }
  return { list: [...list, entry], toast: SAVED_TEXTS[capability][1] }
}

export function markCurrent(list: CustomModelConfig[], id: string): CustomModelConfig[] {
  return list.map((entry) => ({ ...entry, enabled: entry.id === id }))
}

/** Joins path parts with "/", trimming each part and its trailing separators. */
export function joinModelPath(...parts: unknown[]): string {
  return parts
    .map((part) => String(part ?? '').trim().replace(/[/\\]+$/, ''))
    .filter((part) => part !== '')
    .join('/')
}

/** The root folder into the store, and the local paths derived from it. */
export function applyLocalModelRoot(store: LocalConfig, text: unknown) {
  const root = String(text ?? '').trim()
  const model = store.modelSettings
  model.local.rootDir = root
  if (!root) return
  model.tts.localPath = joinModelPath(root, 'tts')
  model.tts.localConfigPath = joinModelPath(model.tts.localPath, 'config.yaml')
  model.avatar.modelPath = joinModelPath(root, 'wav2lip', 'checkpoints', 'wav2lip_gan.pth')
  model.asr.localPath = joinModelPath(root, 'asr')
}

/** The working source mode of each capability when the page opens. */
export function initialWorkingModes(store: LocalConfig): Record<Capability, SourceMode> {
  const model = store.modelSettings
  const llmStored = model.llm.sourceMode
  const llm = resolveCapabilitySourceMode('llm', llmStored || (model.mode === 'vendor_cloud' ? 'vendor_cloud' : 'cloud_api'))
  const other = (capability: Capability) => resolveCapabilitySourceMode(capability, model[capability].sourceMode || model.mode)
  return { llm, tts: other('tts'), avatar: other('avatar'), asr: other('asr') }
}

const blank = (value: unknown) => String(value ?? '').trim() === ''
const textOr = (value: unknown, fallback: string) => (value === undefined || value === null ? fallback : String(value))

/** "保存配置" steps 1 to 6: writes modes, lists, active ids and active entries into the store. */
export function applyModelSettings(
  store: LocalConfig,
  workingModes: Record<Capability, SourceMode>,
  workingLists: Record<Capability, CustomModelConfig[]>,
) {
  const modes = {} as Record<Capability, SourceMode>
  for (const capability of ['llm', 'tts', 'avatar', 'asr'] as Capability[]) {
    modes[capability] = resolveCapabilitySourceMode(capability, workingModes[capability])
  }
  const model = store.modelSettings
  for (const capability of ['llm', 'tts', 'avatar', 'asr'] as Capability[]) model[capability].sourceMode = modes[capability]
  model.mode = modes.tts
  model.local.enabled = modes.tts === 'local' || modes.avatar === 'local' || modes.asr === 'local'
  normalizeSourceModes()
  model.custom = {
    llmConfigs: workingLists.llm.map((entry) => ({ ...entry })),
    ttsConfigs: workingLists.tts.map((entry) => ({ ...entry })),
    avatarConfigs: workingLists.avatar.map((entry) => ({ ...entry })),
    asrConfigs: workingLists.asr.map((entry) => ({ ...entry })),
  }
  for (const capability of ['llm', 'tts', 'avatar', 'asr'] as Capability[]) {
    const list = model.custom[LIST_OF[capability]]
    model[capability].activeConfigId = pickActiveModelConfig(list, model[capability].activeConfigId)?.id ?? ''
  }
  const active = (capability: Capability) =>
    modes[capability] === 'cloud_api'
      ? pickActiveModelConfig(model.custom[LIST_OF[capability]], model[capability].activeConfigId)
      : undefined

  const llm = active('llm')
  if (llm && !blank(llm.apiKey) && !blank(llm.baseUrl)) {
    Object.assign(model.llm, {
      enabled: true, mode: 'cloud', provider: llm.provider, apiKey: llm.apiKey, baseUrl: llm.baseUrl, model: llm.model,
      timeoutSeconds: Number(llm.timeoutSeconds) || 120, localPath: '', localModelType: '',
    })
  }
  const tts = active('tts')
  if (tts && !blank(tts.apiKey) && !blank(tts.baseUrl)) {
    Object.assign(model.tts, {
      enabled: true, provider: tts.provider, apiKey: tts.apiKey, baseUrl: tts.baseUrl, voiceName: tts.voiceName,
      speed: tts.speed, volume: tts.volume, model: textOr(tts.model, ''), workflowId: textOr(tts.workflowId, ''),
      ...Object.fromEntries(TTS_NODE_FIELDS.map((field) => [field, textOr(tts[field], '')])),
      timeoutSeconds: Number(tts.timeoutSeconds) || 60,
    })
  }
  const avatar = active('avatar')
  if (avatar) {
    Object.assign(model.avatar, {
      enabled: true, mode: avatar.provider === 'runninghub' ? 'cloud' : 'local', provider: avatar.provider,
      modelPath: avatar.modelPath, apiKey: avatar.apiKey, baseUrl: avatar.baseUrl, resolution: avatar.resolution,
      fps: avatar.fps, gpuEnabled: avatar.gpuEnabled,
    })
  }
  const asr = active('asr')
  if (asr && !blank(asr.apiKey) && !blank(asr.baseUrl)) {
    Object.assign(model.asr, {
      enabled: true, mode: 'cloud', provider: asr.provider, apiKey: asr.apiKey, model: asr.model, language: asr.language,
      baseUrl: normalizeProviderBaseUrl(asr.baseUrl, asr.provider),
    })
  }
}

export interface ProbeSlot {
  key: string
  dir: string
  exists: boolean
  missing: string[]
  ready: boolean
}

export interface ProbeResult {
  root: string
  exists: boolean
  ready: boolean
  readyCount: number
  total: number
  slots: ProbeSlot[]
}

export function probeSummary(result: ProbeResult): string {
  if (!result.root) return '未设置本地模型目录，本地模型暂不可用。'
  if (!result.exists) return `目录不存在：${result.root}`
  return `已就绪 ${result.readyCount} / ${result.total} 项`
}

/** The readiness prompt's message for choosing "local", or none when the slot is ready. */
export function localNotReadyMessage(capability: Capability, probe: ProbeResult | null): string | null {
  const label = slotLabel(capability)
  const slot = probe?.slots?.find((item) => item.key === capability)
  if (slot?.ready) return null
  if (slot) return `「${label}」的本地模型尚未就绪（目录：${slot.dir || '未设置'}）。`
  return `「${label}」尚未配置本地模型目录。`
}

export type ModelCatalogue = Record<Capability, unknown[]>
const CATALOGUE_KEYS: Capability[] = ['llm', 'tts', 'avatar', 'asr']

/**
 * The catalogue after a reply of `{apiBaseUrl}/models/all`: an unsuccessful
 * status empties it, a successful JSON reply with `success` true replaces each
 * list (a missing one becomes empty), anything else leaves it as it was.
 */
export function nextCatalogue(current: ModelCatalogue, ok: boolean, body: unknown): ModelCatalogue {
  if (!ok) return { llm: [], tts: [], avatar: [], asr: [] }
  const reply = body as Record<string, unknown> | null
  if (!reply || typeof reply !== 'object' || reply.success !== true) return current
  const next = {} as ModelCatalogue
  for (const key of CATALOGUE_KEYS) next[key] = Array.isArray(reply[key]) ? (reply[key] as unknown[]) : []
  return next
}

/** The name a catalogue entry is shown by: a text as it is, else its first non-blank name field. */
export function catalogueEntryLabel(entry: unknown): string {
  if (typeof entry === 'string') return entry.trim()
  if (!entry || typeof entry !== 'object') return ''
  const record = entry as Record<string, unknown>
  for (const key of ['name', 'displayName', 'label', 'model', 'modelName', 'id']) {
    const value = record[key]
    if (typeof value === 'string' && value.trim()) return value.trim()
  }
  return ''
}
