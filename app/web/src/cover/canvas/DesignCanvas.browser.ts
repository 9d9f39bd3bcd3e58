import { FabricImage, Group, Textbox } from 'fabric'
import { check, describe, test } from '../../../browser-tests/browserTest'
import { DEAD_IMAGE_URL, opaquePicture, personPicture, stageCanvas } from '../../../browser-tests/pictures'
import { DESIGN_VERSION, EDITOR_PROPERTIES } from '../documents/designDocument'
import { TRANSPARENT_PIXEL } from './designSource'
import { DesignCanvas } from './DesignCanvas'

type Fields = Record<string, unknown>
const fields = (object: unknown) => object as Fields

function engine(options: ConstructorParameters<typeof DesignCanvas>[1] = {}) {
  return new DesignCanvas(stageCanvas(), options)
}

describe('DesignCanvas', () => {
  test('starts with the blurred background slot, the title and the subtitle', async () => {
    const design = engine()
    await design.ready
    const [background, title, subtitle] = design.canvas.getObjects()
    check.equal(fields(background).slotId, 'videoFrameBlur')
    check.equal(fields(background).slotEffects, { blur: 18, brightness: 0.72, scale: 1.12 })
    check.equal([fields(title).slotId, (title as Textbox).text, fields(title).name], ['title', '主标题文字', 'Title'])
    check.equal([fields(subtitle).slotId, (subtitle as Textbox).fontSize], ['subtitle', 48])
    check.ok(/^design-object-[0-9a-z]+-[0-9a-z]+$/.test(String(fields(title).id)), String(fields(title).id))
    check.equal(design.canvas.backgroundColor, '#21304a')
    check.equal(design.historyState, { length: 1, index: 0 })
    design.dispose()
  })

  test('undoes five additions back to the start, no further, and drops redo entries on a new change', async () => {
    const design = engine({ blank: true })
    design.addRect()
    design.addCircle()
    design.addTriangle()
    design.addLine()
    design.addText('五')
    check.equal(design.historyState, { length: 6, index: 5 })
    for (let step = 0; step < 5; step++) await design.undo()
    check.equal(design.canvas.getObjects().length, 0)
    await design.undo()
    check.equal(design.historyState.index, 0)
    await design.redo()
    await design.redo()
    check.equal(design.canvas.getObjects().length, 2)
    design.addArrow()
    check.equal(design.historyState, { length: 4, index: 3 })
    await design.redo()
    check.equal(design.canvas.getObjects().length, 3)
    design.dispose()
  })

  test('adds no history entry for a modification that changes nothing', async () => {
    const design = engine({ blank: true })
    const rect = design.addRect()
    const before = design.historyState
    design.updateActive({ left: rect.left, top: rect.top })
    design.canvas.fire('object:modified', { target: rect })
    check.equal(design.historyState, before)
    design.updateActive({ left: rect.left + 5 })
    check.equal(design.historyState.length, before.length + 1)
    design.dispose()
  })

  test('opens a template whose picture no longer answers with the transparent placeholder', async () => {
    const design = engine({ blank: true })
    await design.loadJSON({
      objects: [
        { type: 'Image', src: DEAD_IMAGE_URL, left: 10, top: 10, width: 100, height: 100, name: 'Photo' },
        { type: 'Image', src: 'javascript:alert(1)', left: 0, top: 0, width: 10, height: 10 },
        { type: 'Rect', left: 0, top: 0, width: 50, height: 50, fill: '#f00' },
      ],
    })
    const [dead, script, rect] = design.canvas.getObjects()
    check.ok(dead instanceof FabricImage && script instanceof FabricImage, 'both pictures open')
    check.equal([fields(dead).missingImageSource, fields(dead).sourceUrl], [DEAD_IMAGE_URL, DEAD_IMAGE_URL])
    check.equal((dead as FabricImage).getSrc(), TRANSPARENT_PIXEL)
    check.equal(fields(script).missingImageSource, 'javascript:alert(1)')
    check.ok(rect, 'the rest of the design opens')
    design.dispose()
  })

  test('revives only the canvas library kinds and plain design properties', async () => {
    const design = engine({ blank: true })
    await design.loadJSON(
      JSON.stringify({
        objects: [
          { type: 'Script', left: 0 },
          { type: 'Rect', width: 10, height: 10, render: 'broken', _objects: 1, slotEffects: { type: 'Image', src: DEAD_IMAGE_URL, blur: 3 }, name: { type: 'Rect' } },
          { type: 'Textbox', text: '<img src=x onerror=alert(1)>', width: 300 },
        ],
        overlayImage: { type: 'Image', src: DEAD_IMAGE_URL },
      }),
    )
    const objects = design.canvas.getObjects()
    check.equal(objects.length, 2)
    check.equal(typeof (objects[0] as unknown as { render: unknown }).render, 'function')
    check.equal(fields(objects[0]).slotEffects, { blur: 3 })
    check.equal(fields(objects[0]).name, 'Rectangle')
    check.equal((objects[1] as Textbox).text, '<img src=x onerror=alert(1)>')
    check.equal(design.canvas.overlayImage, undefined)
    design.dispose()
  })

  test('exports a snapshot that loads back to the same serialisation', async () => {
    const design = engine()
    await design.ready
    design.addText('导出', { left: 20, top: 30, textBackgroundColor: '#a8eab5' })
    design.updateActive({ textBackgroundId: 'mint-block', fillMode: 'linear', fillGradientStart: '#ff0000', fillGradientEnd: '#0000ff' })
    const snapshot = design.exportJSON()
    check.equal([snapshot.version, snapshot.width, snapshot.height], [DESIGN_VERSION, 720, 960])
    check.ok(snapshot.preview.startsWith('data:image/png;base64,'))
    check.equal(
      snapshot.slots?.map((slot) => slot.slotId),
      ['videoFrameBlur', 'title', 'subtitle'],
    )
    const json = snapshot.json as { objects: Fields[] }
    for (const key of EDITOR_PROPERTIES.filter((key) => key !== 'autoDistributeCharSpacing')) check.ok(key in json.objects[3], `${key} is serialised`)
    const reopened = engine({ json: snapshot.json })
    await reopened.ready
    check.equal(reopened.exportJSON({ includePreview: false }).json, design.exportJSON({ includePreview: false }).json)
    design.dispose()
    reopened.dispose()
  })

  test('binds person and blurred-background slots through updateActive', async () => {
    const design = engine({ blank: true })
    await design.addImage(opaquePicture())
    design.updateActive({ slotId: 'personCutout' })
    let selection = design.getSelection()!
    check.equal([selection.processingPreset, selection.slotFit, selection.slotAnchor, selection.slotEffects.strokeWidth], ['personCutout', 'contain', 'bottom-center', 0])
    check.equal(selection.previewEffects, selection.slotEffects)
    await design.addImage(opaquePicture())
    design.updateActive({ processingPreset: 'personGlow' })
    selection = design.getSelection()!
    check.equal([selection.slotEffects.strokeWidth, selection.slotEffects.shadowBlur], [8, 24])
    design.addRect()
    design.updateActive({ slotId: 'videoFrameBlur', scaleX: 0 })
    selection = design.getSelection()!
    check.equal([selection.sourceSlot, selection.processingPreset, selection.scaleX], ['videoFrame', 'darkBlur', 0.05])
    design.dispose()
  })

  test('shows vertical text one character per line and back', async () => {
    const design = engine({ blank: true })
    const text = design.addText('爆款标题')
    design.updateActive({ textDirection: 'vertical' })
    check.equal(text.text, '爆\n款\n标\n题')
    design.updateActive({ textDirection: 'horizontal' })
    check.equal(text.text, '爆款标题')
    design.updateActive({ textMaxCharsPerLine: 3 })
    check.equal(text.text, '爆款标\n题')
    check.equal(design.getSelection()!.text, '爆款标题')
    design.dispose()
  })

  test('spreads a distributed text over its box and restores the manual spacing', async () => {
    const design = engine({ blank: true })
    const text = design.addText('一二三', { width: 300, fontSize: 60, charSpacing: 40 })
    design.updateActive({ textAlign: 'distribute' })
    check.equal(text.textAlign, 'center')
    check.ok(text.charSpacing > 0, `spacing ${text.charSpacing}`)
    check.close(text.getLineWidth(0), 300, 6, 'the line fills the box')
    design.updateActive({ textAlign: 'left' })
    check.equal([text.textAlign, text.charSpacing, design.getSelection()!.textAlign], ['left', 40, 'left'])
    design.dispose()
  })

  test('warps a text into a letter group and keeps it editable as a whole', async () => {
    const design = engine({ blank: true })
    const text = design.addText('主标题文字', { left: 100, top: 100, width: 400, fontSize: 50, fill: '#ff0000' })
    const centre = text.getCenterPoint()
    const entries = design.historyState.length
    await design.applyTextWarp('circle')
    const group = design.canvas.getActiveObject() as Group
    check.ok(group instanceof Group)
    check.equal([fields(group).name, fields(group).textWarpKind, fields(group).text], ['Circle Text', 'circle', '主标题文字'])
    check.equal(design.historyState.length, entries + 1)
    check.close(group.getCenterPoint().x, centre.x, 0.5)
    const letters = group.getObjects() as Textbox[]
    check.equal(letters.map((letter) => letter.text).join(''), '主标题文字')
    check.equal(letters.map((letter) => Math.round(letter.angle)), [0, 72, 144, 216, 288])
    check.equal(design.getSelection()!.fontSize, 50)

    design.updateActive({ fill: '#00ff00', fontSize: 40 })
    check.ok(letters.every((letter) => letter.fill === '#00ff00' && letter.fontSize === 40))

    // A new text or another warp rebuilds the letters from the group's own settings.
    design.updateActive({ text: '新标题' })
    await new Promise((resolve) => setTimeout(resolve, 0))
    let rebuilt = design.canvas.getActiveObject() as Group
    check.equal((rebuilt.getObjects() as Textbox[]).map((letter) => letter.text).join(''), '新标题')
    check.equal([fields(rebuilt).textWarpKind, fields(rebuilt).id], ['circle', fields(group).id])
    check.equal((rebuilt.getObjects()[0] as Textbox).fill, '#00ff00')
    await design.applyTextWarp('fisheye')
    rebuilt = design.canvas.getActiveObject() as Group
    check.equal([fields(rebuilt).textWarpKind, fields(rebuilt).name, design.canvas.getObjects().length], ['fisheye', 'Fisheye Text', 1])
    design.dispose()
  })

  test('restores the selection after the canvas loses focus with nothing selected', async () => {
    const design = engine({ blank: true })
    const rect = design.addRect()
    design.canvas.discardActiveObject()
    design.canvas.upperCanvasEl.dispatchEvent(new FocusEvent('focusout'))
    await Promise.resolve()
    check.equal(design.canvas.getActiveObject(), rect)
    design.dispose()
  })

  test('draws brush shapes, placeholders and line styles as tabulated', async () => {
    const design = engine({ blank: true })
    const star = design.addBrushShape('star', { color: '#123456', width: 0 })
    check.equal([star.fill, fields(star).designType, fields(star).name], ['#ffde14', 'path', 'Shape'])
    const dotted = design.addBrushShape('dotted', { width: 2 })
    check.equal([dotted.strokeWidth, dotted.strokeDashArray, fields(dotted).designType], [5, [1, 18], 'path'])
    check.equal(fields(design.addBrushShape('line')).designType, 'line')
    const person = design.addSlotPlaceholder('personCutout')
    check.equal([person.left, person.top, person.width, person.height, fields(person).processingPreset], [720 - 326, 220, 250, 650, 'whiteStrokeShadow'])
    const text = design.addText('第一行\n第二行', { textMaxCharsPerLine: 3, textLineStyles: [{ fill: '#ff0000' }, { fontSize: 20 }] })
    check.equal(text.text, '第一行\n第二行')
    check.equal([text.styles[0]?.[2]?.fill, text.styles[1]?.[0]?.fontSize], ['#ff0000', 20])
    design.dispose()
  })
})

