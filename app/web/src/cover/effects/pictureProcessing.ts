// Picture work done with the browser's 2D canvas: loading with a time limit,
// the baked outline and shadow of a cut-out person, trimming a transparent
// border and the blur and brightness of frame backgrounds.

export type Picture = HTMLImageElement | HTMLCanvasElement

export function pictureSize(picture: Picture) {
  if (picture instanceof HTMLImageElement) return { width: picture.naturalWidth || picture.width, height: picture.naturalHeight || picture.height }
  return { width: picture.width, height: picture.height }
}

export function createCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas')
  canvas.width = Math.max(1, Math.round(width))
  canvas.height = Math.max(1, Math.round(height))
  return canvas
}

function context(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  if (!ctx) throw new Error('2D canvas is not available')
  return ctx
}

/**
 * Addresses of other origins (web addresses, the shell's local media) load
 * anonymously: their answers allow it, and the canvas that draws them stays
 * readable for the PNG export.
 */
export function loadsCrossOrigin(url: string): boolean {
  return /^(https?|asset):/i.test(url)
}

/** Loads a picture, giving up after `timeoutMs` when that is set. */
export function loadPicture(url: string, timeoutMs = 0): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    let timer: ReturnType<typeof setTimeout> | undefined
    const finish = (error?: Error) => {
      if (timer) clearTimeout(timer)
      image.onload = image.onerror = null
      if (error) {
        image.src = ''
        reject(error)
      } else resolve(image)
    }
    image.onload = () => finish()
    image.onerror = () => finish(new Error('image load failed'))
    if (timeoutMs > 0) timer = setTimeout(() => finish(new Error('image load timed out')), timeoutMs)
    if (loadsCrossOrigin(url)) image.crossOrigin = 'anonymous'
    image.decoding = 'async'
    image.src = url
  })
}

export function readPixels(picture: Picture): ImageData {
  const { width, height } = pictureSize(picture)
  const canvas = createCanvas(width, height)
  const ctx = context(canvas)
  ctx.drawImage(picture, 0, 0)
  return ctx.getImageData(0, 0, canvas.width, canvas.height)
}

/** True when no more than 0.5 % of the pixels are transparent (alpha below 250). */
export function hasNoTransparency(pixels: ImageData): boolean {
  const { data } = pixels
  const total = pixels.width * pixels.height
  let transparent = 0
  for (let index = 3; index < data.length; index += 4) if (data[index] < 250) transparent++
  return transparent <= total * 0.005
}

/** The box of pixels with alpha above 8; null when nothing is visible. */
export function visibleBox(pixels: ImageData): { left: number; top: number; right: number; bottom: number } | null {
  const { data, width, height } = pixels
  let left = width
  let top = height
  let right = -1
  let bottom = -1
  for (let y = 0; y < height; y++) {
    const row = y * width * 4
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3] > 8) {
        if (x < left) left = x
        if (x > right) right = x
        if (y < top) top = y
        if (y > bottom) bottom = y
      }
    }
  }
  return right < 0 ? null : { left, top, right: right + 1, bottom: bottom + 1 }
}

/** The mean position of the visible pixels (alpha above 8); the picture's centre when none. */
export function visibleCentre(pixels: ImageData): { x: number; y: number } {
  const { data, width, height } = pixels
  let sumX = 0
  let sumY = 0
  let count = 0
  for (let y = 0; y < height; y++) {
    const row = y * width * 4
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3] > 8) {
        sumX += x + 0.5
        sumY += y + 0.5
        count++
      }
    }
  }
  return count ? { x: sumX / count, y: sumY / count } : { x: width / 2, y: height / 2 }
}

/**
 * Cuts away a transparent border, keeping 4 px around the visible pixels.
 * Returns the picture itself when nothing is visible or almost nothing would go.
 */
export function trimTransparentBorder(picture: Picture): Picture {
  const pixels = readPixels(picture)
  const box = visibleBox(pixels)
  if (!box) return picture
  const left = Math.max(0, box.left - 4)
  const top = Math.max(0, box.top - 4)
  const right = Math.min(pixels.width, box.right + 4)
  const bottom = Math.min(pixels.height, box.bottom + 4)
  if (right - left >= pixels.width - 2 && bottom - top >= pixels.height - 2) return picture
  const canvas = createCanvas(right - left, bottom - top)
  context(canvas).drawImage(picture, left, top, right - left, bottom - top, 0, 0, right - left, bottom - top)
  return canvas
}

