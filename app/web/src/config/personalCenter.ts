// Days in use on this machine, counted from the first time the page was seen.
export const FIRST_SEEN_KEY = 'app_first_seen_at'
const DAY_MS = 86_400_000

let cached: number | null = null

export function computeDaysInUse(storage: Storage | null, now = Date.now()): number {
  let start = now
  try {
    const stored = storage?.getItem(FIRST_SEEN_KEY) ?? null
    if (stored === null) storage?.setItem(FIRST_SEEN_KEY, String(now))
    else {
      const value = Number(stored)
      if (stored.trim() !== '' && Number.isFinite(value)) start = value
    }
  } catch {
    start = now
  }
  return Math.max(0, Math.floor((now - start) / DAY_MS))
}

/** Computed once per page load, on first display. */
export function daysInUse(): number {
  if (cached === null) {
    let storage: Storage | null = null
    try {
      storage = window.localStorage
    } catch {
      storage = null
    }
    cached = computeDaysInUse(storage)
  }
  return cached
}

export interface PasswordForm {
  oldPassword: string
  newPassword: string
  confirmPassword: string
}

/** The first input problem of a password change, or none. */
export function passwordFormError(form: PasswordForm): string {
  if (!form.oldPassword) return '请输入旧密码'
  if (!form.newPassword) return '请输入新密码'
  if (form.newPassword !== form.confirmPassword) return '两次输入的密码不一致'
  return ''
}
