import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import ElementPlus from 'element-plus'
import ToolPageHeader from './ToolPageHeader.vue'
import UnifiedVideoPlayer from './UnifiedVideoPlayer.vue'

function mount(render: () => ReturnType<typeof h>) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render }).use(ElementPlus)
  app.mount(host)
  return { host, app }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('ToolPageHeader', () => {
  it('renders the description and actions area only when given', () => {
    const bare = mount(() => h(ToolPageHeader, { title: '视频格式转换' }))
    expect(bare.host.querySelector('h1')?.textContent).toBe('视频格式转换')
    expect(bare.host.querySelector('p')).toBeNull()
    expect(bare.host.querySelector('.tph-actions')).toBeNull()
    expect(bare.host.querySelector('.tph-back')?.getAttribute('aria-label')).toBe('返回工作台')
    const full = mount(() => h(ToolPageHeader, { title: 't', description: 'd' }, { actions: () => h('button', 'go') }))
    expect(full.host.querySelector('p')?.textContent).toBe('d')
    expect(full.host.querySelector('.tph-actions button')?.textContent).toBe('go')
  })

  it('names its back control as the view asks and reports a click', async () => {
    let backs = 0
    const { host } = mount(() =>
      h(ToolPageHeader, { title: 't', backLabel: '返回口播智能体', backAriaLabel: '返回口播智能体', backClass: 'hi-back', onBack: () => backs++ }),
    )
    const back = host.querySelector('.tph-back') as HTMLButtonElement
    expect(back.classList.contains('hi-back')).toBe(true)
    expect(back.textContent?.trim()).toBe('返回口播智能体')
    expect(back.getAttribute('aria-label')).toBe('返回口播智能体')
    back.click()
    await nextTick()
    expect(backs).toBe(1)
  })
})

describe('UnifiedVideoPlayer', () => {
  it('shows the empty text or the poster without a video, and no controls', () => {
    const empty = mount(() => h(UnifiedVideoPlayer, {}))
    expect(empty.host.querySelector('.uvp-empty')?.textContent).toBe('No preview video')
    expect(empty.host.querySelector('.uvp-controls')).toBeNull()
    expect(empty.host.querySelector('.unified-video-player')?.classList.contains('empty')).toBe(true)
    const poster = mount(() => h(UnifiedVideoPlayer, { poster: 'asset://localhost/tmp/p.png' }))
    expect(poster.host.querySelector('img.uvp-poster')?.getAttribute('alt')).toBe('cover')
  })

  it('mutes at volume 0, unmutes at 40, and keeps the volume over a source change', async () => {
    const src = ref('http://127.0.0.1:1/a.mp4')
    const { host } = mount(() => h(UnifiedVideoPlayer, { src: src.value, aspect: 'landscape' }))
    const slider = host.querySelector('.uvp-volume-slider') as HTMLInputElement
    const setVolume = async (value: string) => {
      slider.value = value
      slider.dispatchEvent(new Event('input'))
      await nextTick()
    }
    await setVolume('0')
    let video = host.querySelector('video') as HTMLVideoElement
    expect(video.muted).toBe(true)
    await setVolume('40')
    expect(video.muted).toBe(false)
    expect(video.volume).toBeCloseTo(0.4)
    src.value = 'http://127.0.0.1:1/b.mp4'
    await nextTick()
    await nextTick()
    video = host.querySelector('video') as HTMLVideoElement
    expect(video.getAttribute('src')).toBe('http://127.0.0.1:1/b.mp4')
    expect(video.volume).toBeCloseTo(0.4)
    expect(host.querySelector('.unified-video-player')?.classList.contains('aspect-landscape')).toBe(true)
    expect(host.querySelector('.uvp-slider')?.getAttribute('aria-label')).toBe('Video progress')
  })
})
