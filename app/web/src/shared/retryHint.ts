// A failure toast tells the user what to do next. Most service texts already
// do ("请检查网络连接或稍后重试"); a bare one ("HTTP 502", a tool's stderr) gets
// the plain advice, so no failure ends in a dead end.
const ADVICE = /重试|请(?!求)/

export function withRetryHint(text: string, hint = '请稍后重试'): string {
  const trimmed = text.trim()
  if (!trimmed) return hint
  if (ADVICE.test(trimmed)) return trimmed
  return `${trimmed.replace(/[。.，,；;]+$/u, '')}，${hint}`
}
