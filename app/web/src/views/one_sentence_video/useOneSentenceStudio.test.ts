import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
const boxes = vi.hoisted(() => ({ decline: false }))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => undefined, Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage, ElMessageBox: { confirm: () => (boxes.decline ? Promise.reject('cancel') : Promise.resolve('confirm')) } }
})

import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, localConfigStore } from '@/config/localConfig'
import { useOneSentenceStudio } from './useOneSentenceStudio'
import { buildComposition, orderedTracks, sourceVideoLayer } from '@/one-sentence/composition/builders'

afterEach(() => {
  boxes.decline = false
  resetBridge()
  vi.unstubAllGlobals()
  toasts.length = 0
  localStorage.clear()
})

describe('one-click production', () => {
  it('cancels after the running stage and starts no later one', async () => {
    const studio = useOneSentenceStudio()
    studio.specText.value = '# Video Spec：x\n| 1 | 00:00-00:06 | 开场 | 口播 |'
    let finishVoice!: (value: boolean) => void
    const voiceOver = vi.fn(() => new Promise<boolean>((resolve) => (finishVoice = resolve)))
    const exportVideo = vi.fn(async () => true)
    const running = studio.runProduction({ hasVoice: () => true, voiceOver, exportVideo })
    await Promise.resolve()
    expect(studio.production.stage).toBe('正在生成配音')
    await studio.runProduction({ hasVoice: () => true })
    expect(studio.production.stage).toBe('正在取消')
    finishVoice(true)
    await running
    expect(exportVideo).not.toHaveBeenCalled()
    expect(callsOf('save_one_sentence_vezozevudav_project')).toHaveLength(0)
    expect(studio.production.running).toBe(false)
    expect(toasts).toContain('info:已取消一键生成')
  })
})

describe('online subtitles', () => {
  it('uploads the audio, posts it to the user recogniser and keeps the key out of messages', async () => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = 'cloud_api'
    Object.assign(localConfigStore.modelSettings.asr, { provider: 'dashscope', apiKey: 'sk-user-key-1234', baseUrl: 'http://127.0.0.1:9/api' })
    const posted: { url: string; body: any }[] = []
    vi.stubGlobal('fetch', vi.fn(async (url: string, init?: RequestInit) => {
      posted.push({ url: String(url), body: JSON.parse(String(init?.body ?? '{}')) })
      return new Response(JSON.stringify({ success: false, message: '密钥 sk-user-key-1234 无效' }), { status: 500 })
    }))
    answer((cmd) => {
      if (cmd === 'import_one_sentence_source_video') return { filePath: '/v/a.mp4' }
      if (cmd === 'extract_audio') return { audio_path: '/tmp/a b.mp3', duration: 12 }
      if (cmd === 'upload_client_media_local') return { success: true, signedUrl: 'http://127.0.0.1:9/a.mp3' }
      return null
    })
    const studio = useOneSentenceStudio()
    await studio.useSourceReference('/v/a.mp4')
    await studio.extractSourceSubtitles()
    expect(callsOf('upload_client_media_local')[0].args).toEqual({ filePath: '/tmp/a b.mp3', fileName: 'a b.mp3', mediaType: 'audio' })
    expect(posted[0].url).toMatch(/\/client\/call\/asr$/)
    expect(posted[0].body).toMatchObject({ videoUrl: 'http://127.0.0.1:9/a.mp3', durationSeconds: 12, config: { apiKey: 'sk-user-key-1234', model: 'paraformer-v2', language: 'zh' } })
    expect(toasts).toEqual(['error:「a.mp4」字幕提取失败：密钥 [REDACTED] 无效'])
    expect(studio.extracting.value).toBe(false)
    expect(studio.sourceSubtitles.value).toEqual([])
  })
})

