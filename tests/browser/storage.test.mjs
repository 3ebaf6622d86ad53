// What the operator page keeps in the browser, and what it says when the
// browser cannot keep it: a full storage is shown at once and never hidden
// by a success message, a reload never puts older scores on the screens,
// two tabs never lose a click between them, and a picture stays on the
// laptop until it is shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boardIs, opened, stored, text, until, world } from './helpers.mjs';
import { addTeams, choosePicture, plus, showOnScreens } from './operator.mjs';
import { solidPng } from './helpers.mjs';

async function served(w, what = 'state?v=-1') {
  const r = await fetch(`http://127.0.0.1:${w.server.port}/${what}`, { signal: AbortSignal.timeout(3000) });
  return r.json();
}

// The browser's storage with about `room` bytes left: localStorage filled
// for real, and IndexedDB's quota, which a test cannot lower, as the hook
// below keeps it (a write beyond it fails as a full disk's does).
async function fillStorage(page, room) {
  await page.evaluate((left) => {
    window.storageRoom = left;
    let n = 0;
    for (let size = 1 << 20; size >= 256; size >>= 1) {
      for (;;) {
        try {
          localStorage.setItem('filler' + n++, 'x'.repeat(size));
        } catch (e) {
          break;
        }
      }
    }
    // Give back about `left` bytes (two per character).
    for (let k = 0, freed = 0; freed < left && k < n; k++) {
      const v = localStorage.getItem('filler' + k);
      if (v && freed + v.length * 2 <= left) {
        freed += v.length * 2;
        localStorage.removeItem('filler' + k);
      }
    }
  }, room);
}

// Runs in the operator page before its scripts.
function quotaHook() {
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (v, k) {
    const req = put.call(this, v, k);
    const room = window.storageRoom;
    if (room != null) {
      const size = v instanceof Blob ? v.size : JSON.stringify(v).length;
      if (size > room) this.transaction.abort();
      else window.storageRoom = room - size;
    }
    return req;
  };
}

// A picture of noise, which no compression makes smaller: w×h×3 bytes.
function noisePng(page, w, h) {
  return page.evaluate(
    ([cw, ch]) => {
      const c = document.createElement('canvas');
      c.width = cw;
      c.height = ch;
      const ctx = c.getContext('2d');
      const d = ctx.createImageData(cw, ch);
      for (let i = 0; i < d.data.length; i++) d.data[i] = i % 4 === 3 ? 255 : (Math.random() * 256) | 0;
      ctx.putImageData(d, 0, 0);
      return c.toDataURL('image/png');
    },
    [w, h],
  );
}

const scores = (data) => data.teams.map((x) => x.score).join(',');

const question = (q, img = null) => ({ text: q, answers: ['α', 'β', 'γ', 'δ'], correct: 1, img, time: 0, points: 1 });

test(
  'a questions file the browser cannot store is said at once, and the warning stays',
  { timeout: 90000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator(undefined, quotaHook);
    const pics = [];
    for (let i = 0; i < 6; i++) pics.push(await noisePng(op, 300, 300));
    const set = {
      kalvori: 'questions',
      v: 1,
      rounds: [{ name: 'Εικόνες', questions: pics.map((p, i) => question('Ε' + i, p)) }],
    };
    await fillStorage(op, 200 * 1024);
    await op.click('#tabPrep');
    await op.setInputFiles('#prepLoad', {
      name: 'vradia.json',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify(set)),
    });
    await until(async () => /Ανοίχτηκε/.test(await text(op, '#prepMsg')), 8000, 'the file opened');
    await op.locator('#storeWarn').waitFor({ state: 'visible', timeout: 5000 });
    assert.match(await text(op, '#storeWarn'), /ερωτήσεις δεν αποθηκεύονται/);
    // No later message takes its place.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await op.locator('#storeWarn').isVisible(), true);
    assert.equal(await op.locator('#storeOk').isVisible(), false, 'it cannot be put away while it holds');
  },
);

