import { describe, expect, it } from 'vitest'
import {
  bindingChoicePatch,
  brushSettings,
  BRUSH_TOOLS,
  buildPolarShadow,
  cutoutBinding,
  fillModePatch,
  fitZoom,
  nextBrushSize,
  normalizeColor,
  pickerColorText,
  readPolarShadow,
  rulerTicks,
  scaleFromPercent,
  strokeSwitchPatch,
  wheelZoom,
} from './editorModel'

describe('stage zoom and rulers', () => {
  it('the wheel stops at 10 %; "Fit" of a 1080 x 1920 canvas in a 1000 x 800 view is 37 %', () => {
    expect(wheelZoom(15, 100)).toBe(10)
    expect(wheelZoom(10, 100)).toBe(10)
    expect(wheelZoom(100, -1)).toBe(110)
    expect(wheelZoom(60_000, -1)).toBe(60_000)
    expect(fitZoom({ width: 1000, height: 800 }, { width: 1080, height: 1920 })).toBe(37)
    expect(fitZoom({ width: 200, height: 200 }, { width: 320, height: 320 })).toBe(100)
  })

  it('labels every 500 canvas px and marks every 250 between, counted from the canvas corner', () => {
    const ticks = rulerTicks(60_000 - 100, 1200, 100)
    expect(ticks.filter((tick) => tick.value >= 0 && tick.value <= 1000).map((tick) => [tick.value, tick.major, tick.position])).toEqual([
      [0, true, 100],
      [250, false, 350],
      [500, true, 600],
      [750, false, 850],
      [1000, true, 1100],
    ])
  })
})

describe('slot bindings and image effects', () => {
  it.each([
    ['personCutout', { sourceSlot: 'personCutout', processingPreset: 'none', slotFit: 'contain', slotAnchor: 'bottom-center', slotEffects: { strokeWidth: 0 } }],
    ['videoFrameBlur', { sourceSlot: 'videoFrame', processingPreset: 'frameBlur', slotFit: 'cover', slotAnchor: 'center', slotEffects: { blur: 30 } }],
    ['productImage', { sourceSlot: 'productImage', processingPreset: 'none', slotFit: 'contain', slotAnchor: 'center' }],
    ['title', { sourceSlot: '', processingPreset: '', slotFit: '', slotAnchor: '' }],
    ['', { slotId: '', sourceSlot: '' }],
  ])('"绑定槽位" %s', (slot, expected) => {
    expect(bindingChoicePatch(slot)).toMatchObject(expected)
  })

  it('"描边" on an image without a stroke sets 8; off sets 0; a positive width stays', () => {
    const none = { slotEffects: { strokeWidth: 0 }, previewEffects: {} }
    expect(strokeSwitchPatch(none, true)).toMatchObject({ slotEffects: { strokeWidth: 8, strokeColor: '#ffffff', strokeStyle: 'solid' }, previewEffects: { strokeWidth: 8 } })
    expect(strokeSwitchPatch({ slotEffects: { strokeWidth: 5 }, previewEffects: {} }, true)).toMatchObject({ previewEffects: { strokeWidth: 5 } })
    expect(strokeSwitchPatch({ slotEffects: { strokeWidth: 5 }, previewEffects: {} }, false)).toMatchObject({ slotEffects: { strokeWidth: 0 }, previewEffects: { strokeWidth: 0 } })
  })

  it('binds a cut-out picture with the preset of the action', () => {
    const plain = { processingPreset: '', slotFit: '', slotAnchor: '', slotEffects: {}, previewEffects: {} }
    expect(cutoutBinding(plain, false)).toMatchObject({ processingPreset: 'personCutout', slotFit: 'contain', slotAnchor: 'bottom-center', slotEffects: { strokeWidth: 0, shadowBlur: 0, shadowColor: '#000000' } })
    expect(cutoutBinding(plain, true)).toMatchObject({ processingPreset: 'whiteStrokeShadow', slotEffects: { strokeWidth: 8, shadowBlur: 18, shadowColor: '#000000' } })
    expect(cutoutBinding({ ...plain, processingPreset: 'personGlow', slotFit: 'cover' }, true)).toMatchObject({ processingPreset: 'personGlow', slotFit: 'cover', slotEffects: { shadowBlur: 24, shadowColor: '#38bdf8' } })
  })
})

describe('colours, shadows, brush and text settings', () => {
  it.each([
    ['#abc', '#AABBCC'],
    [' #1677ff ', '#1677FF'],
    ['rgb(255, 0, 16)', '#FF0010'],
    ['rgba(0,0,0,0.5)', '#000000'],
    ['red', null],
  ])('normalises %j', (given, expected) => {
    expect(normalizeColor(given)).toBe(expected)
  })

  it('the picker writes hex in capitals, or rgba below an alpha of 0.995', () => {
    expect(pickerColorText({ r: 255, g: 140, b: 0, a: 0.996 })).toBe('#FF8C00')
    expect(pickerColorText({ r: 255, g: 140, b: 0, a: 0.5 })).toBe('rgba(255, 140, 0, 0.50)')
  })

  it('reads the default shadow as polar settings and writes it back', () => {
    const polar = readPolarShadow(null)
    expect(polar).toMatchObject({ color: '#000000', opacity: 30, blur: 15, angle: 315 })
    expect(polar.distance).toBeCloseTo(14.99, 2)
    expect(buildPolarShadow(polar)).toEqual({ color: 'rgba(0, 0, 0, 0.3)', blur: 15, offsetX: 10.6, offsetY: -10.6 })
    expect(buildPolarShadow({ color: '#ff0000', opacity: 100, blur: 4, distance: 10, angle: 90 })).toEqual({ color: 'rgba(255, 0, 0, 1)', blur: 4, offsetX: 0, offsetY: 10 })
  })

  it('brush tools scale the size; the eraser paints the background', () => {
    const [marker, , highlighter, eraser] = BRUSH_TOOLS
    expect(brushSettings(marker, 6, '#172033', '')).toEqual({ color: '#172033', width: 8 })
    expect(brushSettings(highlighter, 6, '#172033', '')).toEqual({ color: '#172033', width: 13, opacity: 0.38 })
    expect(brushSettings(eraser, 22, '#172033', '')).toEqual({ color: '#ffffff', width: 53 })
    expect([3, 6, 12, 22].map(nextBrushSize)).toEqual([6, 12, 22, 3])
  })

  it('text scale percent and fill modes', () => {
    expect(scaleFromPercent(50)).toBe(1.5)
    expect(scaleFromPercent(-200)).toBe(0.05)
    expect(fillModePatch('linear', { fill: '#ff0000', fillMode: 'solid', fillGradientStart: '', fillGradientDirection: '' })).toEqual({
      fillMode: 'linear',
      fillGradientStart: '#ff0000',
      fillGradientEnd: '#22d3ee',
      fillGradientDirection: 'horizontal',
    })
    expect(fillModePatch('solid', { fill: '', fillMode: 'linear', fillGradientStart: '#123456', fillGradientDirection: 'diagonal' })).toEqual({ fillMode: 'solid', fill: '#123456' })
    expect(fillModePatch('radial', { fill: '', fillMode: 'linear', fillGradientStart: '#123456', fillGradientDirection: 'diagonal' })).not.toHaveProperty('fillGradientEnd')
  })
})
