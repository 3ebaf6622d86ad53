// The pages' results from OUT/raw/pages.json (bench/pages.mjs): each figure
// beside its target from bench/scenarios.json, and beside the figure of the
// run kept in bench/results/before/pages.json (the pages before their costs
// were cut), as OUT/pages.md, OUT/pages.json and OUT/pages-short.md (the
// table of the README). report.mjs calls it when the raw figures are there.
//   node pages-report.mjs OUT
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const max = (xs) => (xs.length ? Math.max(...xs) : NaN);
const ms = (n) => (Number.isFinite(n) ? `${Math.round(n).toLocaleString('en-US')} ms` : '—');
const dec = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : '—');

const CASES = {
  question: 'a question (30 teams)',
  switch: 'the switch from a question to the scoreboard (30 teams)',
  longest: 'the longest question (400 characters) with a 400-character note',
  board: 'the scoreboard, 60 teams of 60-character names and a note',
  changed: 'one changed score, 60 teams',
  same: 'the same scores again, nothing to change (60 teams; the least a draw costs, no target)',
  finale: 'the finale, 60 teams',
};
const FIELDS = {
  question: 'the question editor',
  note: 'the note',
  team: 'a team name',
  prepared: 'a prepared question (Προετοιμασία)',
};

// The rows of one run: {id, what, figure, short, target, met (true, false
// or null)}; short is the figure alone, for the README's table.
function rowsOf(r) {
  const T = JSON.parse(fs.readFileSync(path.join(here, 'scenarios.json'), 'utf8')).pages.targets;
  const dev = Object.fromEntries(r.devices.map((d) => [d.id, d]));
  const rows = [];
  const row = (id, what, figure, target, met, short) =>
    rows.push({ id, what, figure, short: short || figure, target, met: target ? met : null });
  const teams = r.params.teams;
  const name = (c) =>
    teams === 60 ? CASES[c] : CASES[c].replace(/60 teams/, `${teams} teams`).replace(/30 teams/, `${teams >> 1} teams`);

  for (const [id, cases] of Object.entries(r.screens)) {
    for (const [c, runs] of Object.entries(cases)) {
      const fig = runs.map((x) => x.ms);
      const limit = c === 'same' ? null : c === 'changed' ? (T.drawMs[id] ? T.changedMs : null) : T.drawMs[id];
      const worst = max(fig);
      const lt = max(runs.map((x) => x.longTask));
      row(
        `draw:${id}:${c}`,
        `Draw on the ${dev[id].label}: ${name(c)}`,
        `${ms(median(fig))} (worst ${ms(worst)}; longest task ${lt ? ms(lt) : '< 50 ms'}; ${Math.round(median(runs.map((x) => x.layouts)))} layouts)`,
        limit ? `≤ ${limit} ms` : '',
        worst <= limit,
        `${ms(median(fig))} (worst ${ms(worst)})`,
      );
    }
  }
  for (const i of r.idle) {
    const what = i.what === 'timer' ? 'a question with its countdown running' : `the scoreboard (${teams} teams)`;
    const d = dev[r.params.idleDevice].label;
    row(
      `idle:${i.what}:styles`,
      `Idle ${Math.round(i.secs)} s on the ${d}, ${what}: style recalculations a second`,
      `${dec(i.stylesPerSec)} (${dec(i.layoutsPerSec)} layouts a second, main thread ${dec(i.busyMsPerSec)} ms a second)`,
      `≤ ${T.idleStylesPerSec}`,
      i.stylesPerSec <= T.idleStylesPerSec,
      dec(i.stylesPerSec),
    );
    row(
      `idle:${i.what}:paints`,
      `Idle, ${what}: paints a second`,
      dec(i.paintsPerSec),
      `≤ ${T.idlePaintsPerSec}`,
      i.paintsPerSec <= T.idlePaintsPerSec,
    );
    row(
      `idle:${i.what}:long`,
      `Idle, ${what}: long tasks (redraws)`,
      `${i.longTasks} (longest ${ms(i.longestTask)}; ${i.redraws} state answers read)`,
      '0',
      i.longTasks === 0,
      String(i.longTasks),
    );
  }
  if (r.first) {
    const f = r.first;
    const d = dev[r.params.idleDevice].label;
    row(
      'first',
      `First draw of a running game on the ${d}, from navigation`,
      `${ms(median(f.map((x) => x.ms)))} (worst ${ms(max(f.map((x) => x.ms)))})`,
      `≤ ${T.firstDrawMs} ms`,
      max(f.map((x) => x.ms)) <= T.firstDrawMs,
    );
    row(
      'waiting',
      'The waiting view before the running game',
      `${ms(max(f.map((x) => x.waitingMs)))} on the screen`,
      'none',
      max(f.map((x) => x.waitingMs)) === 0,
    );
    row(
      'icon',
      'icon.png fetched on each load',
      `${max(f.map((x) => x.icons))}×`,
      `${T.iconFetches}×`,
      max(f.map((x) => x.icons)) <= T.iconFetches,
    );
  }
  if (r.operator) {
    const o = r.operator;
    const d = dev.laptop.label;
    for (const [k, f] of Object.entries(o.fields)) {
      const med = median(f.keys);
      const worst = max(f.keys);
      row(
        `key:${k}`,
        `Operator page on the ${d}: a key in ${FIELDS[k]}, to its paint (median; worst)`,
        `${ms(med)}; ${ms(worst)} (${dec(f.layoutsPerKey)} layouts a key)`,
        `≤ ${T.keyMedianMs} ms; ≤ ${T.keyWorstMs} ms`,
        med <= T.keyMedianMs && worst <= T.keyWorstMs,
        `${ms(med)}; ${ms(worst)}`,
      );
    }
    // The set's puts: its record and its questions' records (an earlier page
    // kept it whole in one); a whole-set write holds every question.
    const setPuts = o.puts.filter((x) => x.store === 'docs' && /^set(:|$)/.test(x.key));
    const whole =
      o.wholeSetWrites !== undefined ? o.wholeSetWrites : setPuts.filter((x) => x.chars >= 0.9 * o.setChars).length;
    const largest = setPuts.length ? max(setPuts.map((x) => x.chars)).toLocaleString('en-US') : '0';
    row(
      'setWrites',
      `Keys in Προετοιμασία: writes of the whole set (${o.setChars.toLocaleString('en-US')} characters)`,
      `${whole} in ${o.keysInPrep} keys (${setPuts.length} writes of the set's records, ${largest} characters the largest)`,
      'none per key',
      o.wholeSetWrites !== undefined ? whole === 0 : whole < o.keysInPrep / 2,
      `${whole} in ${o.keysInPrep} keys`,
    );
    row(
      'prep',
      `Opening Προετοιμασία (${r.params.questions} questions)`,
      `${ms(o.prep.ms)} (${o.prep.nodes.toLocaleString('en-US')} nodes, ${o.prep.layouts} layouts)`,
      `≤ ${T.prepMs} ms`,
      o.prep.ms <= T.prepMs,
      ms(o.prep.ms),
    );
    row(
      'load',
      `Loading the operator page (${teams} teams, ${r.params.questions} questions), to ready`,
      ms(o.loadMs) + (o.loadPaintMs ? ` (its first frame painted at ${ms(o.loadPaintMs)})` : ''),
      `≤ ${T.loadMs} ms`,
      o.loadMs <= T.loadMs,
    );
  }
  if (r.memory) {
    const s = r.memory.samples;
    const mb = (kb) => kb / 1024;
    const grow = mb(s.at(-1).rendererKb - s[0].rendererKb);
    row(
      'memory',
      `Screen's renderer memory after ${s.at(-1).n} pictures (JPEG, ${Math.round(r.memory.pictureChars / 1024)} K characters each)`,
      `${dec(mb(s[0].rendererKb), 0)} → ${dec(mb(s.at(-1).rendererKb), 0)} MB (highest ${dec(mb(max(s.map((x) => x.rendererKb))), 0)}; JS heap ${dec(s.at(-1).heap / 1048576)} MB, ${s.at(-1).nodes} nodes)`,
      `≤ ${T.memoryGrowthMb} MB more`,
      grow <= T.memoryGrowthMb,
      `${dec(mb(s[0].rendererKb), 0)} → ${dec(mb(s.at(-1).rendererKb), 0)} MB`,
    );
  }
  return rows;
}

