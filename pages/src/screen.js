// The screen: polls the laptop for the game once a second and draws it with
// screen-view.js. Whatever arrives is data only: it is placed with
// textContent and a picture is used only when it is a data: URL of a raster
// image (picture.js), drawn from a blob: of those bytes.
//
// A main screen (`#main` in its address, or its switch in the top bar; kept
// in localStorage) also fetches the clip of the question shown and plays it
// in step with the laptop (screen-clip.js); every poll of it says whether
// its sound is unlocked (`main=ready` or `main=wait`), for the laptop's
// count. Other screens never fetch a clip.
import { addSample, readSaved } from './clock.js';
import { dropClip, clipGesture, heldClip, holdClip, soundRefused, stepClip } from './screen-clip.js';
import { setImage, show } from './dom.js';
import { readMedia, readShown } from './model.js';
import { pictureBlob } from './picture.js';
import { rehearsals } from './rehearsal.js';
import { draw, prepare, rehearse, tick } from './screen-view.js';
import { keepAwake, soundOn, playTick, playTimeUp } from './screen-wake.js';
import { answered, askFor, failed, isOffline, startSync } from './sync.js';
import { soundAt } from './timeup.js';

const $ = (id) => document.getElementById(id);
const app = $('app');

const POLL_MS = 1000;
// A poll that hangs (the laptop asleep, the Wi-Fi gone without a word) is
// given up after POLL_TIMEOUT; the notice shows once nothing has answered
// for OFFLINE_MS (sync.js), so within 5 s however the laptop went away.
const POLL_TIMEOUT = 3000;

// The laptop's clock minus ours (clock.js). It is kept through a reload: a
// first answer places it within a second, a run of them within a round trip.
const CLOCK_KEY = 'kalvori-screen-clock';

let sync = startSync(Date.now()); // the version held, and when polls were answered
let shown = null; // last game shown; kept when the laptop goes quiet
let offset = readSaved(stored(CLOCK_KEY)); // null until an answer tells

let shownText = ''; // the state document that `shown` was read from
let picId = null; // id of the picture we hold
let picDoc = null; // {id, img} of that picture, img a blob: URL or null
let picBusy = false;
let picRetryAt = 0;
let clipBusy = false;
let clipRetryAt = 0;
// The first tap unlocks sound (below); a main screen's is ready once the
// browser let it play too.
let tapped = false;
const soundReady = () => tapped && !soundRefused();

// Whether this screen is a main one: the address says so (`#main`, or
// `#main=0` / `#screen` for not), else what it was last time.
const MAIN_KEY = 'kalvori-screen-main';
let isMain = false;
function readMain() {
  const h = location.hash;
  if (h === '#main' || h === '#main=1') keepMain(true);
  else if (h === '#main=0' || h === '#screen') keepMain(false);
  else isMain = stored(MAIN_KEY) === '1';
}
function keepMain(on) {
  isMain = on;
  try {
    if (on) localStorage.setItem(MAIN_KEY, '1');
    else localStorage.removeItem(MAIN_KEY);
  } catch (e) {
    /* kept for this page only */
  }
}
readMain();

const laptopNow = () => Date.now() + (offset === null ? 0 : offset);
// Nothing is drawn until the laptop first answers, or STARTING_MS: a screen
// opened on a running game goes straight to it, without the waiting view
// or a layout of it first.
const STARTING_MS = 1500;
let begun = false;
const render = () => begun && draw(app, shown, picDoc, laptopNow());
function begin() {
  const first = !begun;
  begun = true;
  render();
  // After the first draw, never before it.
  if (first) rehearse(app, rehearsals);
}
// The first state is asked for at once, while the rest of the page is set up.
poll();

function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null; // storage refused: the clock is worked out again
  }
}

// Every answer tells the laptop's clock: its Date, and the send time `at` of
// a state it carries.
function learnClock(sample) {
  const was = offset;
  offset = addSample(offset, sample);
  if (offset === was || offset === null) return;
  try {
    localStorage.setItem(CLOCK_KEY, JSON.stringify(offset));
  } catch (e) {
    /* kept for this page only */
  }
}

// The answer's Date is read before its body: it was written with the head.
// early: {sent, ctrl, answer} of a request made already (the page's first).
async function getJson(url, ms, early) {
  const ctrl = early ? early.ctrl : typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => ctrl && ctrl.abort(), ms);
  try {
    const sent = early ? early.sent : Date.now();
    const r = await (early ? early.answer : fetch(url, { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined }));
    const sample = { sent, received: Date.now(), date: Date.parse(r.headers.get('Date') || '') };
    if (r.status === 204) return { status: 204, sample };
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return { status: r.status, body: await r.json(), sample };
  } finally {
    clearTimeout(timer);
  }
}

