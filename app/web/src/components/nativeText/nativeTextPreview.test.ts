import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
const fonts = vi.hoisted(() => ({ registerLayerNativeFonts: vi.fn(async () => undefined) }))
vi.mock('@/fonts', () => fonts)

import { answer, calls, callsOf, resetBridge } from '@/testing/fakeBridge'
import NativeTextTexture from './NativeTextTexture.vue'
import {
  buildNativeTextPreviewRequest,
  nativeTextRenderBox,
  nativeTextRenderScale,
  requestNativeTextPreview,
  resetNativeTextPreviewCache,
} from './nativeTextPreview'

const canvas = { width: 1080, height: 1920 }
const reply = (dataUrl: string) => ({ dataUrl, backend: 'native-gpu-sdf', elapsedMs: 3, renderer: 'native-gpu-text' })

beforeEach(() => {
  resetBridge()
  resetNativeTextPreviewCache()
  fonts.registerLayerNativeFonts.mockClear()
})

describe('native text preview request', () => {
  it.each([
    [{ width: 300.4, height: 80.6 }, { width: 300, height: 81 }],
    [{ width: 5, height: 0 }, { width: 16, height: 16 }],
    [{ width: 50, height: 10, unit: '%' }, { width: 540, height: 192 }],
    [{ width: 1, height: 0.5, unit: '%' }, { width: 16, height: 16 }],
    [undefined, { width: 320, height: 120 }],
  ])('render box of %j', (rect, box) => {
    expect(nativeTextRenderBox(rect, canvas)).toEqual(box)
  })

  it.each([
    [2, { width: 300, height: 100 }, 2],
    [0.5, { width: 300, height: 100 }, 1],
    [12, { width: 300, height: 100 }, 8],
    [4, { width: 3000, height: 100 }, 4096 / 3000],
    [undefined, { width: 300, height: 100 }, 1],
  ])('render scale %j for %j', (scale, box, expected) => {
    expect(nativeTextRenderScale(scale, box)).toBeCloseTo(expected)
  })

  it('scales the merged style and carries it in the snapshot', () => {
    const request = buildNativeTextPreviewRequest({
      layer: { rect: { width: 999, height: 999 }, content: 'layer text' },
      snapshot: { rect: { width: 200, height: 50 }, style: { fontSize: 40, strokeWidth: 3, color: '#fff' }, snapshotHash: 'tls_1', text: '快照' },
      canvas,
      scale: 2,
      style: { strokeWidth: 4, glowRadius: 10, color: '#f00' },
    })
    const style = { fontSize: 80, strokeWidth: 8, color: '#f00', glowRadius: 20 }
    expect(request.args).toEqual({
      text: '快照',
      width: 400,
      height: 100,
      style,
      snapshot: { rect: { width: 200, height: 50 }, style, snapshotHash: `tls_1:style:${JSON.stringify(style)}`, text: '快照' },
    })
    expect(JSON.parse(request.key).renderer).toBe('sdf-texture-preview-v5-underline')
  })

  it('sends the layer text without a snapshot, and a default text without any', () => {
    const plain = buildNativeTextPreviewRequest({ layer: { content: 'hello', style: { fontSize: 20 } }, canvas })
    expect(plain.args).toMatchObject({ text: 'hello', width: 320, height: 120, style: { fontSize: 20 }, snapshot: null })
    expect(buildNativeTextPreviewRequest({ layer: {}, canvas }).args.text).toBe('普通文字')
    const unhashed = buildNativeTextPreviewRequest({ layer: {}, snapshot: { resolvedText: 'r', text: 't' }, canvas })
    expect(unhashed.args.text).toBe('r')
    expect(unhashed.args.snapshot).not.toHaveProperty('snapshotHash')
  })

  it('registers the fonts first, keeps one request per key in flight and caches the reply', async () => {
    answer(() => reply('data:image/png;base64,AAA'))
    const runs = [{ fontFamily: '思源宋体' }]
    const request = buildNativeTextPreviewRequest({ layer: { style: { fontId: 'default', fontFamily: '黑体' }, textRuns: runs }, canvas })
    const [first, second] = await Promise.all([requestNativeTextPreview(request), requestNativeTextPreview(request)])
    expect(first).toBe(second)
    expect(await requestNativeTextPreview(request)).toBe(first)
    expect(callsOf('render_one_sentence_native_text_preview')).toHaveLength(1)
    expect(fonts.registerLayerNativeFonts).toHaveBeenCalledWith('default', '黑体', runs)
  })

  it('tries a failed request again', async () => {
    answer(() => Promise.reject('No fixed project font asset found'))
    const request = buildNativeTextPreviewRequest({ layer: {}, canvas })
    await expect(requestNativeTextPreview(request)).rejects.toBe('No fixed project font asset found')
    answer(() => reply('data:image/png;base64,BBB'))
    await expect(requestNativeTextPreview(request)).resolves.toMatchObject({ dataUrl: 'data:image/png;base64,BBB' })
    expect(callsOf('render_one_sentence_native_text_preview')).toHaveLength(2)
  })

  it('does not call the back end when the layer font cannot be registered', async () => {
    fonts.registerLayerNativeFonts.mockRejectedValueOnce('GPU 字体文件未找到：黑体（本地）（黑体）')
    const request = buildNativeTextPreviewRequest({ layer: {}, canvas })
    await expect(requestNativeTextPreview(request)).rejects.toBe('GPU 字体文件未找到：黑体（本地）（黑体）')
    expect(calls).toHaveLength(0)
  })
})

describe('NativeTextTexture', () => {
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  function mount(props: Record<string, unknown>) {
    const host = document.createElement('div')
    document.body.appendChild(host)
    createApp({ render: () => h(NativeTextTexture, props as never) }).mount(host)
    return host
  }

  const settle = async () => {
    for (let round = 0; round < 5; round += 1) await nextTick()
  }

  it('asks 60 ms after the last change and shows the picture', async () => {
    vi.useFakeTimers()
    answer((cmd, args) => reply(`data:image/png;base64,${(args as { text: string }).text}`))
    const layer = reactive({ content: 'one' })
    const host = mount({ layer, canvas })
    await vi.advanceTimersByTimeAsync(30)
    layer.content = 'two'
    await settle()
    await vi.advanceTimersByTimeAsync(59)
    expect(callsOf('render_one_sentence_native_text_preview')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(callsOf('render_one_sentence_native_text_preview').map((call) => call.args.text)).toEqual(['two'])
    expect(host.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,two')
  })

  it('keeps the last picture after a failure and shows the failure label without one', async () => {
    vi.useFakeTimers()
    answer(() => reply('data:image/png;base64,first'))
    const layer = reactive({ content: 'one' })
    const host = mount({ layer, canvas })
    await vi.advanceTimersByTimeAsync(60)
    await settle()
    answer(() => Promise.reject('render failed'))
    layer.content = 'two'
    await settle()
    await vi.advanceTimersByTimeAsync(60)
    await settle()
    expect(host.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,first')

    const fresh = mount({ layer: { content: 'three' }, canvas })
    await vi.advanceTimersByTimeAsync(60)
    await settle()
    const label = fresh.querySelector('.native-text-texture__failed')
    expect(label?.textContent).toBe('原生文本预览失败')
    expect(label?.getAttribute('title')).toBe('render failed')
  })
})
