// The screen's notices lie on no text: the offer to tap (a strip under the
// view at first, then a mark in the top bar; on a main screen a strip that
// says its sound needs the tap, until it has one) and the offline notice
// each take room that the view is laid out beside, on a screen nobody has
// touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, text, until, world } from './helpers.mjs';

const SHAPES = [
  ['phone', 390, 844],
  ['tablet', 768, 1024],
  ['tv', 1920, 1080],
  ['tv-4k', 3840, 2160],
];

const NAME = 'Οι σοφοί του τετάρτου ορόφου';
const CONTENTS = [
  [
    '30 teams',
    {
      show: 'scores',
      note: '',
      teams: Array.from({ length: 30 }, (_, i) => ({ id: 't' + i, name: i + 1 + ' ' + NAME, score: 90 - i })),
    },
  ],
  [
    'question with a note',
    {
      show: 'question',
      note: 'Μετά από αυτή την ερώτηση κάνουμε διάλειμμα δέκα λεπτών για καφέ',
      teams: [],
      q: {
        n: 7,
        text: 'Ποιος ζωγράφος γεννήθηκε στην Κρήτη και έζησε στο Τολέδο;',
        answers: ['Ελ Γκρέκο', 'Θεοτοκόπουλος ο νεότερος', 'Πανσέληνος', 'Τζώρτζης'],
        correct: -1,
        revealed: false,
      },
      timer: { total: 60, endsAt: null, left: 42000 },
    },
  ],
  [
    'question with a sound',
    {
      show: 'question',
      note: '',
      teams: [],
      q: {
        n: 8,
        text: 'Ποιο τραγούδι ακούτε; Γράψτε τον τίτλο και τον τραγουδιστή',
        answers: ['', '', '', ''],
        correct: -1,
        revealed: false,
      },
      clip: { id: 'c1', kind: 'audio', start: 0, end: 30, playing: true, pos: 0, at: 1, where: 'main' },
    },
  ],
];
// Main screens as well, at the smallest shape and a TV's.
const MAIN = new Set(['phone', 'tv']);

// Each notice shown that meets a text of the view, and each text cut off by
// the window.
function covered(page) {
  return page.evaluate(() => {
    const out = [];
    const seen = (e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    };
    const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + '.' + [...e.classList].join('.');
    const texts = [...document.querySelectorAll('#app *')].filter(
      (e) =>
        seen(e) && !e.closest('#tap, #fs') && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()),
    );
    if (!texts.length) out.push('no text in the view');
    for (const t of texts) {
      const a = t.getBoundingClientRect();
      if (a.bottom > innerHeight + 1 || a.right > innerWidth + 1) out.push(name(t) + ' leaves the window');
    }
    for (const n of document.querySelectorAll('#tap, #offline, #fs')) {
      if (!seen(n)) continue;
      const b = n.getBoundingClientRect();
      for (const t of texts) {
        const a = t.getBoundingClientRect();
        if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
          out.push(name(n) + ' lies on ' + name(t) + ' "' + t.textContent.slice(0, 30) + '"');
      }
    }
    return out;
  });
}

test('no notice lies on the text of the view', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  const screens = [];
  for (const [name, width, height] of SHAPES)
    for (const main of MAIN.has(name) ? [false, true] : [false]) {
      const ctx = await w.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
      const page = await ctx.newPage();
      page.setDefaultTimeout(8000);
      await page.goto(`http://127.0.0.1:${w.server.port}/screen${main ? '#main' : ''}`, { timeout: 10000 });
      screens.push({ shape: name + (main ? ' main' : ''), main, page });
    }
  const problems = [];
  const check = async (when) => {
    let k = 0;
    for (const [what, doc] of CONTENTS) {
      const title = 'Κουίζ ' + when + ' ' + ++k;
      await operatorPost(w.server, '/state', { phase: 'live', round: { n: 2, name: 'Ιστορία' }, ...doc, title });
      for (const { shape, page } of screens) {
        await until(async () => (await text(page, '.sv-title')) === title, 8000, title + ' on ' + shape);
        for (const f of await covered(page)) problems.push(`${shape}, ${what}, ${when}: ${f}`);
      }
    }
  };

  for (const { page, main } of screens) {
    assert.equal(await page.locator('#tap').isVisible(), true);
    assert.equal(/Κύρια οθόνη.*OK.*ήχο/.test(await text(page, '#tap')), main, 'a main screen says it needs the tap');
  }
  await check('offer to tap');

  // The offline notice, with the offer still there.
  for (const { page } of screens) await page.route('**/state*', (r) => r.abort());
  for (const { page } of screens) await page.locator('#offline').waitFor({ state: 'visible', timeout: 8000 });
  for (const { shape, page } of screens) for (const f of await covered(page)) problems.push(`${shape}, offline: ${f}`);
  assert.equal(problems.join('\n'), '', 'the offer to tap and the offline notice take room of their own');
  for (const { page } of screens) await page.unroute('**/state*');
  for (const { page } of screens) await page.locator('#offline').waitFor({ state: 'hidden', timeout: 8000 });

  // A screen left alone: the offer becomes a mark, and a tap anywhere still
  // unlocks the sound and the wake. A main screen keeps its strip.
  for (const { page } of screens.filter((x) => !x.main))
    await page.waitForFunction(() => document.getElementById('tap').classList.contains('mark'), null, {
      timeout: 12000,
    });
  for (const { shape, page } of screens.filter((x) => x.main)) {
    const strip = await page.evaluate(() => {
      const e = document.getElementById('tap');
      return !e.hidden && !e.classList.contains('mark') && !e.closest('#app');
    });
    assert.ok(strip, shape + ' keeps the strip');
  }
  await check('mark');
  assert.equal(problems.join('\n'), '', 'the mark takes room of its own');

  for (const { page } of [screens[0], screens.find((x) => x.main)]) {
    await page.mouse.click(200, 400);
    await page.waitForFunction(() => document.documentElement.getAttribute('data-awake'), null, { timeout: 3000 });
    assert.equal(await page.locator('#tap').isVisible(), false);
  }
  // A remote's OK unlocks a main screen as a tap does.
  const tv = screens.find((x) => x.shape === 'tv main').page;
  await tv.keyboard.press('Enter');
  await tv.locator('#tap').waitFor({ state: 'hidden', timeout: 3000 });
});
