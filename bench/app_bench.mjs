#!/usr/bin/env node
// The app-level figures of scripts/bench, each a ratio against a floor measured in the same run
// on the same machine: cold start and memory against a bare Qt Quick window, idle CPU per screen,
// requests per phase of a whole game against what the game's rules imply, and the payment's and
// the entry's wall time against the waits the game imposes on them. Prints a table, writes it to
// bench/README.md with the date and the machine, and ends with one line per figure:
//   app: NAME ours=… floor=… ratio=… goal=… met|missed
//
//   node bench/app_bench.mjs BUILD_DIR [--runs N] [--cold-start-only]
// Run it inside a private keyring session (scripts/bench does).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { cpus, totalmem, tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2];
if (!build) {
  console.error('usage: app_bench.mjs BUILD_DIR [--runs N]');
  process.exit(2);
}
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 10;
const app = join(build, 'src/app/zumbelo');
const bare = join(build, 'bench/zumbelo-bare-window');
const offscreen = { ...process.env, QT_QPA_PLATFORM: 'offscreen' };

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// From spawn to the first frame the scene graph reports (its render-loop log), in ms.
function timeToFirstFrame(program, args = []) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(program, args, { env: { ...offscreen, QT_LOGGING_RULES: 'qt.scenegraph.time.renderloop=true' }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    let done = false;
    const timer = setTimeout(() => { if (!done) { child.kill('SIGKILL'); reject(new Error(`${program}: no frame in 30 s\n${err}`)); } }, 30000);
    child.stderr.on('data', (d) => {
      err += d;
      if (!done && /Frame rendered/.test(err)) {
        done = true;
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        clearTimeout(timer);
        child.on('exit', () => resolve(ms));
        child.kill('SIGTERM');
      }
    });
    child.on('exit', (code) => { if (!done) { clearTimeout(timer); reject(new Error(`${program} exited ${code}\n${err}`)); } });
  });
}

