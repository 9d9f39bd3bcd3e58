import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/bridge/facilities', () => ({ dialog: { open: vi.fn(), save: vi.fn() }, fs: { readTextFile: vi.fn(), writeTextFile: vi.fn() } }))
vi.mock('element-plus', async (original) => ({
  ...(await original<typeof import('element-plus')>()),
  ElMessage: Object.assign(vi.fn(), { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }),
  ElMessageBox: { prompt: vi.fn(), confirm: vi.fn(async () => true) },
}))

import { ElMessage, ElMessageBox } from 'element-plus'
import { dialog, fs } from '@/bridge/facilities'
import { newTemplateStudioState, useTemplatePresetLibrary } from './useTemplatePresetLibrary'
import type { StudioFileStore } from './studioCatalog'

const files = new Map<string, string>()
const store: StudioFileStore = { path: (name) => name, exists: async (name) => files.has(name), read: async (name) => files.get(name)!, write: async (name, text) => void files.set(name, text) }
const PRESETS = 'one-sentence-video/template-presets/presets.json'

beforeEach(() => {
  files.clear()
  vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ data: [] }))))
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.clearAllMocks()
  localStorage.clear()
})

describe('template preset library', () => {
  it('migrates the mirror into presets.json, saves a new local preset first and overwrites it on the next save', async () => {
    localStorage.setItem('one-sentence-video-template-presets-v1', JSON.stringify([{ id: 'old', name: '旧预设', templateId: 'tech_glass' }]))
    const library = useTemplatePresetLibrary(store)
    await library.load()
    expect(JSON.parse(files.get(PRESETS)!).presets.map((preset: { id: string }) => preset.id)).toEqual(['old'])
    expect(library.state.canManageOfficial).toBe(false)

    vi.mocked(ElMessageBox.prompt).mockResolvedValue({ value: ' 我的访谈 ', action: 'confirm' } as never)
    await library.save('local')
    expect(library.state.local.map((preset) => preset.name)).toEqual(['我的访谈', '旧预设'])
    expect(library.state.local[0].id).toMatch(/^local-template-[0-9a-z]+-[0-9a-f]{6}$/)
    expect(ElMessage.success).toHaveBeenLastCalledWith('已保存「我的访谈」到本地模板')
    library.patchLayer({ layerId: library.state.document.layers[0].id, patch: { visible: false } })
    await library.save('local')
    expect(ElMessageBox.prompt).toHaveBeenCalledTimes(1)
    expect(ElMessage.success).toHaveBeenLastCalledWith('已保存「我的访谈」到本地')
    const stored = JSON.parse(files.get(PRESETS)!)
    expect(stored.presets[0].templateDocument.layers[0].visible).toBe(false)
  })

  it('opens the official preset of its template once; a later visit with the kept state finds the edited template as it was', async () => {
    const official = [{ id: 'official-1', name: '官网访谈', templateId: 'ai_beginner_interview', templateComponents: [], source: 'official' }]
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ data: official }))))
    const kept = newTemplateStudioState()
    const first = useTemplatePresetLibrary(store, kept)
    await first.load()
    expect(kept.editingId).toBe('official-1')
    first.showSystemTemplate('tech_glass')
    first.patchLayer({ layerId: kept.document.layers[0].id, patch: { visible: false } })
    const again = useTemplatePresetLibrary(store, kept)
    await again.load()
    expect(kept.templateId).toBe('tech_glass')
    expect(kept.editingId).toBeNull()
    expect(kept.document.layers[0].visible).toBe(false)
  })

  it('imports at most 12, replacing same-named presets and taking the file default', async () => {
    const library = useTemplatePresetLibrary(store)
    await library.load()
    library.state.local = [{ ...library.state.local[0], id: 'mine', name: 'P0', templateId: 'tech_glass', templateComponents: [], templateEditor: {} as never, createdAt: '', updatedAt: '', source: 'local' }]
    const presets = Array.from({ length: 15 }, (_, n) => ({ id: `p${n}`, name: `P${n}`, templateId: n === 0 ? 'nope' : 'tech_glass' }))
    vi.mocked(dialog.open).mockResolvedValue('/in.json')
    vi.mocked(fs.readTextFile).mockResolvedValue(JSON.stringify({ defaultPresetId: 'p3', presets }))
    await library.importPresets()
    expect(library.state.local).toHaveLength(12)
    expect(library.state.local.some((preset) => preset.id === 'mine')).toBe(false)
    expect(library.state.local[0]).toMatchObject({ id: 'p0', templateId: 'ai_beginner_interview' })
    expect(library.state.defaultPresetId).toBe('p3')
    expect(localStorage.getItem('one-sentence-video-default-template-preset-v1')).toBe('p3')

    vi.mocked(fs.readTextFile).mockResolvedValue('{not json')
    await library.importPresets()
    expect(ElMessage.error).toHaveBeenLastCalledWith('导入失败，请检查 JSON 文件')
  })
})
