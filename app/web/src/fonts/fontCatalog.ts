// The fonts the design, subtitle, cover and one-sentence views offer: system
// fonts, built-in files in the resource folder's fonts folder, and downloadable
// fonts published as resource packages font-001..font-025. Builds picker
// options, injects @font-face rules, installs a missing package on demand
// (one download per package at a time), and hands out a font's bytes or path.
import { convertFileSrc, isShellAvailable } from '@/bridge'
import { checkResourceUpdates, downloadResource, getInstalledResources, getUpdaterConfig } from '@/update/updateClient'

export type FontCategory = 'design' | 'subtitle'

export interface CatalogFont {
  name: string
  file: string
  display?: string
  categories?: FontCategory[]
  resource?: string
  downloadable?: boolean
}

export interface FontOption {
  label: string
  value: string
  preview: string
  file?: string
  display?: string
  downloadable?: boolean
  resource?: string
}

export const defaultFontStack = 'Microsoft YaHei, PingFang SC, sans-serif'
export const defaultSubtitleFont = 'Microsoft YaHei'
export const defaultSubtitleBoldFont = 'Microsoft YaHei Bold'
export const fallbackHeiFont = 'SimHei'
/** SHA-256 of the shipped default studio font file, fonts/bangers-latin-400-normal.woff2. */
export const studioFontSha256 = '04f54ff42ea2b8fc50b4259c29c60b1e05e606b769c2fb541c98624346c9767c'

export const systemDesignFontOptions: FontOption[] = [
  ['微软雅黑', 'Microsoft YaHei, PingFang SC, sans-serif'],
  ['微软雅黑粗体', 'Microsoft YaHei Bold, Microsoft YaHei, sans-serif'],
  ['黑体', 'SimHei, Microsoft YaHei, sans-serif'],
  ['宋体', 'SimSun, serif'],
  ['苹方', 'PingFang SC, Microsoft YaHei, sans-serif'],
  ['Arial', 'Arial, sans-serif'],
  ['Impact', 'Impact, Haettenschweiler, Arial Narrow Bold, sans-serif'],
  ['Georgia', 'Georgia, serif'],
].map(([label, value]) => ({ label, value, preview: value }))

export const builtinCatalogFonts: CatalogFont[] = [
  { name: 'Inter Variable', file: 'inter-latin-wght-normal.woff2' },
  { name: 'Bangers', file: 'bangers-latin-400-normal.woff2' },
  { name: 'Outfit Variable', file: 'outfit-variable-latin.woff2' },
  { name: 'Murecho-ExtraBold', file: 'Murecho-ExtraBold.ttf' },
  { name: 'Murecho-ExtraLight', file: 'Murecho-ExtraLight.ttf' },
  { name: '思源黑体 Normal', file: '思源黑体 Normal.otf' },
  { name: '思源宋体', file: '思源宋体.ttf', display: '书法-思源宋体' },
  { name: '霞鹜文楷-Light', file: '霞鹜文楷-Light.ttf', display: '书法-霞鹜文楷' },
  { name: '阿里普惠体-Regular', file: '阿里普惠体-Regular.otf' },
  { name: 'Microsoft YaHei', file: '', categories: ['subtitle'] },
  { name: 'Microsoft YaHei Bold', file: '' },
]

const downloadableRows: [string, string, string?][] = [
  ['林秋楷书', '.ttf', '书法-林秋楷书'],
  ['MaokenAssortedSans-Lite', '.otf'],
  ['USMCCyuanjiantecu', '.otf'],
  ['东方大楷', '.ttf', '毛笔-东方大楷'],
  ['优设标题黑', '.ttf'],
  ['千图厚黑体', '.ttf'],
  ['喜脉体', '.ttf'],
  ['墨趣古风体', '.ttf', '毛笔-墨趣古风'],
  ['字玩哥特黑白无常 免费 超黑', '.ttf'],
  ['陈默方黑体', '.ttf'],
  ['庞门正道标题体免费版', '.ttf'],
  ['心朵儿体', '.ttf'],
  ['文鼎PL简中楷', '.ttf', '书法-文鼎简中楷'],
  ['斗鱼追光体2.0', '.ttf'],
  ['方正粗黑宋简体', '.ttf'],
  ['月星楷', '.ttf', '书法-月星楷'],
  ['周竹竹简体', '.ttf', '书法-周竹竹简体'],
  ['江城律动宋', '.ttf'],
  ['江西拙楷', '.ttf', '书法-江西拙楷'],
  ['泼墨体', '.ttf', '毛笔-泼墨体'],
  ['浪课江湖联盟简体', '.ttf', '毛笔-浪课江湖'],
  ['猫啃珠圆体 MaokenZhuyuanTi', '.ttf'],
  ['苏墨展示体', '.otf'],
  ['苏墨展示体2.0', '.otf'],
  ['黑体', '.ttf', '黑体（本地）'],
]

