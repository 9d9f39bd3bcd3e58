import { describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => import('@/testing/fakeBridge'))

import {
  audioPreviewAddress, audioTypeLabel, cardImageSource, durationLabel, findCodecTag, formatAudioSize, formatClock,
  formatMaterialSize, isHiddenLabel, isLocalSource, looksLikeImage, pickerMediaAddress, positiveIds, resolveMediaAddress,
  templateImageAddress, uploadTimeText,
} from './assetRules'
import { clipHint, clipInfoLine, durationProblem, isMp4File, normalizeSystemAvatar } from '@/components/avatar/avatarRecords'

const origin = 'http://127.0.0.1:8787'

describe('texts', () => {
  it.each([[185, '3:05'], [59.6, '1:00'], [0, '--'], [-3, '--'], [undefined, '--'], ['x', '--']])('clock of %s is %s', (value, text) =>
    expect(formatClock(value)).toBe(text))

  it.each([[1048576, '1.00MB'], [1048575, '1024.0KB'], [1536, '1.5KB'], [1023, '1023B'], [0, ''], [null, '']])('audio size of %s is %s', (value, text) =>
    expect(formatAudioSize(value)).toBe(text))

  it.each([[1024 ** 3, '1.00 GB'], [1.5 * 1024 ** 2, '1.50 MB'], [2048, '2.0 KB'], [12, '12 B'], [0, '0 B'], [undefined, '未获取'], [null, '未获取']])(
    'material size of %s is %s', (value, text) => expect(formatMaterialSize(value)).toBe(text))

  it.each([
    [[45.4], '时长 45秒'], [[0.2], '时长 1秒'], [[125], '时长 2分5秒'], [[120], '时长 2分'], [[0, -1, 30], '时长 30秒'], [[undefined], '时长 --'],
  ])('duration label of %o is %s', (values, text) => expect(durationLabel(...values)).toBe(text))

  it('words the upload time after its form', () => {
    expect(uploadTimeText('2026-03-04T05:06:07Z')).toBe('上传于 2026-03-04 05:06')
    expect(uploadTimeText('2026-03-04')).toBe('上传于 2026-03-04')
    expect(uploadTimeText('')).toBe('未知上传时间')
    expect(uploadTimeText('昨天')).toBe('上传于 昨天')
    const ms = new Date(2026, 0, 2, 13, 4, 5).getTime()
    expect(uploadTimeText(ms)).toBe(uploadTimeText(Math.floor(ms / 1000)))
    expect(uploadTimeText(ms)).toMatch(/^上传于 2026\/1\/2 13:04:05$/)
  })

  it('labels types and hides model ids', () => {
    expect(['SoundTTS', 'record_upload', 'clone-x', 'ready', 'failed', 'audio/mpeg', 'audio/x-wav', 'audio/x-aiff', 'other'].map(audioTypeLabel))
      .toEqual(['语音合成', '录音', '克隆声音', '可用', '失败', 'MP3 音频', 'WAV 音频', 'AIFF 音频', 'other'])
    expect(['cosyvoice-v2-abc', 'Paraformer', 'model-7', 'my-workflow', 'QWEN-tts', 'longanhuan', '12'].map(isHiddenLabel))
      .toEqual([true, true, true, true, true, false, false])
  })

  it('keeps only positive whole ids', () => expect(positiveIds([3, '4', 0, -1, 2.5, 'abc', null])).toEqual([3, 4]))
})

