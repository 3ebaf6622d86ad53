// Keyboard shortcuts of the live game and the help overlay that lists them.
// None fires while the host types in a field, so a question can hold any
// letter.
import { $, fill, h } from './dom.js';
import { op } from './op-game.js';
import { liveShown, nextQuestion, prevQuestion, reveal, showNote, showStaged, timerKey, undo } from './op-live.js';
import { replay, stop, togglePlay } from './op-clip.js';

const KEYS = [
  [['S', 'Enter'], 'Εμφάνιση της ερώτησης που ετοιμάζεται', showStaged],
  [['A'], 'Εμφάνιση της ανακοίνωσης', showNote],
  [['N'], 'Επόμενη ερώτηση που δεν έχει παιχτεί (στο πρόχειρο)', nextQuestion],
  [['P'], 'Προηγούμενη ερώτηση (στο πρόχειρο)', prevQuestion],
  [['R'], 'Αποκάλυψη της σωστής', reveal],
  [['Space', 'T'], 'Έναρξη ή παύση του χρονομέτρου (όχι μετά την αποκάλυψη)', timerKey],
  [['Ctrl+Z', 'U'], 'Αναίρεση της τελευταίας αλλαγής πόντων', undo],
  [['M'], 'Ήχος ή βίντεο της ερώτησης: αναπαραγωγή ή παύση', togglePlay],
  [['B'], 'Ήχος ή βίντεο: από την αρχή', replay],
  [['X'], 'Ήχος ή βίντεο: διακοπή', stop],
  [['?'], 'Αυτή η βοήθεια', () => openHelp()],
];

// The marking grid's own keys (op-grid.js), listed here with the others.
const GRID_KEYS = [
  [['Βέλη', 'Home', 'End'], 'Διόρθωση: μετακίνηση στον πίνακα'],
  [['Enter'], 'Διόρθωση: σωστή, και στην επόμενη απάντηση της ομάδας'],
  [['Space'], 'Διόρθωση: σωστή ή όχι· στο όνομα ή στον αριθμό, όλη η γραμμή ή η στήλη'],
];

function typing(t) {
  if (!t || !t.tagName) return false;
  if (t.isContentEditable) return true;
  if (t.tagName === 'TEXTAREA' || t.tagName === 'SELECT') return true;
  if (t.tagName !== 'INPUT') return false;
  return !['checkbox', 'radio', 'button', 'submit', 'file', 'range', 'color'].includes(t.type);
}

function keyName(e) {
  if (e.key === ' ') return 'Space';
  if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'z' || e.key === 'Z') && !e.shiftKey) return 'Ctrl+Z';
  if (e.ctrlKey || e.metaKey || e.altKey) return '';
  if (e.key === '?') return '?';
  // Greek keyboard layout: the same physical keys.
  const code = /^Key([A-Z])$/.exec(e.code || '');
  if (code) return code[1];
  return e.key.length === 1 ? e.key.toUpperCase() : e.key;
}

function openHelp() {
  $('help').hidden = false;
  $('helpClose').focus();
}

function closeHelp() {
  $('help').hidden = true;
}

export function buildKeys() {
  fill(
    $('keys'),
    KEYS.concat(GRID_KEYS).map(([keys, what]) =>
      h(
        'tr',
        null,
        h('td', null, ...keys.map((k) => h('kbd', { textContent: k === 'Space' ? 'Διάστημα' : k }))),
        h('td', { textContent: what }),
      ),
    ),
  );
  $('helpBtn').addEventListener('click', openHelp);
  $('helpClose').addEventListener('click', closeHelp);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('help').hidden) {
      closeHelp();
      return;
    }
    if (e.defaultPrevented || e.repeat || typing(e.target) || !liveShown()) return;
    if (op.held) return;
    const name = keyName(e);
    // Enter and Space on a focused button, link or box do what they do there.
    if ((name === 'Enter' || name === 'Space') && e.target && /^(BUTTON|A|INPUT|SUMMARY)$/.test(e.target.tagName))
      return;
    const row = KEYS.find(([keys]) => keys.includes(name));
    if (!row) return;
    e.preventDefault();
    if (name !== '?') closeHelp();
    row[2]();
  });
}
