// Printing: the teams' answer sheets, the host's sheet and the results, on
// A4, through the browser's own print dialog (which also saves a PDF). The
// view holds the choices; #printOut, shown on paper alone, the sheets that
// print.js makes of them.
import { plural } from './model.js';
import { $, fill, h } from './dom.js';
import { onRedraw, op } from './op-game.js';
import { GRID_DEFAULT, GRID_MAX } from './scoring.js';
import { printRounds, sheets } from './print.js';

const KIND_NAMES = { answers: 'Φύλλα απαντήσεων', host: 'Φύλλο παρουσιαστή', results: 'Αποτελέσματα' };

// The host's choices; a round not unticked is printed, so that rounds added
// later come ticked.
const choice = { kind: 'answers', off: new Set(), perTeam: true, count: GRID_DEFAULT };
let drawnRounds = '';
let stale = true; // #printOut no longer holds what the game and set make

function chosen() {
  const rounds = printRounds(op.game, op.set)
    .map((r) => r.n)
    .filter((n) => !choice.off.has(n));
  return { kind: choice.kind, rounds, perTeam: choice.perTeam, count: choice.count };
}

export function showPrint(on) {
  $('print').hidden = !on;
}

function radio(name, value, label, checked, onchange) {
  return h(
    'label',
    null,
    h('input', { type: 'radio', name, value, checked, onchange }),
    h('span', { textContent: label }),
  );
}

export function buildPrint() {
  const set = (fn) => () => {
    fn();
    draw();
  };
  fill($('print'), [
    h(
      'section',
      { class: 'card' },
      h('h2', { textContent: 'Εκτύπωση' }),
      h(
        'p',
        { class: 'hint' },
        'Φύλλα σε χαρτί A4, με το παράθυρο εκτύπωσης του browser· εκεί ο προορισμός «Αποθήκευση ως PDF» τα σώζει σε αρχείο.',
      ),
      h(
        'div',
        { class: 'print-row' },
        h('span', { class: 'print-label', textContent: 'Τι:' }),
        h(
          'div',
          { class: 'seg', role: 'radiogroup' },
          ...Object.keys(KIND_NAMES).map((k) =>
            radio(
              'printKind',
              k,
              KIND_NAMES[k],
              k === choice.kind,
              set(() => (choice.kind = k)),
            ),
          ),
        ),
      ),
      h(
        'div',
        { class: 'print-row', id: 'printRoundsRow' },
        h('span', { class: 'print-label', textContent: 'Γύροι:' }),
        h('div', { id: 'printRounds', class: 'print-rounds' }),
      ),
      h(
        'div',
        { class: 'print-row', id: 'printCopiesRow' },
        h('span', { class: 'print-label', textContent: 'Αντίτυπα:' }),
        h(
          'div',
          { class: 'seg', role: 'radiogroup' },
          radio(
            'printCopies',
            'team',
            'Ένα φύλλο ανά ομάδα',
            choice.perTeam,
            set(() => (choice.perTeam = true)),
          ),
          radio(
            'printCopies',
            'copy',
            'Ένα φύλλο για φωτοτυπίες',
            !choice.perTeam,
            set(() => (choice.perTeam = false)),
          ),
        ),
      ),
      h(
        'label',
        { class: 'print-row num', id: 'printCountRow' },
        'Κουτιά σε γύρο χωρίς προετοιμασμένες ερωτήσεις ',
        h('input', {
          id: 'printCount',
          type: 'number',
          min: '1',
          max: String(GRID_MAX),
          value: String(choice.count),
          onchange: set(() => {
            const v = Math.round(Number($('printCount').value));
            if (Number.isFinite(v) && v >= 1 && v <= GRID_MAX) choice.count = v;
            $('printCount').value = String(choice.count);
          }),
        }),
      ),
      h(
        'div',
        { class: 'actions' },
        h('button', { id: 'printGo', type: 'button', class: 'primary', textContent: 'Εκτύπωση', onclick: print }),
        h('span', { id: 'printInfo', class: 'hint', role: 'status' }),
      ),
    ),
  ]);
  // Ctrl+P prints the chosen sheets too, as the game stands.
  window.addEventListener('beforeprint', () => stale && build());
  onRedraw(() => {
    stale = true;
    draw();
  });
}

