// Printing from the operator page: each kind of sheet printed to an A4 PDF
// by Chromium and read back with pdftotext, checked for every question,
// answer and team in order, words never split across lines, nothing outside
// the margins, and each round's sheet on a page of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { opened, solidPng, text, until, world } from './helpers.mjs';

const run = promisify(execFile);
const MARGIN_PT = (15 / 25.4) * 72; // the sheets' @page margin

// --- the night: long Greek texts that wrap, a round of pictures, a round
// the game has points in but no prepared questions, many teams ---

const LONG = [
  'Ποιο από τα νησιά της ανατολικής Μεσογείου, που στην αρχαιότητα το έλεγαν και νησί των ρόδων, είχε στο λιμάνι του τον περίφημο Κολοσσό, ένα από τα επτά θαύματα του αρχαίου κόσμου, πριν τον ρίξει ο σεισμός;',
  'Ποιος ποταμός της Βαλκανικής χερσονήσου, που πηγάζει από τα βουνά της Βουλγαρίας και σχηματίζει για μεγάλο μέρος της διαδρομής του το σύνορο με την Τουρκία, εκβάλλει με ευρύ δέλτα στο βόρειο Αιγαίο;',
  'Σε ποια πόλη της Μακεδονίας, χτισμένη αμφιθεατρικά πάνω από τον Θερμαϊκό κόλπο, βρίσκεται ο Λευκός Πύργος, που σήμερα στεγάζει μουσείο για την ιστορία και την καθημερινή ζωή των κατοίκων της;',
];
const LONG_ANSWERS = [
  [
    'Η Ρόδος, το μεγαλύτερο νησί της Δωδεκανήσου με τη μεσαιωνική πόλη των Ιπποτών',
    'Η Κως, η πατρίδα του Ιπποκράτη με τον πλάτανο στην πλατεία του λιμανιού',
    'Η Κάρπαθος, με τα ορεινά χωριά που κρατούν ακόμη παλιές ενδυμασίες',
    'Η Σύμη, με τα νεοκλασικά σπίτια που κατεβαίνουν ως τη θάλασσα',
  ],
  ['Ο Έβρος', 'Ο Αξιός, που διασχίζει τη Βόρεια Μακεδονία', 'Ο Νέστος', ''],
  ['Η Καβάλα', 'Η Θεσσαλονίκη, η συμπρωτεύουσα της χώρας', '', 'Οι Σέρρες'],
];
const COLOURS = [
  [220, 40, 40],
  [40, 160, 60],
  [40, 80, 220],
  [240, 200, 30],
  [150, 50, 180],
];
const png = (c) => 'data:image/png;base64,' + solidPng(80, 60, c).toString('base64');
const question = (id, words, answers, correct, extra) =>
  Object.assign({ id, text: words, answers, correct, img: null, time: 30, points: 1 }, extra);

const SET = {
  kalvori: 'questions',
  v: 1,
  rounds: [
    {
      name: 'Ιστορία και γεωγραφία της Μεσογείου',
      mult: 1,
      questions: LONG.map((t, i) => question('h' + i, t, LONG_ANSWERS[i], i === 0 ? 0 : 1, { points: 2 })),
    },
    {
      name: 'Εικόνες',
      mult: 1,
      questions: COLOURS.map((c, i) =>
        question('p' + i, 'Ποιο χρώμα έχει η εικόνα ' + (i + 1) + ';', ['Κόκκινο', 'Πράσινο', 'Μπλε', ''], i % 3, {
          img: png(c),
        }),
      ),
    },
    {
      name: 'Ο διπλός γύρος',
      mult: 2,
      questions: [
        question(
          'd0',
          'Πόσα είναι τα νησιά του Ιονίου που λέγονται Επτάνησα;',
          ['Πέντε', 'Επτά', 'Εννιά', 'Δώδεκα'],
          1,
        ),
        question('d1', 'Ποιο βουνό λέγεται θρόνος των θεών;', ['Ο Όλυμπος', 'Ο Παρνασσός', '', ''], 0, { time: 0 }),
      ],
    },
  ],
};

