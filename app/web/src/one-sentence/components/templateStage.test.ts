import { describe, expect, it } from 'vitest'
import { buildTemplateDocument, visualTemplate } from '../composition/templateLibrary'
import { templateStageComposition } from './templateStage'

describe('templateStageComposition', () => {
  it('lasts at least 6 s or to the latest layer end, on the stage background, with media layers as assets', () => {
    const document = buildTemplateDocument(visualTemplate('tech_glass'))
    const short = templateStageComposition(document)
    expect(short.schema).toBe('one-sentence-video-composition')
    expect(short.duration).toBe(6)
    expect(short.canvas).toMatchObject({ width: document.canvas.width, height: document.canvas.height, fps: 30, background: '#08111f' })
    expect(short.timelineLayers.map((layer) => layer.id)).toEqual(document.layers.filter((layer) => layer.visible !== false).map((layer) => `template_${layer.id}`))

    const picture = { ...document.layers[0], id: 'pic', type: 'image', name: '图片', media: { src: '/media/a.png', name: 'a.png' }, timing: { start: 2, end: 9.5 } }
    const long = templateStageComposition({ ...document, layers: [...document.layers, picture] })
    expect(long.duration).toBe(9.5)
    expect(long.assets).toContainEqual(expect.objectContaining({ id: 'template_asset_pic', type: 'image', src: '/media/a.png' }))
    expect(long.timelineLayers.find((layer) => layer.id === 'template_pic')).toMatchObject({ assetId: 'template_asset_pic' })
  })
})
