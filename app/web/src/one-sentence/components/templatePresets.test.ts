import { describe, expect, it } from 'vitest'
import { editLayerTiming, mergeImportedPresets, normalizeTemplateEditor, normalizeTemplatePresets, presetStoreText } from './templatePresets'

describe('template presets', () => {
  it('keeps 12 of 15 imported presets and maps an unknown template onto the interview template', () => {
    const file = presetStoreText(
      Array.from({ length: 15 }, (_, index) => ({ id: `p${index}`, name: `预设 ${index}`, templateId: index === 0 ? 'nope' : 'tech_glass', templateComponents: ['进度线', 'bogus', '标题包装'] })) as never,
      'p1',
    )
    const imported = normalizeTemplatePresets(file)
    expect(imported).toHaveLength(12)
    expect(imported[0].templateId).toBe('ai_beginner_interview')
    expect(imported[1].templateComponents).toEqual(['标题包装', '进度线'])
    expect(normalizeTemplatePresets({ name: 'x', templateComponents: [] })[0].templateComponents.length).toBeGreaterThan(0)
  })

  it('clamps layout settings and colours', () => {
    expect(normalizeTemplateEditor({ subtitleScale: 200, highlightColor: 'blue', subtitleColor: '#abcdef', hudTopOffset: 'x' })).toMatchObject({ subtitleScale: 135, highlightColor: '#45A3FF', subtitleColor: '#ABCDEF', hudTopOffset: 0 })
  })

  it('drops presets whose name is blank and refuses oversized files', () => {
    expect(normalizeTemplatePresets([{ name: '  ' }, { name: 'ok' }]).map((preset) => preset.name)).toEqual(['ok'])
    expect(() => normalizeTemplatePresets(' '.repeat(8 * 1024 * 1024 + 1))).toThrow('模板预设文件过大')
  })

  it('replaces a preset named like an imported one and takes the file default when it is imported', () => {
    const [old, other] = normalizeTemplatePresets([{ id: 'a', name: '同名' }, { id: 'b', name: '其他' }])
    const imported = normalizeTemplatePresets([{ id: 'c', name: '同名' }])
    const merged = mergeImportedPresets([old, other], imported, 'c')
    expect(merged.presets.map((preset) => preset.id)).toEqual(['c', 'b'])
    expect(merged.defaultPresetId).toBe('c')
    expect(mergeImportedPresets([], imported, 'b').defaultPresetId).toBeUndefined()
  })

  it('moves the start when an edit puts the end before it', () => {
    expect(editLayerTiming({ start: 3, end: 6 }, { end: 1 })).toEqual({ start: 0.5, end: 1 })
    expect(editLayerTiming({ start: 0, end: 2 }, { start: 4 })).toEqual({ start: 4, end: 4.5 })
    expect(editLayerTiming({ start: 3, end: 6 }, { end: 0.2 })).toEqual({ start: 0, end: 0.2 })
  })
})