describe('plan writing', () => {
  it('a model failure gives the built-in plan for now, and "重新撰写" asks the model again', async () => {
    Object.assign(localConfigStore, defaultLocalConfig())
    const answers = [
      { status: 400, body: { success: false, message: '模型额度不足' } },
      { status: 200, body: { success: true, result: JSON.stringify({ title: '模型写的方案', shots: [{ task: '开场', voiceover: '模型写的开场白。' }] }) } },
    ]
    const asked: string[] = []
    vi.stubGlobal('fetch', vi.fn(async (url: string) => {
      asked.push(String(url))
      const next = answers.shift()!
      return new Response(JSON.stringify(next.body), { status: next.status })
    }))
    const studio = useOneSentenceStudio()
    studio.sourceSubtitles.value = [{ id: 's1', start: 0, end: 2, text: '早起的三个方法' }] as never
    studio.brief.sentence = '早起的三个方法'
    expect(await studio.writeSpec()).toBe(true)
    expect(toasts).toContain('warning:模型额度不足，已先生成本地方案，可稍后重新撰写')
    expect(studio.specText.value).not.toContain('模型写的方案')
    expect(await studio.writeSpec()).toBe(true)
    expect(asked.filter((url) => url.endsWith('/client/vendor/call/llm'))).toHaveLength(2)
    expect(studio.specText.value).toContain('# Video Spec：模型写的方案')
    // The model's plan is what the same brief is served from afterwards.
    expect(await studio.writeSpec()).toBe(true)
    expect(asked).toHaveLength(2)
  })
})

describe('the composition to edit', () => {
  it('starts without a plan as the source video alone, and from the spec once there is one', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    const studio = useOneSentenceStudio()
    Object.assign(studio.source, { path: '/data/source-videos/talk.mp4', name: 'talk.mp4', duration: 9 })
    studio.brief.sentence = '  '
    const manual = studio.compositionToEdit()
    expect(manual).toMatchObject({ id: 'manual_composition_1700000000000', title: '素材预览', duration: 45, shots: [], canvas: { background: 'transparent', width: 1920 } })
    expect(manual.timelineLayers.map((layer) => [layer.id, layer.start, layer.end])).toEqual([['timeline_source_video', 0, 9]])
    studio.brief.sentence = ' 讲讲效率工具 '
    studio.voiceOver.duration = 12
    expect(studio.compositionToEdit()).toMatchObject({ title: '讲讲效率工具', duration: 12 })

    studio.specText.value = '# Video Spec：效率\n| 1 | 00:00-00:06 | 开场 | 口播 |'
    const planned = studio.compositionToEdit()
    expect(planned.id).toBe('composition_1700000000000')
    expect(planned.shots.length).toBeGreaterThan(0)
    // An open composition is the one edited, whatever else there is.
    studio.composition.value = manual
    expect(studio.compositionToEdit()).toBe(manual)
    vi.restoreAllMocks()
  })
})

