// What the copy card hands to the writing step: the persona sheet, the notes
// on the chosen benchmark creator and the list of writing references built
// from them and the transcript.

export interface ChoiceOption {
  value: string
  label: string
}

export const VIDEO_TYPE_OPTIONS: ChoiceOption[] = [
  { value: 'douyin', label: '抖音' },
  { value: 'kuaishou', label: '快手' },
  { value: 'xiaohongshu', label: '小红书' },
  { value: 'bilibili', label: 'B站' },
  { value: 'video', label: '视频号' },
]

export const COPY_TYPE_OPTIONS: ChoiceOption[] = [
  { value: 'persona', label: '人设型' },
  { value: 'traffic', label: '流量型' },
  { value: 'monetize', label: '变现型' },
  { value: 'acquisition', label: '获客型' },
  { value: 'case', label: '案例型' },
  { value: 'investment', label: '招商型' },
  { value: 'marketing', label: '营销型' },
  { value: 'ecommerce', label: '电商带货型' },
]

export const CATEGORY_OPTIONS: ChoiceOption[] = [
  { value: 'voice', label: '口播文案' },
  { value: 'advertisement', label: '广告投放文案' },
]

export interface CopyForm {
  videoUrl: string
  extractedContent: string
  videoType: string
  copyType: string
  industry: string
  persona: string
  product: string
  sellingPoints: string
  price: string
  otherRequirements: string
  category: string
  targetNumber: number
}

export function defaultCopyForm(): CopyForm {
  return {
    videoUrl: '', extractedContent: '', videoType: '', copyType: '', industry: '', persona: '', product: '',
    sellingPoints: '', price: '', otherRequirements: '', category: 'voice', targetNumber: 104,
  }
}

export interface IpBrain {
  id: string
  title?: string
  sourceUrl?: string
  sourceText?: string
}

export interface IpWork {
  id: string
  title?: string
  description?: string
  sourceUrl?: string
  likeCount?: number
  commentCount?: number
  shareCount?: number
  collectCount?: number
  playCount?: number
}

export interface WritingReference {
  id: string
  label: string
  summary: string
  content: string
  available: boolean
}

const labelOf = (options: ChoiceOption[], value: string) => options.find((option) => option.value === value)?.label ?? value
const orUnset = (value: string, unset = '未指定') => (value && value.trim() ? value.trim() : unset)

export function personaSheet(form: CopyForm): string {
  return [
    `平台：${orUnset(form.videoType && labelOf(VIDEO_TYPE_OPTIONS, form.videoType))}`,
    `文案类型：${orUnset(form.copyType && labelOf(COPY_TYPE_OPTIONS, form.copyType))}`,
    `归类：${orUnset(form.category && labelOf(CATEGORY_OPTIONS, form.category))}`,
    `行业：${orUnset(form.industry)}`,
    `人设定位：${orUnset(form.persona)}`,
    `产品/业务：${orUnset(form.product)}`,
    `核心卖点：${orUnset(form.sellingPoints)}`,
    `价格信息：${orUnset(form.price)}`,
    `其他要求：${orUnset(form.otherRequirements, '无')}`,
    `目标字数：${Number(form.targetNumber) || 0}`,
  ].join('\n')
}

/** The language-model prompt of a script written from the persona sheet ("01 文案提取" from the persona tab). */
export function personaScriptPrompt(form: CopyForm): string {
  const length = Number(form.targetNumber) > 0 ? Math.round(Number(form.targetNumber)) : 100
  const kind = labelOf(CATEGORY_OPTIONS, form.category || 'voice') || '口播文案'
  return [
    `请根据以下 IP 人设信息，撰写一篇约${length}字的${kind}。`,
    '',
    'IP 人设：',
    personaSheet(form),
    '',
    '要求：',
    '1. 语言口语化，适合短视频口播，开头 3 秒抓住注意力',
    '2. 围绕人设、产品和卖点展开，不编造具体数据、人物或事件',
    `3. 字数控制在${length}字左右`,
    '4. 每句话用正常中文标点，不要添加标题、分镜、时间轴或任何格式标记',
    '',
    '请直接返回完整的文案内容，不要包含任何额外的说明、标题或注释。',
  ].join('\n')
}

/** Whether the persona fields say anything (price and target length do not count). */
export function personaFilled(form: CopyForm): boolean {
  return [form.videoType, form.copyType, form.industry, form.persona, form.product, form.sellingPoints, form.otherRequirements]
    .some((value) => !!value && !!value.trim())
}

export function workMetrics(work: IpWork): string {
  const parts: [string, number | undefined][] = [
    ['赞', work.likeCount], ['评', work.commentCount], ['藏', work.collectCount], ['转', work.shareCount], ['播', work.playCount],
  ]
  return parts.filter(([, value]) => Number.isFinite(Number(value)) && Number(value) !== 0).map(([label, value]) => `${label} ${value}`).join(' / ')
}

const workName = (work: IpWork) => (work.title && work.title.trim()) || (work.description && work.description.trim()) || ''

export function benchmarkNotes(brain: IpBrain | null | undefined, works: IpWork[], selected: IpWork | null | undefined): string {
  if (!brain) return ''
  const blocks: string[] = [`对标IP：${brain.title ?? ''}`]
  if (selected) {
    const metrics = workMetrics(selected)
    let block = `当前选中作品：\n${workName(selected)}${metrics ? `（${metrics}）` : ''}`
    if (selected.sourceUrl) block += `\n链接：${selected.sourceUrl}`
    blocks.push(block)
  }
  if (brain.sourceText && brain.sourceText.trim()) blocks.push(`学习内容：\n${brain.sourceText}`)
  if (works.length) {
    const lines = works.map((work, index) => {
      const metrics = workMetrics(work)
      return `${index + 1}. ${workName(work)}${metrics ? `（${metrics}）` : ''}`
    })
    blocks.push(`最新作品：\n${lines.join('\n')}`)
  }
  return blocks.filter((block) => block.trim()).join('\n\n')
}

export function writingReferences(
  form: CopyForm,
  brain: IpBrain | null | undefined,
  works: IpWork[],
  selectedWork: IpWork | null | undefined,
): WritingReference[] {
  const transcript = form.extractedContent ?? ''
  const filled = personaFilled(form)
  const notes = benchmarkNotes(brain, works, selectedWork)
  return [
    {
      id: 'video',
      label: '视频学习',
      summary: transcript.trim() ? '按当前视频学习结果仿写' : '未提取视频内容',
      content: transcript,
      available: !!transcript.trim(),
    },
    {
      id: 'persona',
      label: 'IP 人设',
      summary: filled ? '按当前账号人设和业务信息撰写' : '未填写 IP 人设',
      content: personaSheet(form),
      available: filled,
    },
    {
      id: 'ip',
      label: 'IP 学习',
      summary: brain ? `按对标博主：${brain.title ?? ''}` : '未选择对标博主',
      content: notes,
      available: !!brain && !!notes.trim(),
    },
  ]
}

/** The id the writing step should preselect for a card tab ("viral" is the persona tab). */
export const referenceIdOfTab = (tab: string) => (tab === 'viral' ? 'persona' : tab)

/** The cache keys the card owns. */
export const CACHE_KEYS = [
  'videoUrl', 'localVideo', 'videoType', 'copyType', 'category', 'industry', 'persona', 'product', 'sellingPoints', 'price',
  'otherRequirements', 'targetNumber',
] as const
