// Renders a saved one-sentence project folder to an MP4.
//
//   node render-project.mjs <project folder> <output mp4> <ffmpeg>
//
// Headless Chromium opens the project's index.html at the render size, the
// page is moved to every frame time with window.__previewSeek(t), and each
// screenshot is piped into ffmpeg. The project's source.mp4, when there is
// one, gives the result its sound. Progress goes to stdout as one JSON object
// a line ({"type":"render-progress", frame, totalFrames, rendered, reused});
// diagnostics go to stderr. The exit code is 0 only when the MP4 was written.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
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

// Chromium keeps its sandbox; only as root, where it cannot start one, does
// it run without (and says so).
function keepsSandbox() {
  if (typeof process.getuid === 'function' && process.getuid() === 0) {
    process.stderr.write('[render-project] running as root: the browser runs without its sandbox\n');
    return false;
  }
  return true;
}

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

function progress(record) {
  process.stdout.write(`${JSON.stringify({ type: 'render-progress', ...record })}\n`);
}

function startEncoder(settings) {
  const source = path.join(project, 'source.mp4');
  const args = ['-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'image2pipe', '-c:v', 'mjpeg', '-framerate', settings.fps.toFixed(3), '-i', 'pipe:0'];
  const withSource = fs.existsSync(source);
  if (withSource) args.push('-i', source);
  args.push('-map', '0:v:0');
  if (withSource) args.push('-map', '1:a:0?');
  args.push('-c:v', 'libx264', '-preset', settings.preset, '-crf', String(settings.crf), '-pix_fmt', 'yuv420p',
    '-r', settings.fps.toFixed(3), '-t', settings.duration.toFixed(3));
  if (withSource) args.push('-c:a', 'aac', '-b:a', '192k');
  args.push('-movflags', '+faststart', output);
  const child = spawn(ffmpegArg, args, { stdio: ['pipe', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk.toString()).slice(-8192);
  });
  const done = new Promise((resolve) => {
    child.on('error', (error) => resolve({ code: -1, stderr: String(error) }));
    child.on('close', (code) => resolve({ code, stderr }));
  });
  // A broken pipe shows up as ffmpeg's exit; the write error itself says less.
  child.stdin.on('error', () => {});
  return { child, done };
}

function writeFrame(stream, bytes) {
  return new Promise((resolve, reject) => {
    if (stream.destroyed) {
      reject(new Error('ffmpeg closed its input'));
      return;
    }
    if (stream.write(bytes)) resolve();
    else stream.once('drain', resolve);
  });
}

// Moves the page to time t and waits until every playing video shows it.
async function seek(page, t) {
  await page.evaluate(async (time) => {
    if (typeof window.__previewSeek === 'function') window.__previewSeek(time);
    const videos = [...document.querySelectorAll('video')].filter((video) => video.readyState > 0 || video.src);
    await Promise.all(videos.map((video) => new Promise((resolve) => {
      if (!video.seeking && video.readyState >= 2) {
        resolve();
        return;
      }
      const timer = setTimeout(resolve, 2000);
      const finish = () => {
        clearTimeout(timer);
        resolve();
      };
      video.addEventListener('seeked', finish, { once: true });
      video.addEventListener('loadeddata', finish, { once: true });
      video.addEventListener('error', finish, { once: true });
    })));
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }, t);
}

async function main() {
  const index = path.join(project, 'index.html');
  if (!fs.existsSync(index)) throw new Error(`index.html not found: ${index}`);
  const executablePath = findChromium();
  if (!executablePath) throw new Error('Chromium was not found on PATH');
  const settings = renderSettings();
  const totalFrames = Math.max(1, Math.ceil(settings.duration * settings.fps - 1e-6));

  // The page is the user's design: it gets no access to local files beyond
  // what a file page may load anyway (its own pictures and videos).
  const args = ['--autoplay-policy=no-user-gesture-required',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--hide-scrollbars', '--mute-audio'];
  const browser = await chromium.launch({ executablePath, headless: true, args, chromiumSandbox: keepsSandbox() });
  fs.rmSync(output, { force: true });
  const encoder = startEncoder(settings);
  try {
    const page = await browser.newPage({ viewport: { width: settings.width, height: settings.height }, deviceScaleFactor: 1 });
    page.on('pageerror', (error) => process.stderr.write(`[render-project] page error: ${error.message}\n`));
    await page.goto(pathToFileURL(index).href, { waitUntil: 'load', timeout: 60000 });
    await page.evaluate(() => {
      if (typeof window.__previewPause === 'function') window.__previewPause();
    });
    progress({ frame: 0, totalFrames, rendered: 0, reused: 0 });
    let previous = null;
    let rendered = 0;
    let reused = 0;
    for (let i = 0; i < totalFrames; i += 1) {
      await seek(page, i / settings.fps);
      const shot = await page.screenshot({ type: 'jpeg', quality: 92, animations: 'allow', caret: 'hide' });
      const digest = createHash('sha1').update(shot).digest('hex');
      if (digest === previous) reused += 1;
      else rendered += 1;
      previous = digest;
      await writeFrame(encoder.child.stdin, shot);
      if (i + 1 === totalFrames || i % 5 === 4) progress({ frame: i + 1, totalFrames, rendered, reused });
    }
  } catch (error) {
    encoder.child.kill('SIGKILL');
    const result = await encoder.done;
    fs.rmSync(output, { force: true });
    if (result.stderr.trim()) process.stderr.write(`[render-project] ffmpeg: ${result.stderr.trim()}\n`);
    throw error;
  } finally {
    await browser.close().catch(() => {});
  }
  encoder.child.stdin.end();
  const result = await encoder.done;
  if (result.code !== 0) throw new Error(`ffmpeg failed (${result.code}): ${result.stderr.trim()}`);
  const written = fs.existsSync(output) ? fs.statSync(output).size : 0;
  if (written <= 0) throw new Error(`ffmpeg wrote no video: ${output}`);
}

main().then(
  () => process.exit(0),
  (error) => {
    process.stderr.write(`[render-project] ${error?.stack ?? error}\n`);
    process.exit(1);
  },
);
