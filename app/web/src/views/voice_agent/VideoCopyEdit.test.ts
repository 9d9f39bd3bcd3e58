import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as [string, string][])
const llm = vi.hoisted(() => ({ replies: [] as (() => Response)[], prompts: [] as string[] }))
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => toasts.push([type, message])
  return { ...actual, ElMessage: Object.assign(() => undefined, { success: toast('success'), error: toast('error'), warning: toast('warning'), info: toast('info') }) }
})
vi.mock('@/shared/llm', async (original) => {
  const actual = await original<typeof import('@/shared/llm')>()
  return {
    ...actual,
    requestLlm: async (prompt: string) => {
      llm.prompts.push(prompt)
      const next = llm.replies.shift()
      return next ? next() : new Response('', { status: 503 })
    },
  }
})

import { createApp, h, nextTick, reactive, ref } from 'vue'
import ElementPlus from 'element-plus'
import { callsOf, resetBridge } from '@/testing/fakeBridge'
import VideoCopyEdit from './VideoCopyEdit.vue'
import { copyEditServices, markProblemWords, parseCompliance, targetLength, writingPrompt, writingTopic } from './copyEdit'

const reference = (id: string, content: string, available = true) => ({ id, label: id === 'video' ? '视频学习' : 'IP 学习', summary: '说明', content, available })
const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status })

describe('copy-edit rules', () => {
  it('drops a topic that is only the reference text, and sizes the target', () => {
    const ip = reference('ip', '今天，我们聊聊“早起”！')
    expect(writingTopic(' 今天我们聊聊早起 ', ip)).toBe('')
    expect(writingTopic('聊聊晚睡', ip)).toBe('聊聊晚睡')
    expect(writingTopic('任何主题', reference('video', 'x'))).toBe('')
    const cases: [number, string, string, number, number][] = [
      [0, '', 'x'.repeat(500), 450, 550], [0, '', '', 100, 100], [5, '', '', 10, 10], [9000, '', '', 3000, 3000], [0, '四个字呀', '', 10, 10],
    ]
    for (const [asked, topic, content, low, high] of cases) {
      for (const random of [0, 0.5, 0.9999]) {
        const target = targetLength(asked, topic, content, () => random)
        expect(target).toBeGreaterThanOrEqual(low)
        expect(target).toBeLessThanOrEqual(high)
      }
    }
  })

  it('builds the prompt pieces for each reference kind and language', () => {
    const none = writingPrompt('', reference('ip', '参考'), 120, 'zh-sichuan')
    expect(none.startsWith('请帮我撰写一篇约120字的四川话口播文案。\n\n用户输入主题/补充要求：\n无，按所选依据自行提炼主题\n\n本次仿写依据：IP 学习\n依据说明：说明\n\n参考文案：\n参考\n\n风格分析要求：')).toBe(true)
    expect(none).toContain('10. 如果本次依据是“视频学习/识别的原始内容”')
    expect(none).toContain('8. 不要添加斜杠"/"、分镜')
    expect(none.endsWith('请使用地道的四川话，带四川方言特色，幽默风趣，像摆龙门阵一样。\n\n请直接返回完整的文案内容，不要包含任何额外的说明、标题或注释。')).toBe(true)
    const video = writingPrompt('', reference('video', '原文'), 100, 'fr')
    expect(video).toContain('无，严格按识别的原始内容改写\n\n本次撰写依据：视频学习\n依据说明：说明\n\n识别的原始内容：\n原文\n\n原文仿写要求：\n1. 先提炼')
    expect(video).toContain('口播文案。')
    expect(video).toMatch(/误差不超过20%\n.*\n\n请直接返回/s)
    expect(writingPrompt('主题', null, 100, 'xx')).toContain('约100字的中文（普通话）口播文案。\n\n用户输入主题/补充要求：\n主题\n\n本次撰写依据：不使用上方学习来源，只按用户输入主题自由撰写。\n\n通用要求：')
  })

  it('reads compliance verdicts, suggestions and at most five problem words', () => {
    const risky = parseCompliance('【合规性评价】：有风险\n【风险分析】：“最好” "第一" \'绝对\' “首选” “唯一” “顶级”\n【修改建议】：改\n【优化版本】： 新文案 ')
    expect(risky).toEqual({ risky: true, suggestion: '新文案', problemWords: ['最好', '第一', '绝对', '首选', '唯一'] })
    expect(parseCompliance('合规性评价：合规').risky).toBe(false)
    expect(parseCompliance('【合规性评价】：合规\n【优化版本】:同上')).toEqual({ risky: false, suggestion: '同上', problemWords: [] })
    expect(markProblemWords('这是最好的第一名', ['第一', '最好'])).toEqual([
      { text: '这是', marked: false }, { text: '最好', marked: true }, { text: '的', marked: false }, { text: '第一', marked: true }, { text: '名', marked: false },
    ])
  })
})

