// A long set of prepared questions on the operator page: Προετοιμασία lists
// every question, the far ones as rows that become editors when clicked, and
// typing in one is stored once the host pauses, not at each key, as that
// question's record alone, and is still there after a reload made at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { opened, stored, until, world } from './helpers.mjs';

// Runs in the operator page before its scripts: keeps the keys of the
// set's records written ('set', and 'set:ID' for each question).
function countSetWrites() {
  window.setWrites = [];
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (v, k) {
    if (String(k).startsWith('set')) window.setWrites.push(String(k));
    return put.call(this, v, k);
  };
}

const question = (r, k) => ({
  text: 'Γύρος ' + r + ', ερώτηση ' + k,
  answers: ['α', 'β', 'γ', 'δ'],
  correct: k % 4,
  img: null,
  time: 20,
  points: 1,
});

test(
  'a long set opens as rows that become editors, and its typing is stored at a pause and on leaving',
  { timeout: 90000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator(undefined, countSetWrites);
    const set = {
      kalvori: 'questions',
      v: 1,
      rounds: [1, 2].map((r) => ({
        name: 'Γύρος ' + r,
        questions: Array.from({ length: 30 }, (_, k) => question(r, k + 1)),
      })),
    };
    await op.click('#tabPrep');
    await op.setInputFiles('#prepLoad', {
      name: 'vradia.json',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify(set)),
    });
    await until(async () => (await op.locator('.pq').count()) === 60, 8000, 'sixty questions listed');
    assert.ok((await op.locator('.pq-row').count()) > 0, 'the far questions are rows');
    assert.ok((await op.locator('.pq-text').count()) >= 4, 'the first ones are editors');
    assert.equal(await op.locator('.pq').first().locator('.pq-text').inputValue(), 'Γύρος 1, ερώτηση 1');

    // The last question: a row of its number and text, an editor once clicked.
    const last = op.locator('.pq').last();
    assert.equal(await last.getAttribute('class'), 'pq pq-row');
    assert.match(await last.textContent(), /30\.\s*Γύρος 2, ερώτηση 30/);
    await last.click();
    const text = op.locator('.pq').last().locator('.pq-text');
    await until(() => text.evaluate((e) => e === document.activeElement), 3000, 'the editor focused');
    assert.equal(await text.inputValue(), 'Γύρος 2, ερώτηση 30');
    assert.equal(await op.locator('.pq').last().locator('.ans').nth(1).inputValue(), 'β');
    assert.equal(await op.locator('.pq').last().locator('.pq-answer.is-correct .ans').inputValue(), 'γ');

    const before = (await op.evaluate(() => window.setWrites)).length;
    const id = await op.locator('.pq').last().getAttribute('data-id');
    await op.keyboard.press('End');
    await op.keyboard.type(' στο βουνό;');
    const typedIn = (s) => s && s.rounds[1].questions[29].text === 'Γύρος 2, ερώτηση 30 στο βουνό;';
    await until(async () => typedIn(await stored(op, 'set')), 5000, 'the text stored');
    // That question's record alone, never the set.
    const writes = (await op.evaluate(() => window.setWrites)).slice(before);
    assert.ok(writes.length >= 1 && writes.length < 5, writes.length + ' writes for 11 keys');
    assert.deepEqual(new Set(writes), new Set(['set:' + id]));

    // Typing and a reload at once: the page writes the set as it goes.
    await op.locator('.pq').first().locator('.pq-text').click();
    await op.keyboard.press('End');
    await op.keyboard.type('!');
    await op.reload();
    await opened(op);
    assert.equal((await stored(op, 'set')).rounds[0].questions[0].text, 'Γύρος 1, ερώτηση 1!');
    await op.click('#tabPrep');
    await op.locator('.pq .pq-text').first().waitFor();
    assert.equal(await op.locator('.pq .pq-text').first().inputValue(), 'Γύρος 1, ερώτηση 1!');
    assert.equal(await op.locator('.pq').count(), 60);
  },
);
