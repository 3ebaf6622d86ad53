import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linesHeight, linesOf, twoLinesWidth } from '../src/screen-fit.js';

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

test('rows set down in columns are as high as the highest of each line across them', () => {
  const cases = [
    { heights: [2, 1, 1, 1], per: 4, sum: 5 }, // one column: every row
    { heights: [2, 1, 1, 2], per: 2, sum: 4 }, // the tall ones on both lines
    { heights: [2, 1, 2, 1], per: 2, sum: 3 }, // the tall ones on one line
    { heights: [1, 1, 1, 2, 1], per: 2, sum: 3 }, // a short last column
    { heights: [], per: 3, sum: 0 },
  ];
  for (const { heights, per, sum } of cases) assert.equal(linesHeight(heights, per), sum, `${heights} by ${per}`);
});