export const downloadableCatalogFonts: CatalogFont[] = downloadableRows.map(([name, extension, display], index) => ({
  name,
  file: name + extension,
  ...(display ? { display } : {}),
  resource: `font-${String(index + 1).padStart(3, '0')}`,
  downloadable: true,
}))

const inCategory = (category: FontCategory) => (font: CatalogFont) => !font.categories || font.categories.includes(category)
export const builtinDesignFonts = builtinCatalogFonts.filter(inCategory('design'))
export const builtinSubtitleFonts = builtinCatalogFonts.filter(inCategory('subtitle'))
export const downloadableDesignFonts = downloadableCatalogFonts.filter(inCategory('design'))
export const downloadableSubtitleFonts = downloadableCatalogFonts.filter(inCategory('subtitle'))
export const allCatalogFonts = [...builtinCatalogFonts, ...downloadableCatalogFonts]

const SANS_HAN = '"Source Han Sans SC", "Noto Sans SC", "Microsoft YaHei", sans-serif'
const SANS_ONLY = '"Source Han Sans SC", sans-serif'
export const fontFallbackStacks: Record<string, string> = {
  月星楷: SANS_HAN,
  '思源黑体 Normal': SANS_HAN,
  思源宋体: '"Source Han Serif SC", "Noto Serif SC", "SimSun", serif',
  '字玩哥特黑白无常 免费 超黑': '"Noto Sans SC", sans-serif',
  优设标题黑: SANS_ONLY,
  庞门正道标题体免费版: SANS_ONLY,
  站酷高端黑: SANS_ONLY,
  站酷快乐体: SANS_ONLY,
  华康少女文字: SANS_ONLY,
  浪漫雅圆: SANS_ONLY,
  萝莉字体: SANS_ONLY,
  'Microsoft YaHei': '"Microsoft YaHei", "PingFang SC", sans-serif',
  'Microsoft YaHei Bold': '"Microsoft YaHei", "PingFang SC", sans-serif',
}

// ---- module state ----

const desktopMode = () => isShellAvailable()
let fontBaseUrl = desktopMode() ? convertFileSrc('resources/fonts') : '/fonts'
let resourceDir = ''
const probeCache = new Map<string, boolean>()
const inFlight = new Map<string, Promise<boolean>>()

/** Forgets the module state; for tests. */
export function resetFontCatalogState() {
  fontBaseUrl = desktopMode() ? convertFileSrc('resources/fonts') : '/fonts'
  resourceDir = ''
  probeCache.clear()
  inFlight.clear()
}

export function currentFontBaseUrl() {
  return fontBaseUrl
}

function joinPath(...parts: string[]) {
  return parts.join('/')
}

function folderOf(font: CatalogFont): string {
  if (font.resource?.startsWith('font-')) return joinPath('font-packages', font.resource)
  return font.resource || 'fonts'
}

export async function resolveFontResourceDir(): Promise<void> {
  if (!desktopMode()) return
  try {
    const config = await getUpdaterConfig()
    const dir = (config?.resource_install_dir ?? '').trim()
    if (!dir) return
    resourceDir = dir.replace(/[\\/]+$/, '')
    fontBaseUrl = convertFileSrc(joinPath(resourceDir, 'fonts')).replace(/\/+$/, '')
  } catch {
    // Without the folder the page's own /fonts stay in use.
  }
}

export function fontFileUrl(font: CatalogFont, base?: string): string {
  const effectiveBase = base ?? fontBaseUrl
  if (desktopMode() && resourceDir && effectiveBase === fontBaseUrl) {
    return convertFileSrc(joinPath(resourceDir, folderOf(font), font.file))
  }
  return `${effectiveBase}/${encodeURIComponent(font.file)}`
}

export function legacyFontPackageUrl(font: CatalogFont): string | undefined {
  if (desktopMode() && resourceDir && font.resource?.startsWith('font-')) {
    return convertFileSrc(joinPath(resourceDir, font.resource, font.file))
  }
  return undefined
}

function unique(values: (string | undefined)[]): string[] {
  const out: string[] = []
  for (const value of values) if (value && !out.includes(value)) out.push(value)
  return out
}

function candidateUrls(font: CatalogFont): string[] {
  const packaged = desktopMode() && !!font.resource?.startsWith('font-')
  return unique([fontFileUrl(font), legacyFontPackageUrl(font), packaged ? undefined : `/fonts/${encodeURIComponent(font.file)}`])
}

