// The small test vocabulary of the canvas-dependent tests that run in a real
// browser page: named cases, a per-case time limit and plain assertions.
import { isEqual } from 'lodash-es'

export interface BrowserCase {
  name: string
  run: () => Promise<void> | void
  timeoutMs: number
}

export const registeredCases: BrowserCase[] = []
let prefix = ''

export function describe(name: string, body: () => void) {
  const outer = prefix
  prefix = outer ? `${outer} > ${name}` : name
  try {
    body()
  } finally {
    prefix = outer
  }
}

export function test(name: string, run: BrowserCase['run'], timeoutMs = 30_000) {
  registeredCases.push({ name: prefix ? `${prefix} > ${name}` : name, run, timeoutMs })
}

function show(value: unknown): string {
  try {
    const text = JSON.stringify(value)
    return text && text.length > 300 ? `${text.slice(0, 300)}…` : String(text)
  } catch {
    return String(value)
  }
}

export class AssertionError extends Error {}

export const check = {
  ok(value: unknown, message = 'expected a true value') {
    if (!value) throw new AssertionError(message)
  },
  equal(actual: unknown, expected: unknown, message = '') {
    if (!isEqual(actual, expected)) throw new AssertionError(`${message ? `${message}: ` : ''}expected ${show(expected)}, got ${show(actual)}`)
  },
  close(actual: number, expected: number, tolerance = 1e-6, message = '') {
    if (!(Math.abs(actual - expected) <= tolerance)) throw new AssertionError(`${message ? `${message}: ` : ''}expected ${expected} ± ${tolerance}, got ${actual}`)
  },
  async rejects(promise: Promise<unknown>, text: string) {
    try {
      await promise
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error)
      if (!message.includes(text)) throw new AssertionError(`expected a rejection with ${show(text)}, got ${show(message)}`)
      return
    }
    throw new AssertionError(`expected a rejection with ${show(text)}`)
  },
}
