import { describe, expect, it, vi } from 'vitest'
import { TRANSPARENT_PIXEL } from '../canvas/designSource'
import { movePicturesToServer, shrinkDesign, shrinkPreview, type TemplateAssetServices } from './templateAssets'

// Pictures are named by their width: "data:image/png;base64,W1080" is 1080 px wide and as tall.
function services(overrides: Partial<TemplateAssetServices> = {}): TemplateAssetServices & { uploads: string[][] } {
  const uploads: string[][] = []
  const widthOf = (source: string) => Number(/W(\d+)/.exec(source)?.[1] ?? 0)
  return {
    uploads,
    measure: async (source) => (widthOf(source) ? { width: widthOf(source), height: widthOf(source) } : null),
    redraw: async (source, options) => {
      const width = widthOf(source)
      if (!width) return null
      const drawn = Math.min(options.maxWidth ?? width, width)
      return { data: `data:${options.type};base64,W${drawn}`, width: drawn, height: drawn }
    },
    readFile: async (path) => (path.endsWith('broken.png') ? 'bm90IGEgcGljdHVyZQ==' : 'iVBORw0KGgo='),
    readRemote: async () => 'iVBORw0KGgo=',
    upload: async (base64, fileName) => {
      uploads.push([base64, fileName])
      return `http://127.0.0.1:1/asset-images/${uploads.length}-${fileName}`
    },
    loads: async (url) => !url.startsWith('data:') || url.endsWith('iVBORw0KGgo='),
    ...overrides,
  }
}

describe('shrinking', () => {
  it.each([
    ['data:image/png;base64,W1080', 'data:image/webp;base64,W220'],
    ['data:image/png;base64,W200', 'data:image/png;base64,W200'],
    ['data:image/png;base64,broken', ''],
    ['https://example.invalid/p.png', 'https://example.invalid/p.png'],
  ])('preview %s', async (preview, stored) => {
    expect(await shrinkPreview(preview, services())).toBe(stored)
  })

  it('redraws long data pictures at most 720 wide and keeps the object size on the canvas, also in nested JSON text', async () => {
    const long = `data:image/png;base64,W1440${'A'.repeat(120_001)}`
    const short = 'data:image/png;base64,W1440'
    const design = {
      objects: [
        { type: 'Image', src: long, width: 1440, height: 720, scaleX: 0.5, scaleY: 0.5 },
        { type: 'Image', src: short, width: 1440, height: 720 },
        { type: 'Textbox', data: JSON.stringify({ backgroundImage: long }) },
      ],
    }
    const out = JSON.parse(String(await shrinkDesign(JSON.stringify(design), services())))
    expect(out.objects[0]).toMatchObject({ src: 'data:image/webp;base64,W720', width: 720, height: 360, scaleX: 1, scaleY: 1 })
    expect(out.objects[1]).toEqual(design.objects[1])
    expect(JSON.parse(out.objects[2].data).backgroundImage).toBe('data:image/webp;base64,W720')
  })
})

describe('moving pictures to the server', () => {
  it('uploads local and data pictures, keeps server pictures, restores placeholders and points the design at the copies', async () => {
    const shell = services()
    const design = {
      objects: [
        { type: 'Image', src: '/home/me/pictures/person.png', sourceUrl: '/home/me/pictures/person.png' },
        { type: 'Image', src: 'data:image/png;base64,W64' },
        { type: 'Image', src: 'http://127.0.0.1:1/asset-images/seed.png' },
        { type: 'Image', src: TRANSPARENT_PIXEL, sourceUrl: 'https://cdn.example.invalid/a/frame.jpg' },
        { type: 'Group', objects: [{ type: 'Image', src: 'file:///home/me/b.webp' }] },
      ],
    }
    const out = JSON.parse(String(await movePicturesToServer(JSON.stringify(design), shell)))
    expect(shell.uploads.map(([, name]) => name)).toEqual(['person.png', 'template-asset.png', 'frame.jpg', 'b.webp'])
    expect(out.objects[0]).toMatchObject({ src: 'http://127.0.0.1:1/asset-images/1-person.png', sourceUrl: 'http://127.0.0.1:1/asset-images/1-person.png', crossOrigin: 'anonymous' })
    expect(out.objects[1].src).toBe('http://127.0.0.1:1/asset-images/2-template-asset.png')
    expect(out.objects[2]).toEqual({ ...design.objects[2], crossOrigin: 'anonymous' })
    expect(out.objects[3]).toMatchObject({ src: 'http://127.0.0.1:1/asset-images/3-frame.jpg', sourceUrl: 'http://127.0.0.1:1/asset-images/3-frame.jpg' })
    expect(out.objects[4].objects[0].src).toBe('http://127.0.0.1:1/asset-images/4-b.webp')
  })

  it.each([
    ['a file that is not a picture by name', '/home/me/.ssh/id_rsa', 'not a picture file'],
    ['a picture name whose bytes are no picture', '/home/me/broken.png', 'not a picture file'],
  ])('blocks the publication on %s and reads nothing else', async (_case, src, message) => {
    const shell = services()
    const readFile = vi.spyOn(shell, 'readFile')
    const design = JSON.stringify({ objects: [{ type: 'Image', src }] })
    await expect(movePicturesToServer(design, shell)).rejects.toThrow(`Template asset upload failed, cloud sync blocked: ${src} (${message})`)
    expect(shell.uploads).toEqual([])
    if (src.endsWith('id_rsa')) expect(readFile).not.toHaveBeenCalled()
  })

  it('stops when an uploaded copy does not load', async () => {
    const shell = services({ loads: async (url) => url.startsWith('data:') })
    await expect(movePicturesToServer(JSON.stringify({ objects: [{ type: 'Image', src: '/p/a.png' }] }), shell)).rejects.toThrow('(上传后的图片加载超时)')
  })
})
