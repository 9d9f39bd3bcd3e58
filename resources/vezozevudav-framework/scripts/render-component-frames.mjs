// Captures the component layers of a one-sentence project as transparent
// PNG frame sequences, one per layer, clipped to the layer's box.
//
//   node render-component-frames.mjs <project folder> <output folder>
//
// The project folder holds component-overlay.html (the scene page of the
// component layers on a transparent canvas) and component-frame-layers.json
// ({canvasWidth, canvasHeight, fps, layers: [{assetId, layerId, x, y, width,
// height, start, end, fps, maxFrames}]}). Headless Chromium opens the page at
// the canvas size; for each layer, frame i shows time start + i / fps (at most
// maxFrames). The frames and component-frame-manifest.json go to the output
// folder; progress goes to stdout as one JSON object a line
// ({"type":"render-progress", frame, totalFrames}); diagnostics to stderr.

import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [projectArg, outputArg] = process.argv.slice(2);
if (!projectArg || !outputArg) {
  process.stderr.write('usage: render-component-frames.mjs <project folder> <output folder>\n');
  process.exit(2);
}
const project = path.resolve(projectArg);
const output = path.resolve(outputArg);

// Hard bounds on what one layer may ask for, whatever the layers file says.
const MAX_FRAMES_PER_LAYER = 2400;
const MAX_SIDE = 8192;

