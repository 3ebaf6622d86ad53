// The operator page's records keep their pictures apart: what goes to
// IndexedDB and what comes back from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { joinPictures, splitPictures } from '../src/op-store.js';

const A = 'data:image/png;base64,AAAA';
const B = 'data:image/jpeg;base64,BBBB';

test('pictures leave a record as references and come back in their places', () => {
  const set = {
    rounds: [
      {
        name: 'Εικόνες',
        questions: [
          { text: 'α', img: A },
          { text: 'β', img: B },
          { text: 'γ', img: A },
        ],
      },
      { name: 'Χωρίς', questions: [{ text: 'δ', img: null, answers: ['1', '', '', ''] }] },
    ],
  };
  const keys = new Map([
    [A, 'ka'],
    [B, 'kb'],
  ]);
  const { value, pics } = splitPictures(set, (url) => keys.get(url));
  assert.deepEqual([...pics.keys()].sort(), ['ka', 'kb'], 'one picture per URL, however often it is named');
  assert.ok(!JSON.stringify(value).includes('data:'), 'no picture inside the record');
  assert.equal(set.rounds[0].questions[0].img, A, 'the page keeps its own copy as it was');
  assert.deepEqual(joinPictures(value, pics), set);
});

test('what a record names and the store no longer holds, or a text that looks like a reference, is no picture', () => {
  const cases = [
    // [value written, what comes back]
    [{ img: A }, { img: null }], // the picture was lost
    [{ text: 'kalvori-pic:ka' }, { text: '' }], // the host's own text cannot name a stored picture
    [
      { n: 3, ok: true, none: null, list: [1, 'x'] },
      { n: 3, ok: true, none: null, list: [1, 'x'] },
    ],
  ];
  for (const [v, want] of cases) {
    const { value } = splitPictures(v, () => 'ka');
    assert.deepEqual(joinPictures(value, new Map()), want, JSON.stringify(v));
  }
});
