import { describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { nextTick, ref } from 'vue'
import {
  audioTexts, copyEditTexts, copyExtractSource, copyExtractSummary, copyExtractTags, copyExtractThumbnail, copyExtractTitle,
  entryKey, fileSizeText, isCurrentWorkflow, platformBadge, shortTime, sourceLabel, statusLabel, stepTexts, videoTexts,
  workflowIdOf,
} from './historyFormat'
import { useHistorySelection } from './useHistorySelection'

const at = new Date(2024, 0, 5, 9, 7, 3).getTime()

describe('workflow step texts', () => {
  it('keys, workflow ids and the "当前流程" match', () => {
    expect(entryKey({ stepId: ' s1 ', id: 'x' })).toBe('s1')
    expect(entryKey({ stepId: '', id: 7 })).toBe('7')
    expect(entryKey({})).toBe('')
    expect(workflowIdOf({ inputJson: { workflow_id: ' w2 ' } })).toBe('w2')
    expect(workflowIdOf({ metadata: { workflowId: 'w3' } })).toBe('w3')
    expect(isCurrentWorkflow({ workflowId: 'w1' }, ' w1 ')).toBe(true)
    expect(isCurrentWorkflow({ workflowId: '' }, '')).toBe(false)
    expect(isCurrentWorkflow({ workflowId: 'w1' }, '')).toBe(false)
  })

  it('clips the title at 42 and the lines at 150, with their fallbacks', () => {
    const texts = stepTexts({ title: 't'.repeat(50), outputJson: { text: '输出\n\n内容' }, inputJson: { sourceVideoUrl: 'u'.repeat(151) } })
    expect(texts.title).toBe('t'.repeat(42) + '...')
    expect(texts.primary).toBe('输出 内容')
    expect(texts.secondary).toBe('u'.repeat(150) + '...')
    expect(stepTexts({})).toEqual({ title: '历史记录', primary: '已保存的输出', secondary: '本地工作流' })
    expect(stepTexts({ inputJson: { title: '输入标题' }, outputJson: { summary: '摘要', title: '出' } }).primary).toBe('摘要')
  })

  it.each([
    [{ status: 'failed' }, '失败'],
    [{ statusText: 'manual_pending', status: 'success' }, '待人工处理'],
    [{}, '成功'],
    [{ status: '已发布' }, '已发布'],
  ])('statusLabel(%j)', (entry, expected) => {
    expect(statusLabel(entry)).toBe(expected)
  })

  it('times: created, else updated; nothing for none', () => {
    expect(shortTime({ createdAt: at })).toBe('01/05 09:07')
    expect(shortTime({ createdAt: 0, updatedAt: at })).toBe('01/05 09:07')
    expect(shortTime({})).toBe('')
  })
})

describe('copy-extraction entries', () => {
  const entry = {
    stepId: 'step-1',
    sourceType: 'url',
    sourceUrl: 'https://www.douyin.com/video/1',
    title: '  ',
    downloadedVideoPath: '',
    inputJson: { platform: '', metadata: { tags: ['效率', '#干货'], keywords: '时间管理，早起' }, localVideoPath: '/media/in.mp4' },
    outputJson: { text: `#职场 分享三个方法 ${'很'.repeat(100)}`, tags: '效率 复盘' },
  }

  it('title, summary, badge, source and tags', () => {
    expect(copyExtractTitle(entry)).toBe(`#职场 分享三个方法 ${'很'.repeat(25)}`)
    expect(copyExtractSummary(entry)).toBe(`#职场 分享三个方法 ${'很'.repeat(85)}...`)
    expect(platformBadge(entry)).toBe('抖音')
    expect(sourceLabel(entry)).toBe('douyin.com')
    expect(copyExtractTags(entry)).toEqual(['#职场', '#效率', '#干货', '#时间管理'])
    expect(copyExtractThumbnail(entry)).toBe('asset://localhost/media/in.mp4')
    expect(copyExtractSource(entry)).toEqual({ kind: 'url', value: 'https://www.douyin.com/video/1' })
  })

  it.each([
    [{ sourceType: 'local', sourceFilePath: '/v/a.mp4' }, '本地', '本地视频', { kind: 'path', value: '/v/a.mp4' }],
    [{ sourceType: 'url', sourceUrl: 'not a url at all, really long text' }, '视频', 'not a url at all, really...', { kind: 'path', value: 'not a url at all, really long text' }],
    [{ inputJson: { sourceUrl: 'HTTP://xhslink.com/a', metadata: { title: '笔记' } } }, '小红书', 'xhslink.com', { kind: 'url', value: 'HTTP://xhslink.com/a' }],
    [{ sourceType: 'url', downloadedVideoPath: 'file:///tmp/vorlane-temp/voice_agent/d.mp4' }, '视频', '', { kind: 'path', value: '/tmp/vorlane-temp/voice_agent/d.mp4' }],
    [{ sourceType: 'url' }, '视频', '', null],
  ])('badge, source and what "原视频" opens: %j', (item, badge, source, opened) => {
    expect(platformBadge(item)).toBe(badge)
    expect(sourceLabel(item)).toBe(source)
    expect(copyExtractSource(item)).toEqual(opened)
  })

  it('without text: placeholders', () => {
    expect(copyExtractTitle({})).toBe('文案提取历史')
    expect(copyExtractSummary({})).toBe('未记录提取内容')
    expect(copyExtractThumbnail({ sourceType: 'url', sourceFilePath: '/v/a.mp4' })).toBe('')
  })
})

describe('copy-editing entries', () => {
  it('badge, title, lines and lengths', () => {
    expect(copyEditTexts({ inputJson: { referenceLabel: '视频学习', referenceText: '参考😀' }, outputJson: { generatedText: '结果文本' } })).toEqual({
      badge: '视频学习', title: '结果文本', result: '结果文本', reference: '参考😀', lengths: '参考 3 字 / 结果 4 字',
    })
    expect(copyEditTexts({ inputJson: { draftText: '草稿' } })).toEqual({
      badge: '手动文案',
      title: '未生成仿写文案，仅保存参考和当前编辑内容',
      result: '未生成仿写文案，仅保存参考和当前编辑内容',
      reference: '草稿',
      lengths: '参考 0 字 / 结果 0 字',
    })
  })
})

describe('generation records', () => {
  it.each([
    [1048576, '1.00 MB'],
    [100, '1 KB'],
    [1536, '2 KB'],
    [0, '-'],
    [undefined, '-'],
  ])('fileSizeText(%s)', (bytes, expected) => {
    expect(fileSizeText(bytes)).toBe(expected)
  })

  it('audio and video lines', () => {
    const audio = audioTexts({
      id: 1, text: '你好', createdAt: at, durationSeconds: 65.4, fileSize: 2048, speed: 1,
      modelConfig: { ttsParam: { voice: '温柔女声' }, subtitleSegments: [{ start: 0 }] },
    })
    expect(audio).toMatchObject({
      line: '你好 · 01/05 09:07:03 · 1分05秒', badge: '有字幕时间轴', voice: '温柔女声', speed: '1', emotion: '-',
      created: '2024/01/05 09:07:03', duration: '1:05', size: '2 KB',
    })
    expect(audioTexts({ id: 2 }).line).toBe('历史音频')
    expect(audioTexts({ id: 2, subtitleSegments: [] }).badge).toBe('无字幕时间轴')
    expect(videoTexts({ id: 3, title: '成片', createdAt: at, durationSeconds: 9 }).line).toBe('成片 / 01/05 09:07:03 · 0分09秒')
    expect(videoTexts({ id: 4 })).toMatchObject({ line: '历史视频', duration: '-', size: '-' })
  })
})

describe('selection', () => {
  it('drops keys that leave the list, selects all and clears on close', async () => {
    const list = ref([{ stepId: 'a' }, { stepId: 'b' }, { id: '' }])
    const open = ref(true)
    const selection = useHistorySelection({ entries: () => list.value, keyOf: entryKey, open: () => open.value })
    selection.toggleAll()
    expect([...selection.selected.value]).toEqual(['a', 'b'])
    expect(selection.allSelected.value).toBe(true)
    list.value = [{ stepId: 'b' }, { stepId: 'c' }]
    await nextTick()
    expect([...selection.selected.value]).toEqual(['b'])
    expect(selection.allSelected.value).toBe(false)
    selection.toggle('')
    expect(selection.selected.value.size).toBe(1)
    open.value = false
    await nextTick()
    expect(selection.selected.value.size).toBe(0)
  })
})
