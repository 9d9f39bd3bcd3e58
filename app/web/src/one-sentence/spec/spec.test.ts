import { describe, expect, it } from 'vitest'
import { defaultPlan, normalisePlan, normaliseSubtitleTimeline, pickKeywords, shotSubtitleSegments, speechTiming, speakingTime } from './plan'
import { NO_JSON_TEXT, parseAnswerJson, parseVideoSpec, planVideoSpec, renderVideoSpec, rewriteSpec, SpecPlanError, storyboardRows } from './spec'

describe('default plan and speech timing', () => {
  it.each([
    ['', 10, 5, 3.6, 18],
    ['idea', 60, 7, 60 / 7, 60],
    ['idea', 61, 9, 61 / 9, 61],
  ])('plans %j for %d s as %d shots', (idea, duration, count, each, total) => {
    const plan = defaultPlan(idea, duration)
    expect(plan.shots).toHaveLength(count)
    expect(plan.duration).toBe(total)
    expect(plan.shots[1].start).toBeCloseTo(each, 2)
  })

  it('uses the fallback idea and cuts long ideas', () => {
    expect(defaultPlan('', 10).shots[0].voiceover).toBe('如果你不想露脸，也可以把「faceless codex video」做成完整口播视频。')
    const long = defaultPlan('一'.repeat(40)).shots[1].voiceover
    expect(long).toContain(`${'一'.repeat(28)}...`)
    expect(defaultPlan('x').shots.map((shot) => shot.cardDisplay).slice(0, 6)).toEqual(['show', 'hide', 'brief', 'show', 'hide', 'brief'])
  })

  it('keeps speech inside the shot with its pause', () => {
    expect(speakingTime('ab，。中')).toBeCloseTo((0.55 * 2 + 0.35 + 0.65 + 1) / 4.6)
    const timing = speechTiming(0, 6, '这是一句比较长的口播文案用于估算时间')
    expect(timing.speechStart).toBe(0.35)
    expect(timing.speechEnd).toBeLessThanOrEqual(6 - 0.35)
    const given = speechTiming(10, 12, 'x', { speechStart: 1, speechEnd: 99, pauseAfter: 0 })
    expect(given).toMatchObject({ speechStart: 10, speechEnd: 11.82, pauseAfter: 0.18 })
    const segments = shotSubtitleSegments({ voiceover: '第一句，第二句很长很长很长。', subtitle: '', speechStart: 1, speechEnd: 4 })
    expect(segments.map((item) => item.text)).toEqual(['第一句', '第二句很长很长很长'])
    expect(segments[0]).toMatchObject({ start: 1, emphasis: '第一句' })
    expect(segments[1].start).toBeGreaterThan(segments[0].end)
  })
})

describe('timelines and keywords', () => {
  it('moves an inverted line to start + 0.12 and drops empty ones', () => {
    const lines = normaliseSubtitleTimeline([{ start: 3, end: 1, text: '时间倒了' }, { start: 0, end: 1, text: '  ' }], 10)
    expect(lines).toHaveLength(1)
    expect(lines[0]).toMatchObject({ id: 'sub_001', start: 3, end: 3.12, role: 'caption' })
  })

  it('picks quoted phrases and clause words contained in the text', () => {
    expect(pickKeywords('所以「一键成片」真的很省时间')).toEqual(['一键成片', '很省时间'])
    expect(pickKeywords('但是效率，提升很多', ['效率'])).toEqual(['效率', '提升很多'])
    expect(pickKeywords('a')).toEqual([])
  })
})

