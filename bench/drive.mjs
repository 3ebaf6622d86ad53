// Drives the benchmark: starts kalvori and its peers (nginx, the Node.js
// relay) on 127.0.0.1, runs what bench/scenarios.json lists, keeps every
// raw figure (wrk's own output, /proc readings, system-call counts,
// profiles) under OUT/raw and OUT/profiles, and has report.mjs make the
// results from them. bench/run.sh installs, builds and then runs this.
//   node drive.mjs BUILD OUT [--smoke] [SECTION...]   sections: load pinned idle cost micro pages (all
//                                                     by default; with --smoke, all and a short soak)
//   node drive.mjs BUILD OUT --soak MINUTES
// A section that runs replaces its raw files; the others' stay, so one
// section can be run again and the report made from all of them.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { report, wrkSummary } from './report.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const list = JSON.parse(fs.readFileSync(path.join(here, 'scenarios.json'), 'utf8'));

// ---------------------------------------------------------------- arguments

const argv = process.argv.slice(2);
const [build, out] = argv.slice(0, 2).map((d) => d && path.resolve(d));
let smoke = false;
let soakMinutes = 0;
let sections = [];
for (let i = 2; i < argv.length; i++) {
  if (argv[i] === '--smoke') smoke = true;
  else if (argv[i] === '--soak') soakMinutes = Number(argv[++i]);
  else sections.push(argv[i]);
}
const allSections = ['load', 'pinned', 'idle', 'cost', 'micro', 'pages'];
if (!build || !out || sections.some((s) => !allSections.includes(s)) || Number.isNaN(soakMinutes) || soakMinutes < 0) {
  console.error(`usage: drive.mjs BUILD OUT [--smoke] [${allSections.join('|')}...] | BUILD OUT --soak MINUTES`);
  process.exit(2);
}
const named = sections.length > 0;
if (!named && !soakMinutes) sections = allSections;

const p = smoke
  ? {
      rounds: 1,
      secs: 1,
      pinnedRounds: 1,
      pinnedSecs: 1,
      traceSecs: 1,
      profileSecs: 1,
      idleN: 500,
      costN: 200,
      microTime: 0.01,
      microReps: 1,
      lifetime: 600,
      cores: list.pinned.cores.slice(0, 1),
      soakSecs: 8,
      sampleSecs: 2,
    }
  : {
      rounds: 3,
      secs: 5,
      pinnedRounds: 9,
      pinnedSecs: 4,
      traceSecs: 3,
      profileSecs: 3,
      idleN: 10000,
      costN: 2000,
      microTime: 0.5,
      microReps: 3,
      lifetime: 3600,
      cores: list.pinned.cores,
      soakSecs: soakMinutes * 60,
      sampleSecs: list.soak.sampleEverySeconds,
    };
if (soakMinutes) p.lifetime = p.soakSecs + 600;
// For a quick comparison while working: fewer pinned CPU counts or rounds,
// e.g. KALVORI_BENCH_CORES=2 KALVORI_BENCH_ROUNDS=3 node drive.mjs BUILD OUT pinned.
if (process.env.KALVORI_BENCH_CORES) p.cores = process.env.KALVORI_BENCH_CORES.split(',').map(Number);
if (process.env.KALVORI_BENCH_ROUNDS) p.pinnedRounds = p.rounds = Number(process.env.KALVORI_BENCH_ROUNDS);

const exe = {
  kalvori: path.join(build, 'kalvori'),
  tool: path.join(build, 'bench/kalvori_benchtool'),
  micro: path.join(build, 'bench/kalvori_micro'),
};
const raw = path.join(out, 'raw');
const profiles = path.join(out, 'profiles');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvori-bench.'));
fs.chmodSync(work, 0o755); // nginx's workers may run as another user
for (const d of [raw, profiles, `${work}/data`, `${work}/home`, `${work}/stub`]) fs.mkdirSync(d, { recursive: true });
fs.writeFileSync(`${work}/stub/xdg-open`, '#!/bin/sh\nexit 0\n', { mode: 0o755 });

