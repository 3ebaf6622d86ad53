// Text that fits every screen: each shape of screen against each kind of
// content, from a short question to the longest the operator page accepts
// and sixty teams with long names, with and without a long announcement.
// Nothing may overflow its box or the window, no text may be set below the
// size that can still be read on that shape, nothing may cover the answers
// or other text, no word is split over two lines (unless it cannot be set
// whole at that smallest size), and a line break the host wrote is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ARTIFACTS, board as boardOf, operatorPost, solidPng, text, until, world } from './helpers.mjs';

// Shapes with the smallest text each may show (px): about 2 % of the shorter
// side, and no less than 11 px on a phone held in the hand.
const SHAPES = [
  ['phone', 390, 844, 11],
  ['phone-landscape', 844, 390, 11],
  ['tablet', 768, 1024, 16],
  ['laptop', 1280, 720, 15],
  ['tv', 1920, 1080, 23],
  ['tv-4k', 3840, 2160, 47],
];

// Greek text of exactly n characters, in words, as a host would type it.
const WORDS =
  'Ποιος από τους παρακάτω ζωγράφους γεννήθηκε στην Κρήτη και έζησε στο Τολέδο της Ισπανίας όπου ζωγράφισε τα γνωστότερα έργα του'.split(
    ' ',
  );
function greek(n, seed = 0) {
  let s = '';
  for (let i = seed; s.length < n; i++) s += (s ? ' ' : '') + WORDS[i % WORDS.length];
  return (
    s
      .slice(0, n - 1)
      .trimEnd()
      .padEnd(n - 1, 'α') + ';'
  );
}

const NOTE = greek(400, 3);
const teams = (n, len) =>
  Array.from({ length: n }, (_, i) => ({ id: 't' + i, name: i + 1 + ' ' + greek(len - 3, i), score: (i * 37) % 101 }));
const question = (q, a, extra = {}) => ({
  show: 'question',
  teams: teams(4, 12),
  q: {
    n: 12,
    text: greek(q),
    answers: [0, 1, 2, 3].map((i) => greek(a, i + 5)),
    correct: -1,
    revealed: false,
    ...extra,
  },
  timer: { total: 60, endsAt: null, left: 42000 },
});

const finale = (n, len = 24) => ({
  phase: 'ended',
  show: 'scores',
  teams: teams(n, len).map((t, i) => ({ ...t, rounds: [i % 5, (i * 3) % 7, t.score - (i % 5) - ((i * 3) % 7)] })),
});
// The quiz's rules on the finale: the second round doubled, the third
// tripled, jokers on every round, and the first two places decided by a
// revealed tie-break.
const finaleWithRules = (n) => {
  const doc = finale(n);
  const ts = doc.teams.map((t, i) => ({ ...t, joker: (i % 3) + 1 }));
  const top = ts.reduce((a, b) => (b.score > a.score ? b : a));
  const other = ts.find((t) => t !== top);
  Object.assign(other, { score: top.score, rounds: top.rounds.slice() });
  const tie = {
    text: 'Πόσα μέτρα είναι το ύψος του Ολύμπου;',
    teams: [top.id, other.id],
    revealed: true,
    answer: 2917.5,
    guesses: [
      { id: top.id, guess: 3000 },
      { id: other.id, guess: 1234567 },
    ],
  };
  return { ...doc, teams: ts, mults: [1, 2, 3], round: { n: 3, name: '' }, tie };
};
// The tie-break among n teams, before its reveal or after (with one team
// that gave no guess).
const tieBreak = (n, q, revealed) => {
  const ts = teams(n, 40).map((t) => ({ ...t, score: 20 }));
  return {
    show: 'tie',
    teams: ts,
    tie: {
      text: greek(q, 1),
      teams: ts.map((t) => t.id),
      revealed,
      answer: revealed ? 1234567.25 : null,
      guesses: revealed ? ts.slice(1).map((t, i) => ({ id: t.id, guess: 1234567 + (i - 5) * 98765.5 })) : [],
    },
  };
};
// The board of a doubled round, with jokers on it and on the round before.
const jokers = (n) => ({
  show: 'scores',
  mults: [1, 2],
  teams: teams(n, 60).map((t, i) => ({ ...t, joker: i % 3 === 0 ? 2 : i % 3 === 1 ? 1 : 0 })),
});
// A question with a clip, as the state names it while it plays: the sign
// beside or above the question, and a small mark once revealed.
const withClip = (d, kind, extra = {}) => ({
  ...d,
  clip: { id: 'c1', kind, start: 2, end: kind === 'audio' ? 32 : 0, playing: true, pos: 2, at: 1, where: 'main' },
  q: { ...d.q, ...extra },
});
const oneWord = (answers, extra) => {
  const d = question(30, 8);
  return { ...d, q: { ...d.q, text: 'Ποιας χώρας είναι αυτή η σημαία;', answers, ...extra } };
};