export function primaryFontFamily(list: string): string {
  const entries: string[] = []
  let current = ''
  let quote = ''
  for (const character of list) {
    if (quote) {
      current += character
      if (character === quote) quote = ''
    } else if (character === "'" || character === '"') {
      quote = character
      current += character
    } else if (character === ',') {
      entries.push(current)
      current = ''
    } else {
      current += character
    }
  }
  entries.push(current)
  const trimmed = entries.map((entry) => entry.trim()).filter(Boolean)
  return trimmed[0] ?? list.trim()
}

export function quoteFontFamily(name: string): string {
  return `"${name.replace(/"/g, '\\"')}"`
}

export function fontFallbackStack(name: string): string {
  return fontFallbackStacks[name] ?? name
}

export function designFontStack(name: string): string {
  return `${quoteFontFamily(name)}, "Microsoft YaHei", "PingFang SC", sans-serif`
}

function unquoteOnce(name: string): string {
  let out = name
  if (out.startsWith('"') || out.startsWith("'")) out = out.slice(1)
  if (out.endsWith('"') || out.endsWith("'")) out = out.slice(0, -1)
  return out
}

function findCatalogFont(family: string): CatalogFont | undefined {
  const name = unquoteOnce(primaryFontFamily(family)).toLowerCase()
  return allCatalogFonts.find((font) => font.name.toLowerCase() === name)
}

export function fontFileName(name: string): string | undefined {
  return allCatalogFonts.find((font) => font.name === name)?.file || undefined
}

function fontFormat(file: string): string {
  const extension = file.split('.').pop()?.toLowerCase() ?? ''
  return { woff2: 'woff2', woff: 'woff', otf: 'opentype', ttc: 'truetype-collection' }[extension] ?? 'truetype'
}

export function buildFontFaceCss(fonts: CatalogFont[], base?: string): string {
  const effectiveBase = base ?? fontBaseUrl
  return fonts
    .filter((font) => font.file)
    .map((font) => {
      const sources = unique([
        fontFileUrl(font, base),
        legacyFontPackageUrl(font),
        effectiveBase === '/fonts' ? undefined : `/fonts/${encodeURIComponent(font.file)}`,
      ])
      const format = fontFormat(font.file)
      const src = sources.map((source) => `url("${source}") format("${format}")`).join(',')
      return `@font-face{font-family:${quoteFontFamily(font.name)};src:${src};font-display:swap;}`
    })
    .join('\n')
}

export function upsertStyleElement(id: string, css: string): HTMLStyleElement | null {
  if (typeof document === 'undefined' || !css) return null
  let element = document.getElementById(id) as HTMLStyleElement | null
  if (!element) {
    element = document.createElement('style')
    element.id = id
    document.head.appendChild(element)
  }
  element.textContent = css
  return element
}

export async function ensureFontFaces(fonts: CatalogFont[] = builtinCatalogFonts, id = 'vorlane-runtime-fonts'): Promise<HTMLStyleElement | null> {
  await resolveFontResourceDir()
  return upsertStyleElement(id, buildFontFaceCss(fonts))
}

export async function fetchFontBytes(family: string): Promise<ArrayBuffer | null> {
  if (typeof fetch === 'undefined') return null
  await resolveFontResourceDir()
  const font = findCatalogFont(family)
  if (!font || !font.file) return null
  for (const url of candidateUrls(font)) {
    try {
      const response = await fetch(url, { cache: 'force-cache' })
      if (!response.ok) continue
      if ((response.headers.get('content-type') ?? '').toLowerCase().includes('text/html')) continue
      const bytes = await response.arrayBuffer()
      if (bytes.byteLength >= 12) return bytes
    } catch {
      // The next place may have it.
    }
  }
  return null
}

export async function localFontFilePath(family: string): Promise<string | null> {
  if (!desktopMode()) return null
  await resolveFontResourceDir()
  if (!resourceDir) return null
  const name = primaryFontFamily(family).toLowerCase()
  const font = allCatalogFonts.find((entry) => entry.name.toLowerCase() === name)
  if (!font || !font.file) return null
  return joinPath(resourceDir, folderOf(font), font.file)
}

export async function probeFontFile(font: CatalogFont): Promise<boolean> {
  if (!font.file) return true
  const key = `${font.resource || 'fonts'}/${font.file}`
  const cached = probeCache.get(key)
  if (cached !== undefined) return cached
  await resolveFontResourceDir()
  for (const url of candidateUrls(font)) {
    try {
      const response = await fetch(url, { method: 'HEAD', cache: 'no-store' })
      if (response.ok && !(response.headers.get('content-type') ?? '').toLowerCase().includes('text/html')) {
        probeCache.set(key, true)
        return true
      }
    } catch {
      // Not there.
    }
  }
  probeCache.set(key, false)
  return false
}

