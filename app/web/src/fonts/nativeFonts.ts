// The page's side of native text fonts: which catalog font a text layer
// names (page font ids, canonical ids, asset keys), registering that font
// with the back end's native font registry before native text is asked for,
// and handing the studio text engine's worker verified font bytes.
import { invoke, isShellAvailable } from '@/bridge'
import {
  allCatalogFonts,
  ensureFontResource,
  fetchFontBytes,
  fontFileName,
  localFontFilePath,
  primaryFontFamily,
  studioFontSha256,
  type CatalogFont,
} from './fontCatalog'

export const DEFAULT_NATIVE_FONT_ID = 'vezaza-sans-cn'
const HEI = '黑体'

export interface NativeCatalogFont {
  label: string
  fontId: string
  value: string
  fontFamily: string
  file: string
  resource?: string
  downloadable?: boolean
}

export interface FontDescriptor {
  fontId: string
  fontFamily: string
  canonicalFontId: string
  fileName?: string
  resource?: string
  source: 'downloadable' | 'project' | 'system-fallback' | 'unknown'
  fixedAsset: boolean
  hashAlgorithm: 'vorlane-font-asset-key-v1' | 'system-fallback'
  hash: string
}

export interface TextFontResolution {
  schemaVersion: 'vorlane-text-font-resolution-v1'
  fontId: string
  fontFamily: string
  canonicalFontId: string
  cssFontFamily: string
  requested: { fontId?: string; fontFamily?: string }
  primary: FontDescriptor
  fallback?: FontDescriptor
  candidateOrder: string[]
}

const pageFontIds: Record<string, string> = {
  黑体: 'vezaza-sans-cn',
  '思源黑体 Normal': 'vorlane-source-han-sans',
  思源宋体: 'vorlane-serif-cn',
  '霞鹜文楷-Light': 'vorlane-kai-cn',
}

const catalogByFontId = new Map<string, CatalogFont>()

function buildNativeFontCatalog(): NativeCatalogFont[] {
  const fonts = allCatalogFonts
    .filter((font) => /\.(ttf|otf)$/i.test(font.file))
    .map((font) => {
      const fontId = pageFontIds[font.name] ?? `vorlane-font:${font.file}`
      catalogByFontId.set(fontId, font)
      return {
        label: font.display || font.name,
        fontId,
        value: fontId,
        fontFamily: font.name,
        file: font.file,
        resource: font.resource,
        downloadable: font.downloadable,
      }
    })
  return [...fonts.filter((font) => font.fontFamily === HEI), ...fonts.filter((font) => font.fontFamily !== HEI)]
}

export const nativeFontCatalog: NativeCatalogFont[] = buildNativeFontCatalog()

/** The first catalog font whose page font id or family is exactly the text. */
export function findNativeFont(text: string | undefined): NativeCatalogFont | undefined {
  if (!text) return undefined
  return nativeFontCatalog.find((font) => font.fontId === text || font.fontFamily === text)
}

export function pageCanonicalFontId(id: string | undefined): string {
  const trimmed = (id ?? '').trim()
  if (['default', 'vezaza-default', 'vorlane-sans-cn', 'vezaza-sans-cn', HEI].includes(trimmed)) return DEFAULT_NATIVE_FONT_ID
  return trimmed
}

/** 32-bit FNV-1a over the UTF-16 code units of a text. */
function fnv1a32(text: string): number {
  let hash = 2166136261
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index)
    hash = Math.imul(hash, 16777619) >>> 0
  }
  return hash >>> 0
}

export function fontAssetKey(asset: { canonicalFontId: string; fileName: string; resource?: string }): string {
  const text = JSON.stringify({ canonicalFontId: asset.canonicalFontId, fileName: asset.fileName, resource: asset.resource || 'fonts' })
  return `font_asset_${fnv1a32(text).toString(16).padStart(8, '0')}`
}

export function fontDescriptor(font: NativeCatalogFont, canonicalFontId = pageCanonicalFontId(font.fontId)): FontDescriptor {
  const hasFile = !!font.file
  return {
    fontId: font.fontId,
    fontFamily: font.fontFamily,
    canonicalFontId,
    ...(hasFile ? { fileName: font.file } : {}),
    resource: font.resource,
    source: hasFile ? (font.downloadable ? 'downloadable' : 'project') : 'system-fallback',
    fixedAsset: canonicalFontId === DEFAULT_NATIVE_FONT_ID && font.fontFamily === HEI,
    hashAlgorithm: hasFile ? 'vorlane-font-asset-key-v1' : 'system-fallback',
    hash: hasFile
      ? fontAssetKey({ canonicalFontId, fileName: font.file, resource: font.resource })
      : `system:${canonicalFontId || font.fontFamily}`,
  }
}

