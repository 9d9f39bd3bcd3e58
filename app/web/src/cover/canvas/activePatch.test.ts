import { describe, expect, it } from 'vitest'
import { blurredBackgroundBinding, fillColours, fillValue, geometryPatch, personSlotBinding, resolveFill } from './activePatch'
import { History } from './history'

const plainImage = { slotId: '', sourceSlot: '', processingPreset: '', slotEffects: {} }

describe('updateActive slot rules', () => {
  it('binds a plain image named as person slot with the person defaults', () => {
    expect(personSlotBinding({ slotId: 'personCutout' }, plainImage)).toMatchObject({
      slotId: 'personCutout',
      sourceSlot: 'personCutout',
      processingPreset: 'personCutout',
      slotFit: 'contain',
      slotAnchor: 'bottom-center',
      slotEffects: { strokeWidth: 0, shadowBlur: 0, shadowColor: 'rgba(0,0,0,0)' },
    })
  })

  it('gives the glow preset its outline and glow', () => {
    expect(personSlotBinding({ processingPreset: 'personGlow' }, plainImage)?.slotEffects).toMatchObject({ strokeWidth: 8, shadowBlur: 24 })
  })

  it('brings a preset outline back when an old zero survives, but not when the patch sets it', () => {
    const person = { ...plainImage, slotId: 'personCutout', processingPreset: 'whiteStrokeShadow', slotEffects: { strokeWidth: 0 } }
    expect(personSlotBinding({ slotFit: 'cover' }, person)).toMatchObject({ slotFit: 'cover', slotEffects: { strokeWidth: 8 } })
    expect(personSlotBinding({ slotEffects: { strokeWidth: 0 } }, person)?.slotEffects.strokeWidth).toBe(0)
    expect(personSlotBinding({ slotEffects: { strokeWidth: 3 } }, person)?.slotEffects.strokeWidth).toBe(3)
  })

  it('leaves other objects alone', () => {
    expect(personSlotBinding({ fill: '#fff' }, { slotId: 'title' })).toBeNull()
    expect(blurredBackgroundBinding({ fill: '#fff' }, { slotId: 'videoFrame' })).toBeNull()
  })

  it('binds the blurred background and replaces non-positive effects by the defaults', () => {
    expect(blurredBackgroundBinding({ slotId: 'videoFrameBlur', slotEffects: { blur: 0, brightness: 0.5, scale: -1 } }, plainImage)).toEqual({
      slotId: 'videoFrameBlur',
      sourceSlot: 'videoFrame',
      processingPreset: 'darkBlur',
      slotFit: 'cover',
      slotAnchor: 'center',
      slotEffects: { blur: 18, brightness: 0.5, scale: 1.12 },
    })
  })
})

describe('updateActive clamps', () => {
  it.each([
    [{ scaleX: 0 }, { scaleX: 0.05 }],
    [{ scaleY: -2, left: '12' }, { scaleY: 0.05, left: 12 }],
    [{ angle: 'x', top: null, opacity: 0.5 }, { opacity: 0.5 }],
    [{ skewX: 10, fill: '#fff' }, { skewX: 10 }],
  ])('%j -> %j', (patch, expected) => {
    expect(geometryPatch(patch)).toEqual(expected)
  })
})

describe('fills', () => {
  it('ignores patches without fill keys', () => {
    expect(resolveFill({ left: 3 }, { fill: '#000' })).toBeNull()
  })

  it.each([
    [{ fill: '#ff0000' }, { fill: '#000' }, { fillMode: 'solid', fillGradientStart: '#ff0000', fillGradientEnd: '#22d3ee', fillGradientDirection: 'horizontal' }],
    [
      { fillMode: 'linear' },
      { fill: { type: 'linear', colorStops: [{ offset: 1, color: '#222' }, { offset: 0, color: '#111' }] } },
      { fillMode: 'linear', fillGradientStart: '#111', fillGradientEnd: '#222', fillGradientDirection: 'horizontal' },
    ],
    [{ fillGradientStart: '  ', fillMode: 'radial' }, { fill: '' }, { fillMode: 'radial', fillGradientStart: '#1677ff', fillGradientEnd: '#22d3ee', fillGradientDirection: 'horizontal' }],
    [{ fillGradientDirection: 'vertical' }, { fill: { type: 'radial', colorStops: [] } }, { fillMode: 'radial', fillGradientStart: '#1677ff', fillGradientEnd: '#22d3ee', fillGradientDirection: 'vertical' }],
  ])('%j on %j', (patch, object, expected) => {
    expect(resolveFill(patch, object)).toEqual(expected)
  })

  it.each([
    ['horizontal', { x1: 0, y1: 0, x2: 200, y2: 0 }],
    ['vertical', { x1: 0, y1: 0, x2: 0, y2: 100 }],
    ['diagonal', { x1: 0, y1: 0, x2: 200, y2: 100 }],
    ['reverseDiagonal', { x1: 200, y1: 0, x2: 0, y2: 100 }],
  ])('a %s gradient runs %j', (direction, coords) => {
    const fill = fillValue({ fillMode: 'linear', fillGradientStart: '#a', fillGradientEnd: '#b', fillGradientDirection: direction }, 200, 100)
    expect(fill).toEqual({ type: 'linear', gradientUnits: 'pixels', coords, colorStops: [{ offset: 0, color: '#a' }, { offset: 1, color: '#b' }] })
  })

  it('draws a radial gradient from the centre and a solid fill as its start colour', () => {
    expect(fillValue({ fillMode: 'radial', fillGradientStart: '#a', fillGradientEnd: '#b', fillGradientDirection: 'horizontal' }, 200, 100)).toMatchObject({
      coords: { x1: 100, y1: 50, r1: 0, x2: 100, y2: 50, r2: 100 },
    })
    expect(fillValue({ fillMode: 'solid', fillGradientStart: '#a', fillGradientEnd: '#b', fillGradientDirection: 'horizontal' }, 1, 1)).toBe('#a')
    expect(fillColours({ fill: '#000' })).toEqual({ start: '#1677ff', end: '#22d3ee' })
  })
})

describe('history', () => {
  it('undoes to the start entry and no further, and drops redo entries on a new change', () => {
    const history = new History()
    history.commit('start')
    for (let index = 1; index <= 5; index++) history.commit(`add ${index}`)
    const undone = [1, 2, 3, 4, 5].map(() => history.back())
    expect(undone).toEqual(['add 4', 'add 3', 'add 2', 'add 1', 'start'])
    expect(history.back()).toBeNull()
    expect(history.forward()).toBe('add 1')
    expect(history.forward()).toBe('add 2')
    history.back()
    history.back()
    history.commit('other')
    expect([history.length, history.index]).toEqual([2, 1])
    expect(history.forward()).toBeNull()
  })

  it('adds no entry for an unchanged state', () => {
    const history = new History()
    expect(history.commit('a')).toBe(true)
    expect(history.commit('a')).toBe(false)
    expect(history.length).toBe(1)
  })
})