/**
 * Whether the 2D canvas takes CSS filters. WebKitGTK ships them behind a
 * feature switch, so the page must not count on them.
 */
export function canvasFiltersSupported(): boolean {
  return typeof CanvasRenderingContext2D !== 'undefined' && 'filter' in CanvasRenderingContext2D.prototype
}

/** Radii of three box blurs that together approximate a Gaussian of the given deviation. */
export function boxBlurRadii(sigma: number): number[] {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1)
  let lower = Math.floor(ideal)
  if (lower % 2 === 0) lower--
  const upper = lower + 2
  const count = Math.round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4))
  return [0, 1, 2].map((index) => ((index < count ? lower : upper) - 1) / 2)
}

function boxBlurPass(source: Float32Array, target: Float32Array, width: number, height: number, radius: number, horizontal: boolean) {
  const lines = horizontal ? height : width
  const length = horizontal ? width : height
  const stride = horizontal ? 4 : width * 4
  const scale = 1 / (2 * radius + 1)
  for (let line = 0; line < lines; line++) {
    const start = horizontal ? line * width * 4 : line * 4
    for (let channel = 0; channel < 4; channel++) {
      // The window of the first sample; what lies beyond the edges is transparent.
      let sum = 0
      for (let offset = 0; offset <= Math.min(radius, length - 1); offset++) sum += source[start + offset * stride + channel]
      for (let position = 0; position < length; position++) {
        target[start + position * stride + channel] = sum * scale
        const leaving = position - radius
        const entering = position + radius + 1
        if (leaving >= 0) sum -= source[start + leaving * stride + channel]
        if (entering < length) sum += source[start + entering * stride + channel]
      }
    }
  }
}

/** A Gaussian blur of premultiplied pixels in place, transparent beyond the edges like the CSS filter. */
export function blurPixels(pixels: ImageData, sigma: number) {
  const { width, height, data } = pixels
  const current = new Float32Array(data.length)
  for (let index = 0; index < data.length; index += 4) {
    const alpha = data[index + 3] / 255
    current[index] = data[index] * alpha
    current[index + 1] = data[index + 1] * alpha
    current[index + 2] = data[index + 2] * alpha
    current[index + 3] = data[index + 3]
  }
  const spare = new Float32Array(data.length)
  for (const radius of boxBlurRadii(sigma)) {
    if (radius < 1) continue
    boxBlurPass(current, spare, width, height, radius, true)
    boxBlurPass(spare, current, width, height, radius, false)
  }
  for (let index = 0; index < data.length; index += 4) {
    const alpha = current[index + 3]
    const factor = alpha > 0 ? 255 / alpha : 0
    data[index] = current[index] * factor
    data[index + 1] = current[index + 1] * factor
    data[index + 2] = current[index + 2] * factor
    data[index + 3] = alpha
  }
}

/**
 * Blur and brightness on a picture grown by ⌈2b⌉ on every side: through the
 * canvas filters where the browser has them, else computed here alike.
 */
export function blurAndBrighten(picture: Picture, blur: number, brightness: number, useCanvasFilters = canvasFiltersSupported()): HTMLCanvasElement {
  const { width, height } = pictureSize(picture)
  const grow = blur > 0 ? Math.ceil(2 * blur) : 0
  const canvas = createCanvas(width + 2 * grow, height + 2 * grow)
  const ctx = context(canvas)
  const brighten = Math.abs(brightness - 1) >= 0.001
  if (useCanvasFilters) {
    const filters: string[] = []
    if (blur > 0) filters.push(`blur(${blur}px)`)
    if (brighten) filters.push(`brightness(${brightness})`)
    ctx.filter = filters.join(' ') || 'none'
    ctx.drawImage(picture, grow, grow, width, height)
    ctx.filter = 'none'
    return canvas
  }
  // A wide blur loses nothing when computed on a smaller copy and scaled back up smoothly.
  const reduction = blur >= 6 ? Math.min(4, Math.floor(blur / 3)) : 1
  const work = reduction > 1 ? createCanvas(canvas.width / reduction, canvas.height / reduction) : canvas
  const workContext = context(work)
  workContext.drawImage(picture, grow / reduction, grow / reduction, width / reduction, height / reduction)
  const pixels = workContext.getImageData(0, 0, work.width, work.height)
  if (blur > 0) blurPixels(pixels, blur / reduction)
  if (brighten) {
    const { data } = pixels
    for (let index = 0; index < data.length; index += 4) {
      data[index] *= brightness
      data[index + 1] *= brightness
      data[index + 2] *= brightness
    }
  }
  workContext.putImageData(pixels, 0, 0)
  if (work !== canvas) {
    ctx.imageSmoothingEnabled = true
    ctx.imageSmoothingQuality = 'high'
    ctx.drawImage(work, 0, 0, canvas.width, canvas.height)
  }
  return canvas
}

