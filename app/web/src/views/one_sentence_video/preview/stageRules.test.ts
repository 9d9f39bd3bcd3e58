import { describe, expect, it } from 'vitest'
import {
  animationFrame, canvasBackground, layerDrawing, layersAt, mediaFit, pixiLayerSignature, playerMode, PLAYER_ZOOM, rasterTextScale, rectInLayerUnit, resizeRect,
  retypeText, rotationFor, STAGE_ZOOM, stageScale, studioRasterImages, textSpans, textStyle, transformPatch, wheelZoom, zoomMapBox,
} from './stageRules'
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'

const text = (patch: Partial<TimelineLayer> = {}): TimelineLayer => ({
  id: 't', type: 'text', trackId: 'text_track_1', rect: { x: 100, y: 200, width: 300, height: 100, unit: 'px' }, style: { fontSize: 40 }, start: 0, end: 4, content: '你好', ...patch,
})
const canvas = { width: 1080, height: 1920 }

describe('player and zoom', () => {
  it('shows the export, then the scene page, then the source', () => {
    expect(playerMode({ exportedVideo: true, sourceFocused: false, sceneShown: true })).toBe('exported')
    expect(playerMode({ exportedVideo: true, sourceFocused: true, sceneShown: true })).toBe('scene')
    expect(playerMode({ exportedVideo: false, sourceFocused: false, sceneShown: false })).toBe('source')
  })

  it('clamps each zoom to its range and steps by 1.12', () => {
    expect(wheelZoom(1, 100, STAGE_ZOOM)).toBe(1)
    expect(wheelZoom(6, -100, PLAYER_ZOOM)).toBe(6)
    expect(wheelZoom(5.9, -100, PLAYER_ZOOM)).toBe(6)
    expect(wheelZoom(1, -100, STAGE_ZOOM)).toBe(1.12)
    expect(wheelZoom(1, 100, PLAYER_ZOOM)).toBe(0.893)
    expect(wheelZoom(0.01, 100, PLAYER_ZOOM)).toBe(0.01)
    expect([zoomMapBox(2), zoomMapBox(20), zoomMapBox(0.5), zoomMapBox(0.01)]).toEqual([50, 10, 50, 6])
    expect(stageScale({ width: 540, height: 540 }, canvas, 2)).toBeCloseTo((540 / 1920) * 2)
  })

  it('leaves a clear canvas without a background', () => {
    for (const clear of ['rgba(0, 0, 0, 0)', ' Transparent ', '#0000', 'none', '']) expect(canvasBackground(clear)).toBe('')
    expect(canvasBackground('#101010')).toBe('#101010')
  })
})

describe('layers at a time', () => {
  const composition = {
    canvas, trackStates: { hidden_track: { visible: false } },
    assets: [{ id: 'pic', type: 'image', src: 'asset://localhost/p.png' }],
    timelineLayers: [
      text({ id: 'late', start: 2, end: 3, style: { zIndex: 1 } }),
      text({ id: 'top', style: { zIndex: 9 } }),
      text({ id: 'low', style: { zIndex: 2 } }),
      text({ id: 'hidden', trackId: 'hidden_track' }),
      { ...text({ id: 'pic', type: 'image' }), assetId: 'pic' },
      { ...text({ id: 'empty', type: 'image' }), assetId: 'none' },
    ],
  } as unknown as OneSentenceComposition

  it('draws active, visible layers by stacking order; media without a source only while editable', () => {
    expect(layersAt(composition, 1, { editable: false }).map((layer) => layer.id)).toEqual(['pic', 'low', 'top'])
    expect(layersAt(composition, 2, { editable: true }).map((layer) => layer.id)).toContain('empty')
    expect(layersAt(composition, 4, { editable: true })).toEqual([])
    const drafted = layersAt(composition, 1, { editable: false, drafts: { top: { rect: { x: 5 } } } })
    expect(drafted.find((layer) => layer.id === 'top')?.rect.x).toBe(5)
  })

  it('fits media by its own fit, else pictures contain and videos cover', () => {
    expect([mediaFit({ type: 'image' }), mediaFit({ type: 'sticker' }), mediaFit({ type: 'video' }), mediaFit({ type: 'video', fit: 'fill' as never })]).toEqual(['contain', 'contain', 'cover', 'fill'])
  })
})

