// The system background-music list from the maker's server.
export interface BgmTrack { id: string; name: string; durationText: string; playUrl: string; burnFile: string }

const str = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? String(value).trim() : '')

export function durationText(seconds: unknown): string {
  const value = Number(seconds)
  if (!Number.isFinite(value) || value <= 0) return '--:--'
  const whole = Math.round(value)
  return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`
}

/** The tracks of a `/bgm` reply; tracks without id, play URL or burn file are dropped. */
export function bgmTracks(reply: unknown, serverOrigin: string): BgmTrack[] {
  const body = reply as { success?: unknown; data?: unknown }
  if (!body || body.success !== true || !Array.isArray(body.data)) return []
  const tracks: BgmTrack[] = []
  for (const raw of body.data as Record<string, unknown>[]) {
    if (!raw || typeof raw !== 'object') continue
    const id = str(raw.id) || str(raw.name)
    const playUrl = str(raw.downloadUrl) || str(raw.playUrl) || str(raw.src) || str(raw.audioUrl) || str(raw.audioPath)
    const burnFile = str(raw.downloadUrl) || (id && serverOrigin ? `${serverOrigin}/api/bgm/${encodeURIComponent(id)}/download` : '')
    if (!id || !playUrl || !burnFile) continue
    tracks.push({ id, name: str(raw.name) || str(raw.title) || '系统音乐', durationText: durationText(raw.duration), playUrl, burnFile })
  }
  return tracks
}

export async function fetchBgmTracks(apiBaseUrl: string, serverOrigin: string, headers: Record<string, string> = {}): Promise<BgmTrack[]> {
  try {
    const response = await fetch(`${apiBaseUrl}/bgm`, { headers })
    if (!response.ok) return []
    return bgmTracks(await response.json(), serverOrigin)
  } catch {
    return []
  }
}
