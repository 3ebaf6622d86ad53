// The pages' game model on its own: how documents from outside are read, what
// is published, and the small calculations the screens rely on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addPoints,
  backupDoc,
  backupReason,
  formatClock,
  newGame,
  publicState,
  ranking,
  readBackup,
  readGame,
  readMedia,
  readSet,
  readShown,
  safeImage,
  showDraft,
  staged,
  timerLeft,
  undoPoints,
  wellFormed,
} from '../src/model.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const HTML = 'PGh0bWw+PGJvZHk+eDwvYm9keT48L2h0bWw+'; // <html><body>x</body></html>

test('safeImage accepts base64 raster data: URLs and nothing else', () => {
  const cases = [
    [PNG, true],
    ['data:image/jpeg;base64,/9j/4AAQ', true],
    ['data:image/webp;base64,UklGRhoAAABXRUJQVlA4TA==', true],
    ['data:image/gif;base64,R0lGODlhAQABAIAAAA==', true],
    ['data:image/jpeg;base64,' + HTML, false], // not the bytes of its type
    ['data:image/webp;base64,UklGRg==', false],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:text/html;base64,PGI+', false],
    ['data:image/png,rawbytes', false],
    ['data:image/png;base64,', false],
    ['data:image/png;base64,abc"onerror=x', false],
    ['data:image/png;base64,ab==cd', false],
    ['DATA:IMAGE/PNG;BASE64,iVBO', false],
    [' ' + PNG, false],
    ['javascript:alert(1)', false],
    ['http://127.0.0.1/a.png', false],
    ['/icon.png', false],
    [null, false],
    [{ toString: () => PNG }, false],
  ];
  for (const [url, ok] of cases) assert.equal(safeImage(url), ok ? url : null, String(url));
});

test('a received state is cut down to a well-formed game', () => {
  const long = 'x'.repeat(5000);
  const st = readShown({
    at: 'soon',
    title: 7,
    phase: 'hacked',
    show: 'admin',
    round: { n: -4, name: ['a'] },
    teams: [
      { id: 'a', name: long, score: 1e99 },
      { id: 'a', name: 'dup', score: NaN },
      { id: '<x>', name: 'bad id', score: '5' },
      'junk',
      null,
      ...Array.from({ length: 100 }, (_, i) => ({ id: 't' + i, name: 'T' + i, score: i })),
    ],
    q: { n: 3.6, text: { t: 1 }, answers: ['a', 2, 'c', 'd', 'e'], correct: 9, revealed: 'yes' },
    timer: { total: 30, endsAt: 'never', left: 99999 },
    note: null,
    media: '../../etc',
  });
  assert.equal(st.title, '');
  assert.equal(st.phase, 'setup');
  assert.equal(st.show, 'scores');
  assert.deepEqual(st.round, { n: 1, name: '' });
  assert.equal(st.teams.length, 60);
  assert.equal(st.teams[0].name.length, 60);
  assert.equal(st.teams[0].score, 1e9);
  assert.equal(st.teams[1].score, 0);
  assert.equal(st.teams[2].score, 0);
  assert.equal(new Set(st.teams.map((t) => t.id)).size, 60, 'ids are unique and safe');
  assert.ok(st.teams.every((t) => /^[A-Za-z0-9_-]+$/.test(t.id)));
  assert.deepEqual(st.q, { n: 4, text: '', answers: ['a', '', 'c', 'd'], correct: -1, revealed: false, pic: false });
  assert.deepEqual(st.timer, { total: 30, endsAt: null, left: 30000 });
  assert.equal(st.note, '');
  assert.equal(st.media, null);
  assert.equal(st.at, 0);

  for (const junk of [null, 42, 'text', [1, 2], true]) assert.equal(readShown(junk), null, JSON.stringify(junk));
  assert.equal(readGame({ unrelated: 1 }), null);
  // A string is cut by characters, never through the middle of one.
  assert.equal(readShown({ title: '😀'.repeat(200) }).title, '😀'.repeat(120));
});

