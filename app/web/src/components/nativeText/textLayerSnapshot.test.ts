import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import {
  applyTextLayerUpdate,
  buildTextLayerSnapshot,
  fnv1a32Hex,
  hydrateTextLayerSnapshots,
  normalizeRotate,
  normalizeTextRuns,
  roundHalfUp,
  snapshotConsistencyIssues,
  snapshotContentHash,
  stableStringify,
  type SnapshotTimelineLayer,
} from './textLayerSnapshot'
import { nativePreviewSessions, onStudioLayerMoveEnd, PREVIEW_SESSION_NOT_READY, rememberNativePreviewSession, requestStudioPlacementOffset } from './nativePreviewSessions'

const canvas = { width: 1080, height: 1920 }
const now = () => new Date('2024-05-01T00:00:00Z')
const nativeLayer = (extra: Partial<SnapshotTimelineLayer> = {}): SnapshotTimelineLayer => ({
  id: 'layer-1',
  type: 'text',
  name: '标题',
  content: '你好世界',
  textRenderMode: 'native',
  start: 1,
  end: 4,
  rect: { x: 10, y: 20, width: 50, height: 10, unit: '%', rotate: 0 },
  style: { fontSize: 80, color: '#ffffff', zIndex: 2.5 },
  ...extra,
})

beforeEach(() => {
  resetBridge()
  nativePreviewSessions.clear()
})

describe('text layer snapshot helpers', () => {
  it('rounds halves upwards and normalises rotations', () => {
    expect([roundHalfUp(2.5), roundHalfUp(-2.5), roundHalfUp(1.4)]).toEqual([3, -2, 1])
    expect([normalizeRotate(-30), normalizeRotate(359.6), normalizeRotate(720), normalizeRotate('9'), normalizeRotate(NaN)]).toEqual([330, 360, 0, 0, 0])
  })

  it('hashes UTF-16 code units with 32-bit FNV-1a over sorted compact JSON', () => {
    expect(fnv1a32Hex('')).toBe('811c9dc5')
    expect(fnv1a32Hex('a')).toBe('e40c292c')
    expect(stableStringify({ b: 1, a: { d: undefined, c: [2, undefined] } })).toBe('{"a":{"c":[2,null]},"b":1}')
  })

  it('normalises rich-text runs', () => {
    const runs = normalizeTextRuns(
      [
        { start: 2.7, end: 3.2, style: { color: '#f00' } },
        { start: 0, end: 1, style: {} },
        { start: 5, end: 9, color: '#0f0' },
        { start: 0.2, end: 2.1, style: { color: '#f00' } },
        { start: 3, end: 3, style: { color: '#00f' } },
      ],
      6,
    )
    expect(runs.map((run) => [run.start, run.end])).toEqual([
      [0, 4],
      [5, 6],
    ])
  })
})

