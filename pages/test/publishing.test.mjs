// The operator page's publishing state: every path from opening the page to
// the screens being up to date, walked through step() as op-publish.js
// drives it, with the requests it asks for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PUBLISH_DELAY,
  RECHECK_AFTER,
  RETRY_EVERY,
  laterGame,
  opened,
  screensGame,
  serverHolds,
  shownMedia,
  shownPicture,
  step,
  takenGame,
} from '../src/publishing.js';
import { addPoints, newGame, publicState, readGame } from '../src/model.js';
import { freezeScores, setGuess, setTieAnswer, startTie } from '../src/scoring.js';

// Runs events from a state; returns the last state and what each step asked
// for, as 'name' or 'name run' or 'name +wait'. A step that changed the state
// it was given, in place of returning a new one, throws.
function walk(s, events) {
  const trace = [];
  for (const ev of events) {
    const r = step(Object.freeze(s), ev);
    s = r.state;
    trace.push(s.name + (r.run ? ' ' + r.run : '') + (r.wait != null ? ' +' + r.wait : ''));
  }
  return { s, trace };
}

const due = (key = 'A') => ({ type: 'due', key });
const read = (server, key = 'A') => ({ type: 'read', server, key });
const sent = (key = 'A', media = true) => ({ type: 'sent', key, media });
const edit = (key = 'B', more) => Object.assign({ type: 'edit', key, host: true, media: false }, more);
const fail = { type: 'fail' };
const restore = { type: 'resend', media: false, restored: true };

// A page that has read the server and sent key 'A'.
function settled() {
  return walk(opened(false, false), [due(), read('mine'), sent()]).s;
}

test('opening: nothing is sent before the server has been read, and not over another game', () => {
  const cases = [
    // [why, opened blank, events, trace]
    ['the server holds this game', false, [due(), read('mine'), sent()], ['checking read', 'sending send', 'idle']],
    [
      'an empty server is read again before an old game goes on the screens',
      false,
      [due(), read('none'), due(), read('none'), sent()],
      ['checking read', 'checking +' + RECHECK_AFTER, 'checking read', 'sending send', 'idle'],
    ],
    [
      'the running browser sends its game during the wait',
      false,
      [due(), read('none'), due(), read('other')],
      ['checking read', 'checking +' + RECHECK_AFTER, 'checking read', 'elsewhere hold'],
    ],
    ['a blank page waits for the host on a blank server', true, [due(), read('none')], ['checking read', 'quiet']],
    ['another game on the screens', true, [due(), read('other')], ['checking read', 'elsewhere hold']],
    [
      'a failed read is shown and the check starts again',
      false,
      [due(), fail, due(), read('mine')],
      ['checking read', 'failed +' + RETRY_EVERY, 'checking read', 'sending send'],
    ],
    [
      'a game the host restored before the first read goes out over the one there',
      false,
      [due(), restore, read('other')],
      ['checking read', 'checking', 'sending send'],
    ],
    [
      '...and on an empty server, with no wait for another browser to send its game',
      false,
      [due(), restore, read('none')],
      ['checking read', 'checking', 'sending send'],
    ],
    [
      '...and over a later state of the game before it',
      false,
      [due(), restore, read('later')],
      ['checking read', 'checking', 'sending send'],
    ],
    [
      '...and at once while the page waits out an empty server that has just started',
      false,
      [due(), read('none'), restore, read('none')],
      ['checking read', 'checking +' + RECHECK_AFTER, 'checking read', 'sending send'],
    ],
    [
      '...and on a blank page that waits for the host',
      true,
      [due(), read('none'), restore, due()],
      ['checking read', 'quiet', 'waiting +' + PUBLISH_DELAY, 'sending send'],
    ],
    [
      'a resend of the same game still asks the host about another one',
      false,
      [due(), { type: 'resend', media: false }, read('other')],
      ['checking read', 'checking', 'elsewhere hold'],
    ],
  ];
  for (const [why, blank, events, trace] of cases) {
    assert.deepEqual(walk(opened(blank, false), events).trace, trace, why);
  }
});

