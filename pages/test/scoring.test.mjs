import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newGame, publicState, ranking, readGame, readShown, undoPoints } from '../src/model.js';
import {
  applyGrid,
  awardQuestion,
  freezeScores,
  gridColumns,
  gridTicks,
  gridTotals,
  readNumber,
  revealTie,
  setGuess,
  setJoker,
  setMult,
  setTieAnswer,
  startTie,
  thawScores,
  tiedTeams,
} from '../src/scoring.js';

// Three teams and a prepared round 2 of three questions worth 1, 2 and 3.
function night() {
  const g = newGame();
  g.teams = ['a', 'b', 'c'].map((id) => ({ id, name: id.toUpperCase(), score: 0, rounds: [], joker: 0 }));
  g.round = { n: 2, name: '' };
  const set = {
    rounds: [
      { name: 'Πρώτος', mult: 1, questions: [{ id: 'p1', points: 1 }] },
      { name: 'Δεύτερος', mult: 1, questions: ['q1', 'q2', 'q3'].map((id, k) => ({ id, points: k + 1 })) },
    ],
  };
  return { g, set };
}

const scores = (g) => Object.fromEntries(g.teams.map((t) => [t.id, [t.score, t.rounds.slice()]]));

// Each row: the rules set before round 2 is marked, the ticks of its three
// questions, and what each team then holds as [score, rounds].
const GRID = [
  ['plain round', {}, { q1: ['a', 'b'], q2: ['a'], q3: [] }, { a: [3, [0, 3]], b: [1, [0, 1]], c: [0, []] }],
  [
    'a doubled round counts every point twice',
    { mult: 2 },
    { q1: ['a'], q3: ['b'] },
    { a: [2, [0, 2]], b: [6, [0, 6]], c: [0, []] },
  ],
  [
    'a joker doubles its team only',
    { joker: 'b' },
    { q1: ['a', 'b'], q2: ['b'] },
    { a: [1, [0, 1]], b: [6, [0, 6]], c: [0, []] },
  ],
  [
    'a joker on a tripled round counts six times',
    { mult: 3, joker: 'c' },
    { q2: ['c', 'a'] },
    { a: [6, [0, 6]], b: [0, []], c: [12, [0, 12]] },
  ],
  [
    'a joker on another round doubles nothing here',
    { jokerOn: ['a', 1] },
    { q1: ['a'] },
    { a: [1, [0, 1]], b: [0, []], c: [0, []] },
  ],
];

test('the marking grid counts each point with its round and joker, and undo takes the round back whole', () => {
  for (const [why, rules, ticks, want] of GRID) {
    const { g, set } = night();
    if (rules.mult) assert.equal(setMult(g, 2, rules.mult), '', why);
    if (rules.joker) assert.equal(setJoker(g, rules.joker, 2), '', why);
    if (rules.jokerOn) assert.equal(setJoker(g, ...rules.jokerOn), '', why);
    const cols = gridColumns(g, set, 2);
    assert.deepEqual(
      gridTotals(g, 2, cols, ticks),
      Object.fromEntries(Object.entries(want).map(([id, [, r]]) => [id, r[1] || 0])),
      why,
    );
    applyGrid(g, 2, cols, ticks);
    assert.deepEqual(scores(g), want, why);
    assert.equal(g.played.q1, 'awarded', why);
    assert.ok(undoPoints(g), why);
    assert.deepEqual(
      Object.values(scores(g)).map(([s]) => s),
      [0, 0, 0],
      why,
    );
    assert.deepEqual(g.right, {}, why);
    assert.deepEqual(g.played, {}, why);
    assert.equal(g.history.length, 0, why);
  }
});

