// What a screen shows, drawn from data alone: a state as readShown() gives
// it (or null before there is a game), the picture it names, and a clock.
// The screen page and the operator's preview both draw with this, so it
// neither polls nor keeps timers; the caller calls draw() when something
// changed and tick() as time passes.
//
//   draw(root, state, media, now)  media: {id, img} or null; now: ms on the
//                                  laptop's clock
//   tick(root, now)                the countdown and the clip's sign alone,
//                                  from the last state; returns the time
//                                  left in ms, or null
//
// The countdown and its "Τέλος χρόνου!" across the view follow timeup.js.
// A question with a clip shows a sign beside it (above it on a tall view)
// with the clip's progress, where the laptop is (clip.js); after the reveal
// the sign is a small mark above the question and its answers.
//
// Everything inside root carries sv- classes so that the host page's own
// styles and ids never meet it. Whatever the state holds is placed as text,
// each piece in an element of its own with dir="auto" (the address: "ltr")
// and isolated for direction, so that a right-to-left mark or override
// inside one name or note never turns the text around it. A picture that
// does not decode is drawn as none.
import { el, fill, setImage, setText, show } from './dom.js';
import { upperGreek } from './greek.js';
import { clipAt } from './clip.js';
import { LETTERS, formatClock, ranking, tieDistances } from './model.js';
import { drawQr } from './qr.js';
import { clockAt, followClock, newClock } from './timeup.js';

const views = new WeakMap(); // root -> its parts and what was drawn last

function build(root) {
  const q = (cls) => root.querySelector('.' + cls);
  root.classList.add('sv');
  fill(root, [
    part('header', 'sv-bar', [
      img('sv-logo'),
      part('div', 'sv-heading', [
        own('div', 'sv-title'),
        part('div', 'sv-round', [
          el('span', 'sv-roundn'),
          el('span', 'sv-mult'),
          el('span', 'sv-roundsep'),
          own('span', 'sv-roundname'),
        ]),
      ]),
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
        el('p', 'sv-frozen', '❄ Η βαθμολογία πάγωσε — τα αποτελέσματα στο τέλος'),
        el('ol', 'sv-board'),
        el('p', 'sv-empty sv-noteams', 'Δεν υπάρχουν ακόμη ομάδες.'),
      ]),
      part('section', 'sv-question', [
        part('div', 'sv-qmain', [el('div', 'sv-qlabel'), own('h1', 'sv-qtext'), el('ol', 'sv-answers')]),
        part('figure', 'sv-qpicbox', [img('sv-qpic')]),
        part('div', 'sv-qclip', [
          part('div', 'sv-cliprim', [part('div', 'sv-clipring', [icon('sv-clipicon')])]),
          part('div', 'sv-cliptext', [el('div', 'sv-cliplabel'), el('div', 'sv-cliptime')]),
        ]),
      ]),
      part('section', 'sv-tie', [
        el('div', 'sv-tielabel', upperGreek('Ερώτηση ισοβαθμίας')),
        own('h1', 'sv-tietext'),
        part('div', 'sv-tieanswer', [el('span', 'sv-tieanslabel', 'Σωστή απάντηση'), el('span', 'sv-tienum')]),
        el('p', 'sv-tieplay', 'Παίζουν:'),
        el('ol', 'sv-tieteams'),
      ]),
      part('section', 'sv-picture', [img('sv-pic'), el('p', 'sv-empty sv-nopic', 'Δεν υπάρχει εικόνα.')]),
      part('section', 'sv-finale', [
        part('div', 'sv-finaltop', [el('h1', 'sv-finalhead', 'Τελική κατάταξη'), el('p', 'sv-tieline')]),
        el('div', 'sv-podium'),
        el('table', 'sv-rounds'),
      ]),
      part('section', 'sv-join', [
        part('div', 'sv-jointext', [
          own('h1', 'sv-jointitle'),
          el('p', 'sv-joinhow', 'Σαρώστε τον κωδικό με την κάμερα του κινητού ή ανοίξτε:'),
          own('p', 'sv-joinurl', '', 'ltr'),
          el('p', 'sv-empty sv-nojoin', 'Ο φορητός δεν είναι ακόμη σε δίκτυο Wi-Fi.'),
        ]),
        el('canvas', 'sv-qr'),
      ]),
    ]),
    part('footer', 'sv-note', [own('span', 'sv-notetext')]),
    part('div', 'sv-timeup', [el('span', null, 'Τέλος χρόνου!')]),
  ]);
  const v = {
    timer: q('sv-timer'),
    clock: q('sv-clock'),
    title: q('sv-title'),
    round: q('sv-round'),
    roundN: q('sv-roundn'),
    roundName: q('sv-roundname'),
    mult: q('sv-mult'),
    roundSep: q('sv-roundsep'),
    sections: {
      wait: q('sv-wait'),
      scores: q('sv-scores'),
      question: q('sv-question'),
      tie: q('sv-tie'),
      picture: q('sv-picture'),
      join: q('sv-join'),
      finale: q('sv-finale'),
    },
    podium: q('sv-podium'),
    rounds: q('sv-rounds'),
    tieLine: q('sv-tieline'),
    tieText: q('sv-tietext'),
    tieLabel: q('sv-tielabel'),
    tieAnswer: q('sv-tieanswer'),
    tieNum: q('sv-tienum'),
    tiePlay: q('sv-tieplay'),
    tieTeams: q('sv-tieteams'),
    finale: null, // {key, start, items: [[element, ms after start]]}
    joinTitle: q('sv-jointitle'),
    joinHow: q('sv-joinhow'),
    joinUrl: q('sv-joinurl'),
    noJoin: q('sv-nojoin'),
    qr: q('sv-qr'),
    head: q('sv-head'),
    frozen: q('sv-frozen'),
    board: q('sv-board'),
    noTeams: q('sv-noteams'),
    qLabel: q('sv-qlabel'),
    qText: q('sv-qtext'),
    answers: q('sv-answers'),
    qPicBox: q('sv-qpicbox'),
    qPic: q('sv-qpic'),
    clipBox: q('sv-qclip'),
    clipRim: q('sv-cliprim'),
    clipRing: q('sv-clipring'),
    clipIcon: q('sv-clipicon'),
    clipLabel: q('sv-cliplabel'),
    clipTime: q('sv-cliptime'),
    clipOn: false, // the sign shows
    clipP: -1, // the progress last drawn
    pic: q('sv-pic'),
    noPic: q('sv-nopic'),
    note: q('sv-note'),
    timeUp: q('sv-timeup'),
    timing: newClock(), // what the countdown was, for what it is now
    noteText: q('sv-notetext'),
    state: null,
    media: null,
    now: 0, // of the last draw, and when it was (on this device's clock)
    drawnAt: 0,
    broken: null, // the picture that would not decode, drawn as none
    scores: new Map(), // team id -> score last drawn, to show who moved
  };
  // A picture that passed the checks of picture.js and still does not
  // decode is drawn again as none: no broken frame, the text takes its room.
  for (const i of [v.qPic, v.pic]) {
    const broken = () => {
      const url = i.getAttribute('src');
      if (!url || url === v.broken) return;
      v.broken = url;
      draw(root, v.state, v.media, v.now + Date.now() - v.drawnAt);
    };
    i.addEventListener('error', broken);
    i.addEventListener('load', () => i.naturalWidth > 0 || broken());
  }
  views.set(root, v);
  return v;
}