test("a blank page on a blank server: the host's first change is what starts the sending", () => {
  let r = walk(opened(true, false), [due(), read('none')]);
  assert.equal(r.s.name, 'quiet');
  // The screen address the page keeps up to date is no change of the host's.
  r = walk(r.s, [edit('B', { host: false }), { type: 'resend', media: false }, due()]);
  assert.deepEqual(r.trace, ['quiet', 'quiet', 'quiet']);
  r = walk(r.s, [edit('B'), due('B'), sent('B')]);
  assert.deepEqual(r.trace, ['waiting +' + PUBLISH_DELAY, 'sending send', 'idle']);
  // Changed while the check was out: the empty server gets the host's game.
  const touched = walk(opened(true, false), [due(), edit('B'), read('none', 'B')]);
  assert.deepEqual(touched.trace, ['checking read', 'checking', 'sending send']);
});

test('changes are sent once the debounce is over, and only when the screens would change', () => {
  const cases = [
    ['a change', [edit('B'), due('B'), sent('B')], ['waiting +' + PUBLISH_DELAY, 'sending send', 'idle']],
    ['a change of the draft alone', [edit('A')], ['idle']],
    ['a change taken back before the debounce', [edit('B'), due('A')], ['waiting +' + PUBLISH_DELAY, 'idle']],
    [
      'every edit restarts the debounce',
      [edit('B'), edit('C'), due('C')],
      ['waiting +' + PUBLISH_DELAY, 'waiting +' + PUBLISH_DELAY, 'sending send'],
    ],
    [
      'a change while a send is out goes after it',
      [edit('B'), due('B'), edit('C'), sent('B'), due('C'), sent('C')],
      ['waiting +' + PUBLISH_DELAY, 'sending send', 'sending', 'waiting +' + PUBLISH_DELAY, 'sending send', 'idle'],
    ],
    [
      'a new picture is sent even with the state unchanged',
      [edit('A', { media: true }), due('A')],
      ['waiting +' + PUBLISH_DELAY, 'sending send'],
    ],
  ];
  for (const [why, events, trace] of cases) assert.deepEqual(walk(settled(), events).trace, trace, why);
});

test('a failed send is shown and tried again until the server takes it', () => {
  const W = 'waiting +' + PUBLISH_DELAY;
  const cases = [
    [
      'retried every 2 s',
      [edit('B'), due('B'), fail, due('B'), fail],
      [W, 'sending send', 'failed +' + RETRY_EVERY, 'sending send', 'failed +' + RETRY_EVERY],
    ],
    [
      'a change while failing is sent after the debounce',
      [edit('B'), due('B'), fail, edit('C'), due('C'), sent('C')],
      [W, 'sending send', 'failed +' + RETRY_EVERY, W, 'sending send', 'idle'],
    ],
    [
      'a change made during the failed send: tried again soon',
      [edit('B'), due('B'), edit('C'), fail],
      [W, 'sending send', 'sending', 'failed +' + PUBLISH_DELAY],
    ],
    [
      'the server answers again',
      [edit('B'), due('B'), fail, { type: 'resend', media: false }, due('B'), sent('B')],
      [W, 'sending send', 'failed +' + RETRY_EVERY, W, 'sending send', 'idle'],
    ],
  ];
  for (const [why, events, trace] of cases) assert.deepEqual(walk(settled(), events).trace, trace, why);
});

test('a server that stops answering while idle; everything sent again when it is back', () => {
  let r = walk(settled(), [{ type: 'away' }, edit('A')]);
  assert.deepEqual(r.trace, ['away', 'away'], 'the chip stays on the lost connection for a change of the draft');
  r = walk(r.s, [{ type: 'resend', media: true }, due('A')]);
  assert.deepEqual(r.trace, ['waiting +' + PUBLISH_DELAY, 'sending send']);
  assert.equal(r.s.media, true, 'the picture goes with it');
  assert.deepEqual(walk(r.s, [sent('A', true)]).s.media, false);
  // Only the idle chip is out of date; the others say so already.
  for (const s of [walk(settled(), [edit('B')]).s, walk(opened(true, false), [due(), read('none')]).s]) {
    assert.equal(step(s, { type: 'away' }).state.name, s.name);
  }
});

test('the picture: sent once, again when it changed during the send', () => {
  let r = walk(opened(false, true), [due(), read('mine')]);
  assert.equal(r.s.media, true);
  assert.equal(walk(r.s, [sent('A', true)]).s.media, false);
  // A new picture chosen while the old one was out.
  r = walk(r.s, [edit('B', { media: true }), sent('A', false), due('B')]);
  assert.deepEqual(r.trace, ['sending', 'waiting +' + PUBLISH_DELAY, 'sending send']);
  assert.equal(r.s.media, true);
});

