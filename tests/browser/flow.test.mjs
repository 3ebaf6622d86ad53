// What the host sees of the game's flow: keys that never type, fields that
// reach the screens when committed, team rows of one height, and the
// prepared questions handed out by what was played.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { text, until, world } from './helpers.mjs';
import { addTeams, prepare, showOnScreens, team } from './operator.mjs';

const qtext = (screen) => screen.locator('.sv-qtext').textContent({ timeout: 500 });
const draft = (op) => op.inputValue('#qText');
const key = async (op, keys) => {
  for (const k of keys) await op.keyboard.press(k);
};

test(
  'after a team is added the keys act on the game; names and titles reach the screens when committed',
  {
    timeout: 60000,
  },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const screen = await w.screen();
    await prepare(op, ['Πρώτη;', 'Δεύτερη;']);
    await addTeams(op, ['Άλφα']);
    // N, S, Enter right after the team: no team "ns", the question on the screens.
    await key(op, ['n', 's', 'Enter']);
    await until(async () => (await qtext(screen)) === 'Πρώτη;', 2000, 'the question shown by S');
    assert.deepEqual(await op.locator('li.team .tname').evaluateAll((l) => l.map((e) => e.value)), ['Άλφα']);
    // Enter in the empty box adds nothing; a name too long is refused, whole.
    await op.press('#teamName', 'Enter');
    await op.fill('#teamName', 'Ο'.repeat(75));
    await op.press('#teamName', 'Enter');
    assert.match(await text(op, '#teamMsg'), /75 χαρακτήρες· ως 60/);
    assert.equal(await op.locator('li.team').count(), 1);
    assert.equal(await op.inputValue('#teamName'), 'Ο'.repeat(75), 'kept for the host to shorten');

    // The announcement goes alone, with the next question staged.
    await op.locator('#teamName').blur(); // the refused name kept the focus for the host
    await key(op, ['n']);
    await op.fill('#note', 'Διάλειμμα');
    await op.click('#noteShow');
    await until(async () => (await text(screen, '.sv-notetext')) === 'Διάλειμμα', 3000, 'the announcement');
    assert.equal(await qtext(screen), 'Πρώτη;', 'the question staged stays back');
    assert.equal(await draft(op), 'Δεύτερη;');

    const fields = [
      ['title', 'scores', (p) => p.locator('#title'), '.sv-title', 'Κουίζ της Πέμπτης'],
      ['team', 'scores', (p) => team(p, 0).locator('.tname'), '.sv-board .sv-name', 'Οι Σοφοί'],
      ['round', 'question', (p) => p.locator('#roundName'), '.sv-roundname', 'Ιστορία'],
    ];
    for (const [name, view, field, shown, value] of fields) {
      await showOnScreens(op, view);
      await new Promise((r) => setTimeout(r, 1500));
      const before = await text(screen, shown);
      await field(op).fill(value);
      await new Promise((r) => setTimeout(r, 1500)); // a published state is on a screen within a second and a half
      assert.equal(await text(screen, shown), before, name + ': nothing while it is typed');
      await field(op).press('Enter');
      await until(async () => (await text(screen, shown)) === value, 3000, name + ': committed with Enter');
    }
  },
);

test(
  'team rows: one height at 1366x768 whatever the name, two lines at most, never cut while ticking',
  {
    timeout: 60000,
  },
  async (t) => {
    const w = await world(t);
    const op = await w.operator({ width: 1366, height: 768 });
    const long = 'Οι Σοφοί του Καφενείου της Πλατείας και οι Φίλοι τους από πέρα';
    const names = ['Α', 'Τα Κουκουνάρια', long.slice(0, 60), 'Βήτα', 'Ωμέγα Ομάδα', 'Χ', 'Ψ', 'Τα Κουκουνάρια 2'];
    await addTeams(op, names);
    await op.fill('#qText', 'Ερώτηση;');
    await op.locator('#answers .ans').nth(0).fill('α');
    await op.locator('#answers .ans').nth(1).fill('β');
    await op.locator('input[name=correct]').nth(0).check();
    const rows = () =>
      op.locator('li.team').evaluateAll((l) =>
        l.map((li) => {
          const f = li.querySelector('.tname');
          const line = parseFloat(getComputedStyle(f).lineHeight);
          const pad = parseFloat(getComputedStyle(f).paddingTop) + parseFloat(getComputedStyle(f).paddingBottom);
          return {
            h: li.getBoundingClientRect().height,
            cut: f.scrollHeight - f.clientHeight > 1 || f.scrollWidth - f.clientWidth > 1,
            lines: Math.round((f.scrollHeight - pad) / line),
          };
        }),
      );
    const check = async (when) => {
      const r = await rows();
      assert.equal(r.length, 8, when);
      assert.ok(new Set(r.map((x) => Math.round(x.h))).size === 1, when + ': heights ' + JSON.stringify(r));
      assert.ok(r[0].h <= 70, when + ': a row is ' + r[0].h + ' px');
      assert.ok(
        r.every((x) => !x.cut && x.lines <= 2),
        when + ': ' + JSON.stringify(r),
      );
    };
    await check('added');
    await op.reload();
    await op.locator('li.team').nth(7).waitFor();
    await check('reopened');
    await op.keyboard.press('s');
    await op.keyboard.press('r');
    await op.locator('li.team .tick').first().waitFor({ state: 'visible' });
    await check('ticking');
  },
);