function finiteNumber(value, fallback) {
  const number = typeof value === 'string' ? Number(value.trim()) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : fallback;
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// A folder name from an id alone: nothing of the id can point elsewhere.
function folderName(id, index) {
  const reduced = String(id ?? '').replace(/[^A-Za-z0-9_-]/g, '-').replace(/^-+|-+$/g, '');
  return reduced || `component-layer-${index + 1}`;
}

function findChromium() {
  const fromEnv = process.env.VORLANE_CHROMIUM;
  if (fromEnv && fs.existsSync(fromEnv)) return fromEnv;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

function progress(frame, totalFrames) {
  process.stdout.write(`${JSON.stringify({ type: 'render-progress', frame, totalFrames })}\n`);
}

// The layer entry with its box inside the canvas and its frame plan.
function planLayer(layer, index, canvas, defaultFps, duration) {
  const x = Math.round(finiteNumber(layer.x, 0));
  const y = Math.round(finiteNumber(layer.y, 0));
  const width = clamp(Math.round(finiteNumber(layer.width, canvas.width)), 1, MAX_SIDE);
  const height = clamp(Math.round(finiteNumber(layer.height, canvas.height)), 1, MAX_SIDE);
  const start = Math.max(0, finiteNumber(layer.start, 0));
  const end = Math.max(start, finiteNumber(layer.end, duration));
  const fps = clamp(finiteNumber(layer.fps, defaultFps), 1, 60);
  const maxFrames = clamp(Math.floor(finiteNumber(layer.maxFrames, 240)), 1, MAX_FRAMES_PER_LAYER);
  const frameCount = clamp(Math.ceil((end - start) * fps - 1e-6), 1, maxFrames);
  const layerId = String(layer.layerId ?? layer.id ?? `component-layer-${index + 1}`);
  const assetId = typeof layer.assetId === 'string' && layer.assetId ? layer.assetId : `component_frame_${layerId}`;
  return { assetId, layerId, x, y, width, height, start, end, fps, frameCount, zIndex: finiteNumber(layer.zIndex, 0), folder: folderName(assetId, index) };
}

// Moves the page to time t and waits for a painted frame.
async function seek(page, t) {
  await page.evaluate(async (time) => {
    if (typeof window.__previewSeek === 'function') window.__previewSeek(time);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
  }, t);
}

async function main() {
  const html = path.join(project, 'component-overlay.html');
  if (!fs.existsSync(html)) throw new Error(`component-overlay.html not found: ${html}`);
  const spec = JSON.parse(fs.readFileSync(path.join(project, 'component-frame-layers.json'), 'utf8'));
  const canvas = {
    width: clamp(Math.round(finiteNumber(spec.canvasWidth, 1920)), 1, MAX_SIDE),
    height: clamp(Math.round(finiteNumber(spec.canvasHeight, 1080)), 1, MAX_SIDE),
  };
  const defaultFps = clamp(finiteNumber(spec.fps, 12), 1, 60);
  const duration = Math.max(0, finiteNumber(spec.duration, 0));
  const layers = (Array.isArray(spec.layers) ? spec.layers : []).map((layer, index) => planLayer(layer ?? {}, index, canvas, defaultFps, duration));
  const totalFrames = layers.reduce((sum, layer) => sum + layer.frameCount, 0);

  const executablePath = findChromium();
  if (!executablePath) throw new Error('Chromium was not found on PATH');
  // The overlay page gets no access to local files beyond what a file page
  // may load anyway (its own pictures).
  const args = ['--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--hide-scrollbars', '--mute-audio', '--force-color-profile=srgb'];
  // Chromium keeps its sandbox; only as root, where it cannot start one, does it run without.
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  if (asRoot) process.stderr.write('[render-component-frames] running as root: the browser runs without its sandbox\n');
  const browser = await chromium.launch({ executablePath, headless: true, args, chromiumSandbox: !asRoot });
  const assets = [];
  try {
    const page = await browser.newPage({ viewport: canvas, deviceScaleFactor: 1 });
    page.on('pageerror', (error) => process.stderr.write(`[render-component-frames] page error: ${error.message}\n`));
    await page.goto(pathToFileURL(html).href, { waitUntil: 'load', timeout: 60000 });
    await page.evaluate(() => {
      if (typeof window.__previewPause === 'function') window.__previewPause();
    });
    progress(0, totalFrames);
    let done = 0;
    for (const layer of layers) {
      const folder = path.join(output, layer.folder);
      fs.mkdirSync(folder, { recursive: true });
      // The part of the box inside the viewport is captured; a box reaching
      // past the canvas keeps its size, with the outside transparent.
      const left = clamp(layer.x, 0, canvas.width - 1);
      const top = clamp(layer.y, 0, canvas.height - 1);
      const clip = {
        x: left,
        y: top,
        width: Math.max(1, Math.min(layer.x + layer.width, canvas.width) - left),
        height: Math.max(1, Math.min(layer.y + layer.height, canvas.height) - top),
      };
      const frames = [];
      for (let i = 0; i < layer.frameCount; i += 1) {
        const time = i / layer.fps;
        await seek(page, layer.start + time);
        const file = path.join(folder, `frame_${String(i + 1).padStart(6, '0')}.png`);
        await page.screenshot({ path: file, type: 'png', clip, omitBackground: true, animations: 'allow', caret: 'hide' });
        frames.push({ index: i, time, filePath: file.split(path.sep).join('/') });
        done += 1;
        if (done === totalFrames || done % 5 === 0) progress(done, totalFrames);
      }
      const box = { x: layer.x, y: layer.y, width: layer.width, height: layer.height };
      const multi = frames.length > 1;
      assets.push({
        assetId: layer.assetId,
        layerId: layer.layerId,
        width: layer.width,
        height: layer.height,
        sourceRect: { x: 0, y: 0, width: layer.width, height: layer.height },
        cropRect: { x: clip.x - layer.x, y: clip.y - layer.y, width: clip.width, height: clip.height },
        destinationRect: { ...box, rotate: 0 },
        zIndex: layer.zIndex,
        start: layer.start,
        end: layer.end,
        fps: layer.fps,
        period: Math.max(layer.end - layer.start, 1 / layer.fps),
        frameKind: multi ? 'multi-frame' : 'static',
        frameSelectionMode: multi ? 'sequence-by-local-time' : 'static-single-frame',
        frames,
      });
    }
  } finally {
    await browser.close().catch(() => {});
  }
  const manifest = { schema: 'vorlane-component-frame-manifest-v1', canvas, assets };
  fs.writeFileSync(path.join(output, 'component-frame-manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}

main().then(
  () => process.exit(0),
  (error) => {
    process.stderr.write(`[render-component-frames] ${error?.stack ?? error}\n`);
    process.exit(1);
  },
);
