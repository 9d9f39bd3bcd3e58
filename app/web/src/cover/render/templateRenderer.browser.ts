import { Textbox } from 'fabric'
import { check, describe, test } from '../../../browser-tests/browserTest'
import { DEAD_IMAGE_URL, difference, opaquePicture, personPicture, pixelAt, pixelsOf, stageCanvas } from '../../../browser-tests/pictures'
import { DesignCanvas } from '../canvas/DesignCanvas'
import type { DesignSnapshot } from '../documents/designDocument'
import { PERSON_OUTSIDE_MESSAGE, IMAGE_LOAD_FAILED } from './slotFilling'
import { applyTemplateContent, renderTemplatePreview } from './templateRenderer'

type Fields = Record<string, unknown>

/** A styled design made in the editor, as its snapshot. */
async function editorDesign(): Promise<{ snapshot: DesignSnapshot; png: string }> {
  const design = new DesignCanvas(stageCanvas(), { width: 540, height: 720, background: '#21304a', blank: true })
  design.addRect()
  design.updateActive({ fillMode: 'linear', fillGradientStart: '#ff5500', fillGradientEnd: '#0055ff', fillGradientDirection: 'diagonal', angle: 12 })
  design.addText('封面标题测试', { left: 40, top: 60, width: 460, fontSize: 56, fill: '#ffffff', stroke: '#111111', strokeWidth: 3 })
  design.updateActive({ textBackgroundId: 'blue-pill', textHighlightId: 'red-box' })
  design.addText('副标题', { left: 60, top: 500, width: 300, fontSize: 40 })
  design.updateActive({ textHighlightId: 'lime-bar', shadow: { color: 'rgba(0,0,0,0.4)', blur: 6, offsetX: 2, offsetY: 3 } })
  design.addBrushShape('star', { color: '#ffde14' })
  design.addSlotPlaceholder('personCutout')
  design.canvas.discardActiveObject()
  const snapshot = design.exportJSON()
  const png = design.exportPNG()
  design.dispose()
  return { snapshot, png }
}

function slotTemplate(objects: Fields[], slots: DesignSnapshot['slots'] = []): DesignSnapshot {
  return { version: 'vorlane-design-editor-v1', width: 720, height: 960, json: { objects, background: '#ffffff' }, preview: '', slots }
}

const titleText = (overrides: Fields = {}): Fields => ({
  type: 'Textbox',
  originX: 'left',
  originY: 'top',
  left: 40,
  top: 40,
  width: 600,
  fontSize: 60,
  text: '主标题\n文字',
  splitByGrapheme: true,
  slotId: 'title',
  id: 'title-1',
  name: 'Title',
  ...overrides,
})

