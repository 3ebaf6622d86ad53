// The preparation view: rounds and questions written ahead of the night,
// kept in the browser's storage, saved to a file on the laptop and opened
// again (file picker or drag and drop); spreadsheets go to the import.
import { decodeBytes, writeQuestions } from './csv.js';
import {
  LETTERS,
  MAX_ANSWER,
  MAX_NAME,
  MAX_POINTS,
  MAX_QUESTIONS,
  MAX_TEXT,
  MAX_TIMER_S,
  emptyPrepared,
  formatSize,
  newId,
  plural,
  readSet,
  setFile,
  setList,
} from './model.js';
import { multChoices, multName } from './op-rules.js';
import { $, fill, h, isolate, setText } from './dom.js';
import { changeSet, onRedraw, op, replaceSet } from './op-game.js';
import { buildImport, readCsv } from './op-import.js';
import { pictureData, stageEntry } from './op-live.js';
import { marks } from './flow.js';
import { decodes } from './picture.js';
import { blobUrl, clipLength, clipOfFile, clock, kindName, partText, release } from './op-clip.js';

function msg(text, bad) {
  const m = $('prepMsg');
  m.textContent = text;
  m.className = bad ? 'warn-text' : '';
}

let drawn = 0; // raised to draw the list again
let drawnSet = null;
// The question (as `at` finds it in a set) whose clip the file input chooses.
let clipTarget = null;

// Typing leaves the list as it is drawn; a change of its order or content
// (edit) draws it again. What the browser cannot store is said by the
// storage's own warning, which no message here replaces.
function store(fn) {
  changeSet(fn);
}

// A key in a text (of the question `id`): stored once the host pauses.
function typed(fn, id) {
  changeSet(fn, { typing: true, id });
}

function edit(fn) {
  drawn++;
  store(fn);
}

function replace(set) {
  drawn++;
  replaceSet(set);
}

function total() {
  return setList(op.set).length;
}

function numberInput(value, max, label, set) {
  return h(
    'label',
    { class: 'num' },
    label,
    h('input', {
      type: 'number',
      min: '0',
      max: String(max),
      value: String(value),
      onchange: (e) => {
        const v = Math.round(Number(e.target.value));
        if (Number.isFinite(v) && v >= 0 && v <= max) store((s) => set(s, v));
      },
    }),
  );
}

const MARKS = { shown: 'Εμφανίστηκε', awarded: 'Βαθμολογήθηκε', skipped: 'Παραλείφθηκε' };

