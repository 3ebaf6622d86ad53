// A screen left alone: an answer of the laptop that changes nothing shown
// (a new send time, the countdown's time left counted again) rewrites
// nothing of the view, in any view; the running countdown alone changes
// its box. The page's first request for the state is made once, before its
// script, and the icon is fetched once, for the tab: its images carry it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, until, world } from './helpers.mjs';

const teams = [
  { id: 'a', name: 'Κουκουβάγιες', score: 12, rounds: [12] },
  { id: 'b', name: 'Οι Άλλοι', score: 9, rounds: [9] },
];
const base = { title: 'Κουίζ', phase: 'live', round: { n: 1, name: '' }, teams };
const question = {
  n: 2,
  text: 'Ποιο είναι το ψηλότερο βουνό της Ελλάδας;',
  answers: ['Όλυμπος', 'Σμόλικας', 'Γκιώνα', ''],
  correct: -1,
  revealed: false,
};
// A countdown of ten minutes, sent as the laptop sends it: its end and
// the time left at the send.
function state(more) {
  const at = Date.now();
  const endsAt = Math.floor(at / 1000) * 1000 + 600e3;
  return { ...base, at, timer: { total: 600, endsAt, left: endsAt - at }, ...more };
}
const views = [
  ['question', { show: 'question', q: question }],
  ['scores', { show: 'scores' }],
  ['join', { phase: 'setup', show: 'scores', join: 'http://192.168.1.20:8080/screen' }],
  ['tie', { show: 'tie', tie: { text: 'Πόσα μέτρα είναι ο Όλυμπος;', teams: ['a', 'b'], revealed: false } }],
];

// Counts the answers of /state with a body that the page reads, and keeps
// every change of the view outside the countdown's box once asked to.
function probe() {
  window.answers = 0;
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const p = json.call(this);
    if (/\/state\b/.test(this.url)) p.then(() => window.answers++);
    return p;
  };
  window.watch = () => {
    window.changes = [];
    const app = document.getElementById('app');
    window.observer = new MutationObserver((ms) => {
      for (const m of ms) {
        const e = m.target.nodeType === 1 ? m.target : m.target.parentNode;
        if (!e.closest('.sv-timer')) window.changes.push(m.type + ' ' + (e.className || e.tagName));
      }
    });
    window.observer.observe(app, { subtree: true, childList: true, attributes: true, characterData: true });
  };
}

test('an answer that changes nothing shown rewrites nothing of any view, and the page asks once at its start', async (t) => {
  const w = await world(t);
  await operatorPost(w.server, '/state', state(views[0][1]));
  const ctx = await w.browser.newContext({ viewport: { width: 1280, height: 720 } });
  await ctx.addInitScript(probe);
  const page = await ctx.newPage();
  page.setDefaultTimeout(8000);
  const asked = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    asked.push(u.pathname + u.search);
  });
  await page.goto('http://127.0.0.1:' + w.server.port + '/screen', { timeout: 10000 });
  await page.locator('.sv-view-question .sv-qtext').waitFor();
  // A tap, so that the offer to tap leaves now and not amid a look.
  await page.mouse.click(300, 300);
  await page.locator('#tap').waitFor({ state: 'hidden' });

  for (const [kind, more] of views) {
    const st = state(more);
    await operatorPost(w.server, '/state', st);
    await page.locator('.sv-view-' + kind).waitFor();
    await page.evaluate(() => window.watch());
    // The same again, sent later: a new version of the server that every
    // screen reads whole.
    const read = await page.evaluate(() => window.answers);
    await operatorPost(w.server, '/state', {
      ...st,
      at: Date.now(),
      timer: { ...st.timer, left: st.timer.endsAt - Date.now() },
    });
    await until(() => page.evaluate((n) => window.answers > n, read), 4000, 'the answer read');
    assert.deepEqual(await page.evaluate(() => window.changes), [], kind);
    // What changes something shown is drawn, as the look above would see.
    await operatorPost(w.server, '/state', { ...st, at: Date.now(), note: 'Διάλειμμα 10 λεπτά' });
    await page.locator('.sv-note .sv-notetext', { hasText: 'Διάλειμμα' }).waitFor();
    assert.ok((await page.evaluate(() => window.changes.length)) > 0, kind);
    await page.evaluate(() => window.observer.disconnect());
  }
  // The countdown ran in its box all along.
  assert.match(await page.locator('.sv-clock').textContent(), /^\d+:\d\d$/);

  const first = asked.findIndex((u) => /^\/state\?v=\d/.test(u));
  assert.deepEqual(
    asked.slice(0, first).filter((u) => u.startsWith('/state')),
    ['/state?v=-1'],
    'one whole state asked for before the polls of a version',
  );
  assert.equal(asked.filter((u) => u === '/icon.png').length <= 1, true, asked.join(' '));
  for (const src of await page.locator('img.sv-logo, img.sv-wait-icon').evaluateAll((es) => es.map((e) => e.src)))
    assert.match(src, /^data:image\/png;base64,/);
});
