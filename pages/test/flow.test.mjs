// The operator page's decisions about the game: what "next question" hands
// out, the timer, the reveal, the end, points and the screen address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addTeam,
  awardQuestion,
  awarding,
  endGame,
  hideAnswer,
  marks,
  nextDraft,
  nextInfo,
  prevDraft,
  revealAnswer,
  setPoints,
  screenUrl,
  setQuestionPicture,
  setView,
  showsAgain,
  showsPicture,
  startOrPause,
  takeDraft,
  timerAction,
  timerKeyAction,
} from '../src/flow.js';
import { MAX_TEAMS, emptyPrepared, newGame, publicState, readGame, showDraft, undoPoints } from '../src/model.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const NOW = 1_000_000;

function prepared(text, more) {
  return Object.assign(emptyPrepared(), { id: text, text, answers: ['a', 'b', 'c', 'd'], correct: 1 }, more);
}

// Two rounds: "Ιστορία" with two questions, "Γεωγραφία" with one.
function set() {
  return {
    rounds: [
      { name: 'Ιστορία', questions: [prepared('Π1', { points: 2, time: 30 }), prepared('Π2')] },
      { name: 'Γεωγραφία', questions: [prepared('Γ1', { img: PNG })] },
    ],
  };
}

function game(more) {
  const g = newGame();
  g.teams = [
    { id: 'a', name: 'Α', score: 0, rounds: [] },
    { id: 'b', name: 'Β', score: 0, rounds: [] },
  ];
  return Object.assign(g, more);
}

test('next question: the prepared ones in order, each numbered in its round, then none', () => {
  const g = game();
  g.draft.note = 'Διάλειμμα';
  const seen = [];
  for (let i = 0; i < 5; i++) {
    const took = nextDraft(g, set());
    const d = g.draft;
    seen.push([
      took,
      d.q.text,
      d.q.n,
      d.round && d.round.name,
      d.q.points,
      d.q.time,
      !!d.q.img,
      nextInfo(g, set()).next,
    ]);
    assert.equal(d.note, 'Διάλειμμα', 'the announcement being written stays');
    if (i === 1) showDraft(g, null); // the second one goes on the screens
  }
  assert.deepEqual(seen, [
    [true, 'Π1', 1, 'Ιστορία', 2, 30, false, 2],
    [true, 'Π2', 2, 'Ιστορία', 1, 0, false, 3],
    [true, 'Γ1', 1, 'Γεωγραφία', 1, 0, true, 0],
    // Past the last: nothing changes, nothing is staged.
    [false, 'Γ1', 1, 'Γεωγραφία', 1, 0, true, 0],
    [false, 'Γ1', 1, 'Γεωγραφία', 1, 0, true, 0],
  ]);
  assert.deepEqual(nextInfo(g, set()), { next: 0, total: 3, left: 2 });
  // Without a set: an empty draft to write by hand, after the one shown.
  const h = game();
  h.q.n = 7;
  h.q.points = 5;
  assert.equal(nextDraft(h, { rounds: [] }), true);
  assert.deepEqual([h.draft.q.n, h.draft.q.points, h.draft.q.text], [8, 5, '']);
});

// Q1..Q4 in one round; each step is an action on the game or the set, then
// what N hands out and the prepared list's marks (by id, in set order).
test('questions are known by id: what was played stays played through edits of the set', () => {
  const four = () => ({ rounds: [{ name: '', questions: ['Q1', 'Q2', 'Q3', 'Q4'].map((t) => prepared(t)) }] });
  const N = (g, s) => nextDraft(g, s);
  const S = (g) => showDraft(g, null);
  const award = (g) => {
    g.q.revealed = true;
    awardQuestion(g, ['a']);
  };
  const cases = [
    // N twice skips Q1; Q1 taken by hand and shown; N goes on after Q1 past
    // the played Q2.
    ['skipped, then taken', [N, N, S, (g, s) => takeDraft(g, s, 'Q1'), S, N], 'Q3', { Q1: 'shown', Q2: 'shown' }],
    ['awarded once', [N, S, award, N, S, (g, s) => takeDraft(g, s, 'Q1'), N], 'Q3', { Q1: 'awarded', Q2: 'shown' }],
    // Q1 deleted after Q1 and Q2 were shown: Q3 is next, not Q4.
    ['a played question deleted', [N, S, N, S, (g, s) => s.rounds[0].questions.shift(), N], 'Q3', { Q2: 'shown' }],
    // Moved, copied, read again from a file: the marks go with the ids.
    [
      'moved and copied',
      [
        N,
        S,
        (g, s) => s.rounds[0].questions.reverse(),
        (g, s) => s.rounds[0].questions.push(Object.assign(prepared('Q1'), { id: 'copy' })),
        N,
      ],
      'copy',
      { Q1: 'shown', Q4: 'skipped', Q3: 'skipped', Q2: 'skipped' },
    ],
    [
      'read again',
      [N, S, N, (g) => Object.assign(g, readGame(JSON.parse(JSON.stringify(g)))), N],
      'Q3',
      { Q1: 'shown', Q2: 'skipped' },
    ],
    // Previous: back over the played one too; shown again after a question.
    ['previous', [N, S, N, S, N, prevDraft, prevDraft], 'Q1', { Q1: 'shown', Q2: 'shown' }],
    ['award undone', [N, S, award, undoPoints, N], 'Q2', { Q1: 'shown' }],
  ];
  for (const [name, steps, draft, played] of cases) {
    const s = four();
    const g = game();
    for (const step of steps) step(g, s);
    assert.equal(g.draft.from, draft, name);
    // The marks of every question in the set; '' where none is listed.
    const want = Object.fromEntries(s.rounds[0].questions.map((q) => [q.id, played[q.id] || '']));
    assert.deepEqual(marks(g, s), want, name);
  }
  // A question shown before asks first.
  const s = four();
  const g = game();
  nextDraft(g, s);
  showDraft(g, null);
  nextDraft(g, s);
  assert.equal(showsAgain(g), false);
  showDraft(g, null);
  prevDraft(g, s);
  assert.equal(showsAgain(g), true);
  assert.equal(prevDraft(g, s), false, 'none before the first');
  assert.deepEqual(marks(g, s), { Q1: 'shown', Q2: 'shown', Q3: '', Q4: '' });
});

