// Time-up on the screens: the signal across the screen at zero, its sound
// once a tap has allowed sound, and a timer that leaves by itself; a reveal
// stops the countdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, text, until, world } from './helpers.mjs';
import { setQuestion, showOnScreens, startTimer } from './operator.mjs';

// Every sound the page asks for, and every tone Web Audio really starts.
function listen() {
  window.heard = [];
  window.tones = 0;
  addEventListener('kalvori-sound', (e) => window.heard.push(e.detail));
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...a) {
    window.tones++;
    return start.apply(this, a);
  };
}

const question = (timer, q = {}) => ({
  title: 'Κουίζ',
  phase: 'live',
  show: 'question',
  at: Date.now(),
  q: {
    n: 3,
    text: 'Πόσα είναι τα νησιά του Ιονίου;',
    answers: ['Έξι', 'Επτά', 'Οκτώ', ''],
    correct: -1,
    revealed: false,
    ...q,
  },
  timer,
});

test('at zero the screen signals time-up with a sound, then the timer leaves', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen('127.0.0.1', { width: 1280, height: 720 }, listen);
  await screen.locator('#tap').waitFor({ state: 'visible' });
  await screen.mouse.click(300, 300);
  await screen.locator('#tap').waitFor({ state: 'hidden', timeout: 2000 });

  const endsAt = Date.now() + 3500;
  await operatorPost(w.server, '/state', question({ total: 10, endsAt, left: 0 }));
  await screen.locator('.sv-timer.sv-running').waitFor({ timeout: 3000 });
  assert.ok(await screen.locator('.sv-timeup').isHidden());

  await screen.locator('.sv-timeup').waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await text(screen, '.sv-timeup'), 'Τέλος χρόνου!');
  assert.equal(await text(screen, '.sv-clock'), '0');
  const heard = await screen.evaluate(() => window.heard);
  assert.equal(heard[heard.length - 1], 'timeup');
  assert.ok(heard.filter((k) => k === 'tick').length >= 2, 'the last seconds ticked: ' + heard);
  assert.equal(await screen.evaluate(() => window.heard.filter((k) => k === 'timeup').length), 1);
  assert.ok((await screen.evaluate(() => window.tones)) >= 3, 'Web Audio played the tones');

  // The signal and the finished timer leave the screen by themselves.
  await screen.locator('.sv-timeup').waitFor({ state: 'hidden', timeout: 6000 });
  await screen.locator('.sv-timer').waitFor({ state: 'hidden', timeout: 1000 });
  assert.ok(Date.now() - endsAt < 7000);
  await screen.context().close();
});

test(
  'without a tap the signal still shows but nothing is played; another question ends it',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const screen = await w.screen('127.0.0.1', { width: 390, height: 844 }, listen);
    const timer = { total: 5, endsAt: Date.now() + 2000, left: 0 };
    await operatorPost(w.server, '/state', question(timer));
    await screen.locator('.sv-timeup').waitFor({ state: 'visible', timeout: 5000 });
    assert.equal(await screen.evaluate(() => window.tones), 0);

    // The host goes on to a question of no time of its own: the timer stays
    // in the state, its signal leaves with the question it ran for.
    await operatorPost(w.server, '/state', question(timer, { n: 4, text: 'Ποια είναι η πρωτεύουσα της Κρήτης;' }));
    await until(
      async () => (await text(screen, '.sv-qtext')) === 'Ποια είναι η πρωτεύουσα της Κρήτης;',
      3000,
      'the next question',
    );
    assert.ok(await screen.locator('.sv-timeup').isHidden());
    assert.ok(Date.now() < timer.endsAt + 4000, 'before the signal would have ended by itself');
  },
);

test('a reveal stops the countdown, and a screen opened after zero shows no signal', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  await operatorPost(w.server, '/state', question({ total: 30, endsAt: Date.now() + 20000, left: 0 }));
  await screen.locator('.sv-timer.sv-running').waitFor({ timeout: 3000 });

  await operatorPost(
    w.server,
    '/state',
    question({ total: 30, endsAt: Date.now() + 2500, left: 0 }, { correct: 1, revealed: true }),
  );
  await screen.locator('.sv-answer.sv-correct').waitFor({ timeout: 3000 });
  const stoppedAt = await text(screen, '.sv-clock');
  await new Promise((r) => setTimeout(r, 3500)); // past the time the countdown would have ended
  assert.equal(await text(screen, '.sv-clock'), stoppedAt);
  assert.ok(await screen.locator('.sv-timer.sv-paused').isVisible());
  assert.ok(await screen.locator('.sv-timeup').isHidden());

  // A timer that ran out long ago is not shown to a screen that comes later.
  await operatorPost(w.server, '/state', question({ total: 30, endsAt: Date.now() - 60000, left: 0 }));
  const late = await w.screen();
  await until(async () => (await text(late, '.sv-qtext')) !== '', 3000, 'the question');
  assert.ok(await late.locator('.sv-timer').isHidden());
  assert.ok(await late.locator('.sv-timeup').isHidden());
});

test("the operator's reveal stops the running countdown for everyone", { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await op.click('#start');
  await showOnScreens(op, 'question');
  await setQuestion(op, 'Πόσα πόδια έχει η αράχνη;', ['Έξι', 'Οκτώ', '', 'Δέκα'], 1);
  await startTimer(op, 30);
  const published = async () => (await (await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`)).json()).data;
  await until(async () => (await published()).timer.endsAt > 0, 3000, 'a running timer');
  await op.click('#reveal');
  await until(async () => (await published()).q.revealed, 3000, 'the reveal');
  const timer = (await published()).timer;
  assert.equal(timer.endsAt, null, 'stopped');
  assert.ok(timer.left > 20000 && timer.left <= 30000, 'with the time that was left: ' + timer.left);
});