// An element for text from the operator, isolated for direction (see the
// style); an address reads left to right whatever it holds.
function own(tag, cls, text, dir = 'auto') {
  const e = el(tag, cls, text);
  e.dir = dir;
  return e;
}

function part(tag, cls, kids) {
  const e = el(tag, cls);
  for (const k of kids) e.appendChild(k);
  return e;
}

// The sign's mark: a note for sound, a triangle for a video.
const ICONS = {
  audio: 'M12 3v10.55A4 4 0 1 0 14 17V7h4V3z',
  video: 'M8 5.5v13l10.5-6.5z',
};
function icon(cls) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', cls);
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.appendChild(document.createElementNS(ns, 'path'));
  return svg;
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
  v.media = media;
  v.now = now;
  v.drawnAt = Date.now();
  // While the game is being set up, the scoreboard (empty or nearly) gives
  // way to how to join the game.
  // The tie-break's view without a tie-break is the board.
  const shown = st && (st.show === 'tie' && !st.tie ? 'scores' : st.show);
  let kind = st ? (st.phase === 'setup' && shown === 'scores' ? 'join' : shown) : 'wait';
  if (st && st.phase === 'ended' && shown === 'scores') kind = 'finale';
  v.kind = kind;
  const base = root.className
    .replace(/(^|\s)sv-(view-\S+|ended|waiting|landscape|portrait|short|note-side|compact|longtitle)/g, '')
    .trim();
  const classes = (w, h) =>
    [
      base,
      st ? 'sv-view-' + kind : 'sv-waiting',
      st && st.phase === 'ended' ? 'sv-ended' : '',
      w > h ? 'sv-landscape' : 'sv-portrait',
      w > h && h <= 420 ? 'sv-short' : '',
    ]
      .filter(Boolean)
      .join(' ');
  let w = root.clientWidth;
  let h = root.clientHeight;
  let next = classes(w, h);
  // The same classes as at the last fit: they are left as the fitting set
  // them, as a class written again has the whole view's style worked out.
  const same = root.className === v.fitClass && next === v.drawnClass;
  if (!same) {
    root.className = next;
    w = root.clientWidth;
    h = root.clientHeight;
    next = classes(w, h);
    if (root.className !== next) root.className = next;
  }
  v.drawnClass = next;
  const u = (Math.min(w, h) / 100).toFixed(2) + 'px';
  if (root.style.getPropertyValue('--u') !== u) root.style.setProperty('--u', u);
  for (const id of Object.keys(v.sections)) keepShown(v.sections[id], id === kind);
  keepShown(v.note, !!(st && st.note));
  if (!st) {
    show(v.timer, false);
    show(v.timeUp, false);
    return;
  }
  const url = st.media && media && media.img !== v.broken ? media.img || null : null;
  // The picture named has arrived and is not an image.
  const refused = !url && !!(st.media && media && media.id === st.media);
  setText(v.title, st.title || 'Καλβόρι');
  // The finale's table shows each round's multiplier; the bar, the round now.
  const mult = st.phase === 'ended' ? 1 : multOf(st, st.round.n);
  setText(v.roundN, 'Γύρος ' + st.round.n + (st.round.name || mult > 1 ? ' · ' : ''));
  setText(v.mult, mult > 1 ? multText(mult) : '');
  show(v.mult, mult > 1);
  setText(v.roundSep, mult > 1 && st.round.name ? ' · ' : '');
  setText(v.roundName, st.round.name);
  setText(v.noteText, st.note);

  v.timing = followClock(v.timing, st, now);
  v.scoresOnly = false;
  if (kind === 'scores') drawScores(v, st);
  if (kind === 'question') drawQuestion(v, st, url, !!st.media && !media);
  if (kind === 'tie') drawTie(v, st);
  if (kind === 'join') drawJoin(v, st);
  if (kind === 'finale') drawFinale(v, st, now);
  else v.finale = null;
  if (kind === 'picture') {
    setImage(v.pic, url);
    show(v.pic, !!url);
    show(v.noPic, !url && (!st.media || refused));
  }
  v.clipOn = kind === 'question' && !!st.clip;
  v.clipP = -1;
  tick(root, now);
  // A board whose scores alone changed in place keeps its fitted layout,
  // when nothing else on the view changed either.
  const bar = v.timer.parentNode;
  const frame =
    kind === 'scores' &&
    JSON.stringify([
      w,
      h,
      Array.prototype.map.call(bar.children, (e) => e.hidden + e.className),
      Object.assign({}, st, { at: 0, seq: 0, teams: st.teams.map((t) => [t.id, t.name, t.joker]) }),
    ]);
  if (!(same && frame && v.scoresOnly && frame === v.frame)) {
    if (same) root.className = next;
    if (w > 0 && h > 0) fit(v, root, kind);
  }
  v.frame = frame;
  v.fitClass = root.className;
  if (v.clipOn) sizeRing(v);
}

// The ring as large as the room the fitting left it, a square.
function sizeRing(v) {
  const s = Math.max(0, Math.floor(Math.min(v.clipRim.clientWidth, v.clipRim.clientHeight)));
  v.clipRing.style.width = s + 'px';
  v.clipRing.style.height = s + 'px';
}

// A round's multiplier as the state gives it (1 when it names none).
function multOf(st, r) {
  return (st.mults && st.mults[r - 1]) || 1;
}

export function multText(m) {
  return m === 2 ? '×2 διπλοί πόντοι' : m === 3 ? '×3 τριπλοί πόντοι' : '×' + m;
}

// A number the Greek way: thousands with a dot, decimals after a comma, at
// most six of them.
export function greekNumber(x) {
  const s = Math.abs(x)
    .toFixed(6)
    .replace(/\.?0+$/, '');
  const parts = s.split('.');
  const units = parts[0].replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return (x < 0 && s !== '0' ? '−' : '') + units + (parts[1] ? ',' + parts[1] : '');
}

// The mark of a team's joker: a card, named for a screen reader.
function jokerMark(cls) {
  const e = el('span', cls, '🃏');
  e.setAttribute('role', 'img');
  e.setAttribute('aria-label', 'μπαλαντέρ');
  e.title = 'μπαλαντέρ';
  return e;
}

