// The focus analysis of the selected hot videos: transcription of each video,
// the two language-model prompts (structure analysis with plans, then three
// rewritten scripts), reading and merging the model's JSON over rule-based
// fallbacks, and the hand-off record for the voice-agent page.
import type { HotVideo, Json } from './insightLogic'

export interface Analysis {
  videoId: string
  contentType: string
  hook: string
  emotion: string
  structure: string[]
  learnings: string[]
}

export interface Plan {
  id: string
  name: string
  fit: string
  viralLogic: string
  shootingMethod: string
  scriptFrame: string[]
}

export interface RewriteScript {
  id: string
  title: string
  hook: string
  oralScript: string
  coverText: string
  sourceLogic: string
  structure: string[]
}

export interface AnalysisResult {
  analyses: Analysis[]
  plans: Plan[]
  source: 'llm' | 'mock'
}

export interface HandOffDetail {
  title: string
  topic: string
  requirements: string
  script: string
  directToContent: true
}

export const EXTRACTION_LABELS: Record<string, string> = {
  downloading: '正在下载视频',
  downloaded: '视频已保存到本地',
  extracting: '正在下载/识别字幕',
  done: '字幕已提取',
  failed: '提取失败，已使用摘要兜底',
}
export const extractionLabel = (status: unknown) => EXTRACTION_LABELS[String(status ?? '')] ?? '等待处理'

// ---------------------------------------------------------------------------
// Fallbacks
// ---------------------------------------------------------------------------

const DEFAULT_TOPICS = ['反应测试', '养猫避坑', '治愈日常']

export function fallbackAnalysis(video: HotVideo): Analysis {
  const topic = String(video.topic ?? '')
  return {
    videoId: video.id,
    contentType: topic,
    hook: `用“${video.coverLabel ?? ''}”先把结果抛出来，让用户在前 3 秒产生好奇。`,
    emotion: topic.includes('治愈') ? '陪伴、放松、共鸣' : '好奇、反差、轻松、想评论',
    structure: ['强画面或强问题开头', '补充背景信息', '放大关键反应或痛点', '用评论问题收尾'],
    learnings: ['学习结构，不复制具体台词和画面', '保留用户容易参与讨论的问题', '把内容改成自己账号可持续拍摄的系列'],
  }
}

export function fallbackPlans(videos: HotVideo[]): Plan[] {
  const topics: string[] = []
  for (const video of videos) {
    const topic = String(video.topic ?? '').trim()
    if (topic && !topics.includes(topic)) topics.push(topic)
  }
  const chosen = (topics.length ? topics : DEFAULT_TOPICS).slice(0, 3)
  return chosen.map((topic, i) => ({
    id: `plan-${i + 1}`,
    name: `${topic}型方案`,
    fit: i === 0 ? '适合快速涨互动，依赖强画面和强反差。' : '适合持续更新，容易沉淀系列内容。',
    viralLogic: i === 1 ? '痛点提醒 + 错误认知 + 实用建议' : '先给结果 + 放大情绪 + 评论互动',
    shootingMethod: i === 2 ? '记录真实日常，用短镜头串联情绪。' : '固定机位拍摄反应，搭配口播解释背景。',
    scriptFrame: ['开头 3 秒给出钩子', '中段展示过程或方法', '结尾提出评论问题', '沉淀成系列选题'],
  }))
}

const FALLBACK_HOOKS = ['先抛出用户最容易忽略的问题', '先展示反差结果，再解释原因', '先用真实场景把用户代入']
const FALLBACK_COVERS = ['别再这样做', '真实反差', '收藏备用']

export function fallbackScripts(videos: HotVideo[], plans: Plan[]): RewriteScript[] {
  const first = videos[0]
  const topic = String(first?.topic || first?.title || '') || 'selected topic'
  return [0, 1, 2].map((i) => {
    const plan = plans[i]
    const reference = videos.length ? videos[i % videos.length]?.title || 'selected videos' : 'selected videos'
    return {
      id: `rewrite-${i + 1}`,
      title: plan ? `${plan.name}: ${topic}` : `Rewrite angle ${i + 1}: ${topic}`,
      hook: FALLBACK_HOOKS[i],
      coverText: FALLBACK_COVERS[i],
      sourceLogic: `参考 ${reference} 的开头钩子、节奏和评论触发方式，只学习结构，不复刻原句。`,
      structure: ['3 秒钩子', '场景/问题放大', '给出 2-3 个关键细节', '评论区互动引导'],
      oralScript: `如果你也在做${topic}相关内容，不要一上来就平铺直叙。先把用户正在纠结的问题讲出来，再给一个具体场景，让他觉得这条视频和自己有关。接着用两到三个细节说明为什么这样做更有效，最后抛一个简单问题，引导用户在评论区说出自己的情况。`,
    }
  })
}

