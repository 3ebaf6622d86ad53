// Turns the raw figures of bench/run.sh into the results table (Markdown)
// and the data for the bar chart.
//   node report.mjs META RUNS EXTRA MICRO OUT_MD OUT_CHART_DATA
import fs from 'node:fs';

const [metaFile, runsFile, extraFile, microFile, outMd, outDat] = process.argv.slice(2);
const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
const lines = (f) =>
  fs
    .readFileSync(f, 'utf8')
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
const runs = lines(runsFile);
const extra = lines(extraFile);
const micro = JSON.parse(fs.readFileSync(microFile, 'utf8'));

const kb = (n) => `${(n / 1024).toFixed(n < 10240 ? 1 : 0)} KB`;
const scenarios = [
  ['poll204-64', 'Unchanged poll → 204, 64 connections', 'bare `return 204`'],
  ['poll204-1024', 'Unchanged poll → 204, 1,024 connections', 'bare `return 204`'],
  ['poll200-16k', `Changed poll → 200, 16 KB state (${kb(meta.poll16k_bytes)} answer)`, 'same bytes, static file'],
  ['poll200-1m', `Changed poll → 200, 1 MB state (${kb(meta.poll1m_bytes)} answer)`, 'same bytes, static file'],
  ['media-16k', `GET /media, ${kb(meta.media_bytes)}`, 'same bytes, static file'],
  ['screen', `GET /screen, ${kb(meta.screen_bytes)}`, 'same file'],
  ['post-16k', 'POST /state, 16 KB body, 16 connections', ''],
  ['info', 'GET /info', ''],
  ['changing-64k', 'Polls following the version while a 64 KB state is posted 20×/s', ''],
];
const servers = ['kalvori', 'nginx', 'node'];

