// The page's card sounds, manual sound events, favourites, timeline media and
// template choice. The pure rules live in one-sentence/editing/; this file
// holds the page state, talks to dialogs and the back end, shows the messages
// and commits every change through the editing session.
import { computed, reactive, ref, watch, type Ref } from 'vue'
import { cloneDeep } from 'lodash-es'
import { ElMessage, ElMessageBox } from 'element-plus'
import { convertFileSrc, invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { specToStoryboard } from '@/one-sentence/spec/spec'
import { round3, type OneSentenceComposition } from '@/one-sentence/composition/schema'
import type { SlotName, TemplateDocumentLayer } from '@/one-sentence/composition/templateLibrary'
import type { TemplatePreset } from '@/one-sentence/components/templatePresets'
import { componentLibrary, fetchOfficialComponents, fetchOfficialPresets, loadLocalPresets, studioLibraryFiles } from '@/one-sentence/components/studioCatalog'
import type { ComponentDefinition } from '@/one-sentence/components/componentDocument'
import { cardSoundEvents, type SoundEvent } from '@/one-sentence/export/exportFlow'
import type { TimelineDrop } from '@/one-sentence/editing/editorSession'
import {
  applyCardSoundToAll, applyCardSoundToSimilar, cardSoundOf, clearAllCardSounds, clearCardSound, dragCardSound, layPresetCardSounds, nudgeCardSoundOffset,
  shotsWithCardSounds, SOUND_CHOICES, soundTimelineLength, toggleCardSound, updateCardSound, type CardShot, type CardSoundMap, type CardSoundSettings,
} from '@/one-sentence/editing/cardSounds'
import {
  addFavorite, duplicateManualEvent, FAVORITE_AUDIO_FILTER, FIRST_AUDIO_TRACK, isTrackLocked, loadFavorites, LOCKED_TRACK_MESSAGE, manualSoundEvent,
  placeAudio, removeFavorite, removeManualEvent, storeFavorites, updateManualEvent, type FavoriteSound, type SoundChoice,
} from '@/one-sentence/editing/soundEvents'
import {
  carryOverLayers, localMediaAsset, sourceLengthKnown, MEDIA_FILTERS, mediaKindOf, mediaPlacedMessage, pickedFileTime, placeMedia, UserMediaMemory, type LocalMediaAsset, type MediaKind,
} from '@/one-sentence/editing/timelineMedia'
import {
  activeDocument, activeTemplate, addComponentLayer, addTemplateMediaLayer, applyComponentToLayer, applyPreset, audioPresetLabel, audioPresetNotice, buildVariants,
  changeEditorSettings, chooseVariant, createTemplateState, makeHistoryRenderable, musicForPackaging, newBlankTemplate, patchDocumentLayer, recommendTemplate, resetLayout, toggleSlot,
  visualTemplateOfCardTemplate, isTemplateDocument, planEntrySlots, planHistoryTemplateLabel, type TemplateOutcome,
} from '@/one-sentence/editing/templateApplication'
import { CARD_TEMPLATE_VARIANTS, cardTemplateOf, PACKAGING_DEFAULTS } from '../briefOptions'
import type { OneSentenceStudio } from '../useOneSentenceStudio'
import type { StudioMusic } from '../useStudioMusic'

export const MEDIA_DRAG_TYPE = 'application/x-vorlane-media'
const PROBE_TIMEOUT_MS = 5000


/** A picture's natural size, or nothing when it cannot be loaded. */
function measureImage(src: string): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    const image = new Image()
    const timer = setTimeout(() => resolve(null), PROBE_TIMEOUT_MS)
    image.onload = () => {
      clearTimeout(timer)
      resolve(image.naturalWidth > 0 ? { width: image.naturalWidth, height: image.naturalHeight } : null)
    }
    image.onerror = () => {
      clearTimeout(timer)
      resolve(null)
    }
    image.src = src
  })
}

/**
 * A video's or audio's duration from its metadata; 0 when the file cannot be
 * read, or after `timeoutMs` without an answer (null: wait for the answer).
 */
