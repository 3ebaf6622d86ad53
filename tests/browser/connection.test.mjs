// The operator's connection panel: the number of screens watching, and the
// addresses with QR codes that a phone can scan.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import jsQR from 'jsqr';
import { text, until, world } from './helpers.mjs';

// Reads the QR code drawn on the n-th canvas of the panel.
async function decodeQr(page, n) {
  const img = await page.evaluate((i) => {
    const c = document.querySelectorAll('#urls canvas')[i];
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { w: c.width, h: c.height, data: Array.from(d.data) };
  }, n);
  const found = jsQR(Uint8ClampedArray.from(img.data), img.w, img.h);
  return found && found.data;
}

function reachable(host, port) {
  return new Promise((done) => {
    const s = connect({ host, port, timeout: 2000 }, () => done(true) || s.destroy());
    s.on('error', () => done(false));
    s.on('timeout', () => done(false) || s.destroy());
  });
}

test('viewers: two screens count two, closing one brings it back to one', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  if (!(await reachable('::1', w.server.port))) return t.skip('this machine has no IPv6 loopback for a second viewer');
  const op = await w.operator();
  // The server counts one viewer per remote address. A connection to any
  // 127.x address comes from 127.0.0.1, so the second screen uses IPv6.
  const a = await w.screen('127.0.0.1');
  const b = await w.screen('[::1]');
  await until(async () => (await text(op, '#viewers')) === '2', 4500, '2 viewers');
  await b.context().close();
  const closed = Date.now();
  await until(async () => (await text(op, '#viewers')) === '1', 8000, '1 viewer');
  assert.ok(Date.now() - closed < 8000);
  assert.equal(await text(op, '#viewersLabel'), 'οθόνη συνδεδεμένη');
  await a.context().close();
});

test(
  'addresses from the server are shown as text and as QR codes that decode to them',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const info = await (await fetch(`http://127.0.0.1:${w.server.port}/info`)).json();
    if (info.urls.length === 0) {
      await op.locator('#noUrls').waitFor({ state: 'visible', timeout: 4000 });
      return;
    }
    await until(async () => (await op.locator('#urls li').count()) === info.urls.length, 4000, 'address list');
    for (let i = 0; i < info.urls.length; i++) {
      assert.equal(await op.locator('#urls code').nth(i).textContent(), info.urls[i]);
      assert.equal(await decodeQr(op, i), info.urls[i]);
    }
  },
);

test('the panel renders whatever /info says as plain text, and codes it exactly', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const ctx = await w.browser.newContext({ viewport: { width: 1440, height: 1000 } });
  const op = await ctx.newPage();
  const urls = [
    'http://192.168.1.23:8090/screen',
    '<img src=x onerror="window.hit=1">',
    'http://10.0.0.7:8090/screen?α=β',
  ];
  await op.route('**/info', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ urls, viewers: 7 }) }),
  );
  await op.goto(w.server.base + '/', { timeout: 10000 });
  await until(async () => (await op.locator('#urls li').count()) === 3, 4000, 'three addresses');
  assert.equal(await text(op, '#viewers'), '7');
  for (let i = 0; i < urls.length; i++) {
    assert.equal(await op.locator('#urls code').nth(i).textContent(), urls[i]);
    assert.equal(await decodeQr(op, i), urls[i]);
  }
  assert.equal(await op.locator('#urls img').count(), 0);
  assert.equal(await op.evaluate(() => window.hit), undefined);

  // No addresses at all: the operator is told to join a network.
  await op.route('**/info', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"urls":[],"viewers":0}' }),
  );
  await op.locator('#noUrls').waitFor({ state: 'visible', timeout: 4000 });
  assert.equal(await op.locator('#urls li').count(), 0);
});