function median(xs) {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

const fig = {}; // scenario -> server -> {rps, p50, p99, errors, rounds}
for (const run of runs) {
  const f = ((fig[run.scenario] ??= {})[run.server] ??= { rps: [], p50: [], p99: [], cpu: [], cores: [], errors: 0 });
  const r = run.r;
  f.rps.push(r.requests / (r.duration_us / 1e6));
  f.p50.push(r.p50_us / 1000);
  f.p99.push(r.p99_us / 1000);
  f.cpu.push((run.cpu_s * 1e6) / r.requests);
  f.cores.push(run.cpu_s / (r.duration_us / 1e6));
  f.errors += r.connect + r.read + r.write + r.status + r.timeout;
}
const med = (s, srv) => {
  const f = fig[s]?.[srv];
  return f
    ? { rps: median(f.rps), p50: median(f.p50), p99: median(f.p99), cpu: median(f.cpu), cores: median(f.cores), errors: f.errors }
    : null;
};

const num = (n) => (Number.isFinite(n) ? Math.round(n).toLocaleString('en-US') : '—');
const ms = (n) => (Number.isFinite(n) ? (n < 1 ? n.toFixed(3) : n < 10 ? n.toFixed(2) : n.toFixed(1)) : '—');
const ratio = (a, b) => (a && b ? a.rps / b.rps : NaN);
const x = (r) => (Number.isFinite(r) ? `${r.toFixed(2)}×` : '—');

const judged = !meta.smoke;
const verdict = (ok) => (!judged ? 'not judged (smoke run)' : ok ? 'met' : '**missed**');
const targets = [];

let md = `# Benchmark results\n\n`;
md += meta.smoke
  ? `**Smoke run** (${meta.rounds} round of ${meta.seconds} s): the pipeline works; these figures mean nothing.\n\n`
  : '';
md += `Made by \`bench/run.sh\` on ${meta.date}, commit ${meta.commit}. ${meta.cpu}, ${meta.cpus} CPUs, Linux ${meta.kernel}; `;
md += `nginx ${meta.nginx}, Node.js ${meta.node}, wrk ${meta.wrk}.\n\n`;
md += `Everything runs on this one machine over 127.0.0.1: load generator and servers share the CPUs. `;
md += `kalvori runs ${meta.workers} worker threads; nginx the same number of worker processes; the Node.js relay `;
md += `(\`bench/relay.mjs\`) is one process, because the state and its version must be shared by all pollers `;
md += `(a cluster would give each worker a state of its own), and it encodes each version's poll answer once. `;
md += `Load from wrk with ${meta.wrk_threads} threads on kept-alive connections; each scenario is run for the servers in turn, `;
md += `${meta.rounds} round(s) of ${meta.seconds} s, and the medians of the rounds are quoted. `;
md += `Latencies are wrk's p50 and p99 in milliseconds. The machine is shared (load average ${meta.load_before} when the run began), so figures move by some percent between runs.\n\n`;

md += `## Requests per second\n\n`;
md += `| Scenario | kalvori req/s | p50 | p99 | nginx req/s | p50 | p99 | Node req/s | p50 | p99 | kalvori/nginx | kalvori/Node |\n`;
md += `|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n`;
let dat = '';
for (const [s, label, nginxNote] of scenarios) {
  const k = med(s, 'kalvori');
  const n = med(s, 'nginx');
  const j = med(s, 'node');
  if (!k) continue;
  const cells = [k, n, j].flatMap((f) => (f ? [num(f.rps), ms(f.p50), ms(f.p99)] : ['—', '—', '—']));
  const note = n && nginxNote ? ` (nginx: ${nginxNote})` : '';
  md += `| ${label}${note} | ${cells.join(' | ')} | ${x(ratio(k, n))} | ${x(ratio(k, j))} |\n`;
  const short = { 'poll204-64': 'poll 204\\nc64', 'poll204-1024': 'poll 204\\nc1024', 'poll200-16k': 'poll 200\\n16 KB',
    'poll200-1m': 'poll 200\\n1 MB', 'media-16k': 'media\\n16 KB', screen: 'screen', 'post-16k': 'POST\\n16 KB',
    info: 'info', 'changing-64k': 'poll while\\nposting' }[s];
  dat += `"${short}" ${[k, n, j].map((f) => (f ? f.rps.toFixed(0) : '-')).join(' ')}\n`;
}
const errs = Object.entries(fig).flatMap(([s, by]) =>
  Object.entries(by).filter(([, f]) => f.errors).map(([srv, f]) => `${s} on ${srv}: ${f.errors}`));
md += `\n### Server CPU time per request\n\n`;
md += `User + system CPU time of the server's processes during the run (from /proc), per request, with the CPUs it kept busy. `;
md += `Where the load generator is the limit, requests per second tie and this is the figure that differs.\n\n`;
md += `| Scenario | kalvori µs/req (CPUs busy) | nginx µs/req (CPUs busy) | Node µs/req (CPUs busy) |\n|---|---:|---:|---:|\n`;
for (const [s, label] of scenarios) {
  const cells = servers.map((srv) => {
    const f = med(s, srv);
    return f ? `${f.cpu.toFixed(f.cpu < 10 ? 1 : 0)} (${f.cores.toFixed(1)})` : '—';
  });
  if (med(s, 'kalvori')) md += `| ${label} | ${cells.join(' | ')} |\n`;
}
md += `\nwrk errors (connect, read, write, non-2xx, timeouts): ${errs.length ? errs.join('; ') : 'none'}.\n\n`;

const rk = (s, peer) => ratio(med(s, 'kalvori'), med(s, peer));
targets.push(['Unchanged poll, 64 connections ≥ 1.0× nginx’s 204', x(rk('poll204-64', 'nginx')), rk('poll204-64', 'nginx') >= 1]);
targets.push(['Unchanged poll, 1,024 connections ≥ 1.0× nginx’s 204', x(rk('poll204-1024', 'nginx')), rk('poll204-1024', 'nginx') >= 1]);
targets.push(['Changed poll, 16 KB ≥ 0.8× nginx serving the same bytes from a file', x(rk('poll200-16k', 'nginx')), rk('poll200-16k', 'nginx') >= 0.8]);
for (const [s, label] of scenarios) {
  const r = rk(s, 'node');
  if (Number.isFinite(r)) targets.push([`${label} ≥ 2× the Node.js relay`, x(r), r >= 2]);
}

// ---------------------------------------------------------------- memory, latency under change, cost
md += `## Scale and cost\n\n`;
const idle = extra.filter((e) => e.kind === 'idle');
if (idle.length) {
  md += `Resident memory (VmRSS, all processes of the server) of a freshly started server before and after `;
  md += `${idle[0].connections.toLocaleString('en-US')} kept-alive connections that sent one poll each and then idle:\n\n`;
  md += `| Server | RSS before | RSS after | per connection |\n|---|---:|---:|---:|\n`;
  for (const e of idle) {
    const per = ((e.after_kb - e.before_kb) * 1024) / e.connections;
    md += `| ${e.server} | ${num(e.before_kb)} KB | ${num(e.after_kb)} KB | ${(per / 1024).toFixed(2)} KB (${num(per)} bytes) |\n`;
    if (e.server === 'kalvori') targets.push(['≤ 8 KB resident memory per idle connection', `${(per / 1024).toFixed(2)} KB`, per <= 8192]);
  }
  md += '\n';
}
const ch = [med('changing-64k', 'kalvori'), med('changing-64k', 'node')];
if (ch[0]) {
  md += `Polls on 64 connections, each thread of wrk asking with the newest version it has seen, while one more client `;
  md += `posts a 64 KB state 20 times a second: kalvori p50 ${ms(ch[0].p50)} ms, p99 ${ms(ch[0].p99)} ms`;
  md += ch[1] ? `; Node.js relay p50 ${ms(ch[1].p50)} ms, p99 ${ms(ch[1].p99)} ms.\n\n` : '.\n\n';
}
const cost = extra.filter((e) => e.kind === 'cost');
if (cost.length) {
  md += `Instructions per unchanged poll (${meta.cost_tool}; one connection, ${cost[0].n.toLocaleString('en-US')} polls, `;
  md += `minus a run with none, divided by the polls; all threads of the server counted): `;
  md += cost
    .map((e) => `${e.server} ${num((e.full - e.base) / e.n)}`)
    .join(', ');
  md += '.\n\n';
}

// ---------------------------------------------------------------- micro benchmark
const bench = {};
for (const b of micro.benchmarks) {
  if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
  const name = b.run_type === 'aggregate' ? b.run_name : b.name;
  bench[name] = b;
}
const gbs = (b) => (b ? (b.bytes_per_second / 1e9).toFixed(2) : '—');
const us = (b) => (b ? (b.real_time * { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit]).toFixed(b.real_time < 10 ? 2 : 0) : '—');
md += `## JSON micro benchmark (\`bench/micro.cpp\`)\n\n`;
md += `Generated game states (teams with Greek names, players, questions with answers, numbers, booleans, a few `;
md += `\`<\`, \`>\`, \`&\`), indented as JSON.stringify(x, null, 2) writes them and compact as the page posts them. `;
md += `GB/s = 10⁹ input bytes per second${micro.context?.library_build_type === 'debug' ? '; Debian’s libbenchmark reports itself as a debug build, which affects only its own timing loop' : ''}.\n\n`;
md += `| State | jsonValid GB/s | pollDoc GB/s | pollDoc, fresh text, GB/s | both GB/s | pollDoc time (µs) |\n|---|---:|---:|---:|---:|---:|\n`;
for (const size of ['1KB', '64KB', '1MB'])
  for (const form of ['pretty', 'compact']) {
    const l = `${size}/${form}`;
    const bytes = micro.context?.[`bytes/${l}`];
    md += `| ${size.replace('KB', ' KB').replace('MB', ' MB')} ${form === 'pretty' ? 'indented' : 'compact'}${bytes ? ` (${Number(bytes).toLocaleString('en-US')} bytes)` : ''} | `;
    md += `${gbs(bench[`jsonValid/${l}`])} | ${gbs(bench[`pollDoc/${l}`])} | ${gbs(bench[`pollDocFresh/${l}`])} | `;
    md += `${gbs(bench[`validateEncode/${l}`])} | ${us(bench[`pollDoc/${l}`])} |\n`;
  }
md += `\nA changed poll holds the state lock for the whole of pollDoc: ${us(bench['pollDoc/1MB/compact'])} µs for the 1 MB compact state `;
md += `(${us(bench['pollDocFresh/1MB/compact'])} µs when the answer text is new).\n\n`;
for (const form of ['compact', 'pretty']) {
  const b = bench[`validateEncode/1MB/${form}`];
  targets.push([`Validate + encode 1 MB (${form === 'pretty' ? 'indented' : 'compact'}) ≥ 1 GB/s`, `${gbs(b)} GB/s`, b && b.bytes_per_second >= 1e9]);
}

// ---------------------------------------------------------------- targets
md += `## Targets\n\n| Target | Figure | Result |\n|---|---:|---|\n`;
for (const [t, f, ok] of targets) md += `| ${t} | ${f} | ${verdict(ok)} |\n`;
md += `\n![Requests per second](latest.png)\n`;

fs.writeFileSync(outMd, md);
fs.writeFileSync(outDat, dat);