let broken = false;
const began = Date.now();
const say = (s) => console.error(`\n== ${s} (at ${Math.round((Date.now() - began) / 1000)} s)`);
const note = (s) => console.error(`  ${s}`);
const fail = (s) => {
  console.error(`bench: ${s}`);
  process.exit(1);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------------------------------------------------------------- processes

// Every process started here runs under `timeout`, so that none outlives a
// driver that is killed; the ones still running are ended on exit.
const children = new Set();
function start(name, cmd, args, { cwd = work, env = process.env, cpus = null, stdin = 'ignore' } = {}) {
  const log = fs.openSync(path.join(work, `${name}.log`), 'w');
  const pre = cpus ? ['taskset', '-c', cpus] : [];
  const all = [...pre, 'timeout', '--kill-after=5', String(p.lifetime), cmd, ...args];
  const c = spawn(all[0], all.slice(1), { cwd, env, stdio: [stdin, stdin === 'pipe' ? 'pipe' : log, log] });
  fs.closeSync(log);
  c.log = path.join(work, `${name}.log`);
  c.gone = once(c, 'exit');
  children.add(c);
  c.on('exit', () => children.delete(c));
  return c;
}
async function stop(c) {
  if (!c || c.exitCode !== null || c.signalCode !== null) return;
  c.kill('SIGTERM'); // `timeout` hands it on
  await Promise.race([c.gone, sleep(10000).then(() => c.kill('SIGKILL'))]);
}
// Asks a tracer to stop and write its summary.
async function interrupt(c) {
  c.kill('SIGINT');
  await Promise.race([c.gone, sleep(10000).then(() => stop(c))]);
}
function stopAll() {
  for (const c of children) c.kill('SIGTERM');
}
process.on('exit', () => {
  stopAll();
  fs.rmSync(work, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => process.exit(130));

// Runs a command to its end; resolves with its output and status.
function run(cmd, args, { env = process.env, input = null, cwd = work } = {}) {
  return new Promise((resolve) => {
    const c = spawn(cmd, args, { env, cwd, stdio: [input === null ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    c.stdout.on('data', (d) => (stdout += d));
    c.stderr.on('data', (d) => (stderr += d));
    if (input !== null) c.stdin.end(input);
    c.on('error', (e) => resolve({ code: -1, stdout, stderr: String(e) }));
    c.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}
const runSync = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8' });

// ---------------------------------------------------------------- /proc

const hz = Number(runSync('getconf', ['CLK_TCK']).stdout) || 100;
const readText = (f) => {
  try {
    return fs.readFileSync(f, 'utf8');
  } catch {
    return '';
  }
};
const statFields = (pid) => {
  const s = readText(`/proc/${pid}/stat`);
  return s ? s.slice(s.lastIndexOf(')') + 2).split(' ') : null;
};
function childrenOf(pid) {
  return fs
    .readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d) && statFields(d)?.[1] === String(pid))
    .map(Number);
}
// The server's own processes under its `timeout`: one for kalvori and the
// relay, the master and its workers for nginx.
function serverPids(c) {
  const top = childrenOf(c.pid);
  return [...top, ...top.flatMap(childrenOf)];
}
const statusField = (text, name) => Number((text.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm')) || [])[1] || 0);
function procStats(pids) {
  const s = { ticks: 0, ctx: 0, threads: 0, rssKb: 0, fds: 0 };
  for (const pid of pids) {
    const f = statFields(pid);
    if (!f) continue;
    s.ticks += Number(f[11]) + Number(f[12]);
    const st = readText(`/proc/${pid}/status`);
    s.threads += statusField(st, 'Threads');
    s.rssKb += statusField(st, 'VmRSS');
    try {
      s.fds += fs.readdirSync(`/proc/${pid}/fd`).length;
      for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
        const ts = readText(`/proc/${pid}/task/${t}/status`);
        s.ctx += statusField(ts, 'voluntary_ctxt_switches') + statusField(ts, 'nonvoluntary_ctxt_switches');
      }
    } catch {
      // the process ended meanwhile
    }
  }
  return s;
}
// Busy and total ticks of the CPUs listed ("8,9,10"), from /proc/stat.
function cpuTicks(cpus) {
  const want = new Set(cpus.split(',').map(Number));
  let busy = 0;
  let total = 0;
  for (const line of readText('/proc/stat').split('\n')) {
    const m = line.match(/^cpu(\d+)\s+(.*)$/);
    if (!m || !want.has(Number(m[1]))) continue;
    const f = m[2].trim().split(/\s+/).map(Number);
    const all = f.slice(0, 8).reduce((a, b) => a + b, 0);
    total += all;
    busy += all - f[3] - f[4]; // less idle and waiting for I/O
  }
  return { busy, total };
}
// The CPUs this driver may use, in order.
function allowedCpus() {
  const l = (readText('/proc/self/status').match(/^Cpus_allowed_list:\s*(.*)$/m) || [])[1];
  if (!l) return [...Array(os.cpus().length).keys()];
  return l.split(',').flatMap((r) => {
    const [a, b = a] = r.split('-').map(Number);
    return Array.from({ length: b - a + 1 }, (_, i) => a + i);
  });
}

// nginx's form of a set of CPUs: one digit per CPU, the highest first.
const cpuMask = (cpus) =>
  Array.from({ length: Math.max(...cpus) + 1 }, (_, i) => (cpus.includes(i) ? '1' : '0'))
    .reverse()
    .join('');

// ---------------------------------------------------------------- HTTP

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}
function request(port, method, url, body = null, agent = false) {
  return new Promise((resolve, reject) => {
    const r = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path: url,
        agent,
        timeout: 60000,
        headers: body ? { 'Content-Type': 'application/json', 'Content-Length': body.length } : {},
      },
      (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(parts) }));
      },
    );
    r.on('timeout', () => r.destroy(new Error(`${method} ${url}: no answer`)));
    r.on('error', reject);
    r.end(body);
  });
}
async function waitHttp(port, url, c) {
  for (let i = 0; i < 300; i++) {
    if (c.exitCode !== null) break;
    try {
      await request(port, 'GET', url);
      return;
    } catch {
      await sleep(100);
    }
  }
  console.error(readText(c.log));
  fail(`nothing answers on port ${port}`);
}
async function post(port, url, body, agent = false) {
  const r = await request(port, 'POST', url, body, agent);
  if (r.status < 200 || r.status > 299) fail(`POST ${url} on port ${port} answered ${r.status}`);
  return r;
}
async function currentVersion(port) {
  const r = await request(port, 'GET', '/state?v=-1');
  return Number(r.body.toString('latin1').match(/"v":(-?\d+)}$/)[1]);
}

