import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})

import { camelize, createApp, h, nextTick, ref, toHandlerKey } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { assetServer } from '@/shared/assets/serverJson'
import { generationServices } from '@/shared/voiceGeneration/useVoiceAgentGeneration'
import FinalPreviewPanel from './FinalPreviewPanel.vue'
import VideoEditor from './VideoEditor.vue'
import VideoGenerator from './VideoGenerator.vue'
import { BGM_VOLUME, ORIGINAL_VOLUME, clampPercent, finalVideoChoicesOf, finalVideoPayload, videoEditOf } from './videoStages'

const flush = async () => {
  for (let i = 0; i < 6; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

function mount(component: unknown, props: Record<string, unknown>) {
  const events: [string, unknown[]][] = []
  const card = ref<any>(null)
  const listeners: Record<string, (...args: unknown[]) => void> = {}
  for (const name of ['processed-video', 'task-start', 'task-failed', 'generate', 'update:template', 'update:subtitle-settings', 'update:options']) {
    const key = toHandlerKey(camelize(name))
    listeners[key] = (...args: unknown[]) => events.push([name, args])
  }
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(component as any, { ...props, ...listeners, ref: card }) }).use(ElementPlus)
  app.mount(host)
  return { events, card, host, app, of: (name: string) => events.filter(([event]) => event === name).map(([, args]) => args) }
}

