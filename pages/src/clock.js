// The laptop's clock as a screen works it out, since the clocks of phones and
// TVs are often minutes off. Each answer of the server (which runs on the
// laptop) is a sample: the request was sent and its answer received at
// `sent` and `received` on the screen's clock, and the answer's Date header
// (`date`, in ms, whole seconds) is the laptop's clock, rounded down, at a
// moment in between; the state's `at`, when the answer carries one, is a
// time the laptop's clock had passed by then. So each sample bounds the
// offset (laptop minus screen) to [date - received, date + 1000 - sent],
// with at - received as a floor. The offset kept moves only as far as each
// sample's bounds force it, so that the countdown never steps back and forth
// between polls, and the samples, each on another part of the second, close
// it in to about a round trip. A sample that misses it by more than NEAR_MS
// (either clock was set) starts over at the middle of its bounds, as the
// first does unless the screen's own clock is within them; a clock slewed
// or stepped by less moves it to the nearest bound, never further off than
// the step.
//
//   addSample(off, sample)   the offset (null before any sample) after a
//                            sample {sent, received, date, at}; date and at
//                            may be missing; a sample that tells nothing
//                            leaves off as it was
//   readSaved(text)          the offset kept in storage as JSON (untrusted),
//                            or null

export const NEAR_MS = 250;

const finite = (x) => typeof x === 'number' && Number.isFinite(x);

// The bounds one sample gives, or null.
function boundsOf(s) {
  if (!s || !finite(s.sent) || !finite(s.received) || s.received < s.sent) return null;
  const atLo = finite(s.at) && s.at > 0 ? s.at - s.received : -Infinity;
  if (!finite(s.date)) return atLo > -Infinity ? { lo: atLo, hi: Infinity } : null;
  const lo = s.date - s.received;
  const hi = s.date + 1000 - s.sent;
  // A send time past the Date is of a clock set back since: only the Date
  // holds.
  return { lo: atLo <= hi ? Math.max(lo, atLo) : lo, hi };
}

export function addSample(off, sample) {
  const b = boundsOf(sample);
  if (!b) return off;
  const middle = b.hi === Infinity ? b.lo : (b.lo + b.hi) / 2;
  // The first sample keeps the screen's own clock if it can.
  if (!finite(off)) return b.lo <= 0 && 0 <= b.hi ? 0 : middle;
  if (off < b.lo - NEAR_MS || off > b.hi + NEAR_MS) return middle;
  return Math.min(b.hi, Math.max(b.lo, off));
}

export function readSaved(text) {
  try {
    const v = JSON.parse(text);
    return finite(v) ? v : null;
  } catch (e) {
    return null;
  }
}
