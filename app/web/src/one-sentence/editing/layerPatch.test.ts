import { describe, expect, it } from 'vitest'
import type { TimelineLayer } from '@/one-sentence/composition/schema'
import { applyLayerPatch, applyLayerPatches, measureTextBox } from './layerPatch'
import { compositionOf } from './fixtures.test-support'

const now = () => new Date('2026-01-01T00:00:00Z')
const nativeText = (extra: Record<string, unknown> = {}): TimelineLayer => ({
  id: 't', type: 'text', trackId: 'text_timeline_track_1', start: 0, end: 2, content: '你好', renderMode: 'native', textRenderMode: 'native', textLayerKind: 'ordinary',
  rect: { x: 100, y: 100, width: 400, height: 200, unit: 'px' }, style: { fontSize: 100, zIndex: 5 }, ...extra,
}) as TimelineLayer

describe('inspector patches', () => {
  it('re-measures the box around its centre when the content changes, and sets the resolved text', () => {
    const composition = compositionOf([nativeText()])
    const outcome = applyLayerPatch(composition, 't', { content: '你好世界' }, { now })
    expect(outcome.kind).toBe('commit')
    if (outcome.kind !== 'commit') return
    const layer = outcome.composition.timelineLayers[0]
    // Without a canvas: 4 × 100 × 0.58 = 232 wide, padding 12 each side; 1 line × 100 × 1.2 tall.
    expect(layer.rect).toMatchObject({ width: 256, height: 144, x: 172, y: 128 })
    expect(layer.resolvedText).toBe('你好世界')
    expect(layer.textTransformState).toMatchObject({ source: 'vezaza-text-transform', measuredRect: { width: 256, height: 144 }, hasDrift: false })
    expect(layer.textLayerSnapshot).toMatchObject({ source: 'edit', resolvedText: '你好世界', rect: { width: 256 } })
  })

  it('keeps an explicit rectangle and re-measures for size-affecting style keys only', () => {
    const composition = compositionOf([nativeText()])
    const explicit = applyLayerPatch(composition, 't', { content: 'abc', rect: { width: 900 } }, { now })
    expect(explicit.kind === 'commit' && explicit.composition.timelineLayers[0].rect).toEqual({ x: 100, y: 100, width: 900, height: 200, unit: 'px' })
    const colour = applyLayerPatch(composition, 't', { style: { color: '#f00' } }, { now })
    expect(colour.kind === 'commit' && colour.composition.timelineLayers[0].rect.width).toBe(400)
    const stroke = applyLayerPatch(composition, 't', { style: { strokeWidth: 4 } }, { now, measureText: (text) => text.length * 10 })
    // 2 × 4 + 12 = 20 padding; the measured line is 20 px wide.
    expect(stroke.kind === 'commit' && stroke.composition.timelineLayers[0].rect).toMatchObject({ width: 60, height: 160 })
  })

  it('writes a percentage box back in percent with four decimals', () => {
    const layer = nativeText({ content: 'ab', rect: { x: 10, y: 10, width: 50, height: 20, unit: '%' } })
    expect(measureTextBox(layer, { width: 1080, height: 1920 }, () => 100)).toEqual({ x: 29.2593, y: 16.25, width: 11.4815, height: 7.5, unit: '%' })
  })

  it('clears and rebuilds stale snapshots, but only schedules a placement save for a studio text moved', () => {
    const composition = compositionOf([nativeText({ textLayerSnapshot: { stale: true }, exportSnapshotHash: 'old' })])
    const moved = applyLayerPatch(composition, 't', { rect: { x: 300 } }, { now })
    expect(moved.kind === 'commit' && moved.composition.timelineLayers[0].exportSnapshotHash).not.toBe('old')
    const studio = compositionOf([nativeText({ textLayerKind: 'studio', renderMode: 'studio-raster', textRenderMode: 'studio-raster', textLayerSnapshot: { kept: true } })])
    const pure = applyLayerPatch(studio, 't', { rect: { x: 300, y: 20 } }, { now })
    expect(pure.kind === 'commit' && pure.savePlacement).toEqual(['t'])
    expect(pure.kind === 'commit' && pure.composition.timelineLayers[0].textLayerSnapshot).toEqual({ kept: true })
    // A batch with anything else in it is refreshed whole, so it asks for no placement save.
    const mixed = applyLayerPatches({ ...studio, timelineLayers: [...studio.timelineLayers, nativeText({ id: 'u' })] }, [{ layerId: 't', patch: { rect: { x: 1 } } }, { layerId: 'u', patch: { style: { color: '#fff' } } }], { now })
    expect(mixed.kind === 'commit' && mixed.savePlacement).toBe(undefined)
    const resized = applyLayerPatch(studio, 't', { rect: { width: 10 } }, { now })
    expect(resized.kind === 'commit' && resized.composition.timelineLayers[0].textLayerSnapshot).toBeUndefined()
  })

  it('gives a retyped studio text the new words in its effect records, so its raster is drawn anew', () => {
    const effect = { specVersion: 'vorlane-studio-text-effect-v1', text: '默认文本', cacheIdentity: { effectId: 'gold', text: '默认文本' } }
    const studio = compositionOf([nativeText({ textLayerKind: 'studio', renderMode: 'studio-raster', textRenderMode: 'studio-raster', studioTextEffect: effect, style: { fontSize: 100, studioTextEffect: effect } })])
    const outcome = applyLayerPatch(studio, 't', { content: '花字改好了' }, { now })
    const layer = outcome.kind === 'commit' ? outcome.composition.timelineLayers[0] : null
    expect(layer?.studioTextEffect).toMatchObject({ text: '花字改好了', cacheIdentity: { effectId: 'gold', text: '花字改好了' } })
    expect(layer?.style.studioTextEffect).toMatchObject({ text: '花字改好了' })
    // A move keeps the words (and the raster).
    const moved = applyLayerPatch(studio, 't', { rect: { x: 5 } }, { now })
    expect(moved.kind === 'commit' && moved.composition.timelineLayers[0].studioTextEffect).toBe(effect)
  })

  it('patches a batch as one outcome and refuses it on a locked track', () => {
    const composition = compositionOf([nativeText(), nativeText({ id: 'u', trackId: 'text_timeline_track_2' })])
    const batch = applyLayerPatches(composition, [{ layerId: 't', patch: { style: { color: '#fff' } } }, { layerId: 'u', patch: { rect: { x: 1 } } }])
    expect(batch.kind === 'commit' && batch.composition.timelineLayers.map((item) => [item.style.color, item.rect.x])).toEqual([['#fff', 100], [undefined, 1]])
    const locked = { ...composition, trackStates: { text_timeline_track_2: { locked: true } } }
    expect(applyLayerPatches(locked, [{ layerId: 't', patch: {} }, { layerId: 'u', patch: {} }])).toEqual({ kind: 'refused', message: '该轨道已锁定，请先解锁再操作' })
  })
})
