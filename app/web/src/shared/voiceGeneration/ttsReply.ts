// One shape for the replies of every speech source: the vendor command, the
// local engine and the relayed custom services put the audio, its chunks and
// its word times in different places.

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)
const present = (value: unknown) => value !== undefined && value !== null

export interface AudioChunk {
  index: number
  filePath: string
  audioUrl: string
  start: number
  duration: number
  plannedDuration: number
  fileSize?: number
}

export interface NormalizedTtsReply {
  fileUrl?: string
  audioBase64?: string
  filePath?: string
  format?: string
  duration?: number
  subtitleSegments: unknown[]
  audioChunks: AudioChunk[]
}

/** The chunk entries that have a path and a positive length, ordered by start and index. */
export function normalizeAudioChunks(list: unknown): AudioChunk[] {
  if (!Array.isArray(list)) return []
  const chunks: AudioChunk[] = []
  list.forEach((element, position) => {
    const item = asObject(element)
    if (!item) return
    const path = String(item.filePath ?? item.audioUrl ?? '').trim()
    const duration = Number(item.duration ?? item.plannedDuration)
    if (!path || !Number.isFinite(duration) || duration <= 0) return
    const index = Number(item.index)
    const start = Number(item.start)
    const planned = Number(item.plannedDuration)
    const size = Number(item.fileSize)
    const chunk: AudioChunk = {
      index: present(item.index) && Number.isFinite(index) ? index : position + 1,
      filePath: path,
      audioUrl: typeof item.audioUrl === 'string' ? item.audioUrl : path,
      start: Number.isFinite(start) ? start : 0,
      duration,
      plannedDuration: present(item.plannedDuration) && Number.isFinite(planned) ? planned : duration,
    }
    if (Number.isFinite(size) && size > 0) chunk.fileSize = size
    chunks.push(chunk)
  })
  return chunks.sort((a, b) => a.start - b.start || a.index - b.index)
}

/** The end of the last chunk (0 for none). */
export function chunkSpan(chunks: AudioChunk[]): number {
  return chunks.reduce((largest, chunk) => Math.max(largest, chunk.start + chunk.duration), 0)
}

const SEGMENT_KEYS = ['subtitleSegments', 'subtitle_segments', 'segments', 'timestamps', 'words']

function firstSegments(container: unknown): unknown[] | null {
  const object = asObject(container)
  if (!object) return null
  for (const holder of [object, asObject(object.data), asObject(object.result)]) {
    if (!holder) continue
    for (const key of SEGMENT_KEYS) {
      const value = holder[key]
      if (Array.isArray(value) && value.length) return value
    }
  }
  return null
}

const positive = (value: unknown): number | undefined => {
  const number = Number(value)
  return present(value) && Number.isFinite(number) && number > 0 ? number : undefined
}
const textOrUndefined = (value: unknown) => (typeof value === 'string' ? value : present(value) ? String(value) : undefined)

export function normalizeTtsReply(reply: unknown): NormalizedTtsReply {
  const outer = asObject(reply) ?? {}
  const inner = present(outer.result) ? outer.result : present(outer.audioBase64) ? outer.audioBase64 : reply
  const innerObject = asObject(inner)
  const subtitleSegments = firstSegments(innerObject) ?? firstSegments(outer) ?? []
  const chunkSource = [innerObject?.audioChunks, outer.audioChunks, asObject(innerObject?.result)?.audioChunks, asObject(outer.result)?.audioChunks]
    .find(present)
  const audioChunks = normalizeAudioChunks(chunkSource)
  const result: NormalizedTtsReply = { subtitleSegments, audioChunks }
  if (innerObject) {
    result.fileUrl = textOrUndefined(innerObject.fileUrl ?? outer.fileUrl)
    result.audioBase64 = textOrUndefined(innerObject.base64 ?? innerObject.audioBase64 ?? outer.audioBase64)
    result.filePath = textOrUndefined(innerObject.filePath ?? outer.filePath)
    result.format = textOrUndefined(innerObject.format ?? outer.format)
    result.duration = positive(innerObject.duration ?? outer.duration)
  } else {
    result.fileUrl = textOrUndefined(outer.fileUrl)
    result.audioBase64 = typeof outer.audioBase64 === 'string' ? outer.audioBase64 : undefined
    result.filePath = textOrUndefined(outer.filePath)
    result.format = textOrUndefined(outer.format)
    result.duration = positive(outer.duration)
  }
  return result
}

export const hasPlayableAudio = (reply: NormalizedTtsReply) => !!(reply.fileUrl || reply.filePath || reply.audioBase64)
