import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipFor, fillClips, withoutClips } from '../src/clipsets.js';
import { backupDoc, draftOf, newGame, readBackup, setList } from '../src/model.js';

const wav = (n) => 'data:audio/wav;base64,' + Buffer.alloc(300, n).toString('base64');
const png = 'data:image/png;base64,' + Buffer.alloc(30, 1).toString('base64');

function set() {
  return {
    rounds: [
      {
        name: 'Μουσική',
        mult: 1,
        questions: [
          {
            id: 'q1',
            text: 'Ποιο;',
            answers: ['α', 'β', '', ''],
            correct: 0,
            img: null,
            clip: { url: wav(1), kind: 'audio', start: 5, end: 20 },
            time: 0,
            points: 1,
          },
          {
            id: 'q2',
            text: 'Και αυτό;',
            answers: ['α', 'β', '', ''],
            correct: 1,
            img: null,
            clip: { url: wav(2), kind: 'audio', start: 0, end: 0 },
            time: 0,
            points: 1,
          },
          {
            id: 'q3',
            text: 'Εικόνα',
            answers: ['α', 'β', '', ''],
            correct: 1,
            img: png,
            clip: null,
            time: 0,
            points: 1,
          },
        ],
      },
    ],
  };
}

function doc() {
  const g = newGame();
  const s = set();
  g.draft = draftOf(setList(s)[1], '');
  return JSON.parse(JSON.stringify(backupDoc(g, null, 1, s)));
}

test('a backup holds no clip data, only each clip part and kind, and leaves the set it was made from whole', () => {
  const d = doc();
  const out = JSON.parse(JSON.stringify(withoutClips(d)));
  assert.ok(!JSON.stringify(out).includes(wav(1).slice(0, 40)), 'no clip data');
  const qs = out.questions.rounds[0].questions;
  assert.deepEqual(qs[0].clip, { url: null, kind: 'audio', start: 5, end: 20 });
  assert.deepEqual(qs[1].clip, { url: null, kind: 'audio', start: 0, end: 0 });
  assert.equal(qs[2].img, png, 'pictures stay');
  assert.deepEqual(out.game.draft.q.clip, { url: null, kind: 'audio', start: 0, end: 0 });
  assert.equal(d.questions.rounds[0].questions[0].clip.url, wav(1), 'the document given is unchanged');
  assert.equal(d.game.draft.q.clip.url, wav(2));
  // Read as it is, a marker is no clip; the ids stay.
  const b = readBackup(out);
  assert.deepEqual(
    setList(b.set).map((e) => [e.q.id, e.q.clip]),
    [
      ['q1', null],
      ['q2', null],
      ['q3', null],
    ],
  );
});

test('a restore takes each clip from the question of the same id in the browser, the part from the backup', () => {
  const stripped = JSON.parse(JSON.stringify(withoutClips(doc())));
  stripped.questions.rounds[0].questions[0].clip.start = 7; // marked again after this browser's copy
  const own = set();
  own.rounds[0].questions.splice(1, 1); // q2 is gone here
  const b = readBackup(fillClips(stripped, own));
  const got = setList(b.set).map((e) => [e.q.id, e.q.clip && [e.q.clip.url === wav(1), e.q.clip.start, e.q.clip.end]]);
  assert.deepEqual(got, [
    ['q1', [true, 7, 20]],
    ['q2', null],
    ['q3', null],
  ]);
  assert.equal(b.game.draft.q.clip, null, 'the draft of q2 finds no clip here');
  // With the browser's whole set, backup and restore give back what was saved.
  const whole = readBackup(fillClips(JSON.parse(JSON.stringify(withoutClips(doc()))), set()));
  assert.deepEqual(whole.set, readBackup(doc()).set);
  assert.deepEqual(whole.game.draft.q.clip, { url: wav(2), kind: 'audio', start: 0, end: 0 });
  // A clip the backup's document holds whole is kept as it is.
  assert.equal(readBackup(fillClips(doc(), { rounds: [] })).set.rounds[0].questions[0].clip.url, wav(1));
  assert.equal(clipFor(set(), 'q3'), null);
  assert.equal(clipFor(set(), 'nope'), null);
});
