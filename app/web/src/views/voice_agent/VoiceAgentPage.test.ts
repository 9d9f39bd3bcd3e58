import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
// Every card is a stub that records its props and lets the test speak for it.
const cards = vi.hoisted(() => new Map<string, { props: Record<string, unknown>; emit: (event: string, ...args: unknown[]) => void; calls: unknown[][] }>())
const llmAnswers = vi.hoisted(() => [] as (string | Error)[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/shared/llm', () => ({
  callLlmWithRetry: vi.fn(async () => {
    const next = llmAnswers.shift()
    if (next instanceof Error || next === undefined) throw next ?? new Error('no answer')
    return next
  }),
}))
vi.mock('@/shared/voiceGeneration/useVoiceAgentGeneration', () => ({ useVoiceAgentGeneration: () => ({ loadSubtitleTemplates: async () => undefined }) }))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})
function stub(name: string, methods: string[]) {
  return async () => {
    const { defineComponent, h } = await import('vue')
    return {
      default: defineComponent({
        name,
        inheritAttrs: false,
        setup(_props, { attrs, expose }) {
          const calls: unknown[][] = []
          const exposed: Record<string, unknown> = {}
          for (const method of methods) exposed[method] = (...args: unknown[]) => (calls.push([method, ...args]), method === 'getGeneratedVideoUrl' ? '' : undefined)
          expose(exposed)
          cards.set(name, {
            get props() { return Object.fromEntries(Object.entries(attrs).map(([key, value]) => [key.replace(/-(\w)/g, (_m, c: string) => c.toUpperCase()), value])) },
            emit: (event, ...args) => {
              const key = 'on' + event.replace(/(^|[-:])(\w)/g, (_m, sep: string, c: string) => sep === ':' ? ':' + c : c.toUpperCase())
              const handler = (attrs as Record<string, unknown>)[key] as ((...a: unknown[]) => unknown) | undefined
              return handler?.(...args)
            },
            calls,
          })
          return () => h('div', { class: name })
        },
      }),
    }
  }
}
vi.mock('./VideoCopyInsight.vue', stub('VideoCopyInsight', []))
vi.mock('./VideoCopyEdit.vue', stub('VideoCopyEdit', ['restoreCopyEditHistory']))
vi.mock('./AudioVideoStudio.vue', stub('AudioVideoStudio', ['restoreWorkflowHistory', 'getGeneratedVideoUrl']))
vi.mock('./VideoEditor.vue', stub('VideoEditor', ['restoreHistory']))
vi.mock('./TitleTagSettings.vue', stub('TitleTagSettings', ['restoreHistory']))
vi.mock('./VideoGenerator.vue', stub('VideoGenerator', ['restoreHistory', 'resetGenerating', 'openTemplateDialog']))
vi.mock('./CoverDesign.vue', stub('CoverDesign', ['restoreHistory', 'openDesigner']))
vi.mock('./FinalPreviewPanel.vue', stub('FinalPreviewPanel', []))
vi.mock('./VideoPublish.vue', stub('VideoPublish', ['restoreHistory']))

