// The 32×32 favicon is drawn here, pixel by pixel, and emitted by the build: a railway track that
// runs from the bottom edge towards a horizon, light rails and sleepers on a dark blue-grey square.
import { deflateSync } from "node:zlib";
import type { Plugin } from "vite";

const SIZE = 32;
const GROUND: Rgba = [14, 19, 26, 255];
const RAIL: Rgba = [203, 213, 225, 255];
const SLEEPER: Rgba = [122, 138, 158, 255];
const HORIZON_Y = 7;

type Rgba = [number, number, number, number];

function blend(dst: Uint8Array, at: number, colour: Rgba, coverage: number): void {
  const a = Math.max(0, Math.min(1, coverage));
  for (let c = 0; c < 3; c++) dst[at + c] = Math.round(dst[at + c] * (1 - a) + colour[c] * a);
  dst[at + 3] = 255;
}

/** Returns the RGBA pixels of the track picture, row by row. */
export function drawTrack(): Uint8Array {
  const px = new Uint8Array(SIZE * SIZE * 4);
  for (let i = 0; i < SIZE * SIZE; i++) px.set(GROUND, i * 4);
  const centre = SIZE / 2;
  // Half the gauge at a row: zero at the horizon, widest at the bottom edge.
  const halfGauge = (y: number) => ((y - HORIZON_Y) / (SIZE - HORIZON_Y)) * 13;
  // Sleepers: spaced closer together towards the horizon.
  for (let k = 0; k < 7; k++) {
    const t = 1 - Math.pow(0.72, k + 1);
    const y = Math.round(SIZE - 2 - t * (SIZE - HORIZON_Y - 4));
    const hg = halfGauge(y) * 1.35;
    const thick = y > 22 ? 2 : 1;
    for (let yy = y; yy < y + thick && yy < SIZE; yy++) {
      for (let x = Math.floor(centre - hg); x <= Math.ceil(centre + hg); x++) {
        if (x < 0 || x >= SIZE) continue;
        const edge = Math.min(x + 1 - (centre - hg), centre + hg - x, 1);
        blend(px, (yy * SIZE + x) * 4, SLEEPER, edge);
      }
    }
  }
  // Rails: two lines meeting at the horizon, drawn with simple coverage anti-aliasing.
  for (let y = HORIZON_Y + 1; y < SIZE; y++) {
    const hg = halfGauge(y);
    const width = 0.6 + (y - HORIZON_Y) / 22;
    for (const side of [-1, 1]) {
      const cx = centre + side * hg;
      for (let x = Math.floor(cx - width - 1); x <= Math.ceil(cx + width); x++) {
        if (x < 0 || x >= SIZE) continue;
        const d = Math.abs(x + 0.5 - cx);
        blend(px, (y * SIZE + x) * 4, RAIL, width + 0.5 - d);
      }
    }
  }
  return px;
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(Buffer.from(type, "ascii"), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** Encodes RGBA pixels of a square image as a PNG file. */
export function encodePng(pixels: Uint8Array, size: number): Uint8Array {
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, size);
  hv.setUint32(4, size);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter, no interlace
  const raw = new Uint8Array(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) raw.set(pixels.subarray(y * size * 4, (y + 1) * size * 4), y * (size * 4 + 1) + 1);
  const signature = Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10]);
  const parts = [signature, chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", new Uint8Array())];
  return Buffer.concat(parts);
}

export function faviconPlugin(): Plugin {
  const png = () => encodePng(drawTrack(), SIZE);
  return {
    name: "kestrelink-favicon",
    configureServer(server) {
      server.middlewares.use("/favicon.png", (_req, res) => {
        res.setHeader("Content-Type", "image/png");
        res.end(png());
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "favicon.png", source: png() });
    },
  };
}
