#!/usr/bin/env node
// Runs the page's canvas-dependent tests (src/**/*.browser.ts) in Debian's
// Chromium, headless, against a Vite server on 127.0.0.1 that serves a test
// page built only for tests. Never downloads a browser: the Chromium on PATH
// (or $CHROMIUM) is driven through playwright-core.
//
//   node browser-tests/run.mjs [--filter <text>]
//   node browser-tests/run.mjs --bench <module path> [--param key=value ...]
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const webRoot = resolve(here, '..')
const repoRoot = resolve(webRoot, '..', '..')

function parseArguments(argv) {
  const options = { filter: '', bench: '', params: [], timeoutSeconds: 600 }
  for (let index = 0; index < argv.length; index++) {
    const argument = argv[index]
    if (argument === '--filter') options.filter = argv[++index] ?? ''
    else if (argument === '--bench') options.bench = argv[++index] ?? ''
    else if (argument === '--param') options.params.push(argv[++index] ?? '')
    else if (argument === '--timeout') options.timeoutSeconds = Number(argv[++index]) || options.timeoutSeconds
    else throw new Error(`unknown argument ${argument}`)
  }
  return options
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim()
    } catch {
      // Try the next name.
    }
  }
  return ''
}

async function main() {
  const options = parseArguments(process.argv.slice(2))
  const executablePath = findChromium()
  if (!executablePath) {
    console.error('chromium was not found on PATH (Debian package "chromium")')
    process.exit(1)
  }
  const { createServer } = await import('vite')
  const { chromium } = await import('playwright-core')
  const scratch = mkdtempSync(join(tmpdir(), 'vorlane-browser-tests-'))
  const server = await createServer({
    root: webRoot,
    configFile: join(webRoot, 'vite.config.ts'),
    cacheDir: join(scratch, 'vite-cache'),
    logLevel: 'error',
    clearScreen: false,
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null, fs: { allow: [repoRoot] } },
    // The few libraries the tests use are bundled up front, so nothing is discovered (and the page reloaded) mid-run.
    optimizeDeps: { noDiscovery: true, include: ['fabric', 'lodash-es', 'zod', 'pixi.js', 'pixi.js/unsafe-eval'] },
  })
  let context
  let failed = true
  try {
    await server.listen()
    const address = server.httpServer.address()
    const origin = `http://127.0.0.1:${address.port}`
    context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
      executablePath,
      headless: true,
      viewport: { width: 1280, height: 900 },
      deviceScaleFactor: 1,
      args: [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    })
    // Nothing but the test server on the loopback address is reachable.
    await context.route(/.*/, (route) => {
      const url = route.request().url()
      if (url.startsWith(origin) || url.startsWith('http://127.0.0.1') || /^(data|blob):/.test(url)) return route.continue()
      return route.abort('addressunreachable')
    })
    const page = context.pages()[0] ?? (await context.newPage())
    page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) console.log(`[page error] ${message.text()}`)
    })
    page.on('pageerror', (error) => console.log(`[page error] ${error.message}`))
    const query = new URLSearchParams()
    if (options.filter) query.set('filter', options.filter)
    if (options.bench) query.set('bench', `/@fs${resolve(process.cwd(), options.bench)}`)
    for (const parameter of options.params) {
      const [key, ...rest] = parameter.split('=')
      if (key) query.set(key, rest.join('='))
    }
    await page.goto(`${origin}/browser-tests/index.html?${query}`)
    await page.waitForFunction(() => window.__browserTests?.done === true, undefined, { timeout: options.timeoutSeconds * 1000, polling: 200 })
    const state = await page.evaluate(() => window.__browserTests)
    if (state.error) {
      console.error(state.error)
    } else if (options.bench) {
      console.log(state.report)
      failed = false
    } else {
      for (const outcome of state.outcomes) {
        console.log(`${outcome.ok ? 'ok  ' : 'FAIL'} ${outcome.name} (${Math.round(outcome.ms)} ms)`)
        if (!outcome.ok) console.log(`     ${outcome.error.split('\n').join('\n     ')}`)
      }
      const failures = state.outcomes.filter((outcome) => !outcome.ok).length
      console.log(`${state.outcomes.length - failures} passed, ${failures} failed`)
      failed = failures > 0 || state.outcomes.length === 0
    }
  } finally {
    await context?.close().catch(() => undefined)
    await server.close().catch(() => undefined)
    rmSync(scratch, { recursive: true, force: true })
  }
  process.exit(failed ? 1 : 0)
}

main().catch((error) => {
  console.error(error)
  process.exit(1)
})
