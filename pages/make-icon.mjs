// Draws icon.png: 512x512, a podium with a star on the game's green, every
// mark inside the central circle that maskable icons keep (radius 40%).
//   node make-icon.mjs [OUT.png]
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SIZE = 512;
const C = SIZE / 2;
const SS = 4; // samples per pixel along each axis

const GREEN = [0x00, 0x47, 0x2f];
const DISC = [0x0b, 0x5e, 0x40];
const GOLD = [0xf4, 0xc5, 0x42];
const WHITE = [0xf6, 0xf8, 0xf4];
const SILVER = [0xcf, 0xe3, 0xd8];

function roundRect(x0, y0, x1, y1, r) {
  return (x, y) => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const cx = Math.min(Math.max(x, x0 + r), x1 - r);
    const cy = Math.min(Math.max(y, y0 + r), y1 - r);
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  };
}

function disc(cx, cy, r) {
  return (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function star(cx, cy, outer, inner) {
  const pts = [];
  for (let i = 0; i < 10; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    const r = i % 2 ? inner : outer;
    pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  return (x, y) => {
    let inside = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [xi, yi] = pts[i];
      const [xj, yj] = pts[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  };
}

// Later shapes are painted over earlier ones.
const W = 78,
  GAP = 12,
  BASE = 362;
const shapes = [
  [disc(C, C, 196), DISC],
  [roundRect(C - W / 2 - GAP - W, BASE - 112, C - W / 2 - GAP, BASE, 12), SILVER],
  [roundRect(C - W / 2, BASE - 164, C + W / 2, BASE, 12), GOLD],
  [roundRect(C + W / 2 + GAP, BASE - 78, C + W / 2 + GAP + W, BASE, 12), WHITE],
  [roundRect(C - 150, BASE + 10, C + 150, BASE + 26, 8), GOLD],
  [star(C, BASE - 164 - 62, 52, 22), WHITE],
];

function pixel(px, py) {
  const acc = [0, 0, 0];
  for (let sy = 0; sy < SS; sy++) {
    for (let sx = 0; sx < SS; sx++) {
      const x = px + (sx + 0.5) / SS;
      const y = py + (sy + 0.5) / SS;
      let col = GREEN;
      for (const [inside, c] of shapes) if (inside(x, y)) col = c;
      acc[0] += col[0];
      acc[1] += col[1];
      acc[2] += col[2];
    }
  }
  return acc.map((v) => Math.round(v / (SS * SS)));
}

const CRC_TABLE = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

export function encodePng(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0; // filter: none
    rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const rgb = Buffer.alloc(SIZE * SIZE * 3);
for (let y = 0; y < SIZE; y++) {
  for (let x = 0; x < SIZE; x++) {
    const [r, g, b] = pixel(x, y);
    const o = (y * SIZE + x) * 3;
    rgb[o] = r;
    rgb[o + 1] = g;
    rgb[o + 2] = b;
  }
}
const outFile = process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), 'icon.png');
writeFileSync(outFile, encodePng(SIZE, SIZE, rgb));
console.log('wrote ' + outFile);
