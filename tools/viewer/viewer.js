// The page of `tofkern view`. Everything it loads comes from the server that
// served it: the run's manifest (run/tofkern-run.json), the files it lists,
// and three.js next to this file.
import * as THREE from './three.module.js';
import { decodePng } from './png.js';

// Per-pixel codes of the `codes` image.
const CODES = [
  { name: 'valid', colour: [90, 200, 120] },
  { name: 'weak', colour: [200, 80, 255] },
  { name: 'saturated', colour: [255, 255, 255] },
  { name: 'invalid in a stream', colour: [255, 60, 50] },
  { name: 'I/Q sentinel', colour: [255, 205, 0] },
  { name: 'other invalid', colour: [120, 120, 120] },
];
// The 3-D view draws at most this many pixels: larger frames are decimated
// on a regular grid (every s-th pixel in x and in y).
const MAX_DRAWN = 1 << 20;

const $ = (id) => document.getElementById(id);
const state = {
  manifest: null, frame: -1, shown: null, rays: null, raysKey: '',
  playing: false, loadSerial: 0, colourBy: 'depth', invalid: 'hide',
};

// Rainbow map of the tool's depth pictures: near blue, far red.
function depthColour(t) {
  t = Math.min(1, Math.max(0, t));
  const r = 0.13572138 + t * (4.61539260 + t * (-42.66032258 + t * (132.13108234 + t * (-152.94239396 + t * 59.28637943))));
  const g = 0.09140261 + t * (2.19418839 + t * (4.84296658 + t * (-14.18503333 + t * (4.27729857 + t * 2.82956604))));
  const b = 0.10667330 + t * (12.64194608 + t * (-60.58204836 + t * (110.36276771 + t * (-89.90310912 + t * 27.34824973))));
  const byte = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255);
  return [byte(r), byte(g), byte(b)];
}
// Confidence: dark violet to yellow, on a square-root scale.
const CONF_STOPS = [[0, 0, 4], [87, 16, 110], [188, 55, 84], [249, 142, 9], [252, 255, 164]];
function confidenceColour(t) {
  t = Math.min(1, Math.max(0, t)) * (CONF_STOPS.length - 1);
  const i = Math.min(CONF_STOPS.length - 2, Math.floor(t)), f = t - i;
  return CONF_STOPS[i].map((a, k) => Math.round(a + (CONF_STOPS[i + 1][k] - a) * f));
}

function fileOf(files, role) {
  const f = (files || []).find((e) => e && e.role === role && typeof e.path === 'string');
  return f ? f.path : null;
}
async function fetchRun(name) {
  const r = await fetch('run/' + encodeURIComponent(name), { cache: 'no-store' });
  if (!r.ok) throw new Error(`${name}: HTTP ${r.status}`);
  return r;
}
async function fetchPng(name) {
  return decodePng(await (await fetchRun(name)).arrayBuffer());
}

// Percentile of the values of `array` selected by `keep`, by sorting a sample.
function percentiles(array, keep, fractions) {
  const step = Math.max(1, Math.floor(array.length / 200000));
  const sample = [];
  for (let k = 0; k < array.length; k += step) if (keep(k)) sample.push(array[k]);
  sample.sort((a, b) => a - b);
  return fractions.map((f) => (sample.length ? sample[Math.min(sample.length - 1, Math.floor(f * sample.length))] : 0));
}

// Unit-depth rays (x/z, y/z) of every output pixel, from the camera's
// intrinsics, the lens distortion inverted by fixed-point iteration. With
// binning the output pixel (u, v) covers sensor pixels s*u .. s*u+s-1.
function computeRays(camera, width, height) {
  const ci = (camera && camera.intrinsics) || {};
  const iw = ci.image_width || width, ih = ci.image_height || height;
  const fx = ci.fx || width, fy = ci.fy || width;
  const cx = ci.cx ?? (iw - 1) / 2, cy = ci.cy ?? (ih - 1) / 2;
  const k1 = ci.k1 || 0, k2 = ci.k2 || 0, k3 = ci.k3 || 0, p1 = ci.p1 || 0, p2 = ci.p2 || 0;
  const sx = iw / width, sy = ih / height;
  const rays = new Float32Array(2 * width * height);
  for (let v = 0; v < height; ++v) {
    for (let u = 0; u < width; ++u) {
      const xd = ((u + 0.5) * sx - 0.5 - cx) / fx, yd = ((v + 0.5) * sy - 0.5 - cy) / fy;
      let x = xd, y = yd;
      for (let it = 0; it < 20; ++it) {
        const r2 = x * x + y * y;
        const radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        const dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
        const dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
        x = (xd - dx) / radial;
        y = (yd - dy) / radial;
      }
      const k = v * width + u;
      rays[2 * k] = x;
      rays[2 * k + 1] = y;
    }
  }
  return rays;
}

