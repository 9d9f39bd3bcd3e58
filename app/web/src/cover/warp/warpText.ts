// Warped text on the canvas: a group of one-letter text boxes laid out by the
// warp geometry, carrying the text's own settings so that it can be styled,
// edited and warped again as a whole.
import { Gradient, Group, Shadow, Textbox, type FabricObject } from 'fabric'
import { defaultFontStack } from '@/fonts'
import { readTextLineStyles } from '../documents/designDocument'
import { fillValue, DEFAULT_GRADIENT_END, DEFAULT_GRADIENT_START, type FillSettings } from '../canvas/activePatch'
import { characters } from '../text/textModel'
import type { WarpKind } from '../styles/textStyles'
import { layoutWarpLetters, warpSourceText, WARP_GROUP_NAMES } from './warpGeometry'

type Fields = Record<string, unknown>

export function isWarpGroup(object: unknown): object is Group {
  return object instanceof Group && typeof (object as unknown as Fields).textWarpKind === 'string' && !!(object as unknown as Fields).textWarpKind
}

export function warpLetters(group: Group): Textbox[] {
  return group.getObjects().filter((object): object is Textbox => object instanceof Textbox)
}

/** Letter style keys copied from the text to every letter. */
const LETTER_STYLE_KEYS = [
  'underline',
  'linethrough',
  'overline',
  'textBackgroundColor',
  'textEffectId',
  'textBackgroundId',
  'textBackgroundSpacing',
  'textBackgroundOpacity',
  'textHighlightId',
  'textHighlightColor',
] as const

/** Text settings the group keeps for the whole warped text. */
const GROUP_TEXT_KEYS = [
  'fillMode',
  'fillGradientStart',
  'fillGradientEnd',
  'fillGradientDirection',
  'textEffectId',
  'textBackgroundId',
  'textBackgroundSpacing',
  'textBackgroundOpacity',
  'textHighlightId',
  'textHighlightColor',
  'textMaxCharsPerLine',
  'slotId',
  'sourceSlot',
  'processingPreset',
  'slotEffects',
  'slotFit',
  'slotAnchor',
] as const

export function letterFill(settings: FillSettings, letter: { width: number; height: number }) {
  const value = fillValue(settings, letter.width, letter.height)
  return typeof value === 'string' ? value : new Gradient(value)
}

export function fillSettingsOf(source: Fields, fallbackColor: string): FillSettings {
  const mode = source.fillMode === 'linear' || source.fillMode === 'radial' ? source.fillMode : 'solid'
  return {
    fillMode: mode,
    fillGradientStart: (typeof source.fillGradientStart === 'string' && source.fillGradientStart) || fallbackColor || DEFAULT_GRADIENT_START,
    fillGradientEnd: (typeof source.fillGradientEnd === 'string' && source.fillGradientEnd) || DEFAULT_GRADIENT_END,
    fillGradientDirection: (typeof source.fillGradientDirection === 'string' && source.fillGradientDirection) || 'horizontal',
  }
}

export interface WarpSource {
  /** The object whose letters and settings the warp takes: a text box, or the first letter of a warped group. */
  style: Fields
  /** The settings kept on the whole text: the text box itself, or the warped group. */
  settings: Fields
  text: string
  centre: { x: number; y: number }
  /** Scaled width the radius is measured from. */
  width: number
  transform: { angle: number; scaleX: number; scaleY: number; skewX: number; skewY: number }
}

