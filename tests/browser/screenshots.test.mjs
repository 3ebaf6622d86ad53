// Pictures of the pages at the sizes they are used at, for a person to look
// at: the operator's laptop, a phone upright and sideways, and a TV. The
// TV's picture question and finale are the ones the README shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ARTIFACTS, solidPng, text, until, world } from './helpers.mjs';
import { addTeams, choosePicture, plus, setQuestion, showOnScreens, showStaged, startTimer } from './operator.mjs';

const SIZES = {
  phone: { width: 390, height: 844 },
  'phone-landscape': { width: 844, height: 390 },
  tv: { width: 1920, height: 1080 },
};

test('screenshots of the operator page and the screen page', { timeout: 90000 }, async (t) => {
  await mkdir(ARTIFACTS, { recursive: true });
  const w = await world(t);
  const shot = (page, name, opts) => page.screenshot({ path: join(ARTIFACTS, name + '.png'), timeout: 10000, ...opts });

  const waiting = await w.screen('127.0.0.1', SIZES.tv);
  await waiting.locator('.sv-wait').waitFor({ state: 'visible' });
  await shot(waiting, 'screen-tv-waiting');
  await waiting.setViewportSize(SIZES.phone);
  await shot(waiting, 'screen-phone-waiting');
  await waiting.context().close();

  const op = await w.operator({ width: 1440, height: 900 });
  await op.fill('#title', 'Κουίζ της Παρασκευής');
  await addTeams(op, ['Οι Αετοί', 'Γαλάζια Πολιτεία', 'Τα Σαλιγκάρια', 'Ομάδα Δ', 'Πρωτάρηδες']);
  for (const [i, n] of [
    [0, 7],
    [1, 9],
    [2, 4],
    [3, 9],
    [4, 1],
  ])
    await plus(op, i, n);
  await op.fill('#roundName', 'Γεωγραφία');
  await op.click('#roundNext');
  await setQuestion(op, 'Ποια είναι η πρωτεύουσα της Αυστραλίας;', ['Σίδνεϊ', 'Καμπέρα', 'Μελβούρνη', 'Πέρθη'], 1);
  await showOnScreens(op, 'scores');
  await startTimer(op, 30);
  await op.fill('#note', 'Διάλειμμα 10 λεπτών μετά τον 2ο γύρο!');
  await showStaged(op);
  await choosePicture(op, solidPng(160, 100, [40, 120, 200]));
  await until(async () => (await op.locator('#viewers').textContent()) !== null, 3000, 'connection panel');

  const screens = {};
  for (const [name, size] of Object.entries(SIZES)) screens[name] = await w.screen('127.0.0.1', size);
  const all = Object.values(screens);
  const each = (fn) => Promise.all(all.map(fn));
  await each((p) => p.locator('.sv-scores .sv-row').nth(4).waitFor({ timeout: 5000 }));
  // The full-screen button hides itself when the pointer rests; wait for it.
  await new Promise((r) => setTimeout(r, 300));

  await shot(op, 'operator', { fullPage: true });
  for (const [name, p] of Object.entries(screens)) await shot(p, `screen-${name}-scores`);

  await showOnScreens(op, 'question');
  await each((p) => p.locator('.sv-question .sv-answer').nth(3).waitFor({ timeout: 5000 }));
  for (const [name, p] of Object.entries(screens)) await shot(p, `screen-${name}-question`);

  await op.click('#reveal');
  await op.check('#qPic');
  await each((p) => p.locator('.sv-question .sv-answer.sv-correct').waitFor({ timeout: 5000 }));
  await each((p) => p.locator('.sv-qpic').waitFor({ state: 'visible', timeout: 5000 }));
  for (const [name, p] of Object.entries(screens)) await shot(p, `screen-${name}-revealed`);

  await showOnScreens(op, 'picture');
  await each((p) => p.locator('.sv-pic').waitFor({ state: 'visible', timeout: 5000 }));
  await shot(screens.tv, 'screen-tv-picture');

  // A picture question with answers of one word each: every word whole.
  await setQuestion(op, 'Ποιας χώρας είναι αυτή η σημαία;', ['Νορβηγίας', 'Φινλανδίας', 'Σουηδίας', 'Δανίας'], 0);
  await showOnScreens(op, 'question');
  await op.check('#qPic');
  await until(async () => (await text(screens.tv, '.sv-atext')) === 'Νορβηγίας', 5000, 'the picture question');
  await screens.tv.locator('.sv-qpic').waitFor({ state: 'visible', timeout: 5000 });
  await shot(screens.tv, 'screen-tv-picture-question');

  // Many teams at the end: the finale must still fit.
  await addTeams(
    op,
    Array.from({ length: 9 }, (_, i) => 'Παίκτης ' + (i + 1)),
  );
  await op.click('#end');
  await each((p) => p.locator('.sv-finale tbody .sv-tname').nth(13).waitFor({ timeout: 5000 }));
  await each((p) =>
    p.waitForFunction(() => !document.querySelector('.sv-finale .sv-veiled'), null, { timeout: 12000 }),
  );
  for (const [name, p] of Object.entries(screens)) {
    await shot(p, `screen-${name}-final`);
    const fits = await p.evaluate(() => {
      const rows = [...document.querySelectorAll('.sv-finale tr, .sv-step')].map((r) => r.getBoundingClientRect());
      return rows.every((r) => r.bottom <= window.innerHeight + 1 && r.right <= window.innerWidth + 1);
    });
    assert.ok(fits, `the whole finale of 14 teams fits on the ${name} screen`);
  }
});