describe('VideoCopyEdit', () => {
  const flush = async () => {
    for (let i = 0; i < 4; i++) {
      await Promise.resolve()
      await nextTick()
    }
  }
  function mount(initial: Record<string, unknown> = {}) {
    const page = reactive<Record<string, unknown>>({ modelValue: '', workflowId: 'wf-1', pageType: 'voice_agent', writingReferences: [], ...initial })
    const card = ref<InstanceType<typeof VideoCopyEdit> | null>(null)
    const events: string[] = []
    const host = document.createElement('div')
    document.body.appendChild(host)
    createApp({
      render: () => h(VideoCopyEdit, {
        ...page, ref: card,
        'onUpdate:modelValue': (value: string) => (page.modelValue = value),
        'onUpdate:isGenerating': (value: boolean) => events.push(`generating:${value}`),
        onScriptGenerated: (value: string) => events.push(`generated:${value}`),
      }),
    }).use(ElementPlus).mount(host)
    return { page, card, host, events }
  }
  const boxes = (host: HTMLElement) => [...host.querySelectorAll<HTMLTextAreaElement>('.vce-box')]
  const saves = () => callsOf('save_copy_edit_history_local')

  beforeEach(() => {
    vi.useFakeTimers()
    resetBridge()
    toasts.length = 0
    llm.replies = []
    llm.prompts = []
    copyEditServices.pause = async () => {}
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('edits lines with Enter, Backspace, Arrow-down and paste, and saves once 900 ms after the last change', async () => {
    const { page, host } = mount({ modelValue: '第一行第二行' })
    await flush()
    const first = boxes(host)[0]
    first.setSelectionRange(3, 3)
    first.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flush()
    expect(page.modelValue).toBe('第一行\n第二行')
    vi.advanceTimersByTime(500)
    const second = boxes(host)[1]
    second.setSelectionRange(0, 0)
    second.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace' }))
    await flush()
    expect(page.modelValue).toBe('第一行第二行')
    const only = boxes(host)[0]
    only.setSelectionRange(6, 6)
    only.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }))
    await flush()
    expect(page.modelValue).toBe('第一行第二行\n')
    const paste = new Event('paste', { cancelable: true }) as ClipboardEvent
    Object.defineProperty(paste, 'clipboardData', { value: { getData: () => 'a\nb' } })
    boxes(host)[1].dispatchEvent(paste)
    await flush()
    expect(page.modelValue).toBe('第一行第二行\na\nb')
    expect(host.querySelector('.vce-counter')?.textContent).toContain('10 / 3000')
    expect([...host.querySelectorAll('.vce-number')].map((node) => node.textContent)).toEqual(['01', '02', '03'])
    vi.advanceTimersByTime(899)
    await flush()
    expect(saves()).toHaveLength(0)
    vi.advanceTimersByTime(1)
    await flush()
    expect(saves()).toHaveLength(1)
    expect(saves()[0].args).toMatchObject({
      pageType: 'voice_agent',
      input: { workflowId: 'wf-1', sourceType: 'copy_edit', statusText: '原文案自动保存', inputJson: { mode: 'manual', referenceLabel: '不使用参考' }, outputJson: { text: '第一行第二行\na\nb', hasGenerated: false } },
    })
    expect(String((saves()[0].args.input as Record<string, unknown>).stepId)).toMatch(/^step-copy-edit-\d+-[0-9a-f]+$/)
  })

  it('writes a script through a retry, saves it as generated and announces it', async () => {
    llm.replies = [() => new Response('', { status: 502 }), json({ choices: [{ message: { content: [{ text: '第一句。第二句！' }] } }] })]
    const { card, page, events } = mount({ modelValue: '早起的好处' })
    await flush()
    const run = card.value!.generateScript()
    await vi.runAllTimersAsync()
    await run
    expect(page.modelValue).toBe('第一句。\n第二句！')
    expect(toasts).toContainEqual(['info', 'LLM 接口暂时异常，正在重试 2/2...'])
    expect(toasts).toContainEqual(['success', '文案撰写成功！'])
    expect(events).toEqual(['generating:true', 'generated:第一句。\n第二句！', 'generating:false'])
    expect(llm.prompts[0]).toContain('用户输入主题/补充要求：\n早起的好处')
    const generated = saves().map((call) => call.args.input as Record<string, any>).find((input) => input.inputJson.mode === 'generated')
    expect(generated).toMatchObject({ statusText: '已生成仿写文案', outputJson: { generatedText: '第一句。\n第二句！', hasGenerated: true } })

    llm.replies = [json({ choices: [{ message: { content: '' }, finish_reason: 'length' }] })]
    const empty = card.value!.generateScript()
    await vi.runAllTimersAsync()
    await empty
    expect(toasts.at(-1)).toEqual(['error', '文案生成失败: LLM 接口调用成功，但返回内容为空（finish_reason=length），请稍后重试'])
  })

  it('a failed writing leaves the script and the button as they were; the next click asks again', async () => {
    llm.replies = [json({ success: false, message: '模型额度不足' }, 400), json({ success: true, result: '新的第一句。' })]
    const { card, page, events, host } = mount({ modelValue: '早起的好处' })
    await flush()
    const first = card.value!.generateScript()
    await vi.runAllTimersAsync()
    await first
    expect(page.modelValue).toBe('早起的好处')
    expect(toasts.at(-1)).toEqual(['error', '文案生成失败: 模型额度不足，请稍后重试'])
    expect(events).toEqual(['generating:true', 'generating:false'])
    expect(host.querySelector<HTMLButtonElement>('.vce-generate')?.disabled).toBe(false)
    const second = card.value!.generateScript()
    await vi.runAllTimersAsync()
    await second
    expect(llm.prompts).toHaveLength(2)
    expect(page.modelValue).toBe('新的第一句。')
  })

  it('shows a compliance answer holding HTML as text and applies the suggestion', async () => {
    llm.replies = [json({ success: true, result: '【合规性评价】：有风险\n【风险分析】：“<b>最</b>”\n【优化版本】：<img src=x onerror=alert(1)>好的' })]
    const { card, page } = mount({ modelValue: '这是<b>最</b>好的' })
    await flush()
    const run = card.value!.checkLegal()
    await vi.runAllTimersAsync()
    await run
    await flush()
    const dialog = document.querySelector('.vce-legal-result') as HTMLElement
    expect(dialog.textContent).toContain('⚠️ 检测到合规风险')
    expect(dialog.querySelector('img, b')).toBeNull()
    expect(dialog.querySelector('.vce-marked mark')?.textContent).toBe('<b>最</b>')
    expect(dialog.querySelector('.vce-suggestion')?.textContent).toBe('<img src=x onerror=alert(1)>好的')
    ;(dialog.querySelector('.vce-apply') as HTMLButtonElement).click()
    await flush()
    expect(page.modelValue).toBe('<img src=x onerror=alert(1)>好的')
    expect(toasts.at(-1)).toEqual(['success', '已应用优化方案！'])
  })
})
