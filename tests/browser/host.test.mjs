// The operator page as a host uses it through a night: the draft that the
// screens see only when shown, what any device can read, one game whatever
// tab or browser opens, safety saves, the award with undo, and shortcuts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  ARTIFACTS,
  boardIs,
  near,
  opened,
  pictureColour,
  restartOnSamePort,
  solidPng,
  stored,
  text,
  until,
  world,
} from './helpers.mjs';
import { addTeams, plus, setQuestion, showOnScreens, showStaged, team, writeQuestion } from './operator.mjs';

const shot = (page, name, opts) => page.screenshot({ path: join(ARTIFACTS, name + '.png'), timeout: 10000, ...opts });

// What the server holds, read as any device would.
async function served(w) {
  const r = await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`, { signal: AbortSignal.timeout(3000) });
  return r.json();
}

// An operator page whose confirmations answer from a list (true: yes) and
// are kept, so that a test can say which it refused.
async function operatorWithAnswers(w, answers) {
  const ctx = await w.browser.newContext({ viewport: { width: 1440, height: 1000 } });
  const page = await ctx.newPage();
  page.setDefaultTimeout(8000);
  page.asked = [];
  page.on('dialog', (d) => {
    page.asked.push(d.message());
    return answers.length === 0 || answers.shift() ? d.accept() : d.dismiss();
  });
  await page.goto(w.server.base + '/', { timeout: 10000 });
  return page;
}

const blur = (page) => page.evaluate(() => document.activeElement && document.activeElement.blur());

test('the screens change only when the host shows what was written', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const screen = await w.screen();
  await addTeams(op, ['Άλφα']);
  await setQuestion(op, 'Πρώτη ερώτηση;', ['α', 'β', 'γ', 'δ'], 0);
  await until(async () => (await text(screen, '.sv-qtext')) === 'Πρώτη ερώτηση;', 5000, 'the first question');

  // Every question and announcement text the screen shows, in order.
  await screen.evaluate(() => {
    const now = () =>
      document.querySelector('.sv-qtext').textContent + '|' + document.querySelector('.sv-notetext').textContent;
    window.seen = [now()];
    new MutationObserver(() => {
      if (window.seen[window.seen.length - 1] !== now()) window.seen.push(now());
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await op.click('#nextQ');
  await op.locator('#qText').pressSequentially('Δεύτερη ερώτηση;', { delay: 20 });
  await op.locator('#answers .ans').nth(0).pressSequentially('Ένα', { delay: 20 });
  await op.locator('#note').pressSequentially('Διάλειμμα', { delay: 20 });
  await new Promise((r) => setTimeout(r, 1500)); // more than a screen's poll
  assert.deepEqual(await screen.evaluate(() => window.seen), ['Πρώτη ερώτηση;|']);
  assert.equal((await served(w)).data.q.text, 'Πρώτη ερώτηση;');

  // The preview shows the screens now and after the show.
  assert.equal(await text(op, '#previewNow .sv-qtext'), 'Πρώτη ερώτηση;');
  assert.equal(await text(op, '#previewNext .sv-qtext'), 'Δεύτερη ερώτηση;');
  assert.equal(await text(op, '#previewNext .sv-notetext'), 'Διάλειμμα');
  await mkdir(ARTIFACTS, { recursive: true });
  await blur(op);
  await op.evaluate(() => window.scrollTo(0, 0));
  await op.locator('#previewCard').screenshot({ path: join(ARTIFACTS, 'operator-preview.png'), timeout: 10000 });

  await showStaged(op);
  await until(async () => (await screen.evaluate(() => window.seen.length)) > 1, 5000, 'the shown draft');
  await new Promise((r) => setTimeout(r, 1200));
  // The question and the announcement go each with its own button.
  assert.deepEqual(
    (await screen.evaluate(() => window.seen)).filter((x) => x !== 'Δεύτερη ερώτηση;|'),
    ['Πρώτη ερώτηση;|', 'Δεύτερη ερώτηση;|Διάλειμμα'],
  );
  assert.equal(await op.locator('#previewNextBox').isVisible(), false, 'nothing staged any more');
});

test('nothing ahead of its time is ever published, through a prepared game', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const screen = await w.screen();
  const pic = 'data:image/png;base64,' + solidPng(40, 30, [200, 40, 160]).toString('base64');
  const qs = [1, 2, 3].map((k) => ({
    text: 'ΕΡΩΤΗΣΗ' + k + ';',
    answers: ['ΑΠ' + k + 'Α', 'ΑΠ' + k + 'Β', 'ΑΠ' + k + 'Γ', 'ΑΠ' + k + 'Δ'],
    correct: k % 4,
    img: k === 3 ? pic : null,
    time: k === 3 ? 45 : 0,
    points: k,
  }));
  const set = {
    kalvori: 'questions',
    v: 1,
    rounds: [
      { name: 'ΓΥΡΟΣΕΝΑ', questions: qs.slice(0, 2) },
      { name: 'ΓΥΡΟΣΔΥΟ', questions: qs.slice(2) },
    ],
  };

  // Every state and media a device could read, with the time it was read.
  const states = [];
  const medias = [];
  let polling = true;
  let v = -1;
  const base = `http://127.0.0.1:${w.server.port}`;
  const poller = (async () => {
    // eslint-disable-next-line no-unmodified-loop-condition -- the test ends the poller once its steps are done
    while (polling) {
      const at = Date.now();
      const r = await fetch(base + '/state?v=' + v, { signal: AbortSignal.timeout(3000) });
      if (r.status === 200) {
        const doc = await r.json();
        v = doc.v;
        states.push(doc.data);
      }
      medias.push({ at, doc: await (await fetch(base + '/media', { signal: AbortSignal.timeout(3000) })).json() });
      await new Promise((res) => setTimeout(res, 40));
    }
  })();
  t.after(() => (polling = false));

  await op.click('#tabPrep');
  await op.setInputFiles('#prepLoad', {
    name: 'night.json',
    mimeType: 'application/json',
    buffer: Buffer.from(JSON.stringify(set)),
  });
  await until(async () => (await op.locator('.pq').count()) === 3, 5000, 'three prepared questions');
  await op.click('#tabLive');
  await addTeams(op, ['Άλφα', 'Βήτα']);
  await blur(op);

  // The night, from the keyboard: next, show, reveal, award.
  const play = async (k) => {
    await op.keyboard.press('n');
    await until(
      async () => (await op.inputValue('#qText')) === qs[k - 1].text,
      5000,
      'question ' + k + ' in the draft',
    );
    await new Promise((r) => setTimeout(r, 1100)); // the draft sits there while screens poll
    const shownAt = Date.now();
    await op.keyboard.press('s');
    await until(
      async () => (await text(screen, '.sv-qtext')) === qs[k - 1].text,
      5000,
      'question ' + k + ' on the screen',
    );
    await op.keyboard.press('r');
    await screen.locator('.sv-answer.sv-correct').waitFor({ timeout: 3000 });
    await team(op, 0).locator('.tick').check();
    await op.click('#award');
    await blur(op);
    return shownAt;
  };
  await play(1);
  await play(2);
  const picShownAt = await play(3);
  await until(
    async () => near(await pictureColour(screen, '.sv-qpic'), [200, 40, 160]),
    5000,
    "the third question's picture",
  );
  await until(async () => (await served(w)).data.teams[0].score === 6, 5000, 'points of each question awarded');
  polling = false;
  await poller;

  const last = (await served(w)).data;
  states.push(last);
  assert.equal(last.timer.total, 45, 'the prepared time');
  assert.deepEqual(last.round, { n: 2, name: 'ΓΥΡΟΣΔΥΟ' });
  assert.deepEqual(last.teams[0].rounds, [3, 3], 'points kept per round');
  assert.ok(states.length > 6, 'states were collected: ' + states.length);
  for (const s of states.filter(Boolean)) {
    const json = JSON.stringify(s);
    const k = qs.findIndex((q) => q.text === s.q.text);
    qs.forEach((q, i) => {
      if (i === k) return;
      for (const secret of [q.text, ...q.answers])
        assert.ok(!json.includes(secret), 'a state shown with question ' + (k + 1) + ' holds ' + secret);
    });
    if (!s.q.revealed) assert.equal(s.q.correct, -1, 'the right answer before its reveal');
    if (k < 1) assert.ok(!json.includes('ΓΥΡΟΣΔΥΟ'), 'a later round');
  }
  for (const m of medias)
    if (m.doc.img && m.doc.img.length > 100)
      assert.ok(m.at >= picShownAt, 'the picture went out before its question was shown');
  assert.ok(
    medias.some((m) => m.doc.img),
    'the picture was published once shown',
  );
});

