// The pages' part of the benchmark: what the screen page and the operator
// page cost the room's devices, measured in Chromium (playwright-core and
// the DevTools protocol) with the CPU slowed down as a cheap TV or phone is,
// against the real server and the pages built beside it. Writes the raw
// figures to OUT/raw/pages.json; pages-report.mjs makes the table.
//   node bench/pages.mjs BUILD OUT [--smoke] [--only=PART,...] [--devices=ID,...] [--cases=CASE,...]
//   (drive.mjs runs it whole as its section `pages`). PART: draws idle first
//   memory operator; a run of some parts writes its own file, pages-some.json.
// BUILD holds kalvori, kalvori.html, screen.html and icon.png. With --smoke
// every case runs once, briefly and unthrottled, and no figure is judged.
//
// A draw is timed from the moment the screen has read a state's answer to
// the end of the task that drew it, plus the rendering of the frame after
// it (style, layout, paint), leaving out the wait for that frame; the
// longest long task around it and the protocol's layout and style counts
// are kept beside it. A key is timed by the Event Timing of its keydown
// (entries of 16 ms and more), else from the key to the paint after it.
/* global window, document, requestAnimationFrame, MutationObserver, IDBObjectStore, getComputedStyle, indexedDB */
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const list = JSON.parse(fs.readFileSync(path.join(here, 'scenarios.json'), 'utf8')).pages;
const { chromium } = createRequire(path.join(root, 'tests/browser/package.json'))('playwright-core');
const model = await import(path.join(root, 'pages/src/model.js'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (s) => console.error(`  ${s}`);

// ---------------------------------------------------------------- the server

async function startServer(build, work) {
  const app = path.join(work, 'app');
  fs.mkdirSync(app, { recursive: true });
  fs.mkdirSync(path.join(work, 'home'), { recursive: true });
  fs.mkdirSync(path.join(work, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(work, 'bin/xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  for (const f of ['kalvori', 'kalvori.html', 'screen.html', 'icon.png']) {
    if (!fs.existsSync(path.join(build, f))) throw new Error(`no ${f} in ${build}`);
    fs.copyFileSync(path.join(build, f), path.join(app, f));
  }
  fs.chmodSync(path.join(app, 'kalvori'), 0o755);
  const proc = spawn(path.join(app, 'kalvori'), ['0'], {
    cwd: app,
    env: { ...process.env, HOME: path.join(work, 'home'), PATH: `${work}/bin:${process.env.PATH}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (out += d));
  for (let i = 0; i < 100 && !/http:\/\/localhost:\d+/.test(out); i++) {
    if (proc.exitCode !== null) break;
    await sleep(100);
  }
  const m = /http:\/\/localhost:(\d+)/.exec(out);
  if (!m) {
    proc.kill('SIGKILL');
    throw new Error(`kalvori did not start:\n${out}`);
  }
  const port = Number(m[1]);
  return {
    port,
    base: `http://localhost:${port}`,
    screen: `http://127.0.0.1:${port}/screen`,
    stop: () =>
      new Promise((done) => {
        if (proc.exitCode !== null) return done();
        const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
        proc.once('exit', () => {
          clearTimeout(t);
          done();
        });
        proc.kill('SIGTERM');
      }),
  };
}

// As the laptop's own page posts (the server takes operator requests from
// its own origin only).
async function post(srv, url, body) {
  const r = await fetch(`http://127.0.0.1:${srv.port}${url}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: srv.base },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  if (!r.ok) throw new Error(`POST ${url}: HTTP ${r.status}`);
}

// ---------------------------------------------------------------- states

// Text of exactly n characters, Greek words as a host types them.
const WORDS = 'Ποιος ποταμός διασχίζει την πόλη και σε ποια θάλασσα χύνεται μετά από τόσα χιλιόμετρα δρόμου'.split(' ');
function words(n, from = 0) {
  let s = '';
  for (let i = from; s.length < n; i++) s += (s ? ' ' : '') + WORDS[i % WORDS.length];
  return s.slice(0, n).trimEnd().padEnd(n, 'α');
}
const teamName = (i) => `${i + 1}. ${words(model.MAX_NAME - 3 - String(i + 1).length, i)}`;

function newGame({ teams, longNames = true }) {
  const g = model.newGame();
  g.title = 'Κουίζ της Πέμπτης στο καφέ της γειτονιάς';
  g.phase = 'live';
  g.round = { n: 4, name: 'Γεωγραφία' };
  g.mults = [1, 2, 1, 1];
  for (let i = 0; i < teams; i++) {
    const rounds = [0, 1, 2, 3].map((r) => (i * 7 + r * 3) % 11);
    g.teams.push({
      id: `t${i}`,
      name: longNames ? teamName(i) : `Ομάδα ${i + 1}`,
      score: rounds.reduce((a, b) => a + b, 0),
      rounds,
      joker: i % 5 === 0 ? 4 : 0,
    });
  }
  return g;
}
function setQuestion(g, length) {
  g.show = 'question';
  g.q = Object.assign(model.emptyQuestion(7), {
    text: words(length),
    answers: [0, 1, 2, 3].map((i) => words(length > 200 ? model.MAX_ANSWER : 24, i + 3)),
    correct: 1,
  });
  return g;
}
// The cases' states, as publicState makes them; `at` is set when posted.
function states(teams) {
  const st = (g, now = Date.now()) => Object.assign(model.publicState(g, now), { seq: 1, pub: 'bench' });
  const board = newGame({ teams });
  board.note = words(120, 5);
  const changed = structuredClone(board);
  changed.teams[teams >> 1].score += 1;
  changed.teams[teams >> 1].rounds[3] += 1;
  const question = setQuestion(newGame({ teams: teams >> 1 }), 80);
  const switched = newGame({ teams: teams >> 1 });
  const longest = setQuestion(newGame({ teams }), model.MAX_TEXT);
  longest.note = words(model.MAX_TEXT, 9);
  const finale = newGame({ teams });
  finale.phase = 'ended';
  const timed = setQuestion(newGame({ teams: teams >> 1 }), 80);
  return {
    question: () => st(question),
    switch: () => st(switched),
    longest: () => st(longest),
    board: () => st(board),
    changed: () => st(changed),
    // The changed scores once more: the state is new, nothing in it is.
    same: () => st(changed),
    finale: () => st(finale),
    // A running countdown of an hour.
    timer: () => {
      const now = Date.now();
      timed.timer = { total: 3600, endsAt: now + 3600e3, left: 3600e3 };
      return st(timed, now);
    },
    picture: (id) => {
      const g = newGame({ teams: teams >> 1 });
      g.show = 'picture';
      g.media = id;
      return st(g);
    },
  };
}
let lastAt = 0;
function stamped(s) {
  lastAt = Math.max(Date.now(), lastAt + 1);
  s.at = lastAt;
  return s;
}

// ---------------------------------------------------------------- in the page

// Runs in the page before its own scripts: keeps long tasks, Event Timing
// entries, each state answer the page reads with the time its draw took,
// and (as asked) the frames until the game shows, each key's paint and
// each IndexedDB put.
function probe(opts) {
  const P = (window.__bench = { arrivals: [], long: [], events: [], frames: [], keys: [], clicks: [], puts: [] });
  const observe = (type, fn, more) => {
    try {
      new PerformanceObserver((l) => l.getEntries().forEach(fn)).observe({ type, buffered: true, ...more });
    } catch (e) {
      P[type + 'Missing'] = true;
    }
  };
  observe('longtask', (e) => P.long.push([e.startTime, e.duration]));
  observe('event', (e) => P.events.push([e.name, e.startTime, e.duration]), { durationThreshold: 16 });
  // fn(time) once the current task, its microtasks included, has ended.
  const after = (fn) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => fn(performance.now());
    c.port2.postMessage(0);
  };
  // rec.task: t0 to the end of its task; rec.render: the next frame's
  // rendering, from its animation frame to the task after it. The browser
  // may run that frame before the task after the draw (a frame overdue
  // after a long task): then the draw's task ends where the frame begins,
  // and the frame ends at that task, so that no second frame is counted.
  const painted = (t0, rec) => {
    let t1 = 0;
    let r0 = 0;
    const done = (t2) => {
      rec.task = Math.min(t1, r0) - t0;
      rec.render = t2 - r0;
      rec.paint = t2 - t0;
      rec.framed = r0 < t1;
      rec.done = true;
    };
    after((t) => {
      t1 = t;
      if (r0) done(t);
    });
    requestAnimationFrame(() => {
      r0 = performance.now();
      if (t1) after(done);
    });
  };
  for (const k of ['json', 'text']) {
    const orig = Response.prototype[k];
    Response.prototype[k] = function () {
      const p = orig.call(this);
      if (!/\/state\b/.test(this.url) || this.status !== 200) return p;
      return p.then((v) => {
        let at = null;
        try {
          const d = k === 'json' ? v : JSON.parse(v);
          at = d && d.data ? d.data.at : null;
        } catch (e) {
          /* not a state */
        }
        const rec = { t0: performance.now(), at };
        P.arrivals.push(rec);
        painted(rec.t0, rec);
        return v;
      });
    };
  }
  if (opts.frames) {
    const loop = () => {
      const r = document.querySelector('.sv');
      const game = !!r && /(^|\s)sv-view-/.test(r.className);
      const wait = r && r.querySelector('.sv-wait');
      const waiting = !game && !!wait && getComputedStyle(wait).display !== 'none';
      P.frames.push([performance.now(), game, waiting]);
      if (!game) requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  }
  if (opts.keys) {
    for (const [type, into] of [
      ['keydown', P.keys],
      ['click', P.clicks],
    ])
      window.addEventListener(
        type,
        (e) => {
          const rec = { t0: e.timeStamp };
          into.push(rec);
          requestAnimationFrame(() => after((t) => ((rec.paint = t - rec.t0), (rec.done = true))));
        },
        true,
      );
    // When the page says it runs the game, and when the frame that first
    // shows it so was painted: the paint of a mark put in at that moment
    // (Element Timing), whatever tasks follow the frame.
    observe('element', (e) => e.identifier === 'bench-ready' && (P.readyPaint = e.renderTime || e.loadTime));
    new MutationObserver(() => {
      if (P.ready != null || !document.body || document.body.dataset.ready == null) return;
      P.ready = performance.now();
      const mark = document.createElement('span');
      mark.setAttribute('elementtiming', 'bench-ready');
      mark.textContent = '·';
      mark.style.cssText = 'position:fixed;left:0;bottom:0;font-size:10px;pointer-events:none';
      document.body.appendChild(mark);
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-ready'] });
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, key) {
      P.puts.push({ t: performance.now(), store: this.name, key: String(key), value });
      return put.apply(this, arguments);
    };
  }
}

// ---------------------------------------------------------------- the browser

const CHROMIUM = process.env.CHROMIUM || 'chromium';
function launch() {
  return chromium.launch({
    executablePath: [CHROMIUM, '/usr/bin/chromium'].find((c) => c.includes('/') && fs.existsSync(c)) || CHROMIUM,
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
      '--enable-precise-memory-info',
    ],
  });
}

// A page of its own context on `dev`, slowed down as `dev` is, the probe in it.
async function open(browser, dev, rate, url, opts = {}) {
  const ctx = await browser.newContext({
    viewport: { width: dev.width, height: dev.height },
    deviceScaleFactor: dev.scale || 1,
  });
  await ctx.addInitScript(probe, opts);
  const page = await ctx.newPage();
  page.setDefaultTimeout(60000);
  page.on('dialog', (d) => d.accept());
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  if (url) await page.goto(url, { timeout: 60000 });
  return { ctx, page, cdp };
}
async function metrics(cdp) {
  const { metrics: m } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(m.map((x) => [x.name, x.value]));
}
const delta = (a, b) => ({
  layouts: b.LayoutCount - a.LayoutCount,
  styles: b.RecalcStyleCount - a.RecalcStyleCount,
  layoutMs: (b.LayoutDuration - a.LayoutDuration) * 1000,
  styleMs: (b.RecalcStyleDuration - a.RecalcStyleDuration) * 1000,
  scriptMs: (b.ScriptDuration - a.ScriptDuration) * 1000,
  taskMs: (b.TaskDuration - a.TaskDuration) * 1000,
});
const bench = (page) => page.evaluate(() => window.__bench);
async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(150);
  }
}
// The longest long task that overlaps [from, to].
const longest = (long, from, to) =>
  long.filter(([s, d]) => s < to && s + d > from).reduce((m, [, d]) => Math.max(m, d), 0);

// ---------------------------------------------------------------- screens

// Posts a state and waits for the screen to draw it; its figures.
async function drawOf(srv, scr, state) {
  const s = stamped(state);
  const m0 = await metrics(scr.cdp);
  await post(srv, '/state', s);
  const rec = await until(
    () => scr.page.evaluate((at) => window.__bench.arrivals.find((r) => r.at === at && r.done) || null, s.at),
    90000,
    'the draw (the probe sees a state when the screen reads an answer of /state with Response.json or .text)',
  );
  await sleep(60); // for the long-task entry to be delivered
  const m1 = await metrics(scr.cdp);
  const b = await bench(scr.page);
  return {
    ms: rec.task + rec.render,
    task: rec.task,
    render: rec.render,
    toPaint: rec.paint,
    framed: rec.framed,
    longTask: longest(b.long, rec.t0 - 5, rec.t0 + rec.paint),
    ...delta(m0, m1),
  };
}

// Until the offer to tap, a strip under the view, has become a mark in the
// screen's top bar (8 s after the page opened) or gone with a tap.
function offerInBar(scr) {
  return until(
    () => scr.page.evaluate(() => !!document.querySelector('#tap.mark, #tap[hidden]')),
    30000,
    'the offer to tap in the top bar',
  );
}

async function screenDraws(srv, browser, dev, p) {
  const st = states(p.teams);
  const scr = await open(browser, dev, dev.rate, srv.screen);
  await until(() => scr.page.evaluate(() => !!document.querySelector('.sv')), 30000, 'the screen page');
  // A screen is opened before the night and keeps the shape it has once
  // the offer to tap has gone to its top bar (8 s after it opened): its
  // draws are measured there, not in the seconds while it starts (a smoke
  // run does not wait).
  if (p.drawsSettled) await offerInBar(scr);
  await sleep(p.settleMs);
  const out = {};
  for (let rep = 0; rep < p.reps; rep++)
    for (const c of p.cases) {
      const f = await drawOf(srv, scr, st[c]());
      (out[c] ||= []).push(f);
      log(
        `${dev.id} ${c}: ${f.ms.toFixed(0)} ms (task ${f.task.toFixed(0)}${f.framed ? ' with its frame' : ''}, long task ${f.longTask.toFixed(0)}, ${f.layouts} layouts)`,
      );
    }
  await scr.ctx.close();
  return out;
}

// Nothing changes for `secs`: what the screen does all the same. It starts
// once the offer to tap, a strip under the view, has become a mark in the
// top bar (8 s after the page opened, a change seen on the screen), and
// that change's longest task is kept beside (a smoke run, too short to
// judge anything, does not wait for it).
async function idle(srv, browser, dev, p, state, what) {
  const scr = await open(browser, dev, dev.rate, srv.screen);
  await until(() => scr.page.evaluate(() => !!document.querySelector('.sv')), 30000, 'the screen page');
  await drawOf(srv, scr, state);
  const o0 = await scr.page.evaluate(() => performance.now());
  if (p.idleSecs >= 10) await offerInBar(scr);
  await sleep(p.settleMs);
  const offer = longest((await bench(scr.page)).long, o0, Infinity);
  const b0 = await bench(scr.page);
  const m0 = await metrics(scr.cdp);
  const t0 = await scr.page.evaluate(() => performance.now());
  await browser.startTracing(scr.page, { categories: ['devtools.timeline'] });
  await sleep(p.idleSecs * 1000);
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const m1 = await metrics(scr.cdp);
  const t1 = await scr.page.evaluate(() => performance.now());
  const b1 = await bench(scr.page);
  await scr.ctx.close();
  const secs = (t1 - t0) / 1000;
  const d = delta(m0, m1);
  const long = b1.long.filter(([s]) => s >= t0 && s <= t1);
  // A frame paints each layer it changed inside the one around it, each a
  // Paint of the trace: a paint is one of those not inside another.
  let paints = 0;
  let paintEnd = -Infinity;
  const painted = (trace.traceEvents || []).filter((e) => e.name === 'Paint').sort((a, b) => a.ts - b.ts);
  for (const e of painted) {
    if (e.ts >= paintEnd) paints++;
    paintEnd = Math.max(paintEnd, e.ts + (e.dur || 0));
  }
  const r = {
    what,
    secs,
    stylesPerSec: d.styles / secs,
    layoutsPerSec: d.layouts / secs,
    busyMsPerSec: d.taskMs / secs,
    paintsPerSec: paints / secs,
    paintLayersPerSec: painted.length / secs,
    longTasks: long.length,
    longestTask: long.reduce((m, [, x]) => Math.max(m, x), 0),
    redraws: b1.arrivals.length - b0.arrivals.length,
    offerLongTask: offer,
  };
  log(
    `${dev.id} idle ${what}: ${r.stylesPerSec.toFixed(1)} style recalculations/s, ${r.layoutsPerSec.toFixed(1)} layouts/s, ` +
      `${r.paintsPerSec.toFixed(1)} paints/s (${r.paintLayersPerSec.toFixed(1)} layers), ` +
      `${r.longTasks} long tasks (longest ${r.longestTask.toFixed(0)} ms); the offer's move: ${offer.toFixed(0)} ms`,
  );
  return r;
}

// A screen opened on a running game: from navigation to the first frame of
// the game, whether the waiting view showed before it, and the icon's fetches.
async function firstDraw(srv, browser, dev, p, state) {
  stamped(state);
  await post(srv, '/state', state);
  const runs = [];
  for (let rep = 0; rep < p.reps; rep++) {
    const scr = await open(browser, dev, dev.rate, null, { frames: true });
    // Every request of the file, the browser's own for the tab's icon too;
    // an image of a data: URL is none.
    let icons = 0;
    scr.page.on('request', (r) => new URL(r.url()).pathname === '/icon.png' && icons++);
    await scr.page.goto(srv.screen, { timeout: 60000 });
    const b = await until(
      async () => {
        const x = await bench(scr.page);
        return x.frames.some((f) => f[1]) && x;
      },
      30000,
      'the first draw',
    );
    await sleep(p.settleMs);
    const game = b.frames.find((f) => f[1]);
    const wait = b.frames.find((f) => f[2]);
    const nav = await scr.page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      return n ? { dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd } : {};
    });
    runs.push({ ms: game[0], waitingMs: wait ? game[0] - wait[0] : 0, icons, ...nav });
    log(
      `${dev.id} first draw: ${game[0].toFixed(0)} ms, waiting view ${runs.at(-1).waitingMs.toFixed(0)} ms, icon ${icons}×`,
    );
    await scr.ctx.close();
  }
  return runs;
}

// Pictures made in the browser: JPEGs of the largest size the laptop sends,
// at its quality, made distinct by a comment segment after the start.
async function pictures(browser, count) {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const bases = await page.evaluate(
    ({ n, side }) =>
      Array.from({ length: n }, (_, k) => {
        const c = document.createElement('canvas');
        c.width = side;
        c.height = Math.round((side * 3) / 4);
        const g = c.getContext('2d');
        let seed = 7 + k;
        const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
        for (let i = 0; i < 1500; i++) {
          g.fillStyle = `hsl(${rnd() * 360},${40 + rnd() * 50}%,${20 + rnd() * 60}%)`;
          g.beginPath();
          g.arc(rnd() * c.width, rnd() * c.height, 5 + rnd() * 80, 0, 7);
          g.fill();
        }
        return c.toDataURL('image/jpeg', 0.85);
      }),
    { n: Math.min(4, count), side: model.PICTURE_MAX || 1600 },
  );
  await ctx.close();
  const raw = bases.map((u) => Buffer.from(u.slice(u.indexOf(',') + 1), 'base64'));
  return (i) => {
    const b = raw[i % raw.length];
    const note = Buffer.from(`kalvori bench ${i}`);
    const seg = Buffer.alloc(4);
    seg.writeUInt16BE(0xfffe, 0);
    seg.writeUInt16BE(note.length + 2, 2);
    return `data:image/jpeg;base64,${Buffer.concat([b.subarray(0, 2), seg, note, b.subarray(2)]).toString('base64')}`;
  };
}

// The renderer's memory: the largest proportional set size among the
// browser's renderer processes (in a browser of the screen alone, the
// screen's page is the one that works).
async function rendererKb(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  let best = 0;
  for (const x of processInfo.filter((q) => q.type === 'renderer')) {
    try {
      const t = fs.readFileSync(`/proc/${x.id}/smaps_rollup`, 'utf8');
      best = Math.max(best, Number((t.match(/^Pss:\s+(\d+)/m) || [])[1] || 0));
    } catch {
      /* gone meanwhile */
    }
  }
  return best;
}

async function memory(srv, dev, p, st) {
  // A browser of its own, so that its renderers are the screen's.
  const browser = await launch();
  const pic = await pictures(browser, p.pictures);
  const scr = await open(browser, dev, 1, srv.screen);
  await drawOf(srv, scr, st.board());
  const sample = async (n) => {
    await scr.page.waitForTimeout(300);
    const dom = await scr.cdp.send('Memory.getDOMCounters');
    const heap = await scr.page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : 0));
    return { n, rendererKb: await rendererKb(browser), heap, nodes: dom.nodes, documents: dom.documents };
  };
  const samples = [await sample(0)];
  // The last picture loaded, whether an <img> or a canvas draws it.
  await scr.page.evaluate(() =>
    document.addEventListener(
      'load',
      (e) =>
        e.target.classList && e.target.classList.contains('sv-pic') && (window.benchPic = e.target.getAttribute('src')),
      true,
    ),
  );
  let bytes = 0;
  let drawn = '';
  for (let i = 1; i <= p.pictures; i++) {
    const id = `bench-pic-${i}`;
    const img = pic(i);
    bytes = img.length;
    await post(srv, '/media', { id, img });
    await post(srv, '/state', stamped(st.picture(id)));
    // The picture drawn as its data: URL, or as a blob: URL new since the
    // last one (the screen takes no other document than the one named).
    await until(
      async () => {
        const src = await scr.page.evaluate(() => {
          const e = document.querySelector('.sv-pic');
          return !!e && window.benchPic === e.getAttribute('src') && window.benchPic;
        });
        if (!src || !(src === img || (src.startsWith('blob:') && src !== drawn))) return false;
        drawn = src;
        return true;
      },
      60000,
      `picture ${i}`,
    );
    if (i === p.pictures || i % p.sampleEvery === 0) {
      samples.push(await sample(i));
      log(`memory after ${i} pictures: renderer ${(samples.at(-1).rendererKb / 1024).toFixed(0)} MB`);
    }
  }
  await browser.close();
  return { samples, pictureChars: bytes };
}

// ---------------------------------------------------------------- the operator page

// The game and the prepared questions stored in the page's IndexedDB as
// the page itself stores them ({game, media, seq}; the set's rounds naming
// their questions, and a record for each question), written from another
// page of the same origin before the operator page opens. `set` is the set
// whole, as the page holds it.
function operatorRecords(p) {
  const g = newGame({ teams: p.teams });
  g.phase = 'live';
  const rounds = [];
  for (let r = 0; r < Math.ceil(p.questions / 30); r++) {
    const questions = [];
    for (let k = 0; k < 30 && r * 30 + k < p.questions; k++)
      questions.push(
        Object.assign(model.emptyPrepared(), {
          text: words(120 + ((r * 30 + k) % 5) * 50, k),
          answers: [0, 1, 2, 3].map((i) => words(30, i + k)),
          correct: k % 4,
          time: 30,
        }),
      );
    rounds.push({ name: `Γύρος ${words(20, r)}`, mult: 1, questions });
  }
  const docs = {
    game: { game: g, media: null, seq: 1 },
    set: { rounds: rounds.map((x) => ({ name: x.name, mult: x.mult, ids: x.questions.map((q) => q.id) })) },
  };
  for (const x of rounds) for (const q of x.questions) docs[`set:${q.id}`] = q;
  return { docs, set: { rounds } };
}

async function storeRecords(page, base, rec) {
  await page.goto(`${base}/icon.png`);
  await page.evaluate(async (r) => {
    const done = (q) =>
      new Promise((ok, fail) => {
        q.onsuccess = () => ok(q.result);
        q.onerror = () => fail(q.error);
      });
    const req = indexedDB.open('kalvori', 1);
    req.onupgradeneeded = () => {
      req.result.createObjectStore('docs');
      req.result.createObjectStore('pics');
    };
    const db = await done(req);
    const tx = db.transaction('docs', 'readwrite');
    for (const [k, v] of Object.entries(r.docs)) tx.objectStore('docs').put(v, k);
    await new Promise((ok) => (tx.oncomplete = ok));
    db.close();
  }, rec);
}

// Some of the probe's figures: the operator page's probe keeps every put's
// value, which its whole record would copy at each look, a task on the
// page's thread while it types.
const probeOf = (page, ...keys) =>
  page.evaluate((ks) => Object.fromEntries(ks.map((k) => [k, window.__bench[k]])), keys);
const keyDone = (page) => page.evaluate(() => !!(window.__bench.keys.at(-1) || {}).done);

// Keys typed into `sel`, each waited for to its paint and a typist's pause.
async function typeInto(op, sel, p, text) {
  const field = op.page.locator(sel).first();
  await field.click();
  await field.press('End');
  // A full field (a team's name at its longest) takes no key: room is made
  // first, unmeasured.
  const room = await field.evaluate((e, n) => (e.maxLength > 0 ? e.value.length + n - e.maxLength : 0), p.keys);
  for (let i = 0; i < room; i++) await field.press('Backspace');
  await sleep(p.settleMs / 4);
  const start = await op.page.evaluate(() => window.__bench.keys.length);
  const m0 = await metrics(op.cdp);
  for (let i = 0; i < p.keys; i++) {
    await op.page.keyboard.press(text[i % text.length]);
    await until(() => keyDone(op.page), 30000, 'the key to paint');
    await sleep(p.keyGapMs);
  }
  const m1 = await metrics(op.cdp);
  const b = await probeOf(op.page, 'keys', 'events');
  const keys = b.keys.slice(start).map((k) => {
    const ev = b.events.filter(([name, s]) => name === 'keydown' && Math.abs(s - k.t0) < 1);
    return ev.length ? Math.max(...ev.map((e) => e[2])) : k.paint;
  });
  return { keys, layoutsPerKey: (m1.LayoutCount - m0.LayoutCount) / p.keys, ...delta(m0, m1) };
}

async function operator(srv, browser, dev, p) {
  const op = await open(browser, dev, 1, null, { keys: true });
  const recs = operatorRecords(p);
  await storeRecords(op.page, srv.base, recs);
  await op.cdp.send('Emulation.setCPUThrottlingRate', { rate: dev.rate });
  await op.page.goto(`${srv.base}/`, { timeout: 60000 });
  await until(() => op.page.evaluate(() => window.__bench.readyPaint != null), 60000, 'the operator page');
  const b = await probeOf(op.page, 'ready', 'readyPaint');
  const teamsShown = await op.page.locator('li.team').count();
  log(
    `operator page: ready ${b.ready.toFixed(0)} ms after navigation, shown ${b.readyPaint.toFixed(0)} ms, ${teamsShown} teams`,
  );
  const r = { loadMs: b.ready, loadPaintMs: b.readyPaint, teams: teamsShown, fields: {} };
  await sleep(p.settleMs);
  const typed = 'kalhspera sas ';
  for (const [name, sel] of [
    ['question', '#qText'],
    ['note', '#note'],
    ['team', 'li.team .tname'],
  ]) {
    r.fields[name] = await typeInto(op, sel, p, typed);
    log(`operator ${name}: keys ${r.fields[name].keys.map((k) => k.toFixed(0)).join(' ')} ms`);
  }
  // Opening the preparation view, from the click to its paint.
  const clicks = (await probeOf(op.page, 'clicks')).clicks.length;
  const m0 = await metrics(op.cdp);
  await op.page.click('#tabPrep');
  const c = await until(
    async () => {
      const x = await probeOf(op.page, 'clicks', 'events');
      return x.clicks[clicks]?.done && x;
    },
    60000,
    'Προετοιμασία',
  );
  const m1 = await metrics(op.cdp);
  const clickAt = c.clicks[clicks].t0;
  const ev = c.events.filter(([name, s]) => name === 'click' && Math.abs(s - clickAt) < 1);
  const dom = await op.cdp.send('Memory.getDOMCounters');
  r.prep = {
    ms: ev.length ? Math.max(c.clicks[clicks].paint, ...ev.map((e) => e[2])) : c.clicks[clicks].paint,
    nodes: dom.nodes,
    ...delta(m0, m1),
  };
  log(`operator Προετοιμασία: ${r.prep.ms.toFixed(0)} ms, ${dom.nodes} nodes`);
  await sleep(p.settleMs);
  // The prepared question; and what each key writes to storage.
  const puts0 = await op.page.evaluate(() => window.__bench.puts.length);
  r.fields.prepared = await typeInto(op, '.pq .pq-text', p, typed);
  log(`operator prepared question: keys ${r.fields.prepared.keys.map((k) => k.toFixed(0)).join(' ')} ms`);
  await sleep(p.settleMs);
  // Each put with the prepared questions its value holds (objects with
  // their answers): a put that holds them all writes the whole set.
  r.puts = await op.page.evaluate((from) => {
    const size = (v) => (v instanceof Blob ? v.size : JSON.stringify(v === undefined ? null : v).length);
    const held = (v) =>
      !v || typeof v !== 'object' || v instanceof Blob
        ? 0
        : (Array.isArray(v.answers) ? 1 : 0) + Object.values(v).reduce((n, x) => n + held(x), 0);
    return window.__bench.puts
      .slice(from)
      .map((x) => ({ store: x.store, key: x.key, chars: size(x.value), questions: held(x.value) }));
  }, puts0);
  r.setChars = JSON.stringify(recs.set).length;
  r.wholeSetWrites = r.puts.filter((x) => x.questions >= p.questions).length;
  r.keysInPrep = p.keys;
  log(
    `operator prepared question: ${r.wholeSetWrites} writes of the whole set; writes ${r.puts.map((x) => `${x.key} ${x.chars}`).join(', ')}`,
  );
  await op.ctx.close();
  return r;
}

// ---------------------------------------------------------------- main

export async function runPages(build, out, smoke, some = {}) {
  const p = { ...(smoke ? list.smoke : list.full) };
  if (some.devices) p.screenDevices = p.screenDevices.filter((d) => some.devices.includes(d));
  if (some.cases) p.cases = p.cases.filter((c) => some.cases.includes(c));
  const part = (x) => !some.only || some.only.includes(x);
  const devices = Object.fromEntries(list.devices.map((d) => [d.id, { ...d, rate: smoke ? 1 : d.rate }]));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvori-pages.'));
  const srv = await startServer(build, work);
  const opSrv = await startServer(build, path.join(work, 'op'));
  const browser = await launch();
  const res = {
    smoke,
    params: p,
    devices: list.devices,
    screens: {},
    idle: [],
    first: null,
    memory: null,
    operator: null,
  };
  const st = states(p.teams);
  const phone = devices[p.idleDevice];
  const screens = async () => {
    if (part('draws'))
      for (const id of p.screenDevices) res.screens[id] = await screenDraws(srv, browser, devices[id], p);
    if (part('idle')) for (const what of p.idle) res.idle.push(await idle(srv, browser, phone, p, st[what](), what));
    if (part('first')) res.first = await firstDraw(srv, browser, phone, p, st.timer());
    if (part('memory')) res.memory = await memory(srv, devices.tv1080, p, st);
  };
  const laptop = async () => {
    if (part('operator')) res.operator = await operator(opSrv, browser, devices.laptop, p);
  };
  try {
    // A smoke run only checks that every case runs: the two at once.
    if (smoke) await Promise.all([screens(), laptop()]);
    else {
      await screens();
      await laptop();
    }
  } finally {
    await browser.close().catch(() => {});
    await srv.stop();
    await opSrv.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  res.chromium = browser.version();
  const git = (...a) => spawnSync('git', ['-C', root, ...a], { encoding: 'utf8' }).stdout.trim();
  res.date = new Date().toISOString().slice(0, 16) + 'Z';
  res.commit = git('rev-parse', '--short', 'HEAD') + (git('status', '--porcelain', '--', 'pages', 'server') ? '+' : '');
  fs.mkdirSync(path.join(out, 'raw'), { recursive: true });
  const name = some.only || some.devices || some.cases ? 'pages-some.json' : 'pages.json';
  fs.writeFileSync(path.join(out, 'raw', name), JSON.stringify(res, null, 1) + '\n');
  return { chromium: res.chromium };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const [build, out] = process.argv.slice(2).filter((a) => !a.startsWith('--'));
  if (!build || !out) {
    console.error('usage: node pages.mjs BUILD OUT [--smoke]');
    process.exit(2);
  }
  const opt = (k) => {
    const a = process.argv.find((x) => x.startsWith(`--${k}=`));
    return a ? a.slice(k.length + 3).split(',') : null;
  };
  const some = { only: opt('only'), devices: opt('devices'), cases: opt('cases') };
  await runPages(path.resolve(build), path.resolve(out), process.argv.includes('--smoke'), some);
  if (some.only || some.devices || some.cases) console.error(`written: ${path.join(out, 'raw', 'pages-some.json')}`);
  else {
    const { pagesReport } = await import('./pages-report.mjs');
    console.error(`written: ${pagesReport(path.resolve(out)).join(' ')}`);
  }
}
