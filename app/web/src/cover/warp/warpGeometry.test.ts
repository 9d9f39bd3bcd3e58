import { describe, expect, it } from 'vitest'
import { characters } from '../text/textModel'
import { layoutWarpLetters, warpSourceText } from './warpGeometry'

const title = characters('主标题文字')

describe('warp geometry', () => {
  it('puts five letters of a circle at 72° steps from straight above, feet towards the centre', () => {
    const { letters, radius } = layoutWarpLetters({ kind: 'circle', letters: title, fontSize: 40, width: 200 })
    expect(radius).toBe(Math.max(100, 88, 44))
    letters.forEach((letter, index) => {
      const phi = -Math.PI / 2 + (2 * Math.PI * index) / 5
      expect(letter.x).toBeCloseTo(Math.cos(phi) * radius)
      expect(letter.y).toBeCloseTo(Math.sin(phi) * radius)
      expect(letter.angle).toBeCloseTo(index * 72)
      expect([letter.scaleX, letter.scaleY]).toEqual([1, 1])
    })
    expect(letters[0].y).toBeCloseTo(-radius)
  })

  it.each([
    ['fisheye', 1.64, 0.72],
    ['fisheyeIn', 0.8, 1.52],
  ] as const)('%s makes the middle letter %f and the outer ones %f tall', (kind, middle, outer) => {
    const { letters } = layoutWarpLetters({ kind, letters: title, fontSize: 40, charSpacing: 160, width: 100 })
    expect(letters[2].scaleY).toBeCloseTo(middle)
    expect(letters[0].scaleY).toBeCloseTo(outer)
    expect(letters[4].scaleY).toBeCloseTo(outer)
    expect(letters[0].scaleX).toBeCloseTo(Math.max(0.55, 0.92 * outer))
    // Step 0.82·40 + 160 / 80.
    expect(letters[1].x - letters[0].x).toBeCloseTo(34.8)
    expect(letters[2]).toMatchObject({ x: 0, angle: 0 })
    expect(letters[2].y).toBeCloseTo(-0.12 * 40 * (middle - 1))
  })

  it('spans arcs by the letter count and turns arc-down letters the other way', () => {
    const up = layoutWarpLetters({ kind: 'arcUp', letters: title, fontSize: 40, width: 100 })
    const span = Math.max(0.42 * Math.PI, 0.16 * 5)
    const first = -Math.PI / 2 - span / 2
    expect(up.letters[0].x).toBeCloseTo(Math.cos(first) * up.radius)
    expect(up.letters[0].angle).toBeCloseTo((first * 180) / Math.PI + 90)
    const down = layoutWarpLetters({ kind: 'arcDown', letters: title, fontSize: 40, width: 100 })
    expect(down.letters[0].y).toBeCloseTo(-up.letters[0].y)
    expect(down.letters[0].angle).toBeCloseTo((first * 180) / Math.PI - 90)
  })

  it('lifts wave letters and tilts them with the wave', () => {
    const { letters } = layoutWarpLetters({ kind: 'wave', letters: characters('一二三四五'), fontSize: 40, width: 100 })
    const u = 1 / 4
    const span = Math.max(0.42 * Math.PI, 0.8)
    const phi = -Math.PI / 2 - span / 2 + span * u
    expect(letters[1].y).toBeCloseTo(Math.sin(phi) * 88 + Math.sin(2 * Math.PI * u) * 22)
    expect(letters[1].angle).toBeCloseTo(18)
  })

  it('puts a single letter at the top of the arc', () => {
    for (const kind of ['arcUp', 'circle', 'wave'] as const) {
      const { letters, radius } = layoutWarpLetters({ kind, letters: ['字'], fontSize: 40, width: 10 })
      expect(letters[0].x).toBeCloseTo(0)
      expect(letters[0].y).toBeCloseTo(-radius)
    }
    expect(layoutWarpLetters({ kind: 'fisheye', letters: ['字'], width: 10 }).letters[0]).toMatchObject({ x: 0, scaleY: expect.closeTo(1.64, 9) })
  })

  it('warps the text with its white space collapsed', () => {
    expect(warpSourceText('  a \n  b\t c ')).toBe('a b c')
  })
})
