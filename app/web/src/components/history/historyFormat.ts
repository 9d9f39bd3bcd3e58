// How history entries read in the dialogs: keys, times, status words, and the
// texts of copy-extraction, copy-editing and generation entries.
import { cutText } from '@/shared/textRules'
import { fileUrlToPath, toLocalMediaSrc } from '@/shared/mediaPaths'
import { PLATFORM_LABELS, platformOfEntry } from '@/shared/videoPlatforms'

export type HistoryEntry = Record<string, unknown>

export const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}

const text = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '')
const trimmed = (value: unknown) => text(value).trim()

/** The first of the values that is a non-blank text, trimmed. */
export function firstText(...values: unknown[]): string {
  for (const value of values) {
    const found = trimmed(value)
    if (found) return found
  }
  return ''
}

const chars = (value: string) => Array.from(value)

// Keys and selection.

/** An entry's key: its `stepId`, else its `id`, as trimmed text; empty when it has neither. */
export function entryKey(entry: HistoryEntry): string {
  return firstText(entry.stepId, entry.id)
}

/** The selection without keys that are no longer listed. */
export function pruneSelection<K>(selected: ReadonlySet<K>, present: Iterable<K>): Set<K> {
  const listed = new Set(present)
  return new Set([...selected].filter((key) => listed.has(key)))
}

// Times.

function timeOf(entry: HistoryEntry): number {
  for (const value of [entry.createdAt, entry.updatedAt]) {
    const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN
    if (Number.isFinite(number) && number !== 0) return number
  }
  return 0
}

const pad = (value: number) => String(value).padStart(2, '0')

/** Month/day hour:minute in the zh-CN form with two-digit parts; empty without a time. */
export function shortTime(entry: HistoryEntry): string {
  const time = timeOf(entry)
  if (!time) return ''
  return new Date(time).toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false })
}

