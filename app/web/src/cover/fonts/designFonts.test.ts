import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/fonts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/fonts')>()),
  ensureFontFaces: vi.fn(async () => undefined),
}))

import { FONT_LOAD_LIMIT_MS, loadDesignFonts } from './designFonts'

describe('design fonts', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it('a font whose file never answers does not hold the design back', async () => {
    vi.useFakeTimers()
    const never = new Promise<never>(() => undefined)
    Object.defineProperty(document, 'fonts', { configurable: true, value: { load: vi.fn(() => never), ready: never } })
    let done = false
    const loading = loadDesignFonts({ objects: [{ type: 'Textbox', fontFamily: 'Inter Variable' }] }, { weights: [400, 700] }).then(() => {
      done = true
    })
    await vi.advanceTimersByTimeAsync(FONT_LOAD_LIMIT_MS - 1)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(FONT_LOAD_LIMIT_MS + 1)
    await loading
    expect(done).toBe(true)
  })
})
