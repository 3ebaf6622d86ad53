// The live game view: teams and scores (with the award step and undo), the
// question and announcement written as a draft and shown on a button, the
// timer, the picture and what the screens show. Scores and the timer reach
// the screens at once; the draft only when the host shows it.
import {
  LETTERS,
  MAX_ANSWER,
  MAX_NAME,
  MAX_POINTS,
  MAX_SCORE,
  MAX_STEP,
  MAX_TEAMS,
  MAX_TEXT,
  MAX_TIMER_S,
  MAX_TITLE,
  formatClock,
  formatSize,
  newId,
  plural,
  publicTie,
  ranking,
  showDraft,
  staged,
  timerLeft,
  undoPoints,
} from './model.js';
import { QUALITIES, nextQuality, pictureSize } from './picture.js';
import {
  addTeam,
  awardQuestion,
  awarding,
  canReveal,
  clearNote,
  endGame,
  hideAnswer,
  hideTimer,
  moveRound,
  nextDraft,
  nextInfo,
  nextOf,
  prevDraft,
  prevOf,
  revealAnswer,
  removePicture,
  removeTeam,
  renameTeam,
  resetTimer,
  screenUrl,
  setPoints,
  setQuestionPicture,
  setScore,
  setTimer,
  setView,
  showsAgain,
  showsPicture,
  startOrPause,
  stepPoints,
  takeDraft,
  timerAction,
  timerKeyAction,
} from './flow.js';
import { $, fill, h, isolate, setImage, setText } from './dom.js';
import { request } from './op-net.js';
import { change, onRedraw, op } from './op-game.js';
import { trySave } from './op-backups.js';
import { multOf } from './scoring.js';
import { stoppedPlay } from './clip.js';
import { buildClip, kindName, partText } from './op-clip.js';

const STEPS = [1, 2, 5, 10];
const PRESETS = [10, 20, 30, 45, 60, 90, 120];

// Teams ticked for the award; they belong to this tab, not to the game.
const ticked = new Set();

// Sets a property only when it changes: a redraw of the same leaves the
// page's style and layout as they are.
function keep(e, k, v) {
  if (e[k] !== v) e[k] = v;
}

// Sets an input's value unless the host is typing in it.
function setValue(input, value) {
  if (document.activeElement !== input && input.value !== String(value)) input.value = value;
}

// A name field is one height whatever the name (the style fixes it) and
// holds two lines; a name that needs more is drawn smaller, never cut.
const NAME_BOX = 44; // inside the border, in px
const NAME_PX = [15, 14, 13, 12, 11, 10, 9, 8];
function setSize(field, px) {
  const line = Math.round(px * 1.2);
  const pad = Math.floor((NAME_BOX - 2 * line) / 2) + 'px';
  Object.assign(field.style, { fontSize: px + 'px', lineHeight: line + 'px', paddingTop: pad, paddingBottom: pad });
}

const overflows = (field) => field.scrollHeight > field.clientHeight + 1;

// The largest size at which each field holds its name (else the smallest):
// the largest first, as most names are short, then halving the sizes left.
// The fields are tried together, so that a whole list costs four layouts
// at most.
function fitNames(fields) {
  const lo = fields.map(() => 0); // index into NAME_PX
  const hi = fields.map(() => NAME_PX.length - 1);
  for (let round = 0; ; round++) {
    const open = fields.map((f, k) => k).filter((k) => lo[k] < hi[k]);
    if (!open.length) break;
    const mid = (k) => (round ? (lo[k] + hi[k]) >> 1 : 0);
    for (const k of open) setSize(fields[k], NAME_PX[mid(k)]);
    const over = open.map((k) => overflows(fields[k]));
    open.forEach((k, j) => (over[j] ? (lo[k] = mid(k) + 1) : (hi[k] = mid(k))));
  }
  fields.forEach((f, k) => f.style.fontSize !== NAME_PX[lo[k]] + 'px' && setSize(f, NAME_PX[lo[k]]));
}

