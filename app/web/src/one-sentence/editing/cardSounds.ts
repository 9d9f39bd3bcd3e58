// Card sounds of the shot design panel: one setting per shot id, kept by the
// page, read with the export's default when a shot has none. Every edit goes
// through `updateCardSound`, so the volume and offset clamps hold whichever
// control (slider, nudge button, drag on the sound timeline) made it.
import { clamp } from 'lodash-es'
import { BUILTIN_SOUND_EFFECTS, NO_SOUND_EFFECT, recommendedCardEffect, type ShotLike } from '@/one-sentence/export/exportFlow'
import { round2 } from '@/one-sentence/composition/schema'

export type CardSoundIntensity = 'light' | 'standard' | 'strong'

export interface CardSoundSettings {
  enabled: boolean
  effectId: string
  intensity: CardSoundIntensity
  /** Percent, 0..100. */
  volume: number
  /** Seconds from the shot's start; negative plays before the card enters. */
  offset: number
}

export type CardSoundMap = Record<string, CardSoundSettings>

/** A shot as the panel shows it. */
export interface CardShot extends ShotLike {
  start: number
  end?: number
  voiceover?: string
}

export const NUDGE_STEP = 0.05
export const OFFSET_SLIDER_LIMIT = 0.8
export const INTENSITY_LABELS: Record<CardSoundIntensity, string> = { light: '轻', standard: '标准', strong: '强' }

/** The choices of the sound picker: no sound first, then the built-in effects. */
export const SOUND_CHOICES = [
  { id: NO_SOUND_EFFECT.id, name: NO_SOUND_EFFECT.name, scene: '保持干净', sourceType: 'system', filePath: '' },
  ...BUILTIN_SOUND_EFFECTS.map((effect) => ({ id: effect.id, name: effect.name, scene: '', sourceType: 'system', filePath: `resources\\sound-effects\\${effect.file}`, duration: effect.duration })),
]

const finite = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)

/** The length sounds are placed against: the preview's, else the chosen one, at least 1 s. */
export const soundTimelineLength = (previewLength: number, chosenLength: number) => Math.max(1, finite(previewLength, 0) > 0 ? previewLength : finite(chosenLength, 0))

export function defaultCardSoundSettings(shot: ShotLike): CardSoundSettings {
  return { enabled: false, effectId: recommendedCardEffect(shot), intensity: 'standard', volume: 35, offset: -0.15 }
}

/** A shot's settings, the default when none are stored (not stored by reading). */
export const cardSoundOf = (map: CardSoundMap, shot: ShotLike): CardSoundSettings => map[shot.id] ?? defaultCardSoundSettings(shot)

/** Step 1 of every edit: create, merge, switch by effect, clamp volume and offset. */
export function updateCardSound(map: CardSoundMap, shot: ShotLike, patch: Partial<CardSoundSettings>, length: number): CardSoundMap {
  const next: CardSoundSettings = { ...cardSoundOf(map, shot), ...patch }
  if (patch.effectId !== undefined) next.enabled = patch.effectId !== NO_SOUND_EFFECT.id
  const limit = Math.max(0, finite(length, 0))
  next.volume = clamp(finite(next.volume, 35), 0, 100)
  next.offset = clamp(finite(next.offset, -0.15), -limit, limit)
  return { ...map, [shot.id]: next }
}

/** Switching on without an effect picks the recommended one; switching off keeps the effect. */
export function toggleCardSound(map: CardSoundMap, shot: ShotLike, on: boolean, length: number): CardSoundMap {
  const current = cardSoundOf(map, shot)
  if (!on) return updateCardSound(map, shot, { enabled: false }, length)
  const effectId = !current.effectId || current.effectId === NO_SOUND_EFFECT.id ? recommendedCardEffect(shot) : current.effectId
  return updateCardSound(map, shot, { enabled: true, effectId }, length)
}

export function nudgeCardSoundOffset(map: CardSoundMap, shot: ShotLike, step: number, length: number): CardSoundMap {
  return updateCardSound(map, shot, { offset: round2(cardSoundOf(map, shot).offset + step) }, length)
}

