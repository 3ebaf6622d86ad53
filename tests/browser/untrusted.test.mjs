// The screen treats what it receives as data: markup shows as text, and only
// a data: URL of a raster image becomes a picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, near, operatorPost, pictureColour, solidPng, text, until, world } from './helpers.mjs';
import { addTeams, plus } from './operator.mjs';

const MARKUP = '<img src=x onerror="window.hit=1"><b>x</b>';
const png = (rgb) => 'data:image/png;base64,' + solidPng(8, 8, rgb).toString('base64');

test('state and media from the server cannot inject markup or load anything', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  const requests = [];
  screen.on('request', (r) => requests.push(r.url()));
  await screen.locator('.sv-wait').waitFor({ state: 'visible' });
  const images = await screen.locator('img').count();

  const state = (extra) => ({
    title: MARKUP,
    phase: 'live',
    show: 'question',
    round: { n: 2, name: MARKUP },
    teams: [{ id: 'a', name: MARKUP, score: 5 }, { id: 'b', name: 42, score: 'lots' }, 'junk', null],
    q: { n: 1, text: MARKUP, answers: [MARKUP, { x: 1 }, 'ok'], correct: 0, revealed: true },
    note: MARKUP,
    ...extra,
  });

  await operatorPost(w.server, '/state', state({}));
  await until(async () => (await text(screen, '.sv-qtext')) === MARKUP, 3000, 'question as text');
  assert.equal(await text(screen, '.sv-title'), MARKUP);
  assert.equal(await text(screen, '.sv-notetext'), MARKUP);
  assert.equal(await text(screen, '.sv-round'), 'Γύρος 2 · ' + MARKUP);
  assert.deepEqual(await screen.$$eval('.sv-answers .sv-atext', (a) => a.map((x) => x.textContent)), [MARKUP, 'ok']);

  await operatorPost(w.server, '/state', state({ show: 'scores' }));
  await until(async () => (await screen.locator('.sv-board .sv-row').count()) === 2, 3000, 'two valid teams');
  assert.deepEqual(await screen.$$eval('.sv-board .sv-name', (n) => n.map((x) => x.textContent)), [MARKUP, 'Ομάδα 2']);
  assert.equal(await screen.locator('img').count(), images, 'no element was made from the markup');
  assert.equal(await screen.evaluate(() => window.hit), undefined);

  // Pictures: each refused document leaves no picture; the valid one shows.
  const cases = [
    ['script URL', 'javascript:window.hit=2'],
    [
      'SVG',
      'data:image/svg+xml;base64,' +
        Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>window.hit=3</script></svg>').toString('base64'),
    ],
    ['HTML', 'data:text/html;base64,' + Buffer.from('<p>x</p>').toString('base64')],
    ['address on the network', 'http://127.0.0.1:9/picture.png'],
    ['not base64', 'data:image/png;base64,<b>not base64</b>'],
    ['not a string', { src: 'x' }],
  ];
  let n = 0;
  for (const [what, img] of cases) {
    const id = 'bad' + n++;
    await operatorPost(w.server, '/media', { id, img });
    await operatorPost(w.server, '/state', state({ show: 'picture', media: id }));
    await until(
      async () => (await requests.filter((u) => u.endsWith('/media')).length) >= n,
      3000,
      'fetch of /media for ' + what,
    );
    await screen.locator('.sv-nopic').waitFor({ state: 'attached', timeout: 2000 });
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(await screen.getAttribute('.sv-pic', 'src'), null, what + ' is refused');
  }
  assert.equal(await screen.evaluate(() => window.hit), undefined);
  assert.ok(
    requests.every((u) => new URL(u).port === String(w.server.port)),
    'nothing but the server was asked: ' + requests.filter((u) => !u.includes(':' + w.server.port)),
  );

  await operatorPost(w.server, '/media', { id: 'good', img: png([250, 200, 0]) });
  await operatorPost(w.server, '/state', state({ show: 'picture', media: 'good' }));
  await until(async () => near(await pictureColour(screen, '.sv-pic'), [250, 200, 0]), 3000, 'the valid picture');

  // States that are not a game at all leave the last game on the screen.
  for (const junk of ['42', '"text"', '[1,2]', 'null']) {
    await operatorPost(w.server, '/state', junk);
    await new Promise((r) => setTimeout(r, 1200));
    assert.equal(await text(screen, '.sv-title'), MARKUP, 'still the last game after ' + junk);
    assert.ok(near(await pictureColour(screen, '.sv-pic'), [250, 200, 0]));
  }
});

