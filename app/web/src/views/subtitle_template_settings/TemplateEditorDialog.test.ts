import { afterEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))
vi.mock('element-plus', async (original) => {
  const actual = await original<typeof import('element-plus')>()
  const ElMessage = Object.assign(() => ({ close() {} }), Object.fromEntries(['info', 'error', 'success', 'warning'].map((kind) => [kind, (text: string) => toasts.push(`${kind}:${text}`)])))
  return { ...actual, ElMessage }
})

import { createApp, h, nextTick, reactive } from 'vue'
import ElementPlus from 'element-plus'
import { subtitleFontOptions } from '@/fonts'
import TemplateEditorDialog from './TemplateEditorDialog.vue'
import { normalizeSettings, normalizeTemplate } from './templateRules'

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
}

afterEach(() => {
  document.body.innerHTML = ''
  toasts.length = 0
})

describe('TemplateEditorDialog', () => {
  it('keeps the last keyword group, applies a quick preset and shows the system note', async () => {
    const template = reactive(normalizeTemplate({ name: '系统', isSystem: true }))
    const settings = reactive(normalizeSettings({ subtitleAnimation: 'wave' }))
    const host = document.createElement('div')
    document.body.appendChild(host)
    createApp({ render: () => h(TemplateEditorDialog, { modelValue: true, template, settings, fontOptions: subtitleFontOptions(), saving: false, fromSystem: true }) })
      .use(ElementPlus).mount(host)
    await settle()
    expect(document.querySelector('.te-system-note')?.textContent).toBe(' 当前为系统模板，修改后会保存为我的字幕模板，不会覆盖原模板。 ')
    expect(document.querySelector('.te-save')?.textContent).toBe('保存为我的模板')
    expect(settings.subtitleAnimation).toBe('none')
    ;(document.querySelector('.te-preset-douyin') as HTMLElement).click()
    expect(template.style).toMatchObject({ fontColor: '#FFFFFF', outlineColor: '#000000', outlineWidth: 5, shadowColor: '#00E5FF', shadowBlur: 7 })
    for (let n = 0; n < 4; n++) {
      ;(document.querySelector('.te-group-delete') as HTMLElement).click()
      await settle(1)
    }
    expect(settings.keywordGroups.map((group) => group.type)).toEqual(['emotion'])
    expect(toasts).toEqual(['warning:至少保留一个关键词分组'])
  })
})
