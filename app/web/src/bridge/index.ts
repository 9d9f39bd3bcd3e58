// The page's only road to the back end: commands, events and local file URLs.

interface ShellInfo {
  invokeKey: string
  mediaBase: string
  assetBase: string
  platform: string
  windowLabel: string
  apiBaseUrl?: string
}

interface ShellEvent {
  event: string
  payload: unknown
}

interface ShellBridge {
  info: ShellInfo
  post(message: string): Promise<string>
  onEvent(handler: (event: ShellEvent) => void): void
}

declare global {
  interface Window {
    __VORLANE_SHELL__?: ShellBridge
  }
}

export type UnlistenFn = () => void
export interface EventMessage<T> {
  event: string
  id: number
  payload: T
}
type Handler = (message: EventMessage<unknown>) => void

const listeners = new Map<string, Map<number, Handler>>()
let nextListenerId = 1
let started = false

function shell(): ShellBridge {
  const bridge = window.__VORLANE_SHELL__
  if (!bridge) throw new Error('The application shell is not available')
  return bridge
}

export function isShellAvailable(): boolean {
  return typeof window !== 'undefined' && !!window.__VORLANE_SHELL__
}

function deliver(event: ShellEvent) {
  const handlers = listeners.get(event.event)
  if (!handlers) return
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event: event.event, id, payload: event.payload })
    } catch (error) {
      console.error(error)
    }
  }
}

function ensureStarted() {
  if (started || !isShellAvailable()) return
  started = true
  shell().onEvent(deliver)
  void post({ kind: 'ready' })
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const bridge = shell()
  const text = await bridge.post(JSON.stringify({ ...message, key: bridge.info.invokeKey }))
  const answer = JSON.parse(text) as { ok: boolean; value?: unknown; error?: unknown }
  if (answer.ok) return answer.value
  throw answer.error
}

/** Calls a back-end command; rejects with the command's failure text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  ensureStarted()
  return (await post({ kind: 'invoke', cmd, args })) as T
}

/**
 * Calls a back-end command with bulk bytes (video frames): the bytes go as the
 * body of a request to the page's own origin, the text arguments in its query,
 * so that nothing is Base64-encoded or parsed as JSON on the way.
 */
export async function invokeRaw<T = unknown>(cmd: string, args: Record<string, string>, body: Uint8Array): Promise<T> {
  const bridge = shell()
  const response = await fetch(`/__raw/${encodeURIComponent(cmd)}?${new URLSearchParams(args)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-Vorlane-Key': bridge.info.invokeKey },
    body: body as BodyInit,
  })
  const answer = JSON.parse(await response.text()) as { ok: boolean; value?: unknown; error?: unknown }
  if (answer.ok) return answer.value as T
  throw answer.error
}

/** Listens to an application event; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  ensureStarted()
  const id = nextListenerId++
  let handlers = listeners.get(event)
  if (!handlers) {
    handlers = new Map()
    listeners.set(event, handlers)
  }
  handlers.set(id, handler as Handler)
  return () => unlisten(event, id)
}

export async function once<T = unknown>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  const stop = await listen<T>(event, (message) => {
    stop()
    handler(message)
  })
  return stop
}

export function unlisten(event: string, id: number) {
  listeners.get(event)?.delete(id)
}

/** Sends an event through the back end to every listener, this page included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null })
}

const MEDIA_EXTENSIONS = new Set([
  'mp4', 'm4v', 'mov', 'webm', 'mkv', 'avi', 'flv', 'ts', 'mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'flac', 'wma',
])

function encodePath(path: string): string {
  return path
    .replace(/\\/g, '/')
    .replace(/^\/+/, '')
    .split('/')
    .map((part) => encodeURIComponent(part))
    .join('/')
}

/**
 * The URL under which the page may load a local file. Audio and video go to
 * the shell's loopback media server (media elements cannot play from a custom
 * scheme); everything else uses the asset scheme.
 */
export function convertFileSrc(filePath: string, protocol = 'asset'): string {
  const info = window.__VORLANE_SHELL__?.info
  const extension = filePath.split(/[?#]/)[0].split('.').pop()?.toLowerCase() ?? ''
  if (protocol === 'asset' && info?.mediaBase && MEDIA_EXTENSIONS.has(extension)) {
    return info.mediaBase + encodePath(filePath)
  }
  return `${protocol}://localhost/${encodePath(filePath)}`
}

/** The main window's facility commands. */
export const appWindow = {
  minimize: () => invoke('plugin:window|minimize'),
  maximize: () => invoke('plugin:window|maximize'),
  unmaximize: () => invoke('plugin:window|unmaximize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  close: () => invoke('plugin:window|close'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  startDragging: () => invoke('plugin:window|start_dragging'),
  onResized: (handler: (message: EventMessage<unknown>) => void) => listen('window:resized', handler),
}
