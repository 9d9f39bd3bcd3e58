import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { answer, callsOf, resetBridge } from '@/testing/fakeBridge'
import { defaultLocalConfig, loadLocalConfig, localConfigStore, saveLocalConfig } from './localConfig'
import { EMAIL_PATTERN, GUEST_DEVICE_ID_KEY, ensureGuestSession, guestEmailSuffix, hasStoredSession, readGuestDeviceId } from './guestSession'
import { registerOrBind, signIn } from './authActions'

const toast = vi.fn()
const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

beforeEach(async () => {
  resetBridge()
  toast.mockReset()
  localStorage.clear()
  await saveLocalConfig(defaultLocalConfig())
  resetBridge()
})

describe('guest device id', () => {
  it.each([
    ['a 7-character id', 'abcdefg', false],
    ['an id with a dot', 'abcd.efgh', false],
    ['a 64-character id of letters, digits, _ and -', 'A_-9'.repeat(16), true],
  ])('%s is %s', (_name, stored, reused) => {
    localStorage.setItem(GUEST_DEVICE_ID_KEY, stored as string)
    const id = readGuestDeviceId()
    expect(id === stored).toBe(reused)
    if (!reused) {
      expect(id).toMatch(/^[0-9a-f]{32}$/)
      expect(localStorage.getItem(GUEST_DEVICE_ID_KEY)).toBe(id)
    }
  })
})

describe('ensureGuestSession', () => {
  it('waits for a stored session that is still being read instead of creating a guest', async () => {
    // The page mounts while the stored record is on its way; neither the guest
    // step nor a save may act on the defaults meanwhile.
    let release!: (value: unknown) => void
    const stored = { auth: { isLoggedIn: true, token: 'tok-1' }, user: { id: 'u1', email: 'a@b.cn' } }
    answer((cmd) => (cmd === 'load_local_config' ? new Promise((resolve) => (release = resolve)) : null))
    const loading = loadLocalConfig()
    const guest = ensureGuestSession()
    const saved = saveLocalConfig(localConfigStore)
    await flush()
    expect(callsOf('ensure_anonymous_account')).toHaveLength(0)
    expect(callsOf('save_local_config')).toHaveLength(0)
    release(JSON.stringify(stored))
    await loading
    expect(await guest).toBe(true)
    expect(await saved).toBe(true)
    expect(callsOf('ensure_anonymous_account')).toHaveLength(0)
    const written = JSON.parse(callsOf('save_local_config')[0].args.configJson as string)
    expect(written.auth.token).toBe('tok-1')
  })

  it('signs in once for concurrent callers and stores the trial user', async () => {
    let release!: (value: unknown) => void
    answer((cmd) => (cmd === 'ensure_anonymous_account' ? new Promise((resolve) => (release = resolve)) : null))
    const first = ensureGuestSession()
    const second = ensureGuestSession()
    await flush()
    release({ success: true, token: 'guest-token', user: { _id: 'g1', email: `x${guestEmailSuffix}` } })
    expect(await Promise.all([first, second])).toEqual([true, true])
    expect(callsOf('ensure_anonymous_account')).toHaveLength(1)
    expect(callsOf('ensure_anonymous_account')[0].args.deviceId).toMatch(/^[0-9a-f]{32}$/)
    expect(localConfigStore.user.username).toBe('体验用户')
    expect(localConfigStore.auth.isGuest).toBe(true)
    expect(callsOf('save_local_config')).toHaveLength(1)
    await expect(ensureGuestSession()).resolves.toBe(true)
    expect(callsOf('ensure_anonymous_account')).toHaveLength(1)
  })

  it('does not count a token without user id and e-mail, and fails silently', async () => {
    localConfigStore.auth.token = 'stale'
    expect(hasStoredSession()).toBe(false)
    answer(() => Promise.reject('connection refused'))
    await expect(ensureGuestSession()).resolves.toBe(false)
    answer(() => ({ success: true, user: null }))
    await expect(ensureGuestSession()).resolves.toBe(false)
    expect(callsOf('ensure_anonymous_account')).toHaveLength(2)
  })
})

