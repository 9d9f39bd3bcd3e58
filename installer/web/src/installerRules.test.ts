import { describe, expect, it } from 'vitest'
import { formatMb, pathAfterCheck, progressFromEvent, requiredSpaceMb, stripTrailingSeparators, systemNoteFromEvent } from './installerRules'

describe('installer rules', () => {
  it('asks for the package size, at least 300 MiB, plus 600 MiB', () => {
    expect(requiredSpaceMb(280)).toBe(900)
    expect(requiredSpaceMb(0)).toBe(900)
    expect(requiredSpaceMb(undefined)).toBe(900)
    expect(requiredSpaceMb(350.5)).toBe(950.5)
  })

  it('shows bytes as MB with one decimal', () => {
    expect(formatMb(1572864)).toBe('1.5 MB')
    expect(formatMb(0)).toBe('0.0 MB')
    expect(formatMb(undefined)).toBe('--')
    expect(formatMb(Number.NaN)).toBe('--')
    expect(formatMb('12')).toBe('--')
  })

  it('drops trailing separators of a picked folder', () => {
    expect(stripTrailingSeparators('D:\\Games\\')).toBe('D:\\Games')
    expect(stripTrailingSeparators('/home/u/apps//')).toBe('/home/u/apps')
    expect(stripTrailingSeparators('/home/u/apps')).toBe('/home/u/apps')
  })

  it('upgrades a 沃岚AI folder into the proposed path and others in place', () => {
    expect(pathAfterCheck('D:\\Apps\\沃岚AI', 'C:\\proposed')).toBe('C:\\proposed')
    expect(pathAfterCheck(' /opt/沃岚AI/ ', '/home/u/vorlane')).toBe('/home/u/vorlane')
    expect(pathAfterCheck('D:\\Apps\\Tools', 'C:\\proposed')).toBe('D:\\Apps\\Tools')
    expect(pathAfterCheck('/opt/my沃岚AI', '/p')).toBe('/opt/my沃岚AI')
  })

  it('turns progress events into the bar and the detail line', () => {
    const cases: Array<[string, Parameters<typeof progressFromEvent>[0], ReturnType<typeof progressFromEvent>]> = [
      ['starting', { status: 'starting', pending: 2, total: 1572864 }, { progress: 30, currentResource: '', detail: '共 2 个组件，约 1.5 MB' }],
      ['starting without numbers', { status: 'starting' }, { progress: 30, currentResource: '', detail: '共 0 个组件，约 --' }],
      [
        'half way',
        { status: 'downloading', name: 'fonts', percent: 40, overall_percent: 50, overall_downloaded: 1048576, overall_total: 2097152 },
        { progress: 64, currentResource: 'fonts', detail: '1.0 MB / 2.0 MB · 当前 40%' },
      ],
      ['beyond 100', { status: 'downloading', overall_percent: 150 }, { progress: 98, currentResource: '', detail: '-- / -- · 当前 0%' }],
      ['negative', { status: 'downloading', overall_percent: -5 }, { progress: 30, currentResource: '', detail: '-- / -- · 当前 0%' }],
      ['missing percent', { status: 'downloading', name: 'scripts' }, { progress: 30, currentResource: 'scripts', detail: '-- / -- · 当前 0%' }],
      ['rounded to the nearest', { status: 'downloading', overall_percent: 1 }, { progress: 31, currentResource: '', detail: '-- / -- · 当前 0%' }],
      ['all installed', { status: 'installed', pending: 0, overall_percent: 100 }, { progress: 98, detail: '资源 已完成' }],
      ['one package installed', { status: 'installed', name: 'fonts', version: '1.0' } as never, { progress: undefined, detail: 'fonts 已完成' }],
      ['installed at 60', { status: 'installed', name: 'fonts', overall_percent: 60 }, { progress: undefined, detail: 'fonts 已完成' }],
      ['a system component', { status: 'system', name: 'fonts', provided: true, provider: 'Noto Sans CJK SC' }, null],
      ['pending', { status: 'pending' }, null],
      ['downloaded', { status: 'downloaded' }, null],
      ['no payload', null, null],
    ]
    for (const [name, payload, expected] of cases) expect(progressFromEvent(payload), name).toEqual(expected)
  })

  it('names the components the system provides, and those it lacks', () => {
    const cases: Array<[string, Parameters<typeof systemNoteFromEvent>[0], ReturnType<typeof systemNoteFromEvent>]> = [
      [
        'ffmpeg found',
        { status: 'system', name: 'native-tools', provided: true, provider: 'ffmpeg', package: 'ffmpeg' },
        { name: 'native-tools', provided: true, text: 'native-tools 由系统提供：ffmpeg' },
      ],
      [
        'fonts found',
        { status: 'system', name: 'fonts', provided: true, provider: 'Noto Sans CJK SC', package: 'fonts-noto-cjk' },
        { name: 'fonts', provided: true, text: 'fonts 由系统提供：Noto Sans CJK SC' },
      ],
      [
        'fonts missing',
        { status: 'system', name: 'fonts', provided: false, provider: 'Noto Sans CJK SC', package: 'fonts-noto-cjk' },
        { name: 'fonts', provided: false, text: 'fonts 缺失：系统中没有 Noto Sans CJK SC，请安装软件包 fonts-noto-cjk' },
      ],
      ['no name', { status: 'system', provided: true }, null],
      ['another event', { status: 'installed', name: 'fonts' }, null],
      ['no payload', undefined, null],
    ]
    for (const [name, payload, expected] of cases) expect(systemNoteFromEvent(payload), name).toEqual(expected)
  })
})
