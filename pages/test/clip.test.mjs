import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CLIP_URL_MAX,
  clipAt,
  clipKind,
  follow,
  pauseClip,
  playClip,
  readClip,
  replayClip,
  stopClip,
} from '../src/clip.js';

// The part from 10 s to 40 s of a clip.
const clip = { kind: 'audio', start: 10, end: 40 };

test('a player follows the laptop: where a late screen seeks, pause and resume, stop, the end', () => {
  const at = 100000; // the laptop's clock when it pressed play
  const playing = playClip(clip, stopClip(clip), at);
  const rows = [
    // why, the laptop's play, now, the player's time, length, what it does
    ['joins 5 s late: seeks to where the laptop is', playing, at + 5000, 10, Infinity, { seek: 15, play: true }],
    ['a little behind plays on, no stutter', playing, at + 5000, 14.8, Infinity, { seek: null, play: true }],
    ['too far behind seeks', playing, at + 5000, 14.6, Infinity, { seek: 15, play: true }],
    ['ahead of the laptop seeks back', playing, at + 5000, 15.5, Infinity, { seek: 15, play: true }],
    ['past the part’s end pauses at its end', playing, at + 60000, 39.9, Infinity, { seek: 40, play: false }],
    [
      'paused: to the paused point, not playing',
      pauseClip(clip, playing, at + 8000),
      at + 20000,
      30,
      Infinity,
      { seek: 18, play: false },
    ],
    [
      'paused and there: nothing to do',
      pauseClip(clip, playing, at + 8000),
      at + 20000,
      18,
      Infinity,
      { seek: null, play: false },
    ],
    ['stopped: back to the start', stopClip(clip, at + 9000), at + 20000, 19, Infinity, { seek: 10, play: false }],
    ['a clock before the press counts as the press', playing, at - 3000, 10, Infinity, { seek: null, play: true }],
  ];
  for (const [why, play, now, current, length, want] of rows)
    assert.deepEqual(follow(clip, play, now, current, length), want, why);

  // A part without an end runs to the media's own end, once it is known.
  const whole = { kind: 'video', start: 0, end: 0 };
  const p = playClip(whole, stopClip(whole), 0);
  assert.deepEqual(follow(whole, p, 30000, 0, Infinity), { seek: 30, play: true });
  assert.deepEqual(follow(whole, p, 30000, 12, 12), { seek: null, play: false });
});

test('the laptop’s buttons: play goes on from a pause and starts over once played out, replay and stop', () => {
  let p = playClip(clip, stopClip(clip), 0);
  p = pauseClip(clip, p, 4000);
  assert.deepEqual(p, { playing: false, pos: 14, at: 4000 });
  p = playClip(clip, p, 10000);
  assert.deepEqual(p, { playing: true, pos: 14, at: 10000 });
  assert.equal(clipAt(clip, p, 12500), 16.5);
  assert.deepEqual(playClip(clip, p, 60000), { playing: true, pos: 10, at: 60000 }, 'over: from the start');
  assert.deepEqual(replayClip(clip, 70000), { playing: true, pos: 10, at: 70000 });
  assert.deepEqual(stopClip(clip, 80000), { playing: false, pos: 10, at: 80000 });
});

test('what counts as a clip', () => {
  const b64 = 'UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQAAAAA=';
  const rows = [
    ['data:audio/wav;base64,' + b64, 'audio'],
    ['data:audio/mpeg;base64,' + b64, 'audio'],
    ['data:audio/ogg;codecs=opus;base64,' + b64, 'audio'],
    ['data:video/webm;base64,' + b64, 'video'],
    ['data:video/mp4;base64,' + b64, 'video'],
    ['data:image/png;base64,' + b64, null],
    ['data:text/html;base64,' + b64, null],
    ['data:audio/wav,' + b64, null],
    ['https://example.org/a.mp3', null],
    ['data:audio/wav;base64,', null],
    ['data:audio/wav;base64,' + 'A'.repeat(CLIP_URL_MAX), null],
  ];
  for (const [url, want] of rows) assert.equal(clipKind(url), want, url.slice(0, 40));
  assert.deepEqual(readClip({ url: 'data:audio/wav;base64,' + b64, start: 3.456, end: 2 }), {
    url: 'data:audio/wav;base64,' + b64,
    kind: 'audio',
    start: 3.46,
    end: 0,
  });
  assert.equal(readClip({ url: 'data:image/png;base64,' + b64 }), null);
});
