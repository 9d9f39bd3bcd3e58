// Milliseconds per cover of the template renderer: a 1080 × 1920 template with
// twelve objects (styled texts, two image slots and a cut-out person) filled
// through applyTemplateContent in Debian's Chromium, headless.
//
//   node app/web/browser-tests/run.mjs --bench bench/cover_render_bench.ts [--param runs=10]
import { applyTemplateContent, type DesignSnapshot, type TemplateContent } from '@/cover'

const WIDTH = 1080
const HEIGHT = 1920

function picture(width: number, height: number, draw: (ctx: CanvasRenderingContext2D) => void): string {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  draw(canvas.getContext('2d')!)
  return canvas.toDataURL('image/png')
}

/** A video frame with detail everywhere, like a real one (flat colours compress and blur unrealistically fast). */
function frame(): string {
  return picture(WIDTH, HEIGHT, (ctx) => {
    const gradient = ctx.createLinearGradient(0, 0, WIDTH, HEIGHT)
    gradient.addColorStop(0, '#1e3a8a')
    gradient.addColorStop(1, '#f97316')
    ctx.fillStyle = gradient
    ctx.fillRect(0, 0, WIDTH, HEIGHT)
    let seed = 7
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647)
    for (let index = 0; index < 400; index++) {
      ctx.fillStyle = `hsl(${Math.floor(random() * 360)}, 70%, 55%)`
      ctx.fillRect(random() * WIDTH, random() * HEIGHT, 20 + random() * 160, 20 + random() * 160)
    }
  })
}

function person(): string {
  return picture(640, 1280, (ctx) => {
    ctx.fillStyle = '#f1c27d'
    ctx.beginPath()
    ctx.ellipse(320, 230, 150, 190, 0, 0, Math.PI * 2)
    ctx.fill()
    ctx.fillStyle = '#2563eb'
    ctx.beginPath()
    ctx.moveTo(60, 1280)
    ctx.quadraticCurveTo(80, 480, 320, 430)
    ctx.quadraticCurveTo(560, 480, 580, 1280)
    ctx.closePath()
    ctx.fill()
  })
}

function product(): string {
  return picture(600, 600, (ctx) => {
    ctx.fillStyle = '#ffffff'
    ctx.fillRect(0, 0, 600, 600)
    ctx.fillStyle = '#10b981'
    ctx.fillRect(120, 80, 360, 440)
  })
}

const text = (slotId: string, left: number, top: number, width: number, fontSize: number, value: string, style: Record<string, unknown>) => ({
  type: 'Textbox',
  originX: 'left',
  originY: 'top',
  left,
  top,
  width,
  fontSize,
  text: value,
  rawText: value,
  fill: '#ffffff',
  fontWeight: 800,
  fontFamily: 'Microsoft YaHei, PingFang SC, sans-serif',
  splitByGrapheme: true,
  textAlign: 'center',
  slotId,
  id: `bench-${slotId || value}`,
  name: slotId || 'Text',
  designType: 'text',
  ...style,
})

const slotRect = (slotId: string, left: number, top: number, width: number, height: number, binding: Record<string, unknown>) => ({
  type: 'Rect',
  originX: 'left',
  originY: 'top',
  left,
  top,
  width,
  height,
  fill: 'rgba(255,255,255,0.1)',
  strokeWidth: 0,
  slotId,
  id: `bench-${slotId}`,
  name: slotId,
  designType: 'rect',
  ...binding,
})

