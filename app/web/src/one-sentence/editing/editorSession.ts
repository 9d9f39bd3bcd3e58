// The editing session of the one-sentence page: the composition being edited,
// the layers selected on the timeline or the stage, the preview clock, and the
// one road by which an edit is committed. The timeline, the inspector, the
// preview stage, the preview audio and the insertion tools all read and write
// through this object, so an edit made in one of them is seen by the others
// and is refreshed and recorded once.
import { inject, provide, ref, shallowRef, type InjectionKey, type Ref, type ShallowRef } from 'vue'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import { applyLayerPatch, type LayerPatch, type PatchOptions } from './layerPatch'

export interface CommitOptions {
  /** Record the state before this edit for undo (default true). */
  history?: boolean
  /** What the edit was, for the history list and logs. */
  reason?: string
}

/** Something dropped on the timeline: the track under the pointer and the time there. */
export interface TimelineDropPayload {
  trackId?: string
  time: number
  dataTransfer?: DataTransfer
}
export type TimelineDropHandler = (payload: TimelineDropPayload) => boolean | void | Promise<boolean | void>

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
  /** The timeline hands a drop to whoever takes that kind of payload. */
  dropOnTimeline(payload: TimelineDropPayload): Promise<boolean>
  /** Take drops on the timeline; a handler answers true when it took the drop. Returns the function that stops. */
  onTimelineDrop(handler: TimelineDropHandler): () => void
}

export function createEditorSession(composition: ShallowRef<OneSentenceComposition | null> = shallowRef(null)): EditorSession {
  const listeners = new Set<CommitListener>()
  const dropHandlers = new Set<TimelineDropHandler>()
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
      const current = composition.value
      if (!current) return { ok: false }
      const outcome = applyLayerPatch(current, layerId, patch, options)
      if (outcome.kind === 'refused') return { ok: false, message: outcome.message }
      if (outcome.kind === 'unchanged') return { ok: false }
      if (outcome.kind === 'draft') {
        session.previewDrafts.value = { ...session.previewDrafts.value, [layerId]: { ...session.previewDrafts.value[layerId], ...outcome.draft } }
        return { ok: true }
      }
      if (session.previewDrafts.value[layerId]) {
        const { [layerId]: _dropped, ...rest } = session.previewDrafts.value
        session.previewDrafts.value = rest
      }
      session.selectedLayerIds.value = [layerId]
      session.commit(outcome.composition, { reason: options.reason ?? 'patch' })
      return { ok: true }
    },
    async dropOnTimeline(payload) {
      for (const handler of [...dropHandlers]) if (await handler(payload)) return true
      return false
    },
    onTimelineDrop(handler) {
      dropHandlers.add(handler)
      return () => dropHandlers.delete(handler)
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