describe('model answers', () => {
  it.each([
    ['plain JSON', '{"title":"T"}'],
    ['fenced', '```json\n{"title":"T"}\n```'],
    ['in prose', '好的，方案如下：{"title":"T"} 希望有帮助'],
  ])('reads %s', (_name, answer) => expect(parseAnswerJson(answer).title).toBe('T'))

  it('refuses an answer without JSON', () => expect(() => parseAnswerJson('抱歉')).toThrow(NO_JSON_TEXT))

  it('keeps ten shots and cuts captions to 28 characters', () => {
    const base = defaultPlan('x', 45)
    const shots = Array.from({ length: 14 }, (_, i) => ({ start: i * 3, end: i * 3 + 3, subtitle: '字'.repeat(40) }))
    const plan = normalisePlan({ shots }, base)
    expect(plan.shots).toHaveLength(10)
    expect(Array.from(plan.shots[0].subtitle)).toHaveLength(28)
  })

  it('falls back to the local spec, raising it when asked to', async () => {
    const failing = async () => { throw new Error('503 Service Unavailable') }
    const text = await planVideoSpec('讲讲效率', 30, 'loose', { call: failing })
    expect(text).toContain('# Video Spec：讲讲效率')
    const error = await planVideoSpec('讲讲效率', 30, 'loose', { call: failing, fallbackOnError: false }).catch((e) => e)
    expect(error).toBeInstanceOf(SpecPlanError)
    expect(error.message).toBe('503 Service Unavailable')
    expect(error.fallbackSpecText).toContain('## 3. 镜头总表')
    const answered = await planVideoSpec('讲讲效率', 30, 'loose', {
      call: async (_prompt, tokens, timeout) => { expect([tokens, timeout]).toEqual([3600, 60000]); return '{"title":"模型标题","shots":[{"start":0,"end":6,"voiceover":"第一句话","templateId":"pain_keywords"}]}' },
      sourceSubtitles: [{ start: 0, end: 2, text: '原句' }],
    })
    expect(parseVideoSpec(answered).shots[0].templateId).toBe('pain_keywords')
    expect(parseVideoSpec(answered).subtitleOptimizations).toHaveLength(1)
  })
})

describe('spec document', () => {
  it('round-trips shots, times and template ids', () => {
    const plan = defaultPlan('效率工具', 45)
    const parsed = parseVideoSpec(renderVideoSpec(plan))
    expect(parsed.shots).toHaveLength(plan.shots.length)
    expect(parsed.shots.map((shot) => [Math.floor(shot.start), shot.templateId])).toEqual(plan.shots.map((shot) => [Math.floor(shot.start), shot.templateId]))
    expect(parsed.duration).toBe(45)
    expect(parsed.idea).toBe('效率工具')
    expect(parsed.subtitleTimeline.length).toBe(plan.subtitleTimeline.length)
  })

  it('reads rows without a time column as consecutive six-second shots', () => {
    const text = '# Video Spec: 测试\n| 1 | -- | 开场 | 口播一 |\n| 2 | x | 中段 | 口播二 |'
    const plan = parseVideoSpec(text)
    expect(plan.title).toBe('测试')
    expect(plan.shots.map((shot) => [shot.start, shot.end, shot.task])).toEqual([[0, 6, '开场'], [6, 12, '中段']])
  })

  it('rewrites the table and timelines of an edited spec', () => {
    const plan = defaultPlan('效率工具', 30)
    const edited = plan.shots.map((shot, i) => (i === 0 ? { ...shot, task: '改过的任务' } : shot))
    const text = rewriteSpec(renderVideoSpec(plan), { shots: edited, subtitleTimeline: [] })
    expect(parseVideoSpec(text).shots[0].task).toBe('改过的任务')
    expect(text).toContain('"subtitleTimeline": []')
    expect(rewriteSpec('# Video Spec：x', { shots: edited })).toContain('## 3. 镜头总表')
  })

  it('replaces internal words in storyboard instructions and reads headings without a table', () => {
    const rows = storyboardRows('| 1 | 00:00-00:06 | 开场 | 大家好，今天讲效率 | 效率翻倍 | WORKFLOW 完成度 80% | 录屏 // 图片 / |')
    expect(rows[0].leftTop).toBe('人物出镜：大家好 / 屏幕大字：效率翻倍 / 0秒开场出现')
    expect(rows[0].rightTop).toBe('录屏 / 图片')
    const fromHeadings = storyboardRows('## 镜头 1：开场白\n- 口播：你好\n- 视觉：产品特写\n### 镜头 2：收尾\n* 时间 ： 00:06-00:12')
    expect(fromHeadings.map((row) => [row.task, row.time, row.caption])).toEqual([['开场白', '--', '产品特写'], ['收尾', '00:06-00:12', '']])
    expect(fromHeadings[1].leftTop).toBe('人物出镜：收尾 / 屏幕大字：收尾 / 切到第2段时出现')
  })
})
