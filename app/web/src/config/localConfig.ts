// The front end's one configuration record: session, signed-in user, model
// settings of the four AI capabilities and a few view settings. Views edit the
// fields of `localConfigStore` in place and call `saveLocalConfig`.

import { reactive } from 'vue'
import { invoke } from '@/bridge'

export type SourceMode = 'local' | 'cloud_api' | 'vendor_cloud'
export type Capability = 'llm' | 'tts' | 'avatar' | 'asr'
export const CAPABILITIES: Capability[] = ['llm', 'tts', 'avatar', 'asr']

// Deployment settings (the own server's origin, the two preset provider
// hosts). The own server's API base is not among them: it is the back end's.
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {}
export const CONFIGURED_SERVER_ORIGIN = env.VORLANE_PUBLIC_SERVER_ORIGIN || ''
export const ARK_BASE_URL = 'https://ark.cn-beijing.volces.com/api/v3'
export const TEXT_TO_AUDIO_BASE_URL = 'https://openspeech.bytedance.com/api/text2audio'
export const DASHSCOPE_HOST = 'dashscope.aliyuncs.com'
export const DASHSCOPE_ROOT_URL = `https://${DASHSCOPE_HOST}`
export const MAAS_DOMAIN_SUFFIX = '.maas.aliyun.com'

export interface AuthSession {
  isLoggedIn: boolean
  token: string
  isGuest?: boolean
  lastLogin?: number
  rememberedUsername?: string
  rememberedPassword?: string
  [key: string]: unknown
}

export interface SessionUser {
  id: string
  username: string
  email: string
  role: string
  bio: string
  invite_code?: string
  [key: string]: unknown
}

export interface CustomModelConfig {
  id: string
  name: string
  provider: string
  apiKey: string
  baseUrl: string
  enabled?: boolean
  [key: string]: unknown
}

export interface CapabilityRecord {
  enabled: boolean
  sourceMode: string
  activeConfigId: string
  [key: string]: unknown
}

export interface ModelSettings {
  mode: string
  local: { enabled: boolean; profile: string; rootDir: string; [key: string]: unknown }
  cloudApi: { provider: string; apiKey: string; baseUrl: string; model: string; timeoutSeconds: number; [key: string]: unknown }
  vendorCloud: { provider: string; serviceProfile: string; [key: string]: unknown }
  custom: {
    llmConfigs: CustomModelConfig[]
    ttsConfigs: CustomModelConfig[]
    avatarConfigs: CustomModelConfig[]
    asrConfigs: CustomModelConfig[]
  }
  llm: CapabilityRecord
  tts: CapabilityRecord
  avatar: CapabilityRecord
  asr: CapabilityRecord
  [key: string]: unknown
}

export interface LocalConfig {
  auth: AuthSession
  volcengine: { apiKey: string; arkApiKey: string; ttsApiKey: string; appId: string; token: string; [key: string]: unknown }
  user: SessionUser
  apiKeys: unknown[]
  modelSettings: ModelSettings
  settings: { lastOutputPath: string; autoMagicClean: boolean; [key: string]: unknown }
  [key: string]: unknown
}

