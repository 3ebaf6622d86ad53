// The documents this page publishes: the state (what every screen shows) and
// the media (the picture it names). Nothing is sent before the page has read
// what the server already holds, nothing is sent over another browser's game
// until the host chooses, and a failed send is shown and tried again. The
// states and their transitions are in publishing.js; this module makes the
// requests they ask for, keeps the one timer and owns the publish chip and
// the box that asks about another game.
import { isBlank, publicState, readBackup, readGame, readMedia, readShown } from './model.js';
import { $, isolate } from './dom.js';
import { request } from './op-net.js';
import { chooseGame, countFrom, holdGame, isStored, onChange, onStorage, op } from './op-game.js';
import { PUBLISH_DELAY, laterGame, opened, seqOf, serverHolds, shownMedia, step } from './publishing.js';

let state = null;
let timer = 0;
let read = null; // the server's state document, as the last read found it
let posted = null; // id of the picture the server holds from this page

// The state as published: the count of changes goes with it, and the
// picture's id only while the screens draw it.
function published(now) {
  const pub = publicState(op.game, now);
  pub.media = shownMedia(pub);
  pub.seq = op.seq;
  return pub;
}

// What the screens see of the game; equal keys need no new send.
function key() {
  const pub = published(0);
  delete pub.seq;
  return JSON.stringify(pub);
}

function needsMedia() {
  const id = shownMedia(publicState(op.game, 0));
  return !!id && id !== posted && !!op.media && op.media.id === id;
}

const CHIPS = {
  waiting: ['busy', 'Αποστολή…'],
  checking: ['busy', 'Αποστολή…'],
  sending: ['busy', 'Αποστολή…'],
  idle: ['ok', 'Οι οθόνες ενημερώθηκαν'],
  failed: ['fail', 'Δεν στάλθηκε στις οθόνες'],
  away: ['fail', 'Χωρίς σύνδεση: οι οθόνες δεν ενημερώνονται'],
  quiet: ['quiet', 'Αναμονή για το πρώτο παιχνίδι'],
  elsewhere: ['held', 'Δεν στέλνεται: άλλο παιχνίδι στις οθόνες'],
  adopting: ['busy', 'Ανάγνωση από τις οθόνες…'],
};

function due() {
  dispatch({ type: 'due', key: key() });
}

function later(ms) {
  clearTimeout(timer);
  timer = setTimeout(due, ms);
}

function drawChip() {
  const [kind, text] = CHIPS[state.name];
  const chip = $('pub');
  // A game the browser no longer stores is said beside what the screens show.
  const kept = isStored('game');
  chip.className = 'chip ' + (kept ? kind : 'fail');
  chip.textContent = kept ? text : text + ' · δεν αποθηκεύεται στον browser';
  $('pubFail').hidden = state.name !== 'failed';
}

function dispatch(ev) {
  const r = step(state, ev);
  state = r.state;
  if (r.wait != null) later(r.wait);
  drawChip();
  if (r.run === 'read') readServer();
  else if (r.run === 'send') send();
  else if (r.run === 'hold') hold(read.data);
  else if (r.run === 'adopt') adopt(read.data);
}

async function readServer() {
  try {
    read = await (await request('GET', '/state?v=-1', null, 5000)).json();
  } catch (e) {
    dispatch({ type: 'fail' });
    return;
  }
  dispatch({ type: 'read', server: serverHolds(read, op.game.id, op.seq), key: key() });
}

async function send() {
  const k = key();
  const m = needsMedia() ? op.media : null;
  try {
    // The picture goes first, so that a screen that reads the new state
    // finds the picture it names.
    if (m) {
      await request('POST', '/media', JSON.stringify({ id: m.id, img: m.img }), 120000);
      posted = m.id;
    }
    await request('POST', '/state', JSON.stringify(published(Date.now())));
  } catch (e) {
    dispatch({ type: 'fail' });
    return;
  }
  dispatch({ type: 'sent', key: k, media: !needsMedia() });
}