// A field the host types in, fitted for `was` before the key: its size is
// the one it has or next to it, and a name that only grew never needs a
// larger one, so that a key costs a layout or two.
function refit(field, was) {
  let i = NAME_PX.indexOf(parseFloat(field.style.fontSize));
  if (i < 0) return fitNames([field]);
  if (overflows(field)) {
    while (i < NAME_PX.length - 1 && overflows(field)) setSize(field, NAME_PX[++i]);
    return;
  }
  if (field.value.startsWith(was)) return;
  while (i > 0) {
    setSize(field, NAME_PX[i - 1]);
    if (overflows(field)) {
      setSize(field, NAME_PX[i]);
      return;
    }
    i--;
  }
}

// The name each field was fitted for, at the list's width `namesWidth`
// (from its ResizeObserver: 0 while the view is hidden, when nothing is
// fitted); a field is fitted again only when its name or that width changed.
const fittedFor = new WeakMap();
let namesWidth = 0;

function fitChanged(fields) {
  if (!namesWidth) return;
  const due = fields.filter((f) => fittedFor.get(f) !== f.value);
  const was = due.length === 1 ? fittedFor.get(due[0]) : undefined;
  for (const f of due) fittedFor.set(f, f.value);
  if (was !== undefined) refit(due[0], was);
  else if (due.length) fitNames(due);
}

function watchNames() {
  new ResizeObserver((entries) => {
    const w = Math.round(entries[entries.length - 1].contentRect.width);
    if (w === namesWidth) return;
    namesWidth = w;
    const fields = Array.from($('teams').querySelectorAll('.tname'));
    for (const f of fields) fittedFor.delete(f);
    fitChanged(fields);
  }).observe($('teams'));
}

// fn(value) when the host commits a field: Enter, or leaving it.
function onCommit(field, fn) {
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    fn(field.value);
  });
  field.addEventListener('change', () => fn(field.value));
}

function clampInt(v, min, max) {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : null;
}

// What the last key or button of the question did, or why it did nothing.
function say(text) {
  $('flowMsg').textContent = text;
}

// --- what the host does, also reached from the keyboard ---

// The question alone; the announcement has its own button.
export function showStaged() {
  const g0 = op.game;
  if (!staged(g0).q) {
    say(
      staged(g0).note
        ? 'Καμία νέα ερώτηση για εμφάνιση· η ανακοίνωση φαίνεται με τη δική της «Εμφάνιση» (A).'
        : 'Καμία νέα ερώτηση για εμφάνιση.',
    );
    return;
  }
  if (showsAgain(g0) && !confirm('Αυτή η ερώτηση έχει ήδη εμφανιστεί στις οθόνες. Να εμφανιστεί ξανά;')) return;
  ticked.clear();
  const n = g0.draft.q.n;
  const clip = g0.draft.q.clip;
  // Another question on the screens stops the clip of the one before.
  const shown = (g, id) => {
    showDraft(g, id, 'q');
    if (!g.q.clip) g.play = stoppedPlay();
  };
  if (clip) {
    const id = newId();
    change((g) => shown(g, id), { media: { id, img: null, clip: clip.url, kind: clip.kind } });
  } else if (!showsPicture(g0)) change((g) => shown(g, null));
  else {
    const id = newId();
    change((g) => shown(g, id), { media: { id, img: g0.draft.q.img } });
  }
  say('Στις οθόνες: η ερώτηση ' + n + '.');
}

export function showNote() {
  if (!staged(op.game).note) {
    say('Η ανακοίνωση στις οθόνες είναι ήδη αυτή.');
    return;
  }
  change((g) => showDraft(g, null, 'note'));
  say(op.game.note ? 'Στις οθόνες: η ανακοίνωση.' : 'Η ανακοίνωση αποσύρθηκε από τις οθόνες.');
}

export function nextQuestion() {
  if (setListed() && !nextOf(op.game, op.set)) {
    say('Δεν υπάρχουν άλλες προετοιμασμένες ερωτήσεις· μια παραλειμμένη παίρνεται από την Προετοιμασία ή με το P.');
    return;
  }
  change((g) => nextDraft(g, op.set));
  say('');
}

