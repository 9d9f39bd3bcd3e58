// One sound at a time for a page of previews. Every start takes a new
// sequence number; events of an older player are ignored, so a slow first
// load never starts playing over the sound asked for after it.
import { computed, ref } from 'vue'

export type PlayerState = 'idle' | 'loading' | 'playing'

export interface SinglePlayerOptions {
  onError: (key: string) => void
  createAudio?: (src: string) => HTMLAudioElement
}

export function useSinglePlayer(options: SinglePlayerOptions) {
  const currentKey = ref('')
  const state = ref<PlayerState>('idle')
  const position = ref(0)
  const length = ref(0)
  let sequence = 0
  let audio: HTMLAudioElement | null = null

  function stop() {
    sequence++
    if (audio) {
      audio.pause()
      audio.removeAttribute('src')
      audio = null
    }
    currentKey.value = ''
    state.value = 'idle'
    position.value = 0
    length.value = 0
  }

  async function toggle(key: string, src: string) {
    if (currentKey.value === key && state.value !== 'idle') {
      stop()
      return
    }
    stop()
    const mine = ++sequence
    const player = options.createAudio ? options.createAudio(src) : new Audio(src)
    audio = player
    currentKey.value = key
    state.value = 'loading'
    const current = () => mine === sequence
    const fail = () => {
      if (!current()) return
      stop()
      options.onError(key)
    }
    player.addEventListener('loadedmetadata', () => {
      if (current() && Number.isFinite(player.duration)) length.value = player.duration
    })
    player.addEventListener('timeupdate', () => {
      if (current()) position.value = player.currentTime
    })
    player.addEventListener('playing', () => {
      if (current()) state.value = 'playing'
    })
    player.addEventListener('ended', () => {
      if (current()) stop()
    })
    player.addEventListener('error', fail)
    try {
      await player.play()
      if (current()) state.value = 'playing'
    } catch (error) {
      if ((error as { name?: string })?.name === 'AbortError') return
      fail()
    }
  }

  const percent = computed(() => (length.value > 0 ? Math.min(100, (position.value / length.value) * 100) : 0))

  return { currentKey, state, position, length, percent, toggle, stop, isActive: computed(() => state.value !== 'idle') }
}
