// The editing session of the one-sentence page: the composition being edited,
// the layers selected on the timeline or the stage, the preview clock, and the
// one road by which an edit is committed. The timeline, the inspector, the
// preview stage, the preview audio and the insertion tools all read and write
// through this object, so an edit made in one of them is seen by the others
// and is refreshed and recorded once.
import { inject, provide, ref, shallowRef, type InjectionKey, type Ref, type ShallowRef } from 'vue'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { applyLayerPatches, type BatchEntry, type LayerPatch, type PatchOptions, type PatchOutcome } from './layerPatch'

export interface CommitOptions {
  /** Record the state before this edit for undo (default true). */
  history?: boolean
  /** What the edit was, for the history list and logs. */
  reason?: string
  /** A layout change of one layer's box (the layout history records it unless `history` is false). */
  layout?: { layerId: string; before: LayoutBox; after: LayoutBox }
  /** The playhead the preview refresh seeks to after this edit. */
  time?: number
  /** Studio text layers only moved: their placement is saved, their raster kept. */
  savePlacement?: string[]
}

/** Media dropped on the timeline: the track it fell on (if any) and the time under the pointer. */
export interface TimelineDrop {
  trackId?: string
  time: number
  dataTransfer?: DataTransfer
}
export type TimelineDropHandler = (drop: TimelineDrop) => void | Promise<void>

/** A layer's box in a layout change, whole canvas pixels (or percent). */
export interface LayoutBox { x: number; y: number; width: number; height: number; unit: string }

export type CommitListener = (next: OneSentenceComposition, previous: OneSentenceComposition | null, options: CommitOptions) => void

export interface EditorSession {
  composition: ShallowRef<OneSentenceComposition | null>
  selectedLayerIds: Ref<string[]>
  /** The preview clock, in seconds. */
  currentTime: Ref<number>
  playing: Ref<boolean>
  /** Replace the composition with an edited copy and tell every listener once. */
  commit(next: OneSentenceComposition, options?: CommitOptions): void
  /** Listen to commits; returns the function that stops listening. */
  onCommit(listener: CommitListener): () => void
  /** Preview drafts of layers being dragged or typed, by layer id; the composition is untouched until the final patch. */
  previewDrafts: ShallowRef<Record<string, LayerPatch>>
  /** Patch one layer (inspector, stage); a refused patch answers its message. */
  patchLayer(layerId: string, patch: LayerPatch, options?: PatchOptions): { ok: boolean; message?: string }
  /** Patch several layers as one edit: one commit, one preview refresh. */
  patchLayers(entries: BatchEntry[], options?: PatchOptions): { ok: boolean; message?: string }
  /** Media dropped on the timeline, handed to the handler the media tools registered. */
  dropOnTimeline?(payload: TimelineDrop): void | Promise<void>
  /** Register the handler of drops on the timeline; returns the function that removes it. */
  onTimelineDrop(handler: TimelineDropHandler): () => void
}

export function createEditorSession(composition: ShallowRef<OneSentenceComposition | null> = shallowRef(null)): EditorSession {
  const listeners = new Set<CommitListener>()
  let dropHandler: TimelineDropHandler | null = null
  const session: EditorSession = {
    composition,
    selectedLayerIds: ref<string[]>([]),
    currentTime: ref(0),
    playing: ref(false),
    commit(next, options = {}) {
      const previous = composition.value
      composition.value = next
      const known = new Set(next.timelineLayers.map((layer) => layer.id))
      const kept = session.selectedLayerIds.value.filter((id) => known.has(id))
      if (kept.length !== session.selectedLayerIds.value.length) session.selectedLayerIds.value = kept
      for (const listener of [...listeners]) listener(next, previous, { history: true, ...options })
    },
    onCommit(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    previewDrafts: shallowRef<Record<string, LayerPatch>>({}),
    patchLayer(layerId, patch, options = {}) {
      return session.patchLayers([{ layerId, patch }], options)
    },
    patchLayers(entries, options = {}) {
      const current = composition.value
      if (!current) return { ok: false }
      const outcome: PatchOutcome = applyLayerPatches(current, entries, options)
      if (outcome.kind === 'refused') return { ok: false, message: outcome.message }
      if (outcome.kind === 'unchanged') return { ok: false }
      if (outcome.kind === 'draft') {
        const { layerId } = outcome
        session.previewDrafts.value = { ...session.previewDrafts.value, [layerId]: { ...session.previewDrafts.value[layerId], ...outcome.draft } }
        return { ok: true }
      }
      const drafts = { ...session.previewDrafts.value }
      let dropped = false
      for (const { layerId } of entries) if (drafts[layerId]) dropped = delete drafts[layerId]
      if (dropped) session.previewDrafts.value = drafts
      session.selectedLayerIds.value = [outcome.layerId]
      session.commit(outcome.composition, { reason: options.reason ?? 'patch', ...(outcome.savePlacement ? { savePlacement: outcome.savePlacement } : {}) })
      return { ok: true }
    },
    dropOnTimeline(payload) {
      return dropHandler?.(payload)
    },
    onTimelineDrop(handler) {
      dropHandler = handler
      return () => {
        if (dropHandler === handler) dropHandler = null
      }
    },
  }
  return session
}

const EDITOR_SESSION: InjectionKey<EditorSession> = Symbol('one-sentence-editor-session')

export function provideEditorSession(session: EditorSession) {
  provide(EDITOR_SESSION, session)
}

/** The page's session; a component mounted alone (tests) gets a fresh one. */
export function useEditorSession(): EditorSession {
  return inject(EDITOR_SESSION, null) ?? createEditorSession()
}
