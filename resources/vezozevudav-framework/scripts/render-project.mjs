// Renders a saved one-sentence project folder to an MP4.
//
//   node render-project.mjs <project folder> <output mp4> <ffmpeg>
//
// Headless Chromium opens the project's index.html at the render size in
// several pages at once; the frames are cut into runs of a few seconds, each
// page takes the next run, moves the scene to every frame time with
// window.__previewSeek(t) and streams its screenshots into an ffmpeg of its
// own, which writes the run as one segment file. The segments are then joined
// without another encode, with the sound of the project's source.mp4.
//
// The source video is not drawn by the browser: seeking a video element to
// every frame decodes it again from its last key frame each time, which is
// what made long renders crawl and stall. When the page has the source video
// (id "sourceVideo", filling the viewport, contained, on black) the pages are
// captured with a transparent background and the run's ffmpeg lays the
// frames over the source decoded in order, fitted the same way.
//
// A run's encoder gets only the frames that differ from the one before, each
// with its time (a Matroska stream of the screenshots): most frames of a
// scene are still, and a frame the encoder is not sent is neither encoded by
// the browser nor decoded again by ffmpeg. The scene is blended into the
// source in the source's own Y'CbCr, with its matrix, so the video's pixels
// and colour tags come through as a plain re-encode leaves them.
//
// When the back end left the page's own overlay in the project
// (render-overlay.mov, lossless run-length pictures with transparency, and
// render-overlay.json, their size and place on the canvas), each run's
// ffmpeg draws it over the scene in the same encode, from the run's start on.
//
// When the back end says that its next step encodes the video again
// (VORLANE_RENDER_REENCODED_AFTER=1), the runs are encoded for that step
// alone: as quickly as the encoder goes, at a quality above the one asked
// for, since the video the user keeps is the next step's encode.
//
// Finished segments stay in <project>/render-segments until the render is
// done, so a render that stopped (a stall, a kill) goes on from the first
// unfinished run when it is started again on the same folder.
//
// Progress goes to stdout as one JSON object a line ({"type":
// "render-progress", frame, totalFrames, rendered, reused, nextFrame}, frame
// counting the captured frames and nextFrame the first frame not captured
// yet, from 1). A frame that does not finish within the frame limit (after
// one fresh page) ends the render with {"type":"render-stall", frame, time,
// reason} on stdout and exit code 3. Diagnostics go to stderr. The exit code
// is 0 only when the MP4 was written.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [projectArg, outputArg, ffmpegArg] = process.argv.slice(2);
if (!projectArg || !outputArg || !ffmpegArg) {
  process.stderr.write('usage: render-project.mjs <project folder> <output mp4> <ffmpeg>\n');
  process.exit(2);
}
const project = path.resolve(projectArg);
const output = path.resolve(outputArg);
const segmentsDir = path.join(project, 'render-segments');
// Bumped whenever segments of an older script could differ from this one's.
const SEGMENT_FORMAT = 4;

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function finiteNumber(value) {
  const number = typeof value === 'string' ? Number(value.trim()) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : null;
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

function positiveSetting(name, fallback, low, high) {
  const value = finiteNumber(process.env[name] ?? '');
  return value === null || value <= 0 ? fallback : clamp(value, low, high);
}

// Pages capturing at once (VORLANE_RENDER_PAGES): half the processors, at most
// four, by default; each page has its own encoder.
const PAGES = Math.round(positiveSetting('VORLANE_RENDER_PAGES', clamp(Math.floor(os.availableParallelism() / 2), 1, 4), 1, 16));
// How long one frame may take (VORLANE_RENDER_FRAME_SECONDS) before its page
// is replaced, and then before the render counts as stalled. Well below the
// back end's no-output watchdog, so that the stalled frame is the one named.
const FRAME_LIMIT_MS = positiveSetting('VORLANE_RENDER_FRAME_SECONDS', 30, 0.5, 600) * 1000;
// Opening a page loads the whole scene: it gets its own, longer limit.
const OPEN_LIMIT_MS = Math.max(FRAME_LIMIT_MS, 90000);
const RUN_SECONDS = 3;
// A run may reach on to the source's next key frame, up to this long, when
// the pages still get enough runs between them.
const LONGEST_RUN_SECONDS = 10;
// How many frames a still picture is held before it is sent again.
const HOLD_FRAMES = 15;

// Chromium keeps its sandbox; only as root, where it cannot start one, does
// it run without (and says so).
function keepsSandbox() {
  if (typeof process.getuid === 'function' && process.getuid() === 0) {
    process.stderr.write('[render-project] running as root: the browser runs without its sandbox\n');
    return false;
  }
  return true;
}

// The render configuration's size and rate win; the composition's canvas and
// 30 fps stand in for what it lacks. Sizes are even for yuv420p.
function renderSettings() {
  const config = readJson(path.join(project, 'render-config.json')) ?? {};
  const composition = readJson(path.join(project, 'composition.json')) ?? {};
  const canvas = composition.canvas ?? {};
  const even = (value) => Math.max(16, Math.round(value / 2) * 2);
  const width = even(clamp(finiteNumber(config.width) ?? finiteNumber(canvas.width) ?? 1920, 16, 7680));
  const height = even(clamp(finiteNumber(config.height) ?? finiteNumber(canvas.height) ?? 1080, 16, 4320));
  const fps = clamp(finiteNumber(config.frameRate) ?? 30, 1, 240);
  const duration = Math.max(0.1, finiteNumber(composition.duration) ?? finiteNumber(config.duration) ?? 5);
  const crf = clamp(Math.round(finiteNumber(config.crf) ?? 20), 0, 51);
  const presets = new Set(['ultrafast', 'superfast', 'veryfast', 'faster', 'fast', 'medium', 'slow', 'slower', 'veryslow']);
  const preset = presets.has(config.ffmpegPreset) ? config.ffmpegPreset : 'veryfast';
  // A video that is encoded again next only has to carry the picture there:
  // the quickest preset, at a quality no lower than the one asked for.
  if (process.env.VORLANE_RENDER_REENCODED_AFTER === '1') return { width, height, fps, duration, crf: Math.min(crf, 16), preset: 'ultrafast' };
  return { width, height, fps, duration, crf, preset };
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

function emit(type, record) {
  process.stdout.write(`${JSON.stringify({ type, ...record })}\n`);
}

// Runs ffmpeg to its end; its last 8 KiB of stderr come back with the code.
function runFfmpeg(args, stdin = 'ignore') {
  const child = spawn(ffmpegArg, ['-hide_banner', '-nostats', '-loglevel', 'error', '-y', ...args], { stdio: [stdin, 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk.toString()).slice(-8192);
  });
  const done = new Promise((resolve) => {
    child.on('error', (error) => resolve({ code: -1, stderr: String(error) }));
    child.on('close', (code) => resolve({ code, stderr }));
  });
  if (child.stdin) child.stdin.on('error', () => {});
  return { child, done };
}

// The source video's length as ffmpeg reads it (what the page's video
// element reports too), its Y'CbCr matrix and its sound's codec; duration
// null when it cannot be read, matrix null when the video is untagged or
// the matrix is ffmpeg's own default (what an untagged video is read with).
async function sourceFacts(source) {
  const probe = spawn(ffmpegArg, ['-hide_banner', '-i', source], { stdio: ['ignore', 'ignore', 'pipe'] });
  let text = '';
  probe.stderr.on('data', (chunk) => {
    if (text.length < 65536) text += chunk.toString();
  });
  await new Promise((resolve) => {
    probe.on('error', resolve);
    probe.on('close', resolve);
  });
  const match = /Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?)/.exec(text);
  const duration = match ? Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]) : null;
  const audio = /Stream #[^\n]*Audio: (\w+)/.exec(text);
  return { duration, matrix: videoMatrix(text), audio: audio ? audio[1] : null };
}