test('the grid and the award per question come to the same scores, and marking again gives only the difference', () => {
  const { g: byGrid, set } = night();
  const { g: byAward } = night();
  for (const g of [byGrid, byAward]) {
    setMult(g, 2, 2);
    setJoker(g, 'a', 2);
  }
  const ticks = { q1: ['a', 'c'], q2: ['b'], q3: ['a', 'b', 'c'] };
  applyGrid(byGrid, 2, gridColumns(byGrid, set, 2), ticks);
  set.rounds[1].questions.forEach((p) => {
    byAward.q = Object.assign(byAward.q, { from: p.id, points: p.points, awarded: false });
    if (ticks[p.id].length) awardQuestion(byAward, ticks[p.id]);
  });
  assert.deepEqual(scores(byGrid), scores(byAward));
  assert.deepEqual(scores(byGrid), { a: [16, [0, 16]], b: [10, [0, 10]], c: [8, [0, 8]] });

  // The grid opens from what was awarded; taking b off q3 and giving c q2 moves
  // just those points.
  const cols = gridColumns(byAward, set, 2);
  const again = gridTicks(byAward, cols);
  assert.deepEqual(again, ticks);
  again.q3 = ['a', 'c'];
  again.q2 = ['b', 'c'];
  applyGrid(byAward, 2, cols, again);
  assert.deepEqual(scores(byAward), { a: [16, [0, 16]], b: [4, [0, 4]], c: [12, [0, 12]] });
  // An award of a question shown again replaces who had it.
  byAward.q = Object.assign(byAward.q, { from: 'q1', points: 1, awarded: false });
  awardQuestion(byAward, ['b']);
  assert.deepEqual(scores(byAward), { a: [12, [0, 12]], b: [6, [0, 6]], c: [10, [0, 10]] });
  undoPoints(byAward);
  assert.deepEqual(byAward.right.q1, ['a', 'c']);
  assert.deepEqual(scores(byAward), { a: [16, [0, 16]], b: [4, [0, 4]], c: [12, [0, 12]] });
});

test('a round without prepared questions is marked in numbered columns of a point each', () => {
  const { g } = night();
  const cols = gridColumns(g, { rounds: [] }, 4, 3);
  assert.deepEqual(
    cols.map((c) => [c.n, c.points, c.prepared]),
    [
      [1, 1, false],
      [2, 1, false],
      [3, 1, false],
    ],
  );
  applyGrid(g, 4, cols, { [cols[0].id]: ['b'], [cols[2].id]: ['b'] });
  assert.deepEqual(g.teams[1].rounds, [0, 0, 0, 2]);
  assert.deepEqual(g.played, {});
});

test('a round marked by number before its questions were prepared stays in its numbered columns', () => {
  const { g, set } = night();
  const numbered = gridColumns(g, { rounds: [] }, 2, 3);
  applyGrid(g, 2, numbered, { [numbered[0].id]: ['a'], [numbered[1].id]: ['a', 'b'] });
  // Round 2's questions are prepared now: the grid opens on the marks it
  // has, and the same ticks applied again count nothing more.
  const cols = gridColumns(g, set, 2, 3);
  assert.deepEqual(
    cols.map((c) => [c.id, c.prepared]),
    numbered.map((c) => [c.id, false]),
  );
  const ticks = gridTicks(g, cols);
  assert.deepEqual(gridTotals(g, 2, cols, ticks), { a: 2, b: 1, c: 0 });
  applyGrid(g, 2, cols, ticks);
  assert.deepEqual(scores(g), { a: [2, [0, 2]], b: [1, [0, 1]], c: [0, []] });
  // Its ticks taken off and applied, the round is marked on its prepared
  // questions.
  applyGrid(g, 2, cols, {});
  assert.deepEqual(scores(g), { a: [0, [0, 0]], b: [0, [0, 0]], c: [0, []] });
  assert.deepEqual(
    gridColumns(g, set, 2, 3).map((c) => [c.id, c.prepared]),
    [
      ['q1', true],
      ['q2', true],
      ['q3', true],
    ],
  );
});

test('multipliers and jokers are settled before a round has points', () => {
  const { g, set } = night();
  assert.equal(setMult(g, 2, 0), 'range');
  assert.equal(setMult(g, 2, 11), 'range');
  assert.equal(setJoker(g, 'a', 1), '');
  assert.equal(setJoker(g, 'a', 2), '', 'moved to another round before either has points');
  applyGrid(g, 2, gridColumns(g, set, 2), { q1: ['a'] });
  const rows = [
    ['the multiplier of a round with points', setMult(g, 2, 2), 'scored'],
    ['the joker of a team that scored with it', setJoker(g, 'a', 3), 'used'],
    ['a joker onto a round that has points', setJoker(g, 'b', 2), 'scored'],
    ['a round without points', setMult(g, 3, 2), ''],
    ['a joker onto a round without points', setJoker(g, 'c', 3), ''],
  ];
  for (const [why, got, want] of rows) assert.equal(got, want, why);
  assert.deepEqual(
    g.teams.map((t) => t.joker),
    [2, 0, 3],
  );
  assert.equal(g.teams[0].score, 2);
});

test('a prepared round brings its multiplier when its first question is shown', async () => {
  const { showDraft, draftOf, setList } = await import('../src/model.js');
  const { g, set } = night();
  set.rounds[1].mult = 3;
  set.rounds[1].questions.forEach((q) =>
    Object.assign(q, { text: 'Ερώτηση ' + q.id, answers: ['', '', '', ''], correct: -1, img: null, time: 0 }),
  );
  g.draft = draftOf(setList(set)[1], '');
  showDraft(g, null, 'q');
  assert.equal(g.mults[1], 3);
  awardQuestion(g, ['a']);
  assert.equal(g.teams[0].score, 3);
});

