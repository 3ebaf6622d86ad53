// The prepared set in the browser's storage: a record of its rounds ('set')
// and one for each question ('set:ID'), so that an edit writes the records
// it changes and no more. A set an earlier page kept whole (one IndexedDB
// record with its pictures as Blobs, or before that localStorage) opens as
// it was, is kept as records from then on, and a reload finds it again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { opened, solidPng, stored, until, world } from './helpers.mjs';

const png = (rgb) => 'data:image/png;base64,' + solidPng(8, 6, rgb).toString('base64');
const RED = png([200, 30, 30]);
const BLUE = png([30, 30, 200]);

const q = (id, text, img = null) => ({
  id,
  text,
  answers: ['α ' + text, 'β', 'γ', 'δ'],
  correct: 2,
  img,
  clip: null,
  time: 20,
  points: 2,
});

const SET = {
  rounds: [
    { name: 'Ιστορία', mult: 2, questions: [q('qa1', 'Πότε;', RED), q('qa2', 'Ποιος;'), q('qa3', 'Πού;', BLUE)] },
    { name: '', mult: 1, questions: [] },
    { name: 'Μουσική', mult: 1, questions: [q('qb1', 'Ποιο όργανο;', RED)] },
  ],
};

// Runs in a page of the server's origin: the database as it is, {docs: {key:
// value}, pics: [key]}, or with `put` the records written first.
function database(put) {
  return (async () => {
    const done = (req) =>
      new Promise((ok, fail) => {
        req.onsuccess = () => ok(req.result);
        req.onerror = () => fail(req.error);
      });
    const open = indexedDB.open('kalvori', 1);
    open.onupgradeneeded = () => {
      open.result.createObjectStore('docs');
      open.result.createObjectStore('pics');
    };
    const db = await done(open);
    try {
      if (put) {
        const tx = db.transaction(['docs', 'pics'], 'readwrite');
        for (const [k, v] of Object.entries(put.docs)) tx.objectStore('docs').put(v, k);
        for (const [k, url] of Object.entries(put.pics)) {
          const bin = atob(url.slice(url.indexOf(',') + 1));
          const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
          tx.objectStore('pics').put(new Blob([bytes], { type: 'image/png' }), k);
        }
        await new Promise((ok) => (tx.oncomplete = ok));
      }
      const tx = db.transaction(['docs', 'pics'], 'readonly');
      const [keys, vals, pics] = await Promise.all([
        done(tx.objectStore('docs').getAllKeys()),
        done(tx.objectStore('docs').getAll()),
        done(tx.objectStore('pics').getAllKeys()),
      ]);
      return { docs: Object.fromEntries(keys.map((k, i) => [k, vals[i]])), pics };
    } finally {
      db.close();
    }
  })();
}

// The set as an earlier page stored it, put in place before the operator
// page opens.
const EARLIER = [
  {
    name: 'one IndexedDB record, its pictures as Blobs',
    put: (page) => {
      const pics = { oldred: RED, oldblue: BLUE };
      const ref = (url) => (url === RED ? 'kalvori-pic:oldred' : url === BLUE ? 'kalvori-pic:oldblue' : url);
      const set = JSON.parse(JSON.stringify(SET), (k, v) => (typeof v === 'string' ? ref(v) : v));
      return page.evaluate(database, { docs: { set }, pics });
    },
  },
  {
    name: 'localStorage',
    put: (page) => page.evaluate((s) => localStorage.setItem('kalvori.questions.v1', JSON.stringify(s)), SET),
  },
];

