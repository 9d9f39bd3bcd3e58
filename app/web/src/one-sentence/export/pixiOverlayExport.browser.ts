import { check, describe, test } from '../../../browser-tests/browserTest'
import { createFrameRenderer, overlayRect, pixiLayers } from './pixiOverlayExport'

const canvas = { width: 1280, height: 720 }
const layer = (id: string, preset: string, extra: Record<string, unknown> = {}) => ({
  id,
  type: 'text',
  content: 'PIXI 文字',
  start: 0,
  end: 3,
  textRenderMode: 'pixi',
  rect: { x: 240, y: 200, width: 800, height: 200, unit: 'px' },
  style: { fontSize: 90, textEffectPreset: preset, color: '#FF3366' },
  ...extra,
})

function alphaCount(bytes: Uint8Array) {
  let count = 0
  for (let index = 3; index < bytes.length; index += 4) if (bytes[index] > 0) count++
  return count
}

describe('PIXI overlay frame renderer', () => {
  test('reads back the overlay rectangle as RGBA rows of its size, drawn and animated', async () => {
    const composition = { canvas, duration: 3, timelineLayers: [layer('neon', 'neon_scan')] as never }
    const rect = overlayRect(pixiLayers(composition), canvas)
    const renderer = await createFrameRenderer(composition, rect)
    try {
      const first = (await renderer.render(0))!
      const later = (await renderer.render(0.8))!
      check.equal(first.length, rect.width * rect.height * 4)
      check.ok(alphaCount(first) > 2000, `drawn pixels ${alphaCount(first)}`)
      check.ok(first.some((value, index) => value !== later[index]), 'neon scan moves between frames')
    } finally {
      renderer.destroy()
    }
    check.equal(await renderer.render(0), null)
  })

  test('the still image is a PNG of the whole canvas; blank text draws nothing', async () => {
    const composition = { canvas, duration: 3, timelineLayers: [layer('pop', 'pop'), layer('blank', 'pop', { content: '  ', rect: { x: 0, y: 0, width: 400, height: 100 } })] as never }
    const renderer = await createFrameRenderer(composition, { x: 0, y: 0, ...canvas }, true)
    try {
      const url = await renderer.dataUrl(0)
      check.ok(url.startsWith('data:image/png;base64,'), url.slice(0, 30))
      const image = new Image()
      image.src = url
      await image.decode()
      check.equal(image.width, canvas.width)
      const top = (await renderer.render(0))!
      // Nothing in the top-left 400 x 100 where only the blank layer stands.
      let corner = 0
      for (let y = 0; y < 100; y++) for (let x = 0; x < 400; x++) if (top[(y * canvas.width + x) * 4 + 3] > 0) corner++
      check.equal(corner, 0)
    } finally {
      renderer.destroy()
    }
  })
})

describe('PIXI overlay read-back', () => {
  test('hands over straight (not premultiplied) alpha', async () => {
    const half = { id: 'half', type: 'text', content: '██████', start: 0, end: 3, textRenderMode: 'pixi', rect: { x: 100, y: 100, width: 800, height: 200 }, style: { fontSize: 120, color: '#FF0000', opacity: 0.5, strokeWidth: 0, textEffectPreset: 'caption' } }
    const composition = { canvas, duration: 3, timelineLayers: [half] as never }
    const renderer = await createFrameRenderer(composition, { x: 0, y: 0, ...canvas })
    try {
      const bytes = (await renderer.render(0))!
      let found = -1
      for (let index = 0; index < bytes.length; index += 4) if (bytes[index + 3] > 100 && bytes[index + 3] < 160) { found = index; break }
      check.ok(found >= 0, 'a half-transparent pixel exists')
      check.ok(bytes[found] > 200, `red channel ${bytes[found]} at alpha ${bytes[found + 3]}`)
    } finally {
      renderer.destroy()
    }
  })
})
