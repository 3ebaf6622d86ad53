// The operator's page: holds the game (also in localStorage, so that a reload
// loses nothing), publishes every change to the screens through the server,
// shows how screens connect, and saves and restores backups.
import {
  LETTERS,
  backupDoc,
  backupReason,
  emptyQuestion,
  formatClock,
  formatSize,
  newGame,
  newId,
  ranking,
  readBackup,
  readGame,
  readMedia,
  publicState,
  timerLeft,
} from './model.js';
import { $, el, fill } from './op-dom.js';
import { request } from './op-net.js';
import { startStatus } from './op-status.js';

const GAME_KEY = 'kalvori.game.v1';
const MEDIA_KEY = 'kalvori.media.v1';
const PUBLISH_DELAY = 150;
const AUTOSAVE_EVERY = 2 * 60 * 1000;
const STEPS = [1, 2, 5, 10];
const PRESETS = [10, 20, 30, 45, 60, 90, 120];
const PICTURE_MAX = 1600; // longest side, in pixels, of what is sent

// Sets an input's value unless the operator is typing in it.
function setValue(input, value) {
  if (document.activeElement !== input && input.value !== String(value)) input.value = value;
}

// --- the game and its storage ---

function readStored(key) {
  try {
    return JSON.parse(localStorage.getItem(key) || 'null');
  } catch (e) {
    return null;
  }
}

let game = readGame(readStored(GAME_KEY)) || newGame();
let media = readMedia(readStored(MEDIA_KEY));
if (!media || !media.img || media.id !== game.media) media = null;
game.media = media ? media.id : null;

let mediaStored = true;
function storeGame() {
  try {
    localStorage.setItem(GAME_KEY, JSON.stringify(game));
  } catch (e) {
    /* private mode or full: the game still lives in this tab */
  }
}
function storeMedia() {
  try {
    if (media) localStorage.setItem(MEDIA_KEY, JSON.stringify(media));
    else localStorage.removeItem(MEDIA_KEY);
    mediaStored = true;
  } catch (e) {
    mediaStored = false;
    try {
      localStorage.removeItem(MEDIA_KEY);
    } catch (e2) {
      /* nothing more to do */
    }
  }
}

let changedSinceBackup = false;

function change(fn) {
  fn(game);
  storeGame();
  changedSinceBackup = true;
  render();
  schedulePublish();
}

// Playing starts by itself at the first point or the first countdown.
function goLive(g) {
  if (g.phase === 'setup') g.phase = 'live';
}

// Another tab of this page changed the game: follow it.
window.addEventListener('storage', (e) => {
  if (e.key === GAME_KEY) {
    const g = readGame(readStored(GAME_KEY));
    if (g) {
      game = g;
      const m = readMedia(readStored(MEDIA_KEY));
      media = m && m.img && m.id === g.media ? m : media && media.id === g.media ? media : null;
      render();
    }
  }
});

// --- talking to the server ---

let pubTimer = 0;
let pubBusy = false;
let pubAgain = false;
let mediaToSend = !!media;
let pubFailed = false;

function setPub(kind) {
  const chip = $('pub');
  chip.className = 'chip ' + kind;
  chip.textContent = { ok: 'Οι οθόνες ενημερώθηκαν', busy: 'Αποστολή…', fail: 'Δεν στάλθηκε στις οθόνες' }[kind];
}

function schedulePublish() {
  clearTimeout(pubTimer);
  pubTimer = setTimeout(publish, PUBLISH_DELAY);
  if (!pubFailed) setPub('busy');
}

async function publish() {
  if (pubBusy) {
    pubAgain = true;
    return;
  }
  pubBusy = true;
  try {
    // The picture goes first, so that a screen that reads the new state
    // finds the picture it names.
    if (mediaToSend && media) {
      const m = media;
      await request('POST', '/media', JSON.stringify({ id: m.id, img: m.img }), 120000);
      if (media === m) mediaToSend = false;
    }
    await request('POST', '/state', JSON.stringify(publicState(game, Date.now())));
    pubFailed = false;
    setPub('ok');
  } catch (e) {
    pubFailed = true;
    setPub('fail');
  } finally {
    pubBusy = false;
    if (pubAgain) {
      pubAgain = false;
      schedulePublish();
    }
  }
}