test('another game on the screens: nothing sent until the host chooses', () => {
  const held = walk(opened(false, true), [due(), read('other')]).s;
  // Nothing the page does sends while held.
  const r = walk(held, [
    edit('B'),
    edit('B', { media: true }),
    due('B'),
    { type: 'resend', media: true },
    { type: 'away' },
  ]);
  assert.deepEqual(r.trace, ['elsewhere', 'elsewhere', 'elsewhere', 'elsewhere', 'elsewhere']);
  // Either game goes out only once the takeover is written, everything
  // again under this browser's name, the picture first.
  for (const mine of [false, true]) {
    const take = walk(r.s, [{ type: 'takeover', mine }, edit('T'), due('T'), { type: 'taken', media: true }, due('T')]);
    assert.deepEqual(take.trace, ['taking takeover', 'taking', 'taking', 'waiting +' + PUBLISH_DELAY, 'sending send']);
    assert.equal(walk(r.s, [{ type: 'takeover', mine }]).s.mine, mine);
    assert.equal(take.s.media, true);
  }
});

test('a takeover by another browser: nothing more sent, until the host takes the game back', () => {
  const takeover = { type: 'takeover' };
  const taken = { type: 'taken', media: false };
  const lost = { type: 'lost' };
  const sending = walk(settled(), [edit('B'), due('B')]).s;
  const held = walk(opened(false, false), [due(), read('other')]).s;
  const cases = [
    // [why, from, events, trace]
    [
      'the publisher learns it lost: no edit, retry, resend or answer sends',
      settled(),
      [lost, edit('B'), due('B'), { type: 'resend', media: true }, { type: 'away' }, fail, sent('B')],
      ['lost', 'lost', 'lost', 'lost', 'lost', 'lost', 'lost'],
    ],
    [
      'a send that was out when it lost is not followed',
      sending,
      [lost, sent('B'), due('B')],
      ['lost', 'lost', 'lost'],
    ],
    [
      'a page still reading the server stops too',
      walk(opened(false, false), [due()]).s,
      [lost, read('mine')],
      ['lost', 'lost'],
    ],
    [
      'taken back: everything goes out again',
      settled(),
      [lost, takeover, edit('C'), taken, due('C'), sent('C')],
      ['lost', 'taking takeover', 'taking', 'waiting +' + PUBLISH_DELAY, 'sending send', 'idle'],
    ],
    [
      'a takeover that could not be written leaves the page as it was',
      settled(),
      [lost, takeover, fail, due('B')],
      ['lost', 'taking takeover', 'lost', 'lost'],
    ],
    ['from the question about the other game', held, [takeover, fail], ['taking takeover', 'elsewhere hold']],
    ['a page that does not publish has nothing to lose', held, [lost], ['elsewhere']],
    ['a publisher takes nothing over', settled(), [takeover, taken], ['idle', 'idle']],
    ['a second press while taking', held, [takeover, takeover], ['taking takeover', 'taking']],
  ];
  for (const [why, from, events, trace] of cases) assert.deepEqual(walk(from, events).trace, trace, why);
});

test('a takeover goes on from the screens, with what only the laptop kept from the newest backup of that game', () => {
  // Browser A's game: Q2 on the screens (answer Γ) and awarded, the next
  // question in the draft, a prepared question played; backed up at change 6.
  const a = newGame();
  a.teams.push({ id: 'a', name: 'A', score: 0, rounds: [] });
  a.q = Object.assign(a.q, { n: 2, text: 'Q2', answers: ['1', '2', '3', '4'], correct: 2, awarded: true, from: 'p2' });
  addPoints(a, [{ id: 'a', d: 2 }], 'award');
  a.draft.q.text = 'Q3';
  a.cursor = 'p3';
  a.played = { p2: 'awarded' };
  const backup = (seq, game = a) => ({ game: JSON.parse(JSON.stringify(game)), media: null, seq });
  // The screens at change 8: one point more by hand.
  const shown = JSON.parse(JSON.stringify(a));
  shown.teams[0].score = 3;
  const theirs = () => Object.assign(readGame(Object.assign({ teams: [] }, publicState(shown, 1))), { id: a.id });
  const laptop = (g) => [g.teams[0].score, g.q.correct, g.q.awarded, g.draft.q.text, g.cursor, g.history.length];
  const cases = [
    // [why, backup, want [score, correct, awarded, draft, cursor, history]]
    ['an older backup of that game gives what the laptop kept', backup(6), [3, 2, true, 'Q3', 'p3', 1]],
    ['a backup as late as the screens is taken whole', backup(8), [2, 2, true, 'Q3', 'p3', 1]],
    ['no backup: the screens alone', null, [3, -1, false, '', '', 0]],
    [
      'a backup of another game gives nothing',
      backup(9, Object.assign(newGame(), { id: 'else' })),
      [3, -1, false, '', '', 0],
    ],
  ];
  for (const [why, b, want] of cases) {
    const got = takenGame(theirs(), null, 8, b);
    assert.deepEqual(laptop(got.game), want, why);
    assert.equal(got.game.id, a.id, why);
    assert.equal(got.seq, 8, why);
  }
  assert.deepEqual(takenGame(theirs(), null, 8, backup(6)).game.played, { p2: 'awarded' });
});