// ---------------------------------------------------------------- servers

const env = { ...process.env, PATH: `${work}/stub:${process.env.PATH}`, HOME: `${work}/home` };
const screenSrc = [path.join(build, 'screen.html'), path.join(root, 'pages/dist/screen.html')].find((f) =>
  fs.existsSync(f),
);
if (!screenSrc) fail('no screen.html in the build');
const nginxBin = ['nginx', '/usr/sbin/nginx'].find((b) => runSync(b, ['-v']).status === 0);
const nofile = Number(runSync('sh', ['-c', 'ulimit -n']).stdout) || 65536;
const data = (name) => path.join(work, 'data', `${name}.json`);

async function startKalvori(name, { cpus = null, prefix = [], home = `${work}/home` } = {}) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(screenSrc, path.join(dir, 'screen.html'));
  const [cmd, ...args] = [...prefix, exe.kalvori, '0'];
  const c = start(name, cmd, args, { cwd: dir, cpus, env: { ...env, HOME: home } });
  let port = 0;
  for (let i = 0; i < 600 && !port && c.exitCode === null; i++) {
    port = Number((readText(c.log).match(/http:\/\/localhost:(\d+)/) || [])[1] || 0);
    if (!port) await sleep(100);
  }
  if (!port) fail(`kalvori did not start:\n${readText(c.log)}`);
  await waitHttp(port, '/info', c);
  return { name: 'kalvori', c, port, pids: () => serverPids(c) };
}

async function startNginx(name, workers, { cpus = null, prefix = [], extra = '' } = {}) {
  const dir = path.join(work, name);
  fs.mkdirSync(`${dir}/www`, { recursive: true });
  fs.mkdirSync(`${dir}/tmp`, { recursive: true });
  const port = await freePort();
  let conf = fs
    .readFileSync(path.join(here, 'nginx.conf'), 'utf8')
    .replaceAll('@WORKERS@', workers)
    .replaceAll('@DIR@', dir)
    .replaceAll('@PORT@', port)
    .replaceAll('@NOFILE@', nofile)
    .replaceAll('@CPUMASK@', cpuMask(cpus ? cpus.split(',').map(Number) : allowedCpus()));
  conf += extra;
  fs.writeFileSync(`${dir}/nginx.conf`, conf);
  for (const f of list.nginxFiles) fs.copyFileSync(data(f), `${dir}/www/${f}.json`);
  fs.copyFileSync(data('screen'), `${dir}/www/screen.html`);
  runSync('chmod', ['-R', 'a+rX', dir]);
  const [cmd, ...args] = [...prefix, nginxBin, '-p', dir, '-c', `${dir}/nginx.conf`, '-e', `${dir}/error.log`];
  const c = start(name, cmd, args, { cwd: dir, cpus });
  await waitHttp(port, '/state', c);
  if (!prefix.length) {
    // The peer must serve the very bytes that kalvori answers.
    for (const f of list.nginxFiles) {
      const r = await request(port, 'GET', `/${f}.json`);
      if (r.status !== 200 || !r.body.equals(fs.readFileSync(data(f))))
        fail(`nginx does not serve ${f} as kalvori does`);
    }
  }
  return { name: 'nginx', c, port, pids: () => serverPids(c) };
}

async function startNode(name) {
  const port = await freePort();
  const c = start(name, 'node', [path.join(here, 'relay.mjs'), port, data('screen')]);
  await waitHttp(port, '/info', c);
  return { name: 'node', c, port, pids: () => serverPids(c) };
}

// ---------------------------------------------------------------- load

