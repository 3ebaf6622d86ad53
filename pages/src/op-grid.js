// The marking grid: after a paper round the host ticks, sheet by sheet, who
// got each question right, and applies the round to the scores in one step.
// The ticks are this view's own until applied; the rules are scoring.js's.
import { setList, undoPoints } from './model.js';
import {
  GRID_DEFAULT,
  GRID_MAX,
  applyGrid,
  gridColumns,
  gridTicks,
  gridTotals,
  multOf,
  numberedMarks,
  roundScored,
  setJoker,
  setMult,
} from './scoring.js';
import { $, fill, h, isolate, setText } from './dom.js';
import { change, onRedraw, op } from './op-game.js';
import { REFUSED, multChoices } from './op-rules.js';

// What the host ticked, per round, while the page is open: for each column
// the teams ticked (`ticks`) and the game's marks they started from
// (`base`, as JSON). A column whose marks change in the game (an award, an
// apply, an undo) opens again from them; the others keep what was ticked.
let held = new Map();
let counts = new Map(); // columns of a round without prepared questions
let adopted = new Set(); // rounds whose prepared multiplier the grid took in
let gameId = '';
let chosen = 0; // the round shown
let followed = 0; // the game's round when last drawn: the grid follows it
let shape = ''; // what the table was built for
const at = { row: 1, col: 1 }; // the cell with the tab stop

function say(text) {
  setText($('gridMsg'), text);
}

function copy(g) {
  return JSON.parse(JSON.stringify(g));
}

function team(id) {
  return op.game.teams.find((t) => t.id === id);
}

function roundCount() {
  return Math.max(1, op.set.rounds.length, op.game.round.n, chosen);
}

// A round without prepared questions gets as many columns as the host asks,
// and at least as many as it has marks of.
function countOf(r) {
  if (counts.has(r)) return counts.get(r);
  let n = GRID_DEFAULT;
  for (const [k] of numberedMarks(op.game, r)) n = Math.max(n, Math.min(GRID_MAX, k));
  return n;
}

function columns(r) {
  return gridColumns(op.game, op.set, r, countOf(r));
}

function heldOf(r, cols) {
  let s = held.get(r);
  if (!s) held.set(r, (s = { ticks: {}, base: {} }));
  const now = gridTicks(op.game, cols);
  for (const c of cols) {
    const mark = JSON.stringify(now[c.id]);
    if (s.base[c.id] !== mark) {
      s.base[c.id] = mark;
      s.ticks[c.id] = new Set(now[c.id]);
    }
  }
  return s;
}

// The ticks as scoring.js takes them, in the game's team order.
function ticksOf(s, cols) {
  const out = {};
  for (const c of cols) out[c.id] = op.game.teams.filter((t) => s.ticks[c.id].has(t.id)).map((t) => t.id);
  return out;
}

// A paper round's questions are never shown, which is what sets a prepared
// round's multiplier in the game: the grid takes it in instead, once per
// round, while the round has no points and the game counts it once (a
// multiplier the host chose stays), so that the host may change it here
// afterwards.
function adopt(r) {
  const key = op.game.id + ':' + r;
  const pr = op.set.rounds[r - 1];
  if (adopted.has(key) || !pr || !pr.questions.length || op.held || !op.active) return;
  adopted.add(key);
  const m = pr.mult || 1;
  if (m === 1 || multOf(op.game, r) !== 1 || roundScored(op.game, r)) return;
  change((g) => setMult(g, r, m));
  say('Οι πόντοι του γύρου ' + r + ' μετρούν ×' + m + ', όπως στην προετοιμασία.');
}

// --- what the host does ---

function choose(r) {
  chosen = r;
  say('');
  adopt(r);
  render();
}

function toggleCell(s, cid, id) {
  const set = s.ticks[cid];
  if (set.has(id)) set.delete(id);
  else set.add(id);
}

// A whole row or column: ticked all, unless all are ticked already.
function toggleAll(s, pairs) {
  const all = pairs.every(([cid, id]) => s.ticks[cid].has(id));
  for (const [cid, id] of pairs) {
    if (all) s.ticks[cid].delete(id);
    else s.ticks[cid].add(id);
  }
}

function tryJoker(id, on) {
  const r = chosen;
  const t = team(id);
  if (!t) return;
  const why = setJoker(copy(op.game), id, on ? r : 0);
  if (why === 'used')
    say(
      'Η ομάδα ' +
        isolate(t.name || '—') +
        ' έπαιξε ήδη τον μπαλαντέρ της ' +
        (t.joker === r ? 'σε αυτόν τον γύρο' : 'στον γύρο ' + t.joker) +
        ', που έχει πόντους. Αναιρέστε πρώτα τους πόντους του.',
    );
  else if (why === 'scored')
    say(
      'Η ομάδα ' +
        isolate(t.name || '—') +
        ' έχει ήδη πόντους σε αυτόν τον γύρο: ο μπαλαντέρ δηλώνεται πριν. Αναιρέστε πρώτα τους πόντους του.',
    );
  if (why) paint();
  else {
    say('');
    change((g) => setJoker(g, id, on ? r : 0));
  }
}

