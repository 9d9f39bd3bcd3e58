// Runs every *.browser.ts module of the page sources in this page, one case
// after another, and leaves the outcome where the driving script reads it.
// With ?bench=<module address> it runs that module's benchmark instead.
import { registeredCases } from './browserTest'

interface Outcome {
  name: string
  ok: boolean
  ms: number
  error?: string
}

declare global {
  interface Window {
    __browserTests?: { done: boolean; outcomes: Outcome[]; report?: string; error?: string }
  }
}

function withTimeout<T>(work: Promise<T>, ms: number, name: string): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} took longer than ${ms} ms`)), ms)
    work.then(
      (value) => {
        clearTimeout(timer)
        resolve(value)
      },
      (error) => {
        clearTimeout(timer)
        reject(error)
      },
    )
  })
}

async function runCases(filter: string) {
  const modules = import.meta.glob('../src/**/*.browser.ts')
  for (const path of Object.keys(modules).sort()) await modules[path]()
  const state = window.__browserTests!
  for (const entry of registeredCases) {
    if (filter && !entry.name.includes(filter)) continue
    const started = performance.now()
    try {
      await withTimeout(Promise.resolve().then(entry.run), entry.timeoutMs, entry.name)
      state.outcomes.push({ name: entry.name, ok: true, ms: performance.now() - started })
    } catch (error) {
      const message = error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)
      state.outcomes.push({ name: entry.name, ok: false, ms: performance.now() - started, error: message })
    }
  }
}

async function main() {
  window.__browserTests = { done: false, outcomes: [] }
  const parameters = new URLSearchParams(location.search)
  try {
    const bench = parameters.get('bench')
    if (bench) {
      const module = (await import(/* @vite-ignore */ bench)) as { run(parameters: URLSearchParams): Promise<string> }
      window.__browserTests.report = await module.run(parameters)
    } else {
      await runCases(parameters.get('filter') ?? '')
    }
  } catch (error) {
    window.__browserTests.error = error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error)
  }
  window.__browserTests.done = true
}

void main()
