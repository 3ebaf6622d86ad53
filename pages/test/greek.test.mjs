// Greek in capitals, as the screens write their labels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { upperGreek } from '../src/greek.js';

test('Greek in capitals: accents dropped, diaeresis kept or added where the stress split a diphthong', () => {
  const cases = [
    ['Ερώτηση 4', 'ΕΡΩΤΗΣΗ 4'],
    ['Τελική κατάταξη', 'ΤΕΛΙΚΗ ΚΑΤΑΤΑΞΗ'],
    ['Μάιος', 'ΜΑΪΟΣ'],
    ['ρολόι', 'ΡΟΛΟΪ'],
    ['άυλος', 'ΑΫΛΟΣ'],
    ['κοροϊδεύω', 'ΚΟΡΟΪΔΕΥΩ'],
    ['Ευρώπη', 'ΕΥΡΩΠΗ'],
    ['αύριο', 'ΑΥΡΙΟ'],
    ['υίος', 'ΥΙΟΣ'],
    ['Άρης, Ήλιος, Ώρα', 'ΑΡΗΣ, ΗΛΙΟΣ, ΩΡΑ'],
    ['Round 2', 'ROUND 2'],
  ];
  for (const [from, want] of cases) assert.equal(upperGreek(from), want, from);
});
