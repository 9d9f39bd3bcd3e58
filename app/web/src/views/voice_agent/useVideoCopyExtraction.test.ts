import { beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  const ElMessage = Object.assign((options: { type: string; message: string }) => toasts.push([options.type, options.message]), {
    success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info'),
  })
  return { ...actual, ElMessage }
})

import '@/testing/testServer'
import { reactive, ref } from 'vue'
import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import { localConfigStore, defaultLocalConfig } from '@/config/localConfig'
import { defaultCopyForm } from './copyInsight'
import { newExtractionId, uploadFileName, useVideoCopyExtraction, type InputMode } from './useVideoCopyExtraction'

type Json = Record<string, any>
const KEY_HINT = '请检查语音识别 API Key 是否正确、过期，或是否填到了对应服务商。'
const OTHER_HINT = '请检查音频处理后的地址是否可访问，以及模型地址、模型名称和 key 是否对应。'

interface Setup {
  link?: string
  local?: string
  source?: 'local' | 'cloud_api' | 'vendor_cloud'
  downloads?: Json[]
  relay?: { status: number; body: string }
  commands?: (cmd: string, args: Json) => unknown
}

function setup(options: Setup) {
  const config = defaultLocalConfig()
  config.auth.token = 'tok-1'
  config.modelSettings.asr.sourceMode = options.source ?? 'vendor_cloud'
  config.modelSettings.llm.sourceMode = 'cloud_api'
  Object.assign(localConfigStore, config)
  const form = reactive(defaultCopyForm())
  form.videoUrl = options.link ?? ''
  const inputMode = ref<InputMode>(options.local ? 'local' : 'url')
  const localVideo = ref(options.local ?? '')
  const notice = ref('')
  const pauses: number[] = []
  const requests: { url: string; init: RequestInit }[] = []
  const emitted: [string, unknown][] = []
  const downloads = [...(options.downloads ?? [])]
  answer((cmd, args) => {
    const own = options.commands?.(cmd, args as Json)
    if (own !== undefined) return own
    if (cmd === 'extract_text_from_video' && (args as Json).url) return downloads.shift() ?? { success: false, error: 'no more' }
    if (cmd === 'upload_client_media_local') return { success: true, signedUrl: 'https://oss.example/a.wav?sig=1' }
    if (cmd === 'extract_audio') return { audio_path: '/tmp/vorlane-temp/clip.mp3', duration: 12.5 }
    if (cmd === 'save_copy_extract_history_local') return { success: true, workflowId: 'workflow-1', stepId: 'step-1' }
    return { success: true }
  })
  const extraction = useVideoCopyExtraction({
    form, inputMode, localVideo, notice,
    workflowId: () => '',
    onExtracted: (text) => emitted.push(['update:extractedContent', text]),
    onWorkflowId: (id) => emitted.push(['workflow-id-ready', id]),
    services: {
      sleep: async (milliseconds) => {
        pauses.push(milliseconds)
      },
      fetch: async (url, init) => {
        requests.push({ url, init })
        const relay = options.relay ?? { status: 200, body: JSON.stringify({ success: true, data: { text: '识别出的文字内容。' } }) }
        return new Response(relay.body, { status: relay.status })
      },
    },
  })
  const records = () => callsOf('save_video_copy_extract_record').map((call) => (call.args as Json).input as Json)
  return { form, inputMode, notice, pauses, requests, emitted, extraction, records }
}

const captured = { success: true, text: '', segments: [], video_path: '/tmp/vorlane-temp/voice_agent/d.mp4', audio_path: '/tmp/vorlane-temp/voice_agent/a.wav' }

beforeEach(() => {
  resetBridge()
  toasts.length = 0
})

