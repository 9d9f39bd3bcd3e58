import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import '@/testing/testServer'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, localConfigStore } from '@/config/localConfig'
import type { OralWord } from './oralWords'
import { OPTIONS_STORAGE_KEY } from './pipelineOptions'
import { stepSummaryText, useCuttingPage, withBreathRanges } from './useCuttingPage'
import { until } from '@/testing/until'


type Handler = (cmd: string, args: Record<string, unknown>) => unknown
let fetched: { url: string; body: Record<string, unknown> }[] = []
let fetchReply: (url: string, body: Record<string, unknown>) => { status?: number; body: unknown } = () => ({ body: {} })

// A talk of three sentences: 大家好。 嗯 今天讲剪辑。
const ASR_REPLY = {
  success: true,
  data: { result: { text: '大家好。嗯今天讲剪辑。', sentences: [
    { start: 0, end: 1.2, text: '大家好。' }, { start: 1.6, end: 1.9, text: '嗯' }, { start: 2.2, end: 3.4, text: '今天讲剪辑。' },
  ] } },
}

function commands(extra: Handler = () => undefined): Handler {
  return (cmd, args) => {
    const handled = extra(cmd, args)
    if (handled !== undefined) return handled
    switch (cmd) {
      case 'plugin:dialog|open':
        return (args.options as { directory?: boolean }).directory ? '/out/剪辑' : '/talks/口播.mp4'
      case 'create_video_link':
        return '/tmp/vorlane-temp/video_preview_1.mp4'
      case 'extract_audio':
        return { audio_path: '/tmp/vorlane-temp/口播.mp3', duration: 3.6 }
      case 'read_file_as_base64':
        return 'QUJD'
      case 'save_local_config':
        return null
      default:
        return null
    }
  }
}

beforeEach(() => {
  resetBridge()
  Object.assign(localConfigStore, defaultLocalConfig())
  localConfigStore.auth.token = 'tok-1'
  localStorage.clear()
  toasts.length = 0
  fetched = []
  fetchReply = () => ({ body: ASR_REPLY })
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body))
    fetched.push({ url, body })
    const reply = fetchReply(url, body)
    return new Response(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body), { status: reply.status ?? 200 })
  })
})

afterEach(() => vi.unstubAllGlobals())

async function importedPage(extra?: Handler) {
  answer(commands(extra))
  const page = useCuttingPage()
  await page.importVideo()
  await until(() => page.mode.value !== 'transcribing')
  return page
}

const texts = (words: readonly OralWord[]) => words.map((word) => (word.isGap ? '_' : word.text)).join('')

