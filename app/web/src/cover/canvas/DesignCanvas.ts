// The engine behind the cover editor: one canvas of the canvas library on a
// canvas element, the design's objects, an undo history, loading and
// exporting design snapshots, and a notification after every change. It has
// no UI of its own and never talks to the back end; the view calls its
// operations and re-reads the selection after each one. Lives on the page's
// main thread like everything that touches the canvas.
import {
  ActiveSelection,
  Canvas,
  Circle,
  FabricImage,
  Gradient,
  Group,
  Line,
  Path,
  PencilBrush,
  Point,
  Polygon,
  Rect,
  Shadow,
  Textbox,
  Triangle,
  cache,
  type FabricObject,
} from 'fabric'
import { defaultFontStack } from '@/fonts'
import {
  DEFAULT_DESIGN_HEIGHT,
  DEFAULT_DESIGN_WIDTH,
  DESIGN_VERSION,
  EDITOR_PROPERTIES,
  readSlotEffects,
  readTextLineStyles,
  reduceObjectKind,
  type DesignSnapshot,
  type SlotEffects,
  type SlotId,
  type TemplateSlot,
  type TextLineStyle,
} from '../documents/designDocument'
import { isPersonObject } from '../effects/imageEffects'
import { applyImageEffects, bakePersonPicture, isImageObject, replacementImage, swapObject } from '../effects/imageObjects'
import { loadPicture } from '../effects/pictureProcessing'
import { EDITOR_FONT_WEIGHTS, loadDesignFonts } from '../fonts/designFonts'
import { setupDesignLibrary } from '../designLibrary'
import { TEXT_STYLE_PROPERTIES } from '../styles/textDrawing'
import type { WarpKind } from '../styles/textStyles'
import { WARP_GROUP_NAMES } from '../warp/warpGeometry'
import { buildDisplayText, distributeCharSpacing, indentFirstLine, normalizeRawText, splitLines } from '../text/textModel'
import { buildWarpGroup, isWarpGroup, isWarpableText, letterFill, warpLetters, warpSourceOfGroup, warpSourceOfText } from '../warp/warpText'
import {
  blurredBackgroundBinding,
  fillColours,
  fillValue,
  geometryPatch,
  isGradientFill,
  personSlotBinding,
  resolveFill,
  type Fields,
} from './activePatch'
import { IMAGE_LOAD_FAILED, checkImageSources, isAllowedImageSource, normalizeDesignInput, resolveImageSource, sanitizeDesign } from './designSource'
import { History } from './history'
import { ARROW_PATH, LOCKED_LOOK, SELECTION_LOOK, THIN_TAIL_ARROW_PATH, brushShape, newObjectId, slotPlaceholder, type DesignType } from './objectCatalog'

export interface DesignCanvasOptions {
  width?: number
  height?: number
  background?: string
  json?: unknown
  blank?: boolean
  title?: string
  subtitle?: string
}

export interface SelectionInfo {
  id: string
  type: TemplateSlot['type']
  name: string
  left: number
  top: number
  width: number
  height: number
  angle: number
  opacity: number
  locked: boolean
  scaleX: number
  scaleY: number
  skewX: number
  skewY: number
  fill: string
  fillMode: string
  fillGradientStart: string
  fillGradientEnd: string
  fillGradientDirection: string
  stroke: string
  strokeWidth: number
  textStrokeEnabled?: boolean
  shadow: { color: string; blur: number; offsetX: number; offsetY: number } | null
  fontSize?: number
  fontFamily?: string
  fontWeight?: string | number
  fontStyle?: string
  textAlign?: string
  lineHeight?: number
  charSpacing?: number
  underline?: boolean
  linethrough?: boolean
  overline?: boolean
  textBackgroundColor?: string
  textBackgroundId?: string
  textBackgroundSpacing?: number
  textBackgroundOpacity?: number
  text?: string
  textDirection?: string
  textMaxCharsPerLine?: number
  textLineSpacingPercent?: number
  textLineStyles?: TextLineStyle[]
  textEffectId?: string
  textHighlightId?: string
  textHighlightColor?: string
  slotId: string
  sourceSlot: string
  processingPreset: string
  slotEffects: SlotEffects
  previewEffects: SlotEffects
  slotFit: string
  slotAnchor: string
}

export const LOAD_TIMEOUT_MS = 15_000

const DEFAULT_NAMES: Record<DesignType, string> = {
  text: 'Text',
  rect: 'Rectangle',
  circle: 'Circle',
  triangle: 'Triangle',
  polygon: 'Polygon',
  line: 'Line',
  path: 'Path',
  image: 'Image',
}

function fieldsOf(object: unknown): Fields {
  return object as Fields
}

function designTypeOf(object: FabricObject): DesignType {
  if (object instanceof Textbox || isWarpGroup(object) || String(object.type).toLowerCase().includes('text')) return 'text'
  if (object instanceof FabricImage) return 'image'
  if (object instanceof Rect) return 'rect'
  if (object instanceof Circle) return 'circle'
  if (object instanceof Triangle) return 'triangle'
  if (object instanceof Polygon) return 'polygon'
  if (object instanceof Line) return 'line'
  return 'path'
}

function isText(object: unknown): object is Textbox {
  return object instanceof Textbox
}

const ALL_CONTROLS = { ml: true, mr: true, mt: true, mb: true, tl: true, tr: true, bl: true, br: true, mtr: true }

const TEXT_SIZE_KEYS = [
  'lineHeight',
  'fontSize',
  'fontFamily',
  'textLineStyles',
  'text',
  'textMaxCharsPerLine',
  'textDirection',
  'textLineSpacingPercent',
  ...TEXT_STYLE_PROPERTIES,
  'textBackgroundColor',
]

/** Keys copied as they are when the patch gives them. */
const COPIED_KEYS = ['stroke', 'strokeWidth', 'textEffectId', 'textBackgroundId', 'textHighlightId', 'textHighlightColor'] as const
const SLOT_KEYS = ['slotId', 'sourceSlot', 'processingPreset', 'slotFit', 'slotAnchor'] as const
const LETTER_KEYS = [
  'stroke',
  'strokeWidth',
  'fontSize',
  'fontFamily',
  'fontWeight',
  'fontStyle',
  'lineHeight',
  'charSpacing',
  'underline',
  'linethrough',
  'overline',
  'textBackgroundColor',
  'textBackgroundId',
  'textBackgroundSpacing',
  'textBackgroundOpacity',
  'textHighlightId',
  'textHighlightColor',
  'textEffectId',
] as const

