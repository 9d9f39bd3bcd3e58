import { describe, expect, it } from 'vitest'
import { findLabeledLine, parseTitleTagReply, pickContentKeywords, refineKeywordGroups, titleTagPrompt } from './titleTagGeneration'
import { keywordGroupsOf } from './useTitleTagSettings'

const groups = keywordGroupsOf([])

describe('titleTagPrompt', () => {
  it('lists the enabled groups and ends with the compact skeleton', () => {
    const prompt = titleTagPrompt('早上先做最重要的事。', [...groups.slice(0, 2), { ...groups[2], enabled: false }])
    expect(prompt).toContain('文案：\n早上先做最重要的事。\n\n要求：')
    expect(prompt).toContain('   - focus（重点词）：核心名词、产品名、场景词，2-3 个。')
    expect(prompt).not.toContain('action（')
    expect(prompt.endsWith('7. 只输出 JSON：\n{"title":"主标题","subtitle":"副标题","tags":["标签"],"description":"描述","keywords":{\n'
      + '    "focus": ["重点词关键词"],\n    "description": ["描述词关键词"]}}')).toBe(true)
  })
})

describe('parseTitleTagReply', () => {
  it.each([
    ['a json fence', '```JSON\n{"title":"三招 搞定早起","tags":["早起","效率"],"keywords":{"focus":["早起"]}}\n```', '三招搞定早起', '早起, 效率', '早起'],
    ['text around the braces', '好的：{"标题":"早起","标签":"a，b；c,d,e,f,g"} 以上', '早起', 'a, b, c, d, e', ''],
    ['labelled lines only', '标题：早起的#秘密\n副标题: 一天多出两小时\n标签：早起、效率\n重点词：早起，时间', '早起的秘密', '早起, 效率', '早起\n时间'],
    ['seven model tags', '{"title":"t","tags":["1","2","3","4","5","6","7"]}', 't', '1, 2, 3, 4, 5', ''],
  ])('reads %s', (_name, reply, title, tags, focus) => {
    const parsed = parseTitleTagReply(reply, groups)
    expect(parsed.title).toBe(title)
    expect(parsed.tags).toBe(tags)
    expect(parsed.keywords[0].words).toBe(focus)
  })

  it('gives nothing for an unreadable answer and never takes a sibling label', () => {
    const parsed = parseTitleTagReply('{broken json', groups)
    expect([parsed.title, parsed.subtitle, parsed.tags, parsed.description]).toEqual(['', '', '', ''])
    expect(parsed.keywords.every((group) => group.words === '')).toBe(true)
    expect(findLabeledLine('副标题：甲\n标题：乙', ['标题'])).toBe('乙')
    expect(parseTitleTagReply('副标题：卖点\n封面副标题：别的', groups).subtitle).toBe('卖点')
  })
})

describe('refineKeywordGroups', () => {
  const content = '这碗面鲜香 Q弹，开吃就上头，收藏起来慢慢看。'
  it('keeps only words the script contains and adds the matching candidates', () => {
    const refined = refineKeywordGroups({
      content,
      tags: '面, 碗面, 美食, #收藏起来',
      keywords: groups.map((group) => ({ ...group, words: group.type === 'focus' ? '这碗面\n披萨' : '' })),
    })
    expect(refined.map((group) => group.words)).toEqual(['这碗面\n收藏起来', '鲜香\nQ弹\n收藏起来', '开吃\n收藏', '上头'])
  })

  it('skips too short, too long and overlapping candidates and stops at the limit', () => {
    const script = '一二三四五六七八九十一二三 甲乙 甲乙丙 丙丁 戊己 庚辛 壬癸 子丑 寅卯'
    expect(pickContentKeywords(script, '一\n一二三四五六七八九十一二三\n甲乙\n甲乙丙\n丙丁', [], 5)).toBe('甲乙\n丙丁')
    expect(pickContentKeywords(script, '甲乙,丙丁,戊己,庚辛,壬癸,子丑,寅卯', [], 6).split('\n')).toHaveLength(6)
    expect(pickContentKeywords('点 赞', '点赞', [], 5)).toBe('点赞')
  })
})
