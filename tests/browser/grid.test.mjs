// The marking grid: a paper round ticked by keyboard and applied in one step
// gives the scores that awarding each question in the live view gives, and
// one undo takes it back whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, world } from './helpers.mjs';
import { addTeams } from './operator.mjs';

const q = (text, points) => ({ text, answers: ['α', 'β', '', ''], correct: 0, time: 0, points });
// One round counted twice, of questions worth 1, 2, 1 and 3.
const SET = {
  kalvori: 'questions',
  v: 1,
  rounds: [{ name: 'Χαρτί', mult: 2, questions: [q('Π1', 1), q('Π2', 2), q('Π3', 1), q('Π4', 3)] }],
};
const TEAMS = ['Άλφα', 'Βήτα', 'Γάμμα'];
// Who got each question right; Βήτα plays its joker on the round.
const RIGHT = [[0, 1], [0, 1, 2], [0], [0, 1]];

// The round's questions, prepared from a file.
async function prepare(op) {
  await op.click('#tabPrep');
  await op.setInputFiles('#prepLoad', {
    name: 'paper.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(SET)),
  });
  await op.locator('.pq').nth(3).waitFor({ timeout: 3000 });
}

// The operator page with its teams, and the state on the screens; the
// round prepared first unless `prepared` is false.
async function night(t, prepared = true) {
  const w = await world(t);
  const op = await w.operator();
  if (prepared) await prepare(op);
  await op.click('#tabLive');
  await addTeams(op, TEAMS);
  const state = async () =>
    (await (await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`, { signal: AbortSignal.timeout(3000) })).json())
      .data;
  return { op, state };
}

// The grid's ticks, a row of 0/1 per team.
const marks = (op) =>
  op
    .locator('#gridTable tbody tr')
    .evaluateAll((rows) =>
      rows.map((r) => Array.from(r.querySelectorAll('.gcell'), (c) => (c.classList.contains('on') ? 1 : 0))),
    );
const column = (op, cls) => op.locator('#gridTable tbody .' + cls).allTextContents();
const scores = (s) => s.teams.map((x) => [x.name, x.rounds, x.score]);

test(
  'a paper round marked in the grid scores as the same round awarded question by question',
  { timeout: 90000 },
  async (t) => {
    // The same round awarded question by question in the live view, the joker
    // played first in the grid view.
    const b = await night(t);
    await b.op.click('#tabGrid');
    await b.op.locator('#gridTable tbody tr').nth(1).locator('.gjoker input').click();
    await until(async () => (await b.state()).teams[1].joker === 1, 3000, 'the joker in the state');
    await b.op.click('#tabLive');
    for (const ids of RIGHT) {
      for (const k of ['n', 's', 'r']) await b.op.keyboard.press(k);
      for (const i of ids) await b.op.locator('li.team .tick').nth(i).check();
      await b.op.click('#award');
      await b.op.locator('#awardBar').waitFor({ state: 'hidden' });
    }
    const want = await until(
      async () => {
        const s = await b.state();
        return s.teams[0].score === 14 && s;
      },
      3000,
      'the awarded round published',
    );
    assert.deepEqual(scores(want), [
      ['Άλφα', [14], 14],
      ['Βήτα', [24], 24],
      ['Γάμμα', [4], 4],
    ]);

    // The grid, by keyboard alone; it opens on the first team's first answer.
    const a = await night(t);
    await a.op.click('#tabGrid');
    assert.equal(await a.op.inputValue('#gridMult'), '2', 'the prepared round counts twice');
    const keys = async (list) => {
      for (const k of list) await a.op.keyboard.press(k);
    };
    // Άλφα's name: its whole row.
    await keys(['ArrowLeft', 'Space']);
    // Βήτα's sheet across: Enter ticks and goes on, an arrow passes over a
    // wrong answer; past its last answer Enter goes on to Γάμμα's first.
    await keys(['ArrowDown', 'ArrowRight', 'Enter', 'ArrowRight', 'ArrowRight', 'Enter']);
    assert.equal(await a.op.evaluate(() => document.activeElement.closest('tr').rowIndex), 3);
    // The header of question 2: its whole column.
    await keys(['ArrowRight', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'Enter']);
    // Βήτα's joker, at the far end of its row.
    await keys(['ArrowDown', 'ArrowDown', 'End', 'ArrowLeft', 'ArrowLeft', 'Space']);
    await until(async () => (await a.state()).teams[1].joker === 1, 3000, 'the joker in the state');
    // Space toggles: ticked and unticked again.
    await keys(['ArrowLeft', 'Space']);
    assert.deepEqual((await marks(a.op))[1], [1, 1, 0, 0]);
    await keys(['Space']);
    assert.deepEqual(await marks(a.op), [
      [1, 1, 1, 1],
      [1, 1, 0, 1],
      [0, 1, 0, 0],
    ]);
    assert.deepEqual(await column(a.op, 'gtotal'), ['14', '24', '4'], 'each round total as it goes');
    assert.deepEqual(
      scores(await a.state()).map((x) => x[2]),
      [0, 0, 0],
      'nothing in the game before the apply',
    );

    await a.op.click('#gridApply');
    assert.equal(await a.op.textContent('#gridMsg'), 'Καταχωρίστηκαν οι πόντοι του γύρου 1.');
    assert.deepEqual(await column(a.op, 'gscore'), ['14', '24', '4']);
    const got = await until(
      async () => {
        const s = await a.state();
        return s.teams[0].score === 14 && s;
      },
      3000,
      'the grid published',
    );
    assert.deepEqual(scores(got), scores(want));

    // Once counted, the round's multiplier stays, and says why.
    await a.op.selectOption('#gridMult', '3');
    assert.match(await a.op.textContent('#gridMsg'), /έχει ήδη πόντους/);
    assert.equal(await a.op.inputValue('#gridMult'), '2');

    // One undo takes the whole round back; the grid opens from the game again.
    await a.op.click('#gridUndo');
    const back = await until(
      async () => {
        const s = await a.state();
        return s.teams[0].score === 0 && s;
      },
      3000,
      'the undo published',
    );
    assert.deepEqual(scores(back), [
      ['Άλφα', [0], 0],
      ['Βήτα', [0], 0],
      ['Γάμμα', [0], 0],
    ]);
    assert.deepEqual(await marks(a.op), [
      [0, 0, 0, 0],
      [0, 0, 0, 0],
      [0, 0, 0, 0],
    ]);
    assert.ok(await a.op.isDisabled('#gridUndo'));
  },
);

// A round marked in numbered columns, its questions prepared afterwards: the
// grid keeps it in its numbered columns, with its ticks, and says why, so
// that its answers are never counted a second time.
test('a round marked by number keeps its columns once its questions are prepared', { timeout: 60000 }, async (t) => {
  const { op, state } = await night(t, false);
  await op.click('#tabGrid');
  assert.ok(await op.isVisible('#gridCount'), 'a round without questions is marked in numbered columns');
  await op.locator('#gridTable tbody tr').first().locator('.gcell').nth(1).click();
  await op.click('#gridApply');
  await until(async () => (await state()).teams[0].score === 1, 3000, 'the numbered round published');

  await prepare(op);
  await op.click('#tabGrid');
  assert.ok(await op.isVisible('#gridKept'), 'the grid says why it keeps the numbered columns');
  assert.ok(await op.isVisible('#gridCount'));
  assert.deepEqual((await marks(op))[0].slice(0, 2), [0, 1], 'its ticks are the round’s marks');
  assert.ok(await op.isDisabled('#gridApply'), 'nothing to apply again');
  assert.deepEqual(
    scores(await state()).map((x) => x[2]),
    [1, 0, 0],
  );
});
