import { describe, expect, it, vi, beforeEach } from 'vitest'
import { createApp, nextTick } from 'vue'
import ElementPlus from 'element-plus'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  handlers: new Map<string, (message: { payload: unknown }) => void>(),
}))
vi.mock('@/bridge', () => ({
  invoke: bridge.invoke,
  listen: vi.fn(async (event: string, handler: (message: { payload: unknown }) => void) => {
    bridge.handlers.set(event, handler)
    return () => bridge.handlers.delete(event)
  }),
}))

import { useMediaStorage, errorText, pickFolderWithShell, type MediaStorageRootInfo } from './useMediaStorage'
import { fallbackNoticeText, installMediaStorageFallbackNotice } from './fallbackNotice'
import MediaStorageSection from './MediaStorageSection.vue'
import { until } from '@/testing/until'

const defaultInfo: MediaStorageRootInfo = { success: true, root: '/home/u/.local/share/app', defaultRoot: '/home/u/.local/share/app', isCustom: false }
const customInfo: MediaStorageRootInfo = { success: true, root: '/media/u/disk', defaultRoot: '/home/u/.local/share/app', isCustom: true }

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

function setup(handler: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>, picked: string | null = '/media/u/disk') {
  const calls: Array<[string, Record<string, unknown> | undefined]> = []
  const notices: Array<[string, string]> = []
  const storage = useMediaStorage({
    invoke: (async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args])
      return handler(cmd, args)
    }) as never,
    pickFolder: async () => picked,
    notify: (kind, message) => notices.push([kind, message]),
  })
  return { storage, calls, notices }
}

beforeEach(() => {
  bridge.invoke.mockReset()
  bridge.handlers.clear()
})

describe('media storage section logic', () => {
  it('shows the current root and leaves the fields empty when it cannot be read', async () => {
    const ok = setup(async () => customInfo)
    await ok.storage.load()
    expect([ok.storage.root.value, ok.storage.isCustom.value]).toEqual(['/media/u/disk', true])

    const failing = setup(async () => {
      throw 'boom'
    })
    await failing.storage.load()
    expect([failing.storage.root.value, failing.storage.defaultRoot.value, failing.storage.isCustom.value]).toEqual(['', '', false])
    expect(failing.notices).toEqual([])
  })

  it('a stale reply never overwrites a newer one', async () => {
    const slow = deferred<MediaStorageRootInfo>()
    const replies = [slow.promise, Promise.resolve(customInfo)]
    const { storage } = setup(async () => replies.shift())
    const first = storage.load()
    await storage.load()
    slow.resolve(defaultInfo)
    await first
    expect(storage.root.value).toBe('/media/u/disk')
  })

  it('choosing a folder sets it, with a busy state during the call', async () => {
    const pending = deferred<MediaStorageRootInfo>()
    const { storage, calls, notices } = setup(async (cmd) => (cmd === 'set_media_storage_root' ? pending.promise : defaultInfo))
    const choosing = storage.chooseFolder()
    await until(() => storage.busy.value)
    await storage.chooseFolder() // a second click while busy does nothing
    pending.resolve(customInfo)
    await choosing
    expect(calls).toEqual([['set_media_storage_root', { root: '/media/u/disk' }]])
    expect(storage.busy.value).toBe(false)
    expect(storage.isCustom.value).toBe(true)
    expect(notices).toEqual([['success', '存储位置已更新，之后生成的文件会保存到新目录']])
  })

  it('a cancelled picker calls nothing; a refusal shows the back end text unchanged', async () => {
    const cancelled = setup(async () => customInfo, null)
    await cancelled.storage.chooseFolder()
    expect(cancelled.calls).toEqual([])

    const refused = setup(async () => {
      throw '请选择完整的绝对路径，例如 D:\\vorlaneai-media'
    }, 'media')
    await refused.storage.chooseFolder()
    expect(refused.notices).toEqual([['error', '请选择完整的绝对路径，例如 D:\\vorlaneai-media']])
    expect(refused.storage.busy.value).toBe(false)
  })

  it('resets only a custom root', async () => {
    const { storage, calls, notices } = setup(async (cmd) => (cmd === 'get_media_storage_root' ? customInfo : defaultInfo))
    await storage.resetToDefault()
    expect(calls).toEqual([])
    await storage.load()
    await storage.resetToDefault()
    expect(calls.at(-1)).toEqual(['set_media_storage_root', { root: '' }])
    expect(storage.isCustom.value).toBe(false)
    expect(notices).toEqual([['success', '已恢复默认存储位置']])
  })

  it('reports a failure to open the folder', async () => {
    const { storage, notices } = setup(async () => {
      throw new Error('Failed to open folder: no opener')
    })
    await storage.openFolder()
    expect(notices).toEqual([['error', 'Failed to open folder: no opener']])
  })

  it('asks the shell for one folder', async () => {
    bridge.invoke.mockResolvedValueOnce(['/a', '/b']).mockResolvedValueOnce(null).mockResolvedValueOnce('/c')
    expect(await pickFolderWithShell('选择素材存储位置')).toBe('/a')
    expect(await pickFolderWithShell('t')).toBeNull()
    expect(await pickFolderWithShell('t')).toBe('/c')
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|open', { options: { title: '选择素材存储位置', directory: true, multiple: false } })
    expect([errorText('x'), errorText({ message: 'y' }), errorText(3)]).toEqual(['x', 'y', '3'])
  })
})

describe('fallback notice', () => {
  it.each([
    [{ fallbackRoot: '/home/u/.local/share/app' }, '设置的存储位置不可用，本次生成的文件已改为保存到默认目录：/home/u/.local/share/app。请检查该磁盘是否已拔出或变为只读。'],
    [{ fallbackRoot: '' }, '设置的存储位置不可用，本次生成的文件已改为保存到默认目录。请检查该磁盘是否已拔出或变为只读。'],
    [null, '设置的存储位置不可用，本次生成的文件已改为保存到默认目录。请检查该磁盘是否已拔出或变为只读。'],
  ])('text for %j', (payload, text) => {
    expect(fallbackNoticeText(payload)).toBe(text)
  })

  it('shows a warning for every event it hears', async () => {
    const shown: string[] = []
    const stop = await installMediaStorageFallbackNotice((message) => shown.push(message))
    bridge.handlers.get('media-storage-fallback')?.({ payload: { fallbackRoot: '/d' } })
    expect(shown).toEqual(['设置的存储位置不可用，本次生成的文件已改为保存到默认目录：/d。请检查该磁盘是否已拔出或变为只读。'])
    stop()
    expect(bridge.handlers.size).toBe(0)
  })
})

describe('media storage section', () => {
  it('renders the current root with its texts', async () => {
    bridge.invoke.mockResolvedValue(customInfo)
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(MediaStorageSection).use(ElementPlus)
    app.mount(host)
    await until(() => (host.querySelector('.media-storage-root input') as HTMLInputElement | null)?.value === '/media/u/disk')
    await nextTick()
    const text = host.textContent ?? ''
    for (const expected of ['素材与成片保存位置', '当前目录', '自定义目录', '更改保存位置', '切换后立即生效，无需重启', '选择文件夹', '恢复默认', '不受影响的目录', '软件更新包缓存与运行日志']) {
      expect(text).toContain(expected)
    }
    expect(bridge.invoke).toHaveBeenCalledWith('get_media_storage_root')
    expect((host.querySelector('.media-storage-reset') as HTMLButtonElement).disabled).toBe(false)
    app.unmount()
  })
})
