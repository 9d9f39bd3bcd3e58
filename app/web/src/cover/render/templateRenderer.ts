// Turns a design snapshot into a picture without an editor: the design as it
// is for template lists, or with its slots filled by the current video and
// script as a finished cover plus an editable draft. Both draw on an offscreen
// canvas of the canvas library with the same text drawing step as the editor,
// so a generated cover looks like the template in the editor.
import { FabricImage, Point, Rect, Shadow, StaticCanvas, Textbox, type FabricObject } from 'fabric'
import {
  DESIGN_VERSION,
  RENDERER_PROPERTIES,
  designSize,
  parseDesignJson,
  readTextLineStyles,
  reduceObjectKind,
  type DesignSnapshot,
  type SlotBounds,
} from '../documents/designDocument'
import { setupDesignLibrary } from '../designLibrary'
import { bakeOutline, blurAndBrighten, createCanvas, hasNoTransparency, loadPicture, pictureSize, readPixels, rendererDashPlan, trimTransparentBorder, type Picture } from '../effects/pictureProcessing'
import { RENDERER_FONT_WEIGHTS, loadDesignFonts } from '../fonts/designFonts'
import { IMAGE_LOAD_FAILED, checkImageSources, isAllowedImageSource, normalizeDesignInput, resolveImageSource, sanitizeDesign } from '../canvas/designSource'
import { fitSlotFontSize, layoutSlotText } from '../text/textModel'
import { buildWarpGroup, isWarpGroup, warpSourceOfGroup } from '../warp/warpText'
import type { WarpKind } from '../styles/textStyles'
import {
  addOnce,
  adjustPerson,
  findSlotEntry,
  imageProcessing,
  isPersonSlot,
  placePicture,
  slotContent,
  slotRole,
  textSlotBox,
  type Box,
  type Fields,
  type TemplateContent,
} from './slotFilling'

export type { TemplateContent } from './slotFilling'

export const RENDERER_FONT_KEY = 'design-template-renderer-fonts'

export interface RenderResult {
  dataUrl: string
  width: number
  height: number
  replacedSlots: string[]
  missingSlots: string[]
  adjustments: string[]
  snapshot: { version: string; width: number; height: number; json: Record<string, unknown>; preview: string; slots: [] }
}

const FRAME_SLOTS = new Set(['videoFrame', 'videoFrameBlur'])

function fieldsOf(object: unknown): Fields {
  return object as Fields
}

/** The object's top-left corner, scaled size and angle, whatever its origin. */
function ownBox(object: FabricObject): Box & { angle: number } {
  const corner = object.getPointByOrigin('left', 'top')
  return { left: corner.x, top: corner.y, width: object.getScaledWidth(), height: object.getScaledHeight(), angle: object.angle }
}

function isTextual(object: FabricObject): boolean {
  return object instanceof Textbox || typeof fieldsOf(object).text === 'string' || String(object.type).toLowerCase().includes('text')
}

/** Loads a design onto a fresh offscreen canvas of the snapshot's size. */
async function openDesign(snapshot: DesignSnapshot) {
  setupDesignLibrary()
  const normalized = normalizeDesignInput(snapshot.json)
  const parsed = typeof normalized === 'string' ? parseDesignJson(normalized) : normalized
  if (!parsed) throw new Error('design cannot be loaded')
  await loadDesignFonts(parsed, { weights: RENDERER_FONT_WEIGHTS, key: RENDERER_FONT_KEY })
  const design = sanitizeDesign(parsed)
  await checkImageSources(design)
  const size = designSize(snapshot)
  const element = createCanvas(size.width, size.height)
  const canvas = new StaticCanvas(element, { width: size.width, height: size.height, renderOnAddRemove: false, enableRetinaScaling: false })
  try {
    await canvas.loadFromJSON(design)
  } catch (error) {
    void canvas.dispose()
    throw error
  }
  canvas.setDimensions(designSize({ width: snapshot.width || canvas.width, height: snapshot.height || canvas.height }))
  return canvas
}