test('the published state keeps the right answer back until it is revealed', () => {
  const g = newGame();
  g.q = { n: 2, text: 'Q', answers: ['a', 'b', 'c', 'd'], correct: 2, revealed: false, pic: false };
  assert.equal(publicState(g, 1000).q.correct, -1);
  assert.ok(!JSON.stringify(publicState(g, 1000)).includes('"correct":2'));
  g.q.revealed = true;
  assert.equal(publicState(g, 1000).q.correct, 2);
});

test('the timer as published and as counted down', () => {
  const g = newGame();
  assert.equal(publicState(g, 0).timer, null, 'no timer');
  g.timer = { total: 30, endsAt: 50000, left: 30000 };
  assert.deepEqual(publicState(g, 40000).timer, { total: 30, endsAt: 50000, left: 10000 });
  const t = readShown(publicState(g, 40000)).timer;
  const cases = [
    [40000, 10000],
    [49999, 1],
    [50000, 0],
    [90000, 0],
    [0, 30000], // a clock far behind never shows more than the total
  ];
  for (const [now, left] of cases) assert.equal(timerLeft(t, now), left, 'at ' + now);
  assert.equal(timerLeft({ total: 30, endsAt: null, left: 12000 }, 1e12), 12000, 'paused');

  const clocks = [
    [0, '0'],
    [1, '1'],
    [999, '1'],
    [1000, '1'],
    [1001, '2'],
    [59000, '59'],
    [60000, '1:00'],
    [61000, '1:01'],
    [3600000, '1:00:00'],
    [-5, '0'],
  ];
  for (const [ms, s] of clocks) assert.equal(formatClock(ms), s, ms + ' ms');
});

test('ranking: highest first, ties share a place and keep their order', () => {
  const teams = [
    { id: 'a', name: 'A', score: 3 },
    { id: 'b', name: 'B', score: 7 },
    { id: 'c', name: 'C', score: 3 },
    { id: 'd', name: 'D', score: -1 },
    { id: 'e', name: 'E', score: 7 },
  ];
  assert.deepEqual(
    ranking(teams).map((r) => [r.place, r.id]),
    [
      [1, 'b'],
      [1, 'e'],
      [3, 'a'],
      [3, 'c'],
      [5, 'd'],
    ],
  );
  assert.deepEqual(ranking([]), []);
});

test('a backup restores the game and its picture, and refuses what is not one', () => {
  const g = newGame();
  g.title = 'Τελικός';
  g.teams = [{ id: 'x1', name: 'Άλφα', score: 4, rounds: [1, 3], joker: 0 }];
  g.media = 'm1';
  const doc = JSON.parse(JSON.stringify(backupDoc(g, { id: 'm1', img: PNG }, 123)));
  assert.deepEqual(readBackup(doc), { game: g, media: { id: 'm1', img: PNG }, set: null });

  // A picture that is not an image is dropped, and the game no longer names it.
  const bad = JSON.parse(JSON.stringify(doc));
  bad.media.img = 'javascript:1';
  const r = readBackup(bad);
  assert.equal(r.media, null);
  assert.equal(r.game.media, null);

  for (const junk of [null, 5, 'x', [], { files: [] }]) assert.equal(readBackup(junk), null, JSON.stringify(junk));

  const names = [
    ['kalvori_2025-03-14_21-05-03_auto.json', 'Αυτόματο'],
    ['kalvori_2025-03-14_21-05-03_end-of-game.json', 'Τέλος παιχνιδιού'],
    ['kalvori_2025-03-14_21-05-03_manual.json', 'Χειροκίνητο'],
    ['kalvori_2025-03-14_21-05-03_other.json', 'other'],
    ['kalvori_2025-03-14_21-05-03_takeover.json', 'Ανάληψη από άλλον browser'],
    ['kalvori_2025-03-14_21-05-03_takeover-kqzmbea.json', 'Ανάληψη από άλλον browser'],
    ['kalvori_2025-03-14_21-05-03.json', ''],
  ];
  for (const [f, why] of names) assert.equal(backupReason(f), why, f);
});

