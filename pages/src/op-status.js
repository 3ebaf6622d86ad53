// The connection panel of the operator page: asks GET /info every 2 s, shows
// whether the server answers, the screen addresses with their QR codes and
// how many screens are watching. A server that stops answering shows within
// 3 s, whether it refuses connections or hangs: the count turns unknown and
// the page is told (away), so that the publish chip no longer says that the
// screens are up to date. When the
// game runs and no screen has polled for a minute, a notice says what to
// check. Beside the count, GET /screens (polled with /info) says how many of
// them are main screens, which play the clips, and how many of those have
// their sound unlocked.
//
// Why the phones may not reach the laptop (a public network, a firewall rule
// that blocks or is missing, another firewall) comes from GET /network, as
// soon as the page starts, with what to do and the buttons that ask the
// server to fix it: the firewall rule through Windows' elevation prompt
// (POST /network/firewall), or Windows' settings page of the network (POST
// /network/settings), since a page can do neither. The check's state:
//   quiet   no action of the host's pending; asked every NET_QUIET ms, or
//           every NET_BUSY ms while a problem is shown
//   fixing  the firewall fix runs (the prompt waits for the host); its end
//           says what changed
//   watching  the settings page was opened; a problem that goes away is said
import { $, fill, h as el } from './dom.js';
import { request } from './op-net.js';
import { op } from './op-game.js';
import { MAX_URL, MAX_URLS } from './model.js';
import { drawQr } from './qr.js';

const INFO_EVERY = 2000;
const INFO_TIMEOUT = 2500;
const SILENT_MS = 2800; // no answer for this long: the server is away
// The tests shorten the minute through window.kalvoriTest.noScreensMs.
const NO_SCREENS_MS = (window.kalvoriTest && window.kalvoriTest.noScreensMs) || 60000;

let online = null;
let lastAnswer = Date.now();
let shownUrls = '';
let onAnswer = () => {};
let onAway = () => {};

// Since when no screen has been counted (a count of 0 means none polled in the
// last 5 s); null while screens are counted.
let quietSince = null;
let noticeClosed = false;

export function setConn(yes) {
  const chip = $('conn');
  chip.className = 'chip ' + (yes ? 'ok' : 'fail');
  chip.textContent = yes ? 'Διακομιστής σε λειτουργία' : 'Χωρίς σύνδεση με τον διακομιστή';
  if (!yes) {
    const count = $('viewers');
    count.textContent = '?';
    count.style.opacity = '0.45';
    count.title = 'Άγνωστο: ο διακομιστής δεν απαντά';
    $('viewersLabel').textContent = 'οθόνες · άγνωστο';
    onAway();
  }
}

function watch() {
  if (online !== false && Date.now() - lastAnswer > SILENT_MS) {
    online = false;
    setConn(false);
  }
  noScreens();
}

// answered(wasAway) runs after every answer from the server; wasAway is true
// when the one before had failed (the server may have restarted empty).
// away() runs whenever the server is found not answering.
export function startStatus(answered, away) {
  onAnswer = answered || onAnswer;
  onAway = away || onAway;
  setConn(true);
  lastAnswer = Date.now();
  setInterval(watch, 250);
  pollInfo();
  pollNetwork();
}

async function pollInfo() {
  const mains = request('GET', '/screens', null, INFO_TIMEOUT)
    .then((r) => r.json())
    .catch(() => null);
  try {
    const r = await request('GET', '/info', null, INFO_TIMEOUT);
    const info = await r.json();
    showMains(await mains);
    const wasAway = online === false;
    online = true;
    lastAnswer = Date.now();
    setConn(true);
    showInfo(info && typeof info === 'object' ? info : {});
    onAnswer(wasAway);
  } catch (e) {
    online = false;
    setConn(false);
    showMains(null);
  }
  setTimeout(pollInfo, INFO_EVERY);
}

// «N κύριες οθόνες · M έτοιμες για ήχο» beside the count, nothing without
// a main screen or an answer.
let mainsLine = null;

function showMains(s) {
  const count = (v) => (typeof v === 'number' && v >= 0 ? Math.floor(v) : 0);
  const n = s && typeof s === 'object' ? count(s.main) : 0;
  const ready = Math.min(n, s && typeof s === 'object' ? count(s.ready) : 0);
  if (!mainsLine) {
    mainsLine = el('span', { class: 'hint', id: 'mainScreens' });
    $('viewersLabel').after(mainsLine);
  }
  mainsLine.hidden = n === 0;
  mainsLine.textContent =
    n === 0
      ? ''
      : n +
        (n === 1 ? ' κύρια οθόνη' : ' κύριες οθόνες') +
        ' · ' +
        ready +
        (ready === 1 ? ' έτοιμη για ήχο' : ' έτοιμες για ήχο');
}