// Each with an announcement and without, unless it says only one.
const CONTENTS = [
  ['short', question(30, 8)],
  ['140/45', question(140, 45)],
  ['longest', question(400, 120)],
  ['60 teams', { show: 'scores', teams: teams(60, 60) }],
  ['30 teams frozen', { show: 'scores', frozen: true, teams: teams(30, 40) }],
  ['60 teams frozen', { show: 'scores', frozen: true, teams: teams(60, 60) }],
  ['30 teams with jokers on a doubled round', jokers(30)],
  ['60 teams with jokers on a doubled round', jokers(60)],
  ['tie-break of 2 before its reveal', tieBreak(2, 40, false)],
  ['tie-break of 2 revealed', tieBreak(2, 40, true)],
  ['tie-break of 12, long, before its reveal', tieBreak(12, 220, false)],
  ['tie-break of 12, long, revealed', tieBreak(12, 220, true)],
  ['tie-break of 4, longest, revealed', tieBreak(4, 400, true)],
  ['picture', { ...question(140, 45, { pic: true }), media: 'p1' }],
  ['short with a sound', withClip(question(30, 8), 'audio')],
  ['140/45 with a sound', withClip(question(140, 45), 'audio')],
  ['longest with a sound', withClip(question(400, 120), 'audio')],
  ['140/45 with a video', withClip(question(140, 45), 'video')],
  ['a revealed question with a sound', withClip(question(140, 45), 'audio', { correct: 2, revealed: true })],
  ['join', { show: 'join', join: 'http://192.168.100.200:8090/screen' }],
  ['longest title and round', { ...question(140, 45), title: greek(120, 2), round: { n: 12, name: greek(60, 4) } }],
  [
    'longest title and a tripled round',
    { ...question(140, 45), title: greek(120, 2), round: { n: 12, name: greek(60, 4) }, mults: Array(12).fill(3) },
  ],
  [
    'one-word answers beside a picture',
    { ...oneWord(['Νορβηγίας', 'Φινλανδίας', 'Σουηδίας', 'Δανίας'], { pic: true }), media: 'p1' },
  ],
  [
    'a revealed one-word answer',
    oneWord(['Σαλαμίνα', 'Κωνσταντίνος', 'Χάντμπολ', 'Μπάσκετ'], { correct: 1, revealed: true }),
    [''],
  ],
  [
    'line breaks',
    oneWord(['Πρώτη γραμμή\nδεύτερη', 'Β', 'Γ', 'Δ'], {
      text: 'Ποιος έγραψε\nτην Οδύσσεια;\r\nΚαι πότε;\n\n\n\nΠολύ πριν;',
    }),
    [''],
  ],
  [
    'a word longer than a line',
    oneWord(['Λαοπονηροκακοκεφαλοσκελοκατεδαφιστικότατος'.repeat(2), 'Β', 'Γ', 'Δ'], {}),
    [''],
  ],
  ['finale of 3', finale(3), ['']],
  ['finale of 8', finale(8), ['']],
  ['finale of 60', finale(60), ['']],
  ['finale of 60 with long names', finale(60, 60), ['']],
  ['finale of 8 with the rules', finaleWithRules(8), ['']],
  ['finale of 60 with the rules', finaleWithRules(60), ['']],
];
// Sixty rows of points cannot be read at the floor on a phone: there the
// finale goes smaller, and still nothing overlaps or leaves the view.
// Sixty long names fit nowhere whole there: they are cut on one line each.
const BELOW_FLOOR = new Set(['finale of 60', 'finale of 60 with long names', 'finale of 60 with the rules']);