export function prevQuestion() {
  if (!prevOf(op.game, op.set)) {
    say('Δεν υπάρχει προηγούμενη προετοιμασμένη ερώτηση.');
    return;
  }
  change((g) => prevDraft(g, op.set));
  say('');
}

function setListed() {
  return nextInfo(op.game, op.set).total > 0;
}

// Takes one prepared question into the draft (from the preparation view).
export function stageEntry(id) {
  change((g) => takeDraft(g, op.set, id));
  say('');
}

export function reveal() {
  if (canReveal(op.game) && !op.game.q.revealed) change((g) => revealAnswer(g, Date.now()));
}

// The key: as the button, but never a new countdown on a revealed question.
export function timerKey() {
  if (timerKeyAction(op.game, Date.now()) !== 'none') change((g) => startOrPause(g, Date.now()));
}

function toggleTimer() {
  if (timerAction(op.game.timer, Date.now()) !== 'none') change((g) => startOrPause(g, Date.now()));
}

export function undo() {
  if (op.game.history.length) change(undoPoints);
}

function award() {
  const ids = op.game.teams.filter((t) => ticked.has(t.id)).map((t) => t.id);
  if (!ids.length) return;
  ticked.clear();
  change((g) => awardQuestion(g, ids));
}

// The address that the join view shows: the first screen address. The
// screens show it while the game is set up, so it is kept up to date
// without counting as the host's change (a page that waits for the host's
// first change keeps waiting).
async function joinUrl() {
  let info = null;
  try {
    info = await (await request('GET', '/info', null, 4000)).json();
  } catch (e) {
    /* the last address known */
  }
  return screenUrl(info, op.game.join);
}

export async function refreshJoin() {
  const url = await joinUrl();
  if (!op.held && url !== op.game.join) change((g) => (g.join = url), { byPage: true });
}

async function showJoin() {
  const url = await joinUrl();
  change((g) => {
    setView(g, 'join');
    g.join = url;
  });
}

// --- picture ---

function loadImage(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => resolve({ img, url });
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('not an image'));
    };
    img.src = url;
  });
}

// A picture file as a JPEG data: URL of the size the screens draw it at
// (picture.js), at the best quality within the budget of bytes; null when
// the file is not an image.
export async function pictureData(file) {
  let loaded;
  try {
    loaded = await loadImage(file);
  } catch (e) {
    return null;
  }
  const { img, url } = loaded;
  const w0 = img.naturalWidth;
  const h0 = img.naturalHeight;
  const { w, h: ht } = pictureSize(w0, h0);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = ht;
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#00472f'; // under transparent parts, as on the screens
  ctx.fillRect(0, 0, w, ht);
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, 0, 0, w, ht);
  URL.revokeObjectURL(url);
  let q = QUALITIES[0];
  let data = c.toDataURL('image/jpeg', q);
  while ((q = nextQuality(q, (data.length * 3) / 4))) data = c.toDataURL('image/jpeg', q);
  return { data, w, h: ht };
}

async function pickPicture(file) {
  const info = $('picInfo');
  info.textContent = 'Επεξεργασία…';
  const p = await pictureData(file);
  if (!p) {
    info.textContent = 'Το αρχείο δεν είναι εικόνα που μπορεί να διαβαστεί.';
    return;
  }
  const id = newId();
  // The screens' one media document: a picture takes the place of the clip
  // of the question shown.
  change(
    (g) => {
      g.media = id;
      if (g.q.clip) {
        g.q.clip = null;
        g.play = stoppedPlay();
      }
    },
    { media: { id, img: p.data } },
  );
  info.textContent = p.w + '×' + p.h + ' px, ' + formatSize(Math.round((p.data.length * 3) / 4));
}

// --- building the controls ---

export function showLive(on) {
  $('live').hidden = !on;
}

export function liveShown() {
  return !$('live').hidden;
}