export function defaultLocalConfig(): LocalConfig {
  return {
    auth: { isLoggedIn: false, token: '' },
    volcengine: { apiKey: '', arkApiKey: '', ttsApiKey: '', appId: '', token: '' },
    user: { id: '', username: '', email: '', role: 'user', bio: '' },
    apiKeys: [],
    modelSettings: {
      mode: 'vendor_cloud',
      local: { enabled: true, profile: 'auto', rootDir: '' },
      cloudApi: { provider: 'volcengine', apiKey: '', baseUrl: ARK_BASE_URL, model: '', timeoutSeconds: 120 },
      vendorCloud: { provider: 'vorlane', serviceProfile: 'balanced' },
      custom: { llmConfigs: [], ttsConfigs: [], avatarConfigs: [], asrConfigs: [] },
      llm: {
        enabled: true, sourceMode: 'vendor_cloud', activeConfigId: '', mode: 'cloud', provider: 'volcengine',
        baseUrl: ARK_BASE_URL, timeoutSeconds: 120, apiKey: '', model: '', localPath: '', localModelType: '',
      },
      tts: {
        enabled: true, sourceMode: 'vendor_cloud', activeConfigId: '', provider: 'volcengine',
        baseUrl: TEXT_TO_AUDIO_BASE_URL, voiceName: 'ZhiNengXiaoNe', speed: 1, volume: 1, timeoutSeconds: 60,
        localPath: './checkpoints', localModelType: 'indextts', localConfigPath: './checkpoints/config.yaml',
        localUseFp16: false, localTimeoutSeconds: 600, apiKey: '', appId: '', model: '', localVoicePath: '', localDevice: '',
      },
      avatar: {
        enabled: true, sourceMode: 'vendor_cloud', activeConfigId: '', mode: 'local', provider: 'wav2lip',
        modelPath: './Wav2Lip/checkpoints/wav2lip_gan.pth', resolution: '720p', fps: 25, gpuEnabled: true,
        apiKey: '', appId: '', baseUrl: '', model: '',
      },
      asr: {
        enabled: true, sourceMode: 'vendor_cloud', activeConfigId: '', mode: 'local', provider: 'funasr',
        model: 'paraformer-v2', localModelType: 'funasr', language: 'zh', apiKey: '', baseUrl: '', localPath: '',
      },
    },
    settings: { lastOutputPath: '', autoMagicClean: false },
  }
}

const present = (value: unknown) => value !== null && value !== undefined
const asRecord = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}
const copyList = (value: unknown): unknown[] => (Array.isArray(value) ? [...value] : [])

/** Merges a stored copy over fresh defaults (records field by field, lists replaced). */
export function normalizeLocalConfig(input: unknown): LocalConfig {
  const stored = asRecord(input)
  const defaults = defaultLocalConfig()
  const storedModel = asRecord(stored.modelSettings)
  const effectiveMode = present(storedModel.mode) ? storedModel.mode : 'vendor_cloud'
  const sourceModeOf = (capability: Capability) => {
    const record = asRecord(storedModel[capability])
    if (present(record.sourceMode)) return record.sourceMode
    if (capability === 'llm') return effectiveMode === 'vendor_cloud' ? 'vendor_cloud' : 'cloud_api'
    return effectiveMode
  }
  const merge = <T extends object>(base: T, over: unknown): T => ({ ...base, ...asRecord(over) }) as T

  const result = { ...defaults, ...stored } as LocalConfig
  result.auth = merge(defaults.auth, stored.auth)
  result.volcengine = merge(defaults.volcengine, stored.volcengine)
  result.user = merge(defaults.user, stored.user)
  result.settings = merge(defaults.settings, stored.settings)
  const model = merge(defaults.modelSettings, storedModel)
  model.local = merge(defaults.modelSettings.local, storedModel.local)
  model.cloudApi = merge(defaults.modelSettings.cloudApi, storedModel.cloudApi)
  model.vendorCloud = merge(defaults.modelSettings.vendorCloud, storedModel.vendorCloud)
  for (const capability of CAPABILITIES) {
    model[capability] = { ...merge(defaults.modelSettings[capability], storedModel[capability]), sourceMode: sourceModeOf(capability) as string }
  }
  const storedCustom = asRecord(storedModel.custom)
  model.custom = {
    llmConfigs: copyList(storedCustom.llmConfigs) as CustomModelConfig[],
    ttsConfigs: copyList(storedCustom.ttsConfigs) as CustomModelConfig[],
    avatarConfigs: copyList(storedCustom.avatarConfigs) as CustomModelConfig[],
    asrConfigs: copyList(storedCustom.asrConfigs) as CustomModelConfig[],
  }
  result.modelSettings = model
  result.apiKeys = present(stored.apiKeys) ? copyList(stored.apiKeys) : []
  return result
}

export const localConfigStore: LocalConfig = reactive(defaultLocalConfig()) as LocalConfig

export function getLocalConfig(): LocalConfig {
  return localConfigStore
}

