// The clip of the question on the screens, played on the laptop: the card
// with play/pause, from the start, stop, where it is and where its sound
// comes from. The buttons and keys change the game's `play` (clip.js); the
// laptop's own <audio>/<video> follows it, as the main screens do, so that
// it plays exactly what the state says. Also what the preparation view uses
// of clips: a file read and checked, a clip's length, times as m:ss.
import {
  CLIP_BYTES,
  CLIP_TYPES,
  clipOver,
  follow,
  pauseClip,
  playClip,
  readClip,
  replayClip,
  stopClip,
} from './clip.js';
import { formatSize, readMedia } from './model.js';
import { $, isolate, show } from './dom.js';
import { change, onRedraw, op } from './op-game.js';
import { request } from './op-net.js';

// m:ss of a time in seconds.
export function clock(s) {
  const t = Math.max(0, Math.floor(s + 1e-6));
  return Math.floor(t / 60) + ':' + String(t % 60).padStart(2, '0');
}

export function kindName(kind) {
  return kind === 'video' ? 'Βίντεο' : 'Ήχος';
}

// The part of a clip that plays, as the host reads it.
export function partText(c, length = 0) {
  if (c.end) return clock(c.start) + '–' + clock(c.end);
  if (c.start) return clock(c.start) + '–' + (length ? clock(length) : 'τέλος');
  return 'ολόκληρο' + (length ? ' (' + clock(length) + ')' : '');
}

// A Blob's URL for a clip's data: URL: players seek within it in memory.
export function blobUrl(url) {
  const comma = url.indexOf(',');
  const type = /^data:([^;,]*)/.exec(url)[1];
  const bin = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return URL.createObjectURL(new Blob([bytes], { type }));
}

// The length of what a media element holds, in seconds, once it knows it;
// null when it cannot play it or says nothing within `ms`. A file without
// its length in its head (a recording) tells it once read to its end.
export function lengthOf(e, ms = 8000) {
  return new Promise((resolve) => {
    let sought = false;
    let timer = 0;
    const finish = (v) => {
      clearTimeout(timer);
      for (const ev of ['loadedmetadata', 'durationchange', 'error']) e.removeEventListener(ev, check);
      if (sought) e.currentTime = 0;
      resolve(v);
    };
    function check(ev) {
      if ((ev && ev.type === 'error') || e.error) return finish(null);
      const d = e.duration;
      if (Number.isFinite(d) && d > 0) finish(d);
      else if (d === Infinity && !sought) {
        sought = true;
        e.currentTime = 1e7;
      }
    }
    timer = setTimeout(() => finish(null), ms);
    for (const ev of ['loadedmetadata', 'durationchange', 'error']) e.addEventListener(ev, check);
    if (e.readyState >= 1 || e.error) check();
  });
}

// The length of a clip's data: URL when this browser plays it, else null.
export async function clipLength(url, kind) {
  const e = document.createElement(kind === 'video' ? 'video' : 'audio');
  e.preload = 'metadata';
  e.muted = true;
  let src = null;
  try {
    src = blobUrl(url);
  } catch (err) {
    return null;
  }
  e.src = src;
  const s = await lengthOf(e);
  e.removeAttribute('src');
  e.load();
  URL.revokeObjectURL(src);
  return s;
}

// Types a browser may leave out for a file, by its name's end.
const BY_NAME = {
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  wav: 'audio/wav',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  webm: 'video/webm',
};

function dataUrl(blob) {
  return new Promise((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(typeof r.result === 'string' ? r.result : null);
    r.onerror = () => resolve(null);
    r.readAsDataURL(blob);
  });
}

const MB = Math.round(CLIP_BYTES / 1024 / 1024);

