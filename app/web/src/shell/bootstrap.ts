// Page entry: error hooks first, then the shell, with the stored configuration
// read in the meantime.
import { createApp, type App as VueApp } from 'vue'
import {
  ElInfiniteScroll, ElLoading, ElMessage, ElMessageBox, ElNotification, ElPopoverDirective, provideGlobalConfig,
} from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import App from './App.vue'
import { loadLocalConfig } from '@/config/localConfig'
import { emit, invoke, listen } from '@/bridge'
import {
  clientErrorMessage, escapeHtml, isCancellationError, isResizeObserverNoise, reloadOnceAfterImportFailure, reportClientError,
} from './clientErrors'
import { installFetchHook } from './fetchHook'

export { shouldReportFetchFailure } from './fetchHook'

function suppressDeveloperShortcuts() {
  window.addEventListener('contextmenu', (event) => event.preventDefault())
  window.addEventListener('keydown', (event) => {
    const key = event.key.toLowerCase()
    const ctrl = event.ctrlKey || event.metaKey
    if (
      key === 'f12' ||
      (ctrl && event.shiftKey && ['i', 'j', 'c'].includes(key)) ||
      (ctrl && ['u', 's'].includes(key))
    ) {
      event.preventDefault()
    }
  })
}

export function startupFailurePage(error: unknown): string {
  const message = escapeHtml(clientErrorMessage(error))
  return `<div style="position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:#12151c;color:#e6e6e6;font-family:sans-serif;padding:24px;box-sizing:border-box">
<div style="max-width:560px;width:100%;text-align:center;background:#1d222c;border-radius:16px;padding:32px;box-sizing:border-box">
<div style="width:48px;height:48px;margin:0 auto 12px;border-radius:50%;background:#e5484d;color:#fff;font-size:26px;font-weight:800;line-height:48px">!</div>
<p style="margin:0;font-size:13px;opacity:.7">应用遇到了一点问题</p>
<h2 style="margin:6px 0 12px;font-size:22px;color:#fff">页面暂时无法打开</h2>
<p style="margin:0 0 22px;font-size:14px;overflow-wrap:anywhere;white-space:pre-wrap">${message}</p>
<button id="startup-reload" style="padding:8px 18px;border:0;border-radius:8px;background:#3268f6;color:#fff;font-size:14px;cursor:pointer">重新加载</button>
</div></div>`
}

function showStartupFailure(error: unknown) {
  document.body.innerHTML = startupFailurePage(error)
  document.getElementById('startup-reload')?.addEventListener('click', () => window.location.reload())
}

function windowHook(source: string, valueOf: (event: Event) => unknown) {
  return (event: Event) => {
    const value = valueOf(event)
    if (isResizeObserverNoise(value) || reloadOnceAfterImportFailure(value)) {
      event.preventDefault()
      return
    }
    reportClientError(value, source)
    if (isCancellationError(value)) event.preventDefault()
  }
}

// Templates import the library components they use at build time; what a
// full install of the library would add besides those is set up here: the
// services and directives reached outside templates (ElMessage and the other
// services take the app context from their install, so their boxes see the
// app's configuration), and the library's own texts (empty tables,
// pagination, pickers, message boxes) in Chinese, provided to the whole app
// and as the library's global configuration for what renders outside it.
const LIBRARY_SERVICES = [ElInfiniteScroll, ElLoading, ElMessage, ElMessageBox, ElNotification, ElPopoverDirective]

export function installLibrary(app: VueApp) {
  for (const service of LIBRARY_SERVICES) app.use(service)
  provideGlobalConfig({ locale: zhCn }, app, true)
}

declare global {
  interface Window {
    __VORLANE_BRIDGE__?: { invoke: typeof invoke; listen: typeof listen; emit: typeof emit }
  }
}

export async function bootstrap() {
  try {
    // The same road the views use, for page scripts run by the window tests.
    Object.defineProperty(window, '__VORLANE_BRIDGE__', { value: Object.freeze({ invoke, listen, emit }), configurable: false })
    installFetchHook()
    suppressDeveloperShortcuts()
    // The stored configuration is read while the page mounts; what depends
    // on it waits for it (the guest-account step, saves), the first paint
    // does not.
    void loadLocalConfig()
    const app = createApp(App)
    app.config.errorHandler = (error, _instance, info) => {
      if (isResizeObserverNoise(error) || isCancellationError(error)) return
      if (reloadOnceAfterImportFailure(error)) return
      reportClientError(error, info || 'vue')
    }
    window.addEventListener('error', windowHook('window.error', (event) => (event as ErrorEvent).error ?? (event as ErrorEvent).message))
    window.addEventListener('unhandledrejection', windowHook('unhandledrejection', (event) => (event as PromiseRejectionEvent).reason))
    installLibrary(app)
    app.mount('#app')
  } catch (error) {
    if (!reloadOnceAfterImportFailure(error)) showStartupFailure(error)
  }
}
