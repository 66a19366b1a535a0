// The page of `tofkern view` in a headless Chromium (Debian's, driven by
// puppeteer-core), on a demo run, a three-frame `process` run and a
// 2048x2048 `process` run. Screenshots of every view go to
// $TOFKERN_VIEWER_ARTIFACTS (default build/release/viewer-artifacts).
//
//   node --test tests/viewer/
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(repo, 'tools/viewer/package.json'));
const puppeteer = require('puppeteer-core');
const { decodePng } = await import(path.join(repo, 'tools/viewer/png.js'));

const tool = process.env.TOFKERN_CLI || path.join(repo, 'build/release/tools/tofkern');
const artifacts = process.env.TOFKERN_VIEWER_ARTIFACTS || path.join(repo, 'build/release/viewer-artifacts');
const chromium = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tofkern-view-page-'));
fs.mkdirSync(artifacts, { recursive: true });

// ---- reading what the tool wrote, independently of the page ----------------
// PNG: zlib from Node and the five row filters, grey or colour, 8 or 16 bits.
function readPng(file) {
  const bytes = fs.readFileSync(file);
  let at = 8, width = 0, height = 0, depth = 0, channels = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at), type = bytes.toString('latin1', at + 4, at + 8);
    if (type === 'IHDR') {
      width = bytes.readUInt32BE(at + 8);
      height = bytes.readUInt32BE(at + 12);
      depth = bytes[at + 16];
      channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[bytes[at + 17]];
    }
    if (type === 'IDAT') idat.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const bpp = (channels * depth) / 8, stride = width * bpp;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const left = x >= bpp ? out[y * stride + x - bpp] : 0;
      const up = y ? out[(y - 1) * stride + x] : 0;
      const corner = y && x >= bpp ? out[(y - 1) * stride + x - bpp] : 0;
      const p = left + up - corner;
      const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - corner);
      const predictor = [0, left, up, (left + up) >>> 1, pa <= pb && pa <= pc ? left : pb <= pc ? up : corner][filter];
      out[y * stride + x] = (raw[y * (stride + 1) + 1 + x] + predictor) & 255;
    }
  }
  const samples = depth === 16 ? Array.from({ length: out.length / 2 }, (_, i) => out.readUInt16BE(2 * i)) : [...out];
  return { width, height, channels, samples };
}
// PLY: the vertex count and every point (x, y, z), in pixel order.
function readPly(file) {
  const bytes = fs.readFileSync(file);
  const end = bytes.indexOf('end_header\n') + 'end_header\n'.length;
  const header = bytes.toString('latin1', 0, end);
  const count = Number(/element vertex (\d+)/.exec(header)[1]);
  const xyz = new Float32Array(3 * count);
  for (let i = 0; i < 3 * count; ++i) xyz[i] = bytes.readFloatLE(end + 15 * Math.floor(i / 3) + 4 * (i % 3));
  const z = xyz.filter((_, i) => i % 3 === 2);
  return { count, z, xyz };
}
function run(args) {
  return execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}
function manifestOf(dir) {
  return JSON.parse(fs.readFileSync(path.join(dir, 'tofkern-run.json'), 'utf8'));
}
function frameFile(dir, frame, role) {
  const f = manifestOf(dir).frames[frame].files.find((e) => e.role === role);
  return f ? path.join(dir, f.path) : null;
}

// ---- server and browser -----------------------------------------------------
const servers = [];
async function serve(dir) {
  const child = spawn(tool, ['view', dir, '--port', '0', '--quit-after', '600'], { stdio: ['ignore', 'pipe', 'inherit'] });
  servers.push(child);
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(text);
      if (m) resolve(m[0]);
    });
    child.on('exit', (code) => reject(new Error(`tofkern view exited with ${code}: ${text}`)));
  });
  return url;
}

