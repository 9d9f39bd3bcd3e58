import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
const catalog = vi.hoisted(() => ({
  ensureFontResource: vi.fn(async () => true),
  localFontFilePath: vi.fn(async (_family: string): Promise<string | null> => null),
  fetchFontBytes: vi.fn(async (_family: string): Promise<ArrayBuffer | null> => null),
}))
vi.mock('./fontCatalog', async (original) => ({ ...(await original<typeof import('./fontCatalog')>()), ...catalog }))

import { answer, callsOf, resetBridge, setShellAvailable } from '@/testing/fakeBridge'
import { studioFontSha256 } from './fontCatalog'
import {
  engineWorkerFontRecord,
  fontAssetKey,
  nativeFontCatalog,
  pageCanonicalFontId,
  registerLayerNativeFonts,
  registerNativeFont,
  resetEngineWorkerFonts,
  resetNativeFontState,
  resolveTextFont,
  supplyEngineWorkerFont,
} from './nativeFonts'

const bytesOf = (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer

beforeEach(() => {
  resetBridge()
  resetNativeFontState()
  catalog.ensureFontResource.mockClear()
  catalog.localFontFilePath.mockReset().mockResolvedValue(null)
  catalog.fetchFontBytes.mockReset().mockResolvedValue(null)
})

describe('native font catalog', () => {
  it('lists TrueType and OpenType catalog fonts, 黑体 first, with page font ids', () => {
    expect(nativeFontCatalog[0]).toMatchObject({ fontFamily: '黑体', fontId: 'vezaza-sans-cn', value: 'vezaza-sans-cn', label: '黑体（本地）', resource: 'font-025' })
    expect(nativeFontCatalog.some((font) => font.file.endsWith('.woff2'))).toBe(false)
    expect(nativeFontCatalog.slice(1, 4).map((font) => font.fontFamily)).toEqual(['Murecho-ExtraBold', 'Murecho-ExtraLight', '思源黑体 Normal'])
    expect(nativeFontCatalog.find((font) => font.fontFamily === '思源宋体')).toMatchObject({ fontId: 'vorlane-serif-cn', label: '书法-思源宋体' })
    expect(nativeFontCatalog.find((font) => font.fontFamily === '优设标题黑')?.fontId).toBe('vorlane-font:优设标题黑.ttf')
  })

  it.each([
    ['  default ', 'vezaza-sans-cn'],
    ['黑体', 'vezaza-sans-cn'],
    ['vorlane-sans-cn', 'vezaza-sans-cn'],
    ['Default', 'Default'],
    [' outfit ', 'outfit'],
  ])('canonical id of %j is %j', (id, canonical) => {
    expect(pageCanonicalFontId(id)).toBe(canonical)
  })

  it('keys a font asset by FNV-1a over its JSON text', () => {
    // Over the UTF-16 code units of {"canonicalFontId":…,"fileName":…,"resource":…}; a missing resource is "fonts".
    expect(fontAssetKey({ canonicalFontId: '', fileName: '', resource: '' })).toBe('font_asset_feeed362')
    expect(fontAssetKey({ canonicalFontId: 'vezaza-sans-cn', fileName: '黑体.ttf', resource: 'font-025' })).toBe('font_asset_7a148a30')
    expect(fontAssetKey({ canonicalFontId: 'a', fileName: 'b' })).toBe(fontAssetKey({ canonicalFontId: 'a', fileName: 'b', resource: 'fonts' }))
  })

  it('resolves the default id to 黑体 without a fallback', () => {
    const resolution = resolveTextFont('default', '黑体')
    expect(resolution).toMatchObject({
      schemaVersion: 'vorlane-text-font-resolution-v1',
      fontId: 'vezaza-sans-cn',
      canonicalFontId: 'vezaza-sans-cn',
      cssFontFamily: '黑体',
      requested: { fontId: 'default', fontFamily: '黑体' },
      candidateOrder: ['vezaza-sans-cn', '黑体', 'system-fallback'],
    })
    expect(resolution.primary).toMatchObject({ fixedAsset: true, source: 'downloadable', hashAlgorithm: 'vorlane-font-asset-key-v1', fileName: '黑体.ttf' })
    expect(resolution.primary.hash).toBe(fontAssetKey({ canonicalFontId: 'vezaza-sans-cn', fileName: '黑体.ttf', resource: 'font-025' }))
    expect(resolution.fallback).toBeUndefined()
  })

  it('resolves another font with 黑体 as its fallback, and an unknown one to 黑体', () => {
    const serif = resolveTextFont('', '思源宋体')
    expect(serif.primary).toMatchObject({ fontId: 'vorlane-serif-cn', canonicalFontId: 'vorlane-serif-cn', source: 'project', fixedAsset: false })
    expect(serif.requested).toEqual({ fontFamily: '思源宋体' })
    expect(serif.fallback).toMatchObject({ fontId: 'vezaza-sans-cn', fixedAsset: true })
    expect(serif.candidateOrder).toEqual(['vorlane-serif-cn', '思源宋体', 'vezaza-sans-cn', '黑体', 'system-fallback'])

    const unknown = resolveTextFont('my-font', 'Nowhere Sans')
    expect(unknown.fontFamily).toBe('黑体')
    expect(unknown.canonicalFontId).toBe('vezaza-sans-cn')
  })
})

describe('native font registration', () => {
  it('does nothing outside the desktop shell', async () => {
    setShellAvailable(false)
    expect(await registerNativeFont('default', '黑体')).toBeUndefined()
    expect(catalog.ensureFontResource).not.toHaveBeenCalled()
  })

  it('registers by path, once per font, without fetching bytes', async () => {
    catalog.localFontFilePath.mockResolvedValue('/res/font-packages/font-025/黑体.ttf')
    answer((cmd, args) => ({ canonicalFontId: 'vezaza-sans-cn', fontId: args.fontId, registered: true, entry: {} }))
    const [first, second] = await Promise.all([registerNativeFont('default', '黑体'), registerNativeFont('vezaza-sans-cn', '黑体')])
    expect(first).toBe(second)
    expect(callsOf('register_one_sentence_native_font')).toEqual([
      { cmd: 'register_one_sentence_native_font', args: { fontId: 'vezaza-sans-cn', path: '/res/font-packages/font-025/黑体.ttf' } },
    ])
    expect(catalog.ensureFontResource).toHaveBeenCalledWith(expect.objectContaining({ name: '黑体' }), expect.any(Array), 'one-sentence-video-fonts')
    expect(catalog.fetchFontBytes).not.toHaveBeenCalled()
  })

  it('falls back to the bytes when the path registration fails', async () => {
    catalog.localFontFilePath.mockResolvedValue('/gone/思源宋体.ttf')
    catalog.fetchFontBytes.mockResolvedValue(new Uint8Array([1, 2, 3]).buffer)
    answer((cmd) => (cmd === 'register_one_sentence_native_font' ? Promise.reject('Unable to read native font') : { registered: true }))
    await registerNativeFont('vorlane-serif-cn', '')
    expect(callsOf('register_one_sentence_native_font_bytes')).toEqual([
      { cmd: 'register_one_sentence_native_font_bytes', args: { fontId: 'vorlane-serif-cn', bytes: [1, 2, 3] } },
    ])
  })

  it('reports a missing file and tries again on the next call', async () => {
    await expect(registerNativeFont('', '思源黑体 Normal')).rejects.toBe('GPU 字体文件未找到：思源黑体 Normal（思源黑体 Normal）')
    catalog.fetchFontBytes.mockResolvedValue(new Uint8Array([7]).buffer)
    answer(() => ({ registered: true }))
    await expect(registerNativeFont('', '思源黑体 Normal')).resolves.toEqual({ registered: true })
    expect(catalog.fetchFontBytes).toHaveBeenCalledTimes(2)
  })

  it('leaves the default font to the back end when its file cannot be had, and tries again next time', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    catalog.ensureFontResource.mockRejectedValueOnce('字体资源未发布或已经是最新状态')
    await expect(registerNativeFont('default', '黑体')).resolves.toBeUndefined()
    await expect(registerLayerNativeFonts('vezaza-sans-cn', '黑体')).resolves.toBeUndefined()
    expect(warn.mock.calls.map((call) => call[1])).toEqual(['字体资源未发布或已经是最新状态', 'GPU 字体文件未找到：黑体（本地）（黑体）'])
    catalog.fetchFontBytes.mockResolvedValue(new Uint8Array([5]).buffer)
    answer(() => ({ registered: true }))
    await expect(registerNativeFont('default', '黑体')).resolves.toEqual({ registered: true })
    warn.mockRestore()
  })

  it('registers the layer font first and each distinct run font once, ignoring run failures', async () => {
    catalog.fetchFontBytes.mockImplementation(async (family: string) => (family === '霞鹜文楷-Light' ? null : new Uint8Array([1]).buffer))
    answer((cmd, args) => ({ fontId: args.fontId }))
    await registerLayerNativeFonts('default', '黑体', [
      { fontFamily: '思源宋体' },
      { style: { fontFamily: '思源宋体' } },
      { fontId: 'vorlane-kai-cn' },
      {},
    ])
    expect(callsOf('register_one_sentence_native_font_bytes').map((call) => call.args.fontId)).toEqual(['vezaza-sans-cn', 'vorlane-serif-cn'])
  })
})