describe('template rendering', () => {
  test("the renderer draws the editor's design like the editor's own export", async () => {
    const { snapshot, png } = await editorDesign()
    const preview = await renderTemplatePreview(snapshot)
    check.equal([preview.width, preview.height], [540, 720])
    const diff = difference(await pixelsOf(preview.dataUrl), await pixelsOf(png), 16)
    check.ok(diff.share < 0.002, `differing share ${diff.share}, largest ${diff.largest}`)
  })

  test('a snapshot without a size draws at 720 × 960', async () => {
    const preview = await renderTemplatePreview({ version: '1', width: 0, height: 0, json: JSON.stringify({ objects: [{ type: 'Rect', width: 10, height: 10 }] }), preview: '' })
    check.equal([preview.width, preview.height], [720, 960])
  })

  test('fills text slots by their own slot ids when the slot list is empty', async () => {
    const result = await applyTemplateContent(
      slotTemplate([titleText({ textMaxCharsPerLine: 2 }), titleText({ id: 'author-1', slotId: 'author', top: 300, text: '作者' }), { type: 'Rect', slotId: 'badge', width: 10, height: 10 }]),
      { title: '六个字的标题', author: 'abc', badge: '新' },
    )
    const [title, author] = (result.snapshot.json.objects as Fields[]).filter((object) => object.type === 'Textbox')
    check.equal(title.text, '六个\n字\n的标\n题')
    check.equal(title.rawText, '六个字的标题')
    check.equal(author.text, '@abc')
    check.equal([result.replacedSlots, result.missingSlots], [['title', 'author'], ['badge']])
    check.equal(result.snapshot.slots, [])
    check.equal(result.snapshot.preview, result.dataUrl)
    check.ok(!('locked' in title) && !('previewEffects' in title), 'the draft carries the renderer list')
  })

  test('shrinks a title that does not fit its remembered box', async () => {
    const template = slotTemplate(
      [titleText({ text: '标题' })],
      [
        {
          id: 'title-1',
          name: 'Title',
          type: 'text',
          slotId: 'title',
          sourceSlot: '',
          processingPreset: 'none',
          slotEffects: {},
          slotFit: '',
          slotAnchor: '',
          bounds: { left: 100, top: 200, width: 300, height: 60, angle: 0 },
        },
      ],
    )
    const result = await applyTemplateContent(template, { title: '这是一个很长很长的主标题文字' })
    const [title] = result.snapshot.json.objects as Fields[]
    check.equal([title.left, title.top, title.width], [100, 200, 300])
    check.equal(title.fontSize, Math.max(14, Math.round(0.72 * 60)))
  })

  test('without image slots the frame becomes the covering background', async () => {
    const frame = opaquePicture(160, 90, '#00aa00')
    const result = await applyTemplateContent(slotTemplate([titleText()]), { videoFrame: frame, title: '标题' })
    check.ok(result.replacedSlots.includes('videoFrame'))
    const pixels = await pixelsOf(result.dataUrl)
    // Covered at 960 / 90 and centred: the green border of the frame reaches the top corners.
    check.equal(pixelAt(pixels, 5, 950), [0, 170, 0, 255])
    const background = result.snapshot.json.backgroundImage as Fields
    check.close(Number(background.scaleX), 960 / 90, 1e-3)
  })

  test('fills image slots, places a contained person at the bottom and clamps it into the canvas', async () => {
    const person = personPicture(300, 600)
    const result = await applyTemplateContent(
      slotTemplate([
        { type: 'Rect', originX: 'left', originY: 'top', left: 0, top: 0, width: 720, height: 960, slotId: 'videoFrameBlur', sourceSlot: 'videoFrame', processingPreset: 'darkBlur', id: 'bg' },
        {
          type: 'Rect',
          originX: 'left',
          originY: 'top',
          left: 520,
          top: 200,
          width: 250,
          height: 650,
          slotId: 'personCutout',
          sourceSlot: 'personCutout',
          processingPreset: 'whiteStrokeShadow',
          slotFit: 'contain',
          slotAnchor: 'bottom-center',
          slotEffects: { strokeWidth: 8, shadowBlur: 0 },
          id: 'person',
          name: 'Person Cutout Slot',
        },
        { type: 'Rect', slotId: 'productImage', width: 10, height: 10 },
      ]),
      { videoFrame: opaquePicture(), personCutout: person },
      { editable: true },
    )
    check.equal([result.replacedSlots, result.missingSlots], [['videoFrameBlur', 'personCutout'], ['productImage']])
    check.equal(result.adjustments, [PERSON_OUTSIDE_MESSAGE])
    const objects = result.snapshot.json.objects as Fields[]
    const [background, placed] = objects
    check.equal([background.type, background.selectable, background.id], ['Image', false, 'bg'])
    check.equal([placed.type, placed.selectable, placed.id, placed.name, placed.designType], ['Image', true, 'person', 'Person Cutout Slot', 'image'])
    check.ok(typeof placed.effectSourceUrl === 'string' && String(placed.effectSourceUrl).startsWith('data:image/png'), 'the draft keeps the unbaked person')
    // Trimmed to the ellipse plus 4 px, then outlined with a margin of ⌈8 + 4⌉ = 12.
    const width = Number(placed.width) * Number(placed.scaleX)
    const height = Number(placed.height) * Number(placed.scaleY)
    check.close(Number(placed.left) + width, 720 - 6, 0.05, 'right edge M inside the canvas')
    // The slot box is the rectangle's scaled size, its 1 px stroke included.
    check.close(Number(placed.top) + height, 851, 0.05, 'bottom of the slot')
  })

  test('rejects with "image load failed" when a content picture does not load', async () => {
    const template = slotTemplate([{ type: 'Rect', slotId: 'productImage', sourceSlot: 'productImage', width: 100, height: 100 }])
    await check.rejects(applyTemplateContent(template, { productImage: DEAD_IMAGE_URL }), IMAGE_LOAD_FAILED)
    await check.rejects(applyTemplateContent(template, { productImage: 'javascript:alert(1)' }), IMAGE_LOAD_FAILED)
  })

  test('fills a warped title letter by letter with the new text', async () => {
    const design = new DesignCanvas(stageCanvas(), { blank: true })
    design.addText('主标题', { left: 100, top: 100, width: 400, fontSize: 50 })
    design.updateActive({ slotId: 'title' })
    await design.applyTextWarp('arcUp')
    const snapshot = design.exportJSON({ includePreview: false })
    design.dispose()
    const result = await applyTemplateContent(snapshot, { title: '新的标题' })
    const [group] = result.snapshot.json.objects as Fields[]
    check.equal([group.type, group.textWarpKind, group.slotId], ['Group', 'arcUp', 'title'])
    check.equal((group.objects as Fields[]).map((letter) => letter.text).join(''), '新的标题')
    check.equal(result.replacedSlots, ['title'])
  })

  test('opens a template with a dead picture of its own with the placeholder', async () => {
    const template = slotTemplate([{ type: 'Image', src: DEAD_IMAGE_URL, width: 50, height: 50 }, titleText()])
    const result = await applyTemplateContent(template, { title: '新标题' })
    const [image] = result.snapshot.json.objects as Fields[]
    check.equal(image.type, 'Image')
    check.equal(result.replacedSlots, ['title'])
  })

  test('the filled draft opens in the editor without doubling the person outline', async () => {
    const person = personPicture(200, 400)
    const result = await applyTemplateContent(
      slotTemplate([
        {
          type: 'Rect',
          originX: 'left',
          originY: 'top',
          left: 200,
          top: 200,
          width: 300,
          height: 600,
          slotId: 'personCutout',
          sourceSlot: 'personCutout',
          processingPreset: 'whiteStrokeShadow',
          slotFit: 'contain',
          slotAnchor: 'bottom-center',
          slotEffects: { strokeWidth: 8, shadowBlur: 0 },
        },
      ]),
      { personCutout: person },
    )
    const [placed] = result.snapshot.json.objects as Fields[]
    const editor = new DesignCanvas(stageCanvas(), { json: result.snapshot.json })
    await editor.ready
    const reopened = editor.canvas.getObjects()[0] as unknown as Fields & { width: number }
    check.equal(reopened.width, placed.width, 'baked once from the kept picture')
    check.ok(!(editor.canvas.getObjects()[0] instanceof Textbox))
    editor.dispose()
  })
})
