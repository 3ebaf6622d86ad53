// What a screen shows, drawn from data alone: a state as readShown() gives
// it (or null before there is a game), the picture it names, and a clock.
// The screen page and the operator's preview both draw with this, so it
// neither polls nor keeps timers; the caller calls draw() when something
// changed and tick() as time passes.
//
//   draw(root, state, media, now)  media: {id, img} or null; now: ms on the
//                                  laptop's clock
//   prepare(root)                  the view's parts in root, drawn nothing
//                                  yet and laid out never, so that a page
//                                  can place its controls in the top bar
//                                  before its first draw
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
import { fit, linesHeight, measureNames, warmFonts } from './screen-fit.js';
import { ICON } from './icon.js';
import { clockAt, followClock, newClock } from './timeup.js';

const views = new WeakMap(); // root -> its parts and what was drawn last

function build(root) {
  const q = (cls) => root.querySelector('.' + cls);
  root.classList.add('sv', 'sv-waiting');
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
      part('div', 'sv-timer', [el('canvas', 'sv-ring'), el('span', 'sv-clock', '0')]),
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
        part('figure', 'sv-qpicbox', [picture('sv-qpic')]),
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
      part('section', 'sv-picture', [picture('sv-pic'), el('p', 'sv-empty sv-nopic', 'Δεν υπάρχει εικόνα.')]),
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
    ring: q('sv-ring'),
    ringDrawn: '', // what the ring's canvas shows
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
    drawn: null, // what the last draw showed, as drawnOf() tells it
  };
  // Nothing shows until a draw says so: the first one lays out what it
  // shows alone.
  for (const e of [...Object.values(v.sections), v.note, v.timer, v.timeUp]) e.hidden = true;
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
    i.addEventListener('load', () => i.width > 0 || broken());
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

// A picture of the host's is a canvas: it lets go of each one it showed
// (setImage).
function picture(cls) {
  const c = el('canvas', cls);
  c.width = c.height = 0;
  return c;
}

function img(cls) {
  const i = el('img', cls);
  i.alt = '';
  if (cls === 'sv-logo' || cls === 'sv-wait-icon') i.src = ICON;
  return i;
}

// What a draw depends on besides the clock, to tell a draw that would
// change nothing: the state but its send time and countdown, the picture,
// the room and what the host page put in the bar. The countdown's box
// keeps its size whatever it shows (see the style).
function drawnOf(v, root, st, media, w, h) {
  const bar = Array.prototype.map.call(v.timer.parentNode.children, (e) =>
    e === v.timer ? e.hidden : e.hidden + e.className,
  );
  const shown = st && Object.assign({}, st, { at: 0, timer: 0 });
  return {
    key: JSON.stringify([bar, shown, media ? media.id : null, v.broken]),
    img: media ? media.img : null,
    cls: root.className,
    w,
    h,
  };
}

export function prepare(root) {
  if (views.has(root)) return;
  const v = build(root);
  // Before the first draw: waiting for a frame first would only delay it.
  onIdle(() => warmFonts(v, root), 3000, 1000);
}

// fn when the page has nothing else to do, at most `timeout` ms from now;
// after `otherwise` ms where the browser cannot tell.
function onIdle(fn, timeout, otherwise) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn, { timeout });
  else setTimeout(fn, otherwise);
}

// Each state drawn once in a copy of the view that root stands in (and its
// `again` after it in the same copy: a board's scores written in place),
// each in a moment the page has nothing else to do: the copy is made, drawn,
// laid out and taken away in one task, inside a shadow root of its own
// with the page's style, so that nothing ever sees, finds or paints it.
// What stays is the code made ready and the words set once in the view's
// faces: a slow TV's first question then costs it a third to a half less.
// make() gives the states, in the first of those moments: the draw before
// it waits for none of their making.
export function rehearse(root, make) {
  const style = document.querySelector('style');
  if (!style || typeof root.attachShadow !== 'function') return;
  let states = null;
  const next = (k) => {
    if (states && k >= states.length) return;
    const go = () => {
      const host = el('div');
      host.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;visibility:hidden;contain:strict';
      const inside = host.attachShadow({ mode: 'closed' });
      const copy = el('div');
      copy.style.height = '100%';
      inside.appendChild(style.cloneNode(true));
      inside.appendChild(copy);
      root.parentNode.appendChild(host);
      try {
        states = states || make();
        if (k < states.length) draw(copy, states[k], null, 0);
        if (k < states.length && states[k].again) draw(copy, states[k].again, null, 0);
      } catch (e) {
        // A rehearsal that fails leaves the code as cold as it was; states
        // that cannot be made are none.
        states = states || [];
      } finally {
        host.remove();
      }
      next(k + 1);
    };
    whenIdle(go);
  };
  next(0);
}