// Sets up what scenario `s` needs on server `srv`; gives its URL.
async function prepare(s, srv) {
  if (srv.name === 'nginx') return `http://127.0.0.1:${srv.port}${s.nginx.path}`;
  if (s.setup) await post(srv.port, s.setup.post, fs.readFileSync(data(s.setup.doc)));
  let url = s.path;
  if (url.includes('{v}')) url = url.replace('{v}', await currentVersion(srv.port));
  return `http://127.0.0.1:${srv.port}${url}`;
}

// One wrk run against `srv`, with the server's /proc readings around it.
async function load(
  srv,
  url,
  { connections, secs, threads, cpus = null, body = null, follow = false, timeout = '5s' },
) {
  const args = [
    `-t${threads}`,
    `-c${connections}`,
    `-d${secs}s`,
    '--timeout',
    timeout,
    '-s',
    path.join(here, 'wrk.lua'),
    url,
  ];
  const pids = srv.pids();
  const before = procStats(pids);
  const loadBefore = cpus && cpuTicks(cpus);
  const t0 = process.hrtime.bigint();
  const r = await run(cpus ? 'taskset' : 'wrk', cpus ? ['-c', cpus, 'wrk', ...args] : args, {
    env: { ...process.env, BENCH_BODY: body ? data(body) : '', BENCH_FOLLOW: follow ? '1' : '' },
  });
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const after = procStats(pids);
  const loadAfter = cpus && cpuTicks(cpus);
  // How busy wrk's own CPUs were: near 1, wrk rather than the server set the pace.
  const loadBusy = cpus ? (loadAfter.busy - loadBefore.busy) / Math.max(1, loadAfter.total - loadBefore.total) : null;
  return {
    wrk: r.stdout,
    wrkStatus: r.code,
    wall,
    hz,
    cpuTicks: after.ticks - before.ticks,
    ctx: after.ctx - before.ctx,
    threads: after.threads,
    processes: pids.length,
    loadBusy,
  };
}

// Flags a run that failed, or that wrk saw errors in on kalvori; a peer's
// errors (the Node.js relay timing out under 1,024 connections) are figures
// of the report.
function check(rec, what, server = 'kalvori') {
  const w = wrkSummary(rec.wrk);
  const errors = w ? w.connect + w.read + w.write + w.status + w.timeout : -1;
  note(`${what.padEnd(40)} ${w ? String(w.requests).padStart(9) : '        ?'} requests, ${errors} errors`);
  if (rec.wrkStatus !== 0 || !w || w.requests === 0 || (errors !== 0 && server === 'kalvori')) {
    console.error(rec.wrk);
    broken = true;
  }
}

const jsonl = (f, recs) => fs.writeFileSync(path.join(raw, f), recs.map((r) => JSON.stringify(r)).join('\n') + '\n');
const scenario = (id) => list.scenarios.find((s) => s.id === id);

async function sectionLoad() {
  const cpus = allowedCpus().length;
  const threads = Math.min(cpus, 4);
  say(
    `load: kalvori, nginx (${cpus} workers) and the Node.js relay, ${p.rounds} round(s) of ${p.secs} s, wrk -t${threads}`,
  );
  const servers = {
    kalvori: await startKalvori('k-load'),
    nginx: await startNginx('n-load', cpus),
    node: await startNode('j-load'),
  };
  const recs = [];
  for (const s of list.scenarios) {
    const names = ['kalvori', ...(s.nginx ? ['nginx'] : []), 'node'];
    for (let round = 1; round <= p.rounds; round++) {
      for (const name of names) {
        const srv = servers[name];
        const url = await prepare(s, srv);
        let poster = null;
        if (s.poster) {
          const { path: u, doc, rate } = s.poster;
          poster = run(exe.tool, ['post', srv.port, u, data(doc), rate, p.secs + 1]);
        }
        const rec = await load(srv, url, {
          connections: s.connections,
          secs: p.secs,
          threads,
          body: s.body,
          follow: s.follow,
        });
        if (poster && (await poster).code !== 0) {
          note(`the posting client failed on ${name}`);
          broken = true;
        }
        check(rec, `${s.id} on ${name}, round ${round}`, name);
        recs.push({ scenario: s.id, server: name, round, connections: s.connections, ...rec });
      }
    }
  }
  for (const srv of Object.values(servers)) await stop(srv.c);
  jsonl('load.jsonl', recs);
  return { cpus, workers: cpus, wrkThreads: threads };
}

// ---------------------------------------------------------------- pinned

