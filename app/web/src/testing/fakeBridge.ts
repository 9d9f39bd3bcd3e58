// A stand-in for the command bridge in unit tests: records calls and answers
// through a replaceable handler (plain functions, so rejections stay handled).
export const calls: { cmd: string; args: Record<string, unknown> }[] = []
type Handler = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | unknown
let handler: Handler = () => null
let shellAvailable = true

export function answer(next: Handler) {
  handler = next
}

const eventHandlers = new Map<string, Set<(message: { event: string; id: number; payload: unknown }) => void>>()

export function resetBridge() {
  calls.length = 0
  handler = () => null
  shellAvailable = true
  eventHandlers.clear()
}

/** Delivers an application event to the page's listeners, as the shell would. */
export function emitEvent(event: string, payload: unknown) {
  for (const listener of [...(eventHandlers.get(event) ?? [])]) listener({ event, id: 0, payload })
}

export function setShellAvailable(value: boolean) {
  shellAvailable = value
}

export const callsOf = (cmd: string) => calls.filter((call) => call.cmd === cmd)

export async function invoke(cmd: string, args: Record<string, unknown> = {}) {
  calls.push({ cmd, args })
  return handler(cmd, args)
}

/** Raw-bytes calls are recorded like the others, with the body's length as `bodyBytes` (and the body itself as `body`). */
export async function invokeRaw(cmd: string, args: Record<string, string>, body: Uint8Array) {
  calls.push({ cmd, args: { ...args, bodyBytes: body.length, body } })
  return handler(cmd, { ...args, bodyBytes: body.length, body })
}

export const isShellAvailable = () => shellAvailable
export const listen = async (event: string, listener: (message: { event: string; id: number; payload: unknown }) => void) => {
  if (!eventHandlers.has(event)) eventHandlers.set(event, new Set())
  eventHandlers.get(event)!.add(listener)
  return () => {
    eventHandlers.get(event)?.delete(listener)
  }
}
export const convertFileSrc = (path: string) =>
  `asset://localhost/${path.replace(/\\/g, '/').replace(/^\/+/, '').split('/').map(encodeURIComponent).join('/')}`
export const appWindow = {}