// The swscale matrix of the first video stream of ffmpeg's description
// ("yuv420p(tv, bt709, progressive)", "yuv420p(tv, bt709/bt709/bt709)").
function videoMatrix(description) {
  const stream = /Stream #[^\n]*Video: [^\n]*?, \w+\(([^)]*)\)/.exec(description);
  if (!stream) return null;
  const matrices = { bt709: 'bt709', bt2020nc: 'bt2020', bt2020c: 'bt2020', fcc: 'fcc', smpte240m: 'smpte240m' };
  for (const token of stream[1].split(',').map((part) => part.trim().split('/')[0])) if (matrices[token]) return matrices[token];
  return null;
}

// The page frames at which the source has a key frame, in order; none when they cannot be read. A run's encoder seeks
// the source to the run's start and decodes from the key frame before it: a
// run that starts on a key frame decodes no frame it does not use. Only the
// packets are read, not decoded.
async function sourceKeyFrames(source, fps) {
  const probe = spawn(ffmpegArg, ['-hide_banner', '-nostats', '-loglevel', 'error', '-i', source, '-map', '0:v:0', '-c', 'copy', '-f', 'framecrc', '-'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let rest = '';
  let timeBase = null;
  let origin = null;
  const keys = [];
  const line = (text) => {
    const base = /^#tb 0: (\d+)\/(\d+)/.exec(text);
    if (base) timeBase = Number(base[1]) / Number(base[2]);
    if (text.startsWith('#')) return;
    const fields = text.split(',').map((field) => field.trim());
    const pts = Number(fields[2]);
    if (fields.length < 6 || !Number.isFinite(pts)) return;
    origin = origin === null ? pts : Math.min(origin, pts);
    // framecrc writes a packet's flags only when they are not the key flag alone.
    const flags = fields.find((field) => field.startsWith('F='));
    if (!flags || (Number(flags.slice(2)) & 1)) keys.push(pts);
  };
  probe.stdout.on('data', (chunk) => {
    const lines = (rest + chunk.toString()).split('\n');
    rest = lines.pop();
    lines.forEach(line);
  });
  const ended = await new Promise((resolve) => {
    probe.on('error', () => resolve(false));
    probe.on('close', (code) => resolve(code === 0));
  });
  if (!ended || !timeBase || origin === null) return [];
  // The first frame at or after the key frame's time: a seek to it lands on that key frame.
  return [...new Set(keys.map((pts) => Math.ceil((pts - origin) * timeBase * fps - 1e-6)))].filter((frame) => frame > 0).sort((a, b) => a - b);
}

// The runs of the render: about RUN_SECONDS each, ending on the source's key
// frames where there are some, so that the next run decodes from its own
// start. Key frames further apart than a run stretch it to the next one,
// while every page still gets a run of its own.
function planRuns(totalFrames, fps, keys) {
  const runLength = Math.max(1, Math.round(fps * RUN_SECONDS));
  const longest = Math.max(runLength, Math.min(Math.round(fps * LONGEST_RUN_SECONDS), Math.floor(totalFrames / PAGES)));
  const runs = [];
  let next = 0;
  for (let start = 0; start < totalFrames;) {
    while (next < keys.length && keys[next] < start + runLength) next += 1;
    const end = next < keys.length && keys[next] - start <= longest ? keys[next] : start + runLength;
    runs.push({ index: runs.length, start, end: Math.min(totalFrames, end) });
    start = end;
  }
  return runs;
}

// The render's frames go to ffmpeg as a Matroska stream of pictures with
// their times (microseconds, rounded down so that a frame never starts after
// the video frame it belongs to): ffmpeg holds a picture until the next one.
function ebmlSize(size) {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64BE(BigInt(size));
  bytes[0] = 0x01;
  return bytes;
}

function ebml(id, ...parts) {
  const body = Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part) : part)));
  return Buffer.concat([Buffer.from(id), ebmlSize(body.length), body]);
}