// Counts the system calls of `pids` by name over one wrk run: perf trace
// where it works, strace otherwise (slower, so fewer requests, but the
// same calls per request).
let tracer = null;
async function pickTracer() {
  if (tracer) return tracer;
  const t = start('tracer-probe', 'sh', ['-c', 'while :; do sleep 0.05; done']);
  await sleep(200);
  const probe = async (cmd, args) => {
    const c = start('probe', cmd, args);
    await sleep(1500);
    await interrupt(c);
    return /\bcalls\b/.test(readText(c.log) + readText(`${work}/probe.out`));
  };
  const pid = childrenOf(t.pid)[0];
  if (await probe('perf', ['trace', '-s', '-p', String(pid), '-o', `${work}/probe.out`])) tracer = 'perf';
  else if (await probe('strace', ['-c', '-f', '-q', '-p', String(pid), '-o', `${work}/probe.out`])) tracer = 'strace';
  else tracer = 'none';
  await stop(t);
  return tracer;
}
// perf trace -s: per thread, lines of "name calls errors total-ms ...".
function parseTrace(text) {
  const calls = {};
  const errors = {};
  for (const m of text.matchAll(/^\s+([a-z_0-9]+)\s+(\d+)\s+(\d+)\s+[\d.]+\s/gm)) {
    calls[m[1]] = (calls[m[1]] || 0) + Number(m[2]);
    errors[m[1]] = (errors[m[1]] || 0) + Number(m[3]);
  }
  return { calls, errors };
}
// strace -c: "%time seconds usecs/call calls [errors] name", all threads together.
function parseStrace(text) {
  const calls = {};
  const errors = {};
  for (const line of text.split('\n')) {
    const f = line.trim().split(/\s+/);
    if (f.length < 5 || !/^[\d.]+$/.test(f[0]) || f[f.length - 1] === 'total') continue;
    calls[f[f.length - 1]] = Number(f[3]);
    errors[f[f.length - 1]] = f.length > 5 ? Number(f[4]) : 0;
  }
  return { calls, errors };
}
async function traced(srv, url, opts) {
  const kind = await pickTracer();
  if (kind === 'none') return null;
  const pids = srv.pids().join(',');
  const file = `${work}/trace.out`;
  fs.rmSync(file, { force: true });
  const t =
    kind === 'perf'
      ? start('trace', 'perf', ['trace', '-s', '-p', pids, '-o', file])
      : start('trace', 'strace', ['-c', '-f', '-q', ...pids.split(',').flatMap((x) => ['-p', x]), '-o', file]);
  await sleep(700);
  const rec = await load(srv, url, opts);
  await sleep(200);
  await interrupt(t);
  const text = readText(file);
  return { tool: kind, ...(kind === 'perf' ? parseTrace(text) : parseStrace(text)), wrk: rec.wrk };
}

// The top of a CPU profile of `srv` under one wrk run, as perf reports it.
let perfRecords = null;
async function profiled(srv, url, opts, file) {
  if (perfRecords === null)
    perfRecords = runSync('perf', ['record', '-o', `${work}/probe.data`, '--', 'true']).status === 0;
  if (!perfRecords) return false;
  const pids = srv.pids().join(',');
  const perfData = `${work}/perf.data`;
  const loadRun = load(srv, url, opts);
  await sleep(300);
  await run('perf', [
    'record',
    '-F',
    '499',
    '-o',
    perfData,
    '-p',
    pids,
    '--',
    'sleep',
    String(Math.max(0.5, opts.secs - 0.6)),
  ]);
  await loadRun;
  const r = await run('perf', ['report', '-i', perfData, '--stdio', '--sort', 'dso,sym', '--percent-limit', '0.4']);
  // C++ names without their template arguments, which run to pages.
  const short = (l) => {
    for (let prev = ''; prev !== l;) [prev, l] = [l, l.replace(/<[^<>]*>/g, '\u0001')];
    return l.replaceAll('\u0001', '<…>');
  };
  const lines = r.stdout
    .split('\n')
    .filter((l) => l.trim() && (!l.startsWith('#') || /Samples|Event count/.test(l)))
    .map(short);
  fs.writeFileSync(file, lines.slice(0, 60).join('\n') + '\n');
  return true;
}

