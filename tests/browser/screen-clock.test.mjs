// Screens whose own clock is set wrong, as phones and TVs often are, show the
// laptop's countdown: the same time left, also when they join or reload in
// the middle of it, and the time-up at the same moment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, world } from './helpers.mjs';

// The page's clock set `shift` ms off: Date.now() and new Date() agree, as
// on a device whose clock is wrong. Timers count durations and stay as they
// are; the page reads no other clock. window.realNow keeps the true time
// for the test.
function shiftedClock(shift) {
  const Real = Date;
  const now = () => Real.now() + shift;
  class Shifted extends Real {
    constructor(...a) {
      if (a.length) super(...a);
      else super(now());
    }
    static now() {
      return now();
    }
  }
  globalThis.Date = Shifted;
  window.realNow = () => Real.now();
}

const question = (timer) => ({
  title: 'Κουίζ',
  phase: 'live',
  show: 'question',
  at: Date.now(),
  q: {
    n: 1,
    text: 'Πόσα είναι τα νησιά του Ιονίου;',
    answers: ['Έξι', 'Επτά', 'Οκτώ', ''],
    correct: -1,
    revealed: false,
  },
  timer,
});

// What the screen's clock shows every 50 ms for `ms`: [true time, seconds
// shown or null].
function watchClock(page, ms) {
  return page.evaluate(
    (span) =>
      new Promise((done) => {
        const seen = [];
        const end = window.realNow() + span;
        const look = () => {
          const timer = document.querySelector('.sv-timer');
          const clock = document.querySelector('.sv-clock');
          let s = null;
          if (timer && clock && timer.checkVisibility()) {
            const [a, b] = clock.textContent.split(':').map(Number);
            s = b === undefined ? a : a * 60 + b;
          }
          seen.push([window.realNow(), s]);
          if (window.realNow() < end) setTimeout(look, 50);
          else done(seen);
        };
        look();
      }),
    ms,
  );
}

// The screen shows the laptop's time left to the second, and never counts
// back up between two polls.
function assertSameTime(name, seen, endsAt) {
  let before = Infinity;
  for (const [real, s] of seen) {
    const laptop = Math.ceil((endsAt - real) / 1000);
    assert.ok(s !== null && Math.abs(s - laptop) <= 1, `${name}: shows ${s} s when the laptop has ${laptop} s left`);
    assert.ok(s <= before, `${name}: went back from ${before} to ${s}`);
    before = s;
  }
}

// When the screen's time-up appears, on the true clock.
async function timeUpAt(page, ms) {
  const h = await page.waitForFunction(
    () => {
      const e = document.querySelector('.sv-timeup');
      return !!e && e.checkVisibility() && window.realNow();
    },
    null,
    { polling: 50, timeout: ms },
  );
  return h.jsonValue();
}

test(
  'a screen whose clock is 10 minutes off shows the time left and the time-up as the laptop does',
  { timeout: 90000 },
  async (t) => {
    const w = await world(t);
    // A 120 s countdown near its end, as the screens join.
    const endsAt = Date.now() + 25000;
    await operatorPost(w.server, '/state', question({ total: 120, endsAt, left: 0 }));

    const shifts = { behind: -600000, ahead: 600000 };
    const screens = {};
    for (const [name, shift] of Object.entries(shifts))
      screens[name] = await w.screen('127.0.0.1', { width: 1280, height: 720 }, `(${shiftedClock})(${shift})`);
    const names = Object.keys(screens);

    // Joining mid-countdown, then after a reload.
    await Promise.all(names.map((n) => screens[n].locator('.sv-qtext').waitFor({ timeout: 3000 })));
    const joined = await Promise.all(names.map((n) => watchClock(screens[n], 2500)));
    names.forEach((n, i) => assertSameTime(n + ' on joining', joined[i], endsAt));

    await Promise.all(names.map((n) => screens[n].reload({ timeout: 5000 })));
    await Promise.all(names.map((n) => screens[n].locator('.sv-qtext').waitFor({ timeout: 3000 })));
    const reloaded = await Promise.all(names.map((n) => watchClock(screens[n], 2500)));
    names.forEach((n, i) => assertSameTime(n + ' after a reload', reloaded[i], endsAt));

    // From here on the answers lose their Date, and the state's send time is
    // long past: only what a screen kept through the reload tells it the
    // laptop's clock.
    for (const n of names)
      await screens[n].route('**/state*', async (route) => {
        const response = await route.fetch();
        const headers = { ...response.headers() };
        delete headers.date;
        await route.fulfill({ response, headers });
      });
    await Promise.all(names.map((n) => screens[n].reload({ timeout: 5000 })));
    await Promise.all(names.map((n) => screens[n].locator('.sv-qtext').waitFor({ timeout: 3000 })));
    const dates = await screens.behind.evaluate(async () => (await fetch('/state?v=-1')).headers.get('Date'));
    assert.equal(dates, null, 'the answers carry no Date');
    const kept = await Promise.all(names.map((n) => watchClock(screens[n], 2500)));
    names.forEach((n, i) => assertSameTime(n + ' after a reload, with no Date', kept[i], endsAt));

    assert.ok(Date.now() < endsAt - 1500, 'the checks ended before the time-up');
    const up = await Promise.all(names.map((n) => timeUpAt(screens[n], endsAt - Date.now() + 3000)));
    names.forEach((n, i) =>
      assert.ok(Math.abs(up[i] - endsAt) <= 1000, `${n}: time-up ${up[i] - endsAt} ms from the laptop's zero`),
    );
  },
);