function ebmlUint(id, value) {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64BE(BigInt(value));
  return ebml(id, bytes);
}

function pictureStreamHeader(width, height, fourcc) {
  const format = Buffer.alloc(40);
  format.writeUInt32LE(40, 0);
  format.writeInt32LE(width, 4);
  format.writeInt32LE(height, 8);
  format.writeUInt16LE(1, 12);
  format.writeUInt16LE(32, 14);
  format.write(fourcc, 16, 'latin1');
  format.writeUInt32LE(width * height * 4, 20);
  return Buffer.concat([
    ebml([0x1a, 0x45, 0xdf, 0xa3], ebmlUint([0x42, 0x86], 1), ebmlUint([0x42, 0xf7], 1), ebmlUint([0x42, 0xf2], 4), ebmlUint([0x42, 0xf3], 8),
      ebml([0x42, 0x82], 'matroska'), ebmlUint([0x42, 0x87], 4), ebmlUint([0x42, 0x85], 2)),
    // The segment's size is left open: the stream ends when the pipe does.
    Buffer.from([0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]),
    ebml([0x15, 0x49, 0xa9, 0x66], ebmlUint([0x2a, 0xd7, 0xb1], 1000)),
    ebml([0x16, 0x54, 0xae, 0x6b], ebml([0xae], ebmlUint([0xd7], 1), ebmlUint([0x73, 0xc5], 1), ebmlUint([0x83], 1), ebml([0x86], 'V_MS/VFW/FOURCC'),
      ebml([0x63, 0xa2], format), ebml([0xe0], ebmlUint([0xb0], width), ebmlUint([0xba], height)))),
  ]);
}

