/** Minutes and seconds, each padded to two digits; minutes are not limited to 59. */
export function formatPlayerTime(seconds: unknown): string {
  const value = typeof seconds === 'number' ? seconds : Number.NaN
  if (!Number.isFinite(value) || value <= 0) return '00:00'
  const whole = Math.floor(value)
  const minutes = Math.floor(whole / 60)
  const rest = whole % 60
  return `${String(minutes).padStart(2, '0')}:${String(rest).padStart(2, '0')}`
}

export const clampVolume = (value: unknown) => Math.min(100, Math.max(0, Number(value) || 0))

export function progressPercent(current: number, duration: number): number {
  if (!duration) return 0
  return Math.min(100, Math.max(0, (current / duration) * 100))
}
