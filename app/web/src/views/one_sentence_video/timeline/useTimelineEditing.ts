// The timeline editing of the one-sentence page: every edit of the timeline,
// the inspector and the scene page goes through here into the editing
// session, shows its message, and ends with one preview refresh; the layout
// history and the scene page's messages are attached here too.
import { inject, onBeforeUnmount, provide, ref, watch, type InjectionKey, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'
import type { EditorSession } from '@/one-sentence/editing/editorSession'
import { duplicateLayer, insertComponent, insertTextPreset, refreshScriptData, removeLayer, unlinkVideoAudio, type InsertContext, type ScriptData } from '@/one-sentence/editing/insertions'
import { createPlacementSaver } from '@/one-sentence/editing/placementSaver'
import { attachLayoutHistory, LAYOUT_SAVED_MESSAGE, type TemplatePatcher } from '@/one-sentence/editing/layoutHistory'
import { previewControl, previewDocument } from '@/one-sentence/editing/previewRefresh'
import { HISTORY, historyKey, LAYER_SELECTED, LAYER_UPDATE, listenToScenePage, type SceneMessage } from '@/one-sentence/editing/sceneMessages'
import {
  animationPreviewSpan, layerAtTime, moveLayer, moveLayerToNewTrack, reorderTrack, toggleTrackState, type EditResult, type MoveRequest, type TrackStateKey,
} from '@/one-sentence/editing/timeline'
import { applyTransition, moveTransition, removeTransition, transitionPair, type TransitionChoice } from '@/one-sentence/editing/transitions'

export interface TimelineEditingOptions {
  session: EditorSession
  /** The preview frame holding the scene page. */
  frame: () => HTMLIFrameElement | null | undefined
  /** Save the preview copy and its scene HTML as the project the frame shows. */
  showPreview: (copy: OneSentenceComposition, html: string) => Promise<boolean>
  previewLength?: () => number
  chosenLength?: () => number
  sourceDuration?: () => number
  patchTemplate?: TemplatePatcher
  /** A template layer picked on the scene page: its template-document layer id. */
  selectTemplateLayer?: (documentLayerId: string) => void
  /** The spec's script as a fresh build lays it out, for components bound to shot and chapter fields. */
  scriptData?: () => ScriptData | null
  /** How long the timeline is drawn (else the composition's duration). */
  timelineLength?: () => number
  /** Show the sound timeline (after insertions, from an audio track). */
  openSoundTimeline?: () => void
}

type Edit = EditResult & { time?: number }

export function useTimelineEditing(options: TimelineEditingOptions) {
  const { session } = options
  const designEditing = ref(false)
  const inspectorOpen = ref(false)
  const activeTrackId = ref('')
  const selectedElementId = ref('')
  const refreshing = ref(false)
  const layout = attachLayoutHistory(session, { patchTemplate: options.patchTemplate })

  // ------------------------------------------------------------ the one refresh

  let queued = false
  let running = false
  let again = false
  let refreshTime: number | undefined
  let seekAfterLoad: number | undefined

  function scheduleRefresh(time?: number) {
    if (time !== undefined) refreshTime = time
    if (queued) return
    queued = true
    // A batch of commits in one task ends in one refresh.
    queueMicrotask(() => void flush())
  }

  async function flush() {
    queued = false
    // This refresh saves every placement with the rest.
    placements.cancel()
    if (running) {
      again = true
      return
    }
    const current = session.composition.value
    if (!current) return
    running = true
    refreshing.value = true
    try {
      const document = previewDocument(current)
      // Stretching the category layers is kept silently: it is not an edit of its own.
      if (document.composition !== current) session.composition.value = document.composition
      if (refreshTime !== undefined) session.currentTime.value = Math.min(Math.max(0, refreshTime), Math.max(0, document.composition.duration))
      // Without a time of its own the reloaded page still shows the playhead's frame, not its first one.
      seekAfterLoad = session.currentTime.value
      refreshTime = undefined
      await options.showPreview(document.copy, document.html)
    } finally {
      running = false
      refreshing.value = false
      if (again) {
        again = false
        scheduleRefresh()
      }
    }
  }

  // Studio text layers only moved keep their raster: their place is saved a moment after the last move.
  const placements = createPlacementSaver(() => scheduleRefresh())

  // Locking, muting and soloing change nothing the scene page draws.
  const UNDRAWN = new Set(['track-locked', 'track-muted', 'track-solo'])
  const stopCommits = session.onCommit((_next, _previous, commit) => {
    // A refresh already queued reads the latest composition, moves included.
    if (commit.savePlacement?.length) {
      if (!queued) placements.schedule(commit.savePlacement)
    } else if (!UNDRAWN.has(commit.reason ?? '')) scheduleRefresh(commit.time)
  })

  /** The reloaded scene page takes the editing state and the selection again. */
  function frameLoaded() {
    const frame = options.frame()
    previewControl(frame, 'compositionEdit', { enabled: designEditing.value })
    const layerId = session.selectedLayerIds.value[0]
    if (layerId) previewControl(frame, 'selectCompositionLayer', { layerId, elementId: selectedElementId.value })
    if (seekAfterLoad !== undefined) previewControl(frame, 'seek', seekAfterLoad)
    seekAfterLoad = undefined
  }
  watch(designEditing, (enabled) => previewControl(options.frame(), 'compositionEdit', { enabled }))

  // ------------------------------------------------------------ edits

  const context = (): InsertContext => ({
    playhead: session.currentTime.value,
    activeTrackId: activeTrackId.value,
    previewLength: options.previewLength?.(),
    chosenLength: options.chosenLength?.(),
  })

  /** An edit's answer committed (or its refusal shown); true when the composition changed. */
  function run(edit: Edit, reason: string, after: { inspector?: boolean; success?: boolean; soundTimeline?: boolean } = {}): boolean {
    if (!edit.ok) {
      if (edit.message) ElMessage.warning(edit.message)
      return false
    }
    if (edit.layerId) session.selectedLayerIds.value = [edit.layerId]
    else session.selectedLayerIds.value = []
    if (edit.trackId) activeTrackId.value = edit.trackId
    if (after.inspector !== undefined) inspectorOpen.value = after.inspector
    if (after.soundTimeline) options.openSoundTimeline?.()
    session.commit(edit.composition, { reason, ...(edit.time !== undefined ? { time: edit.time } : {}) })
    if (edit.message) {
      if (after.success === false) ElMessage.warning(edit.message)
      else ElMessage.success(edit.message)
    }
    return true
  }

  const composition = () => session.composition.value

  function move(layerId: string, request: MoveRequest) {
    const current = composition()
    if (!current) return false
    const edit = moveLayer(current, layerId, request, { sourceDuration: options.sourceDuration?.() })
    // A layer put back on its kind's track is still moved; the message warns.
    return run(edit, 'move', { success: false })
  }
  const withComposition = (work: (current: OneSentenceComposition) => Edit, reason: string, after: Parameters<typeof run>[2] = {}) => {
    const current = composition()
    return current ? run(work(current), reason, after) : false
  }

  function toggleTrack(trackId: string, key: TrackStateKey) {
    const current = composition()
    if (!current) return
    session.commit(toggleTrackState(current, trackId, key), { reason: `track-${key}` })
  }

  function selectAt(time: number) {
    session.currentTime.value = Math.max(0, time)
    const current = composition()
    const layer = current ? layerAtTime(current, time) : null
    session.selectedLayerIds.value = layer ? [layer.id] : []
    previewControl(options.frame(), 'seek', session.currentTime.value)
  }

  let previewTimer: ReturnType<typeof setTimeout> | null = null
  function previewAnimation(layerId: string) {
    const current = composition()
    const layer = current?.timelineLayers.find((item) => item.id === layerId)
    if (!current || !layer) return
    const span = animationPreviewSpan(layer, current.duration)
    const frame = options.frame()
    previewControl(frame, 'playAt', span.from)
    session.currentTime.value = span.from
    session.playing.value = true
    if (previewTimer) clearTimeout(previewTimer)
    previewTimer = setTimeout(() => {
      previewControl(options.frame(), 'pause')
      session.playing.value = false
    }, span.pauseAfterMs)
  }

  const editing = {
    session,
    layout,
    designEditing,
    inspectorOpen,
    activeTrackId,
    selectedElementId,
    refreshing,
    frameLoaded,
    move,
    toggleTrack,
    selectAt,
    previewAnimation,
    newTrack: (layerId: string, request: { start?: number; position?: number }) => withComposition((c) => moveLayerToNewTrack(c, layerId, request), 'new-track'),
    reorderTrack: (trackId: string, position: number) => withComposition((c) => reorderTrack(c, trackId, position), 'track-order'),
    insertTextPreset: (preset: Record<string, any>, start?: number, track?: string) => {
      const done = withComposition((c) => insertTextPreset(c, { preset, start, track }, context()), 'insert-text', { inspector: true, soundTimeline: true })
      // A new text ends layout editing: the inspector is where it is set up.
      if (done) designEditing.value = false
      return done
    },
    insertComponent: (component: Record<string, any>, start?: number, track?: string) =>
      // Components bound to shots and chapters read the spec as it is now.
      withComposition((c) => insertComponent(refreshScriptData(c, options.scriptData?.()), { component, start, track }, context()), 'insert-component', { inspector: false, soundTimeline: true }),
    applyTransition: (choice: TransitionChoice) =>
      withComposition((c) => applyTransition(c, transitionPair(c, session.selectedLayerIds.value[0], session.currentTime.value), choice), 'transition', { inspector: false, soundTimeline: true }),
    moveTransition: (request: { fromId: string; toId: string; start?: number; end?: number }) =>
      withComposition((c) => moveTransition(c, request, context()), 'transition-move'),
    removeTransition: (fromId: string, toId: string) => withComposition((c) => removeTransition(c, { fromId, toId }), 'transition-remove'),
    duplicate: (layerId: string) => withComposition((c) => ({ ...duplicateLayer(c, layerId, context()), time: session.currentTime.value }), 'duplicate', { inspector: false, soundTimeline: true }),
    unlink: (layerId: string) => withComposition((c) => unlinkVideoAudio(c, layerId), 'unlink', { inspector: false }),
    remove: (layerId: string) => withComposition((c) => ({ ...removeLayer(c, layerId), time: session.currentTime.value }), 'remove', { inspector: false }),
    openSoundTimeline: () => options.openSoundTimeline?.(),
    length: () => options.timelineLength?.() ?? Math.max(1, session.composition.value?.duration ?? 1),
    undoLayout: () => layout.undo(),
    redoLayout: () => layout.redo(),
  }

  // ------------------------------------------------------------ the scene page

  function onSceneMessage(message: SceneMessage) {
    if (message.type === HISTORY) {
      if (message.direction === 'redo') layout.redo()
      else layout.undo()
      return
    }
    if (message.type === LAYER_SELECTED) {
      session.selectedLayerIds.value = [message.layerId]
      selectedElementId.value = message.elementId
      inspectorOpen.value = false
      if (message.layerId.startsWith('template_')) options.selectTemplateLayer?.(message.layerId.slice('template_'.length))
      return
    }
    if (message.type === LAYER_UPDATE) {
      inspectorOpen.value = false
      if (layout.change(message.layerId, message.rect, message.beforeRect)) ElMessage.success(LAYOUT_SAVED_MESSAGE)
    }
  }
  const stopMessages = typeof window === 'undefined' ? () => {} : listenToScenePage(options.frame, onSceneMessage)

  function onKey(event: KeyboardEvent) {
    if (!designEditing.value) return
    const target = event.target as HTMLElement | null
    if (target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))) return
    const direction = historyKey(event)
    if (!direction) return
    event.preventDefault()
    if (direction === 'redo') layout.redo()
    else layout.undo()
  }
  if (typeof window !== 'undefined') window.addEventListener('keydown', onKey)

  onBeforeUnmount(() => {
    stopCommits()
    placements.cancel()
    layout.stop()
    stopMessages()
    if (typeof window !== 'undefined') window.removeEventListener('keydown', onKey)
    if (previewTimer) clearTimeout(previewTimer)
  })

  return editing
}

export type TimelineEditing = ReturnType<typeof useTimelineEditing>

const TIMELINE_EDITING: InjectionKey<TimelineEditing> = Symbol('one-sentence-timeline-editing')
export const provideTimelineEditing = (editing: TimelineEditing) => provide(TIMELINE_EDITING, editing)
export const useTimelineEditingContext = () => inject(TIMELINE_EDITING, null)
export type { Ref }