export async function listInstalledFontResources(): Promise<string[]> {
  if (!desktopMode()) return downloadableCatalogFonts.map((font) => font.resource!)
  const names = new Set<string>()
  try {
    const reply = await getInstalledResources()
    for (const resource of reply?.resources ?? []) if (resource.name.startsWith('font-')) names.add(resource.name)
  } catch {
    // Counts as none installed.
  }
  const probes = await Promise.all(downloadableCatalogFonts.map(async (font) => ((await probeFontFile(font)) ? font.resource! : '')))
  for (const name of probes) if (name) names.add(name)
  return [...names]
}

export async function hasInstalledFontResources(): Promise<boolean> {
  if (!desktopMode()) return true
  return (await listInstalledFontResources()).length > 0
}

export async function ensureFontResource(font: CatalogFont, fonts: CatalogFont[] = allCatalogFonts, id = 'vorlane-runtime-fonts'): Promise<boolean> {
  if (!font.downloadable || !font.resource) return true
  if (!desktopMode()) {
    await ensureFontFaces(fonts, id)
    return true
  }
  const resource = font.resource
  const running = inFlight.get(resource)
  if (running) return running
  const packageFont = allCatalogFonts.find((entry) => entry.resource === resource) ?? font
  const installed = await listInstalledFontResources()
  if (installed.includes(resource) || (await probeFontFile(packageFont))) {
    await ensureFontFaces(fonts, id)
    return true
  }
  // A download may have started while the checks above were waiting.
  const started = inFlight.get(resource)
  if (started) return started
  const download = (async () => {
    const check = await checkResourceUpdates()
    const update = (check?.updates ?? []).find((item) => item.name === resource)
    if (!update) throw '字体资源未发布或已经是最新状态'
    await downloadResource(update.name, update.version, check.manifest_url)
    for (const key of [...probeCache.keys()]) if (key.startsWith(`${resource}/`)) probeCache.delete(key)
    await ensureFontFaces(fonts, id)
    return true
  })()
  inFlight.set(resource, download)
  try {
    return await download
  } finally {
    inFlight.delete(resource)
  }
}

export async function loadFontForText(family: string, sample = '沃岚AI封面设计', fonts: CatalogFont[] = builtinCatalogFonts, id = 'vorlane-runtime-fonts'): Promise<void> {
  if (typeof document === 'undefined') return
  await ensureFontFaces(fonts, id)
  const facility = (document as Document & { fonts?: FontFaceSet }).fonts
  if (!facility || !family.trim()) return
  const quoted = `"${primaryFontFamily(family)}"`
  await Promise.all([`400 32px ${quoted}`, `700 32px ${quoted}`].map((description) => facility.load(description, sample).catch(() => [])))
  try {
    await facility.ready
  } catch {
    // Ready or not, the text is drawn next.
  }
  await new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve())
    else setTimeout(resolve, 0)
  })
}

function optionKey(value: string): string {
  return (value.split(',')[0] ?? '').replace(/["']/g, '').trim().toLowerCase()
}

export function designFontOptions(fonts: CatalogFont[] = builtinDesignFonts): FontOption[] {
  return [
    ...systemDesignFontOptions,
    ...fonts.map((font) => ({
      label: font.display || font.name,
      value: designFontStack(font.name),
      preview: designFontStack(font.name),
      file: font.file || undefined,
      downloadable: font.downloadable,
      resource: font.resource,
    })),
  ]
}

export function subtitleFontOptions(fonts: CatalogFont[] = builtinSubtitleFonts): FontOption[] {
  return fonts.map((font) => ({
    label: font.name,
    value: font.name,
    preview: font.display || font.name,
    file: font.file || undefined,
    downloadable: font.downloadable,
    resource: font.resource,
  }))
}

export function matchFontOption(value: string, options: FontOption[]): string {
  const trimmed = value.trim()
  if (!trimmed) return ''
  if (options.some((option) => option.value === trimmed)) return trimmed
  const key = optionKey(trimmed)
  const match = options.find((option) => optionKey(option.value) === key || optionKey(option.preview) === key)
  return match ? match.value : trimmed
}

export const fontCatalog = {
  defaultFontStack,
  defaultSubtitleFont,
  defaultSubtitleBoldFont,
  fallbackHeiFont,
  studioFontSha256,
  systemDesignFontOptions,
  builtinCatalogFonts,
  downloadableCatalogFonts,
  builtinDesignFonts,
  builtinSubtitleFonts,
  downloadableDesignFonts,
  downloadableSubtitleFonts,
  allCatalogFonts,
  fontFallbackStacks,
}
