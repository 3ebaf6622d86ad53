// The operator page's decisions about the game, apart from the DOM: each one
// changes the game it is given (as change() hands it over) or answers a
// question about it. `now` is the laptop's clock in ms; `set` the prepared
// questions.
import { MAX_NAME, MAX_ROUND, MAX_TEAMS, MAX_URL, addPoints, draftOf, emptyDraft, setList, staged } from './model.js';

// A countdown stopped where it is (a finished one at zero).
export function stopped(t, now) {
  return t.endsAt ? { total: t.total, endsAt: null, left: Math.max(0, t.endsAt - now) } : t;
}

// Playing starts by itself at the first point or the first countdown.
function goLive(g) {
  if (g.phase === 'setup') g.phase = 'live';
}

// "Next question": the prepared question after the one last taken, or, past
// the last one, an empty draft numbered after the question on the screens and
// worth as much. The announcement being written stays.
export function nextDraft(g, set) {
  const list = setList(set);
  const i = g.cursor + 1;
  if (i < list.length) {
    g.draft = draftOf(list[i], g.draft.note);
    g.cursor = i;
  } else {
    g.draft = Object.assign(emptyDraft(g.q.n + 1), { note: g.draft.note });
    g.draft.q.points = g.q.points;
  }
}

// Takes prepared question i into the draft; false when there is none.
export function takeDraft(g, set, i) {
  const entry = setList(set)[i];
  if (!entry) return false;
  g.draft = draftOf(entry, g.draft.note);
  g.cursor = i;
  return true;
}

// What "next question" hands out: the place of the next prepared question
// (1-based) and how many there are; next > total past the last one.
export function nextInfo(g, set) {
  return { next: g.cursor + 2, total: setList(set).length };
}

export function canReveal(g) {
  return g.q.revealed || g.q.correct >= 0;
}

// Shows or hides the right answer; once it is out, the countdown stops.
export function toggleReveal(g, now) {
  if (!canReveal(g)) return;
  g.q.revealed = !g.q.revealed;
  if (g.q.revealed) g.timer = stopped(g.timer, now);
}

// What the timer's start button does now.
export function timerAction(t, now) {
  if (t.total <= 0) return 'none';
  const running = t.endsAt && t.endsAt > now;
  if (running) return 'pause';
  return !t.endsAt && t.left > 0 && t.left < t.total * 1000 ? 'resume' : 'start';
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

// The end of the game: the final scores on the screens, the countdown
// stopped where it is.
export function endGame(g, now) {
  g.phase = 'ended';
  g.show = 'scores';
  g.timer = stopped(g.timer, now);
}

// Ticking the teams that got it right is offered once the answer is out,
// until it is awarded.
export function awarding(g) {
  return g.q.revealed && !g.q.awarded && g.teams.length > 0;
}

// The question's points to the teams `ids`; false when none of them exists.
export function awardQuestion(g, ids) {
  const here = ids.filter((id) => g.teams.some((t) => t.id === id));
  if (!here.length) return false;
  if (
    addPoints(
      g,
      here.map((id) => ({ id, d: g.q.points })),
      'award',
    )
  )
    g.q.awarded = true;
  goLive(g);
  return true;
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

// A new team, named "Ομάδα N" when the name is empty; false when full.
export function addTeam(g, name, id) {
  if (g.teams.length >= MAX_TEAMS) return false;
  const shown = name.trim() || 'Ομάδα ' + (g.teams.length + 1);
  g.teams.push({ id, name: shown.slice(0, MAX_NAME), score: 0, rounds: [] });
  return true;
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
