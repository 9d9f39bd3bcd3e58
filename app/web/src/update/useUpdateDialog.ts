// State and actions of the update dialog; the component only renders them.
import { onBeforeUnmount, onMounted, ref, shallowRef } from 'vue'
import { invoke, type UnlistenFn } from '@/bridge'
import {
  checkAppUpdate,
  checkResourceUpdates,
  downloadAndInstallAppUpdate,
  downloadResource,
  onAppUpdateProgress,
  onResourceProgress,
  skipUpdate,
  type AppUpdateInfo,
  type ResourceUpdateItem,
} from './updateClient'

const GB = 1_073_741_824
const MB = 1_048_576

export function formatPackageSize(size: number): string {
  if (size >= GB) return `${(size / GB).toFixed(2)} GB`
  if (size >= MB) return `${(size / MB).toFixed(1)} MB`
  return `${(size / 1024).toFixed(0)} KB`
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export interface UpdateDialogOptions {
  isAuto: boolean
  onClose: () => void
}

export function useUpdateDialog(options: UpdateDialogOptions) {
  const currentVersion = ref('')
  const checking = ref(true)
  const appUpdate = ref<AppUpdateInfo>({ available: false })
  const resourceUpdates = shallowRef<ResourceUpdateItem[]>([])
  const error = ref('')
  const installingApp = ref(false)
  const installingAll = ref(false)
  const appPercent = ref(0)
  const resourcePercent = ref<Record<string, number>>({})
  const resourceBusy = ref<Record<string, boolean>>({})
  const currentResource = ref('')
  const stops: UnlistenFn[] = []

  async function runCheck() {
    checking.value = true
    error.value = ''
    try {
      const [app, resources] = await Promise.all([checkAppUpdate(), checkResourceUpdates()])
      appUpdate.value = app
      resourceUpdates.value = resources?.updates ?? []
    } catch (failure) {
      error.value = errorText(failure)
    } finally {
      checking.value = false
    }
  }

  function setPercent(name: string, percent: number) {
    resourcePercent.value = { ...resourcePercent.value, [name]: percent }
  }
  function setBusy(name: string, busy: boolean) {
    resourceBusy.value = { ...resourceBusy.value, [name]: busy }
  }

  async function installApp() {
    installingApp.value = true
    error.value = ''
    try {
      await downloadAndInstallAppUpdate()
    } catch (failure) {
      error.value = errorText(failure)
    } finally {
      installingApp.value = false
    }
  }

  async function installResource(item: ResourceUpdateItem) {
    setBusy(item.name, true)
    currentResource.value = item.name
    error.value = ''
    try {
      await downloadResource(item.name, item.version)
      setPercent(item.name, 100)
      resourceUpdates.value = resourceUpdates.value.filter((entry) => entry !== item)
    } catch (failure) {
      error.value = errorText(failure)
    } finally {
      setBusy(item.name, false)
      if (currentResource.value === item.name) currentResource.value = ''
    }
  }

  async function installAll() {
    installingAll.value = true
    error.value = ''
    try {
      for (const item of [...resourceUpdates.value]) {
        currentResource.value = item.name
        setBusy(item.name, true)
        await downloadResource(item.name, item.version)
        setBusy(item.name, false)
      }
      currentResource.value = ''
      await runCheck()
    } catch (failure) {
      error.value = errorText(failure)
    } finally {
      installingAll.value = false
      resourceBusy.value = {}
    }
  }

  async function skip() {
    if (appUpdate.value.available && appUpdate.value.version) {
      await skipUpdate({ type: 'app', name: 'app', version: appUpdate.value.version })
    }
    for (const item of resourceUpdates.value) {
      await skipUpdate({ type: 'resource', name: item.name, version: item.version })
    }
    options.onClose()
  }

  async function start() {
    try {
      currentVersion.value = await invoke<string>('plugin:app|version')
    } catch {
      currentVersion.value = ''
    }
    const checked = runCheck()
    stops.push(
      await onResourceProgress((payload) => {
        if (payload.status === 'downloading' && typeof payload.percent === 'number') setPercent(payload.name, payload.percent)
        else if (payload.status === 'installed') setPercent(payload.name, 100)
      }),
    )
    stops.push(
      await onAppUpdateProgress((payload) => {
        if ('percent' in payload && typeof payload.percent === 'number') appPercent.value = payload.percent
      }),
    )
    await checked
  }

  function stop() {
    for (const unlisten of stops.splice(0)) unlisten()
  }

  return {
    currentVersion,
    checking,
    appUpdate,
    resourceUpdates,
    error,
    installingApp,
    installingAll,
    appPercent,
    resourcePercent,
    resourceBusy,
    currentResource,
    runCheck,
    installApp,
    installResource,
    installAll,
    skip,
    start,
    stop,
  }
}

/** useUpdateDialog bound to the component's life: start on mount, stop on unmount. */
export function useMountedUpdateDialog(options: UpdateDialogOptions) {
  const dialog = useUpdateDialog(options)
  onMounted(() => void dialog.start())
  onBeforeUnmount(() => dialog.stop())
  return dialog
}
