// The scene page's markup of single layers for a page that draws them live
// (the studio's stage), kept for as long as what it depends on stays: the
// stage asks for every layer on every frame of the clock and on every move of
// a drag, and only a changed layer or script is painted again.
import { sceneLayerPainter, sceneLayerStyleSheet } from './sceneHtml'
import type { SceneComposition, SceneLayer } from './types'

// What a layer's markup reads of the composition besides the layer itself:
// the script its bindings resolve against and the media its assets name.
const scriptOf = (composition: SceneComposition) => [
  composition.shots, composition.subtitleTimeline, composition.assets, composition.title, composition.duration,
  composition.document, composition.canvas, composition.templateId,
]

// A painter keeps at most this many markups of layers it no longer sees.
const SIGNATURE_LIMIT = 256

export class LayerPainter {
  private readonly script: unknown[]
  private readonly paint: (layer: SceneLayer) => string
  private readonly byLayer = new WeakMap<object, string>()
  private readonly bySignature = new Map<string, string>()
  private sheetFor: { layers: unknown; sheet: string } | null = null

  private constructor(private readonly composition: SceneComposition) {
    this.script = scriptOf(composition)
    this.paint = sceneLayerPainter(composition)
  }

  /** The painter of this composition: the previous one while the composition's script is the same. */
  static for(previous: LayerPainter | null, composition: SceneComposition): LayerPainter {
    const script = scriptOf(composition)
    if (previous && previous.script.every((part, index) => part === script[index])) return previous
    return new LayerPainter(composition)
  }

  /** The layer filling its box as the scene page draws it. */
  markup(layer: SceneLayer): string {
    const known = this.byLayer.get(layer)
    if (known !== undefined) return known
    // Where the layer stands is its host's business: a dragged layer keeps its markup.
    const signature = JSON.stringify({ ...layer, rect: undefined })
    let markup = this.bySignature.get(signature)
    if (markup === undefined) {
      markup = this.paint(layer)
      if (this.bySignature.size >= SIGNATURE_LIMIT) this.bySignature.clear()
      this.bySignature.set(signature, markup)
    }
    this.byLayer.set(layer, markup)
    return markup
  }

  /** The style sheet of the layers of `composition` (the painter's or a later edit of it with the same script). */
  styleSheet(composition: SceneComposition = this.composition): string {
    const known = this.sheetFor
    if (known && known.layers === composition.timelineLayers) return known.sheet
    const sheet = sceneLayerStyleSheet(composition)
    this.sheetFor = { layers: composition.timelineLayers, sheet }
    return sheet
  }
}

// One constructed sheet per distinct text serves every layer drawn with it.
const sharedSheets = new Map<string, CSSStyleSheet>()

function constructedSheet(css: string): CSSStyleSheet | null {
  let found = sharedSheets.get(css)
  if (!found) {
    try {
      found = new CSSStyleSheet()
      found.replaceSync(css)
    } catch {
      return null
    }
    if (sharedSheets.size >= 8) sharedSheets.clear()
    sharedSheets.set(css, found)
  }
  return found
}

/** How a shadow root takes a style sheet: a shared constructed sheet, else a style element of its own. */
export function sheetSetter(root: ShadowRoot): (css: string) => void {
  let element: HTMLStyleElement | null = null
  return (css) => {
    const constructed = 'adoptedStyleSheets' in root ? constructedSheet(css) : null
    if (constructed) {
      root.adoptedStyleSheets = [constructed]
      return
    }
    if (!element) {
      element = document.createElement('style')
      root.prepend(element)
    }
    element.textContent = css
  }
}
