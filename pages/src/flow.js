// The operator page's decisions about the game, apart from the DOM: each one
// changes the game it is given (as change() hands it over) or answers a
// question about it. `now` is the laptop's clock in ms; `set` the prepared
// questions.
export { awardQuestion } from './scoring.js';
import { MAX_NAME, MAX_ROUND, MAX_TEAMS, MAX_URL, addPoints, draftOf, emptyDraft, setList, staged } from './model.js';

// Views that show no question: the countdown leaves with it.
const NO_CLOCK = ['scores', 'join'];

// A countdown stopped where it is (a finished one at zero).
export function stopped(t, now) {
  return t.endsAt ? { total: t.total, endsAt: null, left: Math.max(0, t.endsAt - now) } : t;
}

// Playing starts by itself at the first point or the first countdown.
function goLive(g) {
  if (g.phase === 'setup') g.phase = 'live';
}

// The prepared questions are known by id: what was played stays marked
// whatever edits move, remove or copy questions in the set.
function place(list, id) {
  return id ? list.findIndex((e) => e.q.id === id) : -1;
}

// The prepared question "next question" hands out: the first one after the
// last one taken (in set order) that has not been played; null past the last.
export function nextOf(g, set) {
  const list = setList(set);
  const from = place(list, g.cursor);
  for (let i = from + 1; i < list.length; i++) if (!g.played[list[i].q.id]) return list[i];
  return null;
}

// The one before the last one taken, played or not; null at the first.
export function prevOf(g, set) {
  const list = setList(set);
  const at = place(list, g.cursor);
  return at > 0 ? list[at - 1] : null;
}

// "Next question": the next prepared question into the draft; false (and
// nothing changed) when none is left. Without prepared questions, an empty
// draft numbered after the question on the screens and worth as much, to be
// written by hand. The announcement being written stays.
export function nextDraft(g, set) {
  if (!setList(set).length) {
    g.draft = Object.assign(emptyDraft(g.q.n + 1), { note: g.draft.note });
    g.draft.q.points = g.q.points;
    return true;
  }
  const e = nextOf(g, set);
  return !!e && takeDraft(g, set, e.q.id);
}

export function prevDraft(g, set) {
  const e = prevOf(g, set);
  return !!e && takeDraft(g, set, e.q.id);
}

// Takes the prepared question `id` into the draft; false when there is none.
export function takeDraft(g, set, id) {
  const entry = setList(set)[place(setList(set), id)];
  if (!entry) return false;
  g.draft = draftOf(entry, g.draft.note);
  g.cursor = id;
  return true;
}

// Whether showing the draft puts a prepared question on the screens again.
export function showsAgain(g) {
  return staged(g).q && !!g.played[g.draft.from];
}

// What "next question" hands out: its place in the set (1-based, 0 past the
// last), how many there are and how many are not played yet.
export function nextInfo(g, set) {
  const list = setList(set);
  const e = nextOf(g, set);
  return {
    next: e ? place(list, e.q.id) + 1 : 0,
    total: list.length,
    left: list.filter((x) => !g.played[x.q.id]).length,
  };
}

// Each prepared question's mark: 'awarded', 'shown', 'skipped' (not played,
// and a later one was taken or played) or ''.
export function marks(g, set) {
  const list = setList(set);
  let last = place(list, g.cursor);
  list.forEach((e, i) => g.played[e.q.id] && (last = Math.max(last, i)));
  const out = {};
  list.forEach((e, i) => (out[e.q.id] = g.played[e.q.id] || (i < last ? 'skipped' : '')));
  return out;
}

export function canReveal(g) {
  return g.q.revealed || g.q.correct >= 0;
}

// Shows the right answer and stops the countdown; it never hides it.
export function revealAnswer(g, now) {
  if (!canReveal(g) || g.q.revealed) return false;
  g.q.revealed = true;
  g.timer = stopped(g.timer, now);
  return true;
}

// Takes a revealed answer off the screens again: a deliberate act of its
// own, which leaves the countdown stopped.
export function hideAnswer(g) {
  g.q.revealed = false;
}

