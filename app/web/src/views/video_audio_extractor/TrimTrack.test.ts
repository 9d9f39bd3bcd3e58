import { afterEach, expect, it } from 'vitest'
import { createApp, h, type App } from 'vue'
import TrimTrack from './TrimTrack.vue'

let app: App | null = null
afterEach(() => app?.unmount())

it('places the bar and both handles by the range', () => {
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp({ render: () => h(TrimTrack, { start: 1, end: 3, duration: 4, gap: 0.05 }) })
  app.mount(host)
  const style = (css: string) => (host.querySelector(css) as HTMLElement).style
  expect([style('.tt-bar').left, style('.tt-bar').width]).toEqual(['25%', '50%'])
  expect([style('.tt-start').left, style('.tt-end').left]).toEqual(['25%', '75%'])
})
