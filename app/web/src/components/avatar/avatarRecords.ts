// Avatar records of the server and the library, and the rules the add-avatar
// dialog applies to a clip before it is saved.
import { toLocalMediaSrc } from '@/shared/mediaPaths'
import { asObject, firstPositive, firstText, isLocalSource, onServer, pickerMediaAddress, resolveMediaAddress, type Json } from '@/shared/assets/assetRules'
import { assetServer, getServerJson } from '@/shared/assets/serverJson'
import { invoke } from '@/bridge'

export function normalizeSystemAvatar(record: Json): Json {
  const title = firstText(record, ['title', 'name', 'label'])
  const preview = firstText(record, ['preview', 'poster', 'thumbnail'])
  const videoUrl = firstText(record, ['videoUrl', 'playUrl', 'downloadUrl', 'src'])
  const videoPath = firstText(record, ['videoPath'])
  return {
    ...record,
    id: firstText(record, ['id']) || videoUrl || videoPath || String(Date.now()),
    title, name: firstText(record, ['name', 'title', 'label']), label: firstText(record, ['label', 'title', 'name']),
    desc: firstText(record, ['desc', 'description'], 'System avatar'),
    videoUrl,
    videoPath,
    preview, poster: firstText(record, ['poster', 'preview', 'thumbnail']), thumbnail: firstText(record, ['thumbnail', 'preview', 'poster']),
    duration: firstPositive(record, ['duration', 'durationSeconds', 'duration_seconds']) || undefined,
    isSystem: true,
  }
}

export const avatarName = (record: Json) => firstText(record, ['title', 'name', 'label'], '未命名数字人')
export const avatarDescription = (record: Json) =>
  firstText(record, ['desc', 'description'], record.isSystem ? '系统数字人' : '我的数字人')

/** The server's avatars: the two addresses in turn, then the relay command; empty when all fail. */
export async function loadSystemAvatarList(): Promise<Json[]> {
  const addresses = [...new Set([`${assetServer.apiBase()}/avatars/system`, `${assetServer.origin()}/api/avatars/system`])]
  for (const address of addresses) {
    const reply = await getServerJson(address)
    if (reply) return dataItems(reply).map(normalizeSystemAvatar)
  }
  try {
    return dataItems(asObject(await invoke<unknown>('client_api_get_json', { path: 'avatars/system' }))).map(normalizeSystemAvatar)
  } catch {
    return []
  }
}

const dataItems = (reply: Json | null): Json[] =>
  reply && Array.isArray(reply.data) ? (reply.data as unknown[]).filter((entry): entry is Json => !!asObject(entry)) : []

/** The video address of a card on the library page. */
export function libraryVideoAddress(record: Json, origin = assetServer.origin()): string {
  if (!record.isSystem) return toLocalMediaSrc(firstText(record, ['videoPath', 'videoUrl']))
  for (const key of ['avatarOssUrl', 'videoUrl']) {
    const resolved = resolveMediaAddress(record[key], origin)
    if (resolved) return resolved
  }
  // A system avatar's path names the file on the server's own disk: the
  // server hands the file out under /avatars/, as the picker plays it.
  return serverAvatarFile(firstText(record, ['videoPath']), origin) || resolveMediaAddress(record.videoPath, origin)
}

/** The server address of a system avatar file named by a path that ends in "avatars/<file>", else empty. */
function serverAvatarFile(path: string, origin: string): string {
  const file = /(?:^|[\\/])avatars[\\/]([^\\/]+)$/.exec(path)
  return file ? `${origin.replace(/\/+$/, '')}/avatars/${encodeURIComponent(file[1])}` : ''
}

/** The card image address: system images relative to the origin, own ones through the media scope. */
export function libraryImageAddress(source: string, isSystem: boolean, origin = assetServer.origin()): string {
  if (!source) return ''
  if (/^(data|blob):/i.test(source)) return source
  if (isSystem) return /^https?:\/\//i.test(source) ? source : onServer(source, origin)
  return toLocalMediaSrc(source)
}

export const durationBadge = (record: Json) => {
  const seconds = firstPositive(record, ['duration', 'durationSeconds'])
  return seconds ? `${Math.round(seconds)}s` : '10s'
}

// ---- the add-avatar dialog ----

export const MIN_AVATAR_SECONDS = 3
export const MAX_AVATAR_SECONDS = 120

export const MEDIA_ERROR_TEXTS: Record<number, string> = {
  1: '视频加载被中止', 2: '网络错误', 3: '视频解码失败，可能是编码不兼容', 4: '视频格式不支持',
}

export interface ClipFacts {
  playbackError: number | null
  codecTag: string
  duration: number | null
}

export function durationProblem(duration: number): string {
  if (duration < MIN_AVATAR_SECONDS) return '视频过短，请选择 3 秒以上的干净口播样本'
  if (duration > MAX_AVATAR_SECONDS) return '视频过长，请裁剪到 120 秒以内'
  return ''
}

/** The hint under the picker: the first that applies. */
export function clipHint(facts: ClipFacts): string {
  if (facts.playbackError !== null) return MEDIA_ERROR_TEXTS[facts.playbackError] ?? '视频播放失败，请检查文件是否损坏'
  if (['hvc1', 'hev1', 'hevc'].includes(facts.codecTag.toLowerCase())) return '当前视频是 H.265/HEVC 编码，预览可能黑屏；保存后会自动转为 H.264'
  if (facts.duration === null) return '正在读取视频信息...'
  return durationProblem(facts.duration) || '视频符合基础时长要求，请确认正脸、1080p、光线稳定、嘴部无遮挡'
}

export const isMp4File = (file: { type: string; name: string }) => file.type === 'video/mp4' || /\.mp4$/i.test(file.name)

export function clipInfoLine(size: number, duration: number | null, width: number | null, height: number | null): string {
  const mb = `${(size / 1048576).toFixed(1)}MB`
  const seconds = duration === null ? '读取中' : `${duration.toFixed(1)}秒`
  const resolution = width && height ? `${width}x${height}` : '分辨率读取中'
  return `${mb} · ${seconds} · ${resolution}`
}


// ---- the avatar picker ----

/** The clip of a picker card: own `videoPath` then `videoUrl`; system `videoUrl`, else a server avatars file. */
export function pickerVideoAddress(record: Json, origin = assetServer.origin()): string {
  if (record.isSystem === false) return pickerMediaAddress(firstText(record, ['videoPath', 'videoUrl']), origin)
  const direct = firstText(record, ['videoUrl'])
  if (direct) return pickerMediaAddress(direct, origin)
  return serverAvatarFile(firstText(record, ['videoPath']), origin)
}

/** What a choice hands to the page: the server address where there is one, and the local file where there is one. */
export function pickerSelection(record: Json, resolved: string): Json {
  return {
    ...record,
    videoUrl: firstText(record, ['ossUrl', 'avatarOssUrl', 'videoUrl']) || resolved,
    videoPath: firstText(record, ['videoPath']) || (isLocalSource(resolved) ? resolved : ''),
  }
}
