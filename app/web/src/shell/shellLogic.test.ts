import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import { applyThemeToDocument, currentSkinOf, effectiveSkin, readDarkMode, readThemeSkin, skinLabel, storeTheme } from './theme'
import {
  SECTIONS_KEY, TOOLS_EXPANDED_ONCE_KEY, filterSectionItems, isItemActive, navigationMenu, pendingScriptFrom, readExpandedSections,
  routeLoadingLabel,
} from './navigation'
import { RUNTIME_SKIN_SHEET_ID } from '@/styles/runtimeSkinSheet'
import { shouldReportFetchFailure, startupFailurePage } from './bootstrap'
import { isLocalModelNotReadyError, localModelPromptLines } from './localModelPrompt'

beforeEach(() => localStorage.clear())

describe('theme', () => {
  it.each([
    [null, null, true, 'dark-corvan'],
    ['dark', 'light', true, 'dark-corvan'],
    ['dark', 'dark-blue', true, 'dark-blue'],
    ['light', 'dark-blue', false, 'light'],
    ['weird', null, false, 'light'],
    [null, 'unknown-skin', true, 'dark-corvan'],
  ])('stored mode %s and skin %s give dark %s, skin %s', (mode, skin, dark, expected) => {
    if (mode !== null) localStorage.setItem('vorlane_theme_mode', mode)
    if (skin !== null) localStorage.setItem('vorlane_theme_skin', skin)
    expect(readDarkMode()).toBe(dark)
    expect(readThemeSkin(readDarkMode())).toBe(expected)
  })

  it('stores the mode with the skin', () => {
    storeTheme('light')
    expect(localStorage.getItem('vorlane_theme_mode')).toBe('light')
    storeTheme('dark-black')
    expect([localStorage.getItem('vorlane_theme_mode'), localStorage.getItem('vorlane_theme_skin')]).toEqual(['dark', 'dark-black'])
  })

  it('puts classes, attribute and the runtime sheet on the document, and takes them off', () => {
    const other = document.createElement('style')
    applyThemeToDocument(true, 'dark-black')
    document.head.appendChild(other)
    applyThemeToDocument(true, 'light')
    const root = document.documentElement
    expect(root.classList.contains('app-dark-theme') && root.classList.contains('dark')).toBe(true)
    expect(root.getAttribute('data-theme-skin')).toBe('dark-corvan')
    expect(document.head.lastElementChild?.id).toBe(RUNTIME_SKIN_SHEET_ID)
    expect(document.querySelectorAll(`#${RUNTIME_SKIN_SHEET_ID}`)).toHaveLength(1)
    applyThemeToDocument(false, 'dark-blue')
    expect(root.classList.contains('app-dark-theme')).toBe(false)
    expect(root.getAttribute('data-theme-skin')).toBe('light')
    expect(document.getElementById(RUNTIME_SKIN_SHEET_ID)).toBeNull()
    other.remove()
  })

  it('leaves the runtime sheet in place while it is already last', () => {
    applyThemeToDocument(true, 'dark-black')
    // Re-inserting the sheet makes the engine parse it again and restyle the page.
    const append = vi.spyOn(document.head, 'appendChild')
    applyThemeToDocument(true, 'dark-blue')
    applyThemeToDocument(true, 'dark-blue')
    expect(append).not.toHaveBeenCalled()
    append.mockRestore()
    expect(document.head.lastElementChild?.id).toBe(RUNTIME_SKIN_SHEET_ID)
    applyThemeToDocument(false, 'light')
  })

  it('labels the title bar skin', () => {
    expect(skinLabel(currentSkinOf('', false))).toBe('浅色')
    expect(skinLabel(currentSkinOf('', true))).toBe('炭灰')
    expect(skinLabel('no-such-skin')).toBe('炭灰')
    expect(effectiveSkin(true, 'dark-blue')).toBe('dark-blue')
  })
})

