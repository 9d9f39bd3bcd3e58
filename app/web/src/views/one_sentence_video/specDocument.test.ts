import { describe, expect, it } from 'vitest'
import type { StoryboardRow } from '@/one-sentence/spec/spec'
import { plainInstruction, specDocument, visualInstruction } from './specDocument'

const row = (patch: Partial<StoryboardRow>): StoryboardRow => ({ shot: '1', time: '00:00-00:05', task: '开场钩子', voiceover: '先说结论', caption: '三秒抓住你', leftTop: '人物特写', rightTop: '痛点 / 方法，结果', animation: 'fade_in', ...patch })

describe('the spec as a document', () => {
  it('makes one section of the storyboard rows when the spec has no outline', () => {
    const doc = specDocument({ rows: [row({}), row({ shot: '2', time: '', task: '', leftTop: '', rightTop: '', caption: '', voiceover: '', animation: '' })], title: '分镜头 Video Spec', duration: 30, subtitleCount: 6 })
    expect(doc.header).toBe('分镜方案')
    expect(doc.subline).toBe('先确认结构，再进入剪辑和配音')
    const [section] = doc.sections
    expect(section).toMatchObject({ id: 'fallback_document_section', index: '1', title: '视频方案', subtitle: '由镜头总表整理成文档式方案', start: 0, end: 8 })
    expect(section.shots[0]).toMatchObject({
      id: 'fallback_shot_1', index: '1', title: '开场钩子', start: 0, end: 5, role: '分镜段落', visualTitle: '人物特写',
      visualInstruction: '人物特写 / 痛点 / 方法，结果 / 三秒抓住你', backgroundMood: 'fade_in', audioInstruction: '按口播节奏轻提示',
      motionInstruction: '画面元素按讲解顺序出现，重点内容短暂停留。', tags: ['痛点', '方法', '结果'], items: ['01 痛点', '02 方法', '03 结果'],
    })
    // A row with nothing in it: its place and time by position, the presenter-led defaults.
    expect(section.shots[1]).toMatchObject({
      title: '镜头 2', start: 4, end: 8, visualTitle: '镜头 2', backgroundMood: '按当前镜头风格控制背景氛围', motionInstruction: '按分镜段落入场',
      visualInstruction: '人物出镜：镜头 2 / 插入素材：相关录屏或图片 / 切换时机：本段开始', tags: [],
    })
    expect(doc.figures).toEqual([
      { label: '主题', value: '分镜头方案' }, { label: '时长', value: '30s' }, { label: '镜头', value: '2 个' }, { label: '字幕', value: '6 段' }, { label: '画面内容', value: '3 项' },
    ])
    expect(doc.statistics).toEqual({ sections: 1, shots: 2, averageShotSeconds: '4.5', dataBlocks: 3, tagLabels: 3 })
  })

  it('reads the outline\'s sections and shots, with their titles cleaned', () => {
    const outline = {
      title: 'AI 剪辑 WORKFLOW', topic: 'AI 剪辑',
      chapters: [{ t: 0, dur: 6, num: '01', cat: '开场', title: '为什么剪不快', sub: '三个误区', shots: [{ title: '误区一', voiceover: '别逐帧剪', visualTitle: '主题标题', motionInstruction: 'slide_up', items: [{ title: '逐帧' }], metrics: [{}] }] }],
    }
    const doc = specDocument({ outline, rows: [row({})], title: '方案', duration: 6, subtitleCount: 0 })
    expect(doc.subline).toBe('先确认结构，再进入剪辑和配音')
    expect(doc.figures[0]).toEqual({ label: '主题', value: 'AI 剪辑' })
    expect(doc.sections).toHaveLength(1)
    expect(doc.sections[0]).toMatchObject({ index: '01', title: '为什么剪不快', subtitle: '三个误区', start: 0, end: 6 })
    expect(doc.sections[0].shots[0]).toMatchObject({
      title: '误区一', visualTitle: '误区一', motionInstruction: '画面元素按讲解顺序出现，重点内容短暂停留。', items: ['01 逐帧'], dataBlocks: 2,
      visualInstruction: '人物出镜：别逐帧剪 / 插入素材：相关录屏或图片 / 切换时机：本段开始',
    })
  })

  it('puts technical instructions in plain words and leaves the others', () => {
    expect(plainInstruction('stagger reveal', 'audio')).toBe('按口播停顿给出轻提示，让观众知道重点已经切换。')
    expect(plainInstruction('kind:pulse', 'motion')).toBe('画面元素按讲解顺序出现，重点内容短暂停留。')
    expect(plainInstruction('跟着节奏轻轻出现', 'motion')).toBe('跟着节奏轻轻出现')
    expect(visualInstruction(' / 完成度 96% / ', { subtitle: '字幕' })).toBe('人物出镜：字幕 / 插入素材：相关录屏或图片 / 切换时机：本段开始')
    expect(visualInstruction('近景 /  / 手机录屏', {})).toBe('近景 / 手机录屏')
  })
})
