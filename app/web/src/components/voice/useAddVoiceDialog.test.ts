import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', () => ({
  ElMessage: Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])),
}))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { useAddVoiceDialog, type AddVoiceProps, type DecodedAudio, type VoiceDialogServices } from './useAddVoiceDialog'
import { encodeWav16 } from './voiceAudio'

const RATE = 8000
const tone = (seconds: number, level = 0.5) => new Float32Array(Math.round(seconds * RATE)).map((_, i) => level * Math.sin(i / 3))
const decoded = (samples: Float32Array): DecodedAudio => ({
  numberOfChannels: 1, sampleRate: RATE, duration: samples.length / RATE, getChannelData: () => samples,
})
const flush = async () => {
  for (let i = 0; i < 10; i++) await nextTick()
  await new Promise((resolve) => setTimeout(resolve, 0))
}

function setup(voiceProps: Partial<AddVoiceProps> = {}, services: Partial<VoiceDialogServices> = {}) {
  const props = reactive<AddVoiceProps>({ modelValue: false, mode: 'add', voice: null, ...voiceProps })
  const events: [string, unknown][] = []
  const page = useAddVoiceDialog({
    props,
    emit: ((event: string, value: unknown) => events.push([event, value])) as never,
    services: {
      mediaDevices: () => undefined,
      decode: async (bytes) => {
        // The bytes are our own 16-bit WAV: read them back.
        const view = new DataView(bytes)
        const samples = new Float32Array((bytes.byteLength - 44) / 2).map((_, i) => view.getInt16(44 + i * 2, true) / 32768)
        return decoded(samples)
      },
      measureDuration: async () => 0,
      ...services,
    },
  })
  return { page, props, events }
}

const wavFile = (name: string, seconds: number, level = 0.5) => new File([encodeWav16(tone(seconds, level), RATE)], name, { type: 'audio/wav' })