describe('sign-in', () => {
  const reply = (user: Record<string, unknown>) => ({ success: true, token: 'tok', user })

  it('another account resets the settings; the same one keeps them', async () => {
    localConfigStore.user.id = 'guest'
    localConfigStore.modelSettings.tts.voiceName = 'custom-voice'
    localConfigStore.modelSettings.custom.llmConfigs = [{ id: '1', name: 'n', provider: 'p', apiKey: 'k', baseUrl: 'b' }]
    answer(() => reply({ _id: 'u1', username: 'alice', email: 'a@b.cn', role: 'owner' }))
    await expect(signIn({ username: 'alice', password: 'pw', remember: true }, toast)).resolves.toBe(true)
    await flush()
    expect(localConfigStore.modelSettings.tts.voiceName).toBe('ZhiNengXiaoNe')
    expect(localConfigStore.modelSettings.custom.llmConfigs).toEqual([])
    expect(localConfigStore.user.role).toBe('user')
    expect(localConfigStore.auth.rememberedUsername).toBe('alice')
    expect(toast).toHaveBeenCalledWith('success', '登录成功')

    localConfigStore.modelSettings.tts.voiceName = 'kept'
    answer(() => reply({ _id: 'u1', username: 'alice', email: 'a@b.cn', role: 'designer' }))
    await signIn({ username: 'alice', password: 'pw', remember: false }, toast)
    await flush()
    expect(localConfigStore.modelSettings.tts.voiceName).toBe('kept')
    expect(localConfigStore.user.role).toBe('designer')
    expect(localConfigStore.auth.rememberedUsername).toBeUndefined()
    const saved = JSON.parse(callsOf('save_local_config').at(-1)!.args.configJson as string)
    expect(saved.auth).not.toHaveProperty('rememberedUsername')
    expect(saved.auth).not.toHaveProperty('rememberedPassword')
    expect(JSON.stringify(saved)).not.toContain('"pw"')
  })

  it('double submits send one request', async () => {
    let release!: (value: unknown) => void
    answer((cmd) => (cmd === 'login_user' ? new Promise((resolve) => (release = resolve)) : null))
    const form = { username: 'bob', password: 'pw', remember: true }
    const first = signIn(form, toast)
    const second = signIn(form, toast)
    await flush()
    release(reply({ _id: 'u2', username: 'bob', email: 'b@c.cn' }))
    expect(await Promise.all([first, second])).toEqual([true, true])
    expect(callsOf('login_user')).toHaveLength(1)
  })

  it('reports refusals and failures as toasts', async () => {
    await signIn({ username: '', password: 'x', remember: true }, toast)
    expect(toast).toHaveBeenLastCalledWith('warning', '请输入用户名和密码')
    answer(() => ({ success: true, message: '', user: null }))
    await signIn({ username: 'a', password: 'b', remember: true }, toast)
    expect(toast).toHaveBeenLastCalledWith('error', '登录失败')
    answer(() => Promise.reject('账号或密码错误'))
    await signIn({ username: 'a', password: 'b', remember: true }, toast)
    expect(toast).toHaveBeenLastCalledWith('error', '登录出错: 账号或密码错误')
  })
})

describe('registration and binding', () => {
  const form = (over: Record<string, unknown> = {}) => ({
    username: 'carol', email: 'c@d.cn', password: 'pw', confirmPassword: 'pw', inviteCode: '   ', agree: true, ...over,
  })

  it('a guest binds with its token, keeps settings and role, and sends a blank invite code as null', async () => {
    localConfigStore.auth = { isLoggedIn: true, token: 'guest-token', isGuest: true }
    localConfigStore.user.id = 'g1'
    localConfigStore.user.role = 'designer'
    localConfigStore.modelSettings.tts.voiceName = 'kept'
    answer(() => ({ success: true, token: 'real', user: { _id: 'g1', username: 'carol', email: 'c@d.cn' } }))
    await expect(registerOrBind(form(), toast)).resolves.toBe(true)
    const call = callsOf('bind_guest_account')[0]
    expect(call.args).toMatchObject({ token: 'guest-token', username: 'carol', inviteCode: null })
    expect(callsOf('register_user')).toHaveLength(0)
    expect(localConfigStore.modelSettings.tts.voiceName).toBe('kept')
    expect(localConfigStore.user.role).toBe('designer')
    expect(localConfigStore.auth.isGuest).toBe(false)
  })

  it.each([
    [{ email: '' }, 'warning', '请填写完整注册信息'],
    [{ agree: false }, 'warning', '请先阅读并同意服务协议和隐私政策'],
    [{ email: 'a@bcd' }, 'warning', '请输入有效的邮箱地址'],
    [{ confirmPassword: 'other' }, 'error', '两次输入的密码不一致'],
  ])('refuses %o before sending', async (over, kind, text) => {
    await registerOrBind(form(over), toast)
    expect(toast).toHaveBeenLastCalledWith(kind, text)
    expect(callsOf('register_user')).toHaveLength(0)
  })

  it.each([
    ['a@b.c', true],
    ['a@bcd', false],
    ['a b@c.d', false],
    ['@b.c', false],
  ])('e-mail %s valid: %s', (email, valid) => {
    expect(EMAIL_PATTERN.test(email)).toBe(valid)
  })
})
