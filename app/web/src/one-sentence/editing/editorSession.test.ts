import { describe, expect, it } from 'vitest'
import { shallowRef } from 'vue'
import { createEditorSession } from './editorSession'
import type { OneSentenceComposition } from '@/one-sentence/composition/schema'

function composition(locked = false): OneSentenceComposition {
  return {
    schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 4,
    canvas: { width: 1080, height: 1920, aspectRatio: '9:16', fps: 30, background: '#000' },
    assets: [], shots: [], subtitleTimeline: [], moduleTimeline: [],
    timelineLayers: [{ id: 'a', type: 'text', trackId: 'text_track_1', rect: { x: 0, y: 0, width: 10, height: 10 }, style: { zIndex: 1 }, start: 0, end: 2 }],
    trackStates: locked ? { text_track_1: { locked: true } } as any : undefined,
  }
}

describe('editor session', () => {
  it('keeps drafts apart from the composition until the final patch, then commits once', () => {
    const session = createEditorSession(shallowRef(composition()))
    const commits: string[] = []
    session.onCommit((_next, _previous, options) => commits.push(options.reason ?? ''))
    expect(session.patchLayer('a', { rect: { x: 5 } }, { transient: true }).ok).toBe(true)
    expect(session.composition.value!.timelineLayers[0].rect.x).toBe(0)
    expect(session.previewDrafts.value.a.rect).toEqual({ x: 5 })
    session.patchLayer('a', { rect: { x: 7 } })
    expect(session.composition.value!.timelineLayers[0].rect).toEqual({ x: 7, y: 0, width: 10, height: 10 })
    expect(session.previewDrafts.value).toEqual({})
    expect(session.selectedLayerIds.value).toEqual(['a'])
    expect(commits).toEqual(['patch'])
  })

  it('refuses a layer on a locked track and drops selections of removed layers', () => {
    const session = createEditorSession(shallowRef(composition(true)))
    expect(session.patchLayer('a', { content: 'x' })).toEqual({ ok: false, message: '该轨道已锁定，请先解锁再操作' })
    expect(session.patchLayer('a', { content: 'x' }, { transient: true }).ok).toBe(false)
    session.selectedLayerIds.value = ['a', 'gone']
    session.commit(composition())
    expect(session.selectedLayerIds.value).toEqual(['a'])
  })
})
