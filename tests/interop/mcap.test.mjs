// The tool's MCAP recordings read back by independent readers: @mcap/core
// (indexed and streaming), its CRC-32, the zstd and LZ4 decoders, and the
// ROS 2 CDR deserialiser driven by the schemas embedded in the file. Every
// message must hold exactly what the PNG, .npy and PLY outputs of the same
// run hold; a file cut inside a chunk, and the file a killed run leaves,
// must give every chunk finished before the cut.
//
//   node --test tests/interop/      (TOFKERN_CLI: the tool, default build/release/tools/tofkern)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const require = createRequire(path.join(here, 'package.json'));
const { McapIndexedReader, McapStreamReader } = require('@mcap/core');
const { crc32 } = require('@foxglove/crc');
const { MessageReader } = require('@foxglove/rosmsg2-serialization');
const { parse: parseSchema } = require('@foxglove/rosmsg');
const zstd = require('@foxglove/wasm-zstd');
const lz4 = require('@foxglove/wasm-lz4');
const { decodePng } = await import(path.join(repo, 'tools/viewer/png.js'));

const tool = process.env.TOFKERN_CLI || path.join(repo, 'build/release/tools/tofkern');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tofkern-interop-'));
const W = 640, H = 480, N = W * H;
const TOPICS = ['depth/image_raw', 'depth/camera_info', 'confidence/image_raw', 'confidence/camera_info', 'points'];

await zstd.isLoaded;
await lz4.isLoaded;
const decompressHandlers = {
  zstd: (data, size) => zstd.decompress(data, Number(size)),
  lz4: (data, size) => lz4(data, Number(size)),
};

