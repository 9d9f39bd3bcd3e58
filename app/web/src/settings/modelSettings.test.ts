import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { defaultLocalConfig, localConfigStore, saveLocalConfig, type CustomModelConfig } from '@/config/localConfig'
import { resetBridge } from '@/testing/fakeBridge'
import {
  applyLocalModelRoot, applyModelSettings, catalogueEntryLabel, initialWorkingModes, joinModelPath, localNotReadyMessage, markCurrent,
  newEntry, nextCatalogue, probeSummary, saveDialogEntry,
} from './modelSettings'

beforeEach(async () => {
  resetBridge()
  await saveLocalConfig(defaultLocalConfig())
})

const lists = (over: Partial<Record<'llm' | 'tts' | 'avatar' | 'asr', CustomModelConfig[]>> = {}) => ({
  llm: [], tts: [], avatar: [], asr: [], ...over,
})
const entry = (id: string, over: Record<string, unknown> = {}) =>
  ({ id, name: id, provider: 'custom', apiKey: 'k', baseUrl: 'https://b.example', enabled: false, ...over }) as CustomModelConfig

describe('local model root', () => {
  it.each([
    [['D:\\models\\', 'tts'], 'D:\\models/tts'],
    [[' /m/ ', '', 'wav2lip', 'checkpoints'], '/m/wav2lip/checkpoints'],
    [['', ' '], ''],
  ])('joinModelPath(%j) = %s', (parts, expected) => {
    expect(joinModelPath(...parts)).toBe(expected)
  })

  it('derives the local paths, and clearing keeps them', () => {
    applyLocalModelRoot(localConfigStore, 'D:/m')
    const model = localConfigStore.modelSettings
    expect([model.tts.localPath, model.tts.localConfigPath, model.avatar.modelPath, model.asr.localPath]).toEqual([
      'D:/m/tts', 'D:/m/tts/config.yaml', 'D:/m/wav2lip/checkpoints/wav2lip_gan.pth', 'D:/m/asr',
    ])
    applyLocalModelRoot(localConfigStore, '  ')
    expect(model.local.rootDir).toBe('')
    expect(model.tts.localPath).toBe('D:/m/tts')
  })
})

describe('opening', () => {
  it('shows vendor cloud everywhere by default, and a stored llm "local" as custom API', () => {
    expect(initialWorkingModes(localConfigStore)).toEqual({ llm: 'vendor_cloud', tts: 'vendor_cloud', avatar: 'vendor_cloud', asr: 'vendor_cloud' })
    localConfigStore.modelSettings.llm.sourceMode = 'local'
    expect(initialWorkingModes(localConfigStore).llm).toBe('cloud_api')
  })
})

describe('dialogs and rows', () => {
  it('fills the name and preset address of a new LLM entry, and keeps an empty custom address', () => {
    const volc = saveDialogEntry('llm', [], { ...newEntry('llm', 1), provider: 'volcengine' })
    expect(volc.list[0]).toMatchObject({ id: '1', name: '火山引擎', baseUrl: 'https://ark.cn-beijing.volces.com/api/v3' })
    expect(volc.toast).toBe('LLM 配置已添加')
    const custom = saveDialogEntry('llm', volc.list, { ...newEntry('llm', 2) })
    expect(custom.list[1]).toMatchObject({ name: '自定义', baseUrl: '' })
    const edited = saveDialogEntry('llm', custom.list, { ...custom.list[0], name: 'renamed' })
    expect(edited.toast).toBe('LLM 配置已更新')
    expect(edited.list.map((item) => item.name)).toEqual(['renamed', '自定义'])
  })

  it('keeps only the origin of a DashScope task address', () => {
    const saved = saveDialogEntry('asr', [], { ...newEntry('asr', 1), baseUrl: 'https://dashscope.aliyuncs.com/api/v1/tasks/abc' })
    expect(saved.list[0].baseUrl).toBe('https://dashscope.aliyuncs.com')
  })

  it('marks exactly one row current', () => {
    expect(markCurrent([entry('a', { enabled: true }), entry('b'), entry('c')], 'b').map((item) => item.enabled)).toEqual([false, true, false])
  })
})