// Everything that is wrong with the page as laid out now, as text.
function faults(page, floor) {
  return page.evaluate((least) => {
    const out = [];
    const vw = innerWidth;
    const vh = innerHeight;
    const seen = (e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    };
    const name = (e) => e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '');
    for (const e of document.body.querySelectorAll('*')) {
      if (!seen(e) || e.tagName === 'svg' || e.closest('svg')) continue;
      const r = e.getBoundingClientRect();
      // What a shortened name holds runs on out of sight, cut at its box.
      const inCut = e.parentElement.closest('.sv-cut');
      if (!inCut && (r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1))
        out.push(name(e) + ' leaves the window');
      const cs = getComputedStyle(e);
      // A shortened team name is allowed: it carries the whole name.
      const cut = e.classList.contains('sv-cut') && e.title === e.textContent;
      if (cs.display !== 'inline' && !cut && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))
        out.push(`${name(e)} overflows (${e.scrollWidth}x${e.scrollHeight} in ${e.clientWidth}x${e.clientHeight})`);
      const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (own && parseFloat(cs.fontSize) < least - 0.5) out.push(`${name(e)} is set at ${cs.fontSize}`);
    }
    // Every word on one line, unless it is set at the smallest size; no text
    // over other text; the first breaks the host wrote start new lines.
    const boxes = [];
    let split = false;
    // The smallest size of the shape as the page sets it: 2.2 % of the
    // shorter side, whole pixels.
    const smallest = least && Math.max(11, Math.ceil(0.022 * Math.min(vw, vh)));
    const range = document.createRange();
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const e = n.parentElement;
      // A shortened name (its whole text in its title) is allowed its cut.
      if (!n.data.trim() || !seen(e) || e.closest('svg, .sv-timeup, script, style, .sv-cut')) continue;
      const size = parseFloat(getComputedStyle(e).fontSize);
      const lineOf = (i) => {
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const r = range.getBoundingClientRect();
        return r.top + r.height / 2;
      };
      for (const m of n.data.matchAll(/\S+/g)) {
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top / 4)));
        if (lines.size > 1) split = true;
        if (lines.size > 1 && size > smallest + 0.5)
          out.push(`${name(e)}: "${m[0]}" is split over ${lines.size} lines at ${size}px`);
        // Where it is split, at a hyphen.
        let last = -1;
        for (let i = m.index; lines.size > 1 && i < m.index + m[0].length; i++) {
          if (n.data[i] === '\u00ad') continue;
          if (last >= 0 && lineOf(i) > lineOf(last) + 1 && !n.data.slice(last + 1, i).includes('\u00ad'))
            out.push(`${name(e)}: "${m[0]}" is split without a hyphen`);
          last = i;
        }
      }
      let k = 0;
      for (const m of n.data.matchAll(/\r?\n/g)) {
        if (++k > 3) break;
        const before = m.index - 1;
        const after = m.index + m[0].length;
        if (before >= 0 && after < n.data.length && n.data[after].trim() && lineOf(after) <= lineOf(before) + 1)
          out.push(`${name(e)}: the line break after "${n.data.slice(0, m.index)}" is lost`);
      }
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.width > 0) boxes.push([e, r]);
    }
    for (let i = 0; i < boxes.length; i++)
      for (let j = i + 1; j < boxes.length; j++) {
        const [e, a] = boxes[i];
        const [f, b] = boxes[j];
        if (e === f) continue;
        const dx = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const dy = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (dx > 1 && dy > 0.25 * Math.min(a.height, b.height))
          out.push(`${name(e)} "${e.textContent.slice(0, 20)}" runs over ${name(f)} "${f.textContent.slice(0, 20)}"`);
      }
    const answers = document.querySelector('.sv-answers');
    // A question without a picture grows into the height the view leaves
    // it, up to a size that is large on any screen; a word broken at the
    // smallest size keeps the text there.
    const main = document.querySelector('.sv-qmain');
    if (answers && seen(answers) && !document.querySelector('.sv-with-pic') && !split) {
      const room = main.parentNode.clientHeight;
      // From the first of what stands above the answers: a clip's sign
      // above the question takes its share.
      const tops = [...main.parentNode.children]
        .filter((e) => seen(e) && e.getBoundingClientRect().bottom <= main.getBoundingClientRect().top + 1)
        .map((e) => e.getBoundingClientRect().top);
      const first = Math.min(main.firstElementChild.getBoundingClientRect().top, ...tops);
      const used = answers.getBoundingClientRect().bottom - first;
      const size = parseFloat(getComputedStyle(answers).fontSize);
      const qSize = parseFloat(getComputedStyle(main.querySelector('.sv-qtext')).fontSize);
      const small = size < 0.06 * Math.min(vw, vh) && qSize < 0.075 * Math.min(vw, vh);
      if (room - used > 0.2 * room && small)
        out.push(`the question leaves ${Math.round(room - used)} of ${room}px empty, its answers at ${size}px`);
    }
    if (answers && seen(answers)) {
      const a = answers.getBoundingClientRect();
      for (const e of document.querySelectorAll(
        '.sv-note, .sv-bar, .sv-qtext, .sv-qlabel, .sv-qpicbox, #offline, #fs, #tap',
      )) {
        if (!seen(e)) continue;
        const r = e.getBoundingClientRect();
        if (r.left < a.right - 1 && a.left < r.right - 1 && r.top < a.bottom - 1 && a.top < r.bottom - 1)
          out.push(name(e) + ' covers the answers');
      }
    }
    return out;
  }, floor);
}