test('score changes keep per-round points, and undo gives back the exact scores', () => {
  const g = newGame();
  g.teams = [
    { id: 'a', name: 'A', score: 0, rounds: [] },
    { id: 'b', name: 'B', score: 0, rounds: [] },
  ];
  addPoints(g, [{ id: 'a', d: 3 }], 'plus');
  g.round.n = 3;
  addPoints(
    g,
    [
      { id: 'a', d: 2 },
      { id: 'b', d: 5 },
      { id: 'gone', d: 9 },
      { id: 'b', d: 0 },
    ],
    'award',
  );
  g.q.awarded = true;
  assert.deepEqual(
    g.teams.map((t) => [t.score, t.rounds]),
    [
      [5, [3, 0, 2]],
      [5, [0, 0, 5]],
    ],
  );
  const pub = publicState(g, 0).teams.map((t) => t.rounds);
  assert.deepEqual(
    pub,
    [
      [3, 0, 2],
      [0, 0, 5],
    ],
    'published as long as the current round',
  );
  g.round.n = 4;
  assert.deepEqual(publicState(g, 0).teams[0].rounds, [3, 0, 2, 0]);

  // Clamped at the limit: undo takes back only what was really added.
  addPoints(g, [{ id: 'a', d: 2e9 }]);
  assert.equal(g.teams[0].score, 1e9);
  assert.ok(undoPoints(g));
  assert.deepEqual(g.teams[0], { id: 'a', name: 'A', score: 5, rounds: [3, 0, 2, 0] });
  assert.ok(undoPoints(g));
  assert.equal(g.q.awarded, false, 'undoing an award lets the question be awarded again');
  assert.ok(undoPoints(g));
  assert.deepEqual(
    g.teams.map((t) => [t.score, t.rounds.reduce((a, b) => a + b, 0)]),
    [
      [0, 0],
      [0, 0],
    ],
  );
  assert.equal(undoPoints(g), false);
  assert.equal(addPoints(g, [{ id: 'gone', d: 1 }]), null, 'nothing to undo when nothing changed');
  assert.equal(g.history.length, 0);
});

test('nothing the host is still writing or has prepared is published', () => {
  const g = newGame();
  g.q = Object.assign(g.q, { text: 'Shown', answers: ['s1', 's2', 's3', 's4'], correct: 1 });
  g.draft.q = Object.assign(g.draft.q, {
    text: 'SECRET-Q',
    answers: ['SECRET-A', 'x', 'y', 'z'],
    correct: 3,
    img: PNG,
  });
  g.draft.note = 'SECRET-NOTE';
  g.history = [{ why: 'SECRET-WHY', ch: [{ id: 'a', r: 1, d: 1 }] }];
  const text = JSON.stringify(publicState(g, 0));
  for (const secret of ['SECRET', 'draft', 'history', 'cursor', '"correct":1', 'iVBOR'])
    assert.ok(!text.includes(secret), secret);
  // A stored game comes back whole, draft and history included.
  assert.deepEqual(readGame(JSON.parse(JSON.stringify(g))), g);
});