function applyLocalConfig(input: unknown) {
  const normalized = normalizeLocalConfig(input)
  for (const key of Object.keys(normalized)) {
    ;(localConfigStore as Record<string, unknown>)[key] = normalized[key]
  }
}

// The page mounts while the stored record is still being read; until it has
// arrived, writes and the guest-account step wait for it, so that neither
// acts on the defaults in place of a stored session.
let loadInFlight: Promise<LocalConfig> | null = null

async function readStoredConfig() {
  try {
    const text = await invoke<string>('load_local_config')
    if (typeof text === 'string' && text.trim()) {
      const parsed = JSON.parse(text)
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) applyLocalConfig(parsed)
    }
  } catch {
    // No file yet, unreadable or not JSON: the store keeps what it had.
  }
}

/** Reads the stored configuration into the store; keeps the store as it was on any failure. */
export function loadLocalConfig(): Promise<LocalConfig> {
  // The callback runs only once `run` is set; it clears the pending load
  // only when no later load has taken its place.
  const run = readStoredConfig().then(() => {
    if (loadInFlight === run) loadInFlight = null
    return localConfigStore
  })
  loadInFlight = run
  return run
}

/** The load of the stored configuration while it runs, else null. */
export function pendingLocalConfigLoad(): Promise<LocalConfig> | null {
  return loadInFlight
}

// Saves are coalesced: while one write is in flight, later calls wait for it
// and then one write carries the newest state of the store, so an older
// snapshot can never land after a newer one.
let writing: Promise<void> | null = null
let pending: { promise: Promise<boolean>; resolve: (saved: boolean) => void } | null = null

async function writeStore(): Promise<boolean> {
  try {
    if (loadInFlight) await loadInFlight
    await invoke('save_local_config', { configJson: JSON.stringify(localConfigStore) })
    return true
  } catch {
    return false
  }
}

function startWrite(settle: (saved: boolean) => void) {
  const run = writeStore().then(settle)
  writing = run.then(() => {
    writing = null
    if (pending) {
      const next = pending
      pending = null
      startWrite(next.resolve)
    }
  })
}

/**
 * Puts `config` into the store and writes the whole store. Never rejects; the
 * result tells whether the write that carried this state succeeded.
 */
export function saveLocalConfig(config: LocalConfig = localConfigStore): Promise<boolean> {
  try {
    applyLocalConfig(config)
  } catch {
    return Promise.resolve(false)
  }
  if (!writing) {
    return new Promise<boolean>((resolve) => startWrite(resolve))
  }
  if (!pending) {
    let resolve!: (saved: boolean) => void
    const promise = new Promise<boolean>((r) => (resolve = r))
    pending = { promise, resolve }
  }
  return pending.promise
}

export function createSignedInConfig(id: string, username: string, email: string): LocalConfig {
  const config = defaultLocalConfig()
  config.auth.isLoggedIn = true
  config.auth.lastLogin = Date.now()
  config.user.id = id
  config.user.username = username
  config.user.email = email
  return config
}

// Source modes.
export function allowedSourceModes(capability: string): SourceMode[] {
  return capability === 'llm' ? ['cloud_api', 'vendor_cloud'] : ['local', 'cloud_api', 'vendor_cloud']
}

export function resolveCapabilitySourceMode(capability: string, requested: unknown): SourceMode {
  const allowed = allowedSourceModes(capability)
  if (allowed.includes(requested as SourceMode)) return requested as SourceMode
  if (allowed.includes('local')) return 'local'
  if (allowed.includes('cloud_api')) return 'cloud_api'
  return allowed[0]
}

export function defaultSourceMode(capability: string): string {
  const mode = localConfigStore.modelSettings.mode
  if (capability === 'llm' && mode === 'local') return 'cloud_api'
  return mode
}

function capabilityRecord(capability: string): CapabilityRecord | undefined {
  return (localConfigStore.modelSettings as Record<string, unknown>)[capability] as CapabilityRecord | undefined
}

export function getCapabilitySourceMode(capability: string): SourceMode {
  const mode = capabilityRecord(capability)?.sourceMode
  return resolveCapabilitySourceMode(capability, mode ? mode : defaultSourceMode(capability))
}