export async function renderTemplatePreview(snapshot: DesignSnapshot): Promise<{ dataUrl: string; width: number; height: number }> {
  const canvas = await openDesign(snapshot)
  try {
    canvas.renderAll()
    return { dataUrl: canvas.toDataURL({ format: 'png', multiplier: 1, enableRetinaScaling: false }), width: canvas.width, height: canvas.height }
  } finally {
    void canvas.dispose()
  }
}

export async function applyTemplateContent(snapshot: DesignSnapshot, content: TemplateContent, options: { editable?: boolean } = {}): Promise<RenderResult> {
  const canvas = await openDesign(snapshot)
  try {
    const replacedSlots: string[] = []
    const missingSlots: string[] = []
    const slotBounds = new Map<FabricObject, SlotBounds>()
    const slots = snapshot.slots ?? []
    if (slots.length) {
      for (const object of canvas.getObjects()) {
        const fields = fieldsOf(object)
        const box = ownBox(object)
        const kind = (typeof fields.designType === 'string' && fields.designType) || reduceObjectKind(object.type)
        const entry = findSlotEntry({ fields, kind, box }, slots) ?? findSlotEntry({ fields, kind: reduceObjectKind(object.type), box }, slots)
        if (!entry) continue
        Object.assign(fields, {
          slotId: entry.slotId,
          sourceSlot: entry.sourceSlot,
          processingPreset: entry.processingPreset,
          slotEffects: entry.slotEffects ?? {},
          slotFit: entry.slotFit ?? '',
          slotAnchor: entry.slotAnchor ?? '',
        })
        slotBounds.set(object, entry.bounds)
      }
    }

    const withSlots = canvas.getObjects().filter((object) => typeof fieldsOf(object).slotId === 'string' && fieldsOf(object).slotId)
    if (!withSlots.some((object) => slotRole(fieldsOf(object).slotId) === 'image') && content.videoFrame) {
      await setFrameBackground(canvas, content.videoFrame)
      addOnce(replacedSlots, 'videoFrame')
    }

    for (const object of withSlots) {
      const fields = fieldsOf(object)
      const slotId = String(fields.slotId)
      const role = slotRole(slotId)
      if (role === 'other') continue
      const value = slotContent(fields, content)
      if (role === 'text') {
        if (value.trim() && isTextual(object)) {
          await fillTextSlot(canvas, object, value, slotBounds.get(object))
          addOnce(replacedSlots, slotId)
        } else addOnce(missingSlots, slotId)
        continue
      }
      if (!value.trim()) {
        addOnce(missingSlots, slotId)
        continue
      }
      await fillImageSlot(canvas, object, value, slotBounds.get(object), !!options.editable)
      addOnce(replacedSlots, slotId)
    }

    const adjustments = adjustPersonPlacement(canvas)
    canvas.renderAll()
    const dataUrl = canvas.toDataURL({ format: 'png', multiplier: 1, enableRetinaScaling: false })
    return {
      dataUrl,
      width: canvas.width,
      height: canvas.height,
      replacedSlots,
      missingSlots,
      adjustments,
      snapshot: {
        version: snapshot.version || DESIGN_VERSION,
        width: canvas.width,
        height: canvas.height,
        json: canvas.toObject([...RENDERER_PROPERTIES, ...DRAFT_EXTRA_PROPERTIES]) as Record<string, unknown>,
        preview: dataUrl,
        slots: [],
      },
    }
  } finally {
    void canvas.dispose()
  }
}

/**
 * The draft also says which filled pictures may be moved (what `editable`
 * asks for), and a baked person keeps the picture it was baked from, so that
 * opening the draft in the editor bakes from that picture again instead of
 * outlining the outline once more.
 */
const DRAFT_EXTRA_PROPERTIES = ['selectable', 'evented', 'effectSourceUrl']

async function loadContentPicture(value: string): Promise<HTMLImageElement> {
  const source = resolveImageSource(value)
  if (!isAllowedImageSource(source)) throw new Error(IMAGE_LOAD_FAILED)
  try {
    return await loadPicture(source)
  } catch {
    throw new Error(IMAGE_LOAD_FAILED)
  }
}

