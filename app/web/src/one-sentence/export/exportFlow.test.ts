import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
const overlay = vi.hoisted(() => ({ result: { enabled: false, exportRenderPath: 'none' } as Record<string, unknown>, streams: false }))
vi.mock('./pixiOverlayExport', () => ({
  exportPixiOverlay: vi.fn(async () => overlay.result),
  pixiLayers: (composition: { timelineLayers?: { textRenderMode?: string }[] }) => (composition.timelineLayers ?? []).filter((layer) => layer.textRenderMode === 'pixi'),
  // A stream for the render's own encode: the render gets its id, and its file is the overlay's result.
  openPixiOverlayStream: vi.fn(async () =>
    overlay.streams
      ? {
          alongside: (render: (id: string) => Promise<unknown>) => render('stream-1'),
          result: (filePath: string) => ({ enabled: true, frameCount: 12, fps: 12, filePath, exportRenderPath: 'pixi-render-stream' }),
          dispose: () => undefined,
        }
      : null,
  ),
}))
const bridge = vi.hoisted(() => ({ failure: '' }))
vi.mock('./nativeRasterBridge', () => ({
  registerNativeRasterBridge: vi.fn(async () => null),
  // The saved project carries the studio text's rasters; a failed rasterisation is the save's failure.
  compositionJsonWithRasterBridge: vi.fn(async (_consumer: string, composition: Record<string, unknown>) => {
    if (bridge.failure) throw new Error(bridge.failure)
    return JSON.stringify({ ...composition, nativeRasterBridge: { assets: [] } }, null, 2)
  }),
}))

import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import {
  allSoundEvents,
  cancelOneSentenceExport,
  collectExportMediaAudioSources,
  estimatedSizeText,
  EXPORT_PRESETS,
  exportDuration,
  exportFileName,
  exportOneSentenceVideo,
  fitExportSize,
  onExportProgress,
  presetAvailable,
  progressFromEvent,
  recommendedCardEffect,
  renderStallText,
  type ExportContext,
} from './exportFlow'

const settings = { width: 1920, height: 1080, frameRate: 30, codec: 'h264', ffmpegPreset: 'fast', crf: 23, pixelFormat: 'yuv420p', outputPath: '/out/v.mp4' }

function context(layers: Record<string, unknown>[] = [], extra: Partial<ExportContext> = {}) {
  const log: string[] = []
  const bars: number[] = []
  const ctx: ExportContext = {
    composition: () => ({ canvas: { width: 1080, height: 1920 }, duration: 6, timelineLayers: layers as never }),
    checks: () => [],
    specText: () => '# spec',
    sourceVideoPath: () => '/src.mp4',
    sceneHtml: () => '<html></html>',
    dynamicEffectsPreview: () => true,
    mediaLayers: () => [],
    componentLayers: () => [],
    music: async () => ({ file: null, volume: 30, originalVolume: 100 }),
    voiceAudioFile: () => null,
    soundEvents: () => [],
    mediaAudioSources: () => [],
    progress: (percent) => bars.push(percent),
    toast: (kind, message) => log.push(`${kind}: ${message}`),
    completed: () => log.push('completed'),
    failed: (message) => log.push(`failed: ${message}`),
    ...extra,
  }
  return { ctx, log, bars }
}

let renderFailures: string[] = []
beforeEach(() => {
  resetBridge()
  renderFailures = []
  bridge.failure = ''
  overlay.result = { enabled: false, exportRenderPath: 'none' }
  overlay.streams = false
  answer((cmd) => {
    if (cmd === 'task_create') return { id: 'task-1' }
    if (cmd === 'save_one_sentence_vezozevudav_project') return { projectDir: '/p' }
    if (cmd === 'render_one_sentence_vezozevudav_project') {
      const failure = renderFailures.shift()
      return failure ? Promise.reject(new Error(failure)) : { success: true, filePath: '/out/rendered.mp4' }
    }
    if (cmd === 'overlay_one_sentence_native_text_layers') return { success: true }
    return null
  })
})

