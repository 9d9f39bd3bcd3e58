// Saving where studio text layers were moved to. Moving a studio text layer
// keeps its raster (the raster cache ignores placement), so there is nothing
// to redraw at once; the new place is saved a moment after the last move, so
// nudging a layer a few times writes the project once. A full preview
// refresh saves every placement with it, so it cancels what is pending.

export const PLACEMENT_SAVE_DELAY_MS = 400

export interface PlacementSaver {
  /** Save these layers' placement after the delay (a later call restarts it and adds its layers). */
  schedule(layerIds: readonly string[]): void
  /** Drop what is pending; answers the layers that were waiting. */
  cancel(): string[]
  /** Save what is pending now. */
  flush(): Promise<boolean>
  readonly pending: readonly string[]
}

export function createPlacementSaver(save: (layerIds: string[]) => unknown | Promise<unknown>, delayMs = PLACEMENT_SAVE_DELAY_MS): PlacementSaver {
  let waiting: string[] = []
  let timer: ReturnType<typeof setTimeout> | null = null
  const stopTimer = () => {
    if (timer) clearTimeout(timer)
    timer = null
  }
  const saver: PlacementSaver = {
    schedule(layerIds) {
      for (const id of layerIds) if (id && !waiting.includes(id)) waiting.push(id)
      if (!waiting.length) return
      stopTimer()
      timer = setTimeout(() => void saver.flush(), delayMs)
    },
    cancel() {
      stopTimer()
      const dropped = waiting
      waiting = []
      return dropped
    },
    async flush() {
      const ids = saver.cancel()
      if (!ids.length) return false
      try {
        await save(ids)
        return true
      } catch {
        // The next refresh saves the placement with everything else.
        return false
      }
    },
    get pending() {
      return waiting
    },
  }
  return saver
}
