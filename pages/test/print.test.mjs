// What the printed sheets hold: which rounds there are and how much each
// counts, the boxes of each answer sheet, the host's answers, the results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { printRounds, sheets } from '../src/print.js';
import { newGame } from '../src/model.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const q = (id, img = null, answers = ['α', 'β', '', ''], correct = 0) => ({
  id,
  text: 'Ερώτηση ' + id,
  answers,
  correct,
  img,
  time: 0,
  points: 1,
});

function night() {
  const g = newGame();
  g.title = 'Κουίζ';
  g.round = { n: 4, name: 'Γρήγορες' };
  g.mults = [2, 1, 1];
  g.teams = [
    { id: 'a', name: 'Άλφα', score: 7, rounds: [2, 0, 0, 5], joker: 4 },
    { id: 'b', name: 'Βήτα', score: 7, rounds: [7], joker: 0 },
    { id: 'c', name: 'Γάμμα', score: 3, rounds: [3], joker: 0 },
  ];
  const set = {
    rounds: [
      { name: 'Πρώτος', mult: 1, questions: [q('p1'), q('p2', PNG)] },
      { name: 'Εικόνες', mult: 3, questions: [q('i1', PNG), q('i2', PNG)] },
      { name: '', mult: 2, questions: [] },
    ],
  };
  return { g, set };
}

test('the rounds to print: the set and the rounds with points, each counted as the game or the set says', () => {
  const { g, set } = night();
  assert.deepEqual(
    printRounds(g, set).map((r) => [r.n, r.name, r.mult]),
    [
      [1, 'Πρώτος', 2], // the game's multiplier over the set's 1
      [2, 'Εικόνες', 3], // the set's, while the game counts it once
      [3, '', 2],
      [4, 'Γρήγορες', 1], // points, no prepared questions: the game's round name
    ],
  );
});

test('answer sheets: boxes per question or as chosen, pictures only for a round of pictures', () => {
  const { g, set } = night();
  const all = { kind: 'answers', rounds: [1, 2, 3, 4], perTeam: true, count: 12 };
  const got = sheets(g, set, all);
  assert.deepEqual(
    got.map((s) => [s.round.n, s.team, s.joker, s.picture, s.boxes.map((b) => (b.img ? 'P' : b.n)).join('')]),
    [
      [1, 'Άλφα', false, false, '12'], // one picture of two: no picture round
      [1, 'Βήτα', false, false, '12'],
      [1, 'Γάμμα', false, false, '12'],
      [2, 'Άλφα', false, true, 'PP'],
      [2, 'Βήτα', false, true, 'PP'],
      [2, 'Γάμμα', false, true, 'PP'],
      ...['Άλφα', 'Βήτα', 'Γάμμα'].map((t) => [3, t, false, false, '123456789101112']),
      [4, 'Άλφα', true, false, '123456789101112'], // its joker is on round 4
      [4, 'Βήτα', false, false, '123456789101112'],
      [4, 'Γάμμα', false, false, '123456789101112'],
    ],
  );
  // One to copy, also while there are no teams; the count kept within the grid's.
  for (const [perTeam, teams, count, boxes] of [
    [false, g.teams, 0, 10],
    [true, [], 500, 60],
  ]) {
    const copy = sheets(Object.assign(newGame(), { teams }), set, { kind: 'answers', rounds: [3], perTeam, count });
    assert.deepEqual(
      copy.map((s) => [s.team, s.boxes.length]),
      [['', boxes]],
    );
  }
});

test('the host sheet: rounds with questions, only the answers written, the right one marked', () => {
  const { g, set } = night();
  set.rounds[0].questions[0] = Object.assign(q('x', null, ['', 'Β', 'Γ', ''], 2), { time: 30, points: 2 });
  const host = sheets(g, set, { kind: 'host', rounds: [1, 3, 4] });
  assert.deepEqual(
    host.map((s) => s.round.n),
    [1],
  );
  assert.deepEqual(host[0].questions[0].answers, [
    { letter: 'Β', text: 'Β', right: false },
    { letter: 'Γ', text: 'Γ', right: true },
  ]);
  assert.deepEqual(
    host[0].questions.map((x) => x.meta),
    ['2 πόντοι · 30 δευτ.', '1 πόντος'],
  );
});

test('the results: true scores over a frozen board, the tie-break, round columns in tables of eight', () => {
  const { g, set } = night();
  g.freeze = { teams: { c: { score: 50, rounds: [50] } } };
  g.tie = { text: 'Πόσα;', answer: 10.5, guesses: { a: 20, b: 11 }, revealed: true };
  g.round.n = 10;
  const [r] = sheets(g, set, { kind: 'results', rounds: [] });
  assert.deepEqual(
    r.rows.map((x) => [x.place, x.name, x.score, x.byTie, x.off]),
    [
      [1, 'Βήτα', 7, true, 0.5],
      [2, 'Άλφα', 7, true, 9.5],
      [3, 'Γάμμα', 3, false, null],
    ],
  );
  assert.deepEqual(r.rows[1].rounds, [2, 0, 0, 5, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(r.tie, { text: 'Πόσα;', answer: 10.5 });
  assert.deepEqual(
    r.parts.map((p) => p.map((x) => x.n + (x.mult > 1 ? '×' + x.mult : ''))),
    [
      ['1×2', '2', '3', '4', '5', '6', '7', '8'],
      ['9', '10'],
    ],
  );
  // No tie placed: no note.
  g.tie = null;
  assert.equal(sheets(g, set, { kind: 'results', rounds: [] })[0].tie, null);
});
