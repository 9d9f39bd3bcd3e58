// What the template studio's stage shows: the template document turned into
// a composition exactly as the workflow does it, over a fixed sample plan, so
// the stage draws the layers as the finished video will and not as boxes.
import { applyTemplateDocument } from '../composition/builders'
import { COMPOSITION_SCHEMA, COMPOSITION_SCHEMA_VERSION, type OneSentenceComposition } from '../composition/schema'
import type { TemplateDocument } from '../composition/templateLibrary'
import { SAMPLE_PLAN } from './studioCatalog'

export const STAGE_BACKGROUND = '#08111f'
export const STAGE_FPS = 30

const sample = (source: string, path: string) => String(SAMPLE_PLAN[source]?.[path] ?? '')

/** The stage's composition: at least 6 s, or as long as the latest layer end. */
export function templateStageComposition(document: TemplateDocument): OneSentenceComposition {
  const latest = Math.max(0, ...document.layers.map((layer) => (Number.isFinite(layer.timing?.end) ? Number(layer.timing.end) : 0)))
  const duration = Math.max(6, latest)
  const half = duration / 2
  const items = sample('computed', 'visualItems').split('\n').map((item) => item.replace(/^\d+\.\s*/, '').trim()).filter(Boolean)
  const shot = (index: number, start: number, end: number) => ({
    id: `stage_shot_${index + 1}_composition`, shotId: `stage_shot_${index + 1}`, start, end,
    title: sample('shot', 'title'), subtitle: sample('shot', 'subtitle'), voiceover: sample('shot', 'voiceover'), task: sample('shot', 'task'),
    visualItems: items, layers: [], animations: [], audioCues: [],
  })
  const composition = {
    schema: COMPOSITION_SCHEMA, schemaVersion: COMPOSITION_SCHEMA_VERSION,
    id: `template_stage_${document.id}`, templateId: document.templateId, title: sample('project', 'topic'), duration,
    canvas: { width: document.canvas.width, height: document.canvas.height, aspectRatio: document.aspectRatio, fps: STAGE_FPS, background: STAGE_BACKGROUND },
    assets: [], shots: [shot(0, 0, half), shot(1, half, duration)], timelineLayers: [],
    subtitleTimeline: [
      { id: 'stage_line_1', start: 0, end: half, text: sample('subtitleSegment', 'text') },
      { id: 'stage_line_2', start: half, end: duration, text: sample('shot', 'voiceover') },
    ],
    moduleTimeline: [],
    document: { title: sample('project', 'topic'), subtitle: sample('project', 'documentSubtitle') },
  } as unknown as OneSentenceComposition
  applyTemplateDocument(composition, document)
  return composition
}
