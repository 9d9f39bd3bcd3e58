// The studio's digital-human stage: the chosen avatar fills the shared
// request's video record, the shared generation lip-syncs the voice-over, the
// result is levelled, kept in the page's history and becomes the source video.
import { reactive, ref, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import type { useVoiceAgentGeneration } from '@/shared/voiceGeneration'
import { historyEntryId, localDateTime, saveDigitalHumanEntry, type DigitalHumanEntry } from './pageStorage'
import type { SubtitleLine } from './subtitles'
import { avatarVideoFields, type AvatarRecord } from './voiceChoices'

type Generation = ReturnType<typeof useVoiceAgentGeneration>
type Json = Record<string, any>

export const AUDIO_GAIN_DB = 12
const REMOTE = /^(https?:|asset:|blob:|data:|file:)/i

export interface DigitalHumanTargets {
  generation: Generation
  voiceText: Ref<string>
  voiceOver: { path: string; url: string; duration: number }
  voiceSubtitles: Ref<SubtitleLine[]>
  history: Ref<DigitalHumanEntry[]>
  /** Makes the finished video the page's source video. */
  useAsSource: (reference: string) => Promise<void>
}

export function useStudioDigitalHuman(targets: DigitalHumanTargets) {
  const avatar = reactive({ selected: '', avatarId: '', tab: 'system', label: '选择数字人' })
  const status = ref('')
  const video = reactive({ path: '', url: '' })
  const hasAvatar = () => !!avatar.selected || !!avatar.avatarId

  function pickAvatar(record: AvatarRecord) {
    const isSystem = record.isSystem ?? targets.generation.systemAvatars.value.some((item) => item.id === record.id)
    const fields = avatarVideoFields({ ...record, isSystem })
    Object.assign(targets.generation.state.video, fields.video)
    Object.assign(avatar, { selected: fields.selected, avatarId: fields.avatarId, tab: fields.tab, label: fields.video.selectedAvatar || fields.selected || '选择数字人' })
    ElMessage.success(fields.message)
  }

  /** The back end's audio levelling; the original video stays when it fails. */
  async function levelled(reference: string): Promise<string> {
    try {
      const reply = (await invoke<Json | null>('boost_video_audio_local', { videoUrl: reference, gainDb: AUDIO_GAIN_DB })) ?? {}
      const boosted = String(reply.filePath || reply.outputPath || reply.videoPath || reply.videoUrl || '').trim()
      if (reply.success === false || !boosted) throw new Error('no file')
      status.value = `音频已自动标准化：+${Number(reply.gainDb) || AUDIO_GAIN_DB}dB`
      return boosted
    } catch {
      ElMessage.warning('音频标准化失败，将使用原始数字人视频')
      return reference
    }
  }

  async function generateDigitalHuman(): Promise<boolean> {
    if (!hasAvatar()) {
      ElMessage.warning('请先选择数字人形象')
      return false
    }
    if (!targets.voiceOver.path && !targets.voiceOver.url) {
      ElMessage.warning('请先生成文案音频')
      return false
    }
    const file = targets.voiceOver.path
    const local = !!file && !REMOTE.test(file)
    const result = await targets.generation.generateVideo(targets.voiceText.value.trim(), {}, {
      filePath: local ? file : '',
      fileUrl: local ? '' : file || targets.voiceOver.url,
      subtitleSegments: targets.voiceSubtitles.value as never,
      durationSeconds: targets.voiceOver.duration,
    })
    if (!result?.success) return false
    const produced = String(result.localVideoPath || result.filePath || result.videoUrl || '').trim()
    if (!produced) return false
    const finalVideo = await levelled(produced)
    const isLocal = !REMOTE.test(finalVideo)
    Object.assign(video, { path: isLocal ? finalVideo : '', url: isLocal ? '' : finalVideo })
    targets.history.value = saveDigitalHumanEntry({
      id: historyEntryId(), prompt: targets.voiceText.value.trim() || '一句话口播视频', filePath: isLocal ? finalVideo : '', fileUrl: isLocal ? String(result.videoUrl ?? '') : finalVideo,
      duration: Number(result.duration) || targets.voiceOver.duration || 0, avatarName: avatar.label, createdAt: localDateTime(),
    })
    await targets.useAsSource(finalVideo)
    return true
  }

  return { avatar, status, video, hasAvatar, pickAvatar, generateDigitalHuman }
}