export class DesignCanvas {
  readonly canvas: Canvas
  readonly width: number
  readonly height: number
  /** Settles when the start-up design (options `json`) is loaded. */
  readonly ready: Promise<void>
  private readonly history = new History()
  private recording = true
  private savedMark: string | null = null
  private readonly listeners = new Set<() => void>()
  private lastSelection: FabricObject[] = []
  private disposed = false
  private queue: Promise<unknown> = Promise.resolve()
  private readonly onFocusOut = () => queueMicrotask(() => this.restoreSelection())
  private readonly defaultBackground: string

  constructor(element: HTMLCanvasElement, options: DesignCanvasOptions = {}) {
    setupDesignLibrary()
    this.defaultBackground = options.background || '#ffffff'
    this.width = options.width || DEFAULT_DESIGN_WIDTH
    this.height = options.height || DEFAULT_DESIGN_HEIGHT
    this.canvas = new Canvas(element, {
      width: this.width,
      height: this.height,
      backgroundColor: options.background || '#ffffff',
      preserveObjectStacking: true,
      controlsAboveOverlay: true,
      selection: true,
      defaultCursor: 'grab',
      hoverCursor: 'grab',
      moveCursor: 'grabbing',
      enableRetinaScaling: false,
    })
    this.listen()
    if (options.json !== undefined && options.json !== null && options.json !== '') {
      this.ready = this.loadJSON(options.json)
    } else {
      if (!options.blank) this.addStartObjects(options)
      else this.canvas.backgroundColor = options.background || '#ffffff'
      this.commit()
      this.ready = Promise.resolve()
    }
  }

  // ---- events and history ----

  private listen() {
    const canvas = this.canvas
    canvas.on('object:added', ({ target }) => {
      this.decorate(target)
      // A finished stroke is committed once it has its name and caps.
      if (canvas.isDrawingMode && target instanceof Path) return
      this.commit()
    })
    canvas.on('object:removed', () => this.commit())
    canvas.on('object:modified', ({ target }) => {
      if (isText(target)) fieldsOf(target).rawText = normalizeRawText(target.text)
      this.commit()
      this.notify()
    })
    // Texts scale freely from any handle; other objects keep their proportions at the corners.
    canvas.on('before:transform', ({ transform }) => {
      canvas.uniformScaling = !isText(transform.target)
    })
    canvas.on('object:scaling', ({ target }) => {
      if (isText(target)) this.notify()
    })
    canvas.on('text:changed', ({ target }) => {
      fieldsOf(target).rawText = normalizeRawText(target.text)
      this.commit()
      this.notify()
    })
    canvas.on('text:editing:exited', ({ target }) => {
      fieldsOf(target).rawText = normalizeRawText(target.text)
      this.commit()
      this.notify()
    })
    canvas.on('path:created', ({ path }) => {
      path.set({ fill: '', strokeLineCap: 'round', strokeLineJoin: 'round' })
      Object.assign(fieldsOf(path), { name: 'Brush Stroke', designType: 'path' })
      this.commit()
      this.notify()
    })
    canvas.on('mouse:dblclick', ({ target }) => {
      if (isText(target) && target.editable) {
        if (!target.isEditing) target.enterEditing()
        target.selectAll()
        canvas.requestRenderAll()
      }
    })
    const remember = () => {
      this.lastSelection = canvas.getActiveObjects()
      this.notify()
    }
    canvas.on('selection:created', remember)
    canvas.on('selection:updated', remember)
    canvas.on('selection:cleared', () => this.notify())
    canvas.upperCanvasEl.addEventListener('focusout', this.onFocusOut)
    canvas.wrapperEl?.addEventListener('focusout', this.onFocusOut)
  }

  /** After the canvas loses focus with nothing active any more, the previous selection comes back. */
  private restoreSelection() {
    if (this.disposed || this.canvas.getActiveObjects().length) return
    const objects = this.lastSelection.filter((object) => this.canvas.getObjects().includes(object))
    if (!objects.length) return
    this.canvas.setActiveObject(objects.length === 1 ? objects[0] : new ActiveSelection(objects, { canvas: this.canvas }))
    this.canvas.requestRenderAll()
    this.notify()
  }

  serializeCanvas(): Record<string, unknown> {
    return this.canvas.toObject([...EDITOR_PROPERTIES]) as Record<string, unknown>
  }

  private commit() {
    if (!this.recording || this.disposed) return
    this.history.commit(JSON.stringify(this.serializeCanvas()))
  }

  /** Runs a compound change with history off, then commits once. */
  private async batch<T>(work: () => T | Promise<T>): Promise<T> {
    const previous = this.recording
    this.recording = false
    try {
      return await work()
    } finally {
      this.recording = previous
      this.commit()
    }
  }

  private serial<T>(work: () => Promise<T>): Promise<T> {
    const next = this.queue.then(work, work)
    this.queue = next.catch(() => undefined)
    return next
  }

  get historyState() {
    return { length: this.history.length, index: this.history.index }
  }

  /** The state the canvas shows now, for comparing it with a saved one later. */
  get stateMark(): string | null {
    return this.history.currentEntry
  }

  /** Records a state (by default the current one) as the one last saved. */
  markSaved(mark: string | null = this.history.currentEntry) {
    this.savedMark = mark
  }

