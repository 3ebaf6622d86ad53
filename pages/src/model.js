// The game as data: how the operator page keeps it, what it publishes to the
// screens, and how documents from outside (state, media, backups, the
// browser's storage) are read. Everything read here is untrusted: values of
// the wrong type are replaced by defaults, strings and lists are cut to size
// and strings made well-formed.

import { pictureKind } from './picture.js';
import { readClip, readShownClip, stoppedPlay } from './clip.js';

export const LETTERS = ['Α', 'Β', 'Γ', 'Δ'];
// `join` shows the title, the screen address and its QR code, so that the
// room can connect before the game starts.
// `tie` shows the tie-break question, and after its reveal the right number
// with each guess and its distance.
export const VIEWS = ['scores', 'question', 'picture', 'join', 'tie'];
export const PHASES = ['setup', 'live', 'ended'];

// Every limit of the game, named once; the pages cut and check by these.
export const MAX_TEXT = 400; // question, announcement
export const MAX_NAME = 60; // team, round
export const MAX_TITLE = 120;
export const MAX_ANSWER = 120;
export const MAX_TEAMS = 60;
export const MAX_SCORE = 1e9;
export const MAX_ROUND = 999;
export const MAX_QN = 9999;
export const MAX_STEP = 1000;
export const MAX_POINTS = 1000; // one question's worth
export const MAX_TIMER_S = 24 * 3600;
export const MAX_URL = 300;
export const MAX_URLS = 8; // screen addresses shown with their QR codes
export const MAX_BACKUPS = 60; // as many as the server keeps
export const MAX_QUESTIONS = 2000; // in a prepared set
export const MAX_HISTORY = 500; // score changes that can be undone
export const MAX_MULT = 10; // a round's points counted that many times
export const MAX_NUMBER = 1e12; // a tie-break's answer or guess, either sign
export { PICTURE_MAX } from './picture.js'; // longest side, in pixels, of a picture sent

// A string whose lone surrogates (half of a pair, with no other half) are
// each U+FFFD: what every text read from outside is made into before it is
// used, since a lone one breaks whatever encodes the text (UTF-8 for a QR
// code, a URL). Written out, as old browsers lack String.toWellFormed.
const SURROGATE = /[\ud800-\udfff]/;
const SURROGATES = /[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff]/g;
export function wellFormed(s) {
  if (!SURROGATE.test(s)) return s;
  return s.replace(SURROGATES, (c) => (c.length === 2 ? c : '\ufffd'));
}

function str(v, max) {
  if (typeof v !== 'string') return '';
  v = wellFormed(v);
  // Cut by code points so that an emoji is never split in half.
  if (v.length <= max) return v;
  return Array.from(v).slice(0, max).join('');
}

function int(v, min, max, dflt) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return dflt;
  return Math.min(max, Math.max(min, Math.round(v)));
}

