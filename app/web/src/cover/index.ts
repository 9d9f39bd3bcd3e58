// The cover design engine: documents, the editor's canvas engine, text styles
// and image effects, and template rendering. Views build on these modules.
export * from './documents/designDocument'
export * from './text/textModel'
export * from './styles/textStyles'
export * from './warp/warpGeometry'
export * from './effects/imageEffects'
export { DesignCanvas, type DesignCanvasOptions, type SelectionInfo } from './canvas/DesignCanvas'
export { brushShape, slotPlaceholder, type BrushShapeKind } from './canvas/objectCatalog'
export { applyTemplateContent, renderTemplatePreview, type RenderResult, type TemplateContent } from './render/templateRenderer'
export { IMAGE_LOAD_FAILED, PERSON_OUTSIDE_MESSAGE, PERSON_OVER_TEXT_MESSAGE } from './render/slotFilling'
export { setupDesignLibrary } from './designLibrary'
export { hasNoTransparency, loadPicture, readPixels } from './effects/pictureProcessing'
export { TRANSPARENT_PIXEL } from './canvas/designSource'
