import { check, describe, test } from '../../../browser-tests/browserTest'
import { composition_scene_html } from './sceneHtml'
import type { SceneComposition, SceneLayer } from './types'

type SceneWindow = Window & {
  __previewSeek(t: number): void
  __setCompositionEditMode(on: boolean): void
}

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=='

function composition(layers: SceneLayer[]): SceneComposition {
  return {
    title: 'browser',
    duration: 6,
    canvas: { width: 1080, height: 1920, background: '#000000' },
    assets: [{ id: 'pixel', type: 'image', src: PIXEL }],
    shots: [],
    timelineLayers: layers,
  }
}

/** The page in a frame of 540 x 960 (stage scale 0.5); sandboxed frames keep only their scripts. */
async function mount(doc: SceneComposition, sandboxed = false) {
  const frame = document.createElement('iframe')
  frame.style.cssText = 'width:540px;height:960px;border:0;position:fixed;left:0;top:0'
  if (sandboxed) frame.setAttribute('sandbox', 'allow-scripts')
  const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }))
  frame.srcdoc = composition_scene_html(doc, { mediaUrl: (source) => source, parentOrigin: window.location.origin })
  document.body.appendChild(frame)
  await loaded
  return { frame, win: frame.contentWindow as SceneWindow, remove: () => frame.remove() }
}

const layer = (id: string, extra: Partial<SceneLayer> = {}): SceneLayer => ({
  id,
  type: 'text',
  trackId: 'text_timeline_track_1',
  content: id,
  rect: { x: 100, y: 100, width: 300, height: 200, unit: 'px' },
  start: 1,
  end: 3,
  ...extra,
})

function messagesOf(type: string) {
  const seen: any[] = []
  const listener = (event: MessageEvent) => {
    if (event.data?.type === type) seen.push(event.data)
  }
  window.addEventListener('message', listener)
  return { seen, stop: () => window.removeEventListener('message', listener) }
}

const tick = (ms = 50) => new Promise((resolve) => setTimeout(resolve, ms))

