// Page-wide setup of the canvas library for cover designs, done once: the
// design's own properties serialise with every object, and every text box
// draws the catalogued styles.
import { FabricObject } from 'fabric'
import { RENDERER_PROPERTIES } from './documents/designDocument'
import { installTextDrawingStep } from './styles/textDrawing'

let ready = false

export function setupDesignLibrary() {
  if (ready) return
  ready = true
  FabricObject.customProperties = [...new Set([...FabricObject.customProperties, ...RENDERER_PROPERTIES])]
  installTextDrawingStep()
}