function questionItem(r, k) {
  const round = op.set.rounds[r];
  const q = round.questions[k];
  // The question in the set as it is when the change is made.
  const at = (s) => s.rounds[r].questions[k];
  const name = 'pc-' + r + '-' + k;
  const move = (to) =>
    edit((s) => {
      const qs = s.rounds[r].questions;
      const [x] = qs.splice(k, 1);
      qs.splice(to, 0, x);
    });
  return h(
    'li',
    { class: 'pq', 'data-id': q.id },
    h(
      'div',
      { class: 'pq-head' },
      h('strong', { textContent: k + 1 + '.' }),
      h('span', { class: 'pq-mark' }),
      q.clip
        ? h('span', {
            class: 'pq-clipmark',
            title: kindName(q.clip.kind) + ' στην ερώτηση',
            textContent: q.clip.kind === 'video' ? '🎬' : '♪',
          })
        : null,
      h('textarea', {
        class: 'pq-text',
        rows: 2,
        maxLength: MAX_TEXT,
        placeholder: 'Ερώτηση',
        value: q.text,
        oninput: (e) => typed((s) => (at(s).text = e.target.value), q.id),
      }),
      h(
        'div',
        { class: 'pq-tools' },
        h('button', {
          type: 'button',
          class: 'small',
          title: 'Πάνω',
          textContent: '↑',
          disabled: k === 0,
          onclick: () => move(k - 1),
        }),
        h('button', {
          type: 'button',
          class: 'small',
          title: 'Κάτω',
          textContent: '↓',
          disabled: k === round.questions.length - 1,
          onclick: () => move(k + 1),
        }),
        h('button', {
          type: 'button',
          class: 'small',
          title: 'Αντίγραφο της ερώτησης ακριβώς κάτω',
          textContent: 'Διπλότυπο',
          disabled: total() >= MAX_QUESTIONS,
          onclick: () =>
            edit((s) =>
              s.rounds[r].questions.splice(k + 1, 0, Object.assign(JSON.parse(JSON.stringify(at(s))), { id: newId() })),
            ),
        }),
        h('button', {
          type: 'button',
          class: 'small',
          title: 'Διαγραφή',
          textContent: '✕',
          onclick: () =>
            (at(op.set).text === '' || confirm('Διαγραφή της ερώτησης;')) &&
            edit((s) => s.rounds[r].questions.splice(k, 1)),
        }),
        h('button', {
          type: 'button',
          class: 'small',
          title: 'Στο πρόχειρο του παιχνιδιού',
          textContent: 'Στο παιχνίδι',
          onclick: () => stageEntry(q.id),
        }),
      ),
    ),
    h(
      'div',
      { class: 'pq-answers' },
      ...LETTERS.map((letter, i) =>
        h(
          'label',
          { class: 'pq-answer' + (q.correct === i ? ' is-correct' : '') },
          h('input', {
            type: 'radio',
            name,
            checked: q.correct === i,
            title: 'Σωστή απάντηση',
            onchange: () => edit((s) => (at(s).correct = i)),
          }),
          h('span', { class: 'letter', textContent: letter }),
          h('input', {
            class: 'ans',
            maxLength: MAX_ANSWER,
            placeholder: 'Απάντηση ' + letter,
            value: q.answers[i],
            oninput: (e) => typed((s) => (at(s).answers[i] = e.target.value), q.id),
          }),
        ),
      ),
    ),
    h(
      'div',
      { class: 'pq-meta' },
      numberInput(q.time, MAX_TIMER_S, 'Χρόνος (δευτ.) ', (s, v) => (at(s).time = v)),
      numberInput(q.points, MAX_POINTS, 'Πόντοι ', (s, v) => (at(s).points = v)),
      q.img ? h('img', { class: 'qimg', src: q.img, alt: '' }) : null,
      h(
        'label',
        { class: 'file' },
        h('input', {
          type: 'file',
          accept: 'image/*',
          onchange: async (e) => {
            const f = e.target.files && e.target.files[0];
            if (!f) return;
            const p = await pictureData(f);
            if (!p) msg('Το αρχείο δεν είναι εικόνα που μπορεί να διαβαστεί.', true);
            else {
              // A question holds a picture or a clip.
              if (at(op.set).clip) msg('Η εικόνα πήρε τη θέση του ήχου/βίντεο της ερώτησης.');
              edit((s) => {
                at(s).img = p.data;
                at(s).clip = null;
              });
            }
          },
        }),
        h('span', { textContent: q.img ? 'Άλλη εικόνα…' : 'Εικόνα…' }),
      ),
      q.img
        ? h('button', {
            type: 'button',
            class: 'small',
            textContent: 'Χωρίς εικόνα',
            onclick: () => edit((s) => (at(s).img = null)),
          })
        : null,
      // The view's one file input for clips (#prepClip) opens for this question.
      h('button', {
        type: 'button',
        class: 'small pq-clipfile',
        textContent: q.clip ? 'Άλλος ήχος/βίντεο…' : 'Ήχος/βίντεο…',
        onclick: () => {
          clipTarget = at;
          $('prepClip').click();
        },
      }),
    ),
    q.clip ? clipControls(q, at) : null,
  );
}

// --- clips ---

// The lengths of the clips met in this page, by their data: URL.
const lengths = new Map();

async function addClip(f, at) {
  msg('Έλεγχος του «' + isolate(f.name) + '»…');
  const got = await clipOfFile(f);
  if (got.why) {
    msg(got.why, true);
    return;
  }
  lengths.set(got.clip.url, got.length);
  const had = !!at(op.set).img;
  edit((s) => {
    at(s).clip = got.clip;
    at(s).img = null;
  });
  msg(
    kindName(got.clip.kind) +
      ' «' +
      isolate(f.name) +
      '»: ' +
      clock(got.length) +
      ', ' +
      formatSize(f.size) +
      '.' +
      (had ? ' Πήρε τη θέση της εικόνας της ερώτησης.' : '') +
      ' Παίξτε το και σημειώστε πού αρχίζει και πού τελειώνει το μέρος που θα ακουστεί.',
  );
}

let probing = Promise.resolve();

// A clip in a file is taken only when the browser plays it; returns how
// many were left out.
async function dropUnplayable(set) {
  let n = 0;
  for (const r of set.rounds)
    for (const q of r.questions) {
      if (!q.clip) continue;
      const len = await clipLength(q.clip.url, q.clip.kind);
      if (len) lengths.set(q.clip.url, len);
      else {
        q.clip = null;
        n++;
      }
    }
  return n;
}

// One player for the whole list: {id (the question's), url, src, e}.
let player = null;

