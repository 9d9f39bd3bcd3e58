// The text box's drawing step with the catalogued styles around the library's
// own drawing, installed once for every text box of the page, so the editor,
// its PNG export and the template renderer draw the styles alike.
import { Textbox } from 'fabric'
import { drawBackgroundStyle, drawHighlightStyle, type LineBox, type StyleContext } from './styleGeometry'
import { backgroundSpacingFactor, backgroundStyle, highlightStyle } from './textStyles'

/** The layout members of a text box the styles read. */
interface LaidOutText {
  fontSize: number
  lineHeight: number
  _fontSizeFraction: number
  _textLines: string[][]
  textBackgroundColor: string
  textDecorationColor?: string
  textBackgroundId?: string
  textBackgroundSpacing?: number
  textBackgroundOpacity?: number
  textHighlightId?: string
  textHighlightColor?: string
  _getLeftOffset(): number
  _getTopOffset(): number
  _getLineLeftOffset(line: number): number
  getHeightOfLine(line: number): number
  getLineWidth(line: number): number
}

/** The line boxes of a laid-out text, in its own coordinates (origin at its centre). */
export function textLineBoxes(text: LaidOutText): LineBox[] {
  const f = Math.max(1, Number(text.fontSize) || 40)
  const lineHeightFactor = Math.max(0.1, Number(text.lineHeight) || 1)
  const fraction = Number.isFinite(text._fontSizeFraction) ? text._fontSizeFraction : 0.222
  const left = text._getLeftOffset()
  let top = text._getTopOffset()
  const boxes: LineBox[] = []
  for (let index = 0; index < text._textLines.length; index++) {
    const height = text.getHeightOfLine(index)
    // The library's line width already leaves out the spacing after the last character.
    const width = Math.max(0, text.getLineWidth(index))
    boxes.push({ x: left + text._getLineLeftOffset(index), y: top + (height / lineHeightFactor) * (1 - fraction) + 0.1 * f, w: width, f })
    top += height
  }
  return boxes
}

export const TEXT_STYLE_PROPERTIES = [
  'textBackgroundId',
  'textBackgroundSpacing',
  'textBackgroundOpacity',
  'textHighlightId',
  'textHighlightColor',
] as const

function hasStyles(text: LaidOutText): boolean {
  return !!backgroundStyle(text.textBackgroundId) || !!highlightStyle(text.textHighlightId)
}

/** Room the shapes need beyond the text box on every side, so that the object cache does not clip them. */
function styleMargin(text: LaidOutText): number {
  if (!hasStyles(text)) return 0
  const f = Math.max(1, Number(text.fontSize) || 40)
  return Math.ceil(1.5 * f * backgroundSpacingFactor(text.textBackgroundSpacing) + 48)
}

export function drawStyledText(text: LaidOutText, ctx: CanvasRenderingContext2D, drawText: (ctx: CanvasRenderingContext2D) => void) {
  if (!hasStyles(text)) {
    drawText(ctx)
    return
  }
  const lines = textLineBoxes(text)
  const styleContext = ctx as unknown as StyleContext
  const background = backgroundStyle(text.textBackgroundId)
  drawBackgroundStyle(styleContext, lines, {
    id: text.textBackgroundId,
    color: text.textBackgroundColor,
    spacing: text.textBackgroundSpacing,
    opacity: text.textBackgroundOpacity,
  })
  // The library would paint its own plain rectangle behind the lines as well.
  const setAside = background ? text.textBackgroundColor : undefined
  if (background) text.textBackgroundColor = ''
  const highlight = { id: text.textHighlightId, color: text.textHighlightColor || text.textDecorationColor }
  try {
    drawHighlightStyle(styleContext, lines, highlight, 'before')
    drawText(ctx)
  } finally {
    if (setAside !== undefined) text.textBackgroundColor = setAside
  }
  drawHighlightStyle(styleContext, lines, highlight, 'after')
}

let installed = false

export function installTextDrawingStep() {
  if (installed) return
  installed = true
  const prototype = Textbox.prototype as unknown as {
    _render(ctx: CanvasRenderingContext2D): void
    _getCacheCanvasDimensions(): { width: number; height: number; zoomX: number; zoomY: number; x: number; y: number }
  }
  const render = prototype._render
  prototype._render = function (this: LaidOutText, ctx: CanvasRenderingContext2D) {
    drawStyledText(this, ctx, (context) => render.call(this, context))
  }
  const cacheDimensions = prototype._getCacheCanvasDimensions
  prototype._getCacheCanvasDimensions = function (this: LaidOutText) {
    const dimensions = cacheDimensions.call(this)
    const margin = styleMargin(this)
    if (margin > 0) {
      dimensions.width += Math.ceil(2 * margin * dimensions.zoomX)
      dimensions.height += Math.ceil(2 * margin * dimensions.zoomY)
    }
    return dimensions
  }
  // A style change must redraw the cached picture of the text.
  Textbox.cacheProperties = [...new Set([...Textbox.cacheProperties, ...TEXT_STYLE_PROPERTIES])]
}
