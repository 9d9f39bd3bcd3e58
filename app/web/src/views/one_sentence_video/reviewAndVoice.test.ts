import { describe, expect, it } from 'vitest'
import { applyReview, cleanTitle, diagnose, reviewKeywords, reviewRows, rowRange } from './review'
import { auditionVolume, avatarVideoFields, chooseVoice, reuseVoiceOver, type VoiceRequest, type VoiceState } from './voiceChoices'

const request = (): VoiceRequest => ({ type: 'SoundTts', isCustomVoice: false, promptUrl: '', promptText: '', voiceModel: '', ttsParam: { voice: '', model: '' }, cloneParam: { model: '', speed: 1 } })
const state = (): VoiceState => ({ label: '选择音色', voiceId: '', tab: 'system', model: 'cosyvoice-v3-flash', speed: 1.2, referenceText: '', localVoiceFile: '' })

describe('subtitle review', () => {
  it('lists every source line, with defaults where the spec has no suggestion', () => {
    const rows = reviewRows([{ start: 0, end: 2, text: '第一句' }, { start: 2, end: 4, text: '第二句' }], [{ optimizedText: '更好的第一句', reason: '更紧凑' }], [])
    expect(rows.map((row) => [row.originalText, row.optimizedText, row.reason])).toEqual([['第一句', '更好的第一句', '更紧凑'], ['第二句', '第二句', '原句表达清楚，建议保留']])
    expect(rows[1].id).toBe('source_sub_002')
  })

  it('writes originals back for pending decisions, custom text falling back to the original', () => {
    const rows = reviewRows([{ start: 5, end: 7, text: '原文一' }, { start: 0, end: 5, text: '原文二' }, { start: 7, end: 9, text: '原文三' }], [{ optimizedText: '优化一' }, { optimizedText: '优化二' }, { optimizedText: '优化三' }], [])
    rows[2].decision = 'custom'
    rows[2].customText = '  '
    rows[1].decision = 'optimized'
    const applied = applyReview(rows, [{ shot: '1', time: '00:05-00:10', task: '', voiceover: '旧', caption: '', leftTop: '', rightTop: '', animation: '' }])
    expect(applied.subtitleSegments.map((line) => line.text)).toEqual(['原文一', '优化二', '原文三'])
    expect(applied.storyboardRows[0].voiceover).toBe('原文一原文三')
    expect(rowRange('约 01:05-01:10 秒')).toEqual({ start: 65, end: 70 })
  })

  it('picks keywords from candidates, else from clauses, dropping contained ones', () => {
    expect(reviewKeywords('效率工具真的好用', '效率、效率工具, 好用')).toEqual(['效率工具', '好用'])
    expect(reviewKeywords('今天，讲讲《效率》', [{ word: '《效率》' }])).toEqual(['效率'])
    expect(reviewKeywords('短句')).toEqual(['短句'])
  })

  it.each([
    [[], '待生成'],
    [[{ start: 0, end: 3, text: '慢' }, { start: 3.5, end: 6.5, text: '慢' }], '需优化'],
    [[{ start: 0, end: 1, text: '一二三四五六七八九' }], '需优化'],
    [[{ start: 0, end: 1, text: '好' }, { start: 1, end: 2, text: '好' }, { start: 2, end: 3, text: '好' }], '偏紧'],
    [[{ start: 0, end: 1, text: '好' }, { start: 1.5, end: 2.5, text: '好' }], '良好'],
  ])('rates %j as %s', (lines, level) => expect(diagnose(lines).level).toBe(level))

  it('hides internal words in display titles', () => {
    expect(cleanTitle('WORKFLOW 完成度 80%', '分镜方案')).toBe('分镜方案')
    expect(cleanTitle('/ 开场 // 钩子 /', 'x')).toBe('开场 / 钩子')
  })
})

describe('voice and avatar choices', () => {
  it('uses a user voice with a library id as a library voice, not a clone', () => {
    const s = state()
    const r = request()
    expect(chooseVoice({ title: '我的声音', aliyunVoiceId: 'v-1', audioUrl: 'https://a.mp3', isSystem: false }, s, r)).toBe('已选择音色：我的声音')
    expect(r).toMatchObject({ type: 'SoundTts', isCustomVoice: true, voiceModel: 'v-1', ttsParam: { voice: 'v-1', model: 'cosyvoice-v3-flash' } })
    expect(s.tab).toBe('my')
  })

  it('changes only label and id for a system voice without a library id', () => {
    const s = state()
    const r = request()
    chooseVoice({ name: '系统', id: 'sys', isSystem: true }, s, r)
    expect(r).toEqual(request())
    expect(s).toMatchObject({ label: '系统', voiceId: 'sys', tab: 'system' })
    chooseVoice({ name: '录音', audioUrl: 'https://r.mp3', referenceText: '参考' }, s, r)
    expect(r).toMatchObject({ type: 'SoundClone', promptUrl: 'https://r.mp3', promptText: '参考', cloneParam: { speed: 1.2 } })
  })

  it('reuses a voice-over through its result URL and auditions music at the cube of the volume', () => {
    expect(reuseVoiceOver({ result: { audioUrl: 'https://x/a.mp3', duration: 3 } })).toEqual({ file: 'https://x/a.mp3', lines: [], duration: 3 })
    expect(() => reuseVoiceOver({})).toThrow('这条历史音频没有可用文件')
    expect(auditionVolume(50)).toBe(0.125)
    expect(avatarVideoFields({ id: 'a', name: '小美', isSystem: false, ossUrl: 'https://o', filePath: '/a.mp4' }).video).toEqual({ selectedAvatarId: 'a', selectedAvatar: '小美', avatarVideoUrl: 'https://o', avatarOssUrl: 'https://o', avatarFilePath: '/a.mp4' })
  })
})
