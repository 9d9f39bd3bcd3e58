#!/usr/bin/env node
// Finds the media behind a shared video link: opens the link in a hidden
// browser (on the user's platform profile when one is given, so that the
// user's login applies), follows the share link's redirects to the video's
// page and collects the addresses of the video and audio the page plays.
//
//   node video_page_resolver.cjs --url URL --browser-profile DIR
//        [--headless 1] [--edge BROWSER] [--wait-ms N]
//
// Prints one result object as compact JSON on a line of its own (log lines
// go to stderr):
//   {success, pageUrl, title, videos: [{url, contentType, size}], audios: [...],
//    userAgent, cookies: {<media url>: "name=value; ..."}, pageStatus, error}
// pageStatus is "ok" (media found), "need_login", "need_verify", "no_media"
// or "load_failed". A browser that cannot start exits 3 (launchFailed true),
// so the caller may try again on a fresh profile; other failures exit 1.
'use strict'

const NAVIGATION_TIMEOUT_MS = 30000
const LAUNCH_TIMEOUT_MS = 30000
const DEFAULT_WAIT_MS = 15000
const POLL_MS = 250

function parseArguments(argv) {
  const options = { url: '', profile: '', headless: true, browser: '', waitMs: DEFAULT_WAIT_MS }
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1]
    switch (argv[i]) {
      case '--url': options.url = value ?? ''; i++; break
      case '--browser-profile': options.profile = value ?? ''; i++; break
      case '--headless': options.headless = value !== '0'; i++; break
      case '--edge': options.browser = value ?? ''; i++; break
      case '--wait-ms': options.waitMs = Math.max(1000, Number.parseInt(value, 10) || DEFAULT_WAIT_MS); i++; break
      default: break
    }
  }
  return options
}

function log(...parts) {
  process.stderr.write(`[video-page] ${parts.join(' ')}\n`)
}

function emit(result, code) {
  process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(code))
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

// Only web addresses are ever handed on: a page may point its player at
// anything (blob:, data:, file:), and none of that can be downloaded.
function webAddress(text, base) {
  if (typeof text !== 'string' || !text.trim()) return ''
  try {
    const url = new URL(text.trim(), base)
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : ''
  } catch {
    return ''
  }
}

function mediaKind(contentType, url) {
  const type = (contentType || '').toLowerCase()
  if (type.startsWith('video/') || type === 'application/vnd.apple.mpegurl') return 'video'
  if (type.startsWith('audio/')) return 'audio'
  const path = (() => {
    try {
      return new URL(url).pathname.toLowerCase()
    } catch {
      return ''
    }
  })()
  if (/\.(mp4|mov|webm|mkv|flv|m4v)$/.test(path)) return 'video'
  if (/\.(m4a|mp3|aac|wav|ogg|opus)$/.test(path)) return 'audio'
  return ''
}

function sizeOf(headers) {
  const range = /\/(\d+)\s*$/.exec(headers['content-range'] || '')
  if (range) return Number(range[1])
  const length = Number.parseInt(headers['content-length'] || '', 10)
  return Number.isFinite(length) && length > 0 ? length : null
}

