import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import '@/testing/testServer'
import { localConfigStore } from '@/config/localConfig'
import {
  assetFileName,
  deleteCloudTemplate,
  fetchCloudTemplateDetail,
  fetchCloudTemplates,
  normalizeCloudTemplate,
  snapshotFromServerRecord,
  unwrapRecord,
  uploadAddress,
  uploadCoverTemplateAsset,
  writeBody,
} from './coverTemplateCloud'
import { groupAssets, readOwnMaterials, readSystemMaterials, searchAssets, type AssetImage } from './assetLibraries'

const DESIGN = JSON.stringify({ objects: [{ type: 'Textbox', text: '标题', slotId: 'title' }] })

interface Sent {
  url: string
  init: RequestInit
}
let sent: Sent[] = []
let replies: ((request: Sent) => Response)[] = []

function json(status: number, body: unknown) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

beforeEach(() => {
  sent = []
  replies = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const request = { url: String(url), init }
    sent.push(request)
    const next = replies.shift()
    if (!next) throw new Error(`unexpected request ${url}`)
    return next(request)
  })
  localConfigStore.auth.token = 'token-1'
})
afterEach(() => {
  vi.unstubAllGlobals()
  localConfigStore.auth.token = ''
})

describe('server records', () => {
  it.each([
    ['data.template', { success: true, data: { template: { id: 'a' } } }, 'a'],
    ['data.record', { data: { record: { id: 'b' } } }, 'b'],
    ['data itself', { data: { id: 'c' } }, 'c'],
    ['reply.item', { item: { id: 'd' } }, 'd'],
    ['the reply', { id: 'e' }, 'e'],
  ])('unwraps %s', (_name, reply, id) => {
    expect(unwrapRecord(reply).id).toBe(id)
  })

  it('normalises with the defaults and reads dates as numbers or texts', () => {
    const template = normalizeCloudTemplate({ id: 7, name: '爆款', createdAt: '2024-01-02T00:00:00Z', snapshotJson: DESIGN, sort: '3' }, { summary: false }, 1000)
    expect(template).toMatchObject({
      id: '7',
      name: '爆款',
      tag: '官方推荐',
      description: '云端爆款封面模板',
      createdAt: Date.parse('2024-01-02T00:00:00Z'),
      updatedAt: Date.parse('2024-01-02T00:00:00Z'),
      source: 'cloud',
      officialRecommended: true,
      status: 'enabled',
      sort: 3,
    })
    expect(template?.snapshot).toMatchObject({ version: '1', width: 0, height: 0, json: DESIGN, preview: '', slots: [] })
    expect(normalizeCloudTemplate({ id: 'x', name: 'n', officialRecommended: false }, { summary: true }, 5)).toMatchObject({
      officialRecommended: false,
      createdAt: 5,
    })
  })

  it.each([
    ['no id', { name: 'n', snapshotJson: DESIGN }],
    ['no name', { id: 'i', snapshotJson: DESIGN }],
  ])('drops a record with %s', (_name, record) => {
    expect(normalizeCloudTemplate(record, { summary: true })).toBeNull()
  })

  it('a summary may lack a design; a detail may not', () => {
    expect(normalizeCloudTemplate({ id: 'i', name: 'n' }, { summary: true })?.snapshot.json).toBe('')
    expect(normalizeCloudTemplate({ id: 'i', name: 'n' }, { summary: false })).toBeNull()
  })

  it.each([
    ['snapshot "{}" and snapshotJson', { snapshot: '{}', snapshotJson: DESIGN }, DESIGN, ''],
    ['snapshot object with json object', { snapshot: { json: { objects: [1] }, width: 720, preview: 'p.png' } }, '{"objects":[1]}', 'p.png'],
    ['unparsable snapshot text', { snapshot: 'not json at all' }, 'not json at all', ''],
    ['a whole snapshot as text in canvas_json', { canvas_json: JSON.stringify({ json: DESIGN }) }, DESIGN, ''],
    ['design_json as object, preview from thumbnail', { design_json: { objects: [] }, thumbnail: 't.png' }, '{"objects":[]}', 't.png'],
    ['empty texts skipped', { snapshotJson: '', json: '{}', templateJson: DESIGN, snapshot_preview: 's.png' }, DESIGN, 's.png'],
  ])('takes the design from %s', (_name, record, json, preview) => {
    const snapshot = snapshotFromServerRecord(record, { summary: false })
    expect(snapshot?.json).toBe(json)
    expect(snapshot?.preview).toBe(preview)
  })

  it('writes the preview as thumbnail and snapshot preview', () => {
    const template = normalizeCloudTemplate({ id: 'i', name: 'n', snapshot: { json: DESIGN, preview: 'data:image/png;base64,AA' } }, { summary: false })!
    const body = writeBody(template)
    expect(body.thumbnail).toBe('data:image/png;base64,AA')
    expect(body.snapshotPreview).toBe('data:image/png;base64,AA')
    expect(body.template).toMatchObject({ id: 'i', thumbnail: 'data:image/png;base64,AA', snapshotPreview: 'data:image/png;base64,AA' })
  })
})