function drawScores(v, st) {
  setText(v.head, st.phase === 'ended' ? 'Τελική κατάταξη' : 'Βαθμολογία');
  // The standing at the freeze is the state's; the finale never stands frozen.
  show(v.frozen, st.frozen && st.phase !== 'ended');
  const rows = ranking(st.teams, st.tie);
  const byId = new Map(st.teams.map((t) => [t.id, t]));
  const max = Math.max(1, ...rows.map((r) => r.score));
  const joker = (r) => (byId.get(r.id) || {}).joker === st.round.n;
  // The same teams with the same names and marks: their rows are kept, each
  // given its score and place, and put in the new order.
  const set = rows
    .map((r, k) => JSON.stringify([r.id, r.name || k, joker(r)]))
    .sort()
    .join('|');
  const order = rows.map((r) => r.id).join('|');
  const digits = Math.max(0, ...rows.map((r) => String(r.score).length));
  const places = Math.max(0, ...rows.map((r) => String(r.place).length));
  if (v.rowsById && v.board.children.length === rows.length && set === v.boardSet) {
    const lis = rows.map((r) => {
      const li = v.rowsById.get(r.id);
      const before = v.scores.get(r.id);
      const moved = before !== undefined && before !== r.score;
      li.classList.toggle('sv-lead', r.place === 1 && r.score > 0);
      li.classList.toggle('sv-up', moved && r.score > before);
      li.classList.toggle('sv-down', moved && r.score < before);
      const w = String(Math.max(0, r.score) / max);
      if (li.style.getPropertyValue('--w') !== w) li.style.setProperty('--w', w);
      setText(li.querySelector('.sv-place'), r.place + '.');
      // A new element, so that its animation plays again.
      if (moved) li.replaceChild(el('span', 'sv-score', String(r.score)), li.querySelector('.sv-score'));
      return li;
    });
    if (order !== v.boardOrder) fill(v.board, lis);
    v.scores = new Map(rows.map((r) => [r.id, r.score]));
    // Scores and places no wider than before (digits are of one width) leave
    // the fitted layout as it is; so does a new order where every row is as
    // high as the next (one column, or names on one line each).
    const even = v.board.classList.contains('sv-single') || !v.board.classList.contains('sv-cols');
    v.scoresOnly = digits <= v.boardDigits && places <= v.boardPlaces && (order === v.boardOrder || even);
    v.boardDigits = Math.max(digits, v.boardDigits);
    v.boardPlaces = Math.max(places, v.boardPlaces);
    v.boardOrder = order;
    return;
  }
  v.boardSet = set;
  v.boardOrder = order;
  v.boardDigits = digits;
  v.boardPlaces = places;
  const items = rows.map((r, k) => {
    const li = el('li', 'sv-row');
    if (r.place === 1 && r.score > 0) li.classList.add('sv-lead');
    const before = v.scores.get(r.id);
    if (before !== undefined && before !== r.score) li.classList.add(r.score > before ? 'sv-up' : 'sv-down');
    li.style.setProperty('--w', String(Math.max(0, r.score) / max));
    li.appendChild(el('span', 'sv-place', r.place + '.'));
    li.appendChild(own('span', 'sv-name', r.name || 'Ομάδα ' + (k + 1)));
    // A joker played on an earlier round is past: no mark for it.
    if (joker(r)) li.appendChild(jokerMark('sv-joker'));
    li.appendChild(el('span', 'sv-score', String(r.score)));
    return li;
  });
  fill(v.board, items);
  v.rowsById = new Map(rows.map((r, k) => [r.id, items[k]]));
  v.scores = new Map(rows.map((r) => [r.id, r.score]));
  show(v.noTeams, rows.length === 0);
}

// coming: the state names a picture that has not arrived yet; its room is
// kept from the start, so that the text does not move when it comes.
function drawQuestion(v, st, url, coming) {
  const q = st.q;
  setText(v.qLabel, upperGreek('Ερώτηση ' + q.n));
  setText(v.qText, lines(q.text));
  v.qText.className = 'sv-qtext' + (q.text.length > 220 ? ' sv-xlong' : q.text.length > 110 ? ' sv-long' : '');
  const items = [];
  q.answers.forEach((a, i) => {
    if (!a) return;
    const li = el('li', 'sv-answer');
    const right = q.revealed && i === q.correct;
    if (q.revealed && q.correct >= 0) li.classList.add(right ? 'sv-correct' : 'sv-dim');
    li.appendChild(el('span', 'sv-letter', LETTERS[i]));
    li.appendChild(own('span', 'sv-atext', lines(a)));
    // Marked by more than its colour: a washed-out projector still shows it.
    if (right) li.appendChild(el('span', 'sv-verdict', '✓ Σωστή'));
    items.push(li);
  });
  fill(v.answers, items);
  v.answers.classList.toggle('sv-many', items.length > 2);
  v.answers.classList.remove('sv-one');
  // A question holds a picture or a clip, never both.
  const clip = st.clip;
  const withPic = q.pic && (!!url || coming) && !clip;
  setImage(v.qPic, withPic ? url : null);
  show(v.qPicBox, withPic);
  const sec = v.sections.question;
  sec.classList.toggle('sv-with-pic', withPic);
  show(v.clipBox, !!clip);
  // The ring is sized once the fitting has placed the rest.
  v.clipRing.style.width = v.clipRing.style.height = '0px';
  sec.classList.toggle('sv-with-clip', !!clip && !q.revealed);
  sec.classList.toggle('sv-clipsmall', !!clip && q.revealed);
  if (!clip) return;
  // A video plays on the main screens only; every screen hears a sound.
  setText(v.clipLabel, clip.kind === 'video' ? 'Βίντεο στην κύρια οθόνη' : 'Ακούστε');
  v.clipIcon.firstChild.setAttribute('d', ICONS[clip.kind]);
}

// A clip's time, m:ss.
function clipClock(s) {
  const t = Math.max(0, Math.floor(s + 0.001));
  return Math.floor(t / 60) + ':' + String(t % 60).padStart(2, '0');
}

// The sign's progress and time at `now`: a ring against the part's length,
// or, with the length unknown (the part runs to the media's end), the time
// played alone.
function tickClip(v, now) {
  const c = v.state.clip;
  const pos = clipAt(c, c, now);
  // In whole seconds played, as its time reads: one repaint a second.
  const p = c.end ? Math.round((200 * Math.floor(pos - c.start + 0.001)) / (c.end - c.start)) / 200 : 1;
  if (p !== v.clipP) {
    v.clipP = p;
    v.clipRing.style.setProperty('--p', String(p));
  }
  const time = clipClock(pos - c.start) + (c.end ? ' / ' + clipClock(c.end - c.start) : '');
  const over = c.end > 0 && pos >= c.end;
  setText(v.clipTime, time + (!c.playing && !over && pos > c.start ? ' · παύση' : ''));
}