// ---------------------------------------------------------------------------
// Prompts
// ---------------------------------------------------------------------------

export function analysisPrompt(videos: HotVideo[]): string {
  const blocks = videos.map((video, i) =>
    [
      `${i + 1}. 标题：${video.title ?? ''}`,
      `作者：${video.author ?? ''}`,
      `类型：${video.topic ?? ''}`,
      `互动：赞 ${video.likes ?? 0}，评 ${video.comments ?? 0}，藏 ${video.collects ?? 0}`,
      `摘要：${video.summary ?? ''}`,
      `字幕/口播：${video.transcript?.trim() ? video.transcript : '未提取到字幕，使用标题和摘要分析'}`,
    ].join('\n'),
  )
  return [
    '你是一名擅长提炼行业爆款短视频的内容策略专家。请拆解下面每条已选视频的内容结构，并为用户产出 3 个属于自己的全新创作方案。',
    [
      '要求：',
      '1. 只学习结构、节奏和钩子，绝不复制视频里的原句和台词。',
      '2. 分析对象是平台上的行业爆款视频池，而不是某一个博主。',
      '3. 只输出 JSON，不要 Markdown，不要任何解释。',
      `4. analyses 的数量必须与输入视频数量一致（${videos.length} 条）。`,
      '5. plans 必须正好 3 个。',
    ].join('\n'),
    [
      'JSON 格式：',
      JSON.stringify({
        analyses: [{ contentType: '内容类型', hook: '开头钩子', emotion: '情绪触发', structure: ['步骤一', '步骤二', '步骤三'], learnings: ['可学习点一', '可学习点二'] }],
        plans: [{ name: '方案名称', fit: '适合场景', viralLogic: '爆款逻辑', shootingMethod: '拍摄方式', scriptFrame: ['步骤一', '步骤二', '步骤三'] }],
      }),
    ].join('\n'),
    `视频列表：\n${blocks.join('\n\n')}`,
  ].join('\n\n')
}

export function rewritePrompt(videos: HotVideo[], plans: Plan[], business: string): string {
  const blocks = videos.map((video, i) =>
    [
      `${i + 1}. 标题：${video.title ?? ''}`,
      `作者：${video.author ?? ''}`,
      `点赞：${video.likes ?? 0}`,
      `摘要：${video.summary ?? ''}`,
      `字幕/文案：${video.transcript || video.summary || video.title || ''}`,
    ].join('\n'),
  )
  return [
    '你是一名擅长仿写爆款短视频文案的口播编剧。请根据已选视频的字幕、标题、摘要和分析方案，重新写出 3 条结构相似、内容全新的口播文案。',
    [
      '要求：',
      '1. 只学习结构、节奏、钩子、情绪和互动方式，绝不照抄原句。',
      '2. 每条文案都适合真人口播。',
      '3. 结合用户业务信息做轻度定制。',
      '4. 只输出 JSON，不要 Markdown，不要任何解释。',
      '5. scripts 必须正好 3 条。',
    ].join('\n'),
    [
      'JSON 格式：',
      JSON.stringify({
        scripts: [{ title: '标题', hook: '开头钩子', coverText: '封面文案', sourceLogic: '参考逻辑', structure: ['步骤一', '步骤二', '步骤三'], oralScript: '完整口播文案' }],
      }),
    ].join('\n'),
    `用户业务信息：${business.trim() || '未填写'}`,
    `分析方案：${JSON.stringify(plans)}`,
    `参考视频：\n${blocks.join('\n\n')}`,
  ].join('\n\n')
}

// ---------------------------------------------------------------------------
// Reading and merging the model's answer
// ---------------------------------------------------------------------------

/** The model's JSON: the whole text, else the span from the first "{" to the last "}". */
export function readModelJson(text: string): unknown {
  const trimmed = text.trim()
  try {
    return JSON.parse(trimmed)
  } catch {
    const start = trimmed.indexOf('{')
    const end = trimmed.lastIndexOf('}')
    if (start < 0 || end <= start) throw new Error('LLM 没有返回 JSON')
    return JSON.parse(trimmed.slice(start, end + 1))
  }
}

/** The text of a model reply body: the first non-empty of text, content, result, message. */
export function modelReplyText(body: Json): string {
  for (const key of ['text', 'content', 'result', 'message']) {
    const value = body[key]
    if (typeof value === 'string' && value.trim()) return value
  }
  return ''
}

const asObject = (value: unknown): Json => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {})

function textList(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null
  const list = value.map((item) => String(item ?? '').trim()).filter((item) => item !== '')
  return list.length ? list : null
}

const pick = (model: Json, key: string, fallback: string) => (model[key] ? String(model[key]) : fallback)