// A file chosen as a question's clip: {clip, length} when it is one this
// browser plays within CLIP_BYTES, else {why} in the host's words.
export async function clipOfFile(file) {
  const name = isolate(file.name);
  const ext = (/\.([a-z0-9]+)$/i.exec(file.name) || [])[1];
  const type = CLIP_TYPES[(file.type || '').toLowerCase()]
    ? file.type.toLowerCase()
    : !file.type && BY_NAME[(ext || '').toLowerCase()];
  if (!type)
    return {
      why:
        'Το «' +
        name +
        '» δεν είναι αρχείο ήχου ή βίντεο που παίζεται εδώ: δεκτά είναι MP3, M4A/AAC, Ogg/Opus, WAV, MP4 και WebM.',
    };
  const big =
    'Το «' +
    name +
    '» είναι ' +
    formatSize(file.size) +
    ': ως ' +
    MB +
    ' MB χωρούν, γιατί οι κύριες οθόνες κατεβάζουν ολόκληρο το αρχείο από το Wi-Fi πριν το παίξουν. ' +
    'Κόψτε το κομμάτι που χρειάζεστε ή σώστε το σε μικρότερη ποιότητα.';
  if (file.size > CLIP_BYTES) return { why: big };
  const url = await dataUrl(new Blob([file], { type }));
  const clip = readClip({ url });
  if (!clip) return { why: url && url.length > 200 ? big : 'Το «' + name + '» δεν διαβάστηκε.' };
  const length = await clipLength(clip.url, clip.kind);
  if (!length) return { why: 'Ο browser δεν μπορεί να παίξει αυτό το αρχείο («' + name + '»).' };
  return { clip, length };
}

// --- the live player ---

let player = null; // {id, e, src}: the element that holds the clip on the screens
let blocked = false; // the browser refused to play (no gesture yet)

function shown() {
  const c = op.game.q.clip;
  return c && op.media && op.media.id === c.id && op.media.clip ? c : null;
}

// Stops a player ({e, src}: its element and the Blob URL it plays) and
// lets the browser free what it held.
export function release(p) {
  p.e.pause();
  p.e.removeAttribute('src');
  p.e.load();
  p.e.remove();
  URL.revokeObjectURL(p.src);
}

function drop() {
  if (!player) return;
  release(player);
  player = null;
}

function hold(c) {
  if (player && player.id === c.id) return player;
  drop();
  const e = document.createElement(c.kind === 'video' ? 'video' : 'audio');
  e.id = 'clipMedia';
  e.preload = 'auto';
  e.playsInline = true;
  player = { id: c.id, e, src: blobUrl(op.media.clip) };
  e.src = player.src;
  e.addEventListener('loadedmetadata', sync);
  e.addEventListener('durationchange', sync);
  $('clipBox').appendChild(e);
  $('clipBox').hidden = c.kind !== 'video';
  return player;
}

// The length the rules count with: the part's end, else the media's.
function lengthNow() {
  const d = player && player.e.duration;
  return Number.isFinite(d) && d > 0 ? d : Infinity;
}

function act(fn) {
  const c = shown();
  if (!c || op.game.show !== 'question') return;
  const now = Date.now();
  const len = lengthNow();
  change((g) => (g.play = fn(c, g.play, now, len)));
}

export function togglePlay() {
  act((c, p, now, len) => (p.playing ? pauseClip(c, p, now, len) : playClip(c, p, now, len)));
}

export function replay() {
  act((c, p, now) => replayClip(c, now));
}

export function stop() {
  act((c, p, now) => stopClip(c, now));
}