function template(): DesignSnapshot {
  const objects = [
    slotRect('videoFrameBlur', 0, 0, WIDTH, HEIGHT, { sourceSlot: 'videoFrame', processingPreset: 'darkBlur', slotFit: 'cover', slotAnchor: 'center', slotEffects: { blur: 18, brightness: 0.72, scale: 1.12 } }),
    { type: 'Rect', originX: 'left', originY: 'top', left: 60, top: 1500, width: 960, height: 300, rx: 24, ry: 24, fill: { type: 'linear', gradientUnits: 'pixels', coords: { x1: 0, y1: 0, x2: 960, y2: 300 }, colorStops: [{ offset: 0, color: '#1677ff' }, { offset: 1, color: '#22d3ee' }] }, strokeWidth: 0, id: 'bench-panel', name: 'Rectangle', designType: 'rect' },
    { type: 'Circle', originX: 'left', originY: 'top', left: 860, top: 90, radius: 80, fill: '#ffe84a', strokeWidth: 0, id: 'bench-circle', name: 'Circle', designType: 'circle' },
    { type: 'Path', originX: 'left', originY: 'top', left: 700, top: 1380, path: 'M 0 24 L 188 24 L 188 0 L 260 50 L 188 100 L 188 76 L 0 76 Z', fill: '#1677ff', strokeWidth: 0, id: 'bench-arrow', name: 'Arrow', designType: 'path' },
    { type: 'Path', originX: 'left', originY: 'top', left: 80, top: 1380, path: 'M 72 0 L 92 48 L 144 52 L 104 86 L 116 138 L 72 110 L 28 138 L 40 86 L 0 52 L 52 48 Z', fill: '#ffde14', strokeWidth: 0, id: 'bench-star', name: 'Shape', designType: 'path' },
    slotRect('productImage', 620, 700, 380, 380, { sourceSlot: 'productImage', processingPreset: 'none', slotFit: 'contain', slotAnchor: 'center', slotEffects: { strokeWidth: 6, strokeColor: '#ffffff', shadowBlur: 12 } }),
    slotRect('personCutout', 80, 520, 560, 1100, { sourceSlot: 'personCutout', processingPreset: 'whiteStrokeShadow', slotFit: 'contain', slotAnchor: 'bottom-center', slotEffects: { strokeWidth: 8, strokeColor: '#ffffff', shadowBlur: 18, shadowColor: 'rgba(0,0,0,0.35)' } }),
    text('title', 60, 120, 960, 120, '主标题\n文字', { stroke: '#111111', strokeWidth: 6, textBackgroundId: 'blue-pill', shadow: { color: 'rgba(0,0,0,0.4)', blur: 8, offsetX: 0, offsetY: 4 } }),
    text('subtitle', 90, 1540, 900, 72, '副标题文字', { fill: '#111827', textHighlightId: 'lime-bar' }),
    text('badge', 60, 40, 300, 56, '标签', { fill: '#111827', textBackgroundId: 'mint-block' }),
    text('author', 90, 1700, 600, 48, '作者', { textHighlightId: 'single-underline', textHighlightColor: '#ffffff' }),
    text('', 600, 1120, 420, 64, '限时福利', { textBackgroundId: 'yellow-slash', fill: '#dc2626' }),
  ]
  return { version: 'vorlane-design-editor-v1', width: WIDTH, height: HEIGHT, json: { objects, background: '#000000' }, preview: '', slots: [] }
}

export async function run(parameters: URLSearchParams): Promise<string> {
  const runs = Math.max(1, Number(parameters.get('runs')) || 10)
  const snapshot = template()
  const content: TemplateContent = {
    title: '三个技巧让你的视频播放量翻倍',
    subtitle: '新手也能学会',
    badge: '干货',
    author: 'vorlane',
    videoFrame: frame(),
    personCutout: person(),
    productImage: product(),
  }
  const objectCount = (snapshot.json as { objects: unknown[] }).objects.length
  // The first cover also pays for the fonts and the code paths warming up.
  const firstStarted = performance.now()
  const first = await applyTemplateContent(snapshot, content)
  const firstMs = performance.now() - firstStarted
  const times: number[] = []
  for (let index = 0; index < runs; index++) {
    const started = performance.now()
    await applyTemplateContent(snapshot, content)
    times.push(performance.now() - started)
  }
  times.sort((a, b) => a - b)
  const mean = times.reduce((sum, value) => sum + value, 0) / times.length
  const median = times[Math.floor(times.length / 2)]
  return [
    `cover render: ${WIDTH} x ${HEIGHT}, ${objectCount} objects, replaced ${first.replacedSlots.join(', ')}`,
    `first cover: ${firstMs.toFixed(0)} ms`,
    `${runs} covers: median ${median.toFixed(0)} ms, mean ${mean.toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms per cover`,
  ].join('\n')
}
