// Clips on the operator page: a question's sound or video chosen in the
// preparation view, checked, its part marked by ear, saved in the questions
// file and opened again, kept through a reload; shown and played on the
// laptop, whose own player follows the published play (pause, from the
// start, stop, the part's end); files that are no clip refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { opened, solidPng, stored, text, until, wav, webm, world } from './helpers.mjs';
import { showOnScreens } from './operator.mjs';

// The bytes of a WebM recorded in the page.
async function webmBytes(page, ms) {
  const url = await webm(page, ms);
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

const wavUrl = (b) => 'data:audio/wav;base64,' + b.toString('base64');

// A question with a three-second tone, prepared and taken into the draft.
async function toneInDraft(op) {
  await newRound(op, 'Ποιο τραγούδι ακούτε;');
  const tone = wav(3);
  await chooseClip(op, 0, 'tone.wav', 'audio/wav', tone);
  await op.locator('.pq-clip').waitFor();
  await op.click('#tabLive');
  await op.click('#nextQ');
  return tone;
}

async function newRound(op, question) {
  await op.click('#tabPrep');
  await op.click('#prepAddRound');
  await op.locator('.pq-text').last().fill(question);
}

async function chooseClip(op, i, name, mimeType, buffer) {
  const [chooser] = await Promise.all([op.waitForEvent('filechooser'), op.locator('.pq-clipfile').nth(i).click()]);
  await chooser.setFiles({ name, mimeType, buffer });
}

// Puts the preparation player of question i at t seconds, paused.
async function playerAt(op, i, t) {
  await op.locator('.pq').nth(i).locator('.pq-clipplay').click();
  await op.evaluate(
    ([k, s]) =>
      new Promise((ok) => {
        const e = document.querySelectorAll('.pq')[k].querySelector('.pq-clipplayer audio, .pq-clipplayer video');
        e.pause();
        e.addEventListener('seeked', ok, { once: true });
        e.currentTime = s;
      }),
    [i, t],
  );
}

const info = (op, i) => op.locator('.pq').nth(i).locator('.pq-clipinfo').textContent();

async function published(w) {
  return (await (await fetch(w.server.base + '/state?v=-1')).json()).data;
}

test('a clip question prepared, its part marked, saved to a file and opened again, kept through a reload', async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await newRound(op, 'Ποιο τραγούδι ακούτε;');
  const tone = wav(4);
  await chooseClip(op, 0, 'tone.wav', 'audio/wav', tone);
  await until(async () => /Ήχος .*0:04/.test(await op.textContent('#prepMsg')), 8000, 'the clip taken with its length');
  assert.match(await info(op, 0), /Ήχος 0:04 · μέρος ολόκληρο/);
  assert.equal(await op.locator('.pq').nth(0).locator('.pq-clipmark').count(), 1, 'the list marks it');

  // The part, by ear: the end before the start is refused.
  await playerAt(op, 0, 1.5);
  await op.click('.pq-clipstart');
  await playerAt(op, 0, 1);
  await op.click('.pq-clipend');
  assert.match(await op.textContent('#prepMsg'), /Το τέλος πρέπει να είναι μετά την αρχή/);
  await playerAt(op, 0, 3);
  await op.click('.pq-clipend');
  assert.match(await info(op, 0), /μέρος 0:01–0:03/);
  // ▶ plays from the part's start and stops at its end.
  await op.click('.pq-clipplay');
  const from = await op.evaluate(() => document.querySelector('.pq-clipplayer audio').currentTime);
  assert.ok(from >= 1.4 && from < 2.2, 'from the start of the part: ' + from);
  await until(
    () => op.evaluate(() => ((e) => e.paused && e.currentTime >= 3)(document.querySelector('.pq-clipplayer audio'))),
    5000,
    'the part played to its end and stopped',
  );

  // A video in a question of its own; a picture there first gives way to it.
  await op.getByRole('button', { name: 'Νέα ερώτηση', exact: true }).click();
  await op.locator('.pq-text').nth(1).fill('Από ποια ταινία;');
  await op
    .locator('.pq')
    .nth(1)
    .locator('input[accept="image/*"]')
    .setInputFiles({ name: 'p.png', mimeType: 'image/png', buffer: solidPng(8, 8, [200, 0, 0]) });
  await op.locator('.pq').nth(1).locator('img.qimg').waitFor();
  await chooseClip(op, 1, 'movie.webm', 'video/webm', await webmBytes(op, 1500));
  await until(async () => /Βίντεο .*0:0[12]/.test(await op.textContent('#prepMsg')), 10000, 'the video taken');
  assert.equal(await op.locator('.pq').nth(1).locator('img.qimg').count(), 0, 'the picture gave way');

  const [download] = await Promise.all([op.waitForEvent('download'), op.click('#prepSave')]);
  const file = await readFile(await download.path());
  const saved = JSON.parse(file.toString('utf8')).rounds[0].questions;
  assert.deepEqual(saved[0].clip, { url: wavUrl(tone), kind: 'audio', start: 1.5, end: 3 });
  assert.equal(saved[1].clip.kind, 'video');
  assert.equal(saved[1].img, null);
  const video = saved[1].clip.url;
  await op.context().close();

  // Another browser opens the file.
  const other = await w.operator();
  await other.click('#tabPrep');
  await other.setInputFiles('#prepLoad', { name: 'mousiki.json', mimeType: 'application/json', buffer: file });
  await other.locator('.pq-clip').nth(1).waitFor();
  const back = async (page) => {
    assert.match(await info(page, 0), /μέρος 0:01–0:03/);
    const qs = (await stored(page, 'set')).rounds[0].questions;
    assert.deepEqual(qs[0].clip, { url: wavUrl(tone), kind: 'audio', start: 1.5, end: 3 });
    assert.equal(qs[1].clip.url, video);
  };
  await until(async () => (await stored(other, 'set')) !== null, 3000, 'the set stored');
  await back(other);
  await other.reload();
  await opened(other);
  await other.click('#tabPrep');
  await other.locator('.pq-clip').nth(1).waitFor();
  assert.equal(await other.locator('.pq-clipmark').count(), 2);
  await back(other);
});

