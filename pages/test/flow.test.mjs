// The operator page's decisions about the game: what "next question" hands
// out, the timer, the reveal, the end, points and the screen address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addTeam,
  awardQuestion,
  awarding,
  endGame,
  nextDraft,
  nextInfo,
  setPoints,
  screenUrl,
  setQuestionPicture,
  showsPicture,
  startOrPause,
  takeDraft,
  timerAction,
  toggleReveal,
} from '../src/flow.js';
import { MAX_TEAMS, emptyPrepared, newGame, publicState, showDraft } from '../src/model.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const NOW = 1_000_000;

function prepared(text, more) {
  return Object.assign(emptyPrepared(), { text, answers: ['a', 'b', 'c', 'd'], correct: 1 }, more);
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

test('next question: the prepared ones in order, each numbered in its round, then empty drafts', () => {
  const g = game();
  g.draft.note = 'Διάλειμμα';
  const seen = [];
  for (let i = 0; i < 5; i++) {
    nextDraft(g, set());
    const d = g.draft;
    seen.push([
      d.q.text,
      d.q.n,
      d.round && d.round.n,
      d.round && d.round.name,
      d.q.points,
      d.q.time,
      !!d.q.img,
      g.cursor,
      nextInfo(g, set()).next,
    ]);
    assert.equal(d.note, 'Διάλειμμα', 'the announcement being written stays');
    assert.equal(d.q.revealed, false);
    if (i === 1) showDraft(g, null); // the second one goes on the screens
  }
  assert.deepEqual(seen, [
    ['Π1', 1, 1, 'Ιστορία', 2, 30, false, 0, 2],
    ['Π2', 2, 1, 'Ιστορία', 1, 0, false, 1, 3],
    ['Γ1', 1, 2, 'Γεωγραφία', 1, 0, true, 2, 4],
    // Past the last: empty, numbered after the question on the screens and
    // worth as much; the cursor stays.
    ['', 3, null, null, 1, 0, false, 2, 4],
    ['', 3, null, null, 1, 0, false, 2, 4],
  ]);
  assert.equal(nextInfo(g, set()).total, 3);
  // Without a set: always an empty draft.
  const h = game();
  h.q.n = 7;
  h.q.points = 5;
  nextDraft(h, { rounds: [] });
  assert.deepEqual([h.draft.q.n, h.draft.q.points, h.cursor], [8, 5, -1]);
});

test('a prepared question taken by hand moves the cursor there; one that is not there changes nothing', () => {
  const g = game();
  assert.equal(takeDraft(g, set(), 2), true);
  assert.deepEqual([g.draft.q.text, g.cursor], ['Γ1', 2]);
  nextDraft(g, set());
  assert.equal(g.draft.q.text, '', 'the next after the last is empty');
  const before = JSON.stringify(g);
  assert.equal(takeDraft(g, set(), 3), false);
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

test('the reveal shows the answer and stops the countdown where it is; hiding it again does not restart it', () => {
  const cases = [
    // [correct, revealed, timer, revealed after, timer after]
    [2, false, { total: 30, endsAt: NOW + 5000, left: 30000 }, true, { total: 30, endsAt: null, left: 5000 }],
    [2, false, { total: 30, endsAt: NOW - 3000, left: 30000 }, true, { total: 30, endsAt: null, left: 0 }],
    [2, false, { total: 30, endsAt: null, left: 9000 }, true, { total: 30, endsAt: null, left: 9000 }],
    [2, true, { total: 30, endsAt: NOW + 5000, left: 30000 }, false, { total: 30, endsAt: NOW + 5000, left: 30000 }],
    // No right answer: nothing to reveal.
    [-1, false, { total: 30, endsAt: NOW + 5000, left: 30000 }, false, { total: 30, endsAt: NOW + 5000, left: 30000 }],
  ];
  for (const [correct, revealed, timer, r, after] of cases) {
    const g = game({ timer });
    Object.assign(g.q, { correct, revealed });
    toggleReveal(g, NOW);
    assert.deepEqual([g.q.revealed, g.timer], [r, after], JSON.stringify([correct, revealed, timer]));
  }
});

test('the end of the game shows the scores and stops the countdown', () => {
  const g = game({ phase: 'live', show: 'question', timer: { total: 60, endsAt: NOW + 20000, left: 60000 } });
  endGame(g, NOW);
  assert.deepEqual([g.phase, g.show, g.timer], ['ended', 'scores', { total: 60, endsAt: null, left: 20000 }]);
  assert.equal(publicState(g, NOW + 5000).timer.left, 20000, 'the screens see it stopped');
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

test('teams: a name is given when none is typed, and the list stops at its limit', () => {
  const g = game();
  assert.equal(addTeam(g, '  ', 'c'), true);
  assert.equal(addTeam(g, ' Οι Σοφοί ', 'd'), true);
  assert.equal(addTeam(g, 'x'.repeat(100), 'e'), true);
  assert.deepEqual(
    g.teams.slice(2).map((t) => t.name),
    ['Ομάδα 3', 'Οι Σοφοί', 'x'.repeat(60)],
  );
  while (g.teams.length < MAX_TEAMS) addTeam(g, '', 'f' + g.teams.length);
  assert.equal(addTeam(g, 'ακόμη μία', 'z'), false);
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