export function resolveTextFont(fontId?: string, fontFamily?: string): TextFontResolution {
  const requestedId = (fontId ?? '').trim()
  const requestedFamily = (fontFamily ?? '').trim()
  const chosen =
    findNativeFont(pageCanonicalFontId(requestedId)) ??
    findNativeFont(requestedId) ??
    findNativeFont(requestedFamily) ??
    findNativeFont(DEFAULT_NATIVE_FONT_ID) ??
    findNativeFont(HEI) ??
    nativeFontCatalog[0]
  const canonicalFontId =
    (chosen && pageCanonicalFontId(chosen.fontId)) ||
    pageCanonicalFontId(requestedId) ||
    pageCanonicalFontId(requestedFamily) ||
    DEFAULT_NATIVE_FONT_ID
  const primary: FontDescriptor = chosen
    ? fontDescriptor(chosen, canonicalFontId)
    : {
        fontId: canonicalFontId,
        canonicalFontId,
        fontFamily: requestedFamily || 'sans-serif',
        source: 'unknown',
        fixedAsset: false,
        hashAlgorithm: 'system-fallback',
        hash: `unknown:${canonicalFontId}`,
      }
  const hei = findNativeFont(HEI)
  const fallback = hei && chosen?.fontFamily !== HEI ? fontDescriptor(hei, DEFAULT_NATIVE_FONT_ID) : undefined
  const candidateOrder: string[] = []
  for (const candidate of [primary.fontId, primary.fontFamily, fallback?.fontId, fallback?.fontFamily, 'system-fallback']) {
    if (candidate && !candidateOrder.includes(candidate)) candidateOrder.push(candidate)
  }
  return {
    schemaVersion: 'vorlane-text-font-resolution-v1',
    fontId: primary.fontId,
    fontFamily: primary.fontFamily,
    canonicalFontId: primary.canonicalFontId,
    cssFontFamily: primary.fontFamily,
    requested: { ...(requestedId ? { fontId: requestedId } : {}), ...(requestedFamily ? { fontFamily: requestedFamily } : {}) },
    primary,
    ...(fallback ? { fallback } : {}),
    candidateOrder,
  }
}

// ---- registration with the back end ----

export interface NativeFontRegistration {
  canonicalFontId: string
  entry: Record<string, unknown>
  fontId: string
  registered: boolean
}

const registrations = new Map<string, Promise<NativeFontRegistration>>()

async function registerCatalogFont(font: NativeCatalogFont): Promise<NativeFontRegistration> {
  const catalogFont = catalogByFontId.get(font.fontId)
  if (catalogFont) await ensureFontResource(catalogFont, allCatalogFonts, 'one-sentence-video-fonts')
  const path = await localFontFilePath(font.fontFamily)
  if (path) {
    try {
      return await invoke<NativeFontRegistration>('register_one_sentence_native_font', { fontId: font.fontId, path })
    } catch {
      // The file may have moved since; the bytes road below still works.
    }
  }
  const bytes = await fetchFontBytes(font.fontFamily)
  if (!bytes) throw `GPU 字体文件未找到：${font.label}（${font.fontFamily}）`
  return invoke<NativeFontRegistration>('register_one_sentence_native_font_bytes', {
    fontId: font.fontId,
    bytes: Array.from(new Uint8Array(bytes)),
  })
}

/**
 * Makes sure the back end holds the catalog font a layer names: one
 * registration per font (a failed one is tried again by the next call).
 * Nothing to do outside the desktop shell or for a font the catalog lacks.
 * The default font needs no registration: when its file cannot be had (not
 * installed, not published), the back end draws it with its own default face,
 * so its failure is only logged.
 */
export async function registerNativeFont(fontId?: string, fontFamily?: string): Promise<NativeFontRegistration | undefined> {
  if (!isShellAvailable()) return undefined
  const resolution = resolveTextFont(fontId, fontFamily)
  const font = findNativeFont(resolution.fontId) ?? findNativeFont(resolution.fontFamily)
  if (!font) return undefined
  const key = `${resolution.canonicalFontId}|${resolution.primary.hash}`
  let registration = registrations.get(key)
  if (!registration) {
    registration = registerCatalogFont(font)
    registrations.set(key, registration)
    registration.catch(() => {
      if (registrations.get(key) === registration) registrations.delete(key)
    })
  }
  if (resolution.canonicalFontId === DEFAULT_NATIVE_FONT_ID) {
    return registration.catch((reason) => {
      console.warn('[native-text] default font not registered, the back end draws it with its own face:', reason)
      return undefined
    })
  }
  return registration
}

