// The studio's voice-over: the chosen voice fills the shared voice-agent
// request, the shared generation speaks the studio's text, and the result
// becomes the page's voice-over and its subtitle lines.
import { reactive, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc } from '@/bridge'
import { useVoiceAgentGeneration } from '@/shared/voiceGeneration'
import { fitLinesToLength, normaliseSegments, type SubtitleLine } from './subtitles'
import { chooseLocalVoiceFile, chooseVoice, reuseVoiceOver, type VoiceHistoryRecord, type VoiceRecord, type VoiceRequest, type VoiceState } from './voiceChoices'

export const VOICE_PAGE_ID = 'one_sentence_video'
const LOCAL_REFERENCE = /^(https?:|asset:|blob:|data:)/i

export interface StudioVoiceOverTargets {
  voiceText: Ref<string>
  voiceOver: { path: string; url: string; duration: number }
  voiceSubtitles: Ref<SubtitleLine[]>
}

export function useStudioVoiceOver(targets: StudioVoiceOverTargets) {
  const generation = useVoiceAgentGeneration(VOICE_PAGE_ID)
  const request = generation.state.audio as unknown as VoiceRequest
  const voice = reactive<VoiceState>({
    label: '选择音色', voiceId: '', tab: 'system', model: String(request.ttsParam?.model || 'cosyvoice-v3-flash'), speed: 1, referenceText: '', localVoiceFile: '',
  })

  const hasVoice = () => !!(voice.localVoiceFile || voice.voiceId)
  const playable = (file: string) => (!file || LOCAL_REFERENCE.test(file) ? file : convertFileSrc(file))

  function pickVoice(record: VoiceRecord) {
    ElMessage.success(chooseVoice(record, voice, request))
  }

  function pickLocalVoiceFile(path: string) {
    ElMessage.success(chooseLocalVoiceFile(path, voice, request))
  }

  function takeVoiceOver(file: string, url: string, duration: number, segments: unknown) {
    targets.voiceOver.path = file
    targets.voiceOver.url = url || playable(file)
    targets.voiceOver.duration = duration > 0 ? duration : 0
    const lines = fitLinesToLength(normaliseSegments(segments), targets.voiceOver.duration)
    if (lines.length) targets.voiceSubtitles.value = lines
  }

  async function generateVoiceOver(): Promise<boolean> {
    const script = targets.voiceText.value.trim()
    if (!script) {
      ElMessage.warning('请先输入一句话，或先生成分镜方案')
      return false
    }
    if (!hasVoice()) {
      ElMessage.warning('请先选择音色或本地音色文件')
      return false
    }
    if (voice.localVoiceFile) {
      if (!voice.referenceText.trim()) {
        ElMessage.warning('本地音色文件克隆模式需要填写参考文本')
        return false
      }
      // The reference text may have been typed after the file was chosen.
      chooseLocalVoiceFile(voice.localVoiceFile, voice, request)
    }
    const audio = generation.state.audio
    audio.speed = voice.speed
    audio.ttsParam = { ...audio.ttsParam, speed: voice.speed }
    audio.cloneParam = { ...audio.cloneParam, speed: voice.speed }
    const result = await generation.generateVoice(script)
    if (!result.success) {
      ElMessage.error(result.message || '音频生成失败')
      return false
    }
    const file = result.filePath || result.fileUrl || ''
    const url = result.filePath ? playable(result.filePath) : generation.generatedAudioUrl.value
    takeVoiceOver(file, url, Number(result.duration || generation.audioDuration.value || 0), result.subtitleSegments)
    ElMessage.success('文案配音已生成')
    return true
  }

  function reuseHistoryVoiceOver(entry: VoiceHistoryRecord): boolean {
    try {
      const reused = reuseVoiceOver(entry)
      takeVoiceOver(reused.file, '', reused.duration, reused.lines)
      ElMessage.success('已使用历史配音，可直接生成数字人口播')
      return true
    } catch (error) {
      ElMessage.warning(error instanceof Error ? error.message : '这条历史音频没有可用文件')
      return false
    }
  }

  async function refreshAudioHistory() {
    await generation.loadAudioHistory()
    ElMessage.success('历史音频已刷新')
  }

  return {
    refreshAudioHistory, voice, request, hasVoice, pickVoice, pickLocalVoiceFile, generateVoiceOver, reuseHistoryVoiceOver,
    generating: () => generation.state.isGeneratingAudio, audioHistory: generation.generatedAudioHistory,
    systemVoices: generation.systemVoices, loadSystemVoices: generation.loadSystemVoices, generation,
  }
}