async function sectionPinned() {
  const cpus = allowedCpus();
  const fits = p.cores.filter((n) => n + 2 <= cpus.length);
  if (!fits.length) {
    note(`only ${cpus.length} CPUs: no room for the pinned runs`);
    jsonl('pinned.jsonl', []);
    return { cores: [], skipped: p.cores };
  }
  // wrk's CPUs are the same whichever counts are run: those past the most
  // that the list asks for and the machine has room for.
  const most = Math.max(...list.pinned.cores.filter((n) => n + 2 <= cpus.length));
  const loadCpus = cpus.slice(most).slice(-8);
  const wrkCpus = loadCpus.join(',');
  const threads = loadCpus.length;
  const ids = list.scenarios.filter((s) => s.pinned).map((s) => s.id);
  say(
    `pinned: kalvori and nginx on ${fits.join(', ')} CPUs, wrk -t${threads} on CPUs ${wrkCpus}; ` +
      `${p.pinnedRounds} paired round(s) of ${p.pinnedSecs} s`,
  );
  fs.rmSync(profiles, { recursive: true, force: true });
  fs.mkdirSync(profiles, { recursive: true });
  const recs = [];
  for (const n of fits) {
    const on = cpus.slice(0, n).join(',');
    const k = await startKalvori(`k-pin${n}`, { cpus: on });
    const g = await startNginx(`n-pin${n}`, n, { cpus: on });
    const opts = (s) => ({ connections: s.connections, secs: p.pinnedSecs, threads, cpus: wrkCpus });
    for (let round = 1; round <= p.pinnedRounds; round++) {
      for (const id of ids) {
        const s = scenario(id);
        // Each round the other server goes first, so that a drift of the
        // machine weighs on both alike.
        for (const srv of round % 2 ? [k, g] : [g, k]) {
          const rec = await load(srv, await prepare(s, srv), opts(s));
          check(rec, `${id} on ${srv.name}, ${n} CPUs, round ${round}`, srv.name);
          recs.push({
            kind: 'round',
            scenario: id,
            server: srv.name,
            cores: n,
            round,
            connections: s.connections,
            ...rec,
          });
        }
      }
    }
    for (const id of ids) {
      const s = scenario(id);
      for (const srv of [k, g]) {
        const t = await traced(srv, await prepare(s, srv), { ...opts(s), secs: p.traceSecs });
        if (t) recs.push({ kind: 'syscalls', scenario: id, server: srv.name, cores: n, ...t });
        const file = path.join(profiles, `${n}cpu-${id}-${srv.name}.txt`);
        if (await profiled(srv, await prepare(s, srv), { ...opts(s), secs: p.profileSecs }, file))
          recs.push({ kind: 'profile', scenario: id, server: srv.name, cores: n, file: path.relative(out, file) });
      }
    }
    await stop(k.c);
    await stop(g.c);
  }
  jsonl('pinned.jsonl', recs);
  return {
    cores: fits,
    skipped: p.cores.filter((n) => !fits.includes(n)),
    serverCpus: cpus.slice(0, most).join(','),
    wrkCpus,
    wrkThreads: threads,
    traceSeconds: p.traceSecs,
    tracer: tracer || 'none',
    profiler: perfRecords ? 'perf record -F 499' : 'none',
  };
}

// ---------------------------------------------------------------- idle connections

async function idleTest(srv, url) {
  if ((await run(exe.tool, ['polls', srv.port, 20, url])).code !== 0) fail(`warm-up polls failed on ${srv.name}`);
  await sleep(500);
  const before = procStats(srv.pids()).rssKb;
  const c = start(`idle-${srv.name}`, exe.tool, ['idle', srv.port, p.idleN, url, 120], { stdin: 'pipe' });
  let text = '';
  c.stdout.on('data', (d) => (text += d));
  for (let i = 0; i < 1200 && !text.startsWith('ready') && c.exitCode === null; i++) await sleep(100);
  if (!text.startsWith('ready')) fail(`idle connections to ${srv.name} failed:\n${readText(c.log)}`);
  await sleep(1000);
  const after = procStats(srv.pids()).rssKb;
  c.stdin.end();
  await c.gone;
  note(`${srv.name.padEnd(8)} ${p.idleN} idle connections: VmRSS ${before} KB -> ${after} KB`);
  await stop(srv.c);
  return { server: srv.name, connections: p.idleN, beforeKb: before, afterKb: after };
}

async function sectionIdle() {
  if (p.idleN > nofile - 200) {
    note(`only ${nofile} descriptors allowed: ${nofile - 200} idle connections instead of ${p.idleN}`);
    p.idleN = nofile - 200;
  }
  say(`memory with ${p.idleN} idle connections (fresh servers)`);
  const cpus = allowedCpus().length;
  const recs = [
    await idleTest(await startKalvori('k-idle'), '/state?v=0'),
    await idleTest(await startNginx('n-idle', cpus), '/state'),
    await idleTest(await startNode('j-idle'), '/state?v=0'),
  ];
  jsonl('idle.jsonl', recs);
  return { connections: p.idleN };
}

// ---------------------------------------------------------------- instructions per poll