describe('sidebar', () => {
  it('opens main and tools by default and tools once after a stored choice without it', () => {
    expect([...readExpandedSections(localStorage)]).toEqual(['main', 'tools'])
    localStorage.setItem(SECTIONS_KEY, JSON.stringify(['assets']))
    expect([...readExpandedSections(localStorage)]).toEqual(['assets'])
    localStorage.removeItem(TOOLS_EXPANDED_ONCE_KEY)
    localStorage.setItem(SECTIONS_KEY, JSON.stringify(['assets', 'bogus']))
    expect([...readExpandedSections(localStorage)].sort()).toEqual(['assets', 'tools'])
    expect(localStorage.getItem(TOOLS_EXPANDED_ONCE_KEY)).toBe('1')
    localStorage.setItem(SECTIONS_KEY, '{"not":"a list"}')
    expect([...readExpandedSections(localStorage)]).toEqual(['main', 'tools'])
  })

  it('filters tool items ignoring case but never the main section', () => {
    const [main, , tools] = navigationMenu
    expect(filterSectionItems(tools, ' 视频 ').map((item) => item.id)).toEqual(['video_watermark_removal', 'video_converter'])
    expect(filterSectionItems(tools, 'zzz')).toEqual([])
    expect(filterSectionItems(main, 'zzz')).toHaveLength(main.items.length)
  })

  it('marks a top-level main item active while its child is current', () => {
    const [main] = navigationMenu
    const voiceAgent = main.items.find((item) => item.id === 'voice_agent')!
    expect(isItemActive(voiceAgent, main, 'industry_hot_insight')).toBe(true)
    expect(isItemActive(voiceAgent, main, 'cutting')).toBe(false)
    expect(routeLoadingLabel('cutting')).toBe('正在打开剪口播')
    expect(routeLoadingLabel('nowhere')).toBe('页面加载中')
  })

  it('gives every menu item a glyph of its own, so the folded sidebar tells them apart', () => {
    const glyphs = navigationMenu.flatMap((section) => section.items.map((item) => item.icon))
    expect(new Set(glyphs).size).toBe(glyphs.length)
  })

  it('builds the pending voice-agent script with the title as topic', () => {
    const record = pendingScriptFrom({ script: 's', title: 't', directToContent: 1 })
    expect(record).toMatchObject({ script: 's', title: 't', topic: 't', requirements: '', directToContent: true, source: 'industry_hot_insight' })
  })
})

describe('page entry', () => {
  it.each([
    ['http://127.0.0.1:8787/api/models/all', 'TypeError', true],
    ['localhost:3000/x', 'TypeError', true],
    ['https://example.com/x', 'Failed to fetch', true],
    ['https://example.com/x', 'TypeError: nope', false],
    ['asset://localhost/tmp/a.png', 'TypeError', false],
  ])('a failed fetch of %s (%s) reported: %s', (url, text, expected) => {
    expect(shouldReportFetchFailure(url, new Error(text))).toBe(expected)
  })

  it('shows markup in the error text as plain text', () => {
    const page = startupFailurePage(new Error('<img src=x onerror="alert(1)"> & more'))
    expect(page).toContain('&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; more')
    expect(page).not.toContain('<img')
    expect(page).toContain('页面暂时无法打开')
  })
})

describe('local model readiness', () => {
  it.each([
    ['LOCAL MODEL DIR NOT FOUND: D:/models/tts', true],
    ['Local TTS requires a default reference audio', true],
    ['local model is missing', false],
  ])('%s: %s', (text, expected) => {
    expect(isLocalModelNotReadyError(new Error(text))).toBe(expected)
  })

  it('falls back to the default first line', () => {
    expect(localModelPromptLines('  ')[0]).toBe('本地模型尚未就绪，无法执行该操作。')
  })
})

describe('fetch hook', () => {
  it('reports a failed loopback request, rethrows it, and leaves quiet requests alone', async () => {
    const { installFetchHook, unreportedFetch } = await import('./fetchHook')
    const failure = new TypeError('Failed to fetch')
    const target = { fetch: (() => Promise.reject(failure)) as unknown as typeof fetch }
    installFetchHook(target)
    const reports: unknown[] = []
    const listener = (event: Event) => reports.push((event as CustomEvent).detail)
    window.addEventListener('app-client-error', listener)
    await expect(target.fetch('http://127.0.0.1:8787/api/x')).rejects.toBe(failure)
    await expect(unreportedFetch('http://127.0.0.1:8787/api/models/all')).rejects.toBe(failure)
    window.removeEventListener('app-client-error', listener)
    expect(reports).toHaveLength(1)
    expect(reports[0]).toMatchObject({ source: 'network' })
  })
})

describe('runtime skin sheet', () => {
  it('guards every rule by dark mode and a skin, the dark-blue rows by that skin', async () => {
    const { runtimeSkinSheetText } = await import('@/styles/runtimeSkinSheet')
    const rules = runtimeSkinSheetText().split(/\n}\n?/).filter((rule) => rule.trim())
    expect(rules).toHaveLength(50)
    for (const rule of rules) expect(rule.startsWith(':root.app-dark-theme[data-theme-skin')).toBe(true)
    expect(rules.filter((rule) => rule.startsWith(':root.app-dark-theme[data-theme-skin="dark-blue"]'))).toHaveLength(12)
    expect(rules[0]).not.toContain('!important')
    expect(rules[1]).toContain('--va-line: var(--skin-border) !important')
  })

  it('keeps pseudo-elements out of selector groups, where they would be dropped', async () => {
    const { runtimeSkinSheetText } = await import('@/styles/runtimeSkinSheet')
    const text = runtimeSkinSheetText()
    // A pseudo-element followed by a closing parenthesis sits inside a group.
    expect(text).not.toMatch(/::[-\w]+[^{]*\)/)
    expect(text).toContain(' :is(.page.one-sentence-video-page) :is(input, textarea, .component-search)::placeholder {\n  color: var(--skin-text-faint) !important;')
  })
})
