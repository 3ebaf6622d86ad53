// Status that is true within seconds: the operator page and the screens say
// so soon after the server stops answering, whether it stopped or hangs,
// and come back by themselves; and the operator is told what to check when
// no screen connects once the game has started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, text, until, world } from './helpers.mjs';
import { addTeams } from './operator.mjs';

// The limits are 3 s (operator) and 5 s (screens); the checks look every
// 100 ms and allow half a second for that and for a busy machine.
const SLACK = 500;

test('when the server stops, the operator page and a screen say so', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await addTeams(op, ['Άλφα']);
  const screen = await w.screen();
  await until(async () => Number(await text(op, '#viewers')) >= 1, 5000, 'a screen counted');
  await until(async () => (await text(op, '#pub')) === 'Οι οθόνες ενημερώθηκαν', 3000, 'published');

  await w.server.stop();
  const stopped = Date.now();
  await until(
    async () => (await text(op, '#conn')) === 'Χωρίς σύνδεση με τον διακομιστή',
    3000 + SLACK,
    'operator offline',
  );
  assert.equal(await text(op, '#viewers'), '?', 'the count is unknown, not the last number');
  assert.equal(await op.locator('#viewers').evaluate((e) => getComputedStyle(e).opacity), '0.45');
  assert.notEqual(await text(op, '#pub'), 'Οι οθόνες ενημερώθηκαν');
  await screen
    .locator('#offline')
    .waitFor({ state: 'visible', timeout: Math.max(0, 5000 + SLACK - (Date.now() - stopped)) });
});

test(
  'a server that hangs: the screen shows its notice within 5 s and recovers by itself',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const pid = w.server.proc.pid;
    t.after(() => {
      try {
        process.kill(pid, 'SIGCONT');
      } catch {
        /* already gone */
      }
    });
    await operatorPost(w.server, '/state', {
      title: 'Βραδιά κουίζ',
      show: 'scores',
      teams: [{ id: 'a', name: 'Άλφα', score: 3 }],
    });
    const screen = await w.screen();
    await until(async () => (await text(screen, '.sv-title')) === 'Βραδιά κουίζ', 3000, 'the game on the screen');
    await new Promise((r) => setTimeout(r, 1200)); // a poll or two answered

    process.kill(pid, 'SIGSTOP'); // connections are still accepted, nothing is answered
    const frozen = Date.now();
    await screen.locator('#offline').waitFor({ state: 'visible', timeout: 5000 + SLACK });
    assert.ok(Date.now() - frozen <= 5000 + SLACK);
    assert.equal(await text(screen, '.sv-title'), 'Βραδιά κουίζ', 'the last game stays on the screen');

    process.kill(pid, 'SIGCONT');
    await screen.locator('#offline').waitFor({ state: 'hidden', timeout: 6000 });
    await operatorPost(w.server, '/state', { title: 'Μετά', show: 'scores', teams: [] });
    await until(async () => (await text(screen, '.sv-title')) === 'Μετά', 3000, 'the screen follows again');
  },
);

// The operator page with the minute without screens shortened to ms.
const operatorWithShortMinute = (w, ms) => w.operator(undefined, (n) => (window.kalvoriTest = { noScreensMs: n }), ms);

test(
  'no screen for the set time once the game runs: a notice with three checks, which the host can close',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await operatorWithShortMinute(w, 1500);
    await addTeams(op, ['Άλφα']);
    // Not before the game has started.
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(await op.locator('.no-screens').count(), 0);

    await op.click('#start');
    const notice = op.locator('.no-screens');
    await notice.waitFor({ state: 'visible', timeout: 4000 });
    const items = await notice.locator('li').allTextContents();
    assert.equal(items.length, 3);
    assert.match(items[0], /ίδιο Wi-Fi/);
    assert.match(items[1], /τείχους προστασίας/);
    assert.match(items[2], /ιδιωτικό/i);
    await notice.locator('button').click();
    await notice.waitFor({ state: 'hidden', timeout: 1000 });
    await new Promise((r) => setTimeout(r, 2500));
    assert.ok(await notice.isHidden(), 'a closed notice stays closed');
  },
);

test('no notice while a screen polls', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await operatorWithShortMinute(w, 1500);
  await addTeams(op, ['Άλφα']);
  await w.screen();
  // (The operator page's own first read of the state may count for a moment.)
  await until(async () => Number(await text(op, '#viewers')) >= 1, 5000, 'a screen counted');
  await op.click('#start');
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(await op.locator('.no-screens:visible').count(), 0);
});

test('the operator page counts the main screens and those ready for sound', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await addTeams(op, ['Άλφα']);
  const plain = await w.screen();
  await until(async () => Number(await text(op, '#viewers')) >= 1, 5000, 'a screen counted');
  assert.equal(await op.locator('#mainScreens').isVisible(), false, 'no main screen, no line');

  // A TV made a main screen by its address: counted, waiting for a tap.
  const tv = await w.screen();
  await tv.goto(`http://127.0.0.1:${w.server.port}/screen#main`);
  const line = () => op.locator('#mainScreens').textContent();
  await until(async () => (await line()) === '1 κύρια οθόνη · 0 έτοιμες για ήχο', 6000, 'a main screen waiting');
  await tv.locator('#tap').click();
  await until(async () => (await line()) === '1 κύρια οθόνη · 1 έτοιμη για ήχο', 6000, 'ready after the tap');
  await plain.close();
});