test(
  'a state with lone surrogates is drawn, new code and all, and polls go back to asking for changes',
  {
    timeout: 60000,
  },
  async (t) => {
    const w = await world(t);
    const screen = await w.screen();
    const errors = [];
    screen.on('pageerror', (e) => errors.push(String(e)));
    const asks = [];
    screen.on('request', (r) => {
      const m = /\/state\?v=(-?\d+)/.exec(r.url());
      if (m) asks.push(Number(m[1]));
    });
    const qr = () => screen.$eval('.sv-qr', (c) => c.toDataURL());
    await operatorPost(w.server, '/state', { title: 'Παλιό', phase: 'setup', show: 'join', join: 'http://old/screen' });
    await until(async () => (await text(screen, '.sv-joinurl')) === 'http://old/screen', 3000, 'the old game');
    const before = await qr();

    // Written as JSON text: JSON.stringify would not write a lone surrogate.
    await operatorPost(
      w.server,
      '/state',
      '{"title":"Νέο \\ud800","phase":"setup","show":"join","join":"http://new/\\udc00\\ud800",' +
        '"teams":[{"id":"a","name":"\\ude00"}]}',
    );
    await until(async () => (await text(screen, '.sv-jointitle')) === 'Νέο \ufffd', 3000, 'the new game');
    assert.equal(await text(screen, '.sv-joinurl'), 'http://new/\ufffd\ufffd');
    assert.notEqual(await qr(), before, 'the new address has its own code');
    const seen = asks.length;
    await new Promise((r) => setTimeout(r, 3500));
    const later = asks.slice(seen);
    assert.ok(later.length >= 2 && later.filter((v) => v < 0).length <= 1, 'polls ask for changes: ' + later);
    assert.deepEqual(errors, []);
  },
);

// A picture that names an image type over other bytes, or that has an
// image's first bytes and nothing that decodes after them.
const HTML_AS_JPEG = 'data:image/jpeg;base64,' + Buffer.from('<html><body>x</body></html>').toString('base64');
const BROKEN_PNG =
  'data:image/png;base64,' +
  Buffer.concat([solidPng(8, 8, [0, 0, 0]).subarray(0, 16), Buffer.alloc(64, 7)]).toString('base64');

test('a picture that is not an image leaves no frame: the question takes the room', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  const question = (media, show = 'question') => ({
    title: 'Κουίζ',
    phase: 'live',
    show,
    q: { n: 1, text: 'Ποια είναι η πρωτεύουσα;', answers: ['Αθήνα', 'Σπάρτη'], correct: -1, pic: true },
    media,
  });
  const framed = () =>
    screen.evaluate(() => {
      const box = document.querySelector('.sv-qpicbox');
      return (
        !box.hidden && box.offsetWidth > 0 && document.querySelector('.sv-question').classList.contains('sv-with-pic')
      );
    });
  const wide = () => screen.$eval('.sv-qmain', (e) => e.offsetWidth / document.querySelector('.sv-stage').offsetWidth);

  let n = 0;
  for (const [what, img] of [
    ['HTML under image/jpeg', HTML_AS_JPEG],
    ['a PNG that does not decode', BROKEN_PNG],
  ]) {
    // From a question with a picture: the screen keeps it until the next one
    // has arrived, so the frame goes only once that one is drawn.
    await operatorPost(w.server, '/media', { id: 'good' + n, img: png([250, 200, 0]) });
    await operatorPost(w.server, '/state', question('good' + n));
    await until(async () => near(await pictureColour(screen, '.sv-qpic'), [250, 200, 0]), 3000, 'the valid picture');
    assert.ok(await framed());
    const withPic = await wide();

    await operatorPost(w.server, '/media', { id: 'bad' + n, img });
    await operatorPost(w.server, '/state', question('bad' + n));
    await until(async () => !(await framed()), 3000, what + ': no frame');
    assert.equal(await screen.getAttribute('.sv-qpic', 'src'), null, what);
    assert.ok((await wide()) > withPic + 0.2, what + ': the question takes the room');
    await operatorPost(w.server, '/state', question('bad' + n, 'picture'));
    await screen.locator('.sv-nopic').waitFor({ state: 'visible', timeout: 3000 });
    assert.equal(await screen.locator('.sv-pic').isVisible(), false, what + ': no picture in the picture view');
    n++;
  }
});

test('decodes tells a picture the browser draws from one it does not', { timeout: 60000 }, async (t) => {
  const browser = await launch();
  t.after(() => browser.close());
  const page = await browser.newPage();
  const src = readFileSync(new URL('../../pages/src/picture.js', import.meta.url), 'utf8');
  await page.addScriptTag({ type: 'module', content: src + '\nwindow.decodes = decodes;' });
  await page.waitForFunction(() => typeof window.decodes === 'function');
  const cases = [
    ['PNG', png([1, 2, 3]), true],
    ['HTML under image/jpeg', HTML_AS_JPEG, false],
    ['a PNG that does not decode', BROKEN_PNG, false],
    [
      'SVG',
      'data:image/svg+xml;base64,' +
        Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>').toString('base64'),
      false,
    ],
    ['not a string', 42, false],
  ];
  for (const [what, url, ok] of cases) assert.equal(await page.evaluate((u) => window.decodes(u), url), ok, what);
});