// fn in a moment the page has nothing else to do, after the next frame:
// what was just drawn is on the screen first (an idle moment may come
// between a draw and its frame).
function whenIdle(fn) {
  const idle = () => onIdle(fn, 4000, 1500);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(idle, 0));
  else idle();
}

// The state's names measured for the board and the finale while the view
// shows something else, a few in each idle moment, once for each set.
const AHEAD = 15; // names measured in one moment
function measureAhead(v, root, st) {
  const names = st.teams.map((t) => t.name).filter(Boolean);
  const key = names.join('\n');
  if (key === v.namesAhead) return;
  v.namesAhead = key;
  const step = (k) => {
    if (k >= names.length || v.namesAhead !== key) return;
    whenIdle(() => {
      // A view taken away since (a rehearsal's copy) measures nothing.
      if (v.namesAhead !== key || !document.documentElement.contains(root)) return;
      measureNames(v, root, names.slice(k, k + AHEAD));
      step(k + AHEAD);
    });
  };
  step(0);
}

export function draw(root, state, media, now) {
  const v = views.get(root) || build(root);
  const st = state || null;
  v.state = st;
  v.media = media;
  v.now = now;
  v.drawnAt = Date.now();
  // A state that changes nothing shown, in the same room, is on the view
  // already: the clock alone follows it, unless its box comes or goes.
  const d = v.drawn && drawnOf(v, root, st, media, root.clientWidth, root.clientHeight);
  const was = v.drawn;
  if (d && d.key === was.key && d.img === was.img && d.cls === was.cls && d.w === was.w && d.h === was.h) {
    v.timing = followClock(v.timing, st, now);
    const timer = v.timer.hidden;
    tick(root, now);
    if (v.timer.hidden === timer) return;
  }
  // While the game is being set up, the scoreboard (empty or nearly) gives
  // way to how to join the game.
  // The tie-break's view without a tie-break is the board.
  const shown = st && (st.show === 'tie' && !st.tie ? 'scores' : st.show);
  let kind = st ? (st.phase === 'setup' && shown === 'scores' ? 'join' : shown) : 'wait';
  if (st && st.phase === 'ended' && shown === 'scores') kind = 'finale';
  v.kind = kind;
  const base = root.className
    .replace(/(^|\s)sv-(view-\S+|ended|waiting|landscape|portrait|short|note-side|compact|cutnames|longtitle)/g, '')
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
  // The view's box is its page's to size, whatever its classes: it is read
  // before they change (a read after would lay out the last view's content
  // under the new classes first).
  const w = root.clientWidth;
  const h = root.clientHeight;
  const next = classes(w, h);
  // The same classes as at the last fit: they are left as the fitting set
  // them, as a class written again has the whole view's style worked out.
  const same = root.className === v.fitClass && next === v.drawnClass;
  if (!same) root.className = next;
  v.drawnClass = next;
  const u = (Math.min(w, h) / 100).toFixed(2) + 'px';
  if (root.style.getPropertyValue('--u') !== u) root.style.setProperty('--u', u);
  for (const id of Object.keys(v.sections)) show(v.sections[id], id === kind);
  show(v.note, !!(st && st.note));
  if (!st) {
    show(v.timer, false);
    show(v.timeUp, false);
    v.drawn = drawnOf(v, root, st, media, w, h);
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
    v.highs = null;
    if (w > 0 && h > 0) fit(v, root, kind, w, h);
  }
  v.frame = frame;
  v.fitClass = root.className;
  if (v.clipOn) sizeRing(v);
  v.drawn = drawnOf(v, root, st, media, w, h);
  // The board and the finale measure their names as they draw them.
  if (kind !== 'scores' && kind !== 'finale') measureAhead(v, root, st);
  else v.namesAhead = null;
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

// Puts a list's items in a new order, moving only those out of place: a
// team that climbs is the one row taken out and put back, and the rest
// keep their style and layout.
function reorder(list, items) {
  let at = list.firstChild;
  for (const e of items) {
    if (e === at) at = at.nextSibling;
    else list.insertBefore(e, at);
  }
}

// Whether the board's rows in their new order (xs) take no more height
// than in the order shown: rows in columns stand in lines across them, each
// line as high as its highest row, and a row as high as its name, its line
// of place and score, or its joker. Each row's height is read once for each
// fit: its name and its column's width stay until the next, in any order.
function noHigher(v, xs) {
  const per = Number(v.board.style.getPropertyValue('--rows')) || xs.length;
  if (!v.highs) {
    const one = xs[0].place.getBoundingClientRect().height;
    const withJoker = xs.find((x) => x.joker);
    const joker = withJoker ? withJoker.joker.getBoundingClientRect().height : 0;
    v.highs = new Map(xs.map((x) => [x, Math.max(one, x.name.getBoundingClientRect().height, x.joker ? joker : 0)]));
  }
  const high = v.highs;
  const height = (list) =>
    linesHeight(
      list.map((x) => high.get(x)),
      per,
    );
  return height(xs) <= height(v.boardRows);
}

const GLIDES = 3; // bars that glide to a new length in one draw, at most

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
  const bar = (r) => String(Math.max(0, r.score) / max);
  // A row's parts and what was last written to it, by team: a redraw
  // writes what changed and no more. A bar glides to its new length, but
  // where many move at once (a new highest score, a round's points) each
  // is set at once: a glide on every row repaints the whole board at each
  // frame, which a slow screen cannot keep up with.
  const mark = (x, r, moved, before, glide) => {
    const lead = r.place === 1 && r.score > 0;
    const up = moved && r.score > before;
    const down = moved && r.score < before;
    if (x.lead !== lead) x.li.classList.toggle('sv-lead', (x.lead = lead));
    if (x.up !== up) x.li.classList.toggle('sv-up', (x.up = up));
    if (x.down !== down) x.li.classList.toggle('sv-down', (x.down = down));
    const w = bar(r);
    if (x.w !== w) {
      if (!x.still !== glide) {
        x.still = !glide;
        x.li.style.transition = x.still ? 'none' : '';
      }
      x.li.style.setProperty('--w', (x.w = w));
    }
    const place = r.place + '.';
    if (x.place.textContent !== place) x.place.textContent = place;
  };
  if (v.rowsById && v.board.children.length === rows.length && set === v.boardSet) {
    const xs = rows.map((r) => v.rowsById.get(r.id));
    // Each row's score and place as many digits as before (digits are of
    // one width): its name has the room it had, so its lines, and the
    // fitted layout holds in the same order. In a new order it holds where
    // rows are as high as each other (one column, or names on one line
    // each), or where no row across the columns comes out higher; read
    // before anything is written, from the layout as it stands.
    const wide = rows.every(
      (r, k) =>
        String(r.score).length === xs[k].score.textContent.length &&
        String(r.place).length + 1 === xs[k].place.textContent.length,
    );
    const even = v.board.classList.contains('sv-single') || !v.board.classList.contains('sv-cols');
    const moved = xs.some((x, k) => x !== v.boardRows[k]);
    v.scoresOnly = wide && (!moved || even || noHigher(v, xs));
    const glide = xs.filter((x, k) => x.w !== bar(rows[k])).length <= GLIDES;
    xs.forEach((x, k) => {
      const r = rows[k];
      const before = v.scores.get(r.id);
      const changed = before !== undefined && before !== r.score;
      mark(x, r, changed, before, glide);
      // A new element, so that its animation plays again.
      if (changed) {
        const score = el('span', 'sv-score', String(r.score));
        x.li.replaceChild(score, x.score);
        x.score = score;
      }
    });
    if (moved)
      reorder(
        v.board,
        xs.map((x) => x.li),
      );
    v.scores = new Map(rows.map((r) => [r.id, r.score]));
    v.boardRows = xs;
    return;
  }
  v.boardSet = set;
  const built = rows.map((r, k) => {
    const x = { li: el('li', 'sv-row'), place: el('span', 'sv-place'), score: el('span', 'sv-score', String(r.score)) };
    const before = v.scores.get(r.id);
    mark(x, r, before !== undefined && before !== r.score, before, true);
    x.name = own('span', 'sv-name', r.name || 'Ομάδα ' + (k + 1));
    // A joker played on an earlier round is past: no mark for it.
    x.joker = joker(r) ? jokerMark('sv-joker') : null;
    for (const e of [x.place, x.name, x.joker, x.score]) if (e) x.li.appendChild(e);
    return x;
  });
  const items = built.map((x) => x.li);
  fill(v.board, items);
  v.rowsById = new Map(rows.map((r, k) => [r.id, built[k]]));
  v.boardRows = built;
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

export function unsoften(e) {
  const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode())
    if (n.data.indexOf('\u00ad') >= 0) n.data = n.data.replace(/\u00ad/g, '');
}