const NAMES = [
  'Οι Σοφοί του Καφενείου της Πλατείας και οι Φίλοι τους',
  'Τα Κουκουνάρια',
  'Η Ομάδα των Γειτόνων από την Άνω Πόλη και τα Κάστρα',
  'Οι Αστέρες',
  'Βιβλιοφάγοι',
  'Οι Περιπλανώμενοι Γεωγράφοι της Βόρειας Ελλάδας',
  'Ωμέγα',
  'Οι Αργοναύτες',
  'Οι Νυχτερινοί Φύλακες της Βιβλιοθήκης του Δήμου',
  'Τα Καλαμαράκια',
  'Οι Φιλόσοφοι',
  'Οι Μαθητές του Ευκλείδη και του Πυθαγόρα μαζί',
  'Οι Καπετάνιοι',
  'Τα Ζουζούνια',
];
// Two more teams for each listed one, their names long enough to take two
// lines of the results: a table longer than a page, whose break would fall
// inside a row if rows could split. Scores all differ but for the first two
// teams, which the tie-break parts.
const FILL = 'από το τραπέζι δίπλα στο μεγάλο παράθυρο της αυλής'.split(' ');
const longer = (n, tag) => FILL.reduce((s, x) => (s.length < 52 ? s + ' ' + x : s), n + ' ' + tag);
const TEAMS = [...NAMES, ...NAMES.map((n) => longer(n, 'Β')), ...NAMES.map((n) => longer(n, 'Γ'))].map((name, i) => {
  const score = i < 2 ? 105 : 100 - 2 * i;
  const rounds = [i % 7, (i * 3) % 5, 2 * (i % 4) + 2];
  rounds.push(score - rounds[0] - rounds[1] - rounds[2]);
  return { id: 't' + i, name, rounds, score, joker: i % 4 === 0 ? 3 : 0 };
});
const GAME = {
  id: 'printnight',
  title: 'Κουίζ της Παρασκευής στο Καφενείο',
  phase: 'live',
  // The screens show a frozen board; the printed results are the true ones.
  freeze: { teams: { t0: { score: 1, rounds: [1] }, t2: { score: 200, rounds: [200] } } },
  show: 'scores',
  round: { n: 4, name: 'Γρήγορες ερωτήσεις' },
  teams: TEAMS,
  mults: [1, 1, 2, 1],
  // The tie-break puts team 1 above team 0: its guess is closer.
  tie: {
    text: 'Πόσα χιλιόμετρα είναι η ακτογραμμή της Κρήτης;',
    answer: 1046,
    guesses: { t0: 900, t1: 1000 },
    revealed: true,
  },
};

// --- reading the PDF ---

