// QR codes of addresses, for both pages: the code of a text in byte mode,
// its bytes being the text's UTF-8 encoding, which is what phone cameras
// read byte mode as.
//
//   utf8(text)                 the UTF-8 bytes of text; a lone surrogate
//                              becomes U+FFFD, as TextEncoder does
//   qrModules(text)            {size, dark(row, col)}: the code without its
//                              quiet zone; null when the text's bytes are
//                              more than a code holds (MAX_BYTES)
//   drawQr(canvas, text, box)  the code with its quiet zone, as large as a
//                              square of box CSS pixels allows in whole
//                              device pixels per module; for a text too long,
//                              an empty canvas and false
//
// Any string is coded (lone surrogates as U+FFFD) and none throws: the
// screens draw the join view's code from the text the laptop sent.
import qrcode from 'qrcode-generator';

export const QUIET = 4; // modules of white around the code
export const MAX_BYTES = 2331; // of the largest code in byte mode at level M

export function utf8(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    if (c >= 0xd800 && c < 0xe000) {
      const d = c < 0xdc00 && i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (d >= 0xdc00 && d < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        i++;
      } else c = 0xfffd;
    }
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return out;
}

export function qrModules(text) {
  const bytes = utf8(text);
  if (bytes.length > MAX_BYTES) return null;
  const qr = qrcode(0, 'M');
  // The encoder takes one byte per character of the string it is given.
  qr.addData(String.fromCharCode.apply(null, bytes), 'Byte');
  qr.make();
  return { size: qr.getModuleCount(), dark: (r, c) => qr.isDark(r, c) };
}

export function drawQr(canvas, text, box) {
  const code = qrModules(text);
  if (!code) {
    canvas.width = canvas.height = 0;
    canvas.style.width = canvas.style.height = '0px';
    return false;
  }
  const n = code.size + 2 * QUIET;
  const ratio = window.devicePixelRatio || 1;
  const scale = Math.max(1, Math.floor((box * ratio) / n));
  canvas.width = canvas.height = n * scale;
  canvas.style.width = canvas.style.height = (n * scale) / ratio + 'px';
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = '#000';
  for (let r = 0; r < code.size; r++)
    for (let c = 0; c < code.size; c++)
      if (code.dark(r, c)) ctx.fillRect((c + QUIET) * scale, (r + QUIET) * scale, scale, scale);
  return true;
}
