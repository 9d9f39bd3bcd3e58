import { check, describe, test } from '../../../browser-tests/browserTest'
import { difference, opaquePicture, personPicture } from '../../../browser-tests/pictures'
import { bakeOutline, blurAndBrighten, createCanvas, hasNoTransparency, loadPicture, readPixels, rendererDashPlan, trimTransparentBorder } from './pictureProcessing'

/** The ring drawn the slow way: the silhouette copied around every circle up to the radius, at twice the resolution. */
function shiftedCopiesRing(picture: HTMLImageElement, margin: number, radius: number): ImageData {
  const width = picture.naturalWidth + 2 * margin
  const height = picture.naturalHeight + 2 * margin
  const work = createCanvas(width * 2, height * 2)
  const ctx = work.getContext('2d')!
  const shape = createCanvas(picture.naturalWidth * 2, picture.naturalHeight * 2)
  const shapeContext = shape.getContext('2d')!
  shapeContext.drawImage(picture, 0, 0, shape.width, shape.height)
  shapeContext.globalCompositeOperation = 'source-in'
  shapeContext.fillStyle = '#ffffff'
  shapeContext.fillRect(0, 0, shape.width, shape.height)
  for (let rho = 0.75; rho <= radius + 1e-9; rho += 0.75) {
    const copies = Math.max(18, Math.ceil(1.8 * Math.PI * rho))
    for (let index = 0; index < copies; index++) {
      const angle = (2 * Math.PI * index) / copies
      ctx.drawImage(shape, (margin + Math.cos(angle) * rho) * 2, (margin + Math.sin(angle) * rho) * 2)
    }
  }
  const result = createCanvas(width, height)
  const resultContext = result.getContext('2d', { willReadFrequently: true })!
  resultContext.drawImage(work, 0, 0, width, height)
  return resultContext.getImageData(0, 0, width, height)
}

describe('picture processing', () => {
  test('bakes the same ring as copying the silhouette around the circle', async () => {
    const picture = await loadPicture(personPicture(80, 120))
    const baked = readPixels(bakeOutline(picture, { strokeWidth: 6, shadowBlur: 0, strokeColor: '#ffffff', strokeStyle: 'solid', shadowColor: '' }))
    const reference = shiftedCopiesRing(picture, 10, 6)
    check.equal([baked.width, baked.height], [reference.width, reference.height])
    let ringPixels = 0
    let differing = 0
    for (let index = 3; index < baked.data.length; index += 4) {
      if (reference.data[index] > 0 || baked.data[index] > 0) ringPixels++
      if (Math.abs(reference.data[index] - baked.data[index]) > 96) differing++
    }
    check.ok(differing / ringPixels < 0.02, `${differing} of ${ringPixels} pixels differ`)
  })

  test('cuts a dashed outline into wedges and keeps the picture itself whole', async () => {
    const picture = await loadPicture(personPicture(120, 200))
    const settings = { strokeWidth: 8, shadowBlur: 0, strokeColor: '#00ff00', strokeStyle: 'dashed' as const, shadowColor: '' }
    const solid = readPixels(bakeOutline(picture, { ...settings, strokeStyle: 'solid' }))
    const dashed = readPixels(bakeOutline(picture, settings, rendererDashPlan))
    let solidRing = 0
    let dashedRing = 0
    for (let index = 0; index < solid.data.length; index += 4) {
      if (solid.data[index + 1] === 255 && solid.data[index] === 0 && solid.data[index + 3] === 255) solidRing++
      if (dashed.data[index + 1] === 255 && dashed.data[index] === 0 && dashed.data[index + 3] === 255) dashedRing++
    }
    check.ok(dashedRing > 0.3 * solidRing && dashedRing < 0.7 * solidRing, `${dashedRing} of ${solidRing} ring pixels kept`)
    const centre = (dashed.height / 2) * dashed.width * 4 + (dashed.width / 2) * 4
    check.equal(Array.from(dashed.data.slice(centre, centre + 4)), [217, 72, 95, 255])
  })

  test('trims a transparent border to 4 px around what is visible, and leaves full pictures alone', async () => {
    const person = await loadPicture(personPicture(100, 100))
    const trimmed = trimTransparentBorder(person) as HTMLCanvasElement
    // The ellipse spans 60 × 80 of the 100 × 100 picture.
    check.close(trimmed.width, 60 + 8, 1)
    check.close(trimmed.height, 80 + 8, 1)
    const opaque = await loadPicture(opaquePicture())
    check.equal(trimTransparentBorder(opaque), opaque)
    check.ok(hasNoTransparency(readPixels(opaque)))
    check.ok(!hasNoTransparency(readPixels(person)))
  })

  test('blurs and darkens on a picture grown by twice the blur', async () => {
    const picture = await loadPicture(opaquePicture(100, 50, '#ffffff'))
    const result = blurAndBrighten(picture, 4, 0.5)
    check.equal([result.width, result.height], [116, 66])
    const pixels = readPixels(result)
    const corner = (20 * result.width + 20) * 4
    check.close(pixels.data[corner], 128, 3, 'white at half brightness')
  })

  test('blurs alike without the canvas filters, as in a webview that lacks them', async () => {
    const picture = await loadPicture(opaquePicture(240, 135))
    const filtered = readPixels(blurAndBrighten(picture, 12, 0.72, true))
    const computed = readPixels(blurAndBrighten(picture, 12, 0.72, false))
    // Compared premultiplied: the colour of an almost transparent pixel does not show.
    const premultiplied = (pixels: ImageData) => {
      const data = new Uint8ClampedArray(pixels.data.length)
      for (let index = 0; index < data.length; index += 4) {
        const alpha = pixels.data[index + 3] / 255
        data.set([pixels.data[index] * alpha, pixels.data[index + 1] * alpha, pixels.data[index + 2] * alpha, pixels.data[index + 3]], index)
      }
      return new ImageData(data, pixels.width, pixels.height)
    }
    const diff = difference(premultiplied(filtered), premultiplied(computed), 10)
    check.ok(diff.share < 0.01, `differing share ${diff.share}, largest ${diff.largest}`)
  })
})
