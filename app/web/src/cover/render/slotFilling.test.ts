import { describe, expect, it } from 'vitest'
import type { TemplateSlot } from '../documents/designDocument'
import { PERSON_OUTSIDE_MESSAGE, PERSON_OVER_TEXT_MESSAGE, adjustPerson, findSlotEntry, imageProcessing, placePicture, slotContent, textSlotBox } from './slotFilling'

function slot(overrides: Partial<TemplateSlot>): TemplateSlot {
  return {
    id: '',
    name: '',
    type: 'rect',
    slotId: '',
    sourceSlot: '',
    processingPreset: '',
    slotEffects: {},
    slotFit: '',
    slotAnchor: '',
    bounds: { left: 0, top: 0, width: 100, height: 100, angle: 0 },
    ...overrides,
  }
}

describe('slot metadata restore', () => {
  const slots = [
    slot({ id: 'a', slotId: 'title', name: 'Title', type: 'text' }),
    slot({ id: 'b', slotId: 'personCutout', name: 'P', bounds: { left: 10, top: 10, width: 50, height: 80, angle: 0 } }),
    slot({ id: '', slotId: 'badge', name: 'Badge' }),
  ]

  it.each([
    [{ fields: { id: 'b' }, kind: 'rect', box: { left: 0, top: 0, width: 1, height: 1 } }, 'b'],
    [{ fields: { slotId: 'badge' }, kind: 'rect', box: { left: 0, top: 0, width: 1, height: 1 } }, ''],
    [{ fields: { id: 'x', slotId: 'badge' }, kind: 'rect', box: { left: 0, top: 0, width: 1, height: 1 } }, undefined],
    [{ fields: { name: 'P' }, kind: 'rect', box: { left: 11.5, top: 8.5, width: 52, height: 79 } }, 'b'],
    [{ fields: { name: 'P' }, kind: 'rect', box: { left: 13, top: 10, width: 50, height: 80 } }, undefined],
    [{ fields: { name: 'P' }, kind: 'image', box: { left: 10, top: 10, width: 50, height: 80 } }, undefined],
  ])('%j finds %s', (object, id) => {
    expect(findSlotEntry(object, slots)?.id).toBe(id)
  })
})

describe('content lookup', () => {
  it.each([
    [{ slotId: 'author' }, { author: 'abc' }, '@abc'],
    [{ slotId: 'author' }, { author: '@abc' }, '@abc'],
    [{ slotId: 'author' }, { author: '' }, ''],
    [{ slotId: 'videoFrameBlur', sourceSlot: 'videoFrame' }, { videoFrame: 'f.png', videoFrameBlur: 'b.png' }, 'f.png'],
    [{ slotId: 'videoFrameBlur', sourceSlot: '' }, { videoFrameBlur: 'b.png' }, 'b.png'],
    [{ slotId: 'title' }, { title: '   ' }, ''],
  ])('%j with %j gets %j', (fields, content, value) => {
    expect(slotContent(fields, content)).toBe(value)
  })
})

describe('image processing defaults', () => {
  it.each([
    [{ processingPreset: 'darkBlur' }, { blur: 18, brightness: 0.72, zoom: 1.12, strokeWidth: 0, filtered: true }],
    [{ processingPreset: 'frameBlur', slotEffects: { blur: 5 } }, { blur: 5, brightness: 1, zoom: 1 }],
    [{ slotId: 'personCutout', processingPreset: 'whiteStrokeShadow' }, { person: true, strokeWidth: 10, shadowBlur: 0 }],
    [{ slotId: 'personCutout', processingPreset: 'none' }, { person: true, strokeWidth: 0 }],
    [{ processingPreset: 'personGlow', slotEffects: { strokeWidth: 3.6 } }, { strokeWidth: 4, shadowBlur: 18 }],
    [{ slotId: 'productImage', stroke: '#f00', slotEffects: { strokeWidth: 2, scale: 0.01 } }, { strokeColor: '#f00', zoom: 0.05, filtered: false }],
  ])('%j', (fields, expected) => {
    expect(imageProcessing(fields)).toMatchObject(expected)
  })
})