let browser;
const requests = [];
const problems = [];
async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1600, height: 1000 });
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'ready', await page.$eval('#status', (e) => e.textContent));
  return page;
}
async function waitForRender(page, after) {
  await page.waitForFunction((n) => Number(document.body.dataset.renders || 0) > n, {}, after);
}
const renders = (page) => page.evaluate(() => Number(document.body.dataset.renders || 0));
// Two animation frames: a render queued by a resize of the canvas has run.
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
// The 3-D canvas as WebGL drew it (the page keeps its drawing buffer).
async function sceneSamples(page, name) {
  await settle(page);
  const url = await page.$eval('#scene-canvas', (c) => c.toDataURL('image/png'));
  const file = path.join(artifacts, name);
  fs.writeFileSync(file, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
  return readPng(file);
}
// Moves the pointer over pixel (u, v) of an image and returns the readout.
async function readoutAt(page, id, u, v) {
  await page.$eval('#readout', (e) => { delete e.dataset.pixel; });
  const image = await page.$('#' + id);
  await image.scrollIntoView();
  const box = await image.boundingBox();
  const { width, height } = await page.$eval('#' + id, (c) => ({ width: c.width, height: c.height }));
  await page.mouse.move(box.x + ((u + 0.5) * box.width) / width, box.y + ((v + 0.5) * box.height) / height);
  await page.waitForFunction((p) => document.getElementById('readout').dataset.pixel === p, {}, `${u},${v}`);
  return page.$eval('#readout', (e) => e.textContent);
}
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

before(async () => {
  assert.ok(chromium, 'no Chromium found (set CHROMIUM)');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    `--user-data-dir=${fs.mkdtempSync(path.join(scratch, 'profile-'))}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, ignoreDefaultArgs: true, protocolTimeout: 120000 });
});
after(async () => {
  if (browser) await browser.close();
  for (const s of servers) s.kill();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// ---- the demo's run --------------------------------------------------------
test('demo run: 3-D cloud, point count, readout under the pointer', async () => {
  const dir = path.join(scratch, 'demo');
  const printed = run(['demo', '-o', dir]);
  const depth = readPng(frameFile(dir, 0, 'depth_mm'));
  const codes = readPng(frameFile(dir, 0, 'codes'));
  const ply = readPly(frameFile(dir, 0, 'points_ply'));
  // The reference reading agrees with the PLY: depth_mm is round(z * 1000)
  // of the points, in pixel order, and 0 elsewhere.
  const validPixels = depth.samples.flatMap((d, k) => (d > 0 ? [k] : []));
  assert.equal(validPixels.length, ply.count);
  assert.ok(validPixels.every((k, i) => depth.samples[k] === Math.round(ply.z[i] * 1000)));
  // The page's own decoder gives the same samples.
  const mine = await decodePng(fs.readFileSync(frameFile(dir, 0, 'depth_mm')));
  assert.deepEqual([mine.width, mine.height, mine.channels], [depth.width, depth.height, 1]);
  assert.ok(mine.data.every((d, k) => d === depth.samples[k]));

  const page = await openPage(await serve(dir));
  await page.screenshot({ path: path.join(artifacts, 'demo.png') });

  // The 3-D canvas is drawn: many colours, most of it not background.
  const shot = await sceneSamples(page, 'demo-cloud.png');
  const colours = new Set();
  let lit = 0;
  for (let k = 0; k < shot.samples.length; k += shot.channels) {
    const [r, g, b] = shot.samples.slice(k, k + 3);
    colours.add((r << 16) | (g << 8) | b);
    if (r + g + b > 3 * 0x20) ++lit;
  }
  assert.ok(colours.size > 100, `${colours.size} colours in the 3-D view`);
  assert.ok(lit > shot.samples.length / shot.channels / 10, `${lit} lit pixels`);

  // The point count and the counts per code are the ones the demo printed.
  const count = (label) => Number(new RegExp(`${label}(?: -\\d+)?:? (\\d+)`).exec(printed)[1]);
  assert.equal(Number(await text(page, '#point-count')), count('valid'));
  assert.equal(Number(await text(page, '#point-count')), ply.count);
  const rows = await page.$$eval('#codes-table tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  const shown = Object.fromEntries(rows.map(([name, n]) => [name, Number(n.split(' ')[0])]));
  assert.deepEqual(shown, {
    '0 valid': count('valid'), '1 weak': count('weak'), '2 saturated': count('saturated'),
    '3 invalid in a stream': count('stream invalid'), '4 I/Q sentinel': count('sentinel'), '5 other invalid': count('other negative'),
  });
  assert.ok(count('weak') > 0 && count('saturated') > 0);
  // The run's camera and options, from the manifest.
  const table = (id) => page.$$eval(`#${id} tr`, (trs) => Object.fromEntries(trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent])));
  const m = manifestOf(dir);
  assert.equal((await table('camera'))['intrinsics.fx'], String(m.camera.intrinsics.fx));
  assert.equal((await table('options')).layout, m.options.layout);

  // Readout: a valid pixel on the sphere, one on the floor, a weak and a
  // saturated one.
  const W = depth.width;
  const weak = codes.samples.indexOf(1), saturated = codes.samples.indexOf(2);
  const names = ['valid', 'weak', 'saturated'];
  for (const [u, v] of [[430, 250], [100, 460], [weak % W, Math.floor(weak / W)], [saturated % W, Math.floor(saturated / W)]]) {
    for (const id of ['depth-image', 'confidence-image']) {
      const readout = await readoutAt(page, id, u, v);
      assert.match(readout, new RegExp(`^x ${u}, y ${v} `));
      const mm = depth.samples[v * W + u];
      if (mm > 0) {
        assert.match(readout, new RegExp(` depth ${mm} mm `), readout);
        // The page's point, from the depth and the camera, is the tool's.
        const point = /point \((\S+), (\S+), (\S+)\) m/.exec(readout).slice(1).map(Number);
        const index = validPixels.indexOf(v * W + u);
        for (let c = 0; c < 3; ++c) assert.ok(Math.abs(point[c] - ply.xyz[3 * index + c]) < 0.0015, `${readout} vs the PLY`);
      } else {
        assert.match(readout, / depth none /, readout);
      }
      const code = codes.samples[v * W + u];
      assert.ok(readout.endsWith(`code ${code} ${names[code]}`), readout);
    }
  }
  await page.screenshot({ path: path.join(artifacts, 'demo-readout.png') });

  // Colour by confidence with the invalid codes shown: another picture.
  let n = await renders(page);
  await page.select('#colour-by', 'confidence');
  await page.select('#invalid-mode', 'show');
  await waitForRender(page, n);
  const byConfidence = await sceneSamples(page, 'demo-cloud-confidence.png');
  assert.notDeepEqual(byConfidence.samples, shot.samples);
  assert.ok(Number(await text(page, '#drawn-count')) > ply.count);

  // Orbit: a drag turns the view.
  n = await renders(page);
  const canvas = await page.$('#scene-canvas');
  await canvas.scrollIntoView();
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 150, box.y + box.height / 2 + 40, { steps: 5 });
  await page.mouse.up();
  await waitForRender(page, n);
  const turned = await sceneSamples(page, 'demo-cloud-orbit.png');
  assert.notDeepEqual(turned.samples, byConfidence.samples);
  await page.screenshot({ path: path.join(artifacts, 'demo-confidence-orbit.png') });
  await page.close();
});

