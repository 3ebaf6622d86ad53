// Requests from the operator page to its own server, each with a deadline:
// a server that went away must not leave a button waiting for ever.
import { nextSaveAt } from './backups.js';

// The answer, whatever its status; rejects when none came in time.
async function within(method, url, body, ms) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), ms || 10000);
  try {
    return await fetch(url, {
      method,
      body,
      cache: 'no-store',
      headers: body != null ? { 'Content-Type': 'application/json' } : undefined,
      signal: ctrl.signal,
    });
  } finally {
    clearTimeout(timer);
  }
}

// A 2xx answer; rejects on any other, or on none in time.
export async function request(method, url, body, ms) {
  const r = await within(method, url, body, ms);
  if (!r.ok) throw new Error(method + ' ' + url + ': HTTP ' + r.status);
  return r;
}

// Every backup of the page goes through here, one at a time and each in a
// later second than the answer to the one before, so that no save replaces
// another (the server names a backup by its second and reason). Resolves to
// {f} (the file's name) when saved, else to {reason} in the host's words.
let saves = Promise.resolve();
let answeredAt = 0;

export function postBackup(why, body) {
  const run = saves.then(async () => {
    const wait = nextSaveAt(answeredAt) - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    try {
      return await postOnce(why, body);
    } finally {
      answeredAt = Date.now();
    }
  });
  saves = run.catch(() => {});
  return run;
}

async function postOnce(why, body) {
  let r;
  try {
    r = await within('POST', '/backup?why=' + why, body, 60000);
  } catch (e) {
    return { reason: 'ο διακομιστής δεν απαντά' };
  }
  if (!r.ok) {
    const text = (await r.text().catch(() => '')).trim().slice(0, 200);
    return { reason: 'ο διακομιστής απάντησε ' + r.status + (text ? ' (' + text + ')' : '') };
  }
  const doc = await r.json().catch(() => null);
  return { f: doc && typeof doc.f === 'string' ? doc.f : '' };
}

// One backup's document, parsed (not yet read as a game).
export async function getBackup(name) {
  const r = await request('GET', '/backup?f=' + encodeURIComponent(name), null, 60000);
  return JSON.parse(await r.text());
}
