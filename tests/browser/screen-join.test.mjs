// The join view on a TV: the title, the screen address, and a QR code of it
// that a phone reads from across the room.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import jsQR from 'jsqr';
import { ARTIFACTS, operatorPost, text, until, world } from './helpers.mjs';

// Decodes the QR code in a PNG (a screenshot) with the browser's own PNG
// decoder: {data, modulePx} or null.
async function readQr(browser, png) {
  const page = await browser.newPage();
  try {
    const img = await page.evaluate(async (b64) => {
      const i = new Image();
      i.src = 'data:image/png;base64,' + b64;
      await i.decode();
      const c = document.createElement('canvas');
      c.width = i.width;
      c.height = i.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(i, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let k = 0; k < d.length; k += 8192) s += String.fromCharCode.apply(null, d.subarray(k, k + 8192));
      return { w: c.width, h: c.height, data: btoa(s) };
    }, png.toString('base64'));
    const found = jsQR(new Uint8ClampedArray(Buffer.from(img.data, 'base64')), img.w, img.h);
    if (!found) return null;
    const modules = 17 + 4 * found.version;
    const l = found.location;
    const side = Math.hypot(l.topRightCorner.x - l.topLeftCorner.x, l.topRightCorner.y - l.topLeftCorner.y);
    return { data: found.data, modulePx: side / modules };
  } finally {
    await page.close();
  }
}

const ADDRESS = 'http://192.168.1.20:8090/screen';

test(
  'the join view shows the address and a QR code of it with modules of 8 px or more at 1080p',
  { timeout: 60000 },
  async (t) => {
    await mkdir(ARTIFACTS, { recursive: true });
    const w = await world(t);
    const tv = await w.screen('127.0.0.1', { width: 1920, height: 1080 });

    // Chosen by the host.
    await operatorPost(w.server, '/state', {
      title: 'Κουίζ της Πέμπτης',
      phase: 'live',
      show: 'join',
      join: ADDRESS,
      teams: [],
    });
    await until(async () => (await text(tv, '.sv-joinurl')) === ADDRESS, 3000, 'the address');
    assert.equal(await text(tv, '.sv-jointitle'), 'Κουίζ της Πέμπτης');
    const shot = await tv.screenshot({ timeout: 10000 });
    await writeFile(join(ARTIFACTS, 'screen-tv-join.png'), shot);
    const qr = await readQr(w.browser, shot);
    assert.ok(qr, 'a QR code is found on the screen');
    assert.equal(qr.data, ADDRESS);
    assert.ok(qr.modulePx >= 8, `modules of ${qr.modulePx.toFixed(1)} px`);

    // A name in Greek letters, coded as its UTF-8 bytes.
    const greek = 'http://καλβόρι.local:8090/οθόνη';
    await operatorPost(w.server, '/state', {
      title: 'Κουίζ της Πέμπτης',
      phase: 'live',
      show: 'join',
      join: greek,
      teams: [],
    });
    await until(async () => (await text(tv, '.sv-joinurl')) === greek, 3000, 'the Greek address');
    assert.equal((await readQr(w.browser, await tv.screenshot({ timeout: 10000 }))).data, greek);

    // While the game is set up, in place of the scoreboard; this screen's own
    // address when the laptop sent none.
    await operatorPost(w.server, '/state', { title: 'Κουίζ της Πέμπτης', phase: 'setup', show: 'scores', teams: [] });
    const own = `http://127.0.0.1:${w.server.port}/screen`;
    await until(async () => (await text(tv, '.sv-joinurl')) === own, 3000, 'the screen address');
    assert.ok(await tv.locator('.sv-board').isHidden());
    assert.equal((await readQr(w.browser, await tv.screenshot({ timeout: 10000 }))).data, own);

    // Once the game runs, the scoreboard.
    await operatorPost(w.server, '/state', {
      title: 'Κουίζ της Πέμπτης',
      phase: 'live',
      show: 'scores',
      teams: [{ id: 'a', name: 'Άλφα', score: 1 }],
    });
    await tv.locator('.sv-board .sv-row').waitFor({ timeout: 3000 });
    assert.ok(await tv.locator('.sv-join').isHidden());
  },
);
