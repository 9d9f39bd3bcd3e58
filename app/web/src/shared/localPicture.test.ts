import { describe, expect, it } from 'vitest'
import { pictureTypeOf } from './localPicture'

const bytes = (...values: (number | string)[]) =>
  btoa(values.map((value) => (typeof value === 'string' ? value : String.fromCharCode(value))).join(''))

describe('pictureTypeOf', () => {
  it.each([
    ['a PNG', bytes(0x89, 'PNG', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13), 'image/png'],
    ['a JPEG', bytes(0xff, 0xd8, 0xff, 0xe0), 'image/jpeg'],
    ['a GIF', bytes('GIF89a', 1, 0), 'image/gif'],
    ['a WebP', bytes('RIFF', 0x24, 0, 0, 0, 'WEBPVP8 '), 'image/webp'],
    ['a BMP', bytes('BM', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0), 'image/bmp'],
    ['text named like a picture', bytes('just some text'), ''],
    ['a RIFF that is no WebP', bytes('RIFF', 0x24, 0, 0, 0, 'WAVEfmt '), ''],
    ['a PNG cut before its signature ends', bytes(0x89, 'PNG'), ''],
    ['an empty file', '', ''],
    ['text that is not Base64', '%%%%', ''],
  ])('%s', (_, base64, type) => {
    expect(pictureTypeOf(base64)).toBe(type)
  })
})
