// The operator page's few process-wide values: the game, its picture and the
// prepared questions, kept in the browser's storage so that a reload loses
// nothing, and the one way to change each (change, changeSet). Views register
// what to redraw; the publisher registers what to send.
import { newGame, readGame, readMedia, readSet } from './model.js';
import { $, show } from './dom.js';
import { onStored, openStore, pending, save, saveSet, writing } from './op-store.js';
import { browserId } from './op-tabs.js';
import { milestone } from './backups.js';
import { seqOf } from './publishing.js';

// Where an earlier version of the page kept them; moved to IndexedDB once.
const OLD_KEYS = { game: 'kalvori.game.v1', media: 'kalvori.media.v1', set: 'kalvori.questions.v1' };

export const op = {
  game: newGame(),
  media: null,
  set: { rounds: [] },
  // Counts the changes of the game on this laptop; published with the state
  // so that a page opened again can tell the screens hold a later state.
  seq: 0,
  // The browser's name, published with the state: the publisher.
  browser: browserId(),
  changedSinceBackup: false,
  // The question and points of the game in the newest backup this page wrote
  // (milestone in backups.js).
  backupMark: '',
  // While another game is on the screens and the host has not chosen, the
  // page neither stores nor publishes.
  held: false,
  // False once another tab has taken over: this one changes nothing.
  active: true,
};

const unstored = new Set(); // 'game', 'set': the last write failed
let storage = true; // the browser gives this page a storage at all
let moving = false; // moving an earlier version's data out of localStorage
const storeWatchers = [];

function readOld(key) {
  try {
    return JSON.parse(localStorage.getItem(key) || 'null');
  } catch (e) {
    return null;
  }
}

// Reads what was stored; the page starts once this resolves.
export async function loadGame() {
  let doc = null;
  try {
    doc = await openStore();
  } catch (e) {
    storage = false;
  }
  let g = doc && doc.game;
  let set = doc && doc.set;
  moving = !g && !set && storage;
  if (moving) {
    g = { game: readOld(OLD_KEYS.game), media: readOld(OLD_KEYS.media), seq: 0 };
    set = readOld(OLD_KEYS.set);
  }
  const o = g && typeof g === 'object' ? g : {};
  op.game = readGame(o.game) || newGame();
  const m = readMedia(o.media);
  // The media document held either the picture the game names or the clip
  // of the question on the screens.
  const clip = op.game.q.clip;
  const picture = !!m && !!m.img && m.id === op.game.media;
  op.media = picture || (m && m.clip && clip && m.id === clip.id) ? m : null;
  op.game.media = picture ? m.id : null;
  op.seq = seqOf(o);
  op.set = readSet(set) || { rounds: [] };
  onStored(stored);
  if (moving && (o.game || set)) {
    storeGame();
    storeSetNow();
  } else if (doc && doc.setWhole) storeSetNow(); // into records, in one write
  drawStorage();
}

// A write that failed is tried again with the next change, and after a
// while without one: the host may have made room.
const RETRY_MS = 10000;
let retry = 0;

function stored(name, ok) {
  if (ok) unstored.delete(name);
  else unstored.add(name);
  if (!ok && !retry) {
    retry = setTimeout(() => {
      retry = 0;
      if (unstored.has('game')) storeGame();
      if (unstored.has('set')) storeSetNow();
    }, RETRY_MS);
  }
  if (moving && ok && !pending('game') && !pending('set')) {
    moving = false;
    for (const k of Object.values(OLD_KEYS)) localStorage.removeItem(k);
  }
  drawStorage();
}

// Whether the browser keeps the game (or with 'set', the prepared questions)
// as this page holds it: false once a write of it failed, until one holds. A
// write that is out (a few milliseconds) does not count as a failure.
export function isStored(name = 'game') {
  return storage && !unstored.has(name);
}

export function onStorage(fn) {
  storeWatchers.push(fn);
}

// The warning stays while anything is not stored, and after that until the
// host closes it: a write that holds later only changes what it says.
let warned = false;
function drawStorage() {
  const box = $('storeWarn');
  const bad = !storage || unstored.size > 0;
  if (bad) warned = true;
  if (warned) {
    const what = unstored.has('game')
      ? unstored.has('set')
        ? 'Το παιχνίδι και οι ερωτήσεις'
        : 'Το παιχνίδι'
      : 'Οι ερωτήσεις';
    $('storeText').textContent = !storage
      ? 'Ο browser δεν δίνει σε αυτή τη σελίδα χώρο αποθήκευσης (ιδιωτική περιήγηση;): μια ανανέωση της σελίδας ή ένα κλείσιμο του browser χάνει το παιχνίδι και τις ερωτήσεις. Κρατήστε αντίγραφα (Αντίγραφα ασφαλείας) και το αρχείο των ερωτήσεων.'
      : bad
        ? what +
          ' δεν αποθηκεύονται πια στον browser (ο χώρος του γέμισε): μια ανανέωση της σελίδας θα τα έφερνε πίσω όπως ήταν. Αποθηκεύστε αντίγραφο και τις ερωτήσεις σε αρχείο· νέα προσπάθεια με κάθε αλλαγή.'
        : 'Όλα αποθηκεύτηκαν ξανά στον browser.';
    box.classList.toggle('ok', !bad);
    $('storeOk').hidden = bad;
  }
  show(box, warned);
  for (const fn of storeWatchers) fn();
}