async function poll() {
  const started = Date.now();
  const ask = askFor(sync, started);
  let doc = null;
  let ok = false;
  try {
    const word = isMain ? '&main=' + (soundReady() ? 'ready' : 'wait') : '';
    // The page's first request, made in its head (screen.html).
    const url = '/state?v=' + ask + word;
    const first = window.kalvoriFirst;
    window.kalvoriFirst = null;
    const r = await getJson(url, POLL_TIMEOUT, first && first.url === url ? first : null);
    doc = r.status === 200 ? r.body : null;
    const v = doc && typeof doc === 'object' && typeof doc.v === 'number' ? doc.v : null;
    if (v === null) doc = null;
    sync = answered(sync, ask, v, Date.now());
    // The send time is checked by clock.js, as any number from the laptop.
    learnClock({ ...r.sample, at: doc && doc.data ? doc.data.at : 0 });
    ok = true;
  } catch (e) {
    sync = failed(sync);
  }
  // A state that cannot be drawn is no failed poll: asking for it whole
  // again would only draw it again.
  try {
    if (doc) receive(doc);
  } catch (e) {
    /* what was drawn stays; the next change draws again */
  }
  if (ok) checkOnline();
  setTimeout(poll, Math.max(50, POLL_MS - (Date.now() - started)));
}

function checkOnline() {
  notice($('offline'), isOffline(sync, Date.now()));
}

// A notice takes room from the view, which is laid out again beside it.
function notice(e, on) {
  if (e.hidden === !on) return;
  show(e, on);
  render();
}

function receive(doc) {
  // The whole state asked for now and then is most often the one on the
  // screen already: a slow TV should not lay it all out again for nothing.
  const text = JSON.stringify(doc.data);
  if (shown && text === shownText) {
    syncPicture();
    syncClip();
    return;
  }
  const st = readShown(doc.data);
  if (!st) {
    // No game on the server (yet, or again after a restart): keep what is
    // on the screen until the laptop sends it again.
    if (!shown) begin();
    return;
  }
  // Without an address from the laptop, the join view shows the one this
  // screen itself was opened at.
  if (!st.join && location.protocol === 'http:') st.join = location.origin + '/screen';
  shown = st;
  shownText = text;
  document.title = (st.title || 'Καλβόρι') + ' · Οθόνη';
  syncPicture();
  syncClip();
  begin();
}

function syncPicture() {
  const want = shown ? shown.media : null;
  if (want === picId) return;
  if (!want) {
    picId = null;
    holdPicture(null);
    return;
  }
  if (picBusy || Date.now() < picRetryAt) return;
  picBusy = true;
  getJson('/media', 60000)
    .then((r) => {
      learnClock(r.sample);
      const m = readMedia(r.body);
      if (!m || m.id !== want) {
        // The laptop sends the picture before the state that names it; if
        // they cross, try again shortly. Until then keep the old picture.
        picRetryAt = Date.now() + 1500;
        return;
      }
      picId = want;
      holdPicture(m); // its img is null when the document's picture was refused
    })
    .catch(() => {
      picRetryAt = Date.now() + 2000;
    })
    .then(() => {
      picBusy = false;
    });
}

// The picture is held as a blob: URL of its checked bytes, so that the
// document's base64 text goes once it is read, and the one before is let go
// once nothing shows it: a night of pictures would otherwise pile up in the
// screen's memory.
function holdPicture(m) {
  const was = picDoc && picDoc.img;
  picDoc = m ? { id: m.id, img: blobUrl(m.img) } : null;
  render();
  if (!was || was.slice(0, 5) !== 'blob:') return;
  // A view that is hidden keeps the picture it drew last.
  const imgs = app.querySelectorAll('[src]');
  for (let i = 0; i < imgs.length; i++) if (imgs[i].getAttribute('src') === was) setImage(imgs[i], null);
  URL.revokeObjectURL(was);
}

// As the data: URL itself where the browser has no object URLs.
function blobUrl(url) {
  const b = url && typeof URL.createObjectURL === 'function' ? pictureBlob(url) : null;
  return b ? URL.createObjectURL(b) : url;
}

// A main screen fetches the clip the state names when it holds another,
// then follows the laptop with it.
function syncClip() {
  const want = isMain && shown && shown.clip ? shown.clip.id : null;
  if (isMain) stepClip(shown, laptopNow(), soundReady());
  if (!want || want === heldClip() || clipBusy || Date.now() < clipRetryAt) return;
  clipBusy = true;
  getJson('/media', 60000)
    .then((r) => {
      learnClock(r.sample);
      const m = readMedia(r.body);
      // The document of another id: the laptop sends it before the state
      // that names it, so they crossed; try again shortly.
      if (!m || m.id !== want) {
        clipRetryAt = Date.now() + 1500;
        return;
      }
      // A clip refused by readMedia is held as none, not fetched again.
      holdClip(m.clip ? m : { id: m.id, kind: 'audio', clip: null });
      if (isMain) stepClip(shown, laptopNow(), soundReady());
    })
    .catch(() => {
      clipRetryAt = Date.now() + 2000;
    })
    .then(() => {
      clipBusy = false;
    });
}