test('a prepared question taken by hand moves the cursor there; one that is not there changes nothing', () => {
  const g = game();
  assert.equal(takeDraft(g, set(), 'Γ1'), true);
  assert.deepEqual([g.draft.q.text, g.cursor], ['Γ1', 'Γ1']);
  assert.deepEqual(marks(g, set()), { Π1: 'skipped', Π2: 'skipped', Γ1: '' });
  const before = JSON.stringify(g);
  assert.equal(takeDraft(g, set(), 'gone'), false);
  assert.equal(nextDraft(g, set()), false, 'none after the last');
  assert.equal(JSON.stringify(g), before);
});

test('the timer button: pause, resume, start from the full time; playing starts with it', () => {
  const cases = [
    // [timer, action, timer after]
    [{ total: 30, endsAt: null, left: 30000 }, 'start', { total: 30, endsAt: NOW + 30000, left: 30000 }],
    [{ total: 30, endsAt: NOW + 12000, left: 30000 }, 'pause', { total: 30, endsAt: null, left: 12000 }],
    [{ total: 30, endsAt: null, left: 12000 }, 'resume', { total: 30, endsAt: NOW + 12000, left: 12000 }],
    // Run out, or stopped at zero: again from the full time.
    [{ total: 30, endsAt: NOW - 1, left: 12000 }, 'start', { total: 30, endsAt: NOW + 30000, left: 30000 }],
    [{ total: 30, endsAt: null, left: 0 }, 'start', { total: 30, endsAt: NOW + 30000, left: 30000 }],
    [{ total: 0, endsAt: null, left: 0 }, 'none', { total: 0, endsAt: null, left: 0 }],
  ];
  for (const [timer, action, after] of cases) {
    const g = game({ timer });
    assert.equal(timerAction(timer, NOW), action, JSON.stringify(timer));
    startOrPause(g, NOW);
    assert.deepEqual(g.timer, after, JSON.stringify(timer));
    assert.equal(g.phase, action === 'start' || action === 'resume' ? 'live' : 'setup', JSON.stringify(timer));
  }
});

test('reveal and timer keys: R only reveals, T never starts a revealed question, a hide is its own act', () => {
  const run = { total: 30, endsAt: NOW + 5000, left: 30000 };
  const paused = { total: 30, endsAt: null, left: 5000 };
  const cases = [
    // [correct, revealed, timer, key, revealed after, timer after]
    [2, false, run, 'R', true, paused],
    [2, false, { total: 30, endsAt: NOW - 3000, left: 30000 }, 'R', true, { total: 30, endsAt: null, left: 0 }],
    [2, true, paused, 'R', true, paused],
    [-1, false, run, 'R', false, run],
    // T then R, R then T: the reveal stays, the countdown stays stopped.
    [2, false, paused, 'TR', true, paused],
    [2, false, run, 'RT', true, paused],
    [2, true, paused, 'T', true, paused],
    [2, false, run, 'T', false, paused],
    [2, false, paused, 'T', false, { total: 30, endsAt: NOW + 5000, left: 5000 }],
  ];
  for (const [correct, revealed, timer, keys, r, after] of cases) {
    const g = game({ timer });
    Object.assign(g.q, { correct, revealed });
    for (const k of keys) {
      if (k === 'R') revealAnswer(g, NOW);
      else if (timerKeyAction(g, NOW) !== 'none') startOrPause(g, NOW);
    }
    const name = JSON.stringify([correct, revealed, timer, keys]);
    assert.deepEqual([g.q.revealed, g.timer], [r, after], name);
  }
  const g = game({ timer: paused });
  Object.assign(g.q, { correct: 1, revealed: true });
  hideAnswer(g);
  assert.deepEqual([g.q.revealed, g.timer], [false, paused]);
  assert.equal(timerAction(g.timer, NOW), 'resume', 'the button still starts it');
});

