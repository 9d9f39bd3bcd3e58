import { describe, expect, it } from 'vitest'
import {
  ComponentHistory,
  componentFileName,
  componentFromModelAnswer,
  componentIssues,
  componentToTimelineLayer,
  exportComponentDocument,
  localComponentFileText,
  MAX_COMPONENT_FILE_BYTES,
  normalizeComponentDocument,
  readLocalComponentFile,
  saveLocally,
  withGeneratedElements,
} from './componentDocument'

const sample = {
  schemaVersion: 1,
  format: 'one-sentence-video.component',
  id: 'title_pack_1',
  name: '  标题包 ',
  kind: 'viral_title',
  recommendedUsage: 'intro',
  fields: [
    { key: 'topic', label: '标题', source: 'project', path: 'topic', sample: '三个技巧' },
    { key: 'chapter', source: 'chapter', path: 'chapters[0].title', mode: 'timeline' },
    { key: 'bad', source: 'elsewhere', path: 'x' },
    { key: 'nopath', source: 'shot', path: '  ' },
  ],
  elements: [
    { id: 'e1', kind: 'text', x: 80, y: 80, width: 600, height: 80, bindingKey: 'topic', opacity: 4, animation: 'wobble' },
    { id: 'e2', kind: 'video' },
  ],
  animations: { enter: 'pop', duration: -1 },
  sampleData: { topic: 3 },
}

describe('normalizeComponentDocument', () => {
  it('keeps valid members, defaults the rest and accepts the chapter source', () => {
    const component = normalizeComponentDocument(JSON.stringify({ component: sample }))
    expect(component).toMatchObject({ id: 'title_pack_1', name: '标题包', category: '自定义', kind: 'viral_title', timingPolicy: 'intro', source: 'local', version: 1, defaultRect: { x: 120, y: 110, width: 760, height: 260 } })
    expect(component.fields.map((field) => field.key)).toEqual(['topic', 'chapter'])
    expect(component.designElements).toHaveLength(1)
    expect(component.designElements[0]).toMatchObject({ opacity: 1, zIndex: 1, color: '#ffffff' })
    expect(component.designElements[0].animation).toBeUndefined()
    expect(component.animations).toEqual({ enter: 'pop', exit: 'fade', duration: 0 })
    expect(component.sampleData).toEqual({ topic: '3' })
  })

  it.each([
    ['only unknown element kinds', { ...sample, elements: [{ kind: 'video' }] }, '组件模板缺少 elements/designElements'],
    ['elements that are not a list', { ...sample, elements: 'x' }, '组件模板格式无效'],
    ['too many elements', { ...sample, elements: Array.from({ length: 501 }, () => ({ kind: 'text' })) }, '组件模板格式无效'],
  ])('refuses %s', (_name, doc, message) => {
    expect(() => normalizeComponentDocument(doc)).toThrow(message)
  })

  it('refuses a file larger than the limit before parsing it', () => {
    expect(() => normalizeComponentDocument(' '.repeat(MAX_COMPONENT_FILE_BYTES + 1))).toThrow('组件模板文件过大')
  })

  it('round-trips through the exchange document', () => {
    const component = normalizeComponentDocument(sample)
    const doc = exportComponentDocument(component)
    expect(doc).toMatchObject({ schemaVersion: 1, format: 'one-sentence-video.component', customCss: '', elements: component.designElements })
    expect('componentType' in doc).toBe(false)
    expect(normalizeComponentDocument(doc)).toEqual(component)
  })
})

