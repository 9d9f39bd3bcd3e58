import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  return { ...actual, ElMessage: Object.assign(() => undefined, { info() {}, error() {}, success() {}, warning() {} }) }
})

import { answer, resetBridge } from '@/testing/fakeBridge'
import { insertTextPreset } from '@/one-sentence/editing/insertions'
import { useOneSentenceStudio } from './useOneSentenceStudio'

afterEach(() => {
  resetBridge()
  localStorage.clear()
})

describe('a plan restored from the history', () => {
  it('comes back with its platform, canvas and added text layers, not those of the page now', async () => {
    answer((cmd) => (cmd === 'save_one_sentence_vezozevudav_project' ? { projectDir: '/p', indexPath: '/p/index.html' } : null))
    const studio = useOneSentenceStudio()
    studio.brief.platform = 'douyin'
    studio.brief.length = 8
    expect(await studio.generatePreview()).toBe(true)
    expect(studio.composition.value!.canvas).toMatchObject({ width: 1080, height: 1920 })
    const added = insertTextPreset(studio.composition.value!, { preset: { name: '标题', content: '竖屏标题', textRenderMode: 'native', textLayerKind: 'ordinary' }, start: 1 })
    if (!added.ok) throw new Error(added.message)
    studio.editor.commit(added.composition)
    // The preview refresh after the edit stores the plan.
    expect(await studio.showEditedPreview(studio.composition.value!, '<html></html>')).toBe(true)
    const entry = studio.planHistory.value[0]
    expect(entry.platform).toBe('douyin')
    expect(entry.textLayers.map((layer: { content: string }) => layer.content)).toEqual(['竖屏标题'])
    // The stored copy leaves the snapshots out; they are built again on restore.
    expect(entry.textLayers[0].textLayerSnapshot).toBeUndefined()

    // The page moves on: another platform and another text.
    studio.brief.platform = 'bilibili'
    const other = insertTextPreset(studio.composition.value!, { preset: { name: '别的', content: '后来的字' }, start: 2 })
    if (!other.ok) throw new Error(other.message)
    studio.editor.commit(other.composition)

    studio.restorePlan(entry)
    expect(studio.brief.platform).toBe('douyin')
    const restored = studio.composition.value!
    expect(restored.canvas).toMatchObject({ width: 1080, height: 1920 })
    const texts = restored.timelineLayers.filter((layer) => layer.type === 'text' && !layer.id.startsWith('template_'))
    expect(texts.map((layer) => layer.content)).toEqual(['竖屏标题'])
    expect(texts[0].textLayerSnapshot).toMatchObject({ resolvedText: '竖屏标题' })
  })
})
