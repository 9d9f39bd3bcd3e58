// Image effects on the canvas objects: the library's blur and brightness
// filters, the rectangle outline and shadow of plain pictures, and swapping a
// person picture for its baked outline in the same place.
import { FabricImage, Shadow, filters, type Canvas, type FabricObject, type StaticCanvas } from 'fabric'
import { EDITOR_PROPERTIES } from '../documents/designDocument'
import { displayedEffects, filterSettings, isPersonObject, personOutlineSettings, rectangleOutline, type DesignFields } from './imageEffects'
import { bakeOutline, editorDashPlan, hasNoTransparency, loadPicture, readPixels } from './pictureProcessing'

export function isImageObject(object: unknown): object is FabricImage {
  return object instanceof FabricImage
}

/** The blur and brightness filters of an image's shown effects. */
export function applyImageFilters(image: FabricImage) {
  const settings = filterSettings(displayedEffects(image as unknown as DesignFields))
  const wanted: InstanceType<typeof filters.Blur | typeof filters.Brightness>[] = []
  if (settings.blur !== null) wanted.push(new filters.Blur({ blur: settings.blur }))
  if (settings.brightness !== null) wanted.push(new filters.Brightness({ brightness: settings.brightness }))
  const current = image.filters ?? []
  if (!wanted.length && !current.length) return
  image.filters = wanted
  try {
    image.applyFilters()
  } catch {
    // A picture the browser will not let us read keeps its unfiltered look.
    image.filters = []
  }
}

/** Filters, and for plain pictures the outline and shadow drawn around the rectangle. */
export function applyImageEffects(image: FabricImage) {
  applyImageFilters(image)
  const fields = image as unknown as DesignFields
  if (isPersonObject(fields)) {
    image.set({ stroke: null, strokeWidth: 0, strokeDashArray: null, shadow: null })
    return
  }
  const outline = rectangleOutline(displayedEffects(fields))
  image.set({
    stroke: outline.stroke,
    strokeWidth: outline.strokeWidth,
    strokeDashArray: outline.strokeDashArray,
    shadow: outline.shadow ? new Shadow(outline.shadow) : null,
  })
}

const PLACEMENT_KEYS = ['originX', 'originY', 'angle', 'scaleX', 'scaleY', 'skewX', 'skewY', 'opacity', 'flipX', 'flipY'] as const

/** A new image from a picture, in the old one's place, size aside: same centre, transform and design properties. */
export function replacementImage(old: FabricImage, element: HTMLImageElement | HTMLCanvasElement, extra: DesignFields = {}): FabricImage {
  const source = old as unknown as DesignFields
  const options: DesignFields = {}
  for (const key of PLACEMENT_KEYS) options[key] = source[key]
  for (const key of EDITOR_PROPERTIES) if (source[key] !== undefined) options[key] = source[key]
  for (const key of ['selectable', 'evented', 'missingImageSource', 'crossOrigin'] as const) if (source[key] !== undefined) options[key] = source[key]
  const image = new FabricImage(element, { ...options, ...extra })
  image.setPositionByOrigin(old.getCenterPoint(), 'center', 'center')
  image.setCoords()
  return image
}

/** Puts an object where another was in the stacking order (or as the canvas background picture). */
export function swapObject(canvas: Canvas | StaticCanvas, old: FabricObject, next: FabricObject) {
  if (canvas.backgroundImage === old) {
    canvas.backgroundImage = next
    return
  }
  const index = canvas.getObjects().indexOf(old)
  if (index < 0) return
  canvas.remove(old)
  canvas.insertAt(index, next)
}

export interface BakeResult {
  element: HTMLImageElement
  /** The address the picture came from, kept for the next bake. */
  source: string
  baked: boolean
}

/**
 * The picture a person image shows: baked from its unbaked source with the
 * outline and shadow of its effects, or the source itself when there is
 * nothing to bake or the picture has no transparent background.
 */
export async function bakePersonPicture(image: FabricImage): Promise<BakeResult | null> {
  const fields = image as unknown as DesignFields
  const source = [fields.effectSourceUrl, fields.sourceUrl, image.getSrc()].find((value): value is string => typeof value === 'string' && !!value)
  if (!source) return null
  const settings = personOutlineSettings(displayedEffects(fields))
  const picture = await loadPicture(source)
  if (settings.strokeWidth === 0 && settings.shadowBlur === 0) return { element: picture, source, baked: false }
  if (hasNoTransparency(readPixels(picture))) return { element: picture, source, baked: false }
  return { element: await pictureFromCanvas(bakeOutline(picture, settings, editorDashPlan)), source, baked: true }
}

/**
 * A drawn picture as an image of its PNG data URL: the library serialises
 * images by address, and a canvas element would be encoded again on every save.
 */
export function pictureFromCanvas(canvas: HTMLCanvasElement): Promise<HTMLImageElement> {
  return loadPicture(canvas.toDataURL('image/png'))
}