describe('import and recognition', () => {
  it('recognises through the vendor relay and builds the words', async () => {
    const page = await importedPage()
    expect(callsOf('plugin:dialog|open')[0].args).toEqual({ options: { multiple: false, filters: [{ name: 'Video', extensions: ['mp4', 'mov', 'avi', 'mkv', 'webm'] }] } })
    expect(fetched).toHaveLength(1)
    expect(fetched[0].url).toBe('http://127.0.0.1:8787/api/client/asr/process')
    expect(fetched[0].body).toMatchObject({ audioBase64: 'QUJD', durationSeconds: 4 })
    expect(String(fetched[0].body.taskId)).toMatch(/^asr-process:/)
    expect(page.mode.value).toBe('ready')
    expect(page.fileName.value).toBe('口播.mp4')
    expect(page.previewUrl.value).toBe('asset://localhost/tmp/vorlane-temp/video_preview_1.mp4')
    expect(texts(page.workingWords.value)).toBe('大家好。_嗯_今天讲剪辑。_')
    expect(page.asrWords.value).not.toBe(page.workingWords.value)
    expect(page.duration.value).toBeCloseTo(3.6)
    expect(page.summaryText.value).toBe('ASR 识别完成')
    expect(page.processingDialog.steps.map((step) => step.status)).toEqual(['completed', 'completed', 'completed'])
    expect(toasts).toEqual(['success:语音识别完成，可按需选择处理步骤'])
    await until(() => !page.processingDialog.visible)
  })

  it('recognises through the extractor for the local source, over a minute when the length is unknown', async () => {
    localConfigStore.modelSettings.asr.sourceMode = 'local'
    const page = await importedPage((cmd) => {
      if (cmd === 'extract_text_from_video') return { success: true, text: '你好', segments: [] }
      if (cmd === 'extract_audio') return Promise.reject('no audio')
    })
    expect(callsOf('extract_text_from_video')[0].args).toEqual({ videoPath: '/talks/口播.mp4' })
    expect(page.workingWords.value.map((word) => [word.text, word.start, word.end])).toEqual([['你', 0, 30], ['好', 30, 60]])
    expect(fetched).toEqual([])
  })

  it.each([
    ['an extractor refusal', 'local', (cmd: string) => (cmd === 'extract_text_from_video' ? { success: false, error: '模型缺失' } : undefined), '识别失败: 模型缺失', 'asr'],
    ['a missing FFmpeg', 'vendor_cloud', (cmd: string) => (cmd === 'extract_audio' ? Promise.reject('ffmpeg: program not found') : undefined),
      '识别失败: 未找到可用的 FFmpeg，请检查本地资源是否完整。', 'extract'],
    ['an empty audio read', 'vendor_cloud', (cmd: string) => (cmd === 'read_file_as_base64' ? '' : undefined), '识别失败: 音频读取失败', 'asr'],
    ['a custom source without a key', 'cloud_api', () => undefined, '识别失败: 语音识别未配置 API Key 或 Base URL', 'asr'],
  ])('fails on %s, marking the step and going back to idle', async (_name, source, extra, toast, failedStep) => {
    localConfigStore.modelSettings.asr.sourceMode = source
    const page = await importedPage(extra as Handler)
    expect(page.mode.value).toBe('idle')
    expect(toasts).toEqual([`error:${toast}`])
    expect(page.processingDialog.steps.find((step) => step.id === failedStep)?.status).toBe('error')
  })

  it.each([
    ['a failing status', { status: 500, body: { message: '服务异常' } }, '识别失败: 服务异常'],
    ['a refusal with an error', { body: { success: false, error: 'quota' } }, '识别失败: quota'],
    ['a reply with neither text nor segments', { body: { success: true, data: {} } }, '识别失败: 语音识别失败'],
    ['a body that is not JSON', { status: 502, body: '<html>' }, '识别失败: 语音识别失败'],
  ])('fails on %s of the recognition service', async (_name, reply, toast) => {
    fetchReply = () => reply
    await importedPage()
    expect(toasts).toEqual([`error:${toast}`])
  })

  it('keeps the failure on show until a retry recognises the same video', async () => {
    fetchReply = () => ({ status: 500, body: { message: '服务异常' } })
    const page = await importedPage()
    expect(page.recognitionFailure.value).toBe('服务异常')
    expect(page.sourcePath.value).toBe('/talks/口播.mp4')
    fetchReply = () => ({ body: ASR_REPLY })
    await page.retryRecognition()
    await until(() => page.mode.value === 'ready')
    expect(page.recognitionFailure.value).toBe('')
    expect(fetched).toHaveLength(2)
    expect(texts(page.workingWords.value)).toBe('大家好。_嗯_今天讲剪辑。_')
  })

  it('says what is missing when asked to cut before anything is recognised', async () => {
    answer(commands())
    const page = useCuttingPage()
    await page.executeCut()
    expect(toasts).toEqual(['warning:请先导入视频并完成语音识别'])
    expect(callsOf('execute_oral_pipeline_cut')).toHaveLength(0)
  })

  it('sends the custom recognition settings only in the body and never shows the key', async () => {
    localConfigStore.modelSettings.asr.sourceMode = 'cloud_api'
    localConfigStore.modelSettings.asr.activeConfigId = 'a1'
    localConfigStore.modelSettings.custom.asrConfigs = [
      { id: 'a1', name: 'x', provider: 'dashscope', apiKey: 'sk-secret-123', baseUrl: 'https://dashscope.example', model: '', enabled: true },
    ]
    fetchReply = () => ({ status: 401, body: { message: 'Invalid API-key provided: sk-secret-123' } })
    const log = vi.spyOn(console, 'log')
    const error = vi.spyOn(console, 'error')
    await importedPage()
    expect(fetched[0].url).toBe('http://127.0.0.1:8787/api/client/call/asr')
    expect(fetched[0].body.config).toEqual({ provider: 'dashscope', apiKey: 'sk-secret-123', baseUrl: 'https://dashscope.example', model: 'paraformer-v2', language: 'zh' })
    expect(String(fetched[0].body.taskId)).toMatch(/^asr:/)
    expect(toasts).toEqual(['error:识别失败: Invalid API-key provided: [REDACTED]'])
    expect(JSON.stringify([...log.mock.calls, ...error.mock.calls])).not.toContain('sk-secret-123')
  })

  it('stops between steps when the dialog is cancelled', async () => {
    let release!: (value: string) => void
    answer(commands((cmd) => (cmd === 'read_file_as_base64' ? new Promise<string>((resolve) => (release = resolve)) : undefined)))
    const page = useCuttingPage()
    void page.importVideo()
    await until(() => callsOf('read_file_as_base64').length === 1)
    page.cancelImport()
    expect(page.processingDialog.visible).toBe(false)
    release('QUJD')
    await until(() => page.mode.value === 'idle')
    expect(fetched).toEqual([])
    expect(toasts).toEqual(['error:识别失败: User cancelled'])
  })

  it('drops the replies of an import that "放弃任务" ended', async () => {
    let release!: (value: string) => void
    answer(commands((cmd) => (cmd === 'create_video_link' ? new Promise<string>((resolve) => (release = resolve)) : undefined)))
    const page = useCuttingPage()
    void page.importVideo()
    await until(() => callsOf('create_video_link').length === 1)
    page.reset()
    release('/tmp/preview.mp4')
    await new Promise((resolve) => setTimeout(resolve, 30))
    expect([page.mode.value, page.previewUrl.value, page.sourcePath.value, callsOf('extract_audio').length]).toEqual(['idle', '', '', 0])
  })
})

