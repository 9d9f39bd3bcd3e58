// Pictures the user picked outside the media folders: the shell serves only
// its media scope, so the page shows them from their bytes instead.
import { invoke } from '@/bridge'

const PICTURE_TYPES: Record<string, string> = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', bmp: 'image/bmp', gif: 'image/gif',
}

/** The picture type the file's first bytes show (its name may claim another), or '' when they are no picture the page shows. */
export function pictureTypeOf(base64: string): string {
  let head = ''
  try {
    head = atob(base64.slice(0, 24))
  } catch {
    return ''
  }
  const starts = (...bytes: number[]) => bytes.every((byte, index) => head.charCodeAt(index) === byte)
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png'
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg'
  if (head.startsWith('GIF87a') || head.startsWith('GIF89a')) return 'image/gif'
  if (head.startsWith('RIFF') && head.slice(8, 12) === 'WEBP') return 'image/webp'
  if (head.startsWith('BM') && head.length >= 14) return 'image/bmp'
  return ''
}

/** A picked picture: its data URL, or why there is none ("unreadable", or "not-picture" for a file that only carries a picture's name). */
export interface LocalPicture {
  src: string
  problem?: 'unreadable' | 'not-picture'
}

export async function readLocalPicture(path: string): Promise<LocalPicture> {
  const extension = path.split('.').pop()?.toLowerCase() ?? ''
  if (!PICTURE_TYPES[extension]) return { src: '', problem: 'not-picture' }
  let base64 = ''
  try {
    base64 = await invoke<string>('read_file_as_base64', { filePath: path })
  } catch {
    return { src: '', problem: 'unreadable' }
  }
  if (typeof base64 !== 'string' || !base64) return { src: '', problem: 'not-picture' }
  const type = pictureTypeOf(base64)
  return type ? { src: `data:${type};base64,${base64}` } : { src: '', problem: 'not-picture' }
}

/** A data URL of the picture file, or "" when it cannot be read or is no picture. */
export async function localPictureDataUrl(path: string): Promise<string> {
  return (await readLocalPicture(path)).src
}
