import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(),
  isShellAvailable: vi.fn(() => false),
  convertFileSrc: (path: string) => `asset://localhost/${path.replace(/^\/+/, '').split('/').map(encodeURIComponent).join('/')}`,
}))
vi.mock('@/bridge', () => bridge)

import {
  allCatalogFonts,
  buildFontFaceCss,
  builtinCatalogFonts,
  builtinDesignFonts,
  builtinSubtitleFonts,
  designFontOptions,
  downloadableCatalogFonts,
  ensureFontFaces,
  ensureFontResource,
  fetchFontBytes,
  listInstalledFontResources,
  localFontFilePath,
  matchFontOption,
  primaryFontFamily,
  probeFontFile,
  quoteFontFamily,
  resetFontCatalogState,
  studioFontSha256,
} from './fontCatalog'

function desktop(on: boolean) {
  bridge.isShellAvailable.mockReturnValue(on)
  resetFontCatalogState()
}

const fetchMock = vi.fn()

beforeEach(() => {
  bridge.invoke.mockReset()
  fetchMock.mockReset()
  vi.stubGlobal('fetch', fetchMock)
  desktop(false)
  document.head.innerHTML = ''
})
afterEach(() => vi.unstubAllGlobals())

describe('catalog', () => {
  it('numbers the downloadable packages and derives the lists', () => {
    expect(downloadableCatalogFonts).toHaveLength(25)
    expect(downloadableCatalogFonts[1]).toMatchObject({ name: 'MaokenAssortedSans-Lite', file: 'MaokenAssortedSans-Lite.otf', resource: 'font-002', downloadable: true })
    expect(downloadableCatalogFonts[24]).toMatchObject({ name: '黑体', file: '黑体.ttf', display: '黑体（本地）', resource: 'font-025' })
    expect(builtinDesignFonts.map((font) => font.name)).not.toContain('Microsoft YaHei')
    expect(builtinSubtitleFonts).toHaveLength(11)
    expect(allCatalogFonts).toHaveLength(36)
    expect(studioFontSha256).toMatch(/^[0-9a-f]{64}$/)
  })

  it.each([
    [`'霞鹜文楷-Light', serif`, `'霞鹜文楷-Light'`],
    [`"a, b", c`, `"a, b"`],
    [` , Arial`, 'Arial'],
    [`  `, ''],
  ])('primaryFontFamily(%s) = %s', (list, first) => expect(primaryFontFamily(list)).toBe(first))

  it('matches stored values to picker options', () => {
    const options = designFontOptions()
    expect(matchFontOption('SimHei', options)).toBe('SimHei, Microsoft YaHei, sans-serif')
    expect(matchFontOption('  Georgia, serif ', options)).toBe('Georgia, serif')
    expect(matchFontOption('"bangers"', options)).toBe('"Bangers", "Microsoft YaHei", "PingFang SC", sans-serif')
    expect(matchFontOption('Unknown Font', options)).toBe('Unknown Font')
    expect(matchFontOption('  ', options)).toBe('')
    expect(quoteFontFamily('a"b')).toBe('"a\\"b"')
  })
})

describe('font faces', () => {
  it('outside the shell every rule has the single page source', async () => {
    expect(buildFontFaceCss([builtinCatalogFonts[5], downloadableCatalogFonts[0]])).toBe(
      '@font-face{font-family:"思源黑体 Normal";src:url("/fonts/%E6%80%9D%E6%BA%90%E9%BB%91%E4%BD%93%20Normal.otf") format("opentype");font-display:swap;}\n' +
        '@font-face{font-family:"林秋楷书";src:url("/fonts/%E6%9E%97%E7%A7%8B%E6%A5%B7%E4%B9%A6.ttf") format("truetype");font-display:swap;}',
    )
    expect(await listInstalledFontResources()).toHaveLength(25)
    const style = await ensureFontFaces()
    expect(style?.id).toBe('vorlane-runtime-fonts')
    expect(document.querySelectorAll('#vorlane-runtime-fonts')).toHaveLength(1)
    await ensureFontFaces()
    expect(document.querySelectorAll('#vorlane-runtime-fonts')).toHaveLength(1)
  })

  it('in the shell points at the resource folder, the old package place and the page', async () => {
    desktop(true)
    bridge.invoke.mockResolvedValue({ resource_install_dir: '/opt/vorlane/resources/', resource_manifest_url: '', app_data_dir: '' })
    await ensureFontFaces([builtinCatalogFonts[1], downloadableCatalogFonts[2]])
    expect(document.getElementById('vorlane-runtime-fonts')!.textContent).toBe(
      '@font-face{font-family:"Bangers";src:url("asset://localhost/opt/vorlane/resources/fonts/bangers-latin-400-normal.woff2") format("woff2"),url("/fonts/bangers-latin-400-normal.woff2") format("woff2");font-display:swap;}\n' +
        '@font-face{font-family:"USMCCyuanjiantecu";src:url("asset://localhost/opt/vorlane/resources/font-packages/font-003/USMCCyuanjiantecu.otf") format("opentype"),url("asset://localhost/opt/vorlane/resources/font-003/USMCCyuanjiantecu.otf") format("opentype"),url("/fonts/USMCCyuanjiantecu.otf") format("opentype");font-display:swap;}',
    )
    expect(await localFontFilePath('"思源宋体", serif')).toBeNull()
    expect(await localFontFilePath('思源宋体, serif')).toBe('/opt/vorlane/resources/fonts/思源宋体.ttf')
    expect(await localFontFilePath('usmccyuanjiantecu')).toBe('/opt/vorlane/resources/font-packages/font-003/USMCCyuanjiantecu.otf')
  })
})

