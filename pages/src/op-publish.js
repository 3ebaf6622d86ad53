// The documents this page publishes: the state (what every screen shows) and
// the media (the picture it names). Nothing is sent before the page has read
// what the server already holds, nothing is sent over another browser's game
// until the host chooses, and a failed send is shown and tried again. The
// states and their transitions are in publishing.js; this module makes the
// requests they ask for, keeps the one timer and owns the publish chip and
// the box that asks about another game.
import { isBlank, publicState, readGame, readMedia, readShown } from './model.js';
import { $ } from './dom.js';
import { request } from './op-net.js';
import { chooseGame, holdGame, onChange, op } from './op-game.js';
import { PUBLISH_DELAY, opened, serverHolds, step } from './publishing.js';

let state = null;
let timer = 0;
let read = null; // the server's state document, as the last read found it

function key(g) {
  return JSON.stringify(publicState(g, 0));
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
};

function due() {
  dispatch({ type: 'due', key: key(op.game) });
}

function later(ms) {
  clearTimeout(timer);
  timer = setTimeout(due, ms);
}

function drawChip() {
  const [kind, text] = CHIPS[state.name];
  const chip = $('pub');
  chip.className = 'chip ' + kind;
  chip.textContent = text;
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
}

async function readServer() {
  try {
    read = await (await request('GET', '/state?v=-1', null, 5000)).json();
  } catch (e) {
    dispatch({ type: 'fail' });
    return;
  }
  dispatch({ type: 'read', server: serverHolds(read, op.game.id), key: key(op.game) });
}

async function send() {
  const k = key(op.game);
  const m = state.media ? op.media : null;
  try {
    // The picture goes first, so that a screen that reads the new state
    // finds the picture it names.
    if (m) await request('POST', '/media', JSON.stringify({ id: m.id, img: m.img }), 120000);
    await request('POST', '/state', JSON.stringify(publicState(op.game, Date.now())));
  } catch (e) {
    dispatch({ type: 'fail' });
    return;
  }
  dispatch({ type: 'sent', key: k, media: op.media === m });
}

// The picture goes out again with the next state, and the state even if it
// is unchanged: after a restore, or when the server may have lost them.
export function publishAll() {
  dispatch({ type: 'resend', media: !!op.media });
}

// Another tab of this browser published this game already.
export function sentElsewhere() {
  dispatch({ type: 'sentElsewhere', key: key(op.game) });
}

// The server stopped answering: the screens may no longer be up to date.
export function serverAway() {
  dispatch({ type: 'away' });
}

export function publishFailed() {
  return state.name === 'failed';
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
  holdGame(theirs, media);
  const box = $('heldBox');
  $('heldText').textContent =
    'Οι οθόνες δείχνουν ήδη το παιχνίδι «' +
    (theirs.title || '—') +
    '» (' +
    theirs.teams.length +
    (theirs.teams.length === 1 ? ' ομάδα), ' : ' ομάδες), ') +
    'από άλλο παράθυρο ή άλλον browser. Εμφανίζεται εδώ όπως είναι στις οθόνες· τίποτα δεν στάλθηκε. ' +
    'Οι προετοιμασμένες ερωτήσεις του άλλου browser μένουν εκεί.';
  box.hidden = false;
  $('heldTake').onclick = () => {
    // Go on with the game on the screens, from this page.
    box.hidden = true;
    chooseGame(op.game, op.media);
    dispatch({ type: 'take', key: key(op.game) });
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
  onChange((how) => dispatch({ type: 'edit', key: key(op.game), host: how.host, media: how.media }));
  drawChip();
  later(PUBLISH_DELAY);
}
