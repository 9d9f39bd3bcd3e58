import { describe, expect, it } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import ComponentDesignRenderer from './ComponentDesignRenderer.vue'

type RendererProps = InstanceType<typeof ComponentDesignRenderer>['$props']

function render(props: RendererProps) {
  const host = document.createElement('div')
  const picked: string[] = []
  createApp({ render: () => h(ComponentDesignRenderer, { ...props, onSelect: (id: string) => picked.push(id) }) }).mount(host)
  return { host, picked }
}

describe('ComponentDesignRenderer', () => {
  const elements = [
    { id: 'title', kind: 'text', text: '默认', x: 0, y: 0, width: 560, height: 63, fontSize: 40 },
    { id: 'kw', role: 'keyword_style', hostId: 'title', text: '增长', color: '#ff0' },
    { id: 'cards', name: '动态分类卡组', kind: 'list_item', x: 0, y: 100, width: 1120, height: 300 },
    { id: 'bar', kind: 'progress_fill', x: 0, y: 600, width: 560, height: 20 },
    { id: 'pic', kind: 'image', x: 600, y: 0, width: 100, height: 100 },
  ]

  it('draws the caller\'s texts with keyword runs, cards and a scaled progress fill', async () => {
    const { host } = render({ elements, texts: { title: '快速增长的方法', cards: '人群 / 新手\n节奏 / 快\n平台 / 抖音', bar: '40%' } })
    await nextTick()
    expect(host.querySelector('[data-design-element-id="title"]')!.textContent).toBe('快速增长的方法')
    expect(host.querySelector('.design-keyword-run')!.textContent).toBe('增长')
    const cards = host.querySelector('.dynamic-category-cards') as HTMLElement
    expect(cards.querySelectorAll('.dynamic-category-card').length).toBe(3)
    expect(cards.style.getPropertyValue('--category-columns')).toBe('3')
    const bar = host.querySelector('[data-design-element-id="bar"]') as HTMLElement
    expect(bar.style.width).toBe('20%')
    expect(host.querySelector('[data-design-element-id="pic"]')).toBeNull()
    expect(host.querySelector('style')!.textContent).toContain('.design-pack-element')
  })

  it('shows pictures without a source on interactive canvases and reports the picked element', async () => {
    const { host, picked } = render({ elements, interactive: true, activeElementId: 'title' })
    await nextTick()
    const picture = host.querySelector('[data-design-element-id="pic"]') as HTMLElement
    expect(picture.textContent).toBe('图片')
    expect(host.querySelector('[data-design-element-id="title"]')!.classList.contains('active')).toBe(true)
    picture.dispatchEvent(new Event('pointerdown'))
    expect(picked).toEqual(['pic'])
  })
})
