import { describe, expect, it } from 'vitest'
import { readDesignSnapshot, type CoverTemplate } from '@/cover'
import {
  canDelete,
  canPublish,
  cardLabel,
  designedEntry,
  fabricEntry,
  grantRights,
  openDecision,
  permissionRights,
  saveDescription,
  saveName,
  startRole,
  tabEntries,
  type Lists,
} from './designerRules'

const design = JSON.stringify({ objects: [{ type: 'Textbox', text: 'a' }] })

function template(id: string, extra: Partial<CoverTemplate> = {}): CoverTemplate {
  return {
    id,
    name: id,
    tag: '',
    description: '',
    snapshot: readDesignSnapshot({ width: 720, height: 960, json: design }),
    createdAt: 1,
    updatedAt: 1,
    status: 'enabled',
    sort: 0,
    cloudId: '',
    isContributed: false,
    ...extra,
  }
}

function lists(): Lists {
  return {
    cloud: [template('c1', { source: 'cloud', officialRecommended: true, updatedAt: 30 }), template('c2', { source: 'cloud', officialRecommended: true, updatedAt: 10 })],
    own: [
      template('c1', { source: 'local', updatedAt: 40 }), // a local override of c1
      template('mine-published', { source: 'local', cloudId: 'c2', isContributed: true, updatedAt: 20 }),
      template('plain', { source: 'local', updatedAt: 50 }),
    ],
    layered: [{ id: 'layered', name: 'layered', layers: [], updatedAt: 5 } as never],
  }
}

const ids = (entries: { id: string }[]) => entries.map((entry) => entry.id)

describe('designer tabs', () => {
  it('" 全部 " hides own templates that shadow a cloud one; " 我的 " and " 官方推荐 " do not', () => {
    const all = lists()
    expect(ids(tabEntries('all', all))).toEqual(['plain', 'c1', 'c2', 'layered'])
    expect(tabEntries('all', all).find((entry) => entry.id === 'c1')!.fabricTemplate!.source).toBe('cloud')
    expect(ids(tabEntries('mine', all))).toEqual(['plain', 'c1', 'mine-published', 'layered'])
    expect(ids(tabEntries('official', all))).toEqual(['c1', 'c2'])
  })

  it('deleting the own override shows the cloud template again in " 全部 "', () => {
    const all = lists()
    all.own = all.own.filter((entry) => entry.id !== 'c1')
    expect(ids(tabEntries('all', all))).toEqual(['plain', 'c1', 'c2', 'layered'])
    all.cloud = all.cloud.filter((entry) => entry.id !== 'c2')
    expect(ids(tabEntries('all', all))).toEqual(['plain', 'c1', 'mine-published', 'layered'])
  })
})

describe('rights per card', () => {
  const user = { manage: false, administer: false }
  const designer = { manage: true, administer: false }
  const admin = { manage: true, administer: true }
  const all = lists()
  const entry = (id: string, from: 'own' | 'cloud' | 'layered') =>
    from === 'layered' ? designedEntry(all.layered[0]) : fabricEntry(all[from].find((t) => t.id === id)!)

  it.each([
    // entry, rights, delete, publish, open
    ['plain', 'own', user, true, false, { mode: 'design' }],
    ['plain', 'own', designer, true, true, { mode: 'design' }],
    ['c1', 'own', designer, true, false, { mode: 'official' }],
    ['c1', 'own', user, true, false, { refused: '普通用户需要复制官网模板后再编辑' }],
    ['c2', 'cloud', user, false, false, { refused: '普通用户需要复制官网模板后再编辑' }],
    ['c2', 'cloud', designer, false, false, { mode: 'official' }],
    ['c2', 'cloud', admin, true, false, { mode: 'official' }],
    ['mine-published', 'own', designer, true, false, { mode: 'official' }],
    ['layered', 'layered', user, true, false, { refused: '设计器模板请先复制后编辑' }],
  ] as const)('%s (%s) for %o', (id, from, rights, deletes, publishes, opens) => {
    const card = entry(id, from)
    expect(canDelete(card, all, rights)).toBe(deletes)
    expect(canPublish(card, all, rights)).toBe(publishes)
    expect(openDecision(card, all, rights)).toEqual(opens)
  })

  it('labels official cards and two-d design templates "官方模板"', () => {
    expect(cardLabel(entry('c2', 'cloud'), all.cloud)).toBe('官方模板')
    expect(cardLabel(fabricEntry(template('x', { tag: '二维设计模板' })), all.cloud)).toBe('官方模板')
    expect(cardLabel(fabricEntry(template('x', { tag: '我的' })), all.cloud)).toBe('我的')
    expect(cardLabel(fabricEntry(template('x')), all.cloud)).toBe('模板')
  })
})

describe('role and rights', () => {
  const payload = (role: string) => `h.${btoa(JSON.stringify({ role })).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_')}.s`

  it.each([
    [{ id: 'boss' }, '', 'boss', 'admin'],
    [{ id: 'u', role: 'designer' }, '', 'boss', 'designer'],
    [{ id: 'u', role: 'owner' }, payload('admin'), '', 'admin'],
    [{ email: 'a@b' }, payload('superuser'), '', 'user'],
    [{}, 'not-a-token', '', 'user'],
  ] as const)('start role of %o', (user, token, adminId, role) => {
    expect(startRole(user, token, adminId)).toBe(role)
  })

  it('rights only grow', () => {
    let rights = grantRights({ manage: false, administer: false }, 'designer')
    expect(rights).toEqual({ manage: true, administer: false })
    rights = grantRights(rights, 'user', {})
    expect(rights).toEqual({ manage: true, administer: false })
    expect(grantRights(rights, 'user', { can_admin_official_cover_templates: true })).toEqual({ manage: true, administer: true })
    expect(permissionRights(rights, { role: 'user', is_admin: false })).toEqual(rights)
    expect(permissionRights({ manage: false, administer: false }, { role: 'user', is_admin: true })).toEqual({ manage: true, administer: true })
  })
})

describe('save names and descriptions', () => {
  it.each([
    ['  我的封面 ', 'Open', 2, '我的封面'],
    ['', 'Open', 2, 'Open'],
    ['   ', undefined, 2, '封面模板 2 个槽位'],
    ['', undefined, 0, '封面模板'],
  ] as const)('typed %j, open %j, %i slots', (typed, current, slots, name) => {
    expect(saveName(typed, current, slots)).toBe(name)
  })

  it('describes the bound slots', () => {
    expect(saveDescription(2)).toBe('已绑定 2 个槽位')
    expect(saveDescription(0)).toBe('可继续编辑槽位和样式')
  })
})