// Runs inside the page: what the page shows of its video. The media
// elements' addresses, the addresses in the page's embedded data (share pages
// carry their play addresses as JSON: play_addr / playAddr / play_api url
// lists, audio streams under bit_rate_audio), the title, and whether the page
// asks for a login or a check.
function readPage() {
  const videos = []
  const audios = []
  const add = (list, value) => {
    if (typeof value === 'string' && value.trim() && !list.includes(value.trim())) list.push(value.trim())
  }
  for (const element of document.querySelectorAll('video, video source')) {
    add(videos, element.currentSrc || '')
    add(videos, element.getAttribute('src') || '')
  }
  for (const element of document.querySelectorAll('audio, audio source')) {
    add(audios, element.currentSrc || '')
    add(audios, element.getAttribute('src') || '')
  }
  const meta = (name) => {
    const element = document.querySelector(`meta[property="${name}"], meta[name="${name}"]`)
    return element ? element.getAttribute('content') || '' : ''
  }
  add(videos, meta('og:video') || meta('og:video:url'))

  let description = ''
  const urlsOf = (value) => {
    if (typeof value === 'string') return [value]
    if (Array.isArray(value)) return value.flatMap(urlsOf)
    if (value && typeof value === 'object') {
      return ['url_list', 'urlList', 'src', 'url', 'main_url', 'mainUrl', 'backup_url']
        .filter((key) => key in value).flatMap((key) => urlsOf(value[key]))
    }
    return []
  }
  const walk = (value, depth, audioBranch) => {
    if (depth > 24 || !value || typeof value !== 'object') return
    if (Array.isArray(value)) {
      for (const item of value) walk(item, depth + 1, audioBranch)
      return
    }
    for (const [key, item] of Object.entries(value)) {
      const name = key.toLowerCase()
      if (!description && (name === 'desc' || name === 'description') && typeof item === 'string' && item.trim()) description = item.trim()
      if (name === 'bit_rate_audio' || name === 'bitrateaudio' || name === 'audio_list') {
        walk(item, depth + 1, true)
        continue
      }
      if (['play_addr', 'playaddr', 'play_api', 'playapi', 'play_addr_h264', 'download_addr', 'video_url', 'videourl'].includes(name)) {
        for (const url of urlsOf(item)) add(audioBranch ? audios : videos, url)
        continue
      }
      if (audioBranch && (name === 'audio_meta' || name === 'url_list')) {
        for (const url of urlsOf(item)) add(audios, url)
        continue
      }
      walk(item, depth + 1, audioBranch)
    }
  }
  const parse = (text) => {
    try {
      return JSON.parse(text)
    } catch {
      return null
    }
  }
  for (const script of document.querySelectorAll('script')) {
    let text = (script.textContent || '').trim()
    if (!text) continue
    const type = (script.getAttribute('type') || '').toLowerCase()
    let data = null
    if (type.includes('json')) {
      data = parse(text)
      if (!data && /^%7B/i.test(text)) {
        try {
          data = parse(decodeURIComponent(text))
        } catch {
          data = null
        }
      }
    } else {
      // window._ROUTER_DATA = {...}; and the like.
      const assignment = /^(?:window\.)?[\w$.]+\s*=\s*(\{[\s\S]*\})\s*;?\s*$/.exec(text)
      if (assignment) data = parse(assignment[1])
    }
    if (data) walk(data, 0, false)
  }
  const wall = document.querySelector('[data-e2e="login-panel"], [id^="login-panel"], [id^="login-pannel"]')
  const check = document.querySelector('[data-e2e="captcha"], #captcha_container, #captcha-verify-image')
  return {
    videos,
    audios,
    title: meta('og:title') || description || document.title || '',
    loginWall: !!wall,
    verification: !!check,
  }
}

