// The brief of a one-sentence video: the fixed option lists, the card
// templates with their packaging defaults, and the brief text the spec writer
// receives.

export interface VideoType { id: string; label: string; summary: string; output: string; needsAvatar: boolean }
export interface Platform { id: string; label: string; aspect: '9:16' | '16:9'; hint: string }
export interface ContentStyle { id: string; label: string; prompt: string }
export interface Rhythm { id: string; label: string; hint: string }
export interface CardTemplate { id: string; label: string; layout: string; style: string; tone: string }
export interface Packaging {
  musicVolume: number
  originalVolume: number
  soundEffect: string
  intensity: 'standard' | 'light' | 'strong'
  soundVolume: number
  offset: number
  animationLabel: string
  musicLabel: string
  soundLabel: string
  musicKeywords: string[]
}

export const VIDEO_TYPES: VideoType[] = [
  { id: 'card_talking', label: '章节卡片', summary: '提取章节标题和关键词，套用卡片模板生成包装效果', output: '章节卡 + 字幕', needsAvatar: false },
  { id: 'subtitle_talking', label: '字幕包装', summary: '保留轻卡片，重点生成对齐字幕、高亮和节奏包装', output: '字幕 + 高亮', needsAvatar: false },
]
export const PLATFORMS: Platform[] = [
  { id: 'douyin', label: '抖音', aspect: '9:16', hint: '竖屏快节奏' },
  { id: 'xiaohongshu', label: '小红书', aspect: '9:16', hint: '种草/经验' },
  { id: 'shipinhao', label: '视频号', aspect: '9:16', hint: '知识/私域' },
  { id: 'bilibili', label: 'B站', aspect: '16:9', hint: '中视频表达' },
]
export const CONTENT_STYLES: ContentStyle[] = [
  { id: 'knowledge', label: '知识口播', prompt: '知识科普型口播，开头直接给痛点，内容清晰分层，结尾给行动建议' },
  { id: 'product', label: '产品种草', prompt: '产品种草型口播，突出使用场景、核心卖点和购买理由' },
  { id: 'business', label: '企业介绍', prompt: '企业介绍型口播，表达专业可信，突出服务能力和客户价值' },
  { id: 'emotion', label: '情感观点', prompt: '情感观点型口播，语气真实，有共鸣和观点冲突' },
  { id: 'course', label: '课程引流', prompt: '课程引流型口播，先建立问题，再给解决路径和行动引导' },
]
export const RHYTHMS: Rhythm[] = [
  { id: 'loose', label: '自然错开', hint: '字幕跟口播走，卡片跟画面任务走' },
  { id: 'aligned', label: '尽量一致', hint: '卡片和字幕表达同一核心点' },
  { id: 'random', label: '随机变化', hint: '允许字幕和卡片节奏跳切或跨段' },
]
export const LENGTH_PRESETS = [30, 45, 60, 120, 300, 480]
export const INITIAL_LENGTH = 45
export const INITIAL_SENTENCE = '打开视频素材加入主轨道，分析字幕和卡片文案，选择模板后生成包装效果'

export const CARD_TEMPLATES: Record<string, CardTemplate[]> = {
  card_talking: [
    { id: 'tech_glass', label: '科技玻璃章节卡', layout: '玻璃标题卡 + 章节地图 + 关键词字幕', style: '深色玻璃质感，青绿高光', tone: '专业、利落' },
    { id: 'input_checklist', label: '输入清单卡片', layout: '清单主卡 + 关键项卡片', style: '蓝色清单卡，逐项点亮', tone: '清晰、有步骤感' },
    { id: 'three_line_text', label: '三行文字纯标题', layout: '三行大标题 + 轻字幕', style: '白色大字，极简留白', tone: '干脆、直给' },
    { id: 'card_stack_focus', label: '课程大卡', layout: '中间主卡 + 左右辅助卡', style: '居中大卡，层叠辅助信息', tone: '稳重、课程感' },
    { id: 'card_step_course', label: '步骤拆解', layout: '步骤编号 + 三段要点卡', style: '编号步骤卡，节奏推进', tone: '循序渐进' },
    { id: 'card_quote_flash', label: '金句闪卡', layout: '大金句 + 关键词闪卡', style: '高对比金句，闪现关键词', tone: '有冲击力' },
  ],
  subtitle_talking: [],
}
export const DEFAULT_CARD_TEMPLATE = 'tech_glass'