function pictureAt(frame, fps, picture) {
  const micros = Math.floor((frame * 1e6) / fps);
  return ebml([0x1f, 0x43, 0xb6, 0x75], ebmlUint([0xe7], micros), ebml([0xa3], Buffer.from([0x81, 0x00, 0x00, 0x80]), picture));
}

// The page's overlay the back end kept in the project, placed on the
// render's frame (the canvas scaled to the render size); null without one.
function pageOverlay(settings) {
  const file = path.join(project, 'render-overlay.mov');
  const spec = readJson(path.join(project, 'render-overlay.json'));
  if (!spec || !fs.existsSync(file)) return null;
  const width = finiteNumber(spec.width);
  const height = finiteNumber(spec.height);
  if (!(width > 0) || !(height > 0)) return null;
  const sx = settings.width / Math.max(1, finiteNumber(spec.canvasWidth) ?? width);
  const sy = settings.height / Math.max(1, finiteNumber(spec.canvasHeight) ?? height);
  const scaled = (value, scale) => Math.max(0, Math.round((finiteNumber(value) ?? 0) * scale));
  return { file, width: Math.max(2, scaled(width, sx)), height: Math.max(2, scaled(height, sy)), x: scaled(spec.x, sx), y: scaled(spec.y, sy), scale: sx !== 1 || sy !== 1 };
}

// What the segments depend on: when any of it changed, old segments go.
function segmentKey(settings, index, source, overlay, runs) {
  const hash = createHash('sha256');
  hash.update(JSON.stringify({ SEGMENT_FORMAT, settings, runs: runs.map((run) => [run.start, run.end]), overlay }));
  hash.update(fs.readFileSync(index));
  for (const file of [source, overlay?.file]) {
    if (!file) continue;
    const stat = fs.statSync(file);
    hash.update(`${file}:${stat.size}:${stat.mtimeMs}`);
  }
  return hash.digest('hex');
}

function prepareSegments(key) {
  const planFile = path.join(segmentsDir, 'plan.json');
  if (readJson(planFile)?.key !== key) {
    fs.rmSync(segmentsDir, { recursive: true, force: true });
    fs.mkdirSync(segmentsDir, { recursive: true });
    fs.writeFileSync(planFile, JSON.stringify({ key }));
  }
  for (const name of fs.readdirSync(segmentsDir)) if (name.includes('.part')) fs.rmSync(path.join(segmentsDir, name), { force: true });
}

const segmentFile = (run) => path.join(segmentsDir, `segment-${String(run).padStart(5, '0')}.mp4`);

