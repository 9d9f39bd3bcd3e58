import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: {
    info: (text: string) => toasts.push(`info:${text}`),
    error: (text: string) => toasts.push(`error:${text}`),
    success: (text: string) => toasts.push(`success:${text}`),
    warning: (text: string) => toasts.push(`warning:${text}`),
  },
}))

import '@/testing/testServer'
import { defaultLocalConfig, localConfigStore } from '@/config/localConfig'
import { callLlmWithRetry, hasLlmSource, llmAttempt, requestLlm } from './index'

type Reply = { status?: number; body: string } | Error
let replies: Reply[] = []
let requests: { url: string; body: Record<string, unknown>; headers: Record<string, string> }[] = []

function useReplies(...next: Reply[]) {
  replies = next
}

beforeEach(() => {
  Object.assign(localConfigStore, defaultLocalConfig())
  localConfigStore.auth.token = 'tok-1'
  toasts.length = 0
  requests = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    requests.push({ url, body: JSON.parse(String(init.body)), headers: { ...(init.headers as Record<string, string>) } })
    const reply = replies.shift()
    if (!reply) throw new Error('no reply queued')
    if (reply instanceof Error) throw reply
    return new Response(reply.body, { status: reply.status ?? 200 })
  })
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

function useCustomLlm(apiKey = 'sk-custom', baseUrl = 'https://llm.example/v1') {
  localConfigStore.modelSettings.llm.sourceMode = 'cloud_api'
  localConfigStore.modelSettings.llm.activeConfigId = 'c1'
  localConfigStore.modelSettings.custom.llmConfigs = [
    { id: 'c1', name: '我的', provider: 'deepseek', apiKey, baseUrl, model: 'm1', enabled: true },
  ]
}

describe('requestLlm and hasLlmSource', () => {
  it('posts to the vendor relay with the prompt, the token count and an llm task id', async () => {
    useReplies({ body: '{"success":true,"result":"好"}' })
    expect(hasLlmSource()).toBe(true)
    const response = await requestLlm('写一句', 512)
    expect(await response.text()).toBe('{"success":true,"result":"好"}')
    expect(requests[0].url).toBe('http://127.0.0.1:8787/api/client/vendor/call/llm')
    expect(requests[0].body).toMatchObject({ prompt: '写一句', maxTokens: 512 })
    expect(String(requests[0].body.taskId)).toMatch(/^llm:/)
    expect(requests[0].headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' })
  })

  it('posts the custom configuration over the stored settings', async () => {
    useCustomLlm()
    useReplies({ body: '{}' })
    expect(hasLlmSource()).toBe(true)
    await requestLlm('写一句', 100)
    expect(requests[0].url).toBe('http://127.0.0.1:8787/api/client/call/llm')
    expect(requests[0].body.config).toMatchObject({
      enabled: true, mode: 'cloud', provider: 'deepseek', apiKey: 'sk-custom', baseUrl: 'https://llm.example/v1', model: 'm1',
      timeoutSeconds: 120, localPath: '', localModelType: '',
    })
  })

  it('refuses a custom source without key or address before any request', async () => {
    useCustomLlm('  ')
    expect(hasLlmSource()).toBe(false)
    await expect(requestLlm('写', 1)).rejects.toThrow('未配置自定义 LLM')
    expect(requests).toEqual([])
  })
})

describe('llmAttempt', () => {
  it.each([
    ['the result text', { body: '{"success":true,"result":"结果"}' }, '结果'],
    ['an absent result as the empty text', { body: '{"success":true}' }, ''],
    ['a non-text result as JSON', { body: '{"result":[1,2]}' }, '[1,2]'],
  ])('gives %s', async (_name, reply, value) => {
    useReplies(reply)
    await expect(llmAttempt('p', 10, 1000)).resolves.toBe(value)
  })

  it.each([
    ['a body that is not JSON', { status: 200, body: '<html>' + 'x'.repeat(300) }, `LLM 接口返回了非 JSON 内容：<html>${'x'.repeat(194)}`],
    ['a refusal with its message', { status: 200, body: '{"success":false,"message":"额度不足"}' }, '额度不足'],
    ['a failing status with its error', { status: 500, body: '{"error":"upstream"}' }, 'upstream'],
    ['a failing status without text', { status: 503, body: '{}' }, 'LLM 接口调用失败（HTTP 503）'],
    ['an empty failing body without the empty-reply rule', { status: 502, body: '' }, 'LLM 接口调用失败（HTTP 502）'],
  ])('fails on %s', async (_name, reply, message) => {
    useReplies(reply)
    await expect(llmAttempt('p', 10, 1000)).rejects.toThrow(message)
  })
})

describe('callLlmWithRetry', () => {
  it('retries once after a 502, telling the user, and gives the second answer', async () => {
    vi.useFakeTimers()
    useReplies({ status: 502, body: '{"message":"502 Bad Gateway"}' }, { body: '{"success":true,"result":"第二次"}' })
    const call = callLlmWithRetry('提示')
    await vi.advanceTimersByTimeAsync(2000)
    await expect(call).resolves.toBe('第二次')
    expect(toasts).toEqual(['info:LLM 接口暂时异常，正在重试 2/2...'])
    expect(requests.map((request) => request.body.maxTokens)).toEqual([2048, 2048])
  })

  it.each([
    ['an empty failing reply', { status: 504, body: ' ' }, 'LLM 接口返回空响应（HTTP 504），可能是模型服务超时、后端代理断开，或当前 LLM 配置异常'],
    ['a network failure', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a passing server error', { status: 500, body: '{"message":"Service temporarily unavailable"}' }, 'Service temporarily unavailable'],
  ])('retries after %s and shows the last failure', async (_name, reply, message) => {
    vi.useFakeTimers()
    useReplies(reply, reply)
    const call = callLlmWithRetry('提示', 100)
    const settled = expect(call).rejects.toThrow(message)
    await vi.advanceTimersByTimeAsync(2000)
    await settled
    expect(requests).toHaveLength(2)
    expect(toasts).toEqual(['info:LLM 接口暂时异常，正在重试 2/2...', `error:LLM 调用失败: ${message}`])
  })

  it.each([
    ['a missing custom configuration', () => useCustomLlm(''), [], '未配置自定义 LLM'],
    ['a refusal', () => undefined, [{ status: 200, body: '{"success":false,"message":"内容违规"}' }], '内容违规'],
    ['a body that is not JSON', () => undefined, [{ status: 200, body: 'oops' }], 'LLM 接口返回了非 JSON 内容：oops'],
  ])('does not retry after %s', async (_name, prepare, queued, message) => {
    prepare()
    useReplies(...(queued as Reply[]))
    await expect(callLlmWithRetry('提示')).rejects.toThrow(message)
    expect(requests.length).toBe(queued.length)
    expect(toasts).toEqual([`error:LLM 调用失败: ${message}`])
  })

  it('times out the wait for the response and retries, as a passing failure', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('fetch', () => new Promise<Response>(() => undefined))
    const call = callLlmWithRetry('提示', 100, 5000)
    const settled = expect(call).rejects.toThrow('请求超时，请检查网络连接或稍后重试')
    await vi.advanceTimersByTimeAsync(5000 + 2000 + 5000)
    await settled
    expect(toasts).toEqual(['info:LLM 接口暂时异常，正在重试 2/2...', 'error:LLM 调用失败: 请求超时，请检查网络连接或稍后重试'])
  })
})
