import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('@/fonts', () => ({ loadFontForText: vi.fn(async () => undefined) }))
const bridge = vi.hoisted(() => ({ reply: null as Record<string, unknown> | null }))
vi.mock('./nativeRasterBridge', () => ({ registerNativeRasterBridge: vi.fn(async () => bridge.reply) }))

import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import {
  exportPixiOverlay,
  loopPeriod,
  overlayDuration,
  openPixiOverlayStream,
  overlayRect,
  pixiLayers,
  PIXI_EXPORT_MODE_KEY,
  setFrameRendererFactory,
  staticWindow,
} from './pixiOverlayExport'
import { defaultStroke, effectKind, lookScale, parseColor, parseShadow } from './pixiText'

const canvas = { width: 1920, height: 1080 }
const pixi = (id: string, extra: Record<string, unknown> = {}, style: Record<string, unknown> = {}) => ({
  id,
  type: 'text',
  content: 'Hello world',
  start: 0,
  end: 10,
  textRenderMode: 'pixi',
  rect: { x: 200, y: 300, width: 800, height: 200, unit: 'px' },
  style: { fontSize: 80, ...style },
  ...extra,
})
const composition = (layers: unknown[], duration = 10) => ({ canvas, duration, timelineLayers: layers as never })

const rendered: number[] = []
let renderBytes = 4
beforeEach(() => {
  resetBridge()
  bridge.reply = null
  rendered.length = 0
  renderBytes = 4
  localStorage.removeItem(PIXI_EXPORT_MODE_KEY)
  answer((cmd) => (cmd.startsWith('finish') || cmd.startsWith('overlay') ? { filePath: `/out/${cmd}.mp4` } : cmd.startsWith('prepare') || cmd.startsWith('begin') ? { sessionId: 's1' } : null))
  setFrameRendererFactory(async () => ({
    render: async (t: number) => {
      rendered.push(t)
      return new Uint8Array(renderBytes)
    },
    dataUrl: async () => 'data:image/png;base64,AAAA',
    destroy: () => undefined,
  }))
})

describe('page-drawn text helpers', () => {
  it('reads colours and shadows', () => {
    expect(parseColor('rgba(300, -5, 16, 0.5)')).toEqual({ color: '#ff0010', alpha: 0.5 })
    expect(parseColor('rgb(1,2,3)', 0.65)).toEqual({ color: '#010203', alpha: 0.65 })
    expect(parseColor(undefined)).toEqual({ color: '#000000', alpha: 1 })
    expect(parseShadow('2px 3px 6px rgba(0,0,0,0.5)')).toEqual({ color: '#000000', alpha: 0.5, offsetX: 2, offsetY: 3, blur: 6 })
    expect(parseShadow('none')).toBeNull()
    expect(parseShadow('#ff0000')).toMatchObject({ offsetX: 0, offsetY: 4, blur: 12, alpha: 0.65 })
  })

  it('picks the look, its outline and its scale', () => {
    expect(defaultStroke('pop', {})).toEqual({ color: '#08111f', width: 8 })
    expect(defaultStroke('pop', { strokeWidth: 0 }).width).toBe(0)
    expect(effectKind({ type: 'subtitle' })).toBe('caption')
    expect(defaultStroke('caption', {})).toEqual({ color: '#000000', width: 5 })
    expect(lookScale('neon_scan', 0)).toBeCloseTo(0.82)
    expect(lookScale('neon_scan', 0.5)).toBeCloseTo(1 + 0.018 * Math.sin(0.5 * Math.PI * 2.2))
    expect(lookScale('caption', 0)).toBe(1)
  })
})

