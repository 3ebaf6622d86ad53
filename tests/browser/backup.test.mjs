// Backups: made by hand, after each question shown and each award while
// playing, and at the end; listed with time, size and the game they hold;
// restored into the operator page, staged for the screens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { boardIs, near, opened, pictureColour, solidPng, text, until, world } from './helpers.mjs';
import { addTeams, choosePicture, plus, showOnScreens, showStaged, team, writeQuestion } from './operator.mjs';

const reasons = (page) => page.$$eval('#backups .b-why', (l) => l.map((x) => x.textContent));
const dirOf = async (page) => (await text(page, '#backupDir')).replace(/^Φάκελος: /, '');
const onDisk = async (dir, why) => (await readdir(dir)).filter((f) => f.endsWith('_' + why + '.json')).sort();
const readBackupFile = async (dir, f) => JSON.parse(await readFile(join(dir, f), 'utf8'));
const stateOf = async (w) =>
  (await (await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`, { signal: AbortSignal.timeout(3000) })).json())
    .data;

test(
  'a backup is saved, listed and restored, and the screens show the restored game',
  { timeout: 90000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const screen = await w.screen();

    await op.fill('#title', 'Πρώτο παιχνίδι');
    await addTeams(op, ['Άλφα', 'Βήτα']);
    await plus(op, 0, 5);
    await plus(op, 1, 2);
    await choosePicture(op, solidPng(40, 40, [220, 40, 40]));
    await boardIs(screen, [
      ['Άλφα', 5],
      ['Βήτα', 2],
    ]);

    await op.click('#saveNow');
    await until(async () => (await reasons(op)).includes('Χειροκίνητο'), 4000, 'the manual backup in the list');
    const manualRow = op.locator('#backups li.backup', { has: op.locator('.b-why', { hasText: 'Χειροκίνητο' }) });
    assert.match(await manualRow.locator('.b-size').textContent(), /^\d+ (B|KB)$/);
    assert.match(await text(op, '#backupDir'), /αντίγραφα/);
    // What game it holds, read from the file.
    await until(
      async () =>
        (await manualRow.locator('.b-game').textContent()) ===
        '«\u2068Πρώτο παιχνίδι\u2069» · γύρος \u20681\u2069 · καμία ερώτηση · σύνολο 7',
      4000,
      'the game of the backup in the list',
    );

    // The file on disk holds the whole game, picture included.
    const dirText = await dirOf(op);
    const files = await onDisk(dirText, 'manual');
    assert.equal(files.length, 1);
    assert.match(files[0], /^kalvori_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_manual\.json$/);
    const saved = await readBackupFile(dirText, files[0]);
    assert.deepEqual(
      saved.game.teams.map((x) => [x.name, x.score]),
      [
        ['Άλφα', 5],
        ['Βήτα', 2],
      ],
    );
    assert.match(saved.media.img, /^data:image\/jpeg;base64,/);

    // The game goes on and changes.
    await op.fill('#title', 'Αλλαγμένο');
    await team(op, 1).locator('.remove').click();
    await plus(op, 0, 1);
    await op.click('#picRemove');
    await boardIs(screen, [['Άλφα', 6]]);

    await t.test('the newest backup follows every award within seconds', async () => {
      const newest = async () => {
        const all = (await readdir(dirText)).sort();
        return readBackupFile(dirText, all[all.length - 1]);
      };
      await until(
        async () => JSON.stringify((await newest()).game.teams.map((x) => [x.name, x.score])) === '[["Άλφα",6]]',
        4000,
        'the award in the newest backup',
      );
      assert.ok((await reasons(op)).includes('Αυτόματο'));
    });

    await t.test('restore', async () => {
      const rows = op.locator('#backups li.backup');
      const manual = rows.filter({ has: op.locator('.b-why', { hasText: 'Χειροκίνητο' }) });
      await manual.locator('button').click();
      // The screens show the scoreboard of the copy.
      await boardIs(screen, [
        ['Άλφα', 5],
        ['Βήτα', 2],
      ]);
      await until(async () => (await text(screen, '.sv-title')) === 'Πρώτο παιχνίδι', 2000, 'restored title');
      assert.equal(await op.inputValue('#title'), 'Πρώτο παιχνίδι');
      assert.equal(await op.locator('li.team').count(), 2);
      await showOnScreens(op, 'picture');
      await until(async () => near(await pictureColour(screen, '.sv-pic'), [220, 40, 40]), 2000, 'restored picture');
      // The game that was replaced was saved first.
      await until(async () => (await reasons(op)).includes('Πριν από επαναφορά'), 4000, 'a backup before the restore');
    });

    await t.test('end of game', async () => {
      await op.click('#end');
      await until(async () => (await reasons(op))[0] === 'Τέλος παιχνιδιού', 4000, 'an end-of-game backup');
      await until(async () => (await text(screen, '.sv-finalhead')) === 'Τελική κατάταξη', 2000, 'final standings');
      const names = await readdir(dirText);
      for (const why of ['manual', 'auto', 'before-restore', 'end-of-game']) {
        assert.ok(
          names.some((f) => f.endsWith('_' + why + '.json')),
          why + ' backup on disk: ' + names,
        );
      }
    });
  },
);

test(
  'a crafted backup is restored whole, as well-formed text, and reaches the screens',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const screen = await w.screen();
    await addTeams(op, ['Τωρινοί']);
    await op.click('#saveNow');
    await until(async () => (await reasons(op)).length === 1, 4000, 'a backup in the list');
    const dir = (await text(op, '#backupDir')).replace(/^Φάκελος: /, '');
    // Lone surrogates in the join address, the title and a name, as a file
    // written by hand could hold them; the join view draws the address's QR code.
    const name = 'kalvori_2099-01-01_00-00-00_manual.json';
    const body =
      '{"kalvori":1,"saved":1,"game":{"id":"crafted","title":"Φτιαγμένο\\ud800","phase":"setup","show":"join",' +
      '"join":"http://10.0.0.1:8090/screen\\udc00","teams":[{"id":"x","name":"Α\\ud83d","score":4}]},"media":null}';
    await writeFile(join(dir, name), body);
    // Restored at once after a reload, before the page has read the server.
    await op.reload();
    await opened(op);
    await op.locator('#backups li.backup[title="' + name + '"] button').click();
    await until(async () => /Έγινε επαναφορά/.test(await text(op, '#backupMsg')), 5000, 'the restore done');
    const served = async () =>
      (
        await (
          await fetch(`http://127.0.0.1:${w.server.port}/state?v=-1`, { signal: AbortSignal.timeout(3000) })
        ).json()
      ).data;
    await until(async () => (await served()).title === 'Φτιαγμένο\ufffd', 3000, 'the restored game on the server');
    const st = await served();
    assert.equal(st.join, 'http://10.0.0.1:8090/screen\ufffd');
    assert.equal(st.teams[0].name, 'Α\ufffd');
    await until(
      async () => (await text(screen, '.sv-title')) === 'Φτιαγμένο\ufffd',
      3000,
      'the restored game on the screen',
    );
    await until(async () => (await text(op, '#pub')) === 'Οι οθόνες ενημερώθηκαν', 3000, 'the chip');
  },
);

