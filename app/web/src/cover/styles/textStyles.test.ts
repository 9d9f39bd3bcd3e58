import { describe, expect, it } from 'vitest'
import { blockFrame, drawBackgroundStyle, drawHighlightStyle, type LineBox, type StyleContext } from './styleGeometry'
import {
  TEXT_BACKGROUND_STYLES,
  TEXT_EFFECT_PRESETS,
  TEXT_HIGHLIGHT_STYLES,
  TEXT_TRANSFORM_PRESETS,
  backgroundSpacingFactor,
  colorWithOpacity,
  isCurrentTextEffect,
  textEffectPatch,
} from './textStyles'

/** Records the drawing calls and the paint in effect when a shape is filled or stroked. */
function recorder() {
  const calls: { name: string; args: unknown[]; fillStyle?: unknown; strokeStyle?: unknown; globalAlpha?: number; lineWidth?: number }[] = []
  const state = { fillStyle: '' as unknown, strokeStyle: '' as unknown, globalAlpha: 1, lineWidth: 1, lineCap: 'butt', lineJoin: 'miter' }
  const stack: (typeof state)[] = []
  const ctx = new Proxy(state as unknown as StyleContext, {
    get(_, key) {
      if (key in state) return (state as Record<string, unknown>)[key as string]
      return (...args: unknown[]) => {
        if (key === 'save') stack.push({ ...state })
        if (key === 'restore') Object.assign(state, stack.pop())
        const painted = key === 'fill' || key === 'stroke'
        calls.push({ name: String(key), args, ...(painted ? { fillStyle: state.fillStyle, strokeStyle: state.strokeStyle, globalAlpha: state.globalAlpha, lineWidth: state.lineWidth } : {}) })
      }
    },
    set(_, key, value) {
      ;(state as Record<string, unknown>)[key as string] = value
      return true
    },
  })
  return { ctx, calls, named: (name: string) => calls.filter((call) => call.name === name) }
}

const line = (w = 200, f = 40, y = 50, x = 10): LineBox => ({ x, y, w, f })

describe('style catalogs', () => {
  it('lists the styles with their ids and labels', () => {
    expect(TEXT_BACKGROUND_STYLES).toHaveLength(12)
    expect(TEXT_HIGHLIGHT_STYLES).toHaveLength(12)
    expect(TEXT_EFFECT_PRESETS).toHaveLength(21)
    expect(TEXT_TRANSFORM_PRESETS.map((preset) => preset.warp).filter(Boolean)).toEqual(['fisheye', 'arcUp', 'arcDown', 'circle', 'wave', 'fisheyeIn'])
  })

  it('builds effect patches with their fill modes', () => {
    const gold = TEXT_EFFECT_PRESETS.find((preset) => preset.id === 'gold-gradient')!
    expect(textEffectPatch(gold)).toEqual({
      textEffectId: 'gold-gradient',
      fill: '#facc15',
      fillMode: 'linear',
      fillGradientStart: '#fff7ad',
      fillGradientEnd: '#d97706',
      fillGradientDirection: 'vertical',
      stroke: '',
      strokeWidth: 0,
      shadow: { color: 'rgba(120,53,15,0.24)', blur: 3, offsetX: 1, offsetY: 3 },
    })
    const none = textEffectPatch(TEXT_EFFECT_PRESETS[0])
    expect(none).toEqual({ textEffectId: 'none', stroke: '', strokeWidth: 0, shadow: null })
    expect(textEffectPatch(TEXT_EFFECT_PRESETS[1]).fillMode).toBe('solid')
    expect(isCurrentTextEffect(TEXT_EFFECT_PRESETS[0], { strokeWidth: 0, shadow: null })).toBe(true)
    expect(isCurrentTextEffect(TEXT_EFFECT_PRESETS[0], { strokeWidth: 2 })).toBe(false)
  })
})

describe('opacity colours and spacing', () => {
  it.each([
    ['#111', 0.5, 'rgba(17, 17, 17, 0.5)'],
    ['#A8EAB5', 0.25, 'rgba(168, 234, 181, 0.25)'],
    ['rgb(1, 2, 3)', 0.4, 'rgba(1, 2, 3, 0.4)'],
    ['rgba(1,2,3,0.9)', 0.4, 'rgba(1, 2, 3, 0.4)'],
    ['red', 0.5, 'red'],
    ['#111', 1, '#111'],
    ['#111', undefined, '#111'],
    ['#111', 3, '#111'],
    ['#111', -1, 'rgba(17, 17, 17, 0)'],
    ['', 0.5, ''],
  ])('%s at %s draws %s', (color, opacity, expected) => {
    expect(colorWithOpacity(color, opacity)).toBe(expected)
  })

  it.each([
    [0.4, 0.5],
    [0, 1],
    ['abc', 1],
    [undefined, 1],
    [-2, 1],
    [2, 2],
    [9, 3],
    ['1.5', 1.5],
  ])('spacing %j draws as %j', (value, factor) => {
    expect(backgroundSpacingFactor(value)).toBe(factor)
  })
})

