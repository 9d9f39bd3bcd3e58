import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  NETWORK_ERROR_TEXT, RELOAD_MARKER_KEY, VIEW_LOAD_FAILURE_TEXTS, clientErrorMessage, errorReportText, isCancellationError,
  isNetworkErrorText, isResizeObserverNoise, reloadOnceAfterImportFailure, toErrorDetail,
} from './clientErrors'

describe('classifiers', () => {
  it.each([
    ['ResizeObserver loop completed with undelivered notifications.', true],
    ['resizeobserver loop limit exceeded', true],
    ['ResizeObserver loop', false],
  ])('layout noise %s: %s', (text, expected) => {
    expect(isResizeObserverNoise(new Error(text))).toBe(expected)
  })

  it.each([
    [' cancel ', true], ['CLOSE', true], ['用户取消', true], ['User cancelled', true], ['cancelled by server', false], [undefined, false],
  ])('cancellation %s: %s', (value, expected) => {
    expect(isCancellationError(value)).toBe(expected)
  })

  it.each([
    ['TypeError: Failed to fetch', true], ['net::ERR_CONNECTION_REFUSED', true], ['http://LOCALHOST:3000', true],
    ['拒绝连接', true], ['Cannot read properties of undefined', false],
  ])('network text %s: %s', (text, expected) => {
    expect(isNetworkErrorText(text)).toBe(expected)
  })

  it('uses the fixed network text for empty and network messages', () => {
    expect(clientErrorMessage(new Error(''))).toBe(NETWORK_ERROR_TEXT)
    expect(clientErrorMessage('Failed to fetch')).toBe(NETWORK_ERROR_TEXT)
    expect(clientErrorMessage(null)).toBe('未知错误')
    expect(clientErrorMessage(new Error('boom'))).toBe('boom')
  })
})

describe('error state', () => {
  it('drops noise and cancellations, fills missing parts', () => {
    expect(toErrorDetail('cancel', 'unhandledrejection')).toBeNull()
    expect(toErrorDetail({ message: 'ResizeObserver loop limit exceeded' })).toBeNull()
    const fromRecord = toErrorDetail({ message: '', source: '' }, 'event')!
    expect(fromRecord.message).toBe('客户端运行异常')
    expect(fromRecord.source).toBe('event')
    expect(toErrorDetail(new Error(''), 'component')!.message).toBe('客户端运行异常')
  })

  it('the copied text of an error without stack ends with its message line', () => {
    const text = errorReportText({ source: '', time: 't', message: 'm', stack: '' })
    expect(text).toBe('source: client\ntime: t\nmessage: m')
  })
})

describe('one reload after a failed import', () => {
  beforeEach(() => {
    sessionStorage.clear()
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('reloads once per window, and never for other errors', () => {
    const reload = vi.fn()
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location)
    const failure = new Error('Failed to fetch dynamically imported module: app://localhost/assets/x.js')
    expect(reloadOnceAfterImportFailure(new Error('boom'))).toBe(false)
    expect(reloadOnceAfterImportFailure(failure)).toBe(true)
    expect(sessionStorage.getItem(RELOAD_MARKER_KEY)).not.toBeNull()
    vi.advanceTimersByTime(60)
    expect(reload).toHaveBeenCalledTimes(1)
    expect(reloadOnceAfterImportFailure(failure)).toBe(false)
    sessionStorage.clear()
    expect(reloadOnceAfterImportFailure(new Error('Load failed'))).toBe(false)
    expect(reloadOnceAfterImportFailure(new Error('Load failed'), VIEW_LOAD_FAILURE_TEXTS)).toBe(true)
  })
})