export function buildLive() {
  $('title').maxLength = MAX_TITLE;
  $('roundName').maxLength = MAX_NAME;
  $('qText').maxLength = MAX_TEXT;
  $('note').maxLength = MAX_TEXT;
  $('qPoints').max = MAX_POINTS;
  $('qTime').max = MAX_TIMER_S;
  $('tSecs').max = MAX_TIMER_S;

  fill(
    $('steps'),
    STEPS.map((s) =>
      h(
        'label',
        null,
        h('input', {
          type: 'radio',
          name: 'step',
          value: String(s),
          onchange: () => change((g) => (g.step = Math.min(MAX_STEP, s))),
        }),
        h('span', { textContent: String(s) }),
      ),
    ),
  );
  fill(
    $('presets'),
    PRESETS.map((s) =>
      h('button', {
        type: 'button',
        class: 'small',
        textContent: formatClock(s * 1000) + (s < 60 ? '″' : ''),
        onclick: () => change((g) => setTimer(g, s)),
      }),
    ),
  );
  fill(
    $('answers'),
    LETTERS.map((letter, i) =>
      h(
        'div',
        { class: 'answer' },
        h(
          'label',
          { class: 'correct', title: 'Σωστή απάντηση' },
          h('input', {
            type: 'radio',
            name: 'correct',
            value: String(i),
            onchange: () => change((g) => (g.draft.q.correct = i)),
          }),
          h('span', { class: 'letter', textContent: letter }),
        ),
        h('input', {
          class: 'ans',
          maxLength: MAX_ANSWER,
          placeholder: 'Απάντηση ' + letter,
          autocomplete: 'off',
          oninput: (e) => change((g) => (g.draft.q.answers[i] = e.target.value), { typing: true }),
        }),
      ),
    ),
  );

  // What reaches the screens is the text the host commits (Enter, or
  // leaving the field), never each key.
  onCommit($('title'), (v) => v !== op.game.title && change((g) => (g.title = v)));
  onCommit($('roundName'), (v) => v !== op.game.round.name && change((g) => (g.round.name = v)));
  document
    .querySelectorAll('input[name=show]')
    .forEach((r) =>
      r.addEventListener('change', () => (r.value === 'join' ? showJoin() : change((g) => setView(g, r.value)))),
    );

  $('addTeam').addEventListener('submit', (e) => {
    e.preventDefault();
    const input = $('teamName');
    const id = newId();
    // Asked of a copy of the teams alone: the game may hold a clip's megabytes.
    const why = addTeam({ teams: op.game.teams.slice() }, input.value, id);
    $('teamMsg').textContent =
      why === 'long'
        ? 'Το όνομα έχει ' +
          Array.from(input.value.trim()).length +
          ' χαρακτήρες· ως ' +
          MAX_NAME +
          ' χωρούν. Συντομέψτε το.'
        : why === 'full'
          ? 'Ως ' + MAX_TEAMS + ' ομάδες χωρούν.'
          : '';
    if (why === 'empty') input.focus();
    if (why) return;
    change((g) => addTeam(g, input.value, id));
    input.value = '';
    // The keys work again at once: a letter meant for them types nothing.
    input.blur();
  });
  $('award').addEventListener('click', award);
  $('undo').addEventListener('click', undo);

  $('roundPrev').addEventListener('click', () => change((g) => moveRound(g, -1)));
  $('roundNext').addEventListener('click', () => change((g) => moveRound(g, 1)));
  $('qText').addEventListener('input', (e) => change((g) => (g.draft.q.text = e.target.value), { typing: true }));
  // The picture beside the question on the screens, at once, like the
  // picture itself.
  $('qPic').addEventListener('change', (e) => change((g) => setQuestionPicture(g, e.target.checked)));
  $('qPoints').addEventListener('change', (e) => {
    const v = clampInt(e.target.value, 0, MAX_POINTS);
    if (v == null) return;
    change((g) => setPoints(g, v));
  });
  $('qTime').addEventListener('change', (e) => {
    const v = clampInt(e.target.value, 0, MAX_TIMER_S);
    if (v != null) change((g) => (g.draft.q.time = v));
  });
  $('showStaged').addEventListener('click', showStaged);
  $('reveal').addEventListener('click', reveal);
  $('hideAnswer').addEventListener('click', () => change(hideAnswer));
  $('nextQ').addEventListener('click', nextQuestion);
  $('prevQ').addEventListener('click', prevQuestion);

  $('tStart').addEventListener('click', toggleTimer);
  $('tReset').addEventListener('click', () => change(resetTimer));
  $('tOff').addEventListener('click', () => change(hideTimer));
  $('tForm').addEventListener('submit', (e) => {
    e.preventDefault();
    const s = clampInt($('tSecs').value, 1, MAX_TIMER_S);
    if (s) change((g) => setTimer(g, s));
  });

  $('note').addEventListener('input', (e) => change((g) => (g.draft.note = e.target.value), { typing: true }));
  $('noteShow').addEventListener('click', showNote);
  $('noteClear').addEventListener('click', () => change(clearNote));

  $('picFile').addEventListener('change', (e) => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) pickPicture(f);
  });
  $('picRemove').addEventListener('click', () => {
    $('picInfo').textContent = '';
    change(removePicture, { media: null });
  });

  $('start').addEventListener('click', () => change((g) => (g.phase = 'live')));
  $('end').addEventListener('click', () => {
    change(endGame);
    trySave('end-of-game');
  });

  watchNames();
  onRedraw(render);
  setInterval(tickTimer, 200);
  buildClip();
}

