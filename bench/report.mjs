// Makes the benchmark's results from the raw figures that drive.mjs keeps
// in OUT/raw: every rate and latency is read from wrk's own output (the
// JSON line of wrk.lua's done()), the rest from the /proc, system-call,
// profile and micro-benchmark records; what is judged comes from
// bench/scenarios.json. Writes OUT/latest.md, OUT/summary.md and the charts,
// and the pages' table (pages-report.mjs) when their figures are there.
//   node report.mjs OUT [README [SHORT]]   with README, its results block is replaced by summary.md;
//                                        with SHORT, its short block by the headline ratios alone
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pagesReport } from './pages-report.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// The figures of one wrk run, from the line that wrk.lua's done() prints.
export function wrkSummary(text) {
  const line = String(text)
    .split('\n')
    .reverse()
    .find((l) => l.startsWith('{"requests"'));
  return line ? JSON.parse(line) : null;
}

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const num = (n) => (Number.isFinite(n) ? Math.round(n).toLocaleString('en-US') : '—');
const ms = (n) => (Number.isFinite(n) ? (n < 1 ? n.toFixed(3) : n < 10 ? n.toFixed(2) : n.toFixed(1)) : '—');
const x = (r) => (Number.isFinite(r) ? `${r.toFixed(2)}×` : '—');
const pct = (f) => (Number.isFinite(f) ? `${Math.round(f * 100)}%` : '—');
const dec = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : '—');
const kb = (n) =>
  n >= 1048576 * 0.999 ? `${(n / 1048576).toFixed(2)} MB` : `${(n / 1024).toFixed(n < 10240 ? 1 : 0)} KB`;
const serverName = { kalvori: 'kalvori', nginx: 'nginx', node: 'Node.js relay' };

// One wrk run's figures with the server's /proc readings beside them.
function figures(rec) {
  const w = wrkSummary(rec.wrk);
  if (!w) return null;
  const secs = w.duration_us / 1e6;
  return {
    rps: w.requests / secs,
    p50: w.p50_us / 1000,
    p99: w.p99_us / 1000,
    requests: w.requests,
    errors: w.connect + w.read + w.write + w.status + w.timeout,
    cpuUs: ((rec.cpuTicks / rec.hz) * 1e6) / w.requests,
    busy: rec.cpuTicks / rec.hz / secs,
    ctxPerSec: rec.ctx / secs,
    ctxPerReq: rec.ctx / w.requests,
    threads: rec.threads,
    loadBusy: rec.loadBusy ?? NaN,
  };
}
const medianOf = (figs) => {
  const out = {};
  for (const k of ['rps', 'p50', 'p99', 'cpuUs', 'busy', 'ctxPerSec', 'ctxPerReq', 'threads', 'loadBusy'])
    out[k] = median(figs.map((f) => f[k]));
  out.errors = figs.reduce((a, f) => a + f.errors, 0);
  return out;
};