function silhouette(picture: Picture, color: string): HTMLCanvasElement {
  const { width, height } = pictureSize(picture)
  const canvas = createCanvas(width, height)
  const ctx = context(canvas)
  ctx.drawImage(picture, 0, 0, canvas.width, canvas.height)
  ctx.globalCompositeOperation = 'source-in'
  ctx.fillStyle = color
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  return canvas
}

const FAR = 1e20

/** Squared distances along one line to the nearest set sample (lower envelope of parabolas). */
function distanceLine(f: Float64Array, length: number, out: Float64Array, hull: Int32Array, bounds: Float64Array) {
  let k = 0
  hull[0] = 0
  bounds[0] = -Infinity
  bounds[1] = Infinity
  for (let q = 1; q < length; q++) {
    let s = (f[q] + q * q - (f[hull[k]] + hull[k] * hull[k])) / (2 * q - 2 * hull[k])
    while (s <= bounds[k]) {
      k--
      s = (f[q] + q * q - (f[hull[k]] + hull[k] * hull[k])) / (2 * q - 2 * hull[k])
    }
    k++
    hull[k] = q
    bounds[k] = s
    bounds[k + 1] = Infinity
  }
  k = 0
  for (let q = 0; q < length; q++) {
    while (bounds[k + 1] < q) k++
    const offset = q - hull[k]
    out[q] = offset * offset + f[hull[k]]
  }
}

/**
 * The outline ring of a silhouette: the alpha of every pixel within `radius`
 * of the silhouette's visible half (alpha 128 and more), with a one-pixel
 * soft edge. An exact Euclidean distance transform in two passes, linear in
 * the picture's size, so a thick outline costs no more than a thin one.
 */
export function ringAlpha(alpha: ArrayLike<number>, width: number, height: number, radius: number): Uint8ClampedArray {
  const size = Math.max(width, height)
  const squared = new Float64Array(width * height)
  const line = new Float64Array(size)
  const result = new Float64Array(size)
  const hull = new Int32Array(size)
  const bounds = new Float64Array(size + 1)
  for (let index = 0; index < squared.length; index++) squared[index] = alpha[index] >= 128 ? 0 : FAR
  for (let x = 0; x < width; x++) {
    for (let y = 0; y < height; y++) line[y] = squared[y * width + x]
    distanceLine(line, height, result, hull, bounds)
    for (let y = 0; y < height; y++) squared[y * width + x] = result[y]
  }
  const out = new Uint8ClampedArray(width * height)
  for (let y = 0; y < height; y++) {
    const row = y * width
    for (let x = 0; x < width; x++) line[x] = squared[row + x]
    distanceLine(line, width, result, hull, bounds)
    // A pixel one sample outside an edge lies half a pixel beyond the edge itself.
    for (let x = 0; x < width; x++) out[row + x] = Math.round(Math.min(1, Math.max(0, radius + 1 - Math.sqrt(result[x]))) * 255)
  }
  return out
}

/** A canvas of the picture's size with the outline ring in the given colour. */
function outlineRing(picture: Picture, offset: number, size: { width: number; height: number }, radius: number, color: string): HTMLCanvasElement {
  const placed = createCanvas(size.width, size.height)
  const ctx = context(placed)
  ctx.drawImage(picture, offset, offset)
  const pixels = ctx.getImageData(0, 0, placed.width, placed.height)
  const alphas = new Uint8ClampedArray(placed.width * placed.height)
  for (let index = 0; index < alphas.length; index++) alphas[index] = pixels.data[index * 4 + 3]
  const ring = ringAlpha(alphas, placed.width, placed.height, radius)
  for (let index = 0; index < ring.length; index++) {
    pixels.data[index * 4] = 255
    pixels.data[index * 4 + 1] = 255
    pixels.data[index * 4 + 2] = 255
    pixels.data[index * 4 + 3] = ring[index]
  }
  ctx.putImageData(pixels, 0, 0)
  ctx.globalCompositeOperation = 'source-in'
  ctx.fillStyle = color
  ctx.fillRect(0, 0, placed.width, placed.height)
  return placed
}

