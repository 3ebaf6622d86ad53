// The countdown a screen shows and its "Τέλος χρόνου!", from the state's
// timer {total, endsAt, left} and what the screen saw of it before:
//
// - a running countdown counts down to zero from the end time sent; a
//   stopped one shows the time left while there is some;
// - at zero of a running countdown, time-up shows for TIMEUP_MS, then the
//   finished timer leaves; a timer stopped at zero shows nothing;
// - time-up belongs to the question the countdown ran for: another question
//   on the screens ends it;
// - a reveal stops the countdown that was running when it arrived, time-up
//   included; one started after the reveal runs.
//
//   newClock()                   what a screen remembers before any state
//   followClock(mem, st, now)    mem after a draw of st (as readShown gives
//                                it) at now, ms on the laptop's clock
//   clockAt(mem, st, now)        what the clock shows: null when nothing, or
//                                {total, left, running, timeUp}
//   soundAt(before, left)        'tick', 'timeup' or null: the sound due as a
//                                running countdown goes from before to left
import { timerLeft } from './model.js';

export const TIMEUP_MS = 4000;

const questionOf = (st) => st.q.n + '|' + st.q.text;

export function newClock() {
  return { frozen: null, ranFor: null };
}

export function followClock(mem, st, now) {
  if (!st) return mem;
  const q = questionOf(st);
  const t = st.timer;
  let frozen = null;
  if (st.q.revealed) {
    if (mem.frozen && mem.frozen.q === q) frozen = mem.frozen;
    else frozen = { q, endsAt: t ? t.endsAt : null, left: t ? timerLeft(t, now) : 0 };
  }
  // The question of a countdown is the last one seen while it ran, or the
  // one seen first with it.
  let ranFor = mem.ranFor;
  if (t && t.endsAt && (!ranFor || ranFor.endsAt !== t.endsAt || now < t.endsAt)) ranFor = { endsAt: t.endsAt, q };
  return { frozen, ranFor };
}

export function clockAt(mem, st, now) {
  let t = st && st.timer;
  if (!t) return null;
  const f = mem.frozen;
  if (t.endsAt && f && f.endsAt === t.endsAt) t = { total: t.total, endsAt: null, left: f.left };
  const left = timerLeft(t, now);
  if (left > 0) return { total: t.total, left, running: !!t.endsAt, timeUp: false };
  const since = t.endsAt ? now - t.endsAt : -1;
  const own = !!mem.ranFor && mem.ranFor.endsAt === t.endsAt && mem.ranFor.q === questionOf(st);
  if (since < 0 || since >= TIMEUP_MS || !own) return null;
  return { total: t.total, left: 0, running: false, timeUp: true };
}

// A tick in each of the last five seconds and a signal at zero. A countdown
// first seen (before null) makes no sound, so that a screen opened late
// does not sound for a time-up long past.
export function soundAt(before, left) {
  if (before === null || left === null) return null;
  if (left <= 0) return before > 0 ? 'timeup' : null;
  const s = Math.ceil(left / 1000);
  return s <= 5 && s !== Math.ceil(before / 1000) ? 'tick' : null;
}