async function main() {
  const options = parseArguments(process.argv.slice(2))
  const failure = (error, extra = {}) => ({ success: false, videos: [], audios: [], error, ...extra })
  if (!webAddress(options.url)) return emit(failure('不是可打开的视频链接'), 2)
  if (!options.profile) return emit(failure('缺少 --browser-profile 参数'), 2)
  if (!options.browser) options.browser = (process.env.VORLANE_BROWSER || '').trim()
  if (!options.browser) return emit(failure('未找到可用的浏览器（Chromium / Chrome / Edge）', { launchFailed: true }), 3)

  let chromium
  try {
    ;({ chromium } = require('playwright-core'))
  } catch (error) {
    return emit(failure(`未安装 playwright-core：${error.message}`, { launchFailed: true }), 3)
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
        '--disable-component-update', '--disable-sync', '--disable-breakpad', '--mute-audio',
        '--autoplay-policy=no-user-gesture-required',
        ...extraBrowserArguments(),
      ],
    })
  } catch (error) {
    return emit(failure(`浏览器启动失败：${error.message.split('\n')[0]}`, { launchFailed: true }), 3)
  }

  // Media the page fetches, as the network saw it: the surest address, with
  // its type and size.
  const seen = new Map()
  const note = (url, contentType, size, hint = '') => {
    const address = webAddress(url)
    if (!address) return
    const kind = mediaKind(contentType, address) || hint
    if (!kind) return
    const known = seen.get(address)
    if (known) {
      // The response's type beats the guess made from the request.
      if (contentType && mediaKind(contentType, address)) known.kind = mediaKind(contentType, address)
      known.contentType = known.contentType || contentType || ''
      known.size = known.size ?? size ?? null
      return
    }
    seen.set(address, { url: address, kind, contentType: contentType || '', size: size ?? null })
  }
  context.on('response', (response) => {
    try {
      const headers = response.headers()
      note(response.url(), headers['content-type'] || '', sizeOf(headers))
    } catch {
      // A response of a closed page.
    }
  })
  context.on('request', (request) => {
    // A media element's request: a video unless its address says otherwise.
    if (request.resourceType() === 'media') note(request.url(), '', null, 'video')
  })

  let result
  let code = 0
  try {
    const page = context.pages()[0] || (await context.newPage())
    log('opening', new URL(options.url).host)
    let state = { videos: [], audios: [], title: '', loginWall: false, verification: false }
    try {
      const response = await page.goto(options.url, { waitUntil: 'domcontentloaded', timeout: NAVIGATION_TIMEOUT_MS })
      if (response) note(response.url(), response.headers()['content-type'] || '', sizeOf(response.headers()))
    } catch (error) {
      // A link that is itself a video ends its navigation as a download.
      if (!seen.size) {
        code = 1
        result = failure(`页面加载失败：${error.message.split('\n')[0]}`, { pageStatus: 'load_failed' })
      }
    }
    if (!result) {
      const deadline = Date.now() + options.waitMs
      while (true) {
        state = await page.evaluate(readPage).catch(() => state)
        const found = [...seen.values()].some((item) => item.kind === 'video') || state.videos.some((url) => webAddress(url, page.url()))
        if (found || state.loginWall || state.verification || Date.now() >= deadline) break
        await page.waitForTimeout(POLL_MS)
      }
      const pageUrl = page.url()
      const list = (kind, fromPage) => {
        const items = []
        const push = (item) => {
          if (item.url && !items.some((known) => known.url === item.url)) items.push(item)
        }
        // What the network fetched first, then what the page names.
        for (const item of seen.values()) if (item.kind === kind) push({ url: item.url, contentType: item.contentType, size: item.size })
        for (const url of fromPage) push({ url: webAddress(url, pageUrl), contentType: '', size: null })
        return items
      }
      const videos = list('video', state.videos)
      const audios = list('audio', state.audios)
      const cookies = {}
      for (const item of [...videos, ...audios]) {
        const jar = await context.cookies([item.url]).catch(() => [])
        if (jar.length) cookies[item.url] = jar.map((cookie) => `${cookie.name}=${cookie.value}`).join('; ')
      }
      const userAgent = await page.evaluate(() => navigator.userAgent).catch(() => '')
      let pageStatus = 'ok'
      if (!videos.length && !audios.length) pageStatus = state.loginWall ? 'need_login' : state.verification ? 'need_verify' : 'no_media'
      result = {
        success: pageStatus === 'ok', pageUrl, title: state.title, videos, audios, userAgent, cookies, pageStatus,
      }
      if (!result.success) {
        result.error = {
          need_login: '页面要求登录后才能观看，请先完成抖音登录',
          need_verify: '页面要求完成安全验证，请在浏览器中验证后重试',
          no_media: '页面上没有找到可下载的视频',
        }[pageStatus]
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

main().catch((error) => emit({ success: false, videos: [], audios: [], error: String(error && error.message ? error.message : error) }, 1))
