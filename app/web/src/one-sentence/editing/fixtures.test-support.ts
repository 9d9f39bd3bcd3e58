// Small compositions for the editing tests.
import type { OneSentenceComposition, TimelineLayer } from '@/one-sentence/composition/schema'

export const layer = (id: string, type: string, trackId: string | undefined, start: number, end: number, extra: Record<string, unknown> = {}): TimelineLayer =>
  ({ id, type, trackId, start, end, rect: { x: 0, y: 0, width: 10, height: 10 }, style: { zIndex: 1 }, ...extra }) as TimelineLayer

export function compositionOf(layers: TimelineLayer[], extra: Partial<OneSentenceComposition> = {}): OneSentenceComposition {
  return {
    schema: 'one-sentence-video-composition', schemaVersion: '1.0.0', id: 'c', templateId: 't', title: 'x', duration: 10,
    canvas: { width: 1080, height: 1920, aspectRatio: '9:16', fps: 30, background: '#000' },
    assets: [], shots: [], subtitleTimeline: [], moduleTimeline: [], timelineLayers: layers, ...extra,
  }
}
