// The screens in WebKit (the engine of every iPhone and of Safari) as in
// Chromium: at a phone's and a TV's size, nothing of the view overflows or
// leaves the window, no word is broken across lines, and each answer's text
// is centred on its letter's circle, as is the letter itself. WebKit draws
// each shape in a frame of that size, since its window cannot be made as
// narrow as a phone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { operatorPost, text, until, world } from './helpers.mjs';
import { ELEMENT, found, webkit } from './webdriver.mjs';

const SHAPES = [
  ['phone', 390, 844],
  ['tv', 1920, 1080],
];

const WORDS = 'Ποιος από τους παρακάτω ζωγράφους γεννήθηκε στην Κρήτη και έζησε στο Τολέδο της Ισπανίας'.split(' ');
const words = (n, from) => Array.from({ length: n }, (_, i) => WORDS[(from + i) % WORDS.length]).join(' ');
const question = (q, a, note) => ({
  show: 'question',
  note,
  teams: [],
  q: { n: 4, text: words(q, 0) + ';', answers: [0, 1, 2, 3].map((i) => words(a, i * 3)), correct: -1, revealed: false },
  timer: { total: 60, endsAt: null, left: 42000 },
});
const QUESTIONS = [
  ['short question', question(6, 1, '')],
  ['long question with a note', question(22, 7, words(14, 2))],
];
const BOARDS = [
  [
    '30 teams',
    {
      show: 'scores',
      note: '',
      teams: Array.from({ length: 30 }, (_, i) => ({ id: 't' + i, name: i + 1 + ' ' + words(4, i), score: 99 - i })),
    },
  ],
];
// Sixty names too long to stand whole in a phone's finale.
const FINALES = [
  [
    'finale of 60 long names',
    {
      phase: 'ended',
      show: 'scores',
      note: '',
      teams: Array.from({ length: 60 }, (_, i) => ({
        id: 't' + i,
        name: (i + 1 + ' ' + words(12, i)).slice(0, 60),
        score: 120 - i,
        rounds: [40, 40, 40 - i],
      })),
    },
  ],
];

// The views of a pub night beyond the question and the board: the join
// view, and a tie-break before and after its reveal.
const tieTeams = Array.from({ length: 4 }, (_, i) => ({ id: 't' + i, name: i + 1 + ' ' + words(5, i), score: 20 }));
const tie = (revealed) => ({
  show: 'tie',
  note: '',
  teams: tieTeams,
  tie: {
    text: words(14, 3) + ';',
    teams: tieTeams.map((x) => x.id),
    revealed,
    answer: revealed ? 1234567.25 : null,
    guesses: revealed ? tieTeams.map((x, i) => ({ id: x.id, guess: 1234567 + (i - 2) * 98765.5 })) : [],
  },
});
const VIEWS = [
  ['join', { phase: 'setup', show: 'scores', note: '', teams: [], join: 'http://192.168.100.200:8090/screen' }],
  ['tie-break before its reveal', tie(false)],
  ['tie-break revealed', tie(true)],
];

// What is wrong with the view as laid out, as text. Runs in the page.
function faults() {
  const out = [];
  const seen = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
  };
  const name = (e) => e.tagName.toLowerCase() + '.' + [...e.classList].join('.');
  const mid = (r) => (r.top + r.bottom) / 2;
  for (const e of document.querySelectorAll('#app *')) {
    if (!seen(e) || e.closest('svg')) continue;
    const r = e.getBoundingClientRect();
    // What a shortened name holds runs on out of sight, cut at its box.
    const inCut = e.parentElement.closest('.sv-cut');
    if (!inCut && (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1))
      out.push(name(e) + ' leaves the window');
    const cut = e.classList.contains('sv-cut') && e.title === e.textContent;
    if (getComputedStyle(e).display !== 'inline' && !cut) {
      if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
        out.push(`${name(e)} overflows (${e.scrollWidth}x${e.scrollHeight} in ${e.clientWidth}x${e.clientHeight})`);
    }
    for (const n of e.childNodes) {
      if (n.nodeType !== 3) continue;
      for (const m of n.textContent.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
        if (lines.size > 1) out.push(`${name(e)}: "${m[0]}" broken across lines`);
      }
    }
  }
  for (const a of document.querySelectorAll('.sv-answer')) {
    const circle = a.querySelector('.sv-letter');
    const c = mid(circle.getBoundingClientRect());
    for (const e of [circle, a.querySelector('.sv-atext')]) {
      const range = document.createRange();
      range.selectNodeContents(e);
      const d = mid(range.getBoundingClientRect()) - c;
      if (Math.abs(d) > 2) out.push(`${name(e)} "${e.textContent}" is ${d.toFixed(1)} px off its letter's centre`);
    }
  }
  return out;
}