/** Builds the warped group; null when the text has no letters. */
export function buildWarpGroup(source: WarpSource, kind: WarpKind): Group | null {
  const text = warpSourceText(source.text)
  if (!text) return null
  const style = source.style
  const settings = source.settings
  const fontSize = Number(style.fontSize) > 0 ? Number(style.fontSize) : 48
  const colour = typeof style.fill === 'string' && style.fill ? style.fill : (typeof settings.fillGradientStart === 'string' && settings.fillGradientStart) || '#111827'
  const fill = fillSettingsOf(settings, colour)
  const layout = layoutWarpLetters({ kind, letters: characters(text), fontSize, charSpacing: Number(style.charSpacing) || 0, width: source.width })
  const shadow = style.shadow instanceof Shadow ? new Shadow(style.shadow.toObject()) : style.shadow ? new Shadow(style.shadow as never) : null
  const letters = layout.letters.map((letter) => {
    const box = new Textbox(letter.character, {
      width: 1.25 * fontSize,
      fontSize,
      fontFamily: (typeof style.fontFamily === 'string' && style.fontFamily) || defaultFontStack,
      fontWeight: (style.fontWeight as string | number) ?? 800,
      fontStyle: ((typeof style.fontStyle === 'string' && style.fontStyle) || 'normal') as Textbox['fontStyle'],
      charSpacing: Number(style.charSpacing) || 0,
      lineHeight: Number(style.lineHeight) || 1,
      stroke: (style.stroke as string | null) ?? null,
      strokeWidth: Number(style.strokeWidth) || 0,
      shadow: shadow ? new Shadow(shadow.toObject()) : null,
      textAlign: 'center',
      splitByGrapheme: true,
      originX: 'center',
      originY: 'center',
      left: source.centre.x + letter.x,
      top: source.centre.y + letter.y,
      angle: letter.angle,
      scaleX: letter.scaleX,
      scaleY: letter.scaleY,
    })
    const fields = box as unknown as Fields
    for (const key of LETTER_STYLE_KEYS) if (style[key] !== undefined) fields[key] = style[key]
    Object.assign(fields, { name: 'Warp Text Letter', designType: 'text', text: letter.character, rawText: letter.character, ...fill })
    box.set({ fill: letterFill(fill, box) })
    return box
  })
  // The letters keep their places relative to each other; the group they form is centred where the text was.
  const group = new Group(letters, { originX: 'center', originY: 'center' })
  group.set({ left: source.centre.x, top: source.centre.y, ...source.transform })
  const lineHeight = Number(style.lineHeight) || 1
  const fields = group as unknown as Fields
  for (const key of GROUP_TEXT_KEYS) if (settings[key] !== undefined) fields[key] = settings[key]
  Object.assign(fields, {
    ...fill,
    name: WARP_GROUP_NAMES[kind],
    designType: 'text',
    text: source.text,
    rawText: typeof settings.rawText === 'string' ? settings.rawText : source.text,
    textWarpKind: kind,
    textDirection: (typeof settings.textDirection === 'string' && settings.textDirection) || 'horizontal',
    textAlignMode: (typeof settings.textAlignMode === 'string' && settings.textAlignMode) || (typeof style.textAlign === 'string' && style.textAlign) || 'left',
    textLineSpacingPercent:
      Number.isFinite(Number(settings.textLineSpacingPercent)) && settings.textLineSpacingPercent !== undefined
        ? Number(settings.textLineSpacingPercent)
        : Math.max(0, 100 * (lineHeight - 1)),
    textLineStyles: readTextLineStyles(settings.textLineStyles),
  })
  group.setCoords()
  return group
}

/** The warp source of a text box. */
export function warpSourceOfText(text: Textbox): WarpSource {
  const fields = text as unknown as Fields
  const centre = text.getCenterPoint()
  return {
    style: fields,
    settings: fields,
    text: text.text,
    centre: { x: centre.x, y: centre.y },
    width: text.getScaledWidth(),
    transform: { angle: text.angle, scaleX: text.scaleX, scaleY: text.scaleY, skewX: text.skewX, skewY: text.skewY },
  }
}

/**
 * The warp source of a warped group, to warp it again or rebuild it after a
 * text change: its first letter stands in for the font, its own settings for
 * the rest, and the radius is measured from a one-line text of its letters.
 */
export function warpSourceOfGroup(group: Group, text?: string): WarpSource | null {
  const first = warpLetters(group)[0]
  if (!first) return null
  const fields = group as unknown as Fields
  const letters = characters(warpSourceText(text ?? fields.text))
  const centre = group.getCenterPoint()
  return {
    style: first as unknown as Fields,
    settings: fields,
    text: text ?? String(fields.text ?? ''),
    centre: { x: centre.x, y: centre.y },
    width: letters.length * (Number(first.fontSize) || 48),
    transform: { angle: group.angle, scaleX: group.scaleX, scaleY: group.scaleY, skewX: group.skewX, skewY: group.skewY },
  }
}

export function isTextBox(object: unknown): object is Textbox {
  return object instanceof Textbox
}

/** A text for the warp: a text box, or any object whose kind names text and that has a text. */
export function isWarpableText(object: FabricObject | undefined | null): boolean {
  if (!object || isWarpGroup(object)) return false
  if (object instanceof Textbox) return true
  return String((object as unknown as Fields).type ?? '').toLowerCase().includes('text') && typeof (object as unknown as Fields).text === 'string'
}
