import { describe, expect, it } from 'vitest'
import {
  batchOf, formatLikes, historyLikes, nextBatchIndex, normalizeCreatorAddress, pageStatusLabel, reusableTask, searchAddressFor, sourceKeyOf,
  storedKeywordOf, taskLabel, taskState, toggledSelection, type StoredTask,
} from './insightLogic'

describe('page status', () => {
  it.each([['ok', '正常'], ['load_failed', '页面加载失败'], ['need_login', '需要登录'], [' need_verify ', '需要验证'], ['empty', '没有找到视频'], ['captcha_wall', '其他状态'], ['', '未知']])(
    '%j reads %s', (code, label) => expect(pageStatusLabel(code)).toBe(label))
})

describe('likes', () => {
  it.each([
    [12000, '', '1.2万'],
    [10000, '', '1.0万'],
    [9999, '', '9999'],
    [0, '猫咪 1.5w 超治愈', '1.5万'],
    [undefined, '点赞 3 万 以上', '3万'],
    [0, '12:30 上线', '未抓到'],
    [0, '10:05 直播 2W 人看过', '2万'],
    [0, '', '未抓到'],
  ])('%s with %j shows %s', (likes, text, shown) => {
    expect(formatLikes(likes, text)).toBe(shown)
  })

  it('history cards read the summary alone', () => {
    expect(historyLikes({ likes: 0, title: '5w', summary: '' })).toBe('未抓到')
    expect(historyLikes({ likes: 0, summary: '8.8万赞' })).toBe('8.8万')
  })
})

describe('batches and selection', () => {
  const videos = Array.from({ length: 25 }, (_, i) => i)
  it('25 videos give two batches and the next batch wraps around', () => {
    expect(batchOf(videos, 0)).toHaveLength(24)
    expect(batchOf(videos, 1)).toEqual([24])
    expect(nextBatchIndex(25, 0)).toBe(1)
    expect(nextBatchIndex(25, 1)).toBe(0)
    expect(nextBatchIndex(0, 0)).toBe(0)
  })

  it('refuses a seventh selection and toggles off', () => {
    const six = ['a', 'b', 'c', 'd', 'e', 'f']
    expect(toggledSelection(six, 'g')).toBeNull()
    expect(toggledSelection(six, 'c')).toEqual(['a', 'b', 'd', 'e', 'f'])
    expect(toggledSelection(['a'], 'b')).toEqual(['a', 'b'])
  })
})

describe('source keys and addresses', () => {
  it.each([
    [{ mode: 'industry', keyword: ' 咖啡 ', creatorAddress: 'x', searchAddress: 's' }, '咖啡', '咖啡'],
    [{ mode: 'industry', keyword: '  ', creatorAddress: '', searchAddress: ' https://www.douyin.com/s ' }, 'https://www.douyin.com/s', ''],
    [{ mode: 'creator', keyword: '咖啡', creatorAddress: ' https://www.douyin.com/user/a ', searchAddress: 's' }, 'https://www.douyin.com/user/a', 'https://www.douyin.com/user/a'],
    [{ mode: 'creator', keyword: '咖啡', creatorAddress: '', searchAddress: ' s ' }, 's', 's'],
  ] as const)('%j', (fields, key, keyword) => {
    expect(sourceKeyOf(fields)).toBe(key)
    expect(storedKeywordOf(fields)).toBe(keyword)
  })

  it('builds search addresses and normalises creator pages only', () => {
    expect(searchAddressFor(' 猫咪 ')).toBe('https://www.douyin.com/jingxuan/search/%E7%8C%AB%E5%92%AA?type=general')
    expect(normalizeCreatorAddress('https://www.douyin.com/user/MS4w?from=share#top')).toBe('https://www.douyin.com/user/MS4w')
    expect(normalizeCreatorAddress('https://www.douyin.com/video/1?x=1')).toBe('https://www.douyin.com/video/1?x=1')
    expect(normalizeCreatorAddress('https://other.example/user/1?x=1')).toBe('https://other.example/user/1?x=1')
    expect(normalizeCreatorAddress('not an address')).toBe('not an address')
  })
})

describe('stored tasks', () => {
  const task = (fields: Partial<StoredTask>): StoredTask => ({
    id: 't', platform: 'douyin', insightMode: 'industry', sourceKey: '', sourceUrl: '', keyword: '', videosCount: 3,
    analysesCount: 0, plansCount: 0, createdAt: 0, updatedAt: 0, ...fields,
  })

  it('reuses the newest task of the same source, mode and platform with videos', () => {
    const tasks = [
      task({ id: 'empty', keyword: '猫咪', videosCount: 0 }),
      task({ id: 'creator', keyword: '猫咪', insightMode: 'creator' }),
      task({ id: 'by-key', sourceKey: ' 猫咪 ' }),
      task({ id: 'older', keyword: '猫咪' }),
    ]
    expect(reusableTask(tasks, 'douyin', 'industry', '猫咪', '')?.id).toBe('by-key')
    expect(reusableTask([task({ id: 'by-url', sourceUrl: 'HTTPS://A/ ' })], 'douyin', 'industry', 'x', 'https://a/')?.id).toBe('by-url')
    expect(reusableTask([task({ id: 'no', sourceUrl: '' })], 'douyin', 'industry', 'x', '')).toBeUndefined()
  })

  it('labels tasks with their keyword, count and local time', () => {
    const when = new Date(2026, 0, 5, 9, 7).getTime()
    expect(taskLabel(task({ keyword: '', sourceKey: 'k', videosCount: 12, updatedAt: when }))).toBe('k · 12 条 · 01-05 09:07')
  })

  it('restores a task, with unreadable texts as empty', () => {
    const state = taskState({
      id: 'task-x', platform: '', insightMode: 'creator', sourceUrl: 'u', keyword: 'k', videosJson: '[{"id":"1"}]',
      analysesJson: 'oops', plansJson: '[{"id":"plan-1"}]', rewriteScriptsJson: '', generatedScriptJson: '[]', selectedIdsJson: '["1"]',
    })
    expect(state).toMatchObject({
      mode: 'creator', platform: 'douyin', searchAddress: 'u', keyword: 'k', analyses: [], rewriteScripts: [], generatedScript: null,
      activePlanId: 'plan-1', selectedIds: ['1'], taskId: 'task-x',
    })
    expect(state.videos).toHaveLength(1)
  })
})