test('a clip shown and played on the laptop: its player follows the published play', async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const tone = await toneInDraft(op);
  assert.match(await op.textContent('#qClip'), /Ήχος · ολόκληρο/);
  await op.click('#showStaged');
  await op.locator('#clipCard').waitFor();
  const media = () =>
    op.evaluate(() =>
      ((e) => e && { t: e.currentTime, paused: e.paused, muted: e.muted })(document.getElementById('clipMedia')),
    );

  // The screens' state names the clip, stopped; /media holds it, and the
  // state's own media (which every screen fetches) does not name it.
  let st = await until(async () => ((s) => s.clip && s)(await published(w)), 3000, 'the clip published');
  assert.deepEqual([st.clip.kind, st.clip.playing, st.clip.pos, st.media], ['audio', false, 0, null]);
  const doc = await (await fetch(w.server.base + '/media')).json();
  assert.deepEqual([doc.id, doc.clip, doc.kind], [st.clip.id, wavUrl(tone), 'audio']);

  await op.click('#clipPlay');
  const a = await until(async () => ((m) => m && !m.paused && m.t > 0.3 && m)(await media()), 4000, 'playing');
  await until(async () => (await media()).t > a.t + 0.2, 3000, 'its time advances');
  st = await until(async () => ((s) => s.clip.playing && s)(await published(w)), 3000, 'playing published');
  assert.equal(typeof st.clip.at, 'number');
  assert.ok(st.clip.pos >= 0 && st.clip.pos < 1, 'from the start: ' + st.clip.pos);

  // M pauses where it is, on the laptop and in the state.
  await op.keyboard.press('KeyM');
  const p = await until(async () => ((m) => m.paused && m)(await media()), 2000, 'paused');
  st = await until(async () => ((s) => !s.clip.playing && s)(await published(w)), 3000, 'pause published');
  assert.ok(Math.abs(st.clip.pos - p.t) < 0.4, 'paused at ' + st.clip.pos + ', player at ' + p.t);
  await new Promise((r) => setTimeout(r, 400));
  assert.ok(Math.abs((await media()).t - p.t) < 0.05, 'stays paused');
  // A reload finds the clip again (from its prepared question), where it was.
  await op.reload();
  await opened(op);
  await until(
    async () => ((m) => m && m.paused && Math.abs(m.t - st.clip.pos) < 0.05)(await media()),
    3000,
    'back where it was paused',
  );

  // Sound from the main screens: the laptop plays on muted. On from the
  // pause, the part's end pauses it there once.
  await op.locator('label:has(> input[name=sound][value=main])').click();
  await op.keyboard.press('KeyM');
  await until(async () => ((m) => !m.paused && m.muted)(await media()), 2000, 'playing muted');
  st = await until(async () => ((s) => s.clip.where === 'main' && s)(await published(w)), 3000, 'where published');
  st = await until(async () => ((s) => !s.clip.playing && s)(await published(w)), 5000, 'over at the end');
  assert.ok(st.clip.pos > 2.9, 'paused at the end: ' + st.clip.pos);
  assert.ok((await media()).paused);

  // B from the start; X stops back at the start.
  await op.keyboard.press('KeyB');
  await until(async () => ((m) => !m.paused && m.t < 1.5)(await media()), 2000, 'again from the start');
  await op.keyboard.press('KeyX');
  await until(async () => ((m) => m.paused && m.t < 0.06)(await media()), 2000, 'stopped at the start');
  await until(async () => ((s) => !s.clip.playing && s.clip.pos === 0)(await published(w)), 3000, 'stop published');

  // Off the screens it pauses, and waits there for them.
  await op.click('#clipPlay');
  await until(async () => !(await media()).paused, 2000, 'playing');
  await showOnScreens(op, 'scores');
  await until(async () => (await media()).paused, 2000, 'paused off the screens');
  await showOnScreens(op, 'question');
  st = await until(async () => ((s) => s.clip && s)(await published(w)), 3000, 'the question back');
  assert.equal(st.clip.playing, false);

  // Another question shown takes the clip off the laptop and the screens.
  await op.click('#clipPlay');
  await until(async () => !(await media()).paused, 2000, 'playing');
  await op.fill('#qText', 'Και τώρα μια ερώτηση χωρίς ήχο');
  await op.click('#showStaged');
  await op.locator('#clipCard').waitFor({ state: 'hidden' });
  assert.equal(await media(), null);
  await until(async () => (await published(w)).clip === null, 3000, 'no clip on the screens');
});

