// The background music of the studio: a system track of the server's list or
// a local audio file chosen with the system dialog, one audition player for
// the chosen music, and the music settings the export reads.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc } from '@/bridge'
import { dialog } from '@/bridge/facilities'
import { durationText, type BgmTrack } from './bgm'
import { auditionVolume } from './voiceChoices'

export const LOCAL_MUSIC_EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'flac']
export const NOT_AUDIO = '请选择音频文件'
export const NO_LOCAL_PATH = '浏览器文件输入无法用于本地烧录，请使用系统文件选择器选择音乐'
export const UNREADABLE_PREVIEW = '无法读取本地音乐预览'

export interface StudioMusic {
  addBgm: boolean
  source: 'system' | 'local'
  /** The chosen system track's id. */
  selected: string
  bgmVolume: number
  originalVolume: number
  /** The chosen local file: its name, playable address, the path the export burns in and its length. */
  localName: string
  localUrl: string
  localFile: string
  localDuration: string
}

export const defaultStudioMusic = (): StudioMusic => ({
  addBgm: false, source: 'system', selected: '', bgmVolume: 30, originalVolume: 100, localName: '', localUrl: '', localFile: '', localDuration: '',
})

/** A file offered as local music: a dialog's path, or a file of the page (a drop), which has no path to burn from. */
export type LocalMusicInput = string | { name?: string; type?: string; path?: string }

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? ''

/** What a local file becomes as the chosen music, or why it cannot be. */
export function localMusicChoice(input: LocalMusicInput, toUrl: (path: string) => string = convertFileSrc): { music: Pick<StudioMusic, 'localName' | 'localUrl' | 'localFile' | 'localDuration'> } | { message: string } {
  const file = typeof input === 'string' ? { name: fileName(input), path: input } : input
  const name = String(file.name ?? '')
  const extension = name.includes('.') ? name.split('.').pop()!.toLowerCase() : ''
  if (!String(file.type ?? '').startsWith('audio/') && !LOCAL_MUSIC_EXTENSIONS.includes(extension)) return { message: NOT_AUDIO }
  const path = String(file.path ?? '').trim()
  if (!path) return { message: NO_LOCAL_PATH }
  return { music: { localName: name || '本地音乐', localUrl: toUrl(path), localFile: path, localDuration: '00:00' } }
}

export function useStudioMusic(tracks: Ref<BgmTrack[]>) {
  const music = ref<StudioMusic>(defaultStudioMusic())
  const audition = new Audio()
  audition.preload = 'metadata'
  const auditioning = ref(false)
  const progress = ref(0)
  let loading = ''

  const stop = () => {
    audition.pause()
    auditioning.value = false
  }
  audition.addEventListener('ended', () => {
    audition.currentTime = 0
    auditioning.value = false
  })
  audition.addEventListener('timeupdate', () => {
    progress.value = audition.duration > 0 ? (audition.currentTime / audition.duration) * 100 : 0
  })
  audition.addEventListener('loadedmetadata', () => {
    if (music.value.source === 'local' && audition.src === music.value.localUrl && audition.duration > 0) music.value.localDuration = durationText(audition.duration)
  })
  audition.addEventListener('error', () => {
    // Only the local file's own preview is reported; the export still burns it from its path.
    if (loading && loading === music.value.localUrl && music.value.source === 'local') ElMessage.warning(UNREADABLE_PREVIEW)
    loading = ''
    auditioning.value = false
  })
  watch(() => music.value.bgmVolume, (volume) => {
    music.value.bgmVolume = Math.min(100, Math.max(0, volume))
    audition.volume = auditionVolume(music.value.bgmVolume)
  }, { immediate: true })
  watch(() => music.value.originalVolume, (volume) => (music.value.originalVolume = Math.min(200, Math.max(0, volume))))

  function load(url: string) {
    stop()
    progress.value = 0
    loading = url
    if (url) audition.src = url
    else audition.removeAttribute('src')
  }

  function toggleAudition() {
    if (!audition.src) return
    if (auditioning.value) {
      stop()
      return
    }
    audition.play().then(() => (auditioning.value = true), () => ElMessage.error('无法播放背景音乐'))
  }

  /** A system track from the drop-down: it becomes the music and starts playing; an empty choice forgets it. */
  function chooseTrack(id: string) {
    music.value.selected = id
    const track = tracks.value.find((item) => item.id === id)
    load(track?.playUrl ?? '')
    if (track) toggleAudition()
  }

  function switchSource(source: 'system' | 'local') {
    stop()
    music.value.source = source
    if (source === 'system') {
      const track = tracks.value.find((item) => item.id === music.value.selected) ?? tracks.value[0]
      music.value.selected = track?.id ?? ''
      load(track?.playUrl ?? '')
    } else {
      music.value.selected = ''
      load(music.value.localUrl)
    }
  }

  /** A local file as the music: checked, then auditioned from its path; false with a warning when it cannot be used. */
  function useLocalFile(input: LocalMusicInput): boolean {
    const choice = localMusicChoice(input)
    if ('message' in choice) {
      ElMessage.warning(choice.message)
      return false
    }
    Object.assign(music.value, choice.music, { source: 'local', selected: '' })
    load(choice.music.localUrl)
    return true
  }

  async function pickLocalFile(): Promise<boolean> {
    const picked = await dialog.open({ multiple: false, filters: [{ name: '音频文件', extensions: LOCAL_MUSIC_EXTENSIONS }] }).catch(() => null)
    const path = Array.isArray(picked) ? picked[0] : picked
    return path ? useLocalFile(path) : false
  }

  /** Files dropped on the music card come without a path the export could burn from. */
  function dropFiles(files: FileList | null | undefined) {
    const file = files?.[0]
    if (file) useLocalFile({ name: file.name, type: file.type })
  }

  function seek(percent: number) {
    if (audition.duration > 0) audition.currentTime = (Math.min(100, Math.max(0, percent)) / 100) * audition.duration
  }

  onBeforeUnmount(stop)

  return { music, auditioning, progress, toggleAudition, chooseTrack, switchSource, useLocalFile, pickLocalFile, dropFiles, seek }
}