describe('processing steps', () => {
  // The clean-up marks the filler 嗯 (index 5 of the words) as a suggested deletion.
  const cleanup: Handler = (cmd, args) => {
    if (cmd === 'process_oral_pipeline_transcript') {
      const words = (args.words as OralWord[]).map((word) => ({ ...word }))
      const options = args.options as Record<string, boolean>
      let fillerCount = 0
      if (options.removeFillers) {
        for (const word of words.filter((entry) => entry.text === '嗯')) {
          Object.assign(word, { suggestedDelete: true, action: 'delete', reason: '纯填充句' })
          fillerCount++
        }
      }
      return { words, summary: { correctedCount: 0, fillerCount, reviewCount: 0 } }
    }
    if (cmd === 'detect_oral_breath_ranges') return [{ start: 1.25, end: 1.55 }]
  }

  it('keeps the filler proposals when 去气口 follows 去语气词, adds the pauses and replaces a hand-made selection', async () => {
    const page = await importedPage(cleanup)
    await page.runSteps('fillers')
    const filler = page.workingWords.value.findIndex((word) => word.text === '嗯')
    expect([...page.selection.value]).toEqual([filler])
    expect(page.summaryText.value).toBe('去语气词；标记 1 处')
    expect(toasts.at(-1)).toBe('success:去语气词处理完成')

    page.selection.value = new Set([0, 1])
    await page.runSteps('breath')
    const processed = callsOf('process_oral_pipeline_transcript')
    expect(processed[1].args.options).toMatchObject({
      removeBreath: false, removeFillers: true, traditionalToSimplified: false, fixCommonErrors: false, detectRepeats: false, detectNeighborRepeats: false,
      silenceThresholdDb: -35,
    })
    expect(processed[1].args.words).toEqual(page.asrWords.value)
    expect(callsOf('detect_oral_breath_ranges')[0].args).toMatchObject({ videoPath: '/talks/口播.mp4' })
    const words = page.workingWords.value
    const breath = words.findIndex((word) => word.isGap && word.start === 1.25)
    expect(words[breath]).toMatchObject({ end: 1.55, reason: 'silence', suggestedDelete: true, action: 'delete' })
    // The recognised pause 1.2–1.6 that the breath range overlaps is gone.
    expect(words.some((word) => word.isGap && word.start === 1.2)).toBe(false)
    expect([...page.selection.value].sort((a, b) => a - b)).toEqual([breath, words.findIndex((word) => word.text === '嗯')].sort((a, b) => a - b))
    expect(page.appliedSteps.value).toEqual(['fillers', 'breath'])
    expect(page.summaryText.value).toBe('去语气词；去气口；标记 1 处')
  })

  it('"一键处理全部" adds what the semantic pass deletes to the selection made before, which follows its words', async () => {
    fetchReply = (url) =>
      url.endsWith('/client/asr/process')
        ? { body: ASR_REPLY }
        : { body: { success: true, result: '```json\n[{"index":0,"action":"keep"},{"index":1,"action":"delete","reason":"填充"}]\n```' } }
    const page = await importedPage(cleanup)
    // By hand: 大 (index 0) and the pause after the first sentence.
    const firstPause = page.workingWords.value.findIndex((word) => word.isGap)
    page.selection.value = new Set([0, firstPause])
    await page.runSteps('all')
    const words = page.workingWords.value
    const llm = fetched.find((request) => request.url.endsWith('/client/vendor/call/llm'))!
    expect(llm.body.maxTokens).toBe(4096)
    expect(String(llm.body.prompt)).toContain('[1] 1.60~1.90 嗯')
    const selected = [...page.selection.value].map((index) => (words[index].isGap ? `_${words[index].start}` : words[index].text)).sort()
    // 大 carried over by time, the breath pause replacing the hand-picked one, 嗯 deleted by the pass.
    expect(selected).toEqual(['_1.25', '嗯', '大'])
    expect(words.find((word) => word.text === '嗯')).toMatchObject({ reason: '语义精剪：填充', action: 'delete' })
    expect(page.summaryText.value).toBe('去气口；繁转简；错词修正；去语气词；口误重复；邻句复述；语义精剪；标记 1 处；语义精剪建议 删除 1 句，压缩 0 句，复核 0 句')
    expect(toasts.at(-1)).toBe('success:一键处理完成')
    expect(page.runningStep.value).toBe('')
    expect(page.allApplied.value).toBe(true)
  })

  it('reports a failing step with its name and stays ready', async () => {
    const page = await importedPage((cmd) => (cmd === 'process_oral_pipeline_transcript' ? Promise.reject('字幕数据过多：最多 200000 个词') : undefined))
    await page.runSteps('repeats')
    expect(toasts.at(-1)).toBe('error:口误重复失败: 字幕数据过多：最多 200000 个词，请稍后重试')
    expect([page.mode.value, page.runningStep.value, page.appliedSteps.value]).toEqual(['ready', '', []])
  })

  it('a failed "一键处理全部" leaves the page as it was, and the next click asks the model again', async () => {
    const llmAnswers = [
      { status: 502, body: { success: false, message: 'LLM 接口调用失败（HTTP 502）' } },
      { body: { success: true, result: '[{"index":1,"action":"delete","reason":"填充"}]' } },
    ]
    fetchReply = (url) => (url.endsWith('/client/asr/process') ? { body: ASR_REPLY } : llmAnswers.shift()!)
    const page = await importedPage(cleanup)
    await page.runSteps('fillers')
    const before = { applied: [...page.appliedSteps.value], words: page.workingWords.value, selection: [...page.selection.value], summary: page.summaryText.value }
    await page.runSteps('all')
    expect(toasts.at(-1)).toBe('error:一键处理失败: LLM 接口调用失败（HTTP 502），请稍后重试')
    expect(page.appliedSteps.value).toEqual(before.applied)
    expect(page.workingWords.value).toBe(before.words)
    expect([...page.selection.value]).toEqual(before.selection)
    expect([page.summaryText.value, page.breathRanges.value, page.allApplied.value, page.runningStep.value]).toEqual([before.summary, [], false, ''])

    await page.runSteps('all')
    expect(toasts.at(-1)).toBe('success:一键处理完成')
    expect(fetched.filter((request) => request.url.endsWith('/client/vendor/call/llm'))).toHaveLength(2)
    expect(page.allApplied.value).toBe(true)
    expect(page.workingWords.value.find((word) => word.text === '嗯')).toMatchObject({ action: 'delete', reason: '语义精剪：填充' })
  })

  it('"智能去废话" adds the pauses and fillers', async () => {
    const page = await importedPage()
    page.selection.value = new Set([0])
    page.smartClean()
    expect([...page.selection.value].map((index) => page.workingWords.value[index].text || '_').sort()).toEqual(['_', '_', '_', '嗯', '大'])
    expect(toasts.at(-1)).toBe('success:智能去废话已完成')
  })

  it('keeps the options in local storage, merged over the defaults', async () => {
    localStorage.setItem(OPTIONS_STORAGE_KEY, JSON.stringify({ minSilenceSeconds: 1.5, generateAlignedSrt: 'yes' }))
    const page = useCuttingPage()
    expect(page.options.value).toMatchObject({ minSilenceSeconds: 1.5, generateAlignedSrt: true, silenceThresholdDb: -35 })
    page.options.value.keepBufferSeconds = 0.12
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(JSON.parse(localStorage.getItem(OPTIONS_STORAGE_KEY)!)).toMatchObject({ keepBufferSeconds: 0.12, minSilenceSeconds: 1.5 })
  })
})