import { createApp, h, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import VoiceAgentPage from './VoiceAgentPage.vue'

type Json = Record<string, unknown>
const flush = async () => {
  for (let i = 0; i < 10; i++) {
    await Promise.resolve()
    await nextTick()
  }
}
const card = (name: string) => cards.get(name)!

let tasks: Map<string, Json>
let steps: Json[]
let packaging: () => unknown
let probe: (path: string) => unknown
let app: ReturnType<typeof createApp> | null = null
async function mountPage() {
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp({ render: () => h(VoiceAgentPage) }).use(ElementPlus)
  app.mount(host)
  await flush()
  return host
}

function pageAnswer(cmd: string, args: Record<string, unknown>): unknown {
  const input = ((args as Json).input ?? args) as Json
  if (cmd === 'task_create') {
    const task = { id: `t${tasks.size + 1}`, status: 'pending', progress: 0, ...input }
    tasks.set(task.id as string, task)
    return task
  }
  if (cmd === 'task_update_status') return Object.assign(tasks.get(input.taskId as string)!, input)
  if (cmd === 'task_get') return tasks.get(String(input.taskId ?? (args as Json).taskId)) ?? null
  if (cmd === 'task_list') return [...tasks.values()]
  if (cmd === 'list_workflow_history_steps_local') return steps
  if (cmd === 'generate_subtitle_video_local') return packaging()
  if (cmd === 'probe_video_info') return probe(String((args as Json).inputPath))
  return null
}

beforeEach(() => {
  resetBridge()
  toasts.length = 0
  llmAnswers.length = 0
  tasks = new Map()
  steps = []
  packaging = () => ({ success: true, filePath: 'file:///out/final.mp4', syncMode: 'provided' })
  probe = () => ({ success: true, videoCodec: 'h264', width: 1080, height: 1920, durationMs: 34000 })
  localStorage.clear()
  answer(pageAnswer)
})
afterEach(() => {
  app?.unmount()
  app = null
  cards.clear()
})

describe('VoiceAgentPage', () => {
  it('imports a pending script once and removes the key', async () => {
    localStorage.setItem('voice_agent_pending_script', JSON.stringify({ script: '第一句。第二句', topic: '早起', directToContent: true }))
    await mountPage()
    expect(card('VideoCopyEdit').props.modelValue).toBe('第一句。\n第二句')
    expect(card('VideoCopyInsight').props.collapsed).toBe(true)
    expect(localStorage.getItem('voice_agent_pending_script')).toBeNull()
    expect(toasts).toContainEqual(['success', '已导入口播智能体文案编辑流程'])
  })

  it('keeps a link entered while the page cache was still being read', async () => {
    let release!: (cache: string) => void
    const reading = new Promise<string>((resolve) => (release = resolve))
    answer((cmd, args) => (cmd === 'load_video_copy_cache' ? reading : pageAnswer(cmd, args)))
    await mountPage()
    await card('VideoCopyInsight').emit('update:videoUrl', 'https://v.example/new')
    release(JSON.stringify({ videoUrl: 'https://v.example/old', extractedContent: '旧文案' }))
    await flush()
    expect(card('VideoCopyInsight').props.videoUrl).toBe('https://v.example/new')
    // What nobody changed meanwhile still comes back from the cache.
    expect(card('VideoCopyInsight').props.extractedContent).toBe('旧文案')
  })

  it('keeps an extracted text one sentence per line and makes it the script', async () => {
    await mountPage()
    await card('VideoCopyInsight').emit('update:extractedContent', '第一句，第二句。')
    await flush()
    expect(card('VideoCopyInsight').props.extractedContent).toBe('第一句，\n第二句。')
    expect(card('VideoCopyEdit').props).toMatchObject({ modelValue: '第一句，\n第二句。', targetWordCount: 9 })
  })

  it('runs the persona script, then the automatic title-tag run, as two tasks', async () => {
    await mountPage()
    llmAnswers.push('第一句，第二句。', '```json\n{"title":"早起三招","tags":["早起","效率"],"keywords":{"focus":["第一句"]}}\n```')
    await card('VideoCopyInsight').emit('generate-hot-copy', { targetNumber: 300, prompt: '写一段' })
    await flush()
    expect(card('VideoCopyEdit').props.modelValue).toBe('第一句，\n第二句。')
    expect([...tasks.values()].map((task) => [task.title, task.status])).toEqual([['01 文案提取', 'success'], ['04 自动标题标签生成', 'success']])
    expect(card('TitleTagSettings').props).toMatchObject({ title: '早起三招', tags: '早起, 效率' })
    expect(toasts).toEqual([['success', 'IP 人设文案生成成功'], ['success', '已根据文案自动生成标题标签关键词']])
  })

  it('a failed persona script leaves the script as it was and fails its task; the next click writes it', async () => {
    await mountPage()
    card('VideoCopyEdit').emit('update:modelValue', '原来的稿子')
    llmAnswers.push(new Error('LLM 接口调用失败（HTTP 500）'))
    await card('VideoCopyInsight').emit('generate-hot-copy', { targetNumber: 100, prompt: '写一段' })
    await flush()
    expect(card('VideoCopyEdit').props.modelValue).toBe('原来的稿子')
    expect(card('VideoCopyInsight').props.generating).toBe(false)
    expect([...tasks.values()].map((task) => [task.title, task.status, task.errorJson])).toEqual([['01 文案提取', 'failed', { message: 'LLM 接口调用失败（HTTP 500）' }]])
    expect(toasts).toEqual([['error', 'IP 人设文案生成失败，请重试']])
    llmAnswers.push('新写的第一句。', '{"title":"新标题"}')
    await card('VideoCopyInsight').emit('generate-hot-copy', { targetNumber: 100, prompt: '写一段' })
    await flush()
    expect(card('VideoCopyEdit').props.modelValue).toBe('新写的第一句。')
    expect([...tasks.values()].map((task) => task.status)).toEqual(['failed', 'success', 'success'])
  })

  it('packages the final video from the processed one and clears the cover when the talking head changes', async () => {
    await mountPage()
    card('VideoGenerator').emit('generate', { subtitleTemplate: null, subtitleSettings: null, addBgm: false, bgmFile: '', bgmVolume: 30, originalVolume: 100 })
    await flush()
    expect(toasts).toEqual([['warning', '请先填写或生成文案内容']])
    expect(tasks.size).toBe(0)
    card('VideoCopyEdit').emit('update:modelValue', '一句话')
    card('AudioVideoStudio').emit('generate-video', { videoUrl: '/v/a.mp4' })
    await card('CoverDesign').emit('generate-cover', { filePath: '/c/cover.png' })
    await flush()
    expect(card('VideoPublish').props.coverUrl).toBe('/c/cover.png')
    card('AudioVideoStudio').emit('generate-video', { localVideoPath: '/v/b.mp4' })
    await flush()
    expect(card('VideoPublish').props.coverUrl).toBe('')
    card('VideoEditor').emit('processed-video', 'asset://localhost/tmp/cut.mp4', 'breath')
    await card('VideoGenerator').emit('generate', { subtitleTemplate: { id: 't' }, subtitleSettings: null, addBgm: false, bgmFile: '', bgmVolume: 30, originalVolume: 100 })
    await flush()
    expect(callsOf('generate_subtitle_video_local')[0].args).toMatchObject({ videoUrl: '/tmp/cut.mp4', text: '一句话', subtitleSegments: null })
    expect(card('VideoPublish').props.videoUrl).toBe('/out/final.mp4')
    expect(toasts.at(-1)).toEqual(['success', '成片已生成，已使用 TTS 时间轴同步'])
    expect([...tasks.values()].find((task) => task.title === '05 成片包装')?.status).toBe('success')
  })

  it('failed titles and a failed final video leave the page as it was; the next runs call again', async () => {
    packaging = () => Promise.reject('ffmpeg exited with code 1')
    await mountPage()
    card('VideoCopyEdit').emit('update:modelValue', '一句话的稿子')
    card('AudioVideoStudio').emit('generate-video', { videoUrl: '/v/a.mp4' })
    await flush()
    const title = card('TitleTagSettings').props.title
    llmAnswers.push(new Error('模型额度不足'))
    await card('TitleTagSettings').emit('generate-keywords')
    await flush()
    expect(card('TitleTagSettings').props.title).toBe(title)
    expect(toasts.at(-1)).toEqual(['error', '标题标签关键词生成失败: 模型额度不足，请稍后重试'])
    llmAnswers.push('{"title":"早起三招"}')
    await card('TitleTagSettings').emit('generate-keywords')
    await flush()
    expect(card('TitleTagSettings').props.title).toBe('早起三招')

    const choices = { subtitleTemplate: null, subtitleSettings: null, addBgm: false, bgmFile: '', bgmVolume: 30, originalVolume: 100 }
    await card('VideoGenerator').emit('generate', choices)
    await flush()
    expect(toasts.at(-1)).toEqual(['error', 'ffmpeg exited with code 1，请稍后重试'])
    expect(card('VideoPublish').props.videoUrl).toBe('')
    expect(card('VideoGenerator').calls.filter(([name]) => name === 'resetGenerating')).toHaveLength(1)
    packaging = () => ({ success: true, filePath: 'file:///out/final.mp4', syncMode: 'provided' })
    await card('VideoGenerator').emit('generate', choices)
    await flush()
    expect(callsOf('generate_subtitle_video_local')).toHaveLength(2)
    expect(card('VideoPublish').props.videoUrl).toBe('/out/final.mp4')
    expect([...tasks.values()].filter((task) => String(task.title).startsWith('05')).map((task) => task.status)).toEqual(['failed', 'success'])
  })

  it('restores the later stages from their newest steps', async () => {
    await mountPage()
    await card('VideoCopyInsight').emit('workflow-history-restored', { id: 1 })
    expect(toasts).toEqual([['info', '这条文案提取历史没有关联后续步骤，仅恢复 01 文案内容']])
    steps = [
      { id: 1, stage: 'title_tag', updatedAt: 1 },
      { id: 2, stage: 'title_tag', updatedAt: 3 },
      { id: 3, stage: 'voice_generate', createdAt: 2, outputJson: { subtitleSegments: [{ start: 0 }] } },
      { id: 4, stage: 'copy_extract', createdAt: 2 },
      { id: 5, stage: 'final_video', createdAt: 2, outputJson: { videoUrl: 'file:///out/done.mp4' } },
    ]
    await card('VideoCopyInsight').emit('workflow-history-restored', { inputJson: { workflowId: ' wf-9 ' } })
    await flush()
    expect(callsOf('list_workflow_history_steps_local')[0].args).toEqual({ workflowId: 'wf-9', pageType: 'voice_agent' })
    expect(card('TitleTagSettings').calls).toEqual([['restoreHistory', steps[1], true]])
    expect(card('AudioVideoStudio').calls).toEqual([['restoreWorkflowHistory', steps[2], true]])
    expect(card('VideoEditor').props.subtitleSegments).toEqual([{ start: 0 }])
    expect(card('VideoPublish').props.videoUrl).toBe('/out/done.mp4')
    expect(toasts.at(-1)).toEqual(['success', '已同步恢复 3 个流程步骤'])
  })

  it('takes a finished video in as the final video, the cover source and what is published; a file without a picture changes nothing', async () => {
    await mountPage()
    probe = () => ({ success: true, videoCodec: '', durationMs: 3000 })
    await card('FinalPreviewPanel').emit('import-video', '/exports/voice.m4a.mp4')
    await flush()
    expect(toasts).toEqual([['error', '成片导入失败：所选文件没有视频画面']])
    probe = () => Promise.reject('无法解析该文件')
    await card('FinalPreviewPanel').emit('import-video', '/exports/broken.mp4')
    await flush()
    expect(toasts.at(-1)).toEqual(['error', '成片导入失败：无法解析该文件'])
    expect(card('VideoPublish').props.videoUrl).toBe('')
    expect(card('FinalPreviewPanel').props).toMatchObject({ videoUrl: '', hasSource: false })

    probe = () => ({ success: true, videoCodec: 'h264', durationMs: 34000 })
    await card('FinalPreviewPanel').emit('import-video', '/exports/20261229-101010.mp4')
    await flush()
    expect(callsOf('probe_video_info').at(-1)?.args).toEqual({ inputPath: '/exports/20261229-101010.mp4' })
    expect(toasts.at(-1)).toEqual(['success', '成片已导入'])
    expect(card('VideoPublish').props.videoUrl).toBe('/exports/20261229-101010.mp4')
    expect(card('FinalPreviewPanel').props).toMatchObject({ hasSource: true, collapsed: false })
    expect(card('FinalPreviewPanel').props.videoUrl).toMatch(/20261229-101010\.mp4$/)
    // Without a talking-head video the cover comes from the imported one, and belongs to it alone.
    expect(card('CoverDesign').props.videoUrl).toBe(card('FinalPreviewPanel').props.videoUrl)
    await card('CoverDesign').emit('generate-cover', { filePath: '/c/cover.png' })
    await flush()
    expect(card('VideoPublish').props).toMatchObject({ coverUrl: '/c/cover.png', coverLocalPath: '/c/cover.png' })
    await card('FinalPreviewPanel').emit('import-video', '/exports/other.mp4')
    await flush()
    expect(card('VideoPublish').props).toMatchObject({ videoUrl: '/exports/other.mp4', coverUrl: '' })
    card('AudioVideoStudio').emit('generate-video', { videoUrl: '/v/a.mp4' })
    await flush()
    expect(card('CoverDesign').props.videoUrl).toBe('/v/a.mp4')
    expect(card('VideoPublish').props.videoUrl).toBe('')
  })
})
