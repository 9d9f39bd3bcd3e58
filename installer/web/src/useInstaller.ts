// The installer page's state and steps: welcome, the two install phases with
// their progress, done, and the error view with its retry.
import { computed, ref, shallowRef, watch } from 'vue'
import type { InstallerBackend } from './backend'
import {
  DONE_DELAY_MS,
  DOWNLOAD_PHASE_START,
  SETUP_PHASE_FIRST,
  SETUP_TICK_MS,
  SLIDE_COUNT,
  SLIDE_PERIOD_MS,
  pathAfterCheck,
  progressFromEvent,
  requiredSpaceMb,
  stripTrailingSeparators,
  systemNoteFromEvent,
  type SystemNote,
} from './installerRules'

export type InstallerView = 'welcome' | 'installing' | 'downloading' | 'done' | 'error'
export type PolicyKind = 'agreement' | 'privacy'

export const DEMONSTRATION_PATH = 'C:\\Users\\user\\AppData\\Local\\沃岚AI'
export const PICKER_TITLE = '选择安装目录'

export interface UseInstallerOptions {
  backend: InstallerBackend
  /** Closes the page's own browser window when the shell cannot be asked to. */
  closeBrowserWindow?: () => void
}

function textOf(error: unknown): string {
  return String(error)
}

