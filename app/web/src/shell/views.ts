// The view table: which component each view id mounts, with its bundle loader.
import { defineAsyncComponent, h, type Component } from 'vue'
import RouteLoading from './RouteLoading.vue'
import NotBuiltView from './NotBuiltView.vue'
import { isViewLoadFailure } from './clientErrors'
import { menuLabel } from './navigation'

export const VIEW_LOAD_RETRIES = 4

/** An asynchronous view around its bundle loader, retrying failed loads 4 times. */
export function lazyView(loader: () => Promise<Component | { default: Component }>): Component {
  return defineAsyncComponent({
    loader: loader as () => Promise<Component>,
    loadingComponent: RouteLoading,
    delay: 0,
    onError(error, retry, fail, attempts) {
      if (isViewLoadFailure(error) && attempts <= VIEW_LOAD_RETRIES) setTimeout(retry, 250 * attempts)
      else fail()
    },
  })
}

function notBuilt(viewId: string): Component {
  return {
    name: `NotBuilt_${viewId}`,
    emits: ['back'],
    setup(_props, { emit }) {
      return () => h(NotBuiltView, { viewId, label: menuLabel(viewId), onBack: () => emit('back') })
    },
  }
}

// Views whose feature has not been built yet show the placeholder panel.
export const PLACEHOLDER_VIEWS: string[] = []

const table: Record<string, Component> = {
  model_settings: lazyView(() => import('@/settings/ModelSettingsPage.vue')),
  voice_agent: lazyView(() => import('@/views/voice_agent/VoiceAgentPage.vue')),
  cutting: lazyView(() => import('@/views/cutting/CuttingPage.vue')),
  storyboard_assets: lazyView(() => import('@/views/storyboard_assets/StoryboardAssetsPage.vue')),
  system_audio: lazyView(() => import('@/views/system_audio/SystemAudioPage.vue')),
  subtitle_template_settings: lazyView(() => import('@/views/subtitle_template_settings/SubtitleTemplatePage.vue')),
  digital_human: lazyView(() => import('@/views/digital_human/AvatarLibraryPage.vue')),
  video_converter: lazyView(() => import('@/views/video_converter/VideoConverterPage.vue')),
  video_audio_extractor: lazyView(() => import('@/views/video_audio_extractor/AudioExtractorPage.vue')),
  dialect_voice_clone: lazyView(() => import('@/views/dialect_voice_clone/DialectVoiceClonePage.vue')),
  person_cutout: lazyView(() => import('@/views/person_cutout/PersonCutoutPage.vue')),
  watermark_removal: lazyView(() => import('@/views/watermark_removal/WatermarkRemovalPage.vue')),
  video_watermark_removal: lazyView(() => import('@/views/video_watermark_removal/VideoWatermarkRemovalPage.vue')),
  digital_human_synthesis: lazyView(() => import('@/views/digital_human_synthesis/DigitalHumanSynthesisPage.vue')),
  // Opened by the shell without a menu entry of its own.
  voice_clone: lazyView(() => import('@/views/voice_clone/VoiceClonePage.vue')),
  industry_hot_insight: lazyView(() => import('@/views/industry_hot_insight/IndustryHotInsightPage.vue')),
  cover_template_designer: lazyView(() => import('@/views/cover_template_designer/CoverTemplateDesigner.vue')),
  cover_design: lazyView(() => import('@/views/cover_design/CoverDesignTool.vue')),
}
// One component for the three studio views; the shell mounts a fresh instance per view id.
const oneSentenceVideo = () => import('@/views/one_sentence_video/OneSentenceVideoPage.vue')
for (const id of ['one_sentence_video', 'one_sentence_video_template_design', 'one_sentence_video_component_design']) table[id] = lazyView(oneSentenceVideo)
for (const id of PLACEHOLDER_VIEWS) table[id] = notBuilt(id)

export function viewComponent(viewId: string): Component | undefined {
  return table[viewId]
}

export const CLIPPED_VIEWS = new Set([
  'voice_agent', 'one_sentence_video', 'one_sentence_video_template_design', 'one_sentence_video_component_design',
  'digital_human', 'digital_human_synthesis', 'dialect_voice_clone', 'system_audio', 'storyboard_assets',
  'subtitle_template_settings',
])

// Views kept alive across view changes, so an imported file, a transcript or
// an open design is still there when the user comes back. The asset
// libraries are left out: they show what the database holds and read it
// afresh on every visit. The studio views hold a live preview frame that a
// detached page cannot keep, so they are mounted afresh.
export const KEPT_VIEWS = new Set([
  'voice_agent', 'industry_hot_insight', 'cover_template_designer', 'cutting', 'model_settings', 'watermark_removal',
  'video_watermark_removal', 'cover_design', 'person_cutout', 'video_converter', 'video_audio_extractor',
  'digital_human_synthesis', 'dialect_voice_clone', 'voice_clone',
])

export const ONE_SENTENCE_VIEWS = new Set([
  'one_sentence_video', 'one_sentence_video_template_design', 'one_sentence_video_component_design',
])
