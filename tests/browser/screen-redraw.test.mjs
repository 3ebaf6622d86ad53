// What a screen redraws: a board whose scores alone change keeps its rows
// and its fitted sizes, and sets its bars at once where many move; a screen
// opened on a running game draws it however its first answer comes, and
// never shows the waiting view first while that answer is good; a question
// keeps the room of a picture that has not arrived yet, so that its text
// stays where it is when the picture comes; a draw that fails while
// measuring hides nothing; the views a screen rehearses are never seen;
// and the names of a board to come are measured before it comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rehearsals } from '../../pages/src/rehearsal.js';
import { board, boardIs, operatorPost, pictureColour, near, solidPng, until, world } from './helpers.mjs';

const live = (more) => ({ title: 'Κουίζ', phase: 'live', round: { n: 1, name: '' }, at: Date.now(), ...more });
const teams = (scores) => scores.map((s, i) => ({ id: 't' + i, name: 'Ομάδα ' + (i + 1), score: s, rounds: [s] }));

test('a board whose scores alone change is changed in place, a new order moves its rows, and bars glide unless many move', async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([9, 5, 3]) }));
  await boardIs(screen, [
    ['Ομάδα 1', 9],
    ['Ομάδα 2', 5],
    ['Ομάδα 3', 3],
  ]);
  // Marks the rows and keeps the sizes the fitting gave, to see them again.
  const before = await screen.evaluate(() => {
    document.querySelectorAll('.sv-row').forEach((r, i) => (r.dataset.mark = String(i)));
    return document.querySelector('.sv-board').style.fontSize;
  });

  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([9, 6, 3]) }));
  await boardIs(screen, [
    ['Ομάδα 1', 9],
    ['Ομάδα 2', 6],
    ['Ομάδα 3', 3],
  ]);
  // A bar glides to its length (the style's transition) unless many move.
  const glides = () =>
    screen.evaluate(() =>
      Array.from(document.querySelectorAll('.sv-row'), (r) => getComputedStyle(r).transitionDuration !== '0s').join(),
    );
  const kept = await screen.evaluate(() => ({
    marks: Array.from(document.querySelectorAll('.sv-row'), (r) => r.dataset.mark).join(),
    up: Array.from(document.querySelectorAll('.sv-row'), (r) => r.classList.contains('sv-up')).join(),
    w: document.querySelectorAll('.sv-row')[1].style.getPropertyValue('--w'),
    size: document.querySelector('.sv-board').style.fontSize,
  }));
  assert.deepEqual(kept, { marks: '0,1,2', up: 'false,true,false', w: String(6 / 9), size: before });
  assert.equal(await glides(), 'true,true,true');

  // A score of more digits, and a new order: the rows move and are fitted anew.
  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([9, 6, 30]) }));
  await boardIs(screen, [
    ['Ομάδα 3', 30],
    ['Ομάδα 1', 9],
    ['Ομάδα 2', 6],
  ]);
  // The rows themselves moved, each with its team.
  assert.equal(
    await screen.evaluate(() => Array.from(document.querySelectorAll('.sv-row'), (r) => r.dataset.mark).join()),
    '2,0,1',
  );
  assert.equal(await screen.locator('.sv-row.sv-lead').count(), 1);
  assert.equal(await screen.locator('.sv-row.sv-lead .sv-name').textContent(), 'Ομάδα 3');
  assert.deepEqual((await board(screen)).length, 3);

  // A new highest score moves the bars of all four other teams: each is
  // set at once. One bar moving after that glides again.
  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([9, 6, 30, 2, 1]) }));
  await until(async () => (await board(screen)).length === 5, 4000, 'the new teams');
  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([9, 6, 45, 2, 1]) }));
  await until(async () => (await board(screen))[0][1] === 45, 4000, 'the new highest');
  assert.equal(await glides(), 'true,false,false,false,false');
  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([9, 6, 45, 3, 1]) }));
  await until(async () => (await board(screen))[3][1] === 3, 4000, 'the next change');
  assert.deepEqual(
    await screen.evaluate(() =>
      Array.from(document.querySelectorAll('.sv-row'), (r) => getComputedStyle(r).transitionDuration),
    ),
    ['0.6s', '0s', '0s', '0.6s', '0s'],
  );
});

