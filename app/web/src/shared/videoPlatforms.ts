// The video platforms a share link can come from: their domains (build
// settings, as the platforms move them), the platform of a link and the
// cleaning of a pasted share text down to its link.

export type VideoPlatform = 'douyin' | 'kuaishou' | 'xiaohongshu' | 'bilibili'

const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {}

function domainList(configured: string | undefined, fallback: string[]): string[] {
  const list = (configured ?? '')
    .split(',')
    .map((part) => part.trim().toLowerCase())
    .filter(Boolean)
  return list.length ? list : fallback
}

export const PLATFORM_DOMAINS: Record<VideoPlatform, string[]> = {
  douyin: domainList(env.VORLANE_PUBLIC_DOUYIN_DOMAINS, ['douyin.com']),
  kuaishou: domainList(env.VORLANE_PUBLIC_KUAISHOU_DOMAINS, ['kuaishou.com']),
  // The platform's own site and its short-link domain.
  xiaohongshu: domainList(env.VORLANE_PUBLIC_XIAOHONGSHU_DOMAINS, ['xiaohongshu.com', 'xhslink.com']),
  bilibili: domainList(env.VORLANE_PUBLIC_BILIBILI_DOMAINS, ['bilibili.com']),
}

export const DOUYIN_SHORT_LINK_DOMAINS = domainList(env.VORLANE_PUBLIC_DOUYIN_SHORT_LINK_DOMAINS, ['v.douyin.com'])

export const PLATFORM_LABELS: Record<VideoPlatform, string> = {
  douyin: '抖音',
  kuaishou: '快手',
  xiaohongshu: '小红书',
  bilibili: 'B站',
}

const PLATFORM_ORDER: VideoPlatform[] = ['douyin', 'kuaishou', 'xiaohongshu', 'bilibili']

const contains = (text: string, domains: string[]) => domains.some((domain) => text.includes(domain))

export function isDouyinLink(link: string): boolean {
  return contains(link.toLowerCase(), PLATFORM_DOMAINS.douyin)
}

/** The platform whose domain the link contains, or null. */
export function platformOfLink(link: unknown): VideoPlatform | null {
  const lower = String(link ?? '').toLowerCase()
  if (!lower) return null
  return PLATFORM_ORDER.find((platform) => contains(lower, PLATFORM_DOMAINS[platform])) ?? null
}

/** The platform of a history entry: its platform text names one, or its link is on one's domain. */
export function platformOfEntry(platformText: unknown, link: unknown): VideoPlatform | null {
  const text = String(platformText ?? '').toLowerCase()
  const url = String(link ?? '').toLowerCase()
  return PLATFORM_ORDER.find((platform) => (text && text.includes(platform)) || (url && contains(url, PLATFORM_DOMAINS[platform]))) ?? null
}

const LINK = /https?:\/\/[^\s"'<>“”‘’]+/i
const TRAILING = new Set('.,;:!?)]}，。；：！？、')

/**
 * A share text down to its link: the first http(s) URL, else the trimmed
 * text, without trailing punctuation (and, for Douyin short links, without
 * trailing "/").
 */
export function normalizeVideoLink(text: unknown): string {
  const raw = String(text ?? '')
  const found = LINK.exec(raw)
  let link = found ? found[0] : raw.trim()
  const short = contains(link.toLowerCase(), DOUYIN_SHORT_LINK_DOMAINS)
  let end = link.length
  while (end > 0 && (TRAILING.has(link[end - 1]) || (short && link[end - 1] === '/'))) end--
  link = link.slice(0, end)
  return link
}