// Draws each content in both engines at each shape; returns what is wrong.
async function compare(t, contents) {
  for (const p of ['WebKitWebDriver', 'Xvfb'])
    assert.ok(found(p), p + ' is missing (Debian: webkit2gtk-driver, xvfb; run.sh installs them)');
  const w = await world(t);
  const wk = await webkit(t);
  const chromium = [];
  for (const [shape, width, height] of SHAPES) {
    const ctx = await w.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
    const page = await ctx.newPage();
    await page.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
    chromium.push({ shape, page });
  }
  // The frames live in a page of the same server (its answer to an unknown
  // path), one below the other.
  await wk.go(`http://127.0.0.1:${w.server.port}/frames`);
  const frames = await wk.run(
    `document.body.innerHTML = '';
     document.body.style.margin = '0';
     return arguments[0].map(([w, h]) => {
       const f = document.createElement('iframe');
       f.style.cssText = 'display: block; border: 0; width: ' + w + 'px; height: ' + h + 'px';
       f.src = '/screen';
       document.body.appendChild(f);
       return f;
     });`,
    SHAPES.map(([, width, height]) => [width, height]),
  );
  assert.ok(
    frames.every((f) => f[ELEMENT]),
    'WebKit made the frames',
  );

  const problems = [];
  let k = 0;
  for (const [what, doc] of contents) {
    const title = 'Κουίζ ' + ++k;
    await operatorPost(w.server, '/state', { phase: 'live', round: { n: 1, name: 'Τέχνη' }, ...doc, title });
    for (const [i, [shape, width, height]] of SHAPES.entries()) {
      await wk.frame(frames[i]);
      await until(
        async () =>
          JSON.stringify(
            await wk.run(
              `const e = document.querySelector('.sv-title');
               return [innerWidth, innerHeight, e && e.textContent];`,
            ),
          ) === JSON.stringify([width, height, title]),
        8000,
        title + ' in WebKit on ' + shape,
      );
      for (const f of await wk.run('return (' + faults + ')();')) problems.push(`WebKit ${shape}, ${what}: ${f}`);
      await wk.top();
    }
    for (const { shape, page } of chromium) {
      await until(async () => (await text(page, '.sv-title')) === title, 8000, title + ' in Chromium on ' + shape);
      for (const f of await page.evaluate(faults)) problems.push(`Chromium ${shape}, ${what}: ${f}`);
    }
  }
  return { problems: problems.join('\n'), version: wk.version };
}

// Each set of contents, its test's name and what it is about.
const SETS = [
  ['questions in WebKit as in Chromium', QUESTIONS, 'the questions'],
  // WebKit let the auto rows of a crowded board shrink below their names,
  // so the names were drawn over one another.
  ['a crowded scoreboard in WebKit as in Chromium', BOARDS, 'the board'],
  // A finale whose names fit nowhere whole cuts them on one line each; a
  // table cell of no least width must hold its share in both engines.
  ['a finale of long names in WebKit as in Chromium', FINALES, 'the finale'],
  ['the join view and the tie-break in WebKit as in Chromium', VIEWS, 'these views'],
];
for (const [name, contents, what] of SETS)
  test(name, { timeout: 60000 }, async (t) => {
    const { problems, version } = await compare(t, contents);
    assert.equal(problems, '', 'WebKit ' + version + ' lays ' + what + ' out as Chromium does');
  });