// The tie-break: its question and the teams that play it; once revealed,
// the right number and each guess with its distance, the closest first and
// marked. A team that gave no guess comes last.
function drawTie(v, st) {
  const tie = st.tie;
  setText(v.tieText, lines(tie.text));
  const open = tie.revealed && tie.answer !== null;
  setText(v.tieNum, open ? greekNumber(tie.answer) : '');
  show(v.tieAnswer, open);
  const dist = tieDistances(tie);
  const byId = new Map(st.teams.map((t, i) => [t.id, { t, i }]));
  const guess = new Map(tie.guesses.map((x) => [x.id, x.guess]));
  const playing = tie.teams.filter((id) => byId.has(id));
  const off = (id) => (dist.has(id) ? dist.get(id) : Infinity);
  if (open) playing.sort((a, b) => off(a) - off(b));
  const best = playing.length ? off(playing[0]) : Infinity;
  const items = playing.map((id) => {
    const x = byId.get(id);
    const li = el('li', 'sv-tieteam');
    li.appendChild(own('span', 'sv-tiename', x.t.name || 'Ομάδα ' + (x.i + 1)));
    if (!open) return li;
    const figs = el('span', 'sv-tiefigs');
    if (dist.has(id)) {
      figs.appendChild(el('span', 'sv-tieguess', greekNumber(guess.get(id))));
      figs.appendChild(el('span', 'sv-tieoff', 'απόσταση ' + greekNumber(dist.get(id))));
    } else figs.appendChild(el('span', 'sv-tieoff', 'χωρίς απάντηση'));
    if (off(id) === best && best < Infinity) {
      li.classList.add('sv-tiewin');
      figs.appendChild(el('span', 'sv-tiemark', '✓ Πιο κοντά'));
    }
    li.appendChild(figs);
    return li;
  });
  fill(v.tieTeams, items);
  show(v.tiePlay, !open && items.length > 0);
  v.tieTeams.classList.toggle('sv-tieresults', open);
}

// The line breaks the host wrote, the first few of them: more would let a
// pasted block fill the screen, so the rest become spaces.
export const BREAKS = 3;
export function lines(s) {
  let k = 0;
  return s.replace(/\r\n?|\n/g, () => (++k <= BREAKS ? '\n' : ' '));
}

// A word too long for its line, with a soft hyphen wherever two letters
// stand on each side: it breaks there, and shows the break with a hyphen.
export function soften(s) {
  // Latin, Greek and Cyrillic letters by their ranges: an older browser
  // parses neither a lookbehind nor a property escape.
  return s.replace(/[A-Za-z\u00c0-\u024f\u0370-\u03ff\u0400-\u04ff\u1f00-\u1fff]{8,}/g, (w) => {
    const a = Array.from(w);
    return a.map((c, i) => (i >= 2 && a.length - i >= 2 ? '\u00ad' : '') + c).join('');
  });
}

function unsoften(e) {
  const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode())
    if (n.data.indexOf('\u00ad') >= 0) n.data = n.data.replace(/\u00ad/g, '');
}

function softenIn(e) {
  const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const t = soften(n.data);
    if (t !== n.data) n.data = t;
  }
}

// The finale: places revealed from the last to the first, the top three on
// a podium, and a table of every team with its points in each round.
const REST_MS = 2500; // every place below the podium, in this time
const PODIUM_AT = [7000, 5000, 3500]; // first, second, third place

function drawFinale(v, st, now) {
  const rows = ranking(st.teams, st.tie);
  const byId = new Map(st.teams.map((t) => [t.id, t]));
  const n = Math.max(0, ...st.teams.map((t) => (t.rounds || []).length));
  const mults = Array.from({ length: n }, (_, i) => multOf(st, i + 1));
  const byTie = rows.some((r) => r.byTie);
  const key = JSON.stringify([rows, st.teams.map((t) => [t.rounds || [], t.joker]), mults, byTie && st.tie.answer]);
  if (v.finale && v.finale.key === key) return;
  const start = v.finale ? v.finale.start : now; // a change of scores does not start it over
  const items = [];
  const name = (r, k) => r.name || 'Ομάδα ' + (k + 1);
  const at = (k) =>
    k < 3 ? PODIUM_AT[k] : Math.round((REST_MS * (rows.length - 1 - k)) / Math.max(1, rows.length - 3));
  const steps = [1, 0, 2]
    .filter((k) => k < rows.length)
    .map((k) => {
      const r = rows[k];
      const step = el('div', 'sv-step sv-step' + (k + 1));
      step.appendChild(el('div', 'sv-medal', r.place + 'η θέση'));
      step.appendChild(own('div', 'sv-stepname', name(r, k)));
      step.appendChild(el('div', 'sv-stepscore', String(r.score)));
      if (r.byTie) step.appendChild(el('div', 'sv-stepoff', offText(r)));
      step.appendChild(el('div', 'sv-block', String(r.place)));
      items.push([step, at(k)]);
      return step;
    });
  fill(v.podium, steps);
  for (const [e] of items) e.classList.add('sv-veiled');
  setText(
    v.tieLine,
    byTie ? 'Η ισοβαθμία λύθηκε με την ερώτηση ισοβαθμίας: σωστή απάντηση ' + greekNumber(st.tie.answer) + '.' : '',
  );
  show(v.tieLine, byTie);
  const teams = rows.map((r, k) => {
    const t = byId.get(r.id) || {};
    return { r, k, name: name(r, k), points: t.rounds || [], joker: t.joker || 0 };
  });
  v.finale = { key, start, items, steps: items.slice(), teams, n, mults, at, cols: 0 };
  tableIn(v, 1);
}

