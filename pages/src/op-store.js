// The operator page's storage: IndexedDB, whose quota is a share of the
// disk rather than localStorage's few megabytes. Records in `docs`: the game
// ('game': {game, media, seq}, its picture with it), the prepared set's
// rounds ('set': {rounds: [{name, mult, ids}]}, `ids` its questions in
// order) and each prepared question on its own ('set:' + its id), so that a
// key in one question writes that question alone. An earlier page kept the
// set whole in 'set' ({rounds: [{name, mult, questions}]}); it is read as
// it is and written as records by the next write of the set. Each write is
// one transaction, at most one of the game and one of the set at a time (a
// change made while one is out is written by the next); pictures go to a
// store of their own as Blobs, written once, and the records name them.
// Every write reports whether it held; a failed one is tried again with the
// next change.
//
//   openStore()            resolves to {game, media, set, setWhole} as last
//                          stored (values as written, or null; setWhole: the
//                          set is in the earlier single record), or rejects
//                          when the browser gives this page no storage
//   save('game', value)    value() gives {game, media, seq} when the write starts
//   saveSet(value, ids)    value() gives the set; with `ids`, the records of
//                          those questions alone (keys in their texts), else
//                          every record that changed and those of questions
//                          gone
//   onStored(fn)           fn(name, ok) after each write ('game' or 'set')
//   pending(name)          a change of that record is not stored yet
//   writing()              a write is out or waiting

const DB = 'kalvori';
const DOCS = 'docs';
const PICS = 'pics';
const Q = 'set:'; // a prepared question's record: Q + its id

let db = null;
const wanted = new Map(); // name -> function giving {puts: [[key, value]], dels: [key], done}
const busy = new Set();
const failed = new Set();
const listeners = [];
const picKeys = new Map(); // data: URL -> key of its Blob in PICS
const refs = new Map(); // record key -> keys of the pictures its stored record names
const outRefs = new Map(); // record key -> keys named by its write that is out

// What of the set the next write takes: all (compared with what is stored)
// or the questions of `ids`.
let setAll = false;
const setIds = new Set();
const written = new Map(); // record key of the set -> its stored record as JSON
const storedQs = new Set(); // ids of the questions with a stored record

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

// --- the set as records ---

// The set's own record: its rounds, each naming its questions.
function roundsOf(set) {
  return { rounds: set.rounds.map((r) => ({ name: r.name, mult: r.mult, ids: r.questions.map((q) => q.id) })) };
}

// The set from its stored records (`qs`: id -> question), or as an earlier
// page stored it whole; a question whose record is missing is left out.
function setOf(rec, qs) {
  if (!rec || typeof rec !== 'object' || !Array.isArray(rec.rounds)) return { set: rec, whole: rec != null };
  let whole = false;
  const rounds = rec.rounds.map((r) => {
    const x = r && typeof r === 'object' ? r : {};
    if (!Array.isArray(x.ids)) {
      whole = true;
      return x;
    }
    const questions = x.ids.map((id) => qs.get(id)).filter((q) => q && typeof q === 'object');
    return { name: x.name, mult: x.mult, questions };
  });
  return { set: { rounds }, whole };
}

