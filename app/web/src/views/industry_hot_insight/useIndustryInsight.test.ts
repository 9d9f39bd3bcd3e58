import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { useIndustryInsight, type InsightServices } from './useIndustryInsight'

type Handler = (args: Record<string, unknown>) => unknown

function harness(handlers: Record<string, Handler>, llm?: unknown) {
  const calls: Array<[string, Record<string, unknown>]> = []
  const notices = { success: vi.fn(), warning: vi.fn(), error: vi.fn() }
  const dispatchHandOff = vi.fn()
  const services: InsightServices = {
    invoke: (async (command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args])
      const handler = handlers[command]
      if (!handler) throw new Error(`unexpected ${command}`)
      return handler(args)
    }) as InsightServices['invoke'],
    fetch: async () => new Response(JSON.stringify({ success: true, text: '识别文本' })),
    apiBaseUrl: 'http://api',
    headers: () => ({}),
    makeTaskId: (kind) => kind,
    asrMode: () => 'vendor_cloud',
    asrConfig: () => ({}),
    normalizeBaseUrl: (url) => String(url ?? ''),
    hasLlmSource: () => llm !== undefined,
    requestLlm: async () => new Response(JSON.stringify({ text: String(llm) })),
    notices,
    fileSrc: (path) => `asset://${path}`,
    dispatchHandOff,
  }
  const page = useIndustryInsight(services)
  const called = (name: string) => calls.filter(([command]) => command === name).map(([, args]) => args)
  return { page, calls, called, notices, dispatchHandOff }
}

const videos = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: `v${i}`, url: `https://www.douyin.com/video/${i}`, title: `t${i}`, author: 'a', coverLabel: 'c', topic: '猫', summary: 's', likes: 0 }))

const searchReply = (n: number) => ({
  videos: videos(n), total: n, sourceMode: 'douyin', keyword: '', pageStatus: n ? 'ok' : 'need_login',
  pageStatusText: n ? '已抓取到视频' : '请先登录', needUserAction: n === 0, foundCount: n, validCount: n, missingFields: ['likes'],
})