// The table of rounds in cols columns of teams side by side, each with its
// own heading; a team's cells are veiled until its place is revealed.
function tableIn(v, cols) {
  const fin = v.finale;
  if (fin.cols === cols) return;
  fin.cols = cols;
  const { teams, n, mults, at } = fin;
  const per = Math.ceil(teams.length / cols);
  const head = el('tr');
  for (let c = 0; c < cols; c++) {
    head.appendChild(el('th', c ? 'sv-tgroup' : null, ''));
    head.appendChild(el('th', 'sv-tname', 'Ομάδα'));
    for (let i = 1; i <= n; i++) {
      const th = el('th', null, 'Γ' + i);
      if (mults[i - 1] > 1) {
        th.classList.add('sv-tdouble');
        th.appendChild(el('span', 'sv-tmult', ' ×' + mults[i - 1]));
      }
      head.appendChild(th);
    }
    head.appendChild(el('th', null, 'Σύνολο'));
  }
  const items = fin.steps.slice();
  const body = [];
  for (let i = 0; i < per; i++) {
    const tr = el('tr');
    for (let c = 0; c < cols; c++) {
      const t = teams[c * per + i];
      const cells = t
        ? [
            el('td', 'sv-tplace' + (c ? ' sv-tgroup' : ''), t.r.place + '.'),
            nameCell(t.r, t.name),
            ...Array.from({ length: n }, (_, j) => pointsCell(t, j)),
            el('td', 'sv-total', String(t.r.score)),
          ]
        : Array.from({ length: n + 3 }, (_, j) => el('td', j === 0 && c ? 'sv-tgroup' : null));
      for (const e of cells) tr.appendChild(e);
      // In one column a row is a team; in more, each team's cells.
      if (t && cols === 1) items.push([tr, at(t.k)]);
      else if (t) for (const e of cells) items.push([e, at(t.k)]);
    }
    body.push(tr);
  }
  fill(v.rounds, [part('thead', null, [head]), part('tbody', null, body)]);
  v.rounds.classList.toggle('sv-tcols', cols > 1);
  for (const [e, ms] of items) if (v.now - fin.start <= ms) e.classList.add('sv-veiled');
  fin.items = items;
}

function offText(r) {
  return r.off === undefined ? 'χωρίς απάντηση' : 'απόσταση ' + greekNumber(r.off);
}

// A team's name in the table, with its distance when the tie-break placed it.
function nameCell(r, name) {
  const td = el('td', 'sv-tname');
  td.appendChild(own('span', 'sv-tteam', name));
  if (r.byTie) td.appendChild(el('span', 'sv-toff', offText(r)));
  return td;
}

// A team's points in round j+1, marked where it played its joker.
function pointsCell(t, j) {
  const td = el('td', null, String(t.points[j] || 0));
  if (t.joker === j + 1) {
    td.className = 'sv-tjoker';
    td.title = 'μπαλαντέρ';
    td.appendChild(jokerMark('sv-jmark'));
  }
  return td;
}

function drawJoin(v, st) {
  setText(v.joinTitle, st.title || 'Καλβόρι');
  setText(v.joinUrl, st.join);
  show(v.joinUrl, !!st.join);
  show(v.joinHow, !!st.join);
  show(v.noJoin, !st.join);
  show(v.qr, !!st.join);
}

// The countdown, from the end time the laptop sent.
export function tick(root, now) {
  const v = views.get(root);
  if (!v) return null;
  if (v.finale)
    for (const [e, at] of v.finale.items)
      if (now - v.finale.start >= at && e.classList.contains('sv-veiled')) e.classList.remove('sv-veiled');
  if (v.clipOn) tickClip(v, now);
  // The finale stands without a countdown, whatever the state holds.
  const c = v.kind === 'finale' ? null : clockAt(v.timing, v.state, now);
  keepShown(v.timer, !!c);
  keepShown(v.timeUp, !!c && c.timeUp);
  if (!c) return null;
  const text = formatClock(c.left);
  setText(v.clock, text);
  // The ring moves in whole seconds, as the clock does: a slow screen
  // repaints it once a second, not at each tick.
  const box = v.timer;
  const p = String(c.total > 0 ? Math.min(1, Math.ceil(c.left / 1000) / c.total) : 0);
  if (box.style.getPropertyValue('--p') !== p) box.style.setProperty('--p', p);
  const cls =
    'sv-timer' +
    (c.running ? ' sv-running' : '') +
    (!c.running && c.left > 0 ? ' sv-paused' : '') +
    (c.running && c.left <= 5000 ? ' sv-urgent' : '') +
    (c.timeUp ? ' sv-over' : '') +
    (text.length > 2 ? ' sv-wide' : '');
  if (box.className !== cls) box.className = cls;
  return c.left;
}

// show(), touching the element only when it changes: a tick that changes
// nothing costs the page no style recalculation.
function keepShown(e, yes) {
  if (e.hidden === yes) e.hidden = !yes;
}

// --- fitting text to the space it has ---
//
// Text is set as large as fits, never below a floor that is still read
// across a room (a share of the view's shorter side), and where the largest
// layout does not fit at the floor a denser one is tried: answers in one
// column, a question no larger than its answers, the announcement beside
// rather than under, the board in more columns with names on one line.
// Each layout is measured by the browser itself: set, lay out, compare.

export function floorOf(w, h) {
  return Math.max(11, 0.022 * Math.min(w, h));
}

// Whether e's content overflows it. A layout's fits(seen) passes its seen
// on, which keeps the tightest client/scroll ratio of that measurement in
// seen.room.
function overflows(e, seen) {
  const r = Math.min(e.clientHeight / Math.max(1, e.scrollHeight), e.clientWidth / Math.max(1, e.scrollWidth));
  if (r < seen.room) seen.room = r;
  return e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1;
}

// The largest size in [lo, hi] for which fits(seen) holds after apply(size),
// as a negative number (-lo) when none does. Sizes are whole pixels; a guess
// (the size found last time) saves most of the layouts. A memo (size ->
// what was measured at it, for one layout in one state) spares measuring a
// size again: each measurement is a layout of the whole view.
function largest(apply, fits, lo, hi, guess, need, memo) {
  lo = Math.floor(lo);
  hi = Math.floor(hi);
  need = Math.max(lo, Math.floor(need || lo));
  let seen = { room: 1 }; // of the last measurement
  const ok = (f) => {
    apply(f);
    const m = memo && memo.get(f);
    if (m) {
      seen = { room: m.room };
      return m.fits;
    }
    seen = { room: 1 };
    const r = fits(seen);
    if (memo) memo.set(f, { fits: r, room: seen.room });
    return r;
  };
  if (guess >= need && guess <= hi) {
    if (ok(guess)) {
      if (guess === hi || !ok(guess + 1)) return (apply(guess), guess);
      lo = guess + 1;
    } else hi = guess - 1;
    if (hi < lo) return -need;
  }
  if (ok(hi)) return hi;
  // Text that does not wrap grows as its size, text that wraps faster: the
  // tightest ratio at the largest size is a good first estimate.
  const at = Math.max(need, Math.min(hi - 1, Math.floor(hi * seen.room)));
  if (!ok(at)) {
    if (at === need) return lo < need && ok(lo) ? searchUp(ok, lo, need - 1, apply) : -need;
    if (!ok(need)) return -need;
    return searchUp(ok, need, at - 1, apply);
  }
  return searchUp(ok, at, hi - 1, apply);
}