describe('style geometry', () => {
  it('draws the mint block frame per line with the spacing factor and opacity', () => {
    const { ctx, named } = recorder()
    drawBackgroundStyle(ctx, [line(200, 40, 50, 10)], { id: 'mint-block', color: '#111', spacing: 2, opacity: 0.5 })
    const frame = blockFrame(line(200, 40, 50, 10), 10 * 2, 6 * 2, 6 * 2)
    expect(named('rect')[0].args).toEqual([frame.left, frame.top, frame.width, frame.height])
    expect(frame).toEqual({ left: -10, top: 50 - 32.8 - 12, width: 240, height: 64 })
    expect(named('fill')[0].fillStyle).toBe('rgba(17, 17, 17, 0.5)')
  })

  it('slants the yellow slash by its offset', () => {
    const { ctx, named } = recorder()
    drawBackgroundStyle(ctx, [line(100, 100, 200, 0)], { id: 'yellow-slash' })
    // s = 30, v = 16, o = 28: X = -30, Y = 200 - 90 - 16, L = 160, H = 140.
    const points = [...named('moveTo'), ...named('lineTo')].map((call) => (call.args as number[]).map((value) => Math.round(value * 1000) / 1000))
    expect(points).toEqual([
      [-2, 94],
      [130, 94],
      [102, 234],
      [-30, 234],
    ])
    expect(named('fill')[0].fillStyle).toBe('#ffe681')
  })

  it('draws at the style opacity on top of the object opacity', () => {
    const { ctx, named } = recorder()
    ctx.globalAlpha = 0.5
    drawBackgroundStyle(ctx, [line()], { id: 'pink-brush' })
    expect(named('fill')[0].globalAlpha).toBeCloseTo(0.41)
    expect(ctx.globalAlpha).toBe(0.5)
  })

  it('underlines every line that has width, one bar per line', () => {
    const { ctx, named } = recorder()
    drawHighlightStyle(ctx, [line(200), line(0, 40, 100), line(150, 40, 150)], { id: 'single-underline' }, 'after')
    expect(named('rect').map((call) => call.args)).toEqual([
      [10 - 3.2, 50, 200 + 6.4, 2.8000000000000003],
      [10 - 3.2, 150, 150 + 6.4, 2.8000000000000003],
    ])
    expect(named('fill')[0].fillStyle).toBe('#172033')
  })

  it('draws each highlight in its own layer with the given colour', () => {
    const before = recorder()
    expect(drawHighlightStyle(before.ctx, [line()], { id: 'single-underline' }, 'before')).toBe(false)
    expect(drawHighlightStyle(before.ctx, [line()], { id: 'lime-bar', color: '#123456' }, 'before')).toBe(true)
    expect(before.named('fill')[0]).toMatchObject({ fillStyle: '#123456', globalAlpha: 0.86 })
    const dots = recorder()
    drawHighlightStyle(dots.ctx, [line(100, 40)], { id: 'yellow-dot' }, 'after')
    // e = 4, g = 7.2, s = 4: centres from 10 while not beyond 114, every 15.2 px.
    expect(dots.named('arc').map((call) => call.args[0])).toEqual([10, 25.2, 40.4, 55.6, 70.8, 86, 101.2].map((x) => expect.closeTo(x, 6)))
  })

  it('draws nothing for "none" and unknown ids', () => {
    const { ctx, calls } = recorder()
    expect(drawBackgroundStyle(ctx, [line()], { id: 'none' })).toBe(false)
    expect(drawBackgroundStyle(ctx, [line()], { id: 'nope' })).toBe(false)
    expect(drawHighlightStyle(ctx, [line()], { id: 'none' }, 'after')).toBe(false)
    expect(calls).toEqual([])
  })

  it('draws every catalogued style without leaving the drawing state changed', () => {
    for (const style of TEXT_BACKGROUND_STYLES.slice(1)) {
      const { ctx, named } = recorder()
      expect(drawBackgroundStyle(ctx, [line(), line(80, 60, 130)], { id: style.id })).toBe(true)
      expect(named('save')).toHaveLength(named('restore').length)
      expect(named('fill')).toHaveLength(2)
    }
    for (const style of TEXT_HIGHLIGHT_STYLES.slice(1)) {
      const { ctx, named } = recorder()
      expect(drawHighlightStyle(ctx, [line()], { id: style.id }, style.layer)).toBe(true)
      expect(named('save')).toHaveLength(named('restore').length)
      expect(named('fill').length + named('stroke').length).toBeGreaterThan(0)
    }
  })
})
