// The screen: polls the laptop for the game once a second and shows it.
// Whatever arrives is data only: it is placed with textContent and a picture
// is used only when it is a data: URL of a raster image.
import { LETTERS, formatClock, ranking, readMedia, readShown, timerLeft } from './model.js';

const $ = (id) => document.getElementById(id);
const app = $('app');

const POLL_MS = 1000;
const FULL_EVERY = 15; // every 15th poll asks for the whole state again

let held = -1; // version of the state we have; -1 asks for it whatever it is
let shown = null; // last game shown; kept when the laptop goes quiet
let skew = 0; // laptop clock minus ours, when the two clearly differ
let lastOk = 0;
let fails = 0;
let polls = 0;
let prevScores = new Map();

let picId = null; // id of the picture we hold
let picUrl = null;
let picBusy = false;
let picRetryAt = 0;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

// replaceChildren() is missing from the older browsers of smart TVs.
function fill(node, kids) {
  while (node.firstChild) node.removeChild(node.firstChild);
  for (const k of kids) node.appendChild(k);
}

function show(node, yes) {
  node.hidden = !yes;
}

async function getJson(url, ms) {
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => ctrl && ctrl.abort(), ms);
  try {
    const r = await fetch(url, { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
    if (r.status === 204) return { status: 204 };
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return { status: r.status, body: await r.json() };
  } finally {
    clearTimeout(timer);
  }
}

async function poll() {
  const started = Date.now();
  const ask = polls++ % FULL_EVERY === FULL_EVERY - 1 ? -1 : held;
  try {
    const r = await getJson('/state?v=' + ask, 5000);
    if (r.status === 200) {
      const live = ask >= 0 && lastOk > 0 && started - lastOk < 2500;
      receive(r.body, live);
    }
    lastOk = Date.now();
    fails = 0;
  } catch (e) {
    fails++;
    // The server may come back as a new run whose version happens to match
    // ours: ask for the whole state on the next answer.
    held = -1;
  }
  show($('offline'), fails >= 3);
  setTimeout(poll, Math.max(50, POLL_MS - (Date.now() - started)));
}

function receive(doc, live) {
  if (!doc || typeof doc !== 'object' || typeof doc.v !== 'number') return;
  held = doc.v;
  const st = readShown(doc.data);
  if (!st) {
    // No game on the server (yet, or again after a restart): keep what is
    // on the screen until the laptop sends it again.
    if (!shown) render();
    return;
  }
  // A change that arrived within a poll of being sent shows how far the
  // laptop's clock is from ours; small differences are just delay.
  if (live && st.at > 0) {
    const d = st.at - Date.now();
    skew = Math.abs(d) > 3000 ? d + POLL_MS / 2 : 0;
  }
  shown = st;
  syncPicture();
  render();
}

function syncPicture() {
  const want = shown ? shown.media : null;
  if (want === picId) return;
  if (!want) {
    picId = null;
    picUrl = null;
    render();
    return;
  }
  if (picBusy || Date.now() < picRetryAt) return;
  picBusy = true;
  getJson('/media', 60000)
    .then((r) => {
      const m = readMedia(r.body);
      if (!m || m.id !== want) {
        // The laptop sends the picture before the state that names it; if
        // they cross, try again shortly. Until then keep the old picture.
        picRetryAt = Date.now() + 1500;
        return;
      }
      picId = want;
      picUrl = m.img; // null when the document's picture was refused
      render();
    })
    .catch(() => {
      picRetryAt = Date.now() + 2000;
    })
    .then(() => {
      picBusy = false;
    });
}

function setImage(img, url) {
  if (url) {
    if (img.getAttribute('src') !== url) img.src = url;
  } else if (img.hasAttribute('src')) {
    img.removeAttribute('src');
  }
}

function render() {
  const st = shown;
  app.className = st ? 'view-' + st.show + (st.phase === 'ended' ? ' ended' : '') : 'waiting';
  for (const id of ['wait', 'scores', 'question', 'picture']) show($(id), st ? st.show === id : id === 'wait');
  show($('note'), !!(st && st.note));
  if (!st) return;

  $('title').textContent = st.title || 'Καλβόρι';
  document.title = (st.title || 'Καλβόρι') + ' · Οθόνη';
  $('round').textContent = 'Γύρος ' + st.round.n + (st.round.name ? ' · ' + st.round.name : '');
  $('noteText').textContent = st.note;

  if (st.show === 'scores') renderScores(st);
  if (st.show === 'question') renderQuestion(st);
  if (st.show === 'picture') {
    setImage($('pic'), picUrl);
    show($('pic'), !!picUrl);
    show($('noPic'), !picUrl && !st.media);
  }
  tick();
}

function renderScores(st) {
  $('scoresHead').textContent = st.phase === 'ended' ? 'Τελική κατάταξη' : 'Βαθμολογία';
  const board = $('board');
  const rows = ranking(st.teams);
  const max = Math.max(1, ...rows.map((r) => r.score));
  const landscape = window.innerWidth > window.innerHeight;
  const two = landscape && rows.length > 7;
  board.classList.toggle('two', two);
  const perColumn = Math.max(1, two ? Math.ceil(rows.length / 2) : rows.length);
  board.style.setProperty('--rows', String(perColumn));
  board.setAttribute('data-rows', String(perColumn));
  const items = rows.map((r, k) => {
    const li = el('li', 'row');
    if (r.place === 1 && r.score > 0) li.classList.add('lead');
    const before = prevScores.get(r.id);
    if (before !== undefined && before !== r.score) li.classList.add(r.score > before ? 'up' : 'down');
    li.style.setProperty('--w', String(Math.max(0, r.score) / max));
    li.appendChild(el('span', 'place', r.place + '.'));
    li.appendChild(el('span', 'name', r.name || 'Ομάδα ' + (k + 1)));
    li.appendChild(el('span', 'score', String(r.score)));
    return li;
  });
  fill(board, items);
  prevScores = new Map(rows.map((r) => [r.id, r.score]));
  show($('noTeams'), rows.length === 0);
  sizeBoard();
}

// Rows as large as the room allows, but never so many that they overflow:
// a row with its gap is about 1.9 times the font size high.
function sizeBoard() {
  const board = $('board');
  if (board.offsetParent === null) return;
  const rows = Number(board.getAttribute('data-rows')) || 1;
  const cap = Math.min(window.innerWidth * 0.075, window.innerHeight * 0.085);
  const size = Math.max(11, Math.min(cap, board.clientHeight / (rows * 1.9)));
  board.style.fontSize = size.toFixed(1) + 'px';
}

function renderQuestion(st) {
  const q = st.q;
  $('qLabel').textContent = 'Ερώτηση ' + q.n;
  const text = $('qText');
  text.textContent = q.text;
  text.className = q.text.length > 220 ? 'xlong' : q.text.length > 110 ? 'long' : '';
  const list = $('answers');
  const items = [];
  q.answers.forEach((a, i) => {
    if (!a) return;
    const li = el('li', 'answer');
    if (q.revealed && q.correct >= 0) li.classList.add(i === q.correct ? 'correct' : 'dim');
    li.appendChild(el('span', 'letter', LETTERS[i]));
    li.appendChild(el('span', 'atext', a));
    items.push(li);
  });
  fill(list, items);
  list.classList.toggle('many', items.length > 2);
  const withPic = q.pic && !!picUrl;
  setImage($('qPic'), withPic ? picUrl : null);
  show($('qPicBox'), withPic);
  $('question').classList.toggle('with-pic', withPic);
}

// The countdown runs here, from the end time the laptop sent.
function tick() {
  const t = shown && shown.timer;
  const box = $('timer');
  show(box, !!t);
  if (!t) return;
  const left = timerLeft(t, Date.now() + skew);
  const text = formatClock(left);
  const clock = $('clock');
  if (clock.textContent !== text) clock.textContent = text;
  box.style.setProperty('--p', String(t.total > 0 ? left / (t.total * 1000) : 0));
  box.classList.toggle('running', !!t.endsAt && left > 0);
  box.classList.toggle('paused', !t.endsAt && left > 0);
  box.classList.toggle('urgent', left > 0 && left <= 5000);
  box.classList.toggle('over', left <= 0);
  box.classList.toggle('wide', text.length > 2);
}

// --- full screen, idle cursor ---

const fsButton = $('fs');
const root = document.documentElement;
const canFull = !!(root.requestFullscreen || root.webkitRequestFullscreen);
function isFull() {
  return !!(document.fullscreenElement || document.webkitFullscreenElement);
}
function updateFs() {
  show(fsButton, canFull && !isFull());
}
fsButton.addEventListener('click', () => {
  const go = root.requestFullscreen || root.webkitRequestFullscreen;
  try {
    const p = go.call(root);
    if (p && p.catch) p.catch(() => {});
  } catch (e) {
    /* refused: stay as we are */
  }
  keepAwake();
});
document.addEventListener('fullscreenchange', updateFs);
document.addEventListener('webkitfullscreenchange', updateFs);

let idleTimer = 0;
function wake() {
  document.body.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => document.body.classList.add('idle'), 4000);
}
for (const ev of ['mousemove', 'pointerdown', 'keydown', 'touchstart']) document.addEventListener(ev, wake, { passive: true });

function keepAwake() {
  try {
    if (navigator.wakeLock) navigator.wakeLock.request('screen').catch(() => {});
  } catch (e) {
    /* not offered here */
  }
}

window.addEventListener('resize', () => {
  if (shown && shown.show === 'scores') renderScores(shown);
});

updateFs();
wake();
render();
setInterval(tick, 200);
setInterval(syncPicture, 1000);
poll();
