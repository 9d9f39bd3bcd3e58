// What both watermark tools keep beside their media: the rectangles drawn on
// it and the folder the results go to (none: beside the original).
import { ref } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { errorText } from '@/shell/clientErrors'
import type { Region } from './regions'

export function useRegionSettings() {
  const regions = ref<Region[]>([])
  const outputDir = ref('')

  function removeRegion(index: number) {
    regions.value = regions.value.filter((_, i) => i !== index)
  }
  function clearRegions() {
    regions.value = []
  }
  function resetOutputDir() {
    outputDir.value = ''
  }
  async function chooseOutputDir() {
    const chosen = await dialog.open({ directory: true, multiple: false, title: '选择保存位置' }).catch(() => null)
    if (typeof chosen === 'string' && chosen) outputDir.value = chosen
  }
  /** The arguments of a removal call: the regions as plain objects, the folder when one was chosen. */
  function removalArguments(): Record<string, unknown> {
    const args: Record<string, unknown> = { regions: regions.value.map((region) => ({ ...region })) }
    if (outputDir.value) args.outputDir = outputDir.value
    return args
  }

  return { regions, outputDir, removeRegion, clearRegions, resetOutputDir, chooseOutputDir, removalArguments }
}

/** Opens the folder of a result (a file stands for the folder that holds it). */
export async function openResultFolder(path: string) {
  if (!path) return
  try {
    await invoke('open_watermark_output_path', { path })
  } catch (error) {
    ElMessage.error(errorText(error) || '打开文件夹失败')
  }
}