function drawRounds(rounds) {
  const key = JSON.stringify(rounds.map((r) => [r.n, r.name, r.mult]));
  if (key === drawnRounds) return;
  drawnRounds = key;
  fill(
    $('printRounds'),
    rounds.map((r) =>
      h(
        'label',
        { class: 'check' },
        h('input', {
          type: 'checkbox',
          name: 'printRound',
          value: String(r.n),
          checked: !choice.off.has(r.n),
          onchange: (e) => {
            if (e.target.checked) choice.off.delete(r.n);
            else choice.off.add(r.n);
            draw();
          },
        }),
        h('span', { class: 'iso', textContent: roundTitle(r) }),
      ),
    ),
  );
}

function roundTitle(r) {
  return 'Γύρος ' + r.n + (r.name ? ' · ' + r.name : '') + (r.mult > 1 ? ' ×' + r.mult : '');
}

function draw() {
  if ($('print').hidden) return;
  const rounds = printRounds(op.game, op.set);
  drawRounds(rounds);
  const c = chosen();
  $('printRoundsRow').hidden = c.kind === 'results';
  $('printCopiesRow').hidden = c.kind !== 'answers';
  $('printCountRow').hidden = c.kind !== 'answers' || rounds.every((r) => r.questions.length);
  const n = sheets(op.game, op.set, c).length;
  $('printGo').disabled = n === 0;
  $('printInfo').textContent = n
    ? plural(n, 'φύλλο', 'φύλλα') +
      (c.kind === 'answers' && c.perTeam && !op.game.teams.length
        ? ' (καμία ομάδα ακόμη: ένα κενό φύλλο ανά γύρο)'
        : '')
    : !rounds.length
      ? 'Δεν υπάρχουν γύροι ακόμη: γράψτε ερωτήσεις στην Προετοιμασία.'
      : c.kind === 'host' && c.rounds.length
        ? 'Οι γύροι που διαλέξατε δεν έχουν προετοιμασμένες ερωτήσεις.'
        : 'Διαλέξτε τουλάχιστον έναν γύρο.';
}

// Each picture as a blob: URL, made once: a sheet per team repeats every
// picture of its round, and a data: URL would be copied into each <img>.
const blobs = new Map(); // data: URL -> blob: URL
let used = new Set(); // the data: URLs of the sheets last built

function picture(data) {
  used.add(data);
  let url = blobs.get(data);
  if (!url) {
    const bin = atob(data.slice(data.indexOf(',') + 1));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    url = URL.createObjectURL(new Blob([bytes], { type: data.slice(5, data.indexOf(';')) }));
    blobs.set(data, url);
  }
  return url;
}

function build() {
  stale = false;
  used = new Set();
  fill($('printOut'), sheets(op.game, op.set, chosen()).map(sheet));
  for (const [data, url] of blobs)
    if (!used.has(data)) {
      URL.revokeObjectURL(url);
      blobs.delete(data);
    }
}

// The sheets are drawn and their pictures decoded before the dialog opens,
// so that the preview holds them.
async function print() {
  build();
  await Promise.all([...$('printOut').querySelectorAll('img')].map((i) => i.decode().catch(() => {})));
  window.print();
}

// --- the sheets ---

function sheet(s) {
  return s.kind === 'answers' ? answerSheet(s) : s.kind === 'host' ? hostSheet(s) : resultSheet(s);
}

function head(title, heading, mult) {
  return h(
    'header',
    { class: 'ps-head' },
    title ? h('div', { class: 'ps-title iso', textContent: title }) : null,
    h('h1', null, heading, mult > 1 ? h('span', { class: 'ps-mult', textContent: ' ×' + mult }) : null),
  );
}

function roundHead(s) {
  return head(
    s.title,
    h('span', null, 'Γύρος ' + s.round.n, s.round.name ? h('span', { class: 'iso' }, ' · ' + s.round.name) : null),
    s.round.mult,
  );
}

// Boxes in rows that never split between pages.
function rows(items, per) {
  const out = [];
  for (let i = 0; i < items.length; i += per)
    out.push(h('div', { class: 'ps-row ps-cols' + per }, ...items.slice(i, i + per)));
  return out;
}

