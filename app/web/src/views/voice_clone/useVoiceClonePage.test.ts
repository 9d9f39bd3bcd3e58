import { beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { useVoiceClonePage } from './useVoiceClonePage'

describe('the local voice clone page', () => {
  let cloneReply: unknown
  beforeEach(() => {
    resetBridge()
    toasts.length = 0
    cloneReply = { success: true }
    answer((cmd) => {
      if (cmd === 'plugin:dialog|open') return '/home/me/参考.wav'
      if (cmd === 'plugin:dialog|save') return '/home/me/out.wav'
      if (cmd === 'voice_clone') return typeof cloneReply === 'function' ? (cloneReply as () => unknown)() : cloneReply
      return null
    })
  })

  it('checks its inputs in order before running anything', async () => {
    const page = useVoiceClonePage()
    await page.startClone()
    expect(toasts.at(-1)).toBe('warning:请先选择参考音频')
    await page.chooseReference()
    await page.chooseOutput()
    expect(callsOf('plugin:dialog|save')[0].args).toEqual({ options: { filters: [{ name: 'Audio', extensions: ['wav'] }] } })
    await page.startClone()
    expect(toasts.at(-1)).toBe('warning:请输入要合成的文本')
    expect(callsOf('voice_clone')).toHaveLength(0)
  })

  it('shows the chosen output when the tool names none, and the tool\'s failures', async () => {
    const page = useVoiceClonePage()
    await page.chooseReference()
    await page.chooseOutput()
    page.text.value = '你好'
    await page.startClone()
    expect(callsOf('voice_clone')[0].args).toEqual({ promptAudioPath: '/home/me/参考.wav', text: '你好', outputPath: '/home/me/out.wav' })
    expect(page.resultPath.value).toBe('/home/me/out.wav')
    expect(toasts.at(-1)).toBe('success:声音克隆成功！')
    cloneReply = { success: false, error: '模型缺失' }
    await page.startClone()
    expect(toasts.at(-1)).toBe('error:模型缺失')
    cloneReply = () => Promise.reject(new Error('进程崩溃'))
    await page.startClone()
    expect(toasts.at(-1)).toBe('error:克隆失败: 进程崩溃')
    expect([page.busy.value, page.progress.value]).toEqual([false, 0])
  })
})