async function sectionCost() {
  const perfCounts = /^\d/.test(runSync('perf', ['stat', '-e', 'instructions', '-x,', 'true']).stderr || '');
  say(
    `instructions per unchanged poll (${p.costN} polls on one connection, ${perfCounts ? 'perf stat' : 'callgrind'})`,
  );
  const recs = [];
  if (perfCounts) {
    const k = await startKalvori('k-cost');
    const count = async (n) => {
      const f = `${work}/perf.${n}`;
      const r = await run('perf', [
        'stat',
        '-e',
        'instructions',
        '-x,',
        '-o',
        f,
        '-p',
        k.pids().join(','),
        '--',
        exe.tool,
        'polls',
        k.port,
        n,
        '/state?v=0',
      ]);
      if (r.code !== 0) fail('polls under perf failed');
      return Number(readText(f).match(/^(\d+),.*instructions/m)[1]);
    };
    recs.push({ server: 'kalvori', tool: 'perf', n: p.costN, base: await count(0), full: await count(p.costN) });
    await stop(k.c);
  } else {
    // Each run: start under callgrind, N polls on one connection, stop; the
    // difference of the totals over the difference of N is one poll.
    const total = (f) => Number((readText(f).match(/^(?:totals|summary):\s*(\d+)/m) || [])[1] || NaN);
    for (const name of ['kalvori', 'nginx']) {
      const got = {};
      for (const n of [0, p.costN]) {
        const f = `${work}/cg.${name}.${n}`;
        const prefix = ['valgrind', '--tool=callgrind', `--callgrind-out-file=${f}`];
        const srv =
          name === 'kalvori'
            ? await startKalvori(`k-cg-${n}`, { prefix })
            : await startNginx(`n-cg-${n}`, 1, { prefix, extra: 'master_process off;\n' });
        if ((await run(exe.tool, ['polls', srv.port, n, name === 'kalvori' ? '/state?v=0' : '/state'])).code !== 0)
          fail(`polls under callgrind failed on ${name}`);
        await stop(srv.c);
        got[n] = total(f);
      }
      recs.push({ server: name, tool: 'callgrind', n: p.costN, base: got[0], full: got[p.costN] });
    }
  }
  jsonl('cost.jsonl', recs);
  return { tool: recs[0].tool };
}

// ---------------------------------------------------------------- micro benchmark

async function sectionMicro() {
  say('micro benchmark: jsonValid and pollDoc');
  const r = await run(exe.micro, [
    `--benchmark_min_time=${p.microTime}`,
    `--benchmark_repetitions=${p.microReps}`,
    `--benchmark_report_aggregates_only=${p.microReps > 1}`,
    `--benchmark_out=${path.join(raw, 'micro.json')}`,
    '--benchmark_out_format=json',
  ]);
  process.stderr.write(r.stdout);
  if (r.code !== 0) fail(`the micro benchmark failed:\n${r.stderr}`);
  return {};
}

// ---------------------------------------------------------------- pages

// The screen and operator pages in Chromium (pages.mjs), against the
// server of this build and the pages built beside it.
async function sectionPages() {
  say(`pages: the screen and operator pages in Chromium, the CPU slowed down${smoke ? ' (but in a smoke run)' : ''}`);
  const { runPages } = await import('./pages.mjs');
  try {
    return await runPages(build, out, smoke);
  } catch (e) {
    return fail(`the pages' benchmark: ${e.stack || e}`);
  }
}

// ---------------------------------------------------------------- soak

