import { beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { useDialectVoiceClone } from './useDialectVoiceClone'

const CONFIG = { id: 'cfg-yue', name: '粤语（CosyVoice v3）', dialectLabel: '粤语', sampleAudioUrl: 'https://cdn.example/yue.wav', sampleRefText: '你好',
  voiceStyles: [{ id: 'warm', label: '温暖' }] }

function page(configs: unknown[], sample: () => Response) {
  return useDialectVoiceClone({ services: {
    fetch: async () => new Response(JSON.stringify({ success: true, configs })),
    pageFetch: async () => sample(),
    measureDuration: async () => 3,
  } })
}

describe('the dialect clone page', () => {
  let download: unknown
  beforeEach(() => {
    resetBridge()
    toasts.length = 0
    download = { success: true, filePath: '/data/downloads/yue.mp3' }
    answer((cmd) => (cmd === 'download_remote_audio_local' ? download : null))
  })

  it('takes the configuration list, its first entry and style', async () => {
    const empty = page([], () => new Response(''))
    await empty.loadConfigs()
    expect(empty.notice.value).toEqual({ type: 'warning', text: '后台还没有启用「地方声音克隆」配置，请先到管理台模型设置里配置并启用' })
    const clone = page([CONFIG], () => new Response(''))
    await clone.loadConfigs()
    await Promise.resolve()
    expect([clone.configId.value, clone.label.value]).toEqual(['cfg-yue', '粤语'])
  })

  it('downloads a sample the page fetch finds too small, and names it by the downloaded file', async () => {
    const clone = page([CONFIG], () => new Response(new Uint8Array(300), { headers: { 'Content-Type': 'audio/wav' } }))
    await clone.loadConfigs()
    await clone.loadSample()
    expect(callsOf('download_remote_audio_local')[0].args).toEqual({ audioUrl: 'https://cdn.example/yue.wav', extension: '' })
    expect(clone.reference.value).toMatchObject({ path: '/data/downloads/yue.mp3', name: '粤语·示例.mp3' })
    expect(clone.reference.value?.base64).toBeUndefined()
    expect(clone.referenceText.value).toBe('你好')
    expect(clone.notice.value?.type).toBe('success')
  })

  it('keeps fetched bytes as a data URL, and names both failures when neither way works', async () => {
    const clone = page([CONFIG], () => new Response(new Uint8Array(600), { headers: { 'Content-Type': 'audio/flac; x=1' } }))
    await clone.loadConfigs()
    await clone.loadSample()
    expect(clone.reference.value?.name).toBe('粤语·示例.flac')
    expect(clone.reference.value?.previewUrl.startsWith('data:audio/flac;base64,')).toBe(true)

    const failing = page([CONFIG], () => new Response('', { status: 404 }))
    download = { success: false, message: '' }
    await failing.loadConfigs()
    await failing.loadSample()
    expect(failing.notice.value).toEqual({ type: 'error',
      text: '示例音频获取失败（网页抓取失败：HTTP 404；本机下载失败：未返回本地文件路径）　地址：https://cdn.example/yue.wav' })
  })

  it('keeps the generate button disabled for a target made only of emoji', async () => {
    const clone = page([CONFIG], () => new Response(new Uint8Array(600)))
    await clone.loadConfigs()
    await clone.loadSample()
    clone.targetText.value = '😀🎉'
    expect([clone.canGenerate.value, clone.missingStep.value, clone.cleanedTarget.value.characters]).toEqual([false, '请输入要合成的目标文本', 0])
    clone.referenceText.value = ' '
    clone.targetText.value = '你好'
    expect(clone.missingStep.value).toBe('请填写参考文本（参考音频里实际说了什么），或点「从音频提取文本」自动识别后再生成')
  })
})