function tryMult(m) {
  const r = chosen;
  const why = setMult(copy(op.game), r, m);
  if (why) {
    say(REFUSED[why] || '');
    paint();
  } else {
    say('');
    change((g) => setMult(g, r, m));
  }
}

function apply() {
  if (op.held || !op.active) return;
  const r = chosen;
  const cols = columns(r);
  const ticks = ticksOf(heldOf(r, cols), cols);
  let e = null;
  change((g) => (e = applyGrid(g, r, cols, ticks)));
  say(
    e
      ? 'Καταχωρίστηκαν οι πόντοι του γύρου ' + r + '.'
      : 'Καταχωρίστηκαν οι σωστές του γύρου ' + r + '· οι πόντοι δεν άλλαξαν.',
  );
}

// What undo takes back, in the host's words.
function lastText(e) {
  if (!e) return '';
  if (e.why === 'grid') return 'η καταχώριση του γύρου ' + e.ch[0].r;
  if (e.why === 'award') return 'η απονομή της ερώτησης';
  return 'η τελευταία αλλαγή πόντων';
}

function undo() {
  const e = op.game.history[op.game.history.length - 1];
  if (!e || op.held || !op.active) return;
  change((g) => undoPoints(g));
  say('Αναιρέθηκε ' + lastText(e) + '.');
}

// --- the grid's cells and keys ---

// Row 0 holds the column headers, column 0 the team names; then the
// questions, the joker, the round's points and the total.
function lastCol() {
  return columns(chosen).length + 3;
}

function cellAt(row, col) {
  const tr = $('gridTable').rows[row];
  const cell = tr && tr.cells[col];
  if (!cell) return null;
  return cell.querySelector('input') || cell;
}

function place(row, col, focus) {
  const rows = op.game.teams.length;
  at.row = Math.max(0, Math.min(rows, row));
  at.col = Math.max(0, Math.min(lastCol(), col));
  const old = $('gridTable').querySelectorAll('[tabindex="0"]');
  for (const e of old) e.tabIndex = -1;
  const cell = cellAt(at.row, at.col);
  if (!cell) return;
  cell.tabIndex = 0;
  if (focus) cell.focus();
}

// Space or Enter on a cell; Enter then moves on along the sheet.
function activate(enter) {
  const r = chosen;
  const cols = columns(r);
  const s = heldOf(r, cols);
  const teams = op.game.teams;
  const n = cols.length;
  const { row, col } = at;
  const t = teams[row - 1];
  if (row > 0 && col >= 1 && col <= n) {
    toggleCell(s, cols[col - 1].id, t.id);
    if (enter) {
      if (col < n) place(row, col + 1, true);
      else if (row < teams.length) place(row + 1, 1, true);
    }
  } else if (row > 0 && col === 0)
    toggleAll(
      s,
      cols.map((c) => [c.id, t.id]),
    );
  else if (row === 0 && col >= 1 && col <= n)
    toggleAll(
      s,
      teams.map((x) => [cols[col - 1].id, x.id]),
    );
  else if (row > 0 && col === n + 1) {
    tryJoker(t.id, t.joker !== r);
    return;
  } else return;
  paint();
}

function onKey(e) {
  if (e.altKey || e.metaKey || e.isComposing) return;
  const { row, col } = at;
  if (e.ctrlKey) {
    if (e.code === 'KeyZ' && !e.shiftKey) undo();
    else if (e.key === 'Home') place(0, 0, true);
    else if (e.key === 'End') place(op.game.teams.length, lastCol(), true);
    else return;
  } else if (e.key === 'ArrowUp') place(row - 1, col, true);
  else if (e.key === 'ArrowDown') place(row + 1, col, true);
  else if (e.key === 'ArrowLeft') place(row, col - 1, true);
  else if (e.key === 'ArrowRight') place(row, col + 1, true);
  else if (e.key === 'Home') place(row, 0, true);
  else if (e.key === 'End') place(row, lastCol(), true);
  else if (e.key === ' ' || e.key === 'Enter') {
    // A key held down ticks once.
    if (!e.repeat) activate(e.key === 'Enter');
  } else return;
  e.preventDefault();
}

function onClick(e) {
  const cell = e.target.closest && e.target.closest('th, td');
  if (!cell || !cell.parentNode) return;
  const row = cell.parentNode.rowIndex;
  const col = cell.cellIndex;
  place(row, col, true);
  // The joker's box changes by itself (its change event).
  if (!e.target.matches('input')) activate(false);
}

// --- drawing ---

