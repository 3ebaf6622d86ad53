// The spreadsheet import: a CSV file or pasted cells are read, every bad
// row is listed with its line, and the good rows join the prepared
// questions only when the host confirms.
import sample from './sample-questions.csv';
import { readQuestions, roundsOf } from './csv.js';
import { MAX_QUESTIONS, newId, setList } from './model.js';
import { $, fill, h } from './dom.js';

let pending = null; // rounds read, waiting for the host's yes
let added = () => {};

export function readCsv(text, from) {
  const r = readQuestions(text);
  pending = r.questions.length ? roundsOf(r.questions) : null;
  $('importReport').hidden = false;
  $('importSummary').textContent =
    (from ? '«' + from + '»: ' : '') +
    (r.questions.length === 1 ? 'μία ερώτηση έτοιμη' : r.questions.length + ' ερωτήσεις έτοιμες') +
    ' για εισαγωγή' +
    (r.errors.length
      ? ', ' +
        r.errors.length +
        (r.errors.length === 1 ? ' γραμμή με λάθος' : ' γραμμές με λάθη') +
        ' (δεν εισάγονται):'
      : '.');
  fill(
    $('importErrors'),
    r.errors.map((e) => h('li', null, h('strong', { textContent: 'Γραμμή ' + e.line + ': ' }), e.msg)),
  );
  const ok = $('importOk');
  ok.hidden = !pending;
  ok.textContent = 'Προσθήκη ' + r.questions.length + (r.questions.length === 1 ? ' ερώτησης' : ' ερωτήσεων');
  $('importCard').scrollIntoView({ block: 'nearest' });
}

// Adds the rounds read to the set, as far as there is room; returns how
// many questions joined it.
function addRounds(set, rounds) {
  const room = MAX_QUESTIONS - setList(set).length;
  let left = room;
  for (const r of rounds) {
    const qs = r.questions.slice(0, Math.max(0, left)).map((q) => Object.assign({ id: newId(), clip: null }, q));
    left -= qs.length;
    if (qs.length) set.rounds.push({ name: r.name, mult: 1, questions: qs });
  }
  return room - Math.max(0, left);
}

function importPending() {
  if (!pending) return;
  const rounds = pending;
  pending = null;
  $('importReport').hidden = true;
  $('paste').value = '';
  added((set) => addRounds(set, rounds));
}

// The host's yes hands onAdded(add) the change to make: add(set) adds the
// questions to the set and returns how many joined it.
export function buildImport(onAdded) {
  added = onAdded;
  $('pasteRead').addEventListener('click', () => readCsv($('paste').value, ''));
  $('importOk').addEventListener('click', importPending);
  $('importCancel').addEventListener('click', () => {
    pending = null;
    $('importReport').hidden = true;
  });
  const text = sample.charCodeAt(0) === 0xfeff ? sample : '\ufeff' + sample;
  $('sample').href = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
}