test('showing the draft puts exactly the staged parts on the screens', () => {
  const base = () => {
    const g = newGame();
    g.q = Object.assign(g.q, {
      n: 1,
      text: 'Old',
      answers: ['a', 'b', '', ''],
      correct: 0,
      revealed: true,
      pic: true,
      awarded: true,
    });
    g.note = 'note';
    g.media = 'm0';
    g.timer = { total: 10, endsAt: 5000, left: 0 };
    g.draft.q = Object.assign(g.draft.q, { text: 'Old', answers: ['a', 'b', '', ''], correct: 0 });
    g.draft.note = 'note';
    return g;
  };
  const cases = [
    ['nothing staged', () => {}, null, { q: false, note: false }, (g) => assert.equal(g.q.revealed, true)],
    [
      'the note alone',
      (g) => (g.draft.note = 'new'),
      null,
      { q: false, note: true },
      (g) => {
        assert.equal(g.note, 'new');
        assert.equal(g.q.revealed, true, 'the question stays revealed');
      },
    ],
    [
      'a question with picture, time and round',
      (g) => {
        Object.assign(g.draft.q, { n: 3, text: 'New', correct: 2, img: PNG, time: 45, points: 4 });
        g.draft.round = { n: 2, name: 'R2' };
        g.draft.from = 'p3';
      },
      'm1',
      { q: true, note: false },
      (g) => {
        assert.deepEqual(g.q, {
          n: 3,
          text: 'New',
          answers: ['a', 'b', '', ''],
          correct: 2,
          revealed: false,
          pic: true,
          points: 4,
          awarded: false,
          from: 'p3',
          clip: null,
        });
        assert.deepEqual(g.played, { p3: 'shown' }, 'kept by the id of the prepared question');
        assert.equal(g.media, 'm1');
        assert.deepEqual(g.timer, { total: 45, endsAt: null, left: 45000 });
        assert.deepEqual(g.round, { n: 2, name: 'R2' });
        assert.equal(g.show, 'question');
        assert.deepEqual(staged(g), { q: false, note: false }, 'nothing staged once shown');
      },
    ],
    [
      'a question with a clip: the media document holds it, and no picture',
      (g) => {
        g.draft.q.text = 'Τίνος το τραγούδι;';
        g.draft.q.img = PNG;
        g.draft.q.clip = { url: 'data:audio/wav;base64,UklGRiQAAABXQVZF', kind: 'audio', start: 1.5, end: 9 };
      },
      'm2',
      { q: true, note: false },
      (g) => {
        assert.deepEqual(g.q.clip, { id: 'm2', kind: 'audio', start: 1.5, end: 9 });
        assert.equal(g.q.pic, false);
        assert.equal(g.media, null, 'no picture named while the media document holds the clip');
        assert.equal(g.draft.q.clip, null);
        assert.deepEqual(publicState(g, 7).clip, {
          id: 'm2',
          kind: 'audio',
          start: 1.5,
          end: 9,
          playing: false,
          pos: 1.5,
          at: 0,
          where: 'laptop',
        });
        g.show = 'scores';
        assert.equal(publicState(g, 8).clip, null, 'only with its question on the screens');
      },
    ],
    [
      'a question without time or picture: no timer, the old one gone',
      (g) => (g.draft.q.text = 'Plain'),
      null,
      { q: true, note: false },
      (g) => {
        assert.equal(g.q.pic, false);
        assert.equal(g.media, 'm0', 'the picture card stays as it is');
        assert.equal(publicState(g, 0).timer, null);
      },
    ],
    [
      'a blank draft is no question',
      (g) => (g.draft.q = Object.assign(g.draft.q, { n: 6, text: ' ', answers: ['', '', '', ''], correct: -1 })),
      null,
      { q: false, note: false },
      (g) => assert.deepEqual([g.q.text, g.timer.total], ['Old', 10]),
    ],
  ];
  for (const [name, edit, mediaId, want, check] of cases) {
    const g = base();
    edit(g);
    assert.deepEqual(staged(g), want, name);
    assert.deepEqual(showDraft(g, mediaId), want, name);
    check(g);
  }
  // The question and the announcement each go on their own.
  for (const [what, q, note] of [
    ['q', 'New', 'note'],
    ['note', 'Old', 'new'],
  ]) {
    const g = base();
    g.draft.q.text = 'New';
    g.draft.note = 'new';
    assert.deepEqual(showDraft(g, null, what), { q: what === 'q', note: what === 'note' }, what);
    assert.deepEqual([g.q.text, g.note], [q, note], what);
    assert.deepEqual(staged(g), { q: what !== 'q', note: what !== 'note' }, what);
  }
});

