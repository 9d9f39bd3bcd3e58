import { describe, expect, it } from 'vitest'
import { parseDesignJson, readDesignSnapshot, type CoverTemplate } from '@/cover'
import {
  AUTO_FRAME_ID,
  buildOptions,
  designOption,
  historyEntry,
  layeredOption,
  optionsOfTab,
  slotCheckFailure,
  slotStatus,
  styleTags,
  templateContent,
  withAutoFrameBackground,
} from './coverOptions'

function template(id: string, objects: Record<string, unknown>[], extra: Partial<CoverTemplate> = {}, size = { width: 1080, height: 1920 }): CoverTemplate {
  return {
    id,
    name: id,
    tag: '',
    description: '',
    snapshot: readDesignSnapshot({ ...size, json: JSON.stringify({ objects }) }),
    createdAt: 1,
    updatedAt: 1,
    status: 'enabled',
    sort: 0,
    cloudId: '',
    isContributed: false,
    ...extra,
  }
}

const title = { type: 'Textbox', text: 'T', slotId: 'title' }
const person = { type: 'Image', src: 'x.png', slotId: 'personCutout', sourceSlot: 'personCutout', slotAnchor: 'center' }
const frame = { type: 'Image', src: 'f.png', slotId: 'videoFrame', sourceSlot: 'videoFrame' }

describe('automatic frame background', () => {
  it('puts a darkened blurred frame first in a template without frame slots and anchors people at the bottom', () => {
    const { template: changed, changed: did } = withAutoFrameBackground(template('t', [title, person]))
    expect(did).toBe(true)
    const objects = parseDesignJson(changed.snapshot.json)!.objects as Record<string, unknown>[]
    expect(objects[0]).toMatchObject({
      id: AUTO_FRAME_ID,
      left: 0,
      top: 0,
      width: 1080,
      height: 1920,
      fill: 'rgba(15,23,42,0.18)',
      slotId: 'videoFrameBlur',
      sourceSlot: 'videoFrame',
      processingPreset: 'darkBlur',
      slotEffects: { blur: 18, brightness: 0.72, scale: 1.12 },
      slotFit: 'cover',
      slotAnchor: 'center',
    })
    expect(objects[2].slotAnchor).toBe('bottom-center')
    expect(changed.snapshot.slots![0]).toMatchObject({ slotId: 'videoFrameBlur', bounds: { left: 0, top: 0, width: 1080, height: 1920, angle: 0 } })
    expect(changed.description).toBe('已自动接入视频首帧背景')
  })

  it('leaves a template with a frame slot and anchored people alone; 720 x 960 when the size is unknown', () => {
    expect(withAutoFrameBackground(template('t', [frame, title])).changed).toBe(false)
    const sizeless = withAutoFrameBackground(template('t', [title], { description: 'kept' }, { width: 0, height: 0 })).template
    expect(parseDesignJson(sizeless.snapshot.json)!.objects![0]).toMatchObject({ width: 720, height: 960 })
    expect(sizeless.description).toBe('kept')
  })
})

describe('options, tabs and style tags', () => {
  it('own templates that shadow a cloud one are left out; official and own tabs split the rest', () => {
    const cloud = [template('c1', [title], { source: 'cloud', officialRecommended: true })]
    const own = [template('c1', [title], { source: 'local' }), template('mine', [title], { source: 'local' }), template('pub', [title], { source: 'local', cloudId: 'x' })]
    const layered = [{ id: 'l1', name: '旧模板', layers: [], primaryColor: '#fff', accentColor: '#f00', backgroundEffect: 'blur', category: '口播' } as never]
    const options = buildOptions(cloud, own, layered)
    expect(options.map((option) => option.id)).toEqual(['c1', 'mine', 'pub', 'l1'])
    expect(optionsOfTab(options, 'official').map((option) => option.id)).toEqual(['c1', 'pub'])
    expect(optionsOfTab(options, 'mine').map((option) => option.id)).toEqual(['mine', 'l1'])
  })

  it.each([
    ['黑金大字', [title], ['二维设计模板', '爆款大字', '黑白', '主标题']],
    ['蓝底', [title, person], ['二维设计模板', '爆款大字', '蓝白', '主标题', '人物抠图']],
    ['清新', [title, person, frame, { type: 'Textbox', slotId: 'author' }], ['二维设计模板', '爆款大字', '黄白', '主标题', '人物抠图', '首帧', '槽位 4 个']],
  ] as const)('design template %s', (name, objects, tags) => {
    expect(styleTags(designOption(template(name, [...objects], { name })))).toEqual(tags)
  })

  it('a layered template adds the blur effect and its category', () => {
    const option = layeredOption({ id: 'l', name: '红色', layers: [], primaryColor: '#abc', accentColor: '#abc', backgroundEffect: 'blur', category: '口播' } as never)
    expect(styleTags(option)).toEqual(['设计器模板', '爆款大字', '红白', '背景虚化', '口播'])
  })
})