function dropPlayer() {
  if (!player) return;
  release(player);
  player = null;
}

// The player of question `q`, made in `box` when another one held it.
function playerOf(q, box, at) {
  if (player && player.id === q.id && player.url === q.clip.url) return player;
  dropPlayer();
  const e = h(q.clip.kind === 'video' ? 'video' : 'audio', { controls: true, preload: 'auto', playsInline: true });
  player = { id: q.id, url: q.clip.url, src: blobUrl(q.clip.url), e };
  e.src = player.src;
  // The part ends where it is marked.
  e.addEventListener('timeupdate', () => {
    const c = at(op.set) && at(op.set).clip;
    if (c && c.end && !e.paused && e.currentTime >= c.end) e.pause();
  });
  const button = box.parentNode && box.parentNode.querySelector('.pq-clipplay');
  const drawButton = () => button && (button.textContent = e.paused ? '▶ Το μέρος' : '❚❚ Παύση');
  e.addEventListener('play', drawButton);
  e.addEventListener('pause', drawButton);
  e.addEventListener('durationchange', () => {
    if (Number.isFinite(e.duration)) lengths.set(q.clip.url, e.duration);
  });
  box.appendChild(e);
  return player;
}

function clipControls(q, at) {
  const info = h('span', { class: 'pq-clipinfo' });
  const box = h('div', { class: 'pq-clipplayer' });
  const drawInfo = () => {
    const c = at(op.set).clip;
    const len = lengths.get(c.url) || 0;
    info.textContent =
      (c.kind === 'video' ? '🎬 ' : '♪ ') +
      kindName(c.kind) +
      (len ? ' ' + clock(len) : '') +
      ' · μέρος ' +
      partText(c, c.start ? len : 0);
  };
  if (!lengths.has(q.clip.url)) {
    const url = q.clip.url;
    lengths.set(url, 0);
    // One at a time: each is read whole.
    probing = probing
      .then(() => clipLength(url, q.clip.kind))
      .then((len) => {
        lengths.set(url, len || 0);
        if (info.isConnected) drawInfo();
      });
  }
  // Where the host stopped the player, when it holds this question's clip.
  const here = () => (player && player.id === q.id && player.url === at(op.set).clip.url ? player.e.currentTime : null);
  const mark = (which) => {
    const t = here();
    const c = at(op.set).clip;
    if (t === null) {
      msg('Πρώτα παίξτε το και σταματήστε εκεί που θέλετε.', true);
      return;
    }
    const v = Math.round(t * 100) / 100;
    if (which === 'start' && c.end && v >= c.end) {
      msg('Η αρχή πρέπει να είναι πριν από το τέλος (' + clock(c.end) + ').', true);
      return;
    }
    if (which === 'end' && v <= c.start) {
      msg('Το τέλος πρέπει να είναι μετά την αρχή (' + clock(c.start) + ').', true);
      return;
    }
    // Stored without drawing the list again: the player plays on.
    store((s) => (at(s).clip[which] = v));
    msg((which === 'start' ? 'Αρχή' : 'Τέλος') + ' στο ' + clock(v) + '.');
    drawInfo();
  };
  const play = h('button', {
    type: 'button',
    class: 'small pq-clipplay',
    textContent: '▶ Το μέρος',
    title: 'Αναπαραγωγή από την αρχή του μέρους, ή παύση',
    onclick: () => {
      const p = playerOf(q, box, at);
      if (!p.e.paused) {
        p.e.pause();
        return;
      }
      p.e.currentTime = at(op.set).clip.start;
      // A pause before it started is no refusal.
      p.e.play().catch((err) => err.name === 'NotAllowedError' && msg('Ο browser δεν άφησε τον ήχο να παίξει.', true));
    },
  });
  drawInfo();
  return h(
    'div',
    { class: 'pq-clip' },
    info,
    play,
    h('button', { type: 'button', class: 'small pq-clipstart', textContent: 'Αρχή εδώ', onclick: () => mark('start') }),
    h('button', { type: 'button', class: 'small pq-clipend', textContent: 'Τέλος εδώ', onclick: () => mark('end') }),
    h('button', {
      type: 'button',
      class: 'small pq-clipdel',
      textContent: 'Αφαίρεση',
      title: 'Αφαίρεση του ήχου/βίντεο από την ερώτηση',
      onclick: () => edit((s) => (at(s).clip = null)),
    }),
    box,
  );
}

// --- the list: an editor per question near the view, a row for the others ---

