import { describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import {
  applyGroupStyle, bodyLines, defaultKeywordGroups, groupStyle, groupSummary, makeOwnTemplate, newGroup, normalizeSettings,
  normalizeTemplate, outlineOffsets, soundTone, splitKeywords, titleLines, titlePixelSize, bodyPixelSize, uniqueName,
} from './templateRules'

describe('templates', () => {
  it('normalises a served record with its fallbacks', () => {
    const template = normalizeTemplate({
      id: 12, is_system: 1,
      config: { backgroundImage: 'bg.png', subtitleFontSizeScale: 80, fontFamily: '思源宋体', subtitleStyle: { position: 'top', fontColor: '#FF0000', fontSize: 60 } },
      style: { outlineWidth: 5 },
    })
    expect(template).toMatchObject({
      id: '12', name: '未命名模板', isSystem: true, source: 'system', preview: 'bg.png', fontSizeScale: 80, subtitlePosition: 'top', subtitleVisible: true,
    })
    expect(template.style).toMatchObject({ fontName: '思源宋体', fontFile: '思源宋体.ttf', fontSize: 60, fontColor: '#FF0000', outlineWidth: 5, shadowBlur: 4 })
    expect(template.titleSubtitleConfig).toEqual({ enabled: true, sourceTitle: '', maxCharsPerLine: 8, lineSpacingPercent: 5, topMarginPercent: 5, lineStyles: [] })
    expect(normalizeTemplate({ subtitlePosition: 'left', subtitleVisible: false, source: 'import' })).toMatchObject({ subtitlePosition: 'bottom', subtitleVisible: false, source: 'import', isSystem: false })
  })

  it('makes names unique: the copy rule and the save rule', () => {
    const a = normalizeTemplate({ id: 'a', name: 'A' })
    const first = makeOwnTemplate(a, 'A 编辑副本', [a], 1000)
    const second = makeOwnTemplate(a, 'A 编辑副本', [a, first], 1000)
    expect([first.name, second.name]).toEqual(['A 编辑副本', 'A 编辑副本 2'])
    expect(makeOwnTemplate(a, 'A', [a]).name).toBe('A 2')
    expect(uniqueName('  ', [])).toBe('我的字幕模板')
    const taken = ['B', ...Array.from({ length: 998 }, (_, i) => `B ${i + 2}`)]
    expect(uniqueName('B', taken, 77)).toBe('B 77')
    expect(first).toMatchObject({ isSystem: false, isDefault: false, is_system: false, source: 'local', createdAt: 1000, updatedAt: 1000 })
    expect(first.id).toMatch(/^template_custom_1000_[0-9a-z]{6}$/)
    expect(first.baseTemplateId).toBe(first.id)
  })
})

describe('subtitle settings', () => {
  it('gives back the default groups and turns unknown animations into none', () => {
    const settings = normalizeSettings({ keywordGroups: [], subtitleAnimation: 'wave', renderMode: 'x' })
    expect(settings.keywordGroups.map((group) => group.type)).toEqual(['focus', 'description', 'action', 'emotion'])
    expect(settings).toMatchObject({ subtitleAnimation: 'none', renderMode: 'inline-emphasis', autoRegenerateAfterSave: true, keywordEmphasisEnabled: true })
    expect(normalizeSettings({ keywordGroups: [{ type: 't', enabled: false }], subtitleAnimation: 'rise-up' })).toMatchObject({
      keywordGroups: [{ type: 't', words: '', enabled: false }], subtitleAnimation: 'rise-up',
    })
  })

  it('splits keywords at commas, line breaks, "，", "、" and white space', () =>
    expect(splitKeywords('好物,推荐，限时、抢购\n今天  下单')).toEqual(['好物', '推荐', '限时', '抢购', '今天', '下单']))

  it('creates groups only with a new non-blank label', () => {
    const groups = defaultKeywordGroups()
    expect(newGroup(' ', groups)).toBe('请输入分组名称')
    expect(newGroup('重点词', groups)).toBe('分组名称已存在')
    expect(newGroup('品牌词', groups, 5)).toEqual({ type: 'custom_5', label: '品牌词', rule: '用于描述这类关键词', color: '#fff700', words: '', enabled: true })
  })

  it('derives group styles from the template and writes the old key names on save', () => {
    const template = normalizeTemplate({ fontSizeScale: 50, style: { fontSize: 40 } })
    const group = defaultKeywordGroups()[0]
    const style = groupStyle(group, template)
    expect(style).toMatchObject({ effect: 'scale-pop', effectDuration: 2, fontColor: '#6f8cff', outlineWidth: 3, fontSize: 24, soundVolume: 70, soundTriggerTime: 'start' })
    expect(groupSummary(group, template)).toBe('文字样式：使用基础字幕样式 ｜ 特效：未启用 ｜ 音效：未启用音效')
    const saved = applyGroupStyle(group, { ...style, styleEnabled: true, effectEnabled: true, effect: 'flash', soundEnabled: true, soundEffectId: 'ding', fontColor: '#111111' })
    expect(saved.color).toBe('#111111')
    expect(saved.style).toMatchObject({ strokeColor: style.outlineColor, strokeWidth: style.outlineWidth, backgroundSticker: false })
    expect(groupSummary(saved, template)).toBe('文字样式：#111111 / 24 px ｜ 特效：闪烁高亮 ｜ 音效：叮')
    expect(groupSummary(applyGroupStyle(group, { ...style, soundEnabled: true, soundEffectId: 'gone' }), template)).toContain('音效：已启用音效')
  })
})

describe('the preview', () => {
  it('cuts title lines per line into pieces, at most three', () => {
    const config = normalizeTemplate({}).titleSubtitleConfig
    expect(titleLines({ ...config, sourceTitle: ' 一二三四五 \n六七', maxCharsPerLine: 2 })).toEqual(['一二', '三四', '五'])
    expect(titleLines({ ...config, sourceTitle: 'ab', maxCharsPerLine: 0 })).toEqual(['a', 'b'])
  })

  it('cuts body lines after the font size, at most twenty', () => {
    expect(bodyLines('一二三四五六七', 10)).toEqual(['一二三四五', '六七'])
    expect(bodyLines('x'.repeat(100), 20)).toHaveLength(17)
    expect(bodyLines('x'.repeat(500), 20)).toHaveLength(20)
  })

  it('caps pixel sizes and draws eight copies per outline pixel', () => {
    expect(titlePixelSize(48, 0.5, 100)).toBe(24)
    expect(titlePixelSize(96, 1, 150)).toBe(62)
    expect(bodyPixelSize(96, 0.55, 100)).toBeCloseTo(52 * 0.55)
    expect(outlineOffsets(1.2)).toHaveLength(16)
    expect(outlineOffsets(0)).toHaveLength(0)
  })

  it('synthesises the sound preview tone from the id, the category and the volume', () => {
    const sum = Array.from('ding').reduce((total, char) => total + char.charCodeAt(0), 0)
    expect(soundTone('ding', 'basic', 70)).toEqual({ type: 'sine', start: 260 + (sum % 520), end: Math.max(80, 0.55 * (260 + (sum % 520))), peak: 0.28, seconds: 0.42 })
    expect(soundTone('x', 'advanced', 1).type).toBe('sawtooth')
    expect(soundTone('x', 'motion', 1)).toMatchObject({ type: 'square', peak: 0.02 })
  })
})