// Each page's lines (by pdftotext's layout), each a list of word boxes.
async function readPdf(file) {
  const { stdout } = await run('pdftotext', ['-bbox-layout', file, '-'], { maxBuffer: 64 << 20 });
  const unescape = (s) =>
    s.replace(/&(amp|lt|gt|quot|apos|#(\d+));/g, (_, e, n) =>
      n ? String.fromCodePoint(Number(n)) : { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }[e],
    );
  const num = (tag, k) => Number(new RegExp(k + '="([^"]+)"').exec(tag)[1]);
  const pages = [];
  for (const p of stdout.split('<page ').slice(1)) {
    const page = { width: num(p, 'width'), height: num(p, 'height'), lines: [] };
    for (const l of p.split('<line ').slice(1)) {
      const words = [...l.matchAll(/<word ([^>]*)>([^<]*)<\/word>/g)].map((m) => ({
        text: unescape(m[2]),
        x0: num(m[1], 'xMin'),
        y0: num(m[1], 'yMin'),
        x1: num(m[1], 'xMax'),
        y1: num(m[1], 'yMax'),
      }));
      if (words.length) page.lines.push(words);
    }
    // Top to bottom, then left to right: lines side by side (a team's line
    // and its joker box) read as one.
    page.lines.sort((a, b) => Math.round(a[0].y0 / 3) - Math.round(b[0].y0 / 3) || a[0].x0 - b[0].x0);
    page.words = page.lines.flat();
    pages.push(page);
  }
  return pages;
}

const tokens = (...texts) => texts.join(' ').split(/\s+/).filter(Boolean);

// Where the words of `texts` stand in `words` in order, each whole; the
// index after the last one, or a failed assertion naming the missing word.
function inOrder(words, texts, from = 0, what = '') {
  let i = from;
  for (const t of tokens(...texts)) {
    while (i < words.length && words[i].text !== t) i++;
    assert.ok(i < words.length, what + ': the word «' + t + '» whole, in order');
    i++;
  }
  return i;
}

// What holds for every sheet: no word split with a hyphen, every word
// inside the page's margins.
function checkPages(pages) {
  for (const [k, p] of pages.entries()) {
    for (const w of p.words) {
      assert.ok(!/[-‐]$/.test(w.text), 'page ' + (k + 1) + ': «' + w.text + '» ends with a hyphen');
      const inside =
        w.x0 >= MARGIN_PT - 1 &&
        w.y0 >= MARGIN_PT - 1 &&
        w.x1 <= p.width - MARGIN_PT + 1 &&
        w.y1 <= p.height - MARGIN_PT + 1;
      assert.ok(inside, 'page ' + (k + 1) + ': «' + w.text + '» inside the margins: ' + JSON.stringify(w));
    }
  }
}

// The colours of a page as rendered, in coarse pixels (PPM from pdftoppm).
async function pageColours(file, page, dir) {
  const out = join(dir, 'page');
  await run('pdftoppm', ['-r', '30', '-f', String(page), '-l', String(page), '-singlefile', file, out]);
  const img = await readFile(out + '.ppm');
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(img.toString('latin1', 0, 40));
  const px = img.subarray(m[0].length);
  return (c) => {
    let n = 0;
    for (let i = 0; i + 2 < px.length; i += 3)
      if (Math.abs(px[i] - c[0]) + Math.abs(px[i + 1] - c[1]) + Math.abs(px[i + 2] - c[2]) < 40) n++;
    return n;
  };
}

test('answer sheets, the host sheet and the results print whole on A4', { timeout: 180000 }, async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'kalvori-print-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const w = await world(t);
  // The dialog is Chromium's own: the page's print button stops short of it.
  const op = await w.operator({ width: 1366, height: 900 }, () => {
    window.print = () => (window.printed = (window.printed || 0) + 1);
  });
  // The night comes from a backup that holds the game and its questions.
  const backups = (await until(() => text(op, '#backupDir'), 5000, 'the backup folder')).replace(/^Φάκελος: /, '');
  const name = 'kalvori_2099-01-01_00-00-00_manual.json';
  await mkdir(backups, { recursive: true }); // made by the first backup
  await writeFile(
    join(backups, name),
    JSON.stringify({ kalvori: 1, saved: 1, game: GAME, media: null, questions: SET }),
  );
  await op.reload();
  await opened(op);
  await op.locator('#backups li.backup[title="' + name + '"] button').click();
  await until(async () => /Έγινε επαναφορά/.test(await text(op, '#backupMsg')), 5000, 'the restore done');
  await op.click('#tabPrint');

  const printed = async (kind, rounds, copies) => {
    await op.locator(`label:has(> input[name=printKind][value=${kind}])`).click();
    if (rounds)
      for (const n of [1, 2, 3, 4])
        await op.locator(`input[name=printRound][value="${n}"]`).setChecked(rounds.includes(n));
    if (copies) await op.locator(`label:has(> input[name=printCopies][value=${copies}])`).click();
    const before = await op.evaluate(() => window.printed || 0);
    await op.click('#printGo');
    await until(() => op.evaluate((n) => window.printed > n, before), 5000, 'the print dialog asked for');
    await op.emulateMedia({ media: 'print' });
    const file = join(dir, kind + '-' + (copies || '') + '.pdf');
    await writeFile(file, await op.pdf({ format: 'A4', printBackground: true }));
    await op.emulateMedia({ media: 'screen' });
    const pages = await readPdf(file);
    checkPages(pages);
    return { file, pages };
  };
  const titleLen = tokens(GAME.title).length;
  // The round a page begins a sheet of: the quiz's title, then «Γύρος n».
  const startOf = (p) =>
    p.words.slice(0, titleLen).every((x, k) => x.text === tokens(GAME.title)[k]) && p.words[titleLen].text === 'Γύρος'
      ? Number(p.words[titleLen + 1].text)
      : null;
  const roundHead = (n) => ['Γύρος ' + n + (SET.rounds[n - 1] ? ' · ' + SET.rounds[n - 1].name : '')];

  await t.test('a sheet per team: each round and team on a page of its own, pictures numbered', async () => {
    const { file, pages } = await printed('answers', [2, 4], 'team');
    assert.match(await text(op, '#printInfo'), new RegExp('^' + 2 * TEAMS.length + ' φύλλα'));
    assert.equal(pages.length, 2 * TEAMS.length, 'one page per team and round');
    for (const [k, p] of pages.entries()) {
      const r = k < TEAMS.length ? 2 : 4;
      const team = TEAMS[k % TEAMS.length];
      const what = 'page ' + (k + 1);
      assert.equal(startOf(p), r, what + ': its round heads it');
      const box = team.joker === r ? '☒' : '☐';
      const i = inOrder(p.words, [...roundHead(r), 'Ομάδα:', team.name, 'Μπαλαντέρ σε αυτόν τον γύρο', box], 0, what);
      // Numbered boxes: the five pictures, the ten of a round without questions.
      const count = r === 2 ? COLOURS.length : 10;
      const numbers = p.words.slice(i).map((x) => x.text);
      assert.deepEqual(
        numbers,
        Array.from({ length: count }, (_, n) => String(n + 1)),
        what + ': the boxes',
      );
    }
    const has = await pageColours(file, 1, dir);
    for (const c of COLOURS) assert.ok(has(c) > 20, 'picture ' + c + ' on the sheet');
  });

  await t.test('one sheet to copy: the team line blank, the doubled round marked, the boxes chosen', async () => {
    await op.fill('#printCount', '13');
    await op.press('#printCount', 'Enter');
    const { pages } = await printed('answers', [1, 3, 4], 'copy');
    assert.deepEqual(pages.map(startOf), [1, 3, 4]);
    inOrder(pages[1].words, [...roundHead(3), '×2'], 0, 'round 3');
    for (const [k, p] of pages.entries()) {
      const lines = p.lines.map((l) => l.map((x) => x.text).join(' '));
      const at = lines.indexOf('Ομάδα:');
      assert.ok(at > 0, 'a blank team line');
      assert.equal(lines[at + 1], 'Μπαλαντέρ σε αυτόν τον γύρο ☐');
      const count = k < 2 ? SET.rounds[k * 2].questions.length : 13;
      assert.equal(lines.slice(at + 2).join(' '), Array.from({ length: count }, (_, n) => n + 1).join(' '));
    }
  });

  await t.test('the host sheet: every question and answer in order, the right one marked', async () => {
    const { pages } = await printed('host', [1, 2, 3, 4]);
    assert.deepEqual(
      pages.map(startOf).filter((n) => n !== null),
      [1, 2, 3],
      'each round with questions from a page of its own',
    );
    const words = pages.flatMap((p) => p.words);
    let i = 0;
    for (const [r, round] of SET.rounds.entries()) {
      i = inOrder(words, roundHead(r + 1), i, 'round ' + (r + 1));
      for (const [k, q] of round.questions.entries()) {
        const what = 'round ' + (r + 1) + ' question ' + (k + 1);
        i = inOrder(words, [k + 1 + '.', q.text], i, what);
        for (const [a, answer] of q.answers.entries())
          if (answer) {
            i = inOrder(words, ['ΑΒΓΔ'[a] + '.', answer], i, what);
            assert.equal(words[i].text === '✓', a === q.correct, what + ': ✓ by the right answer alone');
            if (a === q.correct) i++;
          }
        const meta = (q.points === 1 ? '1 πόντος' : q.points + ' πόντοι') + (q.time ? ' · ' + q.time + ' δευτ.' : '');
        assert.deepEqual(
          words.slice(i, i + tokens(meta).length).map((x) => x.text),
          tokens(meta),
          what + ': points and time',
        );
      }
    }
  });

  await t.test('the results: the ranking with the tie-break, rows whole across pages', async () => {
    const { pages } = await printed('results');
    assert.ok(pages.length >= 2, 'a table longer than a page');
    for (const p of pages) inOrder(p.words.slice(0, 40), ['Θέση Ομάδα Γ1 Γ2 Γ3 Γ4 Σύνολο ×2'], 0, 'the header');
    const words = pages.flatMap((p, k) => p.words.map((x) => Object.assign({ page: k }, x)));
    const order = [TEAMS[1], TEAMS[0], ...TEAMS.slice(2)];
    let i = 0;
    for (const [k, team] of order.entries()) {
      const start = inOrder(words, [team.name], i, team.name) - tokens(team.name).length;
      i = start + tokens(team.name).length;
      const first = words[start];
      assert.equal(words[i - 1].page, first.page, team.name + ': the row on one page');
      // The row's first line: place, name, each round's points (★ on the
      // joker's), total.
      const line = words.filter((x) => x.page === first.page && Math.abs(x.y0 - first.y0) < 2).map((x) => x.text);
      const place = k < 2 ? k + 1 + '*' : String(k + 1);
      const points = team.rounds.flatMap((p, r) => (team.joker === r + 1 ? [String(p), '★'] : [String(p)]));
      assert.equal(line[0], place, team.name + ': place');
      assert.deepEqual(line.slice(-points.length - 1), [...points, String(team.score)], team.name + ': points');
    }
    inOrder(words, ['*: τη σειρά', '«' + GAME.tie.text + '»', '(σωστή απάντηση 1046·'], i, 'the tie-break note');
  });
});