describe('text drawing', () => {
  it('applies the defaults, the background, shadow and a stroke under the fill', () => {
    const plain = textStyle(text({ style: { fontSize: 6, background: 'transparent', shadow: 'none' } }))
    expect(plain).toMatchObject({ fontSize: '12px', fontWeight: '400', fontStyle: 'normal', lineHeight: '1.2', textAlign: 'center', color: '#f8fafc' })
    expect(plain.background).toBeUndefined()
    expect(plain.textShadow).toBeUndefined()
    const styled = textStyle(text({ style: { strokeWidth: 40, background: '#111', shadow: '0 2px 4px #0008' } }))
    expect(styled).toMatchObject({ WebkitTextStroke: '8px #000000', paintOrder: 'stroke fill', background: '#111', textShadow: '0 2px 4px #0008' })
  })

  it('cuts the text into run spans by code point, skipping runs it cannot read', () => {
    const spans = textSpans('a😀bc\r\nd', [{ start: 1, end: 3, style: { color: '#FFD400', strokeWidth: 4 } }, { start: 2, end: 4, style: { color: 'red' } }, { start: 'x', end: 2 }], true)
    expect(spans.map((span) => span.text)).toEqual(['a', '😀b', 'c\nd'])
    expect(spans[1].css).toMatchObject({ color: '#FFD400', WebkitTextStroke: '1px #000000' })
    expect(textSpans('abc', 'nonsense', false)).toEqual([{ text: 'abc', css: {} }])
  })
})

describe('animation curves', () => {
  const animated = (enter: string, exit = enter) => text({ start: 0, end: 4, animation: { enter, exit, duration: 1 } as never })

  it('enters and leaves with the cubic ease-out over min(duration, half the length)', () => {
    // At the start q = 1: fully transparent and offset.
    expect(animationFrame(animated('slide_up'), 0)).toMatchObject({ opacity: 0, dy: 50 })
    // Half way through the enter: q = 1 − e(0.5) = 0.125.
    const half = animationFrame(animated('slide_up'), 0.5)
    expect(half.opacity).toBeCloseTo(0.875)
    expect(half.dy).toBeCloseTo(6.25)
    expect(animationFrame(animated('slide_up'), 2)).toEqual({ opacity: 1, dx: 0, dy: 0, scale: 1 })
    const leaving = animationFrame(animated('slide_up'), 3.5)
    expect(leaving.opacity).toBeCloseTo(0.125)
    expect(leaving.dy).toBeCloseTo(-43.75)
    expect(animationFrame(animated('slide_left'), 0).dx).toBe(50)
    expect(animationFrame(animated('slide_right'), 0).dx).toBe(-50)
    expect(animationFrame(animated('pop'), 0).scale).toBe(0.5)
    expect(animationFrame(animated('zoom_in'), 0).scale).toBe(1.5)
    expect(animationFrame(animated('zoom_out'), 0).scale).toBeCloseTo(0.7)
    expect(animationFrame(animated('none'), 0).opacity).toBe(1)
    // A 1 s layer with a 1 s animation animates over half a second each way.
    expect(animationFrame(text({ start: 0, end: 1, animation: { enter: 'fade', exit: 'fade', duration: 1 } as never }), 0.25).opacity).toBeCloseTo(0.875)
  })
})

describe('transforms', () => {
  it('scales the font of resized ordinary text with the height, clamped 8..512', () => {
    const layer = text()
    const start = { x: 100, y: 200, width: 300, height: 100, rotate: 0 }
    const taller = resizeRect(start, 's', 0, 50)
    expect(taller).toMatchObject({ x: 100, y: 200, width: 300, height: 150 })
    expect(transformPatch(layer, start, taller, canvas, true)).toEqual({ rect: { x: 100, y: 200, width: 300, height: 150, rotate: 0, unit: 'px' }, style: { fontSize: 60 } })
    expect(transformPatch(text({ style: {} }), start, resizeRect(start, 's', 0, 5000), canvas, true).style).toEqual({ fontSize: 512 })
    // Studio text keeps its size; a move does not touch the font.
    expect(transformPatch(text({ textLayerKind: 'studio' }), start, taller, canvas, true).style).toBeUndefined()
    expect(transformPatch(layer, start, { ...start, x: 140 }, canvas, false).style).toBeUndefined()
  })

  it('moves only the named edges in the rotated frame and keeps the minimum size', () => {
    const start = { x: 0, y: 0, width: 200, height: 100, rotate: 90 }
    // Rotated a quarter turn, the east edge points down the screen.
    const wider = resizeRect(start, 'e', 0, 40)
    expect(wider.width).toBeCloseTo(240)
    expect(wider.height).toBeCloseTo(100)
    // The west edge (now at the top of the screen) stayed: the centre moved down by 20.
    expect(wider.x + wider.width / 2).toBeCloseTo(100)
    expect(wider.y + wider.height / 2).toBeCloseTo(70)
    const tiny = resizeRect({ ...start, rotate: 0 }, 'nw', 500, 500)
    expect(tiny).toMatchObject({ width: 24, height: 12, x: 176, y: 88 })
  })

  it('rotates with the pointer and writes rectangles back in their unit', () => {
    const start = { x: 0, y: 0, width: 100, height: 100, rotate: 350 }
    expect(rotationFor(start, { x: 100, y: 50 }, { x: 50, y: 100 })).toBe(80)
    expect(rectInLayerUnit({ x: 108, y: 192.5, width: 540, height: 96, rotate: -30.4 }, '%', canvas)).toEqual({ x: 10, y: 10.026, width: 50, height: 5, rotate: 330, unit: '%' })
  })

  it('opens the editor with the draft, else the bound text, else the content or name', () => {
    expect(retypeText(text({ resolvedText: '绑定' }), { content: '草稿' })).toBe('草稿')
    expect(retypeText(text({ resolvedText: '绑定' }))).toBe('绑定')
    expect(retypeText(text({ content: '', name: '' }))).toBe('普通文字')
  })
})