// Where the clip is, on every change and a few times a second while it
// plays: the element follows the game's play; at the part's end, or when
// the screens leave the question, the play is paused there, once.
function sync() {
  const g = op.game;
  const c = g.q.clip;
  show($('clipCard'), !!c);
  if (!c) {
    drop();
    return;
  }
  const have = shown();
  const on = g.show === 'question';
  for (const id of ['clipPlay', 'clipReplay', 'clipStop']) $(id).disabled = !have || !on;
  $('clipTitle').textContent = kindName(c.kind) + ' της ερώτησης';
  if (!have) {
    drop();
    $('clipMsg').textContent =
      'Το αρχείο δεν είναι σε αυτόν τον browser: εμφανίστε την ερώτηση ξανά από την Προετοιμασία.';
    return;
  }
  const p = hold(c);
  const e = p.e;
  const now = Date.now();
  const len = lengthNow();
  const last = c.end || len;
  // Off the screens it pauses, so that it goes on from there with them.
  if (g.play.playing && (!on || clipOver(c, g.play, now, len))) {
    change((x) => (x.play = pauseClip(c, x.play, now, len)));
    return;
  }
  e.muted = g.sound === 'main';
  if (e.readyState >= 1) {
    const f = follow(c, g.play, now, e.currentTime, len);
    const run = f.play && on;
    if (f.seek !== null) e.currentTime = f.seek;
    if (run && e.paused) {
      e.play().then(
        () => (blocked = false),
        (err) => (blocked = err.name === 'NotAllowedError'),
      );
    } else if (!run && !e.paused) e.pause();
  }
  const pos = Math.min(last, Math.max(c.start, g.play.playing ? g.play.pos + (now - g.play.at) / 1000 : g.play.pos));
  const span = last - c.start;
  $('clipBar').value = Number.isFinite(span) && span > 0 ? (pos - c.start) / span : 0;
  $('clipTime').textContent = clock(pos) + ' / ' + (Number.isFinite(last) ? clock(last) : '…');
  $('clipPart').textContent = 'μέρος ' + partText(c, Number.isFinite(len) ? len : 0);
  const play = $('clipPlay');
  play.textContent = g.play.playing ? '❚❚' : '▶';
  play.title = (g.play.playing ? 'Παύση' : 'Αναπαραγωγή') + ' (M)';
  play.setAttribute('aria-label', g.play.playing ? 'Παύση' : 'Αναπαραγωγή');
  document.querySelectorAll('input[name=sound]').forEach((r) => (r.checked = r.value === g.sound));
  $('clipMsg').textContent = !on
    ? 'Η ερώτηση δεν είναι στις οθόνες τώρα: ο ήχος παίζει μόνο μαζί της.'
    : blocked
      ? 'Ο browser δεν άφησε τον ήχο να παίξει: πατήστε ▶ ξανά.'
      : g.sound === 'main'
        ? 'Ο ήχος βγαίνει από τις κύριες οθόνες· εδώ παίζει χωρίς ήχο.'
        : '';
}

// A game without the data of the clip on the screens (an earlier version's
// storage, a backup, a takeover): it comes back from the prepared question
// it was shown from, or from the server.
async function recover() {
  const c = op.game.q.clip;
  if (!c || shown()) return;
  let url = null;
  for (const r of op.set.rounds)
    for (const q of r.questions) if (q.id === op.game.q.from && q.clip && q.clip.kind === c.kind) url = q.clip.url;
  if (!url) {
    try {
      const m = readMedia(await (await request('GET', '/media', null, 60000)).json());
      if (m && m.id === c.id && m.clip) url = m.clip;
    } catch (e) {
      /* the card says it has no file */
    }
  }
  const now = op.game.q.clip;
  if (url && now && now.id === c.id && !shown())
    change(() => {}, { media: { id: c.id, img: null, clip: url, kind: c.kind }, byPage: true });
}

export function buildClip() {
  $('clipPlay').addEventListener('click', togglePlay);
  $('clipReplay').addEventListener('click', replay);
  $('clipStop').addEventListener('click', stop);
  document
    .querySelectorAll('input[name=sound]')
    .forEach((r) =>
      r.addEventListener('change', () => change((g) => (g.sound = r.value === 'main' ? 'main' : 'laptop'))),
    );
  onRedraw(sync);
  setInterval(() => op.game.play.playing && sync(), 250);
  recover();
}
