import { describe, expect, it, vi } from 'vitest'
import {
  analyseVideos, analysisPrompt, fallbackPlans, fallbackScripts, handOffDetail, mergePlans, mergeScripts, readModelJson,
  recogniseAudio, rewritePrompt, rewriteScripts, transcribeVideo, type TranscriptionServices,
} from './focusAnalysis'
import type { HotVideo } from './insightLogic'

const video = (id: string, fields: Partial<HotVideo> = {}): HotVideo => ({
  id, url: `https://www.douyin.com/video/${id}`, title: `标题${id}`, author: '作者', coverLabel: '封面', topic: '养猫', summary: '摘要',
  likes: 1, comments: 2, collects: 3, ...fields,
})

const reply = (body: unknown, status = 200) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })
const model = (answer: unknown) => ({ hasLlmSource: () => true, requestLlm: vi.fn(async () => reply(answer)) })

describe('reading the model', () => {
  it.each([
    ['{"a":1}', { a: 1 }],
    ['好的，结果如下：\n{"a":{"b":2}}\n希望有帮助', { a: { b: 2 } }],
  ])('reads %j', (text, value) => expect(readModelJson(text)).toEqual(value))

  it('fails without braces', () => expect(() => readModelJson('没有结构化结果')).toThrow('LLM 没有返回 JSON'))
})

describe('fallbacks and merging', () => {
  it('three videos of one topic give one plan; the scripts take it first, then the rewrite angles', () => {
    const videos = [video('1'), video('2'), video('3')]
    const plans = fallbackPlans(videos)
    expect(plans.map((plan) => plan.name)).toEqual(['养猫型方案'])
    const scripts = fallbackScripts(videos, plans)
    expect(scripts.map((script) => script.title)).toEqual(['养猫型方案: 养猫', 'Rewrite angle 2: 养猫', 'Rewrite angle 3: 养猫'])
    expect(scripts[1].sourceLogic).toContain('参考 标题2 的开头钩子')
    expect(fallbackPlans([]).map((plan) => plan.name)).toEqual(['反应测试型方案', '养猫避坑型方案', '治愈日常型方案'])
  })

  it('keeps two model plans, and drops two model scripts for the three fallbacks', () => {
    const videos = [video('1', { topic: '治愈' })]
    const plans = mergePlans(videos, [{ name: '甲', scriptFrame: [' ', ''] }, { fit: '乙适合' }])
    expect(plans).toHaveLength(2)
    expect(plans[0]).toMatchObject({ id: 'plan-1', name: '甲', scriptFrame: fallbackPlans(videos)[0].scriptFrame })
    expect(plans[1]).toMatchObject({ id: 'plan-2', name: '治愈型方案', fit: '乙适合' })
    expect(mergeScripts(videos, plans, [{ title: 'a' }, { title: 'b' }])).toEqual(fallbackScripts(videos, plans))
    const three = mergeScripts(videos, plans, [{ title: 'a', script: '口播' }, { oralScript: '正文' }, {}])
    expect(three.map((script) => script.oralScript.slice(0, 2))).toEqual(['口播', '正文', '如果'])
    expect(three[2].id).toBe('rewrite-3')
  })

  it('takes the model analysis over the fallback per video, with prose around the JSON', async () => {
    const videos = [video('1'), video('2')]
    const services = model({ text: `分析如下\n${JSON.stringify({ analyses: [{ hook: '模型钩子', structure: ['一', ''] }], plans: [] })}\n完毕` })
    const result = await analyseVideos(videos, services)
    expect(result.source).toBe('llm')
    expect(result.analyses[0]).toMatchObject({ videoId: '1', hook: '模型钩子', structure: ['一'], contentType: '养猫' })
    expect(result.analyses[1].hook).toBe('用“封面”先把结果抛出来，让用户在前 3 秒产生好奇。')
    expect(result.plans).toEqual(fallbackPlans(videos))
    expect(services.requestLlm).toHaveBeenCalledWith(expect.any(String), 2600)
  })

  it.each([
    ['no braces', model({ text: '抱歉，无法分析' })],
    ['not OK', { hasLlmSource: () => true, requestLlm: async () => reply({ message: 'x' }, 500) }],
    ['no source', { hasLlmSource: () => false, requestLlm: async () => reply({}) }],
  ])('falls back when %s', async (_, services) => {
    expect((await analyseVideos([video('1')], services)).source).toBe('mock')
    expect(await rewriteScripts([video('1')], [], '', services)).toEqual(fallbackScripts([video('1')], []))
  })
})

