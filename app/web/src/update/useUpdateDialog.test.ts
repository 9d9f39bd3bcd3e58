import { beforeEach, describe, expect, it, vi } from 'vitest'

const bridge = vi.hoisted(() => {
  const handlers = new Map<string, (message: { payload: unknown }) => void>()
  return {
    handlers,
    invoke: vi.fn(),
    listen: vi.fn(async (event: string, handler: (message: { payload: unknown }) => void) => {
      handlers.set(event, handler)
      return () => handlers.delete(event)
    }),
  }
})
vi.mock('@/bridge', () => bridge)

import { failureCause, failureSummary, formatPackageSize, useUpdateDialog } from './useUpdateDialog'
import { SKIPPED_UPDATES_KEY } from './updateClient'

type Replies = Record<string, (args?: Record<string, unknown>) => unknown>

function answer(replies: Replies) {
  bridge.invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const reply = replies[cmd]
    if (!reply) throw `unexpected ${cmd}`
    return reply(args)
  })
}

beforeEach(() => {
  localStorage.clear()
  bridge.invoke.mockReset()
  bridge.handlers.clear()
})

describe('formatPackageSize', () => {
  it.each([
    [1_000, '1 KB'],
    [1_572_864, '1.5 MB'],
    [1_048_575, '1024 KB'],
    [1_073_741_824, '1.00 GB'],
    [3_221_225_472 + 10_737_418, '3.01 GB'],
  ])('%d bytes -> %s', (size, text) => expect(formatPackageSize(size)).toBe(text))
})

describe('update dialog', () => {
  const two = [
    { name: 'scripts', version: '2', size: 10 },
    { name: 'font-001', version: '1', size: 20 },
  ]

  it('checks, follows progress, and removes a package row after its install', async () => {
    answer({
      'plugin:app|version': () => '5.0.17',
      check_app_update: () => ({ available: true, version: '5.0.18', notes: 'n', date: null }),
      check_resource_updates: () => ({ success: true, updates: two, manifest_url: 'u' }),
      download_resource: () => ({ success: true }),
    })
    const dialog = useUpdateDialog({ isAuto: false, onClose: () => {} })
    expect(dialog.checking.value).toBe(true)
    await dialog.start()
    expect(dialog.checking.value).toBe(false)
    expect(dialog.currentVersion.value).toBe('5.0.17')
    expect(dialog.appUpdate.value.version).toBe('5.0.18')
    expect(bridge.invoke).toHaveBeenCalledWith('check_resource_updates', { manifestUrl: undefined })

    bridge.handlers.get('resource-update:progress')!({ payload: { name: 'scripts', status: 'downloading', downloaded: 5, total: 10, percent: 50 } })
    bridge.handlers.get('app-update:progress')!({ payload: { downloaded: 1, total: 4, percent: 25 } })
    bridge.handlers.get('app-update:progress')!({ payload: { status: 'installing' } })
    expect(dialog.resourcePercent.value.scripts).toBe(50)
    expect(dialog.appPercent.value).toBe(25)

    await dialog.installResource(dialog.resourceUpdates.value[0])
    expect(bridge.invoke).toHaveBeenCalledWith('download_resource', { name: 'scripts', version: '2', manifestUrl: undefined })
    expect(dialog.resourceUpdates.value.map((item) => item.name)).toEqual(['font-001'])
    expect(dialog.resourcePercent.value.scripts).toBe(100)
    expect(dialog.resourceBusy.value.scripts).toBe(false)
    expect(dialog.currentResource.value).toBe('')

    dialog.stop()
    expect(bridge.handlers.size).toBe(0)
  })

  it('installs all in order, stops at the first failure, and rechecks after success', async () => {
    const installed: string[] = []
    let failOn = 'font-001'
    answer({
      'plugin:app|version': () => {
        throw 'no shell'
      },
      check_app_update: () => ({ available: false }),
      check_resource_updates: () => ({ success: true, updates: installed.length === 2 ? [] : two }),
      download_resource: (args) => {
        if (args!.name === failOn) throw 'Download font-001 returned status 404 Not Found'
        installed.push(String(args!.name))
        return { success: true }
      },
    })
    const dialog = useUpdateDialog({ isAuto: false, onClose: () => {} })
    await dialog.start()
    expect(dialog.currentVersion.value).toBe('')

    await dialog.installAll()
    expect(installed).toEqual(['scripts'])
    expect(dialog.error.value).toBe('Download font-001 returned status 404 Not Found')
    expect(dialog.errorSummary.value).toBe('资源包 font-001 更新失败，请稍后重试')
    expect(dialog.installingAll.value).toBe(false)
    expect(dialog.resourceBusy.value).toEqual({})

    failOn = ''
    installed.length = 0
    await dialog.installAll()
    expect(installed).toEqual(['scripts', 'font-001'])
    expect(dialog.error.value).toBe('')
    expect(dialog.resourceUpdates.value).toEqual([])
  })

  it('shows a check failure as the error and skips everything listed', async () => {
    let fail = true
    answer({
      'plugin:app|version': () => '5.0.17',
      check_app_update: () => ({ available: true, version: '5.0.18', notes: '', date: null }),
      check_resource_updates: () => {
        if (fail) throw 'Resource manifest returned status 500 Internal Server Error'
        return { success: true, updates: two }
      },
    })
    const close = vi.fn()
    const dialog = useUpdateDialog({ isAuto: true, onClose: close })
    await dialog.start()
    expect(dialog.error.value).toBe('Resource manifest returned status 500 Internal Server Error')
    expect(dialog.errorSummary.value).toBe('检查更新失败，暂时无法获取资源包信息，请稍后重试')
    // The application check still answered.
    expect(dialog.appUpdate.value).toMatchObject({ available: true, version: '5.0.18' })
    fail = false
    await dialog.runCheck()
    expect(dialog.error.value).toBe('')
    expect(dialog.errorSummary.value).toBe('')
    await dialog.skip()
    expect(close).toHaveBeenCalled()
    expect(JSON.parse(localStorage.getItem(SKIPPED_UPDATES_KEY)!)).toEqual([
      { type: 'app', name: 'app', version: '5.0.18' },
      { type: 'resource', name: 'scripts', version: '2' },
      { type: 'resource', name: 'font-001', version: '1' },
    ])
  })
})

describe('failure lines', () => {
  it.each([
    [{ kind: 'check' } as const, '检查更新失败，暂时无法获取资源包信息，请稍后重试'],
    [{ kind: 'app' } as const, '主程序更新失败，请稍后重试'],
    [{ kind: 'resource', name: 'scripts' } as const, '资源包 scripts 更新失败，请稍后重试'],
  ])('%o reads %s', (failure, line) => {
    expect(failureSummary(failure)).toBe(line)
  })
})

describe('failure causes', () => {
  it.each([
    ['Check update failed: error sending request: connection refused (os error 111)', '无法连接更新服务器，请检查网络'],
    ['Check update failed: HTTP 503 from the update server', '更新服务器返回错误（HTTP 503）'],
    ['manifest rejected: no update public key is configured', '更新包的签名无法校验（未配置或不匹配更新公钥）'],
    ['Download & install failed: Permission denied', '无法写入安装目录（磁盘已满或没有写入权限）'],
    ['something odd', ''],
  ])('%s reads %s', (text, cause) => expect(failureCause(text)).toBe(cause))
})
