// A stand-in for the command bridge in unit tests: records calls and answers
// through a replaceable handler (plain functions, so rejections stay handled).
export const calls: { cmd: string; args: Record<string, unknown> }[] = []
type Handler = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | unknown
let handler: Handler = () => null
let shellAvailable = true

export function answer(next: Handler) {
  handler = next
}

export function resetBridge() {
  calls.length = 0
  handler = () => null
  shellAvailable = true
}

export function setShellAvailable(value: boolean) {
  shellAvailable = value
}

export const callsOf = (cmd: string) => calls.filter((call) => call.cmd === cmd)

export async function invoke(cmd: string, args: Record<string, unknown> = {}) {
  calls.push({ cmd, args })
  return handler(cmd, args)
}

export const isShellAvailable = () => shellAvailable
export const listen = async () => () => undefined
export const convertFileSrc = (path: string) =>
  `asset://localhost/${path.replace(/\\/g, '/').replace(/^\/+/, '').split('/').map(encodeURIComponent).join('/')}`
export const appWindow = {}
