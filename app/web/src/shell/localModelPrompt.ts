import { ElMessageBox } from 'element-plus'
import { errorText } from './clientErrors'

const NOT_READY = /local tts script not found|local tts model dir not found|local tts config file not found|local tts requires a default reference audio|local model (dir|file|script) not found/i

export function isLocalModelNotReadyError(error: unknown): boolean {
  return NOT_READY.test(errorText(error))
}

export function localModelPromptLines(message: unknown): [string, string] {
  const first = String(message ?? '').trim() || '本地模型尚未就绪，无法执行该操作。'
  return [first, '请在「模型设置 → 本地模型目录」选择模型根目录，检测到全部就绪后即可使用。']
}

/** Asks the user to pick the local model folder; never rejects. */
export async function promptLocalModelNotReady(message?: unknown): Promise<void> {
  const [first, second] = localModelPromptLines(message)
  try {
    await ElMessageBox.confirm(`${first}\n${second}`, '本地模型未就绪', {
      type: 'warning',
      confirmButtonText: '去设置模型目录',
      cancelButtonText: '稍后',
      customStyle: { whiteSpace: 'pre-line' },
    })
    window.dispatchEvent(new Event('vorlane-open-model-settings'))
  } catch {
    // Cancelled or closed: nothing to do.
  }
}