describe('scene page', () => {
  test('a timeline layer shows from its start and hides at its end', async () => {
    const { frame, win, remove } = await mount(composition([layer('caption')]))
    const el = frame.contentDocument!.getElementById('caption')!
    win.__previewSeek(0.99)
    check.equal(el.style.opacity, '0')
    win.__previewSeek(1)
    check.ok(el.classList.contains('active'), 'active at its start')
    check.equal(el.style.opacity, '1')
    win.__previewSeek(2.999)
    check.equal(el.style.opacity, '1')
    win.__previewSeek(3)
    check.equal(el.style.opacity, '0')
    check.ok(!el.classList.contains('active'), 'inactive at its end')
    remove()
  })

  test('enter animations run over their duration', async () => {
    const { frame, win, remove } = await mount(composition([layer('pop', { animation: { enter: 'pop', exit: 'slide_up', duration: 0.5 } })]))
    const el = frame.contentDocument!.getElementById('pop')!
    win.__previewSeek(1.25)
    check.close(Number(el.style.opacity), 0.5, 1e-6)
    check.ok(el.style.transform.includes('scale(0.94)'), el.style.transform)
    win.__previewSeek(2.75)
    check.close(Number(el.style.opacity), 0.5, 1e-6)
    check.ok(el.style.transform.includes('translateY(-21px)'), el.style.transform)
    remove()
  })

  test('a transition lifts the incoming picture and fades the outgoing one', async () => {
    const picture = (id: string, start: number, end: number, zIndex: number, animation: object): SceneLayer => ({
      id,
      type: 'image',
      assetId: 'pixel',
      trackId: 'main_visual_track',
      start,
      end,
      style: { zIndex },
      animation,
    })
    const { frame, win, remove } = await mount(
      composition([picture('a', 0, 3, 5, { enter: 'none', exit: 'fade', duration: 0 }), picture('b', 2.6, 6, 2, { enter: 'pop', exit: 'none', duration: 0 })]),
    )
    const doc = frame.contentDocument!
    win.__previewSeek(2.7)
    check.equal(doc.getElementById('b')!.style.zIndex, '6')
    check.close(Number(doc.getElementById('a')!.style.opacity), 0.75, 1e-6)
    check.close(Number(doc.getElementById('b')!.style.opacity), 0.25, 1e-6)
    win.__previewSeek(3.5)
    check.equal(doc.getElementById('a')!.style.opacity, '0')
    check.equal(doc.getElementById('b')!.style.zIndex, '2')
    remove()
  })

  test('a drag snaps, stops at the canvas edge and reports the new box', async () => {
    const { frame, win, remove } = await mount(composition([layer('box', { start: 0, end: 6 }), layer('other', { start: 0, end: 6, rect: { x: 500, y: 900, width: 200, height: 100 } })]))
    const doc = frame.contentDocument!
    const updates = messagesOf('one-sentence-composition-layer-update')
    const selections = messagesOf('one-sentence-composition-layer-selected')
    win.__setCompositionEditMode(true)
    const el = doc.getElementById('box')!
    const stage = doc.querySelector('main.stage')!
    const pointer = (type: string, target: Element, x: number, y: number) =>
      target.dispatchEvent(new (frame.contentWindow as any).PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 1 }))
    // 500 page pixels are 1000 canvas pixels at scale 0.5: the box stops at 1080 - 300.
    pointer('pointerdown', el, 100, 100)
    pointer('pointermove', stage, 600, 100)
    check.equal(el.style.left, '780px')
    check.ok(doc.querySelector('[data-drag-badge]')!.textContent!.startsWith('X 780  Y 100  300x200'), doc.querySelector('[data-drag-badge]')!.textContent!)
    // 3 canvas pixels from the other box's left edge (500) snaps to it.
    pointer('pointermove', stage, 100 + (497 - 100) / 2, 100)
    check.equal(el.style.left, '500px')
    check.ok(doc.querySelector('[data-snap-line="x"]')!.classList.contains('show'), 'the snap line shows')
    pointer('pointerup', stage, 100 + (497 - 100) / 2, 100)
    await tick()
    check.equal(selections.seen.length, 1)
    check.equal(updates.seen.length, 1)
    check.equal(updates.seen[0].rect, { x: 500, y: 100, width: 300, height: 200, unit: 'px' })
    check.equal(updates.seen[0].beforeRect, { x: 100, y: 100, width: 300, height: 200, unit: 'px' })
    updates.stop()
    selections.stop()
    remove()
  })

  test("a card's bound content fills its layer, whatever the card's own children do", async () => {
    const card = layer('card', {
      type: 'card', trackId: 'aux_visual_track_1', start: 0, end: 6, rect: { x: 100, y: 100, width: 600, height: 300, unit: 'px' },
      componentDefinitionId: 'shot_card_panel', componentBindings: { title: { source: 'shot', path: 'title', mode: 'timeline' } },
    })
    const { frame, win, remove } = await mount({ ...composition([card]), shots: [{ id: 's1', start: 0, end: 6, title: '镜头标题' }] })
    win.__previewSeek(1)
    const group = frame.contentDocument!.querySelector<HTMLElement>('#card .timeline-binding-shot')
    check.ok(!!group, 'the card has a bound group')
    check.equal([group!.offsetWidth, group!.offsetHeight], [600, 300])
    remove()
  })

  test('a sandboxed page fits a picture to its image and tells its parent', async () => {
    const updates = messagesOf('one-sentence-composition-layer-update')
    const picture: SceneLayer = { id: 'pic', type: 'image', assetId: 'pixel', trackId: 'aux_visual_track_1', start: 0, end: 6, rect: { x: 100, y: 100, width: 300, height: 200, unit: 'px' } }
    const { remove } = await mount(composition([picture]), true)
    for (let i = 0; i < 40 && !updates.seen.length; i++) await tick()
    // Height from width (a square image), centred on the old box.
    check.equal(updates.seen[0]?.rect, { x: 100, y: 50, width: 300, height: 300, unit: 'px' })
    updates.stop()
    remove()
  })
})
