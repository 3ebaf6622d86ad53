// The documents this page publishes: the state (what every screen shows) and
// the media (the picture it names). Nothing is sent before the page has read
// what the server already holds, nothing is sent over another browser's game
// until the host chooses, and a failed send is shown and tried again. The
// states and their transitions are in publishing.js; this module makes the
// requests they ask for, keeps the one timer and owns the publish chip and
// the box that asks about another game.
//
// One browser publishes at a time, and the state names it (`pub`). Another
// browser's page becomes the publisher only when the host chooses it there:
// it takes the game with what only the laptop keeps from the newest backup
// of that game, writes a `takeover` backup and publishes. The backups are
// the one store all browsers of the laptop share, and every page lists them
// every 2 s (op-backups.js): a publisher that finds a takeover it did not
// write has lost the game, sends nothing more and says so until the host
// takes it back.
import { backupDoc, isBlank, publicState, readBackup, readMedia, readShown } from './model.js';
import { $, isolate, setText, show } from './dom.js';
import { getBackup, postBackup, request } from './op-net.js';
import { backedUp, chooseGame, countFrom, holdGame, isStored, onChange, onStorage, op, replaceSet } from './op-game.js';
import { listedStamp, newestTakeover, takeoverWhy } from './backups.js';
import { fillClips, withoutClips } from './clipsets.js';
import {
  PUBLISH_DELAY,
  laterGame,
  opened,
  publishes,
  screensGame,
  seqOf,
  serverHolds,
  shownMedia,
  shownPicture,
  step,
  takenGame,
} from './publishing.js';

let state = null;
let timer = 0;
let read = null; // the server's state document, as the last read found it
let posted = null; // id of the picture the server holds from this page

// The state as published: the count of changes goes with it, and the
// picture's id only while the screens draw it (a clip is named by the
// state's clip alone, so that only main screens fetch it).
function published(now) {
  const pub = publicState(op.game, now);
  pub.media = shownPicture(pub);
  pub.seq = op.seq;
  pub.pub = op.browser;
  return pub;
}

// What the screens see of the game; equal keys need no new send.
function key() {
  const pub = published(0);
  delete pub.seq;
  delete pub.pub;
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
  taking: ['busy', 'Ανάληψη του παιχνιδιού…'],
  lost: ['fail', 'Δεν στέλνεται: το παιχνίδι συνεχίζεται από άλλον browser'],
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
  // Written only when they change: every key of the host comes here.
  const cls = 'chip ' + (kept ? kind : 'fail');
  if (chip.className !== cls) chip.className = cls;
  setText(chip, kept ? text : text + ' · δεν αποθηκεύεται στον browser');
  show($('pubFail'), state.name === 'failed');
  show($('lostBox'), state.name === 'lost');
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
  else if (r.run === 'takeover') takeover(state.mine);
}

async function readServer() {
  try {
    read = await (await request('GET', '/state?v=-1', null, 5000)).json();
  } catch (e) {
    dispatch({ type: 'fail' });
    return;
  }
  dispatch({ type: 'read', server: serverHolds(read, op.game.id, op.seq, op.browser), key: key() });
}

