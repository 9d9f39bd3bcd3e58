// A window listener that follows its component: on while the component is
// shown, off while the shell keeps it aside (kept-alive views are only
// deactivated when the user opens another view) and after it unmounts, so a
// key press on one view never acts on a view the user has left.
import { onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'

export function useWindowListener<K extends keyof WindowEventMap>(
  type: K,
  handler: (event: WindowEventMap[K]) => void,
  options?: boolean | AddEventListenerOptions,
) {
  let listening = false
  const start = () => {
    if (listening) return
    window.addEventListener(type, handler, options)
    listening = true
  }
  const stop = () => {
    if (!listening) return
    window.removeEventListener(type, handler, options)
    listening = false
  }
  onMounted(start)
  onActivated(start)
  onDeactivated(stop)
  onBeforeUnmount(stop)
}
