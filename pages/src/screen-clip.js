// A main screen's player: the clip of the question on the screens, played
// where the laptop is (clip.js `follow`), with sound only when the laptop
// gives it to the main screens and this screen has been unlocked by a tap.
// A video plays over the view (#clip), the question as a caption under it,
// until the reveal; a sound plays from an <audio> of its own.
//
//   heldClip()              the id of the clip held, or null
//   holdClip(m)             takes the media document {id, clip, kind}
//   dropClip()              lets it go (the screen is no longer main)
//   stepClip(st, now, snd)  the player follows st.clip at `now` (laptop ms);
//                           snd: sound may play
//   soundRefused()          the browser refused sound despite the tap
//   clipGesture()           a new tap or key: sound may be tried again
import { follow } from './clip.js';
import { setText, show } from './dom.js';

const box = document.getElementById('clip');
const caption = box.querySelector('.clip-caption');
let audio = null; // made when first needed: other screens hold none
let video = null;
let held = null; // {id, kind, url}: url null when the document held none
let refused = false;

export function heldClip() {
  return held ? held.id : null;
}

// A Blob's URL seeks within memory on every browser; a data: URL of
// megabytes is kept as one anyway.
function urlOf(data) {
  try {
    const comma = data.indexOf(',');
    const type = data.slice(5, data.indexOf(';'));
    const bin = atob(data.slice(comma + 1));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return URL.createObjectURL(new Blob([bytes], { type }));
  } catch (e) {
    return data;
  }
}

function player() {
  if (held.kind === 'video') {
    if (!video) {
      video = document.createElement('video');
      video.playsInline = true;
      video.setAttribute('playsinline', '');
      video.preload = 'auto';
      box.insertBefore(video, caption);
    }
    return video;
  }
  if (!audio) {
    audio = document.createElement('audio');
    audio.id = 'clipAudio';
    audio.preload = 'auto';
    document.body.appendChild(audio);
  }
  return audio;
}

export function holdClip(m) {
  dropClip();
  held = { id: m.id, kind: m.kind, url: m.clip ? urlOf(m.clip) : null };
  if (!held.url) return;
  const e = player();
  e.src = held.url;
  e.load();
}

export function dropClip() {
  for (const e of [video, audio]) {
    if (!e || !e.hasAttribute('src')) continue;
    e.pause();
    e.removeAttribute('src');
    e.load();
  }
  if (held && held.url && held.url.indexOf('blob:') === 0) URL.revokeObjectURL(held.url);
  held = null;
  show(box, false);
}

export function soundRefused() {
  return refused;
}

export function clipGesture() {
  refused = false;
}

export function stepClip(st, now, sound) {
  const clip = st && st.clip;
  const on = !!(clip && held && held.url && clip.id === held.id);
  if (!on) {
    show(box, false);
    for (const x of [video, audio]) if (x && !x.paused) x.pause();
    return;
  }
  const e = player();
  e.muted = !(sound && !refused && clip.where === 'main');
  setText(caption, st.q.text);
  // After the reveal the view shows the answer; the video plays on under it.
  show(box, held.kind === 'video' && !st.q.revealed);
  if (e.seeking) return;
  const length = Number.isFinite(e.duration) ? e.duration : Infinity;
  const f = follow(clip, clip, now, e.currentTime, length);
  if (f.seek !== null) {
    try {
      e.currentTime = f.seek;
    } catch (x) {
      /* not seekable yet: the next step tries again */
    }
  }
  if (f.play && e.paused) {
    const p = e.play();
    if (p && p.catch)
      p.catch((x) => {
        // Sound needs a gesture this browser did not count: play on muted,
        // in step, until the next tap.
        if (x && x.name === 'NotAllowedError' && !e.muted) {
          refused = true;
          e.muted = true;
          e.play().catch(() => {});
        }
      });
  } else if (!f.play && !e.paused) e.pause();
}
