// What each printed sheet holds, from the game, the prepared questions and
// the host's choices, apart from the DOM: the teams' answer sheets of a
// round, the host's sheet with the right answers, the results. op-print.js
// draws them, one sheet to a page.
import { LETTERS, plural, publicTie, ranking } from './model.js';
import { GRID_DEFAULT, GRID_MAX, multOf } from './scoring.js';

export const KINDS = ['answers', 'host', 'results'];
// Round columns in one table of the results: more go to a table below it.
export const ROUND_COLS = 8;

// The rounds there are to print: every round of the prepared set, and every
// round the game has points in, in order. `mult` is the game's multiplier
// of the round when it counts it more than once, else the set's.
export function printRounds(g, set) {
  const ns = new Set(set.rounds.map((_, i) => i + 1));
  for (const t of g.teams) t.rounds.forEach((p, i) => p && ns.add(i + 1));
  return [...ns].sort((a, b) => a - b).map((n) => roundOf(g, set, n));
}

function roundOf(g, set, n) {
  const r = set.rounds[n - 1];
  const m = multOf(g, n);
  return {
    n,
    name: (r && r.name) || (g.round.n === n ? g.round.name : ''),
    mult: m > 1 ? m : (r && r.mult) || 1,
    questions: r ? r.questions : [],
  };
}

// A round of pictures: each of its questions shows one, and the teams'
// sheet is the pictures themselves, numbered, each with its box.
function pictureRound(r) {
  return r.questions.length > 0 && r.questions.every((q) => q.img);
}

// The sheets to print, in order, each on a page of its own (a long one goes
// on to the next): `c` is {kind, rounds: [round numbers], perTeam, count},
// count being the boxes of a round without prepared questions. Answer sheets
// go round by round, one per team when perTeam (a blank one to copy while
// there are no teams).
export function sheets(g, set, c) {
  const title = g.title;
  if (c.kind === 'results') return [results(g)];
  const rounds = printRounds(g, set).filter((r) => c.rounds.includes(r.n));
  const head = (r) => ({ n: r.n, name: r.name, mult: r.mult });
  if (c.kind === 'host')
    return rounds
      .filter((r) => r.questions.length)
      .map((r) => ({ kind: 'host', title, round: head(r), questions: r.questions.map(hostQuestion) }));
  const count = Math.max(1, Math.min(GRID_MAX, Math.round(c.count) || GRID_DEFAULT));
  const teams = c.perTeam && g.teams.length ? g.teams : [null];
  return rounds.flatMap((r) => {
    const picture = pictureRound(r);
    const boxes = r.questions.length
      ? r.questions.map((q, k) => ({ n: k + 1, img: picture ? q.img : null }))
      : Array.from({ length: count }, (_, k) => ({ n: k + 1, img: null }));
    return teams.map((t) => ({
      kind: 'answers',
      title,
      round: head(r),
      team: t ? t.name : '',
      joker: !!t && t.joker === r.n, // already played on this round
      picture,
      boxes,
    }));
  });
}

function hostQuestion(q, k) {
  const meta = [plural(q.points, 'πόντος', 'πόντοι')];
  if (q.time) meta.push(q.time + ' δευτ.');
  return {
    n: k + 1,
    text: q.text,
    answers: q.answers
      .map((a, i) => ({ letter: LETTERS[i], text: a, right: i === q.correct }))
      .filter((a) => a.text.trim() !== ''),
    meta: meta.join(' · '),
    img: q.img,
  };
}

// The final ranking with the true scores (a frozen board is the screens'
// affair), each round's points per team as counted, the rounds counted more
// than once and each team's joker; `parts` splits the round columns into
// tables that fit the page's width.
function results(g) {
  const tie = g.tie ? publicTie(g.tie) : null;
  const last = Math.max(g.round.n, ...g.teams.map((t) => t.rounds.length));
  const rounds = Array.from({ length: last }, (_, i) => ({ n: i + 1, mult: multOf(g, i + 1) }));
  const parts = [];
  for (let i = 0; i < rounds.length; i += ROUND_COLS) parts.push(rounds.slice(i, i + ROUND_COLS));
  const rows = ranking(g.teams, tie).map((r) => {
    const t = g.teams.find((x) => x.id === r.id);
    return {
      place: r.place,
      name: r.name,
      score: r.score,
      rounds: rounds.map((x) => t.rounds[x.n - 1] || 0),
      joker: t.joker,
      byTie: r.byTie,
      off: r.off === undefined ? null : r.off,
    };
  });
  return {
    kind: 'results',
    title: g.title,
    rounds,
    parts,
    rows,
    doubled: rounds.some((r) => r.mult > 1),
    jokers: rows.some((r) => r.joker > 0),
    // The tie-break's question and number, when it placed teams.
    tie: rows.some((r) => r.byTie) ? { text: tie.text, answer: tie.answer } : null,
  };
}
