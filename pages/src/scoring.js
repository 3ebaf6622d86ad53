// The pub quiz's scoring rules, apart from the DOM: rounds counted several
// times, jokers, the marking grid of a paper round, the frozen scoreboard
// and the tie-break. Each changes the game it is given (as change() hands
// it over) or answers a question about it.
import { MAX_MULT, addPoints, num, roundScored, setList } from './model.js';

export { roundScored };

// Points given for a round are counted `multOf` times, and twice more for a
// team that played its joker on it; what is given is already counted, so
// `teams[].rounds` and `score` hold what the scoreboard shows.
export function multOf(g, r) {
  return g.mults[r - 1] || 1;
}

export function factorOf(g, team, r) {
  return multOf(g, r) * (team.joker === r ? 2 : 1);
}

// The multiplier of round r; '' once set, else why not: 'scored', 'range'.
export function setMult(g, r, m) {
  if (!Number.isInteger(m) || m < 1 || m > MAX_MULT) return 'range';
  if (multOf(g, r) === m) return '';
  if (roundScored(g, r)) return 'scored';
  while (g.mults.length < r) g.mults.push(1);
  g.mults[r - 1] = m;
  return '';
}

// A team's one joker of the night, on round r (0 takes it back); '' once
// set, else why not: 'used' (its team has points of the round it is on),
// 'scored' (round r has points already: a joker is played before a round).
export function setJoker(g, id, r) {
  const t = g.teams.find((x) => x.id === id);
  if (!t || t.joker === r) return '';
  if (t.joker && roundScored(g, t.joker, id)) return 'used';
  if (r && roundScored(g, r)) return 'scored';
  t.joker = r;
  return '';
}

// --- the award and the marking grid: two ways to the same scores ---

// Sets who got the question `qid` (worth `points`, of round r) right: each
// team gains or loses the difference to what it had of it, counted with its
// factor, in one change that undo takes back whole. Returns the entry, or
// null when no score changed.
function markQuestions(g, r, cols, ticks, why) {
  const marks = {};
  const played = {};
  const d = new Map();
  for (const c of cols) {
    const had = g.right[c.id] || [];
    const now = (ticks[c.id] || []).filter((id) => g.teams.some((t) => t.id === id));
    for (const t of g.teams) {
      const diff = (now.includes(t.id) ? 1 : 0) - (had.includes(t.id) ? 1 : 0);
      if (diff) d.set(t.id, (d.get(t.id) || 0) + diff * c.points * factorOf(g, t, r));
    }
    marks[c.id] = g.right[c.id] || null;
    played[c.id] = g.played[c.id] || null;
  }
  const entry = addPoints(
    g,
    g.teams.map((t) => ({ id: t.id, r, d: d.get(t.id) || 0 })),
    why,
    { marks, played },
  );
  for (const c of cols) {
    g.right[c.id] = (ticks[c.id] || []).slice();
    if (c.prepared) g.played[c.id] = 'awarded';
  }
  return entry;
}

// The question on the screens' points to the teams `ids`: each team named
// gets them with its factor, and one that had them and is no longer named
// loses them. False when none of the teams exists.
export function awardQuestion(g, ids) {
  const here = ids.filter((id) => g.teams.some((t) => t.id === id));
  if (!here.length) return false;
  const q = g.q;
  if (!q.from) {
    if (
      addPoints(
        g,
        here.map((id) => ({
          id,
          d:
            q.points *
            factorOf(
              g,
              g.teams.find((t) => t.id === id),
              g.round.n,
            ),
        })),
        'award',
      )
    )
      q.awarded = true;
  } else {
    const col = { id: q.from, points: q.points, prepared: true };
    markQuestions(g, g.round.n, [col], { [q.from]: here }, 'award');
    q.awarded = true;
  }
  if (g.phase === 'setup') g.phase = 'live';
  return true;
}

// How many columns a round without prepared questions gets in the grid.
export const GRID_DEFAULT = 10;
export const GRID_MAX = 60;

// The grid's columns for round r: its prepared questions (number, id and
// points), or `count` numbered columns of 1 point for a round without any.
export function gridColumns(g, set, r, count = GRID_DEFAULT) {
  const qs = setList(set).filter((e) => e.round.n === r);
  // A round marked in numbered columns before its questions were prepared
  // stays in them: its prepared questions, marked again, would count each
  // answer a second time.
  if (qs.length && !markedByNumber(g, r))
    return qs.map((e, k) => ({ n: k + 1, id: e.q.id, points: e.q.points, prepared: true }));
  const n = Math.max(1, Math.min(GRID_MAX, count | 0));
  return Array.from({ length: n }, (_, k) => ({ n: k + 1, id: 'r' + r + '-' + (k + 1), points: 1, prepared: false }));
}

