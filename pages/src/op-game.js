// The operator page's few process-wide values: the game, its picture and the
// prepared questions, kept in the browser's storage so that a reload loses
// nothing, and the one way to change each (change, changeSet). Views register
// what to redraw; the publisher registers what to send.
import { newGame, readGame, readMedia, readSet } from './model.js';

const GAME_KEY = 'kalvori.game.v1';
const MEDIA_KEY = 'kalvori.media.v1';
const SET_KEY = 'kalvori.questions.v1';

function readStored(key) {
  try {
    return JSON.parse(localStorage.getItem(key) || 'null');
  } catch (e) {
    return null;
  }
}

function write(key, value) {
  try {
    if (value == null) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch (e) {
    // Private mode or full: the value still lives in this tab.
    return false;
  }
}

export const op = {
  game: readGame(readStored(GAME_KEY)) || newGame(),
  media: readMedia(readStored(MEDIA_KEY)),
  set: readSet(readStored(SET_KEY)) || { rounds: [] },
  mediaStored: true,
  setStored: true,
  changedSinceBackup: false,
  // While another game is on the screens and the host has not chosen, the
  // page neither stores nor publishes.
  held: false,
};
if (!op.media || !op.media.img || op.media.id !== op.game.media) op.media = null;
op.game.media = op.media ? op.media.id : null;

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

function storeGame() {
  if (!op.held) write(GAME_KEY, op.game);
}

function storeMedia() {
  if (op.held) return;
  op.mediaStored = write(MEDIA_KEY, op.media);
  if (!op.mediaStored) write(MEDIA_KEY, null);
}

// Every change of the game goes through here: fn changes the game in place,
// then the game is stored, drawn again and handed to the publisher.
// how.media, when given, replaces the picture ({id, img} or null); how.byPage
// marks a value the page keeps up to date by itself (the screen address),
// which is no edit of the host's.
export function change(fn, how = {}) {
  if ('media' in how) {
    op.media = how.media;
    storeMedia();
  }
  fn(op.game);
  storeGame();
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
// set in place, then it is stored and drawn again. False when the browser's
// storage no longer holds it.
export function changeSet(fn) {
  fn(op.set);
  op.setStored = write(SET_KEY, op.set);
  redraw();
  return op.setStored;
}

export function replaceSet(set) {
  op.set = set;
  return changeSet(() => {});
}

export function backedUp() {
  op.changedSinceBackup = false;
}

// Another tab of this browser changed the game or the questions: follow it,
// so that two tabs never publish two games.
export function followOtherTabs(followed) {
  window.addEventListener('storage', (e) => {
    if (op.held) return;
    if (e.key === GAME_KEY) {
      const g = readGame(readStored(GAME_KEY));
      if (!g) return;
      op.game = g;
      const m = readMedia(readStored(MEDIA_KEY));
      op.media = m && m.img && m.id === g.media ? m : op.media && op.media.id === g.media ? op.media : null;
      followed();
      redraw();
    } else if (e.key === SET_KEY) {
      op.set = readSet(readStored(SET_KEY)) || { rounds: [] };
      redraw();
    }
  });
}
