// Moving and resizing a design element on the component studio's canvas, in
// design-canvas units: the box a pointer drag makes, and its snapping to the
// canvas edges and centre lines and to the other elements' edges and centres.
import { DESIGN_HEIGHT, DESIGN_WIDTH } from './componentDocument'

export interface Box {
  x: number
  y: number
  width: number
  height: number
}

/** "move", or the handle's compass point: n, ne, e, se, s, sw, w, nw. */
export type DragMode = 'move' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w' | 'nw'

export const SNAP_THRESHOLD = 6

/** The box after dragging by (dx, dy); a resized side never passes the opposite one (at least 1 unit). */
export function draggedBox(start: Box, mode: DragMode, dx: number, dy: number): Box {
  if (mode === 'move') return { ...start, x: start.x + dx, y: start.y + dy }
  const box = { ...start }
  if (mode.includes('e')) box.width = Math.max(1, start.width + dx)
  if (mode.includes('s')) box.height = Math.max(1, start.height + dy)
  if (mode.includes('w')) {
    box.width = Math.max(1, start.width - dx)
    box.x = start.x + start.width - box.width
  }
  if (mode.includes('n')) {
    box.height = Math.max(1, start.height - dy)
    box.y = start.y + start.height - box.height
  }
  return box
}

export interface SnapResult {
  box: Box
  /** The design-canvas coordinates of the lines snapped to, for the guides. */
  guides: { x: number | null; y: number | null }
}

function nearest(values: number[], targets: number[], threshold: number): { offset: number; at: number } | null {
  let best: { offset: number; at: number } | null = null
  for (const value of values)
    for (const target of targets) {
      const offset = target - value
      if (Math.abs(offset) <= threshold && (!best || Math.abs(offset) < Math.abs(best.offset))) best = { offset, at: target }
    }
  return best
}

/**
 * The box snapped along each axis to the nearest line within the threshold: a
 * moved box by its edges or centre, a resized one by the sides being dragged.
 * Coordinates end up whole numbers.
 */
export function snappedBox(box: Box, mode: DragMode, others: Box[], threshold = SNAP_THRESHOLD): SnapResult {
  const xs = [0, DESIGN_WIDTH / 2, DESIGN_WIDTH, ...others.flatMap((other) => [other.x, other.x + other.width / 2, other.x + other.width])]
  const ys = [0, DESIGN_HEIGHT / 2, DESIGN_HEIGHT, ...others.flatMap((other) => [other.y, other.y + other.height / 2, other.y + other.height])]
  const result = { ...box }
  const guides: SnapResult['guides'] = { x: null, y: null }
  if (mode === 'move') {
    const sx = nearest([box.x, box.x + box.width / 2, box.x + box.width], xs, threshold)
    const sy = nearest([box.y, box.y + box.height / 2, box.y + box.height], ys, threshold)
    if (sx) (result.x += sx.offset), (guides.x = sx.at)
    if (sy) (result.y += sy.offset), (guides.y = sy.at)
  } else {
    const right = mode.includes('e'), left = mode.includes('w'), bottom = mode.includes('s'), top = mode.includes('n')
    const sx = right ? nearest([box.x + box.width], xs, threshold) : left ? nearest([box.x], xs, threshold) : null
    const sy = bottom ? nearest([box.y + box.height], ys, threshold) : top ? nearest([box.y], ys, threshold) : null
    if (sx && right && box.width + sx.offset >= 1) (result.width += sx.offset), (guides.x = sx.at)
    if (sx && left && box.width - sx.offset >= 1) (result.x += sx.offset), (result.width -= sx.offset), (guides.x = sx.at)
    if (sy && bottom && box.height + sy.offset >= 1) (result.height += sy.offset), (guides.y = sy.at)
    if (sy && top && box.height - sy.offset >= 1) (result.y += sy.offset), (result.height -= sy.offset), (guides.y = sy.at)
  }
  return {
    box: { x: Math.round(result.x), y: Math.round(result.y), width: Math.max(1, Math.round(result.width)), height: Math.max(1, Math.round(result.height)) },
    guides,
  }
}