test(
  'a restore is staged until the host shows it; a double press makes one safety save; no save replaces another',
  { timeout: 60000 },
  async (t) => {
    const w = await world(t);
    const op = await w.operator();
    const screen = await w.screen();
    const posts = [];
    op.on('request', (r) => r.method() === 'POST' && r.url().includes('/backup?') && posts.push(r.url()));
    await op.fill('#title', 'Κουίζ της Πέμπτης');
    await addTeams(op, ['Άλφα', 'Βήτα']);
    await plus(op, 0, 3);
    await writeQuestion(op, 'Ποια πόλη;', ['Αθήνα', 'Πάτρα', 'Βόλος', 'Χανιά'], 1);
    await showStaged(op);
    await until(async () => (await stateOf(w)).q.text === 'Ποια πόλη;', 3000, 'the question on the screens');

    // Three presses in one second: three files, none replacing another.
    for (let i = 0; i < 3; i++) await op.click('#saveNow');
    const dir = await dirOf(op);
    await until(async () => (await onDisk(dir, 'manual')).length === 3, 8000, 'three manual backups on disk');
    const [first] = await onDisk(dir, 'manual');
    const row = op.locator('#backups li.backup[title="' + first + '"]');
    await until(
      async () =>
        (await row.locator('.b-game').textContent()) ===
        '«\u2068Κουίζ της Πέμπτης\u2069» · γύρος \u20681\u2069 · ερώτηση 1 · σύνολο 3',
      4000,
      'the question and total of the backup',
    );

    // The game goes on; then a restore, pressed twice.
    await plus(op, 1, 2);
    await until(async () => (await stateOf(w)).teams[1].score === 2, 3000, 'the points on the screens');
    const button = row.locator('button');
    await button.click();
    await button.click();
    await until(async () => /Έγινε επαναφορά/.test(await text(op, '#backupMsg')), 5000, 'the restore done');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await onDisk(dir, 'before-restore')).length, 1, 'one safety save');
    const safety = await readBackupFile(dir, (await onDisk(dir, 'before-restore'))[0]);
    assert.equal(safety.game.teams[1].score, 2, 'the safety save holds the game it replaced');
    // The time named is the backup's, said once.
    const msg = await text(op, '#backupMsg');
    const t0 = first.slice(19, 27).replace(/-/g, ':');
    assert.ok(msg.includes(t0), msg + ' names ' + t0);
    assert.doesNotMatch(msg, /\.\./);

    // Staged: the screens show the scoreboard, the question waits in the editor.
    await boardIs(screen, [
      ['Άλφα', 3],
      ['Βήτα', 0],
    ]);
    const st = await stateOf(w);
    assert.deepEqual([st.show, st.q.text], ['scores', '']);
    assert.equal(await op.inputValue('#qText'), 'Ποια πόλη;');
    await showStaged(op);
    await until(async () => (await stateOf(w)).q.text === 'Ποια πόλη;', 3000, 'the restored question shown');
    assert.equal((await stateOf(w)).show, 'question');

    // Every save the page made is a file of its own.
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal((await readdir(dir)).length, posts.length, posts.join('\n'));
  },
);