test('a questions file larger than localStorage holds is still there after a reload', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const pics = [];
  for (let i = 0; i < 16; i++) pics.push(await noisePng(op, 300, 300));
  const set = { rounds: [{ name: 'Εικόνες', questions: pics.map((p, i) => question('Ε' + i, p)) }] };
  const file = Buffer.from(JSON.stringify(set));
  assert.ok(file.length > 5.5e6, 'a file of ' + file.length + ' bytes');
  await op.click('#tabPrep');
  await op.setInputFiles('#prepLoad', { name: 'vradia.json', mimeType: 'application/json', buffer: file });
  await until(async () => /16 ερωτήσεις/.test(await text(op, '#prepMsg')), 10000, 'the file opened');
  await until(async () => (await stored(op, 'set'))?.rounds?.[0]?.questions?.length === 16, 10000, 'stored');
  await op.reload();
  await opened(op);
  await op.click('#tabPrep');
  await until(async () => (await op.locator('.pq').count()) === 16, 5000, 'sixteen prepared questions');
  const back = await stored(op, 'set');
  assert.deepEqual(
    back.rounds[0].questions.map((q) => q.img === pics[Number(q.text.slice(1))]),
    Array(16).fill(true),
    'every picture as it was',
  );
  assert.equal(await op.locator('#storeWarn').isVisible(), false);
});

test(
  'a game the browser cannot store is said, and a reload never sets the screens back',
  { timeout: 90000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator(undefined, quotaHook);
    const screen = await w.screen();
    const pic = await noisePng(op, 64, 64);
    await op.click('#tabPrep');
    await op.setInputFiles('#prepLoad', {
      name: 'q.json',
      mimeType: 'application/json',
      buffer: Buffer.from(
        JSON.stringify({ rounds: [{ name: 'Α', questions: [question('Με εικόνα', pic), question('Χωρίς εικόνα')] }] }),
      ),
    });
    await until(async () => (await op.locator('.pq').count()) === 2, 5000, 'two prepared questions');
    await op.click('#tabLive');
    await addTeams(op, ['Άλφα', 'Βήτα', 'Γάμμα']);
    await plus(op, 0, 2);
    await op.keyboard.press('n');
    await op.click('#showStaged');
    await until(async () => (await served(w)).data.q.pic === true, 5000, 'the picture question on the screens');
    // (An earlier page kept it in localStorage, at once.)
    const keptPic = async () =>
      (await stored(op, 'game'))?.game?.q?.pic === true ||
      (await op.evaluate(() => JSON.parse(localStorage.getItem('kalvori.game.v1') || '{}').q?.pic === true));
    await until(keptPic, 5000, 'the game stored');

    // The storage is full from here on: nothing more of the game is stored.
    await fillStorage(op, 0);
    await plus(op, 1, 4);
    await op.keyboard.press('n'); // the next question into the draft
    await plus(op, 2, 3);
    await until(async () => scores((await served(w)).data) === '2,4,3', 3000, 'the points on the screens');
    await op.locator('#storeWarn').waitFor({ state: 'visible', timeout: 5000 });
    assert.match(await text(op, '#storeWarn'), /παιχνίδι δεν αποθηκεύονται/);
    await until(async () => /δεν αποθηκεύεται/.test(await text(op, '#pub')), 3000, 'the chip says so');
    const before = await served(w);

    // F5, as after a browser crash: the screens keep the later state.
    await op.reload();
    await opened(op);
    await op.locator('#laterBox').waitFor({ state: 'visible', timeout: 8000 });
    for (let i = 0; i < 8; i++) {
      assert.equal(scores((await served(w)).data), '2,4,3', 'the screens keep every point');
      await new Promise((r) => setTimeout(r, 250));
    }
    const after = await served(w);
    assert.equal(after.data.q.text, before.data.q.text);
    assert.equal(after.data.q.pic, true);
    assert.equal(after.data.media, before.data.media);
    assert.equal((await served(w, 'media')).id, before.data.media, 'the picture is still there');
    assert.deepEqual(
      await op.$$eval('li.team .tscore', (s) => s.map((x) => x.value)),
      ['2', '4', '3'],
      'the page goes on from the screens',
    );
    // The draft of the next question was never stored; the place in the
    // prepared questions was, so N gives it again.
    await op.keyboard.press('n');
    await until(async () => (await op.inputValue('#qText')) === 'Χωρίς εικόνα', 3000, 'the next prepared question');
    await plus(op, 0, 1);
    await until(async () => scores((await served(w)).data) === '3,4,3', 3000, 'the next point on the screens');
    await screen.locator('.sv-question').waitFor({ state: 'visible' });
  },
);

