import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { answer, calls, resetBridge } from '@/testing/fakeBridge'
import { chooseExportOutputPath, exportComposition, exportMediaLayers, exportSceneHtmlFor, openExportLocation, preExportChecks } from './exportContext'

const canvas = { width: 1920, height: 1080 }
const layer = (id: string, patch: Record<string, unknown> = {}) => ({ id, name: id, type: 'image', start: 0, end: 4, visible: true, rect: { x: 0, y: 0, width: 400, height: 300 }, ...patch })

afterEach(() => {
  localStorage.clear()
  resetBridge()
})

describe('export context of the studio page', () => {
  it('stretches the duration over layers and subtitles and paints a black canvas without a source video', () => {
    const built = { canvas, timelineLayers: [layer('a', { end: 7.25 })], subtitleTimeline: [{ start: 0, end: 9.5 }], moduleTimeline: [] }
    const plain = exportComposition(built, { sourceDuration: 0, sounds: [], hasSource: false })
    expect(plain.duration).toBe(9.5)
    expect((plain.canvas as Record<string, unknown>).background).toBe('#000000')
    const sounded = exportComposition(built, { sourceDuration: 12, sounds: [{ time: 11, duration: 0.4 } as never], hasSource: true })
    expect(sounded.duration).toBe(12)
    expect((sounded.canvas as Record<string, unknown>).background).toBeUndefined()
  })

  it('reports each problem once and stays quiet for a sound composition', () => {
    const composition = {
      canvas, duration: 6,
      assets: [{ id: 'tmp', name: '截图', src: 'blob:abc' }, { id: 'ok', sourcePath: '/m/a.png' }, { id: 'empty' }],
      timelineLayers: [
        layer('坏时间', { start: 3, end: 2, assetId: 'ok' }), layer('太晚', { start: 8, end: 9, assetId: 'ok' }), layer('无素材'), layer('缺记录', { assetId: 'gone' }),
        layer('空地址', { assetId: 'empty' }), layer('临时', { assetId: 'tmp' }), layer('零宽', { assetId: 'ok', rect: { width: 0, height: 10 } }), layer('零宽', { assetId: 'ok', rect: { width: 0, height: 10 } }),
        { id: 'timeline_source_video', type: 'video', start: 0, end: 6, rect: { width: 1920, height: 1080 } },
      ],
    }
    expect(preExportChecks(composition, { addBgm: true, source: 'local' })).toEqual([
      '时间轴素材「截图」仍是临时预览地址', '图层「坏时间」时间范围无效', '图层「太晚」开始时间超出视频总时长', '图层「无素材」没有绑定图片/视频素材',
      '图层「缺记录」缺少素材记录', '图层「空地址」素材地址为空', '图层「临时」使用临时素材地址', '图层「零宽」尺寸无效', '本地 BGM 只有预览地址，无法参与导出',
    ])
    expect(preExportChecks({ canvas, duration: 6, assets: [{ id: 'ok', sourcePath: '/m/a.png' }], timelineLayers: [layer('好', { assetId: 'ok' })] }, { addBgm: true, source: 'system' })).toEqual([])
  })

  it('marks the layers standing for the source video and keeps pictures for the bridge', () => {
    const composition = {
      canvas,
      assets: [{ id: 'src', role: 'source_video', sourcePath: '/v/src.mp4' }, { id: 'clip', sourcePath: '/v/clip.mp4' }, { id: 'pic', sourcePath: '/m/a.png' }, { id: 'web', src: 'https://x/y.png' }],
      timelineLayers: [
        { id: 'timeline_source_video', type: 'video', assetId: 'src', start: 0, end: 6, rect: canvas },
        layer('clip', { type: 'video', assetId: 'clip' }), layer('pic', { assetId: 'pic' }), layer('web', { assetId: 'web' }),
      ],
    }
    const media = exportMediaLayers(composition).map((entry) => [entry.layer.id, entry.sourceLike, entry.entry.path])
    expect(media).toEqual([['clip', true, '/v/clip.mp4'], ['pic', false, '/m/a.png']])
  })

  it('leaves omitted layers out of the scene and draws only the asked ones on a transparent canvas', () => {
    const composition = {
      canvas, duration: 4, assets: [], shots: [],
      timelineLayers: [layer('keep', { type: 'shape' }), layer('drop', { type: 'shape' })],
    }
    const omitted = exportSceneHtmlFor(composition, { omit: ['drop'] })
    expect(omitted).toContain('keep')
    expect(omitted).not.toContain('"drop"')
    const only = exportSceneHtmlFor(composition, { only: ['drop'], transparent: true })
    expect(only).toContain('transparent')
    expect(only).not.toContain('"keep"')
  })

  it('asks for the export folder once and names a free file in it', async () => {
    let asked = 0
    const ask = async () => (asked++, '/exports/')
    const taken = new Set<string>()
    const first = await chooseExportOutputPath(ask, async (path) => taken.has(path))
    expect(first).toMatch(/^\/exports\/\d{8}-\d{6}\.mp4$/)
    taken.add(first)
    const second = await chooseExportOutputPath(ask, async (path) => taken.has(path))
    expect(asked).toBe(1)
    expect(second === first || second.endsWith(' 副本.mp4')).toBe(true)
    localStorage.clear()
    expect(await chooseExportOutputPath(async () => null, async () => false)).toBe('')
  })
})

describe('opening where the export went', () => {
  const run = async (exported: string | null, refused: string[] = []) => {
    resetBridge()
    answer((cmd) => (refused.includes(cmd) ? Promise.reject(new Error('refused')) : { success: true }))
    const toasts: string[] = []
    const opened = await openExportLocation(exported, (kind, message) => toasts.push(`${kind}:${message}`))
    return { opened, toasts, commands: calls.map((call) => `${call.cmd} ${JSON.stringify(call.args)}`) }
  }

  it('shows the exported video in its folder, with the shell as the second try', async () => {
    expect(await run('/v/成片.mp4')).toEqual({ opened: true, toasts: [], commands: ['reveal_path_in_folder_local {"path":"/v/成片.mp4"}'] })
    const fallback = await run('/v/成片.mp4', ['reveal_path_in_folder_local'])
    expect(fallback.opened).toBe(true)
    expect(fallback.commands[1]).toBe('plugin:opener|reveal_item_in_dir {"paths":["/v/成片.mp4"]}')
    expect((await run('/v/成片.mp4', ['reveal_path_in_folder_local', 'plugin:opener|reveal_item_in_dir'])).toasts).toEqual(['error:打开视频所在文件夹失败'])
    expect(await run('https://cdn.example/v.mp4')).toMatchObject({ opened: false, toasts: ['info:当前预览没有可定位的本地视频文件'], commands: [] })
  })

  it('opens the chosen export folder, or asks for one first', async () => {
    expect(await run(null)).toMatchObject({ opened: false, toasts: ['warning:请先选择保存文件夹'], commands: [] })
    localStorage.setItem('one_sentence_video_export_folder_v1', '/home/u/导出')
    expect(await run(null)).toMatchObject({ opened: true, commands: ['open_folder_path_local {"path":"/home/u/导出"}'] })
    expect((await run(null, ['open_folder_path_local', 'plugin:opener|reveal_item_in_dir'])).toasts).toEqual(['error:打开导出文件夹失败'])
  })
})
