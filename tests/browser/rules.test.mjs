// The rules of a pub quiz as the host runs them in the live view: a doubled
// round and a joker counted by the award, a frozen scoreboard that the
// screens keep while the laptop counts, and a tie-break whose number and
// guesses reach no device before its reveal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, world } from './helpers.mjs';
import { addTeams, setQuestion, showOnScreens, team } from './operator.mjs';

test('a doubled round, a joker, a freeze and a tie-break, as the screens get them', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const state = async () =>
    (await (await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`, { signal: AbortSignal.timeout(3000) })).json())
      .data;
  const published = async (fn, what) => {
    let last = null;
    await until(async () => fn((last = await state())), 4000, what).catch((e) => {
      throw new Error(e.message + ': ' + JSON.stringify(last));
    });
    return last;
  };
  const scores = (st) => st.teams.map((x) => x.score);

  await addTeams(op, ['Άλφα', 'Βήτα', 'Γάμμα']);
  await op.selectOption('#mult', '2');
  await op.locator('#jokers label', { hasText: 'Βήτα' }).locator('input').check();
  let st = await published(
    (s) => s && s.mults && s.mults[0] === 2 && s.teams[1].joker === 1,
    'the double and the joker',
  );

  // One point, doubled by the round, twice more for the joker.
  await setQuestion(op, 'Πρώτη;', ['α', 'β'], 0);
  await op.click('#reveal');
  await team(op, 0).locator('.tick').check();
  await team(op, 1).locator('.tick').check();
  assert.equal((await op.textContent('#award')).trim(), 'Απονομή 1 πόντου ×2 σε 2 ομάδες');
  await op.click('#award');
  st = await published((s) => scores(s).join() === '2,4,0', 'the award counted');
  // Rules are settled before a round has points.
  await op.selectOption('#mult', '3');
  assert.match(await op.textContent('#rulesMsg'), /έχει ήδη πόντους/);
  assert.equal(await op.inputValue('#mult'), '2');

  // Frozen: the screens keep the standing, the laptop counts on.
  await op.click('#freeze');
  await published((s) => s.frozen === true, 'frozen');
  await setQuestion(op, 'Δεύτερη;', ['α', 'β'], 0);
  await op.click('#reveal');
  await team(op, 2).locator('.tick').check();
  await op.click('#award');
  await until(async () => (await team(op, 2).locator('.tscore').inputValue()) === '2', 3000, 'the laptop counts');
  await new Promise((r) => setTimeout(r, 800));
  st = await state();
  assert.equal(st.frozen, true);
  assert.deepEqual(scores(st), [2, 4, 0], 'the screens hold the standing at the freeze');
  assert.deepEqual(
    st.teams.map((x) => x.rounds),
    [[2], [4], [0]],
  );

  // The tie-break, written unseen: two teams, a number, guesses.
  await op.click('#tieNew');
  await op.fill('#tieText', 'Πόσα μέτρα είναι ο Όλυμπος;');
  await op.fill('#tieAnswer', '2.918');
  // It opens with the teams that share a score; another can join and leave.
  const playing = () => op.locator('#tieGuesses .tname').allTextContents();
  assert.deepEqual(await playing(), ['Άλφα', 'Γάμμα']);
  await op.selectOption('#tieAdd', { label: 'Βήτα' });
  await op.click('#tieAddBtn');
  await until(async () => (await playing()).length === 3, 2000, 'Βήτα joins');
  await op.locator('#tieGuesses li', { hasText: 'Βήτα' }).locator('button').click();
  await until(async () => (await playing()).length === 2, 2000, 'Βήτα leaves');
  await op.locator('#tieGuesses li', { hasText: 'Άλφα' }).locator('.guess').fill('3000');
  await op.locator('#tieGuesses li', { hasText: 'Γάμμα' }).locator('.guess').fill('2900,5');
  await new Promise((r) => setTimeout(r, 800));
  st = await state();
  assert.equal(st.tie, null, 'nothing of it before the host shows it');
  await showOnScreens(op, 'tie');
  st = await published((s) => s.show === 'tie' && s.tie, 'the tie-break on the screens');
  const raw = JSON.stringify(st);
  for (const secret of ['2918', '3000', '2900']) assert.ok(!raw.includes(secret), secret + ' in ' + raw);
  assert.equal(st.tie.text, 'Πόσα μέτρα είναι ο Όλυμπος;');
  assert.deepEqual(st.tie.teams.length, 2);
  await op.click('#tieReveal');
  st = await published((s) => s.tie.revealed, 'the reveal');
  assert.equal(st.tie.answer, 2918);
  assert.deepEqual(st.tie.guesses.map((x) => x.guess).sort(), [2900.5, 3000]);

  // The finale shows the true scores, whatever was frozen.
  await op.click('#end');
  st = await published((s) => s.phase === 'ended', 'the finale');
  assert.equal(st.frozen, false);
  assert.deepEqual(scores(st), [2, 4, 2]);
  // Γάμμα, closer, stands above Άλφα on the laptop as on the screens.
  assert.deepEqual(await op.locator('li.team .place').allTextContents(), ['3.', '1.', '2.']);
});
