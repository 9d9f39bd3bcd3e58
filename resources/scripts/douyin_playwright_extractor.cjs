#!/usr/bin/env node
// Lists the videos of one Douyin page (a search-result page or a creator's
// home page) by opening it in a headless browser on the user's Douyin
// profile, so that the user's login applies.
//
//   node douyin_playwright_extractor.cjs --search-url URL --limit N --offset N
//        --browser-profile DIR --headless 1 [--edge BROWSER]
//
// Prints one ScriptSearchResult as compact JSON on a line of its own (log
// lines go to stderr) and exits 0 when the result is to be used. A page that
// wants a login or a check is reported as such (pageStatus "need_login" or
// "need_verify", needUserAction true); a run that cannot even start the
// browser exits 1 without a pageStatus, so the caller tries its other
// extractor.
'use strict'

// The browser runs in a group of its own, which the automation library stops
// when this script ends; the caller finds it by the mark of its run (it
// inherits this script's environment) when the script is stopped instead.

const NAVIGATION_TIMEOUT_MS = 30000
const LAUNCH_TIMEOUT_MS = 30000
const SCROLL_BUDGET_MS = 25000
const SCROLL_PAUSE_MS = 700
const STILL_ROUNDS = 3

function parseArguments(argv) {
  const options = { searchUrl: '', limit: 15, offset: 0, profile: '', headless: true, browser: '' }
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1]
    switch (argv[i]) {
      case '--search-url': options.searchUrl = value ?? ''; i++; break
      case '--limit': options.limit = Math.max(1, Number.parseInt(value, 10) || 15); i++; break
      case '--offset': options.offset = Math.max(0, Number.parseInt(value, 10) || 0); i++; break
      case '--browser-profile': options.profile = value ?? ''; i++; break
      case '--headless': options.headless = value !== '0'; i++; break
      case '--edge': options.browser = value ?? ''; i++; break
      default: break
    }
  }
  return options
}

// Extra browser arguments from the program's setting VORLANE_BROWSER_ARGS (a
// JSON array of texts); anything else is ignored.
function extraBrowserArguments() {
  const text = (process.env.VORLANE_BROWSER_ARGS || '').trim()
  if (!text) return []
  try {
    const list = JSON.parse(text)
    if (Array.isArray(list) && list.every((item) => typeof item === 'string')) return list
  } catch {
    // Reported below.
  }
  log('VORLANE_BROWSER_ARGS is not a JSON array of texts; it is ignored')
  return []
}

function log(...parts) {
  process.stderr.write(`[douyin-playwright] ${parts.join(' ')}\n`)
}

function emit(result, code) {
  process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(code))
}

function failure(error) {
  return { success: false, videos: [], error }
}