describe('person previews', () => {
  test('rebakes the outline from the unbaked source every time, so it never doubles', async () => {
    const design = engine({ blank: true })
    const source = personPicture(120, 200)
    await design.addImage(source)
    design.updateActive({ slotId: 'personCutout', processingPreset: 'whiteStrokeShadow', slotEffects: { strokeWidth: 8, shadowBlur: 0 } })
    await design.refreshActiveImageEffectsPreview()
    const first = design.canvas.getActiveObject() as FabricImage
    check.equal([first.width, first.height], [120 + 2 * 12, 200 + 2 * 12])
    check.equal(fields(first).effectSourceUrl, source)
    design.updateActive({ slotEffects: { strokeWidth: 8, shadowBlur: 0 } })
    await design.refreshActiveImageEffectsPreview()
    design.updateActive({ slotEffects: { strokeWidth: 20, shadowBlur: 0 } })
    await design.refreshActiveImageEffectsPreview()
    const second = design.canvas.getActiveObject() as FabricImage
    check.equal([second.width, second.height], [120 + 2 * 24, 200 + 2 * 24])
    check.close(second.getCenterPoint().x, first.getCenterPoint().x, 0.01, 'the person stays in place')
    check.equal(design.canvas.getObjects().length, 1)
    design.dispose()
  })

  test('keeps an opaque picture unchanged whatever outline is set', async () => {
    const design = engine({ blank: true })
    await design.addImage(opaquePicture(160, 90))
    design.updateActive({ slotId: 'personCutout', slotEffects: { strokeWidth: 12, shadowBlur: 10 } })
    await design.refreshActiveImageEffectsPreview()
    const image = design.canvas.getActiveObject() as FabricImage
    check.equal([image.width, image.height], [160, 90])
    design.dispose()
  })
})