export interface FontRunLike {
  fontId?: unknown
  fontFamily?: unknown
  style?: { fontId?: unknown; fontFamily?: unknown } | null
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : undefined)

/**
 * The layer's font first (its failure stops the caller), then each distinct
 * run font, whose failures are ignored.
 */
export async function registerLayerNativeFonts(fontId: string | undefined, fontFamily: string | undefined, runs: FontRunLike[] = []): Promise<void> {
  await registerNativeFont(fontId, fontFamily)
  const seen = new Set<string>()
  for (const run of runs) {
    const runFontId = textOf(run.style?.fontId) ?? textOf(run.fontId)
    const runFamily = textOf(run.style?.fontFamily) ?? textOf(run.fontFamily)
    if (!runFontId && !runFamily) continue
    const key = `${runFontId ?? ''}\u0000${runFamily ?? ''}`
    if (seen.has(key)) continue
    seen.add(key)
    try {
      await registerNativeFont(runFontId, runFamily)
    } catch {
      // A run falls back to the layer's font.
    }
  }
}

// ---- the studio text engine's worker ----

export interface EngineFontRecord {
  family: string
  fileName: string | null
  source: 'project-font-bytes' | 'system-fallback-unverified'
  hashAlgorithm: 'sha256' | null
  hash: string | null
  byteLength: number
  expectedHash?: string
  matchesExpectedHash?: boolean
}

const fetchedBytes = new Map<string, Promise<ArrayBuffer | null>>()
const fontRecords = new Map<string, EngineFontRecord>()
const receivedByWorker = new Set<string>()

function removeOneQuotePair(name: string): string {
  if (name.length >= 2 && (name[0] === '"' || name[0] === "'") && name[name.length - 1] === name[0]) return name.slice(1, -1)
  return name
}

async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', bytes)
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('')
}

/** The font record of a family the worker was supplied (or refused) with. */
export function engineWorkerFontRecord(family: string): EngineFontRecord | undefined {
  return fontRecords.get(removeOneQuotePair(primaryFontFamily(family)))
}

/** Forgets what the worker received; called when the worker is stopped and replaced. */
export function resetEngineWorkerFonts() {
  receivedByWorker.clear()
}

/**
 * The bytes of a font the studio text engine's worker has not received yet,
 * checked by SHA-256; the default studio font must match its shipped digest
 * and is never replaced by a system font.
 */
export async function supplyEngineWorkerFont(familyList: string): Promise<{ family: string; bytes: ArrayBuffer } | undefined> {
  const family = removeOneQuotePair(primaryFontFamily(familyList))
  if (!family) return undefined
  let fetching = fetchedBytes.get(family)
  if (!fetching) {
    fetching = fetchFontBytes(family)
    fetchedBytes.set(family, fetching)
  }
  const bytes = await fetching
  const isStudioFont = family.toLowerCase() === 'bangers'
  const fileName = fontFileName(family) ?? null
  if (!bytes) {
    fetchedBytes.delete(family)
    if (isStudioFont) throw '花字字体缺失，已阻止系统字体回退'
    fontRecords.set(family, { family, fileName, source: 'system-fallback-unverified', hashAlgorithm: null, hash: null, byteLength: 0 })
    return undefined
  }
  if (fontRecords.get(family)?.source !== 'project-font-bytes') {
    if (!globalThis.crypto?.subtle?.digest) throw 'Studio 花字无法校验字体 SHA-256'
    const hash = await sha256Hex(bytes)
    if (isStudioFont && hash !== studioFontSha256) throw `花字字体哈希不匹配：${hash}`
    fontRecords.set(family, {
      family,
      fileName,
      source: 'project-font-bytes',
      hashAlgorithm: 'sha256',
      hash,
      byteLength: bytes.byteLength,
      ...(isStudioFont ? { expectedHash: studioFontSha256, matchesExpectedHash: true } : {}),
    })
  }
  if (receivedByWorker.has(family)) return undefined
  receivedByWorker.add(family)
  return { family, bytes: bytes.slice(0) }
}

/** Forgets every memo of this module; for tests. */
export function resetNativeFontState() {
  registrations.clear()
  fetchedBytes.clear()
  fontRecords.clear()
  receivedByWorker.clear()
}
