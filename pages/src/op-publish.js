// The documents this page publishes: the state (what every screen shows) and
// the media (the picture it names). Nothing is sent before the page has read
// what the server already holds, nothing is sent over another browser's game
// until the host chooses, and a failed send is shown and tried again.
import { isBlank, publicState, readGame, readMedia, readShown } from './model.js';
import { $ } from './dom.js';
import { request } from './op-net.js';
import { onChange, op, redraw, replaceGame, storeGame } from './op-game.js';

const PUBLISH_DELAY = 150;
const RETRY_EVERY = 2000;
const RECHECK_AFTER = 4000; // well over op-status's poll of /info

let timer = 0;
let busy = false;
let again = false;
let mediaToSend = false;
let failed = false;
let lastSent = ''; // the state last accepted by the server, without its clock
let checked = false; // GET /state has been read since the page opened
let quiet = false; // a blank game waits for the host's first change
let touched = false; // the host has changed the game since the page opened
let openedBlank = true; // the browser held no game of its own when the page opened

function key(g) {
  return JSON.stringify(publicState(g, 0));
}

function setChip(kind) {
  const chip = $('pub');
  chip.className = 'chip ' + kind;
  chip.textContent = {
    ok: 'Οι οθόνες ενημερώθηκαν',
    busy: 'Αποστολή…',
    fail: 'Δεν στάλθηκε στις οθόνες',
    held: 'Δεν στέλνεται: άλλο παιχνίδι στις οθόνες',
    quiet: 'Αναμονή για το πρώτο παιχνίδι',
  }[kind];
  $('pubFail').hidden = kind !== 'fail';
}

export function schedule() {
  clearTimeout(timer);
  if (op.held) return;
  timer = setTimeout(send, PUBLISH_DELAY);
}

// The picture goes out again with the next state: after a restore, or when
// the server may have lost it.
export function sendMedia() {
  mediaToSend = !!op.media;
}

export function publishAll() {
  sendMedia();
  lastSent = '';
  schedule();
}

// Another tab of this browser published this game already.
export function sentElsewhere() {
  lastSent = key(op.game);
  mediaToSend = false;
}

async function send() {
  if (busy) {
    again = true;
    return;
  }
  busy = true;
  try {
    if (!checked) await check();
    if (op.held || quiet) return;
    const k = key(op.game);
    if (k === lastSent && !mediaToSend) {
      setChip('ok');
      return;
    }
    setChip('busy');
    // The picture goes first, so that a screen that reads the new state
    // finds the picture it names.
    if (mediaToSend && op.media) {
      const m = op.media;
      await request('POST', '/media', JSON.stringify({ id: m.id, img: m.img }), 120000);
      if (op.media === m) mediaToSend = false;
    }
    await request('POST', '/state', JSON.stringify(publicState(op.game, Date.now())));
    lastSent = k;
    failed = false;
    setChip(key(op.game) === k ? 'ok' : 'busy');
  } catch (e) {
    failed = true;
    setChip('fail');
    clearTimeout(timer);
    timer = setTimeout(send, RETRY_EVERY);
  } finally {
    busy = false;
    if (again) {
      again = false;
      schedule();
    }
  }
}

export function publishFailed() {
  return failed;
}

// What the server holds decides whether this page may publish: nothing or
// this very game, yes; another game, not until the host chooses.
async function check() {
  let shown = await serverGame();
  if (!shown && !openedBlank) {
    // An empty server has just started. The browser that runs the game
    // sends it again within a poll of /info: wait for that before putting
    // this browser's game, perhaps an old one, on the screens.
    await new Promise((r) => setTimeout(r, RECHECK_AFTER));
    shown = await serverGame();
  }
  checked = true;
  if (!shown) {
    // The screens show nothing yet. A page that has nothing either waits for
    // the host, so that a fresh browser opened by a restart shows no empty
    // game in place of the one running elsewhere.
    if (openedBlank && !touched) {
      quiet = true;
      setChip('quiet');
    }
    return;
  }
  if (shown.game === op.game.id) return;
  await hold(shown.data);
}

// The game the server holds, or null when it holds none.
async function serverGame() {
  const r = await request('GET', '/state?v=-1', null, 5000);
  const doc = await r.json();
  const data = doc && typeof doc === 'object' ? doc.data : null;
  const shown = readShown(data);
  if (!shown || (!shown.game && isBlank(readGame(Object.assign({ teams: [] }, data))))) return null;
  return { game: shown.game, data };
}

async function hold(data) {
  const theirs = readGame(Object.assign({ teams: [] }, data));
  theirs.id = readShown(data).game || theirs.id;
  let media = null;
  if (theirs.media) {
    try {
      const m = readMedia(await (await request('GET', '/media', null, 60000)).json());
      if (m && m.img && m.id === theirs.media) media = m;
    } catch (e) {
      /* the picture stays on the screens; this page just has no copy */
    }
  }
  if (!media) theirs.media = null;
  const mine = { game: op.game, media: op.media };
  op.held = true;
  op.game = theirs;
  op.media = media;
  setChip('held');
  const box = $('heldBox');
  $('heldText').textContent =
    'Οι οθόνες δείχνουν ήδη το παιχνίδι «' + (theirs.title || '—') + '» (' + theirs.teams.length + (theirs.teams.length === 1 ? ' ομάδα), ' : ' ομάδες), ') +
    'από άλλο παράθυρο ή άλλον browser. Εμφανίζεται εδώ όπως είναι στις οθόνες· τίποτα δεν στάλθηκε. ' +
    'Οι προετοιμασμένες ερωτήσεις του άλλου browser μένουν εκεί.';
  box.hidden = false;
  redraw();
  $('heldTake').onclick = () => {
    // Go on with the game on the screens, from this page.
    box.hidden = true;
    op.held = false;
    storeGame();
    replaceGame(op.game, op.media);
    lastSent = key(op.game);
    mediaToSend = false;
    setChip('ok');
  };
  $('heldMine').onclick = () => {
    if (!confirm('Να αντικατασταθεί το παιχνίδι των οθονών με αυτό του browser;')) return;
    box.hidden = true;
    op.held = false;
    replaceGame(mine.game, mine.media);
    publishAll();
  };
}

export function startPublishing() {
  openedBlank = isBlank(op.game);
  onChange(() => {
    touched = true;
    quiet = false;
    schedule();
  });
  sendMedia();
  setChip('busy');
  schedule();
}
