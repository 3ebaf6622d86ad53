// Whether a picture from outside (a questions file, a backup, storage, the
// server) is an image, before anything draws it.
//
//   pictureKind(url)  'jpeg', 'png', 'gif' or 'webp' for a base64 data: URL of
//                     that type whose bytes begin with that format's
//                     signature and which is at most PICTURE_URL_MAX long;
//                     null for anything else (SVG, which is a document that
//                     can carry scripts and links, included). Pure.
//   decodes(url)      in a browser: a promise of whether the browser decodes
//                     it to an image of some size; false for what
//                     pictureKind refuses. Never rejects.
//   pictureBlob(url)  the bytes of a URL pictureKind takes, as a Blob of the
//                     type it found; null for what it refuses.
//   pictureSize(w, h) {w, h}: the size the operator page sends a picture of
//                     w×h at (within PICTURE_MAX × PICTURE_HIGH, its shape
//                     kept, never enlarged). Pure.
//   nextQuality(q, bytes)  the JPEG quality to try once quality q made a
//                     picture of bytes, or 0 to send that one. Pure.

export const PICTURE_MAX = 1600; // longest side, in pixels, of a picture the operator page makes
// Its height, too: the picture view of a 1080p TV is 828 px high and 1871
// wide, a phone's 370 by 719 (1110 by 2157 device pixels). A 4K TV draws
// it at twice its size, which on the Wi-Fi of a room full of screens is
// not worth four times the bytes.
export const PICTURE_HIGH = 900;

// The page makes JPEGs of at most PICTURE_MAX on a side (once, on either
// side: old backups and files hold them); none of them comes near 3 bytes a
// pixel, which is the picture uncompressed.
export const PICTURE_BYTES = PICTURE_MAX * PICTURE_MAX * 3;
const PREFIX = /^data:image\/(jpeg|png|gif|webp);base64,/;
export const PICTURE_URL_MAX = 'data:image/jpeg;base64,'.length + Math.ceil(PICTURE_BYTES / 3) * 4;

// The first bytes of each format, where null matches any byte.
const SIGNATURES = {
  jpeg: [[0xff, 0xd8, 0xff]],
  png: [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]],
  gif: [ascii('GIF87a'), ascii('GIF89a')],
  webp: [ascii('RIFF').concat([null, null, null, null], ascii('WEBP'))],
};

function ascii(s) {
  return Array.from(s, (c) => c.charCodeAt(0));
}

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// Base64 as browsers read it in a data: URL: padded to a multiple of four,
// or unpadded with no lone character left over.
function validBase64(s) {
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(s)) return false;
  return /=$/.test(s) ? s.length % 4 === 0 : s.length % 4 !== 1;
}

// The first bytes of base64 text (whole groups of four characters).
function head(s, n) {
  const out = [];
  for (let i = 0; out.length < n && i + 1 < s.length; i += 4) {
    const v = [0, 1, 2, 3].map((k) => (i + k < s.length ? B64.indexOf(s.charAt(i + k)) : -1));
    out.push((v[0] << 2) | (v[1] >> 4));
    if (v[2] >= 0) out.push(((v[1] & 15) << 4) | (v[2] >> 2));
    if (v[3] >= 0) out.push(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

// The JPEG qualities tried in turn while a picture is over PICTURE_BUDGET
// bytes: every screen fetches each picture it shows, a hundred of them at
// once.
export const QUALITIES = [0.85, 0.75, 0.65];
export const PICTURE_BUDGET = 250 * 1024;

export function pictureSize(w, h) {
  const k = Math.min(1, PICTURE_MAX / w, PICTURE_HIGH / h);
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

export function nextQuality(q, bytes) {
  const i = QUALITIES.indexOf(q);
  return bytes > PICTURE_BUDGET && i >= 0 && i + 1 < QUALITIES.length ? QUALITIES[i + 1] : 0;
}

export function pictureKind(url) {
  if (typeof url !== 'string' || url.length > PICTURE_URL_MAX) return null;
  const m = PREFIX.exec(url);
  if (!m) return null;
  const body = url.slice(m[0].length);
  if (!validBase64(body)) return null;
  const bytes = head(body, 12);
  const starts = (sig) => sig.every((b, i) => i < bytes.length && (b === null || bytes[i] === b));
  return SIGNATURES[m[1]].some(starts) ? m[1] : null;
}

export function pictureBlob(url) {
  const kind = pictureKind(url);
  if (!kind) return null;
  const bin = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: 'image/' + kind });
}

export function decodes(url) {
  if (!pictureKind(url)) return Promise.resolve(false);
  return new Promise((resolve) => {
    const img = new Image();
    const done = (ok) => resolve(ok && img.naturalWidth > 0 && img.naturalHeight > 0);
    if (typeof img.decode === 'function') {
      img.src = url;
      img.decode().then(
        () => done(true),
        () => done(false),
      );
    } else {
      img.onload = () => done(true);
      img.onerror = () => done(false);
      img.src = url;
    }
  });
}
