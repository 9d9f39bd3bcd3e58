// The rules of the copy-edit card: script languages, the writing prompt and
// its target length, the card's model call, and the reading of a compliance
// answer. Kept apart from the card so the texts can be checked one by one.
import { ElMessage } from 'element-plus'
import { LLM_TIMEOUT_TEXT, errorMessageOf, isTransientLlmFailure, requestLlm, withTimeout } from '@/shared/llm'
import type { WritingReference } from './copyInsight'

export const SCRIPT_MAX_LENGTH = 3000

export const scriptLanguages: { value: string; name: string; dialect: boolean }[] = [
  { value: 'zh', name: '中文（普通话）', dialect: false },
  { value: 'en', name: '英语', dialect: false },
  { value: 'ko', name: '韩语', dialect: false },
  { value: 'ja', name: '日语', dialect: false },
  { value: 'th', name: '泰语', dialect: false },
  { value: 'es', name: '西班牙语', dialect: false },
  { value: 'fr', name: '法语', dialect: false },
  { value: 'de', name: '德语', dialect: false },
  { value: 'zh-beijing', name: '北京话', dialect: true },
  { value: 'zh-shanghai', name: '上海话', dialect: true },
  { value: 'zh-tianjin', name: '天津话', dialect: true },
  { value: 'zh-dongbei', name: '东北话', dialect: true },
  { value: 'zh-sichuan', name: '四川话', dialect: true },
  { value: 'zh-guangdong', name: '粤语（广东话）', dialect: true },
  { value: 'zh-fujian', name: '闽南语', dialect: true },
  { value: 'zh-henan', name: '河南话', dialect: true },
]

export const languageName = (value: string) => scriptLanguages.find((language) => language.value === value)?.name ?? '中文（普通话）'

const LANGUAGE_LINES: Record<string, string> = {
  'zh-beijing': '请使用地道的北京话，带儿化音，语气亲切自然，像北京人聊天一样。',
  'zh-shanghai': '请使用地道的上海话，体现上海人的精致和幽默，适合本地观众。',
  'zh-tianjin': '请使用地道的天津话，带天津特有的幽默感和节奏，像听相声一样亲切。',
  'zh-dongbei': '请使用地道的东北话，豪爽直接，带东北特有的幽默和接地气的表达。',
  'zh-sichuan': '请使用地道的四川话，带四川方言特色，幽默风趣，像摆龙门阵一样。',
  'zh-guangdong': '请使用地道的粤语（广东话），适合广东和香港观众，表达方式地道自然。',
  'zh-fujian': '请使用地道的闽南语，适合福建和台湾观众，保持闽南语特色。',
  'zh-henan': '请使用地道的河南话，体现中原文化特色，朴实自然。',
  ko: '请使用标准韩语，适合韩国观众，表达地道自然。',
  ja: '请使用标准日语，适合日本观众，表达礼貌地道。',
  th: '请使用标准泰语，适合泰国观众，表达礼貌自然。',
}

const IGNORED_MARKS = new Set([...'，。！？、；：,.!?;:‘’“”（）()[]【】《》"\'<>'])

/** The text without whitespace and punctuation, for telling a script from its reference. */
export function bareText(value: string): string {
  return Array.from(value).filter((ch) => !/\s/.test(ch) && !IGNORED_MARKS.has(ch)).join('')
}

/** The topic the writer is given: the script, unless it is only the reference's own text (or the reference is the video's). */
export function writingTopic(script: string, reference: WritingReference | null): string {
  const topic = script.trim()
  if (!reference) return topic
  if (reference.id === 'video') return ''
  if (bareText(script) === bareText(reference.content ?? '')) return ''
  return topic
}

/** Characters the script should have: the asked number, else about the topic's (or reference's) length, else 100; 10..3000. */
export function targetLength(asked: number, topic: string, referenceContent: string, random: () => number = Math.random): number {
  let target = 0
  if (asked > 0) target = asked
  else {
    const basis = Array.from(topic || referenceContent).length
    target = basis > 0 ? Math.round(basis * (0.9 + random() * 0.2)) : 100
  }
  return Math.min(SCRIPT_MAX_LENGTH, Math.max(10, target))
}

const VIDEO_RULES = [
  '1. 先提炼“识别的原始内容”的主题内核、情绪走向和表达风格，再重新创作；不要逐句同义改写。',
  '2. 保留核心立意和情绪方向，但必须更换叙事角度、句子结构、开头方式和主要措辞。',
  '3. 内容相似度控制在 40%-60%：主题一致、观点相近，但表达不能贴着原文走。',
  '4. 风格相似度控制在 70%左右：保留口语化、反差感、情绪递进和短视频节奏，但不要复刻原句顺序。',
  '5. 避免连续 8 个字以上与原文相同；不要复用原文的标志性句式和金句，只保留其背后的意思。',
  '6. 可以加入泛化生活感受或抽象场景增强原创度，但不得编造具体人物、产品、事件或与原文无关的新主题。',
  '7. 编辑框里的旧文案或上一次生成结果不得作为新主题。输出应像“同主题、同风格的新文案”，不是原文润色版。',
]
const STYLE_RULES = [
  '- 开头方式（如何吸引注意力）', '- 句式节奏（短句还是长句、节奏快慢）', '- 情感基调（轻松幽默、专业严肃、亲切自然等）',
  '- 表达习惯（口头禅、惯用表达、比喻方式）', '- 用词风格（口语化程度、专业术语使用）', '- 结构特点（段落划分、过渡方式、结尾处理）',
]