export function probeDuration(src: string, kind: 'video' | 'audio', timeoutMs: number | null = PROBE_TIMEOUT_MS): Promise<number> {
  return new Promise((resolve) => {
    const element = document.createElement(kind)
    const done = (value: number) => {
      clearTimeout(timer)
      element.removeAttribute('src')
      resolve(Number.isFinite(value) && value > 0 ? value : 0)
    }
    const timer = timeoutMs === null ? undefined : setTimeout(() => done(0), timeoutMs)
    element.preload = 'metadata'
    element.onloadedmetadata = () => done(element.duration)
    element.onerror = () => done(0)
    element.src = src
  })
}

async function resolveSoundPath(path: string): Promise<string> {
  if (!path) return path
  try {
    const reply = await invoke<{ filePath?: string }>('resolve_one_sentence_sound_effect_file_path', { filePath: path })
    return String(reply?.filePath || path)
  } catch {
    return path
  }
}

/** The panels' share of the page's work, kept with it across visits. */
function newMediaWork(studio: OneSentenceStudio) {
  return {
    cardSounds: ref<CardSoundMap>({}),
    // The sound events of a kept composition are its manual events.
    manualEvents: ref<SoundEvent[]>((studio.composition.value?.manualTimelineEvents as unknown as SoundEvent[] | undefined) ?? []),
    bin: ref<LocalMediaAsset[]>([]),
    template: reactive(createTemplateState(CARD_TEMPLATE_VARIANTS[studio.brief.cardTemplate] ?? 'tech_glass')),
  }
}