function run(program, args, env = process.env, echo = false) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (echo) process.stdout.write(d); });
    child.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${program} exited ${code}`))));
  });
}

const figures = [];
const add = (name, ours, floor, unit, goalText, met, ratio = floor ? ours / floor : NaN) =>
  figures.push({ name, ours, floor, unit, ratio, goalText, met });

// ---- Cold start, alternating the two programs so both see the same machine.
console.log(`cold start: ${runs} runs each, alternating`);
const ours = [], floor = [];
await timeToFirstFrame(bare);   // warm the file cache for both before counting
await timeToFirstFrame(app);
for (let i = 0; i < runs; i++) {
  floor.push(await timeToFirstFrame(bare));
  ours.push(await timeToFirstFrame(app));
}
const coldOurs = median(ours), coldFloor = median(floor);
add('cold_start', coldOurs, coldFloor, 'ms', 'ratio <= 1.3', coldOurs / coldFloor <= 1.3);
if (process.argv.includes('--cold-start-only')) {   // for profiling start-up: this figure alone, README untouched
  console.log(`cold start: ours ${coldOurs.toFixed(0)} ms, bare window ${coldFloor.toFixed(0)} ms, ratio ${(coldOurs / coldFloor).toFixed(2)}`);
  process.exit(0);
}

// ---- The bare window held for 60 s: its memory and its idle CPU.
console.log('bare window: held 60 s');
const bareHold = JSON.parse((await run(bare, ['--hold-ms', '60000'], offscreen)).trim().split('\n').pop());
const bareRssMiB = bareHold.peakRssKb / 1024;
const bareIdlePct = (100 * bareHold.cpuMs) / bareHold.holdMs;

// ---- One whole game in bench mode (the oracle answers late so the incubator waits for the winner).
console.log('a whole game with idle periods (scripts/e2e --bench), about 9 minutes');
const scratch = mkdtempSync(join(tmpdir(), 'zumbelo-bench-'));
const benchFile = join(scratch, 'game.json');
await run(join(root, 'scripts/e2e'), ['--scenario', 'normal', '--oracle-delay', '200', '--bench', benchFile],
  { ...process.env, ZUMBELO_BUILD_DIR: build, ZUMBELO_E2E_NO_BUILD: '1' }, true);
const game = JSON.parse(readFileSync(benchFile, 'utf8'));
rmSync(scratch, { recursive: true, force: true });

const gameRssMiB = game.peakRssKb / 1024;
add('peak_memory', gameRssMiB, bareRssMiB, 'MiB', 'ratio <= 1.5', gameRssMiB / bareRssMiB <= 1.5);

const idleNames = {
  'home screen': 'idle_cpu_home',
  'nest screen': 'idle_cpu_nest',
  'baskets screen': 'idle_cpu_baskets',
  'incubator waiting for the winner': 'idle_cpu_incubator',
};
for (const [screen, name] of Object.entries(idleNames)) {
  const pct = game.idleCpuPercent[screen];
  if (pct === undefined) continue;
  const limit = name === 'idle_cpu_incubator' ? 2 : 1;
  add(name, pct, bareIdlePct, '%', `<= ${limit} % of a core`, pct <= limit);
}

const requestDetails = [];
for (const p of game.phases) {
  const methods = new Set([...Object.keys(p.counts), ...Object.keys(p.budget)]);
  let sumOurs = 0, sumBudget = 0;
  const off = [];
  for (const m of [...methods].sort()) {
    const c = p.counts[m] ?? 0, b = p.budget[m] ?? 0;
    sumOurs += c;
    sumBudget += b;
    if (c !== b) off.push(`${m} ${c} (budget ${b})`);
  }
  const name = 'requests_' + p.phase.replace(/[^a-z0-9]+/gi, '_').replace(/_+$/, '').toLowerCase();
  add(name, sumOurs, sumBudget, 'requests', 'equal to the budget', off.length === 0);
  requestDetails.push(`- ${p.phase} (${p.seconds.toFixed(0)} s): ` +
    Object.entries(p.counts).map(([m, c]) => `${m} ${c}`).join(', ') + (off.length ? `; off budget: ${off.join(', ')}` : '; as budgeted'));
}

for (const [flow, f] of Object.entries(game.flows)) {
  add(`flow_${flow}`, f.wallMs / 1000, f.imposedMs / 1000, 's', 'overhead <= 10 %', f.wallMs <= 1.1 * f.imposedMs);
}

// ---- Table and README.
const fmt = (x) => (Number.isInteger(x) ? String(x) : x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2));
const rows = figures.map((f) => `| ${f.name} | ${fmt(f.ours)} ${f.unit} | ${fmt(f.floor)} ${f.unit} | ${Number.isFinite(f.ratio) ? f.ratio.toFixed(2) : '-'} | ${f.goalText} | ${f.met ? 'met' : 'missed'} |`);
const machine = `${cpus()[0].model.trim()}, ${cpus().length} cores, ${(totalmem() / 2 ** 30).toFixed(0)} GiB`;
const date = new Date().toISOString().slice(0, 10);
const table = ['| Figure | Ours | Floor | Ratio | Goal | |', '|---|---|---|---|---|---|', ...rows].join('\n');
const section = [
  '## App-level figures',
  '',
  `Measured ${date} on ${machine} (offscreen platform), by \`scripts/bench\`.`,
  '',
  table,
  '',
  'Requests per phase of the game at the sandbox\'s front:',
  '',
  ...requestDetails,
  '',
].join('\n');
console.log('\n' + table + '\n');
console.log(requestDetails.join('\n') + '\n');
const readmePath = join(root, 'bench/README.md');
const readme = readFileSync(readmePath, 'utf8');
const start = readme.indexOf('## App-level figures');
if (start >= 0) {
  const next = readme.indexOf('\n## ', start + 1);
  const after = next >= 0 ? readme.slice(next + 1) : '';
  writeFileSync(readmePath, readme.slice(0, start) + section + (after ? '\n' + after : ''));
} else {
  writeFileSync(readmePath, readme.trimEnd() + '\n\n' + section);
}
for (const f of figures) {
  console.log(`app: ${f.name} ours=${fmt(f.ours)} floor=${fmt(f.floor)} ratio=${Number.isFinite(f.ratio) ? f.ratio.toFixed(2) : '-'} goal=${f.goalText.replace(/ /g, '')} ${f.met ? 'met' : 'missed'}`);
}