// The encoder of one run: the piped frames, over the source video when the
// scene is captured transparent, under the page's overlay when there is one.
// Pictures with transparency are turned into the source's Y'CbCr (its
// matrix, limited range) and blended there: the source's pixels where
// nothing covers them stay as they were decoded.
function startRunEncoder(settings, run, source, overlay) {
  const fps = settings.fps.toFixed(3);
  const count = run.end - run.start;
  const args = [];
  const toVideo = `${source?.matrix ? `scale=out_color_matrix=${source.matrix}:out_range=tv,` : ''}format=yuva420p`;
  // The overlay from the run's start (a key frame every second), drawn
  // over the scene; past its end the scene goes on alone.
  const overlayInput = source ? 2 : 1;
  const overlayArgs = () => (overlay ? ['-ss', (run.start / settings.fps).toFixed(6), '-i', overlay.file] : []);
  const overlayGraph = (scene) => (overlay
    ? `;[${overlayInput}:v]${overlay.scale ? `scale=${overlay.width}:${overlay.height},` : ''}${toVideo}[ov];`
      + `[${scene}][ov]overlay=${overlay.x}:${overlay.y}:format=yuv420:eof_action=pass[v]`
    : '');
  // Only changed frames come, each at its time: the picture is held until
  // the next. The stream is not probed ahead (the next picture may be
  // seconds away): its header says all there is.
  const pictures = ['-probesize', '32', '-analyzeduration', '0', '-fpsprobesize', '0', '-f', 'matroska', '-i', 'pipe:0'];
  if (source) {
    // The frames of [start, end) of the page's clock; past the source's end
    // the page holds its last frame, and so does tpad.
    const start = run.start / settings.fps;
    const seek = Math.max(0, Math.min(start, (source.duration ?? start) - 2));
    const { width: w, height: h } = settings;
    const base = `scale=${w}:${h}:force_original_aspect_ratio=decrease,pad=${w}:${h}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,`
      + `tpad=stop_mode=clone:stop_duration=${(count / settings.fps + start - seek + 1).toFixed(3)},fps=${fps},`
      + `trim=start=${(start - seek).toFixed(6)},setpts=PTS-STARTPTS,format=yuv420p`;
    args.push('-ss', seek.toFixed(6), '-i', source.file, ...pictures, ...overlayArgs(),
      '-filter_complex', `[0:v]${base}[base];[1:v]${toVideo}[shot];[base][shot]overlay=0:0:format=yuv420:eof_action=repeat${overlay ? '[scene]' + overlayGraph('scene') : '[v]'}`, '-map', '[v]');
  } else {
    args.push(...pictures, ...overlayArgs(), '-filter_complex', `[0:v]fps=${fps},format=yuv420p[scene]${overlay ? overlayGraph('scene') : ';[scene]null[v]'}`, '-map', '[v]');
  }
  const part = segmentFile(run.index).replace(/\.mp4$/, '.part.mp4');
  args.push('-frames:v', String(count), '-an', '-c:v', 'libx264', '-preset', settings.preset, '-crf', String(settings.crf), '-pix_fmt', 'yuv420p',
    '-r', fps, '-f', 'mp4', part);
  const encoder = { ...runFfmpeg(args, 'pipe'), part };
  const { width, height } = settings;
  encoder.child.stdin.write(pictureStreamHeader(width, height, source ? 'MPNG' : 'MJPG'));
  return encoder;
}

function writeFrame(child, bytes) {
  return new Promise((resolve, reject) => {
    const stream = child.stdin;
    if (!stream || stream.destroyed || child.exitCode !== null) {
      reject(new Error('ffmpeg closed its input'));
      return;
    }
    if (stream.write(bytes)) {
      resolve();
      return;
    }
    const finish = (error) => {
      stream.off('drain', drained);
      child.off('close', closed);
      if (error) reject(error);
      else resolve();
    };
    const drained = () => finish();
    const closed = () => finish(new Error('ffmpeg closed its input'));
    stream.once('drain', drained);
    child.once('close', closed);
  });
}

class FrameTimeout extends Error {}

