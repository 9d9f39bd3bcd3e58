import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(),
}))
vi.mock('@/bridge', () => bridge)

import {
  SKIPPED_UPDATES_KEY,
  checkAppUpdate,
  downloadResource,
  filterSkippedUpdates,
  getSkippedUpdates,
  isUpdateSkipped,
  scheduleAutoUpdateCheck,
  skipUpdate,
} from './updateClient'

beforeEach(() => {
  localStorage.clear()
  bridge.invoke.mockReset()
})

describe('update commands', () => {
  it('treats a failed application check as nothing available', async () => {
    bridge.invoke.mockRejectedValueOnce('Updater not initialized: no key')
    expect(await checkAppUpdate()).toEqual({ available: false })
    expect(bridge.invoke).toHaveBeenCalledWith('check_app_update')
  })

  it('passes the package arguments by their camelCase keys', async () => {
    bridge.invoke.mockResolvedValueOnce({ success: true })
    await downloadResource('font-001', '1', 'http://127.0.0.1/m.json')
    expect(bridge.invoke).toHaveBeenCalledWith('download_resource', { name: 'font-001', version: '1', manifestUrl: 'http://127.0.0.1/m.json' })
  })
})

describe('skipped updates', () => {
  it('reads broken storage as empty and replaces it on the next skip', async () => {
    for (const stored of ['not json', '{"a":1}', '42']) {
      localStorage.setItem(SKIPPED_UPDATES_KEY, stored)
      expect(await getSkippedUpdates()).toEqual([])
    }
    await skipUpdate({ type: 'app', name: 'app', version: '5.0.18' })
    await skipUpdate({ type: 'resource', name: 'scripts', version: '2' })
    await skipUpdate({ type: 'app', name: 'app', version: '5.0.18' })
    expect(JSON.parse(localStorage.getItem(SKIPPED_UPDATES_KEY)!)).toEqual([
      { type: 'resource', name: 'scripts', version: '2' },
      { type: 'app', name: 'app', version: '5.0.18' },
    ])
    expect(await isUpdateSkipped({ type: 'resource', name: 'scripts', version: '2' })).toBe(true)
    expect(await isUpdateSkipped({ type: 'resource', name: 'scripts', version: '3' })).toBe(false)
  })

  it('filters skipped application and package versions only', async () => {
    await skipUpdate({ type: 'app', name: 'app', version: '5.0.18' })
    await skipUpdate({ type: 'resource', name: 'scripts', version: '2' })
    const updates = [
      { name: 'scripts', version: '2', size: 1 },
      { name: 'scripts', version: '3', size: 1 },
      { name: 'font-001', version: '2', size: 1 },
    ]
    const skipped = await filterSkippedUpdates({ available: true, version: '5.0.18', notes: '' }, updates)
    expect(skipped.appUpdate).toEqual({ available: false })
    expect(skipped.resourceUpdates.map((item) => `${item.name}@${item.version}`)).toEqual(['scripts@3', 'font-001@2'])
    const newer = await filterSkippedUpdates({ available: true, version: '5.0.19' }, [])
    expect(newer.appUpdate).toEqual({ available: true, version: '5.0.19' })
  })
})

describe('automatic check', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('opens the dialog ten seconds after start unless the version was skipped', async () => {
    const open = vi.fn()
    bridge.invoke.mockResolvedValue({ available: true, version: '5.0.18', notes: '', date: null })
    scheduleAutoUpdateCheck(open)
    await vi.advanceTimersByTimeAsync(9_999)
    expect(bridge.invoke).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(open).toHaveBeenCalledWith(true)
    expect(bridge.invoke).toHaveBeenCalledTimes(1)

    open.mockClear()
    await skipUpdate({ type: 'app', name: 'app', version: '5.0.18' })
    scheduleAutoUpdateCheck(open)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(open).not.toHaveBeenCalled()

    bridge.invoke.mockRejectedValue('offline')
    scheduleAutoUpdateCheck(open)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(open).not.toHaveBeenCalled()
  })
})
