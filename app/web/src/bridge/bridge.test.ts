import { afterEach, describe, expect, it } from 'vitest'
import { convertFileSrc } from './index'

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