function withLimit(promise, what, ms = FRAME_LIMIT_MS) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new FrameTimeout(`${what} did not finish within ${Math.round(ms / 1000)} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Moves the page to time t and waits until every video the scene shows at t
// has its frame on screen: a seek that never settles or a frame that never
// comes is waited for a bounded time, and videos the scene does not show
// (inactive shots) are never waited for. Returns what the page looks like at
// t as far as its document tells, or null when that cannot tell (a shown
// video, a running CSS animation or transition): pages with the same
// non-null look draw the same picture.
async function seek(page, t) {
  return page.evaluate(async (time) => {
    if (typeof window.__previewSeek === 'function') window.__previewSeek(time);
    const shown = (video) => {
      if (video.id === 'sourceVideo') return false;
      const holder = video.closest('.composition-shot, .timeline-binding-shot, [data-timeline-layer="true"]');
      return !holder || holder.classList.contains('active');
    };
    const bounded = (promise, ms) => Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms))]);
    const settle = (video) => new Promise((resolve) => {
      if (video.error || (!video.seeking && video.readyState >= 2)) {
        resolve();
        return;
      }
      const finish = () => resolve();
      video.addEventListener('seeked', finish, { once: true });
      video.addEventListener('loadeddata', finish, { once: true });
      video.addEventListener('error', finish, { once: true });
    });
    const painted = (video) => new Promise((resolve) => {
      if (typeof video.requestVideoFrameCallback !== 'function' || video.error || video.readyState < 2) resolve();
      else video.requestVideoFrameCallback(() => resolve());
    });
    const videos = [...document.querySelectorAll('video')].filter((video) => video.currentSrc && shown(video));
    await Promise.all(videos.map(async (video) => {
      const moved = video.seeking;
      await bounded(settle(video), 2000);
      if (moved) await bounded(painted(video), 500);
    }));
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    if (videos.length || document.getAnimations().some((animation) => animation.playState === 'running')) return null;
    const loaded = [...document.images].map((image) => (image.complete ? image.naturalWidth : -1)).join(',');
    const text = `${document.documentElement.outerHTML}\n${loaded}`;
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
    return `${text.length}:${hash >>> 0}`;
  }, t);
}

// One capturing page: the scene loaded and paused, the source video (drawn
// by ffmpeg instead) taken out, a transparent page background when the
// source goes under it.
async function openPage(context, index, transparent) {
  const page = await context.newPage();
  page.on('pageerror', (error) => process.stderr.write(`[render-project] page error: ${error.message}\n`));
  await page.goto(pathToFileURL(index).href, { waitUntil: 'load', timeout: 60000 });
  await page.evaluate(async (clear) => {
    const source = document.getElementById('sourceVideo');
    if (source) {
      source.removeAttribute('src');
      source.style.display = 'none';
      source.load();
    }
    if (typeof window.__previewPause === 'function') window.__previewPause();
    if (clear) {
      const style = document.createElement('style');
      style.textContent = 'html,body,.stage-wrap{background:transparent !important}';
      document.head.appendChild(style);
    }
    await Promise.race([document.fonts?.ready, new Promise((resolve) => setTimeout(resolve, 10000))]);
  }, transparent);
  const cdp = await context.newCDPSession(page);
  if (transparent) await cdp.send('Emulation.setDefaultBackgroundColorOverride', { color: { r: 0, g: 0, b: 0, a: 0 } });
  return { page, cdp };
}

async function closePage(view) {
  if (!view) return;
  await Promise.race([view.page.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
}

// The frame at t: a fresh screenshot, or the page's last one when the page
// looks the same as it did then (most frames of a scene are still).
async function capture(view, t, transparent) {
  const look = await seek(view.page, t);
  if (look !== null && look === view.look && view.shot) return { bytes: view.shot, reused: true };
  const shot = await view.cdp.send('Page.captureScreenshot', transparent
    ? { format: 'png', optimizeForSpeed: true, fromSurface: true }
    : { format: 'jpeg', quality: 92, optimizeForSpeed: true, fromSurface: true });
  const bytes = Buffer.from(shot.data, 'base64');
  // A page whose look cannot be told (a running animation) often draws the
  // same picture all the same.
  const same = view.shot !== undefined && view.shot !== null && view.shot.equals(bytes);
  view.look = look;
  view.shot = same ? view.shot : bytes;
  return { bytes: view.shot, reused: same };
}

async function main() {
  const index = path.join(project, 'index.html');
  if (!fs.existsSync(index)) throw new Error(`index.html not found: ${index}`);
  const executablePath = findChromium();
  if (!executablePath) throw new Error('Chromium was not found on PATH');
  const settings = renderSettings();
  const totalFrames = Math.max(1, Math.ceil(settings.duration * settings.fps - 1e-6));
  const sourceFile = path.join(project, 'source.mp4');
  const withSource = fs.existsSync(sourceFile);
  const html = fs.readFileSync(index, 'utf8');
  const transparent = withSource && /id=["']sourceVideo["']/.test(html);
  const facts = withSource ? await sourceFacts(sourceFile) : null;
  const source = transparent ? { file: sourceFile, ...facts } : null;

  const overlay = pageOverlay(settings);
  const runs = planRuns(totalFrames, settings.fps, source ? await sourceKeyFrames(sourceFile, settings.fps) : []);
  prepareSegments(segmentKey(settings, index, withSource ? sourceFile : null, overlay, runs));
  const pending = runs.filter((run) => !fs.existsSync(segmentFile(run.index)));
  const resumed = runs.filter((run) => !pending.includes(run)).reduce((sum, run) => sum + run.end - run.start, 0);

  const state = { done: resumed, rendered: 0, reused: 0, lastReport: 0, stall: null };
  const unfinished = new Set(pending.map((run) => run.start));
  // Runs whose frames are all captured (their encoders may still be at work).
  const captured = new Set();
  const active = new Map();
  const nextFrame = () => {
    let first = totalFrames;
    for (const run of pending) if (unfinished.has(run.start) && !captured.has(run.index)) first = Math.min(first, active.get(run.index) ?? run.start);
    return Math.min(totalFrames, first + 1);
  };
  const report = (force = false) => {
    const now = Date.now();
    if (!force && now - state.lastReport < 250) return;
    state.lastReport = now;
    emit('render-progress', { frame: state.done, totalFrames, rendered: state.rendered, reused: state.reused, nextFrame: nextFrame() });
  };
  report(true);

  const args = ['--autoplay-policy=no-user-gesture-required',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
    '--hide-scrollbars', '--mute-audio'];
  const browser = pending.length ? await chromium.launch({ executablePath, headless: true, args, chromiumSandbox: keepsSandbox() }) : null;
  const encoders = new Set();
  try {
    const queue = [...pending];
    const worker = async () => {
      // The page is the user's design: it gets no access to local files
      // beyond what a file page may load anyway (its own pictures and videos).
      const context = await browser.newContext({ viewport: { width: settings.width, height: settings.height }, deviceScaleFactor: 1 });
      let view = null;
      // A run's encoder finishes on its own while the page captures the
      // next run (the capture of a still page outruns the encoder); one such
      // encoder a page at most.
      const finishing = [];
      let failure = null;
      const finish = async (encoder, run) => {
        const result = await encoder.done;
        encoders.delete(encoder.child);
        if (result.code !== 0) throw new Error(`ffmpeg failed on frames ${run.start + 1}-${run.end} (${result.code}): ${result.stderr.trim()}`);
        fs.renameSync(encoder.part, segmentFile(run.index));
        unfinished.delete(run.start);
        active.delete(run.index);
      };
      const settle = async (count) => {
        while (finishing.length > count) await finishing.shift();
        if (failure) throw failure;
      };
      try {
        for (let run = queue.shift(); run && !state.stall && !failure; run = queue.shift()) {
          const encoder = startRunEncoder(settings, run, source, overlay);
          encoders.add(encoder.child);
          for (let frame = run.start; frame < run.end && !state.stall; frame += 1) {
            active.set(run.index, frame);
            const t = frame / settings.fps;
            let frameShot = null;
            for (let attempt = 0; attempt < 2 && !frameShot; attempt += 1) {
              try {
                if (!view) view = await withLimit(openPage(context, index, transparent), `opening the scene page for frame ${frame + 1}`, OPEN_LIMIT_MS);
                frameShot = await withLimit(capture(view, t, transparent), `frame ${frame + 1}`);
              } catch (error) {
                // A page that hangs is replaced once; a frame that hangs a
                // fresh page too is where the render stalls.
                const stuck = view;
                view = null;
                closePage(stuck);
                if (attempt === 1) {
                  if (!state.stall) state.stall = { frame: frame + 1, time: Number(t.toFixed(3)), reason: String(error?.message ?? error), timeout: error instanceof FrameTimeout };
                  break;
                }
                process.stderr.write(`[render-project] frame ${frame + 1}: ${error?.message ?? error}; trying it on a fresh page\n`);
              }
            }
            if (!frameShot) break;
            if (frameShot.reused) state.reused += 1;
            else state.rendered += 1;
            // The encoder holds the last picture it was sent; a page opened
            // afresh sends its first picture again. A held picture is sent
            // again now and then: ffmpeg draws a frame only once it has seen
            // the picture after it, so this keeps it encoding while the page
            // stands still.
            if (frameShot.bytes !== encoder.sent || frame - encoder.sentAt >= HOLD_FRAMES) {
              await writeFrame(encoder.child, pictureAt(frame - run.start, settings.fps, frameShot.bytes));
              encoder.sent = frameShot.bytes;
              encoder.sentAt = frame;
            }
            state.done += 1;
            active.set(run.index, frame + 1);
            report();
          }
          if (state.stall) {
            encoder.child.kill('SIGKILL');
            await encoder.done;
            encoders.delete(encoder.child);
            fs.rmSync(encoder.part, { force: true });
            break;
          }
          // Without a source under it the picture stream is the video: its
          // last picture is sent again just past the run's end, so that every
          // frame of the run has its picture (ffmpeg cuts the run there).
          if (!source && encoder.sent) await writeFrame(encoder.child, pictureAt(run.end - run.start, settings.fps, encoder.sent));
          encoder.child.stdin.end();
          captured.add(run.index);
          finishing.push(finish(encoder, run).catch((error) => {
            failure ??= error;
          }));
          await settle(1);
        }
        // Runs finished before a stall are kept for the next try.
        await settle(0);
      } finally {
        await closePage(view);
        await context.close().catch(() => {});
      }
    };
    await Promise.all(Array.from({ length: Math.min(PAGES, pending.length) }, worker));
  } catch (error) {
    for (const child of encoders) child.kill('SIGKILL');
    throw error;
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
  if (state.stall) {
    report(true);
    emit('render-stall', state.stall);
    process.stderr.write(`[render-project] stalled at frame ${state.stall.frame} (${state.stall.time} s): ${state.stall.reason}\n`);
    process.exit(3);
  }
  report(true);

  // The segments joined as they are, with the source's sound. The output
  // path is the back end's own unfinished name, renamed by it once checked.
  const list = path.join(segmentsDir, 'segments.txt');
  // Each segment's length is said in the list: an MP4's own length is kept in
  // milliseconds, and a run that is not a whole number of them (250 frames at
  // 30 fps) would otherwise leave a gap in the frames' times at every join.
  fs.writeFileSync(list, runs.map((run) => `file '${path.basename(segmentFile(run.index))}'\nduration ${((run.end - run.start) / settings.fps).toFixed(6)}\n`).join(''));
  const joinArgs = ['-f', 'concat', '-safe', '0', '-i', list];
  if (withSource) joinArgs.push('-i', sourceFile);
  joinArgs.push('-map', '0:v:0');
  // AAC sound goes in as it is; other sound is made AAC for the MP4.
  if (withSource) joinArgs.push('-map', '1:a:0?', ...(facts?.audio === 'aac' ? ['-c:a', 'copy'] : ['-c:a', 'aac', '-b:a', '192k']));
  joinArgs.push('-c:v', 'copy', '-t', settings.duration.toFixed(3), '-movflags', '+faststart', '-f', 'mp4', output);
  const joined = await runFfmpeg(joinArgs).done;
  const written = joined.code === 0 && fs.existsSync(output) ? fs.statSync(output).size : 0;
  if (written <= 0) {
    fs.rmSync(output, { force: true });
    if (joined.code !== 0) throw new Error(`ffmpeg failed joining the segments (${joined.code}): ${joined.stderr.trim()}`);
    throw new Error(`ffmpeg wrote no video: ${output}`);
  }
  fs.rmSync(segmentsDir, { recursive: true, force: true });
}

main().then(
  () => process.exit(0),
  (error) => {
    process.stderr.write(`[render-project] ${error?.stack ?? error}\n`);
    process.exit(1);
  },
);
