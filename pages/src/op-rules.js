// The live view's rules of the night: the current round's multiplier, the
// teams' jokers on it, the frozen scoreboard, and the tie-break with its
// guesses. The rules themselves are scoring.js's.
import { MAX_MULT, MAX_TEXT } from './model.js';
import { $, fill, h, setText, show } from './dom.js';
import { change, onRedraw, op } from './op-game.js';
import {
  canRevealTie,
  dropTie,
  freezeScores,
  leaveTie,
  multOf,
  readNumber,
  reopenTie,
  revealTie,
  setGuess,
  setJoker,
  setMult,
  setTieAnswer,
  startTie,
  thawScores,
  tiedTeams,
} from './scoring.js';
import { setView } from './flow.js';

export function multChoices() {
  return Array.from({ length: MAX_MULT }, (_, k) => k + 1);
}

// Why a rule was refused, in the host's words.
export const REFUSED = {
  scored:
    'Ο γύρος έχει ήδη πόντους: ο πολλαπλασιαστής και οι μπαλαντέρ του ορίζονται πριν. Αναιρέστε πρώτα τις απονομές του.',
  used: 'Η ομάδα έχει ήδη παίξει τον μπαλαντέρ της σε γύρο με πόντους.',
  range: 'Ο πολλαπλασιαστής είναι ακέραιος από 1 έως ' + MAX_MULT + '.',
};

function say(why) {
  $('rulesMsg').textContent = why ? REFUSED[why] || '' : '';
}

export function multName(m) {
  return m === 1 ? 'απλοί πόντοι' : m === 2 ? '×2 διπλοί πόντοι' : m === 3 ? '×3 τριπλοί πόντοι' : '×' + m + ' πόντοι';
}

function setValue(input, v) {
  if (document.activeElement !== input && input.value !== String(v)) input.value = v;
}

function buildRules() {
  fill($('rulesCard'), [
    h(
      'div',
      { class: 'card-head' },
      h('h2', { id: 'rulesTitle' }),
      h(
        'select',
        {
          id: 'mult',
          'aria-label': 'Πόντοι του γύρου',
          onchange: (e) => {
            let why = '';
            change((g) => (why = setMult(g, g.round.n, Number(e.target.value))));
            say(why);
            drawRules();
          },
        },
        ...multChoices().map((m) => h('option', { value: String(m), textContent: multName(m) })),
      ),
    ),
    h(
      'p',
      { class: 'hint' },
      'Μπαλαντέρ: μία φορά τη βραδιά, πριν ξεκινήσει ο γύρος· διπλασιάζει τους πόντους της ομάδας σε αυτόν.',
    ),
    h('div', { class: 'jokers', id: 'jokers' }),
    h(
      'div',
      { class: 'actions' },
      h('button', { id: 'freeze', type: 'button', onclick: toggleFreeze }),
      h('span', { id: 'freezeState', class: 'hint' }),
    ),
    h('p', { id: 'rulesMsg', class: 'hint warn-text', role: 'status' }),
  ]);
}

function toggleFreeze() {
  change((g) => (g.freeze ? thawScores(g) : freezeScores(g)));
}