describe('the extraction run', () => {
  it('a Douyin share text: three download attempts with 3.5 s pauses, cloud recognition, records and history', async () => {
    const run = setup({
      link: '复制打开抖音，看看【效率】 https://v.douyin.com/iAbC/ 三个方法',
      downloads: [{ success: false, error: 'no video' }, { success: true, video_path: null, audio_path: null }, captured],
    })
    await run.extraction.extract()
    expect(run.form.videoUrl).toBe('https://v.douyin.com/iAbC')
    expect(callsOf('extract_text_from_video').map((call) => call.args)).toEqual(
      Array(3).fill({ url: 'https://v.douyin.com/iAbC', videoPath: null, text: null, skipAsr: true, preferAudio: false, audioThresholdMb: 5 }),
    )
    expect(run.pauses).toEqual([3500, 3500])
    expect(callsOf('upload_client_media_local')[0].args).toEqual({ filePath: '/tmp/vorlane-temp/voice_agent/a.wav', fileName: 'a.wav', mediaType: 'audio' })
    expect(run.requests[0].url).toBe('http://127.0.0.1:8787/api/client/vendor/call/asr')
    const body = JSON.parse(String(run.requests[0].init.body))
    expect(body).toMatchObject({ videoUrl: 'https://oss.example/a.wav?sig=1', durationSeconds: 0 })
    expect(body.taskId).toMatch(/^asr:\d+:[a-z0-9]{6}$/)
    expect((run.requests[0].init.headers as Json).Authorization).toBe('Bearer tok-1')

    const records = run.records()
    expect(records.map((record) => [record.stage, record.statusText])).toEqual([
      ['waiting', '已创建提炼任务，等待处理'],
      ['download', '正在从链接下载视频素材'],
      ['download', '上次下载未捕获到素材，正在重试 2/3...'],
      ['download', '上次下载未捕获到素材，正在重试 3/3...'],
      ['asr', '音频处理完成，准备识别'],
      ['asr', '音频处理完成，正在识别'],
      ['done', '文案提取完成'],
    ])
    const last = records.at(-1)!
    expect(new Set(records.map((record) => record.id)).size).toBe(1)
    expect(last).toMatchObject({
      sourceType: 'url', sourceUrl: 'https://v.douyin.com/iAbC', platform: 'douyin', asrMode: 'vendor_cloud', status: 'success',
      downloadedVideoPath: captured.video_path, audioPath: captured.audio_path, extractedText: '识别出的文字内容。',
      cleanedText: '识别出的文字内容。', template: { source: 'video_copy_extract', text: '识别出的文字内容。', structureReady: true },
      metadata: { downloadAttempt: 3, maxDownloadAttempts: 3, category: 'voice', targetNumber: 104 },
    })
    expect(callsOf('save_copy_extract_history_local')[0].args).toMatchObject({
      input: {
        sourceType: 'url', sourceUrl: 'https://v.douyin.com/iAbC', sourceFilePath: '', status: 'success', statusText: '文案提取完成',
        inputJson: { platform: 'douyin', asrMode: 'vendor_cloud', extractRecordId: last.id },
        outputJson: { text: '识别出的文字内容。', cleanedText: '识别出的文字内容。', audioPath: captured.audio_path, downloadedVideoPath: captured.video_path },
      },
    })
    expect(run.emitted).toEqual([['update:extractedContent', '识别出的文字内容。'], ['workflow-id-ready', 'workflow-1']])
    expect(run.form.extractedContent).toBe('识别出的文字内容。')
    expect(toasts).toEqual([['success', '文字提取成功！可以点击下方按钮进行仿写']])
    expect(run.extraction.running.value).toBe(false)
  })

  it('another link: two attempts with 2 s pauses; a download failure is shown with the downloader error, redacted', async () => {
    const failure = { success: false, error: 'video download failed: https://cdn.example/v.mp4?token=abc123' }
    const run = setup({ link: 'http://127.0.0.1:9/v.mp4', downloads: [failure, failure] })
    await run.extraction.extract()
    expect(run.pauses).toEqual([2000])
    expect(callsOf('extract_text_from_video')).toHaveLength(2)
    const text = '视频链接下载失败，请先手动下载视频到本地，然后选择本地视频文件进行处理'
    expect(run.notice.value).toBe(text)
    expect(toasts).toEqual([['error', `${text}。下载器错误：video download failed: [REDACTED_URL]`]])
    expect(run.records().at(-1)).toMatchObject({ status: 'failed', statusText: '文案提取失败', error: 'video download failed: [REDACTED_URL]' })
    expect(JSON.stringify(calls)).not.toContain('abc123')
  })

  it('with the local source, the audio of a link download is recognised by the tool, not in the cloud', async () => {
    const run = setup({
      link: 'http://127.0.0.1:9/v.mp4', source: 'local', downloads: [captured],
      commands: (cmd, args) => (cmd === 'extract_text_from_video' && args.videoPath ? { success: true, text: ' 本地识别的文字，内容足够长。 ', segments: [{ start: 0, end: 1 }] } : undefined),
    })
    await run.extraction.extract()
    expect(callsOf('extract_text_from_video')[1].args).toEqual({ videoPath: captured.audio_path })
    expect(run.requests).toHaveLength(0)
    expect(callsOf('upload_client_media_local')).toHaveLength(0)
    expect(run.form.extractedContent).toBe('本地识别的文字，内容足够长。')
  })

  it.each([
    [{ status: 200, body: JSON.stringify({ success: true, data: {} }) }, `语音识别失败：识别已返回成功，但没有识别到文字。${OTHER_HINT}`],
    [{ status: 401, body: '' }, `语音识别失败：语音识别服务处理失败。${KEY_HINT}`],
    [{ status: 401, body: JSON.stringify({ success: false, message: '授权校验失败，请重新登录' }) },
      '语音识别失败：当前应用账号登录状态已失效或无权使用语音识别，请退出后重新登录账号，再确认该账号已开通语音识别/数字人相关功能。'],
    [{ status: 502, body: '<html>bad gateway</html>' }, '语音识别失败：语音识别服务返回异常（HTTP 502），请检查接口地址是否正确。'],
    [{ status: 200, body: JSON.stringify({ success: false, message: 'Arrearage', code: 'Arrearage' }) },
      '语音识别失败：Arrearage（错误码：Arrearage）。请检查语音识别账号是否欠费、余额不足、额度用尽，或模型权限未开通。'],
  ])('a relay reply %j ends in its message', async (relay, message) => {
    const run = setup({ link: 'http://127.0.0.1:9/v.mp4', downloads: [captured], relay })
    await run.extraction.extract()
    expect(toasts).toEqual([['error', message]])
    expect(run.form.extractedContent).toBe('')
    expect(run.records().at(-1)).toMatchObject({ stage: 'asr', status: 'failed' })
  })

  it('a local video with an own recognition configuration: audio, upload, the configured relay; the key stays out of records', async () => {
    const run = setup({ local: '/videos/我的 视频.mp4', source: 'cloud_api' })
    localConfigStore.modelSettings.custom.asrConfigs = [
      { id: 'c1', name: 'mine', provider: 'dashscope', apiKey: 'sk-user-key', baseUrl: 'https://dashscope.aliyuncs.com/api/v1/x', enabled: true },
    ]
    localConfigStore.modelSettings.asr.activeConfigId = 'c1'
    await run.extraction.extract()
    expect(callsOf('extract_audio')[0].args).toEqual({ videoPath: '/videos/我的 视频.mp4' })
    expect(run.requests[0].url).toBe('http://127.0.0.1:8787/api/client/call/asr')
    expect(JSON.parse(String(run.requests[0].init.body))).toMatchObject({
      config: { provider: 'dashscope', apiKey: 'sk-user-key', baseUrl: 'https://dashscope.aliyuncs.com', model: 'paraformer-v2', language: 'zh' },
      videoUrl: 'https://oss.example/a.wav?sig=1',
      durationSeconds: 12.5,
    })
    expect(run.records().map((record) => record.stage)).toEqual(['waiting', 'audio', 'asr', 'done'])
    expect(run.records()[0]).toMatchObject({ sourceType: 'local', localVideoPath: '/videos/我的 视频.mp4', platform: '' })
    expect(JSON.stringify(calls)).not.toContain('sk-user-key')
    expect(callsOf('save_copy_extract_history_local')[0].args).toMatchObject({ input: { sourceType: 'local', sourceFilePath: '/videos/我的 视频.mp4' } })
  })

  it('refuses without input, without a key, and with an empty transcript', async () => {
    const none = setup({})
    await none.extraction.extract()
    expect(toasts).toEqual([['warning', '请输入视频链接或选择本地视频']])
    expect(calls).toHaveLength(0)

    toasts.length = 0
    const unconfigured = setup({ local: '/v.mp4', source: 'cloud_api' })
    await unconfigured.extraction.extract()
    expect(toasts).toEqual([['error', '语音识别失败：语音识别未配置密钥或地址']])

    toasts.length = 0
    const empty = setup({ local: '/v.mp4', source: 'local', commands: (cmd) => (cmd === 'extract_text_from_video' ? { success: true, text: '  ', segments: [] } : undefined) })
    await empty.extraction.extract()
    expect(toasts).toEqual([['warning', '未识别到视频语音文字，无法进行仿写']])
    expect(empty.notice.value).toBe('未识别到视频语音文字')
    expect(empty.records().at(-1)).toMatchObject({ stage: 'asr', status: 'failed', statusText: '未识别到视频语音文字', error: 'empty transcript', cleanedText: '' })
  })

  it('names records and upload files', () => {
    expect(newExtractionId(36 ** 3)).toMatch(/^video-copy-1000-[a-z0-9]{6}$/)
    expect(uploadFileName('C:\\媒体\\%E9%9F%B3%E9%A2%91.mp3?x=1#y')).toBe('音频.mp3')
    expect(uploadFileName('/tmp/dir/')).toBe('asr-audio.mp3')
    expect(uploadFileName('/tmp/100%.wav')).toBe('100%.wav')
  })
})
