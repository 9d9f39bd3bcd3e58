// The fixed navigation menu and the sidebar's stored sections.

export interface NavItem {
  id: string
  icon: string
  label: string
  parentId?: string
}

export interface NavSection {
  id: 'main' | 'assets' | 'tools'
  icon: string
  label: string
  items: NavItem[]
}

export const navigationMenu: NavSection[] = [
  {
    id: 'main', icon: '主', label: '主功能', items: [
      { id: 'home', icon: '仪', label: '工作台' },
      { id: 'voice_agent', icon: '口', label: '口播智能体' },
      { id: 'industry_hot_insight', icon: '爆', label: '行业爆款提炼', parentId: 'voice_agent' },
      { id: 'subtitle_template_settings', icon: '字', label: '精选字幕模板', parentId: 'voice_agent' },
      { id: 'cover_template_designer', icon: '封', label: '爆款封面设计' },
      { id: 'cutting', icon: '剪', label: '剪口播' },
      { id: 'one_sentence_video', icon: '片', label: '口播包装' },
      { id: 'one_sentence_video_template_design', icon: '版', label: '成片模板设计', parentId: 'one_sentence_video' },
      { id: 'one_sentence_video_component_design', icon: '组', label: '成片组件设计', parentId: 'one_sentence_video' },
      { id: 'model_settings', icon: '模', label: '模型设置' },
    ],
  },
  {
    id: 'assets', icon: '资', label: '资产', items: [
      { id: 'system_audio', icon: '音', label: '音频文件' },
      { id: 'storyboard_assets', icon: '镜', label: '分镜素材' },
      { id: 'digital_human', icon: '数', label: '数字人' },
    ],
  },
  {
    id: 'tools', icon: '工', label: '小工具市场', items: [
      { id: 'watermark_removal', icon: '水', label: '图片去水印' },
      { id: 'video_watermark_removal', icon: '视', label: '视频去水印' },
      { id: 'cover_design', icon: '图', label: '爆款封面' },
      { id: 'person_cutout', icon: '抠', label: '一键抠图' },
      { id: 'video_converter', icon: '转', label: '视频格式转换' },
      { id: 'video_audio_extractor', icon: '效', label: '音频音效提取' },
      { id: 'digital_human_synthesis', icon: '合', label: '数字人口播合成' },
      { id: 'dialect_voice_clone', icon: '声', label: '地方声音克隆' },
    ],
  },
]

export const navigationItems: NavItem[] = navigationMenu.flatMap((section) => section.items)

// Below this window width the sidebar folds to its glyphs by itself, so the
// view keeps the room it needs.
export const NARROW_WINDOW_WIDTH = 1024

export function isNarrowWindow(width: number): boolean {
  return width < NARROW_WINDOW_WIDTH
}

export const SECTIONS_KEY = 'vorlane_sidebar_sections'
export const TOOLS_EXPANDED_ONCE_KEY = 'vorlane_sidebar_tools_expanded_once'
const SECTION_IDS = ['main', 'assets', 'tools']

export function menuLabel(viewId: string): string | undefined {
  return navigationItems.find((item) => item.id === viewId)?.label
}

export function routeLoadingLabel(viewId: string): string {
  const label = menuLabel(viewId)
  return label ? `正在打开${label}` : '页面加载中'
}

/** The initial expanded sections, opening tools once. */
export function readExpandedSections(storage: Storage | null = safeLocalStorage()): Set<string> {
  try {
    if (!storage) throw new Error('no storage')
    const text = storage.getItem(SECTIONS_KEY)
    let sections: Set<string>
    const parsed = text === null ? null : JSON.parse(text)
    if (!Array.isArray(parsed)) sections = new Set(['main', 'tools'])
    else sections = new Set(parsed.filter((id: unknown) => typeof id === 'string' && SECTION_IDS.includes(id)))
    if (storage.getItem(TOOLS_EXPANDED_ONCE_KEY) === null) {
      sections.add('tools')
      storage.setItem(TOOLS_EXPANDED_ONCE_KEY, '1')
      storage.setItem(SECTIONS_KEY, JSON.stringify([...sections]))
    }
    return sections
  } catch {
    return new Set(['main', 'tools'])
  }
}

export function storeExpandedSections(sections: Set<string>, storage: Storage | null = safeLocalStorage()) {
  try {
    storage?.setItem(SECTIONS_KEY, JSON.stringify([...sections]))
  } catch {
    // ignored
  }
}

export function filterSectionItems(section: NavSection, search: string): NavItem[] {
  const needle = search.trim().toLowerCase()
  if (section.id === 'main' || !needle) return section.items
  return section.items.filter((item) => item.label.toLowerCase().includes(needle))
}

export function isItemActive(item: NavItem, section: NavSection, current: string): boolean {
  if (item.id === current) return true
  if (section.id === 'main' && !item.parentId) {
    return section.items.some((child) => child.parentId === item.id && child.id === current)
  }
  return false
}

export function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

export interface PendingVoiceAgentScript {
  script: string
  title: string
  topic: string
  requirements: string
  directToContent: boolean
  source: 'industry_hot_insight'
  createdAt: number
}

export function pendingScriptFrom(detail: Record<string, unknown> | null | undefined): PendingVoiceAgentScript {
  const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value))
  const d = detail ?? {}
  return {
    script: text(d.script),
    title: text(d.title),
    topic: text(d.topic) || text(d.title) || '',
    requirements: text(d.requirements),
    directToContent: Boolean(d.directToContent),
    source: 'industry_hot_insight',
    createdAt: Date.now(),
  }
}