export function useInstaller(options: UseInstallerOptions) {
  const { backend } = options
  const view = ref<InstallerView>('welcome')
  const installPath = ref('')
  const isUpgrade = ref(false)
  const packagePresent = ref(false)
  const packageSizeMb = ref(0)
  const lowDisk = ref(false)
  /** Why the chosen folder cannot take the installation, when the disk check says so (no write permission). */
  const diskProblem = ref('')
  /** The user asked to close the window while the installation runs: the page asks first. */
  const confirmingClose = ref(false)
  const agreed = ref(false)
  const progress = ref(0)
  const currentResource = ref('')
  const progressDetail = ref('')
  /** The core components the system's own packages stand for, as the last install reported them. */
  const systemNotes = ref<SystemNote[]>([])
  const errorText = ref('')
  const policy = ref<PolicyKind | null>(null)
  const slideIndex = ref(0)

  const requiredMb = computed(() => requiredSpaceMb(packageSizeMb.value))
  const canInstall = computed(() => packagePresent.value && installPath.value.trim() !== '' && !lowDisk.value && agreed.value)

  let slideTimer: ReturnType<typeof setInterval> | null = null
  let setupTicker: ReturnType<typeof setInterval> | null = null
  const stopListening = shallowRef<(() => void) | null>(null)
  let tornDown = false
  // Without a back end the page only shows itself and calls nothing.
  let demonstration = false

  async function checkDisk() {
    const path = installPath.value.trim()
    if (!path || demonstration) return
    try {
      const free = await backend.diskFree(path)
      lowDisk.value = free < requiredMb.value * 1048576
      diskProblem.value = ''
    } catch (error) {
      // An unreadable path must not block the button; install_to reports the real problem.
      // A folder without write permission is named as such, not as a full disk.
      lowDisk.value = false
      const message = error instanceof Error ? error.message : String(error)
      diskProblem.value = message.includes('没有写入权限') ? message : ''
    }
  }

  async function refresh() {
    try {
      const info = await backend.setupInfo()
      packagePresent.value = info.exists
      packageSizeMb.value = info.size_mb
    } catch (error) {
      console.error('[installer] setup_info failed:', error)
    }
    try {
      const recorded = await backend.checkInstalled()
      isUpgrade.value = typeof recorded === 'string' && recorded !== ''
      if (isUpgrade.value) installPath.value = pathAfterCheck(recorded as string, installPath.value)
    } catch (error) {
      console.error('[installer] check_installed failed:', error)
    }
  }

  function handleProgress(payload: Parameters<typeof progressFromEvent>[0]) {
    const note = systemNoteFromEvent(payload)
    if (note) {
      systemNotes.value = [...systemNotes.value.filter((shown) => shown.name !== note.name), note]
      return
    }
    const update = progressFromEvent(payload)
    if (!update) return
    if (update.progress !== undefined) progress.value = update.progress
    if (update.currentResource !== undefined) currentResource.value = update.currentResource
    progressDetail.value = update.detail
  }

  async function start() {
    slideTimer = setInterval(() => {
      slideIndex.value = (slideIndex.value + 1) % SLIDE_COUNT
    }, SLIDE_PERIOD_MS)
    let proposed: string
    try {
      proposed = await backend.defaultPath()
    } catch {
      // Opened without the installer's back end: show what the page looks like.
      demonstration = true
      installPath.value = DEMONSTRATION_PATH
      packagePresent.value = true
      packageSizeMb.value = 280
      isUpgrade.value = false
      return
    }
    installPath.value = proposed
    try {
      const stop = await backend.onResourceProgress(handleProgress)
      if (tornDown) stop()
      else stopListening.value = stop
    } catch (error) {
      console.error('[installer] listen failed:', error)
    }
    await refresh()
    await checkDisk()
  }

  function stopTicker() {
    if (setupTicker !== null) clearInterval(setupTicker)
    setupTicker = null
  }

  function fail(error: unknown) {
    stopTicker()
    errorText.value = textOf(error)
    view.value = 'error'
  }

  async function install() {
    if (!canInstall.value) return
    view.value = 'installing'
    progress.value = 0
    currentResource.value = ''
    progressDetail.value = ''
    systemNotes.value = []
    progress.value = SETUP_PHASE_FIRST
    stopTicker()
    setupTicker = setInterval(() => {
      progress.value = Math.min(DOWNLOAD_PHASE_START, progress.value + 1)
    }, SETUP_TICK_MS)
    const dir = installPath.value
    try {
      await backend.installTo(dir)
    } catch (error) {
      fail(error)
      return
    }
    stopTicker()
    view.value = 'downloading'
    progress.value = DOWNLOAD_PHASE_START
    try {
      await backend.installCoreResources(dir)
    } catch (error) {
      fail(error)
      return
    }
    progress.value = 100
    setTimeout(() => {
      view.value = 'done'
    }, DONE_DELAY_MS)
  }

  async function browse() {
    try {
      const picked = await backend.pickDirectory(PICKER_TITLE)
      if (typeof picked === 'string' && picked.trim() !== '') installPath.value = stripTrailingSeparators(picked)
    } catch (error) {
      console.error('[installer] pickDirectory failed:', error)
      errorText.value = textOf(error)
      view.value = 'error'
    }
  }

  async function closeWindow() {
    try {
      await backend.closeWindow()
    } catch {
      ;(options.closeBrowserWindow ?? (() => window.close()))()
    }
  }

  async function minimizeWindow() {
    try {
      await backend.minimizeWindow()
    } catch (error) {
      console.error('[installer] minimize failed:', error)
    }
  }

  /** The window's close control: at once, except while installing, when the page asks first. */
  async function requestClose() {
    if (view.value === 'installing' || view.value === 'downloading') {
      confirmingClose.value = true
      return
    }
    await closeWindow()
  }

  async function launch() {
    try {
      await backend.launch()
    } catch (error) {
      fail(error)
      return
    }
    await closeWindow()
  }

  async function retry() {
    view.value = 'welcome'
    if (installPath.value.trim() !== '') await checkDisk()
    await refresh()
  }

  function tearDown() {
    tornDown = true
    if (slideTimer !== null) clearInterval(slideTimer)
    slideTimer = null
    stopTicker()
    stopListening.value?.()
    stopListening.value = null
  }

  // Every change of the path, typing included, asks again; answers are not ordered.
  watch(installPath, () => {
    void checkDisk()
  })

  return {
    view,
    installPath,
    isUpgrade,
    packagePresent,
    packageSizeMb,
    lowDisk,
    diskProblem,
    confirmingClose,
    agreed,
    progress,
    currentResource,
    progressDetail,
    systemNotes,
    errorText,
    policy,
    slideIndex,
    requiredMb,
    canInstall,
    start,
    install,
    browse,
    launch,
    retry,
    closeWindow,
    minimizeWindow,
    requestClose,
    tearDown,
    handleProgress,
  }
}
