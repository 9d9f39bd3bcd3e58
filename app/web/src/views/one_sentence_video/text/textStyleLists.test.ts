import { describe, expect, it } from 'vitest'
import { NATIVE_TEXT_LOOKS, SUBTITLE_STYLE_PRESETS, activeNativeLook, blendModeOf, nativeLookStyle } from './textStyleLists'

describe('inspector style lists', () => {
  it('shows source-over and a missing mode as normal', () => {
    expect([{ blendMode: 'source-over' }, {}, undefined, { mixBlendMode: 'screen' }, { blendMode: 'multiply' }].map(blendModeOf))
      .toEqual(['normal', 'normal', 'normal', 'screen', 'multiply'])
  })

  it('a native look sets a transparent background without x offset and is recognised on the layer', () => {
    const style = { fontSize: 96, ...nativeLookStyle(NATIVE_TEXT_LOOKS[1]) }
    expect(style).toMatchObject({ color: '#FFF3BF', strokeColor: '#B45309', strokeWidth: 4, glowRadius: 18, shadowOffsetY: 8, shadowOffsetX: 0, background: 'transparent' })
    expect(activeNativeLook(style)).toBe('warm-sale')
    expect(activeNativeLook({ ...style, strokeWidth: 5 })).toBe('')
    expect(SUBTITLE_STYLE_PRESETS).toHaveLength(21)
  })
})
