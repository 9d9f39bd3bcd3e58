// Small line icons for form fields (24 × 24 view box, current colour).
import { defineComponent, h } from 'vue'

function icon(name: string, paths: string[]) {
  return defineComponent({
    name,
    setup() {
      return () =>
        h(
          'svg',
          { viewBox: '0 0 24 24', width: '1em', height: '1em', fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' },
          paths.map((d) => h('path', { d })),
        )
    },
  })
}

export const UserIcon = icon('UserIcon', ['M4 21a8 8 0 0 1 16 0', 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z'])
export const LockIcon = icon('LockIcon', ['M5 11h14v10H5z', 'M8 11V7a4 4 0 0 1 8 0v4'])
export const MessageIcon = icon('MessageIcon', ['M3 5h18v14H3z', 'm3 6 9 7 9-7'])
export const TicketIcon = icon('TicketIcon', ['M3 7h18v4a2 2 0 0 0 0 4v4H3v-4a2 2 0 0 0 0-4z', 'M13 7v12'])