// --- full screen, idle cursor ---

const fsButton = $('fs');
const root = document.documentElement;
const canFull = !!(root.requestFullscreen || root.webkitRequestFullscreen);
function isFull() {
  return !!(document.fullscreenElement || document.webkitFullscreenElement);
}
function updateFs() {
  show(fsButton, canFull && !isFull());
}
fsButton.addEventListener('click', () => {
  const go = root.requestFullscreen || root.webkitRequestFullscreen;
  try {
    const p = go.call(root);
    if (p && p.catch) p.catch(() => {});
  } catch (e) {
    /* refused: stay as we are */
  }
  firstTap();
});
document.addEventListener('fullscreenchange', updateFs);
document.addEventListener('webkitfullscreenchange', updateFs);

let idleTimer = 0;
function wake() {
  document.body.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => document.body.classList.add('idle'), 4000);
}
for (const ev of ['mousemove', 'pointerdown', 'keydown', 'touchstart'])
  document.addEventListener(ev, wake, { passive: true });

// The first tap anywhere (or key: a remote's OK) unlocks sound and keeps
// the screen awake. Until then the offer to tap is a strip under the view
// for OFFER_MS, then a mark in the top bar: a TV that nobody touches keeps
// its whole view all night, and can still be given sound later. A main
// screen keeps the strip, which says that its sound needs the tap, until
// it has one.
const OFFER_MS = 8000;
const mainButton = $('mainSet');
const tapOffer = $('tap');
const tapText = tapOffer.querySelector('span');
const offerText = tapText.textContent;
const mainText = 'Κύρια οθόνη: πατήστε την οθόνη ή OK στο τηλεχειριστήριο για ήχο';
let late = false; // the offer has stood for OFFER_MS
function firstTap() {
  clipGesture();
  if (!tapped) {
    tapped = true;
    soundOn();
    keepAwake();
  }
  placeOffer();
  if (isMain) stepClip(shown, laptopNow(), soundReady());
}
for (const ev of ['pointerdown', 'keydown', 'touchend']) document.addEventListener(ev, firstTap, { passive: true });
setTimeout(() => {
  late = true;
  placeOffer();
}, OFFER_MS);

// The offer where it belongs now: none, the strip or the mark.
function placeOffer() {
  const on = isMain ? !soundReady() : !tapped;
  const mark = on && late && !isMain;
  const text = isMain ? mainText : offerText;
  if (tapText.textContent !== text) {
    tapText.textContent = text;
    tapOffer.title = text;
  }
  if (mark !== tapOffer.classList.contains('mark')) {
    tapOffer.classList.toggle('mark', mark);
    if (mark) app.querySelector('.sv-bar').insertBefore(tapOffer, mainButton);
    else $('view').parentNode.insertBefore(tapOffer, $('view').nextSibling);
    show(tapOffer, on);
    render();
    return;
  }
  notice(tapOffer, on);
}

// The switch of a main screen, in the top bar where a remote reaches it.
function updateMain() {
  mainButton.setAttribute('aria-pressed', String(isMain));
  mainButton.title = isMain
    ? 'Κύρια οθόνη: παίζει τον ήχο και τα βίντεο των ερωτήσεων · πατήστε για απλή οθόνη'
    : 'Κάντε την κύρια οθόνη: θα παίζει τον ήχο και τα βίντεο των ερωτήσεων';
  if (!isMain) dropClip();
  placeOffer();
  syncClip();
}
mainButton.addEventListener('click', () => {
  keepMain(!isMain);
  updateMain();
});
window.addEventListener('hashchange', () => {
  readMain();
  updateMain();
});

// The clock, and its sounds: a tick in each of the last five seconds and a
// signal at zero. Only a countdown seen running makes a sound, so that a
// screen opened late does not sound for a time-up long past.
let lastLeft = null;
function clock() {
  const left = tick(app, laptopNow());
  const running = !!(shown && shown.timer && shown.timer.endsAt);
  const sound = running ? soundAt(lastLeft, left) : null;
  if (sound === 'timeup') playTimeUp();
  if (sound === 'tick') playTick();
  lastLeft = running ? left : null;
}

window.addEventListener('resize', render);

setTimeout(() => begun || begin(), STARTING_MS);
prepare(app);
// The full-screen button and the main switch sit in the view's top bar,
// where they cover nothing.
app.querySelector('.sv-bar').appendChild(mainButton);
app.querySelector('.sv-bar').appendChild(fsButton);
updateFs();
updateMain();
wake();
setInterval(clock, 200);
setInterval(checkOnline, 250);
setInterval(syncPicture, 1000);
// A main screen's player checks its step a few times a second.
setInterval(() => isMain && syncClip(), 250);
