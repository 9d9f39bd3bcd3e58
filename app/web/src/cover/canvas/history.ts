// The undo history: canvas serialisations as JSON text and the current entry.
// A commit that would repeat the current entry adds nothing; a commit after
// undoing drops the entries that could have been redone.
export class History {
  private entries: string[] = []
  private current = -1

  get length() {
    return this.entries.length
  }

  get index() {
    return this.current
  }

  /** The entry the canvas shows now, or null before the first commit. */
  get currentEntry(): string | null {
    return this.current >= 0 ? this.entries[this.current] : null
  }

  commit(entry: string): boolean {
    if (this.current >= 0 && this.entries[this.current] === entry) return false
    this.entries.splice(this.current + 1)
    this.entries.push(entry)
    this.current = this.entries.length - 1
    return true
  }

  /** The entry one step back, or null at the first entry. */
  back(): string | null {
    if (this.current <= 0) return null
    this.current -= 1
    return this.entries[this.current]
  }

  forward(): string | null {
    if (this.current >= this.entries.length - 1) return null
    this.current += 1
    return this.entries[this.current]
  }
}