describe('saving', () => {
  it('stores the mode and id of an active entry without a key but leaves the llm record', () => {
    const before = { ...localConfigStore.modelSettings.llm }
    localConfigStore.modelSettings.llm.activeConfigId = 'a'
    applyModelSettings(localConfigStore, { llm: 'cloud_api', tts: 'vendor_cloud', avatar: 'vendor_cloud', asr: 'vendor_cloud' },
      lists({ llm: [entry('a', { apiKey: ' ', enabled: true })] }))
    const llm = localConfigStore.modelSettings.llm
    expect(llm.sourceMode).toBe('cloud_api')
    expect(llm.activeConfigId).toBe('a')
    expect({ ...llm, sourceMode: before.sourceMode, activeConfigId: '' }).toEqual(before)
  })

  it('picks the first enabled entry when no id is stored, and empties the id when none qualifies', () => {
    applyModelSettings(localConfigStore, { llm: 'cloud_api', tts: 'cloud_api', avatar: 'local', asr: 'local' },
      lists({ llm: [entry('a'), entry('b', { enabled: true }), entry('c', { enabled: true })], tts: [entry('t')] }))
    const model = localConfigStore.modelSettings
    expect(model.llm.activeConfigId).toBe('b')
    expect(model.llm).toMatchObject({ mode: 'cloud', apiKey: 'k', baseUrl: 'https://b.example', timeoutSeconds: 120 })
    expect(model.tts.activeConfigId).toBe('')
    expect(model.mode).toBe('cloud_api')
    expect(model.local.enabled).toBe(true)
    expect(model.custom.llmConfigs).toHaveLength(3)
  })

  it('copies an active avatar entry without key conditions', () => {
    applyModelSettings(localConfigStore, { llm: 'vendor_cloud', tts: 'vendor_cloud', avatar: 'cloud_api', asr: 'vendor_cloud' },
      lists({ avatar: [entry('v', { provider: 'runninghub', apiKey: '', enabled: true, fps: 30 })] }))
    expect(localConfigStore.modelSettings.avatar).toMatchObject({ mode: 'cloud', provider: 'runninghub', fps: 30, activeConfigId: 'v' })
    expect(localConfigStore.modelSettings.local.enabled).toBe(false)
  })
})

describe('probe texts', () => {
  const probe = (over: Record<string, unknown> = {}) => ({
    root: '/m', exists: true, ready: false, readyCount: 1, total: 3,
    slots: [{ key: 'tts', dir: '/m/tts', exists: true, missing: ['config.yaml'], ready: false }], ...over,
  })
  it('summarises and names the slot that is not ready', () => {
    expect(probeSummary(probe({ root: '' }))).toBe('未设置本地模型目录，本地模型暂不可用。')
    expect(probeSummary(probe({ exists: false }))).toBe('目录不存在：/m')
    expect(probeSummary(probe())).toBe('已就绪 1 / 3 项')
    expect(localNotReadyMessage('tts', probe())).toBe('「语音合成」的本地模型尚未就绪（目录：/m/tts）。')
    expect(localNotReadyMessage('asr', probe())).toBe('「语音识别」尚未配置本地模型目录。')
    expect(localNotReadyMessage('asr', null)).toBe('「语音识别」尚未配置本地模型目录。')
  })
})

describe('model catalogue', () => {
  const before = { llm: ['kept'], tts: [], avatar: [], asr: [] }
  it.each([
    ['an unsuccessful status empties it', false, null, { llm: [], tts: [], avatar: [], asr: [] }],
    ['success replaces every list', true, { success: true, llm: [{ id: 'a' }], tts: [{ id: 'b' }] }, { llm: [{ id: 'a' }], tts: [{ id: 'b' }], avatar: [], asr: [] }],
    ['success false leaves it', true, { success: false, llm: [{ id: 'x' }] }, before],
    ['a reply that is not an object leaves it', true, [1, 2], before],
    ['a list that is not a list becomes empty', true, { success: true, llm: 'x', asr: [1] }, { llm: [], tts: [], avatar: [], asr: [1] }],
  ])('%s', (_what, ok, body, expected) => {
    expect(nextCatalogue(before, ok as boolean, body)).toEqual(expected)
  })

  it.each([
    [{ id: 'tts-standard', name: '标准语音合成' }, '标准语音合成'],
    [{ id: 'only-id' }, 'only-id'],
    [{ name: '  ', model: 'gpt' }, 'gpt'],
    ['plain text', 'plain text'],
    [42, ''],
    [null, ''],
  ])('entry %o is shown as %s', (entry, label) => {
    expect(catalogueEntryLabel(entry)).toBe(label)
  })
})