// Everything again: after a reload, a restore, or when the server was away
// (it may have restarted with an empty state).
function publishAll() {
  mediaToSend = !!media;
  schedulePublish();
}

// --- backups ---

let lastBackupAt = Date.now();

function backupMsg(text, bad) {
  const m = $('backupMsg');
  m.textContent = text;
  m.className = bad ? 'warn-text' : '';
}

async function saveBackup(why) {
  const r = await request('POST', '/backup?why=' + why, JSON.stringify(backupDoc(game, media, Date.now())), 60000);
  const j = await r.json().catch(() => ({}));
  lastBackupAt = Date.now();
  changedSinceBackup = false;
  backupMsg('Αποθηκεύτηκε ' + timeText(Date.now()) + '.');
  listBackups();
  return j;
}

function trySave(why) {
  return saveBackup(why).then(
    () => true,
    () => {
      backupMsg('Η αποθήκευση απέτυχε.', true);
      return false;
    },
  );
}

function timeText(ms) {
  return new Date(ms).toLocaleString('el-GR', {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

async function listBackups() {
  let doc;
  try {
    doc = await (await request('GET', '/backups', null, 10000)).json();
  } catch (e) {
    return;
  }
  const files = Array.isArray(doc && doc.files) ? doc.files : [];
  $('backupDir').textContent = doc && typeof doc.dir === 'string' && doc.dir ? 'Φάκελος: ' + doc.dir : '';
  const rows = files
    .filter((f) => f && typeof f.f === 'string')
    .slice(0, 60)
    .map((f) =>
      el(
        'li',
        { class: 'backup', title: f.f },
        el('span', { class: 'b-time', textContent: typeof f.t === 'number' ? timeText(f.t) : f.f }),
        el('span', { class: 'b-why', textContent: backupReason(f.f) }),
        el('span', { class: 'b-size', textContent: formatSize(f.size) }),
        el('button', { type: 'button', class: 'small', textContent: 'Επαναφορά', onclick: () => restore(f.f) }),
      ),
    );
  fill($('backups'), rows.length ? rows : [el('li', { class: 'hint', textContent: 'Δεν υπάρχουν ακόμη αντίγραφα.' })]);
}

async function restore(name) {
  if (!confirm('Επαναφορά του παιχνιδιού από το αντίγραφο;\nΤο τρέχον παιχνίδι αποθηκεύεται πρώτα.')) return;
  await trySave('before-restore');
  let b = null;
  try {
    const r = await request('GET', '/backup?f=' + encodeURIComponent(name), null, 60000);
    b = readBackup(JSON.parse(await r.text()));
  } catch (e) {
    backupMsg('Το αντίγραφο δεν μπόρεσε να διαβαστεί.', true);
    return;
  }
  if (!b) {
    backupMsg('Το αρχείο δεν περιέχει παιχνίδι.', true);
    return;
  }
  game = b.game;
  media = b.media;
  storeGame();
  storeMedia();
  changedSinceBackup = false;
  render();
  publishAll();
  backupMsg('Έγινε επαναφορά του αντιγράφου ' + timeText(Date.now()) + '.');
}

setInterval(() => {
  if (game.phase === 'live' && changedSinceBackup && Date.now() - lastBackupAt >= AUTOSAVE_EVERY) trySave('auto');
}, 5000);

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

async function pickPicture(file) {
  const info = $('picInfo');
  info.textContent = 'Επεξεργασία…';
  let loaded;
  try {
    loaded = await loadImage(file);
  } catch (e) {
    info.textContent = 'Το αρχείο δεν είναι εικόνα που μπορεί να διαβαστεί.';
    return;
  }
  const { img, url } = loaded;
  const w0 = img.naturalWidth;
  const h0 = img.naturalHeight;
  const k = Math.min(1, PICTURE_MAX / Math.max(w0, h0));
  const w = Math.max(1, Math.round(w0 * k));
  const h = Math.max(1, Math.round(h0 * k));
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#00472f'; // under transparent parts, as on the screens
  ctx.fillRect(0, 0, w, h);
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, 0, 0, w, h);
  URL.revokeObjectURL(url);
  const data = c.toDataURL('image/jpeg', 0.85);
  media = { id: newId(), img: data };
  storeMedia();
  mediaToSend = true;
  change((g) => {
    g.media = media.id;
  });
  info.textContent = w + '×' + h + ' px, ' + formatSize(Math.round((data.length * 3) / 4)) + (mediaStored ? '' : ' · δεν χωράει στη μνήμη του browser');
}

// --- building the controls ---

function buildStatic() {
  fill(
    $('steps'),
    STEPS.map((s) =>
      el('label', null, el('input', { type: 'radio', name: 'step', value: String(s), onchange: () => change((g) => (g.step = s)) }), el('span', { textContent: String(s) })),
    ),
  );
  fill(
    $('presets'),
    PRESETS.map((s) =>
      el('button', {
        type: 'button',
        class: 'small',
        textContent: formatClock(s * 1000) + (s < 60 ? '″' : ''),
        onclick: () => setTimer(s),
      }),
    ),
  );
  fill(
    $('answers'),
    LETTERS.map((letter, i) =>
      el(
        'div',
        { class: 'answer' },
        el(
          'label',
          { class: 'correct', title: 'Σωστή απάντηση' },
          el('input', {
            type: 'radio',
            name: 'correct',
            value: String(i),
            onchange: () => change((g) => (g.q.correct = i)),
          }),
          el('span', { class: 'letter', textContent: letter }),
        ),
        el('input', {
          class: 'ans',
          maxLength: 120,
          placeholder: 'Απάντηση ' + letter,
          autocomplete: 'off',
          oninput: (e) => change((g) => (g.q.answers[i] = e.target.value)),
        }),
      ),
    ),
  );

  $('title').addEventListener('input', (e) => change((g) => (g.title = e.target.value)));
  document.querySelectorAll('input[name=show]').forEach((r) => r.addEventListener('change', () => change((g) => (g.show = r.value))));

  $('addTeam').addEventListener('submit', (e) => {
    e.preventDefault();
    const input = $('teamName');
    const name = input.value.trim() || 'Ομάδα ' + (game.teams.length + 1);
    change((g) => g.teams.push({ id: newId(), name: name.slice(0, 60), score: 0, rounds: [] }));
    input.value = '';
    input.focus();
  });

  $('roundPrev').addEventListener('click', () => change((g) => (g.round.n = Math.max(1, g.round.n - 1))));
  $('roundNext').addEventListener('click', () => change((g) => (g.round.n = Math.min(999, g.round.n + 1))));
  $('roundName').addEventListener('input', (e) => change((g) => (g.round.name = e.target.value)));
  $('qText').addEventListener('input', (e) => change((g) => (g.q.text = e.target.value)));
  $('qPic').addEventListener('change', (e) => change((g) => (g.q.pic = e.target.checked)));
  $('reveal').addEventListener('click', () => change((g) => (g.q.revealed = !g.q.revealed)));
  $('nextQ').addEventListener('click', () =>
    change((g) => {
      g.q = emptyQuestion(g.q.n + 1);
      g.timer = { total: g.timer.total, endsAt: null, left: g.timer.total * 1000 };
    }),
  );

  $('tStart').addEventListener('click', () =>
    change((g) => {
      const t = g.timer;
      const now = Date.now();
      if (t.total <= 0) return;
      if (t.endsAt && t.endsAt > now) {
        g.timer = { total: t.total, endsAt: null, left: t.endsAt - now };
      } else {
        const left = t.endsAt || t.left <= 0 ? t.total * 1000 : t.left;
        g.timer = { total: t.total, endsAt: now + left, left };
        goLive(g);
      }
    }),
  );
  $('tReset').addEventListener('click', () => change((g) => (g.timer = { total: g.timer.total, endsAt: null, left: g.timer.total * 1000 })));
  $('tOff').addEventListener('click', () => change((g) => (g.timer = { total: 0, endsAt: null, left: 0 })));
  $('tForm').addEventListener('submit', (e) => {
    e.preventDefault();
    const s = Math.round(Number($('tSecs').value));
    if (s >= 1 && s <= 86400) setTimer(s);
  });

  $('note').addEventListener('input', (e) => change((g) => (g.note = e.target.value)));
  $('noteClear').addEventListener('click', () => change((g) => (g.note = '')));

  $('picFile').addEventListener('change', (e) => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) pickPicture(f);
  });
  $('picRemove').addEventListener('click', () => {
    media = null;
    storeMedia();
    $('picInfo').textContent = '';
    change((g) => (g.media = null));
  });

  $('start').addEventListener('click', () => change((g) => (g.phase = 'live')));
  $('end').addEventListener('click', () => {
    change((g) => {
      g.phase = 'ended';
      g.show = 'scores';
      const t = g.timer;
      if (t.endsAt) g.timer = { total: t.total, endsAt: null, left: Math.max(0, t.endsAt - Date.now()) };
    });
    trySave('end-of-game');
  });
  $('newGame').addEventListener('click', async () => {
    if (!confirm('Νέο παιχνίδι με τις ίδιες ομάδες και μηδενικούς πόντους;\nΤο τρέχον παιχνίδι αποθηκεύεται πρώτα.')) return;
    await trySave('new-game');
    const fresh = newGame();
    fresh.title = game.title;
    fresh.step = game.step;
    fresh.teams = game.teams.map((t) => ({ id: t.id, name: t.name, score: 0, rounds: [] }));
    game = fresh;
    media = null;
    storeMedia();
    change(() => {});
  });
  $('saveNow').addEventListener('click', () => trySave('manual'));
}

