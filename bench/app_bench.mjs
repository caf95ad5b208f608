#!/usr/bin/env node
// The app-level figures of scripts/bench, each a ratio against a floor measured in the same run
// on the same machine: cold start and memory against a bare Qt Quick window (memory on the zumbelo
// executable itself through a whole game, offscreen and under Xvfb), idle CPU per screen,
// requests per phase of a whole game against what the game's rules imply, and the payment's and
// the entry's wall time against the waits the game imposes on them. Prints a table, writes it to
// bench/README.md with the date and the machine, and ends with one line per figure:
//   app: NAME ours=… floor=… ratio=… goal=… met|missed|reported (a figure measured beside a goal)
//
//   node bench/app_bench.mjs BUILD_DIR [--runs N] [--cold-start-only | --memory-only]
// Run it inside a private keyring session (scripts/bench does).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { cpus, totalmem, tmpdir, loadavg } from 'node:os';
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

// A free X display of our own: Xvfb picks the number and writes it to fd 3.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let out = '';
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ proc, display: `:${out.trim()}` });
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited ${code}`)));
  });
}

// A sandbox of its own in a scratch folder; resolves once its descriptor is written.
async function startSandbox() {
  const dir = mkdtempSync(join(tmpdir(), 'zumbelo-bench-sandbox-'));
  const proc = spawn('node', [join(root, 'sandbox/sandbox.mjs'), '--dir', dir, '--scenario', 'normal'],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  let exited = null;
  proc.on('exit', (code) => { exited = code; });
  for (let i = 0; i < 1200 && !existsSync(join(dir, 'sandbox.json')); i++) {
    if (exited !== null) throw new Error(`the sandbox exited ${exited}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  if (!existsSync(join(dir, 'sandbox.json'))) throw new Error('the sandbox did not start within 120 s');
  return {
    descriptor: join(dir, 'sandbox.json'),
    stop: () => new Promise((r) => {
      if (exited !== null) { rmSync(dir, { recursive: true, force: true }); return r(); }
      proc.on('exit', () => { rmSync(dir, { recursive: true, force: true }); r(); });
      proc.kill('SIGTERM');
    }),
  };
}