describe('font files', () => {
  const ok = (type = 'font/ttf', size = 64) => ({ ok: true, headers: new Headers({ 'content-type': type }), arrayBuffer: async () => new ArrayBuffer(size) })
  const missing = () => ({ ok: false, headers: new Headers(), arrayBuffer: async () => new ArrayBuffer(0) })

  it('fetches bytes from the first good candidate, skipping HTML and tiny answers', async () => {
    desktop(true)
    bridge.invoke.mockResolvedValue({ resource_install_dir: '/r' })
    fetchMock.mockResolvedValueOnce(ok('text/html; charset=utf-8')).mockResolvedValueOnce(ok('font/ttf', 8)).mockResolvedValueOnce(ok())
    expect(await fetchFontBytes(`'霞鹜文楷-Light', serif`)).toBeNull()
    expect(fetchMock.mock.calls.map((call) => call[0])).toEqual(['asset://localhost/r/fonts/%E9%9C%9E%E9%B9%9C%E6%96%87%E6%A5%B7-Light.ttf', '/fonts/%E9%9C%9E%E9%B9%9C%E6%96%87%E6%A5%B7-Light.ttf'])
    expect(fetchMock.mock.calls[0][1]).toEqual({ cache: 'force-cache' })
    fetchMock.mockReset().mockResolvedValue(ok())
    expect((await fetchFontBytes('霞鹜文楷-light'))?.byteLength).toBe(64)
    expect(await fetchFontBytes('Nope')).toBeNull()
  })

  it('finds an older install by its second candidate and caches the probe', async () => {
    desktop(true)
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_updater_config') return { resource_install_dir: '/r' }
      if (cmd === 'get_installed_resources') return { success: true, resources: [] }
      throw `unexpected ${cmd}`
    })
    fetchMock.mockImplementation(async (url: string) => (url === 'asset://localhost/r/font-004/%E4%B8%9C%E6%96%B9%E5%A4%A7%E6%A5%B7.ttf' ? ok() : missing()))
    const font = downloadableCatalogFonts[3]
    expect(await probeFontFile(font)).toBe(true)
    const calls = fetchMock.mock.calls.length
    expect(await probeFontFile(font)).toBe(true)
    expect(fetchMock.mock.calls.length).toBe(calls)
    expect(await ensureFontResource(font)).toBe(true)
    expect(bridge.invoke).not.toHaveBeenCalledWith('check_resource_updates', expect.anything())
    expect(await listInstalledFontResources()).toEqual(['font-004'])
  })

  it('shares one download between concurrent callers and rejects unpublished fonts', async () => {
    desktop(true)
    let installed = false
    const calls: string[] = []
    bridge.invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push(cmd)
      if (cmd === 'get_updater_config') return { resource_install_dir: '/r' }
      if (cmd === 'get_installed_resources') return { success: true, resources: installed ? [{ name: 'font-007', version: '1' }] : [] }
      if (cmd === 'check_resource_updates') return { success: true, updates: [{ name: 'font-007', version: '1', size: 5 }], manifest_url: 'https://u/m.json' }
      if (cmd === 'download_resource') {
        expect(args).toEqual({ name: 'font-007', version: '1', manifestUrl: 'https://u/m.json' })
        installed = true
        return { success: true, name: 'font-007', version: '1' }
      }
      throw `unexpected ${cmd}`
    })
    fetchMock.mockResolvedValue(missing())
    const font = downloadableCatalogFonts[6]
    const results = await Promise.all([ensureFontResource(font), ensureFontResource(font)])
    expect(results).toEqual([true, true])
    expect(calls.filter((cmd) => cmd === 'check_resource_updates')).toHaveLength(1)
    expect(calls.filter((cmd) => cmd === 'download_resource')).toHaveLength(1)

    await expect(ensureFontResource(downloadableCatalogFonts[9])).rejects.toBe('字体资源未发布或已经是最新状态')
  })
})