test('the screens hold a later state of this game: taken, and nothing older sent', () => {
  const r = walk(opened(false, true), [due(), read('later')]);
  assert.deepEqual(r.trace, ['checking read', 'adopting adopt']);
  // The page's own game goes out neither by an edit nor by a resend meanwhile.
  const wait = walk(r.s, [edit('B', { media: true }), due('B'), { type: 'resend', media: true }, { type: 'away' }]);
  assert.deepEqual(wait.trace, ['adopting', 'adopting', 'adopting', 'adopting']);
  const took = walk(wait.s, [{ type: 'take', key: 'T' }, edit('T'), edit('U')]);
  assert.deepEqual(took.trace, ['idle', 'idle', 'waiting +' + PUBLISH_DELAY]);
  assert.equal(took.s.media, false);
});

test('serverHolds tells no game, this game and another from what GET /state answers', () => {
  const g = newGame();
  g.teams.push({ id: 't1', name: 'A', score: 0, rounds: [] });
  const state = (game, more) => ({ v: 3, data: Object.assign(publicState(game, 1), more) });
  const blank = newGame();
  const cases = [
    [{ v: 0, data: null }, 'none'],
    [null, 'none'],
    [{ v: 1, data: 'x' }, 'none'],
    [state(blank, { game: '' }), 'none'],
    [state(blank), 'other'],
    [state(g, { game: '' }), 'other'],
    [state(g), 'mine'],
    [state(g, { game: 'someone' }), 'other'],
    // The page holds this game at change 7.
    [state(g, { seq: 7 }), 'mine'],
    [state(g, { seq: 3 }), 'mine'],
    [state(g, { seq: 8 }), 'later'],
    [state(g, { seq: '99' }), 'mine'],
    [state(g, { seq: 1e300 }), 'mine'],
    [state(g, { seq: 8, game: 'someone' }), 'other'],
    // Published by this browser ('me'), or by another one: even this game
    // is then another page's.
    [state(g, { pub: 'me' }), 'mine'],
    [state(g, { pub: 'me', seq: 8 }), 'later'],
    [state(g, { pub: 'you' }), 'other'],
    [state(g, { pub: 'you', seq: 8 }), 'other'],
  ];
  for (const [doc, want] of cases)
    assert.equal(
      serverHolds(doc, g.id, 7, 'me'),
      want,
      JSON.stringify(doc && doc.data && [doc.data.game, doc.data.seq]),
    );
});

test('a picture is named to the screens only while they draw it', () => {
  const g = newGame();
  g.media = 'p1';
  const cases = [
    // [show, q.pic, named]
    ['scores', false, null],
    ['scores', true, null],
    ['join', true, null],
    ['question', false, null],
    ['question', true, 'p1'],
    ['picture', false, 'p1'],
  ];
  for (const [show, pic, want] of cases) {
    g.show = show;
    g.q.pic = pic;
    assert.equal(shownMedia(publicState(g, 0)), want, show + ' ' + pic);
  }
  // A clip is the media while its question is on the screens; the state's
  // own `media` (what every screen fetches) names only pictures.
  g.q.clip = { id: 'c1', kind: 'audio', start: 0, end: 0 };
  g.q.pic = false;
  for (const [show, want, picture] of [
    ['question', 'c1', null],
    ['scores', null, null],
    ['picture', 'p1', 'p1'],
  ]) {
    g.show = show;
    assert.equal(shownMedia(publicState(g, 0)), want, 'clip ' + show);
    assert.equal(shownPicture(publicState(g, 0)), picture, 'clip ' + show + ' picture');
  }
});

