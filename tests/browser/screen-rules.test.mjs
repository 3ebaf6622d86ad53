// What the screens show of the quiz's rules, where a mistaken drawing shows
// something else: the tie-break places the closest of equal scores above,
// on the board and in the finale; a round's multiplier only on that round;
// the frozen board says so and shows the standing of the freeze, the finale
// never; the tie-break's number nowhere before its reveal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { board, operatorPost, text, until, world } from './helpers.mjs';

const TEAMS = [
  { id: 'a', name: 'Οι Αετοί', score: 10, rounds: [4, 6], joker: 1 },
  { id: 'b', name: 'Γαλάζια Πολιτεία', score: 10, rounds: [2, 8], joker: 2 },
  { id: 'c', name: 'Τα Σαλιγκάρια', score: 12, rounds: [6, 6], joker: 0 },
];
// b guessed closer than a, whose score is the same and who stands first.
const TIE = {
  text: 'Πόσα σκαλοπάτια έχει ο Λυκαβηττός;',
  teams: ['a', 'b'],
  revealed: true,
  answer: 1234567.5,
  guesses: [
    { id: 'a', guess: -12 },
    { id: 'b', guess: 1234500 },
  ],
};

test('the screens show the multipliers, the jokers, the freeze and the tie-break', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  let k = 0;
  const post = async (doc) => {
    const title = 'Κουίζ ' + ++k;
    await operatorPost(w.server, '/state', {
      phase: 'live',
      show: 'scores',
      round: { n: 2, name: 'Ιστορία' },
      teams: TEAMS,
      ...doc,
      title,
    });
    await until(async () => (await text(screen, '.sv-title')) === title, 5000, title);
  };
  const visible = (sel) => screen.locator(sel).first().isVisible();
  const texts = (sel) => screen.$$eval(sel, (l) => l.map((e) => e.textContent));

  // The board: equal scores in the order of the revealed tie-break; the
  // round's ×2 in the top bar; the joker on this round marked, not the past one.
  await post({ mults: [1, 2], tie: TIE });
  assert.deepEqual(await board(screen), [
    ['Τα Σαλιγκάρια', 12],
    ['Γαλάζια Πολιτεία', 10],
    ['Οι Αετοί', 10],
  ]);
  assert.equal(await text(screen, '.sv-round'), 'Γύρος 2 · ×2 διπλοί πόντοι · Ιστορία');
  const marked = await screen.$$eval('.sv-board .sv-row', (rows) =>
    rows.map((r) => (r.querySelector('.sv-joker') || {}).textContent || ''),
  );
  assert.deepEqual(marked, ['', '🃏', '']);
  assert.equal(await visible('.sv-frozen'), false);

  // Unrevealed, the tie-break orders nothing; a round counted once has no mark.
  await post({ mults: [2, 1], tie: { ...TIE, revealed: false } });
  assert.deepEqual(
    (await board(screen)).map((r) => r[0]),
    ['Τα Σαλιγκάρια', 'Οι Αετοί', 'Γαλάζια Πολιτεία'],
  );
  assert.equal(await text(screen, '.sv-round'), 'Γύρος 2 · Ιστορία');
  assert.equal(await visible('.sv-mult'), false);
  await post({ round: { n: 3, name: '' }, mults: [1, 1, 3] });
  assert.equal(await text(screen, '.sv-round'), 'Γύρος 3 · ×3 τριπλοί πόντοι');

  // Frozen: the band, and the scores the state holds.
  const frozen = TEAMS.map((x, i) => ({ ...x, score: [3, 5, 1][i] }));
  await post({ frozen: true, teams: frozen });
  assert.equal(await visible('.sv-frozen'), true);
  assert.match(await text(screen, '.sv-frozen'), /πάγωσε/);
  assert.deepEqual(await board(screen), [
    ['Γαλάζια Πολιτεία', 5],
    ['Οι Αετοί', 3],
    ['Τα Σαλιγκάρια', 1],
  ]);

  // The tie-break before its reveal: the question and who plays, and of the
  // number and the guesses nothing, even when a state carries them.
  const secret = ['1234567', '1.234.567', '1234500', '1.234.500'];
  await post({ show: 'tie', tie: { ...TIE, revealed: false } });
  assert.equal(await text(screen, '.sv-tietext'), TIE.text);
  assert.deepEqual(await texts('.sv-tiename'), ['Οι Αετοί', 'Γαλάζια Πολιτεία']);
  const before = await screen.evaluate(() => document.querySelector('.sv').outerHTML);
  for (const s of secret) assert.ok(!before.includes(s), s + ' is not on the page before the reveal');

  // Revealed: the number the Greek way, the closest first and marked.
  await post({ show: 'tie', tie: TIE });
  assert.equal(await text(screen, '.sv-tienum'), '1.234.567,5');
  const rows = await screen.$$eval('.sv-tieteam', (l) =>
    l.map((e) => [
      e.querySelector('.sv-tiename').textContent,
      e.querySelector('.sv-tiefigs').textContent,
      e.classList.contains('sv-tiewin'),
    ]),
  );
  assert.deepEqual(rows, [
    ['Γαλάζια Πολιτεία', '1.234.500απόσταση 67,5✓ Πιο κοντά', true],
    ['Οι Αετοί', '−12απόσταση 1.234.579,5', false],
  ]);
  // Opened again for new guesses: the number leaves the page.
  await post({ show: 'tie', tie: { ...TIE, revealed: false, answer: null, guesses: [] } });
  const again = await screen.evaluate(() => document.querySelector('.sv').outerHTML);
  for (const s of secret) assert.ok(!again.includes(s), s + ' is gone once the tie-break is open again');
  // The tie-break's view without one is the board.
  await post({ show: 'tie', tie: null });
  assert.equal(await visible('.sv-board'), true);

  // The finale: never frozen, the closest of equal scores above, the tie-break
  // named with its number and the distances, the doubled round and the
  // jokers marked in the table.
  await post({ phase: 'ended', frozen: true, mults: [1, 2], tie: TIE });
  await screen.waitForFunction(() => !document.querySelector('.sv-finale .sv-veiled'), null, { timeout: 12000 });
  assert.equal(await visible('.sv-frozen'), false);
  assert.equal(
    await text(screen, '.sv-tieline'),
    'Η ισοβαθμία λύθηκε με την ερώτηση ισοβαθμίας: σωστή απάντηση 1.234.567,5.',
  );
  const table = await screen.$$eval('.sv-rounds tr', (l) =>
    l.map((r) =>
      [...r.children].map((c) => (c.classList.contains('sv-tjoker') ? '[' + c.textContent + ']' : c.textContent)),
    ),
  );
  assert.deepEqual(table, [
    ['', 'Ομάδα', 'Γ1', 'Γ2 ×2', 'Σύνολο'],
    ['1.', 'Τα Σαλιγκάρια', '6', '6', '12'],
    ['2.', 'Γαλάζια Πολιτεία' + 'απόσταση 67,5', '2', '[8🃏]', '10'],
    ['3.', 'Οι Αετοί' + 'απόσταση 1.234.579,5', '[4🃏]', '6', '10'],
  ]);
  const podium = await screen.$$eval('.sv-step', (l) =>
    l.map((e) => [
      e.querySelector('.sv-stepname').textContent,
      e.querySelector('.sv-block').textContent,
      (e.querySelector('.sv-stepoff') || {}).textContent || '',
    ]),
  );
  assert.deepEqual(
    podium.sort((x, y) => x[1] - y[1]),
    [
      ['Τα Σαλιγκάρια', '1', ''],
      ['Γαλάζια Πολιτεία', '2', 'απόσταση 67,5'],
      ['Οι Αετοί', '3', 'απόσταση 1.234.579,5'],
    ],
  );
});