export function report(out, { readme = null, short = null } = {}) {
  const list = JSON.parse(fs.readFileSync(path.join(here, 'scenarios.json'), 'utf8'));
  const raw = path.join(out, 'raw');
  const has = (f) => fs.existsSync(path.join(raw, f));
  const read = (f) => JSON.parse(fs.readFileSync(path.join(raw, f), 'utf8'));
  const lines = (f) =>
    has(f)
      ? fs
          .readFileSync(path.join(raw, f), 'utf8')
          .split('\n')
          .filter((l) => l.trim())
          .map(JSON.parse)
      : [];
  const meta = {};
  for (const s of ['load', 'pinned', 'idle', 'cost', 'micro', 'soak'])
    if (has(`meta-${s}.json`)) meta[s] = read(`meta-${s}.json`);
  const any = Object.values(meta)[0];
  if (!any) {
    // The pages' part alone, into a folder of its own.
    const pages = pagesReport(out);
    if (pages.length) return pages;
    throw new Error(`no results in ${raw}`);
  }
  const bytes = Object.assign({}, ...Object.values(meta).map((m) => m.bytes));
  const label = (s) => s.label.replace(/\{([\w-]+)\}/g, (_, k) => kb(bytes[k]));
  const smoke = Object.values(meta).some((m) => m.smoke);
  const verdict = (ok) => (smoke ? 'not judged (smoke run)' : ok ? 'met' : '**missed**');
  const targets = [];
  const written = [];
  const plot = (script, dat, png, vars = '') => {
    const r = spawnSync(
      'gnuplot',
      ['-e', `datafile='${path.join(raw, dat)}'; outfile='${path.join(out, png)}'; ${vars}`, path.join(here, script)],
      { encoding: 'utf8' },
    );
    if (r.status !== 0) throw new Error(`gnuplot ${script}: ${r.stderr}`);
    written.push(path.join(out, png));
  };

  let md = `# Benchmark results\n\n`;
  if (smoke) md += `**Smoke run**: the pipeline works; these figures mean nothing.\n\n`;
  md += `Made by \`bench/run.sh\` on ${any.cpu}, ${any.cpus} CPUs, Linux ${any.kernel}; nginx ${any.nginx}, `;
  md += `Node.js ${any.node}, wrk ${any.wrk}. Everything runs on this one machine over 127.0.0.1. Each part below `;
  md += `was last run as follows (the machine is shared, so figures move by some percent between runs):\n\n`;
  md += `| Part | Date | Commit | Load average at start |\n|---|---|---|---|\n`;
  for (const [s, m] of Object.entries(meta)) md += `| ${s} | ${m.date} | ${m.commit} | ${m.load} |\n`;
  md += '\n';
  let summary = '';
  const headline = []; // [scenario, figure] rows of the short block

  // ---------------------------------------------------------------- unpinned load
  const loadRecs = lines('load.jsonl');
  const fig = (recs, pred) => medianOf(recs.filter(pred).map(figures).filter(Boolean));
  if (meta.load && loadRecs.length) {
    const m = meta.load;
    const present = (id, srv) => loadRecs.some((r) => r.scenario === id && r.server === srv);
    const f = (id, srv) => (present(id, srv) ? fig(loadRecs, (r) => r.scenario === id && r.server === srv) : null);
    md += `## Requests per second beside nginx and the Node.js relay\n\n`;
    md += `No CPU is pinned: servers and wrk (${m.wrkThreads} threads, kept-alive connections) share the machine. `;
    const kThreads = median(loadRecs.filter((r) => r.server === 'kalvori').map((r) => r.threads));
    md += `kalvori ran ${num(kThreads)} threads, nginx ${m.workers} worker processes; the Node.js relay (\`bench/relay.mjs\`) is one process, `;
    md += `because the state and its version must be shared by all pollers, and it encodes each version's poll answer once. `;
    md += `Each scenario is run for the servers in turn, ${m.rounds} round(s) of ${m.seconds} s; medians of the rounds, `;
    md += `latencies are wrk's p50 and p99 in milliseconds.\n\n`;
    let t = `| Scenario | kalvori req/s | p50 | p99 | nginx req/s | p50 | p99 | Node req/s | p50 | p99 | kalvori/nginx | kalvori/Node |\n`;
    t += `|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n`;
    let dat = '';
    let cpu = `| Scenario | kalvori µs/req (CPUs busy) | nginx µs/req (CPUs busy) | Node µs/req (CPUs busy) |\n|---|---:|---:|---:|\n`;
    const errs = [];
    for (const s of list.scenarios) {
      const [k, n, j] = ['kalvori', 'nginx', 'node'].map((srv) => f(s.id, srv));
      if (!k) continue;
      const cells = [k, n, j].flatMap((v) => (v ? [num(v.rps), ms(v.p50), ms(v.p99)] : ['—', '—', '—']));
      const peer = n && s.nginx ? ` (nginx: ${s.nginx.note})` : '';
      const rn = n ? k.rps / n.rps : NaN;
      const rj = j ? k.rps / j.rps : NaN;
      t += `| ${label(s)}${peer} | ${cells.join(' | ')} | ${x(rn)} | ${x(rj)} |\n`;
      cpu += `| ${label(s)} | ${[k, n, j].map((v) => (v ? `${dec(v.cpuUs, v.cpuUs < 10 ? 1 : 0)} (${dec(v.busy)})` : '—')).join(' | ')} |\n`;
      dat += `"${s.short}" ${[k, n, j].map((v) => (v ? v.rps.toFixed(0) : '-')).join(' ')}\n`;
      for (const [srv, v] of [
        ['kalvori', k],
        ['nginx', n],
        ['node', j],
      ])
        if (v?.errors) errs.push(`${s.id} on ${srv}: ${v.errors}`);
      if (s.pinned) headline.push([`${label(s)}, no CPU pinned`, `${x(rn)} nginx, ${x(rj)} the Node.js relay`]);
      if (s.targets?.nginx)
        targets.push([
          `${label(s)} ≥ ${s.targets.nginx.toFixed(1)}× nginx (${s.nginx.note}), no CPU pinned`,
          x(rn),
          rn >= s.targets.nginx,
        ]);
      if (s.targets?.node)
        targets.push([`${label(s)} ≥ ${s.targets.node}× the Node.js relay`, x(rj), rj >= s.targets.node]);
    }
    md += t;
    summary += `Beside nginx and the Node.js relay, no CPU pinned (kalvori ${num(kThreads)} threads, nginx ${m.workers} workers, wrk -t${m.wrkThreads}; `;
    summary += `requests per second, p50/p99 in ms):\n\n${t}\n`;
    md += `\n![Requests per second](latest.png)\n\n### Server CPU time per request\n\n`;
    md += `User + system CPU time of the server's processes during the run (from /proc), per request, with the CPUs it `;
    md += `kept busy. Where the load generator is the limit, requests per second tie and this is the figure that differs.\n\n`;
    md += cpu;
    md += `\nwrk errors (connect, read, write, non-2xx, timeouts): ${errs.length ? errs.join('; ') : 'none'}.\n\n`;
    const ch = [f('changing-64k', 'kalvori'), f('changing-64k', 'node')];
    if (ch[0]) {
      md += `Polls on 64 connections, each thread of wrk asking with the newest version it has seen, while one more client `;
      md += `posts a 64 KB state 20 times a second: kalvori p50 ${ms(ch[0].p50)} ms, p99 ${ms(ch[0].p99)} ms`;
      md += ch[1] ? `; Node.js relay p50 ${ms(ch[1].p50)} ms, p99 ${ms(ch[1].p99)} ms.\n\n` : '.\n\n';
    }
    fs.writeFileSync(path.join(raw, 'chart.dat'), dat);
    plot('chart.gp', 'chart.dat', 'latest.png');
  }

  // ---------------------------------------------------------------- pinned, side by side
  const pin = lines('pinned.jsonl');
  if (meta.pinned && pin.length) {
    const m = meta.pinned;
    const ids = list.scenarios.filter((s) => s.pinned);
    const rounds = pin.filter((r) => r.kind === 'round');
    const at = (n, id, srv) => rounds.filter((r) => r.cores === n && r.scenario === id && r.server === srv);
    // The ratio of each round's pair, kalvori over nginx; the median of those.
    const paired = (n, id) => {
      const k = at(n, id, 'kalvori');
      const g = at(n, id, 'nginx');
      const rs = k
        .map((r) => {
          const o = g.find((q) => q.round === r.round);
          const a = figures(r);
          const b = o && figures(o);
          return a && b ? a.rps / b.rps : NaN;
        })
        .filter(Number.isFinite);
      return { ratio: median(rs), lo: Math.min(...rs), hi: Math.max(...rs), n: rs.length };
    };
    md += `## Side by side on pinned CPUs\n\n`;
    md += `kalvori and nginx run in turn on the same first N CPUs (${m.serverCpus ? `of ${m.serverCpus}` : ''}; taskset), `;
    md += `nginx with N worker processes, each bound to one of them; kalvori's thread count is what it chose for N CPUs `;
    md += `and is shown. wrk runs with ${m.wrkThreads} threads on CPUs ${m.wrkCpus} of its own. Each round runs both `;
    md += `servers one after the other, the other one first in every second round; ${m.pinnedRounds} round(s) of `;
    md += `${m.pinnedSeconds} s, and the ratio quoted is the median of the rounds' ratios (lowest and highest in brackets).`;
    if (m.skipped?.length) md += ` Not run for lack of CPUs: ${m.skipped.join(', ')} CPUs.`;
    md += '\n\n';
    let t = `| CPUs | kalvori threads |`;
    let sep = '|---:|---:|';
    for (const s of ids) {
      t += ` ${s.short.replace('\\n', ' ')}: kalvori req/s | nginx req/s | kalvori/nginx |`;
      sep += '---:|---:|---:|';
    }
    t += `\n${sep}\n`;
    let dat = 'CPUs';
    for (const s of ids)
      dat += ` "${s.short.replace('\\n', ' ')}: kalvori" "${s.short.replace('\\n', ' ')}: nginx" "${s.short.replace('\\n', ' ')}: kalvori/nginx"`;
    dat += '\n';
    const ratios = {};
    for (const n of m.cores) {
      const th = median(at(n, ids[0].id, 'kalvori').map((r) => r.threads));
      t += `| ${n} | ${num(th)} |`;
      dat += `${n}`;
      for (const s of ids) {
        const k = fig(rounds, (r) => r.cores === n && r.scenario === s.id && r.server === 'kalvori');
        const g = fig(rounds, (r) => r.cores === n && r.scenario === s.id && r.server === 'nginx');
        const pr = paired(n, s.id);
        (ratios[s.id] ??= {})[n] = pr.ratio;
        t += ` ${num(k.rps)} | ${num(g.rps)} | ${x(pr.ratio)}${pr.n > 1 ? ` (${dec(pr.lo, 2)}–${dec(pr.hi, 2)})` : ''} |`;
        dat += ` ${k.rps.toFixed(0)} ${g.rps.toFixed(0)} ${pr.ratio.toFixed(4)}`;
      }
      t += '\n';
      dat += '\n';
    }
    md += t;
    md += `\n![Requests per second and ratio by CPUs](scaling.png)\n\n`;
    summary += `Side by side with nginx on the same pinned CPUs (median of ${m.pinnedRounds} paired rounds of ${m.pinnedSeconds} s; `;
    summary += `wrk -t${m.wrkThreads} on CPUs of its own):\n\n${t}\n![Scaling with CPUs](bench/results/scaling.png)\n\n`;
    fs.writeFileSync(path.join(raw, 'scaling.dat'), dat);
    plot('scaling.gp', 'scaling.dat', 'scaling.png', `columns=${1 + 3 * ids.length}`);

    // System calls and context switches.
    const sys = pin.filter((r) => r.kind === 'syscalls');
    let c = `| CPUs | Scenario | Server | system calls per request | of them | context switches per second | per request | CPU µs per request | server's CPUs busy | wrk's CPUs busy |\n`;
    c += `|---:|---|---|---:|---|---:|---:|---:|---:|---:|\n`;
    for (const n of m.cores)
      for (const s of ids)
        for (const srv of ['kalvori', 'nginx']) {
          const f = fig(rounds, (r) => r.cores === n && r.scenario === s.id && r.server === srv);
          const tr = sys.find((r) => r.cores === n && r.scenario === s.id && r.server === srv);
          const w = tr && wrkSummary(tr.wrk);
          let per = '—';
          let top = '';
          if (w && w.requests) {
            const total = Object.values(tr.calls).reduce((a, b) => a + b, 0);
            per = dec(total / w.requests, 2);
            top = Object.entries(tr.calls)
              .sort((a, b) => b[1] - a[1])
              .slice(0, 4)
              .filter(([, v]) => v / w.requests >= 0.005)
              .map(([k, v]) => {
                const e = tr.errors?.[k] / w.requests;
                return `${k} ${dec(v / w.requests, 2)}${e >= 0.005 ? ` (${dec(e, 2)} failed)` : ''}`;
              })
              .join(', ');
          }
          c += `| ${n} | ${s.short.replace('\\n', ' ')} | ${srv} | ${per} | ${top} | ${num(f.ctxPerSec)} | ${dec(f.ctxPerReq, 3)} | ${dec(f.cpuUs)} | ${pct(f.busy / n)} | ${pct(f.loadBusy)} |\n`;
        }
    md += `### System calls and context switches\n\n`;
    md += `System calls counted by name over one more run of ${m.traceSeconds ?? ''} s per server and scenario (${m.tracer}; `;
    md += `the tracing slows the server, the calls per request are the figure), divided by the requests wrk completed `;
    md += `in it; "failed" are calls that returned an error, such as a read that found nothing to read. Context switches (voluntary and not, all threads, from /proc) and CPU time are from the timed rounds, `;
    md += `as are how busy the server's N CPUs were (its CPU time over N CPUs' time) and how busy wrk's CPUs were `;
    md += `(from /proc/stat): where wrk's CPUs are nearly all busy, wrk set the pace of both servers, and their ratio `;
    md += `says less about the servers.\n\n`;
    md += c;
    summary += `System calls per request and context switches, same runs:\n\n${c}\n`;

    // Profiles.
    const prof = pin.filter((r) => r.kind === 'profile');
    if (prof.length) {
      md += `\n### Profiles\n\n`;
      md += `The top of a CPU profile (${m.profiler}, all threads, kernel included) of each server under each scenario, `;
      md += `one more run each; the three largest entries here, the top in the files.`;
      const clock = prof.some((r) =>
        /cpu-clock/.test(fs.existsSync(path.join(out, r.file)) ? fs.readFileSync(path.join(out, r.file), 'utf8') : ''),
      );
      if (clock)
        md += ` The CPU's own counters are not available here (a virtual machine), so perf samples by the clock, and time spent with interrupts off is charged to the place where they are turned back on (\`_raw_spin_unlock_irqrestore\`).`;
      md += '\n\n';
      md += `| CPUs | Scenario | Server | Largest entries | File |\n|---:|---|---|---|---|\n`;
      for (const r of prof) {
        const text = fs.existsSync(path.join(out, r.file)) ? fs.readFileSync(path.join(out, r.file), 'utf8') : '';
        const top = text
          .split('\n')
          .filter((l) => /^\s+[\d.]+%/.test(l))
          .slice(0, 3)
          .map((l) => {
            const mm = l.match(/^\s+([\d.]+%)\s+(\S+)\s+\[.\]\s+(.*)$/);
            return mm ? `${mm[1]} ${mm[3].trim().replace(/\|/g, '\\|')}` : l.trim();
          })
          .join('; ');
        md += `| ${r.cores} | ${r.scenario} | ${r.server} | ${top} | [${path.basename(r.file)}](${r.file}) |\n`;
      }
    }
    md += '\n';

    for (const s of ids)
      headline.push([
        `${label(s)} on ${m.cores.join(' / ')} pinned CPUs`,
        `${m.cores.map((n) => x(ratios[s.id][n])).join(' / ')} nginx`,
      ]);
    const base = Math.min(...m.cores);
    for (const s of ids) {
      const r = ratios[s.id][base];
      targets.push([
        `${label(s)} on ${base} pinned CPUs ≥ ${s.pinned.nginx.toFixed(1)}× nginx (${s.nginx.note})`,
        x(r),
        r >= s.pinned.nginx,
      ]);
      for (const n of m.cores.filter((q) => q > base)) {
        const rn = ratios[s.id][n];
        targets.push([
          `${label(s)} on ${n} pinned CPUs: ratio no lower than on ${base}`,
          `${x(rn)} against ${x(r)}`,
          rn >= r,
        ]);
      }
    }
  }

  // ---------------------------------------------------------------- idle connections, cost
  const idle = lines('idle.jsonl');
  if (idle.length) {
    md += `## Memory per idle connection\n\nResident memory (VmRSS, all processes of the server) of a freshly started server before and after `;
    md += `${idle[0].connections.toLocaleString('en-US')} kept-alive connections that sent one poll each and then idle:\n\n`;
    md += `| Server | RSS before | RSS after | per connection |\n|---|---:|---:|---:|\n`;
    for (const e of idle) {
      const per = ((e.afterKb - e.beforeKb) * 1024) / e.connections;
      md += `| ${serverName[e.server]} | ${num(e.beforeKb)} KB | ${num(e.afterKb)} KB | ${(per / 1024).toFixed(2)} KB (${num(per)} bytes) |\n`;
      if (e.server === 'kalvori')
        targets.push([
          `≤ ${list.limits.idleBytesPerConnection / 1024} KB resident memory per idle connection`,
          `${(per / 1024).toFixed(2)} KB`,
          per <= list.limits.idleBytesPerConnection,
        ]);
    }
    md += '\n';
  }
  const cost = lines('cost.jsonl');
  if (cost.length) {
    md += `Instructions per unchanged poll (${cost[0].tool}; one connection, ${cost[0].n.toLocaleString('en-US')} polls, `;
    md += `minus a run with none, divided by the polls; all threads of the server counted): `;
    md += cost.map((e) => `${serverName[e.server]} ${num((e.full - e.base) / e.n)}`).join(', ') + '.\n\n';
  }

  // ---------------------------------------------------------------- micro benchmark
  if (has('micro.json')) {
    const micro = read('micro.json');
    const bench = {};
    for (const b of micro.benchmarks) {
      if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
      bench[b.run_type === 'aggregate' ? b.run_name : b.name] = b;
    }
    const gbs = (b) => (b ? (b.bytes_per_second / 1e9).toFixed(2) : '—');
    const us = (b) =>
      b ? (b.real_time * { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit]).toFixed(b.real_time < 10 ? 2 : 0) : '—';
    md += `## JSON micro benchmark (\`bench/micro.cpp\`)\n\n`;
    md += `Generated game states (teams with Greek names, players, questions with answers, numbers, booleans, a few `;
    md += `\`<\`, \`>\`, \`&\`), indented as JSON.stringify(x, null, 2) writes them and compact as the page posts them. `;
    md += `GB/s = 10⁹ input bytes per second${micro.context?.library_build_type === 'debug' ? '; Debian’s libbenchmark reports itself as a debug build, which affects only its own timing loop' : ''}.\n\n`;
    md += `| State | jsonValid GB/s | pollDoc GB/s | pollDoc, fresh text, GB/s | both GB/s | pollDoc time (µs) | pollDoc without AVX2 (SSE2) GB/s |\n|---|---:|---:|---:|---:|---:|---:|\n`;
    for (const size of ['1KB', '64KB', '1MB'])
      for (const form of ['pretty', 'compact']) {
        const l = `${size}/${form}`;
        const b = micro.context?.[`bytes/${l}`];
        md += `| ${size.replace('KB', ' KB').replace('MB', ' MB')} ${form === 'pretty' ? 'indented' : 'compact'}${b ? ` (${Number(b).toLocaleString('en-US')} bytes)` : ''} | `;
        md += `${gbs(bench[`jsonValid/${l}`])} | ${gbs(bench[`pollDoc/${l}`])} | ${gbs(bench[`pollDocFresh/${l}`])} | `;
        md += `${gbs(bench[`validateEncode/${l}`])} | ${us(bench[`pollDoc/${l}`])} | ${gbs(bench[`pollDocOn/sse2/${l}`])} |\n`;
      }
    md += `\nA changed poll holds the state lock for the whole of pollDoc: ${us(bench['pollDoc/1MB/compact'])} µs for the 1 MB compact state `;
    md += `(${us(bench['pollDocFresh/1MB/compact'])} µs when the answer text is new).\n\n`;
    for (const form of ['compact', 'pretty']) {
      const b = bench[`validateEncode/1MB/${form}`];
      targets.push([
        `Validate + encode 1 MB (${form === 'pretty' ? 'indented' : 'compact'}) ≥ ${list.limits.encodeBytesPerSecond / 1e9} GB/s`,
        `${gbs(b)} GB/s`,
        b && b.bytes_per_second >= list.limits.encodeBytesPerSecond,
      ]);
    }
  }

  // ---------------------------------------------------------------- soak
  const all = lines('soak.jsonl');
  const samples = all.filter((q) => !q.after);
  const after = all.find((q) => q.after);
  if (meta.soak && samples.length) {
    const s = read('soak-load.json');
    const w = figures(s);
    const half = samples[samples.length - 1].t / 2;
    const first = samples.filter((q) => q.t <= half);
    const second = samples.filter((q) => q.t > half);
    const max = (xs, k) => Math.max(...xs.map((q) => q[k]));
    const flat = ['rssKb', 'threads', 'fds'].every((k) => max(second, k) <= max(first, k) * 1.1);
    let t = `| | at start | highest | at the end | when the polls have ended |\n|---|---:|---:|---:|---:|\n`;
    const row = (name, k, f) =>
      `| ${name} | ${f(samples[0][k])} | ${f(max(samples, k))} | ${f(samples[samples.length - 1][k])} | ${after ? f(after[k]) : '—'} |\n`;
    t += row('Resident memory', 'rssKb', (v) => `${(v / 1024).toFixed(1)} MB`);
    t += row('Threads', 'threads', num);
    t += row('Open descriptors', 'fds', num);
    const text = `${(s.seconds / 60).toFixed(s.seconds < 60 ? 1 : 0)} minute(s): ${s.connections} connections polling `;
    const body =
      `${text}with the newest version they hold (wrk -t${s.wrkThreads}, ${num(w?.requests)} polls, ${num(w?.rps)} a second, ` +
      `${w?.errors ?? '?'} errors), while the laptop posts a state of 1 KB to 1 MB ${list.soak.statesPerSecond} times a second ` +
      `(${num(s.states)} in all), a media document of 1 KB to 1 MB every ${1 / list.soak.mediaPerSecond} s (${num(s.media)}) and a ` +
      `backup with a listing every ${list.soak.backupEverySeconds} s (${num(s.backups)}); ${s.failed} of these failed. ` +
      `The server's resident memory, threads and descriptors, read every ${s.sampleSecs} s:\n\n${t}\n`;
    md += `## Soak\n\n${body}![Soak: memory, threads and descriptors over time](soak.png)\n\n`;
    summary += `Soak (\`bench/run.sh --soak ${Math.round(s.seconds / 60)}\`), ${body}![Soak](bench/results/soak.png)\n\n`;
    const dat = all
      .map((q) => `${(q.t / 60).toFixed(3)} ${(q.rssKb / 1024).toFixed(2)} ${q.threads} ${q.fds}`)
      .join('\n');
    fs.writeFileSync(path.join(raw, 'soak.dat'), `# minutes rss_mb threads fds\n${dat}\n`);
    plot('soak.gp', 'soak.dat', 'soak.png');
    targets.push([
      'Soak: memory, threads and descriptors flat (second half no higher than 1.1× the first half’s highest)',
      `${(max(second, 'rssKb') / 1024).toFixed(1)} MB against ${(max(first, 'rssKb') / 1024).toFixed(1)} MB`,
      flat,
    ]);
  }

  // ---------------------------------------------------------------- targets
  let tt = `| Target | Figure | Result |\n|---|---:|---|\n`;
  for (const [t, f, ok] of targets) tt += `| ${t} | ${f} | ${verdict(ok)} |\n`;
  md += `## Targets\n\nA miss is an open problem, not a reason to change the benchmark.\n\n${tt}`;
  summary += `Targets, and where the runs stand (a miss is an open problem, not a reason to change the benchmark):\n\n${tt}`;

  fs.writeFileSync(path.join(out, 'latest.md'), md);
  fs.writeFileSync(path.join(out, 'summary.md'), summary);
  written.push(path.join(out, 'latest.md'), path.join(out, 'summary.md'));
  written.push(...pagesReport(out));
  // A results block between its markers, in a README of the tree; links to the
  // results are made relative to that README's folder.
  const replaceBlock = (file, name, text) => {
    const begin = `<!-- ${name}: made by bench/report.mjs from bench/results/raw -->`;
    const end = `<!-- ${name}: end -->`;
    const doc = fs.readFileSync(file, 'utf8');
    const a = doc.indexOf(begin);
    const b = doc.indexOf(end);
    if (a < 0 || b < a) return;
    const rel = path.relative(path.dirname(path.resolve(file)), path.join(here, 'results')) || '.';
    const body = text.replace(/\]\(bench\/results\//g, `](${rel}/`);
    fs.writeFileSync(file, doc.slice(0, a + begin.length) + '\n\n' + body + '\n' + doc.slice(b));
    written.push(file);
  };
  if (readme) replaceBlock(readme, 'results', summary);
  if (short && headline.length) {
    let t = `| Scenario | kalvori against |\n|---|---|\n`;
    for (const [k, v] of headline) t += `| ${k} | ${v} |\n`;
    replaceBlock(short, 'short results', t);
  }
  const pagesShort = path.join(out, 'pages-short.md');
  if (short && fs.existsSync(pagesShort)) replaceBlock(short, 'pages results', fs.readFileSync(pagesShort, 'utf8'));
  return written;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const [out, readme, short] = process.argv.slice(2);
  if (!out) {
    console.error('usage: node report.mjs OUT [README]');
    process.exit(2);
  }
  console.error(`written: ${report(out, { readme, short }).join(' ')}`);
}