describe('industry insight page', () => {
  it('loads the newest stored task silently on mount, without the edit reactions', async () => {
    const { page, notices } = harness({
      list_industry_hot_search_tasks: () => ({ tasks: [{ id: 'task-a', keyword: 'k', videosCount: 2 }], total: 1 }),
      get_industry_hot_search_task: ({ taskId }) => ({
        success: true, id: taskId, platform: 'douyin', insightMode: 'creator', sourceKey: 'https://www.douyin.com/user/x',
        sourceUrl: 'https://www.douyin.com/user/x', keyword: '宠物', videosJson: JSON.stringify(videos(2)), analysesJson: '[{"videoId":"v0"}]',
        plansJson: '[]', rewriteScriptsJson: '[]', generatedScriptJson: '{}', selectedIdsJson: '["v1"]',
      }),
    })
    await page.refreshTasks()
    await nextTick()
    expect(page.mode.value).toBe('creator')
    expect(page.videos.value).toHaveLength(2)
    expect(page.searchAddress.value).toBe('https://www.douyin.com/user/x')
    expect(page.keyword.value).toBe('宠物')
    expect(page.selectedIds.value).toEqual(['v1'])
    expect(page.analyses.value).toHaveLength(1)
    expect(page.currentTaskId.value).toBe('task-a')
    expect(notices.success).not.toHaveBeenCalled()

    // A user's own change of mode clears the pool; of the keyword, sets the address.
    page.mode.value = 'industry'
    expect(page.videos.value).toEqual([])
    page.keyword.value = '咖啡'
    expect(page.searchAddress.value).toBe('https://www.douyin.com/jingxuan/search/%E5%92%96%E5%95%A1?type=general')
  })

  it('searches, shows the diagnostics and stores the task', async () => {
    const { page, called, notices } = harness({
      list_industry_hot_search_tasks: () => ({ tasks: [], total: 0 }),
      industry_hot_search_videos: () => searchReply(25),
      save_industry_hot_search_task: () => ({ success: true, id: 'task-猫咪' }),
    })
    await page.search()
    expect(called('industry_hot_search_videos')[0]).toEqual({
      input: { searchUrl: 'https://www.douyin.com/jingxuan/search/%E7%8C%AB%E5%92%AA?type=general', limit: 24, offset: 0, keyword: '猫咪' },
    })
    expect(page.batch.value).toHaveLength(24)
    page.nextBatch()
    expect(page.batch.value).toHaveLength(1)
    expect(page.diagnostics.value?.missingFields).toEqual(['likes'])
    const stored = called('save_industry_hot_search_task')[0].input as Record<string, unknown>
    expect(stored).toMatchObject({ platform: 'douyin', insightMode: 'industry', sourceKey: '猫咪', keyword: '猫咪' })
    expect(JSON.parse(String(stored.videosJson))).toHaveLength(25)
    expect(page.currentTaskId.value).toBe('task-猫咪')
    expect(notices.success).toHaveBeenCalledWith('已提取热门视频列表')
    expect(page.searching.value).toBe(false)
  })

  it.each([
    ['a page that did not load', () => ({ ...searchReply(0), pageStatus: 'load_failed', pageStatusText: '页面加载失败，请稍后重试', needUserAction: false }), '页面加载失败，请稍后重试'],
    ['a failing extractor', () => Promise.reject(new Error('extractor exited with 1')), 'extractor exited with 1'],
  ])('after %s keeps the reason with a retry and drops the running status', async (_name, reply, reason) => {
    let answer: Handler = reply
    const { page, called } = harness({
      list_industry_hot_search_tasks: () => ({ tasks: [], total: 0 }),
      industry_hot_search_videos: (args) => answer(args),
      save_industry_hot_search_task: () => ({ success: true, id: 'task-猫咪' }),
    })
    page.keyword.value = '猫咪'
    await page.search()
    expect(page.searchFailure.value).toBe(reason)
    expect(page.statusText.value).toBe('')
    answer = () => searchReply(3)
    await page.search()
    expect(called('industry_hot_search_videos')).toHaveLength(2)
    expect(page.searchFailure.value).toBe('')
    expect(page.videos.value).toHaveLength(3)
  })

  it('reuses a stored search of the same source instead of searching, in industry mode only', async () => {
    const handlers: Record<string, Handler> = {
      list_industry_hot_search_tasks: () => ({
        tasks: [{ id: 'task-猫咪', platform: 'douyin', insightMode: 'industry', sourceKey: '猫咪', keyword: '猫咪', sourceUrl: '', videosCount: 3 }],
      }),
      get_industry_hot_search_task: () => ({ success: true, id: 'task-猫咪', insightMode: 'industry', keyword: '猫咪', videosJson: JSON.stringify(videos(3)) }),
      industry_hot_search_videos: () => searchReply(0),
    }
    const { page, called, notices } = harness(handlers)
    await page.search()
    expect(called('industry_hot_search_videos')).toHaveLength(0)
    expect(notices.success).toHaveBeenCalledWith('已从最新历史加载：猫咪，无需重新抓取')

    const creator = harness(handlers)
    creator.page.mode.value = 'creator'
    creator.page.creatorAddress.value = 'https://www.douyin.com/user/abc?from=share'
    await creator.page.search()
    expect(creator.called('industry_hot_search_videos')[0]).toEqual({
      input: { searchUrl: 'https://www.douyin.com/user/abc', limit: 24, offset: 0, keyword: '博主主页' },
    })
    expect(creator.notices.warning).toHaveBeenCalledWith('请先登录')
    expect(creator.page.diagnostics.value?.needUserAction).toBe(true)
  })

  it('analyses the selection, stores samples and task, and hands a script over', async () => {
    const answer = `好的：${JSON.stringify({
      scripts: [{ title: '一', oralScript: '第一条' }, { title: '二', oralScript: '第二条' }, { title: '三', oralScript: '第三条', hook: '钩' }],
      analyses: [{ hook: 'h' }], plans: [{ name: 'p' }],
    })}`
    const { page, called, notices, dispatchHandOff } = harness({
      extract_text_from_video: () => ({ success: true, videoPath: '/v.mp4' }),
      extract_audio: () => ({ audio_path: '/a.wav' }),
      read_file_as_base64: () => 'QQ==',
      save_industry_hot_video_samples: () => ({ success: true, savedCount: 2 }),
      save_industry_hot_search_task: () => ({ success: true, id: 'task-x' }),
    }, answer)
    page.videos.value = videos(8)
    await page.focusAnalysis()
    expect(notices.warning).toHaveBeenCalledWith('请先勾选感兴趣的视频')
    for (const video of page.videos.value.slice(0, 7)) page.toggle(video)
    expect(notices.warning).toHaveBeenCalledWith('最多选择 6 个视频进行重点分析')
    page.toggle(page.videos.value[5])
    page.toggle(page.videos.value[4])
    page.toggle(page.videos.value[3])
    page.toggle(page.videos.value[2])

    await page.focusAnalysis()
    expect(page.selectedVideos.value.map((video) => video.extractionStatus)).toEqual(['done', 'done'])
    expect(page.analyses.value[0].hook).toBe('h')
    expect(page.rewriteScriptList.value.map((script) => script.title)).toEqual(['一', '二', '三'])
    expect(page.chosenScriptId.value).toBe('rewrite-1')
    expect(page.rewriteDialogOpen.value).toBe(true)
    const samples = called('save_industry_hot_video_samples')[0].input as Record<string, unknown>
    expect((samples.videos as Array<Record<string, unknown>>).map((video) => video.transcript)).toEqual(['识别文本', '识别文本'])
    expect(samples.analysisJson).toMatchObject({ source: 'llm' })
    expect(page.statusText.value).toBe('已将 2 个视频样本保存到本地知识库')
    const task = called('save_industry_hot_search_task')[0].input as Record<string, unknown>
    expect(JSON.parse(String(task.selectedIdsJson))).toEqual(['v0', 'v1'])
    expect(task.generatedScriptJson).toBe('{}')
    expect(notices.success).toHaveBeenCalledWith('已完成 AI 重点分析')

    page.chosenScriptId.value = 'rewrite-3'
    page.confirmScript()
    expect(page.rewriteDialogOpen.value).toBe(false)
    expect(dispatchHandOff).toHaveBeenCalledWith({ title: '三', topic: '三', script: '第三条', directToContent: true, requirements: expect.stringContaining('开头钩子：钩') })
  })

  it('a model answer without braces gives the fallback results', async () => {
    const { page, notices } = harness({
      extract_text_from_video: () => ({ success: false, error: '需要登录' }),
      save_industry_hot_video_samples: () => { throw new Error('磁盘已满') },
      save_industry_hot_search_task: () => ({ success: true, id: 'x' }),
    }, '无法给出结果')
    page.videos.value = videos(1)
    page.toggle(page.videos.value[0])
    await page.focusAnalysis()
    expect(page.selectedVideos.value[0]).toMatchObject({ extractionStatus: 'failed', extractionError: '需要登录', transcript: 't0\ns' })
    expect(page.rewriteScriptList.value[0].title).toBe('猫型方案: 猫')
    expect(notices.warning).toHaveBeenCalledWith('保存视频样本失败：磁盘已满')
    expect(notices.success).toHaveBeenCalledWith('已生成模拟分析结果')
    expect(page.analysing.value).toBe(false)
  })
})
