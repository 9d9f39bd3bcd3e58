import { afterEach, describe, expect, it, vi } from 'vitest'
import { convertFileSrc, invokeRaw } from './index'

describe('convertFileSrc', () => {
  afterEach(() => {
    delete (window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__
  })

  it('keeps the leading slash of POSIX paths and encodes each component', () => {
    expect(convertFileSrc('/home/u/图片 1.png')).toBe('asset://localhost/home/u/%E5%9B%BE%E7%89%87%201.png')
  })

  it('sends audio and video to the media server', () => {
    ;(window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__ = {
      info: { mediaBase: 'http://127.0.0.1:4000/abc/', invokeKey: 'k', assetBase: '', platform: 'linux', windowLabel: 'main' },
    }
    expect(convertFileSrc('/data/clip.MP4')).toBe('http://127.0.0.1:4000/abc/data/clip.MP4')
    expect(convertFileSrc('/data/cover.jpg')).toBe('asset://localhost/data/cover.jpg')
  })
})

describe('invokeRaw', () => {
  afterEach(() => {
    delete (window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__
    vi.unstubAllGlobals()
  })

  it('posts the bytes as the body to the own origin with the key, and answers as invoke does', async () => {
    ;(window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__ = { info: { invokeKey: 'k1' }, post: vi.fn(), onEvent: vi.fn() }
    const replies = ['{"ok":true,"value":{"ended":true}}', '{"ok":false,"error":"Pixi raw overlay session not found"}']
    const fetch = vi.fn(async () => new Response(replies.shift()))
    vi.stubGlobal('fetch', fetch)
    const body = new Uint8Array([1, 2, 3])
    expect(await invokeRaw('write_one_sentence_pixi_raw_overlay_frame', { sessionId: 'a b' }, body)).toEqual({ ended: true })
    expect(fetch).toHaveBeenCalledWith('/__raw/write_one_sentence_pixi_raw_overlay_frame?sessionId=a+b', expect.objectContaining({ method: 'POST', body }))
    expect((fetch.mock.calls[0] as unknown[])[1]).toMatchObject({ headers: { 'X-Vorlane-Key': 'k1' } })
    await expect(invokeRaw('x', {}, body)).rejects.toBe('Pixi raw overlay session not found')
  })
})
