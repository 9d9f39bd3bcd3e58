// What a workflow history dialog hands its frame unchanged: whether it is
// open, the list and its loading state, and the frame's events back to the
// dialog's owner.
import { computed } from 'vue'
import type { HistoryEntry } from './historyFormat'

interface FrameSource {
  modelValue: boolean
  histories: HistoryEntry[]
  loading: boolean
}

// The dialog's own emit; its events are the frame's, so any of them is passed on as it comes.
type Relay = (...event: any[]) => void

export function frameBinding(props: FrameSource, emit: Relay) {
  return computed(() => ({
    modelValue: props.modelValue,
    histories: props.histories,
    loading: props.loading,
    'onUpdate:modelValue': (open: boolean) => emit('update:modelValue', open),
    onRefresh: () => emit('refresh'),
    onRestore: (entry: HistoryEntry) => emit('restore', entry),
  }))
}
