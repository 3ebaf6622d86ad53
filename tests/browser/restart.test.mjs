// The laptop's server stops and starts again on the same port: the screen
// keeps its picture meanwhile and comes back by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boardIs, near, pictureColour, restartOnSamePort, solidPng, text, until, world } from './helpers.mjs';
import { addTeams, choosePicture, plus, showOnScreens, showStaged } from './operator.mjs';

test('the screen recovers after the server is restarted on the same port', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  const screen = await w.screen();
  await addTeams(op, ['Άλφα', 'Βήτα']);
  await plus(op, 1, 2);
  await choosePicture(op, solidPng(30, 30, [30, 90, 220]));
  await op.fill('#qText', 'Τι χρώμα έχει;');
  await showStaged(op);
  await op.check('#qPic');
  await showOnScreens(op, 'question');
  await until(
    async () => near(await pictureColour(screen, '.sv-qpic'), [30, 90, 220]),
    3000,
    'picture beside the question',
  );

  await w.server.stop();
  await screen.locator('#offline').waitFor({ state: 'visible', timeout: 6000 });
  // While the laptop is away, the screen keeps the game and its picture.
  assert.equal(await text(screen, '.sv-qtext'), 'Τι χρώμα έχει;');
  assert.ok(near(await pictureColour(screen, '.sv-qpic'), [30, 90, 220]));

  await restartOnSamePort(w);
  await screen.locator('#offline').waitFor({ state: 'hidden', timeout: 6000 });

  // The operator page sends the game again to the new run of the server:
  // a screen that only now joins gets all of it, picture included.
  const late = await w.screen();
  await until(async () => (await text(late, '.sv-qtext')) === 'Τι χρώμα έχει;', 6000, 'the game on a new screen');
  await until(
    async () => near(await pictureColour(late, '.sv-qpic'), [30, 90, 220]),
    4000,
    'the picture on a new screen',
  );

  // And the first screen follows new changes again.
  await showOnScreens(op, 'scores');
  const boards = [
    [
      ['Βήτα', 2],
      ['Άλφα', 1],
    ],
    [
      ['Άλφα', 2],
      ['Βήτα', 2],
    ], // a tie keeps the order the teams were added in
    [
      ['Άλφα', 3],
      ['Βήτα', 2],
    ],
  ];
  for (const rows of boards) {
    await plus(op, 0);
    await boardIs(screen, rows);
  }
});
