// Text on the screens: operator text isolated for direction, capitals
// without accents, and a revealed answer that shows without colour.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, text, until, world } from './helpers.mjs';

const RLO = '\u202E';
const state = (extra) => ({
  title: 'Κουίζ ' + RLO + 'ΑΒΓ',
  phase: 'live',
  show: 'question',
  round: { n: 2, name: RLO + 'Ιστορία' },
  teams: [{ id: 'a', name: RLO + 'Οι Σοφοί', score: 12 }],
  q: {
    n: 4,
    text: 'Ποιο ποτάμι ' + RLO + 'περνά από τη Βιέννη;',
    answers: ['Δούναβης', 'Ρήνος', 'Σηκουάνας', 'Έβρος'],
    correct: -1,
    revealed: false,
  },
  note: 'Διάλειμμα ' + RLO + 'σε δέκα λεπτά',
  ...extra,
});

// The x positions of each character of the first text node of an element,
// as drawn.
function xs(page, sel) {
  return page.evaluate((s) => {
    const node = [...document.querySelector(s).childNodes].find((n) => n.nodeType === 3);
    const r = document.createRange();
    const out = [];
    for (let i = 0; i < node.length; i++) {
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      const b = r.getBoundingClientRect();
      if (b.width > 0 && node.data[i].trim()) out.push(b.left);
    }
    return out;
  }, sel);
}

test('an override inside operator text never turns the text around it', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  await operatorPost(w.server, '/state', state({}));
  await until(async () => (await text(screen, '.sv-notetext')) === state({}).note, 3000, 'the announcement');

  // Every piece of operator text sits in an element of its own, isolated.
  for (const sel of ['.sv-title', '.sv-roundname', '.sv-qtext', '.sv-atext', '.sv-notetext']) {
    const [dir, bidi] = await screen
      .locator(sel)
      .first()
      .evaluate((e) => [e.dir, getComputedStyle(e).unicodeBidi]);
    assert.deepEqual([dir, bidi], ['auto', 'isolate'], sel);
  }
  // "Γύρος 2 · " before the round's name, left to right, and the name after it.
  const prefix = await xs(screen, '.sv-roundn');
  assert.deepEqual(
    prefix,
    [...prefix].sort((a, b) => a - b),
    'the fixed text keeps its order',
  );
  const name = await screen.locator('.sv-roundname').boundingBox();
  assert.ok(name.x >= prefix[prefix.length - 1], 'the name comes after it');
  // The letters and the answers keep their places.
  const letters = await screen.$$eval('.sv-answer', (l) =>
    l.map(
      (a) =>
        a.querySelector('.sv-letter').getBoundingClientRect().left <
        a.querySelector('.sv-atext').getBoundingClientRect().left,
    ),
  );
  assert.deepEqual(letters, [true, true, true, true]);

  await operatorPost(w.server, '/state', state({ show: 'scores' }));
  await screen.locator('.sv-row').first().waitFor({ timeout: 3000 });
  const row = await screen.$eval('.sv-row', (r) =>
    ['.sv-place', '.sv-name', '.sv-score'].map((s) => r.querySelector(s).getBoundingClientRect().left),
  );
  assert.deepEqual(
    row,
    [...row].sort((a, b) => a - b),
    'place, name, score from left to right',
  );
});

test(
  'capitals hold no accented capital, and the revealed answer differs in more than colour',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const screen = await w.screen();
    const accented = /[ΆΈΉΊΌΎΏ]|[Α-Ω]\u0301/;
    // Text drawn in capitals, as the page would have it drawn: a style that
    // upper-cases counts as upper-casing with the browser's own function.
    const capitals = () =>
      screen.evaluate(() =>
        [...document.querySelectorAll('body *')]
          .filter((e) => e.offsetParent !== null && [...e.childNodes].some((n) => n.nodeType === 3 && n.data.trim()))
          .map((e) => {
            const own = [...e.childNodes]
              .filter((n) => n.nodeType === 3)
              .map((n) => n.data)
              .join('');
            return getComputedStyle(e).textTransform === 'uppercase' ? own.toUpperCase() : own;
          })
          .flatMap((s) => s.split(/\s+/))
          .filter((word) => word.length > 1 && word === word.toUpperCase() && /\p{Lu}/u.test(word)),
      );
    for (const view of [{ show: 'question' }, { show: 'scores' }, { show: 'scores', phase: 'ended' }]) {
      await operatorPost(w.server, '/state', state({ note: '', ...view }));
      await new Promise((r) => setTimeout(r, 1500));
      const words = await capitals();
      assert.deepEqual(
        words.filter((x) => accented.test(x.normalize('NFD').normalize('NFC')) || /\u0301/.test(x.normalize('NFD'))),
        [],
        JSON.stringify(view),
      );
      if (view.show === 'question') assert.ok(words.includes('ΕΡΩΤΗΣΗ'), 'the question label is in capitals: ' + words);
    }

    // The same answer before and after the reveal, with colours left aside.
    const shape = () =>
      screen.$$eval('.sv-answer', (l) =>
        l.map((a) => ({
          text: a.innerText.replace(/\s+/g, ' ').trim(),
          parts: [...a.querySelectorAll('*')].map((e) => e.tagName + (e.querySelector('*') ? '+' : '')).join(','),
        })),
      );
    await operatorPost(w.server, '/state', state({ note: '' }));
    await screen.locator('.sv-answer').nth(3).waitFor({ timeout: 3000 });
    const before = await shape();
    await operatorPost(w.server, '/state', state({ note: '', q: { ...state({}).q, correct: 1, revealed: true } }));
    await screen.locator('.sv-answer.sv-correct').waitFor({ timeout: 3000 });
    const after = await shape();
    assert.notDeepEqual(after[1], before[1], 'the right answer changed in more than colour');
    assert.match(after[1].text, /✓/);
    assert.match(after[1].text, /Σωστή/);
    for (const i of [0, 2, 3]) assert.deepEqual(after[i], before[i], 'the other answers carry no mark');
  },
);
