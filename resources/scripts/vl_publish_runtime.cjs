#!/usr/bin/env node
// The publishing runtime: opens a platform's login page, or fills in and
// publishes a post, in the browser profile the program keeps for that
// platform. It drives Chromium (VORLANE_BROWSER, found by the program) through
// playwright-core and reports through exactly one JSON line on stdout.
//
//   node vl_publish_runtime.cjs --mode login --platform P --userDataDir DIR
//   node vl_publish_runtime.cjs --mode publish --platform P --userDataDir DIR
//        --videoPath F --coverPath F --title T --description D --tags JSON --autoPublish true|false
//
// Every option takes the item after it as its value, whatever it holds (a
// title may begin with "-"). Login mode prints {success, url} once the login
// page is shown and then lives until the window is closed; the program closes
// its end of stdout after that line, so nothing more is written there.
// Publish mode prints {success, status, message} and ends.
//
// Settings (environment): VORLANE_BROWSER_ARGS (a JSON array of extra browser
// arguments), VORLANE_PUBLISH_LOGIN_URL_<PLATFORM> and
// VORLANE_PUBLISH_UPLOAD_URL_<PLATFORM> (the platforms' pages, PLATFORM being
// DOUYIN, XIAOHONGSHU, KUAISHOU or CHANNELS), VORLANE_PUBLISH_CONFIRM_TIMEOUT_SECONDS
// (how long a filled-in post waits for the user's own confirmation, 900) and
// VORLANE_PUBLISH_STEP_TIMEOUT_SECONDS (how long one step, such as the video
// upload, may take, 600).
'use strict'

const fs = require('node:fs')
const path = require('node:path')

const PLATFORMS = {
  douyin: {
    label: '抖音',
    login: 'https://creator.douyin.com/',
    upload: 'https://creator.douyin.com/creator-micro/content/upload',
    published: /\/creator-micro\/content\/manage/,
  },
  xiaohongshu: {
    label: '小红书',
    login: 'https://creator.xiaohongshu.com/login',
    upload: 'https://creator.xiaohongshu.com/publish/publish?from=menu&target=video',
    published: /\/publish\/success|\/new\/note-manager/,
  },
  kuaishou: {
    label: '快手',
    login: 'https://cp.kuaishou.com/profile',
    upload: 'https://cp.kuaishou.com/article/publish/video',
    published: /\/article\/manage\/video/,
  },
  channels: {
    label: '视频号',
    login: 'https://channels.weixin.qq.com/login.html',
    upload: 'https://channels.weixin.qq.com/platform/post/create',
    published: /\/platform\/post\/list/,
  },
}
const ALIASES = { xhs: 'xiaohongshu', ks: 'kuaishou', wechat_channels: 'channels', shipinhao: 'channels' }
const OPTIONS = ['mode', 'platform', 'userDataDir', 'videoPath', 'coverPath', 'title', 'description', 'tags', 'autoPublish']

// The one result line. Later writes would meet a closed pipe in login mode,
// so its errors are ignored and nothing else is ever written to stdout.
let reported = false
process.stdout.on('error', () => {})
function report(result) {
  if (reported) return
  reported = true
  try {
    process.stdout.write(JSON.stringify(result) + '\n')
  } catch {
    // The program has stopped listening.
  }
}
function note(text) {
  try {
    process.stderr.write(`[vl_publish_runtime] ${text}\n`)
  } catch {
    // Nobody reads the error output any more.
  }
}

function parseArguments(argv) {
  const options = {}
  for (let index = 0; index < argv.length; index += 2) {
    const key = argv[index]
    if (!key.startsWith('--') || !OPTIONS.includes(key.slice(2))) throw new Error(`unknown option ${key}`)
    if (index + 1 >= argv.length) throw new Error(`option ${key} needs a value`)
    options[key.slice(2)] = argv[index + 1]
  }
  for (const required of ['mode', 'platform', 'userDataDir']) {
    if (!options[required]) throw new Error(`option --${required} is required`)
  }
  if (options.mode !== 'login' && options.mode !== 'publish') throw new Error(`unknown mode ${options.mode}`)
  return options
}

function setting(name, fallback) {
  const value = (process.env[name] || '').trim()
  return value || fallback
}

function seconds(name, fallback) {
  const value = Number(setting(name, ''))
  return Number.isFinite(value) && value > 0 ? value * 1000 : fallback * 1000
}

