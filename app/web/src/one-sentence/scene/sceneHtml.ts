// The scene HTML of a composition: one self-contained page that serves the
// live preview, the project's index.html for the render script, and the
// transparent component-layer page of the component-frame render.
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { bindingContext, DYNAMIC_ELEMENT_KEYS, isDynamicBinding, type BindingContext } from './bindings'
import { designElementsOf, designPackHtml, isProgressLine, renderPackHtml } from './design'
import {
  assetSource,
  componentSceneOptions,
  drawnTimelineLayers,
  exportSceneOptions,
  hasDesignElements,
  isTemplateLayer,
  isTimelineLayer,
  layerAsset,
  layerIsDrawn,
  type SceneLayerOptions,
} from './layers'
import { SCENE_RUNTIME } from './runtime'
import { localOnlyCss } from './sceneCss'
import { SCENE_FONT_FAMILY, sceneStyleSheet } from './styles'
import { cssValue, dict, escapeHtml, list, num, text, type Dict, type SceneComposition, type SceneLayer, type SceneShot } from './types'

export interface SceneHtmlOptions extends SceneLayerOptions {
  /** The canvas background in place of the composition's ("transparent" for component frames). */
  background?: string
  /** The origin the page posts its messages to (the studio page's own origin by default). */
  parentOrigin?: string
  /** How a media source becomes a URL the page can load (the webview's local-file URLs by default). */
  mediaUrl?: (source: string) => string
  /** Whether the page carries its own content-security policy (default true); a copy shown inside the window's own page has that page's. */
  pagePolicy?: boolean
}

const ANIMATION_FROM: Record<string, { opacity: number; transform?: string }> = {
  slide_up: { opacity: 0, transform: 'translateY(56px)' },
  slide_left: { opacity: 0, transform: 'translateX(56px)' },
  slide_right: { opacity: 0, transform: 'translateX(-56px)' },
  scale_pop: { opacity: 0, transform: 'scale(.88)' },
  typewriter: { opacity: 0, transform: 'translateY(12px)' },
  hud_scan: { opacity: 0.2, transform: 'scaleX(.96)' },
  carousel_swap: { opacity: 0.55, transform: 'translateX(70px) scale(1.03)' },
  fade_in: { opacity: 0 },
}