// A new game starts the grid afresh; the grid follows the game to its next
// round.
function sync() {
  const g = op.game;
  if (g.id !== gameId) {
    gameId = g.id;
    held = new Map();
    counts = new Map();
    adopted = new Set();
    shape = '';
    followed = 0;
    say('');
  }
  if (g.round.n !== followed) {
    followed = g.round.n;
    chosen = followed;
  }
}

export function showGrid(on) {
  $('grid').hidden = !on;
  if (!on) return;
  sync();
  adopt(chosen);
  render();
  if (op.game.teams.length) place(at.row, at.col, true);
}

export function buildGrid() {
  const table = h('table', { id: 'gridTable', class: 'gtable', role: 'grid', onkeydown: onKey, onclick: onClick });
  // Space on the joker's box is the grid's: no second toggle when it is let go.
  table.addEventListener('keyup', (e) => e.key === ' ' && e.preventDefault());
  table.addEventListener('change', (e) => {
    const id = e.target.getAttribute('data-id');
    if (id) tryJoker(id, e.target.checked);
  });
  const mults = multChoices();
  fill($('grid'), [
    h(
      'section',
      { class: 'card' },
      h(
        'div',
        { class: 'card-head' },
        h('h2', { id: 'gridTitle' }),
        h(
          'div',
          { class: 'gcontrols' },
          h('label', null, 'Γύρος ', h('select', { id: 'gridRound', onchange: (e) => choose(Number(e.target.value)) })),
          h(
            'label',
            { id: 'gridCountBox' },
            'Ερωτήσεις ',
            h('input', {
              id: 'gridCount',
              type: 'number',
              min: '1',
              max: String(GRID_MAX),
              onchange: (e) => {
                const v = Math.round(Number(e.target.value));
                if (v >= 1 && v <= GRID_MAX) counts.set(chosen, v);
                render();
              },
            }),
          ),
          h(
            'label',
            null,
            'Πόντοι ',
            h(
              'select',
              { id: 'gridMult', onchange: (e) => tryMult(Number(e.target.value)) },
              ...mults.map((m) => h('option', { value: String(m), textContent: '×' + m })),
            ),
          ),
        ),
      ),
      h(
        'p',
        { id: 'gridKept', class: 'hint warn-text', hidden: true },
        'Αυτός ο γύρος διορθώθηκε σε αριθμημένες στήλες πριν προετοιμαστούν οι ερωτήσεις του, και μένει σε αυτές: ' +
          'οι σωστές απαντήσεις του δεν μετρούν δεύτερη φορά.',
      ),
      h(
        'p',
        { class: 'hint' },
        'Βέλη: από κελί σε κελί · Διάστημα: σωστή ή όχι · Enter: σωστή ή όχι και η επόμενη ερώτηση του φύλλου · ' +
          'στο όνομα της ομάδας ή στον αριθμό της ερώτησης: όλη η γραμμή ή όλη η στήλη · Home/End: αρχή και τέλος της γραμμής · ' +
          'Ctrl+Z: αναίρεση.',
      ),
      h('p', { id: 'gridEmpty', class: 'hint warn-text' }, 'Δεν υπάρχουν ομάδες ακόμη: προσθέστε τις στο «Παιχνίδι».'),
      h('div', { class: 'gwrap', id: 'gridWrap' }, table),
      h(
        'div',
        { class: 'actions', id: 'gridActions' },
        h('button', { id: 'gridApply', type: 'button', class: 'primary', onclick: apply }),
        h('span', { id: 'gridPending', class: 'hint' }),
        h('button', { id: 'gridUndo', type: 'button', onclick: undo }, 'Αναίρεση'),
        h('span', { id: 'gridLast', class: 'hint' }),
      ),
      h('p', { id: 'gridMsg', class: 'hint', role: 'status' }),
    ),
  ]);
  onRedraw(render);
}

function render() {
  if ($('grid').hidden) return;
  sync();
  const g = op.game;
  const r = chosen;
  const cols = columns(r);
  const pick = $('gridRound');
  const names = [];
  for (let n = 1; n <= roundCount(); n++) {
    const pr = op.set.rounds[n - 1];
    const name = n === g.round.n ? g.round.name || (pr && pr.name) : pr && pr.name;
    names.push(n + (name ? ' · ' + isolate(name) : '') + (n === g.round.n ? ' (τρέχων)' : ''));
  }
  // Drawn again only when they change, so that an open list stays open.
  if (JSON.stringify(names) !== JSON.stringify(Array.from(pick.options, (o) => o.textContent)))
    fill(
      pick,
      names.map((text, k) => h('option', { value: String(k + 1), textContent: text })),
    );
  pick.value = String(r);
  const prepared = cols.length > 0 && cols[0].prepared;
  $('gridCountBox').hidden = prepared;
  $('gridKept').hidden = prepared || !setList(op.set).some((e) => e.round.n === r);
  if (document.activeElement !== $('gridCount')) $('gridCount').value = String(cols.length);
  setText($('gridTitle'), 'Διόρθωση του γύρου ' + r);
  $('gridTable').setAttribute('aria-label', 'Σωστές απαντήσεις του γύρου ' + r);
  const none = g.teams.length === 0;
  $('gridEmpty').hidden = !none;
  $('gridWrap').hidden = none;
  $('gridActions').hidden = none;
  const key = JSON.stringify([r, cols.map((c) => [c.id, c.points]), g.teams.map((t) => [t.id, t.name])]);
  if (key !== shape) {
    shape = key;
    build(r, cols);
  }
  paint();
}

