// The studio text effect engine: turns a studio text effect record into a
// drawing input and draws it on a 2D canvas (main thread or worker). Looks:
// solid or gradient fill, stroke, drop shadow, glow, a moving scan band and
// a bounce. Pure functions; the caller owns the canvas.
export const ENGINE_PACKAGE = 'vezaza'
export const ENGINE_VERSION = '1.8.0'
export const ENGINE_RASTERIZER = 'vezaza-offscreen-canvas2d'

const isObject = (value) => !!value && typeof value === 'object' && !Array.isArray(value)
const num = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const str = (value, fallback) => (typeof value === 'string' && value.length > 0 ? value : fallback)

function firstObject(...candidates) {
  return candidates.find(isObject) ?? null
}

function scanOf(effect, params) {
  const raw = firstObject(effect.scan, params.scan, params.effectConfig?.scan, effect.animation?.scan, effect.style?.scan)
  if (!raw) return null
  return {
    color: str(raw.color ?? raw.colour, '#FFFFFF'),
    width: Math.min(1, Math.max(0.02, num(raw.width, 0.25))),
    speed: num(raw.speed, 1),
    opacity: Math.min(1, Math.max(0, num(raw.opacity, 0.6))),
  }
}

function bounceOf(effect, params) {
  const raw = firstObject(effect.bounce, params.bounce, params.effectConfig?.bounce, effect.animation?.bounce, effect.style?.bounce)
  if (!raw) return null
  return { amplitude: Math.max(0, num(raw.amplitude, 0.08)), speed: num(raw.speed, 1) }
}

export function createEngineInput(effect, time, size) {
  const record = isObject(effect) ? effect : {}
  const style = isObject(record.style) ? record.style : {}
  const params = isObject(record.params) ? record.params : {}
  const bounds = isObject(record.bounds) ? record.bounds : {}
  const stops = Array.isArray(style.gradientStops)
    ? style.gradientStops.filter((stop) => isObject(stop) && typeof stop.color === 'string').map((stop) => ({ color: stop.color, offset: Math.min(1, Math.max(0, num(stop.offset, 0))) }))
    : []
  const strokeWidth = Math.max(0, num(style.strokeWidth, 0))
  const shadowBlur = Math.max(0, num(style.shadowBlur, 0))
  const shadowX = num(style.shadowOffsetX, 0)
  const shadowY = num(style.shadowOffsetY, 0)
  const glowRadius = Math.max(0, num(style.glowRadius, 0))
  const shadowColor = str(style.shadowColor, '')
  const glowColor = str(style.glowColor, '')
  return {
    engine: ENGINE_PACKAGE,
    version: ENGINE_VERSION,
    text: typeof record.text === 'string' ? record.text : '',
    time: num(time, 0),
    width: Math.max(1, Math.round(num(size?.width, 1))),
    height: Math.max(1, Math.round(num(size?.height, 1))),
    padding: Math.max(0, Math.round(num(bounds.padding, 0))),
    font: {
      family: str(style.fontFamily, 'sans-serif'),
      size: Math.max(1, num(style.fontSize, 64)),
      weight: Math.min(1000, Math.max(1, num(style.fontWeight, 400))),
      style: style.fontStyle === 'italic' ? 'italic' : 'normal',
      lineHeight: Math.max(0.5, num(style.lineHeight, 1.2)),
      tracking: num(style.tracking, 0),
    },
    fill: { type: style.fillType === 'gradient' && stops.length >= 2 ? 'gradient' : 'solid', color: str(style.fill, '#FFFFFF'), stops, angle: num(style.gradientAngle, 90) },
    stroke: strokeWidth > 0 ? { color: str(style.strokeColor, '#000000'), width: strokeWidth, lineJoin: str(style.lineJoin, 'round') } : null,
    shadow: shadowColor && (shadowBlur > 0 || shadowX !== 0 || shadowY !== 0) ? { color: shadowColor, blur: shadowBlur, offsetX: shadowX, offsetY: shadowY } : null,
    glow: glowColor && glowRadius > 0 ? { color: glowColor, radius: glowRadius, intensity: Math.min(3, Math.max(0, num(style.glowIntensity, 1))) } : null,
    skew: num(style.skew, 0),
    scan: scanOf(record, params),
    bounce: bounceOf(record, params),
  }
}

export function inputFontFamilies(input) {
  return [input.font.family]
}

function quoteFamily(family) {
  return /^[\w-]+$/.test(family) && !/^(serif|sans-serif|monospace|cursive|fantasy|system-ui)$/.test(family) ? `"${family}"` : family
}

function fontText(font, size) {
  return `${font.style} ${Math.round(font.weight)} ${size}px ${quoteFamily(font.family)}, sans-serif`
}

// The largest font size (at most the styled one) at which every line fits
// the content box; text never spills over the raster's edge.
function fittedSize(context, input, lines) {
  const boxWidth = Math.max(1, input.width - 2 * input.padding)
  const boxHeight = Math.max(1, input.height - 2 * input.padding)
  let size = input.font.size
  context.font = fontText(input.font, size)
  const widest = Math.max(1, ...lines.map((line) => context.measureText(line).width + Math.max(0, line.length - 1) * input.font.tracking))
  const tall = lines.length * size * input.font.lineHeight
  const factor = Math.min(1, boxWidth / widest, boxHeight / tall)
  if (factor < 1) size = Math.max(1, Math.floor(size * factor))
  return size
}