describe('image placement', () => {
  const box = { left: 100, top: 50, width: 200, height: 400 }

  it('scales a tall person to the slot height unless that is more than 1.35 slot widths', () => {
    const tall = placePicture({ box, picture: { width: 500, height: 1000 }, fit: 'contain', person: true, anchor: 'bottom-center' })
    expect(tall.scaleX).toBeCloseTo(0.4)
    const wide = placePicture({ box, picture: { width: 1000, height: 1000 }, fit: 'contain', person: true, anchor: 'bottom-center' })
    expect(wide.scaleX).toBeCloseTo(0.27)
    expect(wide.top).toBeCloseTo(50 + 400 - 270)
    expect(wide.left).toBeCloseTo(100 + (200 - 270) / 2)
  })

  it.each([
    ['cover', 'center', { scaleX: 0.8, scaleY: 0.8, left: 100 + (200 - 400) / 2, top: 50 }],
    ['contain', 'left-bottom', { scaleX: 0.4, scaleY: 0.4, left: 100, top: 50 + 400 - 200 }],
    ['contain', 'right-bottom', { scaleX: 0.4, scaleY: 0.4, left: 100, top: 250 }],
    ['fill', 'center', { scaleX: 0.4, scaleY: 0.8, left: 100, top: 50 }],
    ['', '', { scaleX: 0.8, scaleY: 0.8, left: 0, top: 50 }],
  ])('%s anchored %s', (fit, anchor, expected) => {
    const placed = placePicture({ box, picture: { width: 500, height: 500 }, fit, anchor, zoom: 1 })
    for (const [key, value] of Object.entries(expected)) expect(placed[key as keyof typeof placed]).toBeCloseTo(value)
  })

  it('zooms cover and contain but not fill', () => {
    expect(placePicture({ box, picture: { width: 500, height: 500 }, fit: 'cover', zoom: 1.12 }).scaleX).toBeCloseTo(0.896)
    expect(placePicture({ box, picture: { width: 500, height: 500 }, fit: 'fill', zoom: 2 }).scaleX).toBeCloseTo(0.4)
  })
})

describe('person adjustments', () => {
  const canvas = { width: 720, height: 960 }

  it('moves a person sticking out on the right to M px inside and reports it once', () => {
    const result = adjustPerson({ canvas, person: { left: 520, top: 300, width: 250, height: 600 }, texts: [] })
    expect(result.person.left).toBe(720 - 6 - 250)
    expect(result.person.top).toBe(300)
    expect(result.messages).toEqual([PERSON_OUTSIDE_MESSAGE])
  })

  it('clamps both ways and reports a possible cover of a text', () => {
    const result = adjustPerson({ canvas, person: { left: -20, top: -30, width: 200, height: 300 }, texts: [{ left: 210, top: 100, width: 100, height: 40 }] })
    expect(result.person).toMatchObject({ left: 6, top: 6 })
    expect(result.messages).toEqual([PERSON_OUTSIDE_MESSAGE, PERSON_OVER_TEXT_MESSAGE])
  })

  it('says nothing for a person well inside and clear of texts', () => {
    expect(adjustPerson({ canvas, person: { left: 100, top: 100, width: 100, height: 100 }, texts: [{ left: 300, top: 300, width: 10, height: 10 }] }).messages).toEqual([])
  })
})

describe('text slot box', () => {
  it('takes the remembered bounds with sides of at least 1, else the object box', () => {
    expect(textSlotBox({ left: 1, top: 2, width: 0, height: 5, angle: 7 }, { left: 9, top: 9, width: 9, height: 9, angle: 3 })).toEqual({ left: 1, top: 2, width: 1, height: 5, angle: 7 })
    expect(textSlotBox(undefined, { left: 9, top: 9, width: 9, height: 9, angle: 3 })).toEqual({ left: 9, top: 9, width: 9, height: 9, angle: 3 })
  })
})