describe('slot status', () => {
  const base = { slotCount: 3, loading: false, working: false, error: '', replaced: ['title', 'subtitle', 'personCutout'], missing: [], adjustments: [] }
  it.each([
    [{ ...base, slotCount: 0 }, '未绑定槽位', '标题、副标题、人物和首帧会按模板槽位替换'],
    [{ ...base, loading: true }, '正在加载模板...', '标题、副标题、人物和首帧会按模板槽位替换'],
    [{ ...base, working: true }, '正在替换预览...', '标题、副标题、人物和首帧会按模板槽位替换'],
    [{ ...base, error: '模板预览生成失败' }, '模板预览生成失败', '标题、副标题、人物和首帧会按模板槽位替换'],
    [{ ...base, replaced: ['title', 'subtitle'], missing: ['productImage'] }, '已替换 2，缺少 1', '缺少：productImage'],
    [base, '已替换 3/3 个槽位', '标题、副标题、人物和首帧会按模板槽位替换'],
    [{ ...base, adjustments: ['人物已下移', '标题已缩小'] }, '已替换 3/3 个槽位，人物已下移，标题已缩小', '标题、副标题、人物和首帧会按模板槽位替换'],
  ])('%#', (input, first, second) => {
    expect(slotStatus(input)).toEqual([first, second])
  })

  it('checks text, then frame, then person slots after filling', () => {
    const snapshot = template('t', [title, frame, person]).snapshot
    expect(slotCheckFailure(snapshot, { replacedSlots: ['title', 'videoFrame', 'personCutout'], missingSlots: [] })).toBe('')
    expect(slotCheckFailure(snapshot, { replacedSlots: ['videoFrame', 'personCutout'], missingSlots: [] })).toBe('模板文字槽位未成功替换：title')
    expect(slotCheckFailure(snapshot, { replacedSlots: ['title', 'videoFrame', 'personCutout'], missingSlots: ['videoFrame'] })).toBe('模板视频首帧槽位未成功替换：videoFrame')
    expect(slotCheckFailure(snapshot, { replacedSlots: ['title', 'videoFrame'], missingSlots: [] })).toBe('模板人物抠图槽位未成功替换，已阻止使用占位图：personCutout')
  })
})

describe('renderer content and history', () => {
  const state = { coverTitle: '  ', coverSubtitle: '副', coverAuthor: '', coverBadge: '', style: 'first-frame', primaryColor: '#ffffff', accentColor: '#ffe84a', backgroundEffect: 'blur' }

  it('falls back to the prop title, the default badge and the display name', () => {
    expect(templateContent(state, { title: '来自标题' }, { frame: 'frame.png', cutout: '' }, '沃岚AI')).toEqual({
      title: '来自标题',
      subtitle: '副',
      badge: '爆款封面',
      author: '沃岚AI',
      videoFrame: 'frame.png',
      videoFrameBlur: 'frame.png',
      personCutout: '',
      personCutoutProcessed: false,
    })
    expect(templateContent({ ...state, coverTitle: ' 我的 ' }, {}, { cutout: 'p.png' }, 'x')).toMatchObject({ title: '我的', personCutout: 'p.png', personCutoutProcessed: true })
    expect(templateContent(state, {}, {}, 'x').title).toBe('开场3秒抓住注意力')
  })

  it('records the settings, the template and the picture', () => {
    const option = designOption(template('t1', [title], { name: '模板一' }))
    const entry = historyEntry({ workflowId: 'w', state: { ...state, coverTitle: '标题' }, sourceTitle: 'src', videoUrl: '/v.mp4', option, imageUrl: 'data:x', filePath: '' })
    expect(entry).toEqual({
      workflowId: 'w',
      title: '标题',
      inputJson: { sourceTitle: 'src', sourceVideoUrl: '/v.mp4', template: '模板一' },
      outputJson: {
        title: '标题',
        template: '模板一',
        templateId: 't1',
        state: { ...state, coverTitle: '标题' },
        selectedTemplateId: 't1',
        imageUrl: 'data:x',
        filePath: '',
        summary: 'data:x',
      },
    })
    expect(historyEntry({ workflowId: 'w', state, sourceTitle: '', videoUrl: '', option: undefined, imageUrl: '', filePath: '' }).outputJson.summary).toBe('Saved cover design state')
  })
})