// The picture goes out again with the next state, and the state even if it
// is unchanged: after a restore, or when the server may have lost them.
export function publishAll() {
  posted = null;
  dispatch({ type: 'resend', media: !!op.media });
}

// The host restored a game: it goes on the screens even when the page has
// not read the server yet and finds another game there.
export function publishRestored() {
  posted = null;
  dispatch({ type: 'resend', media: !!op.media, restored: true });
}

// The server stopped answering: the screens may no longer be up to date.
export function serverAway() {
  dispatch({ type: 'away' });
}

export function publishFailed() {
  return state.name === 'failed';
}

// The picture the screens show, when the server still holds it.
async function screensMedia(id) {
  if (!id) return null;
  try {
    const m = readMedia(await (await request('GET', '/media', null, 60000)).json());
    if (m && m.img && m.id === id) {
      posted = id;
      return m;
    }
  } catch (e) {
    /* the picture stays on the screens; this page just has no copy */
  }
  return null;
}

// The newest backup on the laptop, as {game, media, seq}, or null.
async function newestBackup() {
  try {
    const list = await (await request('GET', '/backups', null, 10000)).json();
    const files = (Array.isArray(list && list.files) ? list.files : []).filter(
      (f) => f && typeof f.f === 'string' && typeof f.t === 'number',
    );
    if (!files.length) return null;
    const f = files.reduce((a, b) => (b.t > a.t ? b : a));
    const raw = JSON.parse(await (await request('GET', '/backup?f=' + encodeURIComponent(f.f), null, 60000)).text());
    const b = readBackup(raw);
    return b ? { game: b.game, media: b.media, seq: seqOf(raw) } : null;
  } catch (e) {
    return null;
  }
}

// The screens show this game after changes that the browser's storage lost
// (a write that failed, a crash): go on from the screens, with what the
// newest backup and the storage still hold, and send nothing older.
async function adopt(data) {
  const theirs = readGame(Object.assign({ teams: [] }, data));
  const media = await screensMedia(theirs.media);
  const got = laterGame(
    { game: op.game, media: op.media, seq: op.seq },
    theirs,
    media,
    seqOf(data),
    await newestBackup(),
  );
  countFrom(got.seq);
  chooseGame(got.game, got.media);
  $('laterBox').hidden = false;
  dispatch({ type: 'take', key: key() });
}

async function hold(data) {
  const theirs = readGame(Object.assign({ teams: [] }, data));
  theirs.id = readShown(data).game || theirs.id;
  const media = await screensMedia(theirs.media);
  if (!media) theirs.media = null;
  const mine = { game: op.game, media: op.media };
  holdGame(theirs, media);
  const box = $('heldBox');
  $('heldText').textContent =
    'Οι οθόνες δείχνουν ήδη το παιχνίδι «' +
    isolate(theirs.title || '—') +
    '» (' +
    theirs.teams.length +
    (theirs.teams.length === 1 ? ' ομάδα), ' : ' ομάδες), ') +
    'από άλλο παράθυρο ή άλλον browser. Εμφανίζεται εδώ όπως είναι στις οθόνες· τίποτα δεν στάλθηκε. ' +
    'Οι προετοιμασμένες ερωτήσεις του άλλου browser μένουν εκεί.';
  box.hidden = false;
  $('heldTake').onclick = () => {
    // Go on with the game on the screens, from this page.
    box.hidden = true;
    countFrom(seqOf(data));
    chooseGame(op.game, op.media);
    dispatch({ type: 'take', key: key() });
  };
  $('heldMine').onclick = () => {
    if (!confirm('Να αντικατασταθεί το παιχνίδι των οθονών με αυτό του browser;')) return;
    box.hidden = true;
    chooseGame(mine.game, mine.media);
    dispatch({ type: 'mine', media: !!op.media });
  };
}

export function startPublishing() {
  state = opened(isBlank(op.game), !!op.media);
  onChange((how) => dispatch({ type: 'edit', key: key(), host: how.host, media: needsMedia() }));
  onStorage(() => state && drawChip());
  $('laterOk').addEventListener('click', () => ($('laterBox').hidden = true));
  drawChip();
  later(PUBLISH_DELAY);
}
