// The operator page's publishing as one state and its transitions, without
// the DOM, timers or requests: op-publish.js carries out what a step asks
// for. A state is {name, ...data}; step(state, event) returns the next state,
// `wait` (ms until a 'due' event, replacing any timer set before; absent:
// none is set) and `run` (the request to make: 'read' GET /state, 'send' the
// media when `media` is true and then the state, 'hold' show the other game,
// 'adopt' take the screens' later state of this game, 'takeover' make this
// page the publisher: the game it will publish, a backup that says so, then
// 'taken').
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
//              the host chooses ('takeover', of theirs or of its own)
//   adopting   the server holds a later state of this very game than the page
//              opened with (a write to the browser's storage was lost): it is
//              taken ('take') and nothing older is sent
//   taking     the host chose to publish from here over another browser
//              ('takeover' from elsewhere or lost): the page takes the game
//              and writes the takeover backup; 'taken' sends, 'fail' goes
//              back to where it was
//   lost       another browser took the game over: nothing more is sent
//              until the host takes it back ('takeover')
//
// Data beside the name: `sent` (the key of the state last accepted by the
// server, '' for none), `media` (the picture goes with the next send),
// `again`; and until the first read is done (`checked`): `blank` (the page
// opened with no game of its own), `touched` (the host changed the game since)
// and `rechecked`, `restored`.
//
// Events: edit {key, host, media} (a change of the game; `host` false for one
// the page makes by itself; `media`: the state names a picture the server
// does not hold yet), due {key}, read {server: 'none'|'mine'|'later'|'other',
// key}, sent {key, media (the picture sent, or none, is still the one
// wanted)}, fail, resend {media, restored} (send everything again;
// `restored`: the host put this game in place of the one before, so it goes
// out whatever the server holds), mine {media}, take {key}, away, takeover
// {mine (this browser's own game goes out, not the screens')}, taken
// {media}, lost (a takeover by another browser was seen).
import { isBlank, readGame, readShown } from './model.js';
import { freezeScores } from './scoring.js';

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

// States in which the page sends nothing, whatever the host changes.
const QUIET = new Set(['elsewhere', 'adopting', 'taking', 'lost']);
// States of the page that publishes (or will, once it has read the server).
const PUBLISHER = new Set(['waiting', 'checking', 'sending', 'idle', 'failed', 'away', 'quiet']);

export function publishes(s) {
  return PUBLISHER.has(s.name);
}

