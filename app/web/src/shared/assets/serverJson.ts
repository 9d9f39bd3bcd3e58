// Server lists of the asset pages: one GET without caching, with an optional
// deadline; a reply that is not OK or not JSON counts as no reply.
import { apiBaseUrl, apiOrigin, jsonAuthHeaders, serverOrigin } from '@/config/localConfig'
import { asObject, type Json } from './assetRules'

export const assetServer = {
  apiBase: () => apiBaseUrl,
  origin: () => serverOrigin || apiOrigin,
  fetch: (url: string, init?: RequestInit) => fetch(url, init),
}

export async function getServerJson(url: string, timeoutMs = 0): Promise<Json | null> {
  const controller = new AbortController()
  const timer = timeoutMs > 0 ? setTimeout(() => controller.abort(), timeoutMs) : null
  try {
    const response = await assetServer.fetch(url, { cache: 'no-store', headers: jsonAuthHeaders(), signal: controller.signal })
    if (!response.ok) return null
    return asObject(await response.json())
  } catch {
    return null
  } finally {
    if (timer) clearTimeout(timer)
  }
}

/** The reply's `data` array when it reports success, else null. */
export function successData(reply: Json | null): Json[] | null {
  if (!reply || reply.success !== true || !Array.isArray(reply.data)) return null
  return (reply.data as unknown[]).filter((entry): entry is Json => !!asObject(entry))
}
