// A team's name field on the operator page holds the whole name at the
// largest size it fits: when the list is drawn, while the host types in it
// and after keys that take letters away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { world } from './helpers.mjs';
import { addTeams, team } from './operator.mjs';

const LONGEST = 'Οι Σοφοί του Καφενείου της Πλατείας και οι Φίλοι τους από πάντα'.slice(0, 60);
const NAMES = ['Άλφα', 'Οι Σοφοί του Καφενείου της Πλατείας', LONGEST, 'W'.repeat(60)];

// Runs in the page: whether the field holds its name, and whether it would
// at the next size up (1 px larger, as the page tries them).
function fitOf(e) {
  const over = () => e.scrollHeight > e.clientHeight + 1;
  const px = parseFloat(getComputedStyle(e).fontSize);
  const fits = !over();
  const saved = e.getAttribute('style');
  const line = Math.round((px + 1) * 1.2);
  const pad = Math.floor((44 - 2 * line) / 2) + 'px';
  Object.assign(e.style, { fontSize: px + 1 + 'px', lineHeight: line + 'px', paddingTop: pad, paddingBottom: pad });
  const larger = !over();
  e.setAttribute('style', saved);
  return { px, fits, larger };
}

// Fits, and at its largest: 15 px, or one size up would not hold it (the
// smallest size, 8 px, may not hold a name no size holds).
function assertFitted(f, what) {
  assert.ok(f.fits || f.px === 8, what + ' cut: ' + JSON.stringify(f));
  assert.ok(f.px === 15 || !f.larger, what + ' smaller than it needs: ' + JSON.stringify(f));
}

test('a name is shown whole at its largest size, drawn and while typed', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const op = await w.operator();
  await addTeams(op, NAMES);
  const sizes = [];
  for (let i = 0; i < NAMES.length; i++) {
    const f = await team(op, i).locator('.tname').evaluate(fitOf);
    assertFitted(f, NAMES[i]);
    sizes.push(f.px);
  }
  assert.equal(sizes[0], 15);
  assert.ok(sizes[3] < 15, 'the widest name smaller: ' + sizes);

  // Typing: letters added to a short name, then taken away from the longest.
  const field = team(op, 1).locator('.tname');
  await field.click();
  await field.press('End');
  for (const key of ' και οι Φίλοι τους'.split('')) {
    await op.keyboard.type(key);
    assertFitted(await field.evaluate(fitOf), 'typed name');
  }
  const last = team(op, 2).locator('.tname');
  await last.click();
  await last.press('End');
  for (let k = 0; k < 50; k++) {
    await op.keyboard.press('Backspace');
    if (k % 5 === 4) assertFitted(await last.evaluate(fitOf), 'shortened name');
  }
  assert.equal((await last.evaluate(fitOf)).px, 15, 'a short name back at the largest size');
});
