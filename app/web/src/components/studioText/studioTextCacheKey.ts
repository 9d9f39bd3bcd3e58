// Keys of the studio text caches: a kind and the hash of a canonical JSON
// payload. The studio text raster cache, the thumbnails and the effect
// records share this one function.

/** Canonical JSON: keys sorted, undefined and function members left out, an undefined leaf as null, no white space. */
export function canonicalJson(value: unknown): string {
  const walk = (item: unknown): unknown => {
    if (item === undefined || typeof item === 'function') return null
    if (Array.isArray(item)) return item.map((element) => (element === undefined || typeof element === 'function' ? null : walk(element)))
    if (item && typeof item === 'object') {
      const out: Record<string, unknown> = {}
      for (const key of Object.keys(item).sort()) {
        const member = (item as Record<string, unknown>)[key]
        if (member === undefined || typeof member === 'function') continue
        out[key] = walk(member)
      }
      return out
    }
    return item
  }
  return JSON.stringify(walk(value)) ?? 'null'
}

/** 32-bit FNV-1a over the UTF-16 code units of a text, 8 lower-case hex digits. */
export function fnv1a32(text: string): string {
  let hash = 2166136261
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index)
    hash = Math.imul(hash, 16777619) >>> 0
  }
  return (hash >>> 0).toString(16).padStart(8, '0')
}

export const hashOf = (value: unknown) => fnv1a32(canonicalJson(value))

export function studioTextCacheKey(kind: string, payload: unknown): string {
  return `${kind}_${hashOf({ schemaVersion: 'vorlane-studio-text-cache-key-v1', kind, payload })}`
}