test('a file that is no clip the browser plays, or one too large, is refused and nothing is kept', async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await newRound(op, 'Ποιο τραγούδι ακούτε;');
  const cases = [
    [
      'song.mp3',
      'audio/mpeg',
      Buffer.from('Αυτό δεν είναι ήχος, μόνο κείμενο.\n'.repeat(50)),
      /Ο browser δεν μπορεί να παίξει αυτό το αρχείο/,
    ],
    ['picture.png', 'image/png', solidPng(8, 8, [0, 0, 200]), /δεν είναι αρχείο ήχου ή βίντεο/],
    ['long.wav', 'audio/wav', Buffer.alloc(10 * 1024 * 1024 + 1), /ως 10 MB χωρούν, γιατί οι κύριες οθόνες/],
  ];
  for (const [name, type, buffer, why] of cases) {
    await op.evaluate(() => (document.getElementById('prepMsg').textContent = ''));
    await chooseClip(op, 0, name, type, buffer);
    await until(async () => why.test(await op.textContent('#prepMsg')), 10000, name + ' refused');
    assert.equal(await op.locator('.pq-clip').count(), 0, name);
  }
  const qs = (await stored(op, 'set')).rounds[0].questions;
  assert.equal(qs[0].clip, null);
});

test('backups carry no clip data, and a restore takes the clips from the questions here', async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const tone = await toneInDraft(op);
  await op.click('#showStaged');
  // Saved soon after the question is shown.
  const dir = (await text(op, '#backupDir')).replace(/^Φάκελος: /, '');
  const [name, raw] = await until(
    async () => {
      for (const f of await readdir(dir)) {
        const body = await readFile(join(dir, f), 'utf8');
        if (JSON.parse(body).game.q.clip) return [f, body];
      }
      return null;
    },
    5000,
    'a backup of the clip question',
  );
  assert.ok(!raw.includes('data:audio'), 'no clip data in the backup (' + raw.length + ' bytes)');
  const doc = JSON.parse(raw);
  assert.deepEqual(doc.questions.rounds[0].questions[0].clip, { url: null, kind: 'audio', start: 0, end: 0 });
  assert.equal(doc.media, null);

  await op.locator('#backups li.backup[title="' + name + '"] button').click();
  await until(async () => /Έγινε επαναφορά/.test(await text(op, '#backupMsg')), 5000, 'the restore done');
  // The question waits in the draft with its clip, and the set keeps its own.
  assert.match(await op.textContent('#qClip'), /Ήχος · ολόκληρο/);
  assert.equal((await stored(op, 'set')).rounds[0].questions[0].clip.url, wavUrl(tone));
  await op.click('#showStaged');
  await op.locator('#clipCard').waitFor();
  const st = await until(async () => ((s) => s.clip && s)(await published(w)), 3000, 'the clip shown again');
  const m = await (await fetch(w.server.base + '/media')).json();
  assert.deepEqual([m.id, m.clip], [st.clip.id, wavUrl(tone)]);
});