test(
  'prepared questions by what was played: a skipped one taken back, a played one deleted, none after the last',
  {
    timeout: 90000,
  },
  async (t) => {
    const mark = (op, i) => op.locator('.pq .pq-mark').nth(i).textContent();
    // A server of its own for each part, so that each page's game is the one
    // on the screens.
    const night = async () => {
      const w = await world(t);
      const screen = await w.screen();
      const op = await w.operator();
      await prepare(op, ['Q1', 'Q2', 'Q3', 'Q4']);
      return [op, screen];
    };

    // (a) N twice skips Q1; Q2 is shown; Q1 is taken from the preparation
    // view and shown; N then hands out Q3, not Q2 again.
    const [a, screenA] = await night();
    let screen = screenA;
    await key(a, ['n', 'n', 's']);
    await until(async () => (await qtext(screen)) === 'Q2', 2000, 'Q2 on the screens');
    await a.click('#tabPrep');
    assert.equal(await mark(a, 0), 'Παραλείφθηκε');
    await a.locator('.pq').nth(0).getByText('Στο παιχνίδι').click();
    await a.click('#tabLive');
    await key(a, ['s']);
    await until(async () => (await qtext(screen)) === 'Q1', 2000, 'Q1 on the screens');
    await key(a, ['n']);
    assert.equal(await draft(a), 'Q3');
    await a.click('#tabPrep');
    assert.deepEqual(await a.locator('.pq .pq-mark').allTextContents(), ['Εμφανίστηκε', 'Εμφανίστηκε', '', '']);
    await a.click('#tabLive');
    // P goes back to Q2, which asks before it is shown again (declined here).
    await key(a, ['p']);
    assert.equal(await draft(a), 'Q2');
    a.removeAllListeners('dialog');
    a.once('dialog', (d) => d.dismiss());
    await key(a, ['s']);
    await new Promise((r) => setTimeout(r, 1200));
    assert.equal(await qtext(screen), 'Q1', 'still the one shown last');

    // (b) Q1 and Q2 shown, Q1 deleted: N hands out Q3.
    const [b, screenB] = await night();
    screen = screenB;
    await key(b, ['n', 's', 'n', 's']);
    await until(async () => (await qtext(screen)) === 'Q2', 2000, 'Q2 on the screens');
    await b.click('#tabPrep');
    await b.locator('.pq').nth(0).getByTitle('Διαγραφή').click();
    await until(async () => (await b.locator('.pq').count()) === 3, 2000, 'Q1 deleted');
    await b.click('#tabLive');
    await key(b, ['n']);
    assert.equal(await draft(b), 'Q3');
    assert.match(await text(b, '#nextInfo'), /Επόμενη προετοιμασμένη: 3 από 3/);

    // After the last: N and S say so and change nothing on the screens.
    await key(b, ['s', 'n', 's']);
    await until(async () => (await qtext(screen)) === 'Q4', 2000, 'Q4 on the screens');
    await key(b, ['n']);
    assert.match(await text(b, '#flowMsg'), /Δεν υπάρχουν άλλες/);
    assert.equal(await draft(b), 'Q4');
    await key(b, ['s']);
    assert.match(await text(b, '#flowMsg'), /Καμία νέα ερώτηση/);
    await new Promise((r) => setTimeout(r, 1200));
    assert.equal(await qtext(screen), 'Q4');
  },
);
