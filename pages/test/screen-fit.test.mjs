import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linesOf, twoLinesWidth } from '../src/screen-fit.js';

// The board asks only whether a name takes one line, two, or more: two
// lines from the least width that holds it in two, as linesOf() breaks it.
const twoAt = (words, space, width) => linesOf(words, space, width) <= 2;

test('the least width of two lines is where linesOf() first gives two', () => {
  const cases = [
    { words: [3, 1, 1, 3], space: 0.3 }, // an even split in the middle
    { words: [6, 0.5, 0.5], space: 0.3 }, // a long first word, alone on its line
    { words: [0.5, 0.5, 6], space: 0.3 }, // a long last word
    { words: [2, 2, 2, 2, 2], space: 0.25 },
    { words: [1.25, 4.5], space: 0.28 },
  ];
  for (const { words, space } of cases) {
    const w = twoLinesWidth(words, space);
    assert.ok(twoAt(words, space, w), `${words}: two lines at ${w}`);
    // Below the widest word, words are broken: the board counts those lines.
    if (w - 1e-9 >= Math.max(...words)) assert.ok(!twoAt(words, space, w - 1e-9), `${words}: three below ${w}`);
  }
  assert.equal(twoLinesWidth([4], 0.3), Infinity, 'one word never takes two lines unbroken');
});

test('a sweep of names and widths agrees with linesOf()', () => {
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let t = 0; t < 20000; t++) {
    const words = Array.from({ length: 2 + Math.floor(rnd() * 8) }, () => 0.1 + Math.round(rnd() * 50) / 10);
    const width = Math.max(...words) + rnd() * 15;
    assert.equal(width >= twoLinesWidth(words, 0.28), twoAt(words, 0.28, width), `${words} in ${width}`);
  }
});
