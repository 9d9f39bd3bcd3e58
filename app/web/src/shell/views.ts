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
export const PLACEHOLDER_VIEWS = [
  'industry_hot_insight', 'subtitle_template_settings', 'cover_template_designer',
  'system_audio', 'storyboard_assets', 'digital_human', 'watermark_removal', 'video_watermark_removal', 'cover_design', 'person_cutout',
  'video_converter', 'video_audio_extractor', 'digital_human_synthesis', 'dialect_voice_clone',
]

const table: Record<string, Component> = {
  model_settings: lazyView(() => import('@/settings/ModelSettingsPage.vue')),
  voice_agent: lazyView(() => import('@/views/voice_agent/VoiceAgentBoard.vue')),
  cutting: lazyView(() => import('@/views/cutting/CuttingPage.vue')),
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

export const ONE_SENTENCE_VIEWS = new Set([
  'one_sentence_video', 'one_sentence_video_template_design', 'one_sentence_video_component_design',
])
