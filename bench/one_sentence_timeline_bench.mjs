// One-sentence timeline benchmark (not a test): the time of one committed
// edit on a composition of 300 subtitle lines (native text layers with their
// snapshots) and 40 media layers, with the page's own modules loaded through
// Vite: the edit committed through the editing session (an inspector patch
// that re-measures the text and rebuilds its snapshots, or a ripple move),
// the restacking and the rebuilt scene HTML of the preview refresh. Median,
// 95th percentile and worst of the runs are printed, in milliseconds.
//
//     node bench/one_sentence_timeline_bench.mjs [--runs 60]
import { createRequire } from 'node:module'
import path from 'node:path'
import { performance } from 'node:perf_hooks'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const web = path.join(here, '..', 'app', 'web')
const require = createRequire(path.join(web, 'package.json'))
const { createServer } = await import(require.resolve('vite'))

const runsArgument = process.argv.indexOf('--runs')
const RUNS = Math.max(5, Number(runsArgument > 0 ? process.argv[runsArgument + 1] : 60) || 60)

// The page's modules read the shell's facts from `window`; in Node there is no shell, so media URLs take their defaults.
globalThis.window ??= globalThis

const server = await createServer({
  root: web,
  configFile: path.join(web, 'vite.config.ts'),
  logLevel: 'error',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, watch: null },
  optimizeDeps: { noDiscovery: true, include: [] },
})

try {
  const load = (file) => server.ssrLoadModule(file)
  const { buildComposition, addSubtitleLines, addMediaLayer, restackByTrackOrder } = await load('/src/one-sentence/composition/builders.ts')
  const { createEditorSession } = await load('/src/one-sentence/editing/editorSession.ts')
  const { previewDocument } = await load('/src/one-sentence/editing/previewRefresh.ts')
  const { moveLayer } = await load('/src/one-sentence/editing/timeline.ts')
  const { hydrateTextLayerSnapshots } = await load('/src/components/nativeText/textLayerSnapshot.ts')

  // 300 subtitle lines over 10 minutes, 40 pictures and videos on the main and a picture track.
  const composition = buildComposition({ templateId: 'graphic_fullscreen_carousel', aspectRatio: '9:16', duration: 600, now: 1 })
  const lines = Array.from({ length: 300 }, (_, i) => ({ start: i * 2, end: i * 2 + 1.8, text: `第 ${i + 1} 句字幕：短视频的节奏要快，重点要突出` }))
  addSubtitleLines(composition, lines, 2)
  for (let i = 0; i < 40; i++) {
    const asset = { id: `asset_media_${i}`, type: i % 4 === 0 ? 'video' : 'image', name: `素材 ${i + 1}`, src: `/media/bench/${i}.${i % 4 === 0 ? 'mp4' : 'png'}`, role: 'illustration', duration: 6 }
    const layer = addMediaLayer(composition, asset, { mediaSize: { width: 1280, height: 720 }, now: 3 + i })
    if (i % 2) layer.trackId = 'aux_visual_track_1'
  }
  composition.timelineLayers = composition.timelineLayers.map((layer) => hydrateTextLayerSnapshots(layer, { canvas: composition.canvas, source: 'creation' }))
  restackByTrackOrder(composition)

  const session = createEditorSession()
  session.composition.value = composition
  let html = ''
  // The page's commit listener: the preview refresh.
  session.onCommit((next) => {
    html = previewDocument(next).html
  })
  const subtitles = composition.timelineLayers.filter((layer) => layer.type === 'text').map((layer) => layer.id)

  const edits = {
    'inspector patch (content, re-measure, snapshots)': (i) => session.patchLayer(subtitles[(i * 7) % subtitles.length], { content: `改过的字幕 ${i}`, style: { fontSize: 90 + (i % 5) } }),
    'ripple move of a subtitle line': (i) => {
      const id = subtitles[(i * 11) % subtitles.length]
      const layer = session.composition.value.timelineLayers.find((item) => item.id === id)
      const result = moveLayer(session.composition.value, id, { start: layer.start + 0.5, end: layer.end + 0.5 })
      if (result.ok) session.commit(result.composition, { reason: 'move' })
    },
  }

  const lengthOf = session.composition.value.timelineLayers.length
  console.log(`composition: ${lengthOf} timeline layers (${subtitles.length} subtitle lines), ${composition.duration.toFixed(0)} s`)
  for (const [name, edit] of Object.entries(edits)) {
    for (let i = 0; i < 5; i++) edit(i)
    const times = []
    for (let i = 0; i < RUNS; i++) {
      const started = performance.now()
      edit(i + 5)
      times.push(performance.now() - started)
    }
    times.sort((a, b) => a - b)
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))]
    console.log(`${name}: median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, worst ${times[times.length - 1].toFixed(1)} ms per edit (${RUNS} edits, scene HTML ${(html.length / 1024).toFixed(0)} KiB)`)
  }
} finally {
  await server.close()
}