test('a host who starts at once: the first changes reach the screens without a wait', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  // The first team goes in the moment the page is there, before it has read
  // what the server holds.
  const op = await w.operator(undefined, () => {
    const wait = setInterval(() => {
      if (!document.body || document.body.dataset.ready == null) return;
      clearInterval(wait);
      document.getElementById('teamName').value = 'Άλφα';
      document.getElementById('addTeam').requestSubmit();
    }, 1);
  });
  await plus(op, 0, 2);
  await until(async () => (await served(w)).data?.teams?.[0]?.score === 2, 2500, 'the game on the server');
});

test('one game on the screens, whatever tab or browser opens the operator page', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  // A page with nothing to show publishes nothing over an empty server.
  const op = await w.operator();
  await new Promise((r) => setTimeout(r, 800));
  assert.deepEqual(await served(w), { data: null, v: 0 });
  const screen = await w.screen();
  await op.fill('#title', 'Βραδιά');
  await addTeams(op, ['Άλφα', 'Βήτα']);
  await plus(op, 0, 2);
  await boardIs(screen, [
    ['Άλφα', 2],
    ['Βήτα', 0],
  ]);
  // The first tab keeps publishing. (Another browser and its takeover:
  // takeover.test.mjs.)
  await plus(op, 1, 3);
  await boardIs(screen, [
    ['Βήτα', 3],
    ['Άλφα', 2],
  ]);

  // A second tab of the same browser waits until the host goes on there;
  // the first one then waits in its turn, and the game goes on where it was.
  await plus(op, 0, 1);
  const tab = await op.context().newPage();
  await tab.goto(w.server.base + '/');
  await opened(tab);
  await tab.locator('#tabBox').waitFor();
  await tab.click('#tabHere');
  await tab.locator('li.team').nth(1).waitFor();
  await op.locator('#tabBox').waitFor();
  assert.equal(await tab.locator('#heldBox').isVisible(), false);
  await plus(tab, 0, 1);
  await boardIs(screen, [
    ['Άλφα', 4],
    ['Βήτα', 3],
  ]);
  await op.click('#tabHere');
  await op.locator('li.team').nth(1).waitFor();
  await tab.locator('#tabBox').waitFor();
  assert.equal(await op.inputValue('li.team >> nth=0 >> .tscore'), '4');
  await tab.close();

  // A failed send is shown and sent again once the server takes it.
  await op.route('**/state', (r) =>
    r.request().method() === 'POST' ? r.fulfill({ status: 503, body: 'busy' }) : r.continue(),
  );
  await plus(op, 1, 1);
  await op.locator('#pubFail').waitFor({ state: 'visible', timeout: 3000 });
  assert.equal(await text(op, '#pub'), 'Δεν στάλθηκε στις οθόνες');
  await op.unroute('**/state');
  await boardIs(
    screen,
    [
      ['Άλφα', 4],
      ['Βήτα', 4],
    ],
    6000,
  );
  await op.locator('#pubFail').waitFor({ state: 'hidden', timeout: 3000 });
  assert.equal(await text(op, '#pub'), 'Οι οθόνες ενημερώθηκαν');
});