test('a screen opened on a running game draws it however its first answer comes, and never shows the waiting view first while the answer is good', async (t) => {
  const w = await world(t);
  await operatorPost(w.server, '/state', live({ show: 'scores', teams: teams([4, 2]) }));
  // The page's first request is made in its head: answered before the
  // script has run, after it, or failed, it is the first poll's.
  for (const [how, first, good] of [
    ['at once', null, true],
    ['after the script', async (r) => (await new Promise((k) => setTimeout(k, 400)), r.continue()), true],
    ['refused', (r) => r.fulfill({ status: 503, body: '' }), false],
    ['cut off', (r) => r.abort(), false],
  ]) {
    const ctx = await w.browser.newContext({ viewport: { width: 1280, height: 720 } });
    t.after(() => ctx.close());
    await ctx.addInitScript(() => {
      window.sawWait = false;
      const look = () => {
        const e = document.querySelector('.sv-wait');
        if (e && getComputedStyle(e).display !== 'none') window.sawWait = true;
        if (!document.querySelector('.sv-view-scores')) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    const screen = await ctx.newPage();
    const asked = [];
    await screen.route('**/state?*', (r) => {
      asked.push(new URL(r.request().url()).search);
      return asked.length === 1 && first ? first(r) : r.continue();
    });
    await screen.goto('http://127.0.0.1:' + w.server.port + '/screen', { timeout: 10000 });
    await screen.locator('.sv-view-scores').waitFor({ timeout: 8000 });
    assert.equal(await screen.locator('.sv-row').count(), 2, how);
    assert.equal(asked[0], '?v=-1', how);
    if (good) {
      assert.equal(await screen.evaluate(() => window.sawWait), false, how);
      assert.ok(!asked.slice(1).includes('?v=-1'), how + ': the whole state asked for once, ' + asked.join(' '));
    }
  }
});

test('without a game the waiting view shows once the laptop has answered', async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  await screen.locator('.sv-wait').waitFor({ state: 'visible', timeout: 4000 });
});

test('a question keeps the room of its picture until the picture arrives', async (t) => {
  const w = await world(t);
  const screen = await w.screen();
  const q = { n: 1, text: 'Ποιο νησί βλέπετε;', answers: ['Κρήτη', 'Ρόδος'], correct: -1, pic: true };
  // The state names a picture the server does not have yet.
  await operatorPost(w.server, '/state', live({ show: 'question', q, media: 'p1' }));
  await screen.locator('.sv-question.sv-with-pic').waitFor({ timeout: 4000 });
  const where = () => screen.$eval('.sv-qtext', (e) => JSON.stringify(e.getBoundingClientRect()) + e.style.fontSize);
  const waiting = await where();
  assert.equal(await screen.getAttribute('.sv-qpic', 'src'), null);

  await operatorPost(w.server, '/media', {
    id: 'p1',
    img: 'data:image/png;base64,' + solidPng(40, 30, [30, 90, 220]).toString('base64'),
  });
  await until(async () => near(await pictureColour(screen, '.sv-qpic'), [30, 90, 220]), 5000, 'the picture');
  assert.equal(await where(), waiting, 'the text did not move');
});

// A draw that fails while the fitting measures (whatever the browser
// throws) must not leave what it set aside for the measure hidden: the
// screen keeps what it drew, and the next change draws again.
test('a draw that fails while measuring leaves nothing of the screen hidden', async (t) => {
  const w = await world(t);
  const q = { n: 1, text: 'Ποιο νησί είναι το μεγαλύτερο;', answers: ['Κρήτη', 'Εύβοια'], correct: -1 };
  const question = live({ show: 'question', q, note: 'Δύο λεπτά για κάθε ερώτηση.' });
  const finale = live({ phase: 'ended', show: 'scores', teams: teams([9, 7, 5, 3, 1]) });
  // Each throws once, where the bar, the question's room or the finale's
  // podium is measured.
  const faults = [
    ['bar', question, 'scrollWidth', 'sv-title'],
    ['room', question, 'clientWidth', 'sv-qmain'],
    ['finale', finale, 'offsetHeight', 'sv-step'],
  ];
  // The first read of the property on an element of the class throws.
  const thrower = ([prop, cls]) => {
    let at = HTMLElement.prototype;
    while (!Object.getOwnPropertyDescriptor(at, prop)) at = Object.getPrototypeOf(at);
    const d = Object.getOwnPropertyDescriptor(at, prop);
    Object.defineProperty(at, prop, {
      get() {
        if (!window.threw && this.classList.contains(cls)) throw new Error((window.threw = 'fault'));
        return d.get.call(this);
      },
    });
  };
  for (const [name, state, prop, cls] of faults) {
    await operatorPost(w.server, '/state', state);
    const init = `(${thrower})(${JSON.stringify([prop, cls])})`;
    const screen = await w.screen('127.0.0.1', { width: 1280, height: 720 }, init);
    await until(() => screen.evaluate(() => window.threw), 4000, name + ': the fault');
    const hidden = () =>
      screen.evaluate(() =>
        Array.from(document.querySelectorAll('*'))
          .filter((e) => getComputedStyle(e).contentVisibility === 'hidden' || e.classList.contains('sv-measuring'))
          .map((e) => e.className),
      );
    assert.deepEqual(await hidden(), [], name);
    await operatorPost(w.server, '/state', live({ show: 'question', q: { ...q, n: 2 } }));
    await until(async () => (await screen.textContent('.sv-qlabel')).includes('2'), 4000, 'the next question');
    assert.deepEqual(await hidden(), [], name + ', drawn again');
    await screen.context().close();
  }
});

test('a screen rehearses its views out of sight: nothing of them reaches its view, its page or its fitted sizes', async (t) => {
  const w = await world(t);
  const q = { n: 1, text: 'Ποιο νησί είναι το μεγαλύτερο;', answers: ['Κρήτη', 'Εύβοια'], correct: -1 };
  await operatorPost(w.server, '/state', live({ show: 'question', q }));
  const screen = await w.screen('127.0.0.1', { width: 1280, height: 720 }, () => {
    // Every text written in the view, every rehearsal made, and what the
    // view's box held whenever its children changed.
    window.texts = [];
    window.rehearsals = 0;
    window.boxes = [];
    const attach = Element.prototype.attachShadow;
    Element.prototype.attachShadow = function (o) {
      window.rehearsals++;
      return attach.call(this, o);
    };
    addEventListener('DOMContentLoaded', () => {
      const app = document.getElementById('app');
      new MutationObserver((ms) => {
        for (const m of ms) {
          if (m.type === 'characterData') window.texts.push(m.target.data);
          for (const n of m.addedNodes) window.texts.push(n.textContent);
        }
      }).observe(app, { subtree: true, childList: true, characterData: true });
      new MutationObserver(() => window.boxes.push(Array.from(app.parentNode.children, (e) => e.id).join())).observe(
        app.parentNode,
        { childList: true },
      );
    });
  });
  await until(async () => (await screen.textContent('.sv-qtext')) === q.text, 4000, 'the question');
  const size = () =>
    screen.$eval('.sv-qtext', (e) => e.style.fontSize + ' ' + JSON.stringify(e.getBoundingClientRect()));
  const drawn = await size();
  const samples = rehearsals();
  // Each rehearsal is drawn and taken away in the task that made its root.
  await until(() => screen.evaluate((n) => window.rehearsals >= n, samples.length), 15000, 'the rehearsals');
  const words = samples.flatMap((st) => [
    st.title,
    st.note,
    st.q.text,
    ...st.q.answers,
    ...st.teams.map((x) => x.name),
  ]);
  const seen = await screen.evaluate(() => ({
    texts: window.texts.join('\n'),
    boxes: window.boxes,
    views: document.querySelectorAll('.sv').length,
  }));
  assert.deepEqual(
    words.filter((x) => x && seen.texts.includes(x)),
    [],
    'no rehearsed word was written in the view',
  );
  // The copy came and went inside one task: no change of the box left it there.
  assert.deepEqual([...new Set(seen.boxes)], ['app,clip'], "the view's box held only its own");
  assert.equal(seen.views, 1);
  assert.equal(await size(), drawn, 'the question kept its fitted size and place');
  // The screen draws as before.
  await operatorPost(w.server, '/state', live({ show: 'question', q: { ...q, n: 2, text: 'Και το μικρότερο;' } }));
  await until(async () => (await screen.textContent('.sv-qtext')) === 'Και το μικρότερο;', 4000, 'the next question');
});

test('while a question shows, the screen measures the names of the board to come, so that the board measures none', async (t) => {
  const w = await world(t);
  const names = ['Πορτοκαλί Αλεπούδες', 'Σκουροπράσινοι Βάτραχοι', 'Μωβ Χελιδόνια'];
  const words = names.flatMap((n) => n.split(' '));
  const withNames = (more) =>
    live({ teams: names.map((name, i) => ({ id: 't' + i, name, score: i, rounds: [i] })), ...more });
  const q = { n: 1, text: 'Ποιο ποτάμι περνά από τη Λάρισα;', answers: ['Πηνειός', 'Αλιάκμονας'], correct: -1 };
  await operatorPost(w.server, '/state', withNames({ show: 'question', q }));
  // Every text measured on a canvas, in order.
  const screen = await w.screen('127.0.0.1', { width: 1280, height: 720 }, () => {
    window.measured = [];
    const measure = CanvasRenderingContext2D.prototype.measureText;
    CanvasRenderingContext2D.prototype.measureText = function (text) {
      window.measured.push(text);
      return measure.call(this, text);
    };
  });
  await until(async () => (await screen.textContent('.sv-qtext')) === q.text, 4000, 'the question');
  const measured = () => screen.evaluate(() => window.measured.slice());
  await until(
    async () => {
      const m = await measured();
      return words.every((x) => m.includes(x));
    },
    8000,
    'the names measured ahead',
  );
  const before = (await measured()).length;
  await operatorPost(w.server, '/state', withNames({ show: 'scores' }));
  await boardIs(screen, names.map((n, i) => [n, i]).reverse());
  const during = (await measured()).slice(before);
  assert.deepEqual(
    during.filter((x) => words.includes(x)),
    [],
    'the board measured no word of a name again',
  );
});