// ---- 3-D view --------------------------------------------------------------
const view = {};
function setUpScene() {
  const holder = $('scene');
  view.renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  view.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  view.renderer.setPixelRatio(window.devicePixelRatio || 1);
  view.renderer.setClearColor(0x0b0c0e);
  holder.appendChild(view.renderer.domElement);
  view.renderer.domElement.id = 'scene-canvas';
  view.scene = new THREE.Scene();
  view.camera = new THREE.PerspectiveCamera(50, 4 / 3, 0.01, 1000);
  view.material = new THREE.PointsMaterial({ size: 2, vertexColors: true, sizeAttenuation: false });
  view.points = new THREE.Points(new THREE.BufferGeometry(), view.material);
  view.scene.add(view.points);
  view.target = new THREE.Vector3(0, 0, -1);
  view.orbit = { distance: 1, azimuth: 0, elevation: 0 };
  new ResizeObserver(resize).observe(holder);
  resize();
  attachOrbit(view.renderer.domElement);
}
function resize() {
  const holder = $('scene');
  const w = holder.clientWidth, h = holder.clientHeight;
  if (!w || !h) return;
  view.renderer.setSize(w, h, false);
  view.camera.aspect = w / h;
  view.camera.updateProjectionMatrix();
  drawNow();  // a resized canvas is blank until drawn again
}
function placeCamera() {
  const { distance, azimuth, elevation } = view.orbit;
  const offset = new THREE.Vector3(
    distance * Math.cos(elevation) * Math.sin(azimuth),
    distance * Math.sin(elevation),
    distance * Math.cos(elevation) * Math.cos(azimuth));
  view.camera.position.copy(view.target).add(offset);
  view.camera.up.set(0, 1, 0);
  view.camera.lookAt(view.target);
  view.camera.near = Math.max(1e-3, distance / 1000);
  view.camera.far = distance * 100 + 100;
  view.camera.updateProjectionMatrix();
}
function drawNow() {
  placeCamera();
  view.renderer.render(view.scene, view.camera);
  view.renders = (view.renders || 0) + 1;
  document.body.dataset.renders = String(view.renders);
}
let renderQueued = false;
function render() {
  if (renderQueued || !view.renderer) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    drawNow();
  });
}
// Orbit (drag), pan (right-drag or shift-drag), zoom (wheel) about a target.
function attachOrbit(canvas) {
  let drag = null;
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY, pan: e.button === 2 || e.shiftKey };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (drag.pan) {
      const scale = 2 * view.orbit.distance * Math.tan((view.camera.fov * Math.PI) / 360) / canvas.clientHeight;
      const right = new THREE.Vector3().setFromMatrixColumn(view.camera.matrix, 0);
      const up = new THREE.Vector3().setFromMatrixColumn(view.camera.matrix, 1);
      view.target.addScaledVector(right, -dx * scale).addScaledVector(up, dy * scale);
    } else {
      view.orbit.azimuth -= dx * 0.008;
      view.orbit.elevation = Math.max(-1.55, Math.min(1.55, view.orbit.elevation + dy * 0.008));
    }
    render();
  });
  const end = () => { drag = null; };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    view.orbit.distance *= Math.exp(Math.sign(e.deltaY) * 0.12);
    render();
  }, { passive: false });
}
// The sensor's own viewpoint, looking at the middle of the scene; the page
// opens a little to the side of it, so that the first look shows depth.
function resetView(azimuth = 0, elevation = 0, pullBack = 1) {
  const f = state.shown;
  const ci = (state.manifest.camera && state.manifest.camera.intrinsics) || {};
  if (ci.fy && ci.image_height) view.camera.fov = (2 * Math.atan(ci.image_height / 2 / ci.fy) * 180) / Math.PI;
  const z = f && f.depthSpan ? Math.max(0.05, f.medianDepth) : 1;
  view.target.set(0, 0, -z);
  view.orbit = { distance: z * pullBack, azimuth, elevation };
  render();
}

