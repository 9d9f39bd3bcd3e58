// The shapes of the background and highlight styles, drawn per laid-out line
// in the text's own coordinates. Each style saves and restores the drawing
// state, so the text drawn after it is not affected.
import { backgroundSpacingFactor, backgroundStyle, colorWithOpacity, highlightStyle } from './textStyles'

/** One laid-out line: left edge, a point a little below the baseline, visible width and font size. */
export interface LineBox {
  x: number
  y: number
  w: number
  f: number
}

/** The part of a 2D context the styles use, so that tests can record the calls. */
export type StyleContext = Pick<
  CanvasRenderingContext2D,
  | 'save'
  | 'restore'
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'quadraticCurveTo'
  | 'bezierCurveTo'
  | 'ellipse'
  | 'arc'
  | 'rect'
  | 'fill'
  | 'stroke'
  | 'translate'
  | 'rotate'
  | 'setLineDash'
> & {
  fillStyle: CanvasRenderingContext2D['fillStyle']
  strokeStyle: CanvasRenderingContext2D['strokeStyle']
  globalAlpha: number
  lineWidth: number
  lineCap: CanvasLineCap
  lineJoin: CanvasLineJoin
}

type Point = [number, number]

function polygon(ctx: StyleContext, points: Point[]) {
  ctx.moveTo(points[0][0], points[0][1])
  for (const [x, y] of points.slice(1)) ctx.lineTo(x, y)
  ctx.closePath()
}

/** A rectangle whose corners are quadratic curves with the corner point as control point. */
function roundedRect(ctx: StyleContext, x: number, y: number, width: number, height: number, radius: number) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2))
  ctx.moveTo(x + r, y)
  ctx.lineTo(x + width - r, y)
  ctx.quadraticCurveTo(x + width, y, x + width, y + r)
  ctx.lineTo(x + width, y + height - r)
  ctx.quadraticCurveTo(x + width, y + height, x + width - r, y + height)
  ctx.lineTo(x + r, y + height)
  ctx.quadraticCurveTo(x, y + height, x, y + height - r)
  ctx.lineTo(x, y + r)
  ctx.quadraticCurveTo(x, y, x + r, y)
  ctx.closePath()
}

function ellipse(ctx: StyleContext, cx: number, cy: number, rx: number, ry: number, rotation = 0) {
  ctx.moveTo(cx + rx * Math.cos(rotation), cy + rx * Math.sin(rotation))
  ctx.ellipse(cx, cy, Math.max(0, rx), Math.max(0, ry), rotation, 0, Math.PI * 2)
}

/** The rectangle several styles share: side s, pads t and b around the line. */
export function blockFrame(line: LineBox, side: number, topPad: number, bottomPad: number) {
  const { x, y, w, f } = line
  return { left: x - side, top: y - 0.82 * f - topPad, width: w + 2 * side, height: Math.max(1.05 * f, f + topPad + bottomPad) }
}

type Drawer = (ctx: StyleContext, line: LineBox, k: number) => void