describe('export settings', () => {
  it('fits the canvas into the preset box turned to the canvas, with even sides', () => {
    // A portrait canvas keeps the preset's short side as its width: 9:16 at 1080p is 1080 x 1920.
    expect(fitExportSize({ width: 1080, height: 1920 }, { width: 1920, height: 1080 })).toEqual({ width: 1080, height: 1920 })
    expect(fitExportSize({ width: 1080, height: 1920 }, { width: 1280, height: 720 })).toEqual({ width: 720, height: 1280 })
    expect(fitExportSize({ width: 900, height: 1200 }, { width: 1920, height: 1080 })).toEqual({ width: 1080, height: 1440 })
    expect(fitExportSize({ width: 1080, height: 1080 }, { width: 1920, height: 1080 })).toEqual({ width: 1080, height: 1080 })
    expect(fitExportSize({ width: 2000, height: 1000 }, { width: 1920, height: 1080 })).toEqual({ width: 1920, height: 960 })
    expect(fitExportSize({ width: 1000, height: 999 }, { width: 1280, height: 720 })).toEqual({ width: 722, height: 720 })
  })

  it('offers only the presets the H.264 chain can write and estimates the size', () => {
    expect(EXPORT_PRESETS.filter(presetAvailable).map((preset) => preset.id)).toEqual(['720p-fast', '1080p-fast', '1080p-quality'])
    expect(estimatedSizeText(60, 8)).toBe('~57 MB')
    expect(estimatedSizeText(600, 30)).toBe('~2.1 GB')
  })

  it('names the output file and avoids taken names', async () => {
    const taken = new Set(['C:\\Videos\\20260102-030405.mp4', 'C:\\Videos\\20260102-030405 副本.mp4'])
    const date = new Date(2026, 0, 2, 3, 4, 5)
    expect(await exportFileName('C:\\Videos\\', async (path) => taken.has(path), date)).toBe('C:\\Videos\\20260102-030405 副本 2.mp4')
    expect(await exportFileName('/home/u/out/', async () => false, date)).toBe('/home/u/out/20260102-030405.mp4')
  })
})

describe('progress', () => {
  it.each([
    [{ stage: 'html-render', frame: 0, totalFrames: 100 }, 10, '正在导出画面（第 0/100 帧）...'],
    [{ stage: 'html-render', frame: 100, totalFrames: 100, rendered: 40, reused: 60 }, 45, '正在导出画面（第 100/100 帧，截图 40 帧 / 复用 60 帧）...'],
    [{ stage: 'media-overlay', percent: 50 }, 52, '正在导出画面...'],
    [{ stage: 'native-text-overlay', percent: 140, frame: 9, totalFrames: 3 }, 95, '正在导出画面（第 3/3 帧）...'],
    [{ stage: 'other', percent: 30 }, 30, '正在导出画面...'],
  ])('%j', (event, percent, text) => {
    expect(progressFromEvent(event)).toEqual({ percent, text })
  })
})

describe('sound and media audio', () => {
  it('plays a card sound with offset -0.15 at a shot start of 0 at time 0', () => {
    const events = allSoundEvents([{ id: 's1', start: 0, title: '开场钩子', cardSound: { enabled: true, effect: 'impact' } }, { id: 's2', start: 3 }], [], 6)
    expect(events).toEqual([expect.objectContaining({ id: 'card-sfx-s1', time: 0, offset: -0.15, volume: 35, filePath: 'resources\\sound-effects\\impact.wav', duration: 0.46 })])
    expect(recommendedCardEffect({ id: 'x', templateId: 'proof-card' })).toBe('ding')
  })

  it('clamps manual events and zeroes a bad volume', () => {
    const manual = [{ id: 'manual-sfx-1-abcd', targetId: 'manual', targetType: 'manual' as const, trigger: 'enter' as const, time: 9, offset: 0, soundId: 'pop', volume: -3, intensity: 'standard', sourceType: 'system', duration: 0.5 }]
    expect(allSoundEvents([], manual, 6)[0]).toMatchObject({ time: 6, volume: 0 })
  })

  it('takes the audio of visible linked video layers other than the source', () => {
    const composition = {
      assets: [{ id: 'a', sourcePath: ' /clip.mp4 ' }, { id: 'b', src: '' }],
      timelineLayers: [
        { id: 'v1', type: 'video', assetId: 'a', start: -1, end: 2.12345, trackId: 't1' },
        { id: 'src', type: 'video', assetId: 'a', start: 0, end: 5 },
        { id: 'mute', type: 'video', assetId: 'a', audioLinked: false },
        { id: 'nopath', type: 'avatar_pip', assetId: 'b' },
      ],
    }
    expect(collectExportMediaAudioSources(composition as never, { sourceLayerId: 'src' })).toEqual([{ filePath: '/clip.mp4', start: 0, duration: 2.123, volume: 100 }])
    expect(exportDuration({ sourceEnd: 3, layers: [{ end: 4 }], sounds: [{ time: 4.5, duration: 0.01 } as never] })).toBe(4.6)
  })
})