export function step(s, ev) {
  const same = { state: s };
  switch (ev.type) {
    case 'edit': {
      const t = Object.assign({}, s, { touched: s.touched || !!ev.host, media: s.media || !!ev.media });
      if (QUIET.has(s.name) || s.name === 'checking') return { state: t };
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
      if (s.restored) return go(to(s, 'checking', { checked: true }), ev.key);
      if (ev.server === 'other') return { state: to(s, 'elsewhere', { checked: true }), run: 'hold' };
      if (ev.server === 'later') return { state: to(s, 'adopting', { checked: true }), run: 'adopt' };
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
      if (s.name === 'taking') return { state: to(s, s.back), run: s.back === 'elsewhere' ? 'hold' : undefined };
      if (s.name !== 'sending' && s.name !== 'checking') return same;
      return { state: to(s, 'failed', { again: false }), wait: s.again ? PUBLISH_DELAY : RETRY_EVERY };
    case 'resend': {
      if (QUIET.has(s.name)) return same;
      const t = Object.assign({}, s, { sent: '', media: ev.media, restored: s.restored || !!ev.restored });
      // A restore waits for a read out, not for the wait on an empty server.
      if (s.name === 'checking') return ev.restored && s.rechecked ? { state: t, run: 'read' } : { state: t };
      if (s.name === 'quiet') return ev.restored ? wait(t) : { state: t };
      if (s.name === 'sending') return { state: Object.assign(t, { again: true }) };
      return wait(t);
    }
    case 'takeover':
      return s.name === 'elsewhere' || s.name === 'lost'
        ? { state: to(s, 'taking', { back: s.name, mine: !!ev.mine }), run: 'takeover' }
        : same;
    case 'taken':
      // The screens' game goes out again under this browser's name.
      return s.name === 'taking'
        ? wait(to(s, 'waiting', { sent: '', media: ev.media, checked: true, restored: false }))
        : same;
    case 'lost':
      return PUBLISHER.has(s.name) ? { state: to(s, 'lost', { again: false }) } : same;
    case 'take':
      return s.name === 'elsewhere' || s.name === 'adopting'
        ? { state: to(s, 'idle', { sent: ev.key, media: false }) }
        : same;
    case 'away':
      return s.name === 'idle' ? { state: to(s, 'away') } : same;
    default:
      return same;
  }
}

// The count of the host's changes that a state carries (0 when none).
export function seqOf(data) {
  const v = data && typeof data === 'object' ? data.seq : 0;
  return typeof v === 'number' && Number.isInteger(v) && v > 0 && v <= Number.MAX_SAFE_INTEGER ? v : 0;
}

// The game a state shows, read as the operator page holds a game, with the
// state's `game` as its id.
export function screensGame(data) {
  const g = readGame(Object.assign({ teams: [] }, data));
  const shown = readShown(data);
  if (shown && shown.game) g.id = shown.game;
  // Frozen, the state's scores are the standing at the freeze.
  if (shown && shown.frozen) freezeScores(g);
  return g;
}

// What GET /state?v=-1 says the server holds, for a page of the browser
// `browser` whose game is `mine` at change `seq`: 'none' (nothing, or a
// blank game of no page), 'mine', 'later' (this game after more changes than
// the page holds) or 'other' (another game, or this one published by another
// browser: `pub`, absent from states of pages that did not name theirs).
export function serverHolds(doc, mine, seq = 0, browser = '') {
  const data = doc && typeof doc === 'object' ? doc.data : null;
  const shown = readShown(data);
  if (!shown || (!shown.game && isBlank(screensGame(data)))) return 'none';
  if (shown.game !== mine) return 'other';
  if (typeof data.pub === 'string' && data.pub !== browser) return 'other';
  return seqOf(data) > seq ? 'later' : 'mine';
}

// The picture a state names only while the screens draw it: in the picture
// view, or beside the question on the screens. A picture chosen and not
// shown stays on the laptop.
export function shownPicture(pub) {
  return pub.show === 'picture' || (pub.show === 'question' && pub.q.pic) ? pub.media : null;
}

// The media document the screens need: the clip while the state names it
// (only main screens fetch it, by the clip's id), else the picture shown.
export function shownMedia(pub) {
  return pub.clip ? pub.clip.id : shownPicture(pub);
}

// The game to go on with when the screens hold a later state of it
// (`theirs`, read from the state, with its picture `media`, at `seq`) than
// the page opened with (`mine`: {game, media, seq}), with `backup` (the same
// form) the newest backup, or null. A backup of this game at least as late as the
// screens is taken whole; otherwise the screens' game, with what only the
// laptop keeps (draft, history, cursor, the right answer before its reveal)
// from the later of `mine` and the backup.
export function laterGame(mine, theirs, media, seq, backup) {
  const b = backup && backup.game && backup.game.id === mine.game.id ? backup : null;
  if (b && b.seq >= seq) return { game: b.game, media: b.media, seq: b.seq };
  const own = b && b.seq > mine.seq ? b : mine;
  const g = theirs;
  const o = own.game;
  g.id = mine.game.id;
  g.draft = o.draft;
  g.cursor = o.cursor;
  g.history = o.history;
  g.step = o.step;
  g.played = o.played;
  g.right = o.right;
  g.mults = o.mults.length > g.mults.length ? g.mults.concat(o.mults.slice(g.mults.length)) : g.mults;
  if (g.freeze) {
    // The screens' scores are the frozen ones: the counting since is the
    // laptop's, as far as it holds each team.
    g.freeze = o.freeze || g.freeze;
    for (const t of g.teams) {
      const kept = o.teams.find((x) => x.id === t.id);
      if (kept) Object.assign(t, { score: kept.score, rounds: kept.rounds.slice() });
    }
  }
  // The tie-break's number and guesses stay on the laptop until revealed.
  const shownTie = g.tie;
  if (o.tie && (!shownTie || shownTie.text === o.tie.text)) {
    g.tie = Object.assign({}, o.tie, { guesses: Object.assign({}, o.tie.guesses) });
    if (shownTie && shownTie.revealed) {
      g.tie.revealed = true;
      if (shownTie.answer !== null) g.tie.answer = shownTie.answer;
      for (const id of Object.keys(shownTie.guesses))
        if (shownTie.guesses[id] !== null) g.tie.guesses[id] = shownTie.guesses[id];
    }
  }
  if (o.q.n === g.q.n && o.q.text === g.q.text && o.q.answers.every((a, i) => a === g.q.answers[i])) {
    if (!g.q.revealed) g.q.correct = o.q.correct;
    g.q.points = o.q.points;
    g.q.awarded = o.q.awarded;
    g.q.from = o.q.from;
  }
  const m = media && media.id === g.media ? media : own.media && own.media.id === g.media ? own.media : null;
  if (!m) {
    g.media = null;
    g.q.pic = false;
  }
  return { game: g, media: m, seq };
}

// The game a page takes over from another browser: the screens' game
// (`theirs`, with its picture `media`, at `seq`), with what only the laptop
// keeps from `backup` ({game, media, seq}, the newest backup of that game,
// or null) as laterGame merges them.
export function takenGame(theirs, media, seq, backup) {
  const b = backup && backup.game && backup.game.id === theirs.id ? backup : null;
  // Without a backup of it, the screens' game stands for what the laptop kept.
  return laterGame(b || { game: theirs, media: null, seq: 0 }, theirs, media, seq, b);
}