// Each content on each of these shapes, in browsers that run `init` first;
// what is wrong, as text.
async function fitsAll(t, shapes, init, shots) {
  await mkdir(ARTIFACTS, { recursive: true });
  const w = await world(t);
  const pic = 'data:image/png;base64,' + solidPng(160, 100, [40, 120, 200]).toString('base64');
  await operatorPost(w.server, '/media', { id: 'p1', img: pic });
  const screens = [];
  for (const [shape, width, height, floor] of shapes) {
    const ctx = await w.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
    if (init) await ctx.addInitScript(init);
    const page = await ctx.newPage();
    await page.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
    await page.mouse.click(2, 2); // the offer to tap goes
    screens.push({ shape, floor, page });
  }
  const problems = [];
  let k = 0;
  for (const [what, doc, notes = ['', NOTE]] of CONTENTS) {
    for (const note of notes) {
      // Each document has a title of its own, so that a screen is known to show it.
      const title = doc.title ? doc.title.slice(0, -3) + String(++k).padStart(3, '0') : 'Κουίζ ' + ++k;
      await operatorPost(w.server, '/state', {
        phase: 'live',
        round: { n: 2, name: 'Ιστορία της τέχνης' },
        note,
        ...doc,
        title,
      });
      for (const { shape, floor, page } of screens) {
        await until(async () => (await text(page, '.sv-title')) === title, 8000, title + ' on ' + shape);
        if (doc.media) await page.locator('.sv-qpic').waitFor({ state: 'visible', timeout: 4000 });
        for (const f of await faults(page, BELOW_FLOOR.has(what) ? 0 : floor))
          problems.push(`${shape}, ${what}${note ? ' with announcement' : ''}: ${f}`);
        const hardest = note && (what === 'longest' || what === '60 teams');
        if (shots && hardest && (shape === 'phone' || shape === 'tv')) {
          await page.screenshot({
            path: join(ARTIFACTS, `fit-${shape}-${what.replace(' ', '-')}.png`),
            timeout: 10000,
          });
        }
      }
    }
  }
  return problems.join('\n');
}

test('every shape of screen fits every kind of content', { timeout: 240000 }, async (t) => {
  assert.equal(
    await fitsAll(t, SHAPES, null, true),
    '',
    'nothing overflows, nothing is too small, nothing covers the answers',
  );
});