test(
  'after a restart, a browser that holds an old game leaves the running one on the screens',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const screen = await w.screen();
    await addTeams(op, ['Απόψε']);
    await plus(op, 0, 2);
    await boardIs(screen, [['Απόψε', 2]]);

    // The restarted server opens the default browser, which still holds last
    // week's game.
    const old = await w.browser.newContext({ viewport: { width: 1440, height: 1000 } });
    await old.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem(
          'kalvori.game.v1',
          JSON.stringify({
            id: 'lastweek',
            title: 'Παλιό',
            phase: 'ended',
            teams: [{ id: 'o1', name: 'Χθεσινοί', score: 9 }],
          }),
        );
      }
    });
    // The running tab sends its game again once the server is back; held back
    // here until the old browser has read the empty server.
    let release;
    const gate = new Promise((r) => (release = r));
    await op.route('**/state', async (r) => {
      if (r.request().method() === 'POST') await gate;
      r.continue().catch(() => {});
    });
    await restartOnSamePort(w, () => op.locator('#conn.fail').waitFor({ timeout: 6000 }));
    const page = await old.newPage();
    page.on('dialog', (d) => d.accept());
    page.on('requestfinished', (r) => r.url().includes('/state?v=') && setTimeout(release, 1000));
    await page.goto(w.server.base + '/');
    await page.locator('#heldBox').waitFor({ state: 'visible', timeout: 8000 });
    assert.match(await text(page, '#heldText'), /«\u2068?Κουίζ\u2069?» \(1 ομάδα\)/);
    await boardIs(screen, [['Απόψε', 2]], 6000);
    assert.equal((await served(w)).data.teams[0].name, 'Απόψε');
  },
);

