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

/** What failed, in one line for the user; the command's own text is kept as the detail. */
export type UpdateFailure = { kind: 'check' } | { kind: 'app' } | { kind: 'resource'; name: string }

export function failureSummary(failure: UpdateFailure): string {
  if (failure.kind === 'check') return '检查更新失败，暂时无法获取资源包信息，请稍后重试'
  if (failure.kind === 'app') return '主程序更新失败，请稍后重试'
  return `资源包 ${failure.name} 更新失败，请稍后重试`
}

// The back end's failure texts are technical English; the details start with
// what they mean for the user, and keep the text itself below for a report.
const FAILURE_CAUSES: [RegExp, string][] = [
  [/public key|pubkey|signature|minisign/i, '更新包的签名无法校验（未配置或不匹配更新公钥）'],
  [/connect|refused|resolve|timed? ?out|timeout|network|dns|unreachable|certificate|tls|ssl/i, '无法连接更新服务器，请检查网络'],
  [/HTTP\s*(\d{3})/i, '更新服务器返回错误（HTTP $1）'],
  [/manifest|json|parse/i, '更新服务器返回的更新清单无法读取'],
  [/no space|disk full|permission|denied|read-only|not writable/i, '无法写入安装目录（磁盘已满或没有写入权限）'],
  [/sha-?256|checksum|hash/i, '下载的文件校验失败，请重试'],
  [/no update available/i, '当前没有可安装的更新'],
]

/** The user's reading of a failure text, or an empty text when none of the known causes fits. */
export function failureCause(text: string): string {
  for (const [pattern, cause] of FAILURE_CAUSES) {
    const match = pattern.exec(text)
    if (match) return cause.replace('$1', match[1] ?? '')
  }
  return ''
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
  const errorSummary = ref('')
  const installingApp = ref(false)
  const installingAll = ref(false)
  const appPercent = ref(0)
  const resourcePercent = ref<Record<string, number>>({})
  const resourceBusy = ref<Record<string, boolean>>({})
  const currentResource = ref('')
  const stops: UnlistenFn[] = []

  function fail(failure: unknown, what: UpdateFailure) {
    error.value = errorText(failure)
    errorSummary.value = failureSummary(what)
  }
  function clearError() {
    error.value = ''
    errorSummary.value = ''
  }

  async function runCheck() {
    checking.value = true
    clearError()
    // The application check never fails; its answer stands even when the resource check does.
    const app = checkAppUpdate()
    try {
      const resources = await checkResourceUpdates()
      resourceUpdates.value = resources?.updates ?? []
    } catch (failure) {
      resourceUpdates.value = []
      fail(failure, { kind: 'check' })
    } finally {
      appUpdate.value = await app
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
    clearError()
    try {
      await downloadAndInstallAppUpdate()
    } catch (failure) {
      fail(failure, { kind: 'app' })
    } finally {
      installingApp.value = false
    }
  }

  async function installResource(item: ResourceUpdateItem) {
    setBusy(item.name, true)
    currentResource.value = item.name
    clearError()
    try {
      await downloadResource(item.name, item.version)
      setPercent(item.name, 100)
      resourceUpdates.value = resourceUpdates.value.filter((entry) => entry !== item)
    } catch (failure) {
      fail(failure, { kind: 'resource', name: item.name })
    } finally {
      setBusy(item.name, false)
      if (currentResource.value === item.name) currentResource.value = ''
    }
  }

  async function installAll() {
    installingAll.value = true
    clearError()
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
      fail(failure, { kind: 'resource', name: currentResource.value })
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
    errorSummary,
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
