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

function render() {
  if (!liveShown()) return;
  const t = Date.now();
  draw(now, readShown(publicState(op.game, t)), op.media, t);
  const st = staged(op.game);
  const any = st.q || st.note;
  $('previewNextBox').hidden = !any;
  if (any) {
    const a = afterShow(op.game, op.media);
    draw(next, readShown(a.state), a.media, t);
  }
}

export function buildPreview() {
  now = frame($('previewNow'));
  next = frame($('previewNext'));
  onRedraw(render);
  setInterval(() => {
    const t = Date.now();
    tick(now, t);
    if (!$('previewNextBox').hidden) tick(next, t);
  }, 250);
}