describe('upload addresses and asset names', () => {
  const origin = 'https://api.example.cn'
  it.each([
    [{ ossUrl: ' https://oss.example.cn/a.png ' }, 'https://oss.example.cn/a.png'],
    [{ url: '//cdn.example.cn/b.png' }, 'https:' + '//cdn.example.cn/b.png'],
    [{ data: { relativeUrl: '/asset-images/c.png' } }, `${origin}/asset-images/c.png`],
    [{ data: { path: 'uploads/d.png' } }, `${origin}/uploads/d.png`],
    [{ data: { path: 'Templates/e.png' } }, `${origin}/Templates/e.png`],
    [{ data: { path: 'other/f.png' } }, 'other/f.png'],
    [{ fileUrl: '', data: { thumbnailUrl: '/t.png' } }, `${origin}/t.png`],
    [{}, ''],
  ])('%j gives %s', (reply, address) => {
    expect(uploadAddress(reply, origin, 'https:')).toBe(address)
  })

  it.each([
    ['cover', 'cover.png'],
    ['PHOTO.JPG', 'PHOTO.JPG'],
    ['  ', 'template-asset.png'],
    ['a.webp', 'a.webp'],
    ['b.tiff', 'b.tiff.png'],
  ])('asset name %j is sent as %s', (name, expected) => {
    expect(assetFileName(name)).toBe(expected)
  })
})

describe('requests', () => {
  it('falls back to the full list when the summary list has no valid entry, without cache-buster unless refreshing', async () => {
    replies.push(() => json(200, { success: true, data: [{ id: '', name: 'x' }] }))
    replies.push(() => json(200, { success: true, data: [{ id: 'a', name: 'A', snapshotJson: DESIGN }] }))
    const list = await fetchCloudTemplates()
    expect(list.map((entry) => entry.id)).toEqual(['a'])
    expect(sent.map((request) => request.url)).toEqual(['http://127.0.0.1:8787/api/cover-templates?summary=1', 'http://127.0.0.1:8787/api/cover-templates'])
    expect(sent[0].init.cache).toBe('default')

    replies.push(() => json(200, [{ id: 'b', name: 'B' }]))
    await fetchCloudTemplates({ refresh: true })
    expect(sent[2].url).toMatch(/\/cover-templates\?summary=1&_=\d+$/)
    expect(sent[2].init.cache).toBe('no-store')
  })

  it.each([
    ['HTTP error', () => json(502, 'bad gateway'), '云端模板请求失败：HTTP 502'],
    ['success false', () => json(200, { success: false, message: '服务维护中' }), '服务维护中'],
    ['success false without message', () => json(200, { success: false }), '云端模板列表请求失败'],
    ['no JSON', () => json(200, '<html>'), '云端模板列表请求失败'],
  ])('a list with %s rejects', async (_name, reply, message) => {
    replies.push(reply)
    await expect(fetchCloudTemplates()).rejects.toThrow(message)
  })

  it('a detail without a design rejects', async () => {
    replies.push(() => json(200, { success: true, data: { id: 'a', name: 'A' } }))
    await expect(fetchCloudTemplateDetail('a b')).rejects.toThrow('云端未返回有效的模板数据')
    expect(sent[0].url).toMatch(/\/cover-templates\/a%20b\?_=\d+$/)
  })

  it('a 404 on the asset route is retried as the admin form upload', async () => {
    replies.push(() => json(404, { success: false }))
    replies.push(() => json(200, { success: true, data: { relativeUrl: '/asset-images/x.png' } }))
    const address = await uploadCoverTemplateAsset('data:image/png;base64,iVBORw0KGgo=', 'person')
    expect(address).toBe('http://127.0.0.1:8787/asset-images/x.png')
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ imageBase64: 'data:image/png;base64,iVBORw0KGgo=', filename: 'person.png' })
    expect(sent[1].url).toBe('http://127.0.0.1:8787/api/admin/asset-images/upload')
    expect(sent[1].init.headers).toEqual({ Authorization: 'Bearer token-1' })
    const form = sent[1].init.body as FormData
    expect(form.get('name')).toBe('person')
    expect(form.get('category')).toBe('cover')
    expect(form.get('tags')).toBe('cover-template')
    expect(form.get('description')).toBe('cover template asset')
    const file = form.get('image') as File
    expect(file.name).toBe('person.png')
    expect(file.type).toBe('image/png')
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  })

  it.each([
    ['500 does not fall back', [() => json(500, {})], 'Cloud asset upload failed: HTTP 500', 1],
    ['a failing fallback names both', [() => json(404, { message: 'no route' }), () => json(403, { message: '无权限' })], 'no route; fallback upload also failed: 无权限', 2],
    ['a fallback without address', [() => json(404, {}), () => json(200, { success: true })], 'Cloud asset upload failed: HTTP 404; fallback upload also failed: Cloud asset fallback upload did not return a valid URL', 2],
    ['a first reply without address', [() => json(200, { success: true })], 'Cloud asset upload did not return a valid URL', 1],
  ])('asset upload: %s', async (_name, answers, message, count) => {
    replies.push(...answers)
    await expect(uploadCoverTemplateAsset('AAAA', 'a.png')).rejects.toThrow(message)
    expect(sent).toHaveLength(count)
  })

  it('deleting without a token resolves false and sends nothing', async () => {
    localConfigStore.auth.token = ''
    await expect(deleteCloudTemplate('a')).resolves.toBe(false)
    expect(sent).toHaveLength(0)
  })
})

