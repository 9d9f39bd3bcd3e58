export {
  prepareDrivingAudio,
  finalizeHighQualityVideo,
  type ProgressCallback,
  type PreparedDrivingAudio,
  type FinishedVideo,
  type FinishOptions,
} from './highQuality'
