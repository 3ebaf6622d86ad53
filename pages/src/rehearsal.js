// Made-up states of the views a night shows most, as a screen reads them:
// a screen draws each once, out of sight, while it has nothing else to do
// (screen-view.js, rehearse()), and a state's `again` after it in the same
// copy. A slow TV lays out its first question a
// third to a half faster once its code has run and its words have been set
// in the view's faces before.
import { emptyQuestion, newGame, publicState, readShown } from './model.js';

const WORDS = (
  'Σε ποια χώρα βρίσκεται η μεγαλύτερη λίμνη της Ευρώπης και πόσα νησιά έχει μέσα της; ' +
  'Οι Άγριοι Γάτοι Ξωτικά του Λόφου Κουκουβάγιες Νυχτερινοί Σοφοί Ψαράδες Γνώσης Φίλοι ' +
  'ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ 0123456789'
).split(' ');

// n words from the k-th on, round the list.
function words(n, k) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(WORDS[(k + i) % WORDS.length]);
  return out.join(' ');
}

function game(teams) {
  const g = newGame();
  g.title = words(4, 17);
  g.phase = 'live';
  g.round = { n: 3, name: words(2, 20) };
  g.mults = [1, 2, 1];
  for (let i = 0; i < teams; i++) {
    const rounds = [0, 1, 2].map((r) => (i * 5 + r * 3) % 9);
    g.teams.push({
      id: 'r' + i,
      name: words(2 + (i % 4), 14 + i),
      score: rounds.reduce((a, b) => a + b, 0),
      rounds,
      joker: i % 4 === 0 ? 3 : 0,
    });
  }
  return g;
}

export function rehearsals() {
  const question = game(12);
  question.show = 'question';
  question.q = Object.assign(emptyQuestion(5), {
    text: words(16, 0),
    answers: [0, 1, 2, 3].map((i) => words(2 + (i % 3), 15 + 3 * i)),
  });
  const board = game(24);
  board.note = words(10, 3);
  // The board drawn again with a team's points added, in the same copy: the
  // draw that writes the scores in place and moves the rows.
  const changed = JSON.parse(JSON.stringify(board));
  changed.teams[20].score += 9;
  changed.teams[20].rounds[2] += 9;
  const finale = game(12);
  finale.phase = 'ended';
  const [q, b, f] = [question, board, finale].map((g) => readShown(publicState(g, 0)));
  b.again = readShown(publicState(changed, 0));
  return [q, b, f];
}
