// The clean-up steps of the cutting view and the options the oral-pipeline
// commands take, with their stored copy in the page's local storage.

export type StepId = 'breath' | 'traditional' | 'corrections' | 'fillers' | 'repeats' | 'neighborRepeats' | 'semantic'

// The steps are numbered in the order they run, one number each.
export const PIPELINE_STEPS: { id: StepId; number: string; name: string }[] = [
  { id: 'breath', number: '01', name: '去气口' },
  { id: 'traditional', number: '02', name: '繁转简' },
  { id: 'corrections', number: '03', name: '错词修正' },
  { id: 'fillers', number: '04', name: '去语气词' },
  { id: 'repeats', number: '05', name: '口误重复' },
  { id: 'neighborRepeats', number: '06', name: '邻句复述' },
  { id: 'semantic', number: '07', name: '语义精剪' },
]

export const ALL_STEP_IDS: StepId[] = PIPELINE_STEPS.map((step) => step.id)

export const stepName = (id: string) => PIPELINE_STEPS.find((step) => step.id === id)?.name ?? id

export interface OralPipelineOptions {
  removeBreath: boolean
  silenceThresholdDb: number
  silenceDetectSeconds: number
  minSilenceSeconds: number
  keepPauseSeconds: number
  traditionalToSimplified: boolean
  fixCommonErrors: boolean
  removeFillers: boolean
  detectRepeats: boolean
  detectNeighborRepeats: boolean
  generateAlignedSrt: boolean
  keepBufferSeconds: number
}

export const DEFAULT_PIPELINE_OPTIONS: Readonly<OralPipelineOptions> = Object.freeze({
  removeBreath: true,
  silenceThresholdDb: -35,
  silenceDetectSeconds: 0.3,
  minSilenceSeconds: 0.8,
  keepPauseSeconds: 0.15,
  traditionalToSimplified: true,
  fixCommonErrors: true,
  removeFillers: true,
  detectRepeats: true,
  detectNeighborRepeats: true,
  generateAlignedSrt: true,
  keepBufferSeconds: 0.08,
})

export const OPTIONS_STORAGE_KEY = 'vorlane_oral_pipeline_options'

/**
 * The stored options over the defaults. A value of another type than its
 * default is left out, so one bad entry cannot make every command refuse
 * the options.
 */
export function readStoredOptions(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): OralPipelineOptions {
  const options: OralPipelineOptions = { ...DEFAULT_PIPELINE_OPTIONS }
  try {
    const stored = JSON.parse(storage?.getItem(OPTIONS_STORAGE_KEY) ?? 'null')
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return options
    for (const key of Object.keys(options) as (keyof OralPipelineOptions)[]) {
      const value = stored[key]
      if (typeof value === typeof options[key] && (typeof value !== 'number' || Number.isFinite(value))) {
        ;(options as unknown as Record<string, unknown>)[key] = value
      }
    }
  } catch {
    // Unreadable: the defaults.
  }
  return options
}

export function storeOptions(options: OralPipelineOptions, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(OPTIONS_STORAGE_KEY, JSON.stringify(options))
  } catch {
    // Storage full or refused: the options still hold for this page.
  }
}
