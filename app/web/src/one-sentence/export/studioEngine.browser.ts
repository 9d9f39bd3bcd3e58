import { check, describe, test } from '../../../browser-tests/browserTest'
import { buildStudioTextEffect } from '@/components/studioText'
import { studioFontSha256 } from '@/fonts'
import { rasterizeStudioFrame, stopStudioWorker } from './studioEngine'

const canvas = { width: 1920, height: 1080 }

function effect(extra: Record<string, unknown> = {}) {
  return buildStudioTextEffect(
    {
      id: 'browser-neon',
      text: 'NEON SCAN',
      frameKind: 'periodic',
      period: 1,
      style: { fontFamily: 'Bangers', fontSize: 120, fill: '#FFFFFF', strokeColor: '#2F6BFF', strokeWidth: 6, glowColor: '#4DEBFF', glowRadius: 20, glowIntensity: 0.8 },
      params: { scan: { color: '#FF0000', width: 0.3, speed: 1, opacity: 0.9 } },
      ...extra,
    },
    { rect: { x: 100, y: 100, width: 900, height: 220, unit: 'px' } },
    { canvas },
  ) as unknown as Record<string, unknown>
}

async function pixels(dataUrl: string) {
  const image = new Image()
  image.src = dataUrl
  await image.decode()
  const board = document.createElement('canvas')
  board.width = image.width
  board.height = image.height
  const context = board.getContext('2d')!
  context.drawImage(image, 0, 0)
  return { width: image.width, height: image.height, data: context.getImageData(0, 0, image.width, image.height).data }
}

describe('studio text rasterizer worker', () => {
  test('draws a Bangers studio text frame in the module worker and crops it to its visible pixels', async () => {
    const record = effect()
    const bounds = record.bounds as { width: number; height: number; padding: number }
    const size = { width: Math.ceil(bounds.width + 2 * bounds.padding), height: Math.ceil(bounds.height + 2 * bounds.padding) }
    const frame = await rasterizeStudioFrame(record, 0, size, 'export')
    check.ok(frame.visible, 'frame has visible pixels')
    check.ok(frame.rasterizer === 'vezaza-offscreen-canvas2d', `rasterizer ${frame.rasterizer}`)
    check.ok(frame.enginePackage === 'vezaza' && frame.engineVersion === '1.8.0', 'engine identity')
    check.ok((frame.fontAsset as { hash?: string })?.hash === studioFontSha256, 'Bangers bytes reached the worker')
    const crop = frame.transparentPixelCrop!
    check.ok(crop.evalWidth === size.width && crop.width < size.width && crop.height < size.height, `crop ${JSON.stringify(crop)}`)
    const image = await pixels(frame.dataUrl)
    check.ok(image.width === crop.width && image.height === crop.height, 'the PNG is the cropped frame')
    let opaque = 0
    let clear = 0
    for (let index = 3; index < image.data.length; index += 4) image.data[index] === 255 ? opaque++ : image.data[index] === 0 && clear++
    check.ok(opaque > 1000 && clear > 100, `alpha kept: ${opaque} opaque, ${clear} clear`)
  })

  test('the scan band moves between frames and a static bounds key is found once', async () => {
    const record = effect()
    const size = { width: 1100, height: 400 }
    const a = await rasterizeStudioFrame(record, 0.2, size, 'export')
    const b = await rasterizeStudioFrame(record, 0.6, size, 'export')
    check.ok(a.dataUrl !== b.dataUrl, 'frames at different times differ')
    const still = effect({ params: {}, frameKind: 'static' })
    const first = await rasterizeStudioFrame(still, 0, size, 'export', { staticBoundsKey: 'k:1100x400' })
    const second = await rasterizeStudioFrame(still, 0, size, 'export', { staticBoundsKey: 'k:1100x400' })
    check.ok(!first.boundsCacheHit && second.boundsCacheHit, 'second static frame reuses the bounds')
    check.ok(first.dataUrl === second.dataUrl, 'static frames are identical')
  })

  test('an empty text yields a frame without visible pixels', async () => {
    stopStudioWorker()
    const frame = await rasterizeStudioFrame(effect({ text: ' ' }), 0, { width: 200, height: 100 }, 'export')
    check.ok(!frame.visible && frame.transparentPixelCrop === null, 'blank frame reported as not visible')
  })
})