// From a size that fits, the largest up to top: a step or two usually.
function searchUp(ok, fitsAt, top, apply) {
  let lo = fitsAt;
  let hi = top + 1; // known or assumed not to fit
  let step = 1;
  while (lo + step < hi && ok(lo + step)) {
    lo += step;
    step *= 2;
  }
  hi = Math.min(hi, lo + step);
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (ok(mid)) lo = mid;
    else hi = mid;
  }
  apply(lo);
  return lo;
}

function px(e, size) {
  e.style.fontSize = size + 'px';
}

// Tries layouts in order of preference, each at the largest size it allows,
// and keeps the best: a layout's size times its weight (below 1 for the
// denser ones), much less when it does not fit at all. A layout that cannot
// beat the best so far even at the largest size is not measured. The choice
// is kept for the next draw of the same content on the same shape.
//
// Layouts come in stages, denser ones later: once a stage has one that fits
// at the floor or above, the later stages are not tried.
function choose(v, key, layouts, lo, hi, floor) {
  layouts.sort((a, b) => a.stage - b.stage);
  const cached = v.fit && v.fit.key === key ? v.fit : null;
  if (cached) {
    // The same content again (new scores, a tick of the clock): the layout
    // chosen last time, when it still fits at the floor.
    cached.layout.set();
    // Nothing fitted last time: a new search of the same content on the
    // same shape would come to the same, at the cost of every layout.
    if (cached.none) return cached.layout.apply(cached.f);
    const f = largest(
      cached.layout.apply,
      cached.layout.fits,
      lo,
      hi,
      cached.f,
      Math.min(floor, cached.f),
      memoOf(cached.layout),
    );
    if (f >= Math.min(floor, cached.f)) {
      cached.f = f;
      return;
    }
  }
  let best = pick(layouts, lo, hi, floor, floor);
  // Nothing fits at the floor: the densest that fits at all.
  if (!best.good) best = pick(layouts, lo, hi, floor, lo);
  best.layout.set();
  best.layout.apply(best.f);
  v.fit = { key, layout: best.layout, f: best.f, none: best.none };
}

// What a layout measured in this fit, in the state the view is in now
// (words whole or broken).
function memoOf(l) {
  const k = l.broken && l.broken() ? 'memoBroken' : 'memo';
  if (!l[k]) l[k] = new Map();
  return l[k];
}

function pick(layouts, lo, hi, floor, need) {
  let best = null;
  const last = {}; // group -> size of its previous layout
  const done = {}; // groups past their peak
  for (const l of layouts) {
    if (best && best.good && l.stage > best.layout.stage) break;
    if (best && hi * l.weight <= best.score) continue;
    // Within a group (more columns and more), sizes rise to a peak and fall.
    if (l.group && done[l.group]) continue;
    l.set();
    const f = largest(l.apply, l.fits, lo, hi, undefined, need, memoOf(l));
    if (l.group) {
      if (last[l.group] > 0 && f < last[l.group]) done[l.group] = true;
      last[l.group] = f;
    }
    // A size below the one needed (what largest() gives when only a smaller
    // one fits) counts as little as none.
    const score = f >= Math.floor(need) ? f * l.weight * (l.cut ? l.cut(f) : 1) : Math.abs(f) * 0.01;
    if (!best || score > best.score) best = { score, f: Math.abs(f), layout: l, good: f >= floor, none: f < 0 };
  }
  return best;
}

// Fits the view's text to root, in steps: the heading, then the content of
// the view kind. The steps share the view's measures, from frameOf().
function fit(v, root, kind) {
  const fr = frameOf(v, root, kind);
  fitHeading(fr);
  if (kind === 'question') fitQuestion(fr);
  else if (kind === 'tie') fitTie(fr);
  else if (kind === 'scores') fitScores(fr);
  else if (kind === 'finale') fitFinale(fr);
  else {
    fitText(fr);
    if (kind === 'join' && !v.qr.hidden) placeQr(fr);
  }
}

function frameOf(v, root, kind) {
  const w = root.clientWidth;
  const h = root.clientHeight;
  const floor = Math.ceil(floorOf(w, h));
  const noteOn = !v.note.hidden;
  const section = v.sections[kind];
  return {
    v,
    root,
    kind,
    w,
    h,
    floor,
    u: Math.min(w, h) / 100,
    lo: Math.max(8, floor * 0.6),
    noteOn,
    // Beside the content is a place for the announcement on a wide view.
    sides: noteOn && w > h ? [false, true] : [false],
    setSide: (side) => root.classList.toggle('sv-note-side', side),
    roomFits: (seen) => !overflows(section, seen) && !overflows(root, seen),
    // What the chosen layout is kept for, with the content of the kind.
    key: [w, h, kind, noteOn ? v.noteText.textContent : ''].join('|'),
  };
}

// A title that wraps on a narrow screen gets a row of its own in the bar.
function fitHeading(fr) {
  const { v, root, floor, u } = fr;
  // The same bar on the same shape as last time keeps its sizes.
  const key = JSON.stringify([
    fr.w,
    fr.h,
    v.title.textContent,
    v.round.textContent,
    Array.prototype.map.call(v.timer.parentNode.children, (e) => e.hidden + e.className),
  ]);
  if (key === v.headKey) return root.classList.toggle('sv-longtitle', v.headLong);
  const heading = () => {
    fitLine(v.title, Math.max(floor, 4.6 * u), floor);
    fitLine(v.round, Math.max(floor, 3 * u), floor);
  };
  root.classList.remove('sv-longtitle');
  heading();
  if (fr.w <= fr.h && (v.title.classList.contains('sv-wrap') || v.round.classList.contains('sv-wrap'))) {
    root.classList.add('sv-longtitle');
    heading();
  }
  v.headKey = key;
  v.headLong = root.classList.contains('sv-longtitle');
}