describe('addresses', () => {
  it.each([
    ['', ''],
    ['blob:abc', 'blob:abc'],
    ['data:audio/mp3;base64,AA', 'data:audio/mp3;base64,AA'],
    ['C:\\Voices\\a b.mp3', 'asset://localhost/C%3A/Voices/a%20b.mp3'],
    ['file:///C:/Voices/a%20b.mp3', 'asset://localhost/C%3A/Voices/a%20b.mp3'],
    ['asset://localhost/home/u/x.wav', 'asset://localhost/home/u/x.wav'],
    ['/home/u/x.wav', 'asset://localhost/home/u/x.wav'],
    [`${origin}/uploads/a b.mp3`, `${origin}/uploads/a%20b.mp3`],
    [`${origin}/uploads/a%20b.mp3`, `${origin}/uploads/a%20b.mp3`],
    ['/voice-samples/s.mp3', `${origin}/voice-samples/s.mp3`],
    ['bgm/轻快.mp3', `${origin}/bgm/%E8%BD%BB%E5%BF%AB.mp3`],
    ['https://cdn.test/x.mp3', 'https://cdn.test/x.mp3'],
  ])('audio preview of %s', (source, address) => expect(audioPreviewAddress(source, { origin })).toBe(address))

  it.each([
    ['data:image/png;base64,AA', true], ['blob:x', true], ['/a/b.PNG?x=1', true], ['c.avif#t', true], ['v.mp4', false], ['png', false], ['', false],
  ])('%s looks like an image: %s', (value, image) => expect(looksLikeImage(value)).toBe(image))

  it('takes the first card image that looks like one and has not failed', () => {
    const record = { poster: 'clip.mp4', preview: 'a.png', thumbnail: 'b.jpg' }
    expect(cardImageSource(record)).toBe('a.png')
    expect(cardImageSource(record, new Set(['a.png']))).toBe('b.jpg')
    expect(cardImageSource({ poster: 'x.mp4' })).toBe('')
  })

  it.each([
    ['https://cdn.test/a.mp4', 'https://cdn.test/a.mp4'],
    ['/home/u/a.mp4', 'asset://localhost/home/u/a.mp4'],
    ['avatars/a.mp4', `${origin}/avatars/a.mp4`],
    ['/avatars/a.mp4', `${origin}/avatars/a.mp4`],
  ])('library media address of %s', (value, address) => expect(resolveMediaAddress(value, origin)).toBe(address))

  it.each([
    ['  "http://localhost:5173/avatars/a.mp4" ', `${origin}/avatars/a.mp4`],
    ['https://127.0.0.1/x', `${origin}/x`],
    ['https://oss.test/a.mp4', 'https://oss.test/a.mp4'],
    ['/file/abc', '/file/abc'],
    ['file:///D:/a/b.mp4', 'asset://localhost/D%3A/a/b.mp4'],
    ['D:\\a\\b.mp4', 'asset://localhost/D%3A/a/b.mp4'],
    ['/avatars/p.png', `${origin}/avatars/p.png`],
    ['avatars/%25E5%25BD%25A2.mp4', `${origin}/avatars/%E5%BD%A2.mp4`],
    ['avatars/a b.mp4', `${origin}/avatars/a%20b.mp4`],
  ])('picker address of %s', (value, address) => expect(pickerMediaAddress(value, origin)).toBe(address))

  it('knows local sources', () => {
    expect(['file:///C:/a.mp4', 'C:\\a.mp4', '/C:/a.mp4', 'asset://localhost/a.mp4', '/home/u/a.mp4'].every(isLocalSource)).toBe(true)
    expect(['https://x.test/a.mp4', '/avatars/a.mp4', '', 'a.mp4'].some(isLocalSource)).toBe(false)
  })

  it.each([
    ['https://cdn.test/t.png', 'https://cdn.test/t.png'],
    ['extra/common/cover-templates/t1.png', `${origin}/voice-agent/subtitle-templates/t1.png`],
    ['extra/other/t2.png', `${origin}/extra/other/t2.png`],
    ['/templates/assets/t3.png', `${origin}/templates/assets/t3.png`],
    ['templates/assets/t3.png', `${origin}/templates/assets/t3.png`],
    ['/voice-agent/subtitle-templates/t4.png', `${origin}/voice-agent/subtitle-templates/t4.png`],
    ['/x/t5.png', `${origin}/x/t5.png`],
    ['t6.png', `${origin}/voice-agent/subtitle-templates/t6.png`],
  ])('template image of %s', (value, address) => expect(templateImageAddress(value, origin)).toBe(address))
})

describe('avatar clips', () => {
  const bytes = (text: string) => new TextEncoder().encode(text)
  it.each([['....avc1..hvc1..', 'hvc1'], ['..av01..avc1', 'avc1'], ['hev1', 'hev1'], ['av01', 'av01'], ['mp4a', ''], ['hvc', '']])(
    'codec tag of %s is %s', (text, tag) => expect(findCodecTag(bytes(text))).toBe(tag))

  it.each([[3, ''], [120, ''], [2.9, '视频过短，请选择 3 秒以上的干净口播样本'], [120.1, '视频过长，请裁剪到 120 秒以内']])(
    'duration %s gives %s', (seconds, problem) => expect(durationProblem(seconds)).toBe(problem))

  it('picks the first hint that applies', () => {
    expect(clipHint({ playbackError: 3, codecTag: 'hvc1', duration: 1 })).toBe('视频解码失败，可能是编码不兼容')
    expect(clipHint({ playbackError: 9, codecTag: '', duration: 1 })).toBe('视频播放失败，请检查文件是否损坏')
    expect(clipHint({ playbackError: null, codecTag: 'hev1', duration: 1 })).toBe('当前视频是 H.265/HEVC 编码，预览可能黑屏；保存后会自动转为 H.264')
    expect(clipHint({ playbackError: null, codecTag: 'avc1', duration: null })).toBe('正在读取视频信息...')
    expect(clipHint({ playbackError: null, codecTag: 'avc1', duration: 10 })).toBe('视频符合基础时长要求，请确认正脸、1080p、光线稳定、嘴部无遮挡')
  })

  it('accepts MP4 by type or name and words the info line', () => {
    expect([{ type: 'video/mp4', name: 'x' }, { type: '', name: 'A.MP4' }].every(isMp4File)).toBe(true)
    expect(isMp4File({ type: 'video/quicktime', name: 'a.mov' })).toBe(false)
    expect(clipInfoLine(3 * 1048576, 12.34, 1920, 1080)).toBe('3.0MB · 12.3秒 · 1920x1080')
    expect(clipInfoLine(1048576, null, null, null)).toBe('1.0MB · 读取中 · 分辨率读取中')
  })

  it('normalises system avatar records with their fallbacks', () => {
    expect(normalizeSystemAvatar({ name: '主播', playUrl: 'p.mp4', thumbnail: 't.png', duration_seconds: 12 })).toMatchObject({
      id: 'p.mp4', title: '主播', label: '主播', desc: 'System avatar', videoUrl: 'p.mp4', preview: 't.png', poster: 't.png', duration: 12, isSystem: true,
    })
  })
})