describe('who draws a layer', () => {
  it('gives native text to the back end, studio text to its raster, PIXI text to PIXI, designs to the scene markup and only the rest to the page', () => {
    const element = { id: 'e', kind: 'text', text: '标题', x: 0, y: 0, width: 100, height: 40 }
    const cases: [Partial<TimelineLayer>, string][] = [
      [{ textRenderMode: 'native', textLayerKind: 'ordinary' }, 'native-text'],
      [{ textRenderMode: 'native', textLayerKind: 'decorative' }, 'page-text'],
      [{ textLayerKind: 'studio', renderMode: 'studio-raster' }, 'studio-text'],
      [{ textRenderMode: 'pixi', textLayerKind: 'decorative' }, 'pixi-text'],
      [{}, 'page-text'],
      [{ type: 'subtitle', componentDefinitionId: 'keyword_subtitle_cloud' }, 'scene'],
      [{ componentDesignElements: [element] }, 'scene'],
      [{ type: 'video' }, 'media'],
      [{ type: 'image', componentDesignElements: [element] }, 'scene'],
      [{ type: 'card' }, 'scene'],
      [{ type: 'hud' }, 'scene'],
      [{ type: 'progress_bar' }, 'scene'],
    ]
    for (const [patch, expected] of cases) expect(layerDrawing(text(patch)), JSON.stringify(patch)).toBe(expected)
    expect([rasterTextScale(0.3, 1, 1), rasterTextScale(0.5, 2, 2), rasterTextScale(3, 2, 2)]).toEqual([1, 2, 4])
  })

  it('rebuilds the PIXI stage for a change of a page-drawn text, not of other layers', () => {
    const base = { canvas, timelineLayers: [text({ textRenderMode: 'pixi', textLayerKind: 'decorative' }), text({ id: 'n', textRenderMode: 'native' })] }
    const signature = pixiLayerSignature(base)
    expect(pixiLayerSignature({ ...base, timelineLayers: [base.timelineLayers[0], { ...base.timelineLayers[1], content: 'x' }] })).toBe(signature)
    expect(pixiLayerSignature({ ...base, timelineLayers: [{ ...base.timelineLayers[0], content: 'x' }, base.timelineLayers[1]] })).not.toBe(signature)
  })

  it('places a studio frame where its layer stands now, scaled with the layer', () => {
    const studio = text({ id: 's', textLayerKind: 'studio', renderMode: 'studio-raster', rect: { x: 200, y: 300, width: 600, height: 200, rotate: 10, unit: 'px' }, style: { zIndex: 7, opacity: 0.5 } })
    const asset = {
      layerId: 's', start: 0, end: 4, fps: 12, period: 1, frameSelectionMode: 'static-single-frame',
      layerRect: { x: 100, y: 100, width: 300, height: 100 }, destinationRect: { x: 90, y: 80, width: 320, height: 140 },
      frames: [{ index: 0, time: 0, dataUrl: 'data:image/png;base64,AA', destinationRect: { x: 80, y: 90, width: 340, height: 120 } }],
    }
    const [image] = studioRasterImages({ assets: [asset] }, [studio], canvas, 1)
    // Twice as wide and tall as when rasterised: the frame's offset and size double.
    expect(image).toEqual({ layerId: 's', src: 'data:image/png;base64,AA', rect: { x: 160, y: 280, width: 680, height: 240, rotate: 10 }, zIndex: 7, opacity: 0.5 })
    expect(studioRasterImages({ assets: [asset] }, [studio], canvas, 4)).toEqual([])
    expect(studioRasterImages(null, [studio], canvas, 1)).toEqual([])
  })
})
