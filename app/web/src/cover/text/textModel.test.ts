import { describe, expect, it } from 'vitest'
import { authorText, buildDisplayText, distributeCharSpacing, fitSlotFontSize, indentFirstLine, layoutSlotText, normalizeRawText, splitEvenly } from './textModel'

describe('text normalisation and line building', () => {
  it.each([
    ['  爆款 \n\n 标题 ', '爆款标题'],
    ['a\r\nb\rc', 'abc'],
    ['   ', ''],
  ])('normalises %j to %j', (input, expected) => {
    expect(normalizeRawText(input)).toBe(expected)
  })

  it.each([
    ['爆款标题', 'vertical', 0, '爆\n款\n标\n题'],
    ['爆款标题', 'horizontal', 0, '爆款标题'],
    ['爆款标题文字', 'horizontal', 4, '爆款标题\n文字'],
    ['爆款\n标题', 'horizontal', 0, '爆款标题'],
    ['👍🏽好', 'vertical', 0, '👍🏽\n好'],
  ])('%j %s with %i per line shows %j', (raw, direction, perLine, expected) => {
    expect(buildDisplayText(raw, direction, perLine)).toBe(expected)
  })

  it('indents the first line with clamped spaces', () => {
    expect(indentFirstLine('  第一行\n第二行', 2)).toEqual({ text: '  第一行\n第二行', indent: 2 })
    expect(indentFirstLine('x', 200).indent).toBe(80)
    expect(indentFirstLine('x', -3).text).toBe('x')
  })
})

describe('distribute spacing', () => {
  it('spreads the longest line over the box', () => {
    expect(distributeCharSpacing({ text: '一二三', boxWidth: 300, fontSize: 60, measure: () => 180 })).toBe(1000)
  })

  it.each([
    ['一', 300, 60, 30],
    ['一二三', 100, 60, 180],
  ])('gives 0 for %j in %i px', (text, boxWidth, fontSize, measured) => {
    expect(distributeCharSpacing({ text, boxWidth, fontSize, measure: () => measured })).toBe(0)
  })

  it('measures the longest trimmed line', () => {
    const measured: string[] = []
    distributeCharSpacing({ text: '短\n  较长的一行  ', boxWidth: 300, fontSize: 30, measure: (line) => (measured.push(line), 100) })
    expect(measured).toEqual(['较长的一行'])
  })
})

describe('text slot splitting and cutting', () => {
  it('splits a one-line value over the lines the template text had', () => {
    expect(layoutSlotText({ value: '六个字的标题', templateText: '主标题\n文字' }).lines).toEqual(['六个字', '的标题'])
  })

  it('then cuts every line to the line length', () => {
    expect(layoutSlotText({ value: '六个字的标题', templateText: '主标题\n文字', maxCharsPerLine: 2 }).lines).toEqual(['六个', '字', '的标', '题'])
  })

  it.each([
    [{ value: '第一行\n 第二行 \n\n', templateText: 'a\nb\nc' }, ['第一行', '第二行'], '第一行\n第二行'],
    [{ value: '标题', templateText: 'a\nb\nc' }, ['标题'], '标题'],
    [{ value: '竖排 文字', direction: 'vertical' }, ['竖', '排', ' ', '文', '字'], '竖排 文字'],
  ])('%j', (input, lines, rawText) => {
    expect(layoutSlotText(input)).toEqual({ lines, rawText })
  })

  it('splits into nearly equal pieces', () => {
    expect(splitEvenly('1234567', 3)).toEqual(['12', '345', '67'])
    expect(splitEvenly('12', 3)).toEqual(['12'])
  })
})

describe('fit loops', () => {
  // A text whose width grows with its font size like a one-line text of ten characters.
  const measureLine = (fontSize: number) => ({ width: fontSize * 10, height: fontSize * 1.2 })

  it.each([
    ['title', 100, { width: 800, height: 200 }, 86],
    ['title', 100, { width: 100, height: 200 }, 72],
    ['badge', 100, { width: 800, height: 200 }, 80],
    ['badge', 100, { width: 100, height: 200 }, 45],
    ['author', 20, { width: 10, height: 10 }, 14],
    ['subtitle', 100, { width: 10, height: 10 }, 100],
    ['title', undefined, { width: 1000, height: 1000 }, 32],
  ])('%s at %s in %j ends at %i', (slotId, fontSize, box, expected) => {
    expect(fitSlotFontSize({ slotId, fontSize, box, measure: measureLine })).toBe(expected)
  })
})

describe('authors', () => {
  it.each([
    ['abc', '@abc'],
    ['@abc', '@abc'],
    ['  ', ''],
  ])('%j shows %j', (value, shown) => {
    expect(authorText(value)).toBe(shown)
  })
})
