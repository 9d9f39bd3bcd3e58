import { afterEach, describe, expect, it } from 'vitest'
import { fileUrlToPath, localMediaSrcToPath, toLocalMediaSrc } from './mediaPaths'
import { formatPlayerTime, progressPercent } from './playerTime'

afterEach(() => {
  delete (window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__
})

describe('fileUrlToPath', () => {
  it.each([
    ['file:///C:/Videos/a%20b.mp4', 'C:/Videos/a b.mp4'],
    ['file:///C:\\Videos\\x.mp4', 'C:/Videos/x.mp4'],
    ['FILE:///tmp/a%23b.mp4', '/tmp/a#b.mp4'],
    ['file://server/share/a.mp4', '/share/a.mp4'],
    ['D:\\x.mp4', 'D:\\x.mp4'],
    ['  ', ''],
  ])('%s -> %s', (input, expected) => {
    expect(fileUrlToPath(input)).toBe(expected)
  })
})

describe('toLocalMediaSrc', () => {
  it.each([
    ['D:\\clips\\a.png', 'asset://localhost/D%3A/clips/a.png'],
    ['\\\\server\\share\\a.png', 'asset://localhost/server/share/a.png'],
    ['/tmp/a b.png', 'asset://localhost/tmp/a%20b.png'],
    ['file:///D:/clips/a.png', 'asset://localhost/D%3A/clips/a.png'],
    ['https://example.com/a.mp4', 'https://example.com/a.mp4'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['blob:app://localhost/1234', 'blob:app://localhost/1234'],
    ['asset://localhost/tmp/a.png', 'asset://localhost/tmp/a.png'],
    ['relative/a.png', 'relative/a.png'],
  ])('%s -> %s', (input, expected) => {
    expect(toLocalMediaSrc(input)).toBe(expected)
  })
})

describe('round trip through the media URLs', () => {
  const paths = ['/tmp/clips/a b.mp4', '/home/u/视频/成片 1.png', 'D:\\clips\\a.mp4', '/var/x (1).webm']
  const expected = (path: string) => path.replace(/\\/g, '/')

  it.each(paths)('asset form keeps %s', (path) => {
    expect(localMediaSrcToPath(toLocalMediaSrc(path))).toBe(expected(path))
  })

  it.each(paths)('loopback media server form keeps %s', (path) => {
    ;(window as { __VORLANE_SHELL__?: unknown }).__VORLANE_SHELL__ = {
      info: { mediaBase: 'http://127.0.0.1:40123/0123abcd/', invokeKey: '', assetBase: '', platform: 'linux', windowLabel: 'main' },
    }
    const src = toLocalMediaSrc(path)
    expect(toLocalMediaSrc(src)).toBe(src)
    expect(localMediaSrcToPath(src)).toBe(expected(path))
  })

  it('leaves other texts and broken encodings alone', () => {
    expect(localMediaSrcToPath('https://example.com/a.mp4')).toBe('https://example.com/a.mp4')
    expect(localMediaSrcToPath('asset://localhost/%E0%A4%A')).toBe('asset://localhost/%E0%A4%A')
  })
})

describe('player time', () => {
  it.each([
    [0, '00:00'], [undefined, '00:00'], [Infinity, '00:00'], [Number.NaN, '00:00'], [-3, '00:00'], [59.9, '00:59'], [3725, '62:05'],
  ])('%s reads %s', (seconds, text) => {
    expect(formatPlayerTime(seconds)).toBe(text)
  })

  it('clamps the progress percent', () => {
    expect(progressPercent(5, 0)).toBe(0)
    expect(progressPercent(12, 10)).toBe(100)
    expect(progressPercent(2.5, 10)).toBe(25)
  })
})
