import { describe, expect, it } from 'vitest'
import { withRetryHint } from './retryHint'

describe('withRetryHint', () => {
  it.each([
    ['LLM 接口调用失败（HTTP 502）', 'LLM 接口调用失败（HTTP 502），请稍后重试'],
    ['ffmpeg exited with code 1。', 'ffmpeg exited with code 1，请稍后重试'],
    ['请求失败', '请求失败，请稍后重试'],
    ['请求超时，请检查网络连接或稍后重试', '请求超时，请检查网络连接或稍后重试'],
    ['朗读指令过长（102/100），请删短后再生成', '朗读指令过长（102/100），请删短后再生成'],
    ['  ', '请稍后重试'],
  ])('%j', (text, shown) => {
    expect(withRetryHint(text)).toBe(shown)
  })
})
