// What a screen shows, drawn from data alone: a state as readShown() gives
// it (or null before there is a game), the picture it names, and a clock.
// The screen page and the operator's preview both draw with this, so it
// neither polls nor keeps timers; the caller calls draw() when something
// changed and tick() as time passes.
//
//   draw(root, state, media, now)  media: {id, img} or null; now: ms on the
//                                  laptop's clock
//   tick(root, now)                the countdown alone, from the last state
//
// Everything inside root carries sv- classes so that the host page's own
// styles and ids never meet it. Whatever the state holds is placed as text.
import { el, fill, setImage, setText, show } from './dom.js';
import { LETTERS, formatClock, ranking, timerLeft } from './model.js';

const views = new WeakMap(); // root -> its parts and what was drawn last

function build(root) {
  const q = (cls) => root.querySelector('.' + cls);
  root.classList.add('sv');
  fill(root, [
    part('header', 'sv-bar', [
      img('sv-logo'),
      part('div', 'sv-heading', [el('div', 'sv-title', 'Καλβόρι'), el('div', 'sv-round')]),
      part('div', 'sv-timer', [el('span', 'sv-clock', '0')]),
    ]),
    part('main', 'sv-stage', [
      part('section', 'sv-wait', [
        img('sv-wait-icon'),
        el('h1', null, 'Περιμένουμε να ξεκινήσει το παιχνίδι…'),
        el('p', null, 'Η οθόνη θα ενημερωθεί μόνη της μόλις ο παρουσιαστής ξεκινήσει.'),
      ]),
      part('section', 'sv-scores', [
        el('h1', 'sv-head', 'Βαθμολογία'),
        el('ol', 'sv-board'),
        el('p', 'sv-empty sv-noteams', 'Δεν υπάρχουν ακόμη ομάδες.'),
      ]),
      part('section', 'sv-question', [
        part('div', 'sv-qmain', [el('div', 'sv-qlabel', 'Ερώτηση'), el('h1', 'sv-qtext'), el('ol', 'sv-answers')]),
        part('figure', 'sv-qpicbox', [img('sv-qpic')]),
      ]),
      part('section', 'sv-picture', [img('sv-pic'), el('p', 'sv-empty sv-nopic', 'Δεν υπάρχει εικόνα.')]),
    ]),
    part('footer', 'sv-note', [el('span', 'sv-notetext')]),
  ]);
  const v = {
    timer: q('sv-timer'),
    clock: q('sv-clock'),
    title: q('sv-title'),
    round: q('sv-round'),
    sections: { wait: q('sv-wait'), scores: q('sv-scores'), question: q('sv-question'), picture: q('sv-picture') },
    head: q('sv-head'),
    board: q('sv-board'),
    noTeams: q('sv-noteams'),
    qLabel: q('sv-qlabel'),
    qText: q('sv-qtext'),
    answers: q('sv-answers'),
    qPicBox: q('sv-qpicbox'),
    qPic: q('sv-qpic'),
    pic: q('sv-pic'),
    noPic: q('sv-nopic'),
    note: q('sv-note'),
    noteText: q('sv-notetext'),
    state: null,
    scores: new Map(), // team id -> score last drawn, to show who moved
  };
  views.set(root, v);
  return v;
}

function part(tag, cls, kids) {
  const e = el(tag, cls);
  for (const k of kids) e.appendChild(k);
  return e;
}

function img(cls) {
  const i = el('img', cls);
  i.alt = '';
  if (cls === 'sv-logo' || cls === 'sv-wait-icon') i.src = '/icon.png';
  return i;
}

export function draw(root, state, media, now) {
  const v = views.get(root) || build(root);
  const st = state || null;
  v.state = st;
  const kind = st ? st.show : 'wait';
  root.className = root.className.replace(/(^|\s)sv-(view-\S+|ended|waiting)/g, '').trim();
  root.classList.add(st ? 'sv-view-' + kind : 'sv-waiting');
  if (st && st.phase === 'ended') root.classList.add('sv-ended');
  for (const id of Object.keys(v.sections)) show(v.sections[id], id === kind);
  show(v.note, !!(st && st.note));
  if (!st) {
    show(v.timer, false);
    return;
  }
  const url = st.media && media ? media.img || null : null;
  setText(v.title, st.title || 'Καλβόρι');
  setText(v.round, 'Γύρος ' + st.round.n + (st.round.name ? ' · ' + st.round.name : ''));
  setText(v.noteText, st.note);

  if (kind === 'scores') drawScores(v, st, root);
  if (kind === 'question') drawQuestion(v, st, url);
  if (kind === 'picture') {
    setImage(v.pic, url);
    show(v.pic, !!url);
    show(v.noPic, !url && !st.media);
  }
  tick(root, now);
}