// The first EAGER questions get their editors at once; each other question
// is a row of its number and text until it comes near the view (NEAR px) or
// the host clicks it, so that a long set opens at once.
const EAGER = 4;
const NEAR = '1200px';
let near = null; // the IntersectionObserver of the rows
const rowAt = new Map(); // row -> [round, question]

function questionRow(r, k) {
  const q = op.set.rounds[r].questions[k];
  const li = h(
    'li',
    { class: 'pq pq-row', 'data-id': q.id, title: 'Επεξεργασία της ερώτησης' },
    h(
      'div',
      { class: 'pq-head' },
      h('strong', { textContent: k + 1 + '.' }),
      h('span', { class: 'pq-mark' }),
      q.clip ? h('span', { class: 'pq-clipmark', textContent: q.clip.kind === 'video' ? '🎬' : '♪' }) : null,
      h('span', { class: 'pq-line', textContent: q.text || 'Ερώτηση' }),
    ),
  );
  li.addEventListener('click', () => {
    const item = open(li);
    if (item) item.querySelector('.pq-text').focus();
  });
  rowAt.set(li, [r, k]);
  near.observe(li);
  return li;
}

// The row's editor in its place; null when the row is gone.
function open(li) {
  const at = rowAt.get(li);
  if (!at || !li.isConnected) return null;
  near.unobserve(li);
  rowAt.delete(li);
  const item = questionItem(at[0], at[1]);
  li.parentNode.replaceChild(item, li);
  markItem(item);
  return item;
}

// What the game made of each question, drawn on every change of the game
// that changes it.
let marked = { drawn: -1, set: null, marks: '' };
let markNow = {};

function markItem(li) {
  const mark = markNow[li.getAttribute('data-id')] || '';
  setText(li.querySelector('.pq-mark'), MARKS[mark] || '');
  for (const k of Object.keys(MARKS)) li.classList.toggle('pq-' + k, k === mark);
}

function drawMarks() {
  markNow = marks(op.game, op.set);
  const key = JSON.stringify(markNow);
  if (marked.drawn === drawn && marked.set === op.set && marked.marks === key) return;
  marked = { drawn, set: op.set, marks: key };
  for (const li of $('rounds').querySelectorAll('li.pq')) markItem(li);
}

// Typing stays where it is: the list is drawn again only after a change of
// its order or content made here, or a set read afresh (another tab).
function drawDue() {
  const list = $('rounds');
  if (list.dataset.drawn !== String(drawn) || drawnSet !== op.set) drawList(list);
}

function render() {
  if ($('prep').hidden) return;
  drawDue();
  drawMarks();
}

function drawList(list) {
  dropPlayer();
  list.dataset.drawn = String(drawn);
  drawnSet = op.set;
  if (near) near.disconnect();
  rowAt.clear();
  near = new IntersectionObserver((entries) => entries.forEach((e) => e.isIntersecting && open(e.target)), {
    rootMargin: NEAR,
  });
  let eager = 0;
  fill(
    list,
    op.set.rounds.map((round, r) => {
      const items = round.questions.map((q, k) => (eager++ < EAGER ? questionItem(r, k) : questionRow(r, k)));
      return h(
        'section',
        { class: 'pround' },
        h(
          'div',
          { class: 'card-head' },
          h('h3', { textContent: 'Γύρος ' + (r + 1) }),
          h('input', {
            class: 'pround-name',
            maxLength: MAX_NAME,
            placeholder: 'Θέμα του γύρου',
            value: round.name,
            oninput: (e) => typed((s) => (s.rounds[r].name = e.target.value)),
          }),
          h(
            'select',
            {
              class: 'pround-mult',
              'aria-label': 'Πόντοι του γύρου',
              title: 'Οι πόντοι του γύρου μετρούν τόσες φορές',
              onchange: (e) => store((s) => (s.rounds[r].mult = Number(e.target.value))),
            },
            ...multChoices().map((m) =>
              h('option', { value: String(m), selected: (round.mult || 1) === m, textContent: multName(m) }),
            ),
          ),
          h('button', {
            type: 'button',
            class: 'small',
            textContent: 'Διαγραφή γύρου',
            onclick: () =>
              (round.questions.length === 0 ||
                confirm(
                  'Διαγραφή του γύρου με ' +
                    (round.questions.length === 1 ? 'την ' : 'τις ') +
                    plural(round.questions.length, 'ερώτησή του', 'ερωτήσεις του') +
                    ';',
                )) &&
              edit((s) => s.rounds.splice(r, 1)),
          }),
        ),
        h('ol', { class: 'pqs' }, ...items),
        h('button', {
          type: 'button',
          textContent: 'Νέα ερώτηση',
          disabled: total() >= MAX_QUESTIONS,
          onclick: () => edit((s) => s.rounds[r].questions.push(emptyPrepared())),
        }),
      );
    }),
  );
  $('prepEmpty').hidden = op.set.rounds.length > 0;
}

