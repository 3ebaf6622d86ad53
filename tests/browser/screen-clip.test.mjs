// Clips on the screens: a main screen fetches the clip of the question shown
// and plays it where the laptop is (also one that joins late), pauses where
// the laptop paused, has sound only when the laptop gives it to the main
// screens, and shows a video over its view until the reveal; an ordinary
// screen never fetches a clip and shows the question with the sign. The
// states and media documents are posted as the laptop would, so the test's
// clock is the laptop's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, text, until, wav, webm, world } from './helpers.mjs';

const wavUrl = (seconds) => 'data:audio/wav;base64,' + wav(seconds).toString('base64');

const TEAMS = [{ id: 't1', name: 'Οι μελωδοί', score: 0 }];
function state(title, clip, extra = {}) {
  return {
    at: Date.now(),
    phase: 'live',
    show: 'question',
    title,
    round: { n: 1, name: 'Μουσική' },
    teams: TEAMS,
    q: {
      n: 3,
      text: 'Ποιο τραγούδι ακούτε;',
      answers: ['Το πρώτο', 'Το δεύτερο', 'Το τρίτο', ''],
      correct: -1,
      revealed: false,
      pic: false,
    },
    media: null,
    clip,
    ...extra,
  };
}

// A screen and the requests it makes: each /media and each poll's query.
async function screen(w, hash) {
  const ctx = await w.browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await ctx.newPage();
  page.setDefaultTimeout(8000);
  const seen = { media: 0, polls: [] };
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/media') seen.media++;
    if (u.pathname === '/state') seen.polls.push(u.search);
  });
  await page.goto(`http://127.0.0.1:${w.server.port}/screen${hash}`, { timeout: 10000 });
  return { page, seen };
}

// The player's position against the laptop's at the same moment.
function player(page, sel) {
  return page.evaluate((s) => {
    const e = document.querySelector(s);
    return e && { t: e.currentTime, now: Date.now(), paused: e.paused, muted: e.muted };
  }, sel);
}
const laptopAt = (clip, now) => (clip.playing ? clip.pos + (now - clip.at) / 1000 : clip.pos);

// In step: within 0.5 s of the laptop, and still so a while later.
async function inStep(page, sel, clip, what) {
  let off = null;
  const near = async () => {
    const p = await player(page, sel);
    if (!p || p.paused !== !clip.playing) return false;
    off = p.t - laptopAt(clip, p.now);
    return Math.abs(off) < 0.5;
  };
  await until(near, 8000, what);
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(await near(), what + ': off by ' + off + ' s');
  }
}