function teamRow(id) {
  const add = (sign) => change((g) => stepPoints(g, id, sign));
  const rename = (v) => {
    const t = op.game.teams.find((x) => x.id === id);
    if (t && t.name !== v) change((g) => renameTeam(g, id, v));
  };
  const li = h(
    'li',
    { class: 'team', 'data-id': id },
    h('input', {
      type: 'checkbox',
      class: 'tick',
      'aria-label': 'Σωστή απάντηση',
      onchange: (e) => {
        if (e.target.checked) ticked.add(id);
        else ticked.delete(id);
        renderAward();
      },
    }),
    h('span', { class: 'place' }),
    h(
      'span',
      { class: 'tbox' },
      // A name wraps within its field rather than scrolling out of sight,
      // so that the host sees every name whole; Enter commits it.
      h('textarea', {
        class: 'tname',
        rows: 2,
        maxLength: MAX_NAME,
        autocomplete: 'off',
        spellcheck: false,
        'aria-label': 'Όνομα',
        oninput: (e) => {
          const one = e.target.value.replace(/[\r\n]+/g, ' ');
          if (one !== e.target.value) e.target.value = one;
          fitChanged([e.target]);
        },
      }),
      h('span', { class: 'trounds' }),
    ),
    h('button', { type: 'button', class: 'minus', textContent: '−', title: 'Αφαίρεση πόντων', onclick: () => add(-1) }),
    h('input', {
      class: 'tscore',
      type: 'number',
      step: '1',
      'aria-label': 'Πόντοι',
      onchange: (e) => {
        const v = clampInt(e.target.value, -MAX_SCORE, MAX_SCORE);
        if (v != null) change((g) => setScore(g, id, v));
      },
    }),
    h('button', { type: 'button', class: 'plus', textContent: '+', title: 'Πρόσθεση πόντων', onclick: () => add(1) }),
    h('button', {
      type: 'button',
      class: 'remove',
      textContent: '✕',
      title: 'Διαγραφή',
      onclick: () => {
        const t = op.game.teams.find((x) => x.id === id);
        if (t && confirm('Διαγραφή της ομάδας «' + (t.name || '—') + '»;')) change((g) => removeTeam(g, id));
      },
    }),
  );
  onCommit(li.querySelector('.tname'), rename);
  return li;
}

// --- showing the game in the controls ---

const PHASE_TEXT = { setup: 'Προετοιμασία', live: 'Σε εξέλιξη', ended: 'Ολοκληρώθηκε' };