test('a later state on the screens: the game goes on from it, with what the laptop alone keeps', () => {
  // The stored game at change 4: team A has 2 points, the question on the
  // screens is Q2 (answer Γ), the host drafts Q3.
  const mine = newGame();
  mine.teams.push({ id: 'a', name: 'A', score: 0, rounds: [] });
  mine.q = Object.assign(mine.q, { n: 2, text: 'Q2', answers: ['1', '2', '3', '4'], correct: 2 });
  addPoints(mine, [{ id: 'a', d: 2 }], 'award');
  mine.draft.q.text = 'Q3';
  mine.cursor = 2;
  // The screens at change 9: A has 5 points, the same question not revealed.
  const shown = JSON.parse(JSON.stringify(mine));
  shown.teams[0].score = 5;
  shown.teams[0].rounds = [5];
  const theirs = () => readGame(Object.assign({ teams: [] }, publicState(shown, 1)));
  const at = (seq, game, media = null) => ({ game, media, seq });

  const got = laterGame(at(4, mine), theirs(), null, 9, null);
  assert.equal(got.seq, 9);
  assert.equal(got.game.id, mine.id);
  assert.equal(got.game.teams[0].score, 5);
  assert.equal(got.game.q.correct, 2, 'the right answer, known only to the laptop, is kept');
  assert.equal(got.game.draft.q.text, 'Q3');
  assert.equal(got.game.cursor, 2);
  assert.equal(got.game.history.length, 1);

  // A backup of this game as late as the screens is taken whole.
  const backup = JSON.parse(JSON.stringify(shown));
  backup.draft.q.text = 'Q4';
  const whole = laterGame(at(4, mine), theirs(), null, 9, at(9, backup, { id: 'p', img: 'data:' }));
  assert.equal(whole.game.draft.q.text, 'Q4');
  assert.equal(whole.media.id, 'p');
  // An older one gives what it keeps when it is later than the storage...
  assert.equal(laterGame(at(4, mine), theirs(), null, 9, at(6, backup)).game.draft.q.text, 'Q4');
  assert.equal(laterGame(at(4, mine), theirs(), null, 9, at(6, backup)).game.teams[0].score, 5);
  // ...and nothing when it is older, or of another game.
  assert.equal(laterGame(at(4, mine), theirs(), null, 9, at(3, backup)).game.draft.q.text, 'Q3');
  const other = Object.assign(JSON.parse(JSON.stringify(backup)), { id: 'else' });
  assert.equal(laterGame(at(4, mine), theirs(), null, 9, at(12, other)).game.teams[0].score, 5);

  // A picture beside the question that cannot be had is not named.
  shown.media = 'gone';
  shown.q.pic = true;
  const lost = laterGame(at(4, mine), theirs(), null, 9, null);
  assert.deepEqual([lost.game.media, lost.game.q.pic], [null, false]);
  const kept = laterGame(at(4, mine), theirs(), { id: 'gone', img: 'data:x' }, 9, null);
  assert.deepEqual([kept.game.media, kept.game.q.pic], ['gone', true]);
});

test('a later state on the screens while frozen, with a tie-break unrevealed: the counting and the guesses are the laptop’s', () => {
  const mine = newGame();
  mine.teams.push({ id: 'a', name: 'A', score: 1, rounds: [1], joker: 0 });
  mine.teams.push({ id: 'b', name: 'B', score: 1, rounds: [1], joker: 0 });
  freezeScores(mine);
  addPoints(mine, [{ id: 'a', d: 2 }], 'award');
  startTie(mine, 'Πόσα;', ['a', 'b']);
  setTieAnswer(mine, 330);
  setGuess(mine, 'a', 300);
  mine.show = 'tie';
  const theirs = screensGame(JSON.parse(JSON.stringify(publicState(mine, 1))));
  assert.equal(theirs.teams[0].score, 1, 'the screens hold the frozen standing');
  const got = laterGame({ game: mine, media: null, seq: 4 }, theirs, null, 9, null).game;
  assert.deepEqual(
    got.teams.map((t) => t.score),
    [3, 1],
  );
  assert.equal(got.freeze.teams.a.score, 1);
  assert.equal(publicState(got, 2).teams[0].score, 1, 'still frozen on the screens');
  assert.deepEqual([got.tie.answer, got.tie.guesses], [330, { a: 300, b: null }]);
});
