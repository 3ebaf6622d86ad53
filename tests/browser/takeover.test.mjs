// One publisher at a time: the operator page opened in a second browser of
// the laptop (its own storage) shows the game on the screens and sends
// nothing until the host takes it over there; it then goes on with what the
// host needs, and the first browser learns it, sends nothing more and can
// take the game back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { stored, text, until, world } from './helpers.mjs';
import { addTeams, plus } from './operator.mjs';

const served = async (w) =>
  (await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`, { signal: AbortSignal.timeout(3000) })).json();

// The teams' scores on the screens, in the game's order.
async function scoresAre(w, want) {
  const got = async () => JSON.stringify((await served(w)).data.teams.map((x) => x.score));
  await until(async () => (await got()) === JSON.stringify(want), 3000, 'scores ' + want);
}

// Prepared questions from pasted cells, one round, answer Α right.
async function prepareQuestions(page, texts) {
  await page.click('#tabPrep');
  const rows = texts.map((q) => ['1', q, 'α', 'β', '', '', 'Α', '', ''].join('\t'));
  await page.fill('#paste', ['γύρος\tερώτηση\tΑ\tΒ\tΓ\tΔ\tσωστή\tχρόνος\tπόντοι', ...rows].join('\n'));
  await page.click('#pasteRead');
  await page.click('#importOk');
  await page.click('#tabLive');
}

// The POST /state requests a page makes from now on.
function statePosts(page) {
  const list = [];
  page.on('request', (r) => r.method() === 'POST' && new URL(r.url()).pathname === '/state' && list.push(r));
  return list;
}

test(
  'another browser takes the game over with all the host needs; the first learns it, sends nothing, takes it back',
  { timeout: 120000 },
  async (t) => {
    const w = await world(t);
    const a = await w.operator();
    await w.screen();
    await prepareQuestions(a, ['Πρώτη;', 'Δεύτερη;', 'Τρίτη;']);
    await a.fill('#title', 'Βραδιά');
    await addTeams(a, ['Άλφα', 'Βήτα']);
    await a.click('#nextQ');
    await a.click('#showStaged');
    await until(async () => (await served(w)).data.q.text === 'Πρώτη;', 3000, 'the first question on the screens');
    await a.click('#nextQ'); // the next one waits in the draft
    await plus(a, 0, 1);
    await scoresAre(w, [1, 0]);
    // The award is in the newest backup within seconds.
    await until(async () => /σύνολο 1$/.test(await text(a, '#backups .b-game')), 5000, 'the award backed up');
    const ofA = (await stored(a, 'game')).game;
    assert.equal(ofA.draft.q.text, 'Δεύτερη;');

    // B opens the page: it shows the screens' game and sends nothing.
    const b = await w.operator();
    const fromB = statePosts(b);
    await b.locator('#heldBox').waitFor({ state: 'visible', timeout: 4000 });
    assert.match(await text(b, '#heldText'), /«\u2068?Βραδιά\u2069?» \(2 ομάδες\)/);
    assert.equal(await b.inputValue('li.team >> nth=0 >> .tscore'), '1', 'the game as the screens show it');
    const before = await served(w);
    await b.keyboard.press('n'); // no shortcut reaches the game behind the question
    // A still publishes meanwhile.
    await plus(a, 1, 1);
    await scoresAre(w, [1, 1]);
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(fromB.length, 0, 'B sent nothing');
    assert.ok((await served(w)).v > before.v);
    await until(async () => /σύνολο 2$/.test(await text(a, '#backups .b-game')), 5000, 'the second award backed up');

    // B takes over: the prepared questions, the cursor and what was played,
    // the draft and the score history come with it.
    const fromA = statePosts(a);
    await b.click('#heldTake');
    await b.locator('#heldBox').waitFor({ state: 'hidden' });
    const tookAt = Date.now();
    await until(async () => (await b.inputValue('#qText')) === 'Δεύτερη;', 3000, 'the draft in B');
    const ofB = (await stored(b, 'game')).game;
    assert.equal(ofB.cursor, ofA.cursor);
    assert.deepEqual(ofB.played, ofA.played);
    assert.equal(ofB.history.length, 2, 'both awards can be undone in B');
    assert.equal(ofB.q.text, 'Πρώτη;');
    const set = await stored(b, 'set');
    assert.deepEqual(
      set.rounds[0].questions.map((q) => q.text),
      ['Πρώτη;', 'Δεύτερη;', 'Τρίτη;'],
    );
    // A learns it within 3 s and says so.
    await a.locator('#lostBox').waitFor({ state: 'visible', timeout: 3500 });
    assert.ok(Date.now() - tookAt < 3500, 'learnt in ' + (Date.now() - tookAt) + ' ms');
    assert.equal(await a.locator('#lostBox').getAttribute('role'), 'alert');
    assert.match(await text(a, '#pub'), /Δεν στέλνεται/);

    // +1 in B reaches the screens; +1 in A does not, and A says so.
    await plus(b, 0, 1);
    await scoresAre(w, [2, 1]);
    const sentByA = fromA.length;
    await plus(a, 1, 2);
    await new Promise((r) => setTimeout(r, 1000));
    await scoresAre(w, [2, 1]);
    assert.equal(fromA.length, sentByA, 'A sent nothing after it lost');
    assert.match(await text(a, '#pub'), /Δεν στέλνεται/);
    assert.equal(await a.locator('#lostBox').isVisible(), true);

    // S in B shows the draft, the next prepared question.
    await b.click('#showStaged');
    await until(async () => (await served(w)).data.q.text === 'Δεύτερη;', 3000, 'the second question from B');

    // A takes it back: it goes on from the screens with B's backups, and B
    // learns it in its turn.
    await until(async () => /σύνολο 3$/.test(await text(b, '#backups .b-game')), 5000, "B's award backed up");
    await a.click('#lostTake');
    await a.locator('#lostBox').waitFor({ state: 'hidden', timeout: 5000 });
    await b.locator('#lostBox').waitFor({ state: 'visible', timeout: 3500 });
    await plus(a, 0, 1);
    await scoresAre(w, [3, 1]);
    assert.equal((await stored(a, 'game')).game.history.length, 4);
    await until(async () => (await text(a, '#pub')) === 'Οι οθόνες ενημερώθηκαν', 3000, "A's chip");
  },
);

// A publisher's game of two teams on the screens, and another browser's
// page that holds it, sending nothing until the host chooses there.
async function publishing(t) {
  const w = await world(t);
  const a = await w.operator();
  await addTeams(a, ['Άλφα', 'Βήτα']);
  await plus(a, 0, 1);
  await scoresAre(w, [1, 0]);
  return { w, a };
}
async function holding(w) {
  const p = await w.operator();
  await p.locator('#heldBox').waitFor({ state: 'visible', timeout: 4000 });
  return p;
}

// Should two browsers' takeovers of one second bear one name (their letters
// alike), the later write replaces the other's takeover. The browser whose
// file was replaced learns from the file itself that another one publishes.
test(
  'a takeover written over by another browser in the same second is lost, not kept',
  { timeout: 60000 },
  async (t) => {
    const { w, a } = await publishing(t);
    const b = await holding(w);
    await b.click('#heldTake');
    await b.locator('#heldBox').waitFor({ state: 'hidden' });
    await a.locator('#lostBox').waitFor({ state: 'visible', timeout: 3500 });
    const list = await (await fetch(`${w.server.base}/backups`, { signal: AbortSignal.timeout(3000) })).json();
    const name = list.files.map((f) => f.f).find((f) => /_takeover(-[a-z]+)?\.json$/.test(f));
    // B has read its own file back once; then a third browser's takeover of
    // the same second and letters replaces it.
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(await b.locator('#lostBox').isVisible(), false, 'B still publishes');
    const file = join(list.dir, name);
    const doc = JSON.parse(await readFile(file, 'utf8'));
    await writeFile(file, JSON.stringify({ ...doc, by: 'another-browser-of-the-laptop' }));
    await b.locator('#lostBox').waitFor({ state: 'visible', timeout: 4500 });
    const sent = statePosts(b);
    await plus(b, 1, 1);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(sent.length, 0, 'B sends nothing once it learnt it');
  },
);

// Two browsers that take over at once: each keeps its own file, whether the
// server saved them in one second or not, and every page agrees which of
// them goes on. The clicks start as a second begins, so that both are
// saved in it.
test(
  'two browsers that take over in the same second both keep their file, and one of them publishes',
  { timeout: 60000 },
  async (t) => {
    const { w, a } = await publishing(t);
    const pages = [await holding(w), await holding(w)];
    await new Promise((r) => setTimeout(r, 1000 - (Date.now() % 1000)));
    await Promise.all(pages.map((p) => p.click('#heldTake')));
    for (const p of pages) await p.locator('#heldBox').waitFor({ state: 'hidden' });
    await a.locator('#lostBox').waitFor({ state: 'visible', timeout: 3500 });
    const list = await (await fetch(`${w.server.base}/backups`, { signal: AbortSignal.timeout(3000) })).json();
    const taken = list.files.map((f) => f.f).filter((f) => /_takeover/.test(f));
    assert.equal(taken.length, 2, 'both takeovers on disk: ' + taken.join(', '));
    const seconds = new Set(taken.map((f) => f.slice(0, 27)));
    t.diagnostic(seconds.size === 1 ? 'saved in one second' : 'saved in two seconds');
    const bys = await Promise.all(taken.map(async (f) => JSON.parse(await readFile(join(list.dir, f), 'utf8')).by));
    assert.equal(new Set(bys).size, 2, 'each file is its browser’s own');
    // The one whose file every page finds newest goes on; the other learns it.
    const lost = async () => Promise.all(pages.map((p) => p.locator('#lostBox').isVisible()));
    await until(async () => (await lost()).filter(Boolean).length === 1, 4500, 'one of the two lost');
    await new Promise((r) => setTimeout(r, 2500));
    const [bLost] = await lost();
    assert.deepEqual(await lost(), [bLost, !bLost], 'still one publisher');
    const on = pages[bLost ? 1 : 0];
    const off = pages[bLost ? 0 : 1];
    const sent = statePosts(off);
    await plus(on, 1, 1);
    await scoresAre(w, [1, 1]);
    await plus(off, 0, 1);
    await new Promise((r) => setTimeout(r, 1000));
    await scoresAre(w, [1, 1]);
    assert.equal(sent.length, 0, 'the other sends nothing');
  },
);