/** JSON for a script element: nothing in it can close the script or break a line. */
export function scriptJson(value: unknown): string {
  return JSON.stringify(value).replace(/[<>&\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)
}

/** Component CSS kept inside the page's one style element. */
function neutralisedCss(css: string): string {
  return css.replace(/<\/(style)/gi, '<\\/$1')
}

interface Canvas {
  width: number
  height: number
}

function canvasOf(composition: SceneComposition): Canvas {
  const canvas = dict(composition.canvas)
  return { width: Math.max(1, Math.round(num(canvas.width, 1920))), height: Math.max(1, Math.round(num(canvas.height, 1080))) }
}

function rectStyle(layer: SceneLayer): string[] {
  const rect = dict(layer.rect)
  const unit = rect.unit === '%' ? '%' : 'px'
  return ['left', 'top', 'width', 'height'].map((side, i) => `${side}:${num(rect[['x', 'y', 'width', 'height'][i]], 0)}${unit}`)
}

/**
 * Where a layer element stands: on the canvas at its rectangle (the page
 * itself), or filling a box that its host places, turns, stacks and fades
 * (the studio's stage, which moves that box while the user drags).
 */
type Placement = 'canvas' | 'fill'

function layerStyle(layer: SceneLayer, isTimeline: boolean, placement: Placement = 'canvas'): { style: string; rotation: string; opacity: number; zIndex: number } {
  const style = dict(layer.style)
  const type = text(layer.type)
  const isText = type === 'text' || type === 'subtitle'
  const onCanvas = placement === 'canvas'
  const rules = onCanvas ? rectStyle(layer) : ['left:0', 'top:0', 'width:100%', 'height:100%']
  const rotate = num(dict(layer.rect).rotate, num(style.rotate, 0))
  const rotation = rotate && onCanvas ? `rotate(${rotate}deg)` : ''
  if (rotation) rules.push(`transform:${rotation}`)
  const zIndex = Math.round(num(style.zIndex, 0))
  const opacity = num(style.opacity, 1)
  if (onCanvas) rules.push(`z-index:${zIndex}`, `opacity:${opacity}`)
  const blend = text(style.blendMode || style.mixBlendMode)
  if (onCanvas && !isText && blend && blend !== 'normal' && blend !== 'source-over' && cssValue(blend)) rules.push(`mix-blend-mode:${cssValue(blend)}`)
  const plainPicture = (type === 'image' && (layer.trackId === 'main_visual_track' || layer.trackId === 'image_assets')) || !!layer.studioTextLayer
  if (cssValue(style.color)) rules.push(`color:${cssValue(style.color)}`)
  rules.push(`background:${plainPicture ? 'transparent' : cssValue(style.background) || 'transparent'}`)
  rules.push(`border:${plainPicture ? '0' : cssValue(style.border) || '0'}`)
  rules.push(`box-shadow:${plainPicture || isText ? 'none' : cssValue(style.shadow) || 'none'}`)
  if (isText) {
    const shadow =
      text(style.shadow) ||
      (style.shadowColor ? `${num(style.shadowOffsetX, 0)}px ${num(style.shadowOffsetY, 0)}px ${num(style.shadowBlur, 0)}px ${text(style.shadowColor)}` : '')
    if (cssValue(shadow)) rules.push(`text-shadow:${cssValue(shadow)}`)
  }
  if (style.radius !== undefined) rules.push(`border-radius:${num(Number(style.radius), 0)}px`)
  if (style.fontSize !== undefined) rules.push(`font-size:${num(Number(style.fontSize), 16)}px`)
  if (cssValue(style.fontWeight)) rules.push(`font-weight:${cssValue(style.fontWeight)}`)
  if (style.lineHeight !== undefined && cssValue(style.lineHeight)) rules.push(`line-height:${cssValue(style.lineHeight)}`)
  if (cssValue(style.textAlign)) rules.push(`text-align:${cssValue(style.textAlign)}`)
  if (style.underline === true) rules.push('text-decoration:underline')
  void isTimeline
  return { style: rules.join(';'), rotation, opacity, zIndex }
}

function fitOf(layer: SceneLayer): string {
  if (layer.type === 'video' && layer.trackId === 'video_assets') return 'contain'
  if (text(layer.fit)) return text(layer.fit)
  return layer.type === 'image' ? 'contain' : ''
}

function needsBindingGroups(layer: SceneLayer, elements: Dict[]): boolean {
  if (!isTimelineLayer(layer)) return false
  const bindings = layer.componentBindings
  const values = Array.isArray(bindings) ? bindings : Object.values(dict(bindings))
  if (values.some(isDynamicBinding) || isDynamicBinding(layer.binding)) return true
  return elements.some((element) => DYNAMIC_ELEMENT_KEYS.has(text(element.bindingKey)) || element.name === '动态分类卡组')
}

interface PageContext {
  composition: SceneComposition
  mediaUrl: (source: string) => string
  contexts: Map<number, BindingContext>
}

function contextAt(page: PageContext, t: number): BindingContext {
  let found = page.contexts.get(t)
  if (!found) {
    found = bindingContext(page.composition, t)
    page.contexts.set(t, found)
  }
  return found
}

function bindingGroups(page: PageContext, layer: SceneLayer, elements: Dict[]): string {
  const shots = list<SceneShot>(page.composition.shots)
  const duration = num(page.composition.duration, 0)
  const spans = shots.length
    ? shots.map((shot, index) => ({ index, start: num(shot.start, 0), end: num(shot.end, duration), shot }))
    : [{ index: 'timeline' as number | string, start: 0, end: duration, shot: undefined as SceneShot | undefined }]
  const groups: string[] = []
  for (const span of spans) {
    const context = contextAt(page, span.start)
    const content = elements.length
      ? designPackHtml(layer, context, elements as never)
      : renderPackHtml(layer, context, text(page.composition.title), span.shot)
    if (!content) return ''
    groups.push(
      `<div class="timeline-binding-shot" data-shot-index="${escapeHtml(span.index)}" data-start="${Math.max(0, span.start)}" data-end="${Math.max(span.start, span.end)}">${content}</div>`,
    )
  }
  return groups.join('')
}

// The template's subtitle bar shows the plan's subtitle line of the moment:
// one group per line, shown while the line runs (its own text only when the
// plan has no lines).
function subtitleLineGroups(page: PageContext, layer: SceneLayer): string {
  if (text(layer.type) !== 'subtitle' || !text(layer.id).startsWith('template_')) return ''
  const lines = list<Dict>(page.composition.subtitleTimeline).filter((line) => text(line.text).trim())
  return lines
    .map((line) => {
      const start = Math.max(0, num(line.start, 0))
      const end = Math.max(start, num(line.end, start))
      return `<div class="timeline-binding-shot subtitle-line" data-start="${start}" data-end="${end}" style="display:flex;align-items:center;justify-content:center;padding:inherit"><div class="text-content">${escapeHtml(text(line.text))}</div></div>`
    })
    .join('')
}

function layerContent(page: PageContext, layer: SceneLayer, shotStart: number): string {
  const elements = designElementsOf(layer)
  if (needsBindingGroups(layer, elements)) {
    const groups = bindingGroups(page, layer, elements)
    if (groups) return groups
  }
  if (elements.length) return designPackHtml(layer, contextAt(page, shotStart), elements)
  const lines = subtitleLineGroups(page, layer)
  if (lines) return lines
  const type = text(layer.type)
  const source = assetSource(layerAsset(page.composition, layer))
  if (type === 'video' || type === 'avatar_pip')
    return `<video playsinline muted loop preload="metadata" src="${escapeHtml(page.mediaUrl(source))}"></video>`
  if (type === 'image') return `<img alt="" src="${escapeHtml(page.mediaUrl(source))}">`
  const content = text(layer.content) || text(dict(layer.binding).fallback) || text(layer.shotId)
  if (type === 'card' || type === 'hud' || type === 'sticker') return `<div class="card-fill"></div><div class="text-content">${escapeHtml(content)}</div>`
  return `<div class="text-content">${escapeHtml(content)}</div>`
}

const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']

function layerHtml(page: PageContext, layer: SceneLayer, timeline: boolean, shotStart: number, placement: Placement = 'canvas'): string {
  const id = text(layer.id)
  const classes = ['composition-layer', `layer-${cssValue(layer.type || 'text')}`]
  if (hasDesignElements(layer) || designElementsOf(layer).length) classes.push('component-design-layer')
  if (isProgressLine(layer)) classes.push('layer-progress-line')
  const fit = fitOf(layer)
  if (fit) classes.push(`fit-${cssValue(fit)}`)
  const { style, rotation, opacity, zIndex } = layerStyle(layer, timeline, placement)
  const attributes = [`id="${escapeHtml(id)}"`, `data-layer-id="${escapeHtml(id)}"`, `class="${escapeHtml(classes.join(' '))}"`]
  if (placement === 'fill') return `<div ${attributes.join(' ')} style="${escapeHtml(style)}">${layerContent(page, layer, shotStart)}</div>`
  if (layer.locked) attributes.push('data-locked="true"')
  if (rotation) attributes.push(`data-base-transform="${escapeHtml(rotation)}"`)
  if (timeline) {
    const animation = dict(layer.animation)
    attributes.push(
      'data-timeline-layer="true"',
      `data-track-id="${escapeHtml(layer.trackId)}"`,
      `data-start="${num(layer.start, 0)}"`,
      `data-end="${num(layer.end, num(page.composition.duration, 0))}"`,
      `data-enter-animation="${escapeHtml(animation.enter || 'none')}"`,
      `data-exit-animation="${escapeHtml(animation.exit || 'none')}"`,
      `data-animation-duration="${num(animation.duration, 0)}"`,
      `data-base-opacity="${opacity}"`,
      `data-base-z-index="${zIndex}"`,
    )
  } else attributes.push(`data-base-opacity="${opacity}"`)
  attributes.push(`style="${escapeHtml(style)}"`)
  const handles = layer.locked ? '' : HANDLES.map((h) => `<span class="composition-resize-handle" data-resize="${h}"></span>`).join('')
  return `<div ${attributes.join(' ')}>${layerContent(page, layer, shotStart)}${handles}</div>`
}

function timelineTransitions(composition: SceneComposition, layers: SceneLayer[]) {
  const media = layers
    .filter((layer) => (layer.type === 'image' || layer.type === 'video') && !isTemplateLayer(layer))
    .sort((a, b) => num(a.start, 0) - num(b.start, 0) || num(a.end, 0) - num(b.end, 0))
  const transitions: Dict[] = []
  for (let i = 0; i + 1 < media.length; i++) {
    const from = media[i]
    const to = media[i + 1]
    const exit = text(dict(from.animation).exit) || 'none'
    const enter = text(dict(to.animation).enter) || 'none'
    if (exit === 'none' || enter === 'none') continue
    const start = Math.max(num(from.start, 0), num(to.start, 0))
    const end = Math.min(num(from.end, num(composition.duration, 0)), num(to.end, num(composition.duration, 0)))
    // Overlaps of 0.02 s and less are touching clips, whatever the float rounding.
    if (end - start > 0.02 + 1e-9) transitions.push({ fromId: from.id, toId: to.id, start, end, exit, enter })
  }
  return transitions
}

function customCss(composition: SceneComposition, layers: SceneLayer[]): string {
  const seen = new Set<string>()
  for (const layer of layers) {
    const css = text(layer.componentCustomCss).trim()
    if (css) seen.add(css)
  }
  void composition
  return [...seen].map(neutralisedCss).join('\n')
}

/** The origin of the shell's loopback media server, where the page's videos play from. */
function mediaServerOrigin(): string {
  if (typeof window === 'undefined') return ''
  const base = window.__VORLANE_SHELL__?.info?.mediaBase
  if (!base) return ''
  try {
    const url = new URL(base)
    return url.protocol === 'http:' && url.hostname === '127.0.0.1' ? url.origin : ''
  } catch {
    return ''
  }
}

/**
 * The scene page's own policy, kept by the window and by the export's
 * browser alike: the page's inline script and styles run, and it shows
 * pictures, media and fonts from its own place, the program's asset URLs,
 * the media server and inline data, but fetches nothing from the network and
 * sends no form anywhere.
 */
export function scenePagePolicy(mediaOrigin = mediaServerOrigin()): string {
  const media = mediaOrigin ? ` ${mediaOrigin}` : ''
  return [
    "default-src 'none'",
    "script-src 'unsafe-inline'",
    "style-src 'self' 'unsafe-inline' asset:",
    `img-src 'self' asset: data: blob:${media}`,
    `media-src 'self' asset: data: blob:${media}`,
    "font-src 'self' asset: data:",
    "form-action 'none'",
    "base-uri 'none'",
  ].join('; ')
}

function defaultParentOrigin(): string {
  if (typeof window === 'undefined') return ''
  const origin = window.location?.origin
  return origin && origin !== 'null' ? origin : ''
}

/** The scene page of a composition for the given layer choice. */
export function composition_scene_html(composition: SceneComposition, options: SceneHtmlOptions = {}): string {
  const canvas = canvasOf(composition)
  const duration = Math.max(0, num(composition.duration, 0))
  const mediaUrl = options.mediaUrl ?? ((source: string) => toLocalMediaSrc(source))
  const page: PageContext = { composition, mediaUrl, contexts: new Map() }
  const background = options.background ?? text(dict(composition.canvas).background)
  const shots = list<SceneShot>(composition.shots)
  const timeline = drawnTimelineLayers(composition, options)
  const shotLayers = shots.map((shot) => list<SceneLayer>(shot.layers).filter((layer) => layerIsDrawn(composition, layer, options)))

  const shotSections = shots
    .map(
      (shot, index) =>
        `<section class="composition-shot" data-shot-id="${escapeHtml(shot.id)}" data-start="${num(shot.start, 0)}" data-end="${num(shot.end, duration)}">${shotLayers[index]
          .map((layer) => layerHtml(page, layer, false, num(shot.start, 0)))
          .join('')}</section>`,
    )
    .join('')
  const firstShotStart = shots.length ? num(shots[0].start, 0) : 0
  const timelineHtml = timeline.map((layer) => layerHtml(page, layer, true, firstShotStart)).join('')

  const data = {
    canvas,
    duration,
    shots: shots.map((shot) => ({ id: shot.id, start: num(shot.start, 0), end: num(shot.end, duration) })),
    animations: shots.flatMap((shot) =>
      list<Dict>(shot.animations).map((animation) => ({ ...animation, from: ANIMATION_FROM[text(animation.preset)] ?? { opacity: 1 } })),
    ),
    audioCues: shots.flatMap((shot) => list<Dict>(shot.audioCues)),
    layers: [
      ...shotLayers.flat().map((layer) => ({ id: layer.id, locked: !!layer.locked, rect: layer.rect ?? {} })),
      ...timeline.map((layer) => ({ id: layer.id, locked: !!layer.locked, rect: layer.rect ?? {}, timeline: true, start: num(layer.start, 0), end: num(layer.end, duration) })),
    ],
    timelineLayers: timeline.map((layer) => ({ id: layer.id, start: num(layer.start, 0), end: num(layer.end, duration) })),
    timelineTransitions: timelineTransitions(composition, timeline),
    parentOrigin: options.parentOrigin ?? defaultParentOrigin(),
  }
  // The whole sheet is read as the browser will read it, the components' CSS behind the page's own rules.
  const css = localOnlyCss(sceneStyleSheet(cssValue(background) || '#020617', cssValue(background) || '#000000') + customCss(composition, [...shotLayers.flat(), ...timeline]))
  const policy = options.pagePolicy === false ? '' : `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(scenePagePolicy())}">\n`
  return `<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
${policy}<title>${escapeHtml(text(composition.title))} - Composition Preview</title>
<style>${css}</style>
</head>
<body>
<div class="stage-wrap">
<main class="stage" data-composition-id="main" data-width="${canvas.width}" data-height="${canvas.height}" data-start="0" data-duration="${duration}" style="width:${canvas.width}px;height:${canvas.height}px;aspect-ratio:${canvas.width} / ${canvas.height};transform:translate(-50%, -50%)">
<div class="composition-snap-line x" data-snap-line="x"></div><div class="composition-snap-line y" data-snap-line="y"></div><div class="composition-drag-badge" data-drag-badge></div>
${shotSections}
${timelineHtml}
</main>
</div>
<script>
const data = ${scriptJson(data)};
${SCENE_RUNTIME}
</script>
</body>
</html>
`
}

/** The studio's live preview: every layer class. */
export function previewSceneHtml(composition: SceneComposition, options: SceneHtmlOptions = {}): string {
  return composition_scene_html(composition, { includeNativeTextLayers: true, includeStudioTextLayers: true, ...options })
}

/** The project's index.html: what neither the native text export nor the media bridge draws. */
export function exportSceneHtml(composition: SceneComposition, options: SceneHtmlOptions = {}): string {
  return composition_scene_html(composition, { ...exportSceneOptions(composition), ...options })
}

/** The component-frame page: component layers alone, on a transparent canvas. */
export function componentSceneHtml(composition: SceneComposition, options: SceneHtmlOptions = {}): string {
  return composition_scene_html(composition, { ...componentSceneOptions(composition), background: 'transparent', ...options })
}

/**
 * The timeline layers of a composition as the scene page draws them, one at
 * a time, each filling the box its host lays out: the studio's stage draws
 * component, card and HUD layers with this, so what it shows is what the
 * preview and the export draw. Every layer painted through one painter shares
 * its binding contexts.
 */
export function sceneLayerPainter(composition: SceneComposition, options: Pick<SceneHtmlOptions, 'mediaUrl'> = {}): (layer: SceneLayer) => string {
  const page: PageContext = { composition, mediaUrl: options.mediaUrl ?? ((source: string) => toLocalMediaSrc(source)), contexts: new Map() }
  const shots = list<SceneShot>(composition.shots)
  const firstShotStart = shots.length ? num(shots[0].start, 0) : 0
  return (layer) => layerHtml(page, layer, true, firstShotStart, 'fill')
}

/**
 * The style sheet of layers drawn outside the scene page, inside a shadow
 * root of their own: the page's base rules and the components' CSS of the
 * live preview, with the page's own text face and colour at the root.
 */
export function sceneLayerStyleSheet(composition: SceneComposition): string {
  const options = { includeNativeTextLayers: true, includeStudioTextLayers: true }
  const shotLayers = list<SceneShot>(composition.shots).flatMap((shot) => list<SceneLayer>(shot.layers).filter((layer) => layerIsDrawn(composition, layer, options)))
  const host = `:host{font-family:${SCENE_FONT_FAMILY};color:#000;font-size:16px;font-weight:400;font-style:normal;line-height:normal;letter-spacing:normal;text-align:start;white-space:normal}`
  // Read as the scene page's own sheet is: the components' CSS loads nothing from the network here either.
  return localOnlyCss(`${host}${sceneStyleSheet('transparent', 'transparent')}${customCss(composition, [...shotLayers, ...drawnTimelineLayers(composition, options)])}`)
}