// An old TV's browser: its canvas cannot measure text in the view's font,
// so every layout is searched by trying it rather than worked out, and it
// lacks the newer means the page uses where they are (idle callbacks,
// shadow roots, content-visibility, image bitmaps and decode): the same
// content fits there as well.
test(
  'every kind of content fits in an old browser that cannot measure text on a canvas',
  { timeout: 240000 },
  async (t) => {
    const oldBrowser = () => {
      CanvasRenderingContext2D.prototype.measureText = undefined;
      window.requestIdleCallback = undefined;
      Element.prototype.attachShadow = undefined;
      window.createImageBitmap = undefined;
      HTMLImageElement.prototype.decode = undefined;
      const supports = CSS.supports.bind(CSS);
      CSS.supports = (p, v) => !/content-visibility/.test(p) && supports(p, v);
    };
    const shapes = SHAPES.filter(([s]) => ['phone', 'phone-landscape', 'tv'].includes(s));
    assert.equal(await fitsAll(t, shapes, oldBrowser, false), '', 'the search fits as the worked-out layouts do');
  },
);

// How much of its room the view's text takes, and whether it stands at its
// largest size: a size worked out wrongly shows as text far smaller than the
// room allows, which no overflow check sees.
function filled(page) {
  return page.evaluate(() => {
    const root = document.querySelector('.sv');
    const w = root.clientWidth;
    const h = root.clientHeight;
    const size = (e) => parseFloat(e.style.fontSize);
    const bottom = (e) => Math.max(...Array.from(e.children, (c) => c.getBoundingClientRect().bottom));
    const board = document.querySelector('.sv-board');
    if (!board.closest('[hidden]')) {
      const r = board.getBoundingClientRect();
      return {
        used: (bottom(board) - r.top) / r.height,
        top: size(board) >= Math.floor(Math.min(w * 0.075, h * 0.085)),
      };
    }
    const main = document.querySelector('.sv-qmain');
    const sec = document.querySelector('.sv-question');
    const q = document.querySelector('.sv-qtext');
    return {
      used: main.scrollHeight / sec.clientHeight,
      top: size(q) >= Math.round(Math.min(w * 0.08, h * 0.075) * 1.25),
    };
  });
}

test('the text takes the room it has', { timeout: 120000 }, async (t) => {
  const w = await world(t);
  const contents = [
    ['60 teams', { show: 'scores', teams: teams(60, 60) }],
    ['12 teams', { show: 'scores', teams: teams(12, 30) }],
    ['30 teams with jokers', jokers(30)],
    ['140/45', question(140, 45)],
    ['longest', question(400, 120)],
    ['revealed', question(140, 45, { correct: 1, revealed: true })],
  ];
  const pages = [];
  for (const [shape, width, height] of SHAPES.filter(([s]) => ['phone', 'laptop', 'tv'].includes(s))) {
    const ctx = await w.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
    const page = await ctx.newPage();
    await page.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
    await page.mouse.click(2, 2);
    pages.push({ shape, page });
  }
  const short = [];
  let k = 0;
  for (const [what, doc] of contents)
    for (const note of ['', NOTE.slice(0, 120)]) {
      const title = 'Κουίζ ' + ++k;
      await operatorPost(w.server, '/state', { phase: 'live', round: { n: 2, name: '' }, note, ...doc, title });
      for (const { shape, page } of pages) {
        await until(async () => (await text(page, '.sv-title')) === title, 8000, title + ' on ' + shape);
        const f = await filled(page);
        if (f.used < 0.8 && !f.top)
          short.push(`${shape}, ${what}${note ? ' with announcement' : ''}: ${f.used.toFixed(2)}`);
      }
    }
  assert.deepEqual(short, [], 'text below its largest size takes most of its room');
});

