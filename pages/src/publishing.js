// The operator page's publishing as one state and its transitions, without
// the DOM, timers or requests: op-publish.js carries out what a step asks
// for. A state is {name, ...data}; step(state, event) returns the next state,
// `wait` (ms until a 'due' event, replacing any timer set before; absent:
// none is set) and `run` (the request to make: 'read' GET /state, 'send' the
// media when `media` is true and then the state, 'hold' show the other game).
//
//   waiting    a change waits out the debounce; 'due' sends it, or first
//              reads what the server holds while it is not `checked`
//   checking   GET /state is out, or (once `rechecked`) the page waits to read
//              again an empty server that has just started
//   sending    POST /media and /state are out; `again`: changed meanwhile
//   idle       the screens show what was last sent
//   failed     the last request failed: shown, and tried again after `wait`
//   away       the server stopped answering while idle: the screens may lag
//   quiet      the server and the page both hold a blank game: nothing is
//              sent before the host's first change
//   elsewhere  the server holds another page's game: nothing is sent until
//              the host chooses ('take' theirs or 'mine')
//
// Data beside the name: `sent` (the key of the state last accepted by the
// server, '' for none), `media` (the picture goes with the next send),
// `again`; and until the first read is done (`checked`): `blank` (the page
// opened with no game of its own), `touched` (the host changed the game since)
// and `rechecked`.
//
// Events: edit {key, host, media} (a change of the game; `host` false for one
// the page makes by itself), due {key}, read {server: 'none'|'mine'|'other',
// key}, sent {key, media (the picture sent, or none, is still the game's)}, fail,
// resend {media} (send everything again), mine {media}, take {key},
// sentElsewhere {key} (another tab of this browser sent this game), away.
import { isBlank, readGame, readShown } from './model.js';

export const PUBLISH_DELAY = 150;
export const RETRY_EVERY = 2000;
export const RECHECK_AFTER = 4000; // well over op-status's poll of /info

export function opened(blank, media) {
  return { name: 'waiting', sent: '', media, again: false, checked: false, blank, touched: false, rechecked: false };
}

function to(s, name, data) {
  return Object.assign({}, s, data, { name });
}

// After the debounce, or once the server's game is known to be this one.
function go(s, key) {
  if (!s.checked) return { state: to(s, 'checking', { rechecked: false }), run: 'read' };
  if (key === s.sent && !s.media) return { state: to(s, 'idle') };
  return { state: to(s, 'sending', { again: false }), run: 'send' };
}

function wait(s) {
  return { state: to(s, 'waiting'), wait: PUBLISH_DELAY };
}

export function step(s, ev) {
  const same = { state: s };
  switch (ev.type) {
    case 'edit': {
      const t = Object.assign({}, s, { touched: s.touched || !!ev.host, media: s.media || !!ev.media });
      if (s.name === 'elsewhere' || s.name === 'checking') return { state: t };
      if (s.name === 'sending') return { state: Object.assign({}, t, { again: true }) };
      if (s.name === 'quiet' && !ev.host) return { state: t };
      // What the screens show is unchanged: nothing to send.
      if ((s.name === 'idle' || s.name === 'away') && ev.key === s.sent && !t.media) return { state: t };
      return wait(t);
    }
    case 'due':
      if (s.name === 'waiting' || s.name === 'failed') return go(s, ev.key);
      if (s.name === 'checking' && s.rechecked) return { state: s, run: 'read' };
      return same;
    case 'read': {
      if (s.name !== 'checking') return same;
      if (ev.server === 'other') return { state: to(s, 'elsewhere', { checked: true }), run: 'hold' };
      if (ev.server === 'none' && !s.blank && !s.rechecked) {
        // An empty server has just started. The browser that runs the game
        // sends it again within a poll of /info: wait for that before putting
        // this browser's game, perhaps an old one, on the screens.
        return { state: to(s, 'checking', { rechecked: true }), wait: RECHECK_AFTER };
      }
      const done = to(s, 'checking', { checked: true });
      // A fresh browser opened by a restart shows no empty game in place of
      // the one running elsewhere: it waits for the host.
      if (ev.server === 'none' && s.blank && !s.touched) return { state: to(done, 'quiet') };
      return go(done, ev.key);
    }
    case 'sent': {
      if (s.name !== 'sending') return same;
      const t = to(s, 'idle', { sent: ev.key, media: s.media && !ev.media });
      return s.again ? wait(t) : { state: t };
    }
    case 'fail':
      if (s.name !== 'sending' && s.name !== 'checking') return same;
      return { state: to(s, 'failed', { again: false }), wait: s.again ? PUBLISH_DELAY : RETRY_EVERY };
    case 'resend': {
      if (s.name === 'elsewhere') return same;
      const t = Object.assign({}, s, { sent: '', media: ev.media });
      if (s.name === 'quiet' || s.name === 'checking') return { state: t };
      if (s.name === 'sending') return { state: Object.assign(t, { again: true }) };
      return wait(t);
    }
    case 'mine':
      return s.name === 'elsewhere' ? wait(to(s, 'waiting', { sent: '', media: ev.media })) : same;
    case 'take':
      return s.name === 'elsewhere' ? { state: to(s, 'idle', { sent: ev.key, media: false }) } : same;
    case 'sentElsewhere':
      return s.name === 'elsewhere' ? same : { state: Object.assign({}, s, { sent: ev.key, media: false }) };
    case 'away':
      return s.name === 'idle' ? { state: to(s, 'away') } : same;
    default:
      return same;
  }
}

// What GET /state?v=-1 says the server holds, for a page whose game is
// `mine`: 'none' (nothing, or a blank game of no page), 'mine' or 'other'.
export function serverHolds(doc, mine) {
  const data = doc && typeof doc === 'object' ? doc.data : null;
  const shown = readShown(data);
  if (!shown || (!shown.game && isBlank(readGame(Object.assign({ teams: [] }, data))))) return 'none';
  return shown.game === mine ? 'mine' : 'other';
}