const BACKGROUND_DRAWERS: Record<string, Drawer> = {
  'mint-block'(ctx, line, k) {
    const { f } = line
    const frame = blockFrame(line, Math.max(10, 0.18 * f) * k, Math.max(6, 0.12 * f) * k, Math.max(6, 0.12 * f) * k)
    ctx.rect(frame.left, frame.top, frame.width, frame.height)
  },
  'yellow-slash'(ctx, { x, y, w, f }, k) {
    const s = Math.max(18, 0.3 * f) * k
    const v = Math.max(9, 0.16 * f) * k
    const o = Math.max(12, 0.28 * f) * k
    const X = x - s
    const Y = y - 0.9 * f - v
    const L = w + 2 * s
    const H = 1.08 * f + 2 * v
    polygon(ctx, [
      [X + o, Y],
      [X + L, Y],
      [X + L - o, Y + H],
      [X, Y + H],
    ])
  },
  'pink-brush'(ctx, { x, y, w, f }, k) {
    const a = Math.max(18, 0.34 * f)
    const s = Math.max(18, 0.34 * f) * k
    const L = w + 2 * s
    roundedRect(ctx, x - s + 0.03 * f, y - 1.08 * f, 0.92 * L, a, a / 2)
    roundedRect(ctx, x - s + 0.18 * f, y - 0.54 * f, L, 1.04 * a, a / 2)
  },
  'blue-pill'(ctx, line, k) {
    const { f } = line
    const pad = Math.max(8, 0.14 * f) * k
    const frame = blockFrame(line, Math.max(18, 0.34 * f) * k, pad, pad)
    roundedRect(ctx, frame.left, frame.top, frame.width, frame.height, frame.height / 2)
  },
  'cyan-cloud'(ctx, { x, y, w, f }, k) {
    const s = Math.max(22, 0.42 * f) * k
    const L = w + 2 * s
    const c = y - 0.48 * f
    const h = Math.max(34, 0.78 * f)
    const n = Math.max(4, Math.ceil(L / Math.max(34, 0.72 * f)))
    for (let j = 0; j < n; j++) {
      const r = j / (n - 1)
      const even = j % 2 === 0
      ellipse(ctx, x - s + L * r, c + Math.sin(2 * Math.PI * r) * 0.04 * f, even ? Math.max(28, 0.78 * f) : Math.max(28, 0.68 * f), even ? 0.58 * h : 0.52 * h)
    }
    ellipse(ctx, x - s + L / 2, c + 0.12 * h, 0.52 * L, 0.45 * h)
  },
  'lime-oval'(ctx, { x, y, w, f }, k) {
    const s = Math.max(22, 0.4 * f) * k
    const L = w + 2 * s
    const a = Math.max(38, 0.95 * f)
    ctx.translate(x - s + L / 2, y - 0.48 * f)
    ctx.rotate(-0.04)
    ellipse(ctx, 0, 0, L / 2, a / 2)
    ellipse(ctx, 0.38 * L, 0.04 * a, Math.max(18, 0.42 * f), 0.34 * a)
  },
  'purple-soft'(ctx, { x, y, w, f }, k) {
    const s = Math.max(18, 0.34 * f) * k
    const a = Math.max(34, 0.78 * f)
    roundedRect(ctx, x - s, y - 0.86 * f, w + 2 * s, a, a / 2)
  },
  'sky-ticket'(ctx, { x, y, w, f }, k) {
    const s = Math.max(18, 0.34 * f) * k
    const X = x - s
    const L = w + 2 * s
    const a = Math.max(20, 0.38 * f)
    const e = Math.max(6, 0.12 * f)
    const c = y - 1.1 * f
    const h = y - 0.58 * f
    polygon(ctx, [
      [X + e, c],
      [X + 0.88 * L, c + 0.2 * e],
      [X + 0.9 * L, c + a + 0.35 * e],
      [X, c + a],
    ])
    polygon(ctx, [
      [X + 0.15 * e, h],
      [X + L, h + 0.1 * e],
      [X + L - 0.5 * e, h + 1.1 * a],
      [X - 0.25 * e, h + 0.95 * a],
    ])
  },
  'orange-oval'(ctx, { x, y, w, f }, k) {
    const s = Math.max(24, 0.44 * f) * k
    const L = w + 2 * s
    const a = Math.max(34, 0.82 * f)
    ellipse(ctx, x - s + L / 2, y - 0.48 * f, L / 2, a / 2, -0.02)
  },
  'cyan-tag'(ctx, line, k) {
    const { f } = line
    const pad = Math.max(6, 0.12 * f) * k
    const frame = blockFrame(line, Math.max(14, 0.24 * f) * k, pad, pad)
    const { left: X, top, width: L, height: H } = frame
    const u = Math.min(0.35 * H, 0.28 * f)
    polygon(ctx, [
      [X + u, top],
      [X + L, top],
      [X + L, top + H],
      [X + u, top + H],
      [X, top + H / 2],
    ])
  },
  'green-round'(ctx, line, k) {
    const { f } = line
    const pad = Math.max(8, 0.14 * f) * k
    const frame = blockFrame(line, Math.max(12, 0.22 * f) * k, pad, pad)
    roundedRect(ctx, frame.left, frame.top, frame.width, frame.height, Math.min(Math.max(6, 0.12 * f), frame.height / 2, frame.width / 2))
  },
}

/** Opacity some styles draw at, on top of the object's own. */
const BACKGROUND_ALPHA: Record<string, number> = { 'pink-brush': 0.82, 'sky-ticket': 0.9, 'orange-oval': 0.9 }

export function drawBackgroundStyle(
  ctx: StyleContext,
  lines: LineBox[],
  settings: { id: unknown; color?: unknown; spacing?: unknown; opacity?: unknown },
): boolean {
  const style = backgroundStyle(settings.id)
  const drawer = style && BACKGROUND_DRAWERS[style.id]
  if (!style || !drawer) return false
  const color = colorWithOpacity((typeof settings.color === 'string' && settings.color) || style.color, settings.opacity ?? 1)
  const k = backgroundSpacingFactor(settings.spacing)
  for (const line of lines) {
    if (!(line.w > 0)) continue
    ctx.save()
    ctx.globalAlpha = ctx.globalAlpha * (BACKGROUND_ALPHA[style.id] ?? 1)
    ctx.fillStyle = color
    ctx.beginPath()
    drawer(ctx, line, k)
    ctx.fill()
    ctx.restore()
  }
  return true
}

interface Highlighter {
  draw(ctx: StyleContext, line: LineBox, color: string): void
}