function platformOf(text) {
  const key = ALIASES[text] || text
  const entry = PLATFORMS[key]
  if (!entry) return null
  const upper = key.toUpperCase()
  return {
    key,
    label: entry.label,
    login: setting(`VORLANE_PUBLISH_LOGIN_URL_${upper}`, entry.login),
    upload: setting(`VORLANE_PUBLISH_UPLOAD_URL_${upper}`, entry.upload),
    published: entry.published,
  }
}

function browserArguments() {
  const text = setting('VORLANE_BROWSER_ARGS', '')
  if (!text) return []
  try {
    const list = JSON.parse(text)
    if (Array.isArray(list) && list.every((item) => typeof item === 'string')) return list
  } catch {
    // Reported below.
  }
  note('VORLANE_BROWSER_ARGS is not a JSON array of texts; it is ignored')
  return []
}

function firstLine(error) {
  return String((error && error.message) || error).split('\n')[0].trim()
}

// The open browser, closed through its own protocol when the runtime is asked
// to stop: a browser that is killed instead loses what it still holds in
// memory, a fresh login among it.
// Every close goes through one promise that settles once the browser process
// has ended, so the runtime never exits (and kills it) half-way.
let openContext = null
let closing = null
function closeBrowser() {
  if (!closing) closing = openContext ? openContext.close().catch(() => {}) : Promise.resolve()
  return closing
}
let stopping = false
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    if (stopping) return
    stopping = true
    const deadline = new Promise((resolve) => setTimeout(resolve, 8000))
    Promise.race([closeBrowser(), deadline]).then(() => process.exit(143))
  })
}

// Chromium removes its profile lock last on the way out; until then it may
// still be writing the profile (its cookie store among it). The runtime's end
// would kill it, so it waits for the lock to go, a while at most.
async function browserGone(userDataDir, timeout = 10000) {
  const lock = path.join(userDataDir, 'SingletonLock')
  const deadline = Date.now() + timeout
  while (Date.now() < deadline) {
    try {
      fs.lstatSync(lock)
    } catch {
      return
    }
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

async function openBrowser(userDataDir) {
  const executablePath = setting('VORLANE_BROWSER', '')
  if (!executablePath) throw new Error('Microsoft Edge was not found')
  const { chromium } = require('playwright-core')
  // Chromium keeps its sandbox: the pages are third-party sites and the
  // profile holds the user's logins. Only as root, where it cannot start
  // one, does it run without.
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0
  if (asRoot) note('running as root: the browser runs without its sandbox')
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    chromiumSandbox: !asRoot,
    headless: false,
    viewport: null,
    // The runtime's own handlers close the browser in order (above).
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    args: ['--no-first-run', '--no-default-browser-check', ...browserArguments()],
  })
  openContext = context
  const page = context.pages()[0] || (await context.newPage())
  return { context, page }
}

// Resolves when the user has closed the window (or the browser has ended).
function closed(context) {
  return new Promise((resolve) => {
    context.on('close', resolve)
    const watch = (page) => page.on('close', () => {
      if (context.pages().length === 0) closeBrowser()
    })
    context.pages().forEach(watch)
    context.on('page', watch)
  })
}