function buildCloud() {
  const f = state.shown;
  if (!f) return;
  const { width, height } = f;
  const stride = Math.max(1, Math.ceil(Math.sqrt((width * height) / MAX_DRAWN)));
  const showInvalid = state.invalid === 'show';
  const rays = state.rays;
  const [near, far] = f.depthSpan;
  const [, c99] = f.confidenceSpan;
  let n = 0;
  for (let v = 0; v < height; v += stride)
    for (let u = 0; u < width; u += stride) {
      const k = v * width + u;
      if (f.depth[k] > 0 || (showInvalid && f.code(k) !== 0)) ++n;
    }
  const positions = new Float32Array(3 * n), colours = new Uint8Array(3 * n);
  let i = 0;
  for (let v = 0; v < height; v += stride) {
    for (let u = 0; u < width; u += stride) {
      const k = v * width + u;
      const mm = f.depth[k];
      let z, c;
      if (mm > 0) {
        z = mm / 1000;
        if (state.colourBy === 'confidence' && f.confidence) c = confidenceColour(Math.sqrt(f.confidence[k] / c99));
        else c = depthColour((mm - near) / (far - near));
      } else if (showInvalid && f.code(k) !== 0) {
        z = f.medianDepth;  // no depth: drawn on its ray at the frame's median depth
        c = CODES[Math.min(5, f.code(k))].colour;
      } else {
        continue;
      }
      positions[3 * i] = rays[2 * k] * z;
      positions[3 * i + 1] = -rays[2 * k + 1] * z;
      positions[3 * i + 2] = -z;
      colours.set(c, 3 * i);
      ++i;
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3, true));
  view.points.geometry.dispose();
  view.points.geometry = geometry;
  $('point-count').textContent = String(f.validPoints);
  $('drawn-count').textContent = String(n);
  $('decimation').textContent = stride > 1 ? ` (every ${stride}${stride === 2 ? 'nd' : stride === 3 ? 'rd' : 'th'} pixel in x and y)` : '';
  render();
}