// One whole game played by the agent inside the real executable, in a fresh keyring session on a
// fresh sandbox; resolves with what the agent reports at the end (peak resident set, smaps).
async function agentGame(label, env) {
  const sandbox = await startSandbox();
  try {
    return await new Promise((resolve, reject) => {
      const child = spawn(join(root, 'scripts/lib/with-session'), [app, '--sandbox', sandbox.descriptor], {
        env: { ...env, ZUMBELO_GAME_AGENT: '1', LD_PRELOAD: agentLib },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let result = null, failure = null, buf = '', err = '';
      child.stderr.on('data', (d) => { err = (err + d).slice(-4000); });
      child.stdout.on('data', (d) => {
        buf += d;
        let nl;
        while ((nl = buf.indexOf('\n')) >= 0) {
          const line = buf.slice(0, nl);
          buf = buf.slice(nl + 1);
          if (line.startsWith('agent: done ')) result = JSON.parse(line.slice('agent: done '.length));
          else if (line.startsWith('agent: failed ')) failure = line.slice('agent: failed '.length);
          else if (line.startsWith('agent: ')) console.log(`  [${label}] ${line.slice(7)}`);
        }
      });
      child.on('exit', (code) => {
        if (result && code === 0) resolve(result);
        else reject(new Error(`the game in the executable (${label}) ${failure ? 'failed ' + failure : 'exited ' + code}\n${err}`));
      });
    });
  } finally {
    await sandbox.stop();
  }
}

// Lines on where the executable's resident memory exceeds the bare window's, by mapping.
function smapsGap(platform, exe, floorHold) {
  const mib = (kb) => (kb / 1024).toFixed(1);
  const e = exe.smaps, b = floorHold.smaps;
  const floorBy = new Map(b.mappings.map((m) => [m.mapping, m]));
  const rows = e.mappings.map((m) => ({ ...m, gap: m.rssKb - (floorBy.get(m.mapping)?.rssKb ?? 0) }))
    .filter((m) => m.gap >= 512).sort((x, y) => y.gap - x.gap).slice(0, 8);
  const agentKb = e.mappings.find((m) => m.mapping.includes('libzumbelo-game-agent'))?.rssKb ?? 0;
  return [
    `- ${platform}: the executable ${mib(e.rssKb)} (the agent's own code ${agentKb ? mib(agentKb) : 'under 0.3'} of it)`,
    `  - ours: anonymous ${mib(e.anonymousKb)}, file-backed ${mib(e.rssKb - e.anonymousKb)}; private ${mib(e.privateKb)}, shared ${mib(e.sharedKb)}; peak ${mib(exe.peakRssKb)}`,
    `  - the bare window ${mib(b.rssKb)}: anonymous ${mib(b.anonymousKb)}, file-backed ${mib(b.rssKb - b.anonymousKb)}; private ${mib(b.privateKb)}, shared ${mib(b.sharedKb)}; peak ${mib(floorHold.peakRssKb)}`,
    '  - the largest gaps by mapping:',
    ...rows.map((m) => `    - ${m.mapping}: +${mib(m.gap)} (ours ${mib(m.rssKb)}: private ${mib(m.privateKb)}, shared ${mib(m.sharedKb)})`),
  ];
}

const figures = [];
const add = (name, ours, floor, unit, goalText, met, ratio = floor ? ours / floor : NaN) =>
  figures.push({ name, ours, floor, unit, ratio, goalText, met });

const memoryOnly = process.argv.includes('--memory-only');   // the memory figures alone, README untouched

// ---- Cold start, alternating the two programs so both see the same machine.
const ours = [], floor = [];
if (!memoryOnly) {
  console.log(`cold start: ${runs} runs each, alternating`);
  await timeToFirstFrame(bare);   // warm the file cache for both before counting
  await timeToFirstFrame(app);
  for (let i = 0; i < runs; i++) {
    floor.push(await timeToFirstFrame(bare));
    ours.push(await timeToFirstFrame(app));
  }
  const coldOurs = median(ours), coldFloor = median(floor);
  add('cold_start', coldOurs, coldFloor, 'ms', 'ratio <= 1.3', coldOurs / coldFloor <= 1.3);
}
// The machine's load (1-minute average) as the cold start ended: that figure moves with it.
const coldLoad = loadavg()[0];
if (process.argv.includes('--cold-start-only')) {   // for profiling start-up: this figure alone, README untouched
  const [c] = figures;
  console.log(`cold start: ours ${c.ours.toFixed(0)} ms, bare window ${c.floor.toFixed(0)} ms, ratio ${c.ratio.toFixed(2)}, load ${coldLoad.toFixed(2)}`);
  process.exit(0);
}

// ---- The bare window held for 60 s: its memory and its idle CPU.
console.log('bare window: held 60 s');
const bareHold = JSON.parse((await run(bare, ['--hold-ms', '60000'], offscreen)).trim().split('\n').pop());
const bareRssMiB = bareHold.peakRssKb / 1024;
const bareIdlePct = (100 * bareHold.cpuMs) / bareHold.holdMs;

// ---- Peak memory of the zumbelo executable itself through a whole game, as a player runs it:
// the game agent (bench/game_agent.cpp, loaded with LD_PRELOAD) presses its controls. Offscreen
// and under Xvfb, each game on a sandbox and in a keyring session of its own, in parallel, beside
// the bare window held 60 s under Xvfb.
console.log('the zumbelo executable through a whole game, offscreen and under Xvfb (about 4 minutes)');
const agentLib = join(build, 'bench/libzumbelo-game-agent.so');
const xvfb = await startXvfb();
const onX = { ...process.env, DISPLAY: xvfb.display, QT_QPA_PLATFORM: 'xcb' };
let exeOffscreen, exeXvfb, bareXvfb;
try {
  [exeOffscreen, exeXvfb, bareXvfb] = await Promise.all([
    agentGame('offscreen', offscreen),
    agentGame('xvfb', onX),
    run(bare, ['--hold-ms', '60000'], onX).then((out) => JSON.parse(out.trim().split('\n').pop())),
  ]);
} finally {
  xvfb.proc.kill('SIGTERM');
}

const exeRssMiB = exeOffscreen.peakRssKb / 1024, exeXvfbMiB = exeXvfb.peakRssKb / 1024, bareXvfbMiB = bareXvfb.peakRssKb / 1024;
// The goal is held under Xvfb: a player's window is drawn through a display server and GL, as
// there. The offscreen platform (tests only) carries no GL stack on either side, so the same
// absolute gap reads as a larger ratio; it is reported beside the goal, with its gap by mapping.
add('peak_memory_xvfb', exeXvfbMiB, bareXvfbMiB, 'MiB', 'ratio <= 1.5', exeXvfbMiB / bareXvfbMiB <= 1.5);
add('peak_memory_offscreen', exeRssMiB, bareRssMiB, 'MiB', 'none (the goal is held under Xvfb)', null);
// Where the gap lies: resident memory by mapping at the end of the game, against the bare window
// at the end of its hold, on the same platform; private pages are the process's own, shared ones
// (library code, fonts) are mapped by other processes too.
const memoryDetails = [...smapsGap('offscreen', exeOffscreen, bareHold), ...smapsGap('Xvfb', exeXvfb, bareXvfb)];
if (memoryOnly) {
  console.log(memoryDetails.join('\n'));
  for (const f of figures) console.log(`${f.name}: ours ${f.ours.toFixed(1)} MiB, bare window ${f.floor.toFixed(1)} MiB, ratio ${f.ratio.toFixed(2)}`);
  process.exit(0);
}

// ---- One whole game in bench mode (the oracle answers late so the incubator waits for the winner).
console.log('a whole game with idle periods (scripts/e2e --bench), about 9 minutes');
const scratch = mkdtempSync(join(tmpdir(), 'zumbelo-bench-'));
const benchFile = join(scratch, 'game.json');
await run(join(root, 'scripts/e2e'), ['--scenario', 'normal', '--oracle-delay', '200', '--bench', benchFile],
  { ...process.env, ZUMBELO_BUILD_DIR: build, ZUMBELO_E2E_NO_BUILD: '1' }, true);
const game = JSON.parse(readFileSync(benchFile, 'utf8'));
rmSync(scratch, { recursive: true, force: true });

memoryDetails.unshift(`- the e2e driver (the app inside a test program with QtTest and the sandbox helpers), offscreen: peak ${(game.peakRssKb / 1024).toFixed(1)} MiB`);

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
  if (p.reported) {
    // Varies with the chain's timing: shown beside what the game's clock gives, not judged.
    add(name, sumOurs, sumBudget, 'requests', "reported (the chain's timing)", null);
    requestDetails.push(`- ${p.phase} (${p.seconds.toFixed(0)} s): ` +
      Object.entries(p.counts).map(([m, c]) => `${m} ${c}`).join(', ') + `; ${sumBudget} by the game's clock`);
    continue;
  }
  if (p.ceiling) {
    // One total for every method: a budget not to exceed.
    sumOurs = Object.values(p.counts).reduce((a, c) => a + c, 0);
    sumBudget = Object.values(p.budget).reduce((a, b) => a + b, 0);
    add(name, sumOurs, sumBudget, 'requests', 'within the budget', sumOurs <= sumBudget);
    requestDetails.push(`- ${p.phase} (${p.seconds.toFixed(0)} s): ` +
      Object.entries(p.counts).map(([m, c]) => `${m} ${c}`).join(', ') + `; ${sumOurs} of at most ${sumBudget}`);
    continue;
  }
  add(name, sumOurs, sumBudget, 'requests', 'equal to the budget', off.length === 0);
  requestDetails.push(`- ${p.phase} (${p.seconds.toFixed(0)} s): ` +
    Object.entries(p.counts).map(([m, c]) => `${m} ${c}`).join(', ') + (off.length ? `; off budget: ${off.join(', ')}` : '; as budgeted'));
}

for (const [flow, f] of Object.entries(game.flows)) {
  add(`flow_${flow}`, f.wallMs / 1000, f.imposedMs / 1000, 's', 'overhead <= 10 %', f.wallMs <= 1.1 * f.imposedMs);
}

// ---- Table and README.
const status = (f) => (f.met === null ? 'reported' : f.met ? 'met' : 'missed');
const fmt = (x) => (Number.isInteger(x) ? String(x) : x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2));
const rows = figures.map((f) => `| ${f.name} | ${fmt(f.ours)} ${f.unit} | ${fmt(f.floor)} ${f.unit} | ${Number.isFinite(f.ratio) ? f.ratio.toFixed(2) : '-'} | ${f.goalText} | ${status(f)} |`);
const machine = `${cpus()[0].model.trim()}, ${cpus().length} cores, ${(totalmem() / 2 ** 30).toFixed(0)} GiB`;
const date = new Date().toISOString().slice(0, 10);
const table = ['| Figure | Ours | Floor | Ratio | Goal | |', '|---|---|---|---|---|---|', ...rows].join('\n');
const section = [
  '## App-level figures',
  '',
  `Measured ${date} on ${machine} (offscreen platform; \`peak_memory_xvfb\` under Xvfb), by \`scripts/bench\`; ` +
    `load average ${coldLoad.toFixed(2)} as the cold start ended, ${loadavg()[0].toFixed(2)} at the end.`,
  '',
  table,
  '',
  'Requests per phase of the game at the sandbox\'s front:',
  '',
  ...requestDetails,
  '',
  'Resident memory of the zumbelo executable at the end of its game against the bare window (MiB):',
  '',
  ...memoryDetails,
  '',
].join('\n');
console.log('\n' + table + '\n');
console.log(requestDetails.join('\n') + '\n');
console.log(memoryDetails.join('\n') + '\n');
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
  console.log(`app: ${f.name} ours=${fmt(f.ours)} floor=${fmt(f.floor)} ratio=${Number.isFinite(f.ratio) ? f.ratio.toFixed(2) : '-'} goal=${f.goalText.replace(/ \(.*\)$/, '').replace(/ /g, '')} ${status(f)}`);
}
