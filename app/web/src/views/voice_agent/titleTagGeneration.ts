// The title-tag run of the workflow page: the prompt built from the script and
// the enabled keyword groups, the reading of the model's answer (JSON, fenced
// or bare, or "标题：" style lines), and the refining that keeps only keywords
// the script really contains, so subtitle highlighting never misses.
import { cleanTitleText, keywordLines, normalizeTags, MAX_TAGS } from '@/shared/textRules'
import type { KeywordGroup } from './useTitleTagSettings'

type Json = Record<string, unknown>
const asText = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value))
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)
const chars = (text: string) => Array.from(text).length

export function titleTagPrompt(script: string, groups: KeywordGroup[]): string {
  const enabled = groups.filter((group) => group.enabled !== false)
  const groupLines = enabled.map((group) => `   - ${group.type}（${group.label}）：${group.rule || '按分组名称提取关键词'}，2-3 个。`)
  const skeletonKeywords = enabled.map((group) => `    "${group.type}": ["${group.label}关键词"]`).join(',\n')
  return [
    '作为短视频发布运营专家，根据口播文案生成标题、标签、发布描述和关键词。',
    '',
    '文案：',
    script,
    '',
    '要求：',
    '1. 主标题 10-24 字，短、直接、有记忆点。',
    '2. 副标题 8-32 字，补充卖点或场景，不与主标题重复。',
    '3. 标签 3-5 个中文短词，覆盖品类、场景、卖点、情绪（抖音最多 5 个标签）。',
    '4. 发布描述 20-50 字，简洁吸引人。',
    '5. 关键词按分组提取，每词必须来自文案原文中的连续子串，禁止改写：',
    ...groupLines,
    '6. 关键词 2-8 字，不重复；无符合条件的词则返回空数组。',
    '7. 只输出 JSON：',
    `{"title":"主标题","subtitle":"副标题","tags":["标签"],"description":"描述","keywords":{\n${skeletonKeywords}}}`,
  ].join('\n')
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** The rest of the first line "label: rest" for the first label that has one; "" else. */
export function findLabeledLine(reply: string, labels: string[]): string {
  const lines = reply.split(/\r\n|\r|\n/)
  for (const label of labels) {
    const pattern = new RegExp(`^\\s*${escapeRegExp(label)}\\s*[：:]\\s*(.*)$`)
    for (const line of lines) {
      const match = pattern.exec(line)
      if (match) return match[1].trim()
    }
  }
  return ''
}

function replyObject(reply: string): Json | null {
  const text = reply.replace(/```(?:json)?/gi, '').trim()
  const start = text.indexOf('{')
  const end = text.lastIndexOf('}')
  if (start < 0 || end <= start) return null
  try {
    return asObject(JSON.parse(text.slice(start, end + 1)))
  } catch {
    return null
  }
}

const firstFilled = (...values: unknown[]) => values.find((value) => (Array.isArray(value) ? value.length > 0 : asText(value).trim() !== ''))

export interface TitleTagReply {
  title: string
  subtitle: string
  tags: string
  description: string
  keywords: KeywordGroup[]
}

export function parseTitleTagReply(reply: unknown, groups: KeywordGroup[]): TitleTagReply {
  const raw = asText(reply)
  const object = replyObject(raw) ?? {}
  const title = cleanTitleText(firstFilled(object.title, object['标题']) ?? findLabeledLine(raw, ['标题', 'title']), 24)
  const subtitleLabels = ['副标题', 'subtitle', 'coverSubtitle', '封面副标题']
  const subtitle = cleanTitleText(
    firstFilled(object.subtitle, object['副标题'], object.coverSubtitle, object['封面副标题']) ?? findLabeledLine(raw, subtitleLabels),
    32,
  )
  const rawTags = firstFilled(object.tags, object['标签']) ?? findLabeledLine(raw, ['标签', 'tags'])
  const tags = Array.isArray(rawTags)
    ? rawTags.map((tag) => asText(tag).trim()).filter(Boolean).slice(0, MAX_TAGS).join(', ')
    : normalizeTags(rawTags)
  const description = asText(firstFilled(object.description, object['描述']) ?? findLabeledLine(raw, ['描述', 'description'])).trim()
  const keywordObject = asObject(object.keywords) ?? asObject(object['关键词']) ?? {}
  const keywords = groups
    .filter((group) => group.enabled !== false)
    .map((group) => {
      const value = firstFilled(keywordObject[group.type], keywordObject[group.label])
      return { ...group, words: keywordLines(value ?? findLabeledLine(raw, [group.label, group.type])) }
    })
  return { title, subtitle, tags, description, keywords }
}

export const DESCRIPTION_CANDIDATES = ['沉浸式', '新鲜', '鲜香', '香辣', '酸爽', '软糯', 'Q弹', '爽口', '浓郁', '丝滑', '高能', '实用', '省心', '高效', '真实', '自然', '精致', '高级', '高清', '干货']
export const ACTION_CANDIDATES = ['开吃', '来一口', '试试', '安排', '收藏', '关注', '点赞', '评论', '分享', '下单', '种草', '打卡', '入手', '测评', '避坑', '对比', '体验', '推荐', '看看']
export const EMOTION_CANDIDATES = ['过瘾', '解馋', '上头', '惊艳', '舒服', '治愈', '满足', '心动', '放心', '迷糊', '幸福感', '氛围感', '爽', '香', '绝', '爱了']

const noSpace = (text: string) => text.replace(/\s+/g, '')

/** The group's own words and the extra words that the script contains, deduplicated by containment. */
export function pickContentKeywords(content: string, words: unknown, extra: string[], limit: number): string {
  const script = noSpace(content)
  const candidates = [...keywordLines(words).split('\n'), ...extra]
    .map(noSpace)
    .filter((word) => word && script.includes(word))
  const picked: string[] = []
  for (const candidate of candidates) {
    if (picked.length >= limit) break
    const word = candidate.replace(/^#+/, '').trim()
    if (chars(word) < 2 || chars(word) > 12) continue
    if (picked.some((taken) => taken === word || taken.includes(word) || word.includes(taken))) continue
    picked.push(word)
  }
  return picked.join('\n')
}

export function refineKeywordGroups({ content, tags, keywords }: { content: string; tags: string; keywords: KeywordGroup[] }): KeywordGroup[] {
  const found = (list: string[]) => list.filter((word) => content.includes(word))
  const tagWords = found(tags.split(/[,，、#\s]+/).map((word) => word.trim()).filter(Boolean))
  return keywords.map((group) => {
    switch (group.type) {
      case 'focus':
        return { ...group, words: pickContentKeywords(content, group.words, tagWords, 6) }
      case 'description':
        return { ...group, words: pickContentKeywords(content, group.words, [...found(DESCRIPTION_CANDIDATES), ...tagWords.slice(2)], 6) }
      case 'action':
        return { ...group, words: pickContentKeywords(content, group.words, found(ACTION_CANDIDATES), 5) }
      case 'emotion':
        return { ...group, words: pickContentKeywords(content, group.words, found(EMOTION_CANDIDATES), 5) }
      default:
        return { ...group, words: pickContentKeywords(content, group.words, tagWords, 5) }
    }
  })
}
