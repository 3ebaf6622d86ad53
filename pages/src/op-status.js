// The connection panel of the operator page: asks GET /info every 2 s, shows
// whether the server answers, the screen addresses with their QR codes and
// how many screens are watching.
import qrcode from 'qrcode-generator';
import { $, el, fill } from './op-dom.js';
import { request } from './op-net.js';

const INFO_EVERY = 2000;

let online = null;
let shownUrls = '';
let onAnswer = () => {};

export function setConn(yes) {
  const chip = $('conn');
  chip.className = 'chip ' + (yes ? 'ok' : 'fail');
  chip.textContent = yes ? 'Διακομιστής σε λειτουργία' : 'Χωρίς σύνδεση με τον διακομιστή';
}

// answered(wasAway) runs after every answer from the server; wasAway is true
// when the one before had failed (the server may have restarted empty).
export function startStatus(answered) {
  onAnswer = answered || onAnswer;
  setConn(true);
  pollInfo();
}

async function pollInfo() {
  try {
    const r = await request('GET', '/info', null, 4000);
    const info = await r.json();
    const wasAway = online === false;
    online = true;
    setConn(true);
    showInfo(info && typeof info === 'object' ? info : {});
    onAnswer(wasAway);
  } catch (e) {
    online = false;
    setConn(false);
  }
  setTimeout(pollInfo, INFO_EVERY);
}

function showInfo(info) {
  const n = typeof info.viewers === 'number' && info.viewers >= 0 ? Math.floor(info.viewers) : 0;
  $('viewers').textContent = String(n);
  $('viewersLabel').textContent = n === 1 ? 'οθόνη συνδεδεμένη' : 'οθόνες συνδεδεμένες';
  const urls = (Array.isArray(info.urls) ? info.urls : []).filter((u) => typeof u === 'string' && u.length < 300).slice(0, 8);
  const key = JSON.stringify(urls);
  if (key === shownUrls) return;
  shownUrls = key;
  fill(
    $('urls'),
    urls.map((u) => el('li', { class: 'url' }, qrCanvas(u), el('code', { textContent: u }))),
  );
  $('noUrls').hidden = urls.length > 0;
}

export function qrCanvas(text, cssSize = 168) {
  const qr = qrcode(0, 'M');
  // The encoder takes one byte per character: hand it the UTF-8 bytes.
  const utf8 = Array.from(new TextEncoder().encode(text), (b) => String.fromCharCode(b)).join('');
  qr.addData(utf8, 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  const quiet = 4;
  const scale = Math.max(2, Math.ceil((cssSize * (window.devicePixelRatio || 1)) / (n + 2 * quiet)));
  const px = (n + 2 * quiet) * scale;
  const c = el('canvas', { class: 'qr', width: px, height: px, title: text });
  c.style.width = cssSize + 'px';
  c.style.height = cssSize + 'px';
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, px, px);
  ctx.fillStyle = '#000';
  for (let r = 0; r < n; r++) {
    for (let col = 0; col < n; col++) {
      if (qr.isDark(r, col)) ctx.fillRect((col + quiet) * scale, (r + quiet) * scale, scale, scale);
    }
  }
  return c;
}
