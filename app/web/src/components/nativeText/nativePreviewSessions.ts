// The page's record of native preview compositor sessions by preview scope,
// and the placement update it sends when a studio text layer has been
// dragged on the preview stage.
import { invoke } from '@/bridge'
import { isStudioSnapshotLayer, roundHalfUp, type SnapshotCanvas, type SnapshotRect, type SnapshotTimelineLayer } from './textLayerSnapshot'

export const PREVIEW_SESSION_NOT_READY = 'Native preview session is not ready for Studio placement update'

export interface NativePreviewSessionRecord {
  sessionId: string
  stats?: unknown
  lastUsedAtMs: number
}

/** Sessions by preview scope; a view that keeps a session registers it here. */
export const nativePreviewSessions = new Map<string, NativePreviewSessionRecord>()

export function rememberNativePreviewSession(scope: string, sessionId: string, stats?: unknown) {
  nativePreviewSessions.set(scope, { sessionId, stats, lastUsedAtMs: Date.now() })
}

export function forgetNativePreviewSession(scope: string) {
  nativePreviewSessions.delete(scope)
}

function rectInCanvasPixels(rect: SnapshotRect | undefined, canvas: SnapshotCanvas) {
  const percent = rect?.unit === '%'
  const x = rect?.x ?? 0
  const y = rect?.y ?? 0
  return { x: percent ? (x / 100) * canvas.width : x, y: percent ? (y / 100) * canvas.height : y }
}

/** Asks the scope's session to move a studio layer's raster slots; rejects when the scope has none. */
export async function requestStudioPlacementOffset(scope: string, move: { layerId: string; deltaX: number; deltaY: number }) {
  const record = nativePreviewSessions.get(scope)
  if (!record) throw new Error(PREVIEW_SESSION_NOT_READY)
  const stats = await invoke('offset_one_sentence_native_preview_studio_layer', { sessionId: record.sessionId, ...move })
  record.stats = stats
  record.lastUsedAtMs = Date.now()
  return stats
}

/**
 * At the end of a move on the preview stage: a studio text layer that moved
 * by a whole canvas pixel or more is moved in the native session as well.
 * Failures are ignored; the next session update places the layer anyway.
 */
export async function onStudioLayerMoveEnd(
  scope: string,
  layer: SnapshotTimelineLayer,
  startRect: SnapshotRect | undefined,
  canvas: SnapshotCanvas,
): Promise<boolean> {
  if (!layer.id || !isStudioSnapshotLayer(layer)) return false
  const now = rectInCanvasPixels(layer.rect, canvas)
  const before = rectInCanvasPixels(startRect, canvas)
  const deltaX = roundHalfUp(now.x - before.x)
  const deltaY = roundHalfUp(now.y - before.y)
  if (deltaX === 0 && deltaY === 0) return false
  try {
    await requestStudioPlacementOffset(scope, { layerId: layer.id, deltaX, deltaY })
    return true
  } catch {
    return false
  }
}
