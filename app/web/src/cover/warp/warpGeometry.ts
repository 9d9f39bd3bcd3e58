// Where each letter of a warped text goes: arcs, a circle, a wave and the two
// fisheye kinds. Positions are letter centres relative to the warp centre.
import type { WarpKind } from '../styles/textStyles'

export interface WarpLetter {
  character: string
  /** Letter centre relative to the warp centre. */
  x: number
  y: number
  /** Degrees. */
  angle: number
  scaleX: number
  scaleY: number
}

export const WARP_GROUP_NAMES: Record<WarpKind, string> = {
  circle: 'Circle Text',
  wave: 'Wave Text',
  fisheye: 'Fisheye Text',
  fisheyeIn: 'Reverse Fisheye Text',
  arcUp: 'Arc Text',
  arcDown: 'Arc Text',
}

/** The text a warp is built from: white-space runs become one space, trimmed. */
export function warpSourceText(text: unknown): string {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim()
}

export function layoutWarpLetters(options: {
  kind: WarpKind
  letters: string[]
  fontSize?: number
  charSpacing?: number
  /** The text's scaled size. */
  width: number
}): { letters: WarpLetter[]; radius: number } {
  const { kind, letters } = options
  const count = letters.length
  const n = Number(options.fontSize) > 0 ? Number(options.fontSize) : 48
  const spacing = Number(options.charSpacing) || 0
  const radius = Math.max(options.width / 2, 2.2 * n, 0.22 * count * n)
  const span = kind === 'circle' ? 2 * Math.PI : Math.min(1.08 * Math.PI, Math.max(0.42 * Math.PI, 0.16 * count))
  const start = kind === 'circle' ? -Math.PI / 2 : -Math.PI / 2 - span / 2
  const fisheye = kind === 'fisheye' || kind === 'fisheyeIn'
  const middle = (count - 1) / 2
  const step = 0.82 * n + Math.max(0, spacing) / 80
  const ySign = kind === 'arcDown' ? -1 : 1
  const out = letters.map((character, index): WarpLetter => {
    const u = count > 1 ? index / (count - 1) : 0.5
    const phi = kind === 'circle' ? start + (2 * Math.PI * index) / count : start + span * u
    const lift = kind === 'wave' ? Math.sin(2 * Math.PI * u) * 0.55 * n : 0
    const distance = middle === 0 ? 0 : Math.abs(index - middle) / middle
    const scale = kind === 'fisheyeIn' ? 1.52 - 0.72 * (1 - distance * distance) : kind === 'fisheye' ? 0.72 + 0.92 * (1 - distance * distance) : 1
    if (fisheye) {
      return { character, x: (index - middle) * step, y: -0.12 * n * (scale - 1), angle: 0, scaleX: Math.max(0.55, 0.92 * scale), scaleY: scale }
    }
    const degrees = (phi * 180) / Math.PI
    const angle = kind === 'wave' ? 18 * Math.sin(2 * Math.PI * u) : kind === 'arcDown' ? degrees - 90 : degrees + 90
    return { character, x: Math.cos(phi) * radius, y: Math.sin(phi) * radius * ySign + lift, angle, scaleX: 1, scaleY: 1 }
  })
  return { letters: out, radius }
}
