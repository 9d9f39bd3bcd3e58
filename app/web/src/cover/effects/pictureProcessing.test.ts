import { describe, expect, it } from 'vitest'
import { ringAlpha } from './pictureProcessing'

function grid(width: number, height: number, inside: (x: number, y: number) => boolean) {
  return Uint8ClampedArray.from({ length: width * height }, (_, index) => (inside(index % width, Math.floor(index / width)) ? 255 : 0))
}

describe('outline ring', () => {
  it('covers every pixel within the radius of the silhouette, with a one-pixel soft edge', () => {
    const ring = ringAlpha(grid(21, 21, (x, y) => x === 10 && y === 10), 21, 21, 5)
    const at = (x: number, y: number) => ring[y * 21 + x]
    expect(at(10, 10)).toBe(255)
    expect(at(13, 10)).toBe(255)
    expect(at(14, 13)).toBe(255) // distance 5
    expect(at(10, 16)).toBe(0) // distance 6
    expect(at(15, 13)).toBe(Math.round((6 - Math.hypot(5, 3)) * 255))
  })

  it('reaches half a pixel beyond the radius from a straight edge', () => {
    const ring = ringAlpha(grid(40, 4, (x) => x < 10), 40, 4, 8)
    const row = Array.from(ring.slice(0, 40))
    expect(row.slice(0, 18)).toEqual(Array(18).fill(255))
    expect(row[18]).toBe(0)
    expect(row.slice(19)).toEqual(Array(21).fill(0))
    // Pixels 10…17 lie 1…8 samples outside: all within 8.5 of the edge between pixels 9 and 10.
  })

  it('takes the visible half of soft edges as the silhouette', () => {
    const alpha = Uint8ClampedArray.from([0, 0, 127, 128, 0, 0, 0])
    expect(Array.from(ringAlpha(alpha, 7, 1, 1))).toEqual([0, 0, 255, 255, 255, 0, 0])
  })

  it('gives nothing for an empty picture', () => {
    expect(Array.from(ringAlpha(new Uint8ClampedArray(9), 3, 3, 2))).toEqual(Array(9).fill(0))
  })
})