function strokeStyle(ctx: StyleContext, color: string, width: number, cap: CanvasLineCap, join: CanvasLineJoin) {
  ctx.strokeStyle = color
  ctx.lineWidth = width
  ctx.lineCap = cap
  ctx.lineJoin = join
}

const HIGHLIGHTERS: Record<string, Highlighter> = {
  'lime-bar': {
    draw(ctx, { x, y, w, f }, color) {
      const r = Math.max(22, 0.38 * f)
      const s = Math.max(10, 0.18 * f)
      const X = x - r
      const Y = y - 1.06 * f - s
      const A = w + 2 * r
      const B = 1.12 * f + 2 * s
      const R = X + A
      const D = Y + B
      ctx.globalAlpha = ctx.globalAlpha * 0.86
      ctx.fillStyle = color
      ctx.beginPath()
      ctx.moveTo(X + 0.14 * A, Y + 0.08 * B)
      ctx.bezierCurveTo(X + 0.34 * A, Y - 0.08 * B, X + 0.68 * A, Y - 0.05 * B, R - 0.1 * A, Y + 0.12 * B)
      ctx.bezierCurveTo(R + 0.08 * A, Y + 0.24 * B, R + 0.03 * A, Y + 0.72 * B, R - 0.08 * A, D - 0.18 * B)
      ctx.bezierCurveTo(X + 0.72 * A, D + 0.08 * B, X + 0.34 * A, D + 0.08 * B, X + 0.1 * A, D - 0.12 * B)
      ctx.bezierCurveTo(X - 0.06 * A, D - 0.3 * B, X - 0.04 * A, Y + 0.32 * B, X + 0.14 * A, Y + 0.08 * B)
      ctx.closePath()
      ctx.fill()
    },
  },
  'pink-loop': {
    draw(ctx, { x, y, w, f }, color) {
      strokeStyle(ctx, color, Math.max(5, 0.085 * f), 'round', 'round')
      const r = Math.max(10, 0.2 * f)
      const X = x - r
      const L = w + 2 * r
      const o = y + Math.max(2, 0.03 * f)
      const a = Math.max(12, 0.24 * f)
      const l = Math.max(18, 0.34 * f)
      const c = 1.35 * l
      ctx.beginPath()
      ctx.moveTo(X, o)
      for (let h = X; h < X + L; h += c) {
        const end = Math.min(h + c, X + L)
        ctx.bezierCurveTo(h + 0.3 * c, o - 0.12 * a, h + 0.62 * c, o + 0.08 * a, end, o)
      }
      for (let i = X + 0.15 * l; i < X + L; i += c) {
        ctx.moveTo(i, o + 0.05 * a)
        ctx.bezierCurveTo(i - 0.72 * l, o + 0.3 * a, i - 0.3 * l, o + 1.05 * a, i + 0.45 * l, o + 1.06 * a)
        ctx.bezierCurveTo(i + 1.05 * l, o + 1.06 * a, i + 0.8 * l, o + 0.16 * a, i, o + 0.05 * a)
      }
      ctx.stroke()
    },
  },
  'green-scribble': {
    draw(ctx, { x, y, w, f }, color) {
      const r = Math.max(18, 0.32 * f)
      const X = x - r
      const L = w + 2 * r
      const h = Math.max(16, 0.34 * f)
      const c = Math.max(5, 0.08 * f)
      const a = y - 1.1 * f
      const l = y - 0.62 * f
      ctx.globalAlpha = ctx.globalAlpha * 0.82
      ctx.fillStyle = color
      ctx.beginPath()
      polygon(ctx, [
        [X + c, a],
        [X + L - 1.4 * c, a + 0.6 * c],
        [X + L - 0.4 * c, a + h],
        [X, a + h - 0.2 * c],
      ])
      polygon(ctx, [
        [X - 0.2 * c, l + 0.5 * c],
        [X + L, l + 0.1 * c],
        [X + L - 0.3 * c, l + h],
        [X + 0.5 * c, l + h - 0.35 * c],
      ])
      ctx.fill()
    },
  },
  'single-underline': {
    draw(ctx, { x, y, w, f }, color) {
      const side = Math.max(3, 0.08 * f)
      ctx.fillStyle = color
      ctx.beginPath()
      ctx.rect(x - side, y, w + 2 * side, Math.max(2, 0.07 * f))
      ctx.fill()
    },
  },
  'double-underline': {
    draw(ctx, { x, y, w, f }, color) {
      const e = Math.max(2, 0.075 * f)
      const g = Math.max(3, 0.07 * f)
      const s = Math.max(6, 0.16 * f)
      ctx.fillStyle = color
      ctx.beginPath()
      ctx.rect(x - s, y, w + 2 * s, e)
      ctx.rect(x - s, y + e + g, w + 2 * s, e)
      ctx.fill()
    },
  },
  'blue-marker': {
    draw(ctx, { x, y, w, f }, color) {
      strokeStyle(ctx, color, Math.max(4, 0.085 * f), 'round', 'round')
      const r = Math.max(10, 0.22 * f)
      const X = x - r
      const L = w + 2 * r
      const o = y + Math.max(3, 0.08 * f)
      const a = Math.max(7, 0.18 * f)
      const l = Math.max(18, 0.36 * f)
      ctx.beginPath()
      ctx.moveTo(X, o + 0.35 * a)
      for (let i = X; i < X + L; i += l) {
        const e = Math.min(i + l, X + L)
        const m = i + 0.52 * (e - i)
        ctx.bezierCurveTo(i + 0.16 * l, o - a, i + 0.42 * l, o - a, m, o)
        ctx.bezierCurveTo(i + 0.66 * l, o + a, i + 0.92 * l, o + 0.72 * a, e, o + 0.16 * a)
      }
      ctx.stroke()
      ctx.globalAlpha = ctx.globalAlpha * 0.92
      ctx.lineWidth = Math.max(3, 0.06 * f)
      ctx.beginPath()
      ctx.moveTo(X - 2, o + 0.82 * a)
      ctx.lineTo(X + L + 3, o + 0.42 * a)
      ctx.stroke()
    },
  },
  'purple-dash': {
    draw(ctx, { x, y, w, f }, color) {
      const e = Math.max(3, 0.07 * f)
      const n = Math.max(2, 0.04 * f)
      strokeStyle(ctx, color, e, 'butt', 'miter')
      ctx.setLineDash([Math.max(7, 0.16 * f), Math.max(5, 0.12 * f)])
      ctx.beginPath()
      ctx.moveTo(x - n, y + e / 2)
      ctx.lineTo(x + w + n, y + e / 2)
      ctx.stroke()
    },
  },
  'yellow-dot': {
    draw(ctx, { x, y, w, f }, color) {
      const e = Math.max(4, 0.085 * f)
      const g = Math.max(1.8 * e, 0.18 * f)
      const s = Math.max(e, 0.08 * f)
      ctx.fillStyle = color
      ctx.beginPath()
      for (let cx = x - s + e; cx <= x + w + s; cx += 2 * e + g) {
        ctx.moveTo(cx + e, y + 1.25 * e)
        ctx.arc(cx, y + 1.25 * e, e, 0, Math.PI * 2)
      }
      ctx.fill()
    },
  },
  'red-box': {
    draw(ctx, line, color) {
      const box = frameBox(line)
      strokeStyle(ctx, color, Math.max(5, 0.08 * line.f), 'butt', 'miter')
      ctx.beginPath()
      ctx.rect(box.left, box.top, box.width, box.height)
      ctx.stroke()
    },
  },
  'blue-round-box': {
    draw(ctx, line, color) {
      const box = frameBox(line)
      strokeStyle(ctx, color, Math.max(5, 0.08 * line.f), 'round', 'round')
      ctx.beginPath()
      roundedRect(ctx, box.left, box.top, box.width, box.height, Math.min(Math.max(7, 0.12 * line.f), box.height / 2, box.width / 2))
      ctx.stroke()
    },
  },
  'yellow-oval': {
    draw(ctx, { x, y, w, f }, color) {
      strokeStyle(ctx, color, Math.max(7, 0.09 * f), 'round', 'round')
      const r = Math.max(16, 0.26 * f)
      const s = Math.max(10, 0.16 * f)
      const left = x - r
      const top = y - 0.72 * f - s
      const width = w + 2 * r
      const height = 0.95 * f + 2 * s
      ctx.beginPath()
      ellipse(ctx, left + width / 2, top + height / 2, width / 2, height / 2, -0.05)
      ctx.stroke()
    },
  },
}

/** The box of the two framing highlights. */
function frameBox({ x, y, w, f }: LineBox) {
  const r = Math.max(10, 0.18 * f)
  const t = Math.max(8, 0.14 * f)
  const b = Math.max(8, 0.16 * f)
  return { left: x - r, top: y - 0.82 * f - t, width: w + 2 * r, height: Math.max(1.05 * f, f + t + b) }
}

/** Draws the highlight style of one layer (before or after the text); false when there is none for it. */
export function drawHighlightStyle(ctx: StyleContext, lines: LineBox[], settings: { id: unknown; color?: unknown }, layer: 'before' | 'after'): boolean {
  const style = highlightStyle(settings.id)
  const highlighter = style && HIGHLIGHTERS[style.id]
  if (!style || !highlighter || style.layer !== layer) return false
  const color = (typeof settings.color === 'string' && settings.color) || style.color
  for (const line of lines) {
    if (!(line.w > 0)) continue
    ctx.save()
    highlighter.draw(ctx, line, color)
    ctx.restore()
  }
  return true
}
