import { describe, expect, it } from 'vitest'
import { draggedBox, snappedBox, type Box, type DragMode } from './elementGeometry'

const start: Box = { x: 100, y: 100, width: 200, height: 80 }

describe('element geometry', () => {
  it.each<[DragMode, number, number, Box]>([
    ['move', 30, -20, { x: 130, y: 80, width: 200, height: 80 }],
    ['e', 50, 0, { x: 100, y: 100, width: 250, height: 80 }],
    ['se', -50, 20, { x: 100, y: 100, width: 150, height: 100 }],
    ['nw', 20, 10, { x: 120, y: 110, width: 180, height: 70 }],
    // A side dragged past the opposite one stops one unit short of it.
    ['w', 500, 0, { x: 299, y: 100, width: 1, height: 80 }],
    ['n', 0, 300, { x: 100, y: 179, width: 200, height: 1 }],
  ])('%s by (%d, %d)', (mode, dx, dy, expected) => {
    expect(draggedBox(start, mode, dx, dy)).toEqual(expected)
  })

  it('snaps a moved box by its centre to the canvas centre and by its edge to another element', () => {
    const moved = snappedBox({ x: 457.4, y: 300, width: 200, height: 80 }, 'move', [{ x: 0, y: 384, width: 50, height: 50 }])
    // Centre 557.4 is 2.6 from the canvas centre 560; bottom 380 is 4 from the other's top 384.
    expect(moved.box).toEqual({ x: 460, y: 304, width: 200, height: 80 })
    expect(moved.guides).toEqual({ x: 560, y: 384 })
  })

  it('snaps only the dragged side of a resized box, and nothing beyond the threshold', () => {
    const resized = snappedBox({ x: 100, y: 100, width: 1016, height: 80 }, 'e', [])
    expect(resized.box).toEqual({ x: 100, y: 100, width: 1020, height: 80 })
    expect(resized.guides).toEqual({ x: 1120, y: null })
    const free = snappedBox({ x: 100.4, y: 200.6, width: 90, height: 90 }, 'move', [])
    expect(free).toEqual({ box: { x: 100, y: 201, width: 90, height: 90 }, guides: { x: null, y: null } })
  })
})
