// The local voice-clone page: a reference recording, a text and an output
// file go to the local clone tool.
import { ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'

export interface VoiceCloneResultReply {
  success?: boolean
  output_path?: string
  error?: string
}

const pickOne = async (extensions: string[]) => {
  const picked = await dialog.open({ multiple: false, filters: [{ name: 'Audio', extensions }] })
  return Array.isArray(picked) ? picked[0] ?? null : picked
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ''))

export function useVoiceClonePage() {
  const referencePath = ref('')
  const text = ref('')
  const outputPath = ref('')
  const busy = ref(false)
  const progress = ref(0)
  const progressMessage = ref('准备中...')
  const resultPath = ref('')

  async function chooseReference() {
    try {
      const path = await pickOne(['mp3', 'wav', 'm4a', 'aac', 'flac'])
      if (!path) return
      referencePath.value = path
      ElMessage.success('已选择参考音频')
    } catch {
      // a dialog that fails does nothing
    }
  }

  // The output is a file that does not exist yet: a save dialog lets it be named.
  async function chooseOutput() {
    try {
      const path = await dialog.save({ filters: [{ name: 'Audio', extensions: ['wav'] }] })
      if (!path) return
      outputPath.value = path
      ElMessage.success('已选择输出路径')
    } catch {
      // a dialog that fails does nothing
    }
  }

  async function startClone() {
    if (!referencePath.value.trim()) return void ElMessage.warning('请先选择参考音频')
    if (!text.value.trim()) return void ElMessage.warning('请输入要合成的文本')
    if (!outputPath.value.trim()) return void ElMessage.warning('请选择输出路径')
    busy.value = true
    progress.value = 0
    progressMessage.value = '正在加载模型...'
    try {
      progress.value = 10
      progressMessage.value = '正在初始化...'
      const reply = await invoke<VoiceCloneResultReply>('voice_clone', {
        promptAudioPath: referencePath.value, text: text.value, outputPath: outputPath.value,
      })
      progress.value = 90
      progressMessage.value = '处理完成！'
      if (reply?.success === true) {
        resultPath.value = reply.output_path || outputPath.value
        ElMessage.success('声音克隆成功！')
      } else {
        ElMessage.error(reply?.error || '克隆失败')
      }
    } catch (error) {
      ElMessage.error(`克隆失败: ${errorText(error)}`)
    } finally {
      busy.value = false
      progress.value = 0
    }
  }

  function clear() {
    referencePath.value = ''
    text.value = ''
    outputPath.value = ''
    resultPath.value = ''
    ElMessage.info('已清空')
  }

  return { referencePath, text, outputPath, busy, progress, progressMessage, resultPath, chooseReference, chooseOutput, startClone, clear }
}