/** MM/DD HH:MM:SS; empty without a time. */
export function monthDayTime(entry: HistoryEntry): string {
  const time = timeOf(entry)
  if (!time) return ''
  const date = new Date(time)
  return `${pad(date.getMonth() + 1)}/${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
}

/** YYYY/MM/DD HH:MM:SS; empty without a time. */
export function fullTime(entry: HistoryEntry): string {
  const time = timeOf(entry)
  if (!time) return ''
  return `${new Date(time).getFullYear()}/${monthDayTime(entry)}`
}

/** Month/day hour:minute:second in the zh-CN form; empty without a time. */
export function secondsTime(entry: HistoryEntry): string {
  const time = timeOf(entry)
  if (!time) return ''
  return new Date(time).toLocaleString('zh-CN', {
    month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false,
  })
}

// Workflow steps.

const STATUS_LABELS: Record<string, string> = {
  success: '成功', failed: '失败', running: '进行中', pending: '等待中', manual_pending: '待人工处理', canceled: '已取消', error: '错误',
}

export function statusLabel(entry: HistoryEntry): string {
  const status = firstText(entry.statusText, entry.status) || 'success'
  return STATUS_LABELS[status] ?? status
}

/** The workflow an entry belongs to, wherever it was recorded. */
export function workflowIdOf(entry: HistoryEntry): string {
  const input = asObject(entry.inputJson)
  return firstText(entry.workflowId, entry.workflow_id, input.workflowId, input.workflow_id, asObject(entry.metadata).workflowId)
}

export function isCurrentWorkflow(entry: HistoryEntry, workflowId: unknown): boolean {
  const current = trimmed(workflowId)
  return !!current && workflowIdOf(entry) === current
}

export function stepTexts(entry: HistoryEntry) {
  const input = asObject(entry.inputJson)
  const output = asObject(entry.outputJson)
  const title = firstText(entry.title, input.title, output.title)
  const primary = firstText(output.summary, output.title, output.text)
  const secondary = firstText(input.content, input.sourceTitle, input.sourceVideoUrl)
  return {
    title: cutText(title || '历史记录', 42),
    primary: primary ? cutText(primary, 150) : '已保存的输出',
    secondary: secondary ? cutText(secondary, 150) : '本地工作流',
  }
}

// Copy-extraction entries.

export function extractedTextOf(entry: HistoryEntry): string {
  const output = asObject(entry.outputJson)
  return firstText(output.text, output.extractedText, output.cleanedText)
}

export function copyExtractTitle(entry: HistoryEntry): string {
  const metadata = asObject(asObject(entry.inputJson).metadata)
  const named = firstText(metadata.title, metadata.videoTitle, entry.title)
  if (named) return named
  const extracted = extractedTextOf(entry)
  return extracted ? chars(extracted).slice(0, 36).join('') : '文案提取历史'
}

export function copyExtractSummary(entry: HistoryEntry): string {
  const extracted = chars(extractedTextOf(entry))
  if (!extracted.length) return '未记录提取内容'
  return extracted.length > 96 ? extracted.slice(0, 96).join('') + '...' : extracted.join('')
}

const isLocal = (entry: HistoryEntry) => trimmed(entry.sourceType) === 'local'

export function sourceUrlOf(entry: HistoryEntry): string {
  return firstText(entry.sourceUrl, asObject(entry.inputJson).sourceUrl)
}

export function platformBadge(entry: HistoryEntry): string {
  const input = asObject(entry.inputJson)
  const platform = platformOfEntry(firstText(input.platform, asObject(input.metadata).platform), sourceUrlOf(entry))
  if (platform) return PLATFORM_LABELS[platform]
  return isLocal(entry) ? '本地' : '视频'
}

export function sourceLabel(entry: HistoryEntry): string {
  if (isLocal(entry)) return '本地视频'
  const url = sourceUrlOf(entry)
  if (!url) return ''
  try {
    const host = new URL(url).hostname
    if (host) return host.replace(/^www\./i, '')
  } catch {
    // not a URL: its start below
  }
  return chars(url).slice(0, 24).join('') + '...'
}

const TAG_END = new Set('#，。,.!！?？')

function hashtags(value: string): string[] {
  const found: string[] = []
  const list = chars(value)
  for (let index = 0; index < list.length; index++) {
    if (list[index] !== '#') continue
    let word = ''
    let next = index + 1
    while (next < list.length && !TAG_END.has(list[next]) && !/\s/.test(list[next])) word += list[next++]
    if (word) found.push(word)
    index = next - 1
  }
  return found
}

function tagWords(value: unknown): string[] {
  if (Array.isArray(value)) return value.flatMap(tagWords)
  return text(value).split(/[#,，\s]+/).filter(Boolean)
}

/** Up to four "#word" tags: hashtags of title and summary, then the stored tags and keywords. */
export function copyExtractTags(entry: HistoryEntry): string[] {
  const metadata = asObject(asObject(entry.inputJson).metadata)
  const words = [
    ...hashtags(copyExtractTitle(entry)),
    ...hashtags(copyExtractSummary(entry)),
    ...tagWords(metadata.tags),
    ...tagWords(metadata.keywords),
    ...tagWords(asObject(entry.outputJson).tags),
  ]
  return [...new Set(words)].slice(0, 4).map((word) => `#${word}`)
}

/** The video to preview, as a URL the page can load; empty when there is none. */
export function copyExtractThumbnail(entry: HistoryEntry): string {
  const input = asObject(entry.inputJson)
  const output = asObject(entry.outputJson)
  const candidates = [
    entry.downloadedVideoPath, entry.localVideoPath, output.videoUrl, output.downloadedVideoPath, input.downloadedVideoPath,
    input.localVideoPath,
  ]
  if (isLocal(entry)) candidates.push(entry.sourceFilePath, input.sourceFilePath)
  return toLocalMediaSrc(firstText(...candidates))
}

export type OpenTarget = { kind: 'url'; value: string } | { kind: 'path'; value: string } | null

