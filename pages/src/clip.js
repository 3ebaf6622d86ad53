// Sound and video clips of questions: what counts as one, and the rules of
// playing it in step. The laptop keeps the clip's play as `play {playing,
// pos, at}`: the clip was at `pos` seconds at the laptop's time `at` (ms),
// and runs on from there while `playing`. Every player (the laptop's own,
// a main screen's) follows that, apart from the DOM: `follow` says what to
// do to a media element to be where the laptop is.

// A clip the room's main screens fetch whole over the Wi-Fi, as base64
// text a third larger, before they can play it: 10 MB is about 13 MB on
// the air, some 5 s on a busy bar's Wi-Fi for each main screen.
export const CLIP_BYTES = 10 * 1024 * 1024;
export const CLIP_URL_MAX = 'data:video/webm;base64,'.length + Math.ceil(CLIP_BYTES / 3) * 4;
export const CLIP_LONGEST_S = 3600;

// Each type a clip may have, by its MIME type, and its kind.
export const CLIP_TYPES = {
  'audio/mpeg': 'audio',
  'audio/mp3': 'audio',
  'audio/mp4': 'audio',
  'audio/x-m4a': 'audio',
  'audio/aac': 'audio',
  'audio/ogg': 'audio',
  'audio/opus': 'audio',
  'audio/wav': 'audio',
  'audio/x-wav': 'audio',
  'audio/wave': 'audio',
  'audio/webm': 'audio',
  'video/mp4': 'video',
  'video/webm': 'video',
  'video/ogg': 'video',
};

// Far enough off the laptop's position to seek: a player that is this close
// plays on, since seeking stutters.
export const NEAR_S = 0.25;

const PREFIX = /^data:([a-z0-9.+-]+\/[a-z0-9.+-]+)(;[a-z0-9=.+-]+)*;base64,/i;

// The kind ('audio' or 'video') of a base64 data: URL of a clip type,
// within CLIP_URL_MAX; null for anything else.
export function clipKind(url) {
  if (typeof url !== 'string' || url.length > CLIP_URL_MAX) return null;
  const m = PREFIX.exec(url.slice(0, 120));
  if (!m) return null;
  const kind = CLIP_TYPES[m[1].toLowerCase()];
  if (!kind) return null;
  const body = url.slice(m[0].length);
  return body.length > 0 && /^[A-Za-z0-9+/]+={0,2}$/.test(body.slice(-64)) ? kind : null;
}

function secs(v, max, dflt) {
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(max, Math.max(0, Math.round(v * 100) / 100)) : dflt;
}

// A prepared question's clip, or a draft's: {url, kind, start, end} (the
// part that plays, in seconds; end 0 for to the end), or null.
export function readClip(v) {
  const o = v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
  const kind = o && clipKind(o.url);
  if (!kind) return null;
  const start = secs(o.start, CLIP_LONGEST_S, 0);
  const end = secs(o.end, CLIP_LONGEST_S, 0);
  return { url: o.url, kind, start, end: end > start ? end : 0 };
}

// The clip on the screens as a state carries it: {id, kind, start, end,
// playing, pos, at, where}, or null.
export function readShownClip(v, idOf) {
  const o = v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
  if (!o || !idOf(o.id) || (o.kind !== 'audio' && o.kind !== 'video')) return null;
  const start = secs(o.start, CLIP_LONGEST_S, 0);
  const end = secs(o.end, CLIP_LONGEST_S, 0);
  const at = typeof o.at === 'number' && Number.isFinite(o.at) ? o.at : 0;
  return {
    id: o.id,
    kind: o.kind,
    start,
    end: end > start ? end : 0,
    playing: o.playing === true,
    pos: secs(o.pos, CLIP_LONGEST_S, start),
    at,
    where: o.where === 'main' ? 'main' : 'laptop',
  };
}

// --- the laptop's play ---

export function stoppedPlay(start = 0) {
  return { playing: false, pos: start, at: 0 };
}

// Where the clip is at `now`: from `pos`, on while playing, never past its
// end (`end` 0: the media's own end, `length` when known).
export function clipAt(clip, play, now, length = Infinity) {
  const last = clip.end || length;
  const p = play.playing ? play.pos + Math.max(0, now - play.at) / 1000 : play.pos;
  return Math.min(last, Math.max(clip.start, p));
}

// Whether it has played to its end by `now`.
export function clipOver(clip, play, now, length = Infinity) {
  const last = clip.end || length;
  return clipAt(clip, play, now, length) >= last;
}

// Play from where it is (from the start once over); pause where it is;
// replay from the start; stop back at the start.
export function playClip(clip, play, now, length = Infinity) {
  const pos = clipOver(clip, play, now, length) ? clip.start : clipAt(clip, play, now, length);
  return { playing: true, pos, at: now };
}

export function pauseClip(clip, play, now, length = Infinity) {
  return { playing: false, pos: clipAt(clip, play, now, length), at: now };
}

export function replayClip(clip, now) {
  return { playing: true, pos: clip.start, at: now };
}

export function stopClip(clip, now = 0) {
  return { playing: false, pos: clip.start, at: now };
}

// What a player at `current` seconds does to follow the laptop at `now`:
// {seek: seconds or null, play: whether it plays from there or pauses}. It seeks only when off by more than NEAR_S (a late screen joins
// where the laptop is), and it pauses at the part's end.
export function follow(clip, play, now, current, length = Infinity) {
  const target = clipAt(clip, play, now, length);
  const over = clipOver(clip, play, now, length);
  const run = play.playing && !over;
  const off = Math.abs(current - target);
  const seek = off > NEAR_S || (!run && off > 0.05) ? target : null;
  return { seek, play: run };
}