// ---- a multi-frame run -----------------------------------------------------
test('process run of three frames: the slider and play change frames', async () => {
  const a = path.join(scratch, 'seed1'), b = path.join(scratch, 'seed2');
  run(['demo', '--save-raw', '-o', a]);
  run(['demo', '--save-raw', '--seed', '7', '-o', b]);
  const raw = path.join(scratch, 'three.raw');
  fs.writeFileSync(raw, Buffer.concat([a, b, a].map((d) => fs.readFileSync(path.join(d, 'frame.raw')))));
  const dir = path.join(scratch, 'process');
  run(['process', raw, '--camera', path.join(a, 'camera.json'), '--layout', 'generic', '--width', '640', '--height', '480', '-o', dir]);
  assert.equal(manifestOf(dir).frames.length, 3);
  const frames = [0, 1, 2].map((f) => readPng(frameFile(dir, f, 'depth_mm')));
  // A pixel whose depth differs between frames 0 and 1.
  const k = frames[0].samples.findIndex((d, i) => d > 0 && frames[1].samples[i] > 0 && d !== frames[1].samples[i]);
  assert.ok(k >= 0);
  const [u, v] = [k % 640, Math.floor(k / 640)];

  const page = await openPage(await serve(dir));
  assert.equal(await page.$eval('#frame-controls', (e) => e.hidden), false);
  assert.match(await readoutAt(page, 'depth-image', u, v), new RegExp(` depth ${frames[0].samples[k]} mm `));

  await page.$eval('#frame-slider', (s) => { s.value = '1'; s.dispatchEvent(new Event('input')); });
  await page.waitForFunction(() => document.body.dataset.frame === '1');
  await page.mouse.move(0, 0);
  assert.match(await readoutAt(page, 'depth-image', u, v), new RegExp(` depth ${frames[1].samples[k]} mm `));
  assert.match(await text(page, '#frame-label'), /2 of 3/);
  assert.equal(Number(await text(page, '#point-count')), frames[1].samples.filter((d) => d > 0).length);
  await page.screenshot({ path: path.join(artifacts, 'process-frame1.png') });

  await page.click('#play');
  await page.waitForFunction(() => document.body.dataset.frame === '2', { timeout: 30000 });
  await page.click('#play');
  await page.waitForFunction(() => document.body.dataset.playing === '0');
  // The arrow keys step from the frame shown, wrapping around.
  const shown = Number(await page.evaluate(() => document.body.dataset.frame));
  await page.$eval('#play', (b) => b.blur());
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((f) => document.body.dataset.frame === f, {}, String((shown + 1) % 3));
  await page.close();
});