for (const c of EARLIER)
  test('a set stored whole in ' + c.name + ' opens as it was and is kept as records', { timeout: 60000 }, async (t) => {
    const w = await world(t);
    const ctx = await w.browser.newContext({ viewport: { width: 1440, height: 1000 } });
    const page = await ctx.newPage();
    page.setDefaultTimeout(8000);
    await page.goto(w.server.base + '/icon.png');
    await c.put(page);
    await page.goto(w.server.base + '/');
    await opened(page);
    await until(async () => !!(await page.evaluate(database)).docs['set:qb1'], 5000, 'the records written');

    const db = await page.evaluate(database);
    assert.deepEqual(db.docs.set, {
      rounds: [
        { name: 'Ιστορία', mult: 2, ids: ['qa1', 'qa2', 'qa3'] },
        { name: '', mult: 1, ids: [] },
        { name: 'Μουσική', mult: 1, ids: ['qb1'] },
      ],
    });
    assert.deepEqual(
      Object.keys(db.docs)
        .filter((k) => k !== 'game')
        .sort(),
      ['set', 'set:qa1', 'set:qa2', 'set:qa3', 'set:qb1'],
    );
    // One Blob for each picture, however many questions show it.
    assert.equal(db.pics.length, 2);
    assert.equal(db.docs['set:qa1'].img, db.docs['set:qb1'].img);
    assert.equal(await page.evaluate(() => localStorage.getItem('kalvori.questions.v1')), null);
    assert.deepEqual(await stored(page, 'set'), SET, 'nothing lost');

    await page.reload();
    await opened(page);
    await page.click('#tabPrep');
    await until(async () => (await page.locator('.pq').count()) === 4, 5000, 'four prepared questions');
    assert.deepEqual(await page.$$eval('.pq .pq-text', (e) => e.map((x) => x.value)), [
      'Πότε;',
      'Ποιος;',
      'Πού;',
      'Ποιο όργανο;',
    ]);
    assert.equal(await page.locator('.pq img.qimg').count(), 3);
    assert.deepEqual(await stored(page, 'set'), SET, 'as it was after a reload');
  });

// Runs in the operator page before its scripts: the set's records written
// and deleted, in order.
function logWrites() {
  window.setLog = [];
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (v, k) {
    if (this.name === 'docs' && String(k).startsWith('set')) window.setLog.push('put ' + k);
    return put.call(this, v, k);
  };
  const del = IDBObjectStore.prototype.delete;
  IDBObjectStore.prototype.delete = function (k) {
    window.setLog.push('delete ' + (this.name === 'pics' ? 'picture' : k));
    return del.call(this, k);
  };
}

test('an edit of the set writes the records it changes and no more', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator(undefined, logWrites);
  await op.click('#tabPrep');
  await op.setInputFiles('#prepLoad', {
    name: 'q.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify({ kalvori: 'questions', v: 1, ...SET })),
  });
  await until(async () => (await op.locator('.pq').count()) === 4, 5000, 'four prepared questions');
  await until(async () => (await stored(op, 'set'))?.rounds?.[2]?.questions?.length === 1, 5000, 'the set stored');
  const writes = async (what) => {
    const from = await op.evaluate(() => window.setLog.length);
    await what();
    await new Promise((r) => setTimeout(r, 600));
    return op.evaluate((n) => window.setLog.slice(n), from);
  };
  const item = (k) => op.locator('.pq').nth(k);

  // A change of one question's fields: its record alone.
  assert.deepEqual(await writes(() => item(1).locator('.pq-answer input[type=radio]').first().check()), [
    'put set:qa2',
  ]);
  // A new order: the rounds' record alone.
  assert.deepEqual(await writes(() => item(1).getByTitle('Πάνω').click()), ['put set']);
  // A question gone: its record, and its picture where no other names it.
  assert.deepEqual(await writes(() => item(2).getByTitle('Διαγραφή').click()), [
    'put set',
    'delete set:qa3',
    'delete picture',
  ]);
  assert.deepEqual(await writes(() => item(0).getByTitle('Διαγραφή').click()), ['put set', 'delete set:qa2']);
  const db = await op.evaluate(database);
  assert.deepEqual(
    Object.keys(db.docs)
      .filter((k) => k !== 'game')
      .sort(),
    ['set', 'set:qa1', 'set:qb1'],
  );
  assert.equal(db.pics.length, 1, 'the red picture, which two questions name, stays');

  await op.reload();
  await opened(op);
  const back = await stored(op, 'set');
  assert.deepEqual(
    back.rounds.map((r) => r.questions.map((x) => [x.id, x.correct, !!x.img])),
    [[['qa1', 2, true]], [], [['qb1', 2, true]]],
  );
});