function drawRules() {
  const g = op.game;
  const r = g.round.n;
  const m = multOf(g, r);
  setText($('rulesTitle'), 'Κανόνες του γύρου ' + r);
  $('mult').value = String(m);
  const box = $('jokers');
  const rows = new Map(Array.from(box.children).map((e) => [e.getAttribute('data-id'), e]));
  g.teams.forEach((t, i) => {
    let row = rows.get(t.id);
    if (row) rows.delete(t.id);
    else {
      row = h(
        'label',
        { class: 'check joker', 'data-id': t.id },
        h('input', {
          type: 'checkbox',
          onchange: (e) => {
            let why = '';
            change((x) => (why = setJoker(x, t.id, e.target.checked ? x.round.n : 0)));
            say(why);
            drawRules();
          },
        }),
        h('span', { class: 'iso' }),
      );
    }
    if (box.children[i] !== row) box.insertBefore(row, box.children[i] || null);
    row.querySelector('input').checked = t.joker === r;
    setText(row.querySelector('span'), t.name + (t.joker && t.joker !== r ? ' (γύρος ' + t.joker + ')' : ''));
    row.classList.toggle('used', !!t.joker && t.joker !== r);
  });
  rows.forEach((e) => e.remove());
  const b = $('freeze');
  setText(b, g.freeze ? 'Ξεπάγωμα της βαθμολογίας' : 'Πάγωμα της βαθμολογίας');
  b.classList.toggle('on', !!g.freeze);
  setText(
    $('freezeState'),
    g.freeze
      ? g.phase === 'ended'
        ? 'Ο τελικός δείχνει τα πραγματικά αποτελέσματα.'
        : 'Οι οθόνες δείχνουν τη βαθμολογία τη στιγμή του παγώματος· εδώ μετράει κανονικά. Ο τελικός φανερώνει την πραγματική κατάταξη.'
      : 'Πριν από τον τελευταίο γύρο: οι οθόνες κρατούν την κατάταξη ως έχει μέχρι τον τελικό.',
  );
}

// --- the tie-break ---

function buildTie() {
  fill($('tieCard'), [
    h('div', { class: 'card-head' }, h('h2', null, 'Ερώτηση ισοβαθμίας'), h('span', { id: 'tieState', class: 'hint' })),
    h(
      'p',
      { class: 'hint' },
      'Μια ερώτηση με αριθμό για απάντηση: κερδίζει η πιο κοντινή εκτίμηση. Ο αριθμός και οι εκτιμήσεις φαίνονται στις οθόνες μόνο με την αποκάλυψη.',
    ),
    h('button', { id: 'tieNew', type: 'button', onclick: newTie }, 'Νέα ερώτηση ισοβαθμίας'),
    h(
      'div',
      { id: 'tieBody', class: 'tie-body' },
      h('textarea', {
        id: 'tieText',
        rows: 2,
        maxLength: MAX_TEXT,
        placeholder: 'Η ερώτηση (π.χ. «Πόσα μέτρα είναι το ύψος του Ολύμπου;»)',
        oninput: (e) => change((g) => g.tie && (g.tie.text = e.target.value)),
      }),
      h(
        'label',
        { class: 'tie-answer' },
        'Σωστή απάντηση ',
        h('input', {
          id: 'tieAnswer',
          inputMode: 'decimal',
          autocomplete: 'off',
          oninput: (e) => change((g) => setTieAnswer(g, readNumber(e.target.value))),
        }),
      ),
      h('ul', { id: 'tieGuesses', class: 'tie-guesses' }),
      h(
        'div',
        { class: 'row-form', id: 'tieAddRow' },
        h('select', { id: 'tieAdd', 'aria-label': 'Προσθήκη ομάδας στην ισοβαθμία' }),
        h('button', { id: 'tieAddBtn', type: 'button', class: 'small', onclick: addToTie }, 'Προσθήκη ομάδας'),
      ),
      h(
        'div',
        { class: 'actions' },
        h('button', { id: 'tieShow', type: 'button', onclick: () => change((g) => setView(g, 'tie')) }, 'Στις οθόνες'),
        h(
          'button',
          { id: 'tieReveal', type: 'button', class: 'primary', onclick: () => change(revealTie) },
          'Αποκάλυψη',
        ),
        h(
          'button',
          { id: 'tieAgain', type: 'button', class: 'small', onclick: () => change(reopenTie) },
          'Ξανά, με νέες εκτιμήσεις',
        ),
        h(
          'button',
          { id: 'tieDrop', type: 'button', class: 'small', onclick: () => change(dropTie) },
          'Τέλος ισοβαθμίας',
        ),
      ),
      h('p', { id: 'tieMsg', class: 'hint', role: 'status' }),
    ),
  ]);
}

function newTie() {
  if (op.game.tie && !confirm('Να αντικατασταθεί η ερώτηση ισοβαθμίας που υπάρχει;')) return;
  change((g) => startTie(g, '', tiedTeams(g)));
  $('tieText').focus();
}

