// Failed requests of the page become one error report; the caller still gets the failure.
import { errorText, isNetworkErrorText, reportClientError } from './clientErrors'

const LOOPBACK = /^(?:[a-z][a-z0-9+.-]*:\/\/)?(?:localhost|127\.0\.0\.1)(?::\d+)?(?:[/?#]|$)/i
const DEV_SERVER_PATHS = /^(?:[a-z]+:\/\/)?[^/]+\/(?:@vite|@id|@fs|__vite|node_modules\/\.vite)/i

function requestUrl(input: unknown): string {
  if (typeof input === 'string') return input
  if (input instanceof URL) return input.href
  if (input && typeof input === 'object' && typeof (input as Request).url === 'string') return (input as Request).url
  return ''
}

/** Whether a failed request is reported (the caller always gets the failure). */
export function shouldReportFetchFailure(url: string, error: unknown): boolean {
  if (/^(?:ipc|vorlane-ipc):/i.test(url) || url.includes('__vorlane_invoke')) return false
  const loopback = LOOPBACK.test(url) && !/^asset:/i.test(url) && !/^https?:\/\/asset\.localhost/i.test(url) && !DEV_SERVER_PATHS.test(url)
  return loopback || isNetworkErrorText(errorText(error))
}

// The page's fetch before the hook: for background requests whose failure the
// caller handles quietly (the hook would otherwise put up the error page).
let originalFetch: typeof fetch | null = null

export function unreportedFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  return (originalFetch ?? fetch)(input, init)
}

export function installFetchHook(target: { fetch: typeof fetch } = window) {
  const original = target.fetch.bind(target)
  originalFetch = original
  target.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    try {
      return await original(input, init)
    } catch (error) {
      if (shouldReportFetchFailure(requestUrl(input), error)) reportClientError(error, 'network')
      throw error
    }
  }
}