test('restore and new game stop when their safety save fails', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  // yes to the first question, no to "go ahead without a backup?", then yes.
  const answers = [true, false, true, false, true, true];
  const op = await operatorWithAnswers(w, answers);
  await addTeams(op, ['Άλφα']);
  await plus(op, 0, 3);
  await op.click('#saveNow');
  await op.locator('#backups .backup').first().waitFor({ timeout: 4000 });
  await plus(op, 0, 1);

  // The backup folder becomes a file: nothing can be saved any more.
  const dir = (await text(op, '#backupDir')).replace(/^Φάκελος: /, '');
  await rename(dir, dir + '.away');
  await writeFile(dir, 'not a folder');

  const scores = () => op.inputValue('li.team >> nth=0 >> .tscore');
  await op.locator('#backups .backup button').first().click();
  await until(async () => op.asked.length === 2, 4000, 'the second question');
  assert.match(op.asked[1], /δεν αποθηκεύτηκε: ο διακομιστής απάντησε 500/);
  await until(async () => /Η επαναφορά δεν έγινε/.test(await text(op, '#backupMsg')), 5000, 'restore stopped');
  assert.equal(await scores(), '4');

  await op.click('#newGame');
  await until(async () => op.asked.length === 4, 4000, 'the second question');
  await until(async () => /Το νέο παιχνίδι δεν ξεκίνησε/.test(await text(op, '#backupMsg')), 5000, 'new game stopped');
  assert.equal(await scores(), '4');
  assert.equal((await served(w)).data.teams[0].score, 4);

  // Confirmed again, it goes ahead.
  await op.click('#newGame');
  await until(async () => (await scores()) === '0', 4000, 'the new game');
  assert.equal(op.asked.length, 6);
});