function obj(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

function oneOf(v, list, dflt) {
  return list.includes(v) ? v : dflt;
}

function ints(v, len, min, max) {
  const a = Array.isArray(v) ? v.slice(0, len) : [];
  return a.map((x) => int(x, min, max, 0));
}

// A number typed or read for the tie-break, or null.
export function num(v) {
  return typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= MAX_NUMBER ? v : null;
}

function idOf(v) {
  return typeof v === 'string' && /^[A-Za-z0-9_-]{1,40}$/.test(v) ? v : '';
}

export function newId() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

// A picture is accepted only as a base64 data: URL of a JPEG, PNG, GIF or
// WebP whose bytes begin as that format does (picture.js); anything else
// read as a picture is null.
export function safeImage(url) {
  return pictureKind(url) ? url : null;
}

export function emptyQuestion(n = 1) {
  return {
    n,
    text: '',
    answers: ['', '', '', ''],
    correct: -1,
    revealed: false,
    pic: false,
    points: 1,
    awarded: false,
    from: '', // the id of the prepared question it came from, if any
    // Its clip on the screens, {id, kind, start, end} (id: the media
    // document that holds it), or null.
    clip: null,
  };
}

// A count with its noun: "1 ομάδα", "3 ομάδες".
export function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

export function newGame() {
  return {
    id: newId(), // tells this game from another browser's
    title: 'Κουίζ',
    phase: 'setup',
    show: 'scores',
    step: 1,
    round: { n: 1, name: '' },
    teams: [],
    q: emptyQuestion(1),
    timer: { total: 0, endsAt: null, left: 0 },
    note: '',
    media: null, // id of the picture on the screens, or null
    join: '', // the screen address that the join view shows
    // What the host is writing and has not shown yet: the next question
    // (with its picture and time) and the announcement. Never published.
    draft: emptyDraft(1),
    cursor: '', // id of the prepared question last taken into the draft
    // The prepared questions this game has put on the screens, by id:
    // 'shown', or 'awarded' once their points went out.
    played: {},
    // Score changes, newest last: [{why, ch: [{id, r, d}], marks, played}];
    // an award or a marked round also keeps what it replaced of `right` and
    // `played`, so that its undo puts them back.
    history: [],
    // The whole multiplier of each round (index 0 is round 1; absent is 1).
    mults: [],
    // The teams that got each prepared question right, by its id, as the
    // award or the marking grid gave them; the grid starts from these.
    right: {},
    // The standing the screens show while the scoreboard is frozen:
    // {teams: {id: {score, rounds}}}, or null.
    freeze: null,
    // The tie-break: {text, answer, guesses: {id: number|null}, revealed},
    // or null; a team with a key in guesses plays it.
    tie: null,
    // The clip's play on the laptop (clip.js), and where its sound comes
    // from: 'laptop' (the venue's speakers) or 'main' (the main screens).
    play: stoppedPlay(),
    sound: 'laptop',
  };
}

// `from` names the prepared question the draft was taken from ('' when none).
export function emptyDraft(n) {
  return { q: Object.assign(emptyQuestion(n), { time: 0, img: null, clip: null }), note: '', round: null, from: '' };
}

function readTeams(v) {
  const out = [];
  const seen = new Set();
  for (const t of Array.isArray(v) ? v.slice(0, MAX_TEAMS * 4) : []) {
    const o = obj(t);
    if (!o) continue;
    if (out.length === MAX_TEAMS) break;
    let id = idOf(o.id);
    if (!id || seen.has(id)) id = newId() + out.length;
    seen.add(id);
    out.push({
      id,
      name: str(o.name, MAX_NAME),
      score: int(o.score, -MAX_SCORE, MAX_SCORE, 0),
      rounds: ints(o.rounds, MAX_ROUND, -MAX_SCORE, MAX_SCORE),
      joker: int(o.joker, 0, MAX_ROUND, 0), // the round it doubles, 0 for none
    });
  }
  return out;
}

function idList(v, max) {
  const out = [];
  for (const x of Array.isArray(v) ? v.slice(0, max * 4) : [])
    if (out.length < max && idOf(x) && !out.includes(x)) out.push(x);
  return out;
}

function readRight(v) {
  const o = obj(v) || {};
  const out = {};
  for (const id of Object.keys(o).slice(0, MAX_QUESTIONS)) if (idOf(id)) out[id] = idList(o[id], MAX_TEAMS);
  return out;
}

function readFreeze(v) {
  const o = obj(v);
  const t = o && obj(o.teams);
  if (!t) return null;
  const teams = {};
  for (const id of Object.keys(t).slice(0, MAX_TEAMS)) {
    const x = obj(t[id]);
    if (idOf(id) && x)
      teams[id] = {
        score: int(x.score, -MAX_SCORE, MAX_SCORE, 0),
        rounds: ints(x.rounds, MAX_ROUND, -MAX_SCORE, MAX_SCORE),
      };
  }
  return { teams };
}

// The laptop's tie-break, or one read from a state (its `teams` and
// `guesses` list), whose guesses are null until revealed.
function readTie(v) {
  const o = obj(v);
  if (!o) return null;
  const guesses = {};
  if (Array.isArray(o.guesses)) {
    for (const id of idList(o.teams, MAX_TEAMS)) guesses[id] = null;
    for (const x of o.guesses.slice(0, MAX_TEAMS)) if (obj(x) && idOf(x.id)) guesses[x.id] = num(x.guess);
  } else {
    const g = obj(o.guesses) || {};
    for (const id of Object.keys(g).slice(0, MAX_TEAMS)) if (idOf(id)) guesses[id] = num(g[id]);
  }
  return { text: str(o.text, MAX_TEXT), answer: num(o.answer), guesses, revealed: o.revealed === true };
}

// A state's tie-break as the screens get it: who plays, and only once it is
// revealed the right number and each guess.
function readShownTie(v) {
  const o = obj(v);
  if (!o) return null;
  const revealed = o.revealed === true && num(o.answer) !== null;
  const guesses = [];
  for (const x of Array.isArray(o.guesses) ? o.guesses.slice(0, MAX_TEAMS) : []) {
    const e = obj(x);
    if (e && idOf(e.id) && num(e.guess) !== null && !guesses.some((y) => y.id === e.id))
      guesses.push({ id: e.id, guess: e.guess });
  }
  return {
    text: str(o.text, MAX_TEXT),
    teams: idList(o.teams, MAX_TEAMS),
    revealed,
    answer: revealed ? num(o.answer) : null,
    guesses: revealed ? guesses : [],
  };
}

function readQuestion(v) {
  const o = obj(v) || {};
  const answers = Array.isArray(o.answers) ? o.answers : [];
  return {
    n: int(o.n, 1, MAX_QN, 1),
    text: str(o.text, MAX_TEXT),
    answers: [0, 1, 2, 3].map((i) => str(answers[i], MAX_ANSWER)),
    correct: [0, 1, 2, 3].includes(o.correct) ? o.correct : -1,
    revealed: o.revealed === true,
    pic: o.pic === true,
    points: int(o.points, 0, MAX_POINTS, 1),
    awarded: o.awarded === true,
    from: idOf(o.from),
    clip: readQuestionClip(o.clip),
  };
}

function readQuestionClip(v) {
  const c = readShownClip(v, idOf);
  return c ? { id: c.id, kind: c.kind, start: c.start, end: c.end } : null;
}

function readPlay(v) {
  const o = obj(v) || {};
  const c = readShownClip(Object.assign({ id: 'x', kind: 'audio' }, o), idOf);
  return { playing: c.playing, pos: c.pos, at: c.at };
}

function readPlayed(v) {
  const o = obj(v) || {};
  const out = {};
  for (const id of Object.keys(o).slice(0, MAX_QUESTIONS))
    if (idOf(id) && (o[id] === 'shown' || o[id] === 'awarded')) out[id] = o[id];
  return out;
}

function readDraft(v) {
  const o = obj(v) || {};
  const q = Object.assign(readQuestion(o.q), {
    revealed: false,
    time: int(obj(o.q) && o.q.time, 0, MAX_TIMER_S, 0),
    img: safeImage(obj(o.q) && o.q.img),
    clip: readClip(obj(o.q) && o.q.clip),
  });
  const r = obj(o.round);
  return {
    q,
    note: str(o.note, MAX_TEXT),
    round: r ? { n: int(r.n, 1, MAX_ROUND, 1), name: str(r.name, MAX_NAME), mult: int(r.mult, 1, MAX_MULT, 1) } : null,
    from: idOf(o.from),
  };
}

function readHistory(v) {
  const out = [];
  for (const e of Array.isArray(v) ? v.slice(-MAX_HISTORY) : []) {
    const o = obj(e);
    if (!o || !Array.isArray(o.ch)) continue;
    const ch = [];
    for (const c of o.ch.slice(0, MAX_TEAMS)) {
      const x = obj(c);
      if (x && idOf(x.id)) ch.push({ id: x.id, r: int(x.r, 1, MAX_ROUND, 1), d: int(x.d, -MAX_SCORE, MAX_SCORE, 0) });
    }
    if (!ch.length) continue;
    const entry = { why: str(o.why, MAX_NAME), ch };
    if (obj(o.marks)) entry.marks = readMarks(o.marks, (x) => (x === null ? null : idList(x, MAX_TEAMS)));
    if (obj(o.played)) entry.played = readMarks(o.played, (x) => (x === 'shown' || x === 'awarded' ? x : null));
    out.push(entry);
  }
  return out;
}

function readMults(v) {
  return (Array.isArray(v) ? v.slice(0, MAX_ROUND) : []).map((x) => int(x, 1, MAX_MULT, 1));
}

// What an entry replaced, by question id (null: there was none).
function readMarks(v, read) {
  const out = {};
  for (const id of Object.keys(v).slice(0, MAX_QUESTIONS)) if (idOf(id)) out[id] = read(v[id]);
  return out;
}

function readTimer(v) {
  const o = obj(v) || {};
  const total = int(o.total, 0, MAX_TIMER_S, 0);
  const endsAt = typeof o.endsAt === 'number' && Number.isFinite(o.endsAt) && o.endsAt > 0 ? o.endsAt : null;
  const left = int(o.left, 0, total * 1000, 0);
  return { total, endsAt: total > 0 ? endsAt : null, left };
}

// The operator's game from storage or from a backup; null when the document
// is not a game at all.
export function readGame(v) {
  const o = obj(v);
  if (!o || (!Array.isArray(o.teams) && !obj(o.q) && typeof o.title !== 'string')) return null;
  const g = newGame();
  g.id = idOf(o.id) || g.id;
  g.title = str(o.title, MAX_TITLE);
  g.phase = oneOf(o.phase, PHASES, 'setup');
  g.show = oneOf(o.show, VIEWS, 'scores');
  g.step = int(o.step, 1, MAX_STEP, 1);
  const r = obj(o.round) || {};
  g.round = { n: int(r.n, 1, MAX_ROUND, 1), name: str(r.name, MAX_NAME) };
  g.teams = readTeams(o.teams);
  g.q = readQuestion(o.q);
  g.timer = readTimer(o.timer);
  g.note = str(o.note, MAX_TEXT);
  g.media = idOf(o.media) || null;
  g.join = str(o.join, MAX_URL);
  g.draft = obj(o.draft) ? readDraft(o.draft) : emptyDraft(g.q.n + 1);
  g.cursor = idOf(o.cursor);
  g.played = readPlayed(o.played);
  g.history = readHistory(o.history);
  g.mults = readMults(o.mults);
  g.right = readRight(o.right);
  g.freeze = readFreeze(o.freeze);
  g.tie = readTie(o.tie);
  g.play = readPlay(o.play);
  g.sound = o.sound === 'main' ? 'main' : 'laptop';
  return g;
}

// Whether a game holds nothing worth showing: what a page opened for the
// first time in a browser has.
export function isBlank(g) {
  return g.phase === 'setup' && g.teams.length === 0 && !g.q.text && !g.note && !g.media;
}

// Changes scores and keeps each team's per-round points in step; returns the
// history entry (the changes actually made), or null when nothing changed.
// `undo` ({marks, played}) is what the entry replaced of `right` and `played`.
export function addPoints(g, changes, why, undo) {
  const done = [];
  for (const c of changes) {
    const t = g.teams.find((x) => x.id === c.id);
    if (!t || !c.d) continue;
    const score = Math.max(-MAX_SCORE, Math.min(MAX_SCORE, t.score + c.d));
    const d = score - t.score;
    if (!d) continue;
    t.score = score;
    const r = c.r || g.round.n;
    while (t.rounds.length < r) t.rounds.push(0);
    t.rounds[r - 1] = Math.max(-MAX_SCORE, Math.min(MAX_SCORE, t.rounds[r - 1] + d));
    done.push({ id: t.id, r, d });
  }
  if (!done.length) return null;
  const entry = Object.assign({ why: why || '', ch: done }, undo);
  g.history.push(entry);
  if (g.history.length > MAX_HISTORY) g.history.splice(0, g.history.length - MAX_HISTORY);
  return entry;
}

// Whether a round (or one team's part of it, with `id`) has points given by
// an award or the grid: its multiplier and the jokers on it are settled
// before that, as the teams knew them when they answered.
export function roundScored(g, r, id) {
  return g.history.some(
    (e) => (e.why === 'award' || e.why === 'grid') && e.ch.some((c) => c.r === r && (!id || c.id === id)),
  );
}

// Takes back the newest score change; false when there is none.
export function undoPoints(g) {
  const e = g.history.pop();
  if (!e) return false;
  for (const c of e.ch) {
    const t = g.teams.find((x) => x.id === c.id);
    if (!t) continue; // the team was deleted since
    t.score = Math.max(-MAX_SCORE, Math.min(MAX_SCORE, t.score - c.d));
    if (t.rounds.length >= c.r) t.rounds[c.r - 1] -= c.d;
  }
  if (e.why === 'award') g.q.awarded = false;
  for (const [id, was] of Object.entries(e.marks || {})) {
    if (was) g.right[id] = was;
    else delete g.right[id];
  }
  if (e.played)
    for (const [id, was] of Object.entries(e.played)) {
      if (was) g.played[id] = was;
      else delete g.played[id];
    }
  else if (e.why === 'award' && g.played[g.q.from] === 'awarded') g.played[g.q.from] = 'shown';
  return true;
}

// What the screens get, and all that any device on the Wi-Fi can read: the
// question on the screens, never the draft, the prepared set or the right
// answer before its reveal, the tie-break's number and guesses before theirs,
// or the scores counted since a freeze. Each team's `rounds` holds its points
// per round (index 0 is round 1), as long as the current round.
export function publicState(g, now) {
  const t = g.timer;
  const frozen = !!g.freeze && g.phase !== 'ended';
  const standing = (x) => (frozen ? g.freeze.teams[x.id] || { score: 0, rounds: [] } : x);
  return {
    at: now,
    title: g.title,
    phase: g.phase,
    show: g.show,
    round: { n: g.round.n, name: g.round.name },
    teams: g.teams.map((x) => ({
      id: x.id,
      name: x.name,
      score: standing(x).score,
      rounds: roundsTo(standing(x).rounds, g.round.n),
      joker: x.joker,
    })),
    mults: roundsTo(g.mults, g.round.n).map((m) => m || 1),
    frozen,
    // The clip while its question is on the screens, with where it is.
    clip:
      g.q.clip && g.show === 'question'
        ? Object.assign({}, g.q.clip, { playing: g.play.playing, pos: g.play.pos, at: g.play.at, where: g.sound })
        : null,
    // The tie-break's question stays on the laptop until the host shows it.
    tie: g.tie && (g.show === 'tie' || g.tie.revealed) ? publicTie(g.tie) : null,
    q: {
      n: g.q.n,
      text: g.q.text,
      answers: g.q.answers.slice(),
      correct: g.q.revealed ? g.q.correct : -1,
      revealed: g.q.revealed,
      pic: g.q.pic,
    },
    timer:
      t.total > 0 ? { total: t.total, endsAt: t.endsAt, left: t.endsAt ? Math.max(0, t.endsAt - now) : t.left } : null,
    note: g.note,
    media: g.media,
    join: g.join,
    game: g.id,
  };
}

export function publicTie(tie) {
  const open = tie.revealed && tie.answer !== null;
  const ids = Object.keys(tie.guesses);
  return {
    text: tie.text,
    teams: ids,
    revealed: open,
    answer: open ? tie.answer : null,
    guesses: open ? ids.filter((id) => tie.guesses[id] !== null).map((id) => ({ id, guess: tie.guesses[id] })) : [],
  };
}

function roundsTo(rounds, n) {
  const a = rounds.slice(0, n);
  while (a.length < n) a.push(0);
  return a;
}

// A state received by a screen; null when there is no game (yet).
export function readShown(v) {
  const o = obj(v);
  if (!o) return null;
  const g = readGame(Object.assign({ teams: [] }, o));
  const t = obj(o.timer);
  return {
    at: typeof o.at === 'number' && Number.isFinite(o.at) ? o.at : 0,
    title: g.title,
    phase: g.phase,
    show: g.show,
    round: g.round,
    teams: g.teams,
    q: { n: g.q.n, text: g.q.text, answers: g.q.answers, correct: g.q.correct, revealed: g.q.revealed, pic: g.q.pic },
    timer: t ? readTimer(t) : null,
    note: g.note,
    media: g.media,
    join: g.join,
    game: idOf(o.game) || '',
    mults: roundsTo(g.mults, g.round.n).map((m) => m || 1),
    frozen: o.frozen === true,
    tie: readShownTie(o.tie),
    clip: readShownClip(o.clip, idOf),
  };
}

// The media document: a picture {id, img}, or a clip {id, clip, kind}.
export function readMedia(v) {
  const o = obj(v);
  if (!o) return null;
  const m = { id: idOf(o.id) || null, img: safeImage(o.img) };
  const c = readClip({ url: o.clip });
  if (c) Object.assign(m, { clip: c.url, kind: c.kind });
  return m;
}

// --- staging: the draft and the question on the screens ---

function sameQuestion(d, q) {
  return (
    d.text === q.text && d.correct === q.correct && d.answers.every((a, i) => a === q.answers[i]) && !d.img && !d.clip
  );
}

// What the host has written and not shown yet.
// A draft without text or picture is no question to show.
export function staged(g) {
  const d = g.draft.q;
  return {
    q: !sameQuestion(d, g.q) && (d.text.trim() !== '' || !!d.img || !!d.clip),
    note: g.draft.note !== g.note,
  };
}

// Puts the draft on the screens: the question (with its round, picture and
// time) when it differs from the one shown, the announcement when it
// differs; `what` ('q' or 'note') limits it to one of them. mediaId names
// the draft's picture once it is sent; the caller sends it. A question takes
// its own timer, none when it has no time. Returns what was shown.
export function showDraft(g, mediaId, what) {
  const st = staged(g);
  if (what === 'q') st.note = false;
  if (what === 'note') st.q = false;
  const d = g.draft;
  if (st.q) {
    g.q = {
      n: d.q.n,
      text: d.q.text,
      answers: d.q.answers.slice(),
      correct: d.q.correct,
      revealed: false,
      pic: !!(d.q.img && !d.q.clip && mediaId),
      points: d.q.points,
      awarded: false,
      from: d.from,
      clip: d.q.clip && mediaId ? { id: mediaId, kind: d.q.clip.kind, start: d.q.clip.start, end: d.q.clip.end } : null,
    };
    if (d.from && g.played[d.from] !== 'awarded') g.played[d.from] = 'shown';
    if (g.q.clip) {
      // The media document holds the clip now, and no picture.
      g.q.pic = false;
      g.media = null;
      g.play = stoppedPlay(g.q.clip.start);
      d.q.clip = null;
    }
    if (d.round) {
      g.round = { n: d.round.n, name: d.round.name };
      // The prepared round's multiplier, unless the round has points already.
      if (d.round.mult && !roundScored(g, d.round.n)) {
        while (g.mults.length < d.round.n) g.mults.push(1);
        g.mults[d.round.n - 1] = d.round.mult;
      }
    }
    if (g.q.pic) g.media = mediaId;
    d.q.img = null; // on the screens now, as the media
    g.timer = { total: d.q.time, endsAt: null, left: d.q.time * 1000 };
    g.show = 'question';
    if (g.phase === 'setup') g.phase = 'live';
  }
  if (st.note) g.note = d.note;
  return st;
}

// --- prepared questions ---

// Every prepared question carries an id of its own, which the game's record
// of what was played names, whatever edits move it in the set.
export function emptyPrepared() {
  return { id: newId(), text: '', answers: ['', '', '', ''], correct: -1, img: null, clip: null, time: 0, points: 1 };
}

function readPrepared(v, seen) {
  const o = obj(v) || {};
  const answers = Array.isArray(o.answers) ? o.answers : [];
  let id = idOf(o.id);
  if (!id || seen.has(id)) id = newId() + seen.size.toString(36);
  seen.add(id);
  return {
    id,
    text: str(o.text, MAX_TEXT),
    answers: [0, 1, 2, 3].map((i) => str(answers[i], MAX_ANSWER)),
    correct: [0, 1, 2, 3].includes(o.correct) ? o.correct : -1,
    img: safeImage(o.img),
    clip: readClip(o.clip),
    time: int(o.time, 0, MAX_TIMER_S, 0),
    points: int(o.points, 0, MAX_POINTS, 1),
  };
}

// A set of prepared questions, from storage or a file: {rounds: [{name,
// questions}]}; null when the document is not one.
export function readSet(v) {
  const o = obj(v);
  if (!o || !Array.isArray(o.rounds)) return null;
  let left = MAX_QUESTIONS;
  const rounds = [];
  const seen = new Set();
  for (const r of o.rounds.slice(0, MAX_ROUND)) {
    const x = obj(r) || {};
    const qs = (Array.isArray(x.questions) ? x.questions : []).slice(0, left).map((q) => readPrepared(q, seen));
    left -= qs.length;
    rounds.push({ name: str(x.name, MAX_NAME), mult: int(x.mult, 1, MAX_MULT, 1), questions: qs });
  }
  return { rounds };
}

export function setFile(set) {
  return { kalvori: 'questions', v: 1, rounds: set.rounds };
}

// The questions of a set in playing order, each with its round.
export function setList(set) {
  const out = [];
  set.rounds.forEach((r, ri) =>
    r.questions.forEach((q, k) => out.push({ r: ri, k, round: { n: ri + 1, name: r.name, mult: r.mult || 1 }, q })),
  );
  return out;
}

// The draft for a prepared question.
export function draftOf(entry, note) {
  const p = entry.q;
  return {
    q: Object.assign(emptyQuestion(entry.k + 1), {
      text: p.text,
      answers: p.answers.slice(),
      correct: p.correct,
      points: p.points,
      time: p.time,
      img: p.img,
      clip: p.clip ? Object.assign({}, p.clip) : null,
    }),
    note,
    round: { n: entry.round.n, name: entry.round.name, mult: entry.round.mult },
    from: p.id,
  };
}

// --- backups ---

export function backupDoc(g, media, now, set) {
  const doc = { kalvori: 1, saved: now, game: g, media: media && media.img ? { id: media.id, img: media.img } : null };
  if (set) doc.questions = set;
  return doc;
}

export function readBackup(v) {
  const o = obj(v);
  if (!o) return null;
  const game = readGame(obj(o.game) ? o.game : o);
  if (!game) return null;
  const m = readMedia(o.media);
  const media = m && m.id && m.img ? m : null;
  game.media = media ? media.id : null;
  return { game, media, set: readSet(o.questions) };
}

const REASONS = {
  auto: 'Αυτόματο',
  'end-of-game': 'Τέλος παιχνιδιού',
  manual: 'Χειροκίνητο',
  'before-restore': 'Πριν από επαναφορά',
  'new-game': 'Πριν από νέο παιχνίδι',
  takeover: 'Ανάληψη από άλλον browser',
};

export function backupReason(name) {
  const m = /_([a-z-]+)\.json$/.exec(typeof name === 'string' ? name : '');
  if (!m) return '';
  // A takeover's reason carries its browser's letters (backups.js).
  return REASONS[m[1]] || REASONS[m[1].replace(/^takeover-[a-z]+$/, 'takeover')] || m[1];
}

export function formatSize(bytes) {
  const b = typeof bytes === 'number' && bytes > 0 ? bytes : 0;
  if (b < 1024) return b + ' B';
  if (b < 1024 * 1024) return Math.round(b / 1024) + ' KB';
  return (b / 1024 / 1024).toFixed(1).replace('.', ',') + ' MB';
}

// --- timer and scores ---

export function timerLeft(t, now) {
  if (!t || t.total <= 0) return 0;
  if (t.endsAt) return Math.max(0, Math.min(t.total * 1000, t.endsAt - now));
  return t.left;
}

// Seconds rounded up, so that "0" appears only when the time is really over.
export function formatClock(ms) {
  const s = Math.max(0, Math.ceil(ms / 1000));
  if (s < 60) return String(s);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + ss : m + ':' + ss;
}

// The tie-break's distance of each team that guessed, once it is revealed
// (`tie` as a state carries it); empty before.
export function tieDistances(tie) {
  const out = new Map();
  if (tie && tie.revealed && tie.answer !== null)
    for (const x of tie.guesses) out.set(x.id, Math.abs(x.guess - tie.answer));
  return out;
}

// Teams by score, highest first; equal scores share a place (1, 1, 3) unless
// the revealed tie-break (`tie`, as a state carries it) sets them apart: the
// closest guess first, a team that guessed above one that did not. `byTie`
// marks a team whose place among equal scores the tie-break decided, and
// `off` its guess's distance.
export function ranking(teams, tie) {
  const dist = tieDistances(tie);
  const d = (t) => (dist.has(t.id) ? dist.get(t.id) : Infinity);
  const sorted = teams.map((t, i) => ({ t, i })).sort((a, b) => b.t.score - a.t.score || d(a.t) - d(b.t) || a.i - b.i);
  let place = 0;
  return sorted.map((x, k) => {
    const prev = k > 0 && sorted[k - 1].t;
    if (!prev || x.t.score !== prev.score || d(x.t) !== d(prev)) place = k + 1;
    const byTie = dist.size > 0 && sorted.some((y) => y !== x && y.t.score === x.t.score && d(y.t) !== d(x.t));
    const row = { place, id: x.t.id, name: x.t.name, score: x.t.score, byTie };
    if (dist.has(x.t.id)) row.off = dist.get(x.t.id);
    return row;
  });
}