describe('digital-human history', () => {
  it('restores a local video as the imported source and a remote one as it is', async () => {
    answer((cmd) => (cmd === 'import_one_sentence_source_video' ? { filePath: '/data/source-videos/dh.mp4' } : null))
    const studio = useOneSentenceStudio()
    studio.brief.videoType = 'subtitle_talking'
    await studio.restoreDigitalHuman({ id: '1', prompt: '口播', filePath: '/v/dh.mp4', fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
    expect(studio.brief.videoType).toBe('card_talking')
    expect(studio.source.path).toBe('/data/source-videos/dh.mp4')
    expect(toasts).toContain('success:已恢复数字人口播视频，可继续生成包装或导出')
    await studio.restoreDigitalHuman({ id: '2', prompt: '', filePath: 'https://x/dh.mp4', fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
    expect(studio.source.path).toBe('https://x/dh.mp4')
    expect(callsOf('import_one_sentence_source_video')).toHaveLength(1)
    expect(toasts).toContain('success:已恢复云端口播预览；导出合成需要本地视频文件')
    await studio.openDigitalHumanFolder({ id: '2', prompt: '', filePath: 'https://x/dh.mp4', fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
    expect(callsOf('open_generated_oral_video_history_folder_local')[0].args).toEqual({ input: {} })
  })
})

describe('digital-human folders', () => {
  const entry = (filePath: string) => ({ id: 'e', prompt: '', filePath, fileUrl: '', duration: 3, avatarName: '', createdAt: '' })
  const opened = () => calls.filter((call) => call.cmd !== 'plugin:dialog|open').map((call) => [call.cmd, call.args])

  it('shows the video in its folder, falls back to the shell, then says why it could not', async () => {
    // What fails, by command; every opening is then followed by its message.
    const cases: [filePath: string, currentVideo: string, failing: string[], expected: string, commands: [string, unknown][]][] = [
      ['/v/dh.mp4', '', [], 'success:已定位到数字人视频文件', [['reveal_path_in_folder_local', { path: '/v/dh.mp4' }]]],
      ['/v/dh.mp4', '', ['reveal_path_in_folder_local'], 'success:已打开数字人视频所在文件夹',
        [['reveal_path_in_folder_local', { path: '/v/dh.mp4' }], ['plugin:opener|reveal_item_in_dir', { paths: ['/v/dh.mp4'] }]]],
      ['/v/dh.mp4', '', ['reveal_path_in_folder_local', 'plugin:opener|reveal_item_in_dir'], 'error:打开文件夹失败，当前记录可能只有远程视频地址',
        [['reveal_path_in_folder_local', { path: '/v/dh.mp4' }], ['plugin:opener|reveal_item_in_dir', { paths: ['/v/dh.mp4'] }]]],
      // A remote entry shows the current digital-human video when that one is a file.
      ['https://x/dh.mp4', '/v/now.mp4', [], 'success:已定位到数字人视频文件', [['reveal_path_in_folder_local', { path: '/v/now.mp4' }]]],
      ['https://x/dh.mp4', 'https://x/now.mp4', [], 'success:已打开数字人口播历史文件夹', [['open_generated_oral_video_history_folder_local', { input: {} }]]],
      ['https://x/dh.mp4', '', ['open_generated_oral_video_history_folder_local'], 'error:打开文件夹失败，当前记录可能只有远程视频地址',
        [['open_generated_oral_video_history_folder_local', { input: {} }]]],
    ]
    for (const [filePath, currentVideo, failing, expected, commands] of cases) {
      resetBridge()
      toasts.length = 0
      answer((cmd) => (failing.includes(cmd) ? Promise.reject(new Error('no file manager')) : null))
      const studio = useOneSentenceStudio()
      studio.digitalHuman.video.path = currentVideo
      await studio.openDigitalHumanFolder(entry(filePath))
      expect([toasts, opened()], JSON.stringify([filePath, currentVideo, failing])).toEqual([[expected], commands])
    }
  })

  it('opens the history folder of talking-head videos and says when it cannot', async () => {
    const studio = useOneSentenceStudio()
    await studio.openOralVideoHistoryFolder()
    answer(() => Promise.reject(new Error('no folder')))
    await studio.openOralVideoHistoryFolder()
    expect(callsOf('open_generated_oral_video_history_folder_local').map((call) => call.args)).toEqual([{ input: {} }, { input: {} }])
    expect(toasts).toEqual(['success:已打开历史口播视频文件夹', 'error:打开历史口播视频文件夹失败'])
  })
})

describe('subtitles of the selected timeline video', () => {
  function studioWithTimeline(selected: string[]) {
    const studio = useOneSentenceStudio()
    Object.assign(studio.source, { path: '/data/source-videos/talk.mp4', name: 'talk.mp4', duration: 9 })
    const built = buildComposition({ templateId: 'tech_hud_data_explainer', aspectRatio: '16:9', id: 'c', title: 't', duration: 9, shots: [] })
    built.assets.push({ id: 'asset_clip', type: 'video', name: '片段', src: 'asset://localhost/clip.mp4', sourcePath: '/v/clip.mp4', role: 'media' })
    built.timelineLayers = [
      sourceVideoLayer(built, 9),
      { id: 'clip', type: 'video', name: '片段', assetId: 'asset_clip', trackId: 'aux_visual_track_1', start: 2, end: 6, rect: { x: 0, y: 0, width: 10, height: 10 }, style: {} },
      { id: 'title', type: 'text', trackId: 'text_timeline_track_1', start: 0, end: 3, rect: { x: 0, y: 0, width: 10, height: 10 }, style: {} },
    ]
    studio.composition.value = built
    studio.editor.selectedLayerIds.value = selected
    studio.sourceSubtitles.value = [{ start: 0, end: 1, text: '原字幕' }]
    return studio
  }
  const timed = { success: true, text: '第一句。第二句。', segments: [{ start: 0.5, end: 1.5, text: '第一句。' }, { start: 1.6, end: 3, text: '第二句。' }] }

  it.each([
    ['nothing selected', [], 'local', timed, 'warning:请先在时间轴上选中一支视频素材，再点击智能识别字幕'],
    ['a text layer', ['title'], 'local', timed, 'warning:请先在时间轴上选中一支视频素材，再点击智能识别字幕'],
    ['a clip without timed lines', ['clip'], 'local', { success: true, text: '只有文字', segments: [] }, 'warning:已识别完成，但没有带时间戳的文字，无法生成字幕轨'],
    ['a failing extractor', ['clip'], 'local', new Error('读不到音轨'), 'error:「片段」字幕提取失败：读不到音轨'],
    ['an unsuccessful result', ['clip'], 'local', { success: false, error: '识别失败' }, 'error:「片段」识别失败'],
    ['a declined online run', ['clip'], 'vendor_cloud', timed, 'info:已取消字幕提取'],
  ])('answers %s with one message and changes nothing', async (_, selected, mode, reply, message) => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = mode
    boxes.decline = mode !== 'local'
    answer((cmd) => {
      if (cmd !== 'extract_text_from_video') return null
      if (reply instanceof Error) throw reply
      return reply
    })
    const studio = studioWithTimeline(selected as string[])
    const before = studio.composition.value
    await studio.extractSelectedVideoSubtitles()
    expect(toasts).toEqual([message])
    expect(studio.composition.value).toBe(before)
    expect(studio.extracting.value).toBe(false)
    expect(studio.extractionKind.value).toBe('')
    expect(callsOf('extract_audio')).toHaveLength(0)
  })

  it.each([
    ['clip', '/v/clip.mp4', '片段', [2.5, 3.6], ['text_timeline_track_1', 'text_timeline_track_2', 'aux_visual_track_1', 'main_visual_track']],
    ['timeline_source_video', '/data/source-videos/talk.mp4', '主视频', [0.5, 1.6], ['text_timeline_track_1', 'aux_visual_track_1', 'text_timeline_track_2', 'main_visual_track']],
  ])('puts the lines of %s on a new text track above it', async (layerId, path, name, starts, order) => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = 'local'
    answer((cmd) => (cmd === 'extract_text_from_video' ? timed : null))
    const studio = studioWithTimeline([layerId])
    const commits: string[] = []
    studio.editor.onCommit((_next, _previous, options) => commits.push(String(options.reason)))
    await studio.extractSelectedVideoSubtitles()
    expect(callsOf('extract_text_from_video')[0].args).toMatchObject({ videoPath: path, preferAudio: true })
    expect(toasts).toEqual([`success:已识别「${name}」共 2 段字幕，并新建文字轨`])
    const composition = studio.composition.value!
    const added = composition.timelineLayers.filter((layer) => layer.trackId === 'text_timeline_track_2')
    expect(added.map((layer) => [layer.start, layer.content])).toEqual([[starts[0], '第一句。'], [starts[1], '第二句。']])
    expect(orderedTracks(composition)).toEqual(order)
    expect(commits).toEqual(['subtitle-track'])
    expect(studio.editor.selectedLayerIds.value).toEqual([added[0].id])
    expect(studio.editor.currentTime.value).toBe(starts[0])
    // The source subtitles are the source video's own; this run leaves them.
    expect(studio.sourceSubtitles.value).toEqual([{ start: 0, end: 1, text: '原字幕' }])
  })

  it('extracts the source subtitles of every video on the timeline, each placed at its layer', async () => {
    Object.assign(localConfigStore, defaultLocalConfig())
    localConfigStore.modelSettings.asr.sourceMode = 'local'
    answer((cmd, args: any) => (cmd === 'extract_text_from_video' ? { success: true, text: args.videoPath, segments: [{ start: 0.5, end: 1.5, text: args.videoPath.slice(-8) }] } : null))
    const studio = studioWithTimeline([])
    await studio.extractSourceSubtitles()
    expect(callsOf('extract_text_from_video').map((call) => (call.args as any).videoPath)).toEqual(['/data/source-videos/talk.mp4', '/v/clip.mp4'])
    expect(studio.sourceSubtitles.value).toEqual([{ start: 0.5, end: 1.5, text: 'talk.mp4' }, { start: 2.5, end: 3.5, text: 'clip.mp4' }])
    expect(studio.brief.sentence).toBe('/data/source-videos/talk.mp4\n/v/clip.mp4')
    expect(toasts).toEqual(['success:已提取 2 个视频共 2 段字幕'])
  })
})
