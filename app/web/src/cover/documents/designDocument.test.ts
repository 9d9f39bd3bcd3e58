import { describe, expect, it } from 'vitest'
import {
  DESIGN_VERSION,
  EDITOR_PROPERTIES,
  RENDERER_PROPERTIES,
  designSize,
  fillLayerContent,
  fromLocalRecord,
  isDesignUsable,
  legacyDesignTemplateKeys,
  localLibraryUserKey,
  readCoverTemplate,
  readDesignSnapshot,
  readLayeredTemplates,
  readLegacyDesignTemplates,
  slotsFromObjects,
  snapshotFromLocalRecord,
  toLocalRecord,
  type CoverTemplate,
} from './designDocument'

const objectWithEveryProperty = Object.fromEntries(
  EDITOR_PROPERTIES.map((key) => [key, key === 'slotEffects' || key === 'previewEffects' ? { blur: 4 } : key === 'textLineStyles' ? [{ fill: '#fff' }] : `${key}-value`]),
)

function engineTemplate(): CoverTemplate {
  return {
    id: 'fabric-cover-1',
    name: '模板',
    tag: '爆款',
    description: '',
    snapshot: {
      version: DESIGN_VERSION,
      width: 1080,
      height: 1920,
      json: { version: '7.4.0', objects: [{ type: 'Textbox', left: 10, top: 20, ...objectWithEveryProperty }], background: '#21304a' },
      preview: 'data:image/png;base64,AAAA',
      slots: [
        {
          id: 'design-object-a-1',
          name: 'Title',
          type: 'text',
          slotId: 'title',
          sourceSlot: '',
          processingPreset: 'none',
          slotEffects: {},
          slotFit: '',
          slotAnchor: '',
          bounds: { left: 10, top: 20, width: 300, height: 90, angle: 0 },
        },
      ],
    },
    createdAt: 1,
    updatedAt: 2,
    status: 'enabled',
    sort: 0,
    cloudId: '',
    isContributed: false,
  }
}

describe('property lists', () => {
  it('the renderer list is the editor list without the editing-only properties, in the same order', () => {
    expect(EDITOR_PROPERTIES).toHaveLength(33)
    expect(RENDERER_PROPERTIES).toEqual(
      EDITOR_PROPERTIES.filter(
        (key) => !['previewEffects', 'textAlignMode', 'autoDistributeCharSpacing', 'manualCharSpacing', 'locked', 'sourceUrl', 'effectSourceUrl'].includes(key),
      ),
    )
    expect(RENDERER_PROPERTIES.slice(0, 3)).toEqual(['id', 'name', 'designType'])
  })
})

describe('the usable rule', () => {
  it.each([
    [{ objects: [{ type: 'Rect' }] }, true],
    [{ objects: [] }, false],
    [{}, false],
    ['', false],
    ['{}', false],
    [' {} ', false],
    ['{"objects":[{"type":"Rect"}]}', true],
    ['{"objects":[]}', false],
    ['not json', false],
    ['this text does not parse but is long', true],
    [null, false],
    [42, false],
  ])('%j -> %s', (json, usable) => {
    expect(isDesignUsable(json)).toBe(usable)
  })
})

