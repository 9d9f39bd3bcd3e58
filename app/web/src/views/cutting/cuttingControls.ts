// What the cutting controls count and copy.
import { formatClock, type OralWord, type TimeRange } from './oralWords'

const FILLER_COUNT_TEXTS = new Set(['嗯', '啊', '呃', '额', '哦', '噢', '唔', 'emm', 'em', 'uhm', 'uh', 'hmm', '嘶'])
const STUTTER_REASONS = ['卡顿', 'stutter', '重复', 'repeat']

/** The suggestion card's counts: pauses, filler words, stutters and repeats. */
export function suggestionCounts(words: readonly OralWord[]) {
  let silence = 0
  let filler = 0
  let stutter = 0
  for (const word of words) {
    if (word.isGap) silence++
    else if (FILLER_COUNT_TEXTS.has(String(word.text ?? '').trim().toLowerCase())) filler++
    const reason = String(word.reason ?? '').toLowerCase()
    if (STUTTER_REASONS.some((needle) => reason.includes(needle))) stutter++
  }
  return { silence, filler, stutter }
}

/** "1. 00:01 - 00:03 (1.5s)", one line per deleted range. */
export function deleteListText(ranges: readonly TimeRange[]): string {
  return ranges
    .map((range, index) => `${index + 1}. ${formatClock(range.start)} - ${formatClock(range.end)} (${(range.end - range.start).toFixed(1)}s)`)
    .join('\n')
}

/** The overlay's wait line for whole seconds waited. */
export function waitedText(seconds: number): string {
  if (seconds < 1) return '正在准备处理...'
  const minutes = Math.floor(seconds / 60)
  const rest = seconds % 60
  return minutes > 0 ? `已等待 ${minutes}分${rest}秒` : `已等待 ${rest}秒`
}
