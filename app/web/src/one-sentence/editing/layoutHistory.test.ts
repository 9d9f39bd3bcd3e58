import { describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'
import { createEditorSession } from './editorSession'
import { compositionOf, layer } from './fixtures.test-support'
import { applyLayoutRect, attachLayoutHistory, LayoutHistory } from './layoutHistory'
import { HISTORY, historyKey, isFromFrame, LAYER_UPDATE, listenToScenePage, readSceneMessage } from './sceneMessages'

const rect = (x: number) => ({ x, y: 0, width: 10, height: 10, unit: 'px' })

describe('layout history', () => {
  it('keeps the newest 80 changes and empties redo on a new change', () => {
    const history = new LayoutHistory()
    for (let i = 0; i < 81; i++) history.record({ layerId: 'a', before: rect(i), after: rect(i + 1) })
    expect(history.undoStack).toHaveLength(80)
    expect(history.undoStack[0].before.x).toBe(1)
    history.takeUndo()
    expect(history.redoStack).toHaveLength(1)
    history.record({ layerId: 'a', before: rect(5), after: rect(5) })
    expect(history.redoStack).toHaveLength(1)
    history.record({ layerId: 'a', before: rect(5), after: rect(6) })
    expect(history.redoStack).toHaveLength(0)
  })

  it('applies a box rounded and completed, leaves locked layers, and patches a template layer', () => {
    const composition = compositionOf([layer('a', 'text', 'text_timeline_track_1', 0, 2), layer('l', 'image', 'main_visual_track', 0, 2, { locked: true }),
      layer('template_t', 'card', 'template_track', 1, 3, { style: { zIndex: 90, opacity: 0.5 } })])
    const moved = applyLayoutRect(composition, 'a', { x: 20.6, width: 0.2 })
    expect(moved.entry).toEqual({ layerId: 'a', before: rect(0), after: { x: 21, y: 0, width: 1, height: 10, unit: 'px' } })
    expect(applyLayoutRect(composition, 'a', rect(0)).changed).toBe(false)
    expect(applyLayoutRect(composition, 'l', rect(50)).changed).toBe(false)
    expect(applyLayoutRect(composition, 'template_t', rect(30), rect(7)).templatePatch).toEqual({
      layerId: 't', patch: { visible: true, rect: { x: 30, y: 0, width: 10, height: 10 }, style: { fontScale: 100, zIndex: 90, opacity: 0.5 }, timing: { start: 1, end: 3 } },
    })
  })

  it('undoes and redoes through the session without recording again', () => {
    const session = createEditorSession(shallowRef(compositionOf([layer('a', 'text', 'text_timeline_track_1', 0, 2)])))
    const layout = attachLayoutHistory(session)
    const reasons: string[] = []
    session.onCommit((_n, _p, options) => reasons.push(`${options.reason}:${options.history}`))
    expect(layout.change('a', rect(40), rect(0))).toBe(true)
    expect(layout.change('a', rect(40))).toBe(false)
    expect(layout.undo()).toBe(true)
    expect(session.composition.value!.timelineLayers[0].rect.x).toBe(0)
    expect(layout.redo()).toBe(true)
    expect(session.composition.value!.timelineLayers[0].rect.x).toBe(40)
    expect(layout.redo()).toBe(false)
    expect(reasons).toEqual(['layout:true', 'layout:false', 'layout:false'])
    expect([layout.history.undoStack.length, layout.history.redoStack.length]).toEqual([1, 0])
    // A rebuilt composition starts a new history.
    session.composition.value = { ...session.composition.value!, id: 'rebuilt' }
    expect(layout.undo()).toBe(false)
  })
})

describe('scene page messages', () => {
  // Frames as the listener sees them: a window and the frame's attributes (no page is loaded).
  function fakeFrame(attributes: Record<string, string>) {
    const holder = document.createElement('iframe')
    document.body.append(holder)
    const frame = { contentWindow: holder.contentWindow, attrs: attributes, getAttribute: (name: string) => frame.attrs[name] ?? null, hasAttribute: (name: string) => name in frame.attrs }
    return frame as unknown as HTMLIFrameElement & { attrs: Record<string, string> }
  }
  function frames() {
    return { frame: fakeFrame({ sandbox: 'allow-scripts', src: 'asset://localhost/project/index.html' }), other: fakeFrame({}) }
  }

  it('takes messages only from the preview frame with its opaque origin', () => {
    const { frame, other } = frames()
    const handle = vi.fn()
    const stop = listenToScenePage(() => frame, handle)
    const data = { type: LAYER_UPDATE, layerId: 'a', rect: rect(1) }
    const send = (source: Window | null, origin: string) => window.dispatchEvent(new MessageEvent('message', { data, source, origin }))
    send(frame.contentWindow, 'null')
    send(other.contentWindow, 'null')
    send(window, 'null')
    send(frame.contentWindow, 'https://elsewhere.example')
    send(null, 'null')
    expect(handle).toHaveBeenCalledTimes(1)
    expect(handle).toHaveBeenCalledWith({ type: LAYER_UPDATE, layerId: 'a', rect: rect(1), beforeRect: undefined })
    stop()
    send(frame.contentWindow, 'null')
    expect(handle).toHaveBeenCalledTimes(1)
    // A frame allowed its own origin is expected with that origin.
    frame.attrs = { sandbox: 'allow-scripts allow-same-origin', src: 'https://scene.example/index.html' }
    expect(isFromFrame(new MessageEvent('message', { source: frame.contentWindow, origin: 'https://scene.example' }), frame)).toBe(true)
    expect(isFromFrame(new MessageEvent('message', { source: frame.contentWindow, origin: 'null' }), frame)).toBe(false)
  })

  it('reads only well-formed messages and the history keys', () => {
    expect(readSceneMessage({ type: HISTORY, direction: 'redo' })).toEqual({ type: HISTORY, direction: 'redo' })
    expect(readSceneMessage({ type: LAYER_UPDATE, layerId: 'a' })).toBeNull()
    expect(readSceneMessage({ type: LAYER_UPDATE, layerId: 'x'.repeat(300), rect: {} })).toBeNull()
    expect(readSceneMessage('one-sentence-composition-history')).toBeNull()
    expect([
      historyKey({ key: 'z', ctrlKey: true, metaKey: false, shiftKey: false }), historyKey({ key: 'Z', ctrlKey: false, metaKey: true, shiftKey: true }),
      historyKey({ key: 'y', ctrlKey: true, metaKey: false, shiftKey: false }), historyKey({ key: 'z', ctrlKey: false, metaKey: false, shiftKey: false }),
    ]).toEqual(['undo', 'redo', 'redo', null])
  })
})
