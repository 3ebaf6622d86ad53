// The host's line breaks on the screens: the first few kept, the rest spaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BREAKS, lines, soften } from '../src/screen-view.js';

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

test('a long word takes a soft hyphen wherever two letters stand on each side, a short one none', () => {
  assert.equal(soften('Κωνσταντίνος'), 'Κω\u00adν\u00adσ\u00adτ\u00adα\u00adν\u00adτ\u00adί\u00adν\u00adος');
  assert.equal(soften('Σαλαμίνα 7'), 'Σα\u00adλ\u00adα\u00adμ\u00adί\u00adνα 7');
  assert.equal(soften('Αίγινα'), 'Αίγινα');
});
