// What the operator page decides about backups: what the list says of each,
// which takeover is the newest, when a save may go, a restored game staged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { milestone, newestTakeover, nextSaveAt, stageRestored, summary, takeoverWhy } from '../src/backups.js';
import { addPoints, backupDoc, newGame, publicState, staged } from '../src/model.js';

function night() {
  const g = newGame();
  g.title = 'Βραδιά';
  g.phase = 'live';
  g.show = 'question';
  g.round = { n: 2, name: 'Ιστορία' };
  g.teams.push({ id: 'a', name: 'A', score: 7, rounds: [] }, { id: 'b', name: 'B', score: -2, rounds: [] });
  g.q = Object.assign(g.q, { n: 5, text: 'Πότε;', answers: ['1', '2', '3', '4'], correct: 1, points: 2, pic: true });
  g.media = 'p';
  g.timer = { total: 30, endsAt: 123456, left: 0 };
  g.note = 'Διάλειμμα';
  return g;
}

test('a backup is listed with its title, round, question and the teams’ total', () => {
  const blank = newGame();
  const cases = [
    // [why, document, summary]
    ['a game', backupDoc(night(), null, 1), { title: 'Βραδιά', round: '2 · Ιστορία', q: 5, total: 5 }],
    [
      'a round without a name, no question yet',
      backupDoc(blank, null, 1),
      { title: 'Κουίζ', round: '1', q: 0, total: 0 },
    ],
    ['a bare game, as an old version saved it', night(), { title: 'Βραδιά', round: '2 · Ιστορία', q: 5, total: 5 }],
    ['not a game', { kalvori: 1, saved: 1 }, null],
    ['not a document', 'x', null],
  ];
  for (const [why, doc, want] of cases) assert.deepEqual(summary(JSON.parse(JSON.stringify(doc))), want, why);
});

test('the newest takeover is told from the list by its name', () => {
  const f = (name) => ({ f: name, size: 1, t: 0 });
  const cases = [
    [[], ''],
    [null, ''],
    [[f('kalvori_2026-12-26_10-00-00_auto.json')], ''],
    [
      [
        f('kalvori_2026-12-26_10-00-05_auto.json'),
        f('kalvori_2026-12-26_10-00-03_takeover.json'),
        f('kalvori_2026-12-26_09-59-59_takeover.json'),
      ],
      'kalvori_2026-12-26_10-00-03_takeover.json',
    ],
    // Whatever order the list comes in; a name that only looks alike is none.
    [
      [
        f('kalvori_2026-12-25_23-00-00_takeover.json'),
        f('kalvori_2026-12-26_01-00-00_takeover.json'),
        f('kalvori_2026-12-27_00-00-00_takeover.json.bak'),
        { f: 7 },
        null,
      ],
      'kalvori_2026-12-26_01-00-00_takeover.json',
    ],
  ];
  for (const [files, want] of cases) assert.equal(newestTakeover(files), want, JSON.stringify(files));
});

test('browsers that take over in the same second save under reasons of their own, and agree on the newest', () => {
  const ids = ['a1B2c3D4e5', 'a1B2c3D4e6', 'A1B2c3D4e5', 'x', '-_-', 'Zz'.repeat(32)];
  const whys = ids.map(takeoverWhy);
  for (const why of whys) {
    // What the server keeps of a reason: at most 16 of a to z and "-".
    assert.match(why, /^takeover-[a-z]{7}$/);
    assert.equal(why.length, 16);
  }
  assert.equal(new Set(whys).size, ids.length, 'one reason a browser');
  assert.equal(takeoverWhy(ids[0]), whys[0], 'the same every time');
  const at = (s, why) => ({ f: `kalvori_2026-12-26_10-00-0${s}_${why}.json`, size: 1, t: 0 });
  const same = [at(3, whys[0]), at(3, whys[1])];
  const newest = newestTakeover(same);
  assert.equal(newestTakeover([...same].reverse()), newest, 'every page finds the same one');
  assert.ok(same.some((x) => x.f === newest));
  assert.equal(newestTakeover([...same, at(4, 'takeover')]), at(4, 'takeover').f, 'a later second wins');
  assert.equal(newestTakeover([at(5, whys[0]), at(4, 'takeover')]), at(5, whys[0]).f);
  assert.equal(newestTakeover([at(5, 'takeover-'), at(6, 'takeover-Ab'), at(7, 'takeovers')]), '');
});

test('a save waits for the second after the answer to the one before', () => {
  const cases = [
    [0, 0],
    [10000, 11020],
    [10999, 11020],
    [11000, 12020],
  ];
  for (const [answered, want] of cases) assert.equal(nextSaveAt(answered), want, String(answered));
});

test('the question shown and every award move the milestone; the draft does not', () => {
  const g = night();
  const before = milestone(g);
  g.draft.q.text = 'Επόμενη';
  g.draft.note = 'x';
  assert.equal(milestone(g), before);
  const cases = [
    ['another question shown', (x) => (x.q = Object.assign(x.q, { n: 6, text: 'Άλλη' }))],
    ['points given', (x) => addPoints(x, [{ id: 'a', d: 1 }], 'award')],
    ['the question awarded', (x) => (x.q.awarded = true)],
    ['a score set by hand', (x) => (x.teams[1].score = 0)],
  ];
  for (const [why, fn] of cases) {
    const x = night();
    fn(x);
    assert.notEqual(milestone(x), before, why);
  }
});

test('a restored game is staged: the screens show the scoreboard until the host shows the question', () => {
  const media = { id: 'p', img: 'data:image/png;base64,AA' };
  const g = stageRestored(night(), media);
  const pub = publicState(g, 0);
  assert.deepEqual([pub.show, pub.q.text, pub.note, pub.timer], ['scores', '', '', null]);
  assert.deepEqual(
    g.teams.map((t) => t.score),
    [7, -2],
  );
  assert.deepEqual(
    [g.draft.q.n, g.draft.q.text, g.draft.q.correct, g.draft.q.points, g.draft.q.time, g.draft.q.img, g.draft.note],
    [5, 'Πότε;', 1, 2, 30, media.img, 'Διάλειμμα'],
  );
  assert.deepEqual(g.draft.round, { n: 2, name: 'Ιστορία' });
  assert.deepEqual(staged(g), { q: true, note: true }, 'S shows them');

  // A question already awarded is not offered again; a game on the join
  // view stays there.
  const done = night();
  done.q.awarded = true;
  done.draft.q.text = 'Επόμενη';
  const d = stageRestored(done, media);
  assert.deepEqual([d.q.text, d.show, d.draft.q.text, d.timer.endsAt], ['Πότε;', 'scores', 'Επόμενη', null]);
  const join = Object.assign(newGame(), { show: 'join' });
  assert.equal(stageRestored(join, null).show, 'join');
});