function addToTie() {
  const id = $('tieAdd').value;
  if (id) change((g) => setGuess(g, id, null));
}

function drawTie() {
  const g = op.game;
  const tie = g.tie;
  show($('tieBody'), !!tie);
  show($('tieNew'), !tie || tie.revealed);
  setText(
    $('tieState'),
    !tie
      ? ''
      : tie.revealed
        ? 'αποκαλύφθηκε'
        : g.show === 'tie'
          ? 'στις οθόνες, χωρίς την απάντηση'
          : 'γράφεται χωρίς να φαίνεται',
  );
  if (!tie) return;
  setValue($('tieText'), tie.text);
  const answer = $('tieAnswer');
  if (document.activeElement !== answer) answer.value = tie.answer === null ? '' : String(tie.answer).replace('.', ',');
  for (const e of [$('tieText'), answer]) e.disabled = tie.revealed;
  const list = $('tieGuesses');
  const rows = new Map(Array.from(list.children).map((e) => [e.getAttribute('data-id'), e]));
  const ids = Object.keys(tie.guesses).filter((id) => g.teams.some((t) => t.id === id));
  ids.forEach((id, i) => {
    const t = g.teams.find((x) => x.id === id);
    let li = rows.get(id);
    if (li) rows.delete(id);
    else
      li = h(
        'li',
        { 'data-id': id },
        h('span', { class: 'tname iso' }),
        h('span', { class: 'tscore' }),
        h('input', {
          class: 'guess',
          inputMode: 'decimal',
          autocomplete: 'off',
          'aria-label': 'Εκτίμηση',
          placeholder: 'Εκτίμηση',
          oninput: (e) => change((x) => setGuess(x, id, readNumber(e.target.value))),
        }),
        h(
          'button',
          {
            type: 'button',
            class: 'icon',
            'aria-label': 'Αφαίρεση από την ισοβαθμία',
            onclick: () => change((x) => leaveTie(x, id)),
          },
          '×',
        ),
      );
    if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null);
    setText(li.querySelector('.tname'), t.name);
    setText(li.querySelector('.tscore'), String(t.score));
    const input = li.querySelector('.guess');
    const v = tie.guesses[id];
    if (document.activeElement !== input && readNumber(input.value) !== v)
      input.value = v === null ? '' : String(v).replace('.', ',');
    input.disabled = tie.revealed;
    li.querySelector('button').disabled = tie.revealed;
  });
  rows.forEach((e) => e.remove());
  const others = g.teams.filter((t) => !(t.id in tie.guesses));
  // Built again only when its teams changed: a redraw leaves a choice as it is.
  const add = $('tieAdd');
  const offer = JSON.stringify(others.map((t) => [t.id, t.name]));
  if (add.dataset.offer !== offer) {
    add.dataset.offer = offer;
    fill(
      add,
      others.map((t) => h('option', { value: t.id, textContent: t.name })),
    );
  }
  $('tieAddRow').hidden = tie.revealed || !others.length;
  $('tieReveal').disabled = !canRevealTie(g);
  $('tieAgain').hidden = !tie.revealed;
  $('tieShow').disabled = g.show === 'tie';
  const missing = ids.filter((id) => tie.guesses[id] === null).length;
  setText(
    $('tieMsg'),
    tie.revealed
      ? ''
      : tie.answer === null
        ? 'Γράψτε τη σωστή απάντηση (αριθμό).'
        : missing
          ? 'Λείπουν ' + missing + ' εκτιμήσεις· όσες ομάδες δεν έχουν εκτίμηση μπαίνουν κάτω από όσες έχουν.'
          : 'Έτοιμο για αποκάλυψη.',
  );
}

export function buildRulesCards() {
  buildRules();
  buildTie();
  // Drawn again only when what the two cards show changed: a key in the
  // question leaves their rows of every team alone.
  let drawn = '';
  onRedraw(() => {
    const g = op.game;
    const key = JSON.stringify([g.round.n, g.mults, g.teams, !!g.freeze, g.phase, g.tie, g.show]);
    if (key === drawn) return;
    drawn = key;
    drawRules();
    drawTie();
  });
}