const redraws = [];
const changed = [];

export function onRedraw(fn) {
  redraws.push(fn);
}
export function onChange(fn) {
  changed.push(fn);
}

export function redraw() {
  for (const fn of redraws) fn();
}

// A write that waits for the host's pause: `quiet` ms after the last call
// of soon(), and at least every `most` ms while the calls go on. now()
// writes at once, flush() writes what waits.
function paused(write, quiet, most) {
  let timer = 0;
  let since = 0; // when the first change not yet written was made
  const p = {
    soon() {
      const t = Date.now();
      if (!since) since = t;
      clearTimeout(timer);
      timer = setTimeout(p.now, Math.max(0, Math.min(quiet, since + most - t)));
    },
    now() {
      clearTimeout(timer);
      timer = 0;
      since = 0;
      write();
    },
    flush() {
      if (timer) p.now();
    },
  };
  return p;
}

// Typing in the draft (which the screens do not show) is stored once the
// host pauses, and before the page is hidden or gives way; every other
// change at once.
const GAME_QUIET_MS = 300;
const GAME_MAX_MS = 2000;
const gameWrite = paused(
  () => {
    if (!op.held) save('game', () => ({ game: op.game, media: op.media, seq: op.seq }));
  },
  GAME_QUIET_MS,
  GAME_MAX_MS,
);

function storeGame() {
  gameWrite.now();
}

// Typing in the prepared questions writes the records of the questions
// typed in once the host pauses, and before the page is hidden or gives
// way; other changes of the set are written at once, each record that
// changed.
const SET_QUIET_MS = 1000;
const SET_MAX_MS = 10000;
const typedIds = new Set(); // the questions typed in since
let typedMore = false; // typing outside a question's texts (a round's name)
const setWrite = paused(
  () => {
    const ids = typedMore ? null : [...typedIds];
    typedIds.clear();
    typedMore = false;
    saveSet(() => op.set, ids);
  },
  SET_QUIET_MS,
  SET_MAX_MS,
);

function storeSetSoon(id) {
  if (id) typedIds.add(id);
  else typedMore = true;
  setWrite.soon();
}

function storeSetNow() {
  typedMore = true;
  setWrite.now();
}

// Writes now what waits for the host's pause.
export function flushSet() {
  gameWrite.flush();
  setWrite.flush();
}

export function buildStorage() {
  $('storeOk').addEventListener('click', () => {
    warned = false;
    drawStorage();
  });
  document.addEventListener('visibilitychange', () => document.hidden && flushSet());
  window.addEventListener('pagehide', flushSet);
}

// Every change of the game goes through here: fn changes the game in place,
// then the game is stored, drawn again and handed to the publisher.
// how.media, when given, replaces the picture ({id, img} or null); how.byPage
// marks a value the page keeps up to date by itself (the screen address),
// which is no edit of the host's; how.typing a key in the draft, stored
// once the host pauses.
export function change(fn, how = {}) {
  if (!op.active) return;
  if ('media' in how) op.media = how.media;
  fn(op.game);
  op.seq++;
  if (how.typing) gameWrite.soon();
  else storeGame();
  if (!how.byPage) op.changedSinceBackup = true;
  redraw();
  for (const f of changed) f({ host: !how.byPage, media: !!how.media });
}

// Replaces the whole game, as a restore or "new game" does.
export function replaceGame(g, m) {
  op.game = g;
  change(() => {}, { media: m });
}

// Shows another page's game, which this page neither stores nor publishes
// until the host chooses with chooseGame.
export function holdGame(g, m) {
  op.held = true;
  op.game = g;
  op.media = m;
  redraw();
}

export function chooseGame(g, m) {
  op.held = false;
  replaceGame(g, m);
}

// Every change of the prepared questions goes through here: fn changes the
// set in place, then it is stored and drawn again. how.typing marks a key
// in one of its texts, stored once the host pauses: in the texts of the
// question how.id alone when given.
export function changeSet(fn, how = {}) {
  if (!op.active) return;
  fn(op.set);
  if (how.typing) storeSetSoon(how.id);
  else storeSetNow();
  redraw();
}

export function replaceSet(set) {
  if (!op.active) return;
  op.set = set;
  changeSet(() => {});
}

// The screens hold a later state of this game (counted `seq`, as seqOf
// reads it): changes from here count on from it.
export function countFrom(seq) {
  op.seq = Math.max(op.seq, seq);
}

// A backup of the game as it was at change `seq` with milestone `mark` is
// on the laptop.
export function backedUp(mark = milestone(op.game), seq = op.seq) {
  op.backupMark = mark;
  op.changedSinceBackup = op.seq !== seq;
}

// Another tab asks for the game: no more changes here, and what is changed
// already is written before it reads the storage.
export function giveWay() {
  flushSet();
  op.active = false;
  return new Promise((resolve) => {
    const wait = () => (writing() ? setTimeout(wait, 20) : resolve());
    wait();
  });
}
