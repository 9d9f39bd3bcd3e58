// The scene HTML of a composition and the studio's live design renderer.
export { composition_scene_html, componentSceneHtml, exportSceneHtml, previewSceneHtml, scriptJson, type SceneHtmlOptions } from './sceneHtml'
export { transparentPreviewHtml } from './transparentPreview'
export { bindingContext, resolveBinding, type BindingContext } from './bindings'
export { registerBuiltinComponents, designPackHtml, type BuiltinComponent } from './design'
export { isDecoratedText, isOrdinaryNativeText, isStudioRasterText, exportSceneOptions, componentSceneOptions } from './layers'
export { default as ComponentDesignRenderer } from './ComponentDesignRenderer.vue'
export { collectExportMediaLayers, type ExportMediaLayer } from './mediaLayers'
