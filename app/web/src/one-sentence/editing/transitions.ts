// Transitions between neighbouring pictures and videos: a transition is the
// overlap of two media layers, the first leaving with its exit animation while
// the second enters, so laying, moving and removing one is a change of the
// two layers' times and animations (the scene page draws the overlap).
import { round2, type OneSentenceComposition, type TimelineLayer } from '@/one-sentence/composition/schema'
import { editableCopy, isLayerLocked, LOCKED_MESSAGE, type EditResult } from './timeline'

export interface TransitionChoice { name: string; enter: string; exit: string; duration?: number }
export type TransitionEdit = EditResult & { time?: number }

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const byTime = (a: TimelineLayer, b: TimelineLayer) => a.start - b.start || a.end - b.end

/** The visible pictures and videos, by start then end. */
export function transitionMediaLayers(composition: OneSentenceComposition): TimelineLayer[] {
  return composition.timelineLayers.filter((layer) => layer.visible !== false && (layer.type === 'image' || layer.type === 'video')).sort(byTime)
}

/**
 * The pair a new transition goes between: the active layer and the next one
 * (the previous one when it is the last), else the neighbours whose gap
 * midpoint lies nearest the playhead (the earlier pair on a tie).
 */
export function transitionPair(composition: OneSentenceComposition, activeLayerId: string | undefined, playhead: number): [TimelineLayer, TimelineLayer] | null {
  const media = transitionMediaLayers(composition)
  if (media.length < 2) return null
  const active = activeLayerId ? media.findIndex((layer) => layer.id === activeLayerId) : -1
  if (active >= 0) return active === media.length - 1 ? [media[active - 1], media[active]] : [media[active], media[active + 1]]
  let best = 0
  let bestDistance = Infinity
  for (let i = 0; i + 1 < media.length; i++) {
    const distance = Math.abs((media[i].end + media[i + 1].start) / 2 - playhead)
    if (distance < bestDistance) {
      best = i
      bestDistance = distance
    }
  }
  return [media[best], media[best + 1]]
}

const animationOf = (layer: TimelineLayer, fallback: { enter: string; exit: string; duration: number }) => ({ ...(layer.animation ?? fallback) }) as NonNullable<TimelineLayer['animation']>

function twoLayers(composition: OneSentenceComposition, fromId: string, toId: string) {
  const next = editableCopy(composition)
  const from = next.timelineLayers.find((layer) => layer.id === fromId)
  const to = next.timelineLayers.find((layer) => layer.id === toId)
  return { next, from, to }
}
const locked = (composition: OneSentenceComposition, ...layers: TimelineLayer[]) => layers.some((layer) => layer.locked || isLayerLocked(composition, layer))

/** A transition laid between the pair: the two overlap around the middle of their cut. */
export function applyTransition(composition: OneSentenceComposition, pair: [TimelineLayer, TimelineLayer] | null, choice: TransitionChoice): TransitionEdit {
  if (!pair) return { ok: false, message: '至少需要两个图片或视频素材才能应用转场' }
  if (locked(composition, ...pair)) return { ok: false, message: LOCKED_MESSAGE }
  const { next, from: a, to: b } = twoLayers(composition, pair[0].id, pair[1].id)
  if (!a || !b) return { ok: false, message: '至少需要两个图片或视频素材才能应用转场' }
  const d = clamp(Number.isFinite(choice.duration) ? choice.duration! : 0.42, 0.15, 1.2)
  const e = Math.max(a.start + 0.1, Math.min(composition.duration, a.end))
  const s = Math.max(0, Math.min(b.end - 0.1, b.start))
  const c = clamp((e + s) / 2, a.start + 0.1, b.end - 0.1)
  const p = clamp(c - d / 2, a.start + 0.1, b.end - 0.1)
  const q = Math.max(p + 0.1, Math.min(composition.duration, c + d / 2))
  a.end = round2(q)
  b.start = round2(p)
  a.animation = { ...animationOf(a, { enter: 'fade', exit: 'fade', duration: d }), exit: choice.exit as 'fade', duration: d }
  b.animation = { ...animationOf(b, { enter: 'fade', exit: 'fade', duration: d }), enter: choice.enter as 'fade', duration: d }
  return { ok: true, composition: next, layerId: b.id, time: b.start, message: `已插入转场：${choice.name}` }
}

/** A laid transition moved or resized: the second layer starts at its start, the first ends at its end. */
export function moveTransition(
  composition: OneSentenceComposition,
  request: { fromId: string; toId: string; start?: number; end?: number },
  lengths: { previewLength?: number; chosenLength?: number } = {},
): TransitionEdit {
  const { next, from, to } = twoLayers(composition, request.fromId, request.toId)
  if (!from || !to) return { ok: false }
  if (locked(composition, from, to)) return { ok: false, message: LOCKED_MESSAGE }
  const total = Math.max(1, composition.duration || lengths.previewLength || lengths.chosenLength || 0)
  const lo = Math.max(0, from.start + 0.1)
  const hi = Math.min(total, to.end - 0.1)
  if (!(hi > lo + 0.1)) return { ok: false }
  const start = clamp(Number.isFinite(request.start) ? request.start! : lo, lo, hi - 0.1)
  const end = clamp(Number.isFinite(request.end) ? request.end! : start + 0.42, start + 0.1, hi)
  const d = clamp(end - start, 0.1, 2.5)
  to.start = round2(start)
  from.end = round2(end)
  from.animation = { ...animationOf(from, { enter: 'fade', exit: 'fade', duration: d }), duration: d }
  to.animation = { ...animationOf(to, { enter: 'fade', exit: 'fade', duration: d }), duration: d }
  return { ok: true, composition: next, layerId: to.id, time: to.start }
}

/** A transition removed: both layers cut at the middle of the overlap, no animation at the cut. */
export function removeTransition(composition: OneSentenceComposition, request: { fromId: string; toId: string }): TransitionEdit {
  const { next, from, to } = twoLayers(composition, request.fromId, request.toId)
  if (!from || !to) return { ok: false }
  if (locked(composition, from, to)) return { ok: false, message: LOCKED_MESSAGE }
  const cut = clamp((from.end + to.start) / 2, from.start + 0.1, to.end - 0.1)
  from.end = round2(cut)
  to.start = round2(Math.min(cut, to.end - 0.1))
  from.animation = { ...animationOf(from, { enter: 'fade', exit: 'none', duration: 0.35 }), exit: 'none' }
  to.animation = { ...animationOf(to, { enter: 'none', exit: 'fade', duration: 0.35 }), enter: 'none' }
  return { ok: true, composition: next, layerId: to.id, time: Math.max(0, from.end - 0.05), message: '已删除转场' }
}

/** The transitions the timeline shows: neighbouring media layers that overlap with animations at the cut. */
export function laidTransitions(composition: OneSentenceComposition): { fromId: string; toId: string; start: number; end: number }[] {
  const media = transitionMediaLayers(composition)
  const found: { fromId: string; toId: string; start: number; end: number }[] = []
  for (let i = 0; i + 1 < media.length; i++) {
    const from = media[i]
    const to = media[i + 1]
    if ((from.animation?.exit ?? 'none') === 'none' || (to.animation?.enter ?? 'none') === 'none') continue
    const start = Math.max(from.start, to.start)
    const end = Math.min(from.end, to.end)
    if (end - start > 0.02 + 1e-9) found.push({ fromId: from.id, toId: to.id, start, end })
  }
  return found
}
