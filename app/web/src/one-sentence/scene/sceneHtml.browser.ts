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

  test("a card's design pack fills its layer, so its elements are drawn", async () => {
    const card = layer('designed', {
      type: 'card', trackId: 'component_track_1', start: 0, end: 6, rect: { x: 100, y: 100, width: 560, height: 300, unit: 'px' },
      // Element boxes are on the 1120 x 630 design board: this one covers it.
      componentDesignElements: [{ id: 'g1', kind: 'shape', x: 0, y: 0, width: 1120, height: 630, background: '#00C853', opacity: 1 }],
    } as Partial<SceneLayer>)
    const { frame, win, remove } = await mount(composition([card]))
    win.__previewSeek(1)
    const pack = frame.contentDocument!.querySelector<HTMLElement>('#designed .component-design-pack')
    const shape = frame.contentDocument!.querySelector<HTMLElement>('#designed [data-design-element-id="g1"]')
    check.ok(!!pack && !!shape, 'the card has its design pack')
    check.equal([pack!.offsetWidth, pack!.offsetHeight], [560, 300])
    check.equal([shape!.offsetWidth, shape!.offsetHeight], [560, 300])
    remove()
  })

  test('the source video the project save adds fills the frame under the stage and follows the clock', async () => {
    // What the project save does with a source video: the element goes first into the stage's container.
    const html = composition_scene_html(composition([layer('caption')]), { mediaUrl: (source) => source, parentOrigin: window.location.origin })
      .replace('<div class="stage-wrap">', '<div class="stage-wrap">\n    <video id="sourceVideo" src="./source.mp4" playsinline preload="auto" data-start="0" data-duration="30" class="source-video"></video>')
    const frame = document.createElement('iframe')
    frame.style.cssText = 'width:540px;height:960px;border:0;position:fixed;left:0;top:0'
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }))
    frame.srcdoc = html
    document.body.appendChild(frame)
    await loaded
    const video = frame.contentDocument!.getElementById('sourceVideo') as HTMLVideoElement
    const stage = frame.contentDocument!.querySelector<HTMLElement>('main.stage')!
    check.equal([video.offsetLeft, video.offsetTop, video.offsetWidth, video.offsetHeight], [0, 0, 540, 960])
    check.equal(getComputedStyle(video).objectFit, 'contain')
    const box = stage.getBoundingClientRect()
    check.equal([Math.round(box.width), Math.round(box.height)], [540, 960])
    // The stage (later in the container) is drawn over the video.
    check.equal(frame.contentDocument!.elementFromPoint(270, 480)?.closest('main.stage'), stage)
    ;(frame.contentWindow as SceneWindow).__previewSeek(2.5)
    check.close(video.currentTime, 2.5, 1e-6)
    ;(frame.contentWindow as SceneWindow).__previewSeek(2.52)
    check.close(video.currentTime, 2.52, 1e-6)
    frame.remove()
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
