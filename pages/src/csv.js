// Reads questions from a spreadsheet's CSV (or cells pasted from one): text
// in, questions and errors out, nothing else. One row per question under a
// header row naming the columns in Greek or English.
import {
  LETTERS,
  MAX_ANSWER,
  MAX_NAME,
  MAX_POINTS,
  MAX_QUESTIONS,
  MAX_TEXT,
  MAX_TIMER_S,
  wellFormed,
} from './model.js';

// The bytes of a file as text: UTF-8 with or without a byte-order mark,
// UTF-16 with one (Excel's "Unicode text"), and otherwise Windows-1253, what
// Excel on Greek Windows writes as plain CSV. The text is well-formed (a
// lone surrogate of UTF-16 is U+FFFD), whatever a browser's decoder does.
export function decodeBytes(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return wellFormed(decode(b));
}

function decode(b) {
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return new TextDecoder('utf-8').decode(b.subarray(3));
  if (b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
  if (b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(b);
  } catch (e) {
    return new TextDecoder('windows-1253').decode(b);
  }
}

// Splits text into records of fields. Quoted fields may hold the separator,
// line breaks and doubled quotes. Each record keeps the line it starts on.
export function splitRecords(text, sep) {
  const out = [];
  let line = 1;
  let i = 0;
  const n = text.length;
  while (i < n) {
    const rec = { line, fields: [], open: false };
    let field = '';
    let quoted = false;
    let atStart = true;
    for (;;) {
      if (i >= n) {
        rec.fields.push(field);
        rec.open = quoted;
        break;
      }
      const c = text[i];
      if (quoted) {
        if (c === '"') {
          if (text[i + 1] === '"') {
            field += '"';
            i += 2;
          } else {
            quoted = false;
            i++;
          }
          continue;
        }
        if (c === '\n' || (c === '\r' && text[i + 1] !== '\n')) line++;
        field += c;
        i++;
        continue;
      }
      if (c === '"' && atStart) {
        quoted = true;
        atStart = false;
        i++;
        continue;
      }
      if (c === sep) {
        rec.fields.push(field);
        field = '';
        atStart = true;
        i++;
        continue;
      }
      if (c === '\r' || c === '\n') {
        rec.fields.push(field);
        i += c === '\r' && text[i + 1] === '\n' ? 2 : 1;
        line++;
        break;
      }
      // Spaces before an opening quote are allowed.
      if (!(c === ' ' && atStart && field.trim() === '')) atStart = false;
      field += c;
      i++;
    }
    out.push(rec);
  }
  return out;
}

// The separator is the one the header row uses most: comma, semicolon or tab.
export function guessSeparator(text) {
  const first = splitRecords(text.slice(0, 4000), '\u0000').find((r) => r.fields[0].trim() !== '');
  const head = first ? first.fields[0] : '';
  let best = ',';
  let most = 0;
  for (const sep of ['\t', ';', ',']) {
    const k = head.split(sep).length - 1;
    if (k > most) {
      most = k;
      best = sep;
    }
  }
  return best;
}

function plain(s) {
  return s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .trim()
    .toLowerCase();
}

const COLUMNS = {
  round: ['γυρος', 'round'],
  text: ['ερωτηση', 'question'],
  a0: ['α', 'a'],
  a1: ['β', 'b'],
  a2: ['γ', 'c'],
  a3: ['δ', 'd'],
  correct: ['σωστη', 'correct', 'answer'],
  time: ['χρονος', 'time', 'seconds'],
  points: ['ποντοι', 'points'],
};
const REQUIRED = ['text', 'a0', 'a1', 'correct'];
export const HEADER = ['γύρος', 'ερώτηση', 'Α', 'Β', 'Γ', 'Δ', 'σωστή', 'χρόνος', 'πόντοι'];

// The right answer as an index: Α to Δ, also written with the Latin letters
// that look the same, in either case.
function correctOf(s) {
  const v = plain(s);
  const i = ['α', 'β', 'γ', 'δ'].indexOf(v);
  if (i >= 0) return i;
  return ['a', 'b', 'c', 'd'].indexOf(v);
}

function count(s, max) {
  const v = s.trim();
  if (v === '') return { ok: true, v: null };
  if (!/^\d+$/.test(v)) return { ok: false };
  const n = Number(v);
  return n <= max ? { ok: true, v: n } : { ok: false };
}

function cut(s, max) {
  const v = s.replace(/\r\n?/g, '\n').trim();
  return Array.from(v).length > max ? null : v;
}

// Text of a CSV file or of pasted cells in; questions (each with its line and
// round) and errors (line and what is wrong) out. A row with more fields
// than the header is an error, never read as shifted columns: in Greek the
// question mark is the semicolon, Excel's separator.
export function readQuestions(text) {
  const src = wellFormed(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
  const sep = guessSeparator(src);
  const records = splitRecords(src, sep).filter((r) => r.fields.some((f) => f.trim() !== ''));
  const errors = [];
  const questions = [];
  if (!records.length) return { questions, errors: [{ line: 1, msg: 'Το κείμενο είναι κενό.' }], sep };
  const head = records[0];
  const where = {};
  head.fields.forEach((f, i) => {
    const name = plain(f);
    for (const k in COLUMNS) if (COLUMNS[k].includes(name) && !(k in where)) where[k] = i;
  });
  const missing = REQUIRED.filter((k) => !(k in where));
  if (missing.length) {
    const names = missing.map((k) => HEADER[Object.keys(COLUMNS).indexOf(k)]);
    errors.push({
      line: head.line,
      msg:
        'Η πρώτη γραμμή πρέπει να έχει τις επικεφαλίδες (' +
        HEADER.join(', ') +
        '). Λείπουν: ' +
        names.join(', ') +
        '.',
    });
    return { questions, errors, sep };
  }
  let round = '';
  for (const rec of records.slice(1)) {
    const bad = (msg) => errors.push({ line: rec.line, msg });
    if (rec.open) {
      bad('Τα εισαγωγικά που ανοίγουν εδώ δεν κλείνουν ποτέ.');
      continue;
    }
    if (rec.fields.length > head.fields.length) {
      bad(
        'Έχει ' +
          rec.fields.length +
          ' πεδία, ενώ οι επικεφαλίδες είναι ' +
          head.fields.length +
          '. Ένα κείμενο με «' +
          (sep === ';' ? ';' : sep === '\t' ? 'tab' : ',') +
          '» (π.χ. ερωτηματικό) θέλει εισαγωγικά γύρω του.',
      );
      continue;
    }
    const get = (k) => (k in where && where[k] < rec.fields.length ? unguard(rec.fields[where[k]]) : '');
    const problems = [];
    const question = cut(get('text'), MAX_TEXT);
    if (question === null) problems.push('η ερώτηση ξεπερνά τους ' + MAX_TEXT + ' χαρακτήρες');
    else if (!question) problems.push('λείπει η ερώτηση');
    const answers = [0, 1, 2, 3].map((i) => cut(get('a' + i), MAX_ANSWER));
    answers.forEach(
      (a, i) => a === null && problems.push('η απάντηση ' + LETTERS[i] + ' ξεπερνά τους ' + MAX_ANSWER + ' χαρακτήρες'),
    );
    if (answers.filter((a) => a).length < 2) problems.push('χρειάζονται τουλάχιστον δύο απαντήσεις');
    const c = get('correct').trim();
    const correct = correctOf(c);
    if (!c) problems.push('λείπει η σωστή απάντηση (Α, Β, Γ ή Δ)');
    else if (correct < 0) problems.push('η σωστή απάντηση «' + c.slice(0, 20) + '» δεν είναι Α, Β, Γ ή Δ');
    else if (answers[correct] === '') problems.push('η σωστή απάντηση ' + LETTERS[correct] + ' είναι κενή');
    const time = count(get('time'), MAX_TIMER_S);
    if (!time.ok)
      problems.push(
        'ο χρόνος «' +
          get('time').trim().slice(0, 20) +
          '» δεν είναι ακέραιος αριθμός δευτερολέπτων (0 έως ' +
          MAX_TIMER_S +
          ')',
      );
    const points = count(get('points'), MAX_POINTS);
    if (!points.ok)
      problems.push(
        'οι πόντοι «' + get('points').trim().slice(0, 20) + '» δεν είναι ακέραιος αριθμός (0 έως ' + MAX_POINTS + ')',
      );
    const r = get('round').trim();
    if (r) round = Array.from(r).slice(0, MAX_NAME).join('');
    if (problems.length) {
      bad(problems[0].charAt(0).toUpperCase() + problems.join('· ').slice(1) + '.');
      continue;
    }
    if (questions.length >= MAX_QUESTIONS) {
      bad('Ως ' + MAX_QUESTIONS + ' ερωτήσεις μπορούν να εισαχθούν.');
      continue;
    }
    questions.push({
      line: rec.line,
      round,
      q: {
        text: question,
        answers: answers.map((a) => a || ''),
        correct,
        img: null,
        time: time.v || 0,
        points: points.v == null ? 1 : points.v,
      },
    });
  }
  return { questions, errors, sep };
}

// The rounds of imported questions, in the order they first appear. A round
// named by a number alone has no theme.
export function roundsOf(questions) {
  const rounds = [];
  const byName = new Map();
  for (const x of questions) {
    let r = byName.get(x.round);
    if (!r) {
      r = { name: /^\d+$/.test(x.round) ? '' : x.round, questions: [] };
      byName.set(x.round, r);
      rounds.push(r);
    }
    r.questions.push(x.q);
  }
  return rounds;
}

// A spreadsheet takes a cell that begins with one of these as a formula (a
// tab or a carriage return may hide one after it); written after an
// apostrophe, it is text. The apostrophes a text begins with are counted in,
// so that reading takes off exactly the one that was put on, and a cell that
// begins with an apostrophe and no formula sign is the host's own text.
const FORMULA = /^'*[=+\-@\t\r]/;
const GUARDED = /^'+[=+\-@\t\r]/;

function unguard(s) {
  return GUARDED.test(s) ? s.slice(1) : s;
}

// A set of prepared questions as CSV that Excel in Greek settings opens as it
// is: a byte-order mark, semicolons, and quotes wherever a field needs them.
// Pictures stay out; a round without a name is written as its number.
export function writeQuestions(set) {
  const field = (v) => {
    const s = FORMULA.test(String(v)) ? "'" + v : String(v);
    return /[;"\r\n]|^\s|\s$/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  };
  const lines = [HEADER.join(';')];
  set.rounds.forEach((r, i) => {
    for (const q of r.questions) {
      const row = [
        r.name || String(i + 1),
        q.text,
        ...q.answers,
        q.correct >= 0 ? LETTERS[q.correct] : '',
        q.time,
        q.points,
      ];
      lines.push(row.map(field).join(';'));
    }
  });
  return '\ufeff' + lines.join('\r\n') + '\r\n';
}
