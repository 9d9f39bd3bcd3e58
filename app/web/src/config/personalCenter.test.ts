import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { createApp, h, nextTick, ref } from 'vue'
import ElementPlus from 'element-plus'
import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, localConfigStore, saveLocalConfig } from './localConfig'
import { guestEmailSuffix } from './guestSession'
import { FIRST_SEEN_KEY, computeDaysInUse, passwordFormError } from './personalCenter'
import PersonalCenterDialog from './PersonalCenterDialog.vue'

const DAY = 86_400_000

describe('days in use', () => {
  beforeEach(() => localStorage.clear())

  it('starts at 0 and writes the key, counts whole days, and ignores a broken value', () => {
    const now = 1_700_000_000_000
    expect(computeDaysInUse(localStorage, now)).toBe(0)
    expect(localStorage.getItem(FIRST_SEEN_KEY)).toBe(String(now))
    localStorage.setItem(FIRST_SEEN_KEY, String(now - 3.5 * DAY))
    expect(computeDaysInUse(localStorage, now)).toBe(3)
    localStorage.setItem(FIRST_SEEN_KEY, 'garbage')
    expect(computeDaysInUse(localStorage, now)).toBe(0)
    expect(localStorage.getItem(FIRST_SEEN_KEY)).toBe('garbage')
    localStorage.setItem(FIRST_SEEN_KEY, String(now + DAY))
    expect(computeDaysInUse(localStorage, now)).toBe(0)
  })
})

describe('password change', () => {
  it.each([
    [{ oldPassword: '', newPassword: 'a', confirmPassword: 'a' }, '请输入旧密码'],
    [{ oldPassword: 'o', newPassword: '', confirmPassword: '' }, '请输入新密码'],
    [{ oldPassword: 'o', newPassword: 'a', confirmPassword: 'A' }, '两次输入的密码不一致'],
    [{ oldPassword: 'o', newPassword: ' a', confirmPassword: ' a' }, ''],
  ])('%o -> %s', (form, error) => {
    expect(passwordFormError(form)).toBe(error)
  })
})

async function mountDialog() {
  const dialog = ref<InstanceType<typeof PersonalCenterDialog> | null>(null)
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(PersonalCenterDialog, { ref: dialog }) }).use(ElementPlus)
  app.mount(host)
  dialog.value!.openDialog()
  await nextTick()
  return { app, root: () => document.querySelector('.personal-center-dialog') as HTMLElement }
}

describe('PersonalCenterDialog', () => {
  beforeEach(async () => {
    resetBridge()
    await saveLocalConfig(defaultLocalConfig())
    document.body.innerHTML = ''
  })

  it.each([
    ['a guest', { token: 't', email: `x${guestEmailSuffix}` }, '体验用户', 'login'],
    ['a stored account without token', { token: '', email: 'a@b.cn' }, '未登录', 'login'],
    ['a signed-in account', { token: 't', email: 'a@b.cn' }, '运行正常', 'logout'],
  ])('%s sees its status and row', async (_name, session, status, row) => {
    localConfigStore.auth.token = session.token
    localConfigStore.user.email = session.email
    const { app, root } = await mountDialog()
    expect(root().querySelector('.pc-status-word')?.textContent).toBe(status)
    expect(root().querySelector(`[data-action="${row}"]`)).not.toBeNull()
    expect(root().querySelector(`[data-action="${row === 'login' ? 'logout' : 'login'}"]`)).toBeNull()
    app.unmount()
  })

  it('keeps typed passwords after a refusal and clears them after a change', async () => {
    localConfigStore.auth.token = 't'
    localConfigStore.user.email = 'a@b.cn'
    const { app, root } = await mountDialog()
    ;(root().querySelector('[data-action="account"]') as HTMLElement).click()
    await nextTick()
    const inputs = () => [...root().querySelectorAll('input')] as HTMLInputElement[]
    const type = async (values: string[]) => {
      inputs().forEach((input, i) => {
        input.value = values[i]
        input.dispatchEvent(new Event('input'))
      })
      await nextTick()
    }
    await type(['old', 'new', 'new'])
    answer(() => ({ success: false, message: '旧密码错误' }))
    ;(root().querySelector('.pc-change') as HTMLElement).click()
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
    expect(root().querySelector('.pc-error')?.textContent).toBe('旧密码错误')
    expect(inputs().map((input) => input.value)).toEqual(['old', 'new', 'new'])
    expect(callsOf('change_password')[0].args).toEqual({ email: 'a@b.cn', oldPassword: 'old', newPassword: 'new' })
    answer(() => ({ success: true }))
    ;(root().querySelector('.pc-change') as HTMLElement).click()
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
    expect(inputs().map((input) => input.value)).toEqual(['', '', ''])
    app.unmount()
  })
})