test('award the question to the teams that got it, undo gives back the exact scores', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const screen = await w.screen();
  await addTeams(op, ['Άλφα', 'Βήτα', 'Γάμμα']);
  await plus(op, 0, 1);
  await writeQuestion(op, 'Ποιο;', ['α', 'β', 'γ', 'δ'], 2);
  await op.fill('#qPoints', '3');
  await op.press('#qPoints', 'Tab');
  await showStaged(op);
  assert.equal(await op.locator('#awardBar').isVisible(), false, 'no award before the reveal');
  await op.click('#reveal');
  await team(op, 0).locator('.tick').check();
  await team(op, 2).locator('.tick').check();
  assert.equal(await text(op, '#award'), 'Απονομή 3 πόντων σε 2 ομάδες');
  await shot(op, 'operator-award');
  await op.click('#award');
  await showOnScreens(op, 'scores');
  await boardIs(screen, [
    ['Άλφα', 4],
    ['Γάμμα', 3],
    ['Βήτα', 0],
  ]);
  assert.equal(await op.locator('#awardBar').isVisible(), false, 'a question is awarded once');

  await op.click('#roundNext');
  await plus(op, 1, 2);
  await boardIs(screen, [
    ['Άλφα', 4],
    ['Γάμμα', 3],
    ['Βήτα', 2],
  ]);
  assert.deepEqual(
    (await served(w)).data.teams.map((x) => x.rounds),
    [
      [4, 0],
      [0, 2],
      [3, 0],
    ],
  );

  // Ctrl+Z and the button take back one change at a time, the award whole.
  await blur(op);
  await op.keyboard.press('Control+z');
  await op.keyboard.press('Control+z');
  await boardIs(screen, [
    ['Άλφα', 4],
    ['Γάμμα', 3],
    ['Βήτα', 0],
  ]);
  await op.click('#undo');
  await boardIs(screen, [
    ['Άλφα', 1],
    ['Βήτα', 0],
    ['Γάμμα', 0],
  ]);
  assert.equal(await op.locator('#awardBar').isVisible(), true, 'the question can be awarded again');
  await op.click('#undo');
  await boardIs(screen, [
    ['Άλφα', 0],
    ['Βήτα', 0],
    ['Γάμμα', 0],
  ]);
  assert.equal(await op.locator('#undo').isDisabled(), true);
  assert.deepEqual(
    (await served(w)).data.teams.map((x) => x.rounds),
    [
      [0, 0],
      [0, 0],
      [0, 0],
    ],
  );
});

test('shortcuts act on the live game and never while the host types', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await addTeams(op, ['Άλφα']);
  await plus(op, 0, 1);
  await writeQuestion(op, 'Ποιο;', ['α', 'β', '', ''], 0);
  await op.fill('#qTime', '30');
  await op.press('#qTime', 'Enter');
  const v = (await served(w)).v;

  // In a field every key is text: no show, reveal, timer or undo.
  for (const field of ['#note', '#qText', 'li.team >> nth=0 >> .tname']) {
    await op.focus(field);
    for (const key of ['s', 'Enter', 'r', 'n', ' ', 't', 'u', 'Control+z', '?']) await op.keyboard.press(key);
  }
  await new Promise((r) => setTimeout(r, 600));
  const after = (await served(w)).data;
  assert.equal(after.q.text, '', 'nothing shown');
  assert.equal(after.timer, null, 'timer not started');
  assert.equal(after.teams[0].score, 1, 'nothing undone');
  assert.equal(await op.locator('#help').isVisible(), false);
  assert.ok((await served(w)).v > v, 'the team name typed in its field went out');

  await blur(op);
  await op.keyboard.press('?');
  await op.locator('#help').waitFor({ state: 'visible' });
  assert.ok((await op.locator('#keys tr').count()) >= 5);
  await op.keyboard.press('Escape');
  await op.locator('#help').waitFor({ state: 'hidden' });
  await op.evaluate(() => (document.getElementById('note').value = ''));
  await op.keyboard.press('s');
  await until(async () => (await served(w)).data.q.text.startsWith('Ποιο;'), 5000, 'shown by S');
  await op.keyboard.press(' ');
  await until(async () => (await served(w)).data.timer.endsAt > 0, 5000, 'timer started by Space');
  await op.keyboard.press('r');
  await until(async () => (await served(w)).data.q.revealed, 5000, 'revealed by R');
  await op.keyboard.press('u');
  await until(async () => (await served(w)).data.teams[0].score === 0, 5000, 'undone by U');

  // The join view names the first screen address.
  const info = await (await fetch(`http://127.0.0.1:${w.server.port}/info`)).json();
  await showOnScreens(op, 'join');
  await until(async () => (await served(w)).data.show === 'join', 5000, 'the join view');
  assert.equal((await served(w)).data.join, info.urls[0] || '');
});

