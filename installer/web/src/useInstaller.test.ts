import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'
import type { InstallerBackend } from './backend'
import type { ResourceProgress } from './installerRules'
import { DEMONSTRATION_PATH, useInstaller } from './useInstaller'

interface Deferred<T> {
  promise: Promise<T>
  resolve: (value: T) => void
  reject: (error: unknown) => void
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

// A back end whose answers each test sets; every call is recorded.
function fakeBackend(overrides: Partial<InstallerBackend> = {}) {
  const calls: Array<[string, unknown?]> = []
  let progressHandler: ((payload: ResourceProgress) => void) | null = null
  const unlisten = vi.fn()
  const backend: InstallerBackend = {
    defaultPath: async () => (calls.push(['default_path']), '/home/u/.local/share/vorlane'),
    setupInfo: async () => (calls.push(['setup_info']), { exists: true, size_mb: 280 }),
    checkInstalled: async () => (calls.push(['check_installed']), null),
    diskFree: async (dir) => (calls.push(['disk_free', dir]), 10 * 1024 ** 3),
    installTo: async (dir) => void calls.push(['install_to', dir]),
    installCoreResources: async (dir) => void calls.push(['install_core_resources', dir]),
    launch: async () => void calls.push(['launch']),
    onResourceProgress: async (handler) => {
      calls.push(['listen'])
      progressHandler = handler
      return unlisten
    },
    pickDirectory: async (title) => (calls.push(['pick', title]), null),
    closeWindow: async () => void calls.push(['close']),
    minimizeWindow: async () => void calls.push(['minimize']),
    ...overrides,
  }
  return { backend, calls, unlisten, send: (payload: ResourceProgress) => progressHandler?.(payload) }
}

async function settle() {
  for (let i = 0; i < 10; ++i) {
    await Promise.resolve()
    await nextTick()
  }
}

function mount(backend: InstallerBackend, closeBrowserWindow = vi.fn()) {
  const scope = effectScope()
  const installer = scope.run(() => useInstaller({ backend, closeBrowserWindow }))!
  return { installer, scope, closeBrowserWindow }
}

describe('useInstaller', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('starts with the proposed folder, the package and the disk', async () => {
    const { backend, calls } = fakeBackend()
    const { installer } = mount(backend)
    await installer.start()
    await settle()
    expect(installer.installPath.value).toBe('/home/u/.local/share/vorlane')
    expect(installer.packagePresent.value).toBe(true)
    expect(installer.requiredMb.value).toBe(900)
    expect(installer.lowDisk.value).toBe(false)
    // Setting the path is a change of it, which asks the disk as well.
    expect(calls.map(([name]) => name).filter((name) => name !== 'disk_free')).toEqual(['default_path', 'listen', 'setup_info', 'check_installed'])
    expect(calls).toContainEqual(['disk_free', '/home/u/.local/share/vorlane'])
    expect(installer.canInstall.value).toBe(false)
    installer.agreed.value = true
    expect(installer.canInstall.value).toBe(true)
    vi.advanceTimersByTime(3800 * 6)
    expect(installer.slideIndex.value).toBe(1)
    installer.tearDown()
  })

  it('warns about a small disk and disables the button; a failing check clears the warning', async () => {
    let free: number | Error = 800 * 1048576
    const { backend, calls } = fakeBackend({
      diskFree: async (dir) => {
        calls.push(['disk_free', dir])
        if (free instanceof Error) throw free
        return free
      },
    })
    const { installer } = mount(backend)
    await installer.start()
    await settle()
    installer.agreed.value = true
    expect(installer.lowDisk.value).toBe(true)
    expect(installer.canInstall.value).toBe(false)

    free = new Error('无法从路径解析盘符: \\\\server\\share')
    installer.installPath.value = '  \\\\server\\share  '
    await settle()
    expect(calls.at(-1)).toEqual(['disk_free', '\\\\server\\share'])
    expect(installer.lowDisk.value).toBe(false)
    expect(installer.canInstall.value).toBe(true)

    // A folder without write permission says so, instead of a full disk, and does not block the button.
    free = new Error('所选位置没有写入权限: /usr/lib/沃岚AI')
    installer.installPath.value = '/usr/lib/沃岚AI'
    await settle()
    expect(installer.lowDisk.value).toBe(false)
    expect(installer.diskProblem.value).toBe('所选位置没有写入权限: /usr/lib/沃岚AI')
    expect(installer.canInstall.value).toBe(true)
    free = 10 * 1024 * 1048576
    installer.installPath.value = '/home/u/apps'
    await settle()
    expect(installer.diskProblem.value).toBe('')

    // Blank text asks nothing and keeps the flag.
    const before = calls.length
    installer.installPath.value = '   '
    await settle()
    expect(calls.length).toBe(before)
    installer.tearDown()
  })

  it('takes an upgrade path unless the installation sits in a 沃岚AI folder', async () => {
    for (const [recorded, expected] of [
      ['D:\\Apps\\沃岚AI', '/home/u/.local/share/vorlane'],
      ['D:\\Apps\\Tools', 'D:\\Apps\\Tools'],
    ]) {
      const { backend } = fakeBackend({ checkInstalled: async () => recorded })
      const { installer } = mount(backend)
      await installer.start()
      await settle()
      expect(installer.isUpgrade.value).toBe(true)
      expect(installer.installPath.value).toBe(expected)
      installer.tearDown()
    }
  })

  it('runs both phases with the path as typed, following the progress events', async () => {
    const setup = deferred<void>()
    const resources = deferred<void>()
    const fake = fakeBackend({
      installTo: (dir) => (fake.calls.push(['install_to', dir]), setup.promise),
      installCoreResources: (dir) => (fake.calls.push(['install_core_resources', dir]), resources.promise),
    })
    const { installer } = mount(fake.backend)
    await installer.start()
    await settle()
    installer.installPath.value = ' /home/u/apps '
    installer.agreed.value = true
    await settle()
    void installer.install()
    expect(installer.view.value).toBe('installing')
    expect(installer.progress.value).toBe(2)
    vi.advanceTimersByTime(260 * 100)
    // The ticker never passes 30 however long the setup runs.
    expect(installer.progress.value).toBe(30)
    expect(fake.calls).toContainEqual(['install_to', ' /home/u/apps '])

    setup.resolve()
    await settle()
    expect(installer.view.value).toBe('downloading')
    expect(fake.calls).toContainEqual(['install_core_resources', ' /home/u/apps '])
    fake.send({ status: 'starting', pending: 2, total: 400 })
    expect(installer.progressDetail.value).toBe('共 2 个组件，约 0.0 MB')
    fake.send({ status: 'downloading', name: 'cover-engine', percent: 10, overall_percent: 50, overall_downloaded: 200, overall_total: 400 })
    expect(installer.progress.value).toBe(64)
    expect(installer.currentResource.value).toBe('cover-engine')
    fake.send({ status: 'installed', name: 'cover-engine', version: '1' } as ResourceProgress)
    expect(installer.progress.value).toBe(64)
    expect(installer.progressDetail.value).toBe('cover-engine 已完成')
    // The components the system provides are listed apart; the bar and its line stay.
    fake.send({ status: 'system', name: 'native-tools', provided: true, provider: 'ffmpeg', package: 'ffmpeg' })
    fake.send({ status: 'system', name: 'fonts', provided: false, provider: 'Noto Sans CJK SC', package: 'fonts-noto-cjk' })
    expect(installer.progressDetail.value).toBe('cover-engine 已完成')
    expect(installer.systemNotes.value.map((note) => [note.name, note.provided])).toEqual([['native-tools', true], ['fonts', false]])

    resources.resolve()
    await settle()
    expect(installer.progress.value).toBe(100)
    expect(installer.view.value).toBe('downloading')
    vi.advanceTimersByTime(400)
    expect(installer.view.value).toBe('done')

    await installer.launch()
    expect(fake.calls.slice(-2)).toEqual([['launch'], ['close']])
    installer.tearDown()
    expect(fake.unlisten).toHaveBeenCalled()
  })

  it('shows a failure as it came and retries from the welcome view', async () => {
    const fake = fakeBackend({
      installTo: async () => {
        throw '安装失败（退出码 2）。请检查目录是否有写入权限，或更换安装位置。'
      },
    })
    const { installer } = mount(fake.backend)
    await installer.start()
    await settle()
    installer.agreed.value = true
    await installer.install()
    expect(installer.view.value).toBe('error')
    expect(installer.errorText.value).toBe('安装失败（退出码 2）。请检查目录是否有写入权限，或更换安装位置。')
    const progressAtFailure = installer.progress.value
    vi.advanceTimersByTime(2600)
    expect(installer.progress.value).toBe(progressAtFailure)

    const before = fake.calls.length
    await installer.retry()
    await settle()
    expect(installer.view.value).toBe('welcome')
    expect(installer.agreed.value).toBe(true)
    expect(fake.calls.slice(before).map(([name]) => name)).toEqual(['disk_free', 'setup_info', 'check_installed'])
    installer.tearDown()
  })

  it('picks a folder without its trailing separators and shows a picker failure', async () => {
    let answer: string | null | Error = 'D:\\Games\\'
    const fake = fakeBackend({
      pickDirectory: async (title) => {
        fake.calls.push(['pick', title])
        if (answer instanceof Error) throw answer
        return answer
      },
    })
    const { installer } = mount(fake.backend)
    await installer.start()
    await settle()
    await installer.browse()
    expect(fake.calls).toContainEqual(['pick', '选择安装目录'])
    expect(installer.installPath.value).toBe('D:\\Games')
    answer = null
    await installer.browse()
    expect(installer.installPath.value).toBe('D:\\Games')
    answer = new Error('no display')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await installer.browse()
    expect(installer.view.value).toBe('error')
    expect(installer.errorText.value).toBe('Error: no display')
    expect(error).toHaveBeenCalledWith('[installer] pickDirectory failed:', answer)
    error.mockRestore()
    installer.tearDown()
  })

  it('closes at once on the welcome view but asks first while installing', async () => {
    const setup = deferred<void>()
    const fake = fakeBackend({ installTo: () => setup.promise })
    const { installer } = mount(fake.backend)
    await installer.start()
    await settle()
    await installer.minimizeWindow()
    expect(fake.calls.at(-1)).toEqual(['minimize'])
    installer.agreed.value = true
    void installer.install()
    expect(installer.view.value).toBe('installing')
    await installer.requestClose()
    expect(installer.confirmingClose.value).toBe(true)
    expect(fake.calls.some(([name]) => name === 'close')).toBe(false)
    installer.tearDown()

    const idle = fakeBackend()
    const other = mount(idle.backend)
    await other.installer.start()
    await settle()
    await other.installer.requestClose()
    expect(idle.calls.at(-1)).toEqual(['close'])
    other.installer.tearDown()
  })

  it('closes the browser window only when the shell cannot be asked', async () => {
    const fake = fakeBackend({
      closeWindow: async () => {
        throw new Error('The application shell is not available')
      },
    })
    const { installer, closeBrowserWindow } = mount(fake.backend)
    await installer.closeWindow()
    expect(closeBrowserWindow).toHaveBeenCalledTimes(1)
  })

  it('shows a demonstration state without a back end and calls nothing further', async () => {
    const fake = fakeBackend({
      defaultPath: async () => {
        throw new Error('The application shell is not available')
      },
    })
    const { installer } = mount(fake.backend)
    await installer.start()
    await settle()
    expect(installer.installPath.value).toBe(DEMONSTRATION_PATH)
    expect(installer.packagePresent.value).toBe(true)
    expect(installer.packageSizeMb.value).toBe(280)
    expect(installer.isUpgrade.value).toBe(false)
    expect(fake.calls).toEqual([])
    installer.agreed.value = true
    expect(installer.canInstall.value).toBe(true)
    installer.tearDown()
  })
})
