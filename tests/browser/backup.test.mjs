// Backups: made by hand, every 2 minutes while playing and at the end; listed
// with time and size; restored into the operator page and onto the screens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { boardIs, near, opened, pictureColour, solidPng, text, until, world } from './helpers.mjs';
import { addTeams, choosePicture, plus, showOnScreens, team } from './operator.mjs';

const reasons = (page) => page.$$eval('#backups .b-why', (l) => l.map((x) => x.textContent));

test(
  'a backup is saved, listed and restored, and the screens show the restored game',
  { timeout: 90000 },
  async (t) => {
    const w = await world(t);
    const ctx = await w.browser.newContext({ viewport: { width: 1440, height: 1000 } });
    const op = await ctx.newPage();
    op.setDefaultTimeout(8000);
    op.on('dialog', (d) => d.accept());
    // The page's clock runs as usual, but the test can jump it forward.
    await op.clock.install();
    await op.goto(w.server.base + '/', { timeout: 10000 });
    await opened(op);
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
    await until(async () => (await reasons(op)).join() === 'Χειροκίνητο', 4000, 'the manual backup in the list');
    assert.match(await text(op, '#backups .b-size'), /^\d+ (B|KB)$/);
    assert.match(await text(op, '#backupDir'), /αντίγραφα/);

    // The file on disk holds the whole game, picture included.
    const dirText = (await text(op, '#backupDir')).replace(/^Φάκελος: /, '');
    const files = await readdir(dirText);
    assert.equal(files.length, 1);
    assert.match(files[0], /^kalvori_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_manual\.json$/);
    const saved = JSON.parse(await readFile(join(dirText, files[0]), 'utf8'));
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

    await t.test('every 2 minutes while the game runs', async () => {
      await op.clock.fastForward('02:10');
      await until(async () => (await reasons(op)).includes('Αυτόματο'), 4000, 'an automatic backup');
    });

    await t.test('restore', async () => {
      const rows = op.locator('#backups li.backup');
      const manual = rows.filter({ has: op.locator('.b-why', { hasText: 'Χειροκίνητο' }) });
      await manual.locator('button').click();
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
