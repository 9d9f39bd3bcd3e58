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

/** Loads a picture; anonymous cross-origin for web addresses so that the canvas stays readable. */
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
    if (/^https?:/i.test(url)) image.crossOrigin = 'anonymous'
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

/** Blur and brightness through the canvas filters, on a picture grown by ⌈2b⌉ on every side. */
export function blurAndBrighten(picture: Picture, blur: number, brightness: number): HTMLCanvasElement {
  const { width, height } = pictureSize(picture)
  const grow = blur > 0 ? Math.ceil(2 * blur) : 0
  const canvas = createCanvas(width + 2 * grow, height + 2 * grow)
  const ctx = context(canvas)
  const filters: string[] = []
  if (blur > 0) filters.push(`blur(${blur}px)`)
  if (Math.abs(brightness - 1) >= 0.001) filters.push(`brightness(${brightness})`)
  ctx.filter = filters.join(' ') || 'none'
  ctx.drawImage(picture, grow, grow, width, height)
  ctx.filter = 'none'
  return canvas
}

function silhouette(picture: Picture, color: string, scale = 1): HTMLCanvasElement {
  const { width, height } = pictureSize(picture)
  const canvas = createCanvas(width * scale, height * scale)
  const ctx = context(canvas)
  ctx.drawImage(picture, 0, 0, canvas.width, canvas.height)
  ctx.globalCompositeOperation = 'source-in'
  ctx.fillStyle = color
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  return canvas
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
    const scale = result.width * result.height <= 1_800_000 ? 2 : 1
    const work = createCanvas(result.width * scale, result.height * scale)
    const workContext = context(work)
    const workShape = scale === 1 ? shape : silhouette(picture, settings.strokeColor, scale)
    const radius = Math.min(80, Math.max(1, o))
    const step = radius > 32 ? 1.25 : 0.75
    for (let rho = step; rho <= radius + 1e-9; rho += step) {
      const copies = Math.max(18, Math.ceil(1.8 * Math.PI * rho))
      for (let index = 0; index < copies; index++) {
        const angle = (2 * Math.PI * index) / copies
        workContext.drawImage(workShape, (margin + Math.cos(angle) * rho) * scale, (margin + Math.sin(angle) * rho) * scale)
      }
    }
    if (settings.strokeStyle === 'dashed') {
      const plan = dashPlan({ width: work.width, height: work.height, scale, radius: radius * scale, margin, picture })
      const reach = Math.hypot(work.width, work.height)
      workContext.globalCompositeOperation = 'destination-in'
      workContext.beginPath()
      for (let start = -Math.PI; start < Math.PI; start += plan.wedge + plan.gap) {
        workContext.moveTo(plan.centre.x, plan.centre.y)
        workContext.arc(plan.centre.x, plan.centre.y, reach, start, Math.min(start + plan.wedge, Math.PI))
        workContext.closePath()
      }
      workContext.fill()
      workContext.globalCompositeOperation = 'source-over'
    }
    ctx.imageSmoothingEnabled = true
    ctx.imageSmoothingQuality = 'high'
    ctx.drawImage(work, 0, 0, result.width, result.height)
  }
  ctx.drawImage(picture, margin, margin)
  return result
}
