// Language-model calls of every view: through the maker's relay (the vendor
// source) or through the user's own configuration, with one retry on the
// failures that are usually passing.
import { ElMessage } from 'element-plus'
import {
  activeLlmConfig, apiBaseUrl, getCapabilitySourceMode, jsonAuthHeaders, localConfigStore, makeTaskId,
} from '@/config/localConfig'

export const LLM_TIMEOUT_TEXT = '请求超时，请检查网络连接或稍后重试'
const RETRY_PAUSE_MS = 2000
const MAX_ATTEMPTS = 2
const TRANSIENT_TEXTS = ['空响应', 'timeout', '超时', 'network', 'failed to fetch', 'temporarily', '502', '503', '504', '500']

const blank = (value: unknown) => String(value ?? '').trim() === ''

/** The user's own language-model configuration, when its key and address are set. */
export function customLlmConfig(): Record<string, unknown> | null {
  const active = activeLlmConfig()
  if (!active || blank(active.apiKey) || blank(active.baseUrl)) return null
  return {
    ...localConfigStore.modelSettings.llm,
    enabled: true,
    mode: 'cloud',
    provider: active.provider,
    apiKey: active.apiKey,
    baseUrl: active.baseUrl,
    model: active.model,
    timeoutSeconds: Number(active.timeoutSeconds) || 120,
    localPath: '',
    localModelType: '',
  }
}

export function hasLlmSource(): boolean {
  return getCapabilitySourceMode('llm') === 'vendor_cloud' || customLlmConfig() !== null
}

/** Sends the prompt to the chosen source; the HTTP response as it came. */
export async function requestLlm(prompt: string, maxTokens: number): Promise<Response> {
  const source = getCapabilitySourceMode('llm') as string
  const taskId = makeTaskId('llm')
  if (source === 'vendor_cloud') {
    return fetch(`${apiBaseUrl}/client/vendor/call/llm`, {
      method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify({ prompt, maxTokens, taskId }),
    })
  }
  if (source === 'local') throw new Error('当前项目尚未接入本地 LLM，请选择供应商云端或自定义 API')
  const config = customLlmConfig()
  if (!config) throw new Error('未配置自定义 LLM')
  return fetch(`${apiBaseUrl}/client/call/llm`, {
    method: 'POST', headers: jsonAuthHeaders(), body: JSON.stringify({ config, prompt, maxTokens, taskId }),
  })
}

/** Rejects with `text` after `ms`, unless `work` settles first. */
export function withTimeout<T>(work: Promise<T>, ms: number, text = LLM_TIMEOUT_TEXT): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(text)), ms)
  })
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer))
}

const firstCharacters = (text: string, count: number) => Array.from(text).slice(0, count).join('')

function replyText(value: unknown): string {
  if (typeof value === 'string') return value.trim()
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return ((value as { message: string }).message).trim()
  }
  return ''
}

export interface LlmAttemptOptions {
  /** A blank body with a failing status is named as an empty reply. */
  explainEmptyReply?: boolean
}

/**
 * One language-model call: the prompt sent, the reply read and checked.
 * Resolves with the reply's `result` as text; rejects with the page's texts.
 */
export async function llmAttempt(prompt: string, maxTokens: number, timeoutMs: number, options: LlmAttemptOptions = {}): Promise<string> {
  // The timer covers the wait for the response, not the reading of its body.
  const response = await withTimeout(requestLlm(prompt, maxTokens), timeoutMs)
  const body = await response.text()
  let reply: Record<string, unknown> = {}
  if (!blank(body)) {
    try {
      const parsed = JSON.parse(body)
      reply = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {}
    } catch {
      throw new Error(`LLM 接口返回了非 JSON 内容：${firstCharacters(body.trim(), 200)}`)
    }
  } else if (!response.ok && options.explainEmptyReply) {
    throw new Error(`LLM 接口返回空响应（HTTP ${response.status}），可能是模型服务超时、后端代理断开，或当前 LLM 配置异常`)
  }
  if (!response.ok || reply.success === false) {
    throw new Error(replyText(reply.message) || replyText(reply.error) || `LLM 接口调用失败（HTTP ${response.status}）`)
  }
  const result = reply.result
  if (result === undefined || result === null) return ''
  return typeof result === 'string' ? result : JSON.stringify(result)
}

export const errorMessageOf = (error: unknown): string => {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message
  return error === undefined || error === null ? '' : String(error)
}

export const isTransientLlmFailure = (text: string) => {
  const lower = text.toLowerCase()
  return TRANSIENT_TEXTS.some((needle) => lower.includes(needle))
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

/** The prompt's result text; one retry after a passing failure, the final one shown and raised. */
export async function callLlmWithRetry(prompt: string, maxTokens = 2048, timeoutMs = 120000): Promise<string> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await llmAttempt(prompt, maxTokens, timeoutMs, { explainEmptyReply: true })
    } catch (error) {
      const text = errorMessageOf(error)
      if (attempt < MAX_ATTEMPTS && isTransientLlmFailure(text)) {
        ElMessage.info(`LLM 接口暂时异常，正在重试 ${attempt + 1}/${MAX_ATTEMPTS}...`)
        await pause(RETRY_PAUSE_MS)
        continue
      }
      ElMessage.error(`LLM 调用失败: ${text || '未知错误'}`)
      throw error instanceof Error ? error : new Error(text || '未知错误')
    }
  }
}
