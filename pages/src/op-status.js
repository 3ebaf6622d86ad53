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
