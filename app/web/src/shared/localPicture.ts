// Pictures the user picked outside the media folders: the shell serves only
// its media scope, so the page shows them from their bytes instead.
import { invoke } from '@/bridge'

const PICTURE_TYPES: Record<string, string> = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', bmp: 'image/bmp', gif: 'image/gif',
}

/** A data URL of the picture file, or "" when it cannot be read. */
export async function localPictureDataUrl(path: string): Promise<string> {
  const extension = path.split('.').pop()?.toLowerCase() ?? ''
  const type = PICTURE_TYPES[extension]
  if (!type) return ''
  try {
    const base64 = await invoke<string>('read_file_as_base64', { filePath: path })
    return typeof base64 === 'string' && base64 ? `data:${type};base64,${base64}` : ''
  } catch {
    return ''
  }
}
