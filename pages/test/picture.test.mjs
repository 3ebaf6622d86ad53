// What is taken for a picture: a data: URL of a raster type whose bytes
// begin as that format does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PICTURE_BUDGET,
  PICTURE_URL_MAX,
  QUALITIES,
  nextQuality,
  pictureBlob,
  pictureKind,
  pictureSize,
} from '../src/picture.js';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const url = (type, bytes) => 'data:image/' + type + ';base64,' + b64(bytes);
const ascii = (s) => Array.from(s, (c) => c.charCodeAt(0));

// The first bytes of real files of each format (a JFIF JPEG, a 1×1 PNG's
// signature and header chunk, a GIF89a's screen, a lossless WebP).
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, ...ascii('JFIF'), 0x00, 0x01, 0x01, 0x00, 0x00, 0x01];
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, ...ascii('IHDR'), 0, 0, 0, 1, 0, 0, 0, 1];
const GIF = [...ascii('GIF89a'), 1, 0, 1, 0, 0x80, 0, 0];
const GIF87 = [...ascii('GIF87a'), 1, 0, 1, 0, 0, 0, 0];
const WEBP = [...ascii('RIFF'), 26, 0, 0, 0, ...ascii('WEBPVP8L'), 13, 0, 0, 0, 0x2f, 0, 0, 0];
const HTML = ascii('<html><body><script>alert(1)</script></body></html>');

test('pictureKind takes the four raster formats by their signature and nothing else', () => {
  const cases = [
    // what, url, kind
    ['JPEG', url('jpeg', JPEG), 'jpeg'],
    ['PNG', url('png', PNG), 'png'],
    ['GIF89a', url('gif', GIF), 'gif'],
    ['GIF87a', url('gif', GIF87), 'gif'],
    ['WebP', url('webp', WEBP), 'webp'],
    ['no padding', url('jpeg', JPEG).replace(/=+$/, ''), 'jpeg'],
    ['just the signature', url('png', PNG.slice(0, 8)), 'png'],
    ['HTML under image/jpeg', url('jpeg', HTML), null],
    ['PNG under image/jpeg', url('jpeg', PNG), null],
    ['JPEG under image/png', url('png', JPEG), null],
    ['GIF under image/webp', url('webp', GIF), null],
    ['RIFF that is not WebP', url('webp', [...ascii('RIFF'), 26, 0, 0, 0, ...ascii('WAVEfmt ')]), null],
    ['a signature cut short', url('jpeg', JPEG.slice(0, 2)), null],
    ['nothing after the comma', 'data:image/png;base64,', null],
    ['not base64', 'data:image/png;base64,<b>not base64</b>', null],
    ['padding in the middle', 'data:image/jpeg;base64,/9j/4A==AAQ', null],
    ['a character left over', 'data:image/jpeg;base64,/9j/4AAQS', null],
    ['padding short of four', 'data:image/jpeg;base64,/9j/4A=', null],
    ['a quote to leave the attribute', 'data:image/jpeg;base64,/9j/4AAQ"onerror=x', null],
    ['not base64 at all', 'data:image/png,' + b64(PNG), null],
    ['SVG', url('svg+xml', ascii('<svg xmlns="http://www.w3.org/2000/svg"><script>1</script></svg>')), null],
    ['other raster types', url('bmp', ascii('BM')), null],
    ['capitals', url('png', PNG).toUpperCase(), null],
    ['a space before', ' ' + url('png', PNG), null],
    ['HTML', url('html', HTML).replace('image/', 'text/'), null],
    ['javascript:', 'javascript:alert(1)', null],
    ['an address', 'http://127.0.0.1/a.png', null],
    ['a path', '/icon.png', null],
    ['not a string', { toString: () => url('png', PNG) }, null],
    ['null', null, null],
  ];
  for (const [what, u, kind] of cases) assert.equal(pictureKind(u), kind, what);
});

test('pictureKind refuses a URL longer than a picture the page makes can be', () => {
  const start = url('jpeg', [...JPEG, 0, 0]); // whole groups of four, no padding
  const longest = start + 'A'.repeat(PICTURE_URL_MAX - start.length - ((PICTURE_URL_MAX - start.length) % 4));
  assert.ok(longest.length > PICTURE_URL_MAX - 4);
  assert.equal(pictureKind(longest), 'jpeg');
  assert.equal(pictureKind(longest + 'AAAA'), null);
});

test('pictureBlob holds the checked bytes under the type found, and nothing pictureKind refuses', async () => {
  const b = pictureBlob(url('png', PNG).replace(/=+$/, ''));
  assert.equal(b.type, 'image/png');
  assert.deepEqual([...new Uint8Array(await b.arrayBuffer())], PNG);
  for (const u of [url('jpeg', HTML), url('svg+xml', ascii('<svg/>')), 'javascript:alert(1)', null])
    assert.equal(pictureBlob(u), null);
});

test('pictureSize fits a picture within the TV picture view, its shape kept, never enlarged', () => {
  const cases = [
    // w0, h0, w, h
    [4000, 3000, 1200, 900], // a phone's photo
    [3000, 4000, 675, 900], // the same, upright
    [1920, 1080, 1600, 900],
    [6000, 1000, 1600, 267], // a panorama: the width decides
    [800, 600, 800, 600],
    [5000, 2, 1600, 1],
  ];
  for (const [w0, h0, w, h] of cases) assert.deepEqual(pictureSize(w0, h0), { w, h }, w0 + '×' + h0);
});

test('nextQuality steps down while a picture is over the budget, then sends the last', () => {
  assert.equal(nextQuality(QUALITIES[0], PICTURE_BUDGET), 0, 'within the budget: sent');
  let q = QUALITIES[0];
  const tried = [q];
  while ((q = nextQuality(q, PICTURE_BUDGET + 1))) tried.push(q);
  assert.deepEqual(tried, QUALITIES);
});