describe('overlay geometry', () => {
  it('takes the still image test and the window of the layers', () => {
    expect(staticWindow([pixi('a'), pixi('b', { start: 0.04, end: 9.97 })], 10)).toEqual({ start: 0, end: 10 })
    expect(staticWindow([pixi('a'), pixi('b', { start: 2 })], 10)).toBeNull()
  })

  it('keeps the rectangle inside the canvas and at least 2 x 2', () => {
    const rotated = overlayRect([pixi('r', { rect: { x: 1800, y: 1000, width: 600, height: 300, rotate: 45 } })], canvas, null)
    expect(rotated.x + rotated.width).toBeLessThanOrEqual(1920)
    expect(rotated.y + rotated.height).toBeLessThanOrEqual(1080)
    const outside = overlayRect([pixi('o', { rect: { x: 5000, y: 5000, width: 10, height: 10 } })], canvas, null)
    expect(outside.width).toBeGreaterThanOrEqual(2)
    expect(outside.height).toBeGreaterThanOrEqual(2)
    expect(overlayRect([], canvas)).toEqual({ x: 0, y: 0, ...canvas })
    // Without a canvas a character is 0.58 x size wide: 11 characters at 80 px, padded by 28.
    const plain = overlayRect([pixi('p', {}, { fontSize: 80 })], canvas, null)
    expect(plain.width).toBe(Math.ceil(600 + (11 * 0.58 * 80) / 2 + 28) - Math.floor(600 - (11 * 0.58 * 80) / 2 - 28))
  })

  it('loops a long full-length neon overlay over one 2 s period', () => {
    const neon = [pixi('n', { end: 10 }, { textEffectPreset: 'neon_scan' })]
    expect(loopPeriod(neon, overlayDuration(neon, 10))).toEqual({ looped: true, period: 2 })
    expect(loopPeriod([pixi('n', { end: 2 }, { textEffectPreset: 'neon_scan' })], 2)).toEqual({ looped: false, period: 2 })
    expect(overlayDuration([pixi('x', { end: 0.05 })], 10)).toBe(0.1)
  })

})