/** What "原视频" opens: the link in the browser, else the recorded video file. */
export function copyExtractSource(entry: HistoryEntry): OpenTarget {
  const input = asObject(entry.inputJson)
  const source = firstText(
    sourceUrlOf(entry), entry.sourceFilePath, entry.localVideoPath, entry.downloadedVideoPath,
    input.sourceFilePath, input.localVideoPath, input.downloadedVideoPath,
  )
  if (!source) return null
  if (/^https?:\/\//i.test(source)) return { kind: 'url', value: source }
  return { kind: 'path', value: fileUrlToPath(source) }
}

// Copy-editing entries.

export function copyEditTexts(entry: HistoryEntry) {
  const input = asObject(entry.inputJson)
  const output = asObject(entry.outputJson)
  const result = firstText(output.text, output.generatedText, output.editedText)
  const reference = firstText(input.referenceText, input.userInput, input.draftText)
  const resultLine = result ? cutText(result, 128) : '未生成仿写文案，仅保存参考和当前编辑内容'
  const counted = firstText(input.referenceText, input.userInput)
  return {
    badge: firstText(input.referenceLabel, input.referenceId) || '手动文案',
    title: firstText(entry.title, input.title) || cutText(resultLine, 36),
    result: resultLine,
    reference: reference ? cutText(reference, 128) : '未记录参考文案',
    lengths: `参考 ${chars(counted).length} 字 / 结果 ${chars(result).length} 字`,
  }
}

// Generation histories (speech and talking-head videos).

export function minutesSeconds(seconds: unknown): string {
  const value = Number(seconds)
  if (!Number.isFinite(value) || value <= 0) return '-'
  const whole = Math.floor(value)
  return `${Math.floor(whole / 60)}:${pad(whole % 60)}`
}

/** " · {m}分{ss}秒" for a positive duration, else empty. */
export function durationSuffix(seconds: unknown): string {
  const value = Number(seconds)
  if (!Number.isFinite(value) || value <= 0) return ''
  const whole = Math.floor(value)
  return ` · ${Math.floor(whole / 60)}分${pad(whole % 60)}秒`
}

export function fileSizeText(bytes: unknown): string {
  const value = Number(bytes)
  if (!Number.isFinite(value) || value <= 0) return '-'
  if (value >= 1048576) return `${(value / 1048576).toFixed(2)} MB`
  return `${Math.max(1, Math.round(value / 1024))} KB`
}

export function hasSubtitleTimeline(record: HistoryEntry): boolean {
  const config = asObject(record.modelConfig)
  const result = asObject(record.result)
  for (const list of [record.subtitleSegments, config.subtitleSegments, result.subtitleSegments]) {
    if (Array.isArray(list)) return list.length > 0
  }
  return false
}

function voiceSetting(record: HistoryEntry, key: 'voice' | 'speed' | 'emotion'): string {
  const config = asObject(record.modelConfig)
  const tts = asObject(config.ttsParam)
  const clone = asObject(config.cloneParam)
  const candidates = key === 'voice'
    ? [record.voice, record.voiceModel, config.voiceName, config.voice, tts.voice, clone.voice]
    : [record[key], config[key], tts[key], clone[key]]
  return firstText(...candidates) || '-'
}

export function audioTexts(record: HistoryEntry) {
  const time = monthDayTime(record)
  const title = firstText(record.title, record.text) || '历史音频'
  return {
    line: `${title}${time ? ` · ${time}` : ''}${durationSuffix(record.durationSeconds)}`,
    badge: hasSubtitleTimeline(record) ? '有字幕时间轴' : '无字幕时间轴',
    text: text(record.text),
    voice: voiceSetting(record, 'voice'),
    speed: voiceSetting(record, 'speed'),
    emotion: voiceSetting(record, 'emotion'),
    created: fullTime(record) || '-',
    duration: minutesSeconds(record.durationSeconds),
    size: fileSizeText(record.fileSize),
  }
}

export function videoTexts(record: HistoryEntry) {
  const time = secondsTime(record)
  const title = firstText(record.title, record.text) || '历史视频'
  return {
    line: `${title}${time ? ` / ${time}` : ''}${durationSuffix(record.durationSeconds)}`,
    text: text(record.text),
    duration: minutesSeconds(record.durationSeconds),
    size: fileSizeText(record.fileSize),
  }
}
