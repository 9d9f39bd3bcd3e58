// The cover editor's state around one canvas engine: start-up with its
// fallback to an editable canvas, the selection and layer list re-read after
// every change, the stage's zoom and scroll, free drawing, and the operations
// the component exposes. Panels reach it through `useEditorContext()`.
import { inject, nextTick, provide, ref, shallowRef, type InjectionKey, type Ref } from 'vue'
import {
  DEFAULT_DESIGN_HEIGHT,
  DEFAULT_DESIGN_WIDTH,
  DesignCanvas,
  isDesignUsable,
  type DesignSnapshot,
  type SelectionInfo,
} from '@/cover'
import { builtinDesignFonts, downloadableDesignFonts, ensureFontFaces, listInstalledFontResources } from '@/fonts'
import { BOARD_OFFSET, centredScroll, clampZoom, fitZoom, scrollAfterZoom, wheelZoom, type LayerEntry } from './editorModel'

export interface EditorInit {
  width?: number
  height?: number
  background?: string
  json?: unknown
  title?: string
  subtitle?: string
  blank?: boolean
}

export type EditorPanel = 'add' | 'mine' | 'templates' | 'assets' | 'text' | 'images' | 'backgrounds' | 'components' | 'brush' | 'layers'

export const DESIGN_FONT_KEY = 'design-editor-fonts'
export const DEFAULT_BACKGROUND = '#21304a'

type Fields = Record<string, unknown>

export interface DesignEditorOptions {
  init: () => EditorInit
  initialPanel: EditorPanel
  /** The element that holds the canvas; the engine makes its own canvas inside it. */
  host: Ref<HTMLElement | null>
  /** The scrolling stage. */
  stage: Ref<HTMLElement | null>
  onPanelOpened?: (panel: EditorPanel) => void
}

