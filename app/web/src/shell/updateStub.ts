// Stand-in for the update client until the real one lands: reports no update.
export interface UpdateCheckResult {
  available: boolean
  version?: string
  [key: string]: unknown
}

export async function checkAppUpdate(): Promise<UpdateCheckResult> {
  return { available: false }
}

export function filterSkippedUpdates<T extends UpdateCheckResult>(result: T, _skipped: string[]): T {
  return result
}
