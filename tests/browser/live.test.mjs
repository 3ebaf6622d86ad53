// What the operator does reaches a screen in another browser within 2 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boardIs, near, pictureColour, solidPng, text, until, world } from './helpers.mjs';
import {
  addTeams,
  choosePicture,
  plus,
  rename,
  setQuestion,
  showNote,
  showOnScreens,
  startTimer,
  team,
} from './operator.mjs';

const clockValue = async (page) => Number(await text(page, '.sv-clock'));

test('a screen follows the operator: scores, question, timer, picture', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  // No game has been published yet.
  await screen.locator('.sv-wait').waitFor({ state: 'visible', timeout: 3000 });
  assert.match(await text(screen, '.sv-wait h1'), /Περιμένουμε/);

  const op = await w.operator();
  await op.click('#start'); // while the game is set up, the screens show how to join
  const mediaFetches = [];
  screen.on('request', (r) => new URL(r.url()).pathname === '/media' && mediaFetches.push(Date.now()));

  await t.test('scores', async () => {
    await addTeams(op, ['Άλφα', 'Βήτα', 'Γάμμα']);
    await boardIs(screen, [
      ['Άλφα', 0],
      ['Βήτα', 0],
      ['Γάμμα', 0],
    ]);
    await plus(op, 1, 3);
    await boardIs(screen, [
      ['Βήτα', 3],
      ['Άλφα', 0],
      ['Γάμμα', 0],
    ]);
    // A typed score, a bigger step, a rename and a removal.
    await team(op, 2).locator('.tscore').fill('7');
    await team(op, 2).locator('.tscore').press('Enter');
    await op.locator('input[name=step][value="5"]').check({ force: true });
    await team(op, 0).locator('.minus').click();
    await rename(op, 1, 'Βήτα Team');
    await boardIs(screen, [
      ['Γάμμα', 7],
      ['Βήτα Team', 3],
      ['Άλφα', -5],
    ]);
    await team(op, 0).locator('.remove').click();
    await boardIs(screen, [
      ['Γάμμα', 7],
      ['Βήτα Team', 3],
    ]);

    // The longest name the page takes shows whole in its field, wrapped
    // rather than scrolled; Enter breaks no line into it and commits it.
    const long = 'Οι Σοφοί του Καφενείου της Πλατείας και οι Φίλοι τους ';
    const field = team(op, 1).locator('.tname');
    await field.fill((long + long).slice(0, 60));
    await field.press('Enter');
    const box = await field.evaluate((e) => ({
      value: e.value,
      over: e.scrollHeight - e.clientHeight,
      wide: e.scrollWidth - e.clientWidth,
    }));
    assert.equal(box.value, (long + long).slice(0, 60));
    assert.ok(box.over <= 1 && box.wide <= 1, `name cut in its field: ${JSON.stringify(box)}`);
    await rename(op, 1, 'Γάμμα');
    await boardIs(screen, [
      ['Γάμμα', 7],
      ['Βήτα Team', 3],
    ]);
  });

  await t.test('question, with the right answer kept back until it is revealed', async () => {
    await showOnScreens(op, 'question');
    await setQuestion(op, 'Πόσα πόδια έχει η αράχνη;', ['Έξι', 'Οκτώ', '', 'Δέκα'], 1);
    await until(async () => (await text(screen, '.sv-qtext')) === 'Πόσα πόδια έχει η αράχνη;', 2000, 'question text');
    await until(async () => (await screen.locator('.sv-answers .sv-answer').count()) === 3, 2000, 'three answers');
    assert.deepEqual(await screen.$$eval('.sv-answers .sv-letter', (l) => l.map((x) => x.textContent)), [
      'Α',
      'Β',
      'Δ',
    ]);
    assert.equal(await screen.locator('.sv-answer.sv-correct').count(), 0);
    const published = await (await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`)).json();
    assert.equal(published.data.q.correct, -1, 'the right answer is not published before the reveal');

    await op.click('#reveal');
    await until(
      async () => (await screen.locator('.sv-answer.sv-correct .sv-atext').textContent({ timeout: 500 })) === 'Οκτώ',
      2000,
      'revealed answer',
    );
    assert.equal(await screen.locator('.sv-answer.sv-dim').count(), 2);
  });

  await t.test('timer counts down on the screen by itself, and pauses', async () => {
    await startTimer(op, 30);
    await until(async () => (await clockValue(screen)) >= 28, 2000, 'clock near 30');
    const a = await clockValue(screen);
    await new Promise((r) => setTimeout(r, 2100));
    const b = await clockValue(screen);
    assert.ok(b <= a - 1 && b >= a - 3, `the screen counted down from ${a} to ${b}`);

    await op.click('#tStart'); // pause
    await until(async () => screen.locator('.sv-timer.sv-paused').isVisible(), 2000, 'paused timer');
    const p = await clockValue(screen);
    await new Promise((r) => setTimeout(r, 1200));
    assert.equal(await clockValue(screen), p, 'a paused timer stands still');

    await op.click('#tOff');
    await screen.locator('.sv-timer').waitFor({ state: 'hidden', timeout: 2000 });
  });

  await t.test('picture and announcement', async () => {
    await op.fill('#note', 'Πάμε για τον τελικό!');
    await showNote(op);
    await until(async () => (await text(screen, '.sv-notetext')) === 'Πάμε για τον τελικό!', 2000, 'announcement');

    await showOnScreens(op, 'picture');
    // An upright photo is sent no higher than the picture view of a 1080p TV.
    await choosePicture(op, solidPng(1000, 2000, [200, 30, 40]));
    await until(async () => near(await pictureColour(screen, '.sv-pic'), [200, 30, 40]), 3000, 'red picture');
    // Drawn from a blob: of the bytes sent, under the type they were checked
    // as; each one the screen lets go of can no longer be fetched.
    const red = await screen.getAttribute('.sv-pic', 'src');
    assert.match(red, /^blob:/);
    const sent = (await (await fetch(w.server.base + '/media')).json()).img;
    const held = await screen.evaluate(async (u) => {
      const b = await (await fetch(u)).blob();
      const size = await createImageBitmap(b);
      return [b.type, btoa(String.fromCharCode(...new Uint8Array(await b.arrayBuffer()))), size.width, size.height];
    }, red);
    assert.deepEqual(held, ['image/jpeg', sent.replace('data:image/jpeg;base64,', ''), 450, 900]);
    const fetches = (u) => screen.evaluate(async (x) => !!(await fetch(x).catch(() => null)), u);

    const fetched = mediaFetches.length;
    await choosePicture(op, solidPng(64, 48, [20, 160, 60]));
    await until(async () => near(await pictureColour(screen, '.sv-pic'), [20, 160, 60]), 2000, 'green picture');
    assert.equal(mediaFetches.length, fetched + 1, 'one fetch of /media per new picture');
    assert.equal(await fetches(red), false, 'the picture replaced is let go');
    const green = await screen.getAttribute('.sv-pic', 'src');

    // Changes that leave the picture alone do not fetch it again.
    await showOnScreens(op, 'scores');
    await plus(op, 0);
    await boardIs(screen, [
      ['Βήτα Team', 8],
      ['Γάμμα', 7],
    ]);
    await new Promise((r) => setTimeout(r, 1100));
    assert.equal(mediaFetches.length, fetched + 1);

    await op.click('#picRemove');
    await showOnScreens(op, 'picture');
    await screen.locator('.sv-nopic').waitFor({ state: 'visible', timeout: 2000 });
    assert.equal(await screen.getAttribute('.sv-pic', 'src'), null);
    assert.equal(await fetches(green), false, 'the picture taken away is let go');
  });

  await t.test('a reload of the operator tab keeps the game and keeps publishing', async () => {
    await op.reload();
    await op.locator('li.team').nth(1).waitFor();
    assert.equal(await op.inputValue('#qText'), 'Πόσα πόδια έχει η αράχνη;');
    assert.equal(await op.inputValue('#note'), 'Πάμε για τον τελικό!');
    await showOnScreens(op, 'scores');
    await plus(op, 1, 2);
    await boardIs(screen, [
      ['Γάμμα', 17],
      ['Βήτα Team', 8],
    ]);
  });
});

test('a screen whose clock is an hour off still counts down the time that is left', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const ctx = await w.browser.newContext({ viewport: { width: 1280, height: 720 } });
  const screen = await ctx.newPage();
  await screen.clock.install({ time: Date.now() + 3600 * 1000 });
  await screen.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
  await op.click('#start');
  await addTeams(op, ['Άλφα']);
  await boardIs(screen, [['Άλφα', 0]], 4000);

  // The screen learns the difference from a change that reaches it at once.
  await startTimer(op, 40);
  await until(
    async () => {
      const v = await clockValue(screen);
      return v >= 37 && v <= 40;
    },
    3000,
    'about 40 s left on the screen',
  );
  const a = await clockValue(screen);
  await new Promise((r) => setTimeout(r, 2100));
  const b = await clockValue(screen);
  assert.ok(b <= a - 1 && b >= a - 3, `the screen counted down from ${a} to ${b}`);
});
