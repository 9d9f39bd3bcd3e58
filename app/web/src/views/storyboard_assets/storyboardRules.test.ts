import { describe, expect, it } from 'vitest'
import {
  alreadyPresent, descendantIds, folderCounts, folderRows, kindOfPath, moveIndent, moveMenuPlacement, normalizeFolder,
  normalizeOwnMaterial, normalizeSystemMaterial, shownFileName, systemReplyItems, type Folder, type Material,
} from './storyboardRules'

const folder = (id: string, parentId: string | null, sort = 0): Folder => normalizeFolder({ id, name: id, parentId, sort })!
const own = (id: string, path: string, extra: Record<string, unknown> = {}): Material => normalizeOwnMaterial({ id, path, ...extra })!

describe('storyboard records', () => {
  it.each([
    ['/m/a.JPG', 'image'], ['/m/a.webp', 'image'], ['/m/a.bmp', 'image'], ['/m/a.m4v', 'video'], ['/m/a.MKV', 'video'],
    ['/m/a.webm', 'video'], ['/m/a.txt', null], ['/m/noext', null],
  ])('kind of %s is %s', (path, kind) => expect(kindOfPath(path)).toBe(kind))

  it('drops own records without id or path and fills name, kind and size', () => {
    expect(normalizeOwnMaterial({ id: 'a' })).toBeNull()
    expect(normalizeOwnMaterial({ path: '/x.png' })).toBeNull()
    const material = own('a', '/m/ 片头 .mov', { file_size: 2048, created_at: 5, folder_id: 'f' })
    expect(material).toMatchObject({ name: '片头', kind: 'video', fileSize: 2048, createdAt: '5', folderId: 'f', isSystem: false })
    expect(own('b', '/m/.png').name).toBe('.png')
  })

  it('makes system materials with a prefixed id, the first path key and previews under the origin only', () => {
    const made = normalizeSystemMaterial({ materialId: 7, playUrl: 'pip/clip.mp4', coverUrl: 'https://cdn.test/c.png' }, 0, 'http://127.0.0.1:8787')!
    expect(made).toMatchObject({ id: 'system-7', path: 'pip/clip.mp4', kind: 'video', preview: 'https://cdn.test/c.png', description: '系统画中画素材' })
    const relative = normalizeSystemMaterial({ path: '/pip/一张.png' }, 3, 'http://127.0.0.1:8787')!
    expect(relative.id).toBe('system-system-pip-3')
    expect(relative.preview).toBe('http://127.0.0.1:8787/pip/%E4%B8%80%E5%BC%A0.png')
    expect(systemReplyItems({ materials: [1] })).toEqual([1])
    expect(systemReplyItems({ data: [2], materials: [1] })).toEqual([2])
    expect(systemReplyItems(null)).toEqual([])
  })
})

describe('the folder tree', () => {
  const folders = [folder('b', null, 2), folder('a', null, 1), folder('a1', 'a', 1), folder('a0', 'a', 0), folder('a00', 'a0')]
  const materials = [own('1', '/1.png', { folderId: 'a00' }), own('2', '/2.png', { folderId: 'a' }), own('3', '/3.png', { folderId: 'b' }), own('4', '/4.png')]

  it('lists children by sort and counts materials of a folder and all folders below it', () => {
    expect(folderRows(folders).map((row) => `${row.folder.id}:${row.depth}`)).toEqual(['a:0', 'a0:1', 'a00:2', 'a1:1', 'b:0'])
    expect(folderRows(folders, new Set(['a'])).map((row) => row.folder.id)).toEqual(['a', 'a0', 'a1', 'b'])
    expect(Object.fromEntries(folderCounts(folders, materials))).toEqual({ a: 2, a0: 1, a00: 1, a1: 0, b: 1 })
  })

  it('collects descendants breadth-first and survives a loop in the stored parents', () => {
    expect(descendantIds(folders, 'a')).toEqual(['a1', 'a0', 'a00'])
    const looped = [folder('x', 'y'), folder('y', 'x')]
    expect(descendantIds(looped, 'x')).toEqual(['y'])
  })

  it('indents the move list by depth and keeps it inside the window', () => {
    expect([0, 1, 2].map(moveIndent)).toEqual([12, 28, 44])
    expect(moveMenuPlacement({ top: 100, bottom: 130, right: 500 }, { width: 1200, height: 800 }, 3)).toEqual({ left: 260, top: 136, width: 240, maxHeight: 114 })
    // no room below: flipped above the button
    expect(moveMenuPlacement({ top: 700, bottom: 730, right: 500 }, { width: 1200, height: 800 }, 20).top).toBe(700 - 6 - 320)
    // the right edge would leave the window on the left
    expect(moveMenuPlacement({ top: 10, bottom: 40, right: 100 }, { width: 1200, height: 800 }, 1).left).toBe(8)
  })
})

describe('import duplicates', () => {
  const stored = [own('1', '/data/pip-materials/pip-1-uuid.png', { name: '封面', fileSize: 500 })]
  it.each([
    [{ path: '/data/pip-materials/pip-1-uuid.png', size: null }, true],
    [{ path: '/home/u/封面.png', size: 500 }, true],
    [{ path: '/home/u/封面.png', size: 501 }, false],
    [{ path: '/home/u/封面.jpg', size: 500 }, true],
    [{ path: '/home/u/封面.mp4', size: 500 }, false],
    [{ path: '/home/u/封面.png', size: null }, false],
  ])('%o present: %s', (candidate, present) => expect(alreadyPresent(candidate, stored)).toBe(present))
})

describe('shown file names', () => {
  it.each([
    [{ path: '/m/pip-materials/5f3a2c1e-9b7d-4c2a-8e1f-0a1b2c3d4e5f.mp4', name: '城市夜景' }, '城市夜景.mp4'],
    [{ path: '/m/pip-materials/0123456789abcdef0123456789abcdef.PNG', name: 'logo.png' }, 'logo.png'],
    [{ path: '/m/pip-materials/片头.mp4', name: '片头' }, '片头.mp4'],
    [{ path: '', name: '素材' }, '素材'],
    [{ path: '/m/5f3a2c1e-9b7d-4c2a-8e1f-0a1b2c3d4e5f.mp4', name: ' ' }, '已导入的素材文件'],
  ])('%o shows %s', (material, shown) => expect(shownFileName(material)).toBe(shown))
})
