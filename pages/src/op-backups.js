// The backups view: saves the game (with its picture and the prepared
// questions) on the laptop, lists the copies and restores one. Restore and
// "new game" first save what they replace; when that save fails they stop,
// say why, and go on only when the host confirms again.
import { MAX_BACKUPS, backupDoc, backupReason, formatSize, isBlank, newGame, readBackup } from './model.js';
import { $, fill, h, isolate } from './dom.js';
import { getBackup, postBackup, request } from './op-net.js';
import { backedUp, onChange, op, replaceGame, replaceSet } from './op-game.js';
import { isPublisher, publishRestored, sawBackups } from './op-publish.js';
import { dropUndecodable } from './op-prep.js';
import { decodes } from './picture.js';
import { milestone, stageRestored, summary } from './backups.js';
import { clipFor, fillClips, withoutClips } from './clipsets.js';
import { stoppedPlay } from './clip.js';

// A question shown or points given are saved this soon after the last
// change, any other change (the draft, a name) after this long without one.
const SOON_MS = 1000;
const LATER_MS = 20000;
const LIST_EVERY = 2000;

function backupMsg(text, bad) {
  const m = $('backupMsg');
  m.textContent = text;
  m.className = bad ? 'warn-text' : '';
}

// A time as the host reads it, on the 24-hour clock (no "π.μ." to end a
// sentence with).
function timeText(ms) {
  return new Date(ms).toLocaleString('el-GR', {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
}

// Resolves to null when saved, else to the reason in the host's words. Only
// the page that publishes saves the game: a page that holds another
// browser's game, or lost it, would put an old copy in front of the newest.
export async function trySave(why) {
  if (!op.active) return 'η σελίδα έκλεισε εδώ';
  if (!isPublisher()) {
    backupMsg('Δεν αποθηκεύτηκε: το παιχνίδι τρέχει από άλλον browser.', true);
    return 'το παιχνίδι τρέχει από άλλον browser';
  }
  // The count of changes lets a page opened again tell how late a copy is.
  const mark = milestone(op.game);
  const seq = op.seq;
  // The clips stay out: this browser's prepared questions hold them.
  const doc = Object.assign(withoutClips(backupDoc(op.game, op.media, Date.now(), op.set)), { seq });
  const r = await postBackup(why, JSON.stringify(doc));
  if (!r.f && r.reason) {
    backupMsg('Η αποθήκευση απέτυχε: ' + r.reason + '.', true);
    return r.reason;
  }
  backedUp(mark, seq);
  backupMsg('Αποθηκεύτηκε ' + timeText(Date.now()) + '.');
  listBackups();
  return null;
}

// The safety save in front of a step that replaces the game; true when the
// step may go ahead.
async function safetySave(why, step) {
  const failed = await trySave(why);
  if (!failed) return true;
  return confirm(
    'Το αντίγραφο ασφαλείας του τρέχοντος παιχνιδιού δεν αποθηκεύτηκε: ' +
      failed +
      '.\n' +
      step +
      ' σταμάτησε. Να γίνει παρ’ όλα αυτά, χωρίς αντίγραφο; Το τρέχον παιχνίδι θα χαθεί.',
  );
}

// What each listed backup says of its game, read once per file: a name is
// reused only by a save of the same reason in the same second, which changes
// its size or time.
const summaries = new Map(); // name|size|t -> summary, or null once unreadable
let listed = '';
let reading = false;

const cacheKey = (f) => f.f + '|' + f.size + '|' + f.t;

function summaryText(s) {
  if (!s) return '';
  return (
    '«' +
    isolate(s.title || '—') +
    '» · γύρος ' +
    isolate(s.round) +
    (s.q ? ' · ερώτηση ' + s.q : ' · καμία ερώτηση') +
    ' · σύνολο ' +
    s.total
  );
}

// Fills in the rows' games one file at a time, newest first.
async function readSummaries(files) {
  if (reading) return;
  reading = true;
  try {
    for (const f of files) {
      const k = cacheKey(f);
      if (summaries.has(k)) continue;
      let s = null;
      try {
        s = summary(await getBackup(f.f));
      } catch (e) {
        /* listed without its game */
      }
      summaries.set(k, s);
      const row = [...$('backups').children].find((li) => li.dataset.key === k);
      if (row) row.querySelector('.b-game').textContent = summaryText(s);
    }
  } finally {
    reading = false;
  }
}

export async function listBackups() {
  let doc;
  try {
    doc = await (await request('GET', '/backups', null, 10000)).json();
  } catch (e) {
    return;
  }
  const files = (Array.isArray(doc && doc.files) ? doc.files : [])
    .filter((f) => f && typeof f.f === 'string')
    .slice(0, MAX_BACKUPS);
  sawBackups(files);
  const dir = doc && typeof doc.dir === 'string' && doc.dir ? 'Φάκελος: ' + doc.dir : '';
  const key = dir + JSON.stringify(files);
  if (key === listed) return;
  listed = key;
  $('backupDir').textContent = dir;
  const rows = files.map((f) =>
    h(
      'li',
      { class: 'backup', title: f.f, 'data-key': cacheKey(f) },
      h('span', { class: 'b-time', textContent: typeof f.t === 'number' ? timeText(f.t) : f.f }),
      h('span', { class: 'b-why', textContent: backupReason(f.f) }),
      h('span', { class: 'b-game', textContent: summaryText(summaries.get(cacheKey(f))) }),
      h('span', { class: 'b-size', textContent: formatSize(f.size) }),
      h('button', { type: 'button', class: 'small', textContent: 'Επαναφορά', onclick: () => restore(f) }),
    ),
  );
  fill($('backups'), rows.length ? rows : [h('li', { class: 'hint', textContent: 'Δεν υπάρχουν ακόμη αντίγραφα.' })]);
  readSummaries(files);
}

let restoring = false;

// A second press while a restore runs does nothing: its safety save would
// keep the game the first one is replacing.
async function restore(f) {
  if (restoring) return;
  restoring = true;
  try {
    await restoreFrom(f);
  } finally {
    restoring = false;
  }
}

async function restoreFrom(f) {
  const name = f.f;
  if (!confirm('Επαναφορά του παιχνιδιού από το αντίγραφο;\nΤο τρέχον παιχνίδι αποθηκεύεται πρώτα.')) return;
  if (!(await safetySave('before-restore', 'Η επαναφορά'))) {
    backupMsg('Η επαναφορά δεν έγινε: το τρέχον παιχνίδι δεν αποθηκεύτηκε.', true);
    return;
  }
  let b = null;
  try {
    // Its clips are those of this browser's questions of the same ids.
    b = readBackup(fillClips(await getBackup(name), op.set));
  } catch (e) {
    backupMsg('Το αντίγραφο δεν μπόρεσε να διαβαστεί.', true);
    return;
  }
  if (!b) {
    backupMsg('Το αρχείο δεν περιέχει παιχνίδι.', true);
    return;
  }
  // Pictures the browser cannot draw stay out, as from any file.
  if (b.media && !(await decodes(b.media.img))) {
    b.media = null;
    b.game.media = null;
    b.game.q.pic = false;
  }
  if (b.game.draft.q.img && !(await decodes(b.game.draft.q.img))) b.game.draft.q.img = null;
  if (b.set) await dropUndecodable(b.set);
  // The prepared questions come back too only when the host says so: they
  // may have been written since.
  const same = b.set && JSON.stringify(b.set) === JSON.stringify(op.set);
  if (
    b.set &&
    b.set.rounds.length &&
    !same &&
    confirm('Να επανέλθουν και οι προετοιμασμένες ερωτήσεις του αντιγράφου, στη θέση των τωρινών;')
  ) {
    replaceSet(b.set);
  }
  // Nothing of the copy reaches the screens before the host shows it: they
  // show the scoreboard, the question of then waits in the draft, with its
  // clip when the prepared questions here hold it. The backup holds no clip
  // for the screens.
  const shownClip = b.game.q.text && !b.game.q.awarded ? b.game.q.clip : null;
  b.game.q.clip = null;
  b.game.play = stoppedPlay();
  stageRestored(b.game, b.media);
  if (shownClip && b.game.draft.from) {
    b.game.draft.q.clip = clipFor(op.set, b.game.draft.from, shownClip);
    if (b.game.draft.q.clip) b.game.draft.q.img = null;
  }
  // The restore is whole or not at all: a game that cannot be drawn leaves
  // the one before it in place.
  const before = { game: op.game, media: op.media, set: op.set };
  try {
    replaceGame(b.game, b.media);
  } catch (e) {
    replaceSet(before.set);
    replaceGame(before.game, before.media);
    backupMsg('Η επαναφορά απέτυχε: το αντίγραφο δεν μπορεί να εμφανιστεί. Το παιχνίδι έμεινε όπως ήταν.', true);
    return;
  }
  backedUp();
  publishRestored();
  backupMsg(
    'Έγινε επαναφορά του αντιγράφου ' +
      (typeof f.t === 'number' ? 'της ' + timeText(f.t) : name) +
      '. ' +
      (b.game.draft.q.text ? 'Η ερώτησή του περιμένει στο πρόχειρο· οι οθόνες δείχνουν τη βαθμολογία.' : ''),
  );
}

async function startNewGame() {
  if (!confirm('Νέο παιχνίδι με τις ίδιες ομάδες και μηδενικούς πόντους;\nΤο τρέχον παιχνίδι αποθηκεύεται πρώτα.'))
    return;
  if (!(await safetySave('new-game', 'Το νέο παιχνίδι'))) {
    backupMsg('Το νέο παιχνίδι δεν ξεκίνησε: το τρέχον δεν αποθηκεύτηκε.', true);
    return;
  }
  const g = op.game;
  const fresh = newGame();
  fresh.id = g.id; // still this browser's game on the screens
  fresh.title = g.title;
  fresh.step = g.step;
  fresh.teams = g.teams.map((t) => ({ id: t.id, name: t.name, score: 0, rounds: [] }));
  replaceGame(fresh, null);
}

// The newest backup stays within one question shown or one award of the
// game: a change of either is saved within SOON_MS, any other change after
// LATER_MS without one.
let autoTimer = 0;
function autoSoon() {
  clearTimeout(autoTimer);
  autoTimer = setTimeout(autoSave, milestone(op.game) !== op.backupMark ? SOON_MS : LATER_MS);
}

function autoSave() {
  autoTimer = 0;
  if (!op.changedSinceBackup || isBlank(op.game) || !isPublisher()) return;
  trySave('auto').then((failed) => {
    if (failed && isPublisher()) autoSoon();
  });
}

export function buildBackups() {
  $('saveNow').addEventListener('click', () => trySave('manual'));
  $('newGame').addEventListener('click', startNewGame);
  onChange(autoSoon);
  // Every page lists them: a takeover by another browser shows within 3 s.
  const poll = () => listBackups().finally(() => setTimeout(poll, LIST_EVERY));
  poll();
}