function render() {
  const g = op.game;
  setValue($('title'), g.title);
  const phase = $('phase');
  setText(phase, PHASE_TEXT[g.phase]);
  phase.className = 'chip phase-chip ' + g.phase;
  keep($('start'), 'hidden', g.phase === 'live');
  setText($('start'), g.phase === 'ended' ? 'Συνέχεια παιχνιδιού' : 'Έναρξη παιχνιδιού');
  keep($('end'), 'hidden', g.phase !== 'live');
  document.querySelectorAll('input[name=show]').forEach((r) => {
    r.checked = r.value === g.show;
    if (r.value === 'tie') keep(r, 'disabled', !g.tie);
  });
  document.querySelectorAll('input[name=step]').forEach((r) => (r.checked = Number(r.value) === g.step));
  renderTeams();

  const d = g.draft;
  setText($('qn'), String(d.q.n));
  setText($('roundN'), String(g.round.n));
  setValue($('roundName'), g.round.name);
  setValue($('qText'), d.q.text);
  document.querySelectorAll('#answers .ans').forEach((input, i) => setValue(input, d.q.answers[i]));
  document.querySelectorAll('input[name=correct]').forEach((r, i) => (r.checked = d.q.correct === i));
  document
    .querySelectorAll('#answers .answer')
    .forEach((row, i) => row.classList.toggle('is-correct', d.q.correct === i));
  setValue($('qPoints'), d.q.points);
  setValue($('qTime'), d.q.time);
  const qImg = $('qImg');
  const img = d.q.clip ? null : d.q.img;
  setImage(qImg, img);
  keep(qImg, 'hidden', !img);
  const qClip = $('qClip');
  keep(qClip, 'hidden', !d.q.clip);
  setText(
    qClip,
    d.q.clip ? (d.q.clip.kind === 'video' ? '🎬 ' : '♪ ') + kindName(d.q.clip.kind) + ' · ' + partText(d.q.clip) : '',
  );
  const pic = !!(op.media && op.media.img);
  $('qPic').checked = g.q.pic;
  keep($('qPic'), 'disabled', !pic);
  const { next, total, left } = nextInfo(g, op.set);
  setText(
    $('nextInfo'),
    total
      ? next
        ? 'Επόμενη προετοιμασμένη: ' +
          next +
          ' από ' +
          total +
          ' (' +
          (left === 1 ? '1 δεν έχει παιχτεί' : left + ' δεν έχουν παιχτεί') +
          ')'
        : 'Καμία επόμενη: ' +
          (left
            ? plural(left, 'προετοιμασμένη δεν έχει', 'προετοιμασμένες δεν έχουν') + ' παιχτεί (P ή Προετοιμασία)'
            : 'παίχτηκαν όλες οι ' + total)
      : 'Χωρίς προετοιμασμένες ερωτήσεις: μια κενή',
  );
  keep($('prevQ'), 'disabled', !prevOf(g, op.set));

  const st = staged(g);
  const any = st.q || st.note;
  keep($('showStaged'), 'disabled', !st.q);
  keep($('noteShow'), 'disabled', !st.note);
  setText(
    $('stageState'),
    any
      ? 'Έτοιμο για εμφάνιση: ' + [st.q ? 'ερώτηση' : '', st.note ? 'ανακοίνωση' : ''].filter(Boolean).join(' και ')
      : 'Ό,τι γράφετε φαίνεται με την «Εμφάνιση»',
  );
  $('stageState').classList.toggle('staged', any);
  const rev = $('reveal');
  keep(rev, 'disabled', !canReveal(g) || g.q.revealed);
  rev.classList.toggle('on', g.q.revealed);
  keep($('hideAnswer'), 'hidden', !g.q.revealed);

  setValue($('note'), d.note);
  keep($('noteClear'), 'disabled', !g.note && !d.note);

  const prev = $('picPreview');
  setImage(prev, pic ? op.media.img : null);
  keep(prev, 'hidden', !pic);
  keep($('picNone'), 'hidden', pic);
  keep($('picRemove'), 'disabled', !pic);

  tickTimer();
}

