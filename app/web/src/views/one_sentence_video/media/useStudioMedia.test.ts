import { afterEach, describe, expect, it, vi } from 'vitest'
import { probeDuration } from './useStudioMedia'

/** The media element the probe makes, answered by hand. */
function catchElement() {
  const made: HTMLMediaElement[] = []
  const create = document.createElement.bind(document)
  vi.spyOn(document, 'createElement').mockImplementation(((name: string) => {
    const element = create(name)
    if (name === 'video' || name === 'audio') made.push(element as HTMLMediaElement)
    return element
  }) as typeof document.createElement)
  return (duration: number) => {
    const element = made[made.length - 1]
    Object.defineProperty(element, 'duration', { value: duration })
    element.onloadedmetadata?.(new Event('loadedmetadata'))
  }
}

describe('a media duration from the window', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('gives up after its time unless told to wait for the answer', async () => {
    vi.useFakeTimers()
    const answer = catchElement()
    const bounded = probeDuration('/slow.mp4', 'video')
    await vi.advanceTimersByTimeAsync(6000)
    await expect(bounded).resolves.toBe(0)

    // The source video's probe waits out a busy machine.
    const patient = probeDuration('/slow.mp4', 'video', null)
    await vi.advanceTimersByTimeAsync(60_000)
    answer(4)
    await expect(patient).resolves.toBe(4)
  })

  it('reads a file without a length as 0', async () => {
    const answer = catchElement()
    const probe = probeDuration('/still.mp4', 'video', null)
    answer(Number.NaN)
    await expect(probe).resolves.toBe(0)
  })
})
