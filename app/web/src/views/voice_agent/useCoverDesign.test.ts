import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, reactive } from 'vue'
import type { CoverTemplate } from '@/cover'

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('@/bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/bridge')>()),
  invoke: bridge.invoke,
  convertFileSrc: (path: string) => `asset://localhost${path}`,
}))

const engine = vi.hoisted(() => ({ apply: vi.fn(), render: vi.fn() }))
vi.mock('@/cover', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/cover')>()),
  applyTemplateContent: engine.apply,
  renderTemplatePreview: engine.render,
}))

const cloud = vi.hoisted(() => ({ list: [] as unknown[] }))
vi.mock('@/cover/cloud/coverTemplateCloud', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/cover/cloud/coverTemplateCloud')>()),
  fetchCloudTemplates: vi.fn(async () => cloud.list),
  fetchCloudTemplateDetail: vi.fn(async (id: string) => cloud.list.find((entry) => (entry as CoverTemplate).id === id)),
}))

import { readDesignSnapshot } from '@/cover'
import { useCoverDesign, type CoverDesignEvents } from './useCoverDesign'

function template(objects: Record<string, unknown>[]): CoverTemplate {
  return {
    id: 'tpl',
    name: '人物封面',
    tag: '官方推荐',
    description: '',
    snapshot: readDesignSnapshot({ width: 720, height: 960, json: JSON.stringify({ objects }) }),
    createdAt: 1,
    updatedAt: 1,
    source: 'cloud',
    officialRecommended: true,
    status: 'enabled',
    sort: 0,
    cloudId: '',
    isContributed: false,
  }
}

const title = { type: 'Textbox', text: 'T', slotId: 'title' }
const person = { type: 'Image', src: 'data:image/png;base64,AA', slotId: 'personCutout', sourceSlot: 'personCutout' }

function panel(videoUrl = '/videos/talk.mp4') {
  const events: CoverDesignEvents = {
    generateCover: vi.fn(),
    updateTemplate: vi.fn(),
    openLocation: vi.fn(),
    taskStart: vi.fn(),
    taskFailed: vi.fn(),
    hasTaskHost: () => false,
  }
  const props = reactive({ collapsed: false, title: '', subtitle: '', videoUrl, workflowId: 'w1', pageType: 'voice_agent' })
  const scope = effectScope()
  const cover = scope.run(() => useCoverDesign(props, events))!
  return { cover, events, props, scope }
}

describe('the cover panel', () => {
  beforeEach(() => {
    bridge.invoke.mockReset()
    engine.apply.mockReset()
    engine.render.mockReset()
    engine.render.mockResolvedValue({ dataUrl: 'data:image/png;base64,THUMB' })
    engine.apply.mockResolvedValue({ dataUrl: 'data:image/png;base64,COVER', replacedSlots: ['title', 'videoFrameBlur', 'personCutout'], missingSlots: [], adjustments: [] })
  })
  afterEach(() => vi.useRealTimers())

  it('three title changes within 200 ms draw one preview, 260 ms after the last', async () => {
    cloud.list = [template([title])]
    bridge.invoke.mockImplementation(async (command: string) => {
      if (command === 'extract_video_first_frame_local') return { success: true, imageBase64: 'data:image/png;base64,FRAME' }
      return []
    })
    const { cover, scope } = panel()
    await cover.mount()
    vi.useFakeTimers()
    cover.openDesigner()
    await vi.advanceTimersByTimeAsync(300)
    engine.apply.mockClear()
    for (const value of ['一', '一二', '一二三']) {
      cover.editTitle(value)
      await nextTick()
      await vi.advanceTimersByTimeAsync(90)
    }
    expect(engine.apply).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(260)
    expect(engine.apply).toHaveBeenCalledTimes(1)
    // The template has no frame slot: the frame comes in as the automatic background.
    const [snapshot, content] = engine.apply.mock.calls[0]
    expect(JSON.parse(snapshot.json).objects[0].id).toBe('auto-video-frame-bg')
    expect(content).toMatchObject({ title: '一二三', videoFrameBlur: 'data:image/png;base64,FRAME', personCutoutProcessed: false })
    scope.stop()
  })

  it('a template that needs a person never gets a cover with the placeholder when the cutout fails', async () => {
    cloud.list = [template([title, person])]
    bridge.invoke.mockImplementation(async (command: string) => {
      if (command === 'extract_video_first_frame_local') return { success: true, imageBase64: 'data:image/png;base64,FRAME' }
      if (command === 'extract_video_person_cutout_local') throw new Error('人物抠图失败：exit code 3')
      return []
    })
    const { cover, events, scope } = panel()
    await cover.mount()
    expect(await cover.generateCover()).toBeNull()
    const message = '人物抠图失败，不能使用占位图生成封面：人物抠图失败：exit code 3'
    expect(events.taskFailed).toHaveBeenCalledWith({ step: '06_cover_generate', title: '06 封面生成', message })
    expect(cover.status.value).toBe(message)
    expect(engine.apply).not.toHaveBeenCalled()
    expect(bridge.invoke.mock.calls.map(([command]) => command)).not.toContain('save_cover_image_local')
    expect(events.generateCover).not.toHaveBeenCalled()
    scope.stop()
  })

  it('saves a filled design template through the back end and reports it', async () => {
    cloud.list = [template([title, person])]
    bridge.invoke.mockImplementation(async (command: string) => {
      if (command === 'extract_video_first_frame_local') return { success: true, imageBase64: 'data:image/png;base64,FRAME' }
      if (command === 'extract_video_person_cutout_local') return { success: true, imageBase64: 'data:image/png;base64,PERSON' }
      if (command === 'save_cover_image_local') return { success: true, filePath: '/covers/c.png', imageBase64: 'data:image/png;base64,SAVED' }
      return []
    })
    const { cover, events, scope } = panel()
    await cover.mount()
    const result = await cover.generateCover()
    expect(engine.apply.mock.calls[0][1]).toMatchObject({ personCutout: 'data:image/png;base64,PERSON', personCutoutProcessed: true })
    expect(bridge.invoke).toHaveBeenCalledWith('save_cover_image_local', { imageBase64: 'data:image/png;base64,COVER', templateId: 'tpl' })
    expect(result).toMatchObject({ templateId: 'tpl', filePath: '/covers/c.png', imageUrl: 'data:image/png;base64,SAVED' })
    expect(events.generateCover).toHaveBeenCalledTimes(1)
    expect(cover.lastCoverPath.value).toBe('/covers/c.png')
    scope.stop()
  })
})