describe('exportPixiOverlay', () => {
  it('does nothing without page-drawn layers', async () => {
    expect(await exportPixiOverlay('/v.mp4', '/o.mp4', composition([{ id: 't', type: 'text', content: 'native' }]), 12)).toEqual({ enabled: false, exportRenderPath: 'none' })
    expect(calls).toHaveLength(0)
  })

  it('uses the native raster bridge when it holds every page-drawn layer, and draws them when it holds only studio text', async () => {
    bridge.reply = { assets: [{ assetId: 'a', layerId: 'a' }, { assetId: 'b', layerId: 'b' }] }
    const result = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { start: 1 }), pixi('b')]), 12)
    expect(result).toMatchObject({ enabled: false, frameCount: 0, skippedFrontendFrameRender: true, exportRenderPath: 'native-raster-bridge-shared-cache' })
    expect(rendered).toHaveLength(0)
    expect(calls).toHaveLength(0)
    // A bridge of a studio text layer alone must not swallow the page-drawn text.
    bridge.reply = { assets: [{ assetId: 's', layerId: 'studio' }] }
    const drawn = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { start: 1 }), pixi('b')]), 12)
    expect(drawn).toMatchObject({ enabled: true, exportRenderPath: 'pixi-pipe-overlay', nativeRasterBridge: bridge.reply })
    expect(rendered.length).toBeGreaterThan(0)
  })

  it('sends one still image for two full-length layers; neon forces frames', async () => {
    const still = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a'), pixi('b')]), 12)
    expect(still).toMatchObject({ enabled: true, frameCount: 1, fps: 1, exportRenderPath: 'pixi-static-image', filePath: '/out/overlay_one_sentence_pixi_static_image.mp4' })
    expect(callsOf('overlay_one_sentence_pixi_static_image')[0].args).toMatchObject({ startTime: 0, endTime: 10, imageDataUrl: 'data:image/png;base64,AAAA' })
    resetBridge()
    answer((cmd) => (cmd.startsWith('prepare') ? { sessionId: 's1' } : { filePath: '/f.mp4' }))
    const neon = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { end: 2 }, { textEffectPreset: 'neon_scan' })], 2), 12)
    expect(neon.exportRenderPath).toBe('pixi-pipe-overlay')
    expect(callsOf('overlay_one_sentence_pixi_static_image')).toHaveLength(0)
  })

  it('renders 12 frames for a 1 s moving overlay and 1 for 0.05 s, sending what is left at the end', async () => {
    localStorage.setItem(PIXI_EXPORT_MODE_KEY, 'file')
    const result = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { end: 1 }), pixi('b', { start: 0.5, end: 1 })], 1), 12)
    expect(result).toMatchObject({ enabled: true, frameCount: 12, fps: 12, exportRenderPath: 'pixi-raw-file-overlay', filePath: '/out/finish_one_sentence_pixi_raw_file_overlay.mp4' })
    expect(rendered).toEqual(Array.from({ length: 12 }, (_, index) => index / 12))
    expect(callsOf('append_one_sentence_pixi_raw_file_chunk')).toHaveLength(1)
    expect(callsOf('finish_one_sentence_pixi_raw_file_overlay')[0].args).toMatchObject({ sessionId: 's1', loopOverlay: false, fps: 12, canvasWidth: 1920 })
    rendered.length = 0
    await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { end: 0.05 }, { textEffectPreset: 'neon_scan' })], 0.05), 10)
    expect(rendered).toEqual([0])
  })

  it('loops a 10 s neon overlay as 24 frames', async () => {
    const result = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('n', {}, { textEffectPreset: 'neon_scan' })]), 12)
    expect(result.frameCount).toBe(24)
    expect(rendered.at(-1)).toBeCloseTo(23 / 12)
    expect(callsOf('finish_one_sentence_pixi_raw_file_overlay')[0].args.loopOverlay).toBe(true)
  })

  it('sends a chunk whenever 8 MiB are kept, as raw bytes', async () => {
    localStorage.setItem(PIXI_EXPORT_MODE_KEY, 'file')
    renderBytes = 3 * 1024 * 1024
    const result = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('n', { end: 0.3 }, { textEffectPreset: 'neon_scan' })], 0.3), 10)
    expect(result.frameCount).toBe(3)
    // Three frames of 3 MiB reach 8 MiB only with the third: one chunk of 9 MiB.
    const chunks = callsOf('append_one_sentence_pixi_raw_file_chunk').map((call) => call.args)
    expect(chunks).toMatchObject([{ sessionId: 's1', bodyBytes: 9 * 1024 * 1024 }])
    expect(chunks[0]).not.toHaveProperty('rgbaBase64')
  })

  it('streams frames as raw bytes through the pipe, and stops when the encoder has what it reads', async () => {
    const result = await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { end: 1 }), pixi('b', { start: 0.5, end: 1 })], 1), 12)
    expect(result).toMatchObject({ exportRenderPath: 'pixi-pipe-overlay', frameCount: 12, filePath: '/out/finish_one_sentence_pixi_raw_overlay.mp4' })
    const writes = callsOf('write_one_sentence_pixi_raw_overlay_frame')
    expect(writes.map((call) => call.args.bodyBytes)).toEqual(Array(12).fill(4))
    expect(writes[0].args).not.toHaveProperty('rgbaBase64')
    expect(callsOf('begin_one_sentence_pixi_raw_overlay')[0].args).toMatchObject({ inputVideoPath: '/v.mp4', fps: 12, canvasHeight: 1080 })
    // The video ended before the overlay: no more frames are drawn or sent.
    resetBridge()
    let written = 0
    answer((cmd) => (cmd.startsWith('begin') ? { sessionId: 's2' } : cmd.startsWith('write') ? (++written >= 3 ? { ended: true } : null) : { filePath: '/f.mp4' }))
    rendered.length = 0
    await exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { end: 1 }), pixi('b', { start: 0.5, end: 1 })], 1), 12)
    expect(callsOf('write_one_sentence_pixi_raw_overlay_frame')).toHaveLength(3)
    expect(rendered.length).toBeLessThanOrEqual(4)
    expect(callsOf('finish_one_sentence_pixi_raw_overlay')).toEqual([{ cmd: 'finish_one_sentence_pixi_raw_overlay', args: { sessionId: 's2' } }])
  })

  it('cancels the raw file session when an append fails and passes the failure on', async () => {
    localStorage.setItem(PIXI_EXPORT_MODE_KEY, 'file')
    answer((cmd) => {
      if (cmd === 'prepare_one_sentence_pixi_raw_file') return { sessionId: 's9' }
      if (cmd === 'append_one_sentence_pixi_raw_file_chunk') return Promise.reject(new Error('disk full'))
      if (cmd === 'cancel_one_sentence_pixi_raw_file') return Promise.reject(new Error('ignored'))
      return null
    })
    await expect(exportPixiOverlay('/v.mp4', '/o.mp4', composition([pixi('a', { end: 1 }), pixi('b', { start: 0.5, end: 1 })], 1), 12)).rejects.toThrow('disk full')
    expect(callsOf('cancel_one_sentence_pixi_raw_file')[0].args).toEqual({ sessionId: 's9' })
    expect(callsOf('finish_one_sentence_pixi_raw_file_overlay')).toHaveLength(0)
  })

  it('draws only pixi layers that are not studio text', () => {
    const doc = composition([pixi('a'), pixi('s', { textLayerKind: 'studio' }), { id: 'n', type: 'text', style: { textEffectPreset: 'pop' } }, pixi('h', { visible: false })])
    expect(pixiLayers(doc).map((layer) => layer.id)).toEqual(['a'])
  })
})

