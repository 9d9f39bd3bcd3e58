import { describe, expect, it } from 'vitest'
import { convertLegacyPersonBorder, displayedEffects, filterSettings, isPersonObject, personOutlineSettings, rectangleOutline } from './imageEffects'

describe('image effects', () => {
  it('shows the preview effects before the slot effects', () => {
    expect(displayedEffects({ previewEffects: { blur: 3 }, slotEffects: { blur: 9 } })).toEqual({ blur: 3 })
    expect(displayedEffects({ previewEffects: {}, slotEffects: { blur: 9, type: 'Image' } })).toEqual({ blur: 9 })
    expect(displayedEffects({})).toEqual({})
  })

  it.each([
    [{ blur: 40, brightness: 0.6 }, { blur: 0.4, brightness: expect.closeTo(-0.4, 9) }],
    [{ blur: 250 }, { blur: 1, brightness: null }],
    [{ brightness: 1.0005 }, { blur: null, brightness: null }],
    [{ brightness: 3 }, { blur: null, brightness: 1 }],
    [{ blur: 0 }, { blur: null, brightness: null }],
  ])('filters of %j are %j', (effects, expected) => {
    expect(filterSettings(effects)).toEqual(expected)
  })

  it('outlines plain pictures along the rectangle, dashed when asked', () => {
    expect(rectangleOutline({ strokeWidth: 5, strokeStyle: 'dashed', shadowBlur: 9 })).toEqual({
      stroke: '#ffffff',
      strokeWidth: 5,
      strokeDashArray: [10, 7.5],
      shadow: { color: 'rgba(0,0,0,0.35)', blur: 9, offsetX: 0, offsetY: 3 },
    })
    expect(rectangleOutline({ strokeWidth: 2, strokeStyle: 'dashed' }).strokeDashArray).toEqual([6, 4])
    expect(rectangleOutline({})).toEqual({ stroke: null, strokeWidth: 0, strokeDashArray: null, shadow: null })
  })

  it('recognises person images by slot, source or preset', () => {
    expect(isPersonObject({ sourceSlot: 'personCutout' })).toBe(true)
    expect(isPersonObject({ processingPreset: 'personGlow' })).toBe(true)
    expect(isPersonObject({ slotId: 'productImage', processingPreset: 'none' })).toBe(false)
    expect(personOutlineSettings({ strokeWidth: 7.6, shadowBlur: -3 })).toMatchObject({ strokeWidth: 8, shadowBlur: 0, strokeColor: '#ffffff', shadowColor: 'rgba(0,0,0,0.38)' })
  })
})

describe('legacy person border', () => {
  it('turns a disabled border into no outline and keeps the own preset', () => {
    const design = {
      config: { personBorderEnabled: false, personBorderWidth: 12 },
      objects: [
        { type: 'Image', name: '人物图', processingPreset: 'none', slotEffects: { blur: 2 } },
        { type: 'Image', name: '人物二' },
        { type: 'Rect', name: '人物框' },
      ],
    }
    convertLegacyPersonBorder(design)
    const [first, second, rect] = design.objects as Record<string, unknown>[]
    expect(first).toMatchObject({ slotId: 'personCutout', sourceSlot: 'personCutout', processingPreset: 'none' })
    expect(first.slotEffects).toEqual({ blur: 2, strokeColor: '#ffffff', strokeWidth: 0, strokeStyle: 'solid', shadowBlur: 0, shadowColor: 'rgba(0,0,0,0.35)' })
    expect(first.previewEffects).toEqual(first.slotEffects)
    expect(second.processingPreset).toBe('personCutout')
    expect(rect.slotId).toBeUndefined()
  })

  it('gives enabled borders the white outline preset, also inside groups, and leaves other images', () => {
    const design = {
      personBorderWidth: 6.4,
      personBorderStyle: 'DASHED',
      personBorderColor: '#ff0',
      objects: [
        { type: 'Group', objects: [{ type: 'Image', id: 'Person-1' }] },
        { type: 'Image', name: 'logo', slotId: 'productImage' },
      ],
    }
    convertLegacyPersonBorder(design)
    const inner = (design.objects[0].objects as Record<string, unknown>[])[0]
    expect(inner).toMatchObject({ processingPreset: 'whiteStrokeShadow', slotEffects: { strokeWidth: 6, strokeStyle: 'dashed', strokeColor: '#ff0', shadowBlur: 18 } })
    expect(design.objects[1]).toEqual({ type: 'Image', name: 'logo', slotId: 'productImage' })
  })

  it('leaves designs without the old settings unchanged', () => {
    const design = { objects: [{ type: 'Image', name: '人物' }] }
    expect(convertLegacyPersonBorder(structuredClone(design))).toEqual(design)
  })
})