export function useDesignEditor(options: DesignEditorOptions) {
  const engine = shallowRef<DesignCanvas | null>(null)
  const selection = shallowRef<SelectionInfo | null>(null)
  const layers = shallowRef<LayerEntry[]>([])
  const history = ref({ canUndo: false, canRedo: false })
  const size = ref({ width: DEFAULT_DESIGN_WIDTH, height: DEFAULT_DESIGN_HEIGHT })
  const background = ref('')
  const zoom = ref(100)
  const scroll = ref({ left: 0, top: 0 })
  const loading = ref(true)
  const loadingText = ref('正在加载模板')
  const panel = ref<EditorPanel>(options.initialPanel)
  /** Bumped on every engine change, for views that re-read the canvas. */
  const revision = ref(0)
  let unsubscribe: (() => void) | null = null
  let disposed = false

  function readLayers(current: DesignCanvas): LayerEntry[] {
    return current.canvas
      .getObjects()
      .filter((object) => !!(object as unknown as Fields).id)
      .map((object) => {
        const fields = object as unknown as Fields
        const corner = object.getPointByOrigin('left', 'top')
        return {
          id: String(fields.id),
          kind: String(fields.designType || object.type),
          name: String(fields.name || ''),
          left: Math.round(corner.x),
          top: Math.round(corner.y),
          width: Math.round(object.getScaledWidth()),
          height: Math.round(object.getScaledHeight()),
          angle: Math.round(object.angle),
          opacity: object.opacity,
        }
      })
      .reverse()
  }

  function refresh() {
    const current = engine.value
    if (!current) return
    selection.value = current.getSelection()
    layers.value = readLayers(current)
    const state = current.historyState
    history.value = { canUndo: state.index > 0, canRedo: state.index < state.length - 1 }
    const colour = current.canvas.backgroundColor
    background.value = typeof colour === 'string' ? colour : ''
    revision.value++
  }

  function attach(next: DesignCanvas) {
    unsubscribe?.()
    engine.value = next
    size.value = { width: next.width, height: next.height }
    unsubscribe = next.onChange(refresh)
    applyZoom()
    refresh()
  }

  function freshElement(): HTMLCanvasElement {
    const host = options.host.value
    if (!host) throw new Error('the editor has no canvas host')
    host.replaceChildren()
    const element = document.createElement('canvas')
    host.appendChild(element)
    return element
  }

  async function registerFonts() {
    try {
      const installed = await listInstalledFontResources()
      await ensureFontFaces(installed.length ? [...builtinDesignFonts, ...downloadableDesignFonts] : builtinDesignFonts, DESIGN_FONT_KEY)
    } catch {
      // Fonts that do not register fall back to the default stack.
    }
  }

  /** Opens a design on a fresh engine; a design that does not load leaves an editable canvas. */
  async function open(init: EditorInit) {
    const width = Number(init.width) > 0 ? Number(init.width) : DEFAULT_DESIGN_WIDTH
    const height = Number(init.height) > 0 ? Number(init.height) : DEFAULT_DESIGN_HEIGHT
    const colour = init.background || DEFAULT_BACKGROUND
    const usable = isDesignUsable(init.json)
    const blank = !!init.blank || !usable
    engine.value?.dispose()
    attach(new DesignCanvas(freshElement(), { width, height, background: colour, title: init.title, subtitle: init.subtitle, blank }))
    if (!usable) return
    loadingText.value = '正在加载模板数据'
    try {
      await engine.value!.loadJSON(init.json)
    } catch (error) {

      console.warn('[cover editor] the design did not load; an editable canvas opens instead', error)
      if (disposed) return
      engine.value?.dispose()
      attach(
        new DesignCanvas(freshElement(), {
          width,
          height,
          background: colour,
          title: init.title || '主标题文字',
          subtitle: init.subtitle || '副标题文字',
        }),
      )
    }
  }

  async function start() {
    loading.value = true
    loadingText.value = '正在加载模板'
    await registerFonts()
    if (disposed) return
    await open(options.init())
    if (disposed) return
    refresh()
    await nextTick()
    await fit()
    options.onPanelOpened?.(panel.value)
    // What was opened counts as saved: only the user's edits are changes.
    engine.value?.markSaved()
    loading.value = false
  }

  /** The unsaved-changes state now, and how to record it as saved once a save of it succeeds. */
  function changes() {
    const current = engine.value
    const mark = current?.stateMark ?? null
    return { unsaved: !!current && current.hasUnsavedChanges, markSaved: () => current?.markSaved(mark) }
  }

  function dispose() {
    disposed = true
    unsubscribe?.()
    unsubscribe = null
    engine.value?.dispose()
    engine.value = null
  }

  // ---- running operations ----

  /** Runs an engine operation and re-reads the selection; rejections reach the caller. */
  async function act<T>(work: (current: DesignCanvas) => T | Promise<T>): Promise<T | undefined> {
    const current = engine.value
    if (!current) return undefined
    try {
      return await work(current)
    } finally {
      refresh()
    }
  }

  function update(patch: Fields) {
    const current = engine.value
    if (!current) return
    current.updateActive(patch)
    current.canvas.requestRenderAll()
    refresh()
  }

  function selectLayer(id: string) {
    const current = engine.value
    if (!current) return
    const object = current.canvas.getObjects().find((entry) => (entry as unknown as Fields).id === id)
    if (!object) return
    current.canvas.setActiveObject(object)
    current.canvas.requestRenderAll()
    refresh()
  }

  // ---- stage ----

  function viewSize() {
    const stage = options.stage.value
    return { width: stage?.clientWidth || 1000, height: stage?.clientHeight || 800 }
  }

  function applyZoom() {
    const current = engine.value
    if (!current) return
    const scale = zoom.value / 100
    current.canvas.setDimensions({ width: `${current.width * scale}px`, height: `${current.height * scale}px` }, { cssOnly: true })
    current.canvas.calcOffset()
  }

  function setScroll(position: { left: number; top: number }) {
    const stage = options.stage.value
    if (!stage) return
    stage.scrollLeft = Math.max(0, position.left)
    stage.scrollTop = Math.max(0, position.top)
    scroll.value = { left: stage.scrollLeft, top: stage.scrollTop }
  }

  async function zoomTo(next: number) {
    const target = clampZoom(next)
    const previous = zoom.value
    if (target === previous) return
    const stage = options.stage.value
    const from = { left: stage?.scrollLeft ?? 0, top: stage?.scrollTop ?? 0 }
    zoom.value = target
    applyZoom()
    await nextTick()
    setScroll(scrollAfterZoom(from, viewSize(), previous, target))
  }

  async function centre() {
    await nextTick()
    setScroll(centredScroll(viewSize(), size.value, zoom.value))
  }

  async function fit() {
    zoom.value = fitZoom(viewSize(), size.value)
    applyZoom()
    await centre()
  }

  async function actualSize() {
    zoom.value = 100
    applyZoom()
    await centre()
  }

  function onWheel(event: WheelEvent) {
    event.preventDefault()
    void zoomTo(wheelZoom(zoom.value, event.deltaY))
  }

  function onScroll() {
    const stage = options.stage.value
    if (stage) scroll.value = { left: stage.scrollLeft, top: stage.scrollTop }
  }

  /** Where the canvas frame sits in the view, for the floating toolbar and the rulers. */
  function frameOrigin() {
    const scale = zoom.value / 100
    return { left: BOARD_OFFSET * scale - scroll.value.left, top: BOARD_OFFSET * scale - scroll.value.top, scale }
  }

  // ---- exports ----

  function exportPNGData(): string {
    try {
      return engine.value?.exportPNG(2) ?? ''
    } catch {
      return ''
    }
  }

  function exportJSON(exportOptions: { includePreview?: boolean } = {}): DesignSnapshot | null {
    return engine.value?.exportJSON(exportOptions) ?? null
  }

  return {
    engine,
    selection,
    layers,
    history,
    size,
    background,
    zoom,
    scroll,
    loading,
    loadingText,
    panel,
    revision,
    start,
    open,
    changes,
    dispose,
    act,
    update,
    refresh,
    selectLayer,
    zoomTo,
    fit,
    actualSize,
    onWheel,
    onScroll,
    frameOrigin,
    exportPNGData,
    exportJSON,
  }
}

export type DesignEditor = ReturnType<typeof useDesignEditor>

const EDITOR_KEY: InjectionKey<DesignEditor> = Symbol('cover-design-editor')

export function provideEditorContext(editor: DesignEditor) {
  provide(EDITOR_KEY, editor)
}

export function useEditorContext(): DesignEditor {
  const editor = inject(EDITOR_KEY)
  if (!editor) throw new Error('cover editor panels live inside TwoDDesignEditor')
  return editor
}