async function login(options, platform) {
  const { context, page } = await openBrowser(options.userDataDir)
  const ended = closed(context)
  try {
    await page.goto(platform.login, { waitUntil: 'domcontentloaded', timeout: 60000 })
  } catch (error) {
    note(`the login page did not load: ${firstLine(error)}`)
  }
  report({ success: true, url: page.url() })
  await ended
  await closeBrowser()
  await browserGone(options.userDataDir)
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function looksLikeLogin(url) {
  return /login|passport/i.test(new URL(url).pathname + new URL(url).hostname)
}

// The first element of the selectors that is there, waiting up to `timeout`.
async function firstOf(page, selectors, timeout, state = 'visible') {
  const deadline = Date.now() + timeout
  while (Date.now() < deadline) {
    for (const selector of selectors) {
      const found = page.locator(selector).first()
      if ((await found.count()) > 0 && (state === 'attached' || (await found.isVisible()))) return found
    }
    if (looksLikeLogin(page.url())) return null
    await sleep(250)
  }
  return null
}

async function isPublished(page, platform) {
  if (platform.published.test(new URL(page.url()).pathname)) return true
  return (await page.getByText('发布成功', { exact: false }).count()) > 0
}

async function waitForPublished(page, platform, context, timeout) {
  let open = true
  context.on('close', () => { open = false })
  const deadline = Date.now() + timeout
  while (open && Date.now() < deadline) {
    try {
      if (await isPublished(page, platform)) return 'published'
    } catch {
      // The page is navigating; look again.
    }
    await sleep(300)
  }
  return open ? 'timeout' : 'closed'
}

async function publish(options, platform) {
  const video = options.videoPath || ''
  if (!video || !fs.existsSync(video)) {
    report({ success: false, status: 'failed', message: `视频文件不存在：${video}` })
    return
  }
  let tags = []
  try {
    const parsed = JSON.parse(options.tags || '[]')
    if (Array.isArray(parsed)) tags = parsed.filter((tag) => typeof tag === 'string' && tag.trim()).map((tag) => tag.trim())
  } catch {
    note('--tags is not a JSON array; no tags are added')
  }
  const stepTimeout = seconds('VORLANE_PUBLISH_STEP_TIMEOUT_SECONDS', 600)
  const { context, page } = await openBrowser(options.userDataDir)
  try {
    await page.goto(platform.upload, { waitUntil: 'domcontentloaded', timeout: 60000 })
    const videoInput = await firstOf(page, ['input[type=file][accept*="video"]', 'input[type=file]'], 30000, 'attached')
    if (!videoInput) {
      const message = looksLikeLogin(page.url())
        ? `${platform.label}未登录或登录已失效，请先在账号管理中登录`
        : `未找到${platform.label}的视频上传入口`
      report({ success: false, status: 'failed', message })
      return
    }
    await videoInput.setInputFiles(video)

    // The post's fields appear once the platform has taken the video.
    const titleField = await firstOf(page, [
      'input[placeholder*="标题"]', 'textarea[placeholder*="标题"]', '[contenteditable="true"][data-placeholder*="标题"]',
    ], stepTimeout)
    if (titleField && options.title) await titleField.fill(options.title)
    const tagField = await firstOf(page, ['input[placeholder*="标签"]', 'input[placeholder*="话题"]'], 1000)
    const descriptionField = await firstOf(page, [
      '[contenteditable="true"][data-placeholder*="描述"]', '[contenteditable="true"][data-placeholder*="简介"]',
      'textarea[placeholder*="描述"]', 'textarea[placeholder*="简介"]', '[contenteditable="true"]',
    ], titleField ? 1000 : stepTimeout)
    const inlineTags = tagField ? '' : tags.map((tag) => ` #${tag}`).join('')
    const description = `${options.description || ''}${inlineTags}`.trim()
    if (descriptionField && description) await descriptionField.fill(description)
    if (tagField) {
      for (const tag of tags) {
        await tagField.fill(tag)
        await tagField.press('Enter')
      }
    }
    const cover = options.coverPath || ''
    if (cover && fs.existsSync(cover)) {
      const coverInput = await firstOf(page, ['input[type=file][accept*="image"]'], 5000, 'attached')
      if (coverInput) await coverInput.setInputFiles(cover)
      else note(`no cover input on the ${platform.key} page; the platform's own cover is kept`)
    }

    if (options.autoPublish !== 'false') {
      const button = await firstOf(page, ['button:text-is("发布")', 'button:has-text("发布")'], stepTimeout)
      if (!button) {
        report({ success: false, status: 'failed', message: `未找到${platform.label}的发布按钮` })
        return
      }
      await button.click()
      const outcome = await waitForPublished(page, platform, context, stepTimeout)
      if (outcome === 'published') report({ success: true, status: 'success', message: `${platform.label}发布成功` })
      else report({ success: false, status: 'failed', message: `未能确认${platform.label}发布结果` })
      return
    }
    // The user checks the filled-in post and publishes it in the window.
    const outcome = await waitForPublished(page, platform, context, seconds('VORLANE_PUBLISH_CONFIRM_TIMEOUT_SECONDS', 900))
    if (outcome === 'published') report({ success: true, status: 'success', message: `${platform.label}发布成功` })
    else report({ success: true, status: 'manual_pending', message: `已在${platform.label}填写发布信息，请在平台确认发布结果` })
  } catch (error) {
    report({ success: false, status: 'failed', message: `${platform.label}发布失败：${firstLine(error)}` })
  } finally {
    await closeBrowser()
    await browserGone(options.userDataDir)
  }
}

async function main() {
  let options
  try {
    options = parseArguments(process.argv.slice(2))
  } catch (error) {
    note(firstLine(error))
    process.exit(2)
  }
  const platform = platformOf(options.platform)
  if (!platform) {
    report({ success: false, status: 'failed', message: `Unsupported platform: ${options.platform}` })
    return
  }
  try {
    if (options.mode === 'login') await login(options, platform)
    else await publish(options, platform)
  } catch (error) {
    report({ success: false, status: 'failed', message: firstLine(error) })
  }
}

main().then(() => process.exit(0))
