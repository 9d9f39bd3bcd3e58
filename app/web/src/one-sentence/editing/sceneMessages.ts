// The messages the scene page in the preview frame sends to the studio:
// layout changes, selections and undo/redo. They are taken only from that
// frame's own window and origin; any other window of the page (another frame,
// a pop-up, a script that got a reference to this window) is ignored, since a
// layout message rewrites the composition.

export const LAYER_UPDATE = 'one-sentence-composition-layer-update'
export const LAYER_SELECTED = 'one-sentence-composition-layer-selected'
export const HISTORY = 'one-sentence-composition-history'

export type SceneMessage =
  | { type: typeof LAYER_UPDATE; layerId: string; rect: Record<string, unknown>; beforeRect?: Record<string, unknown> }
  | { type: typeof LAYER_SELECTED; layerId: string; elementId: string; elementKind: string }
  | { type: typeof HISTORY; direction: 'undo' | 'redo' }

const MAX_ID = 256

/**
 * The origin the frame's messages arrive with: a frame sandboxed without
 * "allow-same-origin" has an opaque origin ("null"); a srcdoc frame has the
 * page's; any other frame its address's.
 */
export function frameOrigin(frame: HTMLIFrameElement, pageOrigin = globalThis.location?.origin ?? ''): string {
  const sandbox = frame.getAttribute('sandbox')
  if (sandbox !== null && !sandbox.split(/\s+/).includes('allow-same-origin')) return 'null'
  if (frame.hasAttribute('srcdoc')) return pageOrigin
  try {
    return new URL(frame.getAttribute('src') ?? '', globalThis.location?.href).origin
  } catch {
    return ''
  }
}

/** Whether a message event comes from the window inside `frame`, with that frame's origin. */
export function isFromFrame(event: MessageEvent, frame: HTMLIFrameElement | null | undefined, pageOrigin?: string): boolean {
  const source = frame?.contentWindow
  if (!frame || !source || event.source !== source) return false
  return event.origin === frameOrigin(frame, pageOrigin)
}

const id = (value: unknown) => (typeof value === 'string' && value.length > 0 && value.length <= MAX_ID ? value : '')
const box = (value: unknown) => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined)

/** A scene message read from its data, or null when it is not one of the three or is malformed. */
export function readSceneMessage(data: unknown): SceneMessage | null {
  const message = box(data)
  if (!message) return null
  if (message.type === HISTORY) return { type: HISTORY, direction: message.direction === 'redo' ? 'redo' : 'undo' }
  const layerId = id(message.layerId)
  if (!layerId) return null
  if (message.type === LAYER_SELECTED) return { type: LAYER_SELECTED, layerId, elementId: id(message.elementId), elementKind: id(message.elementKind) }
  if (message.type === LAYER_UPDATE) {
    const rect = box(message.rect)
    return rect ? { type: LAYER_UPDATE, layerId, rect, beforeRect: box(message.beforeRect) } : null
  }
  return null
}

/** Listen to the scene page of the frame `getFrame` answers; returns the function that stops listening. */
export function listenToScenePage(getFrame: () => HTMLIFrameElement | null | undefined, handle: (message: SceneMessage) => void, target: Window = window): () => void {
  const listener = (event: MessageEvent) => {
    if (!isFromFrame(event, getFrame())) return
    const message = readSceneMessage(event.data)
    if (message) handle(message)
  }
  target.addEventListener('message', listener)
  return () => target.removeEventListener('message', listener)
}

/** Ctrl/⌘+Z undoes, Ctrl/⌘+Shift+Z and Ctrl/⌘+Y redo; anything else is not a history key. */
export function historyKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): 'undo' | 'redo' | null {
  if (!event.ctrlKey && !event.metaKey) return null
  const key = (event.key || '').toLowerCase()
  if (key === 'y') return 'redo'
  if (key === 'z') return event.shiftKey ? 'redo' : 'undo'
  return null
}