/** The writing prompt for a topic, a reference (or none), a target length and a language. */
export function writingPrompt(topic: string, reference: WritingReference | null, target: number, language: string): string {
  const topicLine = topic || (reference?.id === 'video' ? '无，严格按识别的原始内容改写' : '无，按所选依据自行提炼主题')
  let referenceSection: string
  if (reference?.id === 'video') {
    referenceSection = `本次撰写依据：${reference.label}\n依据说明：${reference.summary}\n\n识别的原始内容：\n${reference.content}\n\n原文仿写要求：\n${VIDEO_RULES.join('\n')}`
  } else if (reference) {
    referenceSection = `本次仿写依据：${reference.label}\n依据说明：${reference.summary}\n\n参考文案：\n${reference.content}\n\n`
      + `风格分析要求：请仔细分析以上参考文案的写作风格特征，包括：\n${STYLE_RULES.join('\n')}\n\n`
      + '仿写要求：请严格按照上述分析出的风格特征撰写文案。若参考内容包含明确的人设、产品、卖点或业务信息，必须围绕这些信息展开；不要只模仿语气后改写成无关内容。'
  } else {
    referenceSection = '本次撰写依据：不使用上方学习来源，只按用户输入主题自由撰写。'
  }
  const general = [
    '1. 语言口语化，适合短视频口播，像和朋友聊天一样自然',
    '2. 开头要有吸引力，能快速抓住观众注意力',
    '3. 内容结构清晰，逻辑连贯',
    '4. 用词精准，没有错别字或语病',
    '5. 表达真诚，有感染力',
    `6. 字数控制在${target}字左右，误差不超过20%`,
    '7. 避免使用敏感词汇和违规内容',
    '8. 不要添加斜杠"/"、分镜、时间轴、停顿符号或任何格式标记',
    '9. 每句话自然衔接，用正常中文标点',
    '10. 如果本次依据是“视频学习/识别的原始内容”，请做“同主题、同风格、不同表达”的原创仿写：保留核心立意与情绪，不要逐句改写或高度复刻；如果本次依据是人设或 IP 学习，请参考其信息与风格进行创作；如果没有参考文案，请自由创作',
  ]
  return `请帮我撰写一篇约${target}字的${languageName(language)}口播文案。\n\n`
    + `用户输入主题/补充要求：\n${topicLine}\n\n`
    + `${referenceSection}\n\n`
    + `通用要求：\n${general.join('\n')}\n${LANGUAGE_LINES[language] ?? ''}\n\n`
    + '请直接返回完整的文案内容，不要包含任何额外的说明、标题或注释。'
}

/** The compliance prompt for a script in a language. */
export function compliancePrompt(script: string, language: string): string {
  return '请帮我专业、仔细地检查以下文案是否符合中国法律法规，是否存在违规风险，并提供优化后的合规版本。\n\n'
    + `文案内容：\n${script}\n\n`
    + '请用以下格式严格回复：\n【合规性评价】：合规/有风险/违规\n【风险分析】：请详细列出具体风险点，并用引号标注可能违规的词语或句子\n'
    + '【修改建议】：请提供具体的修改意见和替换方案\n【优化版本】：请提供完整的优化后的合规文案\n\n'
    + '请务必：\n1. 仔细检查是否有虚假宣传、夸大其词的内容\n2. 检查是否有极限词（第一、最、绝对、首选等）\n3. 检查是否涉及敏感政治内容\n'
    + '4. 检查是否有其他可能违规的表述\n5. 确保优化后的文案合规且保持原意\n'
    + `6. 重要：【优化版本】必须保持和原文案相同的语言（${languageName(language)}），不要翻译成其他语言\n\n`
    + '请用中文回复分析部分，但【优化版本】必须保持原文语言。'
}

export interface ComplianceVerdict {
  risky: boolean
  suggestion: string
  problemWords: string[]
}

const QUOTE_MARKS = new Set(['"', "'", '“', '”'])

