// Sign-in, registration and binding: checks, the command call and what is stored.
import { invoke, isShellAvailable } from '@/bridge'
import { localConfigStore, saveLocalConfig } from './localConfig'
import {
  applyBindingReply, applyRegistrationReply, applySignInReply, EMAIL_PATTERN, isGuestSession, type LoginReply,
} from './guestSession'

export type Toast = (kind: 'success' | 'warning' | 'error', message: string) => void
export const DESKTOP_MISSING = '未检测到桌面环境，请通过桌面客户端启动应用后再登录'

export interface SignInForm {
  username: string
  password: string
  remember: boolean
}

export interface RegisterForm {
  username: string
  email: string
  password: string
  confirmPassword: string
  inviteCode: string
  agree: boolean
}

let signInFlight: Promise<boolean> | null = null
let registerFlight: Promise<boolean> | null = null

/** Signs in; a second call while one runs shares its request. Resolves true on success. */
export function signIn(form: SignInForm, toast: Toast): Promise<boolean> {
  if (signInFlight) return signInFlight
  if (!form.username || !form.password) {
    toast('warning', '请输入用户名和密码')
    return Promise.resolve(false)
  }
  if (!isShellAvailable()) {
    toast('error', DESKTOP_MISSING)
    return Promise.resolve(false)
  }
  signInFlight = (async () => {
    try {
      const reply = await invoke<LoginReply>('login_user', { username: form.username, password: form.password })
      if (reply?.success && reply.user) {
        const record = applySignInReply(localConfigStore, reply, form.username, form.remember)
        void saveLocalConfig(record)
        toast('success', '登录成功')
        return true
      }
      toast('error', reply?.message || '登录失败')
      return false
    } catch (error) {
      toast('error', `登录出错: ${error instanceof Error ? error.message : String(error)}`)
      return false
    }
  })().finally(() => {
    signInFlight = null
  })
  return signInFlight
}

/** Registers, or binds the current guest account; single flight like sign-in. */
export function registerOrBind(form: RegisterForm, toast: Toast): Promise<boolean> {
  if (registerFlight) return registerFlight
  if (!form.username || !form.email || !form.password) {
    toast('warning', '请填写完整注册信息')
    return Promise.resolve(false)
  }
  if (!form.agree) {
    toast('warning', '请先阅读并同意服务协议和隐私政策')
    return Promise.resolve(false)
  }
  if (!EMAIL_PATTERN.test(form.email)) {
    toast('warning', '请输入有效的邮箱地址')
    return Promise.resolve(false)
  }
  if (form.password !== form.confirmPassword) {
    toast('error', '两次输入的密码不一致')
    return Promise.resolve(false)
  }
  if (!isShellAvailable()) {
    toast('error', DESKTOP_MISSING)
    return Promise.resolve(false)
  }
  const binding = isGuestSession()
  const inviteCode = form.inviteCode.trim() || null
  registerFlight = (async () => {
    try {
      const reply = binding
        ? await invoke<LoginReply>('bind_guest_account', {
            token: localConfigStore.auth.token || '', username: form.username, email: form.email, password: form.password, inviteCode,
          })
        : await invoke<LoginReply>('register_user', { username: form.username, email: form.email, password: form.password, inviteCode })
      if (reply?.success && reply.user) {
        const record = binding ? applyBindingReply(localConfigStore, reply) : applyRegistrationReply(localConfigStore, reply)
        void saveLocalConfig(record)
        toast('success', binding ? '绑定成功，您的作品已保留' : '注册并登录成功')
        return true
      }
      toast('error', reply?.message || (binding ? '绑定失败' : '注册失败'))
      return false
    } catch (error) {
      toast('error', `${binding ? '绑定' : '注册'}出错: ${error instanceof Error ? error.message : String(error)}`)
      return false
    }
  })().finally(() => {
    registerFlight = null
  })
  return registerFlight
}
