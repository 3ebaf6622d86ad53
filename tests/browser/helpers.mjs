// Starts the real server on a private copy of the pages and drives headless
// Chromium at it. Every wait here has a deadline.
import { spawn } from 'node:child_process';
import { copyFile, chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, delimiter, join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

export const EXE = process.env.KALVORI_EXE && resolve(process.env.KALVORI_EXE);
export const PAGES = process.env.KALVORI_PAGES && resolve(process.env.KALVORI_PAGES);
export const ARTIFACTS = resolve(process.env.ARTIFACTS_DIR || new URL('./artifacts', import.meta.url).pathname);
const CHROMIUM = process.env.CHROMIUM || 'chromium';

if (!EXE || !PAGES) throw new Error('KALVORI_EXE and KALVORI_PAGES must be set (run.sh does it)');

function whichSync(name) {
  if (name.includes('/')) return existsSync(name) ? name : null;
  for (const d of (process.env.PATH || '').split(delimiter)) {
    const p = join(d, name);
    if (d && existsSync(p)) return p;
  }
  return null;
}

// A folder holding the program and its three page files, so the server
// serves exactly the pages under test, a HOME of its own, and a bin folder
// whose xdg-open does nothing.
export async function makeSite() {
  const root = await mkdtemp(join(tmpdir(), 'kalvori-browser-'));
  const app = join(root, 'app');
  const home = join(root, 'home');
  const bin = join(root, 'bin');
  await Promise.all([mkdir(app), mkdir(home), mkdir(bin)]);
  await copyFile(EXE, join(app, basename(EXE)));
  await chmod(join(app, basename(EXE)), 0o755);
  for (const f of ['kalvori.html', 'screen.html', 'icon.png']) await copyFile(join(PAGES, f), join(app, f));
  await writeFile(join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  return {
    root,
    app,
    home,
    bin,
    exe: join(app, basename(EXE)),
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

// Starts the server; resolves once it has printed its address.
export function startServer(site, port = 0, ms = 10000) {
  return new Promise((resolveStart, reject) => {
    const proc = spawn(site.exe, [String(port)], {
      cwd: site.app,
      env: { ...process.env, HOME: site.home, PATH: site.bin + delimiter + process.env.PATH },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    const timer = setTimeout(() => fail(new Error('server printed no address within ' + ms + ' ms:\n' + out)), ms);
    function fail(e) {
      clearTimeout(timer);
      proc.kill('SIGKILL');
      reject(e);
    }
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/localhost:(\d+)/.exec(out);
      if (m && timer) {
        clearTimeout(timer);
        const p = Number(m[1]);
        resolveStart({
          proc,
          port: p,
          base: 'http://localhost:' + p,
          output: () => out,
          stop: () => stopProcess(proc),
        });
      }
    });
    proc.stderr.on('data', (d) => (out += d));
    proc.on('error', fail);
    proc.on('exit', (code) => {
      if (!/http:\/\/localhost:(\d+)/.test(out))
        fail(new Error('server exited (' + code + ') before it listened:\n' + out));
    });
  });
}

export function stopProcess(proc, ms = 5000) {
  return new Promise((done) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return done();
    const timer = setTimeout(() => proc.kill('SIGKILL'), ms);
    proc.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    proc.kill('SIGTERM');
  });
}

export async function launch() {
  const executablePath = whichSync(CHROMIUM);
  if (!executablePath) throw new Error('chromium not found on PATH');
  return chromium.launch({
    executablePath,
    headless: true,
    timeout: 30000,
    args: [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
    ],
  });
}

// One test's world: a server, a browser, and a way to tear both down.
export async function world(t, { port = 0 } = {}) {
  const site = await makeSite();
  // Torn down in reverse order, also when a later step fails.
  const undo = [];
  t.after(async () => {
    for (const f of undo.reverse()) await f().catch(() => {});
  });
  undo.push(() => site.remove());
  const w = { site, server: null, browser: null };
  w.server = await startServer(site, port);
  undo.push(() => w.server.stop()); // w.server may be replaced by a restart
  w.browser = await launch();
  undo.push(() => w.browser.close());
  // init(arg), when given, runs in the page before its own scripts.
  w.operator = async (viewport = { width: 1440, height: 1000 }, init = null, arg = undefined) => {
    const ctx = await w.browser.newContext({ viewport });
    if (init) await ctx.addInitScript(init, arg);
    const page = await ctx.newPage();
    page.setDefaultTimeout(8000);
    page.on('dialog', (d) => d.accept());
    await page.goto(w.server.base + '/', { timeout: 10000 });
    await opened(page);
    return page;
  };
  // host: the address in the screen's URL (127.0.0.1 or [::1]).
  w.screen = async (host = '127.0.0.1', viewport = { width: 1280, height: 720 }, init = null) => {
    const ctx = await w.browser.newContext({ viewport });
    if (init) await ctx.addInitScript(init);
    const page = await ctx.newPage();
    page.setDefaultTimeout(8000);
    await page.goto('http://' + host + ':' + w.server.port + '/screen', { timeout: 10000 });
    return page;
  };
  return w;
}

// Waits until the operator page runs the game from what it stored, or says
// that another tab of its browser does.
export async function opened(page) {
  await page.waitForFunction(
    () => {
      const box = document.getElementById('tabBox');
      if (!box) return document.readyState === 'complete'; // a page that knows no waiting
      return document.body.dataset.ready != null || !box.hidden;
    },
    null,
    { timeout: 10000 },
  );
}

// What the operator page stored in the browser: the record 'game' ({game,
// media, seq}), or the set ('set': {rounds: [{name, mult, ids}]} with a
// record 'set:ID' for each question) put together as {rounds: [{name, mult,
// questions}]}, with their pictures as data: URLs. A set stored whole, as an
// earlier page did, is read as it is.
export function stored(page, name) {
  return page.evaluate(async (n) => {
    const done = (req) =>
      new Promise((ok, fail) => {
        req.onsuccess = () => ok(req.result);
        req.onerror = () => fail(req.error);
      });
    const db = await done(indexedDB.open('kalvori'));
    try {
      if (!db.objectStoreNames.contains('docs')) return null;
      const docs = db.transaction(['docs'], 'readonly').objectStore('docs');
      let rec = await done(docs.get(n));
      if (n === 'set' && rec && Array.isArray(rec.rounds)) {
        const range = IDBKeyRange.bound('set:', 'set:\uffff');
        const [keys, vals] = await Promise.all([done(docs.getAllKeys(range)), done(docs.getAll(range))]);
        const qs = new Map(keys.map((k, i) => [k.slice(4), vals[i]]));
        rec = {
          rounds: rec.rounds.map((r) =>
            Array.isArray(r.ids) ? { name: r.name, mult: r.mult, questions: r.ids.map((id) => qs.get(id)) } : r,
          ),
        };
      }
      const keys = new Set();
      JSON.stringify(
        rec,
        (k, v) => (typeof v === 'string' && v.startsWith('kalvori-pic:') && keys.add(v.slice(12)), v),
      );
      const urls = new Map();
      for (const k of keys) {
        const blob = await done(db.transaction('pics', 'readonly').objectStore('pics').get(k));
        const url = await new Promise((ok) => {
          const r = new FileReader();
          r.onload = () => ok(r.result);
          r.readAsDataURL(blob);
        });
        urls.set(k, url);
      }
      const back = JSON.stringify(rec === undefined ? null : rec, (k, v) =>
        typeof v === 'string' && v.startsWith('kalvori-pic:') ? urls.get(v.slice(12)) : v,
      );
      return JSON.parse(back);
    } finally {
      db.close();
    }
  }, name);
}

// Waits until fn() (run in node) returns something truthy.
export async function until(fn, ms = 2000, what = 'condition') {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end)
      throw new Error('timed out after ' + ms + ' ms waiting for ' + what + ' (last: ' + last + ')');
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const text = (page, sel) => page.locator(sel).first().textContent({ timeout: 2000 });

// A request as the laptop's own page would send it (the server refuses
// operator requests from other origins).
export async function operatorPost(server, path, body) {
  const r = await fetch(server.base.replace('localhost', '127.0.0.1') + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: server.base },
    body: typeof body === 'string' ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  if (!r.ok) throw new Error('POST ' + path + ': HTTP ' + r.status);
  return r;
}

// A small PNG of one colour, for the file input.
export function solidPng(width, height, [r, g, b]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const crcTable = new Int32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  const crc = (buf) => {
    let c = -1;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  };
  const chunk = (type, data) => {
    const td = Buffer.concat([Buffer.from(type), data]);
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The colour at the middle of the screen's picture, as the browser drew it.
export function pictureColour(page, sel) {
  return page.evaluate((s) => {
    const img = document.querySelector(s);
    const ready = img && (img.tagName === 'CANVAS' ? img.width > 0 : img.complete && img.naturalWidth > 0);
    if (!ready || img.offsetParent === null) return null;
    const c = document.createElement('canvas');
    c.width = img.naturalWidth || img.width;
    c.height = img.naturalHeight || img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
    return [d[0], d[1], d[2]];
  }, sel);
}

export function near(a, b, tol = 24) {
  return !!a && a.every((v, i) => Math.abs(v - b[i]) <= tol);
}

// The scoreboard as a screen shows it: [name, score] from top to bottom.
export function board(page) {
  return page.$$eval('.sv-board .sv-row', (rows) =>
    rows.map((r) => [r.querySelector('.sv-name').textContent, Number(r.querySelector('.sv-score').textContent)]),
  );
}

// Waits until the screen's board is exactly rows.
export async function boardIs(page, rows, ms = 2000) {
  const want = JSON.stringify(rows);
  await until(async () => JSON.stringify(await board(page)) === want, ms, 'board ' + want);
}

// Stops the server and starts it again on its port, as a host who closes the
// console window and starts the program again. between() runs while it is
// stopped.
export async function restartOnSamePort(w, between) {
  const port = w.server.port;
  await w.server.stop();
  if (between) await between();
  // The port may take a moment to be free again.
  for (let i = 0; ; i++) {
    try {
      w.server = await startServer(w.site, port);
      break;
    } catch (e) {
      if (i >= 20) throw e;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  if (w.server.port !== port) throw new Error('restarted on ' + w.server.port + ', not ' + port);
}

// A WAV of a tone, as PCM bytes: 8 kHz, 16 bits, one channel.
export function wav(seconds) {
  const rate = 8000;
  const n = rate * seconds;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

// A WebM of a canvas changing colour, recorded by the browser itself, as a
// data: URL; such a recording carries no length in its head.
export function webm(page, ms) {
  return page.evaluate(async (length) => {
    const c = document.createElement('canvas');
    c.width = 160;
    c.height = 90;
    const ctx = c.getContext('2d');
    let k = 0;
    const paint = setInterval(() => {
      ctx.fillStyle = 'hsl(' + ((k += 20) % 360) + ',80%,50%)';
      ctx.fillRect(0, 0, 160, 90);
    }, 40);
    const rec = new MediaRecorder(c.captureStream(25), { mimeType: 'video/webm' });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const done = new Promise((ok) => (rec.onstop = ok));
    rec.start();
    await new Promise((ok) => setTimeout(ok, length));
    rec.stop();
    await done;
    clearInterval(paint);
    const blob = new Blob(parts, { type: 'video/webm' });
    return new Promise((ok) => {
      const r = new FileReader();
      r.onload = () => ok(r.result);
      r.readAsDataURL(blob);
    });
  }, ms);
}