async function setFrameBackground(canvas: StaticCanvas, value: string) {
  const picture = await loadContentPicture(value)
  const { width, height } = pictureSize(picture)
  const scale = Math.max(canvas.width / width, canvas.height / height)
  canvas.backgroundImage = new FabricImage(picture, {
    originX: 'center',
    originY: 'center',
    left: canvas.width / 2,
    top: canvas.height / 2,
    scaleX: scale,
    scaleY: scale,
    selectable: false,
    evented: false,
  })
}

async function fillTextSlot(canvas: StaticCanvas, object: FabricObject, value: string, bounds: SlotBounds | undefined) {
  const fields = fieldsOf(object)
  const own = ownBox(object)
  const box = textSlotBox(bounds, { ...own, width: object.width, height: object.height })
  const direction = typeof fields.textDirection === 'string' && fields.textDirection ? fields.textDirection : 'horizontal'
  const maxChars = Math.max(0, Math.floor(Number(fields.textMaxCharsPerLine) || 0))
  const templateText = (typeof fields.text === 'string' && fields.text) || (typeof fields.rawText === 'string' ? fields.rawText : '')
  const layout = layoutSlotText({ value, direction, templateText, maxCharsPerLine: maxChars })
  const percent = Math.max(0, Number(fields.textLineSpacingPercent) || 0)

  if (isWarpGroup(object)) {
    // A warped title is rebuilt letter by letter with the new text, in the same place.
    const source = warpSourceOfGroup(object, layout.lines.join(''))
    const next = source && buildWarpGroup(source, String(fields.textWarpKind) as WarpKind)
    if (next) {
      Object.assign(fieldsOf(next), { id: fields.id, name: fields.name, rawText: layout.rawText })
      const index = canvas.getObjects().indexOf(object)
      canvas.remove(object)
      canvas.insertAt(index, next)
    }
    return
  }

  Object.assign(fields, {
    rawText: layout.rawText,
    textDirection: direction,
    textMaxCharsPerLine: maxChars,
    textLineSpacingPercent: percent,
  })
  const changes: Fields = { text: layout.lines.join('\n') }
  if (percent > 0) changes.lineHeight = 1 + percent / 100
  if (object instanceof Textbox || object.width) changes.width = box.width / (object.scaleX || 1)
  object.set(changes)
  if (object instanceof Textbox) {
    const styles = readTextLineStyles(fields.textLineStyles)
    const next: Record<number, Record<number, Fields>> = {}
    layout.lines.forEach((line, index) => {
      const style = styles[index]
      if (!style || !Object.keys(style).length) return
      next[index] = Object.fromEntries(Array.from(line).map((_, position) => [position, { ...style }]))
    })
    object.styles = next as never
    object.initDimensions()
    const size = fitSlotFontSize({
      slotId: String(fields.slotId),
      fontSize: object.fontSize,
      box,
      measure: (fontSize) => {
        object.set({ fontSize })
        object.initDimensions()
        return { width: object.getScaledWidth(), height: object.getScaledHeight() }
      },
    })
    object.set({ fontSize: size })
    object.initDimensions()
  }
  object.set({ angle: box.angle })
  object.setPositionByOrigin(new Point(box.left, box.top), 'left', 'top')
  object.setCoords()
}

function placementBox(object: FabricObject, bounds: SlotBounds | undefined): Box & { angle: number } {
  const own = ownBox(object)
  if (!bounds) return own
  const topLeft = object.originX === 'left' && object.originY === 'top'
  const recordedAtOrigin =
    Math.abs(bounds.left - object.left) <= 1 &&
    Math.abs(bounds.top - object.top) <= 1 &&
    Math.abs(bounds.width - own.width) <= 2 &&
    Math.abs(bounds.height - own.height) <= 2
  // Older snapshots recorded the position of a centred origin as the corner.
  if (!topLeft && recordedAtOrigin) return own
  return { left: bounds.left, top: bounds.top, width: bounds.width, height: bounds.height, angle: bounds.angle }
}

