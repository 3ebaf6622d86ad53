// Screens that stay awake: the first tap holds the screen wake lock where
// the browser offers one, else plays the page's own muted looping video; both
// are asked for again when the page becomes visible.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { world } from './helpers.mjs';

const awake = (page) => page.evaluate(() => document.documentElement.getAttribute('data-awake'));
const becomeVisible = (page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

test('a tap holds the wake lock, asked for again on becoming visible', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const ctx = await w.browser.newContext();
  // Count the requests; the lock itself is the browser's.
  await ctx.addInitScript(() => {
    window.asked = 0;
    if (!navigator.wakeLock) return;
    const request = navigator.wakeLock.request.bind(navigator.wakeLock);
    navigator.wakeLock.request = (type) => {
      window.asked++;
      return request(type).then((l) => (window.lock = l));
    };
  });
  const screen = await ctx.newPage();
  await screen.goto(`http://127.0.0.1:${w.server.port}/screen`);
  if (!(await screen.evaluate(() => !!navigator.wakeLock))) return t.skip('this browser offers no wake lock');
  assert.equal(await awake(screen), null);
  assert.match(await screen.locator('#tap').textContent(), /αναμμένη/);
  await screen.mouse.click(200, 200);
  await screen.waitForFunction(() => document.documentElement.getAttribute('data-awake'), null, { timeout: 3000 });
  const granted = await screen.evaluate(() => !!window.lock);
  // Headless Chromium may refuse the lock; then the video stands in.
  assert.equal(await awake(screen), granted ? 'lock' : 'video');
  assert.equal(await screen.evaluate(() => window.asked), 1);

  if (granted) {
    // The browser drops the lock when the page is hidden; coming back asks again.
    await screen.evaluate(() => window.lock.release());
    await screen.waitForFunction(() => !document.documentElement.getAttribute('data-awake'), null, { timeout: 2000 });
  }
  await becomeVisible(screen);
  await screen.waitForFunction(() => window.asked === 2, null, { timeout: 2000 });
  await screen.waitForFunction(() => document.documentElement.getAttribute('data-awake'), null, { timeout: 3000 });
});

test('without a wake lock a muted looping inline video keeps the screen on', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const ctx = await w.browser.newContext();
  await ctx.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'wakeLock', { get: () => undefined, configurable: true });
  });
  const screen = await ctx.newPage();
  await screen.goto(`http://127.0.0.1:${w.server.port}/screen`);
  await screen.mouse.click(200, 200);
  await screen.waitForFunction(() => document.documentElement.getAttribute('data-awake') === 'video', null, {
    timeout: 3000,
  });
  const v = await screen.evaluate(() => {
    const e = document.querySelector('video');
    return {
      playing: !e.paused,
      muted: e.muted,
      loop: e.loop,
      inline: e.playsInline,
      src: e.getAttribute('src'),
      stream: !!e.srcObject,
    };
  });
  assert.deepEqual(v, { playing: true, muted: true, loop: true, inline: true, src: null, stream: true });

  // A hidden page's video is paused by the browser; coming back plays it again.
  await screen.evaluate(() => document.querySelector('video').pause());
  await becomeVisible(screen);
  await screen.waitForFunction(() => !document.querySelector('video').paused, null, { timeout: 3000 });
  assert.equal(await awake(screen), 'video');
});