// Windows-1253 bytes for a text, built from the browser-independent decoder.
function to1253(s) {
  const d = new TextDecoder('windows-1253');
  const map = new Map();
  for (let b = 0x80; b < 0x100; b++) map.set(d.decode(new Uint8Array([b])), b);
  return Buffer.from(Array.from(s, (c) => (c.charCodeAt(0) < 0x80 ? c.charCodeAt(0) : map.get(c))));
}

// The set as stored, without the ids the page gives each question.
const storedSet = async (page) =>
  JSON.parse(JSON.stringify(await stored(page, 'set')), (k, v) => (k === 'id' ? undefined : v));

test('questions from a spreadsheet, prepared, saved to a file and opened again', { timeout: 90000 }, async (t) => {
  const w = await world(t);
  const rows = [
    ['γύρος', 'ερώτηση', 'Α', 'Β', 'Γ', 'Δ', 'σωστή', 'χρόνος', 'πόντοι'],
    ['Γεωγραφία', 'Πόσα νησιά;\nΠερίπου', '6000', '60', '600', '6', 'Α', '30', '2'],
    ['', 'Ποιο ποτάμι; Το μακρύτερο', 'Αλιάκμονας', 'Αχελώος', '', '', 'Α', '', ''],
    ['Ιστορία', 'Πότε;', '1821', '1912', '', '', 'β', '20', '1'],
  ];
  const want = {
    rounds: [
      {
        name: 'Γεωγραφία',
        mult: 1,
        questions: [
          {
            text: 'Πόσα νησιά;\nΠερίπου',
            answers: ['6000', '60', '600', '6'],
            correct: 0,
            img: null,
            clip: null,
            time: 30,
            points: 2,
          },
          {
            text: 'Ποιο ποτάμι; Το μακρύτερο',
            answers: ['Αλιάκμονας', 'Αχελώος', '', ''],
            correct: 0,
            img: null,
            clip: null,
            time: 0,
            points: 1,
          },
        ],
      },
      {
        name: 'Ιστορία',
        mult: 1,
        questions: [
          { text: 'Πότε;', answers: ['1821', '1912', '', ''], correct: 1, img: null, clip: null, time: 20, points: 1 },
        ],
      },
    ],
  };
  const quoted = (sep, eol) =>
    rows.map((r) => r.map((f) => (/[;,\t"\n]/.test(f) ? '"' + f.replace(/"/g, '""') + '"' : f)).join(sep)).join(eol);
  const ways = [
    [
      'Windows-1253 with semicolons',
      async (op) =>
        op.setInputFiles('#prepLoad', { name: 'q.csv', mimeType: 'text/csv', buffer: to1253(quoted(';', '\r\n')) }),
    ],
    [
      'UTF-8 with a byte-order mark',
      async (op) =>
        op.setInputFiles('#prepLoad', {
          name: 'q.csv',
          mimeType: 'text/csv',
          buffer: Buffer.from('\ufeff' + quoted(',', '\n')),
        }),
    ],
    [
      'pasted cells',
      async (op) => {
        await op.fill('#paste', quoted('\t', '\n'));
        await op.click('#pasteRead');
      },
    ],
  ];
  for (const [name, load] of ways) {
    const op = await w.operator(); // a fresh browser each time: an empty set
    await op.click('#tabPrep');
    await load(op);
    await until(
      async () => (await text(op, '#importSummary')).includes('3 ερωτήσεις έτοιμες για εισαγωγή.'),
      5000,
      name + ': summary',
    );
    assert.equal(await storedSet(op), null, name + ': nothing imported before the host confirms');
    await op.click('#importOk');
    await until(async () => (await op.locator('.pq').count()) === 3, 5000, name + ': three questions listed');
    assert.deepEqual(await storedSet(op), want, name);
    if (name !== 'pasted cells') await op.context().close();
  }
  const op = (await w.browser.contexts()).at(-1).pages()[0];

  // Two bad rows are both reported; the good one waits for the host.
  const bad = 'ερώτηση;Α;Β;σωστή\nΚαλή;α;β;Α\nΠοια είναι;η σωστή;α;β;Α\nΧωρίς;α;β;\nΚαι αυτή;α;β;Β\n';
  await op.setInputFiles('#prepLoad', { name: 'bad.csv', mimeType: 'text/csv', buffer: Buffer.from(bad) });
  await until(async () => (await op.locator('#importErrors li').count()) === 2, 5000, 'two errors');
  const lines = await op.$$eval('#importErrors li strong', (l) => l.map((x) => x.textContent));
  assert.deepEqual(lines, ['Γραμμή 3: ', 'Γραμμή 4: ']);
  await op.locator('#importCard').screenshot({ path: join(ARTIFACTS, 'operator-import-errors.png') });
  assert.deepEqual(await storedSet(op), want, 'nothing added yet');
  await op.click('#importCancel');
  assert.deepEqual(await storedSet(op), want, 'nothing added when cancelled');

  // Reorder, duplicate, delete; a picture for one question.
  const first = op.locator('.pround').first();
  await first.locator('.pq').first().locator('button[title="Κάτω"]').click();
  await first.locator('.pq').first().locator('button', { hasText: 'Διπλότυπο' }).click();
  await first.locator('.pq').nth(2).locator('button[title="Διαγραφή"]').click();
  await op
    .locator('.pq')
    .first()
    .locator('input[type=file]')
    .setInputFiles({ name: 'p.png', mimeType: 'image/png', buffer: solidPng(20, 20, [10, 200, 90]) });
  await op.locator('.pq').first().locator('.qimg').waitFor();
  const edited = await storedSet(op);
  assert.deepEqual(
    edited.rounds[0].questions.map((q) => q.text),
    ['Ποιο ποτάμι; Το μακρύτερο', 'Ποιο ποτάμι; Το μακρύτερο'],
  );
  assert.match(edited.rounds[0].questions[0].img, /^data:image\/jpeg;base64,/);
  assert.equal(edited.rounds[0].questions[1].img, null, 'the copy is a copy, not the same question');
  await shot(op, 'operator-preparation', { fullPage: true });

  // Saved to a file and opened in another browser, the set is the same.
  const [download] = await Promise.all([op.waitForEvent('download'), op.click('#prepSave')]);
  const file = join(w.site.root, 'saved.json');
  await download.saveAs(file);
  const again = await w.operator();
  await again.click('#tabPrep');
  await again.locator('#prep').dispatchEvent('drop', {
    dataTransfer: await again.evaluateHandle(
      async (json) => {
        const dt = new DataTransfer();
        dt.items.add(new File([json], 'saved.json', { type: 'application/json' }));
        return dt;
      },
      (await import('node:fs')).readFileSync(file, 'utf8'),
    ),
  });
  await until(async () => (await again.locator('.pq').count()) === 3, 5000, 'the dropped file opened');
  assert.deepEqual(await storedSet(again), edited);

  // As CSV for a spreadsheet, the same set comes back but for its pictures.
  const [csv] = await Promise.all([op.waitForEvent('download'), op.click('#prepCsv')]);
  const fresh = await w.operator();
  await fresh.click('#tabPrep');
  await fresh.setInputFiles('#prepLoad', {
    name: 'q.csv',
    mimeType: 'text/csv',
    buffer: (await import('node:fs')).readFileSync(await csv.path()),
  });
  await fresh.click('#importOk');
  const noPictures = JSON.parse(JSON.stringify(edited));
  noPictures.rounds.forEach((r) => r.questions.forEach((q) => (q.img = null)));
  assert.deepEqual(await storedSet(fresh), noPictures);

  // The game takes the prepared questions in order.
  await again.click('#tabLive');
  await again.click('#nextQ');
  assert.equal(await again.inputValue('#qText'), 'Ποιο ποτάμι; Το μακρύτερο');
  assert.equal(await again.locator('#qImg').isVisible(), true);
  assert.match(await text(again, '#nextInfo'), /2 από 3/);
});
