import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { insertTextPreset } from '@/one-sentence/editing/insertions'
import { toggleTrackState } from '@/one-sentence/editing/timeline'
import { EXPORT_PRESETS, exportSettings } from '@/one-sentence/export/exportFlow'
import { useOneSentenceStudio } from './useOneSentenceStudio'
import { useStudioExport } from './useStudioExport'

afterEach(() => {
  resetBridge()
  toasts.length = 0
  localStorage.clear()
})

const music = () => ref({ addBgm: false, source: 'system', selected: '', bgmVolume: 30, originalVolume: 100 })
const settings = (canvas: Record<string, unknown>) => exportSettings(EXPORT_PRESETS.find((preset) => preset.id === '720p-fast')!, canvas as never, '/out/a.mp4')

/** The composition the export saved as its project (the render is refused, so the export stops there). */
function exportBridge() {
  answer((cmd) => {
    if (cmd === 'save_one_sentence_vezozevudav_project') return { projectDir: '/p', indexPath: '/p/index.html' }
    if (cmd === 'render_one_sentence_vezozevudav_project') throw new Error('render refused in this test')
    return null
  })
  return () => JSON.parse(String(callsOf('save_one_sentence_vezozevudav_project').at(-1)!.args.compositionJson))
}

describe('the export of the studio page', () => {
  it('exports the edited composition of the session, not a fresh one built from the plan', async () => {
    const saved = exportBridge()
    const studio = useOneSentenceStudio()
    studio.brief.length = 8
    expect(await studio.generatePreview()).toBe(true)
    const session = studio.editor
    // A text added from the timeline, then moved and retyped in the inspector, and a hidden track.
    const added = insertTextPreset(session.composition.value!, { preset: { name: '标题', content: '原文', rect: { x: 100, y: 100, width: 400, height: 120, unit: 'px' } }, start: 1 })
    if (!added.ok) throw new Error(added.message)
    session.commit(added.composition)
    expect(session.patchLayer(added.layerId!, { rect: { x: 300, y: 500, width: 400, height: 120, unit: 'px' }, content: '改过的文字' }).ok).toBe(true)
    const hidden = insertTextPreset(session.composition.value!, { preset: { name: '隐藏', content: '看不见' }, start: 1, track: 'text_timeline_track_2' })
    if (!hidden.ok) throw new Error(hidden.message)
    session.commit(toggleTrackState(hidden.composition, hidden.trackId!, 'visible'))
    const edited = session.composition.value!

    const exporter = useStudioExport(studio, music(), ref([]))
    expect(await exporter.run(settings(edited.canvas))).toBe(false)
    const sent = saved()
    const layer = sent.timelineLayers.find((entry: any) => entry.id === added.layerId)
    expect(layer).toMatchObject({ content: '改过的文字', resolvedText: '改过的文字', rect: { x: 300, y: 500 } })
    expect(sent.timelineLayers.some((entry: any) => entry.id === hidden.layerId)).toBe(false)
    expect(sent.id).toBe(edited.id)
    expect(sent.duration).toBeGreaterThanOrEqual(layer.end)
    // The session keeps its composition, untouched by what the export added.
    expect(session.composition.value).toBe(edited)
    expect(edited.timelineLayers.some((entry) => entry.id === hidden.layerId)).toBe(true)
    expect(toasts).toContain('error:导出失败：render refused in this test')
  })

  it('does not count the template layers of a hidden track as missing, but still a template layer that is gone', async () => {
    const saved = exportBridge()
    const studio = useOneSentenceStudio()
    studio.brief.length = 8
    expect(await studio.generatePreview()).toBe(true)
    const session = studio.editor
    const templateLayer = session.composition.value!.timelineLayers.find((layer) => layer.id.startsWith('template_'))!
    expect(studio.appliedTemplateDocument()?.layers.some((layer) => `template_${layer.id}` === templateLayer.id)).toBe(true)
    const track = String(templateLayer.trackId)
    session.commit(toggleTrackState(session.composition.value!, track, 'visible'))
    const exporter = useStudioExport(studio, music(), ref([]))
    expect(await exporter.run(settings(session.composition.value!.canvas))).toBe(false)
    expect(toasts).toContain('error:导出失败：render refused in this test')
    expect(saved().timelineLayers.some((layer: any) => layer.id === templateLayer.id)).toBe(false)

    // With the track shown again and the layer deleted, the check still stops the export.
    session.commit(toggleTrackState(session.composition.value!, track, 'visible'))
    session.commit({ ...session.composition.value!, timelineLayers: session.composition.value!.timelineLayers.filter((layer) => layer.id !== templateLayer.id) })
    const saves = callsOf('save_one_sentence_vezozevudav_project').length
    expect(await exporter.run(settings(session.composition.value!.canvas))).toBe(false)
    expect(exporter.dialogState.error).toMatch(/^导出前检查发现 \d+ 项问题$/)
    expect(callsOf('save_one_sentence_vezozevudav_project')).toHaveLength(saves)
  })

  it('builds the composition from the plan when nothing is being edited, and keeps it as the session\'s', async () => {
    const saved = exportBridge()
    const studio = useOneSentenceStudio()
    studio.brief.length = 8
    expect(studio.editor.composition.value).toBeNull()
    const exporter = useStudioExport(studio, music(), ref([]))
    await exporter.run(settings({ width: 1920, height: 1080 }))
    const built = studio.editor.composition.value
    expect(built).not.toBeNull()
    expect(saved().id).toBe(built!.id)
  })

  it('renders the scene only while the page has its dynamic effects preview', async () => {
    exportBridge()
    const studio = useOneSentenceStudio()
    const exporter = useStudioExport(studio, music(), ref([]))
    expect(exporter.context.dynamicEffectsPreview()).toBe(false)
    expect(await studio.generatePreview()).toBe(true)
    expect(exporter.context.dynamicEffectsPreview()).toBe(true)
  })
})