function drawScores(v, st, root) {
  setText(v.head, st.phase === 'ended' ? 'Τελική κατάταξη' : 'Βαθμολογία');
  const rows = ranking(st.teams);
  const max = Math.max(1, ...rows.map((r) => r.score));
  const two = root.clientWidth > root.clientHeight && rows.length > 7;
  v.board.classList.toggle('sv-two', two);
  const perColumn = Math.max(1, two ? Math.ceil(rows.length / 2) : rows.length);
  v.board.style.setProperty('--rows', String(perColumn));
  const items = rows.map((r, k) => {
    const li = el('li', 'sv-row');
    if (r.place === 1 && r.score > 0) li.classList.add('sv-lead');
    const before = v.scores.get(r.id);
    if (before !== undefined && before !== r.score) li.classList.add(r.score > before ? 'sv-up' : 'sv-down');
    li.style.setProperty('--w', String(Math.max(0, r.score) / max));
    li.appendChild(el('span', 'sv-place', r.place + '.'));
    li.appendChild(el('span', 'sv-name', r.name || 'Ομάδα ' + (k + 1)));
    li.appendChild(el('span', 'sv-score', String(r.score)));
    return li;
  });
  fill(v.board, items);
  v.scores = new Map(rows.map((r) => [r.id, r.score]));
  show(v.noTeams, rows.length === 0);
  sizeBoard(v, root, perColumn);
}

// Rows as large as the room allows, but never so many that they overflow:
// a row with its gap is about 1.9 times the font size high.
function sizeBoard(v, root, rows) {
  if (v.board.offsetParent === null) return;
  const cap = Math.min(root.clientWidth * 0.075, root.clientHeight * 0.085);
  const size = Math.max(11, Math.min(cap, v.board.clientHeight / (rows * 1.9)));
  v.board.style.fontSize = size.toFixed(1) + 'px';
}

function drawQuestion(v, st, url) {
  const q = st.q;
  setText(v.qLabel, 'Ερώτηση ' + q.n);
  setText(v.qText, q.text);
  v.qText.className = 'sv-qtext' + (q.text.length > 220 ? ' sv-xlong' : q.text.length > 110 ? ' sv-long' : '');
  const items = [];
  q.answers.forEach((a, i) => {
    if (!a) return;
    const li = el('li', 'sv-answer');
    if (q.revealed && q.correct >= 0) li.classList.add(i === q.correct ? 'sv-correct' : 'sv-dim');
    li.appendChild(el('span', 'sv-letter', LETTERS[i]));
    li.appendChild(el('span', 'sv-atext', a));
    items.push(li);
  });
  fill(v.answers, items);
  v.answers.classList.toggle('sv-many', items.length > 2);
  const withPic = q.pic && !!url;
  setImage(v.qPic, withPic ? url : null);
  show(v.qPicBox, withPic);
  v.sections.question.classList.toggle('sv-with-pic', withPic);
}

// The countdown, from the end time the laptop sent.
export function tick(root, now) {
  const v = views.get(root);
  if (!v) return;
  const t = v.state && v.state.timer;
  show(v.timer, !!t);
  if (!t) return;
  const left = timerLeft(t, now);
  const text = formatClock(left);
  setText(v.clock, text);
  const box = v.timer;
  box.style.setProperty('--p', String(t.total > 0 ? left / (t.total * 1000) : 0));
  box.classList.toggle('sv-running', !!t.endsAt && left > 0);
  box.classList.toggle('sv-paused', !t.endsAt && left > 0);
  box.classList.toggle('sv-urgent', left > 0 && left <= 5000);
  box.classList.toggle('sv-over', left <= 0);
  box.classList.toggle('sv-wide', text.length > 2);
}
