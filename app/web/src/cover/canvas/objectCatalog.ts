// What the editor creates: object ids, the selection look, the brush shapes
// and the slot placeholders. Plain data, turned into canvas objects by the
// engine.
import type { SlotEffects, SlotId } from '../documents/designDocument'
import { PRESET_DEFAULT_EFFECTS } from '../effects/imageEffects'

let counter = 0

/** "design-object-" + creation time in base 36 + "-" + a per-page counter in base 36. */
export function newObjectId(now = Date.now()): string {
  counter += 1
  return `design-object-${now.toString(36)}-${counter.toString(36)}`
}

export const SELECTION_LOOK = {
  borderColor: '#2f7df6',
  cornerColor: '#ffffff',
  cornerStrokeColor: '#2f7df6',
  cornerStyle: 'circle' as const,
  cornerSize: 10,
  transparentCorners: false,
  borderScaleFactor: 1.6,
  padding: 2,
  hasControls: true,
  hasBorders: true,
  lockMovementX: false,
  lockMovementY: false,
  lockScalingX: false,
  lockScalingY: false,
  lockRotation: false,
  centeredScaling: false,
}

export const LOCKED_LOOK = {
  lockMovementX: true,
  lockMovementY: true,
  lockScalingX: true,
  lockScalingY: true,
  lockRotation: true,
  hasControls: false,
}

export type DesignType = 'text' | 'rect' | 'circle' | 'triangle' | 'polygon' | 'line' | 'path' | 'image'

export const ARROW_PATH = 'M 0 24 L 188 24 L 188 0 L 260 50 L 188 100 L 188 76 L 0 76 Z'
export const THIN_TAIL_ARROW_PATH = 'M 0 38 L 212 38 L 212 14 L 286 50 L 212 86 L 212 62 L 0 62 Z'

export type BrushShapeKind =
  | 'line'
  | 'doubleLine'
  | 'dotted'
  | 'arrow'
  | 'curveArrow'
  | 'rect'
  | 'solidRect'
  | 'circle'
  | 'oval'
  | 'roundRect'
  | 'triangle'
  | 'speech'
  | 'label'
  | 'tag'
  | 'star'
  | 'wave'
  | 'doubleWave'
  | 'loop'

/** A brush shape as the engine builds it: a line, a rectangle, a circle or a path, with its paint. */
export type BrushShapeSpec =
  | { shape: 'line'; points: [number, number, number, number]; paint: Paint }
  | { shape: 'rect'; width: number; height: number; rx?: number; paint: Paint }
  | { shape: 'circle'; radius: number; paint: Paint }
  | { shape: 'path'; path: string; paint: Paint }

export interface Paint {
  fill: string
  stroke: string | null
  strokeWidth: number
  strokeLineCap?: 'round' | 'butt'
  strokeLineJoin?: 'round' | 'miter'
  strokeDashArray?: number[]
}

const LOOP_PATH = 'M 0 44 C 36 6 72 82 108 44 S 180 6 216 44 S 244 72 260 44'

export function brushShape(kind: string, options: { color?: string; width?: number } = {}): BrushShapeSpec {
  const c = options.color || '#172033'
  const w = Math.max(1, Number(options.width) || 4)
  const outline: Paint = { fill: 'transparent', stroke: c, strokeWidth: w }
  const openPath: Paint = { fill: '', stroke: c, strokeWidth: w, strokeLineCap: 'round', strokeLineJoin: 'round' }
  switch (kind) {
    case 'line':
      return { shape: 'line', points: [0, 0, 260, 0], paint: { fill: '', stroke: c, strokeWidth: w, strokeLineCap: 'round' } }
    case 'doubleLine':
      return { shape: 'path', path: 'M 0 16 L 260 16 M 0 42 L 260 42', paint: { fill: '', stroke: c, strokeWidth: Math.max(2, w - 1) } }
    case 'dotted':
      return { shape: 'line', points: [0, 0, 260, 0], paint: { fill: '', stroke: c, strokeWidth: Math.max(5, w), strokeDashArray: [1, 18], strokeLineCap: 'round' } }
    case 'arrow':
      return { shape: 'path', path: 'M 0 30 L 220 30 M 220 8 L 260 30 L 220 52', paint: { fill: '', stroke: c, strokeWidth: w } }
    case 'curveArrow':
      return {
        shape: 'path',
        path: 'M 0 86 C 52 18 146 12 204 48 L 204 22 L 260 68 L 194 92 L 204 66 C 142 34 70 42 22 106 Z',
        paint: { fill: c, stroke: null, strokeWidth: 0 },
      }
    case 'rect':
      return { shape: 'rect', width: 210, height: 96, paint: outline }
    case 'solidRect':
      return { shape: 'rect', width: 210, height: 82, paint: { fill: '#1da9f2', stroke: null, strokeWidth: 0 } }
    case 'circle':
      return { shape: 'circle', radius: 62, paint: outline }
    case 'oval':
      return { shape: 'path', path: 'M 8 54 C 24 4 190 0 234 34 C 264 58 220 94 126 96 C 44 98 -6 80 8 54 Z', paint: outline }
    case 'roundRect':
      return { shape: 'rect', width: 210, height: 84, rx: 24, paint: outline }
    case 'triangle':
      return { shape: 'path', path: 'M 0 0 L 230 0 L 0 110 Z', paint: outline }
    case 'speech':
      return {
        shape: 'path',
        path: 'M 18 0 H 194 Q 212 0 212 18 V 70 Q 212 88 194 88 H 92 L 72 116 L 62 88 H 18 Q 0 88 0 70 V 18 Q 0 0 18 0 Z',
        paint: outline,
      }
    case 'label':
      return { shape: 'path', path: 'M 0 0 L 182 8 L 202 76 L 122 118 L 94 96 L 0 106 Z', paint: outline }
    case 'tag':
      return { shape: 'path', path: 'M 0 0 H 178 L 230 48 L 178 96 H 0 Z', paint: { fill: '#f472b6', stroke: null, strokeWidth: 0 } }
    case 'star':
      return {
        shape: 'path',
        path: 'M 72 0 L 92 48 L 144 52 L 104 86 L 116 138 L 72 110 L 28 138 L 40 86 L 0 52 L 52 48 Z',
        paint: { fill: '#ffde14', stroke: null, strokeWidth: 0 },
      }
    case 'wave':
      return { shape: 'path', path: 'M 0 30 C 18 6 38 54 56 30 S 94 6 112 30 S 150 54 168 30 S 206 6 224 30 S 244 54 260 30', paint: openPath }
    case 'doubleWave':
      return {
        shape: 'path',
        path: 'M 0 22 C 18 2 36 42 54 22 S 90 2 108 22 S 144 42 162 22 S 198 2 216 22 S 242 42 260 22 M 0 48 C 18 28 36 68 54 48 S 90 28 108 48 S 144 68 162 48 S 198 28 216 48 S 242 68 260 48',
        paint: openPath,
      }
    default:
      return { shape: 'path', path: LOOP_PATH, paint: openPath }
  }
}

