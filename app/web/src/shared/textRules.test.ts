import { describe, expect, it } from 'vitest'
import { cleanTitleText, countKeywords, cutText, keywordLines, normalizeTags, splitScriptLines } from './textRules'
import { redactText } from './redact'
import { normalizeVideoLink, platformOfEntry, platformOfLink } from './videoPlatforms'

describe('text rules', () => {
  it.each([
    ['  a \n\t b  ', 10, 'a b'],
    ['x'.repeat(50), 42, 'x'.repeat(42) + '...'],
    ['x'.repeat(42), 42, 'x'.repeat(42)],
    ['😀😀😀', 2, '😀😀...'],
    [null, 5, ''],
  ])('cutText(%j, %i)', (text, max, expected) => {
    expect(cutText(text, max)).toBe(expected)
  })

  it.each([
    ['第一句，第二句。第三句', ['第一句，', '第二句。', '第三句']],
    // A mark followed by a blank or the end stays with its line; line breaks always split.
    ['价格：99元。 好！\n再见…', ['价格：', '99元。 好！', '再见…']],
    // A number keeps its point, comma and colon.
    ['3.14 is pi, ok', ['3.14 is pi, ok']],
    ['涨了1.5倍，1,000人12:30到。2.好', ['涨了1.5倍，', '1,000人12:30到。', '2.', '好']],
    ['\n\n  \n', []],
  ])('splitScriptLines(%j)', (text, expected) => {
    expect(splitScriptLines(text)).toEqual(expected)
  })

  it.each([
    [['  a ', '', 'b'], 'a\nb'],
    ['a, b，c、d\n\ne,,', 'a\nb\nc\nd\ne'],
    [null, ''],
  ])('keywordLines(%j)', (value, expected) => {
    expect(keywordLines(value)).toBe(expected)
  })

  it.each([
    ['【爆款】 三个 "效率" 方法 #干货\n第二行', 24, '爆款三个效率方法干货第二行'],
    ['这是一个 很长很长很长很长的标题 它有三十个字符左右还要更长一些', 24, '这是一个很长很长很长很长的标题它有三十个字符左右'],
    ["It's 「ok」", 32, 'Itsok'],
  ])('cleanTitleText(%j, %i)', (text, max, expected) => {
    expect(cleanTitleText(text, max)).toBe(expected)
  })

  it.each([
    ['美食；探店；火锅；夜宵；成都；旅行；打卡', '美食, 探店, 火锅, 夜宵, 成都'],
    [' a ,, b、c;d', 'a, b, c, d'],
    ['', ''],
  ])('normalizeTags(%j)', (text, expected) => {
    expect(normalizeTags(text)).toBe(expected)
  })

  it('counts keywords between commas, "、" and whitespace', () => {
    expect(countKeywords('火锅\n麻辣, 鲜香，入味、过瘾  爽')).toBe(6)
    expect(countKeywords('')).toBe(0)
  })
})

describe('redaction', () => {
  it.each([
    ['download failed https://cdn.example/v.mp4?token=abc123', 'download failed [REDACTED_URL]'],
    ['Authorization: Bearer tok-987', 'Authorization: Bearer [REDACTED]'],
    ['{"apiKey":"sk-secret","x":1}', '{"apiKey":"[REDACTED]","x":1}'],
    ['password=hunter2&user=a', 'password=[REDACTED]&user=a'],
    ['no secrets here', 'no secrets here'],
  ])('redactText(%j)', (text, expected) => {
    expect(redactText(text)).toBe(expected)
  })
})

describe('video links', () => {
  it.each([
    ['3.87 复制打开抖音，看看【小王的作品】三个效率方法 https://v.douyin.com/iAbCdEf/ 7@5.com :2pm', 'https://v.douyin.com/iAbCdEf'],
    ['看看这个 https://www.xiaohongshu.com/explore/123?x=1。', 'https://www.xiaohongshu.com/explore/123?x=1'],
    ['https://www.bilibili.com/video/BV1/);', 'https://www.bilibili.com/video/BV1/'],
    ['“http://127.0.0.1:8000/v.mp4”', 'http://127.0.0.1:8000/v.mp4'],
    ['<https://www.kuaishou.com/short-video/9>', 'https://www.kuaishou.com/short-video/9'],
    ['  no link here！ ', 'no link here'],
  ])('normalizeVideoLink(%j)', (text, expected) => {
    expect(normalizeVideoLink(text)).toBe(expected)
  })

  it.each([
    ['https://v.douyin.com/x', 'douyin'],
    ['https://WWW.KUAISHOU.COM/x', 'kuaishou'],
    ['http://xhslink.com/a', 'xiaohongshu'],
    ['https://www.bilibili.com/video/BV1', 'bilibili'],
    ['http://127.0.0.1/v.mp4', null],
  ])('platformOfLink(%j)', (link, expected) => {
    expect(platformOfLink(link)).toBe(expected)
  })

  it('names a history entry by its platform text or its link', () => {
    expect(platformOfEntry('Douyin', '')).toBe('douyin')
    expect(platformOfEntry('', 'https://www.xiaohongshu.com/explore/1')).toBe('xiaohongshu')
    expect(platformOfEntry('video', 'file:///a.mp4')).toBeNull()
  })
})