// ---- images ----------------------------------------------------------------
function paint(canvas, width, height, colourOf) {
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(width, height);
  const px = image.data;
  for (let k = 0; k < width * height; ++k) {
    const c = colourOf(k);
    px[4 * k] = c[0];
    px[4 * k + 1] = c[1];
    px[4 * k + 2] = c[2];
    px[4 * k + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
}
function legend(canvas, colourOf) {
  const ctx = canvas.getContext('2d');
  for (let x = 0; x < canvas.width; ++x) {
    const c = colourOf(x / (canvas.width - 1));
    ctx.fillStyle = `rgb(${c[0]},${c[1]},${c[2]})`;
    ctx.fillRect(x, 0, 1, canvas.height);
  }
}
function drawImages() {
  const f = state.shown;
  const [near, far] = f.depthSpan;
  const invalidColour = (k) => (f.hasCodes ? CODES[Math.min(5, f.code(k))].colour : [0, 0, 0]);
  paint($('depth-image'), f.width, f.height, (k) => (f.depth[k] > 0 ? depthColour((f.depth[k] - near) / (far - near)) : invalidColour(k)));
  $('depth-range').textContent = `${near} mm … ${far} mm; invalid pixels ${f.hasCodes ? 'in their code colours' : 'black'}`;
  const c99 = f.confidenceSpan[1];
  if (f.confidence) {
    paint($('confidence-image'), f.width, f.height, (k) => confidenceColour(Math.sqrt(f.confidence[k] / c99)));
    $('confidence-range').textContent = `0 … ${c99} (square-root scale)`;
  } else {
    paint($('confidence-image'), 1, 1, () => [0, 0, 0]);
    $('confidence-range').textContent = 'no confidence image in this run';
  }
}
function readout(e) {
  const f = state.shown;
  if (!f) return;
  const canvas = e.currentTarget;
  const rect = canvas.getBoundingClientRect();
  const u = Math.floor(((e.clientX - rect.left) / rect.width) * f.width);
  const v = Math.floor(((e.clientY - rect.top) / rect.height) * f.height);
  if (u < 0 || v < 0 || u >= f.width || v >= f.height) return;
  const k = v * f.width + u;
  const mm = f.depth[k];
  const parts = [`x ${u}, y ${v}`];
  if (mm > 0) {
    const z = mm / 1000;
    const X = state.rays[2 * k] * z, Y = state.rays[2 * k + 1] * z;
    parts.push(`depth ${mm} mm`, `point (${X.toFixed(3)}, ${Y.toFixed(3)}, ${z.toFixed(3)}) m`);
  } else {
    parts.push('depth none');
  }
  if (f.confidence) parts.push(`confidence ${f.confidence[k]}`);
  parts.push(f.hasCodes ? `code ${f.code(k)} ${CODES[Math.min(5, f.code(k))].name}` : mm > 0 ? 'valid' : 'invalid (the run has no codes image)');
  $('readout').textContent = parts.join('  ·  ');
  $('readout').dataset.pixel = `${u},${v}`;
}

// ---- tables ----------------------------------------------------------------
function fillTable(table, rows) {
  const body = table.tBodies[0];
  body.replaceChildren();
  for (const [key, value, swatch] of rows) {
    const tr = body.insertRow();
    const a = tr.insertCell();
    if (swatch) {
      const i = document.createElement('i');
      i.style.cssText = `display:inline-block;width:9px;height:9px;margin-right:4px;background:rgb(${swatch})`;
      a.append(i);
    }
    a.append(key);
    const b = tr.insertCell();
    b.textContent = value;
    if (typeof value === 'number' || /^[\d.]+( |$)/.test(String(value))) b.className = 'n';
  }
}
// Floats of the camera description to 7 significant digits.
const short = (v) => (typeof v === 'number' && !Number.isInteger(v) ? String(Number(v.toPrecision(7))) : String(v));
function flatten(object, prefix = '', rows = []) {
  for (const [key, value] of Object.entries(object || {})) {
    const name = prefix ? `${prefix}.${key}` : key;
    if (value && typeof value === 'object' && !Array.isArray(value)) flatten(value, name, rows);
    else rows.push([name, Array.isArray(value) ? value.map(short).join(', ') : short(value)]);
  }
  return rows;
}
function showCodes(f) {
  const total = f.width * f.height;
  const pct = (n) => `${n} (${((100 * n) / total).toFixed(2)} %)`;
  if (f.hasCodes)
    fillTable($('codes-table'), CODES.map((c, i) => [`${i} ${c.name}`, pct(f.codeCounts[i]), c.colour.join(',')]));
  else
    fillTable($('codes-table'), [['valid (depth > 0)', pct(f.validPoints)], ['invalid (no codes image)', pct(total - f.validPoints)]]);
}
function showRun(m) {
  fillTable($('camera'), flatten(m.camera));
  fillTable($('options'), flatten(m.options));
  $('run-title').textContent = `${m.command || 'run'} · ${m.width}×${m.height} · ` +
    `${m.frames_done ?? (m.frames || []).length} of ${m.frames_expected ?? '?'} frames` + (m.complete === false ? ' (running)' : '');
  $('code-keys').replaceChildren(...CODES.slice(1).map((c) => {
    const s = document.createElement('span');
    const i = document.createElement('i');
    i.style.background = `rgb(${c.colour})`;
    s.append(i, c.name);
    return s;
  }));
}

// ---- frames ----------------------------------------------------------------
async function loadFrame(index) {
  const serial = ++state.loadSerial;
  const m = state.manifest;
  const entry = m.frames[index];
  const depthName = fileOf(entry.files, 'depth_mm');
  if (!depthName) throw new Error(`frame ${entry.index ?? index} has no depth_mm image`);
  const start = performance.now();
  const confidenceName = fileOf(entry.files, 'confidence');
  const codesName = fileOf(entry.files, 'codes');
  const [depth, confidence, codes] = await Promise.all([
    fetchPng(depthName),
    confidenceName ? fetchPng(confidenceName) : null,
    codesName ? fetchPng(codesName).catch(() => null) : null,
  ]);
  if (serial !== state.loadSerial) return false;  // a later request won
  if (depth.channels !== 1) throw new Error(`${depthName} is not a grey image`);
  const { width, height } = depth;
  const same = (img) => img && img.channels === 1 && img.width === width && img.height === height;
  const f = {
    index, width, height, depth: depth.data,
    confidence: same(confidence) ? confidence.data : null,
    codes: same(codes) ? codes.data : null,
  };
  f.hasCodes = !!f.codes;
  f.code = f.codes ? (k) => f.codes[k] : (k) => (f.depth[k] > 0 ? 0 : 5);
  f.validPoints = 0;
  f.codeCounts = [0, 0, 0, 0, 0, 0];
  for (let k = 0; k < width * height; ++k) {
    if (f.depth[k] > 0) ++f.validPoints;
    if (f.codes) ++f.codeCounts[Math.min(5, f.codes[k])];
  }
  const [lo, med, hi] = percentiles(f.depth, (k) => f.depth[k] > 0, [0.01, 0.5, 0.99]);
  f.depthSpan = [lo, hi > lo ? hi : lo + 1];
  f.medianDepth = (med || 1000) / 1000;
  f.confidenceSpan = f.confidence ? [0, Math.max(1, percentiles(f.confidence, () => true, [0.99])[0])] : [0, 1];

  const key = `${width}x${height}:${JSON.stringify((m.camera || {}).intrinsics || {})}`;
  if (state.raysKey !== key) {
    state.rays = computeRays(m.camera, width, height);
    state.raysKey = key;
  }
  const first = !state.shown;
  state.shown = f;
  state.frame = index;
  drawImages();
  buildCloud();
  showCodes(f);
  if (first) resetView(-0.55, 0.3, 1.25);
  $('frame-slider').value = String(index);
  $('frame-label').textContent = `frame ${entry.index ?? index} (${index + 1} of ${m.frames.length})`;
  $('status').textContent = `${depthName} · ${Math.round(performance.now() - start)} ms`;
  document.body.dataset.frame = String(index);
  document.body.dataset.state = 'ready';
  return true;
}
function showError(e) {
  $('status').textContent = 'error: ' + (e && e.message ? e.message : e);
  document.body.dataset.state = 'error';
}

async function refreshManifest() {
  const m = await (await fetchRun('tofkern-run.json')).json();
  if (!Array.isArray(m.frames)) m.frames = [];
  state.manifest = m;
  showRun(m);
  const slider = $('frame-slider');
  slider.max = String(Math.max(0, m.frames.length - 1));
  $('frame-controls').hidden = m.frames.length < 2;
  return m;
}

async function play() {
  document.body.dataset.playing = '1';
  while (state.playing) {
    const next = (state.frame + 1) % state.manifest.frames.length;
    try {
      await loadFrame(next);
    } catch (e) {
      showError(e);
      state.playing = false;
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  $('play').innerHTML = '&#9654;';
  document.body.dataset.playing = '0';
}

async function main() {
  setUpScene();
  const m = await refreshManifest();
  if (!m.frames.length) throw new Error('the run has no finished frame yet');
  $('frame-slider').addEventListener('input', (e) => loadFrame(Number(e.target.value)).catch(showError));
  $('play').addEventListener('click', () => {
    state.playing = !state.playing;
    $('play').innerHTML = state.playing ? '&#10074;&#10074;' : '&#9654;';
    if (state.playing && document.body.dataset.playing !== '1') play();  // a loop still running goes on
  });
  $('colour-by').addEventListener('change', (e) => { state.colourBy = e.target.value; buildCloud(); });
  $('invalid-mode').addEventListener('change', (e) => { state.invalid = e.target.value; buildCloud(); });
  $('point-size').addEventListener('input', (e) => { view.material.size = Number(e.target.value); render(); });
  $('reset-view').addEventListener('click', () => resetView());
  for (const id of ['depth-image', 'confidence-image']) $(id).addEventListener('pointermove', readout);
  // Keys: left/right step through the frames, space plays and pauses.
  document.addEventListener('keydown', (e) => {
    const frames = state.manifest.frames.length;
    if (frames < 2 || e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
    if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      const step = e.key === 'ArrowRight' ? 1 : frames - 1;
      loadFrame((state.frame + step) % frames).catch(showError);
    } else if (e.key === ' ') {
      e.preventDefault();
      $('play').click();
    }
  });
  legend($('depth-legend'), depthColour);
  legend($('confidence-legend'), confidenceColour);
  await loadFrame(0);
  // A run still in progress: follow its manifest as frames complete.
  const follow = async () => {
    if (state.manifest.complete !== false) return;
    try {
      await refreshManifest();
    } catch (e) { /* the manifest is replaced atomically; try again */ }
    setTimeout(follow, 2000);
  };
  setTimeout(follow, 2000);
}

main().catch(showError);