// --- files ---

function download(name, type, text) {
  const a = h('a', { href: URL.createObjectURL(new Blob([text], { type })), download: name });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function saveFile(csv) {
  const day = new Date().toISOString().slice(0, 10);
  if (csv) download('kalvori-erotiseis-' + day + '.csv', 'text/csv;charset=utf-8', writeQuestions(op.set));
  else download('kalvori-erotiseis-' + day + '.json', 'application/json', JSON.stringify(setFile(op.set), null, 1));
  msg('Το αρχείο αποθηκεύτηκε στις Λήψεις' + (csv ? ' (χωρίς τις εικόνες, τους ήχους και τα βίντεο).' : '.'));
}

// A picture in a file is taken only when the browser can draw it; returns
// how many were left out.
export async function dropUndecodable(set) {
  let n = 0;
  for (const r of set.rounds)
    for (const q of r.questions)
      if (q.img && !(await decodes(q.img))) {
        q.img = null;
        n++;
      }
  return n;
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const text = decodeBytes(bytes);
  if (/\.json$/i.test(file.name) || /^\s*[{[]/.test(text)) {
    let set = null;
    try {
      set = readSet(JSON.parse(text));
    } catch (e) {
      /* not JSON */
    }
    if (!set) {
      msg('Το αρχείο «' + isolate(file.name) + '» δεν είναι αρχείο ερωτήσεων.', true);
      return;
    }
    const dropped = await dropUndecodable(set);
    const mute = await dropUnplayable(set);
    if (
      total() > 0 &&
      !confirm(
        (total() === 1 ? 'Να αντικατασταθεί η ' : 'Να αντικατασταθούν οι ') +
          plural(total(), 'ερώτηση', 'ερωτήσεις') +
          ' με αυτές του αρχείου;',
      )
    )
      return;
    replace(set);
    msg(
      'Ανοίχτηκε το «' +
        isolate(file.name) +
        '»: ' +
        plural(total(), 'ερώτηση', 'ερωτήσεις') +
        '.' +
        (dropped
          ? ' ' +
            dropped +
            (dropped === 1 ? ' εικόνα δεν ήταν εικόνα' : ' εικόνες δεν ήταν εικόνες') +
            ' και αφέθηκαν έξω.'
          : '') +
        (mute
          ? ' ' +
            plural(mute, 'ήχος ή βίντεο δεν παίζει', 'ήχοι ή βίντεο δεν παίζουν') +
            ' σε αυτόν τον browser και αφέθηκαν έξω.'
          : ''),
      dropped > 0 || mute > 0,
    );
    return;
  }
  readCsv(text, file.name);
}

export function showPrep(on) {
  $('prep').hidden = !on;
  if (!on && player) player.e.pause();
}

export function buildPrep() {
  $('prepAddRound').addEventListener('click', () =>
    edit((s) => s.rounds.push({ name: '', mult: 1, questions: [emptyPrepared()] })),
  );
  $('prepSave').addEventListener('click', () => saveFile(false));
  $('prepCsv').addEventListener('click', () => saveFile(true));
  $('prepClip').addEventListener('change', (e) => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f && clipTarget) addClip(f, clipTarget);
  });
  $('prepLoad').addEventListener('change', (e) => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) openFile(f);
  });
  // A file dropped anywhere on the preparation view opens there.
  const prep = $('prep');
  prep.addEventListener('dragover', (e) => {
    e.preventDefault();
    prep.classList.add('drop');
  });
  prep.addEventListener('dragleave', () => prep.classList.remove('drop'));
  prep.addEventListener('drop', (e) => {
    e.preventDefault();
    prep.classList.remove('drop');
    const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (f) openFile(f);
  });
  buildImport((add) => {
    let n = 0;
    edit((s) => (n = add(s)));
    msg((n === 1 ? 'Προστέθηκε ' : 'Προστέθηκαν ') + plural(n, 'ερώτηση', 'ερωτήσεις') + '.');
  });
  onRedraw(render);
  // The list is built while the view is hidden, once the page is idle after
  // it opens, so that opening the view only lays it out.
  const ahead = () => $('prep').hidden && drawDue();
  if (typeof requestIdleCallback === 'function') requestIdleCallback(ahead, { timeout: 5000 });
  else setTimeout(ahead, 2000);
}
