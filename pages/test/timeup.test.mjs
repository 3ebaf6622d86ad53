// The screen's countdown and its time-up signal over the life of a timer:
// when "Τέλος χρόνου!" shows, for how long, and what ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TIMEUP_MS, clockAt, followClock, newClock, soundAt } from '../src/timeup.js';

const ZERO = 1_000_000; // when the countdown of the cases ends, on the laptop's clock
const running = (endsAt = ZERO, total = 30) => ({ total, endsAt, left: 0 });
const stopped = (left, total = 30) => ({ total, endsAt: null, left });
const state = (timer, q = {}) => ({ timer, q: { n: 3, text: 'Πόσα πόδια έχει η αράχνη;', revealed: false, ...q } });
const revealed = (timer) => state(timer, { revealed: true });
const other = (timer) => state(timer, { n: 4, text: 'Πού είναι η Κέρκυρα;' });

// What the screen shows at `at` after drawing each [time, state] in turn:
// 'none', 'timeup', or the clock as 'running 12000' / 'paused 12000'.
function seen(draws, at) {
  let mem = newClock();
  for (const [now, st] of draws) mem = followClock(mem, st, now);
  const c = clockAt(mem, draws[draws.length - 1][1], at);
  if (!c) return 'none';
  if (c.timeUp) return 'timeup';
  return (c.running ? 'running ' : 'paused ') + c.left;
}

test('time-up shows at zero for TIMEUP_MS and goes with the reveal, another question, a stop or a reset', () => {
  const cases = [
    // name, draws, at, what shows
    ['counting down', [[ZERO - 20000, state(running())]], ZERO - 12000, 'running 12000'],
    ['just before zero', [[ZERO - 20000, state(running())]], ZERO - 1, 'running 1'],
    ['at zero', [[ZERO - 20000, state(running())]], ZERO, 'timeup'],
    ['to the end of the signal', [[ZERO - 20000, state(running())]], ZERO + TIMEUP_MS - 1, 'timeup'],
    ['after the signal the timer leaves', [[ZERO - 20000, state(running())]], ZERO + TIMEUP_MS, 'none'],

    // The reveal, as the operator sends it (the timer stopped where it was)
    // and as a screen may get it (the end time still there).
    [
      'reveal during the signal, timer stopped at zero',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 1000, revealed(stopped(0))],
      ],
      ZERO + 1500,
      'none',
    ],
    [
      'reveal during the signal, end time kept',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 1000, revealed(running())],
      ],
      ZERO + 1500,
      'none',
    ],
    [
      'reveal before zero stops the clock',
      [
        [ZERO - 20000, state(running())],
        [ZERO - 12000, revealed(running())],
      ],
      ZERO + 1000,
      'paused 12000',
    ],
    [
      'the same reveal drawn again keeps its time',
      [
        [ZERO - 20000, state(running())],
        [ZERO - 12000, revealed(running())],
        [ZERO - 5000, revealed(running())],
      ],
      ZERO + 1000,
      'paused 12000',
    ],
    [
      'reveal with the timer stopped by the operator',
      [[ZERO - 12000, revealed(stopped(12000))]],
      ZERO + 1000,
      'paused 12000',
    ],
    [
      'a countdown started after the reveal runs',
      [
        [ZERO - 30000, revealed(stopped(12000))],
        [ZERO - 20000, revealed(running())],
      ],
      ZERO - 5000,
      'running 5000',
    ],
    [
      'and signals at its zero',
      [
        [ZERO - 30000, revealed(stopped(12000))],
        [ZERO - 20000, revealed(running())],
      ],
      ZERO + 1000,
      'timeup',
    ],

    // Another question.
    [
      'another question during the signal',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 1000, other(running())],
      ],
      ZERO + 1500,
      'none',
    ],
    [
      'another question while it runs: it runs on',
      [
        [ZERO - 20000, state(running())],
        [ZERO - 15000, other(running())],
      ],
      ZERO - 5000,
      'running 5000',
    ],
    [
      'and signals at zero for that question',
      [
        [ZERO - 20000, state(running())],
        [ZERO - 15000, other(running())],
      ],
      ZERO + 1000,
      'timeup',
    ],

    // Stop, reset, off.
    [
      'stopped with time left',
      [
        [ZERO - 20000, state(running())],
        [ZERO - 12000, state(stopped(12000))],
      ],
      ZERO + 1000,
      'paused 12000',
    ],
    [
      'stopped at zero',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 500, state(stopped(0))],
      ],
      ZERO + 1000,
      'none',
    ],
    [
      'reset during the signal',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 1000, state(stopped(30000))],
      ],
      ZERO + 1500,
      'paused 30000',
    ],
    [
      'switched off during the signal',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 1000, state(null)],
      ],
      ZERO + 1500,
      'none',
    ],
    [
      'started again during the signal',
      [
        [ZERO - 20000, state(running())],
        [ZERO + 1000, state(running(ZERO + 31000))],
      ],
      ZERO + 1500,
      'running 29500',
    ],

    // A screen that opens late.
    ['opened during the signal', [[ZERO + 1000, state(running())]], ZERO + 1500, 'timeup'],
    ['opened long after zero', [[ZERO + 60000, state(running())]], ZERO + 60000, 'none'],
  ];
  for (const [name, draws, at, want] of cases) assert.equal(seen(draws, at), want, name);
});

test('a running countdown ticks in its last five seconds and signals once at zero', () => {
  const cases = [
    // left before, left now, sound
    [null, 3000, null], // first seen: silent
    [6100, 5900, null],
    [5100, 4900, 'tick'],
    [4900, 4800, null], // the same second
    [1200, 800, 'tick'],
    [300, 0, 'timeup'],
    [0, 0, null],
    [2000, null, null], // gone from the screen
  ];
  for (const [before, left, want] of cases) assert.equal(soundAt(before, left), want, `${before} -> ${left}`);
});
