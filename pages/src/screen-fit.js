// Fitting a screen's text to the room it has, for screen-view.js: the
// view's parts are drawn, fit() sets their sizes and the layout chosen.
//
//   fit(v, root, kind, w, h)  v: the view's parts and what was fitted last;
//                             w, h: root's size before the draw changed it
//   floorOf(w, h)       the smallest text size read across a room, in px
import { drawQr } from './qr.js';
import { forgetTables, softenIn, tableIn, unsoften } from './screen-view.js';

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
  const s = size + 'px';
  if (e.style.fontSize !== s) e.style.fontSize = s;
}

// --- sizes worked out rather than tried ---

// The announcement's measures, and the frozen band's margin under it, in em.
const NOTE = { line: 1.2, padX: 0.8, padY: 0.35 };
const FROZEN_MARGIN = 0.6;

// How many sizes smaller than worked out a layout is tried, when it does
// not hold in the browser's own layout, before the search takes over.
const STEPS = [0, 1, 2, 3];

// A little more than the canvas says: the page's text is laid out with
// hinting and rounding the canvas leaves out.
const SLACK = 1.04;

// Text widths at 100 px, by font and text, for the page's life: the same
// names come back at every draw of the board.
const widths = new Map();
let pen = null;
function widthOf(font, text) {
  const k = font + '\n' + text;
  let x = widths.get(k);
  if (x === undefined) {
    if (pen.font !== font) pen.font = font;
    x = (pen.measureText(text).width / 100) * SLACK;
    if (widths.size > 4000) widths.clear();
    widths.set(k, x);
  }
  return x;
}

// Whether this browser measures text on a canvas, in the view's font.
function canMeasure(v, root) {
  if (!pen && document.createElement('canvas').getContext) pen = document.createElement('canvas').getContext('2d');
  if (!pen || typeof pen.measureText !== 'function') return false;
  // A canvas that does not take the view's family leaves its font as it was.
  const font = '700 100px ' + familyOf(v, root);
  if (pen.font !== font) pen.font = font;
  return /100px/.test(pen.font);
}

// The canvas's fonts made ready while the screen has nothing else to do:
// the first measure in each weight costs a slow TV some 10 ms, in the
// first draw that fits a question or a board.
export function warmFonts(v, root) {
  if (!canMeasure(v, root)) return;
  const fam = familyOf(v, root);
  for (const w of [700, 800, 900]) {
    pen.font = w + ' 100px ' + fam;
    pen.measureText('Αα 0 Aa');
  }
}

// Runs measure() with the content of es skipped in its layouts (a room
// measured without laying out what will fill it) where the browser can,
// else with the class `otherwise` on them, when given; shown again after,
// whatever measure() does.
function skipping(es, measure, otherwise) {
  const skip = typeof CSS !== 'undefined' && !!CSS.supports && CSS.supports('content-visibility', 'hidden');
  const aside = (on) => {
    for (const e of es)
      if (skip) e.style.contentVisibility = on ? 'hidden' : '';
      else if (otherwise) e.classList.toggle(otherwise, on);
  };
  aside(true);
  try {
    return measure();
  } finally {
    aside(false);
  }
}

// The view's font family as its style sets it, read once: a read of the
// style after a draw works out the style of everything drawn.
function familyOf(v, root) {
  if (!v.family) v.family = getComputedStyle(root).fontFamily;
  return v.family;
}

// What the board's room depends on besides its rows: the view's shape and
// announcement, the heading, the frozen band.
function roomKey(fr) {
  const { v } = fr;
  return [fr.key, v.head.textContent, v.frozen.hidden, v.headKey, fr.root.classList.contains('sv-longtitle')].join('|');
}