export function mergeAnalyses(videos: HotVideo[], model: unknown): Analysis[] {
  const items = Array.isArray(model) ? model : []
  return videos.map((video, i) => {
    const base = fallbackAnalysis(video)
    const item = asObject(items[i])
    return {
      videoId: video.id,
      contentType: pick(item, 'contentType', base.contentType),
      hook: pick(item, 'hook', base.hook),
      emotion: pick(item, 'emotion', base.emotion),
      structure: textList(item.structure) ?? base.structure,
      learnings: textList(item.learnings) ?? base.learnings,
    }
  })
}

export function mergePlans(videos: HotVideo[], model: unknown): Plan[] {
  const fallback = fallbackPlans(videos)
  const items = Array.isArray(model) ? model.slice(0, 3) : []
  if (!items.length) return fallback
  return items.map((entry, i) => {
    const base = fallback[i] ?? fallback[0]
    const item = asObject(entry)
    return {
      id: `plan-${i + 1}`,
      name: pick(item, 'name', base.name),
      fit: pick(item, 'fit', base.fit),
      viralLogic: pick(item, 'viralLogic', base.viralLogic),
      shootingMethod: pick(item, 'shootingMethod', base.shootingMethod),
      scriptFrame: textList(item.scriptFrame) ?? base.scriptFrame,
    }
  })
}

export function mergeScripts(videos: HotVideo[], plans: Plan[], model: unknown): RewriteScript[] {
  const fallback = fallbackScripts(videos, plans)
  const items = Array.isArray(model) ? model.slice(0, 3) : []
  if (items.length !== 3) return fallback
  return items.map((entry, i) => {
    const base = fallback[i]
    const item = asObject(entry)
    return {
      id: `rewrite-${i + 1}`,
      title: pick(item, 'title', base.title),
      hook: pick(item, 'hook', base.hook),
      oralScript: item.oralScript ? String(item.oralScript) : item.script ? String(item.script) : base.oralScript,
      coverText: pick(item, 'coverText', base.coverText),
      sourceLogic: pick(item, 'sourceLogic', base.sourceLogic),
      structure: textList(item.structure) ?? base.structure,
    }
  })
}

// ---------------------------------------------------------------------------
// The run, with its outside services passed in
// ---------------------------------------------------------------------------

export interface ModelServices {
  hasLlmSource: () => boolean
  requestLlm: (prompt: string, maxTokens: number) => Promise<Response>
}

async function modelObject(services: ModelServices, prompt: string, maxTokens: number): Promise<Json> {
  const response = await services.requestLlm(prompt, maxTokens)
  if (!response.ok) throw new Error(`HTTP ${response.status}`)
  const body = asObject(await readJsonBody(response))
  return asObject(readModelJson(modelReplyText(body)))
}

export async function analyseVideos(videos: HotVideo[], services: ModelServices): Promise<AnalysisResult> {
  const fallback = (): AnalysisResult => ({ analyses: videos.map(fallbackAnalysis), plans: fallbackPlans(videos), source: 'mock' })
  if (!services.hasLlmSource()) return fallback()
  try {
    const model = await modelObject(services, analysisPrompt(videos), 2600)
    return { analyses: mergeAnalyses(videos, model.analyses), plans: mergePlans(videos, model.plans), source: 'llm' }
  } catch {
    return fallback()
  }
}

export async function rewriteScripts(videos: HotVideo[], plans: Plan[], business: string, services: ModelServices): Promise<RewriteScript[]> {
  if (!services.hasLlmSource()) return fallbackScripts(videos, plans)
  try {
    const model = await modelObject(services, rewritePrompt(videos, plans, business), 3200)
    return mergeScripts(videos, plans, model.scripts)
  } catch {
    return fallbackScripts(videos, plans)
  }
}

/** A reply body as JSON; an unreadable body is an empty object. */
export async function readJsonBody(response: Response): Promise<unknown> {
  try {
    const text = await response.text()
    return text.trim() ? JSON.parse(text) : {}
  } catch {
    return {}
  }
}

export interface TranscriptionServices {
  invoke: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>
  fetch: (url: string, init: RequestInit) => Promise<Response>
  apiBaseUrl: string
  headers: () => Record<string, string>
  makeTaskId: (kind: string) => string
  /** The ASR source mode ("cloud_api" takes the user's own recognition service). */
  asrMode: () => string
  /** The user's recognition settings, the active custom configuration laid over them. */
  asrConfig: () => Json
  normalizeBaseUrl: (url: unknown, provider?: unknown) => string
}

async function postJson(services: TranscriptionServices, path: string, body: Json, fallback: string): Promise<Json> {
  const response = await services.fetch(`${services.apiBaseUrl}${path}`, {
    method: 'POST', headers: services.headers(), body: JSON.stringify(body),
  })
  const reply = asObject(await readJsonBody(response))
  if (!response.ok || !reply.success) throw new Error(String(reply.message || '') || fallback)
  return reply
}

