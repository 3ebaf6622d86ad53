// The preview: what the screens show now and, while something is staged,
// what they will show, drawn by the screen's own drawing code from the
// documents in hand. It never asks the server, so the laptop is not counted
// as a screen.
import { publicState, readShown, showDraft, staged } from './model.js';
import { $ } from './dom.js';
import { draw, tick } from './screen-view.js';
import { onRedraw, op } from './op-game.js';
import { liveShown } from './op-live.js';

// Drawn at a TV's size and scaled down to the card.
const W = 960;
const H = 540;

function frame(box) {
  const inner = document.createElement('div');
  inner.className = 'pv-screen';
  inner.style.width = W + 'px';
  inner.style.height = H + 'px';
  box.appendChild(inner);
  const fit = () => (inner.style.transform = 'scale(' + box.clientWidth / W + ')');
  new ResizeObserver(fit).observe(box);
  fit();
  return inner;
}

let now;
let next;

// The game as it will be once the draft is shown, and the picture it names.
// A clip's data stays out of the copy: the screens' view shows its sign alone.
function afterShow(g, media) {
  const copy = JSON.parse(
    JSON.stringify(g, (k, v) => (k === 'clip' && v && v.url ? Object.assign({}, v, { url: '' }) : v)),
  );
  const clip = copy.draft.q.clip;
  const img = clip ? null : copy.draft.q.img;
  showDraft(copy, img || clip ? 'preview' : null);
  return { state: publicState(copy, Date.now()), media: img ? { id: 'preview', img } : clip ? null : media };
}

// Each preview is drawn at most once a frame, after it, and only when what
// it shows changed (its state but for the time it was made, or its
// picture). The staged one follows the host's typing once the host pauses
// (QUIET_MS without a change, a key or a click), so that no key waits for
// a drawing of the screens.
const QUIET_MS = 1000;
let asked = 0; // the animation frame asked for
let quiet = 0;
let lastChange = 0;
let lastInput = 0;
const drawn = new Map(); // preview -> {key, pic} last drawn

function shownKey(state) {
  return JSON.stringify(state, (k, v) => (k === 'at' ? undefined : v));
}

// `pic` tells the picture: the media document, or a staged picture's URL.
function drawIf(box, state, media, pic, t) {
  const key = shownKey(state);
  const was = drawn.get(box);
  if (was && was.key === key && was.pic === pic) return;
  drawn.set(box, { key, pic });
  draw(box, state, media, t);
}

function paint() {
  asked = 0;
  if (!liveShown()) return;
  const t = Date.now();
  drawIf(now, readShown(publicState(op.game, t)), op.media, op.media, t);
  const st = staged(op.game);
  if (!(st.q || st.note)) {
    $('previewNextBox').hidden = true;
    return;
  }
  const wait = Math.max(lastChange, lastInput) + QUIET_MS - t;
  if (wait > 0) {
    clearTimeout(quiet);
    quiet = setTimeout(schedule, wait);
    return;
  }
  const a = afterShow(op.game, op.media);
  const pic = a.media && a.media.id === 'preview' ? a.media.img : a.media;
  drawIf(next, readShown(a.state), a.media, pic, t);
  $('previewNextBox').hidden = false;
}

// Drawn in a task of its own once a frame is out: the frame that shows the
// host's click or key, or the page as it opens, waits for no preview.
let afterFrame = null;

function schedule() {
  if (!afterFrame) {
    afterFrame = new MessageChannel();
    afterFrame.port1.onmessage = paint;
  }
  if (!asked) asked = requestAnimationFrame(() => afterFrame.port2.postMessage(0));
}

function render() {
  lastChange = Date.now();
  schedule();
}

export function buildPreview() {
  now = frame($('previewNow'));
  next = frame($('previewNext'));
  onRedraw(render);
  for (const type of ['keydown', 'pointerdown'])
    document.addEventListener(type, () => (lastInput = Date.now()), { capture: true, passive: true });
  setInterval(() => {
    const t = Date.now();
    tick(now, t);
    if (!$('previewNextBox').hidden) tick(next, t);
  }, 250);
}