export function pagesReport(out) {
  const file = path.join(out, 'raw', 'pages.json');
  if (!fs.existsSync(file)) return [];
  const r = JSON.parse(fs.readFileSync(file, 'utf8'));
  const rows = rowsOf(r);
  const beforeFile = path.join(here, 'results', 'before', 'pages.json');
  const old = fs.existsSync(beforeFile) ? JSON.parse(fs.readFileSync(beforeFile, 'utf8')) : null;
  const before = new Map(old && old.smoke === r.smoke ? rowsOf(old).map((x) => [x.id, x]) : []);

  const verdict = (m) => (m === null ? '—' : m ? 'met' : '**missed**');
  let md = `# The pages' benchmark${r.smoke ? ' (smoke run: no figure judged)' : ''}\n\n`;
  if (r.date) md += `Run at ${r.date} on ${r.commit} (\`+\`: the pages or the server changed since that commit).\n\n`;
  md += `\`bench/run.sh pages\`: ${r.chromium ? `Chromium ${r.chromium}` : 'Chromium'}, headless, the CPU slowed down through the DevTools protocol; `;
  md += `a draw from the screen's reading of the state to the end of its task, plus the next frame's rendering; a key by its Event Timing (else to its paint). `;
  md += `Each figure moves by some 30% between runs on a shared machine.\n\n`;
  if (before.size)
    md += `Before: the run of ${old.date} on ${old.commit}, kept in \`bench/results/before/pages.json\`.\n\n`;
  const was = (x) => (before.has(x.id) ? before.get(x.id).figure : '—');
  md += `| Case | Figure | ${before.size ? 'Before | ' : ''}Target | Result |\n|---|---|${before.size ? '---|' : ''}---|---|\n`;
  for (const x of rows)
    md += `| ${x.what} | ${x.figure} | ${before.size ? was(x) + ' | ' : ''}${x.target || '—'} | ${r.smoke ? '—' : verdict(x.met)} |\n`;
  // The README's table: the figures alone, before and after.
  let short = `| Case | Target | Before | After | Result |\n|---|---|---:|---:|---|\n`;
  for (const x of rows.filter((y) => y.target))
    short += `| ${x.what} | ${x.target} | ${before.has(x.id) ? before.get(x.id).short : '—'} | ${x.short} | ${r.smoke ? '—' : verdict(x.met)} |\n`;
  if (r.memory) {
    md += `\nThe screen's renderer memory (proportional set size) as pictures are shown:\n\n| Pictures | Renderer | JS heap | DOM nodes |\n|---:|---:|---:|---:|\n`;
    for (const x of r.memory.samples)
      md += `| ${x.n} | ${dec(x.rendererKb / 1024, 0)} MB | ${dec(x.heap / 1048576)} MB | ${x.nodes} |\n`;
  }
  fs.writeFileSync(path.join(out, 'pages.md'), md);
  fs.writeFileSync(path.join(out, 'pages.json'), JSON.stringify({ smoke: r.smoke, rows }, null, 1) + '\n');
  fs.writeFileSync(path.join(out, 'pages-short.md'), short);
  return [path.join(out, 'pages.md'), path.join(out, 'pages.json'), path.join(out, 'pages-short.md')];
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node pages-report.mjs OUT');
    process.exit(2);
  }
  console.error(`written: ${pagesReport(path.resolve(out)).join(' ')}`);
}