function setTimer(s) {
  change((g) => (g.timer = { total: s, endsAt: null, left: s * 1000 }));
}

function teamRow(id) {
  const team = () => game.teams.find((t) => t.id === id);
  const add = (k) =>
    change((g) => {
      const t = g.teams.find((x) => x.id === id);
      if (!t) return;
      t.score = Math.max(-1e9, Math.min(1e9, t.score + k * g.step));
      goLive(g);
    });
  return el(
    'li',
    { class: 'team', 'data-id': id },
    el('span', { class: 'place' }),
    el('input', {
      class: 'tname',
      maxLength: 60,
      autocomplete: 'off',
      'aria-label': 'Όνομα',
      oninput: (e) => change(() => (team().name = e.target.value)),
    }),
    el('button', { type: 'button', class: 'minus', textContent: '−', title: 'Αφαίρεση πόντων', onclick: () => add(-1) }),
    el('input', {
      class: 'tscore',
      type: 'number',
      step: '1',
      'aria-label': 'Πόντοι',
      onchange: (e) => {
        const v = Math.round(Number(e.target.value));
        if (Number.isFinite(v)) change(() => (team().score = Math.max(-1e9, Math.min(1e9, v))));
      },
    }),
    el('button', { type: 'button', class: 'plus', textContent: '+', title: 'Πρόσθεση πόντων', onclick: () => add(1) }),
    el('button', {
      type: 'button',
      class: 'remove',
      textContent: '✕',
      title: 'Διαγραφή',
      onclick: () => {
        const t = team();
        if (t && confirm('Διαγραφή της ομάδας «' + (t.name || '—') + '»;')) change((g) => (g.teams = g.teams.filter((x) => x.id !== id)));
      },
    }),
  );
}

