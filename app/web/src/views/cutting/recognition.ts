// Speech recognition of a talk's sound track through the maker's server: the
// vendor relay, or the user's own recognition service relayed by the server.
import {
  activeAsrConfig, apiBaseUrl, jsonAuthHeaders, localConfigStore, makeTaskId, type SourceMode,
} from '@/config/localConfig'
import { readAsrReply } from './oralWords'

export interface AsrRequest {
  source: SourceMode | string
  audioBase64: string
  duration: number
}

export interface AsrConfig {
  provider: string
  apiKey: string
  baseUrl: string
  model: string
  language: string
}

const text = (value: unknown) => (value === undefined || value === null ? '' : String(value))

/** The recognition settings of the custom source (the active entry over the stored settings). */
export function customAsrConfig(source: string): AsrConfig {
  const settings = localConfigStore.modelSettings.asr as Record<string, unknown>
  const merged: Record<string, unknown> = { ...settings }
  const active = source === 'cloud_api' ? activeAsrConfig() : undefined
  if (active) {
    for (const key of ['provider', 'apiKey', 'baseUrl', 'model', 'language']) {
      if (active[key] !== undefined) merged[key] = active[key]
    }
  }
  return {
    provider: text(merged.provider),
    apiKey: text(merged.apiKey),
    baseUrl: text(merged.baseUrl),
    model: text(merged.model) || 'paraformer-v2',
    language: text(merged.language) || 'zh',
  }
}

// A key must never surface in a toast, even when a relayed service echoes it.
export function withoutSecret(message: string, secret: string): string {
  return secret.length >= 4 ? message.split(secret).join('[REDACTED]') : message
}

const replyMessage = (reply: unknown): string => {
  if (!reply || typeof reply !== 'object') return ''
  const { message, error } = reply as Record<string, unknown>
  if (typeof message === 'string' && message.trim()) return message
  if (typeof error === 'string' && error.trim()) return error
  return ''
}

/** Posts the audio for recognition; the reply's text and segments, or the failure text. */
export async function requestAsr(request: AsrRequest): Promise<{ text: string; segments: unknown[] }> {
  const durationSeconds = Math.ceil(request.duration)
  let url: string
  let body: Record<string, unknown>
  let secret = ''
  if (request.source === 'vendor_cloud') {
    url = `${apiBaseUrl}/client/asr/process`
    body = { audioBase64: request.audioBase64, durationSeconds, taskId: makeTaskId('asr-process') }
  } else {
    const config = customAsrConfig(request.source)
    if (!config.apiKey.trim() || !config.baseUrl.trim()) throw new Error('语音识别未配置 API Key 或 Base URL')
    secret = config.apiKey
    url = `${apiBaseUrl}/client/call/asr`
    body = { taskId: makeTaskId('asr'), config, audioBase64: request.audioBase64, durationSeconds }
  }
  const response = await fetch(url, { method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify(body) })
  let reply: unknown = null
  try {
    reply = await response.json()
  } catch {
    // A body that is not JSON carries neither text nor segments.
  }
  const read = readAsrReply(reply)
  const refused = !response.ok || (!!reply && typeof reply === 'object' && (reply as { success?: unknown }).success === false)
  if (refused || (!read.text && read.segments.length === 0)) {
    throw new Error(withoutSecret(replyMessage(reply) || '语音识别失败', secret))
  }
  return read
}