test('a frozen scoreboard publishes the standing at the freeze until the finale', () => {
  const { g, set } = night();
  applyGrid(g, 2, gridColumns(g, set, 2), { q1: ['a'] });
  freezeScores(g);
  applyGrid(g, 2, gridColumns(g, set, 2), { q1: ['a'], q3: ['b', 'c'] });
  g.teams.push({ id: 'd', name: 'D', score: 0, rounds: [], joker: 0 });
  const shown = readShown(JSON.parse(JSON.stringify(publicState(g, 1))));
  assert.equal(shown.frozen, true);
  assert.deepEqual(
    shown.teams.map((t) => [t.id, t.score, t.rounds]),
    [
      ['a', 1, [0, 1]],
      ['b', 0, [0, 0]],
      ['c', 0, [0, 0]],
      ['d', 0, [0, 0]],
    ],
  );
  assert.equal(g.teams[1].score, 3, 'the laptop keeps counting');
  g.phase = 'ended';
  const finale = publicState(g, 2);
  assert.equal(finale.frozen, false);
  assert.deepEqual(
    finale.teams.map((t) => t.score),
    [1, 3, 3, 0],
  );
  g.phase = 'live';
  thawScores(g);
  assert.equal(publicState(g, 3).teams[1].score, 3);
  // A freeze survives storage and backups.
  freezeScores(g);
  assert.deepEqual(readGame(JSON.parse(JSON.stringify(g))).freeze, g.freeze);
});

test('the tie-break: its number and guesses stay on the laptop until the reveal, then order the tied teams', () => {
  const { g } = night();
  g.teams.forEach((t, i) => (t.score = [5, 5, 5][i]));
  g.teams.push({ id: 'd', name: 'D', score: 9, rounds: [], joker: 0 });
  assert.deepEqual(tiedTeams(g), ['a', 'b', 'c']);
  startTie(g, 'Πόσα μέτρα;', tiedTeams(g));
  setTieAnswer(g, 330);
  setGuess(g, 'a', 300);
  setGuess(g, 'b', 340);
  setGuess(g, 'c', 340);
  assert.equal(publicState(g, 1).tie, null, 'written, not shown yet');
  g.show = 'tie';
  const pub = JSON.stringify(publicState(g, 1));
  assert.ok(!pub.includes('330') && !pub.includes('340'), pub);
  assert.deepEqual(readShown(JSON.parse(pub)).tie.teams, ['a', 'b', 'c']);
  assert.ok(revealTie(g));
  const st = readShown(JSON.parse(JSON.stringify(publicState(g, 2))));
  assert.equal(st.show, 'tie');
  assert.equal(st.tie.answer, 330);
  assert.deepEqual(
    ranking(st.teams, st.tie).map((r) => [r.place, r.id, r.byTie, r.off]),
    [
      [1, 'd', false, undefined],
      [2, 'b', true, 10],
      [2, 'c', true, 10],
      [4, 'a', true, 30],
    ],
  );
});

test('ranking with a tie-break: a team that guessed stands above one that did not, and other scores are left alone', () => {
  const teams = [
    { id: 'a', name: 'A', score: 4 },
    { id: 'b', name: 'B', score: 4 },
    { id: 'c', name: 'C', score: 2 },
    { id: 'e', name: 'E', score: 2 },
  ];
  const tie = {
    revealed: true,
    answer: -1.5,
    guesses: [
      { id: 'b', guess: 0 },
      { id: 'c', guess: 100 },
    ],
  };
  assert.deepEqual(
    ranking(teams, tie).map((r) => [r.place, r.id, r.byTie]),
    [
      [1, 'b', true],
      [2, 'a', true],
      [3, 'c', true],
      [4, 'e', true],
    ],
  );
  // Not revealed: equal scores share as ever.
  assert.deepEqual(
    ranking(teams, Object.assign({}, tie, { revealed: false })).map((r) => r.place),
    [1, 1, 3, 3],
  );
});

test('numbers as a host types them', () => {
  const rows = [
    ['330', 330],
    ['1.250', 1250],
    ['1.250.000', 1250000],
    ['3,75', 3.75],
    ['1.250,5', 1250.5],
    ['-12', -12],
    [' 7 000 ', 7000],
    ['1.5', 1.5],
    ['', null],
    ['δέκα', null],
    ['1e400', null],
    ['12-3', null],
  ];
  for (const [text, want] of rows) assert.equal(readNumber(text), want, JSON.stringify(text));
});
