// The chosen entries of a history dialog: a set of keys that never holds a
// key the list no longer has.
import { computed, shallowRef, watch, type Ref } from 'vue'
import { pruneSelection } from './historyFormat'

export interface HistorySelectionOptions<E, K> {
  entries: () => readonly E[]
  /** The entry's key; entries without one (empty text) cannot be chosen. */
  keyOf: (entry: E) => K | ''
  /** Cleared whenever this turns false. */
  open?: () => boolean
}

export function useHistorySelection<E, K>(options: HistorySelectionOptions<E, K>) {
  const selected: Ref<Set<K>> = shallowRef(new Set<K>())
  const keys = computed(() => options.entries().map(options.keyOf).filter((key): key is K => key !== ''))

  watch(keys, (present) => {
    const pruned = pruneSelection(selected.value, present)
    if (pruned.size !== selected.value.size) selected.value = pruned
  })
  if (options.open) {
    watch(options.open, (open) => {
      if (!open && selected.value.size) selected.value = new Set()
    })
  }

  const allSelected = computed(() => keys.value.length > 0 && keys.value.every((key) => selected.value.has(key)))

  function toggle(key: K | '', on?: boolean) {
    if (key === '') return
    const next = new Set(selected.value)
    if (on ?? !next.has(key)) next.add(key)
    else next.delete(key)
    selected.value = next
  }

  function toggleAll() {
    selected.value = allSelected.value ? new Set() : new Set(keys.value)
  }

  function forget(removed: Iterable<K>) {
    const next = new Set(selected.value)
    for (const key of removed) next.delete(key)
    selected.value = next
  }

  const isSelected = (key: K | '') => key !== '' && selected.value.has(key)
  /** The chosen entries, in list order. */
  const selectedEntries = () => options.entries().filter((entry) => isSelected(options.keyOf(entry)))

  return { selected, keys, allSelected, toggle, toggleAll, forget, isSelected, selectedEntries }
}

export type HistorySelection<E, K> = ReturnType<typeof useHistorySelection<E, K>>