function run(...args) {
  return execFileSync(tool, args, { cwd: scratch, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}
const inScratch = (...parts) => path.join(scratch, ...parts);
const frameName = (stem, f, ext) => `${stem}_${String(f).padStart(4, '0')}.${ext}`;

// ---- the other outputs, read directly ---------------------------------------
async function pngSamples(file) {
  const png = await decodePng(fs.readFileSync(file));
  assert.equal(png.channels, 1, `${file}: grey`);
  return png.data; // Uint16Array or Uint8Array, row by row
}
const bytesOf = (typed) => Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength);
function npyBody(file) {
  const bytes = fs.readFileSync(file);
  const headerLength = bytes.readUInt16LE(8);
  assert.match(bytes.toString('latin1', 10, 10 + headerLength), /'descr': '<f4'.*'shape': \(480, 640\)/);
  return bytes.subarray(10 + headerLength);
}
// A binary PLY's header fields and body.
function readPly(file) {
  const bytes = fs.readFileSync(file);
  const end = bytes.indexOf('end_header\n') + 'end_header\n'.length;
  const header = bytes.toString('latin1', 0, end);
  return { count: Number(/element vertex (\d+)/.exec(header)[1]), header, body: bytes.subarray(end) };
}
// x, y, z of every record (12 bytes each) of a body of `stride`-byte records.
function xyzOf(body, stride, count) {
  const out = Buffer.alloc(12 * count);
  for (let k = 0; k < count; ++k) body.copy(out, 12 * k, stride * k, stride * k + 12);
  return out;
}

// ---- the recordings ---------------------------------------------------------
// Messages by topic, each decoded through its channel's own schema.
function decoderFor(schemas) {
  const readers = new Map();
  return (channel, data) => {
    if (!readers.has(channel.id)) {
      const schema = schemas.get(channel.schemaId);
      assert.equal(schema.encoding, 'ros2msg');
      assert.equal(channel.messageEncoding, 'cdr');
      readers.set(channel.id, new MessageReader(parseSchema(new TextDecoder().decode(schema.data), { ros2: true })));
    }
    const reader = readers.get(channel.id);
    const message = reader.readMessage(data);
    assert.equal(reader.lastReadHadTrailingBytes(), false, `${channel.topic}: the schema covers every byte`);
    return message;
  };
}

async function readIndexed(file) {
  const bytes = fs.readFileSync(file);
  const readable = {
    size: async () => BigInt(bytes.length),
    read: async (offset, length) => bytes.subarray(Number(offset), Number(offset + length)),
  };
  const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
  const decode = decoderFor(reader.schemasById);
  const messages = [];
  for await (const m of reader.readMessages()) {
    const channel = reader.channelsById.get(m.channelId);
    messages.push({ ...m, topic: channel.topic, message: decode(channel, m.data) });
  }
  return { bytes, reader, messages };
}

// Every record the streaming reader can take from `bytes`, and whether it
// met the end of a whole file.
function readStream(bytes) {
  const reader = new McapStreamReader({ decompressHandlers, includeChunks: true });
  reader.append(bytes);
  const schemas = new Map(), channels = new Map(), messages = [];
  let chunks = 0, header = null;
  for (let r; (r = reader.nextRecord()); ) {
    if (r.type === 'Header') header = r;
    if (r.type === 'Schema') schemas.set(r.id, r);
    if (r.type === 'Channel') channels.set(r.id, r);
    if (r.type === 'Chunk') ++chunks;
    if (r.type === 'Message') messages.push(r);
  }
  const decode = decoderFor(schemas);
  return {
    header, chunks, done: reader.done(),
    messages: messages.map((m) => {
      const channel = channels.get(m.channelId);
      return { ...m, topic: channel.topic, message: decode(channel, m.data) };
    }),
  };
}

const byFrame = (messages) => {
  const frames = new Map();
  for (const m of messages) {
    if (!frames.has(m.sequence)) frames.set(m.sequence, new Map());
    frames.get(m.sequence).set(m.topic, m);
  }
  return frames;
};

// ---- one frame's messages against the run's files ---------------------------
async function checkFrame(frame, { prefix, frameId, stampNs, depth, depthMm, confidence, ply, camera, rectified }) {
  const topics = rectified ? [...TOPICS, 'depth_rect/image_rect', 'depth_rect/camera_info'] : TOPICS;
  assert.deepEqual([...frame.keys()].sort(), topics.map((t) => `${prefix}/${t}`).sort());
  for (const [topic, m] of frame) {
    const { header } = m.message;
    assert.equal(header.frame_id, frameId, `${topic}: frame_id`);
    assert.equal(BigInt(header.stamp.sec) * 1000000000n + BigInt(header.stamp.nanosec), stampNs, `${topic}: stamp`);
    assert.equal(m.logTime, stampNs, `${topic}: log time`);
  }
  const image = frame.get(`${prefix}/depth/image_raw`).message;
  assert.equal(image.height, H);
  assert.equal(image.width, W);
  assert.equal(image.is_bigendian, 0);
  if (depth) {
    // 32FC1: the .npy's float32 bits, NaN where invalid.
    assert.equal(image.encoding, '32FC1');
    assert.equal(image.step, 4 * W);
    assert.ok(Buffer.from(image.data).equals(depth), 'depth image holds the .npy depth, bit for bit');
  } else {
    assert.equal(image.encoding, '16UC1');
    assert.equal(image.step, 2 * W);
    assert.ok(Buffer.from(image.data).equals(bytesOf(depthMm)), 'depth image holds depth_mm.png');
  }
  const conf = frame.get(`${prefix}/confidence/image_raw`).message;
  assert.equal(conf.encoding, 'mono16');
  assert.equal(conf.step, 2 * W);
  assert.ok(Buffer.from(conf.data).equals(bytesOf(confidence)), 'confidence image holds the confidence PNG');

  if (rectified) {
    // The depth on the distortion-free grid: the .npy of --rectify, with D = 0.
    const rect = frame.get(`${prefix}/depth_rect/image_rect`).message;
    assert.deepEqual([rect.encoding, rect.width, rect.height, rect.step], ['32FC1', W, H, 4 * W]);
    assert.ok(Buffer.from(rect.data).equals(rectified), 'rectified image holds depth_rect_NNNN.npy, bit for bit');
  }
  for (const t of ['depth/camera_info', 'confidence/camera_info', ...(rectified ? ['depth_rect/camera_info'] : [])]) {
    const info = frame.get(`${prefix}/${t}`).message;
    const k = camera.intrinsics;
    const f = Math.fround;
    assert.equal(info.distortion_model, 'plumb_bob');
    assert.deepEqual([info.width, info.height], [W, H]);
    assert.deepEqual([...info.d], t.startsWith('depth_rect') ? [0, 0, 0, 0, 0] : [k.k1, k.k2, k.p1, k.p2, k.k3].map(f));
    assert.deepEqual([...info.k], [k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1].map(f));
    assert.deepEqual([...info.r], [1, 0, 0, 0, 1, 0, 0, 0, 1]);
    assert.deepEqual([...info.p], [k.fx, 0, k.cx, 0, 0, k.fy, k.cy, 0, 0, 0, 1, 0].map(f));
  }

  const cloud = frame.get(`${prefix}/points`).message;
  assert.deepEqual([cloud.height, cloud.width, cloud.point_step, cloud.row_step], [H, W, 16, 16 * W]);
  assert.deepEqual(cloud.fields.map((fd) => [fd.name, fd.offset, fd.datatype, fd.count]),
    [['x', 0, 7, 1], ['y', 4, 7, 1], ['z', 8, 7, 1], ['confidence', 12, 4, 1]]);
  assert.equal(cloud.is_bigendian, false);
  assert.equal(cloud.is_dense, false);
  const data = Buffer.from(cloud.data);
  const points = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const conf16 = new Uint16Array(N);
  for (let k = 0; k < N; ++k) conf16[k] = points.getUint16(16 * k + 12, true);
  assert.ok(bytesOf(conf16).equals(bytesOf(confidence)), 'cloud confidence holds the confidence PNG');
  if (ply.organised) {
    assert.equal(ply.count, N);
    assert.ok(xyzOf(data, 16, N).equals(xyzOf(ply.body, 16, N)), 'cloud x, y, z are the organised PLY, bit for bit');
  } else {
    // The demo's PLY: the valid points alone, in pixel order, as the cloud's non-NaN points.
    const valid = [];
    for (let k = 0; k < N; ++k) if (!Number.isNaN(points.getFloat32(16 * k + 8, true))) valid.push(k);
    assert.equal(valid.length, ply.count);
    const xyz = Buffer.alloc(12 * valid.length);
    valid.forEach((k, i) => data.copy(xyz, 12 * i, 16 * k, 16 * k + 12));
    assert.ok(xyz.equals(xyzOf(ply.body, 15, ply.count)), 'valid cloud points are the PLY points, bit for bit');
    for (let k = 0; k < N; ++k) assert.equal(Number.isNaN(points.getFloat32(16 * k + 8, true)), depthMm[k] === 0);
  }
}

async function processFrame(folder, f, extra = {}) {
  const file = (stem, ext) => path.join(folder, frameName(stem, f, ext));
  return {
    depth: extra.npy ? npyBody(file('depth', 'npy')) : null,
    depthMm: await pngSamples(file('depth_mm', 'png')),
    confidence: await pngSamples(file('confidence', 'png')),
    ply: { ...readPly(file('points', 'ply')), organised: true },
  };
}

// ---- the runs ---------------------------------------------------------------
let camera, raw3, frameBytes;
before(() => {
  // Three different frames (three noise seeds) of the demo's camera.
  const frames = [1, 2, 3].map((seed) => {
    run('demo', '--save-raw', '--seed', String(seed), '-o', `seed${seed}`);
    return fs.readFileSync(inScratch(`seed${seed}`, 'frame.raw'));
  });
  frameBytes = frames[0].length;
  raw3 = inScratch('three.raw');
  fs.writeFileSync(raw3, Buffer.concat(frames));
  camera = JSON.parse(fs.readFileSync(inScratch('seed1', 'camera.json'), 'utf8'));
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

test('demo: 16UC1 depth, LZ4 chunks, every message as the PNG and PLY outputs hold it', async () => {
  run('demo', '-o', 'demo', '--mcap', 'demo/demo.mcap', '--mcap-depth', '16UC1', '--mcap-compression', 'lz4');
  const { reader, messages, bytes } = await readIndexed(inScratch('demo', 'demo.mcap'));
  assert.equal(reader.header.profile, 'ros2');
  assert.ok(reader.chunkIndexes.every((c) => c.compression === 'lz4'));
  assert.equal(reader.dataSectionCrc, crc32(bytes.subarray(0, Number(reader.dataEndOffset))), 'data section CRC');
  assert.equal(messages.length, 5);
  const frames = byFrame(messages);
  await checkFrame(frames.get(0), {
    prefix: '/tofkern', frameId: 'tofkern_optical_frame', stampNs: 0n, camera,
    depthMm: await pngSamples(inScratch('demo', 'depth_mm.png')),
    confidence: await pngSamples(inScratch('demo', 'confidence16.png')),
    ply: { ...readPly(inScratch('demo', 'points.ply')), organised: false },
  });
  // Listed in the run's manifest with its digest.
  const manifest = JSON.parse(fs.readFileSync(inScratch('demo', 'tofkern-run.json'), 'utf8'));
  const entry = manifest.files.find((f) => f.role === 'mcap');
  assert.equal(entry.path, 'demo.mcap');
  assert.equal(entry.bytes, bytes.length);
  assert.equal(entry.sha256, (await import('node:crypto')).createHash('sha256').update(bytes).digest('hex'));
});

test('a demo run again over an earlier one: its own recording replaces the earlier, and stays', async () => {
  run('demo', '-o', 'again', '--mcap', 'again/again.mcap', '--mcap-depth', '16UC1', '-q');
  const first = fs.readFileSync(inScratch('again', 'again.mcap'));
  run('demo', '-o', 'again', '--mcap', 'again/again.mcap', '--mcap-depth', '16UC1', '--seed', '9', '-q');
  const second = fs.readFileSync(inScratch('again', 'again.mcap'));
  assert.ok(!second.equals(first));
  const manifest = JSON.parse(fs.readFileSync(inScratch('again', 'tofkern-run.json'), 'utf8'));
  assert.equal(manifest.files.filter((f) => f.role === 'mcap').length, 1);
  assert.equal(manifest.superseded, undefined);
  const { messages } = await readIndexed(inScratch('again', 'again.mcap'));
  const depth = messages.find((m) => m.topic === '/tofkern/depth/image_raw').message;
  const png = await pngSamples(inScratch('again', 'depth_mm.png'));
  assert.ok(Buffer.from(depth.data).equals(bytesOf(png)), 'the recording is the second run\'s');
});

test('process: 32FC1 depth in zstd chunks, three frames, stamps from a period; seeking by time', async () => {
  run('process', raw3, '-c', 'seed1/camera.json', '-o', 'three', '--npy', '--ply', '-q', '--mcap', 'three.mcap',
      '--stamp-start', '1700000000.25', '--stamp-period', '0.1');
  const { reader, messages, bytes } = await readIndexed(inScratch('three.mcap'));
  assert.equal(reader.statistics.messageCount, 15n);
  assert.equal(reader.statistics.chunkCount, 3);
  assert.ok(reader.chunkIndexes.every((c) => c.compression === 'zstd' && c.compressedSize < c.uncompressedSize));
  assert.equal(reader.dataSectionCrc, crc32(bytes.subarray(0, Number(reader.dataEndOffset))), 'data section CRC');
  const frames = byFrame(messages);
  assert.deepEqual([...frames.keys()], [0, 1, 2]);
  const start = 1700000000250000000n;
  for (const f of [0, 1, 2])
    await checkFrame(frames.get(f), {
      prefix: '/tofkern', frameId: 'tofkern_optical_frame', stampNs: start + BigInt(f) * 100000000n, camera,
      ...(await processFrame(inScratch('three'), f, { npy: true })),
    });
  // The chunk indexes take a reader straight to one frame.
  const second = [];
  for await (const m of reader.readMessages({ startTime: start + 100000000n, endTime: start + 100000000n }))
    second.push(m.sequence);
  assert.deepEqual(second, [1, 1, 1, 1, 1]);
  const depthOnly = [];
  for await (const m of reader.readMessages({ topics: ['/tofkern/depth/image_raw'] })) depthOnly.push(m.sequence);
  assert.deepEqual(depthOnly, [0, 1, 2]);
});

test('process: stored chunks, 16UC1, stamps from the recording, own prefix and frame_id', async () => {
  const stamps = inScratch('stamps.txt');
  fs.writeFileSync(stamps, '1700000100.000000001\n1700000100.5\n1700000101\n');
  run('process', raw3, '-c', 'seed1/camera.json', '-o', 'plain', '--ply', '-q', '--mcap', 'plain/plain.mcap',
      '--mcap-compression', 'none', '--mcap-depth', '16UC1', '--stamps', stamps, '--topic-prefix', '/cam/tof',
      '--frame-id', 'tof_optical');
  const { reader, messages } = await readIndexed(inScratch('plain', 'plain.mcap'));
  assert.ok(reader.chunkIndexes.every((c) => c.compression === '' && c.compressedSize === c.uncompressedSize));
  const frames = byFrame(messages);
  const expected = [1700000100000000001n, 1700000100500000000n, 1700000101000000000n];
  for (const f of [0, 1, 2])
    await checkFrame(frames.get(f), {
      prefix: '/cam/tof', frameId: 'tof_optical', stampNs: expected[f], camera,
      ...(await processFrame(inScratch('plain'), f)),
    });
});

test('process --rectify: the rectified depth and its camera_info (D = 0) beside the raw depth', async () => {
  run('process', raw3, '-c', 'seed1/camera.json', '-o', 'rect', '--npy', '--ply', '--rectify', '-q', '--mcap',
      'rect/rect.mcap');
  const { messages } = await readIndexed(inScratch('rect', 'rect.mcap'));
  const frames = byFrame(messages);
  assert.deepEqual([...frames.keys()], [0, 1, 2]);
  for (const f of [0, 1, 2])
    await checkFrame(frames.get(f), {
      prefix: '/tofkern', frameId: 'tofkern_optical_frame', stampNs: BigInt(f) * 100000000n, camera,
      rectified: npyBody(inScratch('rect', frameName('depth_rect', f, 'npy'))),
      ...(await processFrame(inScratch('rect'), f, { npy: true })),
    });
});

test('a file cut inside its last chunk: the streaming reader gives the frames before it', async () => {
  const whole = fs.readFileSync(inScratch('three.mcap'));
  const { reader } = await readIndexed(inScratch('three.mcap'));
  const last = reader.chunkIndexes[2];
  const cut = whole.subarray(0, Number(last.chunkStartOffset + last.chunkLength / 2n));
  const damaged = inScratch('cut.mcap');
  fs.writeFileSync(damaged, cut);
  // No footer: the indexed reader refuses the file outright.
  await assert.rejects(readIndexed(damaged));
  const stream = readStream(cut);
  assert.equal(stream.done, false);
  assert.equal(stream.header.profile, 'ros2');
  assert.equal(stream.chunks, 2);
  const frames = byFrame(stream.messages);
  assert.deepEqual([...frames.keys()], [0, 1]);
  for (const f of [0, 1])
    await checkFrame(frames.get(f), {
      prefix: '/tofkern', frameId: 'tofkern_optical_frame', stampNs: 1700000000250000000n + BigInt(f) * 100000000n,
      camera, ...(await processFrame(inScratch('three'), f, { npy: true })),
    });
});

test('a killed run leaves its temporary file, whose finished frames a streaming reader reads', async () => {
  // Frames from standard input: two are given, and the run waits for more.
  const child = spawn(tool, ['process', '-', '-c', 'seed1/camera.json', '-o', 'live', '-q', '--ply',
    '--mcap-depth', '16UC1', '--mcap', 'live/live.mcap'], { cwd: scratch, stdio: ['pipe', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdin.write(fs.readFileSync(raw3).subarray(0, 2 * frameBytes));
  const partial = inScratch('live', '.tofkern-partial-live.mcap');
  let stream = null;
  for (let tries = 0; tries < 600; ++tries) {
    if (fs.existsSync(partial)) {
      stream = readStream(fs.readFileSync(partial));
      if (stream.messages.length >= 10) break;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill('SIGKILL');
  assert.equal((await exited).signal, 'SIGKILL');
  assert.ok(!fs.existsSync(inScratch('live', 'live.mcap')), 'no file under the final name');
  stream = readStream(fs.readFileSync(partial));
  assert.equal(stream.done, false);
  const frames = byFrame(stream.messages);
  assert.deepEqual([...frames.keys()], [0, 1]);
  for (const f of [0, 1])
    await checkFrame(frames.get(f), {
      prefix: '/tofkern', frameId: 'tofkern_optical_frame', stampNs: BigInt(f) * 100000000n, camera,
      ...(await processFrame(inScratch('live'), f)),
    });
});

test('SIGINT while a stream waits for its next frame: the frames done make a complete recording', async () => {
  const child = spawn(tool, ['process', '-', '-c', 'seed1/camera.json', '-o', 'stopped', '-q', '--ply',
    '--mcap-depth', '16UC1', '--mcap', 'stopped/stopped.mcap'], { cwd: scratch, stdio: ['pipe', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdin.write(fs.readFileSync(raw3).subarray(0, 2 * frameBytes));
  const partial = inScratch('stopped', '.tofkern-partial-stopped.mcap');
  for (let tries = 0; tries < 600; ++tries) {
    if (fs.existsSync(partial) && readStream(fs.readFileSync(partial)).messages.length >= 10) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill('SIGINT');
  await new Promise((r) => setTimeout(r, 200));
  child.stdin.end();  // what a stopped producer's pipe does
  const { code } = await exited;
  assert.equal(code, 0, stderr);
  assert.ok(!fs.existsSync(partial));
  const { reader, messages } = await readIndexed(inScratch('stopped', 'stopped.mcap'));
  assert.equal(reader.statistics.chunkCount, 2);
  const frames = byFrame(messages);
  assert.deepEqual([...frames.keys()], [0, 1]);
  for (const f of [0, 1])
    await checkFrame(frames.get(f), {
      prefix: '/tofkern', frameId: 'tofkern_optical_frame', stampNs: BigInt(f) * 100000000n, camera,
      ...(await processFrame(inScratch('stopped'), f)),
    });
  const manifest = JSON.parse(fs.readFileSync(inScratch('stopped', 'tofkern-run.json'), 'utf8'));
  assert.equal(manifest.frames_done, 2);
  assert.equal(manifest.files.find((f) => f.role === 'mcap').path, 'stopped.mcap');
});

test('an empty stream leaves no recording, and no folder', () => {
  let failure = null;
  try {
    execFileSync(tool, ['process', '-', '-c', 'seed1/camera.json', '-o', 'none', '--mcap', 'none/none.mcap'],
      { cwd: scratch, input: Buffer.alloc(0), stdio: ['pipe', 'pipe', 'pipe'] });
  } catch (e) {
    failure = e;
  }
  assert.match(String(failure && failure.stderr), /standard input held no frame/);
  assert.ok(!fs.existsSync(inScratch('none')));
});

test('usage errors come before anything is created', () => {
  const cases = [
    [['--mcap', 'bad/x.mcap'], /folder 'bad' does not exist/],
    [['--mcap', 'x.mcap', '--mcap-depth', '8UC1'], /--mcap-depth must be 32FC1/],
    [['--mcap', 'refused/camera.json'], /a file name ending in \.mcap/],
    [['--mcap', 'x.mcap', '--mcap-compression', 'bz2'], /--mcap-compression must be zstd, lz4 or none/],
    [['--mcap', 'x.mcap', '--topic-prefix', 'tof'], /--topic-prefix must start with '\/'/],
    [['--mcap', 'x.mcap', '--stamp-period', '1e-3'], /--stamp-period must be a number of seconds/],
    [['--mcap', 'x.mcap', '--stamp-period', '-0.1'], /--stamp-period must be a number of seconds/],
    [['--mcap', 'x.mcap', '--stamp-start', '1.'], /--stamp-start must be a number of seconds/],
    [['--mcap', 'x.mcap', '--stamp-start', '1.0000000001'], /--stamp-start must be a number of seconds/],
    [['--mcap', 'x.mcap', '--stamp-start', '2147483647.9', '--stamp-period', '1'], /beyond the year 2038/],
    [['--mcap', 'x.mcap', '--depth', 'radial'], /leave out --depth radial/],
    [['--mcap', 'three.raw'], /a file name ending in \.mcap/],
  ];
  for (const [args, message] of cases) {
    let failure = null;
    try {
      run('process', raw3, '-c', 'seed1/camera.json', '-o', 'refused', ...args);
    } catch (e) {
      failure = e;
    }
    assert.ok(failure, `${args.join(' ')}: refused`);
    assert.match(failure.stderr, message);
    assert.ok(!fs.existsSync(inScratch('refused')), `${args.join(' ')}: no output folder`);
    assert.ok(!fs.existsSync(inScratch('x.mcap')));
  }
  // An input of that name is never replaced.
  fs.linkSync(raw3, inScratch('input.mcap'));
  assert.throws(() => run('process', 'input.mcap', '-c', 'seed1/camera.json', '-o', 'refused', '--mcap', 'input.mcap'),
    (e) => /would replace the input/.test(e.stderr));
  assert.ok(!fs.existsSync(inScratch('refused')));
  assert.equal(fs.statSync(inScratch('input.mcap')).size, fs.statSync(raw3).size);
  const stamps = inScratch('two-stamps.txt');
  fs.writeFileSync(stamps, '1\n2\n');
  assert.throws(() => run('process', raw3, '-c', 'seed1/camera.json', '-o', 'refused', '--mcap', 'x.mcap', '--stamps',
    stamps), (e) => /holds 2 stamps for 3 frames/.test(e.stderr));
  assert.ok(!fs.existsSync(inScratch('refused')));
});
