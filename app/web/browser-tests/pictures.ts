// Pictures and pixel comparisons for the browser tests, drawn at test time.

/** A PNG data URL of a w × h picture drawn by `draw`, transparent where it draws nothing. */
export function picture(width: number, height: number, draw: (ctx: CanvasRenderingContext2D) => void): string {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  draw(canvas.getContext('2d')!)
  return canvas.toDataURL('image/png')
}

/** A cut-out person stand-in: an opaque ellipse on a transparent picture. */
export function personPicture(width = 120, height = 200, colour = '#d9485f'): string {
  return picture(width, height, (ctx) => {
    ctx.fillStyle = colour
    ctx.beginPath()
    ctx.ellipse(width / 2, height / 2, width * 0.3, height * 0.4, 0, 0, Math.PI * 2)
    ctx.fill()
  })
}

export function opaquePicture(width = 160, height = 90, colour = '#3366cc'): string {
  return picture(width, height, (ctx) => {
    ctx.fillStyle = colour
    ctx.fillRect(0, 0, width, height)
    ctx.fillStyle = '#ffcc00'
    ctx.fillRect(width / 4, height / 4, width / 2, height / 2)
  })
}

export async function pixelsOf(url: string): Promise<ImageData> {
  const image = new Image()
  image.src = url
  await image.decode()
  const canvas = document.createElement('canvas')
  canvas.width = image.naturalWidth
  canvas.height = image.naturalHeight
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!
  ctx.drawImage(image, 0, 0)
  return ctx.getImageData(0, 0, canvas.width, canvas.height)
}

export function pixelAt(pixels: ImageData, x: number, y: number): [number, number, number, number] {
  const index = (Math.round(y) * pixels.width + Math.round(x)) * 4
  return [pixels.data[index], pixels.data[index + 1], pixels.data[index + 2], pixels.data[index + 3]]
}

/** Share of pixels whose channels differ by more than `tolerance`, and the largest difference. */
export function difference(a: ImageData, b: ImageData, tolerance = 8): { share: number; largest: number } {
  if (a.width !== b.width || a.height !== b.height) return { share: 1, largest: 255 }
  let differing = 0
  let largest = 0
  for (let index = 0; index < a.data.length; index += 4) {
    let worst = 0
    for (let channel = 0; channel < 4; channel++) worst = Math.max(worst, Math.abs(a.data[index + channel] - b.data[index + channel]))
    largest = Math.max(largest, worst)
    if (worst > tolerance) differing++
  }
  return { share: differing / (a.width * a.height), largest }
}

/** A canvas element attached to the page, as the editor's view would give the engine. */
export function stageCanvas(): HTMLCanvasElement {
  const element = document.createElement('canvas')
  document.body.appendChild(element)
  return element
}

/** A web address on the loopback test server that no longer answers with a picture. */
export const DEAD_IMAGE_URL = `${location.origin}/browser-tests/no-such-picture.png`
