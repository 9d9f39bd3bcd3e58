// Skin list and the rules that turn the stored theme into the effective skin.
import { RUNTIME_SKIN_SHEET_ID, syncRuntimeSkinSheet } from '@/styles/runtimeSkinSheet'

export type SkinId = 'light' | 'dark-corvan' | 'dark-black' | 'dark-blue'
export const DEFAULT_DARK_SKIN: SkinId = 'dark-corvan'
export const THEME_MODE_KEY = 'vorlane_theme_mode'
export const THEME_SKIN_KEY = 'vorlane_theme_skin'

export const skins: { id: SkinId; label: string; mode: 'light' | 'dark' }[] = [
  { id: 'light', label: '浅色', mode: 'light' },
  { id: 'dark-corvan', label: '炭灰', mode: 'dark' },
  { id: 'dark-black', label: '深黑', mode: 'dark' },
  { id: 'dark-blue', label: '蓝黑', mode: 'dark' },
]

export const isSkinId = (value: unknown): value is SkinId => skins.some((skin) => skin.id === value)

export function skinLabel(id: string): string {
  return skins.find((skin) => skin.id === id)?.label ?? '炭灰'
}

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    throw new Error('storage unavailable')
  }
}

/** Dark mode from storage: absent or "dark" is dark, anything else light, unreadable dark. */
export function readDarkMode(): boolean {
  try {
    const mode = readStorage(THEME_MODE_KEY)
    return mode === null || mode === 'dark'
  } catch {
    return true
  }
}

export function readThemeSkin(dark: boolean): SkinId {
  let stored: string | null = null
  try {
    stored = readStorage(THEME_SKIN_KEY)
  } catch {
    stored = null
  }
  if (!dark) return 'light'
  if (isSkinId(stored)) return stored === 'light' ? DEFAULT_DARK_SKIN : stored
  return DEFAULT_DARK_SKIN
}

export function effectiveSkin(dark: boolean, skin: string): SkinId {
  if (!dark) return 'light'
  return isSkinId(skin) && skin !== 'light' ? skin : DEFAULT_DARK_SKIN
}

export function storeTheme(skin: SkinId) {
  try {
    window.localStorage.setItem(THEME_MODE_KEY, skin === 'light' ? 'light' : 'dark')
    window.localStorage.setItem(THEME_SKIN_KEY, skin)
  } catch {
    // ignored: the in-memory theme still applies
  }
}

/** Root classes, skin attribute and the runtime skin sheet. */
export function applyThemeToDocument(dark: boolean, skin: string, doc: Document = document) {
  const root = doc.documentElement
  root.classList.toggle('app-dark-theme', dark)
  root.classList.toggle('dark', dark)
  root.setAttribute('data-theme-skin', effectiveSkin(dark, skin))
  // Moving the sheet makes the engine parse it again and restyle the whole
  // page, so it moves only when something has been appended after it.
  const sheet = doc.getElementById(RUNTIME_SKIN_SHEET_ID)
  if (!(dark && sheet && sheet === doc.head.lastElementChild)) syncRuntimeSkinSheet(dark, doc)
}

/** The title bar's current skin: the prop, else by mode. */
export function currentSkinOf(themeSkin: string | undefined, isDarkMode: boolean): string {
  return themeSkin ? themeSkin : isDarkMode ? DEFAULT_DARK_SKIN : 'light'
}