  /** True when the canvas shows something other than the state last saved. */
  get hasUnsavedChanges(): boolean {
    return this.history.currentEntry !== this.savedMark
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private notify() {
    if (this.disposed) return
    for (const listener of [...this.listeners]) {
      try {
        listener()
      } catch (error) {
        console.error(error)
      }
    }
  }

  undo(): Promise<void> {
    return this.serial(async () => {
      const entry = this.history.back()
      if (entry !== null) await this.restore(entry)
    })
  }

  redo(): Promise<void> {
    return this.serial(async () => {
      const entry = this.history.forward()
      if (entry !== null) await this.restore(entry)
    })
  }

  private async restore(entry: string) {
    this.recording = false
    try {
      this.canvas.discardActiveObject()
      await this.canvas.loadFromJSON(entry)
      this.reapplyAll()
      await this.refreshPersonPreviews()
      this.canvas.requestRenderAll()
    } finally {
      this.recording = true
    }
    this.notify()
  }

  // ---- object set-up ----

  private decorate(object: FabricObject) {
    const fields = fieldsOf(object)
    const kind = (typeof fields.designType === 'string' && fields.designType) || designTypeOf(object)
    if (!fields.id) fields.id = newObjectId()
    if (!fields.name) fields.name = DEFAULT_NAMES[kind as DesignType] ?? 'Object'
    if (!fields.designType) fields.designType = kind
    const defaults: Fields = {
      slotId: '',
      sourceSlot: '',
      processingPreset: '',
      slotEffects: {},
      slotFit: '',
      slotAnchor: '',
      fillMode: isGradientFill(object.fill) ? (object.fill as Gradient<'linear'>).type : 'solid',
      fillGradientStart: '#1677ff',
      fillGradientEnd: '#22d3ee',
      fillGradientDirection: 'horizontal',
      locked: false,
      sourceUrl: '',
      effectSourceUrl: '',
    }
    for (const [key, value] of Object.entries(defaults)) if (fields[key] === undefined) fields[key] = value
    if (fields.previewEffects === undefined) fields.previewEffects = isImageObject(object) ? { ...readSlotEffects(fields.slotEffects) } : {}
    if (isText(object) || isWarpGroup(object)) {
      const text = fields.text as string
      const lineHeight = Number(fields.lineHeight) || 1
      const textDefaults: Fields = {
        rawText: normalizeRawText(text ?? ''),
        textDirection: 'horizontal',
        textAlignMode: (typeof fields.textAlign === 'string' && fields.textAlign) || 'left',
        textWarpKind: '',
        manualCharSpacing: Number(fields.charSpacing) || 0,
        textMaxCharsPerLine: 0,
        textLineSpacingPercent: Math.max(0, Math.round(100 * (lineHeight - 1) * 100) / 100),
        textLineStyles: [],
        textEffectId: '',
        textBackgroundId: '',
        textBackgroundSpacing: 1,
        textBackgroundOpacity: 1,
        textHighlightId: '',
        textHighlightColor: '',
      }
      for (const [key, value] of Object.entries(textDefaults)) if (fields[key] === undefined) fields[key] = value
    }
    this.applyLook(object)
  }

  private applyLook(object: FabricObject) {
    object.set(SELECTION_LOOK)
    object.setControlsVisibility(ALL_CONTROLS)
    if (fieldsOf(object).locked) object.set(LOCKED_LOOK)
    if (isText(object)) object.set({ lockScalingFlip: true, centeredScaling: false })
  }

  /** Locks, text scaling and image effects of every object, after a load or an undo. */
  private reapplyAll() {
    const objects = [...this.canvas.getObjects()]
    if (this.canvas.backgroundImage) objects.push(this.canvas.backgroundImage)
    for (const object of objects) {
      this.decorate(object)
      if (isImageObject(object)) applyImageEffects(object)
    }
  }

  private async refreshPersonPreviews() {
    for (const object of [...this.canvas.getObjects()]) {
      if (isImageObject(object) && isPersonObject(fieldsOf(object))) await this.refreshImageEffectsPreviewForObject(object, { activate: false, emit: false })
    }
  }

  private addStartObjects(options: DesignCanvasOptions) {
    this.recording = false
    try {
      this.canvas.backgroundColor = options.background || '#21304a'
      this.canvas.add(this.placeholder('videoFrameBlur'))
      this.canvas.sendObjectToBack(this.canvas.getObjects()[0])
      this.canvas.add(
        this.textBox(options.title || '主标题文字', {
          left: 64,
          top: 96,
          fontSize: 88,
          fill: '#ffffff',
          stroke: '#111111',
          strokeWidth: 4,
          width: 560,
          name: 'Title',
        }),
      )
      Object.assign(fieldsOf(this.canvas.getObjects().at(-1)), { slotId: 'title', processingPreset: 'none' })
      this.canvas.add(
        this.textBox(options.subtitle || '副标题文字', {
          left: 64,
          top: 748,
          fontSize: 48,
          fill: '#ffe84a',
          stroke: '#111111',
          strokeWidth: 3,
          width: 560,
          name: 'Subtitle',
        }),
      )
      Object.assign(fieldsOf(this.canvas.getObjects().at(-1)), { slotId: 'subtitle', processingPreset: 'none' })
    } finally {
      this.recording = true
    }
    this.canvas.requestRenderAll()
  }

  // ---- creation ----

  private place(object: FabricObject, centred: boolean) {
    if (centred) this.canvas.centerObject(object)
    object.setCoords()
    this.canvas.add(object)
    this.canvas.setActiveObject(object)
    this.canvas.requestRenderAll()
    this.notify()
    return object
  }

  private textBox(text: string, options: Fields = {}): Textbox {
    const spacingPercent = Math.max(0, Number(options.textLineSpacingPercent) || 0)
    const maxChars = Math.max(0, Math.floor(Number(options.textMaxCharsPerLine) || 0))
    const raw = normalizeRawText(text)
    const box = new Textbox(buildDisplayText(raw, 'horizontal', maxChars), {
      originX: 'left',
      originY: 'top',
      left: Number(options.left) || 0,
      top: Number(options.top) || 0,
      width: Number(options.width) || 440,
      fontSize: Number(options.fontSize) || 64,
      fontFamily: (options.fontFamily as string) || defaultFontStack,
      fill: (options.fill as string) || '#111827',
      stroke: (options.stroke as string) ?? null,
      strokeWidth: Number(options.strokeWidth) || 0,
      fontWeight: (options.fontWeight as string | number) ?? 800,
      textAlign: ((options.textAlign as string) === 'distribute' ? 'center' : (options.textAlign as string) || 'center') as Textbox['textAlign'],
      lineHeight: Number(options.lineHeight) || 1 + spacingPercent / 100,
      charSpacing: Number(options.charSpacing) || 0,
      underline: !!options.underline,
      linethrough: !!options.linethrough,
      overline: !!options.overline,
      textBackgroundColor: (options.textBackgroundColor as string) || '',
      shadow: options.shadow ? new Shadow(options.shadow as never) : null,
      splitByGrapheme: true,
      editable: true,
    })
    Object.assign(fieldsOf(box), {
      id: newObjectId(),
      name: (options.name as string) || 'Text',
      designType: 'text',
      rawText: raw,
      textDirection: 'horizontal',
      textAlignMode: (options.textAlign as string) || 'center',
      manualCharSpacing: Number(options.charSpacing) || 0,
      textMaxCharsPerLine: maxChars,
      textLineSpacingPercent: spacingPercent,
      textLineStyles: readTextLineStyles(options.textLineStyles),
      textBackgroundOpacity: options.textBackgroundOpacity === undefined ? 1 : Number(options.textBackgroundOpacity),
    })
    this.applyLineStyles(box)
    this.applyAlignment(box)
    return box
  }

  addText(text = '双击编辑文字', options: Fields = {}): Textbox {
    const box = this.textBox(text, options)
    this.place(box, options.left === undefined && options.top === undefined)
    return box
  }

  private named<T extends FabricObject>(object: T, name: string, designType: DesignType): T {
    Object.assign(fieldsOf(object), { id: newObjectId(), name, designType })
    return object
  }

  addRect() {
    const rect = new Rect({ originX: 'left', originY: 'top', width: 260, height: 120, rx: 12, ry: 12, fill: '#1677ff', stroke: '#0f172a', strokeWidth: 0 })
    return this.place(this.named(rect, 'Rectangle', 'rect'), true)
  }

  addCircle() {
    const circle = new Circle({ originX: 'left', originY: 'top', radius: 80, fill: '#ffe84a', stroke: '#111827', strokeWidth: 0 })
    return this.place(this.named(circle, 'Circle', 'circle'), true)
  }

  addTriangle() {
    const triangle = new Triangle({ originX: 'left', originY: 'top', width: 180, height: 180, fill: '#f97316', strokeWidth: 0 })
    return this.place(this.named(triangle, 'Triangle', 'triangle'), true)
  }

  addPolygon(sides = 5) {
    const count = Math.max(3, Math.floor(sides) || 5)
    const points = Array.from({ length: count }, (_, index) => {
      const angle = -Math.PI / 2 + (2 * Math.PI * index) / count
      return new Point(96 + 96 * Math.cos(angle), 96 + 96 * Math.sin(angle))
    })
    const polygon = new Polygon(points, { originX: 'left', originY: 'top', fill: '#a855f7', strokeWidth: 0 })
    return this.place(this.named(polygon, count === 5 ? 'Pentagon' : 'Polygon', 'polygon'), true)
  }

  addLine() {
    const line = new Line([0, 0, 260, 0], { originX: 'left', originY: 'top', stroke: '#111827', strokeWidth: 8, strokeLineCap: 'round' })
    return this.place(this.named(line, 'Line', 'line'), true)
  }

  addArrow() {
    const arrow = new Path(ARROW_PATH, { originX: 'left', originY: 'top', fill: '#1677ff', strokeWidth: 0 })
    return this.place(this.named(arrow, 'Arrow', 'path'), true)
  }

  addThinTailArrow() {
    const arrow = new Path(THIN_TAIL_ARROW_PATH, { originX: 'left', originY: 'top', fill: '#111827', strokeWidth: 0 })
    return this.place(this.named(arrow, 'Thin Tail Arrow', 'path'), true)
  }

  addBrushShape(kind: string, options: { color?: string; width?: number } = {}) {
    const spec = brushShape(kind, options)
    const paint = { originX: 'left' as const, originY: 'top' as const, ...spec.paint, strokeDashArray: spec.paint.strokeDashArray ?? null }
    let object: FabricObject
    if (spec.shape === 'line') object = new Line(spec.points, paint)
    else if (spec.shape === 'rect') object = new Rect({ ...paint, width: spec.width, height: spec.height, rx: spec.rx ?? 0, ry: spec.rx ?? 0 })
    else if (spec.shape === 'circle') object = new Circle({ ...paint, radius: spec.radius })
    else object = new Path(spec.path, paint)
    return this.place(this.named(object, 'Shape', kind === 'line' ? 'line' : 'path'), true)
  }

  private placeholder(slot: SlotId): Rect {
    const spec = slotPlaceholder(slot, this.width, this.height)
    const rect = new Rect({
      originX: 'left',
      originY: 'top',
      left: spec.left,
      top: spec.top,
      width: spec.width,
      height: spec.height,
      rx: 10,
      ry: 10,
      fill: spec.fill,
      stroke: spec.stroke,
      strokeWidth: 2,
      strokeDashArray: [10, 8],
      opacity: 0.92,
    })
    Object.assign(fieldsOf(rect), {
      id: newObjectId(),
      name: spec.name,
      designType: 'rect',
      slotId: slot,
      sourceSlot: spec.binding?.sourceSlot ?? '',
      processingPreset: spec.binding?.processingPreset ?? '',
      slotEffects: { ...(spec.binding?.slotEffects ?? {}) },
      slotFit: spec.binding?.slotFit ?? '',
      slotAnchor: spec.binding?.slotAnchor ?? '',
    })
    return rect
  }

  addSlotPlaceholder(slot: SlotId) {
    const rect = this.placeholder(slot)
    this.place(rect, false)
    if (slotPlaceholder(slot, this.width, this.height).sendToBack) {
      this.canvas.sendObjectToBack(rect)
      this.commit()
    }
    return rect
  }

  async addImage(url: string): Promise<FabricImage> {
    const image = await FabricImage.fromURL(checkedSource(url), { crossOrigin: 'anonymous' }, { originX: 'left', originY: 'top' })
    image.scaleToWidth(Math.min(360, 0.72 * this.width))
    Object.assign(fieldsOf(image), { id: newObjectId(), name: 'Image', designType: 'image', sourceUrl: url })
    this.place(image, true)
    return image
  }

  // ---- the active object ----

  private active(): FabricObject | undefined {
    return this.canvas.getActiveObject() ?? undefined
  }

  getSelection(): SelectionInfo | null {
    const object = this.active()
    if (!object) return null
    const fields = fieldsOf(object)
    const textSource = isWarpGroup(object) ? warpLetters(object)[0] : isText(object) ? object : undefined
    const colours = fillColours(fields)
    const fill = isGradientFill(object.fill) ? colours.start : typeof object.fill === 'string' ? object.fill : ''
    const shadow = object.shadow instanceof Shadow ? object.shadow : null
    const bounds = this.boundsOf(object)
    const info: SelectionInfo = {
      id: String(fields.id ?? ''),
      type: reduceObjectKind(object.type),
      name: String(fields.name ?? ''),
      left: bounds.left,
      top: bounds.top,
      width: bounds.width,
      height: bounds.height,
      angle: bounds.angle,
      opacity: object.opacity,
      locked: !!fields.locked,
      scaleX: object.scaleX,
      scaleY: object.scaleY,
      skewX: Math.round(object.skewX),
      skewY: Math.round(object.skewY),
      fill,
      fillMode: String(fields.fillMode || 'solid'),
      fillGradientStart: colours.start,
      fillGradientEnd: colours.end,
      fillGradientDirection: String(fields.fillGradientDirection || 'horizontal'),
      stroke: typeof object.stroke === 'string' ? object.stroke : '',
      strokeWidth: object.strokeWidth,
      shadow: shadow ? { color: shadow.color || 'rgba(0,0,0,0.35)', blur: shadow.blur, offsetX: shadow.offsetX, offsetY: shadow.offsetY } : null,
      slotId: String(fields.slotId ?? ''),
      sourceSlot: String(fields.sourceSlot ?? ''),
      processingPreset: String(fields.processingPreset ?? ''),
      slotEffects: readSlotEffects(fields.slotEffects),
      previewEffects: readSlotEffects(fields.previewEffects),
      slotFit: String(fields.slotFit ?? ''),
      slotAnchor: String(fields.slotAnchor ?? ''),
    }
    if (textSource) {
      const letter = fieldsOf(textSource)
      const textShadow = textSource.shadow instanceof Shadow ? textSource.shadow : null
      Object.assign(info, {
        stroke: typeof textSource.stroke === 'string' ? textSource.stroke : '',
        strokeWidth: textSource.strokeWidth,
        fill: isGradientFill(textSource.fill) ? colours.start : typeof textSource.fill === 'string' ? textSource.fill : fill,
        shadow: textShadow ? { color: textShadow.color || 'rgba(0,0,0,0.35)', blur: textShadow.blur, offsetX: textShadow.offsetX, offsetY: textShadow.offsetY } : null,
        textStrokeEnabled: textSource.strokeWidth > 0 && !!textSource.stroke,
        fontSize: textSource.fontSize,
        fontFamily: textSource.fontFamily,
        fontWeight: textSource.fontWeight,
        fontStyle: textSource.fontStyle || 'normal',
        textAlign: String(fields.textAlignMode || 'left'),
        lineHeight: textSource.lineHeight,
        charSpacing: textSource.charSpacing,
        underline: textSource.underline,
        linethrough: textSource.linethrough,
        overline: textSource.overline,
        textBackgroundColor: textSource.textBackgroundColor,
        textBackgroundId: String(fields.textBackgroundId ?? letter.textBackgroundId ?? ''),
        textBackgroundSpacing: Number(fields.textBackgroundSpacing ?? 1) || 1,
        textBackgroundOpacity: fields.textBackgroundOpacity === undefined ? 1 : Number(fields.textBackgroundOpacity),
        text: isText(object) && object.isEditing ? splitLines(object.text).join('') : String(fields.rawText ?? ''),
        textDirection: String(fields.textDirection || 'horizontal'),
        textMaxCharsPerLine: Number(fields.textMaxCharsPerLine) || 0,
        textLineSpacingPercent: Number(fields.textLineSpacingPercent) || 0,
        textLineStyles: readTextLineStyles(fields.textLineStyles),
        textEffectId: String(fields.textEffectId ?? ''),
        textHighlightId: String(fields.textHighlightId ?? ''),
        textHighlightColor: String(fields.textHighlightColor ?? ''),
      })
    }
    return info
  }

  private boundsOf(object: FabricObject) {
    const corner = object.getPointByOrigin('left', 'top')
    return {
      left: Math.round(corner.x),
      top: Math.round(corner.y),
      width: Math.round(object.getScaledWidth()),
      height: Math.round(object.getScaledHeight()),
      angle: Math.round(object.angle),
    }
  }

  updateActive(patch: Fields): void {
    const object = this.active()
    if (!object) return
    const fields = fieldsOf(object)
    const changes: Fields = { ...geometryPatch(patch) }
    for (const key of COPIED_KEYS) if (patch[key] !== undefined) changes[key] = patch[key]
    if (patch.shadow !== undefined) changes.shadow = patch.shadow ? new Shadow(patch.shadow as never) : null
    for (const key of SLOT_KEYS) if (typeof patch[key] === 'string') changes[key] = patch[key]
    if (patch.slotEffects !== undefined) changes.slotEffects = readSlotEffects(patch.slotEffects)
    if (patch.previewEffects !== undefined) changes.previewEffects = readSlotEffects(patch.previewEffects)
    const binding = personSlotBinding(patch, fields) ?? blurredBackgroundBinding(patch, fields)
    if (binding) Object.assign(changes, binding)
    if (isImageObject(object) && changes.slotEffects !== undefined) changes.previewEffects = { ...(changes.slotEffects as SlotEffects) }
    const textual = isText(object) || isWarpGroup(object)
    const custom: Fields = {}
    const rebuildText = textual && this.textChanges(patch, fields, changes, custom)
    const fill = resolveFill(patch, fields)
    if (fill) Object.assign(custom, fill)
    if (patch.textStrokeEnabled === false) changes.stroke = ''

    // The design's own keys are plain members; the library's go through set() so it updates its caches.
    const ownKeys = new Set<string>(EDITOR_PROPERTIES)
    const libraryChanges: Fields = {}
    for (const [key, value] of Object.entries({ ...changes, ...custom })) {
      if (ownKeys.has(key) && key !== 'text') fields[key] = value
      else libraryChanges[key] = value
    }
    if (typeof patch.fontFamily === 'string' || patch.textLineStyles !== undefined) cache.clearFontCache()

    if (isWarpGroup(object)) {
      this.updateWarpGroup(object, libraryChanges, fill, rebuildText)
      return
    }
    if (fill) libraryChanges.fill = this.fillFor(fill, object)
    if (isText(object) && rebuildText) libraryChanges.text = buildDisplayText(String(fields.rawText ?? ''), String(fields.textDirection), Number(fields.textMaxCharsPerLine) || 0)
    object.set(libraryChanges)
    if (isText(object)) {
      if (patch.textLineStyles !== undefined && !readTextLineStyles(patch.textLineStyles).some((style) => Object.keys(style).length)) object.styles = {}
      this.applyLineStyles(object)
      if (TEXT_SIZE_KEYS.some((key) => patch[key] !== undefined)) object.initDimensions()
      this.applyAlignment(object)
      if (fill) object.set({ fill: this.fillFor(fill, object) })
      object.set('dirty', true)
    }
    if (isImageObject(object)) applyImageEffects(object)
    object.setCoords()
    this.canvas.requestRenderAll()
    this.commit()
    this.notify()
  }

  /** The text part of a patch; true when the displayed text must be rebuilt. */
  private textChanges(patch: Fields, fields: Fields, changes: Fields, custom: Fields): boolean {
    let rebuild = false
    if (patch.textMaxCharsPerLine !== undefined) {
      custom.textMaxCharsPerLine = Math.max(0, Math.floor(Number(patch.textMaxCharsPerLine) || 0))
      rebuild = true
    }
    if (patch.textLineSpacingPercent !== undefined) {
      const percent = Math.max(0, Number(patch.textLineSpacingPercent) || 0)
      custom.textLineSpacingPercent = percent
      changes.lineHeight = 1 + percent / 100
    }
    if (patch.textLineStyles !== undefined) custom.textLineStyles = readTextLineStyles(patch.textLineStyles)
    if (typeof patch.text === 'string') {
      custom.rawText = normalizeRawText(patch.text)
      custom.text = patch.text
      rebuild = true
    }
    if (typeof patch.textDirection === 'string') {
      custom.textDirection = patch.textDirection === 'vertical' ? 'vertical' : 'horizontal'
      rebuild = true
    }
    if (rebuild && custom.rawText === undefined) custom.rawText = normalizeRawText(String(fields.rawText ?? fields.text ?? ''))
    for (const key of ['fontSize', 'fontFamily', 'fontWeight', 'fontStyle'] as const) if (patch[key] !== undefined) changes[key] = patch[key]
    if (typeof patch.textAlign === 'string') {
      custom.textAlignMode = patch.textAlign
      changes.textAlign = patch.textAlign === 'distribute' ? 'center' : patch.textAlign
    }
    if (patch.lineHeight !== undefined) {
      const lineHeight = Math.max(0.1, Number(patch.lineHeight) || 1)
      changes.lineHeight = lineHeight
      custom.textLineSpacingPercent = Math.max(0, 100 * (lineHeight - 1))
    }
    if (patch.charSpacing !== undefined) {
      changes.charSpacing = Number(patch.charSpacing) || 0
      custom.manualCharSpacing = changes.charSpacing
    }
    for (const key of ['underline', 'linethrough', 'overline'] as const) if (patch[key] !== undefined) changes[key] = !!patch[key]
    if (patch.textBackgroundColor !== undefined) changes.textBackgroundColor = String(patch.textBackgroundColor ?? '')
    if (patch.textBackgroundId !== undefined) custom.textBackgroundId = String(patch.textBackgroundId ?? '')
    if (patch.textBackgroundSpacing !== undefined) custom.textBackgroundSpacing = Number(patch.textBackgroundSpacing)
    if (patch.textBackgroundOpacity !== undefined) custom.textBackgroundOpacity = Number(patch.textBackgroundOpacity)
    return rebuild
  }

  private fillFor(fill: ReturnType<typeof resolveFill> & object, object: FabricObject) {
    const value = fillValue(fill, object.width, object.height)
    return typeof value === 'string' ? value : new Gradient(value)
  }

  /** A warped group passes the styles on to every letter and keeps the text settings itself. */
  private updateWarpGroup(group: Group, changes: Fields, fill: ReturnType<typeof resolveFill>, rebuildText: boolean) {
    const fields = fieldsOf(group)
    if (rebuildText) {
      void this.rewarp(group, String(fields.rawText ?? fields.text ?? ''))
      return
    }
    const groupChanges: Fields = {}
    const letterChanges: Fields = {}
    for (const [key, value] of Object.entries(changes)) {
      if ((LETTER_KEYS as readonly string[]).includes(key) || key === 'shadow') letterChanges[key] = value
      else if (key === 'textAlign') letterChanges.textAlign = 'center'
      else groupChanges[key] = value
    }
    for (const letter of warpLetters(group)) {
      const letterFields = fieldsOf(letter)
      const own: Fields = {}
      for (const [key, value] of Object.entries(letterChanges)) {
        if (TEXT_STYLE_PROPERTIES.includes(key as never) || key === 'textEffectId') letterFields[key] = value
        else own[key] = key === 'shadow' && value instanceof Shadow ? new Shadow(value.toObject()) : value
      }
      if (own.lineHeight !== undefined) own.lineHeight = Math.max(0.1, Number(own.lineHeight) || 1)
      letter.set(own)
      if (fill) {
        Object.assign(letterFields, fill)
        letter.set({ fill: letterFill(fill, letter) })
      }
      letter.initDimensions()
      letter.set('dirty', true)
    }
    group.set(groupChanges)
    group.triggerLayout()
    group.setCoords()
    group.set('dirty', true)
    this.canvas.requestRenderAll()
    this.commit()
    this.notify()
  }

  /** Rebuilds a warped group's letters for a new text, keeping its kind, place and styles. */
  private rewarp(group: Group, text: string, kind = String(fieldsOf(group).textWarpKind) as WarpKind): Promise<void> {
    return this.batch(() => {
      const source = warpSourceOfGroup(group, text)
      if (!source) return
      const next = buildWarpGroup(source, kind)
      if (!next) return
      const old = fieldsOf(group)
      // A name the user gave stays; the kind's own name follows the kind.
      const ownName = old.name && old.name !== WARP_GROUP_NAMES[old.textWarpKind as WarpKind]
      Object.assign(fieldsOf(next), { id: old.id, name: ownName ? old.name : fieldsOf(next).name, locked: old.locked })
      swapObject(this.canvas, group, next)
      this.canvas.setActiveObject(next)
      this.canvas.requestRenderAll()
    }).then(() => this.notify())
  }

  private applyLineStyles(text: Textbox) {
    const styles = readTextLineStyles(fieldsOf(text).textLineStyles)
    if (!styles.some((style) => Object.keys(style).length)) return
    const lines = splitLines(text.text)
    const next: Record<number, Record<number, Fields>> = {}
    lines.forEach((line, index) => {
      const style = styles[index]
      if (!style || !Object.keys(style).length) return
      const row: Record<number, Fields> = {}
      Array.from(line).forEach((_, position) => (row[position] = { ...style }))
      next[index] = row
    })
    text.styles = next as never
    text.initDimensions()
  }

  private applyAlignment(text: Textbox) {
    const fields = fieldsOf(text)
    const mode = String(fields.textAlignMode || text.textAlign || 'left')
    if (mode === 'distribute') {
      const measure = (line: string) => measureLine(text, line)
      text.set({ textAlign: 'center', charSpacing: distributeCharSpacing({ text: text.text, boxWidth: text.width, fontSize: text.fontSize, measure }) })
    } else {
      const manual = Number(fields.manualCharSpacing)
      text.set({ textAlign: mode, charSpacing: Number.isFinite(manual) ? manual : text.charSpacing })
    }
  }

  async replaceActiveImageSource(url: string): Promise<void> {
    const old = this.active()
    if (!isImageObject(old)) return
    const picture = await loadPicture(checkedSource(url))
    await this.batch(async () => {
      const next = replacementImage(old, picture, { sourceUrl: url, effectSourceUrl: url })
      // The new picture takes the old one's scale, not its displayed size.
      next.set({ scaleX: old.scaleX, scaleY: old.scaleY })
      next.setPositionByOrigin(old.getCenterPoint(), 'center', 'center')
      swapObject(this.canvas, old, next)
      this.decorate(next)
      const shown = await this.refreshImageEffectsPreviewForObject(next, { activate: false, emit: false })
      this.canvas.setActiveObject(shown)
    })
    this.canvas.requestRenderAll()
    this.notify()
  }

  fitActiveImageToCanvas() {
    const image = this.active()
    if (!isImageObject(image)) return
    const scale = Math.max(this.width / image.width, this.height / image.height)
    image.set({ angle: 0, skewX: 0, skewY: 0, scaleX: scale, scaleY: scale })
    image.setPositionByOrigin(new Point(this.width / 2, this.height / 2), 'center', 'center')
    this.changed(image)
  }

  /** Redraws, commits and notifies after a change to one object. */
  private changed(object?: FabricObject) {
    object?.setCoords()
    this.canvas.requestRenderAll()
    this.commit()
    this.notify()
  }

  deleteActive() {
    const objects = this.canvas.getActiveObjects()
    if (!objects.length) return
    this.canvas.discardActiveObject()
    this.canvas.remove(...objects)
    this.lastSelection = []
    this.canvas.requestRenderAll()
    this.notify()
  }

  async duplicateActive() {
    const object = this.active()
    if (!object || object instanceof ActiveSelection) return
    const copy = await object.clone([...EDITOR_PROPERTIES])
    const fields = fieldsOf(copy)
    fields.id = newObjectId()
    fields.name = `${fieldsOf(object).name || DEFAULT_NAMES[designTypeOf(object)]} Copy`
    copy.set({ left: object.left + 24, top: object.top + 24 })
    this.place(copy, false)
  }

  flipActiveHorizontal() {
    const object = this.active()
    if (!object) return
    object.set('flipX', !object.flipX)
    this.changed(object)
  }

  flipActiveVertical() {
    const object = this.active()
    if (!object) return
    object.set('flipY', !object.flipY)
    this.changed(object)
  }

  alignActiveToCanvas(edge: 'top' | 'bottom' | 'left' | 'right' | 'centerX' | 'centerY') {
    const object = this.active()
    if (!object) return
    const box = object.getBoundingRect()
    let dx = 0
    let dy = 0
    if (edge === 'left') dx = -box.left
    else if (edge === 'right') dx = this.width - (box.left + box.width)
    else if (edge === 'centerX') dx = (this.width - box.width) / 2 - box.left
    else if (edge === 'top') dy = -box.top
    else if (edge === 'bottom') dy = this.height - (box.top + box.height)
    else if (edge === 'centerY') dy = (this.height - box.height) / 2 - box.top
    object.set({ left: object.left + dx, top: object.top + dy })
    this.changed(object)
  }

  private stack(move: (object: FabricObject) => boolean) {
    const object = this.active()
    if (!object) return
    move(object)
    this.changed(object)
  }

  bringForward() {
    this.stack((object) => this.canvas.bringObjectForward(object))
  }

  sendBackwards() {
    this.stack((object) => this.canvas.sendObjectBackwards(object))
  }

  bringToFront() {
    this.stack((object) => this.canvas.bringObjectToFront(object))
  }

  sendToBack() {
    this.stack((object) => this.canvas.sendObjectToBack(object))
  }

  toggleActiveLock() {
    const object = this.active()
    if (!object) return
    const fields = fieldsOf(object)
    fields.locked = !fields.locked
    this.applyLook(object)
    this.changed(object)
  }

  setActiveTextFirstLineIndent(spaces: number) {
    const text = this.active()
    if (!isText(text)) return
    const fields = fieldsOf(text)
    const indented = indentFirstLine(String(fields.rawText ?? text.text), spaces).text
    fields.rawText = indented
    text.set({ text: indented })
    this.applyLineStyles(text)
    this.applyAlignment(text)
    this.changed(text)
  }

  setActiveTextScript(kind: string) {
    const text = this.active()
    if (!isText(text)) return
    const length = text.text.length
    if (kind === 'superscript') text.setSuperscript(0, length)
    else if (kind === 'subscript') text.setSubscript(0, length)
    else text.setSelectionStyles({ fontSize: text.fontSize, deltaY: 0 }, 0, length)
    text.initDimensions()
    this.changed(text)
  }

  applyTextWarp(kind: WarpKind): Promise<void> {
    const object = this.active()
    if (isWarpGroup(object)) return this.rewarp(object, String(fieldsOf(object).rawText ?? fieldsOf(object).text ?? ''), kind)
    if (!object || !isWarpableText(object) || !isText(object)) return Promise.resolve()
    const group = buildWarpGroup(warpSourceOfText(object), kind)
    if (!group) return Promise.resolve()
    return this.batch(() => {
      Object.assign(fieldsOf(group), { id: fieldsOf(object).id || newObjectId(), locked: fieldsOf(object).locked })
      this.canvas.remove(object)
      this.canvas.add(group)
      this.canvas.setActiveObject(group)
      this.canvas.requestRenderAll()
    }).then(() => this.notify())
  }

  refreshActiveTextFont() {
    const object = this.active()
    cache.clearFontCache()
    const texts = isWarpGroup(object) ? warpLetters(object) : isText(object) ? [object] : []
    for (const text of texts) {
      text.initDimensions()
      text.setCoords()
      text.set('dirty', true)
    }
    if (isWarpGroup(object)) object.triggerLayout()
    this.canvas.requestRenderAll()
    this.notify()
  }

  // ---- image effects ----

  async refreshImageEffectsPreviewForObject(image: FabricObject, options: { activate?: boolean; emit?: boolean } = {}): Promise<FabricObject> {
    const { activate = true, emit = true } = options
    if (!isImageObject(image)) return image
    let result: FabricObject = image
    if (isPersonObject(fieldsOf(image))) {
      try {
        const baked = await bakePersonPicture(image)
        if (baked && this.canvas.getObjects().includes(image)) {
          const wasActive = this.canvas.getActiveObject() === image
          const next = replacementImage(image, baked.element, { sourceUrl: fieldsOf(image).sourceUrl || baked.source, effectSourceUrl: baked.source })
          const previous = this.recording
          this.recording = false
          try {
            swapObject(this.canvas, image, next)
            this.decorate(next)
          } finally {
            this.recording = previous
          }
          applyImageEffects(next)
          result = next
          if (wasActive || activate) this.canvas.setActiveObject(next)
        }
      } catch {
        // The unbaked source stays in use.
        applyImageEffects(image)
      }
    } else {
      applyImageEffects(image)
      if (activate) this.canvas.setActiveObject(image)
    }
    if (emit) {
      this.canvas.requestRenderAll()
      this.commit()
      this.notify()
    }
    return result
  }

  async refreshActiveImageEffectsPreview(): Promise<void> {
    const object = this.active()
    if (!isImageObject(object)) return
    await this.refreshImageEffectsPreviewForObject(object, { activate: true, emit: true })
  }

  async refreshAllImageEffectsPreviews(): Promise<void> {
    const active = this.active()
    let nextActive: FabricObject | undefined = active
    for (const object of [...this.canvas.getObjects()]) {
      if (!isImageObject(object)) continue
      const result = await this.refreshImageEffectsPreviewForObject(object, { activate: false, emit: false })
      if (object === active) nextActive = result
    }
    if (nextActive && nextActive !== this.active()) this.canvas.setActiveObject(nextActive)
    this.canvas.requestRenderAll()
    this.commit()
    this.notify()
  }

  // ---- canvas-wide ----

  addWorkspaceBackground(colour: string) {
    this.canvas.backgroundImage = undefined
    this.canvas.backgroundColor = colour
    this.changed()
  }

  clearWorkspaceBackground() {
    this.addWorkspaceBackground('')
  }

  async addWorkspaceBackgroundImage(url: string): Promise<void> {
    const image = await FabricImage.fromURL(checkedSource(url), { crossOrigin: 'anonymous' })
    const scale = Math.max(this.width / image.width, this.height / image.height)
    image.set({ scaleX: scale, scaleY: scale, selectable: false, evented: false, originX: 'center', originY: 'center', left: this.width / 2, top: this.height / 2 })
    Object.assign(fieldsOf(image), { id: newObjectId(), name: 'Background Image', designType: 'image', sourceUrl: url })
    this.canvas.backgroundImage = image
    this.changed()
  }

  setFreeDrawing(options: { color?: string; opacity?: number; width?: number } = {}) {
    const brush = new PencilBrush(this.canvas)
    brush.color = rgbaFromHex(options.color || '#172033', options.opacity)
    brush.width = Math.max(1, Number(options.width) || 1)
    brush.strokeLineCap = 'round'
    brush.strokeLineJoin = 'round'
    this.canvas.freeDrawingBrush = brush
    this.canvas.isDrawingMode = true
    this.canvas.selection = false
    this.canvas.defaultCursor = 'crosshair'
    this.canvas.hoverCursor = 'crosshair'
    this.canvas.freeDrawingCursor = 'crosshair'
  }

  disableFreeDrawing() {
    this.canvas.isDrawingMode = false
    this.canvas.selection = true
    this.canvas.defaultCursor = 'grab'
    this.canvas.hoverCursor = 'grab'
    this.canvas.moveCursor = 'grabbing'
  }

  getZoom() {
    return 1
  }

  setZoom(_zoom?: number) {
    this.canvas.requestRenderAll()
  }

  // ---- documents ----

  loadJSON(json: unknown): Promise<void> {
    return this.serial(async () => {
      this.recording = false
      try {
        const normalized = normalizeDesignInput(json)
        const parsed = typeof normalized === 'string' ? (JSON.parse(normalized) as Fields) : normalized
        const design = sanitizeDesign(parsed)
        await checkImageSources(design)
        await loadDesignFonts(design, { weights: EDITOR_FONT_WEIGHTS })
        const controller = new AbortController()
        let timer: ReturnType<typeof setTimeout> | undefined
        const timeout = new Promise<never>((_, reject) => {
          timer = setTimeout(() => {
            controller.abort()
            reject(new Error(`design load timed out after ${LOAD_TIMEOUT_MS} ms`))
          }, LOAD_TIMEOUT_MS)
        })
        try {
          this.canvas.discardActiveObject()
          await Promise.race([this.canvas.loadFromJSON(design, undefined, { signal: controller.signal }), timeout])
        } finally {
          clearTimeout(timer)
        }
        // A design without a colour of its own keeps the one the engine was made with.
        if (design.background === undefined) this.canvas.backgroundColor = this.defaultBackground
        this.reapplyAll()
        await this.refreshPersonPreviews()
        this.canvas.requestRenderAll()
      } finally {
        this.recording = true
      }
      this.commit()
      this.notify()
    })
  }

  collectTemplateSlots(): TemplateSlot[] {
    return this.canvas
      .getObjects()
      .filter((object) => typeof fieldsOf(object).slotId === 'string' && fieldsOf(object).slotId)
      .map((object) => {
        const fields = fieldsOf(object)
        return {
          id: String(fields.id ?? ''),
          name: String(fields.name ?? ''),
          type: reduceObjectKind(object.type),
          slotId: String(fields.slotId),
          sourceSlot: String(fields.sourceSlot ?? ''),
          processingPreset: String(fields.processingPreset ?? ''),
          slotEffects: readSlotEffects(fields.slotEffects),
          slotFit: String(fields.slotFit ?? ''),
          slotAnchor: String(fields.slotAnchor ?? ''),
          bounds: this.boundsOf(object),
        }
      })
  }

  exportPNG(multiplier = 1): string {
    return this.canvas.toDataURL({ format: 'png', multiplier, enableRetinaScaling: false })
  }

  exportJSON(options: { includePreview?: boolean } = {}): DesignSnapshot {
    this.canvas.renderAll()
    let preview = ''
    if (options.includePreview !== false) {
      try {
        preview = this.exportPNG()
      } catch {
        // A canvas tainted by a cross-origin picture cannot be exported; the snapshot goes without a preview.
      }
    }
    return { version: DESIGN_VERSION, width: this.width, height: this.height, json: this.serializeCanvas(), preview, slots: this.collectTemplateSlots() }
  }

  dispose() {
    if (this.disposed) return
    this.disposed = true
    this.listeners.clear()
    this.canvas.upperCanvasEl.removeEventListener('focusout', this.onFocusOut)
    this.canvas.wrapperEl?.removeEventListener('focusout', this.onFocusOut)
    this.canvas.off()
    void this.canvas.dispose()
  }
}

/** A picture address the editor may load; others are refused like a picture that does not load. */
function checkedSource(url: string): string {
  const source = resolveImageSource(url)
  if (!isAllowedImageSource(source)) throw new Error(IMAGE_LOAD_FAILED)
  return source
}

let measuringContext: CanvasRenderingContext2D | null = null

/** Width of a line in a text's font without character spacing, as the browser measures it. */
function measureLine(text: Textbox, line: string): number {
  measuringContext ??= document.createElement('canvas').getContext('2d')
  if (!measuringContext) return 0
  measuringContext.font = (text as unknown as { _getFontDeclaration(): string })._getFontDeclaration()
  return measuringContext.measureText(line).width
}

/** A six-digit hex colour with the opacity as alpha; other colours stay as they are. */
export function rgbaFromHex(colour: string, opacity?: number): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim())
  if (!match || opacity === undefined || !Number.isFinite(opacity)) return colour
  const [r, g, b] = match.slice(1).map((pair) => parseInt(pair, 16))
  return `rgba(${r}, ${g}, ${b}, ${Math.min(1, Math.max(0, opacity))})`
}
