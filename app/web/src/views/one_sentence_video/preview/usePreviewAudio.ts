// The preview sound wired to the page: the editing session's clock and play
// state drive it, sound files are resolved through the back end and the
// resource folder, and leaving the page stops every player.
import { onBeforeUnmount, watch } from 'vue'
import { ElMessage } from 'element-plus'
import { convertFileSrc, invoke } from '@/bridge'
import { fs } from '@/bridge/facilities'
import { getUpdaterConfig } from '@/update/updateClient'
import type { EditorSession } from '@/one-sentence/editing/editorSession'
import { audioStatus, createPreviewAudio, createSoundResolver } from '@/one-sentence/editing/previewAudio'

let resourceFolder: Promise<string> | null = null
const resourceDir = () =>
  (resourceFolder ??= getUpdaterConfig().then((config) => String(config?.resource_install_dir ?? '').trim(), () => {
    resourceFolder = null
    return ''
  }))

const resolveSound = createSoundResolver({
  invoke: (command, args) => invoke(command, args),
  convertFileSrc: (path) => convertFileSrc(path),
  resourceDir,
  exists: (path) => fs.exists(path),
})

export function usePreviewAudio(options: {
  session: EditorSession
  level: () => number
  sourceLayerId: () => string
  browsingRendered: () => boolean
  host: () => HTMLElement | null
}) {
  const { session } = options
  const audio = createPreviewAudio({
    composition: () => session.composition.value,
    time: () => session.currentTime.value,
    playing: () => session.playing.value,
    level: options.level,
    sourceLayerId: options.sourceLayerId,
    browsingRendered: options.browsingRendered,
    resolve: resolveSound,
    createAudio: () => {
      const element = document.createElement('audio')
      options.host()?.appendChild(element)
      return element
    },
    report: (message) => ElMessage.error(message),
  })
  const stop = watch([() => session.currentTime.value, () => session.playing.value, () => session.composition.value, options.level, options.browsingRendered], () => audio.sync())
  onBeforeUnmount(() => {
    stop()
    audio.dispose()
  })
  return { sync: audio.sync, audition: audio.audition, status: audioStatus }
}