export function useStudioMedia(studio: OneSentenceStudio, music: Ref<StudioMusic>) {
  const { editor, brief } = studio
  const { cardSounds, manualEvents, bin, template } = (studio.work.media ??= newMediaWork(studio)) as ReturnType<typeof newMediaWork>
  const favorites = ref<FavoriteSound[]>(loadFavorites())
  const soundTimelineOpen = studio.soundTimelineOpen
  const selectedShotId = ref('')
  const ownLength = ref(0)
  const memory = new UserMediaMemory()
  const presets = reactive({ official: [] as TemplatePreset[], local: [] as TemplatePreset[], defaultPresetId: null as string | null })
  const components = ref<ComponentDefinition[]>(componentLibrary([]))

  // ------------------------------------------------------------ shots and lengths

  const shots = computed<CardShot[]>(() => {
    if (!studio.specText.value) return []
    const length = studio.voiceOver.duration > 0 ? studio.voiceOver.duration : brief.length
    return specToStoryboard(studio.specText.value, brief.sentence, length).shots.map((shot) => ({ ...shot, start: shot.start ?? 0 }))
  })
  const previewLength = computed(() => studio.composition.value?.duration ?? 0)
  const soundLength = computed(() => Math.max(soundTimelineLength(previewLength.value, brief.length), ownLength.value))
  const cardEvents = computed(() =>
    cardSoundEvents(shots.value.map((shot) => ({ ...shot, cardSound: toCardSound(cardSoundOf(cardSounds.value, shot)) })), soundLength.value))
  const toCardSound = (settings: CardSoundSettings) => ({ enabled: settings.enabled, effect: settings.effectId, volume: settings.volume, offset: settings.offset, intensity: settings.intensity })

  // ------------------------------------------------------------ the composition

  /** The composition to edit, started from the spec (else without a plan) when there is none yet. */
  function current(): OneSentenceComposition {
    return studio.compositionToEdit()
  }

  // Every rebuild: the template document chosen here, user media and hand-made
  // layers back in, card sounds on the shots and the manual events on the sound tracks.
  studio.templateDocumentSource.value = () => activeDocument(template)
  studio.buildHooks.push((built, previous) => {
    if (previous) memory.remember(previous)
    memory.restoreInto(built)
    carryOverLayers(previous, built, memory)
    built.shots = withCardSounds(built.shots) as OneSentenceComposition['shots']
    built.manualTimelineEvents = manualEvents.value.map((event) => ({ ...event })) as unknown as OneSentenceComposition['manualTimelineEvents']
    built.duration = round3(Math.max(built.duration, ...manualEvents.value.map((event) => event.time + Math.max(0.1, event.duration))))
  })
  // Composition shots carry their spec shot's id as `shotId`; the export reads each one's `cardSound`.
  function withCardSounds(list: OneSentenceComposition['shots']) {
    const byShot = new Map(shots.value.map((shot) => [shot.id, shot]))
    const map: CardSoundMap = Object.fromEntries(list.flatMap((shot) => (cardSounds.value[shot.shotId] ? [[shot.id, cardSounds.value[shot.shotId]]] : [])))
    return shotsWithCardSounds(list.map((shot) => ({ ...shot, templateId: (shot.templateId as string | undefined) ?? byShot.get(shot.shotId)?.templateId })), map)
  }
  // A card sound edited while a composition is open reaches its shots at once, so the preview plays it.
  watch(cardSounds, () => {
    const composition = studio.composition.value
    if (composition) editor.commit({ ...composition, shots: withCardSounds(composition.shots) as OneSentenceComposition['shots'] }, { reason: 'card-sound' })
  })

  editor.onCommit((next, previous) => {
    memory.remember(next)
    // A user media layer removed on the timeline is forgotten, so a rebuild does not bring it back.
    for (const layer of previous?.timelineLayers ?? []) {
      if (memory.has(layer.id) && !next.timelineLayers.some((entry) => entry.id === layer.id)) memory.forget(layer.id)
    }
    if (Array.isArray(next.manualTimelineEvents)) manualEvents.value = next.manualTimelineEvents as unknown as SoundEvent[]
  })

  function commitEvents(list: SoundEvent[], reason: string) {
    manualEvents.value = list
    const composition = studio.composition.value
    if (!composition) return
    const duration = round3(Math.max(composition.duration, ...list.map((event) => event.time + Math.max(0.1, event.duration))))
    editor.commit({ ...composition, manualTimelineEvents: list as unknown as OneSentenceComposition['manualTimelineEvents'], duration }, { reason })
  }

  // ------------------------------------------------------------ card sounds

  const shotOf = (id: string) => shots.value.find((shot) => shot.id === id)
  function editCardSounds(next: CardSoundMap, message?: string) {
    cardSounds.value = next
    if (message) ElMessage.success(message)
  }
  const cardSound = {
    toggle: (shotId: string, on: boolean) => shotOf(shotId) && editCardSounds(toggleCardSound(cardSounds.value, shotOf(shotId)!, on, soundLength.value)),
    update: (shotId: string, patch: Partial<CardSoundSettings>) => shotOf(shotId) && editCardSounds(updateCardSound(cardSounds.value, shotOf(shotId)!, patch, soundLength.value)),
    nudge: (shotId: string, step: number) => shotOf(shotId) && editCardSounds(nudgeCardSoundOffset(cardSounds.value, shotOf(shotId)!, step, soundLength.value)),
    similar(shotId: string) {
      const shot = shotOf(shotId)
      if (!shot) return
      const { map, message } = applyCardSoundToSimilar(cardSounds.value, shot, shots.value)
      editCardSounds(map, message)
    },
    all(shotId: string) {
      const shot = shotOf(shotId)
      if (!shot) return
      const { map, message } = applyCardSoundToAll(cardSounds.value, shot, shots.value)
      editCardSounds(map, message)
    },
    clear: (shotId: string) => shotOf(shotId) && editCardSounds(clearCardSound(cardSounds.value, shotOf(shotId)!)),
    async preview(shotId: string) {
      const shot = shotOf(shotId)
      const settings = shot ? cardSoundOf(cardSounds.value, shot) : null
      const choice = settings && SOUND_CHOICES.find((entry) => entry.id === settings.effectId)
      if (!settings?.enabled || !choice?.filePath) return void ElMessage.warning('请先开启并选择音效')
      const audio = new Audio(convertFileSrc(await resolveSoundPath(choice.filePath)))
      audio.volume = Math.min(1, settings.volume / 100)
      audio.play().catch(() => ElMessage.error('音效试听失败'))
    },
    async resetAllToTemplate() {
      const sure = await ElMessageBox.confirm('将按当前模板重置所有镜头的音效，手动调整会被覆盖，确定继续吗？', '重新铺设音效', { confirmButtonText: '继续', cancelButtonText: '取消', type: 'warning' }).then(() => true, () => false)
      const pack = PACKAGING_DEFAULTS[brief.cardTemplate]
      if (!sure || !pack) return
      cardSounds.value = layPresetCardSounds({}, shots.value, pack, true)
      soundTimelineOpen.value = true
      ElMessage.success('已按当前模板重新铺设逐镜头音效')
    },
    async clearAll() {
      const sure = await ElMessageBox.confirm('将关闭并清空所有镜头的音效，确定继续吗？', '清空全部音效', { confirmButtonText: '清空', cancelButtonText: '取消', type: 'warning' }).then(() => true, () => false)
      if (!sure) return
      editCardSounds(clearAllCardSounds(cardSounds.value, shots.value), '已清空全部镜头音效')
    },
  }

  // ------------------------------------------------------------ manual events

  async function addManualEvent(sound: SoundChoice, time?: number, trackId = FIRST_AUDIO_TRACK) {
    const filePath = await resolveSoundPath(sound.filePath ?? '')
    const event = manualSoundEvent({ ...sound, filePath }, time ?? editor.currentTime.value, trackId, soundLength.value)
    commitEvents([...manualEvents.value, event], 'sound-event')
    soundTimelineOpen.value = true
    return event
  }
  const events = {
    add: addManualEvent,
    update(id: string, patch: Partial<SoundEvent>) {
      const event = manualEvents.value.find((entry) => entry.id === id)
      if (!event) return
      if (isTrackLocked(studio.composition.value, event.trackId || FIRST_AUDIO_TRACK)) return void ElMessage.warning(LOCKED_TRACK_MESSAGE)
      commitEvents(manualEvents.value.map((entry) => (entry.id === id ? updateManualEvent(entry, patch, soundLength.value) : entry)), 'sound-event')
    },
    remove(id: string) {
      const outcome = removeManualEvent(manualEvents.value, id, studio.composition.value)
      if (outcome.message) return void ElMessage.warning(outcome.message)
      if (outcome.ok) commitEvents(outcome.events, 'sound-event')
    },
    duplicate(id: string) {
      const event = manualEvents.value.find((entry) => entry.id === id)
      if (event) commitEvents([...manualEvents.value, duplicateManualEvent(event, soundLength.value)], 'sound-event')
    },
    /** A drag on a lane: card events move their shot's offset, manual ones their time. */
    dragTo(id: string, time: number) {
      const card = /^card-sfx-(.+)$/.exec(id)
      if (card) {
        const shot = shotOf(card[1])
        if (shot) cardSounds.value = dragCardSound(cardSounds.value, shot, time, soundLength.value)
        return
      }
      events.update(id, { time })
    },
  }

  const favorite = {
    async upload() {
      const picked = await dialog.open({ multiple: false, filters: [FAVORITE_AUDIO_FILTER] }).catch(() => null)
      const path = Array.isArray(picked) ? picked[0] : picked
      if (!path) return
      const { list, favorite: added } = addFavorite(favorites.value, path)
      favorites.value = list
      storeFavorites(list)
      await addManualEvent(added)
      ElMessage.success('已添加到我的音效并放入独立音频轨')
    },
    remove(id: string) {
      favorites.value = removeFavorite(favorites.value, id)
      storeFavorites(favorites.value)
    },
  }

  // ------------------------------------------------------------ media

  async function placeVisual(media: LocalMediaAsset, start?: number) {
    if (media.type === 'image' && !(media.width && media.height)) Object.assign(media, await measureImage(media.previewSrc || media.src) ?? {})
    if (media.type === 'video' && !((media.duration ?? 0) > 0.05)) media.duration = await probeDuration(media.previewSrc || media.src, 'video')
    const { composition, layer } = placeMedia(current(), media, { start, playhead: editor.currentTime.value })
    editor.commit(composition, { reason: 'media' })
    memory.remember(composition)
    editor.selectedLayerIds.value = [layer.id]
    editor.currentTime.value = layer.start
    soundTimelineOpen.value = true
    let cleared = false
    if (media.type === 'video') {
      cleared = studio.sourceSubtitles.value.length > 0
      studio.sourceSubtitles.value = []
      studio.optimisedSubtitles.value = false
      // Only a studio without a source video takes the new video as its source; an
      // existing source keeps playing under the layers the user adds.
      if (!studio.source.path) Object.assign(studio.source, { path: media.sourcePath, name: media.name, playUrl: media.previewSrc || media.src })
    }
    ElMessage.success(mediaPlacedMessage(media.name, composition, media.type === 'video', cleared))
  }

  async function placeAudioFile(media: LocalMediaAsset, start?: number, trackId?: string) {
    const filePath = await resolveSoundPath(media.sourcePath)
    if (!((media.duration ?? 0) > 0)) media.duration = await probeDuration(media.previewSrc || media.src, 'audio')
    const composition = current()
    const placed = placeAudio(manualEvents.value, { id: media.id, name: media.name, filePath, duration: media.duration, sourceType: 'local' }, {
      start, playhead: editor.currentTime.value, trackId, pageLength: ownLength.value,
    })
    ownLength.value = placed.pageLength
    const list = [...manualEvents.value, placed.event]
    manualEvents.value = list
    const assets = composition.assets.some((asset) => asset.id === media.id)
      ? composition.assets
      : [...composition.assets, { id: media.id, type: 'audio' as const, name: media.name, src: media.src, previewSrc: media.previewSrc, sourcePath: filePath, role: 'sound_effect', duration: media.duration }]
    editor.commit({ ...composition, assets, manualTimelineEvents: list as unknown as OneSentenceComposition['manualTimelineEvents'], duration: round3(Math.max(composition.duration, placed.end)) }, { reason: 'audio' })
    editor.currentTime.value = placed.event.time
    soundTimelineOpen.value = true
    ElMessage.success(`已添加音频到独立音频轨：${media.name}`)
  }

  function mediaFromPath(path: string, index: number, kind = mediaKindOf(path)): LocalMediaAsset | null {
    if (!kind) return null
    return localMediaAsset(kind, path, index, toLocalMediaSrc(path))
  }

  async function placeFiles(paths: string[], options: { start?: number; trackId?: string } = {}) {
    const at = options.start ?? editor.currentTime.value
    for (const [index, path] of paths.entries()) {
      const media = mediaFromPath(path, index)
      if (!media) {
        ElMessage.warning(`不支持的素材格式：${path.split(/[\\/]/).pop()}`)
        continue
      }
      if (!bin.value.some((entry) => entry.sourcePath === media.sourcePath)) bin.value = [...bin.value, media]
      const time = pickedFileTime(index, at, soundLength.value)
      if (media.type === 'audio') await placeAudioFile(media, time, options.trackId)
      else await placeVisual(media, time)
    }
  }

  async function pickMedia(kind: MediaKind) {
    const picked = await dialog.open({ multiple: true, filters: [MEDIA_FILTERS[kind]] }).catch(() => null)
    const paths = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter(Boolean)
    if (paths.length) await placeFiles(paths)
  }

  /** Media dragged from the bin (our own payload) or files from outside (a URI list). */
  async function handleDrop(payload: TimelineDrop): Promise<boolean> {
    const data = payload.dataTransfer
    if (!data) return false
    const own = data.getData(MEDIA_DRAG_TYPE)
    let paths: string[] = []
    if (own) {
      try {
        const parsed = JSON.parse(own) as { path?: unknown }
        if (typeof parsed.path === 'string') paths = [parsed.path]
      } catch {
        return false
      }
    } else {
      paths = data.getData('text/uri-list').split(/\r?\n/).map((line) => line.trim()).filter((line) => line && !line.startsWith('#') && /^file:\/\//i.test(line))
    }
    if (!paths.length) return false
    await placeFiles(paths, { start: payload.time, trackId: payload.trackId })
    return true
  }
  editor.onTimelineDrop((drop) => {
    void handleDrop(drop)
  })

  // ------------------------------------------------------------ the source video's length

  /** The source video probed once it is chosen: its length sets the source layer, the page's length and the playhead. */
  async function learnSourceLength(url: string) {
    // Nothing waits on this probe, so it waits for the window's answer: on a
    // busy machine the metadata can take longer than a placement may wait,
    // and a source layer left at the plan's length would stay wrong.
    const duration = await probeDuration(url, 'video', null)
    // Another video chosen meanwhile has its own probe.
    if (!(duration > 0) || studio.source.playUrl !== url) return
    const known = sourceLengthKnown({ sourceDuration: studio.source.duration, pageLength: ownLength.value, playhead: editor.currentTime.value }, studio.composition.value, duration)
    studio.source.duration = known.state.sourceDuration
    ownLength.value = known.state.pageLength
    editor.currentTime.value = known.state.playhead
    if (known.composition) editor.commit(known.composition, { reason: 'source-length' })
  }
  watch(() => studio.source.playUrl, (url) => {
    if (url) void learnSourceLength(url)
  }, { immediate: true })

  // ------------------------------------------------------------ templates

  function afterTemplateChange(outcome: TemplateOutcome) {
    if (outcome.message) ElMessage.warning(outcome.message)
    if (!outcome.ok) return
    if (outcome.notice) ElMessage.success(outcome.notice)
    if (studio.composition.value) editor.commit(studio.buildPreviewComposition(), { reason: 'template' })
    if (outcome.refresh && studio.preview.indexUrl && !studio.preview.running) void studio.generatePreview()
  }

  async function loadPresets() {
    const [local, official, library] = await Promise.all([
      loadLocalPresets(studioLibraryFiles()).catch(() => ({ presets: [] as TemplatePreset[], defaultPresetId: null })),
      fetchOfficialPresets().catch(() => [] as TemplatePreset[]),
      fetchOfficialComponents().catch(() => [] as ComponentDefinition[]),
    ])
    presets.local = local.presets
    presets.defaultPresetId = local.defaultPresetId
    presets.official = official
    components.value = componentLibrary(library)
    buildVariants(template, presets.official, presets.local)
  }

  const defaultPreset = () => presets.local.find((preset) => preset.id === presets.defaultPresetId) ?? null

  const templates = {
    load: loadPresets,
    recommend(forced = false) {
      const outcome = recommendTemplate(template, brief.sentence, { forced, defaultPreset: defaultPreset() })
      if (outcome.ok) afterTemplateChange({ ok: true })
      return outcome
    },
    chooseVariant: (index: number) => afterTemplateChange(chooseVariant(template, index, presets)),
    applyPreset: (preset: TemplatePreset) => afterTemplateChange(applyPreset(template, preset, { source: preset.source })),
    toggleSlot: (slot: SlotName) => afterTemplateChange(toggleSlot(template, slot)),
    resetLayout: () => afterTemplateChange(resetLayout(template)),
    newBlank: () => afterTemplateChange(newBlankTemplate(template)),
    changeEditor: (patch: Parameters<typeof changeEditorSettings>[1]) => afterTemplateChange(changeEditorSettings(template, patch)),
    patchLayer: (layerId: string, patch: Partial<TemplateDocumentLayer>, transient = false) => afterTemplateChange(patchDocumentLayer(template, layerId, patch, transient)),
    /**
     * A template layer dragged on the scene page: its document layer takes the
     * box. The composition already shows it, so nothing is rebuilt (a rebuild
     * would also start a new layout history). The box is the preview canvas's.
     */
    patchFromLayout: ({ layerId, patch }: { layerId: string; patch: Record<string, unknown> }) =>
      patchDocumentLayer(template, layerId, patch as Partial<TemplateDocumentLayer>, true, studio.composition.value?.canvas).ok,
    /** A template layer picked on the scene page selects its document layer. */
    selectLayer: (layerId: string) => {
      if (activeDocument(template).layers.some((layer) => layer.id === layerId)) template.selectedLayerId = layerId
    },
    applyComponent: (layerId: string, component: ComponentDefinition) => afterTemplateChange(applyComponentToLayer(template, layerId, component as never)),
    addComponent: (component: ComponentDefinition) => afterTemplateChange(addComponentLayer(template, component as never)),
    async addMedia(kind: 'image' | 'video') {
      const picked = await dialog.open({ multiple: false, filters: [MEDIA_FILTERS[kind]] }).catch(() => null)
      const path = Array.isArray(picked) ? picked[0] : picked
      if (!path) return
      const duration = kind === 'video' ? await probeDuration(toLocalMediaSrc(path), 'video') : 0
      afterTemplateChange(addTemplateMediaLayer(template, { type: kind, name: path.split(/[\\/]/).pop(), src: path, duration }))
    },
    /** The card template's music (and card sounds when asked) from its packaging. */
    applyAudioPreset(options: { music?: boolean; cardSounds?: boolean; notice?: boolean } = {}) {
      const { music: withMusic = true, cardSounds: withSounds = true, notice = true } = options
      const pack = PACKAGING_DEFAULTS[brief.cardTemplate]
      if (!pack) return
      if (withMusic) music.value = { ...music.value, ...musicForPackaging(pack, studio.bgm.value), source: 'system' }
      if (withSounds) cardSounds.value = layPresetCardSounds({}, shots.value, pack, true)
      if (notice) ElMessage.success(audioPresetNotice(pack, { music: withMusic, cardSounds: withSounds }))
    },
  }
  const audioPresetText = computed(() => audioPresetLabel(PACKAGING_DEFAULTS[brief.cardTemplate]))

  // Choosing a card template brings its music and, when an official preset
  // draws it, that visual template.
  watch(() => brief.cardTemplate, (id) => {
    const variantId = CARD_TEMPLATE_VARIANTS[id]
    if (variantId) template.templateId = variantId
    templates.applyAudioPreset({ music: true, cardSounds: false, notice: true })
    const label = cardTemplateOf(id)?.label ?? id
    if (visualTemplateOfCardTemplate(template, variantId, presets.official, `已套用效果模板：${label}`).ok) {
      studio.composition.value = null
      editor.selectedLayerIds.value = []
    } else if (!template.variants.length) {
      afterTemplateChange({ ok: true })
    }
  })
  // A plan keeps the template's slots and edited document; restored, a plan whose
  // template lost its card slots gets them back, so it renders as a card video.
  studio.planSnapshotHooks.push(() => ({ templateComponents: [...template.activeSlots], templateDocument: template.override ? cloneDeep(template.override) : null }))
  studio.restoreHooks.push((entry) => {
    const restored = Array.isArray(entry.templateComponents) || 'templateDocument' in entry
    if (Array.isArray(entry.templateComponents)) template.activeSlots = planEntrySlots(entry, activeTemplate(template))
    if ('templateDocument' in entry) template.override = isTemplateDocument(entry.templateDocument) ? cloneDeep(entry.templateDocument) : null
    if (makeHistoryRenderable(template, brief.videoType).ok || restored) afterTemplateChange({ ok: true })
  })
  const historyTemplateLabel = (entry: Record<string, unknown>) => planHistoryTemplateLabel(entry, template.variants)
  // A new spec gets the recommendation unless the user chose a template.
  watch(() => studio.specText.value, (text) => {
    if (text) templates.recommend(false)
  })

  const activeTemplateOption = computed(() => activeTemplate(template))
  const templateDocument = computed(() => activeDocument(template))

  return {
    cardSounds, manualEvents, favorites, bin, soundTimelineOpen, selectedShotId, shots, soundLength, cardEvents, memory, ownLength,
    template, presets, components, audioPresetText, activeTemplateOption, templateDocument,
    cardSound, events, favorite, pickMedia, placeFiles, handleDrop, templates, historyTemplateLabel,
  }
}

export type StudioMedia = ReturnType<typeof useStudioMedia>