beforeEach(() => {
  resetBridge()
  toasts.length = 0
  generationServices.catalogFetch = async () => new Response(JSON.stringify({ success: true, data: [] }))
  assetServer.fetch = async () => new Response(JSON.stringify({ success: true, data: [{ id: 'calm', name: '舒缓', audioUrl: '/static/bgm/calm.mp3' }] }))
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('final video choices', () => {
  it('keeps the six keys, adds music only with a piece and holds the volumes in range', () => {
    const cases: [Parameters<typeof finalVideoPayload>[0], Partial<ReturnType<typeof finalVideoPayload>>][] = [
      [{ subtitleTemplate: { id: 't' }, subtitleSettings: null, bgmSource: 'server', bgmFile: ' http://h/a.mp3 ', bgmVolume: 45.6, originalVolume: 80 },
        { addBgm: true, bgmFile: 'http://h/a.mp3', bgmVolume: 46, originalVolume: 80 }],
      [{ subtitleTemplate: null, subtitleSettings: null, bgmSource: 'none', bgmFile: '/m/a.mp3', bgmVolume: 30, originalVolume: 100 }, { addBgm: false, bgmFile: '' }],
      [{ subtitleTemplate: null, subtitleSettings: null, bgmSource: 'local', bgmFile: '  ', bgmVolume: -5, originalVolume: 999 }, { addBgm: false, bgmVolume: 0, originalVolume: ORIGINAL_VOLUME.max }],
      [{ subtitleTemplate: null, subtitleSettings: null, bgmSource: 'local', bgmFile: '/m/a.mp3', bgmVolume: 'loud', originalVolume: NaN },
        { addBgm: true, bgmVolume: BGM_VOLUME.default, originalVolume: ORIGINAL_VOLUME.default }],
    ]
    for (const [choices, expected] of cases) {
      const payload = finalVideoPayload(choices)
      expect(Object.keys(payload).sort()).toEqual(['addBgm', 'bgmFile', 'bgmVolume', 'originalVolume', 'subtitleSettings', 'subtitleTemplate'])
      expect(payload).toMatchObject(expected)
    }
    expect(clampPercent('150', BGM_VOLUME)).toBe(100)
  })

  it('reads stored steps back, with defaults for what a step lacks', () => {
    expect(finalVideoChoicesOf({ outputJson: { addBgm: true, bgmFile: 'https://h/b.mp3', bgmVolume: 300, subtitleTemplate: { id: 'x' } } }))
      .toMatchObject({ bgmSource: 'server', bgmFile: 'https://h/b.mp3', bgmVolume: 100, originalVolume: 100, templateId: 'x' })
    expect(finalVideoChoicesOf({ outputJson: { addBgm: false, bgmFile: '/m/a.mp3' } })).toMatchObject({ bgmSource: 'none', bgmFile: '' })
    expect(finalVideoChoicesOf(null)).toMatchObject({ bgmSource: 'none', templateId: '', subtitleSettings: null })
    expect(videoEditOf({ inputJson: { videoUrl: '/v/a.mp4' }, outputJson: { videoUrl: '/tmp/cut.mp4', mode: 'breath_cut' } }))
      .toEqual({ sourceVideo: 'asset://localhost/v/a.mp4', processedVideo: 'asset://localhost/tmp/cut.mp4', mode: 'breath_cut', removeBreath: true })
    expect(videoEditOf({ outputJson: 'broken' })).toMatchObject({ processedVideo: '', mode: 'basic' })
  })
})

describe('VideoEditor', () => {
  it('wraps a breath cut in task events, hands the cut video on and saves the step', async () => {
    answer((cmd) => {
      if (cmd === 'prepare_oral_pipeline_video') return { videoPath: '/tmp/oral/breath-cut-1.mp4', processed: true, removedSilenceCount: 2, originalDuration: 6, outputDuration: 4 }
      return { success: true }
    })
    const { host, of } = mount(VideoEditor, { videoUrl: 'asset://localhost/v/merged.mp4', workflowId: ' wf-9 ', content: '脚本' })
    await flush()
    ;(host.querySelector('.ve-breath-cut') as HTMLButtonElement).click()
    await flush()
    expect(of('task-start')[0][0]).toMatchObject({ step: '03_video_edit', title: '03 视频编辑' })
    expect(callsOf('prepare_oral_pipeline_video')[0].args).toMatchObject({ videoPath: '/v/merged.mp4', options: { removeBreath: true, minSilenceSeconds: 0.8 } })
    expect(of('processed-video')).toEqual([['asset://localhost/tmp/oral/breath-cut-1.mp4', 'breath_cut']])
    expect(of('task-failed')).toEqual([])
    const save = callsOf('save_video_edit_history_local')[0].args as any
    expect(save.pageType).toBe('voice_agent')
    expect(save.input).toMatchObject({ workflowId: 'wf-9', sourceUrl: 'asset://localhost/v/merged.mp4', outputJson: { videoUrl: '/tmp/oral/breath-cut-1.mp4', mode: 'breath_cut', removedSilenceCount: 2 } })
  })

  it('reports a failed cut as task-failed and hands nothing on; a plain pass goes on as basic', async () => {
    answer((cmd) => (cmd === 'prepare_oral_pipeline_video' ? Promise.reject('视频文件不存在：/v/gone.mp4') : { success: true }))
    const { host, of } = mount(VideoEditor, { defaultVideoUrl: '/v/gone.mp4' })
    await flush()
    ;(host.querySelector('.ve-breath-cut') as HTMLButtonElement).click()
    await flush()
    expect(of('task-start')).toHaveLength(1)
    expect(of('task-failed')[0][0]).toMatchObject({ step: '03_video_edit', error: '视频文件不存在：/v/gone.mp4' })
    expect(of('processed-video')).toEqual([])
    expect(callsOf('save_video_edit_history_local')).toHaveLength(0)
    expect(toasts).toContainEqual(['error', '视频文件不存在：/v/gone.mp4'])
    ;(host.querySelector('.ve-plain') as HTMLButtonElement).click()
    await flush()
    expect(of('processed-video')).toEqual([['/v/gone.mp4', 'basic']])
  })

  it('restores a stored step silently into the card and the page', async () => {
    const { card, of } = mount(VideoEditor, {})
    await flush()
    await card.value.restoreHistory({ inputJson: { videoUrl: '/v/a.mp4', options: { removeBreath: false } }, outputJson: { videoUrl: '/v/a.mp4', mode: 'basic' } }, true)
    expect(of('processed-video')).toEqual([['asset://localhost/v/a.mp4', 'basic']])
    expect(card.value.options.removeBreath).toBe(false)
    expect(toasts).toEqual([])
  })
})

describe('VideoGenerator', () => {
  const templates = [{ id: 'tpl-a', name: '大字', isSystem: false, config: {} }, { id: 'tpl-b', name: '综艺', isSystem: false, config: {} }]
  const bridge = (cmd: string) => {
    if (cmd === 'load_subtitle_templates') return templates
    if (cmd === 'list_imported_audio_local') return [{ id: 3, title: '我的音乐', filePath: '/m/mine.mp3' }]
    return { success: true }
  }

  it('sends the chosen template, music and volumes and stays busy until reset', async () => {
    answer(bridge)
    const { host, card, of } = mount(VideoGenerator, {
      sourceTitle: '标题', subtitleText: '第一句\n第二句', workflowId: 'wf-1',
      subtitleSettings: { keywordGroups: [{ type: 'focus', label: '重点词', words: '', enabled: true }] }, currentKeywordGroups: [{ type: 'focus', words: '效率' }],
    })
    await flush()
    card.value.bgmSource = 'local'
    await flush()
    expect(card.value.bgmFile).toBe('/m/mine.mp3')
    card.value.bgmVolume = 55
    ;(host.querySelector('.vg-generate') as HTMLButtonElement).click()
    ;(host.querySelector('.vg-generate') as HTMLButtonElement).click()
    await flush()
    const generated = of('generate')
    expect(generated).toHaveLength(1)
    expect(generated[0][0]).toMatchObject({ subtitleTemplate: { id: 'tpl-a' }, addBgm: true, bgmFile: '/m/mine.mp3', bgmVolume: 55, originalVolume: 100 })
    expect((generated[0][0] as any).subtitleSettings.keywordGroups[0].words).toBe('效率')
    expect(callsOf('save_final_video_history_local')[0].args).toMatchObject({ pageType: 'voice_agent', input: { workflowId: 'wf-1', text: '第一句\n第二句', outputJson: { bgmFile: '/m/mine.mp3' } } })
    expect(card.value.generating).toBe(true)
    card.value.resetGenerating()
    expect(card.value.generating).toBe(false)
  })

  it('restores a stored step: template, settings, music and volumes', async () => {
    answer(bridge)
    const { card, of } = mount(VideoGenerator, {})
    await flush()
    await card.value.restoreHistory({
      outputJson: { subtitleTemplate: { id: 'tpl-b', name: '综艺' }, subtitleSettings: { renderMode: 'floating-effect' }, addBgm: true, bgmFile: 'http://127.0.0.1:1/static/bgm/calm.mp3', bgmVolume: 12, originalVolume: 150 },
    }, true)
    await flush()
    expect(card.value).toMatchObject({ templateId: 'tpl-b', bgmSource: 'server', bgmFile: 'http://127.0.0.1:1/static/bgm/calm.mp3', bgmVolume: 12, originalVolume: 150 })
    expect(of('update:subtitle-settings')[0][0]).toEqual({ renderMode: 'floating-effect' })
    expect(toasts).toEqual([])
  })
})

describe('VideoGenerator settings', () => {
  it('opens the subtitle settings on their tab and hands a saved edit on', async () => {
    answer((cmd) => (cmd === 'load_subtitle_templates' ? [{ id: 'tpl-a', name: '大字', config: {} }] : cmd === 'list_imported_audio_local' ? [] : { success: true }))
    const { card, of } = mount(VideoGenerator, { subtitleSettings: { keywordGroups: [{ type: 'focus', label: '重点词', words: '', enabled: true }] } })
    await flush()
    card.value.openTemplateDialog('settings')
    await flush()
    expect(document.querySelector('.el-tabs__item.is-active')?.textContent).toContain('分组')
    ;(document.querySelector('.te-save') as HTMLButtonElement).click()
    await flush()
    expect(callsOf('save_subtitle_settings')[0].args.config).toMatchObject({ keywordGroups: [{ type: 'focus' }] })
    expect(of('update:subtitle-settings')[0][0]).toMatchObject({ keywordGroups: [{ type: 'focus' }] })
    expect(of('update:template').at(-1)?.[0]).toMatchObject({ id: 'tpl-a' })
    expect(toasts).toContainEqual(['success', '字幕设置已保存'])
  })
})

describe('FinalPreviewPanel', () => {
  it('opens the finished-videos folder and says how it went', async () => {
    let fail = false
    answer((cmd) => (cmd === 'open_generated_videos_folder_local' && fail ? Promise.reject('no folder') : 'ok'))
    const { host } = mount(FinalPreviewPanel, { videoUrl: '/out/final.mp4', hasSource: true })
    await flush()
    expect(host.querySelector('h2')?.textContent).toBe('最终视频预览')
    expect(host.querySelector('video')?.getAttribute('src')).toBe('asset://localhost/out/final.mp4')
    ;(host.querySelector('.fpp-open-folder') as HTMLButtonElement).click()
    await flush()
    fail = true
    ;(host.querySelector('.fpp-open-folder') as HTMLButtonElement).click()
    await flush()
    expect(callsOf('open_generated_videos_folder_local').map((call) => call.args)).toEqual([{ input: {} }, { input: {} }])
    expect(toasts).toEqual([['success', '已打开成片文件夹'], ['error', '打开成片文件夹失败']])
  })
})

