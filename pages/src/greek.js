// Greek in capitals as Greek typesetting has it: no accents, but the
// diaeresis kept, and a stressed first vowel of a would-be diphthong ("άι",
// "όυ") marked with a diaeresis on the second ("ΑΪ", "ΟΫ"), so that it is
// still read as two vowels. Done here rather than with text-transform,
// which not every browser does right for Greek.

const ACUTE = /[\u0301\u0341\u0342\u0313\u0314\u0343\u0345]/g;

// First vowels that form a diphthong with ι, and with υ.
const BEFORE_I = /[αεουΑΕΟΥ]/;
const BEFORE_U = /[αεοηΑΕΟΗ]/;

export function upperGreek(text) {
  const s = String(text).normalize('NFD');
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    out += c;
    // A stressed first vowel, then ι or υ with no mark of its own.
    const next = s[i + 2] || '';
    if (s[i + 1] !== '\u0301' || /[\u0300-\u036f]/.test(s[i + 3] || '')) continue;
    if ((/[ιΙ]/.test(next) && BEFORE_I.test(c)) || (/[υΥ]/.test(next) && BEFORE_U.test(c))) {
      out += next + '\u0308';
      i += 2;
    }
  }
  return out.replace(ACUTE, '').toUpperCase().normalize('NFC');
}
