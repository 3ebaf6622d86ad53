// What a screen asks the laptop for, from what it holds. A poll names the
// version held (`GET /state?v=N`) and is answered 204 while that is the
// server's version. A server started again counts from 0, so after a
// restart that no poll saw it may reach the very version the screen holds
// with another game: the version alone cannot tell. The screen therefore
// asks for the whole state (v=-1) when it holds none, when its last poll
// failed, when it has gone GAP_MS without an answer (a laptop asleep, a tab
// the browser held back), and at the latest FULL_MS after the last whole
// state. An answer of another version, lower ones included, is taken as it
// is: it carries the whole state.
//
//   startSync(now)                 what a screen holds when it opens
//   askFor(s, now)                 the version to ask for: held or -1
//   answered(s, asked, v, now)     s after an answer: v is the version of a
//                                  200 answer, null for a 204
//   failed(s)                      s after a poll that failed
//   isOffline(s, now)              whether nothing has answered for OFFLINE_MS

export const FULL_MS = 10000;
export const GAP_MS = 2500;
export const OFFLINE_MS = 3500;

export function startSync(now) {
  return { held: -1, fullAt: 0, lastOk: 0, since: now };
}

export function askFor(s, now) {
  if (s.held < 0 || now - s.lastOk > GAP_MS || now - s.fullAt >= FULL_MS) return -1;
  return s.held;
}

export function answered(s, asked, v, now) {
  if (v === null) return { held: s.held, fullAt: s.fullAt, lastOk: now, since: s.since };
  return { held: v, fullAt: asked < 0 ? now : s.fullAt, lastOk: now, since: s.since };
}

export function failed(s) {
  return { held: -1, fullAt: s.fullAt, lastOk: s.lastOk, since: s.since };
}

export function isOffline(s, now) {
  return now - (s.lastOk || s.since) > OFFLINE_MS;
}
