import { describe, expect, it } from 'vitest'
import { benchmarkNotes, defaultCopyForm, personaSheet, writingReferences, workMetrics, type CopyForm } from './copyInsight'

const form = (fields: Partial<CopyForm> = {}): CopyForm => ({ ...defaultCopyForm(), ...fields })

describe('persona sheet', () => {
  it('writes ten lines with labels and the unset words', () => {
    expect(personaSheet(form({ videoType: 'xiaohongshu', copyType: 'ecommerce', price: '99元/年', targetNumber: 300 }))).toBe(
      [
        '平台：小红书', '文案类型：电商带货型', '归类：口播文案', '行业：未指定', '人设定位：未指定', '产品/业务：未指定',
        '核心卖点：未指定', '价格信息：99元/年', '其他要求：无', '目标字数：300',
      ].join('\n'),
    )
    expect(personaSheet(form({ category: '', targetNumber: 0 })).split('\n')).toContain('归类：未指定')
    expect(personaSheet(form({ targetNumber: 0 })).endsWith('目标字数：0')).toBe(true)
  })
})

describe('benchmark notes', () => {
  const brain = { id: 'ip-1', title: '效率博主小王', sourceText: '擅长讲时间管理' }
  const works = [
    { id: 'w1', title: '三个效率方法', likeCount: 1200, commentCount: 0, collectCount: 30, sourceUrl: 'https://v.douyin.com/a' },
    { id: 'w2', title: '', description: '早起的秘密', playCount: 9000 },
    { id: 'w3', title: '没有数据' },
  ]

  it.each([
    [null, [], null, ''],
    [{ id: 'ip-2', title: '空博主' }, [], null, '对标IP：空博主'],
    [
      brain, works, works[0],
      [
        '对标IP：效率博主小王',
        '当前选中作品：\n三个效率方法（赞 1200 / 藏 30）\n链接：https://v.douyin.com/a',
        '学习内容：\n擅长讲时间管理',
        '最新作品：\n1. 三个效率方法（赞 1200 / 藏 30）\n2. 早起的秘密（播 9000）\n3. 没有数据',
      ].join('\n\n'),
    ],
  ])('notes %#', (chosen, list, selected, expected) => {
    expect(benchmarkNotes(chosen, list, selected)).toBe(expected)
  })

  it('lists the non-zero metrics in their order', () => {
    expect(workMetrics({ id: 'x', likeCount: 1, commentCount: 2, shareCount: 3, collectCount: 4, playCount: 5 })).toBe(
      '赞 1 / 评 2 / 藏 4 / 转 3 / 播 5',
    )
    expect(workMetrics({ id: 'x' })).toBe('')
  })
})

describe('writing references', () => {
  it('with nothing filled in, all three are unavailable', () => {
    const references = writingReferences(form(), null, [], null)
    expect(references.map((reference) => [reference.id, reference.label, reference.summary, reference.available])).toEqual([
      ['video', '视频学习', '未提取视频内容', false],
      ['persona', 'IP 人设', '未填写 IP 人设', false],
      ['ip', 'IP 学习', '未选择对标博主', false],
    ])
  })

  it('price and target length alone do not make a persona, though the sheet shows them', () => {
    const persona = writingReferences(form({ price: '免费试用', targetNumber: 800 }), null, [], null)[1]
    expect(persona.available).toBe(false)
    expect(persona.content).toContain('价格信息：免费试用')
  })

  it('turns available with a transcript, a persona field and a chosen creator', () => {
    const references = writingReferences(form({ extractedContent: '文案', industry: '教育' }), { id: 'ip', title: '小王' }, [], null)
    expect(references.map((reference) => [reference.summary, reference.available])).toEqual([
      ['按当前视频学习结果仿写', true],
      ['按当前账号人设和业务信息撰写', true],
      ['按对标博主：小王', true],
    ])
    expect(references[0].content).toBe('文案')
  })
})