// The question and its answers: in two columns or one, the question larger
// than the answers or as large, the announcement under or beside.
function fitQuestion(fr) {
  const { v, w, h, floor, noteOn } = fr;
  const many = v.answers.classList.contains('sv-many');
  const sec = v.sections.question;
  const clipOn = !v.clipBox.hidden;
  const revealed = sec.classList.contains('sv-clipsmall');
  // A clip's sign gives way to its small mark where the question cannot be
  // set at the floor beside it.
  const main = sec.querySelector('.sv-qmain');
  const roomFits = clipOn
    ? (seen) => fr.roomFits(seen) && !overflows(main, seen) && !overflows(v.clipBox, seen)
    : fr.roomFits;
  const layouts = [];
  for (const tight of clipOn && !revealed ? [false, true] : [false])
    for (const side of fr.sides)
      for (const one of many && w > h ? [false, true] : [false])
        for (const ratio of [1.25, 1]) {
          const small = revealed || tight;
          layouts.push({
            name: [side, one, ratio, tight].join(),
            even: ratio === 1,
            stage: (side ? 2 : 0) + (ratio > 1 ? 0 : 1) + (tight ? 4 : 0),
            // A larger question is worth a little, a side note costs a little.
            weight: (ratio > 1 ? 1 : 0.87) * (side ? 0.9 : 1) * (one ? 0.98 : 1) * (tight ? 0.9 : 1),
            set: () => {
              fr.setSide(side);
              v.answers.classList.toggle('sv-one', one);
              if (!clipOn) return;
              sec.classList.toggle('sv-with-clip', !small);
              sec.classList.toggle('sv-clipsmall', small);
            },
            apply: (f) => {
              px(v.answers, f);
              px(v.qText, Math.round(f * ratio));
              px(v.qLabel, Math.max(floor, Math.round(f * 0.7)));
              if (clipOn) {
                px(v.clipBox, Math.max(floor, Math.round(f * (small ? 0.8 : 1.1))));
                px(v.clipTime, Math.max(floor, Math.round(f * (small ? 0.8 : 0.9))));
              }
              if (noteOn) px(v.note, f);
            },
            fits: roomFits,
          });
        }
  const key =
    fr.key +
    '|' +
    v.qText.textContent +
    '|' +
    v.answers.textContent +
    '|' +
    v.sections.question.className +
    '|' +
    (clipOn ? v.clipLabel.textContent : '');
  const texts = [v.qText].concat(Array.prototype.slice.call(v.answers.querySelectorAll('.sv-atext')));
  if (noteOn) texts.push(v.note);
  if (clipOn) texts.push(v.clipLabel, v.clipTime);
  // The cap is the view's height or width, whichever is tighter: on a narrow
  // phone a short question and its answers still grow into the room below.
  const hi = Math.max(floor, Math.min(w * 0.08, h * 0.075));
  chooseWhole(fr, key, layouts, hi, texts);
  // A size a step larger can wrap a line more than the room holds, so what
  // the chosen size leaves is given to the question, then to its answers
  // (never larger than the question).
  const fits = v.fit.layout.fits;
  const size = (e) => parseFloat(e.style.fontSize);
  const grow = (e, top) => {
    const f = size(e);
    if (top > f) px(e, Math.abs(largest((x) => px(e, x), fits, f, top, undefined, f)));
  };
  if (v.fit.broken) return;
  grow(v.qText, Math.round(hi * 1.25));
  grow(v.answers, Math.min(hi, size(v.qText)));
}

// The tie-break: its question larger than the teams or as large, the
// results in one column or more, the announcement under or beside; the
// right number at twice and a half the teams' size.
function fitTie(fr) {
  const { v, w, h, floor, noteOn } = fr;
  const list = v.tieTeams;
  const n = list.children.length;
  const results = list.classList.contains('sv-tieresults');
  const maxCols = results ? Math.max(1, Math.min(4, Math.floor(w / 220), n)) : 1;
  const layouts = [];
  for (const side of fr.sides)
    for (const ratio of [1.25, 1])
      for (let c = 1; c <= maxCols; c++)
        layouts.push({
          name: [side, ratio, c].join(),
          even: ratio === 1,
          stage: (side ? 2 : 0) + (ratio > 1 ? 0 : 1),
          group: [side, ratio].join(),
          weight: (ratio > 1 ? 1 : 0.87) * (side ? 0.9 : 1) * (1 - c * 0.01),
          set: () => {
            fr.setSide(side);
            list.classList.toggle('sv-cols', c > 1);
            list.style.setProperty('--cols', String(c));
            list.style.setProperty('--rows', String(Math.ceil(n / c)));
          },
          apply: (f) => {
            px(list, f);
            px(v.tiePlay, f);
            px(v.tieAnswer, f);
            px(v.tieText, Math.round(f * ratio));
            px(v.tieLabel, Math.max(floor, Math.round(f * 0.7)));
            if (noteOn) px(v.note, f);
          },
          fits: fr.roomFits,
        });
  const key =
    fr.key + '|' + v.tieText.textContent + '|' + results + '|' + list.textContent + '|' + v.tieNum.textContent;
  const texts = [v.tieText].concat(Array.prototype.slice.call(list.querySelectorAll('.sv-tiename, .sv-tiefigs')));
  if (noteOn) texts.push(v.note);
  chooseWhole(fr, key, layouts, Math.max(floor, Math.min(w * 0.08, h * 0.075)), texts);
}

// Whether every word of these texts fits whole on a line of its box: a word
// too long for its line sticks out of its box, as the text does not break it.
function whole(texts) {
  return texts.every((e) => e.scrollWidth <= e.clientWidth + 1);
}

// choose(), with every word set whole: the largest size at which each word
// fits on a line of its box and the box holds the text. Only where no
// layout does so at the floor are words broken, and then at the floor (the
// question no larger than its answers), not at a larger size.
function chooseWhole(fr, key, layouts, hi, texts) {
  const { v, root, floor } = fr;
  const broken = () => root.classList.contains('sv-breakwords');
  for (const l of layouts) {
    const room = l.fits;
    l.fits = (seen) => room(seen) && (broken() || whole(texts));
    l.broken = broken;
  }
  const was = v.fit && v.fit.key === key ? v.fit.broken : false;
  root.classList.toggle('sv-breakwords', was);
  if (was) texts.forEach(softenIn);
  const even = layouts.filter((l) => l.even !== false);
  keep(v, key, was ? even : layouts);
  choose(v, key, was ? even : layouts, fr.lo, was ? floor : hi, floor);
  if (was || ((v.fit.f >= floor || v.fit.below) && v.fit.layout.fits({ room: 1 }))) return (v.fit.broken = was);
  root.classList.add('sv-breakwords');
  texts.forEach(softenIn);
  v.fit = null;
  choose(v, key, even, fr.lo, floor, floor);
  v.fit.broken = true;
  if (v.fit.f >= floor) return;
  // Broken words that still leave the text below the floor gain nothing:
  // whole words, at the largest size they fit at, if there is one.
  const broke = v.fit;
  root.classList.remove('sv-breakwords');
  texts.forEach(unsoften);
  v.fit = null;
  choose(v, key, layouts, fr.lo, floor, floor);
  if (v.fit.layout.fits({ room: 1 })) return Object.assign(v.fit, { broken: false, below: true });
  root.classList.add('sv-breakwords');
  texts.forEach(softenIn);
  broke.layout.set();
  broke.layout.apply(broke.f);
  v.fit = broke;
}