export interface OutlineSettings {
  strokeWidth: number
  shadowBlur: number
  strokeColor: string
  strokeStyle: 'solid' | 'dashed'
  shadowColor: string
}

/** Where the dashes of a dashed outline are cut: wedges from a centre of the work picture. */
export type DashPlan = (work: { width: number; height: number; scale: number; radius: number; margin: number; picture: Picture }) => {
  centre: { x: number; y: number }
  wedge: number
  gap: number
}

/** The editor's dashes: wedges from the middle, as wide as the outline is thick relative to the picture. */
export const editorDashPlan: DashPlan = ({ width, height, radius }) => {
  const wedge = 5 * Math.max(0.05, radius / (Math.hypot(width, height) / 2))
  return { centre: { x: width / 2, y: height / 2 }, wedge, gap: 0.9 * wedge }
}

/** The renderer's dashes: wedges from the person's own centre, spaced by the outline's width. */
export const rendererDashPlan: DashPlan = ({ width, height, scale, radius, margin, picture }) => {
  const centre = visibleCentre(readPixels(picture))
  const x = (centre.x + margin) * scale
  const y = (centre.y + margin) * scale
  const farthest = Math.max(Math.hypot(x, y), Math.hypot(width - x, y), Math.hypot(x, height - y), Math.hypot(width - x, height - y))
  const reach = Math.ceil(farthest + 2 * radius)
  const wedge = Math.min(0.22, Math.max(0.08, Math.max(22, 5 * radius) / reach))
  return { centre: { x, y }, wedge, gap: 0.82 * wedge }
}

/**
 * The picture with an outline ring and a shadow baked around its visible
 * pixels, on a canvas grown by the margin on every side. Always starts from
 * the picture given, so baking again never doubles the outline.
 */
export function bakeOutline(picture: Picture, settings: OutlineSettings, dashPlan: DashPlan = editorDashPlan): HTMLCanvasElement {
  const { width, height } = pictureSize(picture)
  const o = settings.strokeWidth
  const h = settings.shadowBlur
  const margin = Math.ceil(o + 1.8 * h + 4)
  const result = createCanvas(width + 2 * margin, height + 2 * margin)
  const ctx = context(result)
  const shape = silhouette(picture, settings.strokeColor)
  if (h > 0) {
    ctx.save()
    ctx.shadowColor = settings.shadowColor
    ctx.shadowBlur = h
    ctx.shadowOffsetX = 0
    ctx.shadowOffsetY = Math.round(h / 3)
    ctx.drawImage(shape, margin, margin)
    ctx.restore()
  }
  if (o > 0) {
    const radius = Math.min(80, Math.max(1, o))
    const ring = outlineRing(picture, margin, result, radius, settings.strokeColor)
    if (settings.strokeStyle === 'dashed') {
      // The dashes are laid out as on a work picture of twice the resolution for pictures up to 1.8 million pixels.
      const scale = result.width * result.height <= 1_800_000 ? 2 : 1
      const plan = dashPlan({ width: result.width * scale, height: result.height * scale, scale, radius: radius * scale, margin, picture })
      const centre = { x: plan.centre.x / scale, y: plan.centre.y / scale }
      const reach = Math.hypot(result.width, result.height)
      const ringContext = context(ring)
      ringContext.globalCompositeOperation = 'destination-in'
      ringContext.beginPath()
      for (let start = -Math.PI; start < Math.PI; start += plan.wedge + plan.gap) {
        ringContext.moveTo(centre.x, centre.y)
        ringContext.arc(centre.x, centre.y, reach, start, Math.min(start + plan.wedge, Math.PI))
        ringContext.closePath()
      }
      ringContext.fill()
    }
    ctx.drawImage(ring, 0, 0)
  }
  ctx.drawImage(picture, margin, margin)
  return result
}
