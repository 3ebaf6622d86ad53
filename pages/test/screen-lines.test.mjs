// The host's line breaks on the screens: the first few kept, the rest spaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BREAKS, lines } from '../src/screen-view.js';

test('the first line breaks are kept, whatever their kind, and the rest become spaces', () => {
  assert.equal(BREAKS, 3);
  for (const [input, want] of [
    ['Ποιος έγραψε\r\nτην Οδύσσεια;', 'Ποιος έγραψε\nτην Οδύσσεια;'],
    ['α\rβ\nγ', 'α\nβ\nγ'],
    ['α\nβ\n\nγ\nδ\r\nε', 'α\nβ\n\nγ δ ε'],
    ['χωρίς αλλαγή', 'χωρίς αλλαγή'],
  ])
    assert.equal(lines(input), want, JSON.stringify(input));
});