function showInfo(info) {
  const n = typeof info.viewers === 'number' && info.viewers >= 0 ? Math.floor(info.viewers) : 0;
  const count = $('viewers');
  count.textContent = String(n);
  count.style.opacity = '';
  count.removeAttribute('title');
  if (n > 0) {
    quietSince = null;
    noticeClosed = false;
  } else if (quietSince === null) quietSince = Date.now() - 5000;
  $('viewersLabel').textContent = n === 1 ? 'οθόνη συνδεδεμένη' : 'οθόνες συνδεδεμένες';
  const urls = (Array.isArray(info.urls) ? info.urls : [])
    .filter((u) => typeof u === 'string' && u.length <= MAX_URL)
    .slice(0, MAX_URLS);
  const key = JSON.stringify(urls);
  if (key === shownUrls) return;
  shownUrls = key;
  fill(
    $('urls'),
    urls.map((u) => el('li', { class: 'url' }, qrCanvas(u), el('code', { textContent: u }))),
  );
  $('noUrls').hidden = urls.length > 0;
}

function qrCanvas(text) {
  const c = el('canvas', { class: 'qr', title: text });
  drawQr(c, text, 168);
  return c;
}

// --- no screen is watching ---

let notice = null;
let liveSince = 0;

function noScreens() {
  const live = op.game.phase === 'live';
  if (!live) liveSince = 0;
  else if (!liveSince) liveSince = Date.now();
  const quiet = quietSince !== null && Date.now() - Math.max(quietSince, liveSince) >= NO_SCREENS_MS;
  const want = live && online !== false && !noticeClosed && quiet;
  if (want && !notice) notice = makeNotice();
  if (notice) notice.hidden = !want;
}

function makeNotice() {
  const box = el(
    'div',
    { class: 'no-screens', role: 'alert' },
    el('strong', { textContent: 'Καμία οθόνη δεν συνδέθηκε εδώ και ένα λεπτό' }),
    el(
      'ul',
      null,
      el('li', { textContent: 'Τα κινητά και οι τηλεοράσεις είναι στο ίδιο Wi-Fi με τον φορητό;' }),
      el('li', { textContent: 'Επιτράπηκε το Καλβόρι στο μήνυμα του τείχους προστασίας;' }),
      el('li', {
        textContent:
          'Το Wi-Fi είναι δηλωμένο ως ιδιωτικό δίκτυο (Ρυθμίσεις > Δίκτυο > Ιδιότητες του Wi-Fi > Ιδιωτικό);',
      }),
    ),
    el('button', {
      type: 'button',
      class: 'no-screens-close',
      textContent: 'Κλείσιμο',
      onclick: () => {
        noticeClosed = true;
        box.hidden = true;
      },
    }),
  );
  document.body.appendChild(box);
  return box;
}

// --- what may keep the phones out ---

const NET_QUIET = 15000;
const NET_BUSY = 2000;
const NET_WATCH_MS = 180000; // how long a change is waited for after the settings opened
const NET_FIXES = { network: 'Ρυθμίσεις δικτύου', firewall: 'Να επιτραπεί η καλβόρι' };

const net = {
  state: 'quiet',
  problems: [],
  key: '',
  before: '', // the problems' key when the host acted
  watchUntil: 0,
  note: '',
  noteBad: false,
};
let netBox = null;
let netDrawn = '';

function readProblems(list) {
  const text = (v) => (typeof v === 'string' ? v.slice(0, 600) : '');
  return (Array.isArray(list) ? list : [])
    .filter((p) => p && typeof p === 'object' && typeof p.text === 'string')
    .slice(0, 8)
    .map((p) => ({
      id: text(p.id),
      text: text(p.text),
      todo: text(p.todo),
      fixes: (Array.isArray(p.fixes) ? p.fixes : []).filter((f) => f in NET_FIXES),
    }));
}

async function pollNetwork() {
  try {
    const r = await request('GET', '/network', null, INFO_TIMEOUT);
    takeNetwork(await r.json());
  } catch (e) {
    // An older server, or none: nothing is said.
  }
  const busy = net.problems.length > 0 || net.state !== 'quiet';
  setTimeout(pollNetwork, busy ? NET_BUSY : NET_QUIET);
}

function takeNetwork(doc) {
  if (!doc || typeof doc !== 'object') return;
  net.problems = readProblems(doc.problems);
  net.key = JSON.stringify(net.problems);
  if (doc.fixing === true && net.state !== 'fixing') {
    // A fix asked for before this page was opened, or by another tab.
    net.state = 'fixing';
    net.before = net.key;
  } else if (net.state === 'fixing' && doc.fixing !== true) {
    net.state = 'quiet';
    fixEnded(doc.last);
  } else if (net.state === 'watching') {
    if (net.key !== net.before) {
      net.state = 'quiet';
      setNote(changed(), false);
    } else if (Date.now() > net.watchUntil) net.state = 'quiet';
  }
  drawNetwork();
}

