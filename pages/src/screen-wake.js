// What keeps a screen useful in a room: awake, and heard at time-up.
//
// The screen wake lock is asked for on the first tap and again whenever the
// page becomes visible (browsers drop it when the page is hidden). Where the
// browser has none (plain http on a LAN address, older phones) a muted,
// looping, inline video drawn in the page keeps the display on instead.
// document.documentElement's data-awake says which one holds: "lock",
// "video" or nothing.
//
// Sounds are made with Web Audio, so there is no sound file; browsers let a
// page play only after a tap, hence soundOn() from the first tap. Each sound
// is also announced as a "kalvori-sound" event on window (detail: "tick" or
// "timeup"), which is how the tests hear it.

let wanted = false;
let lock = null;
let video = null;
let audio = null;

function mark(how) {
  if (how) document.documentElement.setAttribute('data-awake', how);
  else document.documentElement.removeAttribute('data-awake');
}

export function keepAwake() {
  wanted = true;
  askLock();
}

function askLock() {
  if (!wanted || document.visibilityState === 'hidden') return;
  let p = null;
  try {
    if (navigator.wakeLock && typeof navigator.wakeLock.request === 'function')
      p = navigator.wakeLock.request('screen');
  } catch (e) {
    p = null;
  }
  if (!p) return playVideo();
  p.then(
    (l) => {
      lock = l;
      stopVideo();
      mark('lock');
      l.addEventListener('release', () => {
        if (lock === l) {
          lock = null;
          mark(video && !video.paused ? 'video' : '');
        }
      });
    },
    () => playVideo(),
  );
}

// A tiny canvas, redrawn now and then, streamed into a video element.
function playVideo() {
  if (!video) {
    const canvas = document.createElement('canvas');
    canvas.width = 16;
    canvas.height = 16;
    if (typeof canvas.captureStream !== 'function') return mark('');
    const ctx = canvas.getContext('2d');
    let k = 0;
    setInterval(() => {
      ctx.fillStyle = k++ % 2 ? '#00472f' : '#00482f';
      ctx.fillRect(0, 0, 16, 16);
    }, 1000);
    video = document.createElement('video');
    video.muted = true;
    video.loop = true;
    video.playsInline = true;
    video.setAttribute('muted', '');
    video.setAttribute('playsinline', '');
    video.setAttribute('aria-hidden', 'true');
    video.className = 'awake-video';
    video.srcObject = canvas.captureStream(1);
    document.body.appendChild(video);
  }
  const p = video.play();
  const ok = () => mark(lock ? 'lock' : 'video');
  if (p && p.then) p.then(ok, () => mark(lock ? 'lock' : ''));
  else ok();
}

function stopVideo() {
  if (video && !video.paused) video.pause();
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') askLock();
});

// --- sound ---

export function soundOn() {
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return;
  try {
    if (!audio) audio = new Ctx();
    if (audio.state === 'suspended' && audio.resume) audio.resume().catch(() => {});
  } catch (e) {
    audio = null;
  }
}

function tone(freq, at, length, volume) {
  const o = audio.createOscillator();
  const g = audio.createGain();
  o.type = 'triangle';
  o.frequency.value = freq;
  g.gain.setValueAtTime(0.0001, at);
  g.gain.exponentialRampToValueAtTime(volume, at + 0.01);
  g.gain.exponentialRampToValueAtTime(0.0001, at + length);
  o.connect(g);
  g.connect(audio.destination);
  o.start(at);
  o.stop(at + length + 0.05);
}

function sound(kind, play) {
  if (audio && audio.state === 'running') play(audio.currentTime);
  window.dispatchEvent(new CustomEvent('kalvori-sound', { detail: kind }));
}

export function playTick() {
  sound('tick', (t) => tone(1200, t, 0.08, 0.3));
}

export function playTimeUp() {
  sound('timeup', (t) => {
    tone(880, t, 0.35, 0.6);
    tone(660, t + 0.3, 0.35, 0.6);
    tone(440, t + 0.6, 0.7, 0.6);
  });
}
