// The add-voice dialog and the speech option tables the voice pickers share.
export { default as AddVoiceDialog } from './AddVoiceDialog.vue'
export {
  emotionOptions, ttsSpeedModeOptions, defaultVoiceByTtsModel, defaultCloneModel, resolveCloneSynthModel, cloneModes, resolveCloneModel,
} from './voiceOptions'
