// The personal wrong-word library: the stored corrections listed, searched,
// added, edited, switched on and off and deleted (built-in ones are disabled).
import { computed, reactive, ref, shallowRef } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { invoke } from '@/bridge'
import { errorMessageOf } from '@/shared/llm'

export interface TextCorrection {
  id: string
  wrongText: string
  correctText: string
  source: string
  enabled: boolean
  hitCount: number
  createdAt?: number
  updatedAt?: number
}

export const SOURCE_LABELS: Record<string, string> = {
  builtin: '内置', manual: '手动', asr: 'ASR', llm: 'LLM', asr_llm: 'ASR+LLM', import: '导入',
}
export const sourceLabel = (source: string) => SOURCE_LABELS[source] ?? source
export const MAX_CORRECTION_LENGTH = 100

export function useTextCorrections() {
  const rows = shallowRef<TextCorrection[]>([])
  const loading = ref(false)
  const loadError = ref('')
  const query = ref('')
  const saving = ref(false)
  const form = reactive({ id: null as string | null, wrongText: '', correctText: '' })
  let loadRun = 0

  const shownRows = computed(() => {
    const needle = query.value.trim().toLowerCase()
    if (!needle) return rows.value
    return rows.value.filter((row) => row.wrongText.toLowerCase().includes(needle) || row.correctText.toLowerCase().includes(needle))
  })
  const editing = computed(() => form.id !== null)

  async function load() {
    const own = ++loadRun
    loading.value = true
    try {
      const list = await invoke<TextCorrection[]>('list_text_corrections_local')
      if (own !== loadRun) return
      rows.value = Array.isArray(list) ? list : []
      loadError.value = ''
    } catch (error) {
      if (own !== loadRun) return
      loadError.value = errorMessageOf(error)
    } finally {
      if (own === loadRun) loading.value = false
    }
  }

  function clearForm() {
    Object.assign(form, { id: null, wrongText: '', correctText: '' })
  }

  function edit(row: TextCorrection) {
    Object.assign(form, { id: row.id, wrongText: row.wrongText, correctText: row.correctText })
  }

  async function submit() {
    const wrongText = form.wrongText.trim()
    const correctText = form.correctText.trim()
    if (!wrongText || !correctText) {
      ElMessage.warning('请填写原词和正确词')
      return
    }
    const updating = form.id !== null
    saving.value = true
    try {
      await invoke('upsert_text_corrections_local', {
        corrections: [{ id: form.id, wrongText, correctText, enabled: true }],
        source: 'manual',
      })
      ElMessage.success(updating ? '词条已更新' : '词条已加入个人词库')
      clearForm()
      await load()
    } catch (error) {
      ElMessage.error(errorMessageOf(error))
    } finally {
      saving.value = false
    }
  }

  async function setEnabled(row: TextCorrection, enabled: boolean) {
    const before = row.enabled
    rows.value = rows.value.map((entry) => (entry.id === row.id ? { ...entry, enabled } : entry))
    try {
      await invoke('set_text_correction_enabled_local', { id: row.id, enabled })
    } catch (error) {
      rows.value = rows.value.map((entry) => (entry.id === row.id ? { ...entry, enabled: before } : entry))
      ElMessage.error(errorMessageOf(error))
    }
  }

  const removeVerb = (row: TextCorrection) => (row.source === 'builtin' ? '停用' : '删除')

  async function remove(row: TextCorrection) {
    const verb = removeVerb(row)
    try {
      await ElMessageBox.confirm(`确定${verb}“${row.wrongText} → ${row.correctText}”吗？`, `${verb}词条`, {
        confirmButtonText: verb, cancelButtonText: '取消', type: 'warning',
      })
    } catch {
      return
    }
    try {
      await invoke('delete_text_correction_local', { id: row.id })
      if (form.id === row.id) clearForm()
      await load()
    } catch (error) {
      ElMessage.error(errorMessageOf(error))
    }
  }

  return { rows, shownRows, loading, loadError, query, form, saving, editing, load, clearForm, edit, submit, setEnabled, remove, removeVerb }
}