// The records a write of the set puts and deletes: those of `ids`, or
// (all) every one that differs from what is stored, and the records of
// questions no longer in the set.
function setRecords(set, all, ids) {
  const puts = [];
  const seen = new Set();
  // A picture not stored yet has no key: its record differs.
  const put = (key, value) => {
    if (written.get(key) !== JSON.stringify(splitPictures(value, (url) => picKeys.get(url) || '').value))
      puts.push([key, value]);
  };
  if (all) put('set', roundsOf(set));
  for (const r of set.rounds)
    for (const q of r.questions) {
      seen.add(q.id);
      if (all || ids.has(q.id)) put(Q + q.id, q);
    }
  const dels = all ? [...storedQs].filter((id) => !seen.has(id)).map((id) => Q + id) : [];
  // `recs`: record key -> the record as written.
  const held = (recs) => {
    for (const [key, rec] of recs) {
      written.set(key, JSON.stringify(rec));
      if (key.startsWith(Q)) storedQs.add(key.slice(Q.length));
    }
    for (const key of dels) {
      written.delete(key);
      storedQs.delete(key.slice(Q.length));
    }
  };
  return { puts, dels, done: held };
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
  const range = IDBKeyRange.bound(Q, Q + '\uffff');
  const [game, set, qKeys, qVals] = await Promise.all([
    done(docs.get('game')),
    done(docs.get('set')),
    done(docs.getAllKeys(range)),
    done(docs.getAll(range)),
  ]);
  const records = [['game', game], ['set', set], ...qKeys.map((k, i) => [k, qVals[i]])];
  for (const [k, v] of records) refs.set(k, refsOf(v));
  const urls = new Map();
  const pics = db.transaction(PICS, 'readonly').objectStore(PICS);
  // A picture that is gone is no Blob: its references read as null.
  await Promise.all(
    [...new Set(records.flatMap(([k]) => [...refs.get(k)]))].map(async (k) => {
      const blob = await done(pics.get(k));
      const url = blob instanceof Blob ? await urlOf(blob) : null;
      if (url) {
        urls.set(k, url);
        picKeys.set(url, k);
      }
    }),
  );
  // What is stored, as the next write compares it; the set's earlier single
  // record is never the same as its records.
  const qs = new Map();
  qKeys.forEach((k, i) => {
    const id = k.slice(Q.length);
    storedQs.add(id);
    written.set(k, JSON.stringify(qVals[i]));
    qs.set(id, joinPictures(qVals[i], urls));
  });
  const got = setOf(joinPictures(set, urls), qs);
  if (set && !got.whole) written.set('set', JSON.stringify(set));
  return { game: joinPictures(game, urls), set: got.set, setWhole: got.whole };
}

export function save(name, value) {
  wanted.set(name, () => ({ puts: [[name, value()]], dels: [] }));
  if (!busy.has(name)) write(name);
}

export function saveSet(value, ids) {
  if (ids) for (const id of ids) setIds.add(id);
  else setAll = true;
  wanted.set('set', () => {
    const all = setAll;
    const these = new Set(setIds);
    setAll = false;
    setIds.clear();
    const recs = setRecords(value(), all, these);
    // What a failed write held is looked for again by the next one.
    recs.failed = () => (setAll = true);
    return recs;
  });
  if (!busy.has('set')) write('set');
}

async function write(name) {
  const make = wanted.get(name);
  wanted.delete(name);
  busy.add(name);
  let ok = true;
  let recs = null;
  const mine = new Map(); // record key -> the pictures it names once written
  try {
    if (!db) throw new Error('no storage');
    recs = make();
    const fresh = new Map(); // URL -> key of a picture new in this write
    const keyOf = (url) => picKeys.get(url) || fresh.get(url) || fresh.set(url, newKey()).get(url);
    const tx = db.transaction([DOCS, PICS], 'readwrite');
    const store = tx.objectStore(PICS);
    const docs = tx.objectStore(DOCS);
    const added = new Set();
    const put = new Map(); // record key -> the record written
    for (const [key, value] of recs.puts) {
      const { value: rec, pics } = splitPictures(value, keyOf);
      for (const [k, url] of pics)
        if (picKeys.get(url) !== k && !added.has(k)) {
          store.put(blobOf(url), k);
          added.add(k);
        }
      docs.put(rec, key);
      put.set(key, rec);
      mine.set(key, new Set(pics.keys()));
    }
    for (const key of recs.dels) {
      docs.delete(key);
      mine.set(key, new Set());
    }
    // Pictures that no record names any more, stored or being written, go
    // with this write.
    const named = new Set();
    for (const ks of mine.values()) for (const k of ks) named.add(k);
    for (const m of [refs, outRefs]) for (const [key, ks] of m) if (!mine.has(key)) for (const k of ks) named.add(k);
    for (const [key, ks] of mine) outRefs.set(key, ks);
    for (const key of mine.keys()) for (const k of refs.get(key) || []) if (!named.has(k)) store.delete(k);
    // Committed at once: a write asked for as the page is hidden or closed
    // waits for nothing more.
    if (tx.commit) tx.commit();
    await finished(tx);
    for (const [url, k] of fresh) if (added.has(k)) picKeys.set(url, k);
    for (const [key, ks] of mine) {
      if (recs.dels.includes(key)) refs.delete(key);
      else refs.set(key, ks);
    }
    for (const [url, k] of picKeys) if (!named.has(k)) picKeys.delete(url);
    if (recs.done) recs.done(put);
    failed.delete(name);
  } catch (e) {
    ok = false;
    failed.add(name);
    if (recs && recs.failed) recs.failed();
  }
  for (const key of mine.keys()) outRefs.delete(key);
  busy.delete(name);
  for (const fn of listeners) fn(name, ok);
  if (wanted.has(name)) write(name);
}