test('two tabs of one browser clicking together lose nothing', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  const a = await w.operator();
  const screen = await w.screen();
  await addTeams(a, ['Άλφα', 'Βήτα']);
  const b = await a.context().newPage();
  b.on('dialog', (d) => d.accept());
  await b.goto(w.server.base + '/');
  await opened(b);

  // Each tab clicks its team's +1 ten times, at the same moment, as fast as
  // the host could; a tab that does not run the game has no button to click.
  const clicks = (page, i) =>
    page.evaluate(async (k) => {
      let done = 0;
      for (let n = 0; n < 10; n++) {
        const btn = document.querySelectorAll('li.team .plus')[k];
        const box = document.getElementById('tabBox');
        if (btn && (!box || box.hidden)) {
          btn.click();
          done++;
        }
        await new Promise((r) => setTimeout(r, 5));
      }
      return done;
    }, i);
  const [na, nb] = await Promise.all([clicks(a, 0), clicks(b, 1)]);
  const want = [na, nb];
  await until(
    async () => {
      const d = (await served(w)).data;
      return d.teams[0].score === want[0] && d.teams[1].score === want[1];
    },
    5000,
    'every click of ' + JSON.stringify(want) + ' on the screens',
  );
  // Each tab that runs the game shows what the screens show, and says so.
  for (const page of [a, b]) {
    if (!(await page.locator('#tabBox').isHidden())) continue;
    await until(async () => (await text(page, '#pub')) === 'Οι οθόνες ενημερώθηκαν', 3000, 'up to date');
    assert.deepEqual(await page.$$eval('li.team .tscore', (s) => s.map((x) => Number(x.value))), want);
  }

  // The host goes on in the second tab: the first one waits, nothing lost.
  await b.click('#tabHere');
  await b.locator('li.team').nth(1).waitFor();
  await a.locator('#tabBox').waitFor();
  await plus(b, 1, 1);
  await until(async () => (await served(w)).data.teams[1].score === want[1] + 1, 3000, 'the second tab publishes');
  assert.deepEqual(await b.$$eval('li.team .tscore', (s) => s.map((x) => Number(x.value))), [want[0], want[1] + 1]);
  await boardIs(
    screen,
    want[0] >= want[1] + 1
      ? [
          ['Άλφα', want[0]],
          ['Βήτα', want[1] + 1],
        ]
      : [
          ['Βήτα', want[1] + 1],
          ['Άλφα', want[0]],
        ],
  );
});

test(
  'a picture chosen while the screens show the scores stays on the laptop until it is shown',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const screen = await w.screen();
    await addTeams(op, ['Άλφα']);
    await choosePicture(op, solidPng(40, 30, [200, 30, 30]));
    await new Promise((r) => setTimeout(r, 1000));
    const st = await served(w);
    assert.equal(st.data.show, 'scores');
    assert.equal(st.data.media, null, 'the state names no picture');
    assert.deepEqual(await served(w, 'media'), {}, 'no device can read it');

    await showOnScreens(op, 'picture');
    await until(async () => (await served(w)).data.media, 3000, 'the picture named once shown');
    const id = (await served(w)).data.media;
    assert.equal((await served(w, 'media')).id, id);
    await screen.locator('.sv-pic').waitFor({ state: 'visible', timeout: 5000 });
  },
);