describe('exportOneSentenceVideo', () => {
  it('ends after the render for a composition without visual layers', async () => {
    const { ctx, log } = context([{ id: 'a', type: 'audio' }])
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(true)
    expect(calls.map((call) => call.cmd)).toEqual(['task_create', 'task_update_status', 'save_one_sentence_vezozevudav_project', 'render_one_sentence_vezozevudav_project', 'task_update_status', 'cleanup_one_sentence_export_temp_files'])
    expect(log).toContain('success: MP4 视频已导出（成片时长 6.0s）')
    // Nothing is drawn over the render: it writes the output itself.
    expect(callsOf('render_one_sentence_vezozevudav_project')[0].args.outputPath).toBe('/out/v.mp4')
    expect(callsOf('task_update_status').map((call) => (call.args.input as { status: string }).status)).toEqual(['running', 'success'])
  })

  it('refuses a second export while one runs', async () => {
    const { ctx } = context()
    const first = exportOneSentenceVideo(ctx, '/out/v.mp4', settings)
    expect(await exportOneSentenceVideo(ctx, '/out/w.mp4', settings)).toBe(false)
    await first
  })

  const STALL = 'Preview HTML render stalled at shot 2, frame 301: frame 301 did not finish within 30 s'
  const STALL_TEXT = 'HTML 动效渲染在第 2 个镜头第 301 帧停住（frame 301 did not finish within 30 s），重试后仍未完成'
  it.each([
    ['a stall retried successfully', ['Timeout waiting for frame'], true, undefined, [true, true], true],
    ['a second stall fails the export when the source-only export is declined', [STALL, STALL], true, false, [true, true], false],
    ['a second stall fails the export when nothing can ask', [STALL, STALL], true, undefined, [true, true], false],
    ['a second stall exports the source video alone when the user chooses it', [STALL, STALL], true, true, [true, true, false], true],
    ['a different second failure is not offered the source video', [STALL, 'disk full'], true, true, [true, true], false],
    ['another failure is not retried', ['disk full'], true, true, [true], false],
    ['nothing is retried without the scene render', ['render stalled'], false, true, [false], false],
  ])('%s', async (_name, failures, dynamic, choice, htmlFlags, ok) => {
    renderFailures = [...failures]
    const asked: string[] = []
    const confirm = choice === undefined ? {} : { confirmSourceOnly: async (reason: string) => (asked.push(reason), choice) }
    const { ctx, log } = context([], { dynamicEffectsPreview: () => dynamic, ...confirm })
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(ok)
    expect(callsOf('render_one_sentence_vezozevudav_project').map((call) => call.args.htmlRenderEnabled)).toEqual(htmlFlags)
    const stalledTwice = failures.length === 2 && failures[1] === STALL
    expect(asked).toEqual(stalledTwice && choice !== undefined ? [STALL_TEXT] : [])
    if (stalledTwice) {
      expect(log[0]).toBe('warning: HTML 动效渲染中断，正在重试一次…（HTML 动效渲染在第 2 个镜头第 301 帧停住（frame 301 did not finish within 30 s））')
      expect(log).not.toContain('warning: HTML 动效渲染失败，已自动改用源视频导出（本次成片不含 HTML 动效）')
    }
    if (stalledTwice && !ok) {
      expect(log).toContain(`failed: ${STALL_TEXT}`)
      expect(log).toContain(`error: 导出失败：${STALL_TEXT}`)
      expect(callsOf('task_update_status').map((call) => call.args.input).at(-1)).toEqual({ taskId: 'task-1', status: 'failed', statusMsg: STALL_TEXT })
    }
    if (stalledTwice && ok) expect(log).toContain('warning: 已按你的选择仅导出源视频（本次成片不含 HTML 动效）')
  })

  it('names the stalled shot and frame, or the frame alone', () => {
    expect(renderStallText('Preview HTML render stopped at frame 12: Preview HTML render timed out after 900 secs')).toBe(
      'HTML 动效渲染在第 12 帧停住（Preview HTML render timed out after 900 secs）',
    )
    expect(renderStallText('Preview HTML render failed: Export render stalled: no progress output for 120 secs')).toBe(
      'HTML 动效渲染停住：Preview HTML render failed: Export render stalled: no progress output for 120 secs',
    )
  })

  it('shows a canceled export as canceled, also from the back end message, with no failure toast', async () => {
    renderFailures = ['Task canceled']
    const { ctx, log } = context()
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(false)
    expect(log).toEqual(['failed: 已取消导出', 'info: 已取消导出'])
    expect(callsOf('cleanup_one_sentence_export_temp_files')).toHaveLength(1)
  })

  it('cancels the task row of the running export', async () => {
    let release = () => undefined as void
    answer((cmd) => {
      if (cmd === 'task_create') return { id: 'task-9' }
      if (cmd === 'render_one_sentence_vezozevudav_project') return new Promise((_, reject) => (release = () => reject(new Error('stopped'))))
      return { projectDir: '/p' }
    })
    const { ctx, log } = context()
    const running = exportOneSentenceVideo(ctx, '/out/v.mp4', settings)
    await new Promise((resolve) => setTimeout(resolve, 10))
    await cancelOneSentenceExport(ctx)
    release()
    expect(await running).toBe(false)
    expect(callsOf('task_cancel')[0]?.args).toMatchObject({ taskId: 'task-9' })
    expect(log.filter((line) => line.startsWith('error'))).toEqual([])
  })

  it('sends text layers to the native overlay with the media and component assets, and the bar never goes back', async () => {
    answer((cmd) => {
      if (cmd === 'render_one_sentence_component_frames') return { assets: [{ assetId: 'component_frame_c', layerId: 'c', width: 100, height: 50 }] }
      if (cmd === 'prepare_one_sentence_media_layer_bridge') return { assets: [{ assetId: 'media-1' }] }
      if (cmd === 'overlay_one_sentence_native_text_layers') return { success: true }
      if (cmd === 'render_one_sentence_vezozevudav_project') return { filePath: '/out/r.mp4' }
      return { projectDir: '/p', id: 't' }
    })
    const layers = [{ id: 't1', type: 'text', content: 'hi' }, { id: 'img', type: 'image' }, { id: 'c', type: 'text', rect: { x: 1, y: 2, width: 100, height: 50 } }]
    const { ctx, bars, log } = context(layers, {
      mediaLayers: () => [{ layer: layers[1], entry: { id: 'img' }, sourceLike: false }],
      componentLayers: () => [layers[2]],
    })
    const progress = ctx.progress
    const pending = new Map([
      [10, { stage: 'html-render', frame: 50, totalFrames: 100 }],
      [55, { stage: 'html-render', frame: 10, totalFrames: 100 }],
    ])
    ctx.progress = (percent, text) => {
      progress(percent, text)
      const late = pending.get(percent)
      pending.delete(percent)
      if (late) onExportProgress(late, { progress })
    }
    const ok = await exportOneSentenceVideo(ctx, '/out/v.mp4', { ...settings, width: 720, height: 1280 })
    expect(log.join('\n')).not.toMatch(/failed/)
    expect(ok).toBe(true)
    const sent = JSON.parse(String(callsOf('overlay_one_sentence_native_text_layers')[0].args.compositionJson))
    // Drawn on the canvas, written at the size fitted from the preset.
    expect(sent.canvas).toEqual({ width: 1080, height: 1920 })
    expect(sent.exportSize).toEqual({ width: 720, height: 1280 })
    expect(sent.nativeRasterBridge.assets.map((asset: { assetId: string }) => asset.assetId)).toEqual(['media-1', 'component_frame_c'])
    expect(sent.nativeRasterBridge.fps).toBe(24)
    expect(callsOf('overlay_one_sentence_native_text_layers')[0].args.inputVideoPath).toBe('/out/r.mp4')
    expect(bars).toEqual([...bars].sort((a, b) => a - b))
  })

  it('draws the native layers over the burned page-drawn text, and stops at the burned file when none is left', async () => {
    overlay.result = { enabled: true, frameCount: 24, fps: 12, filePath: '/out/pixi.mp4', exportRenderPath: 'pixi-raw-file-overlay' }
    const neon = { id: 'neon', type: 'text', textRenderMode: 'pixi', content: 'neon' }
    const native = { id: 'plain', type: 'text', textRenderMode: 'native', textLayerKind: 'ordinary', content: 'plain' }
    const both = context([neon, native])
    expect(await exportOneSentenceVideo(both.ctx, '/out/v.mp4', settings)).toBe(true)
    expect(callsOf('overlay_one_sentence_native_text_layers').map((call) => call.args.inputVideoPath)).toEqual(['/out/pixi.mp4'])
    resetBridge()
    answer((cmd) => (cmd === 'render_one_sentence_vezozevudav_project' ? { filePath: '/out/r.mp4' } : { projectDir: '/p', id: 't' }))
    const alone = context([neon])
    const done: string[] = []
    alone.ctx.completed = (file) => done.push(file)
    expect(await exportOneSentenceVideo(alone.ctx, '/out/v.mp4', settings)).toBe(true)
    expect(callsOf('overlay_one_sentence_native_text_layers')).toHaveLength(0)
    expect(done).toEqual(['/out/pixi.mp4'])
  })

  it.each([
    ['native text drawn over it', [{ id: 'plain', type: 'text', textRenderMode: 'native', textLayerKind: 'ordinary', content: 'plain' }], false, true],
    ['page-drawn text burned in after it', [{ id: 'neon', type: 'text', textRenderMode: 'pixi', content: 'neon' }], false, true],
    ['page-drawn text streamed into it, nothing left to draw', [{ id: 'neon', type: 'text', textRenderMode: 'pixi', content: 'neon' }], true, false],
    ['no layer over it', [], false, false],
  ])('tells the render whether a later step encodes its video again: %s', async (_name, layers, streams, again) => {
    overlay.streams = streams
    const { ctx } = context(layers)
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(true)
    const render = callsOf('render_one_sentence_vezozevudav_project')[0].args
    expect(render.reencodedAfter).toBe(again)
    // Only a render that is not the last step is encoded for the next one.
    if (again) expect(render.outputPath).not.toBe('/out/v.mp4')
  })

  it('streams page-drawn text into a render without scene, and ends at its file when nothing native is left', async () => {
    overlay.streams = true
    const neon = { id: 'neon', type: 'text', textRenderMode: 'pixi', content: 'neon' }
    const { ctx } = context([neon], { dynamicEffectsPreview: () => false })
    const done: string[] = []
    ctx.completed = (file) => done.push(file)
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(true)
    expect(callsOf('render_one_sentence_vezozevudav_project')[0].args).toMatchObject({ overlayStreamId: 'stream-1', htmlRenderEnabled: false })
    expect(callsOf('overlay_one_sentence_native_text_layers')).toHaveLength(0)
    expect(done).toEqual(['/out/rendered.mp4'])
  })

  it.each([
    ['in one try', [], false],
    ['kept by the render for its retry after a stall', ['Timeout waiting for frame'], false],
    ['drawn over the source by its own step when the user takes the source alone', [STALL, STALL], true],
  ])('streams page-drawn text into the scene render: %s', async (_name, failures, sourceOnly) => {
    const { exportPixiOverlay } = await import('./pixiOverlayExport')
    vi.mocked(exportPixiOverlay).mockClear()
    overlay.streams = true
    overlay.result = { enabled: true, frameCount: 12, fps: 12, filePath: '/out/v.mp4', exportRenderPath: 'pixi-pipe-overlay' }
    renderFailures = [...failures]
    const neon = { id: 'neon', type: 'text', textRenderMode: 'pixi', content: 'neon' }
    const { ctx } = context([neon], { confirmSourceOnly: async () => true })
    const done: string[] = []
    ctx.completed = (file) => done.push(file)
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(true)
    const renders = callsOf('render_one_sentence_vezozevudav_project').map((call) => call.args)
    expect(renders[0]).toMatchObject({ overlayStreamId: 'stream-1', htmlRenderEnabled: true, outputPath: '/out/v.mp4' })
    // The stream is spent by the first try: the retry has the render's kept frames.
    for (const retry of renders.slice(1)) expect(retry.overlayStreamId).toBeUndefined()
    expect(callsOf('overlay_one_sentence_native_text_layers')).toHaveLength(0)
    if (sourceOnly) {
      const source = renders[2]
      expect(source).toMatchObject({ htmlRenderEnabled: false })
      expect(source.outputPath).not.toBe('/out/v.mp4')
      expect(vi.mocked(exportPixiOverlay).mock.calls.at(-1)?.slice(0, 2)).toEqual(['/out/rendered.mp4', '/out/v.mp4'])
    } else {
      expect(renders).toHaveLength(failures.length + 1)
      expect(vi.mocked(exportPixiOverlay)).not.toHaveBeenCalled()
    }
    expect(done).toEqual([sourceOnly ? '/out/v.mp4' : '/out/rendered.mp4'])
  })

  it('brings a streamed render written beside the output to the output when the planned native layers draw nothing', async () => {
    overlay.streams = true
    answer((cmd, args) => {
      if (cmd === 'prepare_one_sentence_media_layer_bridge') return { assets: [] }
      if (cmd === 'render_one_sentence_vezozevudav_project') return { filePath: (args as { outputPath: string }).outputPath }
      return { projectDir: '/p', id: 't', success: true }
    })
    const layers = [{ id: 'neon', type: 'text', textRenderMode: 'pixi', content: 'neon' }, { id: 'img', type: 'image' }]
    const { ctx } = context(layers, { dynamicEffectsPreview: () => false, mediaLayers: () => [{ layer: layers[1], entry: {}, sourceLike: false }] })
    const done: string[] = []
    ctx.completed = (file) => done.push(file)
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(true)
    const rendered = callsOf('render_one_sentence_vezozevudav_project')[0].args.outputPath
    expect(rendered).not.toBe('/out/v.mp4')
    expect(callsOf('overlay_one_sentence_native_text_layers').map((call) => [call.args.inputVideoPath, call.args.outputPath])).toEqual([[rendered, '/out/v.mp4']])
    expect(done).toEqual(['/out/v.mp4'])
  })

  it('fails the export when the media layer bridge fails', async () => {
    answer((cmd) => {
      if (cmd === 'prepare_one_sentence_media_layer_bridge') return Promise.reject(new Error('decode failed'))
      if (cmd === 'render_one_sentence_vezozevudav_project') return { filePath: '/out/r.mp4' }
      return { projectDir: '/p', id: 't' }
    })
    const layers = [{ id: 'img', type: 'image' }]
    const { ctx, log } = context(layers, { mediaLayers: () => [{ layer: layers[0], entry: {}, sourceLike: false }] })
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(false)
    expect(log).toContain('error: 导出失败：decode failed')
    expect(callsOf('overlay_one_sentence_native_text_layers')).toHaveLength(0)
  })

  it('saves the project with the studio text rasters, and stops before rendering when they cannot be made', async () => {
    const { ctx } = context()
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(true)
    expect(JSON.parse(String(callsOf('save_one_sentence_vezozevudav_project')[0].args.compositionJson))).toMatchObject({ duration: 6, nativeRasterBridge: { assets: [] } })

    resetBridge()
    answer((cmd) => (cmd === 'task_create' ? { id: 'task-2' } : null))
    bridge.failure = '花字导出资源缺失，已阻止降级为普通文字。'
    const failing = context()
    expect(await exportOneSentenceVideo(failing.ctx, '/out/v.mp4', settings)).toBe(false)
    expect(failing.log).toEqual(['failed: 花字导出资源缺失，已阻止降级为普通文字。', 'error: 导出失败：花字导出资源缺失，已阻止降级为普通文字。'])
    expect(calls.map((call) => call.cmd)).toEqual(['task_create', 'task_update_status', 'task_update_status', 'cleanup_one_sentence_export_temp_files'])
    expect(callsOf('task_update_status')[1].args.input).toMatchObject({ taskId: 'task-2', status: 'failed', statusMsg: '花字导出资源缺失，已阻止降级为普通文字。' })
  })

  it('writes every step but the last beside the output, so a failed export leaves nothing there and its row says why', async () => {
    answer((cmd, args) => {
      if (cmd === 'task_create') return { id: 'task-3' }
      if (cmd === 'render_one_sentence_vezozevudav_project') return { filePath: args.outputPath }
      if (cmd === 'overlay_one_sentence_native_text_layers') return Promise.reject(new Error("No fixed project font asset found for native font id 'vezaza-sans-cn'"))
      return { projectDir: '/p' }
    })
    const { ctx, log } = context([{ id: 't1', type: 'text', content: 'hi' }])
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(false)
    const rendered = String(callsOf('render_one_sentence_vezozevudav_project')[0].args.outputPath)
    expect(rendered).toMatch(/^\/out\/one-sentence-preview-[0-9a-f]{32}\.render\.mp4$/)
    expect(callsOf('overlay_one_sentence_native_text_layers')[0].args).toMatchObject({ inputVideoPath: rendered, outputPath: '/out/v.mp4' })
    expect(callsOf('cleanup_one_sentence_export_temp_files')[0].args).toEqual({ workFiles: [rendered] })
    // The user reads what to do, in Chinese; the task row ends failed with that reason.
    const shown = log.find((line) => line.startsWith('error: '))!
    expect(shown).toMatch(/^error: 导出失败：文字字体无法加载（No fixed project font asset found.*）。请安装/)
    expect(callsOf('task_update_status').map((call) => call.args.input)).toEqual([
      expect.objectContaining({ taskId: 'task-3', status: 'running' }),
      expect.objectContaining({ taskId: 'task-3', status: 'failed', statusMsg: shown.slice('error: 导出失败：'.length) }),
    ])
  })

  it('stops before any work when a native text layer\'s font cannot be drawn', async () => {
    answer((cmd) => {
      if (cmd === 'task_create') return { id: 'task-4' }
      if (cmd === 'render_one_sentence_native_text_preview') return Promise.reject(new Error('Noto Sans CJK SC is missing: install the package fonts-noto-cjk'))
      return { projectDir: '/p' }
    })
    const layer = { id: 't1', name: '标题', type: 'text', renderMode: 'native', textRenderMode: 'native', textLayerKind: 'ordinary', content: '你好', style: { fontFamily: '黑体' } }
    const { ctx, log } = context([layer, { ...layer, id: 't2' }])
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(false)
    const message = '文字图层「标题」的字体「黑体」无法使用（Noto Sans CJK SC is missing: install the package fonts-noto-cjk）。请安装该字体，或把这个图层的字体换成「黑体」后再导出。'
    expect(log).toEqual([`failed: ${message}`, `error: 导出失败：${message}`])
    // One drawing per font, and nothing saved or rendered.
    expect(callsOf('render_one_sentence_native_text_preview')).toHaveLength(1)
    expect(callsOf('save_one_sentence_vezozevudav_project')).toHaveLength(0)
    expect(callsOf('task_update_status').at(-1)?.args.input).toMatchObject({ status: 'failed', statusMsg: message })
  })

  it('stops on failed checks with the first four messages', async () => {
    const { ctx, log } = context([], { checks: () => ['a', 'b', 'c', 'd', 'e', 'f'] })
    expect(await exportOneSentenceVideo(ctx, '/out/v.mp4', settings)).toBe(false)
    expect(log).toEqual(['error: 导出前检查未通过：a；b；c；d，另有 2 项'])
    expect(callsOf('save_one_sentence_vezozevudav_project')).toHaveLength(0)
    expect(callsOf('task_update_status')[0].args.input).toMatchObject({ taskId: 'task-1', status: 'failed', statusMsg: '导出前检查未通过：a；b；c；d，另有 2 项' })
  })
})