describe('openPixiOverlayStream', () => {
  const moving = () => composition([pixi('a', { end: 1 }), pixi('b', { start: 0.5, end: 1 })], 1)

  it('is only for moving text drawn whole: none for still, bridged or looped overlays', async () => {
    expect(await openPixiOverlayStream('/o.mp4', composition([pixi('a'), pixi('b')]))).toBeNull()
    expect(await openPixiOverlayStream('/o.mp4', composition([pixi('n', {}, { textEffectPreset: 'neon_scan' })]))).toBeNull()
    expect(await openPixiOverlayStream('/o.mp4', composition([{ id: 't', type: 'text', content: 'native' }]))).toBeNull()
    expect(callsOf('open_one_sentence_pixi_overlay_stream')).toHaveLength(0)
  })

  it('runs the render with the stream while the frames are sent, and reports the render as the overlay', async () => {
    answer((cmd) => (cmd.startsWith('open') ? { sessionId: 'st' } : cmd === 'render' ? { filePath: '/out/r.mp4' } : null))
    const stream = (await openPixiOverlayStream('/o.mp4', moving(), 12))!
    expect(callsOf('open_one_sentence_pixi_overlay_stream')[0].args).toMatchObject({ fps: 12, canvasWidth: 1920, canvasHeight: 1080 })
    const reply = await stream.alongside(async (id) => {
      expect(id).toBe('st')
      return { filePath: '/out/r.mp4' }
    })
    expect(reply).toEqual({ filePath: '/out/r.mp4' })
    expect(callsOf('write_one_sentence_pixi_raw_overlay_frame').map((call) => call.args.sessionId)).toEqual(Array(12).fill('st'))
    expect(callsOf('finish_one_sentence_pixi_raw_overlay')).toHaveLength(1)
    expect(stream.result('/out/r.mp4')).toMatchObject({ enabled: true, frameCount: 12, filePath: '/out/r.mp4', exportRenderPath: 'pixi-render-stream' })
    stream.dispose()
    expect(callsOf('cancel_one_sentence_pixi_raw_overlay')).toHaveLength(0)
  })

  it("names the render's failure, or the frames' when the render stopped because of them, and cancels the stream", async () => {
    answer((cmd) => (cmd.startsWith('open') ? { sessionId: 'st' } : cmd.startsWith('write') ? Promise.reject('Pixi raw overlay stdin is closed') : null))
    const failed = (await openPixiOverlayStream('/o.mp4', moving(), 12))!
    await expect(failed.alongside(() => Promise.reject(new Error('Fitting the source video to the export size failed: x')))).rejects.toThrow('Fitting the source')
    expect(callsOf('cancel_one_sentence_pixi_raw_overlay')[0].args).toEqual({ sessionId: 'st' })
    resetBridge()
    answer((cmd) => (cmd.startsWith('open') ? { sessionId: 'st' } : null))
    setFrameRendererFactory(async () => ({ render: async () => null, dataUrl: async () => '', destroy: () => undefined }))
    const broken = (await openPixiOverlayStream('/o.mp4', moving(), 12))!
    await expect(broken.alongside(() => Promise.reject(new Error('花字动画叠加失败，请重试')))).rejects.toThrow('PIXI renderer destroyed')
    expect(callsOf('cancel_one_sentence_pixi_raw_overlay')).toHaveLength(1)
  })
})
