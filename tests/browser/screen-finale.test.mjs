// The finale: places revealed from the last to the first, a podium for the
// top three, and a table of every team's points per round.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ARTIFACTS, operatorPost, world } from './helpers.mjs';

const TEAMS = [
  { id: 'a', name: 'Οι Αετοί', rounds: [3, 4, 2] },
  { id: 'b', name: 'Γαλάζια Πολιτεία', rounds: [5, 5, 4] },
  { id: 'c', name: 'Τα Σαλιγκάρια', rounds: [1, 2, 0] },
  { id: 'd', name: 'Ομάδα Δ', rounds: [4, 1, 6] },
  { id: 'e', name: 'Πρωτάρηδες', rounds: [0, 1, 1] },
  { id: 'f', name: 'Οι Σοφοί', rounds: [2, 2, 2] },
].map((t) => ({ ...t, score: t.rounds.reduce((a, b) => a + b, 0) }));
// By score: b 14, d 11, a 9, f 6, c 3, e 2.
const RANKED = ['Γαλάζια Πολιτεία', 'Ομάδα Δ', 'Οι Αετοί', 'Οι Σοφοί', 'Τα Σαλιγκάρια', 'Πρωτάρηδες'];

test(
  'the finale reveals the places from last to first, with a podium and the points per round',
  { timeout: 60000 },
  async (t) => {
    await mkdir(ARTIFACTS, { recursive: true });
    const w = await world(t);
    const ctx = await w.browser.newContext({ viewport: { width: 1920, height: 1080 } });
    // The order in which names come into view.
    await ctx.addInitScript(() => {
      window.unveiled = [];
      new MutationObserver((list) => {
        for (const m of list) {
          const e = m.target;
          if (
            m.attributeName === 'class' &&
            m.oldValue &&
            m.oldValue.includes('sv-veiled') &&
            !e.classList.contains('sv-veiled')
          ) {
            const n = e.querySelector('.sv-tname, .sv-stepname');
            if (n && !window.unveiled.includes(n.textContent)) window.unveiled.push(n.textContent);
          }
        }
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
    });
    const tv = await ctx.newPage();
    await tv.goto(`http://127.0.0.1:${w.server.port}/screen`);
    await tv.mouse.click(5, 5);
    await operatorPost(w.server, '/state', {
      title: 'Κουίζ',
      phase: 'ended',
      show: 'scores',
      round: { n: 3, name: '' },
      teams: TEAMS,
    });
    await tv.locator('.sv-finale').waitFor({ state: 'visible', timeout: 3000 });
    await tv.waitForFunction(() => !document.querySelector('.sv-finale .sv-veiled'), null, { timeout: 12000 });

    assert.deepEqual(await tv.evaluate(() => window.unveiled), [...RANKED].reverse());
    const podium = await tv.$$eval('.sv-step', (s) =>
      s.map((e) => [e.className.match(/sv-step(\d)/)[1], e.querySelector('.sv-stepname').textContent]),
    );
    assert.deepEqual([...podium].sort(), [
      ['1', RANKED[0]],
      ['2', RANKED[1]],
      ['3', RANKED[2]],
    ]);
    // The winner stands highest.
    const tops = await tv.$$eval('.sv-block', (b) => b.map((e) => e.getBoundingClientRect().top));
    const order = podium.map(([k]) => k);
    assert.ok(
      tops[order.indexOf('1')] < tops[order.indexOf('2')] && tops[order.indexOf('2')] < tops[order.indexOf('3')],
    );

    const table = await tv.$$eval('.sv-rounds tr', (rows) =>
      rows.map((r) => [...r.children].map((c) => c.textContent)),
    );
    assert.deepEqual(table[0], ['', 'Ομάδα', 'Γ1', 'Γ2', 'Γ3', 'Σύνολο']);
    const want = RANKED.map((n) => {
      const team = TEAMS.find((x) => x.name === n);
      return [RANKED.indexOf(n) + 1 + '.', n, ...team.rounds.map(String), String(team.score)];
    });
    assert.deepEqual(table.slice(1), want);
    await new Promise((r) => setTimeout(r, 1000)); // the table fades in
    await tv.screenshot({ path: join(ARTIFACTS, 'screen-tv-finale.png'), timeout: 10000 });
  },
);