describe('the cut', () => {
  it.each([
    ['without an output folder', '', () => undefined, 'warning:请先选择剪辑存放位置'],
    ['when every word is selected', '/out', (page: ReturnType<typeof useCuttingPage>) => {
      page.selection.value = new Set(page.workingWords.value.map((_, index) => index))
    }, 'warning:不能删除所有内容'],
  ])('is refused on the page %s', async (_name, folder, prepare, toast) => {
    const page = await importedPage()
    localConfigStore.settings.lastOutputPath = folder
    prepare(page)
    toasts.length = 0
    await page.executeCut()
    expect(toasts).toEqual([toast])
    expect(callsOf('execute_oral_pipeline_cut')).toEqual([])
  })

  it('sends the words and the sorted selection, and names the output duration', async () => {
    const page = await importedPage((cmd) =>
      cmd === 'execute_oral_pipeline_cut' ? { videoPath: '/out/口播_精剪版.mp4', subtitlePath: '/out/口播_精剪版.srt', outputDuration: 2.46 } : undefined,
    )
    await page.chooseOutputFolder()
    expect(callsOf('plugin:dialog|open')[1].args).toEqual({ options: { directory: true, multiple: false, title: '选择剪辑存放位置' } })
    expect(localConfigStore.settings.lastOutputPath).toBe('/out/剪辑')
    expect(callsOf('save_local_config')).toHaveLength(1)
    expect(toasts.at(-1)).toBe('success:已设置保存位置')
    page.selection.value = new Set([5, 3])
    await page.executeCut()
    const args = callsOf('execute_oral_pipeline_cut')[0].args
    expect(args).toMatchObject({ videoPath: '/talks/口播.mp4', originalName: '口播.mp4', outputDir: '/out/剪辑', deletedIndices: [3, 5] })
    expect(args.words).toEqual(page.workingWords.value)
    expect(toasts.at(-1)).toBe('success:精剪完成，成片 2.5 秒，已同步生成对齐字幕')
    expect([page.mode.value, page.resultPath.value]).toEqual(['ready', '/out/口播_精剪版.mp4'])
    await page.openFolder()
    expect(callsOf('reveal_path_in_folder_local')[0].args).toEqual({ path: '/out/口播_精剪版.mp4' })
  })

  it.each([
    ['FFmpeg failure', 'ffmpeg exited with code 1: Invalid data', '剪辑失败: FFmpeg 处理失败，请检查视频编码或本地资源。'],
    ['another failure', '处理后没有可保留的视频内容', '剪辑失败: 处理后没有可保留的视频内容'],
  ])('reports a %s and stays ready', async (_name, failure, toast) => {
    const page = await importedPage((cmd) => (cmd === 'execute_oral_pipeline_cut' ? Promise.reject(failure) : undefined))
    localConfigStore.settings.lastOutputPath = '/out'
    await page.executeCut()
    expect([toasts.at(-1), page.mode.value]).toEqual([`error:${toast}`, 'ready'])
  })

  it('opens the source folder without a result, and warns without a video', async () => {
    answer(commands((cmd) => (cmd === 'reveal_path_in_folder_local' ? Promise.reject('') : undefined)))
    const page = useCuttingPage()
    await page.openFolder()
    expect(toasts).toEqual(['warning:请先导入视频'])
    page.sourcePath.value = '/talks/a.mp4'
    await page.openFolder()
    expect(toasts.at(-1)).toBe('error:无法打开文件夹：未知错误')
  })
})

describe('step helpers', () => {
  it.each([
    [['breath'], null, '', '去气口'],
    [['fillers', 'repeats'], { correctedCount: 2, fillerCount: 0, reviewCount: 3 }, '', '去语气词；口误重复；修正 2 句；复核 3 处'],
    [['semantic'], null, '语义精剪建议 删除 0 句，压缩 0 句，复核 1 句', '语义精剪；语义精剪建议 删除 0 句，压缩 0 句，复核 1 句'],
  ])('the summary of %j', (applied, summary, semantic, text) => {
    expect(stepSummaryText(applied, summary, semantic)).toBe(text)
  })

  it('adds one pause per breath range in place of the pauses it covers', () => {
    const words: OralWord[] = [
      { text: '一', start: 0, end: 1 }, { text: '', start: 1, end: 2, isGap: true }, { text: '二', start: 2, end: 3 }, { text: '', start: 3, end: 3.5, isGap: true },
    ]
    expect(withBreathRanges(words, [{ start: 1.2, end: 1.8 }]).map((word) => [word.text || '_', word.start])).toEqual([['一', 0], ['_', 1.2], ['二', 2], ['_', 3]])
  })
})