describe('the add-voice dialog', () => {
  beforeEach(() => {
    resetBridge()
    toasts.length = 0
    answer((cmd, args) => (cmd === 'save_custom_voice_local' ? { ...(args.input as object), id: 'v-1' } : null))
  })

  it('opens a long file at 0-60 s, refuses to save it, and saves the trim as a 16-bit WAV', async () => {
    const { page, events } = setup()
    await page.takeAudio(wavFile('我的声音.wav', 90), 90, 'upload')
    expect([page.trimStart.value, page.trimEnd.value]).toEqual([0, 60])
    page.name.value = '我的声音'
    await page.save()
    expect(toasts.at(-1)).toBe('warning:音频过长：当前 90.0 秒，请裁切到 60 秒以内')
    expect(callsOf('save_custom_voice_local')).toHaveLength(0)

    page.setTrim(10, 15)
    await page.applyTrim()
    expect(toasts.at(-1)).toBe('warning:裁切片段过短，至少需要 6 秒')
    page.setTrim(10, 40)
    await page.applyTrim()
    expect(toasts.at(-1)).toBe('success:音频已裁切')
    expect(page.audioFile.value?.name).toBe('我的声音-trim.wav')
    expect(page.duration.value).toBeCloseTo(30, 3)
    expect(page.message.value).toBe('时长可用：当前 30.0 秒，方言音色建议 20-30 秒，普通音色建议 6-20 秒')

    await page.save()
    const input = callsOf('save_custom_voice_local')[0].args.input as Record<string, unknown>
    expect(input).toMatchObject({
      id: '', name: '我的声音', sourceType: 'upload', targetModel: 'cosyvoice-v3.5-plus', inputDeviceKind: 'default', inputDeviceId: 'default',
      inputDeviceLabel: '默认麦克风', fileName: '我的声音-trim.wav', mimeType: 'audio/wav', fileSize: 44 + 30 * RATE * 2, supportedLanguages: ['普通话'],
    })
    expect(atob(String(input.audioBase64)).slice(0, 4)).toBe('RIFF')
    expect(events).toEqual([['added', expect.objectContaining({ id: 'v-1' })], ['update:modelValue', false]])
    expect(page.audioFile.value).toBeNull()
  })

  it('refuses silent and short audio', async () => {
    const { page } = setup()
    page.name.value = '静音'
    await page.takeAudio(wavFile('quiet.wav', 10, 0.001), 10, 'record')
    await page.save()
    expect(toasts.at(-1)).toBe('warning:未检测到明显人声或音量过低，请重新录制或检查麦克风输入')
    await page.takeAudio(wavFile('short.wav', 5.9), 5.9, 'upload')
    await page.cloneVoice()
    expect(toasts.at(-1)).toBe('warning:音频过短：当前 5.9 秒，至少需要 6 秒')
    expect(callsOf('save_custom_voice_local')).toHaveLength(0)
  })

  it('posts the clone form in its field order and keeps the server text of a 6-20 s refusal', async () => {
    const forms: FormData[] = []
    let reply: { status: number; body: string } = { status: 200, body: JSON.stringify({ success: true, data: { voiceId: 'cosyvoice-v3.5-plus-new' } }) }
    const { page } = setup({}, {
      fetch: async (_url: string, init?: RequestInit) => {
        forms.push(init?.body as FormData)
        return new Response(reply.body, { status: reply.status })
      },
    })
    page.name.value = '客户原声'
    await page.takeAudio(wavFile('a.wav', 12), 12, 'upload')
    await page.cloneVoice()
    expect([...forms[0].keys()]).toEqual([
      'name', 'referenceText', 'aliyunVoiceId', 'targetModel', 'sourceType', 'durationSeconds', 'inputDeviceKind', 'inputDeviceId',
      'inputDeviceLabel', 'audio', 'taskId',
    ])
    expect(forms[0].get('targetModel')).toBe('cosyvoice-v3.5-plus')
    expect(forms[0].get('durationSeconds')).toBe('12')
    expect(String(forms[0].get('taskId'))).toMatch(/^voice-enrollment/)
    expect(toasts.at(-1)).toBe('success:普通复刻成功！')
    expect(page.clonedVoiceId.value).toBe('cosyvoice-v3.5-plus-new')
    expect(page.voiceIdInput.value).toMatch(/^vc-[0-9a-z]{1,8}$/)
    expect(page.cloneLocked.value).toBe(true)

    page.clonedVoiceId.value = ''
    reply = { status: 400, body: JSON.stringify({ success: false, message: '参考音频时长需为 6 - 20 秒' }) }
    await page.cloneVoice()
    expect(toasts.at(-1)).toBe('error:参考音频时长需为 6 - 20 秒。请按上述时长要求裁切参考音频，选择清晰稳定的人声片段，并确保参考文本与音频逐字对应')
    reply = { status: 500, body: '' }
    await page.cloneVoice()
    expect(toasts.at(-1)).toBe('error:复刻请求失败（HTTP 500，响应为空）')
    reply = { status: 502, body: '<html>bad gateway</html>' }
    await page.cloneVoice()
    expect(toasts.at(-1)).toBe('error:服务返回异常: <html>bad gateway</html>')
  })

  it('edits a cloned voice: its synthesis model, a fresh local id, the stored id saved again', async () => {
    const audio = encodeWav16(tone(8), RATE)
    const voice = { id: 'custom-7', rawId: '7', name: '旧音色', title: '旧音色', aliyunVoiceId: 'cosyvoice-v3.5-plus-abc', referenceText: '你好',
      sourceType: 'record', audioUrl: 'https://server.example/voice.wav', durationSeconds: 8 }
    const { page, props, events } = setup({ mode: 'edit', voice }, {
      fetch: async () => new Response(audio, { headers: { 'Content-Type': 'audio/wav' } }),
    })
    props.modelValue = true
    await flush()
    expect(page.title.value).toBe('编辑音色')
    expect(page.synthModel.value).toBe('cosyvoice-v3.5-plus')
    expect(page.voiceIdInput.value).toMatch(/^vc-/)
    expect(page.audioFile.value?.name).toBe('旧音色.wav')
    expect(page.duration.value).toBe(8)
    await page.save()
    expect(callsOf('save_custom_voice_local')[0].args.input).toMatchObject({ id: '7', aliyunVoiceId: 'cosyvoice-v3.5-plus-abc', sourceType: 'record' })
    expect(events[0]).toEqual(['updated', expect.objectContaining({ id: 'v-1' })])
  })

  it('records only on demand, stops by itself at 20 s and releases the microphone', async () => {
    const stopped: string[] = []
    let processor: { onaudioprocess: ((event: unknown) => void) | null } | null = null
    const context = {
      sampleRate: RATE, resume: async () => undefined, close: async () => undefined, destination: {},
      createMediaStreamSource: () => ({ connect: () => undefined, disconnect: () => undefined }),
      createScriptProcessor: () => (processor = { onaudioprocess: null, connect: () => undefined, disconnect: () => undefined } as never),
    }
    const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop: () => stopped.push('mic') }] }))
    const { page, props } = setup({}, {
      mediaDevices: () => ({ getUserMedia, enumerateDevices: async () => [] }) as unknown as MediaDevices,
      createAudioContext: () => context as unknown as AudioContext,
    })
    props.modelValue = true
    await flush()
    expect(getUserMedia).not.toHaveBeenCalled()
    await page.toggleRecording()
    expect(page.recording.value).toBe(true)
    const block = tone(4096 / RATE)
    for (let i = 0; i < 60 && page.recording.value; i++) processor!.onaudioprocess!({ inputBuffer: { getChannelData: () => block, length: block.length } })
    await flush()
    expect(page.recording.value).toBe(false)
    expect(stopped).toEqual(['mic'])
    expect(page.audioFile.value?.name).toMatch(/^voice-recording-\d+\.wav$/)
    expect(page.duration.value).toBe(20)
    expect(page.sourceType.value).toBe('record')

    // A recording running when the dialog closes is discarded and its microphone released.
    await page.toggleRecording()
    props.modelValue = false
    await flush()
    expect(page.recording.value).toBe(false)
    expect(stopped).toEqual(['mic', 'mic'])
  })
})