test('the timer belongs to the question view: other views and the end take it off', () => {
  const run = () => ({ total: 60, endsAt: NOW + 20000, left: 60000 });
  const cases = [
    // [how, timer published after]
    [(g) => setView(g, 'scores'), null],
    [(g) => setView(g, 'join'), null],
    [(g) => setView(g, 'picture'), { total: 60, endsAt: NOW + 20000, left: 15000 }],
    [(g) => setView(g, 'question'), { total: 60, endsAt: NOW + 20000, left: 15000 }],
    [endGame, null],
  ];
  for (const [how, want] of cases) {
    const g = game({ phase: 'live', show: 'question', timer: run() });
    how(g);
    assert.deepEqual(publicState(g, NOW + 5000).timer, want, how.toString());
  }
  const g = game({ phase: 'live', show: 'question', timer: run() });
  endGame(g);
  assert.deepEqual([g.phase, g.show], ['ended', 'scores']);
});

test("award: the question's points once, to the teams ticked that still exist", () => {
  const g = game();
  Object.assign(g.q, { correct: 0, revealed: true, points: 3 });
  assert.equal(awarding(g), true);
  assert.equal(awardQuestion(g, ['gone']), false);
  assert.equal(g.history.length, 0);
  assert.equal(awardQuestion(g, ['b', 'gone']), true);
  assert.deepEqual(
    g.teams.map((t) => t.score),
    [0, 3],
  );
  assert.deepEqual([g.q.awarded, awarding(g), g.phase], [true, false, 'live']);
  const offered = [
    [{ revealed: false, awarded: false }, 2, false],
    [{ revealed: true, awarded: false }, 0, false],
    [{ revealed: true, awarded: false }, 1, true],
  ];
  for (const [q, teams, want] of offered) {
    const h = game();
    h.teams = h.teams.slice(0, teams);
    Object.assign(h.q, q);
    assert.equal(awarding(h), want, JSON.stringify([q, teams]));
  }
});

test("the points typed for a question: the draft's, and the shown question's while it is the same one", () => {
  const g = game();
  Object.assign(g.draft.q, { text: 'Ε', answers: ['1', '2', '3', '4'], correct: 0 });
  setPoints(g, 4);
  assert.deepEqual([g.draft.q.points, g.q.points], [4, 1], 'a question still being written');
  showDraft(g, null);
  setPoints(g, 6);
  assert.deepEqual([g.draft.q.points, g.q.points], [6, 6], 'the question on the screens');
});

test('teams: an empty name adds nothing, a long one is refused whole, the list stops at its limit', () => {
  const g = game();
  const cases = [
    ['  ', 'empty'],
    [' Οι  Σοφοί ', ''],
    ['x'.repeat(60), ''],
    ['x'.repeat(61), 'long'],
    ['😀'.repeat(60), ''],
  ];
  for (const [name, why] of cases) assert.equal(addTeam(g, name, 'id' + g.teams.length), why, name);
  assert.deepEqual(
    g.teams.slice(2).map((t) => t.name),
    ['Οι Σοφοί', 'x'.repeat(60), '😀'.repeat(60)],
  );
  while (g.teams.length < MAX_TEAMS) addTeam(g, 'Ο', 'f' + g.teams.length);
  assert.equal(addTeam(g, 'ακόμη μία', 'z'), 'full');
  assert.equal(g.teams.length, MAX_TEAMS);
});

test('a picture goes on the screens only with a question that has one, and beside it only when there is one', () => {
  const g = game();
  assert.equal(showsPicture(g), false);
  Object.assign(g.draft.q, { text: 'Τι δείχνει;', img: PNG });
  assert.equal(showsPicture(g), true);
  g.draft.note = 'x';
  g.draft.q = Object.assign({}, g.q, { time: 0, img: null });
  assert.equal(showsPicture(g), false, 'an announcement alone');
  setQuestionPicture(g, true);
  assert.equal(g.q.pic, false, 'no picture to show');
  g.media = 'm1';
  setQuestionPicture(g, true);
  assert.equal(g.q.pic, true);
});

test('the screen address: the first one of /info, none when it lists none, the known one when it says nothing', () => {
  const cases = [
    [{ urls: ['http://192.168.1.20:8090/screen', 'http://10.0.0.2:8090/screen'] }, 'http://192.168.1.20:8090/screen'],
    [{ urls: [] }, ''],
    [{ urls: [42] }, ''],
    [{ urls: ['h'.repeat(400)] }, 'h'.repeat(300)],
    [{ viewers: 2 }, 'known'],
    [null, 'known'],
  ];
  for (const [info, want] of cases) assert.equal(screenUrl(info, 'known'), want, JSON.stringify(info));
});
