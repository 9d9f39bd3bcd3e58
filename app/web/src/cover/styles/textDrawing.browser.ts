import { StaticCanvas, Textbox } from 'fabric'
import { check, describe, test } from '../../../browser-tests/browserTest'
import { pixelAt, pixelsOf } from '../../../browser-tests/pictures'
import { setupDesignLibrary } from '../designLibrary'
import { textLineBoxes } from './textDrawing'

type Fields = Record<string, unknown>

/** Draws one text on white and returns the pixels and the text's line boxes in canvas coordinates. */
async function draw(text: string, settings: Fields) {
  setupDesignLibrary()
  const canvas = new StaticCanvas(document.createElement('canvas'), { width: 400, height: 300, backgroundColor: '#ffffff', enableRetinaScaling: false })
  const box = new Textbox(text, { left: 200, top: 150, originX: 'center', originY: 'center', width: 240, fontSize: 40, splitByGrapheme: true, textAlign: 'center', ...settings })
  Object.assign(box as unknown as Fields, settings)
  canvas.add(box)
  canvas.renderAll()
  const pixels = await pixelsOf(canvas.toDataURL({ format: 'png', multiplier: 1 }))
  const centre = box.getCenterPoint()
  const lines = textLineBoxes(box as never).map((line) => ({ ...line, x: line.x + centre.x, y: line.y + centre.y }))
  void canvas.dispose()
  return { pixels, lines, box }
}

describe('text drawing step', () => {
  test('a mint-block text shows only the mint shape, not the plain background as well', async () => {
    // No glyphs are painted, so every coloured pixel comes from a background.
    const { pixels, lines, box } = await draw('一二三', { fill: '', textBackgroundId: 'mint-block', textBackgroundColor: '#a8eab5', textBackgroundOpacity: 0.5 })
    const [line] = lines
    const blended = [211.5, 244.5, 218]
    const inside = pixelAt(pixels, line.x + line.w / 2, line.y - 0.4 * line.f)
    blended.forEach((channel, index) => check.close(inside[index], channel, 2, `channel ${index} inside the line`))
    // The block reaches beyond the line on the left, where the plain background never goes.
    const side = pixelAt(pixels, line.x - 5, line.y - 0.4 * line.f)
    blended.forEach((channel, index) => check.close(side[index], channel, 2, `channel ${index} beside the line`))
    check.equal(box.textBackgroundColor, '#a8eab5')
  })

  test('a text with a background colour and no style id gets the library background', async () => {
    const { pixels, lines } = await draw('一二三', { fill: '', textBackgroundColor: '#ff0000' })
    check.equal(pixelAt(pixels, lines[0].x + lines[0].w / 2, lines[0].y - 0.4 * lines[0].f), [255, 0, 0, 255])
    check.equal(pixelAt(pixels, lines[0].x - 5, lines[0].y - 0.4 * lines[0].f), [255, 255, 255, 255])
  })

  test('named colours draw plainly and the underline follows every line that has width', async () => {
    const { pixels, lines } = await draw('第一\n\n第三', { fill: '', textHighlightId: 'single-underline', textHighlightColor: 'red' })
    check.equal(
      lines.map((line) => line.w > 0),
      [true, false, true],
    )
    check.equal(pixelAt(pixels, lines[0].x + 4, lines[0].y + 1), [255, 0, 0, 255])
    check.equal(pixelAt(pixels, lines[2].x + 4, lines[2].y + 1), [255, 0, 0, 255])
    check.equal(pixelAt(pixels, 200, lines[1].y + 1), [255, 255, 255, 255])
  })
})