// What the team list shows, but for the host's ticks (drawn by renderAward):
// a redraw that changed none of it, a key in the question say, leaves the
// 60 rows alone.
let teamsDrawn = '';

function teamsKey(g) {
  const last = g.history[g.history.length - 1] || null;
  return JSON.stringify([g.teams, g.tie, g.q.revealed, g.q.awarded, g.q.points, g.round.n, g.mults, g.step, last]);
}

function renderTeams() {
  const g = op.game;
  const drawn = teamsKey(g);
  if (drawn === teamsDrawn) return;
  teamsDrawn = drawn;
  const list = $('teams');
  const rows = new Map(Array.from(list.children).map((li) => [li.getAttribute('data-id'), li]));
  const places = new Map(ranking(g.teams, g.tie && publicTie(g.tie)).map((r) => [r.id, r.place]));
  const offered = awarding(g);
  const byRound = g.round.n > 1 || g.teams.some((t) => t.rounds.length > 1);
  if (!offered) ticked.clear();
  const names = [];
  g.teams.forEach((t, i) => {
    let li = rows.get(t.id);
    if (li) rows.delete(t.id);
    else li = teamRow(t.id);
    if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null);
    setText(li.querySelector('.place'), places.get(t.id) + '.');
    const name = li.querySelector('.tname');
    setValue(name, t.name);
    names.push(name);
    setValue(li.querySelector('.tscore'), t.score);
    const tick = li.querySelector('.tick');
    keep(tick, 'hidden', !offered);
    tick.checked = ticked.has(t.id);
    const rounds = li.querySelector('.trounds');
    setText(rounds, byRound ? t.rounds.map((p, k) => 'Γ' + (k + 1) + ': ' + p).join(' · ') : '');
    keep(rounds, 'hidden', !byRound);
    li.classList.toggle('lead', places.get(t.id) === 1 && t.score > 0);
  });
  rows.forEach((li) => li.remove());
  fitChanged(names);
  list.classList.toggle('awarding', offered);
  document.querySelectorAll('#teamsCard .minus, #teamsCard .plus').forEach((b) => {
    setText(b, (b.classList.contains('plus') ? '+' : '−') + g.step);
  });
  keep($('noTeams'), 'hidden', g.teams.length > 0);
  keep($('awardBar'), 'hidden', !offered);
  renderAward();
  const last = g.history[g.history.length - 1];
  keep($('undo'), 'disabled', !last);
  setText($('lastChange'), last ? 'Τελευταία αλλαγή: ' + changeText(last) : '');
}

function changeText(e) {
  const names = e.ch.map((c) => {
    const t = op.game.teams.find((x) => x.id === c.id);
    return (t ? isolate(t.name || '—') : 'διαγραμμένη ομάδα') + ' ' + (c.d > 0 ? '+' : '') + c.d;
  });
  return names.join(', ');
}

function renderAward() {
  const n = op.game.teams.filter((t) => ticked.has(t.id)).length;
  const b = $('award');
  const m = multOf(op.game, op.game.round.n);
  setText(
    b,
    'Απονομή ' +
      plural(op.game.q.points, 'πόντου', 'πόντων') +
      (m > 1 ? ' ×' + m : '') +
      ' σε ' +
      plural(n, 'ομάδα', 'ομάδες'),
  );
  keep(b, 'disabled', n === 0);
}

function tickTimer() {
  const t = op.game.timer;
  const now = Date.now();
  const left = timerLeft(t, now);
  const clock = $('tClock');
  setText(clock, t.total > 0 ? formatClock(left) : '—');
  clock.classList.toggle('running', !!t.endsAt && left > 0);
  clock.classList.toggle('over', t.total > 0 && left <= 0);
  const start = $('tStart');
  keep(start, 'disabled', t.total <= 0);
  setText(start, { pause: 'Παύση', resume: 'Συνέχεια' }[timerAction(t, now)] || 'Έναρξη');
  keep($('tReset'), 'disabled', t.total <= 0);
  keep($('tOff'), 'disabled', t.total <= 0);
}