// The keyword a search address carries, for the videos' topic.
function keywordOf(address) {
  const match = /\/search\/([^/?#]+)/.exec(address)
  if (!match) return ''
  try {
    return decodeURIComponent(match[1]).trim()
  } catch {
    return match[1].trim()
  }
}

// Runs inside the page: every video card as the page shows it. The cards
// are the links to "/video/<id>"; their fields are read from the card that
// holds the link.
function readCards() {
  const text = (root, selector) => {
    const element = selector ? root.querySelector(selector) : root
    return element ? (element.textContent || '').replace(/\s+/g, ' ').trim() : ''
  }
  const count = (value) => {
    const match = /([\d.,]+)\s*([万wW])?/.exec(value || '')
    if (!match) return null
    const number = Number.parseFloat(match[1].replace(/,/g, ''))
    if (!Number.isFinite(number)) return null
    return Math.round(match[2] ? number * 10000 : number)
  }
  const seen = new Set()
  const cards = []
  for (const link of document.querySelectorAll('a[href*="/video/"]')) {
    const id = (/\/video\/([\w-]+)/.exec(link.getAttribute('href') || '') || [])[1]
    if (!id || seen.has(id)) continue
    seen.add(id)
    const card = link.closest('li, [data-e2e$="-card"], [data-e2e$="-item"]') || link
    const avatar = card.querySelector('[data-e2e="video-author"] img, img[data-e2e="author-avatar"]')
    const cover = [...card.querySelectorAll('img')].find((image) => image !== avatar)
    cards.push({
      id,
      url: new URL(link.getAttribute('href'), location.href).href,
      title: text(card, '[data-e2e="video-desc"]') || (cover && cover.getAttribute('alt')) || link.getAttribute('title') || '',
      author: text(card, '[data-e2e="video-author"]').replace(/^@/, ''),
      authorAvatar: avatar ? avatar.src : '',
      coverUrl: cover ? cover.src : '',
      durationText: text(card, '[data-e2e="video-duration"]'),
      publishTime: text(card, '[data-e2e="video-time"]'),
      likes: count(text(card, '[data-e2e="video-likes"]')),
      comments: count(text(card, '[data-e2e="video-comments"]')),
      collects: count(text(card, '[data-e2e="video-collects"]')),
    })
  }
  const wall = document.querySelector('[data-e2e="login-panel"], [id^="login-panel"], [id^="login-pannel"]')
  const check = document.querySelector('[data-e2e="captcha"], #captcha_container, #captcha-verify-image')
  return { cards, loginWall: !!wall, verification: !!check }
}

// Turns a card into a HotVideoItem; fields the page did not show are noted.
function toVideo(card, keyword, missing) {
  const note = (name, present) => {
    if (!present) missing.add(name)
    return present
  }
  note('title', !!card.title)
  note('author', !!card.author)
  note('likes', card.likes !== null)
  note('coverUrl', !!card.coverUrl)
  const hashtag = (/#([^#\s]+)/.exec(card.title) || [])[1]
  const title = card.title || `抖音视频 ${card.id}`
  const complete = !!card.title && !!card.author && card.likes !== null
  return {
    id: card.id,
    url: card.url,
    title,
    author: card.author || '未知作者',
    authorAvatar: card.authorAvatar,
    coverLabel: Array.from(title.replace(/#\S+/g, '').trim() || title).slice(0, 12).join(''),
    coverUrl: card.coverUrl,
    durationText: card.durationText,
    publishTime: card.publishTime,
    likes: card.likes ?? 0,
    comments: card.comments ?? 0,
    collects: card.collects ?? 0,
    topic: hashtag || keyword || '热门视频',
    summary: title,
    status: complete ? 'ok' : 'partial',
  }
}

async function collect(page, wanted) {
  const deadline = Date.now() + SCROLL_BUDGET_MS
  let state = await page.evaluate(readCards)
  let still = 0
  while (state.cards.length < wanted && !state.loginWall && !state.verification && Date.now() < deadline && still < STILL_ROUNDS) {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight))
    await page.waitForTimeout(SCROLL_PAUSE_MS)
    const next = await page.evaluate(readCards)
    still = next.cards.length > state.cards.length ? 0 : still + 1
    state = next
  }
  return state
}

async function main() {
  const options = parseArguments(process.argv.slice(2))
  if (!options.searchUrl) return emit(failure('缺少 --search-url 参数'), 2)
  if (!options.profile) return emit(failure('缺少 --browser-profile 参数'), 2)
  // The program passes the browser it found both as --edge and in the
  // environment; either will do.
  if (!options.browser) options.browser = (process.env.VORLANE_BROWSER || '').trim()
  if (!options.browser) return emit(failure('未找到可用的浏览器（Chromium / Chrome / Edge）'), 1)

  let chromium
  try {
    ;({ chromium } = require('playwright-core'))
  } catch (error) {
    return emit(failure(`未安装 playwright-core：${error.message}`), 1)
  }

  let context
  try {
    // Chromium keeps its sandbox: the page is a third-party site and the
    // profile holds the user's login. Only as root, where it cannot start
    // one, does it run without.
    const asRoot = typeof process.getuid === 'function' && process.getuid() === 0
    if (asRoot) log('running as root: the browser runs without its sandbox')
    context = await chromium.launchPersistentContext(options.profile, {
      executablePath: options.browser,
      chromiumSandbox: !asRoot,
      headless: options.headless,
      timeout: LAUNCH_TIMEOUT_MS,
      viewport: { width: 1280, height: 900 },
      args: [
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-breakpad',
        ...extraBrowserArguments(),
      ],
    })
  } catch (error) {
    return emit(failure(`浏览器启动失败：${error.message.split('\n')[0]}`), 1)
  }

  const keyword = keywordOf(options.searchUrl)
  let result
  let code = 0
  try {
    const page = context.pages()[0] || (await context.newPage())
    log('opening', options.searchUrl)
    try {
      await page.goto(options.searchUrl, { waitUntil: 'domcontentloaded', timeout: NAVIGATION_TIMEOUT_MS })
      await page.waitForSelector('a[href*="/video/"], [data-e2e="login-panel"], [id^="login-panel"], [data-e2e="captcha"]', {
        timeout: 8000,
      }).catch(() => {})
    } catch (error) {
      code = 1
      result = {
        ...failure(error.message.split('\n')[0]),
        pageStatus: 'load_failed',
        pageStatusText: '页面加载失败，请检查网络后重试',
      }
    }
    if (!result) {
      const state = await collect(page, options.offset + options.limit)
      const missing = new Set()
      const videos = state.cards.slice(options.offset, options.offset + options.limit).map((card) => toVideo(card, keyword, missing))
      const valid = state.cards.filter((card) => card.title && card.author && card.likes !== null).length
      result = {
        success: true,
        videos,
        total: videos.length,
        sourceMode: 'douyin_playwright',
        foundCount: state.cards.length,
        validCount: valid,
        missingFields: [...missing],
      }
      if (videos.length) {
        Object.assign(result, { pageStatus: 'ok', pageStatusText: `已抓取到 ${videos.length} 条视频` })
      } else if (state.loginWall) {
        Object.assign(result, {
          pageStatus: 'need_login', pageStatusText: '抖音要求登录后才能查看该页面，请先完成抖音登录', needUserAction: true,
        })
      } else if (state.verification) {
        Object.assign(result, {
          pageStatus: 'need_verify', pageStatusText: '抖音要求完成安全验证，请在浏览器中验证后重试', needUserAction: true,
        })
      } else {
        Object.assign(result, { pageStatus: 'empty', pageStatusText: '页面上没有找到视频' })
      }
    }
  } catch (error) {
    code = 1
    result = failure(error.message.split('\n')[0])
  } finally {
    await context.close().catch(() => {})
  }
  emit(result, code)
}

main().catch((error) => emit(failure(String(error && error.message ? error.message : error)), 1))