/** The drag on the sound timeline moves a card event: the offset follows the new time. */
export function dragCardSound(map: CardSoundMap, shot: CardShot, time: number, length: number): CardSoundMap {
  return updateCardSound(map, shot, { offset: round2(time - finite(shot.start, 0)) }, length)
}

const copyTo = (map: CardSoundMap, shots: ShotLike[], settings: CardSoundSettings) => {
  const next = { ...map }
  for (const shot of shots) next[shot.id] = { ...settings, enabled: true }
  return next
}

/** The shot's settings, switched on, on every shot of the same template id or animation type. */
export function applyCardSoundToSimilar(map: CardSoundMap, shot: ShotLike, shots: ShotLike[]): { map: CardSoundMap; message: string } {
  const same = (other: ShotLike) =>
    other.id === shot.id || (!!shot.templateId && other.templateId === shot.templateId) || (!!shot.animationType && other.animationType === shot.animationType)
  return { map: copyTo(map, shots.filter(same), cardSoundOf(map, shot)), message: '已应用到同类镜头卡片' }
}

export function applyCardSoundToAll(map: CardSoundMap, shot: ShotLike, shots: ShotLike[]): { map: CardSoundMap; message: string } {
  return { map: copyTo(map, shots, cardSoundOf(map, shot)), message: '已应用到全部镜头卡片' }
}

export function clearCardSound(map: CardSoundMap, shot: ShotLike): CardSoundMap {
  return { ...map, [shot.id]: { ...defaultCardSoundSettings(shot), enabled: false, effectId: NO_SOUND_EFFECT.id } }
}

export function clearAllCardSounds(map: CardSoundMap, shots: ShotLike[]): CardSoundMap {
  return shots.reduce((next, shot) => clearCardSound(next, shot), map)
}

/** A template preset's card sounds: every shot with `reset`, else only shots without settings. */
export function layPresetCardSounds(
  map: CardSoundMap, shots: ShotLike[], preset: { soundEffect: string; intensity: CardSoundIntensity; soundVolume: number; offset: number }, reset: boolean,
): CardSoundMap {
  const next: CardSoundMap = reset ? {} : { ...map }
  shots.forEach((shot, index) => {
    if (!reset && map[shot.id]) return
    const first = index === 0
    const effectId = first && preset.soundEffect !== 'ding' ? preset.soundEffect : recommendedCardEffect(shot)
    const intensity: CardSoundIntensity = first ? preset.intensity : preset.intensity === 'strong' ? 'standard' : preset.intensity
    next[shot.id] = { enabled: true, effectId, intensity, volume: clamp(preset.soundVolume - 2 * Math.min(index, 4), 0, 100), offset: preset.offset }
  })
  return next
}

/** The panel's label of a shot's sound. */
export function cardSoundLabel(settings: CardSoundSettings): string {
  if (!settings.enabled || settings.effectId === NO_SOUND_EFFECT.id) return '无音效'
  return SOUND_CHOICES.find((choice) => choice.id === settings.effectId)?.name ?? '音效'
}

/** The preview clock's "m:ss.s". */
export function clockText(seconds: number): string {
  const value = Math.max(0, finite(seconds, 0))
  const minutes = Math.floor(value / 60)
  const rest = value - minutes * 60
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`
}

export const cardSoundTriggerTime = (shot: CardShot, settings: CardSoundSettings, length: number) =>
  clamp(finite(shot.start, 0) + settings.offset, 0, Math.max(0, length))

/** Shots as the export reads them: each with its card sound under `cardSound`. */
export function shotsWithCardSounds<T extends ShotLike>(shots: T[], map: CardSoundMap): (T & { cardSound?: ShotLike['cardSound'] })[] {
  return shots.map((shot) => {
    const settings = map[shot.id]
    if (!settings) return shot
    const choice = SOUND_CHOICES.find((entry) => entry.id === settings.effectId)
    return {
      ...shot,
      cardSound: { enabled: settings.enabled, effect: settings.effectId, volume: settings.volume, offset: settings.offset, intensity: settings.intensity, sourceType: 'system', filePath: choice?.filePath || undefined },
    }
  })
}