describe('the local form', () => {
  it('round-trips a snapshot written by the engine', () => {
    const template = engineTemplate()
    const record = toLocalRecord(template)
    expect(JSON.parse(record.snapshotJson).preview).toBe('')
    expect(record.snapshotPreview).toBe(template.snapshot.preview)
    const back = fromLocalRecord(JSON.parse(JSON.stringify(record)))!
    expect(back.snapshot.version).toBe(DESIGN_VERSION)
    expect([back.snapshot.width, back.snapshot.height]).toEqual([1080, 1920])
    expect(back.snapshot.preview).toBe(template.snapshot.preview)
    expect(back.snapshot.slots).toEqual(template.snapshot.slots)
    const json = JSON.parse(back.snapshot.json as string)
    expect(json).toEqual(template.snapshot.json)
    for (const key of EDITOR_PROPERTIES) expect(json.objects[0]).toHaveProperty(key)
    expect(back).toMatchObject({ id: template.id, name: '模板', tag: '爆款', source: 'local', cloudId: '', isContributed: false, createdAt: 1, updatedAt: 2 })
  })

  it('reads "{}" as an unusable summary that keeps the stored preview', () => {
    const snapshot = snapshotFromLocalRecord({ snapshotJson: '{}', snapshotPreview: 'p.png' })
    expect(snapshot).toEqual({ version: '1', width: 0, height: 0, json: '', preview: 'p.png' })
    expect(isDesignUsable(snapshot.json)).toBe(false)
    expect(designSize(snapshot)).toEqual({ width: 720, height: 960 })
  })

  it('takes the preview from the record, then the summary thumbnail, then the document', () => {
    const text = JSON.stringify({ json: { objects: [{ type: 'Rect' }] }, preview: 'own.png' })
    expect(snapshotFromLocalRecord({ snapshotJson: text, snapshotPreview: 'kept.png' }).preview).toBe('kept.png')
    expect(snapshotFromLocalRecord({ snapshotJson: text, snapshotPreview: '', thumbnail: 'thumb.png' }).preview).toBe('thumb.png')
    expect(snapshotFromLocalRecord({ snapshotJson: text, snapshotPreview: '' }).preview).toBe('own.png')
  })

  it('keeps text that does not parse, and a document without a json member, as the design text', () => {
    expect(snapshotFromLocalRecord({ snapshotJson: 'garbage that is not JSON' }).json).toBe('garbage that is not JSON')
    const bare = JSON.stringify({ objects: [{ type: 'Rect' }] })
    const snapshot = snapshotFromLocalRecord({ snapshotJson: bare })
    expect(snapshot.json).toBe(bare)
    expect(snapshot.version).toBe('1')
  })

  it('reads a snapshot whose json is text exactly like one whose json is the object', () => {
    const json = { objects: [{ type: 'Rect', slotId: 'videoFrame' }] }
    const asObject = readDesignSnapshot({ width: 720, height: 960, json })
    const asText = readDesignSnapshot({ width: 720, height: 960, json: JSON.stringify(json) })
    expect(isDesignUsable(asText.json)).toBe(isDesignUsable(asObject.json))
    expect(slotsFromObjects(asText.json)).toEqual(slotsFromObjects(asObject.json))
  })
})

describe('slots rebuilt from objects', () => {
  it('gives the top-left corner and scaled size whatever the origin', () => {
    const [slot] = slotsFromObjects({
      objects: [
        { type: 'Rect', originX: 'center', originY: 'center', left: 100, top: 200, width: 50, height: 40, scaleX: 2, scaleY: 1, slotId: 'title', name: 'Title Slot' },
        { type: 'Rect', left: 0, top: 0 },
      ],
    })
    expect(slot).toMatchObject({ type: 'rect', slotId: 'title', name: 'Title Slot', slotEffects: {}, slotFit: '', bounds: { left: 50, top: 180, width: 100, height: 40, angle: 0 } })
  })
})

describe('template records', () => {
  it('fills page defaults and drops entries without a text id', () => {
    expect(readCoverTemplate({ id: 7 })).toBeNull()
    expect(readCoverTemplate({ id: 'official-cover-1', snapshot: { json: '{}' } })).toMatchObject({ status: 'enabled', sort: 0, cloudId: '', isContributed: false, name: '' })
    const list = readLegacyDesignTemplates(JSON.stringify([{ id: 'a', snapshot: { width: 1 } }, { name: 'no id' }, 'x']))
    expect(list.map((entry) => entry.id)).toEqual(['a'])
    expect(readLegacyDesignTemplates('not json')).toEqual([])
  })

  it('names the older keys with the user key first', () => {
    expect(legacyDesignTemplateKeys('u1')).toEqual(['vorlane_cover_2d_design_templates:u1', 'vorlane_cover_2d_design_templates'])
    expect(legacyDesignTemplateKeys('')).toEqual(['vorlane_cover_2d_design_templates'])
  })

  it.each([
    [{ id: 'u-1', email: 'a@b.c' }, 'u-1'],
    [{ id: 12, email: 'a@b.c' }, '12'],
    [{ email: 'a@b.c' }, 'a@b.c'],
    [null, ''],
  ])('user key of %j is %s', (user, key) => {
    expect(localLibraryUserKey(user)).toBe(key)
  })
})

describe('layered templates', () => {
  it('keeps entries with a text id and a layer list, with the layer defaults', () => {
    const raw = JSON.stringify([
      { id: 'l1', name: 'Old', layers: [{ id: 'a', type: 'text', content: '{{title}} · {{subtitle}}' }] },
      { id: 'l2' },
      { id: 3, layers: [] },
    ])
    const [template, ...rest] = readLayeredTemplates(raw)
    expect(rest).toEqual([])
    expect(template).toMatchObject({ id: 'l1', width: 720, height: 960 })
    expect(template.layers[0]).toMatchObject({ fontWeight: 800, textAlign: 'left', lineHeight: 1.05, opacity: 1, strokeColor: '#111' })
    expect(fillLayerContent(template.layers[0].content, { title: '标题', subtitle: '副' })).toBe('标题 · 副')
  })
})
