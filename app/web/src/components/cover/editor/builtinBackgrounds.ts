// The editor's six built-in backgrounds. Each is a picture drawn once in the
// page (so it never depends on a file or a server) with a fallback colour the
// stage takes while the picture loads.

export interface BuiltinBackground {
  id: string
  name: string
  fallback: string
  /** Colour stops from top to bottom and an optional pattern. */
  stops: string[]
  pattern?: 'grid' | 'light' | 'stage'
}

export const BUILTIN_BACKGROUNDS: readonly BuiltinBackground[] = [
  { id: 'deep-blue-light', name: 'Deep Blue Light', fallback: '#14233d', stops: ['#0b1a33', '#1f4b8f', '#14233d'], pattern: 'light' },
  { id: 'warm-paper', name: 'Warm Paper', fallback: '#f5e7ca', stops: ['#fbf2de', '#f5e7ca', '#e9d3a8'] },
  { id: 'clean-grid', name: 'Clean Grid', fallback: '#f8fafc', stops: ['#ffffff', '#f8fafc'], pattern: 'grid' },
  { id: 'red-impact', name: 'Red Impact', fallback: '#7f1d1d', stops: ['#b91c1c', '#7f1d1d', '#450a0a'], pattern: 'light' },
  { id: 'mint-soft', name: 'Mint Soft', fallback: '#ccfbf1', stops: ['#f0fdfa', '#ccfbf1', '#99f6e4'] },
  { id: 'dark-stage', name: 'Dark Stage', fallback: '#020617', stops: ['#1e293b', '#020617'], pattern: 'stage' },
]

const pictures = new Map<string, string>()

/** The background's picture as a PNG data URL; the fallback colour's picture when the page cannot draw. */
export function builtinBackgroundPicture(background: BuiltinBackground, width = 720, height = 960): string {
  const key = `${background.id}:${width}x${height}`
  const cached = pictures.get(key)
  if (cached) return cached
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d')
  if (!context) return ''
  const gradient = context.createLinearGradient(0, 0, 0, height)
  background.stops.forEach((stop, index) => gradient.addColorStop(background.stops.length > 1 ? index / (background.stops.length - 1) : 0, stop))
  context.fillStyle = gradient
  context.fillRect(0, 0, width, height)
  if (background.pattern === 'grid') {
    context.strokeStyle = 'rgba(148,163,184,0.35)'
    context.lineWidth = 1
    for (let x = 0; x <= width; x += 40) {
      context.beginPath()
      context.moveTo(x + 0.5, 0)
      context.lineTo(x + 0.5, height)
      context.stroke()
    }
    for (let y = 0; y <= height; y += 40) {
      context.beginPath()
      context.moveTo(0, y + 0.5)
      context.lineTo(width, y + 0.5)
      context.stroke()
    }
  } else if (background.pattern === 'light' || background.pattern === 'stage') {
    const glow = context.createRadialGradient(width / 2, height * 0.28, 0, width / 2, height * 0.28, width * 0.8)
    glow.addColorStop(0, background.pattern === 'stage' ? 'rgba(148,163,184,0.35)' : 'rgba(255,255,255,0.28)')
    glow.addColorStop(1, 'rgba(255,255,255,0)')
    context.fillStyle = glow
    context.fillRect(0, 0, width, height)
  }
  const data = canvas.toDataURL('image/png')
  pictures.set(key, data)
  return data
}