test('a main screen plays the clip with the laptop; an ordinary one shows the sign', { timeout: 120000 }, async (t) => {
  const w = await world(t);
  await operatorPost(w.server, '/media', { id: 'c1', clip: wavUrl(20), kind: 'audio' });
  let clip = { id: 'c1', kind: 'audio', start: 1, end: 15, playing: true, pos: 1, at: Date.now(), where: 'main' };
  await operatorPost(w.server, '/state', state('Κουίζ 1', clip));

  const main = await screen(w, '#main');
  const plain = await screen(w, '');
  // Until a tap its sound waits, and its offer says so and stays.
  await until(() => main.seen.polls.length > 0, 4000, 'a poll of the main screen');
  assert.match(main.seen.polls[0], /[?&]main=wait(&|$)/);
  assert.match(await text(main.page, '#tap'), /Κύρια οθόνη.*ήχο/);
  await main.page.locator('#tap').click();
  await plain.page.mouse.click(2, 2);

  await inStep(main.page, '#clipAudio', clip, 'the main screen at the laptop’s position');
  assert.equal((await player(main.page, '#clipAudio')).muted, false, 'the main screen has the sound');
  await until(() => main.seen.polls.some((q) => /main=ready/.test(q)), 4000, 'a poll saying the sound is ready');
  assert.equal(await main.page.locator('#tap').isVisible(), false);

  // The ordinary screen: the question with the sign, in step, and no clip.
  await plain.page.locator('.sv-qclip').waitFor({ state: 'visible' });
  assert.equal(await text(plain.page, '.sv-cliplabel'), 'Ακούστε');
  await until(async () => /^0:0[1-9] \/ 0:14$/.test(await text(plain.page, '.sv-cliptime')), 4000, 'the sign’s time');
  assert.equal(await plain.page.locator('audio, video:not(.awake-video)').count(), 0);
  assert.ok(
    plain.seen.polls.every((q) => !/main=/.test(q)),
    'an ordinary screen’s poll says nothing of sound',
  );

  // Paused on the laptop: paused at that point.
  clip = { ...clip, playing: false, pos: 7.25, at: Date.now() };
  await operatorPost(w.server, '/state', state('Κουίζ 2', clip));
  await until(
    async () => {
      const p = await player(main.page, '#clipAudio');
      return p.paused && Math.abs(p.t - 7.25) < 0.1;
    },
    4000,
    'the main screen paused at 7.25 s',
  );
  await until(async () => /παύση/.test(await text(plain.page, '.sv-cliptime')), 4000, 'the sign says paused');

  // Played on: a main screen that joins now starts where the laptop is.
  clip = { ...clip, playing: true, at: Date.now() };
  await operatorPost(w.server, '/state', state('Κουίζ 3', clip));
  await inStep(main.page, '#clipAudio', clip, 'the main screen played on');
  const late = await screen(w, '#main');
  await late.page.mouse.click(2, 2);
  await inStep(late.page, '#clipAudio', clip, 'the late main screen at the laptop’s position');

  // The sound on the laptop: the main screens play on, muted.
  clip = { ...clip, where: 'laptop' };
  await operatorPost(w.server, '/state', state('Κουίζ 4', clip));
  await until(async () => (await player(main.page, '#clipAudio')).muted, 4000, 'the main screen muted');
  await inStep(main.page, '#clipAudio', clip, 'the muted main screen still in step');

  // A video: over the main screen's view, with the question as its caption;
  // the ordinary screen says where it plays.
  const recorder = await w.browser.newPage();
  const video = await webm(recorder, 2500);
  await operatorPost(w.server, '/media', { id: 'v1', clip: video, kind: 'video' });
  clip = { id: 'v1', kind: 'video', start: 0, end: 0, playing: true, pos: 0, at: Date.now(), where: 'main' };
  await operatorPost(w.server, '/state', state('Κουίζ 5', clip));
  await main.page.locator('#clip').waitFor({ state: 'visible' });
  assert.equal(await text(main.page, '#clip .clip-caption'), 'Ποιο τραγούδι ακούτε;');
  await until(async () => (await player(main.page, '#clip video')).t > 0.3, 4000, 'the video plays');
  assert.equal(await main.page.locator('#clipAudio').evaluate((e) => e.paused), true, 'the sound before it stopped');
  await until(async () => (await text(plain.page, '.sv-cliplabel')) === 'Βίντεο στην κύρια οθόνη', 4000, 'the sign');
  // The part runs to the media's end, whose length the sign does not know.
  assert.match(await text(plain.page, '.sv-cliptime'), /^0:0\d$/);

  // The reveal: the answer on the view, the sign a small mark.
  const revealed = (doc) => ({ ...doc, q: { ...doc.q, correct: 1, revealed: true } });
  await operatorPost(w.server, '/state', revealed(state('Κουίζ 6', clip)));
  await main.page.locator('#clip').waitFor({ state: 'hidden' });
  for (const p of [main.page, plain.page]) {
    await p.locator('.sv-answer.sv-correct').waitFor({ state: 'visible' });
    assert.equal(await p.locator('.sv-question.sv-clipsmall .sv-qclip').isVisible(), true);
  }

  // The clip leaves the state: the view again, nothing playing.
  await operatorPost(w.server, '/state', state('Κουίζ 7', null, { show: 'scores' }));
  await until(async () => (await player(main.page, '#clip video')).paused, 4000, 'the video paused');
  assert.equal(await main.page.locator('#clip').isVisible(), false);

  assert.equal(main.seen.media, 2, 'the main screen fetched each clip once');
  assert.equal(late.seen.media, 2, 'the late one too');
  assert.equal(plain.seen.media, 0, 'the ordinary screen fetched no clip');

  // A reload keeps a main screen main; #main=0 makes it ordinary.
  await main.page.goto(`http://127.0.0.1:${w.server.port}/screen`);
  assert.equal(await main.page.locator('#mainSet').getAttribute('aria-pressed'), 'true');
  await main.page.goto(`http://127.0.0.1:${w.server.port}/screen#main=0`);
  assert.equal(await main.page.locator('#mainSet').getAttribute('aria-pressed'), 'false');
  // The switch in the top bar makes it main again.
  await main.page.locator('#mainSet').click();
  assert.equal(await main.page.evaluate(() => localStorage.getItem('kalvori-screen-main')), '1');
});