describe('prompts', () => {
  it('lists every video with its lines', () => {
    const prompt = analysisPrompt([video('1', { transcript: '' }), video('2', { transcript: '字幕内容' })])
    expect(prompt).toContain('JSON 格式：')
    expect(prompt).toContain('视频列表：\n1. 标题：标题1\n作者：作者\n类型：养猫\n互动：赞 1，评 2，藏 3\n摘要：摘要\n字幕/口播：未提取到字幕，使用标题和摘要分析\n\n2. 标题：标题2')
    expect(prompt).toContain('字幕/口播：字幕内容')
    const rewrite = rewritePrompt([video('1', { summary: '' })], fallbackPlans([]), '')
    expect(rewrite).toContain('用户业务信息：未填写')
    expect(rewrite).toContain('分析方案：[{"id":"plan-1"')
    expect(rewrite).toContain('参考视频：\n1. 标题：标题1\n作者：作者\n点赞：1\n摘要：\n字幕/文案：标题1')
  })
})

describe('hand-off', () => {
  it('builds the detail with only the lines that have text', () => {
    const script = { ...fallbackScripts([video('1')], [])[0], hook: '', sourceLogic: '逻辑' }
    expect(handOffDetail(script)).toEqual({
      title: script.title, topic: script.title, script: script.oralScript, directToContent: true,
      requirements: `封面文案：别再这样做\n结构：3 秒钩子 / 场景/问题放大 / 给出 2-3 个关键细节 / 评论区互动引导\n参考逻辑：逻辑`,
    })
  })
})

describe('transcription', () => {
  function services(mode: string, answers: Record<string, unknown>, routes: Record<string, unknown> = {}) {
    const calls: Array<[string, unknown]> = []
    const posts: Array<[string, unknown]> = []
    const fixture: TranscriptionServices = {
      invoke: (async (command: string, args?: unknown) => {
        calls.push([command, args])
        const answer = answers[command]
        if (answer instanceof Error) throw answer
        return answer
      }) as TranscriptionServices['invoke'],
      fetch: async (url, init) => {
        posts.push([url, JSON.parse(String(init.body))])
        return reply(routes[url.replace('http://api', '')] ?? { success: false })
      },
      apiBaseUrl: 'http://api',
      headers: () => ({}),
      makeTaskId: (kind) => `${kind}:1`,
      asrMode: () => mode,
      asrConfig: () => ({ provider: 'dashscope', apiKey: 'k', baseUrl: 'https://asr.example/' }),
      normalizeBaseUrl: (url) => String(url ?? '').replace(/\/+$/, ''),
    }
    return { fixture, calls, posts }
  }

  it('downloads, extracts and recognises through the relay', async () => {
    const { fixture, posts } = services('vendor_cloud', {
      extract_text_from_video: { success: true, video_path: '/v.mp4' }, extract_audio: { audio_path: '/a.wav', duration: 2.5 }, read_file_as_base64: 'QUJD',
    }, { '/client/asr/process': { success: true, text: ' 大家好 ' } })
    const states: string[] = []
    const done = await transcribeVideo(video('1'), fixture, (next) => states.push(String(next.extractionStatus)))
    expect(states).toEqual(['downloading', 'downloaded', 'extracting', 'done'])
    expect(done).toMatchObject({ transcript: '大家好', videoPath: '/v.mp4', audioPath: '/a.wav' })
    expect(posts).toEqual([['http://api/client/asr/process', { audioBase64: 'QUJD', taskId: 'asr-process:1', durationSeconds: 2.5 }]])
  })

  it('a failed download keeps title and summary as the transcript', async () => {
    const { fixture } = services('vendor_cloud', { extract_text_from_video: new Error('网络断开') })
    const done = await transcribeVideo(video('1'), fixture, () => {})
    expect(done).toMatchObject({ extractionStatus: 'failed', extractionError: '网络断开', transcript: '标题1\n摘要' })
  })

  it('the cloud route uploads the audio and never sends a local path or the page address', async () => {
    const { fixture, calls, posts } = services('cloud_api', { upload_client_media_local: { success: true, signedUrl: 'https://oss/a.wav?s=1' } },
      { '/client/call/asr': { success: true, text: '好' } })
    expect(await recogniseAudio('/tmp/a.wav', fixture)).toBe('好')
    expect(calls[0]).toEqual(['upload_client_media_local', { filePath: '/tmp/a.wav', fileName: 'a.wav', mediaType: 'audio' }])
    expect(posts[0][1]).toEqual({
      taskId: 'asr:1', videoUrl: 'https://oss/a.wav?s=1',
      config: { provider: 'dashscope', apiKey: 'k', baseUrl: 'https://asr.example', model: 'paraformer-v2', language: 'zh' },
    })

    const empty = services('cloud_api', { upload_client_media_local: { success: true } })
    await expect(recogniseAudio('/tmp/a.wav', empty.fixture)).rejects.toThrow('Audio upload did not return a usable URL')
    expect(empty.posts).toEqual([])
  })
})
