// Reading the speech-recognition relays' replies: the text at whichever depth
// the service put it, the timed list under whichever key, and the one error
// text the card shows for a failed call, with a hint at the likely cause.

type Json = Record<string, unknown>

const asObject = (value: unknown): Json | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null

const nonBlank = (value: unknown): string => (typeof value === 'string' && value.trim() ? value.trim() : '')

export const DEFAULT_SERVICE_FAILURE = '语音识别服务处理失败'
export const EMPTY_RECOGNITION = '识别已返回成功，但没有识别到文字'
const GENERIC_LEADS = new Set(['处理失败', '文本提取调用失败', 'Cloud ASR failed'])

const HINTS = {
  key: '请检查语音识别 API Key 是否正确、过期，或是否填到了对应服务商。',
  quota: '请检查语音识别账号是否欠费、余额不足、额度用尽，或模型权限未开通。',
  address: '请检查语音识别接口地址和模型名称是否匹配当前服务商。',
  server: '语音识别服务暂时异常，请稍后重试。',
  other: '请检查音频处理后的地址是否可访问，以及模型地址、模型名称和 key 是否对应。',
}

function firstMessage(body: Json): string {
  const raw = asObject(body.raw) ?? {}
  const data = asObject(body.data) ?? {}
  const candidates = [
    body.message, body.error, body.errorMessage, body.detail, body.details, body.reason,
    raw.message, raw.error, raw.errorMessage, data.message, data.error,
  ]
  for (const candidate of candidates) {
    const text = nonBlank(candidate)
    if (text) return text
  }
  return ''
}

const codeText = (value: unknown) =>
  (typeof value === 'string' && value.trim()) || (typeof value === 'number' && Number.isFinite(value)) ? String(value).trim() : ''

export type ServiceHints = { other: string } & Partial<Record<'key' | 'quota' | 'address' | 'server', string>>

/** The texts of a view's recognition failures; a hint left out skips its rule. */
export interface ServiceErrorTexts {
  fallback: string
  genericLeads?: Set<string>
  hints?: ServiceHints
  /** Whether the reply's error code is named ("（错误码：…）"). */
  withCode?: boolean
}

/** The card's text for a failed recognition call. */
export function serviceErrorText(body: unknown, status?: number, texts: string | ServiceErrorTexts = DEFAULT_SERVICE_FAILURE): string {
  const options = typeof texts === 'string' ? { fallback: texts } : texts
  const hints: ServiceHints = options.hints ?? HINTS
  const object = asObject(body) ?? {}
  const message = firstMessage(object)
  const lead = message && !(options.genericLeads ?? GENERIC_LEADS).has(message) ? message : options.fallback
  const code = options.withCode === false ? '' : codeText(object.errorCode) || codeText(object.code) || codeText(object.statusCode)
  const probe = [message, codeText(object.code), codeText(object.errorCode)].join(' ').toLowerCase()
  const has = (...words: string[]) => words.some((word) => probe.includes(word))
  let hint = hints.other
  if (hints.key && (status === 401 || has('invalid', 'unauthorized', 'apikey'))) hint = hints.key
  else if (hints.quota && (status === 402 || status === 403 || has('quota', 'balance', 'arrear', '欠费', '余额', '额度'))) hint = hints.quota
  else if (hints.address && (status === 404 || has('not found'))) hint = hints.address
  else if (hints.server && status !== undefined && status >= 500) hint = hints.server
  return `${lead}${code ? `（错误码：${code}）` : ''}。${hint}`
}

/** The recognised text, from the first place a service puts it. */
export function recognizedText(body: unknown): string {
  const object = asObject(body) ?? {}
  const data = asObject(object.data) ?? {}
  const candidates = [
    object.text, data.text, asObject(object.result)?.text, asObject(object.raw)?.text, asObject(data.result)?.text,
  ]
  for (const candidate of candidates) {
    const text = nonBlank(candidate)
    if (text) return text
  }
  return ''
}

const TIMED_KEYS = ['segments', 'utterances', 'sentences', 'words', 'items', 'timestamp', 'timestamps']
const START_KEYS = ['start', 'startTime', 'start_time', 'begin', 'beginTime', 'from']
const END_KEYS = ['end', 'endTime', 'end_time', 'finish', 'stop', 'to']
const SEARCH_DEPTH = 4

/** An array with a timed element: an object with a start and an end, or a pair-or-longer array. */
export function isTimedList(value: unknown): value is unknown[] {
  if (!Array.isArray(value) || !value.length) return false
  return value.some((element) => {
    if (Array.isArray(element)) return element.length >= 2
    const object = asObject(element)
    return !!object && START_KEYS.some((key) => key in object) && END_KEYS.some((key) => key in object)
  })
}

function timedListOf(container: unknown): unknown[] | null {
  const object = asObject(container)
  if (!object) return null
  for (const key of TIMED_KEYS) {
    if (isTimedList(object[key])) return object[key] as unknown[]
  }
  return null
}

function searchTimedList(value: unknown, depth: number): unknown[] | null {
  if (depth > SEARCH_DEPTH || !value || typeof value !== 'object') return null
  const direct = timedListOf(value)
  if (direct) return direct
  const children = Array.isArray(value) ? value : Object.values(value as Json)
  for (const child of children) {
    const found = searchTimedList(child, depth + 1)
    if (found) return found
  }
  return null
}

/** The timed segments of a reply: at the top, under data, result or raw, else anywhere near the top. */
export function recognizedSegments(body: unknown): unknown[] {
  const object = asObject(body)
  if (!object) return []
  for (const container of [object, object.data, object.result, object.raw]) {
    const found = timedListOf(container)
    if (found) return found
  }
  return searchTimedList(object, 0) ?? []
}

export const ACCOUNT_REJECTED =
  '当前应用账号登录状态已失效或无权使用语音识别，请退出后重新登录账号，再确认该账号已开通语音识别/数字人相关功能。'
const GENERIC_RECOGNITION_ERRORS = new Set(['', '处理失败', '文本提取调用失败', 'Cloud ASR failed', 'Remote ASR failed'])

/** A recognition-stage error as the card shows it. */
export function recognitionStageError(message: string): string {
  if (['授权校验失败', '请重新登录', '401 Unauthorized'].some((word) => message.includes(word))) return ACCOUNT_REJECTED
  if (GENERIC_RECOGNITION_ERRORS.has(message.trim())) return serviceErrorText({})
  return message
}

const DOWNLOAD_WORDS = ['video download failed', 'yt-dlp', 'cookies', 'cookie', 'douyin', '抖音', '下载']
export const DOWNLOAD_FAILED_TEXT = '视频链接下载失败，请先手动下载视频到本地，然后选择本地视频文件进行处理'

export function looksLikeDownloadFailure(message: string): boolean {
  const lower = message.toLowerCase()
  return DOWNLOAD_WORDS.some((word) => lower.includes(word))
}