test(
  'direction controls in a text keep to that text: the words around it stay in order',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const screen = await w.screen();
    // Overrides, embeddings and isolates left open, and closers with nothing
    // to close, each at the end of a text where it would turn what follows.
    const controls = ['\u202e', '\u202b', '\u202d', '\u2067', '\u2068', '\u202c', '\u2069'];
    const name = (s) => 'Άλφα' + s;
    const state = (c, extra) => ({
      title: name(c),
      phase: 'live',
      show: 'question',
      round: { n: 2, name: name(c) },
      teams: [
        { id: 'a', name: name(c), score: 12, rounds: [5, 7] },
        { id: 'b', name: 'Βήτα', score: 3, rounds: [1, 2] },
      ],
      q: { n: 7, text: name(c), answers: [name(c), 'Όχι ' + c, '', ''], correct: 0, revealed: true },
      note: name(c),
      join: 'http://192.168.1.20:8090/screen' + c,
      ...extra,
    });
    // The left edges of the characters of each element's text, in order, and
    // of whole elements: what a reader sees from left to right.
    const lefts = (sel) =>
      screen.$eval(sel, (e) => {
        const r = document.createRange();
        const out = [];
        const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode())
          for (let i = 0; i < n.data.length; i++) {
            if (/\s|[\u202a-\u202e\u2066-\u2069]/.test(n.data[i])) continue;
            r.setStart(n, i);
            r.setEnd(n, i + 1);
            out.push(Math.round(r.getBoundingClientRect().left));
          }
        return out;
      });
    const leftOf = (sel) => screen.$eval(sel, (e) => e.getBoundingClientRect().left);
    const rising = (a) => a.every((x, i) => i === 0 || x > a[i - 1]);
    const isolated = [
      '.sv-title',
      '.sv-roundname',
      '.sv-qtext',
      '.sv-atext',
      '.sv-notetext',
      '.sv-board .sv-name',
      '.sv-jointitle',
      '.sv-joinurl',
    ];

    for (const c of controls) {
      const what = 'U+' + c.charCodeAt(0).toString(16);
      await operatorPost(w.server, '/state', state(c));
      await until(async () => (await text(screen, '.sv-qtext')) === name(c), 3000, what + ': the question');
      assert.ok(rising(await lefts('.sv-roundn')), what + ': "Γύρος 2 ·" in order');
      assert.ok((await leftOf('.sv-roundn')) < (await leftOf('.sv-roundname')), what + ': the round before its name');
      assert.ok(rising(await lefts('.sv-qlabel')), what + ': "ΕΡΩΤΗΣΗ 7" in order');
      assert.ok(rising(await lefts('.sv-verdict')), what + ': "✓ Σωστή" in order');
      const answer = ['.sv-answer .sv-letter', '.sv-answer .sv-atext', '.sv-answer .sv-verdict'];
      const xs = [];
      for (const s of answer) xs.push(await leftOf(s));
      assert.ok(rising(xs), what + ': letter, answer and verdict in order ' + xs);

      await operatorPost(w.server, '/state', state(c, { show: 'scores' }));
      await screen.locator('.sv-board .sv-row').first().waitFor({ state: 'visible', timeout: 3000 });
      const row = [];
      for (const s of ['.sv-place', '.sv-name', '.sv-score']) row.push(await leftOf('.sv-board .sv-row ' + s));
      assert.ok(rising(row), what + ': place, name and score in order ' + row);
      assert.ok(rising(await lefts('.sv-board .sv-row .sv-score')), what + ': "12" in order');

      await operatorPost(w.server, '/state', state(c, { phase: 'setup', show: 'join' }));
      await screen.locator('.sv-joinurl').waitFor({ state: 'visible', timeout: 3000 });
      assert.ok(rising(await lefts('.sv-joinurl')), what + ': the address reads left to right');
      for (const s of isolated)
        assert.equal(
          await screen.$eval(s, (e) => getComputedStyle(e).unicodeBidi),
          'isolate',
          what + ': ' + s + ' is isolated',
        );
    }
  },
);

test(
  'a direction control in a team name reorders nothing around it on the operator page',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    await addTeams(op, ['Άλφα\u202E', 'Βήτα']);
    await plus(op, 0, 1);
    // "Τελευταία αλλαγή: Άλφα +1", read left to right: the sign stands before
    // the digit, as in "+1".
    const xs = await op.evaluate(() => {
      const node = document.getElementById('lastChange').firstChild;
      const at = node.textContent.lastIndexOf('+1');
      return [0, 1].map((k) => {
        const r = document.createRange();
        r.setStart(node, at + k);
        r.setEnd(node, at + k + 1);
        return r.getBoundingClientRect().left;
      });
    });
    assert.ok(xs[0] < xs[1], '"+1" drawn with its sign at ' + xs[0] + ' and its digit at ' + xs[1]);
  },
);
