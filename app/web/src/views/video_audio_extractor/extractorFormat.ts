// How the audio extractor writes times, lengths and sizes.

/** "h:mm:ss" from an hour on, else "mm:ss", from seconds rounded to the nearest whole. */
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.round(Number(seconds) || 0))
  const hours = Math.floor(whole / 3600)
  const minutes = Math.floor((whole % 3600) / 60)
  const rest = whole % 60
  const two = (value: number) => String(value).padStart(2, '0')
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`
}

/** A length for hints, rounded up: "2分5秒", "3分钟" or "45秒". */
export function formatLength(seconds: number): string {
  const whole = Math.max(0, Math.ceil((Number(seconds) || 0) - 1e-9))
  const minutes = Math.floor(whole / 60)
  const rest = whole % 60
  if (!minutes) return `${rest}秒`
  return rest ? `${minutes}分${rest}秒` : `${minutes}分钟`
}

/** B, KB and MB with one decimal, GB with two; "-" for none. */
export function formatSize(bytes: unknown): string {
  const value = Number(bytes)
  if (!Number.isFinite(value) || value <= 0) return '-'
  if (value < 1024) return `${value.toFixed(1)} B`
  if (value < 1024 ** 2) return `${(value / 1024).toFixed(1)} KB`
  if (value < 1024 ** 3) return `${(value / 1024 ** 2).toFixed(1)} MB`
  return `${(value / 1024 ** 3).toFixed(2)} GB`
}

export const formatSeconds2 = (seconds: number) => (Number(seconds) || 0).toFixed(2)
