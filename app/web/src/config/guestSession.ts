// Guest sessions and the session-record updates of sign-in, registration and binding.
import { invoke } from '@/bridge'
import { createSignedInConfig, localConfigStore, pendingLocalConfigLoad, saveLocalConfig, type LocalConfig } from './localConfig'

export const GUEST_DEVICE_ID_KEY = 'vorlane_guest_device_id'
// The suffix the account server gives every guest account's e-mail.
export const guestEmailSuffix = '@guest.vorlane.invalid'
const VALID_DEVICE_ID = /^[A-Za-z0-9_-]{8,64}$/

export interface RemoteUser {
  _id?: string
  id?: string
  username?: string
  email?: string
  role?: string
  invite_code?: string
  inviteCode?: string
  [key: string]: unknown
}

export interface LoginReply {
  success?: boolean
  message?: string
  token?: string
  user?: RemoteUser | null
}

export function randomDeviceId(): string {
  const bytes = new Uint8Array(16)
  const source = globalThis.crypto
  if (source && typeof source.getRandomValues === 'function') source.getRandomValues(bytes)
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(256 * Math.random())
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')
}

export function readGuestDeviceId(): string {
  let storage: Storage
  try {
    storage = window.localStorage
    const stored = storage.getItem(GUEST_DEVICE_ID_KEY)
    if (stored && VALID_DEVICE_ID.test(stored)) return stored
  } catch {
    return randomDeviceId()
  }
  const id = randomDeviceId()
  try {
    storage.setItem(GUEST_DEVICE_ID_KEY, id)
  } catch {
    // the id is used for this call only
  }
  return id
}

export function isGuestSession(config: LocalConfig = localConfigStore): boolean {
  return config.auth?.isGuest === true || String(config.user?.email ?? '').endsWith(guestEmailSuffix)
}

export function hasStoredSession(config: LocalConfig = localConfigStore): boolean {
  return !!config.auth?.token && (!!config.user?.id || !!config.user?.email)
}

export function remoteUserId(user: RemoteUser): string {
  return String(user._id || user.id || user.email || '')
}

function writeCommon(config: LocalConfig, reply: LoginReply, user: RemoteUser) {
  config.auth.isLoggedIn = true
  config.auth.lastLogin = Date.now()
  config.auth.token = reply.token || ''
  config.user.id = remoteUserId(user)
  config.user.email = user.email || ''
  config.user.invite_code = String(user.invite_code || user.inviteCode || config.user.invite_code || '')
}

/** The guest-session column: written into the store itself. */
export function applyGuestReply(config: LocalConfig, reply: LoginReply) {
  const user = reply.user as RemoteUser
  writeCommon(config, reply, user)
  config.auth.isGuest = true
  config.user.username = user.username || '体验用户'
  config.user.role = 'user'
}

/** The sign-in column; returns the record to save (fresh defaults for another account). */
export function applySignInReply(store: LocalConfig, reply: LoginReply, username: string, remember: boolean): LocalConfig {
  const user = reply.user as RemoteUser
  const id = remoteUserId(user)
  const target = store.user.id === id ? store : createSignedInConfig(id, user.username || '', user.email || '')
  const previousInvite = store.user.invite_code
  writeCommon(target, reply, user)
  if (target !== store && !user.invite_code && !user.inviteCode) target.user.invite_code = String(previousInvite || '')
  target.auth.isGuest = false
  target.user.username = user.username || ''
  target.auth.rememberedUsername = remember ? username : undefined
  target.auth.rememberedPassword = undefined
  target.user.role = user.role === 'admin' || user.role === 'designer' ? user.role : 'user'
  return target
}

/** Registration: as sign-in for the record choice, role kept. */
export function applyRegistrationReply(store: LocalConfig, reply: LoginReply): LocalConfig {
  const user = reply.user as RemoteUser
  const id = remoteUserId(user)
  const target = store.user.id === id ? store : createSignedInConfig(id, user.username || '', user.email || '')
  const previousInvite = store.user.invite_code
  writeCommon(target, reply, user)
  if (target !== store && !user.invite_code && !user.inviteCode) target.user.invite_code = String(previousInvite || '')
  target.auth.isGuest = false
  target.user.username = user.username || ''
  return target
}

/** Binding: the store itself, every setting kept. */
export function applyBindingReply(store: LocalConfig, reply: LoginReply): LocalConfig {
  const user = reply.user as RemoteUser
  writeCommon(store, reply, user)
  store.auth.isGuest = false
  store.user.username = user.username || ''
  return store
}

let guestFlight: Promise<boolean> | null = null

/** Signs in as a guest when no session is stored; concurrent callers share one request. */
export function ensureGuestSession(): Promise<boolean> {
  // A session that is still being read from disk is not missing.
  const loading = pendingLocalConfigLoad()
  if (loading) return loading.then(() => ensureGuestSession())
  if (hasStoredSession()) return Promise.resolve(true)
  if (guestFlight) return guestFlight
  guestFlight = (async () => {
    try {
      const reply = await invoke<LoginReply>('ensure_anonymous_account', { deviceId: readGuestDeviceId() })
      if (!reply?.success || !reply.user) return false
      applyGuestReply(localConfigStore, reply)
      await saveLocalConfig(localConfigStore)
      return !!localConfigStore.auth.token
    } catch {
      return false
    }
  })().finally(() => {
    guestFlight = null
  })
  return guestFlight
}

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/
