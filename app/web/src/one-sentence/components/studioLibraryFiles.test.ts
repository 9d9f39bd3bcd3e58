import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { answer, callsOf, resetBridge, setShellAvailable } from '@/testing/fakeBridge'
import { COMPONENTS_MIRROR_KEY, loadLocalComponents, loadLocalPresets, persistLocalPresets, PRESETS_MIRROR_KEY, saveLocalComponents, studioLibraryFiles } from './studioCatalog'
import { normalizeTemplatePresets } from './templatePresets'

afterEach(() => {
  resetBridge()
  localStorage.clear()
})

const mirrored = { id: 'green', name: '绿色卡片', kind: 'shot_card', source: 'local', elements: [{ id: 'g', kind: 'shape', x: 0, y: 0, width: 10, height: 10 }] }

/** A data folder of two files, as the back end's library commands keep it. */
function dataFolder() {
  const files = new Map<string, string>()
  answer((cmd, args) => {
    const path = `/data/${args.library}.json`
    if (cmd === 'read_one_sentence_studio_library_local') return { path, exists: files.has(path), text: files.get(path) ?? null }
    if (cmd === 'write_one_sentence_studio_library_local') {
      files.set(path, String(args.text))
      return { path }
    }
    return null
  })
  return files
}

describe('the studio libraries in the data folder', () => {
  it('moves the components kept in local storage into the file once, then reads the file', async () => {
    const files = dataFolder()
    localStorage.setItem(COMPONENTS_MIRROR_KEY, JSON.stringify([mirrored]))
    const store = studioLibraryFiles()!
    const first = await loadLocalComponents(store)
    expect(first).toMatchObject({ migrated: true, filePath: '/data/components.json' })
    expect(JSON.parse(files.get('/data/components.json')!)).toMatchObject({ schema: 'one-sentence-video-component-templates', version: 1, components: [{ id: 'green', source: 'local' }] })

    // The file holds the list from now on: what the mirror says no longer counts.
    localStorage.setItem(COMPONENTS_MIRROR_KEY, JSON.stringify([]))
    const second = await loadLocalComponents(store)
    expect(second.migrated).toBe(false)
    expect(second.components.map((component) => component.id)).toEqual(['green'])
    expect(callsOf('write_one_sentence_studio_library_local')).toHaveLength(1)

    const written = await saveLocalComponents([], store)
    expect(written).toEqual({ persisted: true, fallbackToLocalStorage: false, error: '' })
    expect(JSON.parse(files.get('/data/components.json')!).components).toEqual([])
  })

  it('keeps the presets and the default preset in their file', async () => {
    const files = dataFolder()
    const presets = normalizeTemplatePresets([{ id: 'p1', name: '我的模板', templateId: 'tech_glass' }])
    localStorage.setItem(PRESETS_MIRROR_KEY, JSON.stringify(presets))
    const store = studioLibraryFiles()!
    expect(await loadLocalPresets(store)).toMatchObject({ presets: [{ id: 'p1' }] })
    expect(JSON.parse(files.get('/data/presets.json')!)).toMatchObject({ schema: 'one-sentence-video-template-presets', presets: [{ id: 'p1' }] })
    await persistLocalPresets(presets, 'p1', store)
    localStorage.clear()
    expect(await loadLocalPresets(store)).toMatchObject({ presets: [{ id: 'p1' }], defaultPresetId: 'p1' })
  })

  it('has no files outside the desktop shell', () => {
    setShellAvailable(false)
    expect(studioLibraryFiles()).toBeUndefined()
  })
})