// The largest whole size in [lo, hi] at which ok holds, for an ok that
// holds up to some size and not above it; -1 when it holds at none.
function highest(ok, lo, hi) {
  if (hi < lo || !ok(lo)) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (ok(mid)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// A text's paragraphs (its lines as the host broke them), each its words'
// widths in em of the font.
function paragraphs(text, font) {
  return text.split('\n').map((p) =>
    p
      .split(/\s+/)
      .filter(Boolean)
      .map((x) => widthOf(font, x)),
  );
}

// A text's words' widths in em of the font, its line breaks as spaces.
function measureWords(text, font) {
  return text
    .split(/\s+/)
    .filter(Boolean)
    .map((x) => widthOf(font, x));
}

// The announcement's height in px at size f in a box outer px wide, its
// paragraphs wrapped at that size.
function noteHeight(ps, space, f, outer) {
  return (linesIn(ps, space, outer / f - 2 * NOTE.padX) * NOTE.line + 2 * NOTE.padY) * f;
}

// The widest word of paragraphs, and the lines they take in a width.
function most(ps) {
  return ps.reduce((m, p) => p.reduce((k, x) => Math.max(k, x), m), 0);
}
function linesIn(ps, space, width) {
  return ps.reduce((n, p) => n + linesOf(p, space, width), 0);
}

// Lines a text of words takes in a width (em), breaking a word longer than
// a line wherever it must.
export function linesOf(words, space, width) {
  let lines = 1;
  let x = 0;
  for (const wd of words) {
    if (x > 0 && x + space + wd <= width) {
      x += space + wd;
      continue;
    }
    if (x > 0) lines++;
    if (wd <= width) x = wd;
    else {
      lines += Math.ceil(wd / width) - 1;
      x = wd - (Math.ceil(wd / width) - 1) * width;
    }
  }
  return lines;
}

// The least width (em) in which words take two lines at most, none broken,
// as linesOf() breaks them: the first line as long as it can be, the rest
// on the second. Infinity for a single word.
export function twoLinesWidth(words, space) {
  const line = (from, to) => {
    let x = words[from];
    let need = x;
    for (let i = from + 1; i <= to; i++) {
      need = Math.max(need, x + space + words[i]);
      x += space + words[i];
    }
    return need;
  };
  let least = Infinity;
  for (let k = 0; k + 1 < words.length; k++)
    least = Math.min(least, Math.max(line(0, k), line(k + 1, words.length - 1)));
  return least;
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
export function fit(v, root, kind, w, h) {
  // Each kind of view keeps the fit it was drawn with last: a night goes
  // from a question to the board and back, and each is confirmed again
  // rather than worked out afresh.
  if (!v.fits) v.fits = {};
  v.fit = v.fits[kind] || null;
  fitKind(v, root, kind, w, h);
  v.fits[kind] = v.fit;
}

function fitKind(v, root, kind, w, h) {
  const fr = frameOf(v, root, kind, w, h);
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

// w, h: the view's size, as the draw read it before it changed the content
// (a read now would lay the new content out at its old sizes first).
function frameOf(v, root, kind, w = root.clientWidth, h = root.clientHeight) {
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

// The bars a view was fitted with, by what they held: a night goes from a
// question (its clock in the bar) to the board and back, and each time the
// bar is set as it was fitted, with no layout of it.
const HEADS = 8;

// A title that wraps on a narrow screen gets a row of its own in the bar.
function fitHeading(fr) {
  const { v, root, floor, u } = fr;
  // A bar fitted before, on this shape with this content, is set as it was.
  const key = JSON.stringify([
    fr.w,
    fr.h,
    v.title.textContent,
    v.round.textContent,
    Array.prototype.map.call(v.timer.parentNode.children, (e) => e.hidden + e.className),
  ]);
  const lines = [
    [v.title, Math.max(floor, 4.6 * u)],
    [v.round, Math.max(floor, 3 * u)],
  ];
  const known = v.heads && v.heads.get(key);
  if (known) {
    lines.forEach(([e], k) => {
      px(e, known.sizes[k]);
      e.classList.toggle('sv-wrap', known.wraps[k]);
    });
    root.classList.toggle('sv-longtitle', known.long);
    v.headKey = key;
    return;
  }
  const heading = () => {
    // Both at their sizes before either is read: one layout where both fit.
    for (const [e, size] of lines) {
      e.classList.remove('sv-wrap');
      px(e, Math.round(size));
    }
    for (const [e, size] of lines) fitLine(e, size, floor);
  };
  root.classList.remove('sv-longtitle');
  // The bar is measured alone: the stage under it, just drawn, would be laid
  // out at each size tried, and is laid out once the bar has its size.
  skipping([v.sections.scores.parentNode], () => {
    heading();
    if (fr.w <= fr.h && (v.title.classList.contains('sv-wrap') || v.round.classList.contains('sv-wrap'))) {
      root.classList.add('sv-longtitle');
      heading();
    }
  });
  v.headKey = key;
  if (!v.heads || v.heads.size >= HEADS) v.heads = new Map();
  v.heads.set(key, {
    sizes: lines.map(([e]) => parseFloat(e.style.fontSize)),
    wraps: lines.map(([e]) => e.classList.contains('sv-wrap')),
    long: root.classList.contains('sv-longtitle'),
  });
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
            side,
            one,
            ratio,
            small: clipOn && small,
            clip: clipOn,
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
  if (fitWhole(fr, key, layouts, hi, texts, questionWorkedOut)) return;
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

// The question's measures, in em of the text they belong to.
const QUESTION = {
  line: 1.15, // of the question and the answers
  letter: 1.7, // an answer's letter, wide and high
  gap: 0.55, // between an answer's parts
  padX: 0.6,
  padY: 0.4,
  border: 0.08,
  rightBorder: 0.16, // the right answer's, once revealed
  verdictPad: 0.45,
  verdictBorder: 0.1,
  verdictRow: 0.2, // between the answer and its mark under it
};

// The question's layout and sizes worked out from one layout of the view
// per place of the announcement (and of a clip's sign), then confirmed by
// one more: the question and its answers wrap as their measured words say.
// A clip's sign beside the question takes its own column; a small one, or
// any on a tall view, a band above whose height grows with its size. A
// question with a picture on a tall view is left to the search.
function questionWorkedOut(fr, key, layouts, hi, texts) {
  const { v, root, w, h, floor, lo, noteOn } = fr;
  const sec = v.sections.question;
  const withPic = sec.classList.contains('sv-with-pic');
  if ((withPic && w <= h) || !canMeasure(v, root)) return false;
  const main = sec.querySelector('.sv-qmain');
  const fam = familyOf(v, root);
  const f800 = '800 100px ' + fam;
  const f700 = '700 100px ' + fam;
  const q = paragraphs(v.qText.textContent, f800);
  const qSpace = widthOf(f800, ' ');
  const aSpace = widthOf(f700, ' ');
  const answers = Array.prototype.map.call(v.answers.children, (li) => {
    const t = li.querySelector('.sv-atext').textContent;
    const verdict = li.querySelector('.sv-verdict');
    return {
      words: paragraphs(t, f700),
      one: widthOf(f700, t.replace(/\n/g, ' ')),
      right: li.classList.contains('sv-correct'),
      verdict: verdict
        ? widthOf('900 100px ' + fam, verdict.textContent) + 2 * (QUESTION.verdictPad + QUESTION.verdictBorder)
        : 0,
    };
  });
  const note = noteOn ? paragraphs(v.note.textContent, f800) : [];
  // The widest word of each text, worked out once.
  const qMost = most(q);
  const qAny = q.some((p) => p.length > 0);
  const noteMost = most(note);
  for (const a of answers) a.most = most(a.words);
  const f0 = Math.ceil(floor);
  root.classList.remove('sv-breakwords');
  // The room is kept for the next question on the same view: the same
  // shape, announcement, picture's place and clip's sign.
  if (!v.questionRooms) v.questionRooms = new Map();
  const roomsKey = [fr.key, withPic, v.answers.children.length, v.clipBox.hidden || v.clipLabel.textContent].join('|');
  const bases = v.questionRooms.get(roomsKey) || {};
  const clipSize = (l, f) => Math.max(floor, Math.round(f * (l.small ? 0.8 : 1.1)));
  const placeOf = (l) => l.side + '|' + l.small;
  // The room is the view's, whatever the question, its answers and the
  // announcement hold: their words are skipped in these layouts where the
  // browser can, so that none is set at a size for nothing. The
  // announcement keeps its box: the room at a size is what is measured here
  // less what the announcement's words take more than its box without them.
  if (layouts.some((l) => !bases[placeOf(l)]))
    skipping([v.qText, v.answers, v.note], () => {
      for (const l of layouts) {
        const place = placeOf(l);
        if (bases[place]) continue;
        l.set();
        l.apply(f0);
        // The sign's band above the question, in em of its own size.
        const band = l.clip && (l.small || w <= h) ? v.clipBox.offsetHeight / clipSize(l, f0) : 0;
        const label = Math.max(floor, Math.round(f0 * 0.7));
        bases[place] = {
          room: sec.clientHeight,
          width: main.clientWidth,
          label: v.qLabel.offsetHeight / label,
          gap: parseFloat(getComputedStyle(main).rowGap) || 0,
          agap: parseFloat(getComputedStyle(v.answers).rowGap) || 0,
          note: noteOn ? v.note.offsetHeight : 0,
          noteW: noteOn ? v.note.offsetWidth : 0,
          under: noteOn && !l.side,
          band,
          pad: parseFloat(getComputedStyle(sec).rowGap) || 0,
        };
      }
    });
  if (v.questionRooms.size > 8) v.questionRooms.clear();
  v.questionRooms.set(roomsKey, bases);
  const noteH = (f, outer) => noteHeight(note, qSpace, f, outer);
  const many = v.answers.classList.contains('sv-many');
  // Whether the view holds the question at fq, its answers at fa, and the
  // rest (its label, the announcement) at f; every word whole on its line.
  const fitsNow = (l, f, fq, fa) => {
    const b = bases[placeOf(l)];
    const label = Math.max(floor, Math.round(f * 0.7));
    let height = b.label * label;
    if (qAny) {
      if (qMost * fq > b.width) return false;
      height += b.gap + linesIn(q, qSpace, b.width / fq) * QUESTION.line * fq;
    }
    height += b.gap;
    const cols = many && w > h && !l.one ? 2 : 1;
    const colW = (b.width - (cols - 1) * b.agap) / cols / fa;
    let rows = 0;
    for (let i = 0; i < answers.length; i += cols) {
      let tallest = 0;
      for (let k = i; k < i + cols && k < answers.length; k++) {
        const a = answers[k];
        const border = a.right ? QUESTION.rightBorder : QUESTION.border;
        const inner = colW - 2 * QUESTION.padX - 2 * border;
        const text = inner - QUESTION.letter - QUESTION.gap;
        if (a.most > text) return false;
        let one = Math.max(QUESTION.letter, linesIn(a.words, aSpace, text) * QUESTION.line);
        // The mark beside the text when both fit on its line, else under it.
        if (a.verdict && a.one + QUESTION.gap + a.verdict > text)
          one += QUESTION.verdictRow + QUESTION.line + 2 * (0.1 + QUESTION.verdictBorder);
        tallest = Math.max(tallest, one + 2 * QUESTION.padY + 2 * border);
      }
      rows += tallest * fa;
    }
    if (answers.length) height += rows + (Math.ceil(answers.length / cols) - 1) * b.agap;
    let room = b.room - (b.band ? b.band * clipSize(l, f) + b.pad : 0);
    if (noteOn) {
      const fn = f;
      if (noteMost * fn > b.noteW - 2 * NOTE.padX * fn) return false;
      const nh = noteH(fn, b.noteW);
      if (b.under) room -= nh - b.note;
      else if (nh > b.room) return false;
    }
    return height <= room;
  };
  const seen = new Map();
  const fits = (l, f, fq, fa) => {
    const k = [l.name, f, fq, fa].join();
    if (!seen.has(k)) seen.set(k, fitsNow(l, f, fq, fa));
    return seen.get(k);
  };
  let best = null;
  for (const l of layouts) {
    if (best && best.good && l.stage > best.l.stage) break;
    if (best && hi * l.weight <= best.score) continue;
    const f = highest((x) => fits(l, x, Math.round(x * l.ratio), x), Math.floor(lo), Math.floor(hi));
    if (f < 0) continue;
    const score = f >= floor ? f * l.weight : f * 0.01;
    if (!best || score > best.score) best = { score, f, l, good: f >= floor };
  }
  if (!best || !best.good) return false;
  const { l, f } = best;
  // What the size leaves goes to the question, then to its answers (never
  // larger than the question).
  const fq = highest((x) => fits(l, f, x, f), Math.round(f * l.ratio), Math.round(hi * 1.25));
  const fa = highest((x) => fits(l, f, fq, x), f, Math.max(f, Math.min(Math.floor(hi), fq)));
  l.set();
  const sizes = (k) => () => {
    px(v.qText, fq - k);
    px(v.answers, fa - k);
  };
  // A few sizes smaller where the layout does not hold: the words' measures
  // are close, but not the browser's own.
  for (const k of STEPS) {
    l.apply(f - k);
    sizes(k)();
    if (f - k >= floor && l.fits({ room: 1 }) && whole(texts())) {
      v.fit = { key, layout: l, f: f - k, none: false, worked: true, broken: false, then: sizes(k) };
      return true;
    }
  }
  return false;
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
          side,
          ratio,
          c,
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
  const hi = Math.max(floor, Math.min(w * 0.08, h * 0.075));
  fitWhole(fr, key, layouts, hi, texts, tieWorkedOut);
}

// The fit kept for the same content when it still holds, else one worked
// out by workedOut(fr, key, layouts, hi, texts), else the search with every
// word whole (chooseWhole). True unless it was the search.
function fitWhole(fr, key, layouts, hi, texts, workedOut) {
  const { v } = fr;
  keep(v, key, layouts);
  const check = () => texts;
  if (confirmed(v, key, check) || workedOut(fr, key, layouts, hi, check)) return true;
  if (v.fit && v.fit.worked) v.fit = null;
  chooseWhole(fr, key, layouts, hi, texts);
  return false;
}

// The tie-break's measures, in em of the teams' text.
const TIE = {
  line: 1.2, // of a team's row
  padX: 0.6,
  padY: 0.25,
  chipGap: 0.5, // between the teams before the reveal, across
  chipRow: 0.4, // and down
  rowGap: 0.22, // between the results, down
  colGap: 0.8, // and across
  nameBasis: 8, // a result's name, at least, beside its figures
  inGap: 0.6, // between a result's parts
  wrapGap: 0.1, // between a result's name and its figures under it
  play: -0.4, // the margin under «Παίζουν:»
  text: 1.15, // the question's line
};

// The tie-break's layout and size worked out as a question's is: one layout
// of the view per place of the announcement, then one to confirm.
function tieWorkedOut(fr, key, layouts, hi, texts) {
  const { v, root, floor, lo, noteOn } = fr;
  if (!canMeasure(v, root)) return false;
  const sec = v.sections.tie;
  const list = v.tieTeams;
  const fam = familyOf(v, root);
  const font = (wt) => wt + ' 100px ' + fam;
  const total = (ps, space) =>
    Math.max(...ps.map((p) => p.reduce((a, x) => a + x, 0) + space * Math.max(0, p.length - 1)));
  const results = list.classList.contains('sv-tieresults');
  const q = paragraphs(v.tieText.textContent, font(800));
  const qSpace = widthOf(font(800), ' ');
  const qMost = most(q);
  const qAny = q.some((p) => p.length > 0);
  const nSpace = widthOf(font(700), ' ');
  // Each team: its name, and after the reveal its figures' parts.
  const teams = Array.prototype.map.call(list.children, (li) => {
    const name = paragraphs(li.querySelector('.sv-tiename').textContent, font(700));
    const figs = li.querySelector('.sv-tiefigs');
    const parts = figs
      ? Array.prototype.map.call(figs.children, (e) =>
          widthOf(
            font(e.classList.contains('sv-tieguess') ? 800 : e.classList.contains('sv-tiemark') ? 900 : 400),
            e.textContent,
          ),
        )
      : [];
    return { name, most: most(name), one: total(name, nSpace), parts };
  });
  const widest = teams.reduce((m, t) => Math.max(m, t.most), 0);
  const answerOn = !v.tieAnswer.hidden;
  const playOn = !v.tiePlay.hidden;
  const ansLabel = widthOf(font(800), v.tieAnswer.firstChild.textContent);
  const ansNum = widthOf(font(800), v.tieNum.textContent) * 2.5;
  const noteWords = noteOn ? paragraphs(v.note.textContent, font(800)) : [];
  const noteMost = most(noteWords);
  const f0 = Math.ceil(floor);
  root.classList.remove('sv-breakwords');
  const bases = {};
  for (const side of fr.sides) {
    const l = layouts.filter((x) => x.side === side)[0];
    l.set();
    l.apply(f0);
    const label = Math.max(floor, Math.round(f0 * 0.7));
    bases[side] = {
      room: sec.clientHeight,
      width: sec.clientWidth,
      label: v.tieLabel.offsetHeight / label,
      play: playOn ? v.tiePlay.offsetHeight / f0 : 0,
      ansLine: answerOn ? v.tieAnswer.firstChild.offsetHeight / f0 : 0,
      gap: parseFloat(getComputedStyle(sec).rowGap) || 0,
      note: noteOn ? v.note.offsetHeight : 0,
      noteW: noteOn ? v.note.offsetWidth : 0,
      under: noteOn && !side,
    };
  }
  const noteH = (f, outer) => noteHeight(noteWords, qSpace, f, outer);
  // The height of the teams in em, or -1 where a word does not fit whole.
  const teamsAt = (l, width) => {
    if (!results) {
      // Before the reveal: the teams side by side, as many as a line holds.
      const line = width;
      let x = -1;
      let height = 0;
      let row = 0;
      for (const t of teams) {
        const inner = Math.min(t.one, line - 2 * TIE.padX);
        if (t.most > line - 2 * TIE.padX) return -1;
        const tall = linesIn(t.name, nSpace, inner) * TIE.line + 2 * TIE.padY;
        const wide = inner + 2 * TIE.padX;
        if (x >= 0 && x + TIE.chipGap + wide <= line) {
          x += TIE.chipGap + wide;
          row = Math.max(row, tall);
        } else {
          if (x >= 0) height += row + TIE.chipRow;
          x = wide;
          row = tall;
        }
      }
      return height + row;
    }
    const per = Math.ceil(teams.length / l.c);
    const inner = (width - (l.c - 1) * TIE.colGap) / l.c - 2 * TIE.padX;
    let height = 0;
    for (let i = 0; i < per; i++) {
      let tallest = 0;
      for (let c = 0; c < l.c; c++) {
        const t = teams[c * per + i];
        if (!t) continue;
        const figs = t.parts.reduce((a, x) => a + x, 0) + TIE.inGap * Math.max(0, t.parts.length - 1);
        let tall;
        if (TIE.nameBasis + TIE.inGap + figs <= inner) {
          const nameW = inner - TIE.inGap - figs;
          if (t.most > nameW) return -1;
          tall = linesIn(t.name, nSpace, nameW) * TIE.line;
        } else {
          if (t.most > inner || t.parts.some((x) => x > inner)) return -1;
          tall = (linesIn(t.name, nSpace, inner) + linesOf(t.parts, TIE.inGap, inner)) * TIE.line + TIE.wrapGap;
        }
        tallest = Math.max(tallest, tall + 2 * TIE.padY);
      }
      height += tallest;
    }
    return height + (per - 1) * TIE.rowGap;
  };
  const fitsNow = (l, f, fq) => {
    const b = bases[l.side];
    const parts = [b.label * Math.max(floor, Math.round(f * 0.7))];
    if (qAny) {
      if (qMost * fq > b.width) return false;
      parts.push(linesIn(q, qSpace, b.width / fq) * TIE.text * fq);
    }
    if (answerOn) {
      const wide = ansLabel + 0.6 + ansNum;
      if (ansNum * f > b.width) return false;
      parts.push((wide * f <= b.width ? Math.max(b.ansLine, 2.5 * 1.25) : b.ansLine + 2.5 * 1.25) * f);
    }
    if (playOn) parts.push((b.play + TIE.play) * f);
    if (teams.length) {
      if (widest * f > b.width) return false;
      const t = teamsAt(l, b.width / f);
      if (t < 0) return false;
      parts.push(t * f);
    }
    let room = b.room;
    if (noteOn) {
      if (noteMost * f > b.noteW - 2 * NOTE.padX * f) return false;
      const nh = noteH(f, b.noteW);
      if (b.under) room -= nh - b.note;
      else if (nh > b.room) return false;
    }
    return parts.reduce((a, x) => a + x, 0) + (parts.length - 1) * b.gap <= room;
  };
  const seen = new Map();
  const fits = (l, f, fq) => {
    const k = [l.name, f, fq].join();
    if (!seen.has(k)) seen.set(k, fitsNow(l, f, fq));
    return seen.get(k);
  };
  let best = null;
  for (const l of layouts) {
    if (best && best.good && l.stage > best.l.stage) break;
    if (best && hi * l.weight <= best.score) continue;
    const f = highest((x) => fits(l, x, Math.round(x * l.ratio)), Math.floor(lo), Math.floor(hi));
    if (f < 0) continue;
    const score = f >= floor ? f * l.weight : f * 0.01;
    if (!best || score > best.score) best = { score, f, l, good: f >= floor };
  }
  if (!best || !best.good) return false;
  const { l, f } = best;
  l.set();
  // A few sizes smaller where the layout does not hold: the words' measures
  // are close, but not the browser's own.
  for (const k of STEPS) {
    l.apply(f - k);
    if (f - k >= floor && l.fits({ room: 1 }) && whole(texts())) {
      v.fit = { key, layout: l, f: f - k, none: false, worked: true, broken: false };
      return true;
    }
  }
  return false;
}

// Whether every word of these texts fits whole on a line of its box: a word
// too long for its line sticks out of its box, as the text does not break it.
function whole(texts) {
  return texts.every((e) => e.scrollWidth <= e.clientWidth + 1);
}

// choose(), with every word set whole: the largest size at which each word
// fits on a line of its box and the box holds the text. Only where no
// layout does so at the floor are words broken, and then at the floor (the
// question no larger than its answers), not at a larger size. boxes: the
// texts, or a function that finds them in the layout set (the finale's
// table is built anew for each number of columns).
function chooseWhole(fr, key, layouts, hi, boxes) {
  const { v, root, floor } = fr;
  const texts = typeof boxes === 'function' ? boxes : () => boxes;
  const broken = () => root.classList.contains('sv-breakwords');
  for (const l of layouts) {
    const room = l.fits;
    l.fits = (seen) => room(seen) && (broken() || whole(texts()));
    l.broken = broken;
  }
  const was = v.fit && v.fit.key === key ? v.fit.broken : false;
  root.classList.toggle('sv-breakwords', was);
  if (was) texts().forEach(softenIn);
  const even = layouts.filter((l) => l.even !== false);
  keep(v, key, was ? even : layouts);
  choose(v, key, was ? even : layouts, fr.lo, was ? floor : hi, floor);
  if (was || ((v.fit.f >= floor || v.fit.below) && v.fit.layout.fits({ room: 1 }))) return (v.fit.broken = was);
  root.classList.add('sv-breakwords');
  texts().forEach(softenIn);
  v.fit = null;
  choose(v, key, even, fr.lo, floor, floor);
  v.fit.broken = true;
  if (v.fit.f >= floor) return;
  // Broken words that still leave the text below the floor gain nothing:
  // whole words, at the largest size they fit at, if there is one.
  const broke = v.fit;
  root.classList.remove('sv-breakwords');
  texts().forEach(unsoften);
  v.fit = null;
  choose(v, key, layouts, fr.lo, floor, floor);
  if (v.fit.layout.fits({ room: 1 })) return Object.assign(v.fit, { broken: false, below: true });
  root.classList.add('sv-breakwords');
  texts().forEach(softenIn);
  broke.layout.set();
  broke.layout.apply(broke.f);
  v.fit = broke;
}

// The board: in one column or more, names wrapped or on one line, the
// announcement under or beside. A name still cut is marked and given its
// whole text as a tooltip.
//
// A layout of 60 rows costs a slow TV tens of milliseconds, so the board's
// sizes are worked out rather than tried: each name's words are measured
// once on a canvas, the room the board has is measured with its rows out of
// the layout, and the rows' heights follow from the style's own measures
// (BOARD). The browser then lays out the choice once to confirm it; only
// when that fails is the board searched by trying layouts.
function fitScores(fr) {
  const { v, w, h, floor, noteOn } = fr;
  const n = v.board.children.length;
  if (n === 0) return;
  const names = Array.prototype.slice.call(v.board.querySelectorAll('.sv-name'));
  const maxCols = Math.max(1, Math.min(6, Math.floor(w / 150), n));
  // Names need room for a few letters, or a column is too narrow.
  const fits = (seen) =>
    fr.roomFits(seen) && !overflows(v.board, seen) && names[0].clientWidth >= 4 * parseFloat(v.board.style.fontSize);
  const isCut = () => names.some(cutShort);
  const layouts = [];
  for (const side of fr.sides)
    for (const single of [false, true])
      for (let c = 1; c <= maxCols; c++) {
        layouts.push({
          name: [side, single, c].join(),
          side,
          single,
          c,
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
  const hi = Math.max(floor, Math.min(w * 0.075, h * 0.085));
  if (!confirmed(v, key) && !boardWorkedOut(fr, key, layouts, names, hi)) choose(v, key, layouts, fr.lo, hi, floor);
  // Read all, then write: a write between reads has each read work the
  // style out again.
  markCut(names, names.map(cutShort));
}

// Names marked as shortened or not (cuts, read before any is written), a
// shortened one with its whole name as its title.
function markCut(names, cuts) {
  names.forEach((e, k) => {
    if (e.classList.contains('sv-cut') !== cuts[k]) e.classList.toggle('sv-cut', cuts[k]);
    if (cuts[k]) {
      if (e.title !== e.textContent) e.title = e.textContent;
    } else if (e.hasAttribute('title')) e.removeAttribute('title');
  });
}

// A name shortened: past its lines, or on one line past its end.
function cutShort(e) {
  return e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1;
}

// The layout and size chosen last time for the same content, when they
// still fit: one layout, where a search would take two or three.
function confirmed(v, key, texts) {
  const c = v.fit && v.fit.key === key ? v.fit : null;
  if (!c || !c.worked) return false;
  c.layout.set();
  c.layout.apply(c.f);
  if (c.then) c.then();
  return c.layout.fits({ room: 1 }) && (!texts || whole(texts()));
}

// The board's measures, in em of its text, as its style sets them.
const BOARD = {
  weight: 700, // of the names
  line: 1.2, // line-height of a row
  gap: 0.5, // between the parts of a row
  placeMin: 1.7,
  jokerPad: 0.4, // the joker's padding, both sides
  wrapped: { padX: 0.6, padY: 0.22, rowGap: 0.22, colGap: 0.8, lines: 2 },
  single: { padX: 0.4, padY: 0.08, rowGap: 0.12, colGap: 0.6, lines: 1 },
};
// A team's name as the board's and the finale's fitting read it: its words'
// widths, on one line, the widest word and the least width of two lines.
// Kept by name for the page's life: the board is fitted again at each new
// shape or set.
const nameWidths = new Map();
function nameOf(font, text) {
  const k = font + '\n' + text;
  let m = nameWidths.get(k);
  if (!m) {
    const space = widthOf(font, ' ');
    const words = measureWords(text, font);
    m = {
      words,
      total: words.reduce((a, x) => a + x, 0) + space * Math.max(0, words.length - 1),
      widest: words.reduce((a, x) => Math.max(a, x), 0),
      two: twoLinesWidth(words, space),
      space,
    };
    if (nameWidths.size > 500) nameWidths.clear();
    nameWidths.set(k, m);
  }
  return m;
}

// Names measured ahead, in a moment the screen has nothing else to do
// (screen-view.js): the board or the finale that shows them later finds
// their words measured, some 30 ms of a phone's first board of 30 names.
export function measureNames(v, root, names) {
  if (!canMeasure(v, root)) return;
  const font = BOARD.weight + ' 100px ' + familyOf(v, root);
  for (const n of names) nameOf(font, n);
}

// The board's layout and size worked out and confirmed by one layout (or
// two, a size smaller). False when the canvas cannot measure or the board
// it works out does not fit in the browser's own layout.
function boardWorkedOut(fr, key, layouts, names, hi) {
  const { v, floor, lo, noteOn } = fr;
  if (!canMeasure(v, fr.root)) return false;
  const fam = familyOf(v, fr.root);
  const nameFont = BOARD.weight + ' 100px ' + fam;
  const boldFont = '800 100px ' + fam;
  const rows = Array.prototype.map.call(v.board.children, (li) => ({
    ...nameOf(nameFont, li.querySelector('.sv-name').textContent),
    place: Math.max(BOARD.placeMin, widthOf(boldFont, li.querySelector('.sv-place').textContent)),
    score: widthOf(boldFont, li.querySelector('.sv-score').textContent),
    joker: li.querySelector('.sv-joker') ? widthOf(nameFont, '🃏') + BOARD.jokerPad : 0,
  }));
  // The board's room at a size: measured once at the floor with its rows
  // out of the layout, and at other sizes what the heading, the frozen band
  // and an announcement under the board take more or less than there.
  const f0 = Math.ceil(floor);
  const size = (f) => Math.max(floor, Math.round(f * 0.9)); // of the heading and the band
  const noteFont = '800 100px ' + fam;
  const note = noteOn ? [measureWords(v.note.textContent, noteFont)] : [];
  const noteSpace = widthOf(noteFont, ' ');
  // The board's announcement is never below the floor.
  const noteH = (f, outer) => noteHeight(note, noteSpace, Math.max(floor, f), outer);
  // The room of the same board on the same view is kept for the next draw.
  const bases = v.boardRooms && v.boardRooms.key === roomKey(fr) ? v.boardRooms : new Map();
  bases.key = roomKey(fr);
  v.boardRooms = bases;
  const roomAt = (side, f) => {
    let b = bases.get(side);
    if (!b) {
      layouts[0].apply(f0);
      const under = noteOn && !side;
      b = {
        w: v.board.clientWidth,
        h: v.board.clientHeight,
        head: v.head.offsetHeight,
        band: v.frozen.hidden ? 0 : v.frozen.offsetHeight + FROZEN_MARGIN * size(f0),
        note: under ? v.note.offsetHeight : 0,
        noteW: under ? v.note.offsetWidth : 0,
      };
      b.noteOff = under ? b.note - noteH(f0, b.noteW) : 0;
      bases.set(side, b);
    }
    const k = size(f) / size(f0);
    const more = b.head * (k - 1) + b.band * (k - 1) + (b.note ? noteH(f, b.noteW) + b.noteOff - b.note : 0);
    return { w: b.w, h: b.h - more };
  };
  // Its rows out of the layout: skipped where the browser can (their style
  // too), else not displayed.
  let best = null;
  skipping(
    [v.board],
    () => {
      for (const l of layouts) {
        if (best && best.good && l.stage > best.l.stage) break;
        if (best && hi * l.weight <= best.score) continue;
        fr.setSide(l.side);
        const m = l.single ? BOARD.single : BOARD.wrapped;
        const seen = new Map();
        const at = (f) => {
          let r = seen.get(f);
          if (!r) seen.set(f, (r = boardAt(rows, l.c, m, f, roomAt(l.side, f))));
          return r;
        };
        // The largest size at which the rows fit, and the largest at which
        // they fit with no name cut: a cut name costs the layout as much as
        // a size two fifths smaller.
        const top = Math.floor(hi);
        const uncut = (f) => {
          const r = at(f);
          return r.fits && !r.cut;
        };
        const f = highest((x) => at(x).fits, Math.floor(lo), top);
        if (f < 0) continue;
        const cut = at(f).cut;
        const g = cut ? highest(uncut, Math.floor(lo), f - 1) : f;
        const score = (x, isCut) => (x >= floor ? x * l.weight * (isCut ? 0.6 : 1) : x * 0.01);
        const useWhole = g > 0 && score(g, false) >= score(f, cut);
        const got = useWhole ? { f: g, cut: false } : { f, cut };
        const sc = score(got.f, got.cut);
        if (!best || sc > best.score) best = { score: sc, f: got.f, l, good: got.f >= floor };
      }
    },
    'sv-measuring',
  );
  if (!best) return false;
  best.l.set();
  const f = STEPS.map((k) => best.f - k).find((x) => x >= lo && (best.l.apply(x), best.l.fits({ room: 1 })));
  if (f === undefined) return false;
  v.fit = { key, layout: best.l, f, none: false, worked: true };
  return true;
}

// The height of rows set down `per` to a column, column after column: each
// line across the columns as high as its highest row (gaps left out).
export function linesHeight(heights, per) {
  let sum = 0;
  for (let i = 0; i < per; i++) {
    let tallest = 0;
    for (let k = i; k < heights.length; k += per) tallest = Math.max(tallest, heights[k]);
    sum += tallest;
  }
  return sum;
}

// Whether the board's rows fit its room at size f in c columns; room: how
// much of the height they would take (below 1 when they do not fit), and
// whether a name is cut.
function boardAt(rows, c, m, f, room) {
  const per = Math.ceil(rows.length / c);
  const colW = (room.w - (c - 1) * m.colGap * f) / c / f; // em
  let cut = false;
  let height = 0;
  for (let i = 0; i < per; i++) {
    let tallest = 0;
    for (let k = 0; k < c; k++) {
      const r = rows[k * per + i];
      if (!r) continue;
      const parts = r.joker ? 3 : 2;
      const nameW = colW - 2 * m.padX - r.place - r.score - r.joker - parts * BOARD.gap;
      if (nameW < 4) return { fits: false, room: 0.8, cut };
      // One line, two, or more (as many as a cut name, all the same here);
      // words broken only below the widest.
      let need = 3;
      if (r.total <= nameW) need = 1;
      else if (nameW < r.widest) need = linesOf(r.words, r.space, nameW);
      else if (nameW >= r.two) need = 2;
      if (need > m.lines) cut = true;
      tallest = Math.max(tallest, Math.min(need, m.lines) * BOARD.line + 2 * m.padY);
    }
    height += tallest;
  }
  height = (height + (per - 1) * m.rowGap) * f;
  return { fits: height <= room.h, room: room.h / height, cut };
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
// more, the podium full or smaller, every name whole (or, where no layout
// holds them whole, the table's names cut on one line). Nothing of it may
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
  // The table's names are whole, unless they are cut on one line.
  const cutOn = () => root.classList.contains('sv-cutnames');
  const names = () => all(v.rounds, 'tbody .sv-tname');
  const texts = () => all(v.podium, '.sv-stepname').concat(cutOn() ? [] : names(), noteOn ? [v.note] : []);
  const layout = (compact, c, cut) => ({
    name: [compact, c, cut].join(),
    compact,
    c,
    cut,
    stage: compact ? 1 : 0,
    group: String(compact),
    weight: (compact ? 0.95 : 1) * (1 - (c - 1) * 0.03),
    set: () => {
      root.classList.toggle('sv-compact', compact);
      root.classList.toggle('sv-cutnames', cut);
      tableIn(v, c);
      // Cut names share the width the other columns leave, evenly.
      const share = cut && c > 1 ? 100 / c + '%' : '';
      for (const e of all(v.rounds, 'thead .sv-tname')) if (e.style.width !== share) e.style.width = share;
    },
    apply: (f) => {
      px(v.sections.finale, f);
      for (const e of medals) px(e, Math.max(floor, Math.round(f * 0.9)));
      if (noteOn) px(v.note, f);
    },
    fits: fr.roomFits,
  });
  // Every name whole; where none fits even at the smallest size, the names
  // on one line each, cut at their end, as on a crowded board.
  const layouts = [];
  const cuts = [];
  for (const compact of [false, true])
    for (let c = 1; c <= maxCols; c++) {
      layouts.push(layout(compact, c, false));
      cuts.push(layout(compact, c, true));
    }
  const key = fr.key + '|' + fin.key;
  keep(v, key, layouts.concat(cuts));
  const hi = Math.max(floor, Math.min(w * 0.04, h * 0.06));
  // What fitted nowhere last time fits nowhere now: no measuring again.
  if (v.fit && v.fit.key === key && v.fit.nowhere === v.headKey) brokenFinale(fr, key, v.fit.layout, texts);
  else if (!confirmed(v, key, texts) && !finaleWorkedOut(fr, key, layouts, cuts, hi, texts))
    searchFinale(fr, key, layouts, cuts, hi, texts);
  const ns = names();
  const cut = cutOn();
  markCut(
    ns,
    ns.map((e) => cut && cutShort(e)),
  );
}

// The finale's measures, in em of the section, as its style sets them.
const FINALE = {
  line: 1.25, // of the table's rows
  compactLine: 1.15,
  gap: 0.5, // between its parts
  compactGap: 0.25,
  group: 1.2, // before each column of teams after the first
  step: 14, // a step's width on the podium, at most
  stepGap: 0.6,
  stepName: 1.15, // the size of a name on the podium
  stepLine: 1.2,
  cutName: 6, // the least room for a name cut on one line
  cutFull: 16, // and enough of it to know the team at a glance
};

// The finale's layout and size worked out from one layout of its table in
// one column (and one of the compact podium), then confirmed by one layout.
// The table's other columns keep their widths in em at any size; the names
// take what is left, and wrap as their measured words say.
function finaleWorkedOut(fr, key, layouts, cuts, hi, texts) {
  const { v, root, floor, lo, noteOn } = fr;
  const fin = v.finale;
  const sec = v.sections.finale;
  // One column of teams measured at f0, the podium full and compact: the
  // first team and the last stand for all.
  tableIn(v, 1, true);
  const head = v.rounds.querySelector('thead tr');
  const body = Array.prototype.slice.call(v.rounds.querySelectorAll('tbody tr'));
  if (!head || body.length === 0 || !canMeasure(v, root)) return false;
  const fam = familyOf(v, root);
  const nameFont = '700 100px ' + fam;
  const stepFont = '800 100px ' + fam;
  const longest = (ws) => ws.reduce((m, x) => Math.max(m, x), 0);
  const nameSpace = widthOf(nameFont, ' ');
  // Each name's words, their widest and the whole name on one line.
  const names = fin.teams.map((t) => nameOf(nameFont, t.name));
  const widest = names.reduce((m, x) => Math.max(m, x.widest), 0);
  const stepSpace = widthOf(stepFont, ' ') * FINALE.stepName;
  const steps = fin.steps.map(([e]) => measureWords(e.querySelector('.sv-stepname').textContent, stepFont));
  const f0 = Math.ceil(floor);
  root.classList.remove('sv-breakwords', 'sv-cutnames');
  // The podium full or compact, measured when a layout first needs it, with
  // the table's rows out of the layout but its first and last.
  const base = {};
  const baseOf = (compact) => {
    if (base[compact]) return base[compact];
    root.classList.toggle('sv-compact', compact);
    v.rounds.classList.add('sv-measuring');
    try {
      layouts[0].apply(f0);
      const stepW = Math.min(FINALE.step, (v.podium.clientWidth / f0 - 2 * FINALE.stepGap) / 3);
      let tallest = 0;
      for (let k = 0; k < fin.steps.length; k++) {
        const e = fin.steps[k][0];
        const lines = linesOf(
          steps[k].map((x) => x * FINALE.stepName),
          stepSpace,
          stepW,
        );
        // The step without its name, in em: its name is worked out per size.
        tallest = Math.max(tallest, e.offsetHeight / f0 - lines * FINALE.stepName * FINALE.stepLine);
      }
      const nameCell = body[0].querySelector('.sv-tname');
      base[compact] = {
        room: sec.clientHeight,
        width: sec.clientWidth,
        top: sec.firstChild.offsetHeight / f0,
        step: tallest,
        head: head.offsetHeight / f0,
        rest: (v.rounds.offsetWidth - nameCell.offsetWidth) / f0, // the other columns
        note: noteOn ? v.note.offsetHeight : 0,
        noteW: noteOn ? v.note.offsetWidth : 0,
      };
    } finally {
      v.rounds.classList.remove('sv-measuring');
    }
    return base[compact];
  };
  const noteFont = '800 100px ' + fam;
  const noteWords = noteOn ? [measureWords(v.note.textContent, noteFont)] : [];
  const noteH = (f, outer) => noteHeight(noteWords, widthOf(noteFont, ' '), f, outer);
  // The room of a name at size f, in em.
  const nameAt = (l, f) => {
    const b = baseOf(l.compact);
    return (b.width / f - (l.c - 1) * FINALE.group) / l.c - b.rest;
  };
  const finaleAt = (l, f) => {
    const b = baseOf(l.compact);
    const room = b.room - (noteOn ? noteH(f, b.noteW) - b.note : 0);
    const width = b.width / f;
    const nameW = nameAt(l, f);
    const line = l.compact ? FINALE.compactLine : FINALE.line;
    const pad = 0.16; // a cell's padding, above and below
    if (l.cut ? nameW < FINALE.cutName : widest > nameW) return false;
    let table = b.head;
    const per = Math.ceil(names.length / l.c);
    for (let i = 0; i < per; i++) {
      let lines = 1;
      for (let k = 0; k < l.c && !l.cut; k++) {
        const t = names[k * per + i];
        if (t && t.total > nameW) lines = Math.max(lines, linesOf(t.words, nameSpace, nameW));
      }
      table += lines * line + pad;
    }
    const stepW = Math.min(FINALE.step, (width - 2 * FINALE.stepGap) / 3);
    let podium = 0;
    for (const ws of steps) {
      const big = ws.map((x) => x * FINALE.stepName);
      if (longest(big) > stepW) return false;
      podium = Math.max(podium, linesOf(big, stepSpace, stepW) * FINALE.stepName * FINALE.stepLine);
    }
    podium += b.step;
    const gap = l.compact ? FINALE.compactGap : FINALE.gap;
    return (b.top + gap + podium + gap + table) * f <= room;
  };
  const seen = new Map();
  const at = (l, f) => {
    const k = l.name + '|' + f;
    if (!seen.has(k)) seen.set(k, finaleAt(l, f));
    return seen.get(k);
  };
  const search = (ls) => {
    let best = null;
    for (const l of ls) {
      if (best && best.good && l.stage > best.l.stage) break;
      if (best && hi * l.weight <= best.score) continue;
      const f = highest((x) => at(l, x), Math.floor(lo), Math.floor(hi));
      if (f < 0) continue;
      // A cut name counts for less the less of it shows.
      const shown = l.cut ? Math.min(1, nameAt(l, f) / FINALE.cutFull) : 1;
      const score = (f >= floor ? f * l.weight : f * 0.01) * shown;
      if (!best || score > best.score) best = { score, f, l, good: f >= floor };
    }
    return best;
  };
  const best = search(layouts) || search(cuts);
  if (!best) {
    brokenFinale(fr, key, layouts[0], texts);
    return true;
  }
  best.l.set();
  for (const f of STEPS.map((k) => best.f - k)) {
    best.l.apply(f);
    if (f >= lo && fr.roomFits({ room: 1 }) && whole(texts())) {
      v.fit = { key, layout: best.l, f, none: false, worked: true };
      return true;
    }
  }
  return false;
}

// The finale searched by trying layouts, where its sizes cannot be worked
// out (no text measured on a canvas), in the same order: every name whole
// at any size; else the table's names cut on one line, each with room for
// at least FINALE.cutName em and scored by how much of it shows; else words
// broken.
function searchFinale(fr, key, layouts, cuts, hi, texts) {
  const { v, root, floor } = fr;
  v.fit = null;
  root.classList.remove('sv-cutnames');
  // Whole words are kept only where they fit (chooseWhole confirmed it).
  chooseWhole(fr, key, layouts, hi, texts);
  if (!v.fit.broken) return;
  const broke = v.fit;
  root.classList.remove('sv-breakwords');
  texts().forEach(unsoften);
  // The room of the table's names at each size tried, in em.
  const room = new Map();
  const searched = cuts.map((l) =>
    Object.assign({}, l, {
      cut: (f) => Math.min(1, (room.get(l.name + '|' + f) || 0) / FINALE.cutFull),
      fits: (seen) => {
        const f = parseFloat(v.sections.finale.style.fontSize);
        const cell = v.rounds.querySelector('tbody .sv-tname');
        const em = cell ? cell.clientWidth / f : 0;
        room.set(l.name + '|' + f, em);
        return em >= FINALE.cutName && l.fits(seen) && whole(texts());
      },
    }),
  );
  v.fit = null;
  choose(v, key, searched, fr.lo, hi, floor);
  if (!v.fit.none && v.fit.layout.fits({ room: 1 })) return;
  // Not even so: the words broken, as the search above left them.
  root.classList.remove('sv-cutnames');
  broke.layout.set();
  root.classList.add('sv-breakwords');
  texts().forEach(softenIn);
  broke.layout.apply(broke.f);
  v.fit = broke;
  forgetTables(v);
}

// Nothing fits even at the smallest size: the full podium and one column of
// teams there, words broken, as a search would end.
function brokenFinale(fr, key, l, texts) {
  l.set();
  l.apply(Math.floor(fr.lo));
  fr.root.classList.add('sv-breakwords');
  texts().forEach(softenIn);
  forgetTables(fr.v);
  // Kept with the heading it was worked out under (the room depends on it).
  fr.v.fit = { key, layout: l, f: Math.floor(fr.lo), none: true, broken: true, nowhere: fr.v.headKey };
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
// floor; past that it is shortened with an ellipsis. It finds e set at
// size on one line: fitHeading sets both lines before either is read.
function fitLine(e, size, floor) {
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