// Polls from many connections following the version, while the state and
// the media change between 1 KB and 1 MB and backups are saved; the
// server's memory, threads and descriptors are read at a fixed period.
async function soak() {
  const o = list.soak;
  const threads = Math.min(allowedCpus().length, 4);
  say(`soak: ${p.soakSecs} s, ${o.connections} polling connections, a reading every ${p.sampleSecs} s`);
  const home = `${work}/soak-home`;
  fs.mkdirSync(home, { recursive: true });
  const k = await startKalvori('k-soak', { home });
  const pids = k.pids();
  await post(k.port, '/state', fs.readFileSync(data(o.states[0])));
  const bodies = (names) => names.map((n) => fs.readFileSync(data(n)));
  const states = bodies(o.states);
  const medias = bodies(o.media);
  const counts = { states: 0, media: 0, backups: 0, lists: 0, failed: 0 };
  const t0 = Date.now();
  const end = t0 + p.soakSecs * 1000;
  // The seed makes the sequence of sizes the same in every run.
  let seed = 12345;
  const pick = (xs) => xs[((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 16) % xs.length];
  const every = async (secs, fn) => {
    for (let next = Date.now(); Date.now() < end;) {
      try {
        await fn();
      } catch (e) {
        counts.failed++;
        note(`soak: ${e.message}`);
      }
      next += secs * 1000;
      await sleep(Math.max(0, next - Date.now()));
    }
  };
  const agents = [1, 2, 3].map(() => new http.Agent({ keepAlive: true, maxSockets: 1 }));
  const must = async (r) => {
    if ((await r).status >= 300) throw new Error(`answered ${(await r).status}`);
  };
  const samples = [];
  const sample = () => {
    const s = procStats(pids);
    samples.push({ t: (Date.now() - t0) / 1000, rssKb: s.rssKb, threads: s.threads, fds: s.fds, ticks: s.ticks });
    note(
      `soak ${String(Math.round((Date.now() - t0) / 1000)).padStart(5)} s: RSS ${s.rssKb} KB, ${s.threads} threads, ${s.fds} descriptors`,
    );
  };
  sample();
  const polls = load(k, `http://127.0.0.1:${k.port}/state?v=-1`, {
    connections: o.connections,
    secs: p.soakSecs,
    threads,
    follow: true,
    timeout: '10s',
  });
  await Promise.all([
    polls,
    every(1 / o.statesPerSecond, async () => {
      await must(request(k.port, 'POST', '/state', pick(states), agents[0]));
      counts.states++;
    }),
    every(1 / o.mediaPerSecond, async () => {
      await must(request(k.port, 'POST', '/media', pick(medias), agents[1]));
      counts.media++;
    }),
    every(o.backupEverySeconds, async () => {
      await must(request(k.port, 'POST', '/backup?why=soak', pick(states), agents[2]));
      await must(request(k.port, 'GET', '/backups', null, agents[2]));
      counts.backups++;
      counts.lists++;
    }),
    every(p.sampleSecs, async () => Date.now() > t0 + 100 && sample()),
  ]);
  const rec = await polls;
  await sleep(2000); // for the closed connections to be let go
  sample();
  samples[samples.length - 1].after = true;
  check(rec, `soak polls`);
  if (counts.failed) broken = true;
  if (k.c.exitCode !== null) fail('kalvori ended during the soak');
  await stop(k.c);
  jsonl('soak.jsonl', samples);
  fs.writeFileSync(
    path.join(raw, 'soak-load.json'),
    JSON.stringify({
      ...counts,
      ...rec,
      seconds: p.soakSecs,
      sampleSecs: p.sampleSecs,
      connections: o.connections,
      wrkThreads: threads,
    }) + '\n',
  );
  return { seconds: p.soakSecs };
}

// ---------------------------------------------------------------- main

const git = (args) => runSync('git', ['-C', root, ...args]).stdout.trim();
const meta = {
  smoke,
  date: new Date().toISOString().slice(0, 16) + 'Z',
  commit: git(['rev-parse', '--short', 'HEAD']) + (git(['status', '--porcelain', '--untracked-files=no']) ? '+' : ''),
  cpu: (readText('/proc/cpuinfo').match(/^model name\s*:\s*(.*)$/m) || [])[1] || os.arch(),
  cpus: allowedCpus().length,
  kernel: os.release(),
  load: os
    .loadavg()
    .map((x) => x.toFixed(2))
    .join(' '),
  nginx: (runSync(nginxBin, ['-v']).stderr.match(/\/(\S+)/) || [])[1],
  node: process.version,
  wrk: (runSync('wrk', ['--version']).stdout + runSync('wrk', ['--version']).stderr).split(/\s+/)[1],
  rounds: p.rounds,
  seconds: p.secs,
  pinnedRounds: p.pinnedRounds,
  pinnedSeconds: p.pinnedSecs,
};

say('documents');
for (const [name, d] of Object.entries(list.docs)) {
  if (!d.make) continue;
  const r = spawnSync(exe.tool, d.make.map(String), { maxBuffer: 1 << 26 });
  if (r.status !== 0) fail(`kalvori_benchtool ${d.make.join(' ')} failed`);
  fs.writeFileSync(data(name), r.stdout);
}
{
  // The bytes the peers serve are the server's own answers.
  const k = await startKalvori('k-docs');
  for (const [name, d] of Object.entries(list.docs)) {
    if (!d.pollOf) continue;
    await post(k.port, '/state', fs.readFileSync(data(d.pollOf)));
    fs.writeFileSync(data(name), (await request(k.port, 'GET', '/state?v=-1')).body);
  }
  const sc = await request(k.port, 'GET', '/screen');
  if (sc.status !== 200) fail(`kalvori's /screen answered ${sc.status}`);
  fs.writeFileSync(data('screen'), sc.body);
  await stop(k.c);
  meta.bytes = { screen: sc.body.length };
  for (const name of Object.keys(list.docs)) meta.bytes[name] = fs.statSync(data(name)).size;
}

const run1 = {
  load: sectionLoad,
  pinned: sectionPinned,
  idle: sectionIdle,
  cost: sectionCost,
  micro: sectionMicro,
  pages: sectionPages,
};
for (const s of sections) {
  const m = await run1[s]();
  fs.writeFileSync(path.join(raw, `meta-${s}.json`), JSON.stringify({ ...meta, ...m }, null, 1) + '\n');
}
if (soakMinutes || (smoke && !named)) {
  const m = await soak();
  fs.writeFileSync(path.join(raw, 'meta-soak.json'), JSON.stringify({ ...meta, ...m }, null, 1) + '\n');
}

say('report');
// The READMEs show the results that are kept in the tree: bench/README.md in
// full, the project's README its headline ratios.
const kept = path.resolve(out) === path.join(here, 'results');
const written = report(
  out,
  kept && !smoke ? { readme: path.join(here, 'README.md'), short: path.join(root, 'README.md') } : {},
);
console.error(`written: ${written.join(' ')}`);
if (broken) fail('some runs were broken (see above)');