function fillStyle(context, input, top, lineBlock) {
  if (input.fill.type !== 'gradient') return input.fill.color
  const angle = (input.fill.angle * Math.PI) / 180
  const cx = input.width / 2
  const cy = top + lineBlock / 2
  const reach = Math.abs(Math.cos(angle)) * input.width / 2 + Math.abs(Math.sin(angle)) * lineBlock / 2
  const gradient = context.createLinearGradient(cx - Math.sin(angle) * reach, cy - Math.cos(angle) * reach, cx + Math.sin(angle) * reach, cy + Math.cos(angle) * reach)
  for (const stop of input.fill.stops) gradient.addColorStop(stop.offset, stop.color)
  return gradient
}

function drawLines(context, input, lines, size, paint) {
  const lineStep = size * input.font.lineHeight
  const top = input.height / 2 - (lines.length * lineStep) / 2
  lines.forEach((line, index) => paint(line, input.width / 2, top + lineStep * (index + 0.5)))
  return { top, block: lines.length * lineStep }
}

export function renderEngineFrame(context, input) {
  context.save()
  context.clearRect(0, 0, input.width, input.height)
  const lines = input.text.split(/\r?\n/)
  const size = fittedSize(context, input, lines)
  context.font = fontText(input.font, size)
  context.textAlign = 'center'
  context.textBaseline = 'middle'
  if ('letterSpacing' in context) context.letterSpacing = `${input.font.tracking}px`
  const bounceOffset = input.bounce ? -Math.abs(Math.sin(2 * Math.PI * input.bounce.speed * input.time)) * input.bounce.amplitude * size : 0
  context.translate(input.width / 2, input.height / 2 + bounceOffset)
  if (input.skew) context.transform(1, 0, Math.tan((input.skew * Math.PI) / 180), 1, 0, 0)
  context.translate(-input.width / 2, -input.height / 2)

  const strokeLine = (line, x, y) => {
    if (!input.stroke) return
    context.lineWidth = input.stroke.width * 2
    context.lineJoin = input.stroke.lineJoin
    context.strokeStyle = input.stroke.color
    context.strokeText(line, x, y)
  }
  // Glow: the text's silhouette blurred in the glow colour, stacked to its intensity.
  if (input.glow) {
    context.save()
    context.shadowColor = input.glow.color
    context.shadowBlur = input.glow.radius
    const passes = Math.max(1, Math.round(input.glow.intensity * 2))
    context.globalAlpha = Math.min(1, input.glow.intensity)
    for (let pass = 0; pass < passes; pass++) {
      drawLines(context, input, lines, size, (line, x, y) => {
        strokeLine(line, x, y)
        context.fillStyle = input.glow.color
        context.fillText(line, x, y)
      })
    }
    context.restore()
  }
  // Drop shadow under the stroke, then stroke and fill on top.
  context.save()
  if (input.shadow) {
    context.shadowColor = input.shadow.color
    context.shadowBlur = input.shadow.blur
    context.shadowOffsetX = input.shadow.offsetX
    context.shadowOffsetY = input.shadow.offsetY
  }
  drawLines(context, input, lines, size, strokeLine)
  context.restore()
  const placed = drawLines(context, input, lines, size, () => undefined)
  context.fillStyle = fillStyle(context, input, placed.top, placed.block)
  drawLines(context, input, lines, size, (line, x, y) => context.fillText(line, x, y))

  // Scan band: a soft light bar sweeping across the drawn text once per 1/speed seconds.
  if (input.scan && input.scan.opacity > 0) {
    const band = input.width * input.scan.width
    const phase = (((input.time * input.scan.speed) % 1) + 1) % 1
    const x = -band + phase * (input.width + band)
    context.globalCompositeOperation = 'source-atop'
    context.globalAlpha = input.scan.opacity
    const gradient = context.createLinearGradient(x, 0, x + band, 0)
    gradient.addColorStop(0, 'rgba(255,255,255,0)')
    gradient.addColorStop(0.5, input.scan.color)
    gradient.addColorStop(1, 'rgba(255,255,255,0)')
    context.fillStyle = gradient
    context.setTransform(1, 0, 0, 1, 0, 0)
    context.fillRect(x, 0, band, input.height)
  }
  context.restore()
}

export function scanAlphaBounds(data, width, height) {
  let minX = width
  let minY = height
  let maxX = -1
  let maxY = -1
  for (let y = 0; y < height; y++) {
    const row = y * width * 4
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3] !== 0) {
        if (x < minX) minX = x
        if (x > maxX) maxX = x
        if (y < minY) minY = y
        maxY = y
      }
    }
  }
  if (maxX < 0) return null
  return { left: minX, top: minY, width: maxX - minX + 1, height: maxY - minY + 1, evalWidth: width, evalHeight: height }
}