/** What a compliance answer says: the verdict, the suggested version and the first five quoted problem words. */
export function parseCompliance(answer: string): ComplianceVerdict {
  const risky = !(answer.includes('【合规性评价】：合规') || answer.includes('合规性评价：合规'))
  let suggestion = ''
  const marker = answer.indexOf('【优化版本】')
  if (marker >= 0) {
    const rest = answer.slice(marker + '【优化版本】'.length)
    if (rest.startsWith('：') || rest.startsWith(':')) suggestion = rest.slice(1).trim()
  }
  const problemWords: string[] = []
  const analysis = answer.indexOf('【风险分析】')
  if (analysis >= 0) {
    let rest = answer.slice(analysis + '【风险分析】'.length)
    if (rest.startsWith('：') || rest.startsWith(':')) {
      rest = rest.slice(1)
      const end = rest.indexOf('【')
      const section = Array.from(end >= 0 ? rest.slice(0, end) : rest)
      let open = -1
      for (let i = 0; i < section.length && problemWords.length < 5; i++) {
        if (!QUOTE_MARKS.has(section[i])) continue
        if (open < 0) open = i
        else {
          const word = section.slice(open + 1, i).join('')
          if (word) problemWords.push(word)
          open = -1
        }
      }
    }
  }
  return { risky, suggestion, problemWords }
}

/** The script cut into plain and marked pieces, for showing the marks as text nodes. */
export function markProblemWords(script: string, words: string[]): { text: string; marked: boolean }[] {
  const needles = words.filter(Boolean)
  const pieces: { text: string; marked: boolean }[] = []
  let rest = script
  while (rest) {
    let at = -1
    let found = ''
    for (const word of needles) {
      const index = rest.indexOf(word)
      if (index >= 0 && (at < 0 || index < at || (index === at && word.length > found.length))) {
        at = index
        found = word
      }
    }
    if (at < 0) {
      pieces.push({ text: rest, marked: false })
      break
    }
    if (at > 0) pieces.push({ text: rest.slice(0, at), marked: false })
    pieces.push({ text: found, marked: true })
    rest = rest.slice(at + found.length)
  }
  return pieces
}

type Json = Record<string, unknown>
const asObject = (value: unknown): Json | null => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null)

function partsText(value: unknown): string {
  if (typeof value === 'string') return value
  if (!Array.isArray(value)) return ''
  return value.map((part) => (typeof part === 'string' ? part : String(asObject(part)?.text ?? asObject(part)?.content ?? ''))).join('')
}

/** The answer text of a model reply in any of the shapes the relays use. */
export function answerText(reply: Json): string {
  const choice = asObject(Array.isArray(reply.choices) ? reply.choices[0] : null)
  const candidates = [
    partsText(asObject(choice?.message)?.content), typeof reply.result === 'string' ? reply.result : reply.result ? JSON.stringify(reply.result) : '',
    choice?.text, reply.output_text, asObject(reply.output)?.text, asObject(reply.data)?.text,
  ]
  for (const candidate of candidates) if (typeof candidate === 'string' && candidate.trim()) return candidate.trim()
  return ''
}

function finishReason(reply: Json): string {
  const choice = asObject(Array.isArray(reply.choices) ? reply.choices[0] : null)
  return String(choice?.finish_reason ?? 'unknown')
}

export const copyEditServices = { pause: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)) }

async function copyEditAttempt(prompt: string, maxTokens: number, timeoutMs: number): Promise<string> {
  const response = await withTimeout(requestLlm(prompt, maxTokens), timeoutMs, LLM_TIMEOUT_TEXT)
  const body = await response.text()
  let reply: Json = {}
  if (body.trim()) {
    try {
      reply = asObject(JSON.parse(body)) ?? {}
    } catch {
      throw new Error(`LLM 接口返回了非 JSON 内容：${Array.from(body.trim()).slice(0, 200).join('')}`)
    }
  } else if (!response.ok) {
    throw new Error(`LLM 接口返回空响应（HTTP ${response.status}），可能是模型服务超时、后端代理断开，或当前 LLM 配置异常`)
  }
  if (!response.ok || reply.success === false) {
    const message = [reply.message, reply.error].find((value) => typeof value === 'string' && value.trim()) as string | undefined
    throw new Error(message || `LLM 接口调用失败（HTTP ${response.status}）`)
  }
  const answer = answerText(reply)
  if (!answer) throw new Error(`LLM 接口调用成功，但返回内容为空（finish_reason=${finishReason(reply)}）`)
  return answer
}

/** The card's model call: two attempts on passing failures; the last failure shown and raised. */
export async function callCopyEditLlm(prompt: string, maxTokens: number, timeoutMs: number): Promise<string> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await copyEditAttempt(prompt, maxTokens, timeoutMs)
    } catch (error) {
      const text = errorMessageOf(error)
      if (attempt < 2 && isTransientLlmFailure(text)) {
        ElMessage.info('LLM 接口暂时异常，正在重试 2/2...')
        await copyEditServices.pause(2000)
        continue
      }
      if (text.includes('超时')) ElMessage.warning(text)
      else ElMessage.error(`LLM 调用失败: ${text}`)
      throw error instanceof Error ? error : new Error(text)
    }
  }
}

/** A new id for a history session: prefix, time, random hex. */
export function sessionId(prefix: string): string {
  const hex = Array.from({ length: 8 }, () => Math.floor(Math.random() * 16).toString(16)).join('')
  return `${prefix}-${Date.now()}-${hex}`
}