async function send() {
  const k = key();
  const m = needsMedia() ? op.media : null;
  try {
    // The picture (or clip) goes first, so that a screen that reads the new
    // state finds the media it names.
    if (m) {
      const body = m.clip ? { id: m.id, clip: m.clip, kind: m.kind } : { id: m.id, img: m.img };
      await request('POST', '/media', JSON.stringify(body), 120000);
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

// The newest backup of the game `id` on the laptop, as {game, media, seq,
// set}, or null. The list is newest first; documents are read until one of
// that game.
async function newestBackupOf(id) {
  try {
    const list = await (await request('GET', '/backups', null, 10000)).json();
    const names = (Array.isArray(list && list.files) ? list.files : [])
      .map((f) => (f && typeof f.f === 'string' ? f.f : ''))
      .filter((f) => f)
      .sort()
      .reverse();
    for (const name of names) {
      const raw = await getBackup(name).catch(() => null);
      const b = readBackup(raw);
      if (b && b.game.id === id) {
        // Its clips are this browser's own, where it has the questions.
        const c = readBackup(fillClips(raw, op.set));
        return { game: c.game, media: c.media, seq: seqOf(raw), set: c.set };
      }
    }
  } catch (e) {
    /* no backup to go on from */
  }
  return null;
}

// The screens show this game after changes that the browser's storage lost
// (a write that failed, a crash): go on from the screens, with what the
// newest backup and the storage still hold, and send nothing older.
async function adopt(data) {
  const theirs = screensGame(data);
  const media = await screensMedia(theirs.media);
  const got = laterGame(
    { game: op.game, media: op.media, seq: op.seq },
    theirs,
    media,
    seqOf(data),
    await newestBackupOf(op.game.id),
  );
  countFrom(got.seq);
  chooseGame(got.game, got.media);
  $('laterBox').hidden = false;
  dispatch({ type: 'take', key: key() });
}

let own = null; // this browser's game while another one is held: {game, media}
// Takeovers this page wrote, each with how the list last showed it (its
// time and size), and the newest one it has seen.
const ownTakeovers = new Map();
let seenTakeover = null;
let newestListed = ''; // the newest takeover of the last list

async function hold(data) {
  const theirs = screensGame(data);
  const media = await screensMedia(theirs.media);
  if (!media) theirs.media = null;
  if (!op.held) own = { game: op.game, media: op.media };
  holdGame(theirs, media);
  $('heldText').textContent =
    'Οι οθόνες δείχνουν ήδη το παιχνίδι «' +
    isolate(theirs.title || '—') +
    '» (' +
    theirs.teams.length +
    (theirs.teams.length === 1 ? ' ομάδα), ' : ' ομάδες), ') +
    'από άλλο παράθυρο ή άλλον browser. Εμφανίζεται εδώ όπως είναι στις οθόνες· τίποτα δεν στάλθηκε. ' +
    'Με τη συνέχεια εδώ, αυτός ο browser παίρνει το παιχνίδι με τις προετοιμασμένες ερωτήσεις, το πρόχειρο ' +
    'και το ιστορικό του από το νεότερο αντίγραφο, και ο άλλος σταματά να στέλνει στις οθόνες.';
  $('heldBox').hidden = false;
}

// Makes this page the publisher: of the screens' game, with what only the
// laptop keeps from its newest backup, or (`mine`) of this browser's own
// game. The takeover backup tells the browser that published before.
async function takeover(mine) {
  try {
    if (mine) {
      if (own) chooseGame(own.game, own.media);
    } else {
      const data = (await (await request('GET', '/state?v=-1', null, 5000)).json()).data;
      if (!readShown(data)) throw new Error('no game on the screens');
      const theirs = screensGame(data);
      const media = await screensMedia(theirs.media);
      const b = await newestBackupOf(theirs.id);
      const got = takenGame(theirs, media, seqOf(data), b);
      if (b && b.set && b.set.rounds.length) replaceSet(b.set);
      countFrom(got.seq);
      chooseGame(got.game, got.media);
    }
    const seq = op.seq;
    const doc = Object.assign(withoutClips(backupDoc(op.game, op.media, Date.now(), op.set)), { seq, by: op.browser });
    const r = await postBackup(takeoverWhy(op.browser), JSON.stringify(doc));
    if (!r.f) throw new Error(r.reason || 'no backup');
    ownTakeovers.set(r.f, '');
    backedUp(undefined, seq);
  } catch (e) {
    $(mine || state.back === 'elsewhere' ? 'heldText' : 'lostText').textContent =
      'Η ανάληψη δεν έγινε: ο διακομιστής δεν απαντά ή δεν κράτησε το αντίγραφο. Δοκιμάστε ξανά.';
    dispatch({ type: 'fail' });
    return;
  }
  $('heldBox').hidden = true;
  own = null;
  posted = null;
  dispatch({ type: 'taken', media: !!op.media });
}

// The backups as GET /backups lists them, every 2 s: a takeover that is
// not this page's own means another browser publishes now.
export function sawBackups(files) {
  const n = newestTakeover(files);
  newestListed = n;
  if (seenTakeover === null || !state) {
    seenTakeover = n;
    return;
  }
  if (n && ownTakeovers.has(n)) {
    // Takeovers of one second bear their browsers' letters, but should two
    // browsers' letters be alike, the later write replaces this page's file:
    // the file is read again whenever the list shows it changed, and says
    // which browser wrote it.
    const stamp = listedStamp(files, n);
    if (ownTakeovers.get(n) !== stamp) {
      ownTakeovers.set(n, stamp);
      checkOwn(n);
    }
    return;
  }
  if (!n || n === seenTakeover) return;
  seenTakeover = n;
  lose();
}

async function checkOwn(n) {
  let doc;
  try {
    doc = await getBackup(n);
  } catch (e) {
    ownTakeovers.set(n, ''); // read again at the next list
    return;
  }
  if (doc && doc.by !== op.browser && newestListed === n) {
    ownTakeovers.delete(n);
    seenTakeover = n;
    lose();
  }
}

function lose() {
  if (!publishes(state)) return;
  $('lostText').textContent =
    'Το παιχνίδι συνεχίζεται από άλλον browser: αυτή η σελίδα δεν στέλνει πια τίποτα στις οθόνες, ' +
    'και ό,τι αλλάζει εδώ δεν φτάνει σε αυτές.';
  dispatch({ type: 'lost' });
}

// Whether this page publishes (or will, once it has read the server): only
// then does it write backups of the game.
export function isPublisher() {
  return !!state && publishes(state);
}

export function startPublishing() {
  state = opened(isBlank(op.game), !!op.media);
  onChange((how) => dispatch({ type: 'edit', key: key(), host: how.host, media: needsMedia() }));
  onStorage(() => state && drawChip());
  $('laterOk').addEventListener('click', () => ($('laterBox').hidden = true));
  $('heldTake').onclick = () => dispatch({ type: 'takeover' });
  $('heldMine').onclick = () => {
    if (confirm('Να αντικατασταθεί το παιχνίδι των οθονών με αυτό του browser;'))
      dispatch({ type: 'takeover', mine: true });
  };
  $('lostTake').onclick = () => dispatch({ type: 'takeover' });
  drawChip();
  later(PUBLISH_DELAY);
}