function answerSheet(s) {
  const box = (b) =>
    h(
      'div',
      { class: 'ps-cell' },
      b.img ? h('img', { class: 'ps-pic', src: picture(b.img), alt: '' }) : null,
      h('div', { class: 'ps-box' }, h('span', { class: 'ps-n', textContent: String(b.n) })),
    );
  // As large as one page holds: up to 16 pictures, up to 24 boxes (more go on).
  const n = s.boxes.length;
  const per = s.picture ? (n <= 4 ? 2 : n <= 9 ? 3 : 4) : n > 10 ? 2 : 1;
  return h(
    'section',
    { class: 'sheet sheet-answers' + (s.picture ? ' sheet-pictures' : '') },
    roundHead(s),
    h('div', { class: 'ps-team' }, 'Ομάδα: ', h('span', { class: 'ps-line iso', textContent: s.team })),
    h('p', { class: 'ps-joker' }, 'Μπαλαντέρ σε αυτόν τον γύρο ' + (s.joker ? '☒' : '☐')),
    h('div', { class: 'ps-boxes' }, ...rows(s.boxes.map(box), per)),
  );
}

function hostSheet(s) {
  return h(
    'section',
    { class: 'sheet sheet-host' },
    roundHead(s),
    h('p', { class: 'ps-what' }, 'Φύλλο παρουσιαστή · ' + plural(s.questions.length, 'ερώτηση', 'ερωτήσεις')),
    h(
      'ol',
      { class: 'ps-questions' },
      ...s.questions.map((q) =>
        h(
          'li',
          { class: 'ps-q' },
          h('div', { class: 'ps-qtext' }, h('span', { class: 'ps-qn', textContent: q.n + '. ' }), q.text),
          q.img ? h('img', { class: 'ps-thumb', src: picture(q.img), alt: '' }) : null,
          h(
            'ul',
            { class: 'ps-answers' },
            ...q.answers.map((a) =>
              h(
                'li',
                { class: a.right ? 'ps-right' : '' },
                a.letter + '. ',
                h('span', { class: 'iso', textContent: a.text }),
                a.right ? ' ✓' : '',
              ),
            ),
          ),
          h('div', { class: 'ps-meta', textContent: q.meta }),
        ),
      ),
    ),
  );
}

function decimal(x) {
  return String(x).replace('.', ',');
}

function resultSheet(s) {
  const table = (part) =>
    h(
      'table',
      { class: 'ps-results' },
      h(
        'thead',
        null,
        h(
          'tr',
          null,
          h('th', { class: 'ps-place', textContent: 'Θέση' }),
          h('th', { class: 'ps-name', textContent: 'Ομάδα' }),
          ...part.map((r) =>
            h(
              'th',
              { class: 'ps-pts' + (r.mult > 1 ? ' ps-doubled' : '') },
              'Γ' + r.n,
              ...(r.mult > 1 ? [h('br'), '×' + r.mult] : []),
            ),
          ),
          h('th', { class: 'ps-total', textContent: 'Σύνολο' }),
        ),
      ),
      h(
        'tbody',
        null,
        ...s.rows.map((row) =>
          h(
            'tr',
            null,
            h('td', { class: 'ps-place', textContent: row.place + (row.byTie ? '*' : '') }),
            h(
              'td',
              { class: 'ps-name' },
              h('span', { class: 'iso', textContent: row.name }),
              row.off !== null ? ' (' + decimal(row.off) + ')' : '',
            ),
            ...part.map((r) =>
              h(
                'td',
                { class: 'ps-pts' + (row.joker === r.n ? ' ps-jokercell' : '') },
                String(row.rounds[r.n - 1]) + (row.joker === r.n ? ' ★' : ''),
              ),
            ),
            h('td', { class: 'ps-total', textContent: String(row.score) }),
          ),
        ),
      ),
    );
  const notes = [];
  if (s.doubled) notes.push(['×2, ×3…: γύρος που μετρά τόσες φορές.']);
  if (s.jokers) notes.push(['★: ο γύρος του μπαλαντέρ της ομάδας (οι πόντοι του μετρούν διπλά).']);
  if (s.tie)
    notes.push([
      '*: τη σειρά των ισόβαθμων ομάδων την έκρινε η ερώτηση ισοβαθμίας ',
      s.tie.text ? h('span', { class: 'iso' }, '«' + s.tie.text + '» ') : '',
      '(σωστή απάντηση ' + decimal(s.tie.answer) + '· σε παρένθεση πόσο απείχε η απάντηση της ομάδας).',
    ]);
  return h(
    'section',
    { class: 'sheet sheet-results' },
    head(s.title, 'Αποτελέσματα', 1),
    ...s.parts.map(table),
    ...notes.map((t) => h('p', { class: 'ps-note' }, ...t)),
  );
}
