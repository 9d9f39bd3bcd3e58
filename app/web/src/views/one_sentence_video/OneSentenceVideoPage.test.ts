import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  const ElMessageBox = { confirm: () => Promise.resolve('confirm') }
  return { ...actual, ElMessage, ElMessageBox }
})

import { createApp, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, localConfigStore } from '@/config/localConfig'
import OneSentenceVideoPage from './OneSentenceVideoPage.vue'
import { forgetKeptStudioWork } from './useOneSentenceStudio'
import { PLAN_HISTORY_KEY } from './pageStorage'
import { until } from '@/testing/until'

const settle = async (rounds = 12) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}
const waitFor = async (check: () => boolean) => {
  await until(check)
  await settle()
}

function mount(props: Record<string, unknown> = {}) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(OneSentenceVideoPage, props).use(ElementPlus)
  app.mount(host)
  return { host, app, click: (css: string) => (host.querySelector(css) as HTMLElement).click(), text: (css: string) => host.querySelector(css)?.textContent?.trim() ?? '' }
}

afterEach(() => {
  resetBridge()
  vi.unstubAllGlobals()
  forgetKeptStudioWork()
  document.body.innerHTML = ''
  toasts.length = 0
  localStorage.clear()
})

describe('OneSentenceVideoPage', () => {
  it('imports a video, extracts subtitles, writes the local spec after a model failure and saves the preview', async () => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = 'local'
    localConfigStore.modelSettings.llm.sourceMode = 'vendor_cloud'
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (String(url).endsWith('/bgm') ? new Response(JSON.stringify({ success: true, data: [] })) : new Response('busy', { status: 400 }))))
    answer((cmd) => {
      if (cmd === 'plugin:dialog|open') return '/talks/讲解.mp4'
      if (cmd === 'import_one_sentence_source_video') return { success: true, filePath: '/data/source-videos/a.mp4', videoUrl: '/data/source-videos/a.mp4' }
      if (cmd === 'extract_text_from_video') return { success: true, text: '大家好。今天讲效率', segments: [[0, 1.5, '大家好。'], [1.6, 3, '今天讲效率']] }
      if (cmd === 'save_one_sentence_vezozevudav_project') return { success: true, projectDir: '/p', indexPath: '/p/index.html', previewHtml: '<html><body>saved page</body></html>' }
      return null
    })
    const page = mount()
    await settle()
    expect(page.text('.os-subtitle-status')).toBe('等待视频')
    expect((page.host.querySelector('.os-write-spec') as HTMLButtonElement).disabled).toBe(true)

    page.click('.os-pick-video')
    await waitFor(() => page.text('.os-source-name') === '讲解.mp4')
    expect(callsOf('import_one_sentence_source_video')[0].args).toEqual({ sourceVideoPath: '/talks/讲解.mp4' })
    expect(page.text('.os-subtitle-status')).toBe('可提取')

    page.click('.os-extract')
    await waitFor(() => page.text('.os-subtitle-status') === '字幕 2 段')
    expect(callsOf('extract_text_from_video')[0].args).toMatchObject({ videoPath: '/data/source-videos/a.mp4', preferAudio: true, audioThresholdMb: 200 })
    expect(toasts).toContain('success:已提取字幕 2 段')
    expect((page.host.querySelector('.os-sentence textarea') as HTMLTextAreaElement).value).toBe('大家好。今天讲效率')

    page.click('.os-write-spec')
    await waitFor(() => toasts.includes('success:文案方案已生成'))
    expect(toasts.some((toast) => toast.startsWith('warning:') && toast.endsWith('，已先生成本地方案，可稍后重新撰写'))).toBe(true)
    const history = JSON.parse(localStorage.getItem(PLAN_HISTORY_KEY) ?? '[]')
    expect(history).toHaveLength(1)
    expect(history[0].specText).toContain('# Video Spec')

    page.click('.os-preview-button')
    await waitFor(() => !!page.host.querySelector('.os-preview-frame'))
    const saved = callsOf('save_one_sentence_vezozevudav_project')[0].args as Record<string, string>
    expect(saved.htmlSource).toContain('composition-shot')
    const composition = JSON.parse(saved.compositionJson)
    expect(composition.schema).toBe('one-sentence-video-composition')
    expect(composition.timelineLayers[0].id).toBe('timeline_source_video')
    const frame = page.host.querySelector('.os-preview-frame')!
    expect(frame.getAttribute('src')).toContain('/p/index.html')
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts')
    expect(toasts).toContain('success:动态预览已生成')
    page.app.unmount()
  })

  it('finds the brief and its length as they were after the view was left and opened again', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ success: true, data: [] }))))
    let page = mount()
    await settle()
    const sentence = page.host.querySelector('.os-sentence textarea') as HTMLTextAreaElement
    sentence.value = '三个习惯让你每天多出一小时'
    sentence.dispatchEvent(new Event('input'))
    ;[...page.host.querySelectorAll<HTMLElement>('.os-lengths .el-radio-button')].find((button) => button.textContent?.trim() === '120s')!.click()
    await settle()
    const chosen = () => page.host.querySelector('.os-lengths .el-radio-button.is-active')?.textContent?.trim()
    expect(chosen()).toBe('120s')
    page.app.unmount()
    page.host.remove()
    page = mount()
    await settle()
    expect((page.host.querySelector('.os-sentence textarea') as HTMLTextAreaElement).value).toBe('三个习惯让你每天多出一小时')
    expect(chosen()).toBe('120s')
    // The studio modes of the same page share the work: the template studio and back keep it too.
    page.app.unmount()
    page = mount({ initialMode: 'templateStudio' })
    await settle()
    page.click('.os-back-workflow')
    await settle()
    expect((page.host.querySelector('.os-sentence textarea') as HTMLTextAreaElement).value).toBe('三个习惯让你每天多出一小时')
  })

  it('follows its mode and leads back to the workflow', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')))
    const page = mount({ initialMode: 'templateStudio' })
    await settle()
    expect(page.host.querySelector('.one-sentence-page')?.getAttribute('data-mode')).toBe('templateStudio')
    page.click('.os-back-workflow')
    await settle()
    expect(page.host.querySelector('.one-sentence-page')?.getAttribute('data-mode')).toBe('workflow')
    expect(page.text('.os-topbar h1')).toBe('口播包装')
    page.app.unmount()
  })

  it('asks for a voice before one-click production and restores a stored plan', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')))
    localStorage.setItem(PLAN_HISTORY_KEY, JSON.stringify([{ id: '1-ab', prompt: '历史句子', duration: 60, specText: '# Video Spec：历史\n| 1 | 00:00-00:06 | 开场 | 口播 |' }]))
    const page = mount()
    await settle()
    page.click('.os-production')
    await settle()
    expect(toasts).toContain('warning:请先选择音色')
    page.click('.os-history-restore')
    await settle()
    expect((page.host.querySelector('.os-sentence textarea') as HTMLTextAreaElement).value).toBe('历史句子')
    expect(page.host.querySelectorAll('.os-shots li')).toHaveLength(1)
    page.app.unmount()
  })

  it('exports from the dialog into the chosen folder and records the video in the plan history', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')))
    localStorage.setItem(PLAN_HISTORY_KEY, JSON.stringify([{ id: '1-ab', prompt: '历史句子', duration: 6, specText: '# Video Spec：历史\n| 1 | 00:00-00:06 | 开场 | 口播 |' }]))
    answer((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return (args as { options: { directory?: boolean } }).options.directory ? '/exports' : null
      if (cmd === 'plugin:fs|exists') return false
      if (cmd === 'task_create') return { id: 'task-1' }
      if (cmd === 'save_one_sentence_vezozevudav_project') return { success: true, projectDir: '/p', indexPath: '/p/index.html' }
      if (cmd === 'render_one_sentence_vezozevudav_project') return { filePath: '/p/render.mp4' }
      if (cmd === 'overlay_one_sentence_native_text_layers') return { success: true }
      return null
    })
    const page = mount()
    await settle()
    page.click('.os-history-restore')
    page.click('.os-export')
    await waitFor(() => ((document.querySelector('input[data-test="export-path"]') as HTMLInputElement | null)?.value ?? '') !== '')
    const exportPath = (document.querySelector('input[data-test="export-path"]') as HTMLInputElement).value
    expect(exportPath).toMatch(/^\/exports\/\d{8}-\d{6}\.mp4$/)
    expect(toasts).toContain('success:已设置导出文件夹')
    ;(document.querySelector('[data-test="export-start"]') as HTMLElement).click()
    await waitFor(() => toasts.some((toast) => toast.startsWith('success:MP4 视频已导出')))
    const render = callsOf('render_one_sentence_vezozevudav_project')[0].args as Record<string, unknown>
    expect(render).toMatchObject({ projectDir: '/p', taskId: 'task-1', addBgm: false })
    expect(String(render.outputPath)).toMatch(/^\/exports\//)
    expect(callsOf('task_update_status').at(-1)?.args).toMatchObject({ input: { taskId: 'task-1', status: 'success' } })
    // The render's step file is gone before the export is announced as finished.
    expect(callsOf('cleanup_one_sentence_export_temp_files')[0].args).toMatchObject({ workFiles: expect.arrayContaining([render.outputPath]) })
    const history = JSON.parse(localStorage.getItem(PLAN_HISTORY_KEY) ?? '[]')
    // The render goes beside the export, whose path only the last step writes and the history records.
    expect(history[0].renderedVideoPath).toBe(exportPath)
    expect(history[0].exportedAt).not.toBe('')
    expect(document.querySelector('.one-sentence-export-dialog .el-progress')).not.toBeNull()
    page.app.unmount()
  })

  it('clears the render caches from the top bar', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')))
    const page = mount()
    await settle()
    page.click('.os-clear-caches')
    await settle()
    expect(toasts).toContain('success:渲染缓存已清理：合成缓存 0 项，花字缩略图 0 项剩余，渲染资源 0 项剩余')
    page.app.unmount()
  })

  it('loads a plan history entry subtitles from the subtitle history and asks for a timeline video first', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')))
    localStorage.setItem(PLAN_HISTORY_KEY, JSON.stringify([
      { id: '2-cd', prompt: '有字幕', subtitleTimeline: [{ start: 0, end: 1.5, text: '历史第一句' }] },
      { id: '1-ab', prompt: '无字幕' },
    ]))
    const page = mount()
    await settle()
    const [withLines, without] = [...page.host.querySelectorAll('.os-history-subtitles')] as HTMLElement[]
    without.click()
    await settle()
    expect(toasts).toEqual(['info:该历史文案没有字幕记录'])
    expect(document.querySelector('.subtitle-history-dialog')).toBeNull()
    withLines.click()
    await settle()
    ;(document.querySelector('.subtitle-history-dialog .history-use') as HTMLElement).click()
    await settle()
    expect(toasts).toContain('success:已载入历史字幕')
    expect(document.querySelector('.subtitle-history-dialog')).toBeNull()
    expect(page.text('.os-timeline-line')).toContain('历史第一句')

    expect(page.text('.os-extract-selected')).toBe('智能识别字幕')
    page.click('.os-extract-selected')
    await settle()
    expect(toasts.at(-1)).toBe('warning:请先在时间轴上选中一支视频素材，再点击智能识别字幕')
    page.app.unmount()
  })
})