// The marks of round r's numbered columns: [column number, teams marked].
export function numberedMarks(g, r) {
  const own = new RegExp('^r' + r + '-(\\d+)$');
  const out = [];
  for (const id of Object.keys(g.right)) {
    const m = own.exec(id);
    if (m) out.push([Number(m[1]), g.right[id] || []]);
  }
  return out;
}

// Whether a numbered column of round r has a team marked right.
export function markedByNumber(g, r) {
  return numberedMarks(g, r).some(([, ids]) => ids.length > 0);
}

// The ticks the grid opens with: who has each column's question right now.
export function gridTicks(g, cols) {
  const out = {};
  for (const c of cols) out[c.id] = (g.right[c.id] || []).slice();
  return out;
}

// Each team's points of round r once the grid's ticks are applied: what it
// has of the round, plus the difference the ticks make.
export function gridTotals(g, r, cols, ticks) {
  const out = {};
  for (const t of g.teams) {
    let d = 0;
    for (const c of cols) {
      const had = (g.right[c.id] || []).includes(t.id) ? 1 : 0;
      const now = (ticks[c.id] || []).includes(t.id) ? 1 : 0;
      d += (now - had) * c.points * factorOf(g, t, r);
    }
    out[t.id] = (t.rounds[r - 1] || 0) + d;
  }
  return out;
}

// Applies the grid of round r in one step; the entry, or null when it
// changes no score.
export function applyGrid(g, r, cols, ticks) {
  const e = markQuestions(g, r, cols, ticks, 'grid');
  if (g.phase === 'setup') g.phase = 'live';
  return e;
}

// --- the frozen scoreboard ---

// From now on the screens show the standing as it is, marked as frozen,
// until the finale or the host lets it go.
export function freezeScores(g) {
  const teams = {};
  for (const t of g.teams) teams[t.id] = { score: t.score, rounds: t.rounds.slice() };
  g.freeze = { teams };
}

export function thawScores(g) {
  g.freeze = null;
}

// --- the tie-break ---

// A number as the host types it: Greek decimal comma or point, spaces and
// dots between thousands; null when it is none.
export function readNumber(text) {
  let s = String(text).replace(/[\s\u00a0]/g, '');
  if (/^[+-]?\d{1,3}(\.\d{3})+(,\d+)?$/.test(s)) s = s.replace(/\./g, '');
  s = s.replace(',', '.');
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
  return num(Number(s));
}

// The teams sharing a score with another one, in the order they stand: whom
// the tie-break is for.
export function tiedTeams(g) {
  const count = new Map();
  for (const t of g.teams) count.set(t.score, (count.get(t.score) || 0) + 1);
  return g.teams
    .filter((t) => count.get(t.score) > 1)
    .sort((a, b) => b.score - a.score)
    .map((t) => t.id);
}

// Starts a tie-break for the teams `ids` (their guesses not in yet).
export function startTie(g, text, ids) {
  const guesses = {};
  for (const id of ids) if (g.teams.some((t) => t.id === id)) guesses[id] = null;
  g.tie = { text, answer: null, guesses, revealed: false };
}

export function setTieAnswer(g, value) {
  if (g.tie && !g.tie.revealed) g.tie.answer = value;
}

// A team's guess (null clears it); a team not in the tie-break joins it.
export function setGuess(g, id, value) {
  if (!g.tie || g.tie.revealed || !g.teams.some((t) => t.id === id)) return;
  g.tie.guesses[id] = value;
}

export function leaveTie(g, id) {
  if (g.tie && !g.tie.revealed) delete g.tie.guesses[id];
}

// The reveal needs the right number and at least one guess; the screens
// then show the tie-break with it.
export function canRevealTie(g) {
  return !!g.tie && !g.tie.revealed && g.tie.answer !== null && Object.values(g.tie.guesses).some((v) => v !== null);
}

export function revealTie(g) {
  if (!canRevealTie(g)) return false;
  g.tie.revealed = true;
  g.show = 'tie';
  return true;
}

// Takes the tie-break back to be played again (or ends it with `drop`).
export function reopenTie(g) {
  if (g.tie) g.tie.revealed = false;
}

export function dropTie(g) {
  g.tie = null;
  if (g.show === 'tie') g.show = 'scores';
}