const packaging = (musicVolume: number, originalVolume: number, soundEffect: string, intensity: Packaging['intensity'], soundVolume: number, offset: number, animationLabel: string, musicLabel: string, musicKeywords: string[]): Packaging => ({
  musicVolume, originalVolume, soundEffect, intensity, soundVolume, offset, animationLabel, musicLabel, musicKeywords,
  soundLabel: `${SOUND_LABELS[soundEffect] ?? soundEffect}（${INTENSITY_LABELS[intensity]}）`,
})
const SOUND_LABELS: Record<string, string> = { whoosh: '转场嗖声', pop: '弹出声', ding: '提示叮声', impact: '重击声' }
const INTENSITY_LABELS = { standard: '标准', light: '轻', strong: '强' }

export const PACKAGING_DEFAULTS: Record<string, Packaging> = {
  tech_glass: packaging(26, 98, 'whoosh', 'standard', 36, -0.16, '玻璃扫光入场', '科技律动', ['科技', 'tech']),
  input_checklist: packaging(25, 100, 'pop', 'light', 32, -0.12, '清单逐项弹出', '轻快节奏', ['轻快', 'light']),
  three_line_text: packaging(20, 100, 'ding', 'light', 26, -0.08, '大字分行上滑', '极简氛围', ['极简', 'ambient']),
  graphic_text_layout: packaging(22, 100, 'ding', 'light', 28, -0.08, '图文排版淡入', '轻松氛围', ['轻松']),
  graphic_poster_split: packaging(30, 95, 'pop', 'standard', 36, -0.12, '海报分屏推入', '活力节奏', ['活力']),
  graphic_note_cards: packaging(26, 100, 'pop', 'light', 32, -0.10, '笔记卡片翻入', '温暖叙事', ['温暖']),
  card_stack_focus: packaging(24, 100, 'pop', 'standard', 34, -0.14, '主卡聚焦弹出', '课程讲解', ['课程', 'knowledge']),
  card_step_course: packaging(28, 95, 'whoosh', 'standard', 38, -0.18, '步骤依次推进', '进阶节奏', ['节奏']),
  card_quote_flash: packaging(32, 92, 'impact', 'strong', 44, -0.20, '金句闪现冲击', '燃向鼓点', ['燃', 'epic']),
}

/** The template-library variant each card template is drawn with. */
export const CARD_TEMPLATE_VARIANTS: Record<string, string> = {
  tech_glass: 'tech_glass', input_checklist: 'input_checklist', three_line_text: 'three_line_text',
  graphic_text_layout: 'cyan_focus', graphic_poster_split: 'gold_finish', graphic_note_cards: 'method_walkthrough',
  card_step_course: 'method_walkthrough', card_stack_focus: 'ai_beginner_interview', card_quote_flash: 'pain_correction',
}

function find<T extends { id: string }>(list: T[], id: string): T {
  return list.find((item) => item.id === id) ?? list[0]
}
export const videoTypeOf = (id: string) => find(VIDEO_TYPES, id)
export const platformOf = (id: string) => find(PLATFORMS, id)
export const contentStyleOf = (id: string) => find(CONTENT_STYLES, id)
export const rhythmOf = (id: string) => find(RHYTHMS, id)
export const orientationOf = (platformId: string) => (platformOf(platformId).aspect === '16:9' ? 'landscape' : 'portrait')

export function cardTemplateOf(id: string): CardTemplate | undefined {
  return Object.values(CARD_TEMPLATES).flat().find((item) => item.id === id)
}

/** The card template a newly chosen video type starts with (the current one when the type has none). */
export function cardTemplateForType(videoType: string, current: string): string {
  return CARD_TEMPLATES[videoType]?.[0]?.id ?? current
}

export interface Brief {
  sentence: string
  videoType: string
  platform: string
  length: number
  contentStyle: string
  rhythm: string
  cardTemplate: string
}

/** The brief as the spec writer reads it, one line per choice. */
export function briefText(brief: Brief): string {
  const type = videoTypeOf(brief.videoType)
  const platform = platformOf(brief.platform)
  const style = contentStyleOf(brief.contentStyle)
  const rhythm = rhythmOf(brief.rhythm)
  const card = cardTemplateOf(brief.cardTemplate)
  const pack = PACKAGING_DEFAULTS[brief.cardTemplate]
  return [
    brief.sentence.trim(),
    `视频类型：${type.label}。${type.summary}`,
    `目标平台：${platform.label}（${platform.aspect}，${platform.hint}）`,
    `视频时长：${brief.length}秒`,
    `风格模板：${style.label}。${style.prompt}`,
    `卡片和字幕节奏：${rhythm.label}。${rhythm.hint}`,
    card ? `模板样式：${card.label}，${card.layout}，${card.style}` : '',
    pack ? `默认包装：${pack.animationLabel}；BGM：${pack.musicLabel}；卡片音效：${pack.soundLabel}` : '',
  ].filter(Boolean).join('\n')
}