function changed() {
  return net.problems.length === 0
    ? 'Διορθώθηκε: τίποτα δεν κρατά πια έξω τα κινητά απ’ όσα βλέπει η καλβόρι.'
    : 'Κάτι άλλαξε· ό,τι μένει γράφεται παραπάνω.';
}

function fixEnded(last) {
  if (last === 'done')
    setNote(
      net.key === net.before
        ? 'Ο κανόνας του τείχους προστασίας προστέθηκε, αλλά το πρόβλημα μένει: δείτε τι γράφεται παραπάνω.'
        : 'Ο κανόνας του τείχους προστασίας προστέθηκε. ' + changed(),
      net.key === net.before,
    );
  else if (last === 'cancelled') setNote('Η ερώτηση των Windows ακυρώθηκε: δεν άλλαξε τίποτα.', true);
  else
    setNote(
      'Η αλλαγή δεν έγινε: τα Windows δεν την επέτρεψαν. Δοκιμάστε ξανά, ή ζητήστε τη από όποιον διαχειρίζεται τον υπολογιστή.',
      true,
    );
}

function setNote(text, bad) {
  net.note = text;
  net.noteBad = bad;
}

async function fix(kind) {
  if (net.state === 'fixing') return;
  net.before = net.key;
  if (kind === 'firewall') {
    net.state = 'fixing';
    setNote('Εγκρίνετε την ερώτηση των Windows που άνοιξε («Ναι»), για να προστεθεί ο κανόνας…', false);
    drawNetwork();
    try {
      const r = await request('POST', '/network/firewall', null, INFO_TIMEOUT);
      takeNetwork(await r.json());
    } catch (e) {
      net.state = 'quiet';
      setNote('Ο διακομιστής δεν απάντησε: δοκιμάστε ξανά.', true);
      drawNetwork();
    }
    return;
  }
  let opened = false;
  try {
    const r = await request('POST', '/network/settings', null, INFO_TIMEOUT);
    opened = (await r.json()).opened === true;
  } catch (e) {
    opened = false;
  }
  net.state = 'watching';
  net.watchUntil = Date.now() + NET_WATCH_MS;
  setNote(
    opened
      ? 'Άνοιξαν οι ρυθμίσεις των Windows: στις ιδιότητες του δικτύου επιλέξτε «Ιδιωτικό». Εδώ θα φανεί μόλις αλλάξει.'
      : 'Δεν άνοιξαν οι ρυθμίσεις: ανοίξτε Ρυθμίσεις > Δίκτυο και Internet > Wi-Fi, το δίκτυο, και επιλέξτε «Ιδιωτικό».',
    !opened,
  );
  drawNetwork();
}

function drawNetwork() {
  if (!netBox) {
    netBox = el('div', {
      class: 'net-check',
      id: 'netCheck',
      role: 'status',
      style: 'display: flex; flex-direction: column; gap: 10px; margin: 4px 0 12px',
    });
    const head = $('connCard').querySelector('.card-head');
    head.after(netBox);
  }
  const busy = net.state === 'fixing';
  const offered = new Set(); // each button once, with the first problem it fixes
  // Drawn again only when something shown changed, so that a button is never
  // swapped under the host's pointer.
  const drawn = JSON.stringify([net.key, net.note, net.noteBad, busy]);
  if (drawn === netDrawn) return;
  netDrawn = drawn;
  fill(
    netBox,
    [
      ...net.problems.map((p) =>
        el(
          'div',
          { class: 'net-problem', style: 'display: flex; flex-direction: column; gap: 6px' },
          el('p', { class: 'warn-text', textContent: p.text }),
          el('p', { class: 'hint', textContent: p.todo }),
          p.fixes.some((f) => !offered.has(f))
            ? el(
                'div',
                { class: 'actions' },
                ...p.fixes
                  .filter((f) => !offered.has(f) && offered.add(f))
                  .map((f) =>
                    el('button', {
                      type: 'button',
                      class: f === 'firewall' ? 'primary' : '',
                      textContent: NET_FIXES[f],
                      disabled: busy,
                      onclick: () => fix(f),
                    }),
                  ),
              )
            : null,
        ),
      ),
      net.note ? el('p', { class: net.noteBad ? 'warn-text' : 'hint', textContent: net.note }) : null,
    ].filter((k) => k),
  );
  netBox.hidden = net.problems.length === 0 && !net.note;
}