// --- showing the game in the controls ---

const PHASE_TEXT = { setup: 'Προετοιμασία', live: 'Σε εξέλιξη', ended: 'Ολοκληρώθηκε' };

function render() {
  const g = game;
  setValue($('title'), g.title);
  const phase = $('phase');
  phase.textContent = PHASE_TEXT[g.phase];
  phase.className = 'chip phase-chip ' + g.phase;
  $('start').hidden = g.phase === 'live';
  $('start').textContent = g.phase === 'ended' ? 'Συνέχεια παιχνιδιού' : 'Έναρξη παιχνιδιού';
  $('end').hidden = g.phase !== 'live';
  document.querySelectorAll('input[name=show]').forEach((r) => (r.checked = r.value === g.show));
  document.querySelectorAll('input[name=step]').forEach((r) => (r.checked = Number(r.value) === g.step));
  renderTeams();

  $('qn').textContent = String(g.q.n);
  $('roundN').textContent = String(g.round.n);
  setValue($('roundName'), g.round.name);
  setValue($('qText'), g.q.text);
  document.querySelectorAll('#answers .ans').forEach((input, i) => setValue(input, g.q.answers[i]));
  document.querySelectorAll('input[name=correct]').forEach((r, i) => (r.checked = g.q.correct === i));
  document.querySelectorAll('#answers .answer').forEach((row, i) => row.classList.toggle('is-correct', g.q.correct === i));
  const reveal = $('reveal');
  reveal.textContent = g.q.revealed ? 'Απόκρυψη απάντησης' : 'Αποκάλυψη σωστής';
  reveal.disabled = !g.q.revealed && g.q.correct < 0;
  reveal.classList.toggle('on', g.q.revealed);
  $('qPic').checked = g.q.pic;
  $('qPic').disabled = !media;

  setValue($('note'), g.note);
  $('noteClear').disabled = !g.note;

  const prev = $('picPreview');
  if (media) {
    if (prev.getAttribute('src') !== media.img) prev.src = media.img;
  } else prev.removeAttribute('src');
  prev.hidden = !media;
  $('picNone').hidden = !!media;
  $('picRemove').disabled = !media;

  tickTimer();
}