function build(r, cols) {
  const table = $('gridTable');
  const had = table.contains(document.activeElement);
  const texts = new Map();
  for (const pr of op.set.rounds) for (const q of pr.questions) texts.set(q.id, q.text);
  const head = h(
    'tr',
    null,
    h('th', { role: 'columnheader', class: 'gcorner' }, 'Ομάδα'),
    ...cols.map((c) =>
      h(
        'th',
        { role: 'columnheader', class: 'gq', title: texts.get(c.id) || '' },
        h('span', { class: 'gqn' }, String(c.n)),
        h('span', { class: 'gqp' }, c.points + ' π.'),
      ),
    ),
    h('th', { role: 'columnheader' }, 'Μπαλαντέρ'),
    h('th', { role: 'columnheader', class: 'gnum' }, 'Γύρος ' + r),
    h('th', { role: 'columnheader', class: 'gnum' }, 'Σύνολο'),
  );
  const body = op.game.teams.map((t) =>
    h(
      'tr',
      { 'data-id': t.id },
      h('th', { role: 'rowheader', scope: 'row', class: 'gname iso' }, t.name || '—'),
      ...cols.map(() => h('td', { role: 'gridcell', class: 'gcell' })),
      h(
        'td',
        { role: 'gridcell', class: 'gjoker' },
        h('input', { type: 'checkbox', 'data-id': t.id, 'aria-label': 'Μπαλαντέρ' }),
        h('span', { class: 'gjround' }),
      ),
      h('td', { role: 'gridcell', class: 'gnum gtotal' }),
      h('td', { role: 'gridcell', class: 'gnum gscore' }),
    ),
  );
  fill(table, [h('thead', null, head), h('tbody', null, ...body)]);
  for (const e of table.querySelectorAll('th, td, input')) e.tabIndex = -1;
  // A header cell holding the box is the box: it takes the tab stop.
  for (const td of table.querySelectorAll('.gjoker')) td.removeAttribute('tabindex');
  place(at.row, at.col, had);
}

function paint() {
  const g = op.game;
  const r = chosen;
  const cols = columns(r);
  const s = heldOf(r, cols);
  const ticks = ticksOf(s, cols);
  const totals = gridTotals(g, r, cols, ticks);
  const table = $('gridTable');
  let pending = 0;
  g.teams.forEach((t, i) => {
    const tr = table.rows[i + 1];
    if (!tr) return;
    cols.forEach((c, k) => {
      const on = s.ticks[c.id].has(t.id);
      const was = (g.right[c.id] || []).includes(t.id);
      const td = tr.cells[k + 1];
      td.classList.toggle('on', on);
      td.classList.toggle('changed', on !== was);
      td.setAttribute('aria-selected', String(on));
      setText(td, on ? '✓' : '');
      if (on !== was) pending++;
    });
    const box = tr.cells[cols.length + 1].querySelector('input');
    box.checked = t.joker === r;
    setText(tr.cells[cols.length + 1].querySelector('span'), t.joker && t.joker !== r ? 'γ. ' + t.joker : '');
    const total = totals[t.id];
    const now = t.rounds[r - 1] || 0;
    setText(tr.cells[cols.length + 2], String(total));
    setText(tr.cells[cols.length + 3], String(t.score - now + total));
    tr.classList.toggle('changed', total !== now);
  });
  const m = multOf(g, r);
  $('gridMult').value = String(m);
  const off = op.held || !op.active;
  const b = $('gridApply');
  setText(b, 'Καταχώριση γύρου ' + r);
  b.disabled = off || !g.teams.length || !pending;
  setText(
    $('gridPending'),
    pending
      ? pending === 1
        ? '1 σημάδι δεν έχει καταχωριστεί'
        : pending + ' σημάδια δεν έχουν καταχωριστεί'
      : g.teams.length
        ? 'Όλα καταχωρισμένα'
        : '',
  );
  const last = g.history[g.history.length - 1];
  $('gridUndo').disabled = off || !last;
  setText($('gridLast'), last ? 'Τελευταία αλλαγή: ' + lastText(last) + '.' : '');
}
