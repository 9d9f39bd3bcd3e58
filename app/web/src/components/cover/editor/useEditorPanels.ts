// What the editor's rail panels do: adding texts, slots and shapes, opening a
// template from the library, the picture materials with their upload, the
// backgrounds, the brush, and the picture actions of the properties panel
// (model cutout, delayed effect refresh).
import { ref, shallowRef } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import {
  designSize,
  hasNoTransparency,
  isSnapshotUsable,
  loadPicture,
  readPixels,
  type CoverTemplate,
  type SlotId,
} from '@/cover'
import { errorMessage } from '@/cover/cloud/coverTemplateCloud'
import { fetchServerBackgrounds, fetchSystemPictureMaterials, readOwnMaterials, type PictureMaterial, type ServerBackground } from '@/cover/cloud/assetLibraries'
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { BUILTIN_BACKGROUNDS, builtinBackgroundPicture, type BuiltinBackground } from './builtinBackgrounds'
import {
  BRUSH_TOOLS,
  brushSettings,
  brushShapeOptions,
  cutoutBinding,
  effectTextOptions,
  nextBrushSize,
  textPresetOptions,
  type BrushShape,
  type BrushTool,
  type EffectTextCard,
  type TextPresetId,
} from './editorModel'
import type { DesignEditor, EditorPanel } from './useDesignEditor'

export const UPLOAD_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'bmp']
export const NOT_TRANSPARENT_MESSAGE = '模型返回的图片不是透明抠图，请检查本地抠图模型资源是否完整，或重新运行人物抠图'

export type ShapeKind = 'rect' | 'circle' | 'triangle' | 'pentagon' | 'line' | 'arrow' | 'thinArrow'

interface Options {
  editor: DesignEditor
  onTemplateName: (name: string) => void
}

function fileStem(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
}