describe('snapshot hydration', () => {
  it('writes the three snapshots, their hashes and the audit on a native layer', () => {
    const layer = hydrateTextLayerSnapshots(nativeLayer(), { canvas, source: 'edit', now })
    const timeline = layer.textLayerSnapshot as Record<string, any>
    const preview = layer.nativeTextPreviewSnapshot as Record<string, any>
    const exported = layer.exportTextLayerSnapshot as Record<string, any>
    expect(timeline.source).toBe('edit')
    expect(preview.source).toBe('preview')
    expect(preview.rendererVersion).toBe('vorlane-native-text-snapshot-v1')
    expect(exported.source).toBe('export')
    expect(timeline.snapshotHash).toMatch(/^tls_[0-9a-f]{8}$/)
    expect(preview.snapshotHash).toBe(timeline.snapshotHash)
    expect(exported.snapshotHash).toBe(timeline.snapshotHash)
    expect(layer.previewSnapshotHash).toBe(timeline.snapshotHash)
    expect(layer.exportSnapshotHash).toBe(timeline.snapshotHash)
    expect(layer.resolvedText).toBe('你好世界')
    expect(timeline.rectPx).toEqual({ x: 108, y: 384, width: 540, height: 192, rotate: 0 })
    expect(timeline.timing).toEqual({ start: 1, end: 4, duration: 3 })
    expect(timeline.zIndex).toBe(3)
    expect(timeline.layerType).toBe('text')
    expect(timeline.fontId).toBe('inter-variable')
    expect(timeline.fontFamily).toBe('Inter Variable')
    expect(timeline.style).toMatchObject({ fontId: 'inter-variable', fontFamily: 'Inter Variable', fontSize: 80, fontWeight: 400, lineHeight: 1.2 })
    expect(timeline.font).toEqual({ fontId: 'inter-variable', fontFamily: 'Inter Variable', fontSize: 80, fontWeight: 400, fontStyle: 'normal' })
    expect(timeline.renderMode).toBe('native')
    expect(timeline.effect).toMatchObject({ effectKind: 'none', renderer: 'native', cacheKey: 'native:none' })
    expect(timeline.effect.snapshotHash).toMatch(/^tes_[0-9a-f]{8}$/)
    expect(timeline.transform).toMatchObject({ originX: 35, originY: 25, unit: '%' })
    expect(layer.nativeTextExportAudit).toEqual({
      schema: 'vorlane-native-text-export-audit-v1',
      textLayerSource: 'TimelineLayer -> TextLayerSnapshot',
      previewSnapshotSource: 'edit',
      exportSnapshotSource: 'export',
      previewSnapshotHash: timeline.snapshotHash,
      exportSnapshotHash: timeline.snapshotHash,
      consistencyIssues: [],
    })
    expect(layer.nativeTextCreationAudit).toBeUndefined()
    expect(snapshotConsistencyIssues(timeline)).toEqual([])
    // No snapshot ever holds an older one.
    expect(JSON.stringify(timeline)).not.toContain('textLayerSnapshot')
  })

  it('gives identical hashes when an unchanged layer is edited twice', () => {
    const once = hydrateTextLayerSnapshots(nativeLayer(), { canvas, source: 'edit', now })
    const twice = hydrateTextLayerSnapshots(once, { canvas, source: 'edit', now: () => new Date('2030-01-01T00:00:00Z') })
    expect(twice.textLayerSnapshot).toEqual(once.textLayerSnapshot)
    expect(twice.previewSnapshotHash).toBe(once.previewSnapshotHash)
    expect(twice.exportSnapshotHash).toBe(once.exportSnapshotHash)
  })

  it('stores a rotation of −30 as 330 everywhere', () => {
    const layer = hydrateTextLayerSnapshots(nativeLayer({ rect: { x: 0, y: 0, width: 200, height: 100, rotate: -30 } }), { canvas, now })
    const timeline = layer.textLayerSnapshot as Record<string, any>
    expect([timeline.rect.rotate, timeline.rectPx.rotate, timeline.transform.rotate]).toEqual([330, 330, 330])
  })

  it('reports an end that is not after the start', () => {
    const layer = hydrateTextLayerSnapshots(nativeLayer({ start: 5, end: 3 }), { canvas, now })
    expect((layer.nativeTextExportAudit as { consistencyIssues: string[] }).consistencyIssues).toEqual(['timing 无效'])
  })

  it('leaves studio and other layers alone', () => {
    for (const layer of [nativeLayer({ textLayerKind: 'studio' }), nativeLayer({ textRenderMode: 'html' }), nativeLayer({ visible: false })]) {
      expect(hydrateTextLayerSnapshots(layer, { canvas, now })).toBe(layer)
    }
  })

  it('writes the creation audit only for the source "creation" and keeps an earlier one', () => {
    const created = hydrateTextLayerSnapshots(nativeLayer(), { canvas, source: 'creation', now })
    expect(created.nativeTextCreationAudit).toMatchObject({ schema: 'vorlane-native-text-creation-audit-v1', createdWithTextLayerSnapshot: true, previewSnapshotSource: 'creation' })
    const edited = hydrateTextLayerSnapshots(created, { canvas, source: 'edit', now })
    expect(edited.nativeTextCreationAudit).toEqual(created.nativeTextCreationAudit)
  })

  it('lists the checks of a broken snapshot in order', () => {
    expect(snapshotConsistencyIssues(undefined)).toEqual(['缺少 TextLayerSnapshot'])
    const snapshot = buildTextLayerSnapshot(nativeLayer(), { canvas, now })
    expect(snapshot.snapshotHash).toBe(snapshotContentHash(snapshot))
    const broken = { ...snapshot, snapshotVersion: 'v0', id: '', fontId: '', rect: { width: 0 }, rectPx: { ...snapshot.rectPx, height: NaN } }
    expect(snapshotConsistencyIssues(broken as never)).toEqual([
      'snapshotVersion 不匹配',
      'snapshot id 为空',
      'fontId 为空',
      'rect.width 无效',
      'rect.height 无效',
      'rectPx.height 无效',
      'snapshotHash 与当前内容不一致',
    ])
  })
})

