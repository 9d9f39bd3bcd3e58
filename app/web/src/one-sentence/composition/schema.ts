// The one-sentence composition document as the page writes it. Readers take
// the keys they need, so every record keeps keys it does not know
// (`looseObject`); the schema checks the shape of what the page relies on.
import { z } from 'zod'

export const ASPECT_SIZES = {
  '9:16': { width: 1080, height: 1920 },
  '16:9': { width: 1920, height: 1080 },
  '1:1': { width: 1080, height: 1080 },
} as const
export type AspectRatio = keyof typeof ASPECT_SIZES

export const COMPOSITION_SCHEMA = 'one-sentence-video-composition'
export const COMPOSITION_SCHEMA_VERSION = '1.0.0'

const rectSchema = z.looseObject({
  x: z.number(),
  y: z.number(),
  width: z.number(),
  height: z.number(),
  unit: z.enum(['px', '%']).optional(),
  rotate: z.number().optional(),
})

const animationName = z.enum(['fade', 'pop', 'slide_up', 'scan', 'none'])

export const timelineLayerSchema = z.looseObject({
  id: z.string().min(1),
  type: z.string().min(1),
  name: z.string().optional(),
  visible: z.boolean().optional(),
  locked: z.boolean().optional(),
  rect: rectSchema,
  style: z.looseObject({ zIndex: z.number().optional(), opacity: z.number().min(0).max(1).optional() }),
  content: z.string().optional(),
  resolvedText: z.string().optional(),
  assetId: z.string().optional(),
  fit: z.enum(['contain', 'cover']).optional(),
  audioLinked: z.boolean().optional(),
  trackId: z.string().optional(),
  start: z.number().min(0),
  end: z.number().min(0),
  animation: z.looseObject({ enter: animationName, exit: animationName, duration: z.number().min(0) }).optional(),
  renderMode: z.enum(['native', 'studio-raster', 'pixi']).optional(),
  textRenderMode: z.enum(['native', 'studio-raster', 'pixi']).optional(),
  textLayerKind: z.enum(['ordinary', 'studio', 'decorative']).optional(),
})

export const assetSchema = z.looseObject({
  id: z.string().min(1),
  type: z.enum(['video', 'image', 'audio']),
  name: z.string(),
  src: z.string(),
  role: z.string(),
  sourcePath: z.string().optional(),
  previewSrc: z.string().optional(),
  duration: z.number().optional(),
})

const shotLayerSchema = z.looseObject({
  id: z.string(),
  type: z.string(),
  name: z.string(),
  visible: z.boolean(),
  rect: rectSchema,
  style: z.looseObject({ zIndex: z.number() }),
})

export const shotSchema = z.looseObject({
  id: z.string(),
  shotId: z.string(),
  start: z.number(),
  end: z.number(),
  visualItems: z.array(z.string()).max(4),
  title: z.string(),
  subtitle: z.string(),
  voiceover: z.string(),
  task: z.string(),
  chapter: z.unknown().optional(),
  layers: z.array(shotLayerSchema),
  animations: z.array(z.looseObject({
    id: z.string(), targetLayerId: z.string(), preset: z.string(), start: z.number(), duration: z.number(), easing: z.literal('easeOutCubic'),
  })),
  audioCues: z.array(z.looseObject({
    id: z.string(), preset: z.string(), start: z.number(), volume: z.number(), intensity: z.enum(['strong', 'light', 'standard']),
  })),
})

export const compositionSchema = z.looseObject({
  schema: z.literal(COMPOSITION_SCHEMA),
  schemaVersion: z.literal(COMPOSITION_SCHEMA_VERSION),
  id: z.string().min(1),
  templateId: z.string(),
  title: z.string(),
  duration: z.number().min(0.5),
  canvas: z.looseObject({
    width: z.number(),
    height: z.number(),
    aspectRatio: z.enum(['9:16', '16:9', '1:1']),
    fps: z.number(),
    background: z.string(),
  }),
  assets: z.array(assetSchema),
  shots: z.array(shotSchema),
  timelineLayers: z.array(timelineLayerSchema),
  subtitleTimeline: z.array(z.looseObject({ id: z.string(), start: z.number(), end: z.number(), text: z.string() })),
  moduleTimeline: z.array(z.looseObject({ id: z.string(), start: z.number(), end: z.number() })),
  document: z.looseObject({}).optional(),
  trackOrder: z.array(z.string()).optional(),
  trackStates: z.record(z.string(), z.looseObject({ visible: z.boolean().optional(), muted: z.boolean().optional(), solo: z.boolean().optional() })).optional(),
  manualTimelineEvents: z.array(z.looseObject({ trackId: z.string().optional() })).optional(),
  nativeRasterBridge: z.looseObject({}).optional(),
  nativeRasterBridgeManifest: z.looseObject({}).optional(),
})

export type Rect = z.infer<typeof rectSchema>
export type TimelineLayer = z.infer<typeof timelineLayerSchema> & Record<string, any>
export type CompositionAsset = z.infer<typeof assetSchema>
export type CompositionShot = z.infer<typeof shotSchema> & Record<string, any>
export type OneSentenceComposition = z.infer<typeof compositionSchema> & Record<string, any>

/** The document's problems, one line each ("" when it is well formed). */
export function compositionIssues(value: unknown): string[] {
  const result = compositionSchema.safeParse(value)
  if (result.success) return []
  return result.error.issues.map((issue) => `${issue.path.join('.') || '(root)'}: ${issue.message}`)
}

/** Seconds on the timeline carry three decimals. */
export const round3 = (value: number) => Math.round(value * 1000) / 1000
export const round2 = (value: number) => Math.round(value * 100) / 100
