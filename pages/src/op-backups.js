// The backups view: saves the game (with its picture and the prepared
// questions) on the laptop, lists the copies and restores one. Restore and
// "new game" first save what they replace; when that save fails they stop,
// say why, and go on only when the host confirms again.
import { MAX_BACKUPS, backupDoc, backupReason, formatSize, newGame, readBackup } from './model.js';
import { $, fill, h } from './dom.js';
import { request } from './op-net.js';
import { backedUp, op, replaceGame, replaceSet } from './op-game.js';
import { publishRestored } from './op-publish.js';
import { dropUndecodable } from './op-prep.js';
import { decodes } from './picture.js';

const AUTOSAVE_EVERY = 2 * 60 * 1000;

let lastBackupAt = Date.now();

function backupMsg(text, bad) {
  const m = $('backupMsg');
  m.textContent = text;
  m.className = bad ? 'warn-text' : '';
}

function timeText(ms) {
  return new Date(ms).toLocaleString('el-GR', {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

// Resolves to null when saved, else to the reason in the host's words.
export async function trySave(why) {
  if (!op.active) return 'η σελίδα έκλεισε εδώ';
  // The count of changes lets a page opened again tell how late a copy is.
  const doc = Object.assign(backupDoc(op.game, op.media, Date.now(), op.set), { seq: op.seq });
  let r;
  try {
    r = await fetch('/backup?why=' + why, {
      method: 'POST',
      body: JSON.stringify(doc),
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json' },
      signal: AbortSignal.timeout ? AbortSignal.timeout(60000) : undefined,
    });
  } catch (e) {
    backupMsg('Η αποθήκευση απέτυχε: ο διακομιστής δεν απαντά.', true);
    return 'ο διακομιστής δεν απαντά';
  }
  if (!r.ok) {
    const body = (await r.text().catch(() => '')).trim().slice(0, 200);
    const reason = 'ο διακομιστής απάντησε ' + r.status + (body ? ' (' + body + ')' : '');
    backupMsg('Η αποθήκευση απέτυχε: ' + reason + '.', true);
    return reason;
  }
  lastBackupAt = Date.now();
  backedUp();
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

export async function listBackups() {
  let doc;
  try {
    doc = await (await request('GET', '/backups', null, 10000)).json();
  } catch (e) {
    return;
  }
  const files = Array.isArray(doc && doc.files) ? doc.files : [];
  $('backupDir').textContent = doc && typeof doc.dir === 'string' && doc.dir ? 'Φάκελος: ' + doc.dir : '';
  const rows = files
    .filter((f) => f && typeof f.f === 'string')
    .slice(0, MAX_BACKUPS)
    .map((f) =>
      h(
        'li',
        { class: 'backup', title: f.f },
        h('span', { class: 'b-time', textContent: typeof f.t === 'number' ? timeText(f.t) : f.f }),
        h('span', { class: 'b-why', textContent: backupReason(f.f) }),
        h('span', { class: 'b-size', textContent: formatSize(f.size) }),
        h('button', { type: 'button', class: 'small', textContent: 'Επαναφορά', onclick: () => restore(f.f) }),
      ),
    );
  fill($('backups'), rows.length ? rows : [h('li', { class: 'hint', textContent: 'Δεν υπάρχουν ακόμη αντίγραφα.' })]);
}

async function restore(name) {
  if (!confirm('Επαναφορά του παιχνιδιού από το αντίγραφο;\nΤο τρέχον παιχνίδι αποθηκεύεται πρώτα.')) return;
  if (!(await safetySave('before-restore', 'Η επαναφορά'))) {
    backupMsg('Η επαναφορά δεν έγινε: το τρέχον παιχνίδι δεν αποθηκεύτηκε.', true);
    return;
  }
  let b = null;
  try {
    const r = await request('GET', '/backup?f=' + encodeURIComponent(name), null, 60000);
    b = readBackup(JSON.parse(await r.text()));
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
  backupMsg('Έγινε επαναφορά του αντιγράφου ' + timeText(Date.now()) + '.');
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

export function buildBackups() {
  $('saveNow').addEventListener('click', () => trySave('manual'));
  $('newGame').addEventListener('click', startNewGame);
  setInterval(() => {
    if (op.game.phase === 'live' && op.changedSinceBackup && Date.now() - lastBackupAt >= AUTOSAVE_EVERY)
      trySave('auto');
  }, 5000);
  listBackups();
}
