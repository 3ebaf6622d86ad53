// How a screen works out the laptop's clock from the answers it gets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addSample, readSaved } from '../src/clock.js';

const T = 1_766_700_000_000; // a screen's clock
const MIN10 = 600_000;

// A poll sent at `sent` on the screen's clock, answered after `rtt` ms by a
// laptop whose clock is `off` ahead, at the middle of the round trip;
// `at` is how long before the answer the state was sent, or null.
function answer(sent, off, rtt = 40, at = null) {
  const laptop = sent + rtt / 2 + off;
  return { sent, received: sent + rtt, date: Math.floor(laptop / 1000) * 1000, at: at === null ? 0 : laptop - at };
}

test('one sample: the offset it allows', () => {
  const cases = [
    // [name, sample, [lowest, highest] offset allowed]
    ['the screen right: its own clock', answer(T + 300, 0), [0, 0]],
    // Not the bound nearest the screen's clock, 940 ms off: the middle.
    ['10 minutes behind: the middle of the bounds', answer(T + 900, MIN10), [MIN10 - 520, MIN10 + 520]],
    ['10 minutes ahead', answer(T + 100, -MIN10), [-MIN10 - 520, -MIN10 + 520]],
    ['a second ahead', answer(T + 100, -1000), [-1520, -480]],
    // The Date leaves the whole second; a state sent at .810 of it, less.
    ['a state just sent raises the floor', answer(T + 800, MIN10, 40, 10), [MIN10 - 30, MIN10 + 200]],
    // The laptop's clock set back after the state was sent: only the Date holds.
    ['a send time past the Date', { ...answer(T, MIN10), at: T + MIN10 + 5000 }, [MIN10 - 520, MIN10 + 480]],
    // No Date: the send time alone, as a floor.
    ['only a send time', { sent: T, received: T + 40, at: T + MIN10 }, [MIN10 - 40, MIN10 - 40]],
    ['only a send time behind our clock', { sent: T, received: T + 40, at: T - 5000 }, [0, 0]],
  ];
  for (const [name, sample, [lo, hi]] of cases) {
    const off = addSample(null, sample);
    assert.ok(off >= lo && off <= hi, `${name}: ${off} not in [${lo}, ${hi}]`);
  }
});

test('samples that tell nothing leave the offset as it was', () => {
  const cases = [
    ['neither Date nor send time', { sent: T + 1000, received: T + 1040 }],
    ['the screen clock went back during the request', { ...answer(T + 1000, 0), received: T + 900 }],
    ['a Date that did not parse', { sent: T + 1000, received: T + 1040, date: NaN, at: 0 }],
    ['no sample', null],
  ];
  for (const [name, sample] of cases) {
    assert.equal(addSample(MIN10, sample), MIN10, name);
    assert.equal(addSample(null, sample), null, name + ', before any');
  }
});

// Polls once a second, a little off the second so that their phases wander
// as a browser's do, each with its round trip; `offAt(i)` is how far the
// laptop's clock is ahead at poll i. Returns the offsets used after each.
function run(off, offAt, n = 120, rtt = (i) => 20 + ((i * 37) % 90)) {
  const offs = [];
  let sent = T;
  for (let i = 0; i < n; i++) {
    off = addSample(off, answer(sent, offAt(i), rtt(i), i % 7 === 0 ? 15 : null));
    offs.push(off);
    sent += 1000 + rtt(i) + 7;
  }
  return offs;
}

const monotone = (xs) => xs.every((x, i) => i === 0 || x >= xs[i - 1]) || xs.every((x, i) => i === 0 || x <= xs[i - 1]);

test('a screen polling a laptop: the offset closes in on the truth and never swings back', () => {
  for (const truth of [0, MIN10, -MIN10, 123_456.7, -999.5, 2400]) {
    const offs = run(null, () => truth);
    // At first, no more than the bounds allow: a screen a second ahead may
    // be right as far as one sample tells.
    assert.ok(Math.abs(offs[0] - truth) <= 1100, `${truth}: first guess ${offs[0]}`);
    for (const o of offs.slice(20)) assert.ok(Math.abs(o - truth) <= 110, `${truth}: after 20 polls ${o}`);
    // The countdown never steps back: the offset moves one way only.
    assert.ok(monotone(offs), `${truth}: the offset went back and forth`);
  }
});

test('a clock set while the screen watches: the next sample starts over, a small step moves the least', () => {
  const cases = [
    // [name, offset before, after (from poll 60)]
    ['the laptop set an hour ahead', MIN10, MIN10 + 3_600_000],
    ['the screen set right', -MIN10, 0],
    ['the laptop stepped back 300 ms', MIN10, MIN10 - 300],
  ];
  for (const [name, before, after] of cases) {
    const offs = run(null, (i) => (i < 60 ? before : after));
    assert.ok(Math.abs(offs[60] - after) <= 1100, `${name}: just after ${offs[60] - after} off`);
    for (const o of offs.slice(80)) assert.ok(Math.abs(o - after) <= 110, `${name}: later ${o - after} off`);
    assert.ok(monotone(offs.slice(61)), `${name}: back and forth after the change`);
  }
  // A small step goes only as far as the sample's bounds force it; a
  // screen's own clock too, on its first sample.
  const steps = [
    // [name, offset held, sample, offset after]
    ['300 ms back, to the top of the bounds', MIN10 + 10, answer(T + 1180, MIN10 - 300), MIN10 - 180],
    ['200 ms forward, to the bottom', MIN10 - 200, answer(T + 985, MIN10), MIN10 - 25],
    ['2 s back: past NEAR_MS, to the middle', MIN10 + 10, answer(T + 1180, MIN10 - 2000), MIN10 - 1700],
    ['still inside the bounds: kept', MIN10 + 10, answer(T + 1000, MIN10 + 12, 20), MIN10 + 10],
  ];
  for (const [name, off, sample, want] of steps) assert.equal(addSample(off, sample), want, name);
});

test('a kept offset is read as untrusted', () => {
  const cases = [
    ['as kept', JSON.stringify(MIN10 + 20.5), MIN10 + 20.5],
    ['nothing kept', null, null],
    ['empty', '', null],
    ['not JSON', '60000O', null],
    ['a string', '"600000"', null],
    ['an object', '{"off": 600000}', null],
    ['past what a number holds', '1e400', null],
  ];
  for (const [name, text, want] of cases) assert.equal(readSaved(text), want, name);
  // Kept far off, the first sample puts it right.
  assert.ok(Math.abs(addSample(readSaved(String(-MIN10)), answer(T, MIN10)) - MIN10) <= 520);
});
