import { beforeEach, describe, expect, it, vi } from 'vitest'

// A plain function (not a spy) so that rejections are not tracked as unhandled.
const calls: [string, Record<string, unknown>][] = []
let implementation: (cmd: string, args: any) => Promise<unknown> = async () => null
const invokeMock = {
  mockImplementation(next: typeof implementation) { implementation = next },
  mockResolvedValue(value: unknown) { implementation = async () => value },
  mockReset() { implementation = async () => null; calls.length = 0 },
  mockClear() { calls.length = 0 },
  mock: { calls },
}
vi.mock('@/bridge', () => ({
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args])
    return implementation(cmd, args)
  },
  isShellAvailable: () => true,
}))

import {
  computeApiBaseUrl, computeApiOrigin, defaultLocalConfig, getCapabilitySourceMode, jsonAuthHeaders, authHeaders, loadLocalConfig,
  localConfigStore, makeTaskId, normalizeProviderBaseUrl, normalizeSourceModes, pickActiveModelConfig, resolveCapabilitySourceMode,
  saveLocalConfig, type CustomModelConfig,
} from './localConfig'

async function loadStored(stored: unknown) {
  invokeMock.mockImplementation(async (cmd: string) => {
    if (cmd === 'load_local_config') return typeof stored === 'string' ? stored : JSON.stringify(stored)
    return null
  })
  await saveLocalConfig(defaultLocalConfig())
  await loadLocalConfig()
}

describe('loading and normalisation', () => {
  beforeEach(() => invokeMock.mockReset())

  it('keeps the defaults when there is nothing usable to load', async () => {
    for (const stored of [' ', 'not json', '[1,2]', '"text"']) {
      await loadStored(stored)
      expect(localConfigStore.modelSettings.tts.voiceName).toBe('ZhiNengXiaoNe')
      for (const capability of ['llm', 'tts', 'avatar', 'asr']) expect(getCapabilitySourceMode(capability)).toBe('vendor_cloud')
    }
    invokeMock.mockImplementation(() => Promise.reject('no configuration file'))
    await expect(loadLocalConfig()).resolves.toBe(localConfigStore)
  })

  it('derives source modes from a stored local mode', async () => {
    await loadStored({ modelSettings: { mode: 'local' } })
    const model = localConfigStore.modelSettings
    expect([model.llm.sourceMode, model.tts.sourceMode, model.avatar.sourceMode, model.asr.sourceMode]).toEqual(['cloud_api', 'local', 'local', 'local'])
  })

  it('keeps a stored llm "local" in the record but reports and normalises it to cloud_api', async () => {
    await loadStored({ modelSettings: { llm: { sourceMode: 'local' } } })
    expect(localConfigStore.modelSettings.llm.sourceMode).toBe('local')
    expect(getCapabilitySourceMode('llm')).toBe('cloud_api')
    normalizeSourceModes()
    expect(localConfigStore.modelSettings.llm.sourceMode).toBe('cloud_api')
  })

  it('merges records field by field, replaces lists and keeps unknown keys through a save', async () => {
    const entry = { id: '1', name: 'x', provider: 'custom', apiKey: '', baseUrl: '', odd: true }
    await loadStored({
      extraTopLevel: { kept: 1 },
      modelSettings: { tts: { speed: 2 }, custom: { ttsConfigs: [entry], junk: [1] } },
      auth: { isLoggedIn: true, token: 't', rememberedPassword: undefined },
    })
    const model = localConfigStore.modelSettings
    expect(model.tts.voiceName).toBe('ZhiNengXiaoNe')
    expect(model.tts.speed).toBe(2)
    expect(model.custom.ttsConfigs).toEqual([entry])
    expect(Object.keys(model.custom)).toEqual(['llmConfigs', 'ttsConfigs', 'avatarConfigs', 'asrConfigs'])
    invokeMock.mockClear()
    await saveLocalConfig(localConfigStore)
    const written = JSON.parse(invokeMock.mock.calls.find(([cmd]) => cmd === 'save_local_config')![1].configJson as string)
    expect(written.extraTopLevel).toEqual({ kept: 1 })
    expect('rememberedPassword' in written.auth).toBe(false)
  })
})

