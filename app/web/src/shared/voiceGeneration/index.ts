// The voice-agent generation client: speech through the chosen source, its
// subtitle time line, the generation histories and the catalogs.
export {
  useVoiceAgentGeneration, resetState, generationServices, recognizeAudioTimeline, alignScriptToAudio, measureAudioDuration,
  type GenerateVoiceResult,
} from './useVoiceAgentGeneration'
export {
  MAX_INSTRUCTION_WIDTH, DEFAULT_READING_INSTRUCTION, dialectInstructions, instructionWidth, pauseModeInstruction, applyDialectInstruction,
  cleanScriptForSpeech, estimateSpeechSeconds, formatDurationZh, speechWeight, withPauseMode,
} from './speechText'
export {
  splitSubtitleLines, distributeSubtitleLines, fitSegmentsToDuration, segmentsArePlausible, toneOf, type SubtitleSegment,
} from './subtitleTimeline'
export { normalizeTtsReply, normalizeAudioChunks, chunkSpan, type AudioChunk } from './ttsReply'
export { resolveAudioUrl, ensureRemoteMediaUrl, uploadLocalMedia, fileNameFromPath, isRemoteUrl } from './remoteMedia'