describe('component studio rules', () => {
  it('proposes file names without path characters', () => {
    expect(componentFileName('A/B test')).toBe('A-B-test.component.json')
    expect(componentFileName(' :?* ')).toBe('component.component.json')
  })

  it('checks name, elements, visibility, bounds, text and bindings', () => {
    const component = normalizeComponentDocument(sample)
    component.name = ''
    component.designElements.push({ ...component.designElements[0], id: 'e3', name: '越界', x: 1000, bindingKey: 'missing' }, { ...component.designElements[0], id: 'e4', name: '空白', bindingKey: undefined })
    expect(componentIssues(component).map((issue) => `${issue.level}:${issue.message}`)).toEqual([
      'error:组件名称不能为空',
      'warning:越界 超出画布边界',
      'error:越界 绑定内容不存在',
      'warning:空白 缺少文字或绑定内容',
    ])
    component.designElements.forEach((element) => (element.visible = false))
    expect(componentIssues(component).some((issue) => issue.message === '至少保留一个显示图层')).toBe(true)
  })

  it('raises a local component from version 1 to 2 to 3 and keeps 100 local components', () => {
    let { list, saved } = saveLocally([], normalizeComponentDocument({ ...sample, source: 'official' }), new Date(1000))
    expect(saved.version).toBe(1)
    expect(saved.id).toBe('viral_title_1000')
    ;({ list, saved } = saveLocally(list, saved))
    ;({ list, saved } = saveLocally(list, saved))
    expect(saved.version).toBe(3)
    expect(list).toHaveLength(1)
    const many = Array.from({ length: 101 }, (_, index) => ({ ...saved, id: `c${index}` }))
    expect(readLocalComponentFile(localComponentFileText(many.slice(0, 100)).replace('"components": [', `"components": [${JSON.stringify(many[100])},`))).toHaveLength(100)
  })

  it('generates one text element per field for a record without elements', () => {
    const component = withGeneratedElements({ ...normalizeComponentDocument(sample), designElements: [] })
    expect(component.designElements.map((element) => [element.id, element.y, element.fontSize, element.role])).toEqual([
      ['element_topic_0', 74, 62, 'main_title'],
      ['element_chapter_1', 162, 35, 'body'],
    ])
  })

  it('keeps the last 40 states for undo', () => {
    const history = new ComponentHistory()
    const component = normalizeComponentDocument(sample)
    for (let index = 0; index < 45; index++) history.push({ ...component, name: `n${index}` })
    expect(history.size).toBe(40)
    expect(history.undo()?.name).toBe('n44')
  })

  it('reads the component out of a model answer', () => {
    const answer = `好的：\n\`\`\`json\n${JSON.stringify(sample)}\n\`\`\`\n祝顺利`
    expect(componentFromModelAnswer(answer, new Date(5)).id).toBe('viral_title_5')
    expect(() => componentFromModelAnswer('没有组件')).toThrow('AI 没有返回可解析的组件 JSON')
  })
})

describe('componentToTimelineLayer', () => {
  it('keeps the rect of a design that fills the canvas and clamps the timing', () => {
    const component = normalizeComponentDocument({ ...sample, elements: [{ kind: 'shape', x: 0, y: 0, width: 1120, height: 630 }] })
    const layer = componentToTimelineLayer(component, 2, 9, 5, 10, 36)
    expect(layer).toMatchObject({ id: 'timeline_viral_title_10_2', type: 'text', rect: { x: 120, y: 110, width: 760, height: 260, unit: 'px' }, start: 9, end: 10, trackId: 'component_track' })
    expect(layer.style.zIndex).toBe(142)
  })

  it('scales a small design up to fill the canvas', () => {
    const component = normalizeComponentDocument({ ...sample, elements: [{ kind: 'text', x: 100, y: 100, width: 264, height: 141, fontSize: 20 }], animations: { enter: 'progress_grow', exit: 'none' } })
    const layer = componentToTimelineLayer(component, 0, 0, 5, 6)
    expect(layer.rect).toMatchObject({ x: 84, y: 84, width: 296, height: 173 })
    expect(layer.componentDesignElements[0]).toMatchObject({ x: 16 * (1120 / 296), width: 264 * (1120 / 296) })
    expect(layer.animation).toEqual({ enter: 'scan', exit: 'fade', duration: 0.35 })
  })
})