function renderTeams() {
  const list = $('teams');
  const rows = new Map(Array.from(list.children).map((li) => [li.getAttribute('data-id'), li]));
  const places = new Map(ranking(game.teams).map((r) => [r.id, r.place]));
  game.teams.forEach((t, i) => {
    let li = rows.get(t.id);
    if (li) rows.delete(t.id);
    else li = teamRow(t.id);
    if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null);
    li.querySelector('.place').textContent = places.get(t.id) + '.';
    setValue(li.querySelector('.tname'), t.name);
    setValue(li.querySelector('.tscore'), t.score);
    li.classList.toggle('lead', places.get(t.id) === 1 && t.score > 0);
  });
  rows.forEach((li) => li.remove());
  document.querySelectorAll('#teamsCard .minus, #teamsCard .plus').forEach((b) => {
    b.textContent = (b.classList.contains('plus') ? '+' : '−') + game.step;
  });
  $('noTeams').hidden = game.teams.length > 0;
}

function tickTimer() {
  const t = game.timer;
  const left = timerLeft(t, Date.now());
  const clock = $('tClock');
  clock.textContent = t.total > 0 ? formatClock(left) : '—';
  clock.classList.toggle('running', !!t.endsAt && left > 0);
  clock.classList.toggle('over', t.total > 0 && left <= 0);
  const start = $('tStart');
  start.disabled = t.total <= 0;
  start.textContent = t.endsAt && left > 0 ? 'Παύση' : !t.endsAt && left > 0 && left < t.total * 1000 ? 'Συνέχεια' : 'Έναρξη';
  $('tReset').disabled = t.total <= 0;
  $('tOff').disabled = t.total <= 0;
}

buildStatic();
render();
setPub('busy');
publishAll();
// A server that was away may have restarted with an empty state.
startStatus((wasAway) => {
  if (wasAway || pubFailed) publishAll();
});
listBackups();
setInterval(tickTimer, 200);