const fileNameOf = (path: string) => path.split(/[\\/]/).pop() || 'audio.wav'

/** The audio's text through the maker's relay, or through the user's own service ("cloud_api"). */
export async function recogniseAudio(audioPath: string, services: TranscriptionServices, durationSeconds = 0): Promise<string> {
  if (services.asrMode() !== 'cloud_api') {
    const audioBase64 = await services.invoke<string>('read_file_as_base64', { filePath: audioPath })
    const body: Json = { audioBase64, taskId: services.makeTaskId('asr-process') }
    // The relay asks for the audio's length; it goes along whenever the extraction reported it.
    if (durationSeconds > 0) body.durationSeconds = durationSeconds
    const reply = await postJson(services, '/client/asr/process', body, 'Remote ASR failed')
    return String(reply.text ?? '').trim()
  }
  // The audio's bytes go up through the media upload: the server is only ever
  // given the address the upload returns, never a path on this machine.
  const upload = asObject(
    await services.invoke('upload_client_media_local', { filePath: audioPath, fileName: fileNameOf(audioPath), mediaType: 'audio' }),
  )
  if (!upload.success) throw new Error(String(upload.message || '') || 'Audio upload failed')
  const audioUrl = String(upload.signedUrl || upload.url || '')
  if (!audioUrl) throw new Error('Audio upload did not return a usable URL')
  const config = services.asrConfig()
  const provider = String(config.provider ?? '')
  const apiKey = String(config.apiKey ?? '').trim()
  const baseUrl = services.normalizeBaseUrl(config.baseUrl, provider)
  if (!apiKey || !baseUrl) throw new Error('ASR 未配置密钥或地址')
  const reply = await postJson(services, '/client/call/asr', {
    taskId: services.makeTaskId('asr'),
    config: {
      provider, apiKey, baseUrl: services.normalizeBaseUrl(baseUrl, provider), model: String(config.model || '') || 'paraformer-v2',
      language: String(config.language || '') || 'zh',
    },
    videoUrl: audioUrl,
  }, 'Remote ASR failed')
  return String(reply.text ?? '').trim()
}

/**
 * Downloads (when needed), extracts the audio and recognises one video.
 * `update` receives each new copy of the video; the last copy is returned.
 * A failure never throws: the video ends "failed" with its title and summary
 * standing in for the transcript.
 */
export async function transcribeVideo(video: HotVideo, services: TranscriptionServices, update: (next: HotVideo) => void): Promise<HotVideo> {
  let current = { ...video }
  const set = (fields: Partial<HotVideo>) => {
    current = { ...current, ...fields }
    update(current)
  }
  let videoPath = video.videoPath ?? ''
  let audioPath = video.audioPath ?? ''
  try {
    if (!videoPath) {
      set({ extractionStatus: 'downloading', extractionError: '' })
      let reply: Json
      try {
        reply = asObject(await services.invoke('extract_text_from_video', { url: video.url, videoPath: null, text: null, skipAsr: true, cookiesFile: null }))
      } catch (error) {
        reply = { success: false, text: '', error: error instanceof Error ? error.message : String(error) }
      }
      const path = String(reply.videoPath || reply.video_path || reply.videoUrl || '')
      if (reply.success === false || !path) throw new Error(String(reply.error || '') || '视频下载失败，无法进入云端 ASR')
      videoPath = path
      set({ videoPath, extractionStatus: 'downloaded' })
    }
    set({ extractionStatus: 'extracting' })
    const audio = asObject(await services.invoke('extract_audio', { videoPath }))
    if (audio.audio_path) audioPath = String(audio.audio_path)
    const duration = Number(audio.duration)
    const text = (await recogniseAudio(audioPath, services, Number.isFinite(duration) ? duration : 0)).trim()
    if (!text) throw new Error('未返回文本')
    set({ transcript: text, videoPath, audioPath, extractionStatus: 'done', extractionError: '' })
  } catch (error) {
    const standIn = video.transcript?.trim() ? video.transcript : [video.title ?? '', video.summary ?? ''].join('\n')
    set({ transcript: standIn, videoPath, audioPath, extractionStatus: 'failed', extractionError: error instanceof Error ? error.message : String(error) })
  }
  return current
}

export function handOffDetail(script: RewriteScript): HandOffDetail {
  const lines = [
    script.coverText ? `封面文案：${script.coverText}` : '',
    script.hook ? `开头钩子：${script.hook}` : '',
    script.structure?.length ? `结构：${script.structure.join(' / ')}` : '',
    script.sourceLogic ? `参考逻辑：${script.sourceLogic}` : '',
  ].filter(Boolean)
  return { title: script.title, topic: script.title, requirements: lines.join('\n'), script: script.oralScript, directToContent: true }
}
