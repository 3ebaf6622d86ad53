// The operator page's storage: IndexedDB, whose quota is a share of the
// disk rather than localStorage's few megabytes. Two records, the game
// (with its picture) and the prepared questions, each written whole when
// op-game asks (after every change; keys in the prepared questions once the
// host pauses), at most one write of each at a time (a change made while one
// is out is written by the next); pictures go to a store of their own as
// Blobs, written once, and the records name them. Every write reports
// whether it held; a failed one is tried again with the next change.
//
//   openStore()            resolves to {game, media, set} as last stored
//                          (values as written, or null), or rejects when the
//                          browser gives this page no storage
//   save(name, value)      'game' ({game, media, seq}) or 'set'; value is read
//                          when the write starts
//   onStored(fn)           fn(name, ok) after each write
//   pending(name)          a change of that record is not stored yet
//   writing()              a write is out or waiting

const DB = 'kalvori';
const DOCS = 'docs';
const PICS = 'pics';

let db = null;
const wanted = new Map(); // name -> function giving the value to write
const busy = new Set();
const failed = new Set();
const listeners = [];
const picKeys = new Map(); // data: URL -> key of its Blob in PICS
const refs = new Map(); // name -> keys of the pictures its stored record names
const outRefs = new Map(); // name -> keys named by its write that is out

export function onStored(fn) {
  listeners.push(fn);
}

export function pending(name) {
  return wanted.has(name) || busy.has(name) || failed.has(name);
}

// A write is out or waits for one that is.
export function writing() {
  return wanted.size > 0 || busy.size > 0;
}

// --- pictures inside records ---

const PIC_REF = 'kalvori-pic:';

// A copy of v with every string s replaced by fn(s).
function mapStrings(v, fn) {
  if (typeof v === 'string') return fn(v);
  if (Array.isArray(v)) return v.map((x) => mapStrings(x, fn));
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v)) o[k] = mapStrings(v[k], fn);
    return o;
  }
  return v;
}

// A copy of v in which every data: URL is a reference to a picture, with
// the pictures it names; `key(url)` gives a picture's key, asked once per
// URL. A text that only looks like a reference is emptied.
export function splitPictures(v, key) {
  const keys = new Map(); // URL -> key
  const value = mapStrings(v, (s) => {
    if (!s.startsWith('data:')) return s.startsWith(PIC_REF) ? '' : s;
    if (!keys.has(s)) keys.set(s, key(s));
    return PIC_REF + keys.get(s);
  });
  return { value, pics: new Map([...keys].map(([url, k]) => [k, url])) };
}

// v with its picture references replaced by the data: URLs of `urls`
// (key -> URL); a picture that is missing becomes null.
export function joinPictures(v, urls) {
  return mapStrings(v, (s) => (s.startsWith(PIC_REF) ? urls.get(s.slice(PIC_REF.length)) || null : s));
}

// The keys of the pictures a stored record names.
function refsOf(v) {
  const keys = new Set();
  mapStrings(v, (s) => s.startsWith(PIC_REF) && keys.add(s.slice(PIC_REF.length)));
  return keys;
}

function blobOf(url) {
  const comma = url.indexOf(',');
  const type = /^data:([^;,]*)/.exec(url)[1] || 'application/octet-stream';
  const bin = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type });
}

function urlOf(blob) {
  return new Promise((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(typeof r.result === 'string' ? r.result : null);
    r.onerror = () => resolve(null);
    r.readAsDataURL(blob);
  });
}

function newKey() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 10);
}

// --- IndexedDB ---

function done(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function finished(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error || new Error('write failed'));
    tx.onabort = () => reject(tx.error || new Error('write aborted'));
  });
}

export async function openStore() {
  if (typeof indexedDB === 'undefined') throw new Error('no IndexedDB');
  const req = indexedDB.open(DB, 1);
  req.onupgradeneeded = () => {
    req.result.createObjectStore(DOCS);
    req.result.createObjectStore(PICS);
  };
  db = await done(req);
  // A page opened later (another tab, after an update) may need the
  // database closed; this one then writes no more.
  db.onversionchange = () => db.close();
  const docs = db.transaction(DOCS, 'readonly').objectStore(DOCS);
  const [game, set] = await Promise.all([done(docs.get('game')), done(docs.get('set'))]);
  refs.set('game', refsOf(game));
  refs.set('set', refsOf(set));
  const urls = new Map();
  const pics = db.transaction(PICS, 'readonly').objectStore(PICS);
  // A picture that is gone is no Blob: its references read as null.
  await Promise.all(
    [...new Set([...refs.get('game'), ...refs.get('set')])].map(async (k) => {
      const blob = await done(pics.get(k));
      const url = blob instanceof Blob ? await urlOf(blob) : null;
      if (url) {
        urls.set(k, url);
        picKeys.set(url, k);
      }
    }),
  );
  return { game: joinPictures(game, urls), set: joinPictures(set, urls) };
}

export function save(name, value) {
  wanted.set(name, value);
  if (!busy.has(name)) write(name);
}

async function write(name) {
  const value = wanted.get(name);
  wanted.delete(name);
  busy.add(name);
  let ok = true;
  try {
    if (!db) throw new Error('no storage');
    const { value: rec, pics } = splitPictures(value(), (url) => picKeys.get(url) || newKey());
    const tx = db.transaction([DOCS, PICS], 'readwrite');
    const store = tx.objectStore(PICS);
    for (const [k, url] of pics) if (picKeys.get(url) !== k) store.put(blobOf(url), k);
    tx.objectStore(DOCS).put(rec, name);
    // Pictures that no record names any more, stored or being written, go
    // with this write.
    const mine = new Set(pics.keys());
    outRefs.set(name, mine);
    const others = new Set();
    for (const m of [refs, outRefs]) for (const [n, ks] of m) if (n !== name) for (const k of ks) others.add(k);
    for (const k of refs.get(name) || []) if (!mine.has(k) && !others.has(k)) store.delete(k);
    // Committed at once: a write asked for as the page is hidden or closed
    // waits for nothing more.
    if (tx.commit) tx.commit();
    await finished(tx);
    for (const [k, url] of pics) picKeys.set(url, k);
    for (const [url, k] of picKeys) if (!mine.has(k) && !others.has(k)) picKeys.delete(url);
    refs.set(name, mine);
    failed.delete(name);
  } catch (e) {
    ok = false;
    failed.add(name);
  }
  outRefs.delete(name);
  busy.delete(name);
  for (const fn of listeners) fn(name, ok);
  if (wanted.has(name)) write(name);
}
