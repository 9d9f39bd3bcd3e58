import { afterEach, describe, expect, it } from 'vitest'
import { briefText, cardTemplateForType, orientationOf, platformOf } from './briefOptions'
import { bgmTracks } from './bgm'
import {
  cachedPlan, DIGITAL_HUMAN_HISTORY_KEY, LAYOUT_KEY, PLAN_HISTORY_KEY, planCacheKey, readDigitalHumanHistory, readLayout, readPlanHistory,
  saveDigitalHumanEntry, savePlanEntry, sidePanelSize, timelineSize,
} from './pageStorage'

afterEach(() => localStorage.clear())

describe('brief', () => {
  it('writes the brief text the spec writer receives', () => {
    expect(briefText({ sentence: '  讲效率  ', videoType: 'card_talking', platform: 'bilibili', length: 45, contentStyle: 'knowledge', rhythm: 'loose', cardTemplate: 'tech_glass' })).toBe([
      '讲效率', '视频类型：章节卡片。提取章节标题和关键词，套用卡片模板生成包装效果', '目标平台：B站（16:9，中视频表达）', '视频时长：45秒',
      '风格模板：知识口播。知识科普型口播，开头直接给痛点，内容清晰分层，结尾给行动建议', '卡片和字幕节奏：自然错开。字幕跟口播走，卡片跟画面任务走',
      '模板样式：科技玻璃章节卡，玻璃标题卡 + 章节地图 + 关键词字幕，深色玻璃质感，青绿高光', '默认包装：玻璃扫光入场；BGM：科技律动；卡片音效：转场嗖声（标准）',
    ].join('\n'))
    expect(briefText({ sentence: '', videoType: 'x', platform: 'x', length: 30, contentStyle: 'x', rhythm: 'x', cardTemplate: 'none' }).split('\n')[0]).toBe('视频类型：章节卡片。提取章节标题和关键词，套用卡片模板生成包装效果')
  })

  it('falls back to the first platform and keeps the card template of a type without any', () => {
    expect(platformOf('nope')).toMatchObject({ id: 'douyin', aspect: '9:16' })
    expect(orientationOf('nope')).toBe('portrait')
    expect(orientationOf('bilibili')).toBe('landscape')
    expect(cardTemplateForType('subtitle_talking', 'card_quote_flash')).toBe('card_quote_flash')
    expect(cardTemplateForType('card_talking', 'card_quote_flash')).toBe('tech_glass')
  })
})

describe('stored page state', () => {
  it.each(['not json', '{"a":1}', '"text"', 'null'])('reads a plan history of %j as empty', (stored) => {
    localStorage.setItem(PLAN_HISTORY_KEY, stored)
    localStorage.setItem(DIGITAL_HUMAN_HISTORY_KEY, stored)
    localStorage.setItem(LAYOUT_KEY, stored)
    expect(readPlanHistory()).toEqual([])
    expect(readDigitalHumanHistory()).toEqual([])
    expect(readLayout()).toEqual({ left: 330, right: 330, timeline: 270 })
  })

  it('keeps 30 plans newest first and reuses one by its brief', () => {
    for (let i = 0; i < 35; i++) savePlanEntry({ id: `p${i}`, videoType: 'card_talking', prompt: `句子${i}`, duration: 45, sourceVideoPath: '', specText: 'spec', htmlSource: '', renderedVideoPath: '', exportedAt: '', cardSubtitleSyncMode: 'loose', createdAt: '', updatedAt: '' })
    const history = readPlanHistory()
    expect(history).toHaveLength(30)
    expect(history[0].id).toBe('p34')
    expect(cachedPlan(planCacheKey('card_talking', ' 句子33 ', 45, '', ''))?.id).toBe('p33')
    expect(cachedPlan(planCacheKey('card_talking', '句子33', 60, '', 'loose'))).toBeUndefined()
    localStorage.setItem(PLAN_HISTORY_KEY, JSON.stringify([{ id: 'ok' }, { noId: true }, 5]))
    expect(readPlanHistory().map((entry) => entry.id)).toEqual(['ok'])
  })

  it('replaces a digital-human entry for the same file', () => {
    saveDigitalHumanEntry({ id: '1', prompt: 'a', filePath: '/v.mp4', fileUrl: '', duration: 1, avatarName: '', createdAt: '' })
    saveDigitalHumanEntry({ id: '2', prompt: 'b', filePath: '/v.mp4', fileUrl: '', duration: 1, avatarName: '', createdAt: '' })
    expect(readDigitalHumanHistory().map((entry) => entry.id)).toEqual(['2'])
  })

  it.each([[60, 72], [112, 72], [113, 113], [900, 540]])('snaps a side panel of %d to %d', (size, result) => expect(sidePanelSize(size)).toBe(result))
  it.each([[0, 92], [138, 92], [139, 139], [999, 520]])('snaps the timeline of %d to %d', (size, result) => expect(timelineSize(size)).toBe(result))
})

describe('music list', () => {
  it('keeps playable tracks with a burn file', () => {
    const tracks = bgmTracks({ success: true, data: [
      { id: 7, title: '晨光', duration: 125, playUrl: 'https://s/p.mp3' },
      { name: 'n', downloadUrl: 'https://s/d.mp3' },
      { id: 'x' },
    ] }, 'http://127.0.0.1:8787')
    expect(tracks).toEqual([
      { id: '7', name: '晨光', durationText: '02:05', playUrl: 'https://s/p.mp3', burnFile: 'http://127.0.0.1:8787/api/bgm/7/download' },
      { id: 'n', name: 'n', durationText: '--:--', playUrl: 'https://s/d.mp3', burnFile: 'https://s/d.mp3' },
    ])
    expect(bgmTracks({ success: false, data: [] }, '')).toEqual([])
  })
})