export function normalizeSourceModes() {
  for (const capability of CAPABILITIES) {
    const record = capabilityRecord(capability)
    if (!record) continue
    record.sourceMode = resolveCapabilitySourceMode(capability, record.sourceMode || defaultSourceMode(capability))
  }
}

// Custom configurations.
export function pickActiveModelConfig(list: CustomModelConfig[] | null | undefined, activeId: unknown): CustomModelConfig | undefined {
  const entries = list ?? []
  return entries.find((entry) => entry.id === activeId && entry.enabled !== false) ?? entries.find((entry) => entry.enabled === true)
}

export const activeLlmConfig = () =>
  pickActiveModelConfig(localConfigStore.modelSettings.custom.llmConfigs, localConfigStore.modelSettings.llm.activeConfigId)
export const activeTtsConfig = () =>
  pickActiveModelConfig(localConfigStore.modelSettings.custom.ttsConfigs, localConfigStore.modelSettings.tts.activeConfigId)
export const activeAsrConfig = () =>
  pickActiveModelConfig(localConfigStore.modelSettings.custom.asrConfigs, localConfigStore.modelSettings.asr.activeConfigId)

const DASHSCOPE_PATHS = ['/api/v1/services/audio/asr/transcription', '/api/v1/tasks', '/api/compatible-mode/v1', '/compatible-mode/v1']

export function normalizeProviderBaseUrl(url: unknown, provider?: unknown): string {
  let text = String(url ?? '').trim()
  if (!text) return ''
  text = text.replace(/^httpsttps:\/\//i, 'https://')
  const providerId = String(provider ?? '').toLowerCase()
  const lower = text.toLowerCase()
  const dashscope = providerId === 'dashscope' || providerId === 'aliyun' || lower.includes(DASHSCOPE_HOST) || lower.includes(MAAS_DOMAIN_SUFFIX)
  if (dashscope) {
    try {
      const parsed = new URL(text)
      if (parsed.origin && parsed.origin !== 'null') return parsed.origin
    } catch {
      // fall through to the path cut
    }
    for (const path of DASHSCOPE_PATHS) {
      const at = text.toLowerCase().indexOf(path)
      if (at >= 0) text = text.slice(0, at)
    }
    return text.replace(/\/+$/, '')
  }
  return text.replace(/\/+$/, '')
}

// Own-server addresses.
export function computeApiBaseUrl(configured: string): string {
  const trimmed = configured.replace(/\/+$/, '')
  return /\/api$/i.test(trimmed) ? trimmed : `${trimmed}/api`
}

export function computeApiOrigin(base: string): string {
  return base.replace(/\/api$/i, '').replace(/\/+$/, '')
}

// The back end resolves the own server's address once at start (its
// API_BASE_URL, a .env file or the built-in address) and the shell hands it
// to the page before any page script runs, so the page and the back end
// always talk to the same server, whatever port it listens on.
function backEndApiBaseUrl(): string {
  return (typeof window !== 'undefined' && window.__VORLANE_SHELL__?.info?.apiBaseUrl) || ''
}

export let apiBaseUrl = ''
export let apiOrigin = ''
export let serverOrigin = ''

/** Sets the three own-server addresses from an API base URL (at page load; tests set their own). */
export function setApiBaseUrl(configured: string) {
  apiBaseUrl = computeApiBaseUrl(configured)
  apiOrigin = computeApiOrigin(apiBaseUrl)
  serverOrigin = (CONFIGURED_SERVER_ORIGIN || apiOrigin).replace(/\/+$/, '')
}

setApiBaseUrl(backEndApiBaseUrl())

export function authHeaders(): Record<string, string> {
  const token = localConfigStore.auth.token
  return token ? { Authorization: `Bearer ${token}` } : {}
}

export function jsonAuthHeaders(): Record<string, string> {
  return { 'Content-Type': 'application/json', ...authHeaders() }
}

export function makeTaskId(kind: string): string {
  return [kind, Date.now(), Math.random().toString(36).slice(2, 8)].join(':')
}