describe('asset libraries', () => {
  const asset = (id: string, category: string, name = id, tags: string[] = []): AssetImage => ({
    id, name, description: '', tags, category, thumbnailUrl: '', imageUrl: `https://a/${id}.png`,
  })
  it('groups by category order with an "其他" group, and searches names and tags', () => {
    const assets = [asset('1', 'b'), asset('2', 'a', '蓝天', ['Sky']), asset('3', 'zz'), asset('4', 'b')]
    const groups = groupAssets(assets, [{ key: 'a', label: 'A', icon: '' }, { key: 'b', label: 'B', icon: '★' }, { key: 'c', label: 'C', icon: '' }])
    expect(groups.map((group) => [group.label, group.icon, group.assets.map((entry) => entry.id)])).toEqual([
      ['A', '🖼️', ['2']],
      ['B', '★', ['1', '4']],
      ['其他', '🖼️', ['3']],
    ])
    expect(searchAssets(assets, 'sky').map((entry) => entry.id)).toEqual(['2'])
  })

  it('keeps only pictures among system and own materials, with absolute addresses', () => {
    const system = readSystemMaterials(
      {
        data: [
          { id: 1, path: '/m/a.png', name: '' },
          { materialId: 'v', url: '/m/b.mp4' },
          { kind: 'video', url: '/m/c.png' },
          { type: 'image', fileUrl: 'https://x/y', thumbnail: '/t/y.jpg' },
          { url: '/m/readme.txt' },
          { playUrl: 'data:image/png;base64,AA' },
        ],
      },
      'https://srv',
    )
    expect(system.map((entry) => [entry.id, entry.name, entry.url, entry.preview])).toEqual([
      ['system-1', 'a.png', 'https://srv/m/a.png', 'https://srv/m/a.png'],
      ['system-system-image-material-3', 'y', 'https://x/y', 'https://srv/t/y.jpg'],
    ])
    const own = readOwnMaterials([{ id: 'p', path: '/home/u/p.webp' }, { filePath: '/home/u/v.mov' }], (value) => `asset:${value}`)
    expect(own).toEqual([{ id: 'local-p', name: 'p.webp', url: 'asset:/home/u/p.webp', preview: 'asset:/home/u/p.webp', source: 'local' }])
  })
})
