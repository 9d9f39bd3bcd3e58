// The page's side of a 10 s 1080p one-sentence export, in Debian's Chromium,
// headless (software WebGL): the PIXI overlay loop of a moving neon text
// (frames per second and megabytes per second of RGBA read back, which go to
// the back end as raw bytes) and the rasterisation of one studio text layer
// (the module worker, 12 frames a second).
//
//   node app/web/browser-tests/run.mjs --bench bench/one_sentence_page_export_bench.ts [--param frames=60]
import { buildStudioTextEffect } from '@/components/studioText'
import { createFrameRenderer, overlayRect, pixiLayers } from '@/one-sentence/export/pixiOverlayExport'
import { prepareStudioRasterCache, pruneStudioRasterCache } from '@/one-sentence/export/studioRasterCache'

const canvas = { width: 1920, height: 1080 }

export async function run(parameters: URLSearchParams): Promise<string> {
  const frames = Math.max(1, Number(parameters.get('frames') ?? 60))
  const composition = {
    canvas,
    duration: 10,
    timelineLayers: [
      { id: 'neon', type: 'text', content: '一句话视频 PIXI', start: 0, end: 10, textRenderMode: 'pixi', rect: { x: 360, y: 700, width: 1200, height: 240 }, style: { fontSize: 110, textEffectPreset: 'neon_scan' } },
      { id: 'pop', type: 'text', content: '第二层文字', start: 2, end: 8, textRenderMode: 'pixi', rect: { x: 500, y: 120, width: 900, height: 160 }, style: { fontSize: 80, textEffectPreset: 'pop' } },
    ] as never,
  }
  const rect = overlayRect(pixiLayers(composition), canvas)
  const renderer = await createFrameRenderer(composition, rect)
  await renderer.render(0)
  let bytes = 0
  const started = performance.now()
  for (let index = 0; index < frames; index++) {
    const frame = (await renderer.render(index / 12))!
    bytes += frame.length
  }
  const overlayMs = performance.now() - started
  renderer.destroy()

  const layer = { id: 'studio', type: 'text', content: 'STUDIO 花字', start: 0, end: 10, rect: { x: 300, y: 400, width: 1300, height: 260, unit: 'px' }, style: { zIndex: 1 } }
  const effect = buildStudioTextEffect(
    {
      id: 'bench-neon',
      text: 'STUDIO 花字',
      frameKind: 'periodic',
      period: 2,
      style: { fontFamily: 'Bangers', fontSize: 150, fill: '#FFFFFF', strokeColor: '#2F6BFF', strokeWidth: 7, glowColor: '#4DEBFF', glowRadius: 24, glowIntensity: 0.85 },
      params: { scan: { color: '#8CFFFB', width: 0.22, speed: 1.6, opacity: 0.72 } },
    },
    layer,
    { canvas },
  )
  const studio = { canvas, duration: 10, timelineLayers: [{ ...layer, textLayerKind: 'studio', studioTextLayer: {}, studioTextEffect: effect }] as never }
  pruneStudioRasterCache({ force: true, maxAgeMs: 0, maxCompositionEntries: 0 })
  const rasterStarted = performance.now()
  const raster = await prepareStudioRasterCache(studio, { fps: 12, consumer: 'export' })
  const rasterMs = performance.now() - rasterStarted
  const asset = raster!.assets[0]
  const againStarted = performance.now()
  await prepareStudioRasterCache(studio, { fps: 12, consumer: 'export' })
  const againMs = performance.now() - againStarted
  const mb = (value: number) => value / (1024 * 1024)
  return [
    `overlay loop: ${frames} frames of ${rect.width} x ${rect.height}, ${(frames / (overlayMs / 1000)).toFixed(1)} frames/s, ${(mb(bytes) / (overlayMs / 1000)).toFixed(1)} MB/s RGBA read back`,
    `studio text layer: ${asset.frames.length} frames of ${asset.width} x ${asset.height} in ${rasterMs.toFixed(0)} ms (${(rasterMs / asset.frames.length).toFixed(1)} ms per frame, worker ${asset.workerRasterMs.toFixed(0)} ms); from memory again: ${againMs.toFixed(1)} ms`,
  ].join('\n')
}