export function useEditorPanels({ editor, onTemplateName }: Options) {
  const loaded = new Set<string>()

  // ---- rail ----

  function choose(panel: EditorPanel) {
    editor.panel.value = panel
  }

  function opened(panel: EditorPanel) {
    const engine = editor.engine.value
    if (panel === 'brush') applyBrush()
    else engine?.disableFreeDrawing()
    if ((panel === 'mine' || panel === 'assets') && !loaded.has('materials')) {
      loaded.add('materials')
      void loadMaterials()
    }
    if (panel === 'backgrounds' && !loaded.has('backgrounds')) {
      loaded.add('backgrounds')
      void loadBackgrounds()
    }
  }

  // ---- texts, slots, shapes ----

  function addTextPreset(id: TextPresetId) {
    const engine = editor.engine.value
    if (!engine) return
    const { text, options, slot } = textPresetOptions(id, engine.height)
    const box = engine.addText(text, options)
    if (slot) Object.assign(box as unknown as Record<string, unknown>, slot)
    editor.refresh()
  }

  function addEffectText(card: EffectTextCard) {
    const engine = editor.engine.value
    if (!engine) return
    const { text, options } = effectTextOptions(card)
    engine.addText(text, options)
    editor.refresh()
  }

  function addSlot(slot: SlotId) {
    const engine = editor.engine.value
    if (!engine) return
    if (slot === 'title' || slot === 'subtitle' || slot === 'badge' || slot === 'author') addTextPreset(slot)
    else {
      engine.addSlotPlaceholder(slot)
      editor.refresh()
    }
  }

  function addShape(kind: ShapeKind) {
    void editor.act((engine) => {
      if (kind === 'rect') engine.addRect()
      else if (kind === 'circle') engine.addCircle()
      else if (kind === 'triangle') engine.addTriangle()
      else if (kind === 'pentagon') engine.addPolygon(5)
      else if (kind === 'line') engine.addLine()
      else if (kind === 'arrow') engine.addArrow()
      else engine.addThinTailArrow()
    })
  }

  // ---- templates ----

  const templateLoading = ref(false)

  async function openTemplate(template: CoverTemplate) {
    templateLoading.value = true
    try {
      const snapshot = template.snapshot
      const usable = isSnapshotUsable(snapshot)
      const current = editor.engine.value
      const size = snapshot.width > 0 && snapshot.height > 0 ? designSize(snapshot) : { width: current?.width, height: current?.height }
      await editor.open({
        width: size.width,
        height: size.height,
        background: typeof current?.canvas.backgroundColor === 'string' ? current.canvas.backgroundColor : undefined,
        json: usable ? snapshot.json : undefined,
        title: template.name || '主标题文字',
        subtitle: '副标题文字',
        blank: false,
      })
      onTemplateName(template.name)
      opened(editor.panel.value)
      await editor.fit()
    } finally {
      templateLoading.value = false
    }
  }

  // ---- picture materials ----

  const ownMaterials = shallowRef<PictureMaterial[]>([])
  const systemMaterials = shallowRef<PictureMaterial[]>([])
  const materialsLoading = ref(false)
  const materialsError = ref('')
  const uploading = ref(false)
  let materialRun = 0

  async function loadMaterials() {
    const run = ++materialRun
    materialsLoading.value = true
    materialsError.value = ''
    try {
      const [own, system] = await Promise.all([
        invoke<unknown>('load_pip_materials').then(
          (rows) => readOwnMaterials(rows, toLocalMediaSrc),
          () => [] as PictureMaterial[],
        ),
        fetchSystemPictureMaterials(),
      ])
      if (run !== materialRun) return
      ownMaterials.value = own
      systemMaterials.value = system
    } catch (error) {
      if (run === materialRun) materialsError.value = errorMessage(error) || '素材加载失败'
    } finally {
      if (run === materialRun) materialsLoading.value = false
    }
  }

  async function uploadMaterials() {
    if (uploading.value) return
    let picked: string | string[] | null
    try {
      picked = await dialog.open({ multiple: true, filters: [{ name: '图片', extensions: UPLOAD_EXTENSIONS }] })
    } catch (error) {
      ElMessage.error(errorMessage(error) || '选择图片失败')
      return
    }
    const paths = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter((path) => UPLOAD_EXTENSIONS.includes(extensionOf(path)))
    if (!paths.length) return
    uploading.value = true
    let saved = 0
    try {
      for (const path of paths) {
        try {
          await invoke('save_pip_material_local', { input: { name: fileStem(path), kind: 'image', path } })
          saved++
        } catch {
          // A file that cannot be saved is skipped; the others still go in.
        }
      }
      if (saved) await loadMaterials()
    } finally {
      uploading.value = false
    }
  }

  async function addMaterial(material: PictureMaterial) {
    try {
      await editor.act((engine) => engine.addImage(material.url || material.preview))
    } catch (error) {
      ElMessage.error(errorMessage(error) || '图片加载失败')
    }
  }

  async function addPicture(url: string) {
    try {
      await editor.act((engine) => engine.addImage(url))
    } catch (error) {
      ElMessage.error(errorMessage(error) || '图片加载失败')
    }
  }

  // ---- backgrounds ----

  const cloudBackgrounds = shallowRef<ServerBackground[]>([])
  const backgroundsLoading = ref(false)
  const chosenBackground = ref('')

  async function loadBackgrounds() {
    backgroundsLoading.value = true
    try {
      cloudBackgrounds.value = await fetchServerBackgrounds()
    } finally {
      backgroundsLoading.value = false
    }
  }

  async function chooseBackground(id: string, fallback: string, picture: string) {
    const engine = editor.engine.value
    if (!engine) return
    engine.addWorkspaceBackground(fallback)
    chosenBackground.value = id
    try {
      await editor.act((current) => current.addWorkspaceBackgroundImage(picture))
    } catch (error) {
      ElMessage.error(errorMessage(error) || '背景加载失败')
    }
  }

  function chooseBuiltinBackground(background: BuiltinBackground) {
    const engine = editor.engine.value
    if (!engine) return
    void chooseBackground(background.id, background.fallback, builtinBackgroundPicture(background, engine.width, engine.height))
  }

  function chooseCloudBackground(background: ServerBackground) {
    void chooseBackground(`cloud-${background.id}`, '#e2e8f0', background.imageUrl || background.thumbnailUrl)
  }

  function clearBackground() {
    chosenBackground.value = ''
    void editor.act((engine) => engine.clearWorkspaceBackground())
  }

  function setBackgroundColour(colour: string) {
    chosenBackground.value = ''
    void editor.act((engine) => engine.addWorkspaceBackground(colour))
  }

  // ---- brush ----

  const brushTool = ref<BrushTool>(BRUSH_TOOLS[0])
  const brushSize = ref(6)
  const brushColor = ref('#172033')

  function applyBrush() {
    const engine = editor.engine.value
    if (!engine) return
    engine.setFreeDrawing(brushSettings(brushTool.value, brushSize.value, brushColor.value, editor.background.value))
  }

  function chooseBrushTool(tool: BrushTool) {
    brushTool.value = tool
    applyBrush()
  }

  function cycleBrushSize() {
    brushSize.value = nextBrushSize(brushSize.value)
    applyBrush()
  }

  function setBrushColor(colour: string) {
    brushColor.value = colour
    applyBrush()
  }

  function brushLine() {
    const engine = editor.engine.value
    if (!engine) return
    engine.disableFreeDrawing()
    void editor.act((current) => current.addBrushShape('line', { color: brushColor.value, width: brushSize.value }))
  }

  /** A shape of the brush panel's list, drawn in its colour (else the brush's) and the brush size; drawing stops. */
  function brushShape(shape: BrushShape) {
    const engine = editor.engine.value
    if (!engine) return
    engine.disableFreeDrawing()
    void editor.act((current) => current.addBrushShape(shape.kind, brushShapeOptions(shape, brushColor.value, brushSize.value)))
  }

  function brushSelect() {
    editor.engine.value?.disableFreeDrawing()
  }

  function closeBrush() {
    editor.engine.value?.disableFreeDrawing()
    editor.panel.value = 'text'
  }

  // ---- picture actions ----

  const cutoutBusy = ref(false)

  async function runCutout(outline: boolean) {
    const selection = editor.selection.value
    const engine = editor.engine.value
    if (!selection || !engine || cutoutBusy.value) return
    const active = engine.canvas.getActiveObject() as unknown as Record<string, unknown> | undefined
    const source = String(active?.sourceUrl || (active as { getSrc?: () => string } | undefined)?.getSrc?.() || '')
    if (!source) {
      window.alert('当前图片没有可处理的来源地址')
      return
    }
    cutoutBusy.value = true
    try {
      const effects = { ...selection.slotEffects, ...selection.previewEffects }
      const reply = await invoke<Record<string, unknown>>('extract_image_person_cutout_local', {
        imageUrl: source,
        strokeColor: effects.strokeColor || '#ffffff',
        strokeWidth: 0,
        strokeStyle: 'solid',
        shadowBlur: 0,
      })
      const picture = [reply?.imageBase64, reply?.imageUrl, reply?.filePath].map((value) => (typeof value === 'string' ? value : '')).find(Boolean)
      if (!picture) throw new Error('模型处理没有返回图片')
      const address = /^(?:data:|https?:|blob:|asset:)/i.test(picture) ? picture : toLocalMediaSrc(picture)
      const loadedPicture = await loadPicture(address, 15_000)
      if (hasNoTransparency(readPixels(loadedPicture))) throw new Error(NOT_TRANSPARENT_MESSAGE)
      await engine.replaceActiveImageSource(address)
      engine.updateActive(cutoutBinding(selection, outline))
      await engine.refreshActiveImageEffectsPreview()
      editor.refresh()
    } catch (error) {
      window.alert(`图片模型处理失败：${errorMessage(error)}`)
    } finally {
      cutoutBusy.value = false
      editor.refresh()
    }
  }

  // Colour changes of an image's outline redraw 120 ms after the last one while dragging.
  let refreshTimer: ReturnType<typeof setTimeout> | undefined
  function refreshImageSoon(immediate = false) {
    clearTimeout(refreshTimer)
    const run = () => void editor.act((engine) => engine.refreshActiveImageEffectsPreview())
    if (immediate) run()
    else refreshTimer = setTimeout(run, 120)
  }

  function dispose() {
    clearTimeout(refreshTimer)
  }

  return {
    choose,
    opened,
    addTextPreset,
    addEffectText,
    addSlot,
    addShape,
    templateLoading,
    openTemplate,
    ownMaterials,
    systemMaterials,
    materialsLoading,
    materialsError,
    uploading,
    loadMaterials,
    uploadMaterials,
    addMaterial,
    addPicture,
    builtinBackgrounds: BUILTIN_BACKGROUNDS,
    cloudBackgrounds,
    backgroundsLoading,
    chosenBackground,
    chooseBuiltinBackground,
    chooseCloudBackground,
    clearBackground,
    setBackgroundColour,
    brushTool,
    brushSize,
    brushColor,
    chooseBrushTool,
    cycleBrushSize,
    setBrushColor,
    brushLine,
    brushShape,
    brushSelect,
    closeBrush,
    cutoutBusy,
    runCutout,
    refreshImageSoon,
    dispose,
  }
}

export type EditorPanels = ReturnType<typeof useEditorPanels>