// The board: in one column or more, names wrapped or on one line, the
// announcement under or beside. A name still cut is marked and given its
// whole text as a tooltip.
function fitScores(fr) {
  const { v, w, h, floor, noteOn } = fr;
  const n = v.board.children.length;
  if (n === 0) return;
  const names = Array.prototype.slice.call(v.board.querySelectorAll('.sv-name'));
  const maxCols = Math.max(1, Math.min(6, Math.floor(w / 150), n));
  // Names need room for a few letters, or a column is too narrow.
  const fits = (seen) =>
    fr.roomFits(seen) && !overflows(v.board, seen) && names[0].clientWidth >= 4 * parseFloat(v.board.style.fontSize);
  const isCut = () => names.some((e) => e.scrollHeight > e.clientHeight + 1);
  const layouts = [];
  for (const side of fr.sides)
    for (const single of [false, true])
      for (let c = 1; c <= maxCols; c++) {
        layouts.push({
          name: [side, single, c].join(),
          stage: (side ? 2 : 0) + (single ? 1 : 0),
          group: [side, single].join(),
          weight: (side ? 0.9 : 1) * (single ? 0.95 : 1) * (1 - c * 0.01),
          cut: () => (isCut() ? 0.6 : 1),
          set: () => {
            fr.setSide(side);
            v.board.classList.toggle('sv-single', single);
            v.board.classList.toggle('sv-cols', c > 1);
            v.board.style.setProperty('--cols', String(c));
            v.board.style.setProperty('--rows', String(Math.ceil(n / c)));
          },
          apply: (f) => {
            px(v.board, f);
            px(v.head, Math.max(floor, Math.round(f * 0.9)));
            px(v.frozen, Math.max(floor, Math.round(f * 0.9)));
            if (noteOn) px(v.note, Math.max(floor, f));
          },
          fits,
        });
      }
  const key =
    fr.key +
    '|' +
    n +
    '|' +
    v.frozen.hidden +
    '|' +
    v.board.querySelectorAll('.sv-joker').length +
    '|' +
    names
      .map((e) => e.textContent)
      .sort()
      .join('|');
  keep(v, key, layouts);
  choose(v, key, layouts, fr.lo, Math.max(floor, Math.min(w * 0.075, h * 0.085)), floor);
  for (const e of names) {
    const cut = e.scrollHeight > e.clientHeight + 1;
    e.classList.toggle('sv-cut', cut);
    if (cut) e.title = e.textContent;
    else e.removeAttribute('title');
  }
}

// The other views have one layout: the announcement, the join text (the
// code placed after, in what is left) and the finale at one size, the
// finale with a smaller podium when it does not fit at the floor.
function fitText(fr) {
  const { v, floor, noteOn } = fr;
  fr.setSide(false);
  const join = fr.kind === 'join';
  if (join) v.qr.style.width = v.qr.style.height = '0px';
  const apply = (f) => {
    if (noteOn) px(v.note, f);
    if (!join) return;
    px(v.joinTitle, Math.round(f * 1.8));
    px(v.joinHow, Math.max(floor, Math.round(f * 0.8)));
    px(v.joinUrl, Math.round(f * 1.05));
    px(v.noJoin, f);
  };
  const hi = Math.max(floor, 4 * fr.u);
  const f = noteOn || join ? largest(apply, fr.roomFits, fr.lo, hi, undefined, floor) : 0;
  if (f) apply(Math.abs(f));
}

// The finale at one size: the table of rounds in one column of teams or
// more, the podium full or smaller, every name whole. Nothing of it may
// stand over anything else: the podium is never shorter than its steps, so
// what does not fit shows as the section overflowing.
function fitFinale(fr) {
  const { v, root, w, h, floor, noteOn } = fr;
  const fin = v.finale;
  if (!fin) return;
  const n = fin.teams.length;
  const maxCols = Math.max(1, Math.min(6, Math.floor(w / 180), Math.ceil(n / 6)));
  const all = (e, sel) => Array.prototype.slice.call(e.querySelectorAll(sel));
  const medals = all(v.podium, '.sv-medal');
  const texts = () => all(v.podium, '.sv-stepname').concat(all(v.rounds, '.sv-tname'), noteOn ? [v.note] : []);
  const layouts = [];
  for (const compact of [false, true])
    for (let c = 1; c <= maxCols; c++)
      layouts.push({
        name: [compact, c].join(),
        stage: compact ? 1 : 0,
        group: String(compact),
        weight: (compact ? 0.95 : 1) * (1 - (c - 1) * 0.03),
        set: () => {
          root.classList.toggle('sv-compact', compact);
          tableIn(v, c);
        },
        apply: (f) => {
          px(v.sections.finale, f);
          for (const e of medals) px(e, Math.max(floor, Math.round(f * 0.9)));
          if (noteOn) px(v.note, f);
        },
        fits: fr.roomFits,
      });
  const key = fr.key + '|' + fin.key;
  chooseWhole(fr, key, layouts, Math.max(floor, Math.min(w * 0.04, h * 0.06)), texts());
}

// The code takes what the join text leaves: beside it when wide, under it
// when tall.
function placeQr(fr) {
  const { v, u } = fr;
  const sec = v.sections.join;
  const wide = sec.clientWidth > sec.clientHeight * 1.2;
  const text = v.joinTitle.parentNode;
  // The gap between the text and the code, as the style sets it.
  const gap = parseFloat(getComputedStyle(sec).columnGap) || 4 * u;
  const left = wide
    ? Math.min(sec.clientHeight, sec.clientWidth - text.offsetWidth - gap)
    : Math.min(sec.clientWidth, sec.clientHeight - text.offsetHeight - gap);
  drawQr(v.qr, v.joinUrl.textContent, Math.max(40, Math.floor(left)));
}

// The layout chosen last time for the same content, found again by name
// among this draw's layouts.
function keep(v, key, layouts) {
  if (!v.fit || v.fit.key !== key) return;
  const same = layouts.filter((l) => l.name === v.fit.layout.name)[0];
  if (same) v.fit.layout = same;
  else v.fit = null;
}

// A line of text at its size, smaller when it is too long; past a third
// smaller it may wrap (up to four lines on a narrow screen), down to the
// floor; past that it is shortened with an ellipsis.
function fitLine(e, size, floor) {
  e.classList.remove('sv-wrap');
  px(e, Math.round(size));
  if (e.scrollWidth <= e.clientWidth + 1 || e.scrollWidth === 0) return;
  // Text does not shrink quite in proportion to its size: a pixel or two
  // smaller again where it still sticks out.
  const least = Math.max(floor, size * 0.67);
  for (let one = Math.floor((size * e.clientWidth) / e.scrollWidth); one >= least; one--) {
    px(e, one);
    if (e.scrollWidth <= e.clientWidth + 1) return;
  }
  e.classList.add('sv-wrap');
  const f = largest(
    (x) => px(e, x),
    () => e.scrollHeight <= e.clientHeight + 1,
    floor,
    Math.round(size),
    undefined,
    floor,
  );
  px(e, Math.abs(f));
}
