// A PNG decoder that keeps 16-bit samples (a browser's <img> and canvas
// round them to 8 bits). Non-interlaced grey, grey+alpha, RGB and RGBA at 8
// or 16 bits: what tofkern writes, and what a browser's screenshot is.
// Runs in the page and in Node (DecompressionStream is in both).

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

async function inflate(chunks) {
  const stream = new Blob(chunks).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Returns {width, height, channels, depth, data}: data is a Uint16Array
// (depth 16) or Uint8Array (depth 8) of width * height * channels samples,
// row by row.
export async function decodePng(buffer) {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i < 8; ++i) if (bytes[i] !== SIGNATURE[i]) throw new Error('not a PNG file');
  let at = 8, header = null;
  const idat = [];
  while (at + 8 <= bytes.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (body.length !== length) throw new Error('truncated PNG chunk ' + type);
    if (type === 'IHDR') {
      header = {
        width: view.getUint32(at + 8), height: view.getUint32(at + 12),
        depth: bytes[at + 16], colour: bytes[at + 17], interlace: bytes[at + 20],
      };
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!header) throw new Error('PNG without IHDR');
  const channels = CHANNELS[header.colour];
  if (!channels || (header.depth !== 8 && header.depth !== 16) || header.interlace !== 0)
    throw new Error(`unsupported PNG (colour type ${header.colour}, ${header.depth} bits, interlace ${header.interlace})`);
  const { width, height, depth } = header;
  const bpp = channels * depth / 8;          // bytes per pixel, the filters' distance
  const stride = width * bpp;
  const raw = await inflate(idat);
  if (raw.length < height * (stride + 1)) throw new Error('PNG image data too short');
  const out = new Uint8Array(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = out.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? out.subarray((y - 1) * stride, y * stride) : null;
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? row[x - bpp] : 0;
      const b = up ? up[x] : 0;
      const c = up && x >= bpp ? up[x - bpp] : 0;
      let v = src[x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) >> 1; break;
        case 4: v += paeth(a, b, c); break;
        default: throw new Error('bad PNG filter ' + filter);
      }
      row[x] = v & 255;
    }
  }
  if (depth === 8) return { width, height, channels, depth, data: out };
  const data = new Uint16Array(width * height * channels);
  for (let i = 0; i < data.length; ++i) data[i] = (out[2 * i] << 8) | out[2 * i + 1];
  return { width, height, channels, depth, data };
}