describe('layer updates', () => {
  it('clears and rebuilds the snapshots after a committed text change', () => {
    const first = hydrateTextLayerSnapshots(nativeLayer(), { canvas, source: 'edit', now })
    const updated = applyTextLayerUpdate(first, { content: '新的文字' }, { canvas, now })
    expect(updated.resolvedText).toBe('新的文字')
    expect(updated.previewSnapshotHash).not.toBe(first.previewSnapshotHash)
    expect((updated.textLayerSnapshot as { source: string }).source).toBe('edit')
  })

  it('keeps transient native text changes in the preview draft', () => {
    const first = hydrateTextLayerSnapshots(nativeLayer(), { canvas, source: 'edit', now })
    const drafts = new Map()
    const updated = applyTextLayerUpdate(first, { content: '打字中', locked: true }, { canvas, now, transient: true, previewDrafts: drafts })
    expect(updated.content).toBe('你好世界')
    expect(updated.locked).toBe(true)
    expect(updated.textLayerSnapshot).toBe(first.textLayerSnapshot)
    expect(drafts.get('layer-1')).toEqual({ content: '打字中' })
  })

  it('a non-native text layer loses its snapshots on a change', () => {
    const stale = { ...nativeLayer({ textRenderMode: 'html' }), textLayerSnapshot: { old: true }, previewSnapshotHash: 'x' }
    const updated = applyTextLayerUpdate(stale, { content: 'b' }, { canvas, now })
    expect(updated.textLayerSnapshot).toBeUndefined()
    expect(updated.previewSnapshotHash).toBeUndefined()
  })
})

describe('studio placement offset', () => {
  const studio = nativeLayer({ textLayerKind: 'studio', rect: { x: 12, y: 10, width: 50, height: 10, unit: '%' } })

  it('fails without a session record for the scope', async () => {
    await expect(requestStudioPlacementOffset('stage', { layerId: 'a', deltaX: 1, deltaY: 0 })).rejects.toThrow(PREVIEW_SESSION_NOT_READY)
    await expect(onStudioLayerMoveEnd('stage', studio, { x: 10, y: 10, unit: '%' }, canvas)).resolves.toBe(false)
    expect(callsOf('offset_one_sentence_native_preview_studio_layer')).toHaveLength(0)
  })

  it('sends the rounded canvas-pixel move and stores the reply', async () => {
    rememberNativePreviewSession('stage', 'native-preview-compositor-1')
    answer(() => ({ placementUpdatedLayers: 2 }))
    await expect(onStudioLayerMoveEnd('stage', studio, { x: 10, y: 10, unit: '%' }, canvas)).resolves.toBe(true)
    expect(callsOf('offset_one_sentence_native_preview_studio_layer')[0].args).toEqual({
      sessionId: 'native-preview-compositor-1',
      layerId: 'layer-1',
      deltaX: 22,
      deltaY: 0,
    })
    expect(nativePreviewSessions.get('stage')?.stats).toEqual({ placementUpdatedLayers: 2 })
    // No move, no request; a native (not studio) layer neither.
    await expect(onStudioLayerMoveEnd('stage', studio, studio.rect, canvas)).resolves.toBe(false)
    await expect(onStudioLayerMoveEnd('stage', nativeLayer(), { x: 0, y: 0 }, canvas)).resolves.toBe(false)
    expect(callsOf('offset_one_sentence_native_preview_studio_layer')).toHaveLength(1)
  })

  it('ignores a failing request', async () => {
    rememberNativePreviewSession('stage', 's')
    answer(() => Promise.reject(new Error('Studio raster layer not found in native preview session: layer-1')))
    await expect(onStudioLayerMoveEnd('stage', studio, { x: 0, y: 0 }, canvas)).resolves.toBe(false)
  })
})