test('prepared questions keep their ids, one each; the played marks are read as they were written', () => {
  const set = readSet({
    rounds: [
      { name: 'r', questions: [{ id: 'a1', text: 'Q1' }, { text: 'Q2' }, { id: 'a1', text: 'Q3' }, { id: 'no way!' }] },
    ],
  });
  const ids = set.rounds[0].questions.map((q) => q.id);
  assert.equal(ids[0], 'a1', 'kept from the file');
  assert.equal(new Set(ids).size, 4, 'missing, repeated or bad: a new one');
  assert.deepEqual(readSet(JSON.parse(JSON.stringify(set))), set, 'the same again once written');
  const g = readGame({
    title: 't',
    cursor: 'a1',
    played: { a1: 'awarded', b: 'shown', c: 'maybe', 'x y': 'shown' },
    q: { from: 'a1' },
    draft: { from: 'b' },
  });
  assert.deepEqual([g.cursor, g.played, g.q.from, g.draft.from], ['a1', { a1: 'awarded', b: 'shown' }, 'a1', 'b']);
  // A game stored by an earlier version, with its cursor as a number.
  const old = readGame({ title: 't', cursor: 3 });
  assert.deepEqual([old.cursor, old.played], ['', {}]);
  assert.equal(publicState(g, 0).played, undefined, 'never published');
});

test('every text read from outside is well-formed: a lone surrogate is U+FFFD, a pair stays', () => {
  const cases = [
    ['lone high', 'a\ud800b', 'a\ufffdb'],
    ['lone high at the end', 'http://x/\ud83d', 'http://x/\ufffd'],
    ['lone low', '\udc00a', '\ufffda'],
    ['reversed pair', '\ude00\ud83d', '\ufffd\ufffd'],
    ['valid pair', 'Ομάδα 😀', 'Ομάδα 😀'],
    ['pair after a lone high', '\ud800\ud83d\ude00', '\ufffd😀'],
    ['plain', 'Άλφα', 'Άλφα'],
  ];
  for (const [what, bad, good] of cases) {
    assert.equal(wellFormed(bad), good, what);
    // The same text in every field the readers take, nested ones too.
    const game = readGame({
      title: bad,
      round: { n: 1, name: bad },
      teams: [{ id: 'a', name: bad }],
      q: { text: bad, answers: [bad, bad] },
      note: bad,
      join: bad,
      draft: { q: { text: bad, answers: ['', '', '', bad] }, note: bad, round: { n: 2, name: bad } },
      history: [{ why: bad, ch: [{ id: 'a', r: 1, d: 1 }] }],
    });
    const shown = readShown(JSON.parse(JSON.stringify(publicState(game, 0))));
    const set = readSet({ rounds: [{ name: bad, questions: [{ text: bad, answers: [bad] }] }] });
    const backup = readBackup({ kalvori: 1, game: { title: bad, teams: [{ id: 'b', name: bad }] } });
    const texts = [
      game.title,
      game.round.name,
      game.teams[0].name,
      game.q.text,
      ...game.q.answers.slice(0, 2),
      game.note,
      game.join,
      game.draft.q.text,
      game.draft.q.answers[3],
      game.draft.note,
      game.draft.round.name,
      game.history[0].why,
      shown.title,
      shown.teams[0].name,
      shown.q.answers[1],
      shown.join,
      set.rounds[0].name,
      set.rounds[0].questions[0].text,
      set.rounds[0].questions[0].answers[0],
      backup.game.title,
      backup.game.teams[0].name,
    ];
    texts.forEach((t, i) => assert.equal(t, good, what + ', text ' + i));
  }
  // Only texts that are whole after the change are cut to size.
  assert.equal(readGame({ title: '\ud800'.repeat(500) }).title, '\ufffd'.repeat(120));
});

test('a picture that is not an image is dropped wherever it is read', () => {
  const fake = 'data:image/jpeg;base64,' + HTML;
  for (const [img, kept] of [
    [PNG, true],
    [fake, false],
  ]) {
    const want = kept ? img : null;
    assert.equal(readMedia({ id: 'm1', img }).img, want, 'media');
    const set = readSet({ rounds: [{ name: 'r', questions: [{ text: 'q', img }] }] });
    assert.equal(set.rounds[0].questions[0].img, want, 'prepared question');
    assert.equal(readGame({ title: 't', draft: { q: { text: 'q', img } } }).draft.q.img, want, 'draft');
    const b = readBackup({ kalvori: 1, game: { title: 't', media: 'm1' }, media: { id: 'm1', img }, questions: set });
    assert.deepEqual([b.media, b.game.media], kept ? [{ id: 'm1', img }, 'm1'] : [null, null], 'backup');
  }
});