describe('engine worker fonts', () => {
  const sha256 = async (bytes: ArrayBuffer) =>
    [...new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes))].map((byte) => byte.toString(16).padStart(2, '0')).join('')

  it('hands over checked bytes once per worker', async () => {
    const bytes = bytesOf('murecho bytes')
    catalog.fetchFontBytes.mockResolvedValue(bytes)
    const supplied = await supplyEngineWorkerFont(`'Murecho-ExtraBold', sans-serif`)
    expect(supplied?.family).toBe('Murecho-ExtraBold')
    expect(new Uint8Array(supplied!.bytes)).toEqual(new Uint8Array(bytes))
    expect(engineWorkerFontRecord('Murecho-ExtraBold')).toEqual({
      family: 'Murecho-ExtraBold',
      fileName: 'Murecho-ExtraBold.ttf',
      source: 'project-font-bytes',
      hashAlgorithm: 'sha256',
      hash: await sha256(bytes),
      byteLength: bytes.byteLength,
    })
    expect(await supplyEngineWorkerFont('Murecho-ExtraBold')).toBeUndefined()
    resetEngineWorkerFonts()
    expect((await supplyEngineWorkerFont('Murecho-ExtraBold'))?.family).toBe('Murecho-ExtraBold')
    expect(catalog.fetchFontBytes).toHaveBeenCalledTimes(1)
  })

  it('refuses a default studio font whose digest differs, and one that is missing', async () => {
    const bytes = bytesOf('not the shipped font')
    catalog.fetchFontBytes.mockResolvedValue(bytes)
    const digest = await sha256(bytes)
    await expect(supplyEngineWorkerFont('Bangers')).rejects.toBe(`花字字体哈希不匹配：${digest}`)
    resetNativeFontState()
    catalog.fetchFontBytes.mockResolvedValue(null)
    await expect(supplyEngineWorkerFont('"Bangers"')).rejects.toBe('花字字体缺失，已阻止系统字体回退')
    expect(digest).not.toBe(studioFontSha256)
  })

  it('lets another family without bytes fall back to the system font', async () => {
    expect(await supplyEngineWorkerFont('Nowhere Sans')).toBeUndefined()
    expect(engineWorkerFontRecord('Nowhere Sans')).toEqual({
      family: 'Nowhere Sans',
      fileName: null,
      source: 'system-fallback-unverified',
      hashAlgorithm: null,
      hash: null,
      byteLength: 0,
    })
  })

  it('needs the digest facility', async () => {
    catalog.fetchFontBytes.mockResolvedValue(bytesOf('x'))
    vi.stubGlobal('crypto', {})
    try {
      await expect(supplyEngineWorkerFont('Inter Variable')).rejects.toBe('Studio 花字无法校验字体 SHA-256')
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