async function fillImageSlot(canvas: StaticCanvas, object: FabricObject, value: string, bounds: SlotBounds | undefined, editable: boolean) {
  const fields = fieldsOf(object)
  const processing = imageProcessing(fields)
  const loaded = await loadContentPicture(value)
  let picture: Picture = loaded
  if (processing.filtered) picture = blurAndBrighten(picture, processing.blur, processing.brightness)
  if (processing.person) picture = trimTransparentBorder(picture)
  const unbaked = picture
  if (processing.strokeWidth > 0 || processing.shadowBlur > 0) {
    const opaquePerson = processing.person && hasNoTransparency(readPixels(picture))
    if (!opaquePerson) {
      picture = bakeOutline(
        picture,
        {
          strokeWidth: processing.strokeWidth,
          shadowBlur: processing.shadowBlur,
          strokeColor: processing.strokeColor,
          strokeStyle: processing.strokeStyle,
          shadowColor: processing.shadowColor,
        },
        rendererDashPlan,
      )
    }
  }
  // A drawn picture goes in as its canvas: the draft serialises it once, at the end.
  const element = picture
  const box = placementBox(object, bounds)
  const size = pictureSize(element)
  const placed = placePicture({
    box: { left: 0, top: 0, width: box.width, height: box.height },
    picture: size,
    fit: String(fields.slotFit || ''),
    anchor: String(fields.slotAnchor || ''),
    zoom: processing.zoom,
    person: isPersonSlot(fields),
    maxWidthOverflow: processing.maxWidthOverflow,
  })
  const radians = (box.angle * Math.PI) / 180
  const corner = new Point(box.left, box.top).add(new Point(placed.left, placed.top).rotate(radians))
  const slotId = String(fields.slotId)
  const selectable = editable && !FRAME_SLOTS.has(slotId)
  const image = new FabricImage(element, {
    originX: 'left',
    originY: 'top',
    left: corner.x,
    top: corner.y,
    angle: box.angle,
    scaleX: placed.scaleX,
    scaleY: placed.scaleY,
    opacity: object.opacity ?? 1,
    selectable,
    evented: selectable,
  })
  if (!processing.person && processing.shadowBlur > 0) {
    image.shadow = new Shadow({ blur: processing.shadowBlur, color: processing.objectShadowColor, offsetX: 0, offsetY: Math.round(processing.shadowBlur / 3) })
  }
  const fit = String(fields.slotFit || 'cover')
  if (fit === 'cover' && (placed.left < -0.5 || placed.top < -0.5)) {
    // "cover" fills the slot and crops what lies beyond it.
    image.clipPath = new Rect({
      originX: 'left',
      originY: 'top',
      left: box.left,
      top: box.top,
      width: box.width,
      height: box.height,
      angle: box.angle,
      absolutePositioned: true,
    })
  }
  const imageFields = fieldsOf(image)
  for (const key of ['id', 'slotId', 'sourceSlot', 'processingPreset', 'slotEffects', 'slotFit', 'slotAnchor']) imageFields[key] = fields[key]
  imageFields.name = (typeof fields.name === 'string' && fields.name) || slotId || 'Image'
  imageFields.designType = 'image'
  if (processing.person && picture !== unbaked) {
    imageFields.effectSourceUrl = unbaked === loaded ? resolveImageSource(value) : (unbaked as HTMLCanvasElement).toDataURL('image/png')
  }
  const index = canvas.getObjects().indexOf(object)
  canvas.remove(object)
  canvas.insertAt(index, image)
}

function adjustPersonPlacement(canvas: StaticCanvas): string[] {
  const objects = canvas.getObjects()
  const person = objects.find((object) => isPersonSlot(fieldsOf(object)))
  if (!person) return []
  const box = ownBox(person)
  const texts = objects
    .filter((object) => object !== person && slotRole(fieldsOf(object).slotId) === 'text')
    .map((object) => {
      const rect = object.getBoundingRect()
      return { left: rect.left, top: rect.top, width: rect.width, height: rect.height }
    })
  const result = adjustPerson({ canvas: { width: canvas.width, height: canvas.height }, person: box, texts })
  if (result.person.left !== box.left || result.person.top !== box.top) {
    person.set({ left: person.left + (result.person.left - box.left), top: person.top + (result.person.top - box.top) })
    person.setCoords()
  }
  return result.messages
}
