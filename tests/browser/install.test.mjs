// What makes the screen page installable and usable on a TV: the manifest
// link and theme colour, a maskable icon, and the full-screen button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { world } from './helpers.mjs';

test(
  'the screen page links the manifest, the icon is maskable, and it goes full screen',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const screen = await w.screen();

    assert.equal(await screen.getAttribute('link[rel=manifest]', 'href'), '/manifest.json');
    assert.equal(await screen.getAttribute('meta[name=theme-color]', 'content'), '#00472f');
    const manifest = await screen.evaluate(async () => (await fetch('/manifest.json')).json());
    assert.equal(manifest.start_url, '/screen');

    // Outside the central circle that a mask may keep (radius 40 %), the icon
    // is only the background colour; inside it there is a motif.
    const icon = await screen.evaluate(async () => {
      const img = new Image();
      img.src = '/icon.png';
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      const r = 0.4 * c.width;
      let outsideOff = 0;
      let insideOff = 0;
      for (let y = 0; y < c.height; y++) {
        for (let x = 0; x < c.width; x++) {
          const o = (y * c.width + x) * 4;
          const bg = d[o] === 0x00 && d[o + 1] === 0x47 && d[o + 2] === 0x2f && d[o + 3] === 255;
          const inside = (x + 0.5 - c.width / 2) ** 2 + (y + 0.5 - c.height / 2) ** 2 <= r * r;
          if (!bg && !inside) outsideOff++;
          if (!bg && inside) insideOff++;
        }
      }
      return { w: c.width, h: c.height, outsideOff, insideOff };
    });
    assert.equal(icon.w, 512);
    assert.equal(icon.h, 512);
    assert.equal(icon.outsideOff, 0, 'nothing but background outside the safe zone');
    assert.ok(icon.insideOff > 10000, 'a motif inside the safe zone');

    const fs = screen.locator('#fs');
    await fs.waitFor({ state: 'visible' });
    await fs.click();
    await screen.waitForFunction(() => document.fullscreenElement === document.documentElement, null, {
      timeout: 3000,
    });
    await fs.waitFor({ state: 'hidden', timeout: 2000 });
  },
);