export function softenIn(e) {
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
  // In the columns it was fitted to last: a finale drawn again is confirmed
  // there, with no table built for nothing. A first one is built by the
  // fitting, in the columns it chooses after measuring a sample of it.
  const last = v.fits && v.fits.finale;
  if (last && last.layout) tableIn(v, last.layout.c);
  else fill(v.rounds, []);
}

// The table of rounds in cols columns of teams side by side, each with its
// own heading; a team's cells are veiled until its place is revealed. A
// table built once for this finale is put back as it is. sample: one column
// of the first and the last team alone, for measuring.
export function tableIn(v, cols, sample = false) {
  const fin = v.finale;
  const key = sample ? 'sample' : cols;
  if (fin.cols === key) return;
  fin.cols = key;
  if (!fin.built) fin.built = new Map();
  if (!fin.built.has(key)) fin.built.set(key, buildTable(v, cols, sample));
  const t = fin.built.get(key);
  fill(v.rounds, t.parts);
  v.rounds.classList.toggle('sv-tcols', cols > 1);
  fin.items = t.items;
}

// Tables that had their words broken are not put back elsewhere.
export function forgetTables(v) {
  if (v.finale) v.finale.built = null;
}

function buildTable(v, cols, sample) {
  const fin = v.finale;
  const { n, mults, at } = fin;
  const teams = sample && fin.teams.length > 2 ? [fin.teams[0], fin.teams[fin.teams.length - 1]] : fin.teams;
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
  for (const [e, ms] of items) if (v.now - fin.start <= ms) e.classList.add('sv-veiled');
  return { parts: [part('thead', null, [head]), part('tbody', null, body)], items };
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
      if (now - v.finale.start >= at && e.classList.contains('sv-veiled')) {
        e.classList.remove('sv-veiled');
        e.classList.add('sv-unveiled');
      }
  if (v.clipOn) tickClip(v, now);
  // The finale stands without a countdown, whatever the state holds.
  const c = v.kind === 'finale' ? null : clockAt(v.timing, v.state, now);
  show(v.timer, !!c);
  show(v.timeUp, !!c && c.timeUp);
  if (!c) return null;
  const text = formatClock(c.left);
  // The text itself, not a new node: a second costs the box a layout, and
  // no style recalculation.
  if (v.clock.firstChild.data !== text) v.clock.firstChild.data = text;
  // The ring moves in whole seconds, as the clock does: a slow screen
  // repaints it once a second, not at each tick.
  const box = v.timer;
  const p = String(c.total > 0 ? Math.min(1, Math.ceil(c.left / 1000) / c.total) : 0);
  const drawn = drawRing(v, c, Number(p));
  if (!drawn && box.style.getPropertyValue('--p') !== p) box.style.setProperty('--p', p);
  const cls =
    'sv-timer' +
    (drawn ? ' sv-drawn' : '') +
    (c.running ? ' sv-running' : '') +
    (!c.running && c.left > 0 ? ' sv-paused' : '') +
    (c.running && c.left <= 5000 ? ' sv-urgent' : '') +
    (c.timeUp ? ' sv-over' : '') +
    (text.length > 2 ? ' sv-wide' : '');
  if (box.className !== cls) box.className = cls;
  return c.left;
}

