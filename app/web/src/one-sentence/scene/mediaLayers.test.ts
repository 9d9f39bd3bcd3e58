import { describe, expect, it } from 'vitest'
import { collectExportMediaLayers } from './mediaLayers'
import type { SceneLayer } from './types'

describe('collectExportMediaLayers', () => {
  const composition = (withSource: boolean, extra: SceneLayer[] = []) => ({
    canvas: { width: 1000, height: 500 },
    assets: [
      { id: 'src', role: 'source_video', src: withSource ? '/v/source.mp4' : '' },
      { id: 'pic', sourcePath: 'file:///C:/pics/a%20b.png' },
      { id: 'clip', src: '/v/clip.mp4' },
      { id: 'web', src: 'https://cdn.example.com/x.png' },
    ],
    timelineLayers: [
      { id: 'base', type: 'video', assetId: 'src' },
      { id: 'p', type: 'image', assetId: 'pic', rect: { x: 10, y: 20, width: 50, height: 50, unit: '%' }, start: -1, end: 0, style: { opacity: 0.5, zIndex: 3 } },
      { id: 'c', type: 'video', assetId: 'clip', rect: { x: 0, y: 0, width: 300, height: 200 }, start: 1, end: 4 },
      { id: 'w', type: 'image', assetId: 'web' },
      { id: 'hidden', type: 'image', assetId: 'pic', visible: false },
      ...extra,
    ],
  })

  it('reads boxes in canvas pixels and leaves remote and hidden layers out', () => {
    const entries = collectExportMediaLayers(composition(false), 'base')
    expect(entries).toEqual([
      { id: 'p', kind: 'image', path: 'C:/pics/a b.png', start: 0, end: 0.05, x: 100, y: 100, width: 500, height: 250, rotate: 0, opacity: 0.5, zIndex: 3, fit: 'contain' },
      { id: 'c', kind: 'video', path: '/v/clip.mp4', start: 1, end: 4, x: 0, y: 0, width: 300, height: 200, rotate: 0, opacity: 1, zIndex: 0, fit: 'cover' },
    ])
  })

  it('drops the video entries that stand for the base video', () => {
    expect(collectExportMediaLayers(composition(true), 'base').map((e) => e.id)).toEqual(['p'])
    const full = { id: 'full', type: 'video', assetId: 'clip', rect: { x: 0, y: 0, width: 960, height: 480 } }
    expect(collectExportMediaLayers(composition(false, [full]), 'base').map((e) => e.id)).toEqual(['p', 'c'])
  })
})
