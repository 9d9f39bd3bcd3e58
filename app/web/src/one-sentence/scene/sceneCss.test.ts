import { describe, expect, it } from 'vitest'
import { isLocalSceneUrl, localOnlyCss } from './sceneCss'
import { composition_scene_html, scenePagePolicy } from './sceneHtml'
import type { SceneComposition, SceneLayer } from './types'

// Every way a style sheet can name a URL on another machine, as a browser reads it.
const REMOTE = [
  ['remote @import with url()', '@import url(http://evil.test/a.css);'],
  ['remote @import with a string', '@import "https://evil.test/a.css" screen;'],
  ['escaped @import', "@\\69mport 'http://evil.test/a.css';"],
  ['url(http…)', '.a{background:url(http://evil.test/a.png) no-repeat}'],
  ['quoted url(https…)', '.a{background-image:url( "https://evil.test/a.png" )}'],
  ['upper-case URL(', ".a{cursor:URL('http://evil.test/c.cur'),auto}"],
  ['url(//host)', '.a{background:url(//evil.test/a.png)}'],
  ['url(/\\host)', '.a{background:url("/\\\\evil.test/a.png")}'],
  ['\\75rl( escape', '.a{background:\\75rl(http://evil.test/a.png)}'],
  ['escape inside the name', '.a{background:u\\72l(http://evil.test/a.png)}'],
  ['escape with a space', '.a{background:\\55 RL(http://evil.test/a.png)}'],
  ['escape inside the address', '.a{background:url(ht\\74p://evil.test/a.png)}'],
  ['tab inside the scheme', '.a{background:url("ht\\9 tp://evil.test/a.png")}'],
  ['font source', '@font-face{font-family:x;src:url(https://evil.test/f.woff2) format("woff2")}'],
  ['image-set string', '.a{background:image-set("http://evil.test/a.png" 1x)}'],
  ['prefixed image-set url', '.a{background:-webkit-image-set(url(http://evil.test/a.png) 1x)}'],
  ['src()', '.a{background:src("http://evil.test/a.png")}'],
  ['other asset host', '.a{background:url(asset://evil.test/a.png)}'],
  ['asset with a user part', '.a{background:url(asset://localhost@evil.test/a.png)}'],
  ['unclosed url at the end', '.a{background:url(http://evil.test/a.png'],
  ['bad url', '.a{background:url(http://evil.test/a b.png)}'],
  ['file URL', '.a{background:url(file:///etc/passwd)}'],
] as const

const KEPT = [
  ['data: picture', '.a{background:url(data:image/png;base64,iVBORw0KGgo=)}'],
  ['quoted data: svg', `.a{background:url("data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'/>")}`],
  ['asset URL', '.a{background:url(asset://localhost/home/u/pic%20one.png)}'],
  ['asset @import', "@import url('asset://localhost/home/u/a.css');"],
  ['path beside the page', '.a{background:url(img/a.png)}'],
  ['fragment', '.a{filter:url(#glow)}'],
  ['strings that are not addresses', '.a::after{content:"http://evil.test";font-family:"http"}a[href^="https://"]{color:red}'],
  ['image-set of data', '.a{background:image-set("data:image/png;base64,AA==" 1x)}'],
] as const

describe('component CSS on the scene page', () => {
  it.each(REMOTE)('loads nothing from the network: %s', (_, css) => {
    const out = localOnlyCss(css)
    expect(out).not.toMatch(/evil\.test|file:/)
    expect(out).toContain('none')
  })

  it.each(KEPT)('keeps %s as written', (_, css) => {
    expect(localOnlyCss(css)).toBe(css)
  })

  it('keeps everything around a refused address', () => {
    expect(localOnlyCss('.a{color:red;background:url(http://evil.test/a.png) center/cover}.b{top:0}')).toBe(
      '.a{color:red;background: none  center/cover}.b{top:0}',
    )
  })

  it('reads the page addresses the way a URL parser does', () => {
    const cases: [string, boolean][] = [
      ['', true],
      ['data:,x', true],
      ['  asset://localhost/a.png  ', true],
      ['ASSET://LOCALHOST/a.png', true],
      ['../pictures/a.png', true],
      ['//localhost/a.png', true],
      ['http://127.0.0.1:8080/a.png', false],
      ['\thttps://evil.test', false],
      ['\\\\evil.test\\share\\a.png', false],
      ['/\t/evil.test/a.png', false],
      ['javascript:alert(1)', false],
      ['blob:app://localhost/1', false],
      ['http://asset.localhost/a.png', false],
    ]
    for (const [url, local] of cases) expect([url, isLocalSceneUrl(url)]).toEqual([url, local])
  })
})

describe('the scene page policy', () => {
  const layer = (id: string, css: string): SceneLayer => ({ id, type: 'hud', trackId: 'component_track_1', componentCustomCss: css })
  const scene = (layers: SceneLayer[]): SceneComposition => ({ title: 'Demo', duration: 2, canvas: { width: 64, height: 64 }, assets: [], shots: [], timelineLayers: layers })
  const page = (html: string) => new DOMParser().parseFromString(html, 'text/html')

  it('forbids network loads and names the media server when the shell has one', () => {
    const policy = scenePagePolicy('http://127.0.0.1:41234')
    expect(policy).toContain("default-src 'none'")
    expect(policy).toContain('media-src \'self\' asset: data: blob: http://127.0.0.1:41234')
    expect(policy).not.toMatch(/\bhttps?:(?!\/\/127\.0\.0\.1:41234)/)
    expect(scenePagePolicy('')).not.toContain('http')
  })

  it('goes into the page head, before its style sheet, with the components\' addresses refused', () => {
    const doc = page(composition_scene_html(scene([layer('a', '@import "http://evil.test/a.css";.x{background:\\75rl(//evil.test/a.png)}</style><p>')])))
    const meta = doc.head.querySelector('meta[http-equiv="Content-Security-Policy"]')!
    expect(meta.getAttribute('content')).toBe(scenePagePolicy())
    expect(doc.head.children[1]).toBe(meta)
    const style = doc.querySelectorAll('style')
    expect(style.length).toBe(1)
    expect(style[0].textContent).not.toContain('evil.test')
    expect(style[0].textContent).toContain('<\\/style><p>')
  })

  it('is left out of a copy drawn inside the window\'s own page', () => {
    const html = composition_scene_html(scene([layer('a', '.x{background:url(http://evil.test/a.png)}')]), { pagePolicy: false })
    expect(html).not.toContain('Content-Security-Policy')
    expect(html).not.toContain('evil.test')
  })
})
