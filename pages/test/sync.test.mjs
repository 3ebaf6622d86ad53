// When a screen asks for the whole state again: a screen polls a server
// that may stop, sleep or start again between two polls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FULL_MS, GAP_MS, OFFLINE_MS, answered, askFor, failed, isOffline, startSync } from '../src/sync.js';

const T = 1_000_000;

test('the version asked for: the one held, or the whole state', () => {
  // v held from a whole state at fullAt, and a 204 at lastAt.
  const held = (v, fullAt, lastAt = fullAt) => answered(answered(startSync(0), -1, v, fullAt), v, null, lastAt);
  const cases = [
    ['nothing held yet', startSync(T), T, -1],
    ['a version held, polled a second ago', held(7, T - 5000, T), T + 1000, 7],
    ['the last poll failed', failed(held(7, T - 5000, T)), T + 1000, -1],
    ['no answer for longer than a poll or two', held(7, T - 5000, T), T + GAP_MS + 1, -1],
    ['the whole state is FULL_MS old', held(7, T, T + FULL_MS - 1000), T + FULL_MS, -1],
    ['the whole state is just younger', held(7, T, T + FULL_MS - 1000), T + FULL_MS - 1, 7],
    ['an answer of a lower version is held', answered(held(7, T - 5000, T), 7, 2, T + 1000), T + 2000, 2],
  ];
  for (const [name, s, now, want] of cases) assert.equal(askFor(s, now), want, name);
});

// A server as the screen sees it: each run counts its versions from 0; an
// answer is 204 while the poller holds the version, else the whole state.
function server() {
  const srv = { run: 'A', v: 0 };
  srv.poll = (asked) => (asked === srv.v ? { v: null } : { v: srv.v, run: srv.run });
  return srv;
}

// Polls once a second from `from` to `to` (ms); `at(t, srv)` changes the
// server before the poll at t and returns false while it is unreachable.
// Returns when each poll's answer showed which run, and how many polls
// asked for the whole state.
function watch(screen, srv, from, to, at = () => true) {
  const shown = [];
  let full = 0;
  for (let t = from; t < to; t += 1000) {
    const ask = askFor(screen.s, t);
    if (ask < 0) full++;
    if (!at(t, srv)) {
      screen.s = failed(screen.s);
      continue;
    }
    const r = srv.poll(ask);
    screen.s = answered(screen.s, ask, r.v, t + 20);
    if (r.run) screen.run = r.run;
    shown.push([t, screen.run]);
  }
  return { shown, full };
}

// How long after `since` the screen went on showing the old run.
function staleFor(shown, since) {
  const first = shown.find(([t, run]) => t >= since && run === 'B');
  return first ? first[0] - since : Infinity;
}

test('a restart is noticed soon, whether or not a poll saw it', () => {
  const cases = [
    // name, what happens at RESTART, longest the old run may stay on screen
    [
      'the new run reaches the version held between two polls',
      (srv) => Object.assign(srv, { run: 'B', v: 7 }),
      FULL_MS + 1000,
    ],
    ['the new run is at a lower version', (srv) => Object.assign(srv, { run: 'B', v: 2 }), 1000],
    ['the new run is at a higher version', (srv) => Object.assign(srv, { run: 'B', v: 9 }), 1000],
  ];
  const RESTART = T + 20500;
  for (const [name, restart, most] of cases) {
    const srv = server();
    const screen = { s: startSync(T) };
    srv.v = 7;
    const { shown } = watch(screen, srv, T, T + 60000, (t, s) => {
      if (t > RESTART && s.run === 'A') restart(s);
      return true;
    });
    assert.ok(staleFor(shown, RESTART) <= most, `${name}: the old run stayed ${staleFor(shown, RESTART)} ms`);
  }

  // Away for a while, then back as a new run at the version held: the laptop
  // asleep (polls fail) or the screen's tab held back (no polls at all).
  for (const name of ['polls failed', 'no polls']) {
    const srv = server();
    const screen = { s: startSync(T) };
    srv.v = 7;
    watch(screen, srv, T, T + 5000);
    if (name === 'polls failed') watch(screen, srv, T + 5000, T + 15000, () => false);
    Object.assign(srv, { run: 'B', v: 7 });
    const { shown } = watch(screen, srv, T + 60000, T + 61000);
    assert.deepEqual(shown, [[T + 60000, 'B']], name);
  }
});

test('an unchanged game costs one whole state per FULL_MS', () => {
  const srv = server();
  srv.v = 3;
  const screen = { s: startSync(T) };
  const { full } = watch(screen, srv, T, T + 60000);
  assert.ok(full <= 60000 / FULL_MS + 1, `${full} whole states in a minute`);
  assert.ok(full >= 60000 / FULL_MS - 1, `${full} whole states in a minute`);
});

test('the offline notice follows the answers', () => {
  let s = startSync(T);
  assert.equal(isOffline(s, T + OFFLINE_MS), false, 'a page just opened');
  assert.equal(isOffline(s, T + OFFLINE_MS + 1), true, 'a page that never got an answer');
  s = answered(s, -1, 4, T + 10000);
  assert.equal(isOffline(s, T + 10000 + OFFLINE_MS), false, 'an answer');
  s = failed(s);
  assert.equal(isOffline(s, T + 10000 + OFFLINE_MS), false);
  assert.equal(isOffline(s, T + 10000 + OFFLINE_MS + 1), true, 'nothing answered since');
});
