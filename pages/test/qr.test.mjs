// The QR codes of both pages: the bytes they carry and how they are drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import qrcode from 'qrcode-generator';
import { MAX_BYTES, QUIET, drawQr, qrModules, utf8 } from '../src/qr.js';

test('utf8 gives the bytes of the UTF-8 encoding, a lone surrogate as U+FFFD', () => {
  const cases = [
    '',
    'http://192.168.1.20:8090/screen',
    'http://10.0.0.7:8090/screen?α=β',
    'http://καλβόρι.local/οθόνη',
    '\u07ff\u0800\uffff', // the edges of the two- and three-byte forms
    'a😀b', // a pair: four bytes
    'a\ud800b', // a high surrogate alone
    'a\udc00', // a low one alone
    '\ud83d', // a high one at the end
    '\udc00\ud800', // a pair the wrong way round
  ];
  for (const s of cases) assert.deepEqual(utf8(s), Array.from(Buffer.from(s, 'utf8')), JSON.stringify(s));
});

test('a non-ASCII address is coded as its UTF-8 bytes', () => {
  const matrix = (code) =>
    Array.from({ length: code.size }, (_row, r) => Array.from({ length: code.size }, (_cell, c) => code.dark(r, c)));
  const coded = (binary) => {
    const qr = qrcode(0, 'M');
    qr.addData(binary, 'Byte');
    qr.make();
    return matrix({ size: qr.getModuleCount(), dark: (r, c) => qr.isDark(r, c) });
  };
  for (const url of [
    'http://10.0.0.7:8090/screen?α=β',
    'http://καλβόρι.local:8090/οθόνη',
    'http://192.168.1.20:8090/screen',
  ]) {
    const got = matrix(qrModules(url));
    assert.deepEqual(got, coded(Buffer.from(url, 'utf8').toString('latin1')), url);
    // The encoder left to itself keeps one byte of each character.
    if (/[\u0080-\uffff]/.test(url)) assert.notDeepEqual(got, coded(url), url);
  }
});

test('drawQr draws in whole device pixels per module inside the box, with the quiet zone', () => {
  const url = 'http://192.168.1.20:8090/screen';
  const n = qrModules(url).size + 2 * QUIET;
  const cases = [
    // box (CSS px), device pixel ratio, device pixels per module
    [168, 1, Math.floor(168 / n)],
    [168, 2, Math.floor(336 / n)],
    [300, 1.5, Math.floor(450 / n)],
    [10, 1, 1], // never below one
  ];
  for (const [box, ratio, scale] of cases) {
    globalThis.window = { devicePixelRatio: ratio };
    const rects = [];
    const ctx = { fillRect: (x, y, w, h) => rects.push({ x, y, w, h, fill: ctx.fillStyle }) };
    const canvas = { style: {}, getContext: () => ctx };
    drawQr(canvas, url, box);
    const label = `box ${box} at ${ratio}`;
    assert.equal(canvas.width, n * scale, label);
    assert.equal(canvas.height, n * scale, label);
    assert.equal(canvas.style.width, (n * scale) / ratio + 'px', label);
    assert.ok(scale === 1 || (n * scale) / ratio <= box, label);
    assert.deepEqual(rects[0], { x: 0, y: 0, w: n * scale, h: n * scale, fill: '#fff' }, label);
    const dark = rects.slice(1);
    assert.ok(dark.length > 0 && dark.every((r) => r.fill === '#000' && r.w === scale && r.h === scale), label);
    const q = QUIET * scale;
    assert.ok(
      dark.every((r) => r.x >= q && r.y >= q && r.x + r.w <= n * scale - q && r.y + r.h <= n * scale - q),
      label + ': the quiet zone is white',
    );
  }
  delete globalThis.window;
});

test('any string is coded up to what a code holds, and a longer one draws nothing', () => {
  const cases = [
    // text, coded
    ['', true],
    ['http://x/\ud800', true], // lone surrogates, as U+FFFD
    ['\udc00\ud800', true],
    ['😀'.repeat(300), true], // the longest address the readers let through, at 4 bytes a character
    ['x'.repeat(MAX_BYTES), true],
    ['x'.repeat(MAX_BYTES + 1), false],
    ['α'.repeat(MAX_BYTES), false],
    ['x'.repeat(200000), false],
  ];
  globalThis.window = { devicePixelRatio: 1 };
  for (const [s, coded] of cases) {
    const label = JSON.stringify(s.slice(0, 12)) + ' × ' + s.length;
    assert.equal(qrModules(s) !== null, coded, label);
    const ctx = { fillRect: () => {} };
    const canvas = { width: 300, height: 300, style: {}, getContext: () => ctx };
    assert.equal(drawQr(canvas, s, 168), coded, label);
    if (!coded) assert.deepEqual([canvas.width, canvas.style.width], [0, '0px'], label);
  }
  // A lone surrogate is coded as U+FFFD would be.
  const matrix = (code) =>
    Array.from({ length: code.size }, (_r, r) => Array.from({ length: code.size }, (_c, c) => code.dark(r, c)));
  assert.deepEqual(matrix(qrModules('http://x/\ud800')), matrix(qrModules('http://x/\ufffd')));
  delete globalThis.window;
});
