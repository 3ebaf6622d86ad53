// Text that fits every screen: each shape of screen against each kind of
// content, from a short question to the longest the operator page accepts
// and sixty teams with long names, with and without a long announcement.
// Nothing may overflow its box or the window, no text may be set below the
// size that can still be read on that shape, and nothing may cover the
// answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ARTIFACTS, operatorPost, solidPng, text, until, world } from './helpers.mjs';

// Shapes with the smallest text each may show (px): about 2 % of the shorter
// side, and no less than 11 px on a phone held in the hand.
const SHAPES = [
  ['phone', 390, 844, 11],
  ['phone-landscape', 844, 390, 11],
  ['tablet', 768, 1024, 16],
  ['laptop', 1280, 720, 15],
  ['tv', 1920, 1080, 23],
  ['tv-4k', 3840, 2160, 47],
];

// Greek text of exactly n characters, in words, as a host would type it.
const WORDS =
  'Ποιος από τους παρακάτω ζωγράφους γεννήθηκε στην Κρήτη και έζησε στο Τολέδο της Ισπανίας όπου ζωγράφισε τα γνωστότερα έργα του'.split(
    ' ',
  );
function greek(n, seed = 0) {
  let s = '';
  for (let i = seed; s.length < n; i++) s += (s ? ' ' : '') + WORDS[i % WORDS.length];
  return (
    s
      .slice(0, n - 1)
      .trimEnd()
      .padEnd(n - 1, 'α') + ';'
  );
}

const NOTE = greek(400, 3);
const teams = (n, len) =>
  Array.from({ length: n }, (_, i) => ({ id: 't' + i, name: i + 1 + ' ' + greek(len - 3, i), score: (i * 37) % 101 }));
const question = (q, a, extra = {}) => ({
  show: 'question',
  teams: teams(4, 12),
  q: {
    n: 12,
    text: greek(q),
    answers: [0, 1, 2, 3].map((i) => greek(a, i + 5)),
    correct: -1,
    revealed: false,
    ...extra,
  },
  timer: { total: 60, endsAt: null, left: 42000 },
});

const CONTENTS = [
  ['short', question(30, 8)],
  ['140/45', question(140, 45)],
  ['longest', question(400, 120)],
  ['60 teams', { show: 'scores', teams: teams(60, 60) }],
  ['picture', { ...question(140, 45, { pic: true }), media: 'p1' }],
  ['join', { show: 'join', join: 'http://192.168.100.200:8090/screen' }],
  ['longest title and round', { ...question(140, 45), title: greek(120, 2), round: { n: 12, name: greek(60, 4) } }],
];

// Everything that is wrong with the page as laid out now, as text.
function faults(page, floor) {
  return page.evaluate((least) => {
    const out = [];
    const vw = innerWidth;
    const vh = innerHeight;
    const seen = (e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    };
    const name = (e) => e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '');
    for (const e of document.body.querySelectorAll('*')) {
      if (!seen(e) || e.tagName === 'svg' || e.closest('svg')) continue;
      const r = e.getBoundingClientRect();
      if (r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1) out.push(name(e) + ' leaves the window');
      const cs = getComputedStyle(e);
      // A shortened team name is allowed: it carries the whole name.
      const cut = e.classList.contains('sv-cut') && e.title === e.textContent;
      if (cs.display !== 'inline' && !cut && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))
        out.push(`${name(e)} overflows (${e.scrollWidth}x${e.scrollHeight} in ${e.clientWidth}x${e.clientHeight})`);
      const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (own && parseFloat(cs.fontSize) < least - 0.5) out.push(`${name(e)} is set at ${cs.fontSize}`);
    }
    const answers = document.querySelector('.sv-answers');
    if (answers && seen(answers)) {
      const a = answers.getBoundingClientRect();
      for (const e of document.querySelectorAll(
        '.sv-note, .sv-bar, .sv-qtext, .sv-qlabel, .sv-qpicbox, #offline, #fs, #tap',
      )) {
        if (!seen(e)) continue;
        const r = e.getBoundingClientRect();
        if (r.left < a.right - 1 && a.left < r.right - 1 && r.top < a.bottom - 1 && a.top < r.bottom - 1)
          out.push(name(e) + ' covers the answers');
      }
    }
    return out;
  }, floor);
}

test('every shape of screen fits every kind of content', { timeout: 110000 }, async (t) => {
  await mkdir(ARTIFACTS, { recursive: true });
  const w = await world(t);
  const pic = 'data:image/png;base64,' + solidPng(160, 100, [40, 120, 200]).toString('base64');
  await operatorPost(w.server, '/media', { id: 'p1', img: pic });
  const screens = [];
  for (const [shape, width, height, floor] of SHAPES) {
    const ctx = await w.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
    const page = await ctx.newPage();
    await page.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
    await page.mouse.click(2, 2); // the offer to tap goes
    screens.push({ shape, floor, page });
  }
  const problems = [];
  let k = 0;
  for (const [what, doc] of CONTENTS) {
    for (const note of ['', NOTE]) {
      // Each document has a title of its own, so that a screen is known to show it.
      const title = doc.title ? doc.title.slice(0, -3) + String(++k).padStart(3, '0') : 'Κουίζ ' + ++k;
      await operatorPost(w.server, '/state', {
        phase: 'live',
        round: { n: 2, name: 'Ιστορία της τέχνης' },
        note,
        ...doc,
        title,
      });
      for (const { shape, floor, page } of screens) {
        await until(async () => (await text(page, '.sv-title')) === title, 8000, title + ' on ' + shape);
        if (doc.media) await page.locator('.sv-qpic').waitFor({ state: 'visible', timeout: 4000 });
        for (const f of await faults(page, floor))
          problems.push(`${shape}, ${what}${note ? ' with announcement' : ''}: ${f}`);
        const hardest = note && (what === 'longest' || what === '60 teams');
        if (hardest && (shape === 'phone' || shape === 'tv')) {
          await page.screenshot({
            path: join(ARTIFACTS, `fit-${shape}-${what.replace(' ', '-')}.png`),
            timeout: 10000,
          });
        }
      }
    }
  }
  assert.equal(problems.join('\n'), '', 'nothing overflows, nothing is too small, nothing covers the answers');
});