export interface PlaceholderSpec {
  name: string
  left: number
  top: number
  width: number
  height: number
  fill: string
  stroke: string
  binding: { sourceSlot: string; processingPreset: string; slotFit: string; slotAnchor: string; slotEffects: SlotEffects } | null
  sendToBack?: boolean
}

/** The slot placeholder rectangles, for a canvas of W × H. */
export function slotPlaceholder(slot: SlotId, W: number, H: number): PlaceholderSpec {
  switch (slot) {
    case 'title':
      return { name: 'Title Slot', left: 56, top: 116, width: W - 112, height: 120, fill: 'rgba(255,255,255,0.10)', stroke: '#facc15', binding: null }
    case 'subtitle':
      return { name: 'Subtitle Slot', left: 70, top: H - 210, width: W - 140, height: 76, fill: 'rgba(255,255,255,0.08)', stroke: '#fde68a', binding: null }
    case 'badge':
      return { name: 'Badge Slot', left: 56, top: 56, width: 180, height: 58, fill: 'rgba(239,68,68,0.22)', stroke: '#ef4444', binding: null }
    case 'author':
      return { name: 'Author Slot', left: 70, top: H - 112, width: 260, height: 48, fill: 'rgba(255,255,255,0.08)', stroke: '#38bdf8', binding: null }
    case 'videoFrame':
      return {
        name: 'Video Frame Slot',
        left: 54,
        top: 188,
        width: W - 108,
        height: 520,
        fill: 'rgba(59,130,246,0.16)',
        stroke: '#60a5fa',
        binding: { sourceSlot: 'videoFrame', processingPreset: 'none', slotFit: 'cover', slotAnchor: 'center', slotEffects: {} },
      }
    case 'videoFrameBlur':
      return {
        name: 'Blurred Frame Background Slot',
        left: 0,
        top: 0,
        width: W,
        height: H,
        fill: 'rgba(15,23,42,0.18)',
        stroke: '#94a3b8',
        binding: { sourceSlot: 'videoFrame', processingPreset: 'darkBlur', slotFit: 'cover', slotAnchor: 'center', slotEffects: { blur: 18, brightness: 0.72, scale: 1.12 } },
        sendToBack: true,
      }
    case 'personCutout':
      return {
        name: 'Person Cutout Slot',
        left: W - 326,
        top: 220,
        width: 250,
        height: 650,
        fill: 'rgba(16,185,129,0.14)',
        stroke: '#34d399',
        binding: {
          sourceSlot: 'personCutout',
          processingPreset: 'whiteStrokeShadow',
          slotFit: 'contain',
          slotAnchor: 'bottom-center',
          slotEffects: { ...PRESET_DEFAULT_EFFECTS.whiteStrokeShadow },
        },
      }
    case 'productImage':
      return {
        name: 'Product Image Slot',
        left: W / 2 - 180,
        top: H / 2 - 180,
        width: 360,
        height: 360,
        fill: 'rgba(168,85,247,0.14)',
        stroke: '#a855f7',
        binding: { sourceSlot: 'productImage', processingPreset: 'none', slotFit: 'contain', slotAnchor: 'center', slotEffects: {} },
      }
  }
}