// A board whose scores alone change keeps the layout it was fitted with
// where it can: each change here still leaves every row in the view and
// every shortened name with its title. A name in six is long (two lines, or
// cut), so that a new order can stack them into more lines across the
// columns. The first ten stay ahead, so that places keep their digits.
test('a crowded board whose scores move still fits', { timeout: 120000 }, async (t) => {
  const w = await world(t);
  const names = Array.from({ length: 60 }, (_, i) => (i % 6 ? 'Ομάδα ' + (i + 1) : i + 1 + ' ' + greek(57, i)));
  let scores = names.map((_, i) => (i < 10 ? 150 + i : 10 + ((i * 7) % 40)));
  const doc = () => ({
    phase: 'live',
    round: { n: 2, name: 'Ιστορία' },
    title: 'Κουίζ',
    show: 'scores',
    teams: names.map((name, i) => ({ id: 't' + i, name, score: scores[i], rounds: [scores[i]] })),
  });
  const pages = [];
  for (const [shape, width, height, floor] of SHAPES.filter(([s]) => ['laptop', 'tv'].includes(s))) {
    const ctx = await w.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
    const page = await ctx.newPage();
    await page.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
    await page.mouse.click(2, 2);
    pages.push({ shape, floor, page });
  }
  let seed = 11;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  const problems = [];
  for (let step = 0; step < 10; step++) {
    scores = scores.slice();
    if (step > 0)
      for (let k = 0; k < 1 + rnd(4); k++) {
        const i = 10 + rnd(50);
        scores[i] = Math.min(99, scores[i] + 1 + rnd(20));
      }
    await operatorPost(w.server, '/state', doc());
    const want = JSON.stringify(scores.slice().sort((a, b) => b - a));
    for (const { shape, floor, page } of pages) {
      await until(
        async () => JSON.stringify((await boardOf(page)).map((r) => r[1])) === want,
        8000,
        `step ${step} on ${shape}`,
      );
      for (const f of await faults(page, floor)) problems.push(`${shape}, step ${step}: ${f}`);
    }
  }
  assert.equal(problems.join('\n'), '', 'every row in the view, every shortened name titled');
});

// A night goes from a question, its clock in the bar, to the board and back:
// the bar of each comes back as it was fitted, and fits as it did.
test('the top bar comes back as it was fitted when its view comes back', { timeout: 60000 }, async (t) => {
  const w = await world(t);
  const page = await (
    await w.browser.newContext({ viewport: { width: 1280, height: 720 }, reducedMotion: 'reduce' })
  ).newPage();
  await page.goto(`http://127.0.0.1:${w.server.port}/screen`, { timeout: 10000 });
  await page.mouse.click(2, 2);
  const bar = () =>
    page.evaluate(() => {
      const of = (sel) => {
        const e = document.querySelector(sel);
        return [e.style.fontSize, e.classList.contains('sv-wrap')];
      };
      return JSON.stringify([
        of('.sv-title'),
        of('.sv-round'),
        document.querySelector('.sv').classList.contains('sv-longtitle'),
      ]);
    });
  const title = greek(50, 2); // shorter beside the clock
  const round = { n: 12, name: greek(40, 4) };
  const views = [
    ['question', { ...question(140, 45), title, round, timer: { total: 60, endsAt: Date.now() + 60000, left: 60000 } }],
    ['board', { show: 'scores', teams: teams(12, 30), title, round }],
    ['another round', { show: 'scores', teams: teams(12, 30), title, round: { n: 13, name: greek(40, 5) } }],
  ];
  const first = {};
  const problems = [];
  for (let pass = 0; pass < 2; pass++)
    for (const [what, doc] of views) {
      await operatorPost(w.server, '/state', { phase: 'live', note: '', ...doc });
      const shown = what === 'question' ? '.sv-view-question' : '.sv-view-scores';
      await until(
        async () =>
          (await page.locator('.sv' + shown).count()) === 1 &&
          (await text(page, '.sv-round')).includes(doc.round.name.slice(0, 20)),
        8000,
        what,
      );
      const got = await bar();
      if (pass === 0) first[what] = got;
      else if (got !== first[what]) problems.push(`${what}: ${got}, first ${first[what]}`);
      for (const f of await faults(page, 15)) problems.push(`${what}, pass ${pass}: ${f}`);
    }
  assert.notEqual(first.question, first.board, 'the clock takes room from the title');
  assert.deepEqual(problems, []);
});