describe('saving', () => {
  beforeEach(() => invokeMock.mockReset())

  it('reports whether the write succeeded and never rejects', async () => {
    invokeMock.mockResolvedValue(null)
    await expect(saveLocalConfig(localConfigStore)).resolves.toBe(true)
    invokeMock.mockImplementation(() => Promise.reject('disk full'))
    await expect(saveLocalConfig(localConfigStore)).resolves.toBe(false)
  })

  it('coalesces saves so the newest state is written last', async () => {
    const writes: string[] = []
    let release!: () => void
    invokeMock.mockImplementation((cmd: string, args: { configJson: string }) => {
      if (cmd !== 'save_local_config') return Promise.resolve(null)
      writes.push(JSON.parse(args.configJson).settings.lastOutputPath)
      if (writes.length === 1) return new Promise((resolve) => (release = () => resolve(null)))
      return Promise.resolve(null)
    })
    localConfigStore.settings.lastOutputPath = 'a'
    const first = saveLocalConfig(localConfigStore)
    localConfigStore.settings.lastOutputPath = 'b'
    const second = saveLocalConfig(localConfigStore)
    localConfigStore.settings.lastOutputPath = 'c'
    const third = saveLocalConfig(localConfigStore)
    release()
    expect(await Promise.all([first, second, third])).toEqual([true, true, true])
    expect(writes).toEqual(['a', 'c'])
  })
})

describe('source modes and active entries', () => {
  it.each([
    ['llm', 'local', 'cloud_api'],
    ['llm', 'vendor_cloud', 'vendor_cloud'],
    ['tts', 'nonsense', 'local'],
    ['asr', 'cloud_api', 'cloud_api'],
  ])('%s asked for %s gets %s', (capability, requested, expected) => {
    expect(resolveCapabilitySourceMode(capability, requested)).toBe(expected)
  })

  const entry = (id: string, enabled?: boolean) => ({ id, name: id, provider: '', apiKey: '', baseUrl: '', enabled }) as CustomModelConfig
  it.each([
    ['the named entry without an enabled flag', [entry('a'), entry('b', true)], 'a', 'a'],
    ['the first enabled when the named one is disabled', [entry('a', false), entry('b'), entry('c', true)], 'a', 'c'],
    ['none without an enabled entry', [entry('a', false), entry('b')], 'a', undefined],
    ['none for a missing list', undefined, 'a', undefined],
  ])('picks %s', (_name, list, activeId, expected) => {
    expect(pickActiveModelConfig(list as CustomModelConfig[] | undefined, activeId)?.id).toBe(expected)
  })
})

describe('addresses and headers', () => {
  it.each([
    ['https://api.example.com/v1/', 'custom', 'https://api.example.com/v1'],
    ['https://dashscope.aliyuncs.com/api/v1/services/audio/asr/transcription', 'DashScope', 'https://dashscope.aliyuncs.com'],
    ['httpsttps://x.example.com/a/', 'custom', 'https://x.example.com/a'],
    ['HttpsTtps://dashscope.aliyuncs.com/api/v1/tasks', '', 'https://dashscope.aliyuncs.com'],
    ['dashscope-host/api/compatible-mode/v1/', 'aliyun', 'dashscope-host'],
    ['   ', 'custom', ''],
    [undefined, 'custom', ''],
  ])('normalizeProviderBaseUrl(%s, %s) = %s', (url, provider, expected) => {
    expect(normalizeProviderBaseUrl(url, provider)).toBe(expected)
  })

  it('keeps a capitalised api segment and strips it for the origin', () => {
    const base = computeApiBaseUrl('https://server.example.com/API/')
    expect(base).toBe('https://server.example.com/API')
    expect(computeApiOrigin(base)).toBe('https://server.example.com')
    expect(computeApiBaseUrl('http://127.0.0.1:8787')).toBe('http://127.0.0.1:8787/api')
  })

  it.each([
    ['http://127.0.0.1:40123', 'http://127.0.0.1:40123/api', 'http://127.0.0.1:40123'],
    ['https://server.example.com/API/', 'https://server.example.com/API', 'https://server.example.com'],
    ['', '/api', ''],
  ])('takes the server address %j that the shell hands over at load', async (handed, base, origin) => {
    vi.resetModules()
    const shell = window as { __VORLANE_SHELL__?: unknown }
    shell.__VORLANE_SHELL__ = { info: { apiBaseUrl: handed } }
    try {
      const fresh = await import('./localConfig')
      expect([fresh.apiBaseUrl, fresh.apiOrigin, fresh.serverOrigin]).toEqual([base, origin, origin])
    } finally {
      delete shell.__VORLANE_SHELL__
    }
  })

  it('sends the bearer header only with a token', () => {
    localConfigStore.auth.token = ''
    expect(authHeaders()).toEqual({})
    expect(jsonAuthHeaders()).toEqual({ 'Content-Type': 'application/json' })
    localConfigStore.auth.token = 'tok'
    expect(jsonAuthHeaders()).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok' })
    localConfigStore.auth.token = ''
  })

  it('makes task ids of kind, time and a random part', () => {
    expect(makeTaskId('llm')).toMatch(/^llm:\d{13}:[0-9a-z]{0,6}$/)
  })
})