// ---- a large frame ---------------------------------------------------------
// The demo's raw frame stretched to 2048x2048 (nearest sensor pixel), with
// the camera's intrinsics scaled to match.
test('2048x2048 run: full counts, a decimated 3-D view', async () => {
  const a = path.join(scratch, 'seed1');
  if (!fs.existsSync(path.join(a, 'frame.raw'))) run(['demo', '--save-raw', '-o', a]);
  const camera = JSON.parse(fs.readFileSync(path.join(a, 'camera.json'), 'utf8'));
  const src = new Uint16Array(fs.readFileSync(path.join(a, 'frame.raw')).buffer.slice(0));
  const S = 2048, w = 640, h = 480;
  const big = new Uint16Array(4 * S * S);
  for (let q = 0; q < 4; ++q)
    for (let y = 0; y < S; ++y) {
      const sy = Math.floor((y * h) / S);
      for (let x = 0; x < S; ++x) big[q * S * S + y * S + x] = src[q * w * h + sy * w + Math.floor((x * w) / S)];
    }
  const raw = path.join(scratch, 'big.raw');
  fs.writeFileSync(raw, Buffer.from(big.buffer));
  const i = camera.intrinsics;
  Object.assign(i, { image_width: S, image_height: S, fx: (i.fx * S) / w, fy: (i.fy * S) / h, cx: (i.cx * S) / w, cy: (i.cy * S) / h });
  fs.writeFileSync(path.join(scratch, 'big.json'), JSON.stringify(camera));
  const dir = path.join(scratch, 'big');
  run(['process', raw, '--camera', path.join(scratch, 'big.json'), '--width', String(S), '--height', String(S), '-o', dir]);
  const depth = readPng(frameFile(dir, 0, 'depth_mm'));
  const valid = depth.samples.filter((d) => d > 0).length;

  const page = await openPage(await serve(dir));
  assert.equal(Number(await text(page, '#point-count')), valid);
  const drawn = Number(await text(page, '#drawn-count'));
  assert.ok(drawn <= 1 << 20 && drawn >= valid / 4 - S, `${drawn} drawn of ${valid}`);
  assert.match(await text(page, '#decimation'), /every 2nd pixel/);
  const [u, v] = [1500, 1100];
  assert.match(await readoutAt(page, 'depth-image', u, v), new RegExp(` depth ${depth.samples[v * S + u]} mm `));
  await sceneSamples(page, 'big-cloud.png');
  await page.screenshot({ path: path.join(artifacts, 'big.png') });
  await page.close();
});

test('every request went to the server, and the page reported no error', () => {
  assert.ok(requests.length > 0);
  const outside = requests.filter((u) => !/^http:\/\/127\.0\.0\.1:\d+\//.test(u) && !u.startsWith('data:'));
  assert.deepEqual(outside, []);
  assert.deepEqual(problems, []);
});
