// Layout changes made by dragging on the scene page, and their undo history:
// a box applied to a layer of the composition (its shots and its timeline),
// and two stacks of {layer, before, after} boxes kept beside the editing
// session. The history listens to the session's commits, so a layout change
// is recorded once whichever road committed it.
import { watch } from 'vue'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import type { CommitOptions, EditorSession, LayoutBox } from './editorSession'
import { isLayerLocked } from './timeline'

export type LayoutRect = LayoutBox
export interface LayoutEntry { layerId: string; before: LayoutRect; after: LayoutRect }

export const LAYOUT_HISTORY_LIMIT = 80
export const LAYOUT_SAVED_MESSAGE = '图层布局已保存到编排 JSON'

const finite = (value: unknown): number | undefined => {
  const number = typeof value === 'string' ? Number.parseFloat(value) : value
  return typeof number === 'number' && Number.isFinite(number) ? number : undefined
}

/** A box with whole numbers, width and height at least 1, missing values from `fallback`. */
export function layoutRect(value: unknown, fallback: Record<string, unknown> = {}): LayoutRect {
  const given = value && typeof value === 'object' ? (value as Record<string, unknown>) : {}
  const pick = (key: string, least = -Infinity) => Math.max(least, Math.round(finite(given[key]) ?? finite(fallback[key]) ?? 0))
  const unit = typeof given.unit === 'string' && given.unit ? given.unit : typeof fallback.unit === 'string' && fallback.unit ? fallback.unit : 'px'
  return { x: pick('x'), y: pick('y'), width: pick('width', 1), height: pick('height', 1), unit }
}

export const sameRect = (a: LayoutRect, b: LayoutRect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.unit === b.unit

export interface LayoutOutcome {
  changed: boolean
  composition: OneSentenceComposition
  entry?: LayoutEntry
  /** For a template layer: the patch its template-document layer takes. */
  templatePatch?: { layerId: string; patch: Record<string, unknown> }
}

const TEMPLATE_STYLE_KEYS = ['zIndex', 'opacity', 'radius', 'background', 'color', 'fontSize', 'textAlign'] as const

/**
 * A box from the scene page applied to a layer: in the shots and on the
 * timeline, locked layers staying as they are; nothing changes when the box is
 * the layer's own.
 */
export function applyLayoutRect(composition: OneSentenceComposition, layerId: string, rect: unknown, beforeRect?: unknown): LayoutOutcome {
  const timelineLayer = composition.timelineLayers.find((layer) => layer.id === layerId)
  const shotLayer = timelineLayer ? undefined : composition.shots.flatMap((shot) => shot.layers).find((layer) => layer.id === layerId)
  const current = timelineLayer ?? shotLayer
  if (!current) return { changed: false, composition }
  const old = layoutRect(current.rect)
  const after = layoutRect(rect, current.rect)
  if (current.locked || (timelineLayer && isLayerLocked(composition, timelineLayer)) || sameRect(old, after)) return { changed: false, composition }
  const withRect = <T extends { id: string; rect: any; locked?: boolean }>(layer: T): T =>
    layer.id === layerId && !layer.locked ? { ...layer, rect: { ...layer.rect, ...after } } : layer
  const next: OneSentenceComposition = {
    ...composition,
    shots: composition.shots.map((shot) => (shot.layers.some((layer) => layer.id === layerId) ? { ...shot, layers: shot.layers.map(withRect) } : shot)),
    timelineLayers: composition.timelineLayers.map(withRect),
  }
  const before = beforeRect && typeof beforeRect === 'object' ? layoutRect(beforeRect, current.rect) : old
  const outcome: LayoutOutcome = { changed: true, composition: next, entry: { layerId, before, after } }
  if (timelineLayer && layerId.startsWith('template_')) {
    const style: Record<string, unknown> = { fontScale: 100 }
    for (const key of TEMPLATE_STYLE_KEYS) if (timelineLayer.style?.[key] !== undefined) style[key] = timelineLayer.style[key]
    outcome.templatePatch = {
      layerId: layerId.slice('template_'.length),
      patch: {
        visible: timelineLayer.visible !== false,
        rect: { x: after.x, y: after.y, width: after.width, height: after.height },
        style,
        timing: { start: Math.max(0, timelineLayer.start), end: Math.max(0.1, timelineLayer.end) },
      },
    }
  }
  return outcome
}

/** The two stacks of layout changes. */
export class LayoutHistory {
  readonly undoStack: LayoutEntry[] = []
  readonly redoStack: LayoutEntry[] = []
  constructor(readonly limit = LAYOUT_HISTORY_LIMIT) {}

  /** A new change: kept unless its two boxes are equal; the oldest beyond the limit goes, redo is emptied. */
  record(entry: LayoutEntry) {
    if (sameRect(entry.before, entry.after)) return
    this.undoStack.push(entry)
    if (this.undoStack.length > this.limit) this.undoStack.splice(0, this.undoStack.length - this.limit)
    this.redoStack.length = 0
  }
  takeUndo(): LayoutEntry | undefined {
    const entry = this.undoStack.pop()
    if (entry) this.redoStack.push(entry)
    return entry
  }
  takeRedo(): LayoutEntry | undefined {
    const entry = this.redoStack.pop()
    if (entry) this.undoStack.push(entry)
    return entry
  }
  clear() {
    this.undoStack.length = 0
    this.redoStack.length = 0
  }
}

export type TemplatePatcher = (patch: NonNullable<LayoutOutcome['templatePatch']>) => void

/**
 * The layout history of a session: every commit that carries a layout change
 * (and does not say `history: false`) is recorded; `change`, `undo` and
 * `redo` commit through the session.
 */
export function attachLayoutHistory(session: EditorSession, options: { patchTemplate?: TemplatePatcher; limit?: number } = {}) {
  const history = new LayoutHistory(options.limit)
  const stopCommits = session.onCommit((_next, _previous, commit: CommitOptions) => {
    if (commit.layout && commit.history !== false) history.record(commit.layout)
  })
  // A composition built anew (another id) has nothing to undo of the one before.
  const stopWatch = watch(() => session.composition.value?.id, (id, before) => {
    if (id !== before) history.clear()
  }, { flush: 'sync' })
  const stop = () => {
    stopCommits()
    stopWatch()
  }
  function apply(layerId: string, rect: unknown, beforeRect: unknown, record: boolean): boolean {
    const composition = session.composition.value
    if (!composition) return false
    const outcome = applyLayoutRect(composition, layerId, rect, beforeRect)
    if (!outcome.changed) return false
    if (outcome.templatePatch) options.patchTemplate?.(outcome.templatePatch)
    session.selectedLayerIds.value = [layerId]
    session.commit(outcome.composition, { reason: 'layout', history: record, layout: outcome.entry })
    return true
  }
  return {
    history,
    /** A change from the scene page; true when the composition changed. */
    change: (layerId: string, rect: unknown, beforeRect?: unknown) => apply(layerId, rect, beforeRect, true),
    undo(): boolean {
      const entry = history.takeUndo()
      return !!entry && apply(entry.layerId, entry.before, undefined, false)
    },
    redo(): boolean {
      const entry = history.takeRedo()
      return !!entry && apply(entry.layerId, entry.after, undefined, false)
    },
    stop,
  }
}
export type AttachedLayoutHistory = ReturnType<typeof attachLayoutHistory>