// What the timer's start button does now.
export function timerAction(t, now) {
  if (t.total <= 0) return 'none';
  const running = t.endsAt && t.endsAt > now;
  if (running) return 'pause';
  return !t.endsAt && t.left > 0 && t.left < t.total * 1000 ? 'resume' : 'start';
}

// What the timer's key does: as the button, but it never starts the
// countdown of a question whose answer is out.
export function timerKeyAction(g, now) {
  const a = timerAction(g.timer, now);
  return g.q.revealed && (a === 'start' || a === 'resume') ? 'none' : a;
}

// Pauses a running countdown; otherwise goes on from where it was paused,
// or starts from the full time when it has run out.
export function startOrPause(g, now) {
  const t = g.timer;
  const action = timerAction(t, now);
  if (action === 'none') return;
  if (action === 'pause') {
    g.timer = stopped(t, now);
    return;
  }
  const left = t.endsAt || t.left <= 0 ? t.total * 1000 : t.left;
  g.timer = { total: t.total, endsAt: now + left, left };
  goLive(g);
}

export function setTimer(g, s) {
  g.timer = { total: s, endsAt: null, left: s * 1000 };
}

export function resetTimer(g) {
  setTimer(g, g.timer.total);
}

export function hideTimer(g) {
  setTimer(g, 0);
}

// What the screens show; a view without the question takes the countdown
// off with it.
export function setView(g, view) {
  g.show = view;
  if (NO_CLOCK.includes(view)) hideTimer(g);
}

// The end of the game: the final scores on the screens, with no countdown.
export function endGame(g) {
  g.phase = 'ended';
  setView(g, 'scores');
}

// Ticking the teams that got it right is offered once the answer is out,
// until it is awarded.
export function awarding(g) {
  return g.q.revealed && !g.q.awarded && g.teams.length > 0;
}

// + (sign 1) or − (sign -1) one step to a team.
export function stepPoints(g, id, sign) {
  addPoints(g, [{ id, d: sign * g.step }], sign > 0 ? 'plus' : 'minus');
  goLive(g);
}

// A team's score typed in: the difference, so that it can be undone.
export function setScore(g, id, score) {
  const t = g.teams.find((x) => x.id === id);
  if (t) addPoints(g, [{ id, d: score - t.score }], 'set');
}

// A new team; what keeps it out: 'empty', 'long' (over MAX_NAME characters:
// refused, not cut), 'full'; '' once it is added.
export function addTeam(g, name, id) {
  const shown = name.replace(/\s+/g, ' ').trim();
  if (!shown) return 'empty';
  if (Array.from(shown).length > MAX_NAME) return 'long';
  if (g.teams.length >= MAX_TEAMS) return 'full';
  g.teams.push({ id, name: shown, score: 0, rounds: [], joker: 0 });
  return '';
}

export function renameTeam(g, id, name) {
  const t = g.teams.find((x) => x.id === id);
  if (t) t.name = name;
}

export function removeTeam(g, id) {
  g.teams = g.teams.filter((x) => x.id !== id);
}

export function moveRound(g, by) {
  g.round.n = Math.min(MAX_ROUND, Math.max(1, g.round.n + by));
}

// The draft's points; while the question on the screens is the one in the
// draft, its points too.
export function setPoints(g, v) {
  g.draft.q.points = v;
  if (!staged(g).q) g.q.points = v;
}

// The picture beside the question, only when there is a picture.
export function setQuestionPicture(g, on) {
  g.q.pic = on && !!g.media;
}

export function removePicture(g) {
  g.media = null;
  g.q.pic = false;
}

export function clearNote(g) {
  g.note = '';
  g.draft.note = '';
}

// Whether showing the draft puts a new picture on the screens.
export function showsPicture(g) {
  return staged(g).q && !!g.draft.q.img;
}

// The screen address that the join view shows: the first one of GET /info,
// '' when the laptop has none; `known` when the answer says nothing.
export function screenUrl(info, known) {
  if (!info || !Array.isArray(info.urls)) return known;
  return typeof info.urls[0] === 'string' ? info.urls[0].slice(0, MAX_URL) : '';
}