// The ring on its canvas, in the colours of the style's --ring: a change
// of it costs no style recalculation, as --p would. Its pixels are of the
// largest box, on a 4K TV. False where the browser draws on no canvas.
const RING_PX = 400;
const RING = { gold: '#f4c542', muted: '#a9c9b8', red: '#ff6b5a', track: 'rgba(255, 255, 255, 0.14)' };
function drawRing(v, c, p) {
  const cv = v.ring;
  const g = cv.getContext ? cv.getContext('2d') : null;
  if (!g) return false;
  const colour = c.timeUp
    ? '' // the whole box is red (the style)
    : !c.running && c.left > 0
      ? RING.muted
      : c.running && c.left <= 5000
        ? RING.red
        : RING.gold;
  const key = colour + ' ' + p;
  if (key === v.ringDrawn) return true;
  v.ringDrawn = key;
  if (cv.width !== RING_PX) cv.width = cv.height = RING_PX;
  const r = RING_PX / 2;
  g.clearRect(0, 0, RING_PX, RING_PX);
  if (!colour) return true;
  g.fillStyle = RING.track;
  g.beginPath();
  g.arc(r, r, r, 0, 2 * Math.PI);
  g.fill();
  if (p <= 0) return true;
  g.fillStyle = colour;
  g.beginPath();
  g.moveTo(r, r);
  g.arc(r, r, r, -Math.PI / 2, -Math.PI / 2 + p * 2 * Math.PI);
  g.closePath();
  g.fill();
  return true;
}
