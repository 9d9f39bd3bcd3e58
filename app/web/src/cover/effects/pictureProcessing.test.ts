import { describe, expect, it } from 'vitest'
import { blurPixels, boxBlurRadii, ringAlpha } from './pictureProcessing'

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

describe('blur without canvas filters', () => {
  it('splits a Gaussian into three box blurs of about the same spread', () => {
    for (const sigma of [2, 8, 18]) {
      const radii = boxBlurRadii(sigma)
      const variance = radii.reduce((sum, radius) => sum + ((2 * radius + 1) ** 2 - 1) / 12, 0)
      expect(Math.sqrt(variance)).toBeCloseTo(sigma, 0)
    }
  })

  it('spreads a block evenly, keeps its total and fades into transparency', () => {
    const size = 61
    const data = new Uint8ClampedArray(size * size * 4)
    for (let y = 25; y < 36; y++) for (let x = 25; x < 36; x++) data.set([255, 0, 0, 255], (y * size + x) * 4)
    blurPixels({ width: size, height: size, data, colorSpace: 'srgb' } as ImageData, 4)
    const alpha = (x: number, y: number) => data[(y * size + x) * 4 + 3]
    expect(alpha(30, 30)).toBeGreaterThan(alpha(30, 22))
    expect(alpha(30, 22)).toBe(alpha(30, 38))
    expect(alpha(22, 30)).toBe(alpha(30, 22))
    expect(alpha(0, 0)).toBe(0)
    let total = 0
    for (let index = 3; index < data.length; index += 4) total += data[index]
    expect(total / (121 * 255)).toBeCloseTo(1, 1)
    expect(data[(22 * size + 30) * 4]).toBe(255)
  })
})
