#!/usr/bin/env node
// The requests of one nest-screen opening for a wallet with a month of history, on a young chain
// (head near 1 000 000) and a deep one (near 70 000 000), through a front that refuses every log
// method as BNB Chain's own endpoints do. Per chain: the fixture (bench/nest_fixture.mjs), the
// wallet restored into the keyring by zumbelo-nest-opening on a fresh machine state (empty
// preferences, nothing of the chain kept), the front's counts reset, then the nest screen's
// state opened and held until its draw book's opening has ended and the front has seen no
// request for QUIET_MS. Prints the counts per method and ends with one line per figure:
//   app: NAME ours=… floor=… ratio=… goal=… met|missed
// and writes the "Nest opening" section of bench/README.md (only that section).
//
//   node bench/nest_opening.mjs BUILD_DIR [--chain young|deep] [--no-readme]
// Run it inside a private keyring session (scripts/bench does).
import { spawn } from 'node:child_process';
import { createServer, request } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir, totalmem } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHAIN_ID, httpsRpc, makeCertificate, stopAnvil } from '../sandbox/lib/chain.mjs';
import { compileContracts } from '../sandbox/lib/contracts.mjs';
import { NO_LOGS_METHODS, startFront } from '../sandbox/lib/front.mjs';
import { ethers } from 'ethers';
import { WALLET_PHRASE, buildNestFixture } from './nest_fixture.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2];
const chainArg = process.argv.indexOf('--chain');
const only = chainArg > 0 ? process.argv[chainArg + 1] : null;
if (!build || build.startsWith('--') || (only !== null && !['young', 'deep'].includes(only))) {
  console.error('usage: nest_opening.mjs BUILD_DIR [--chain young|deep] [--no-readme]');
  process.exit(2);
}
const program = join(build, 'bench/zumbelo-nest-opening');
const env = { ...process.env, QT_QPA_PLATFORM: 'offscreen' };
const GOAL_TOTAL = 60;
// No request for this long after the draw book's opening ended: the opening's other reads
// (prices, balance, credit, journal) are over. The balance is read again only after 60 s.
const QUIET_MS = 3000;
const CHAINS = [
  { name: 'young', label: '1 M', headTarget: 1_000_000 },
  { name: 'deep', label: '70 M', headTarget: 70_000_000 },
].filter((c) => only === null || c.name === only);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Which code asks for what (for the README's list of where the requests go).
const WHERE = {
  eth_getBalance: 'the balance (game::BalanceWatch), once',
  eth_getBlockByNumber: 'the time of each entry\'s block for its row\'s date (game::DrawHistory::read through ' +
    'RpcDrawChain::blockTime): one per block whose time is not stored, and again for each entry of a block whose time ' +
    'could not be read (the aged chain, as a pruned node, answers null for the blocks before its last aging)',
  eth_chainId: 'the endpoint\'s chain check',
  eth_blockNumber: 'the head block',
  precioNido: 'the nests\' prices (session::NestPayments::fetchPrices), one per nest',
  pagosPendientes: 'the wallet\'s credit (session::MoneyOut::refresh)',
  pausado: 'whether the game is paused (session::MoneyOut::refresh)',
  pagosDe: 'the unused paid hashes (game::recoverPaidHashes), 50 payments a page',
  entradasDe: 'the wallet\'s entries (game::DrawHistory::read): the total first (a page of 0), then pages from the newest',
  resultadoRonda: 'each round of the wallet\'s entries not stored as decided (game::DrawHistory::read)',
};

/// Runs one step of zumbelo-nest-opening. `input`: text for its standard input (closed after),
/// or a function (child, line) called for each line it prints, which closes standard input itself.
function step(args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '', err = '', buf = '';
    child.stderr.on('data', (d) => { err = (err + d).slice(-4000); });
    child.stdout.on('data', (d) => {
      out += d;
      buf += d;
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (typeof input === 'function') input(child, line);
      }
    });
    if (typeof input === 'string') child.stdin.end(input);
    child.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`zumbelo-nest-opening ${args[0]} exited ${code}\n${err}`))));
  });
}

/// Between the front and anvil: tallies the eth_call requests that reach the chain by the
/// function they call (the front counts methods only), so an extra read can be named.
function callTally(anvilUrl) {
  const built = compileContracts();
  const names = new Map();
  for (const abi of [built.Zumbelo.abi, built.VRFCoordinatorV2_5Mock.abi]) {
    for (const f of new ethers.Interface(abi).fragments) if (f.type === 'function') names.set(f.selector, f.name);
  }
  const target = new URL(anvilUrl);
  const tally = new Map();
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      try {
        const msg = JSON.parse(body.toString('utf8'));
        for (const c of Array.isArray(msg) ? msg : [msg]) {
          if (c?.method !== 'eth_call') continue;
          const sel = String(c.params?.[0]?.data ?? c.params?.[0]?.input ?? '').slice(0, 10);
          const name = names.get(sel) ?? sel;
          tally.set(name, (tally.get(name) ?? 0) + 1);
        }
      } catch { /* not ours to judge: forwarded as it came */ }
      const up = request({ host: target.hostname, port: target.port, path: '/', method: 'POST',
        headers: { 'content-type': 'application/json', 'content-length': body.length } }, (ur) => {
        res.writeHead(ur.statusCode, { 'content-type': ur.headers['content-type'] || 'application/json' });
        ur.pipe(res);
      });
      up.on('error', () => { res.writeHead(502).end(); });
      up.end(body);
    });
  });
  return new Promise((resolve) => server.listen({ host: '127.0.0.1', port: 0 }, () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    tally,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  })));
}

async function measure(chain) {
  const dir = mkdtempSync(join(tmpdir(), `zumbelo-nest-opening-${chain.name}-`));
  let fixture = null, front = null, calls = null;
  try {
    console.log(`${chain.label} chain: building the wallet's month (56 payments, 50 entries)`);
    fixture = await buildNestFixture(dir, chain.headTarget, (m) => console.log(`  ${m}`));
    const { cert, key } = makeCertificate(dir);
    calls = await callTally(fixture.anvil.url);
    front = await startFront({ anvilUrl: calls.url, certFile: cert, keyFile: key, noLogs: true });
    const descriptor = join(dir, 'sandbox.json');
    writeFileSync(descriptor, JSON.stringify({
      rpcUrl: front.url, chainId: CHAIN_ID, contractAddress: fixture.contractAddress, caCertificate: cert,
      coordinatorAddress: fixture.coordinatorAddress, anvilUrl: fixture.anvil.url,
    }, null, 2) + '\n');
    const common = ['--sandbox', descriptor, '--keyring-service', `zumbelo-bench-nest-${chain.name}-${process.pid}`];
    const rpc = (method) => httpsRpc(front.url, cert, method);

    const restored = await step(['restore', ...common, '--prefs', join(dir, 'restore.conf')], `${WALLET_PHRASE}\n`);
    if (!restored.includes(`restored: ${fixture.wallet}`)) throw new Error(`restored another wallet: ${restored.trim()}`);

    // A fresh machine: preferences never written, the keyring holding the wallet alone.
    await rpc('sandbox_resetStats');
    calls.tally.clear();
    const t0 = Date.now();
    let opening = null;
    await step(['open', ...common, '--prefs', join(dir, 'open.conf')], (child, line) => {
      if (!line.startsWith('opening: ')) return;
      opening = JSON.parse(line.slice('opening: '.length));
      (async () => {
        let last = JSON.stringify(await rpc('sandbox_stats'));
        let still = Date.now();
        while (Date.now() - still < QUIET_MS && Date.now() - t0 < 120_000) {
          await sleep(250);
          const now = JSON.stringify(await rpc('sandbox_stats'));
          if (now !== last) { last = now; still = Date.now(); }
        }
        child.stdin.end();
      })().catch(() => child.stdin.end());
    });
    const counts = await rpc('sandbox_stats');
    const ethCalls = Object.fromEntries([...calls.tally].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
    const total = Object.values(counts).reduce((a, c) => a + c, 0);
    const logs = NO_LOGS_METHODS.reduce((a, m) => a + (counts[m] ?? 0), 0);
    console.log(`  head ${fixture.head}, built in ${fixture.seconds.toFixed(0)} s; opening: ${total} requests, ` +
      `draw book done after ${(opening.ms / 1000).toFixed(1)} s, ${opening.rows} rows, ${opening.recovered.length} hashes recovered` +
      `${opening.error ? `, error "${opening.error}"` : ''}`);
    console.log('  ' + Object.entries(counts).map(([m, c]) => `${m} ${c}`).join(', '));
    console.log('  eth_call: ' + Object.entries(ethCalls).map(([m, c]) => `${m} ${c}`).join(', '));
    return { ...chain, fixture: { ...fixture, anvil: undefined }, counts, ethCalls, total, logs, opening };
  } finally {
    await front?.close();
    await calls?.close();
    if (fixture) await stopAnvil(fixture.anvil);
    rmSync(dir, { recursive: true, force: true });
  }
}

const results = [];
for (const chain of CHAINS) results.push(await measure(chain));

// ---- Figures, goal and README section.
const sameCount = results.length < 2 || results.every((r) => JSON.stringify(r.counts) === JSON.stringify(results[0].counts));
// The opening must also have done its work: every entry a row, every unused payment in the ledger.
const complete = (r) => r.opening.rows === r.fixture.counts.entries && r.opening.ledgerHashes >= r.fixture.counts.unused && !r.opening.error;
const met = (r) => r.total <= GOAL_TOTAL && r.logs === 0 && sameCount && complete(r);
const methods = [...new Set(results.flatMap((r) => Object.keys(r.counts)))].sort();
const callNames = [...new Set(results.flatMap((r) => Object.keys(r.ethCalls)))].sort();
const table = [
  `| Method | ${results.map((r) => `${r.label} (head ${r.fixture.head.toLocaleString('en').replace(/,/g, ' ')})`).join(' | ')} |`,
  `|---|${results.map(() => '---').join('|')}|`,
  ...methods.flatMap((m) => [
    `| ${m} | ${results.map((r) => r.counts[m] ?? 0).join(' | ')} |`,
    ...(m === 'eth_call' ? callNames.map((f) => `| &nbsp;&nbsp;${f} | ${results.map((r) => r.ethCalls[f] ?? 0).join(' | ')} |`) : []),
  ]),
  `| **total** | ${results.map((r) => `**${r.total}**`).join(' | ')} |`,
].join('\n');
const outcome = results.map((r) => `- ${r.label}: ${r.total} requests, ${r.logs} to log methods; the draw book ended after ` +
  `${(r.opening.ms / 1000).toFixed(1)} s with ${r.opening.rows} of ${r.fixture.counts.entries} rows and ` +
  `${r.opening.ledgerHashes} hashes in the ledger (${r.fixture.counts.unused} unused payments; ${r.opening.recovered.length} recovered); ` +
  `the wallet's entries lie in ${r.fixture.counts.entryBlocks} blocks` +
  `${r.opening.error ? `; its error: "${r.opening.error}"` : ''}: goal ${met(r) ? 'met' : 'missed'}` +
  `${r.total > GOAL_TOTAL ? ` (${r.total - GOAL_TOTAL} over)` : ''}`);
console.log('\n' + table + '\n\n' + outcome.join('\n'));

if (!process.argv.includes('--no-readme') && results.length === 2) {
  const date = new Date().toISOString().slice(0, 10);
  const machine = `${cpus()[0].model.trim()}, ${cpus().length} cores, ${(totalmem() / 2 ** 30).toFixed(0)} GiB`;
  const section = [
    '## Nest opening',
    '',
    'The requests of one opening of the nest screen for a wallet with a month of history, on a fresh',
    'machine state (empty preferences, the wallet restored into a private keyring, nothing of the chain',
    'kept), through a sandbox front that refuses `eth_getLogs` and every log filter (-32601), as BNB',
    'Chain\'s own endpoints do. `scripts/bench --opening-only` runs it alone (about two minutes).',
    '',
    '- Chain (`bench/nest_fixture.mjs`): the sandbox\'s contracts on anvil started at the genesis number',
    '  that puts the head near 1 000 000 (young: about 2.6 s a block) or near 70 000 000 (deep: 0.45 s',
    '  a block, as BNB Smart Chain now); the chain is aged between the wallet\'s eight steps, 30 days from',
    '  the first to the last, without mining the blocks. The wallet makes 56 payments and 50 entries in',
    '  50 rounds (nine other wallets fill each basket, the coordinator mock draws it); 48 rounds drawn,',
    '  one full and waiting for its word, one filling; 6 payments unused, four of them older than 7 days.',
    '- Opening (`bench/nest_opening.cpp`, `zumbelo-nest-opening`): the nest screen\'s state object as the',
    '  app makes it (the shared session, the sandbox profile), without a window; `start()` as the screen',
    '  calls it, held open until its draw book\'s opening has ended and the front has had no request',
    `  for ${QUIET_MS / 1000} s. The QML page calls nothing else that reads the chain, so a window would add`,
    '  no request and only cost time.',
    `- Goal: the same counts on both chains, at most ${GOAL_TOTAL} requests, none to a log method, and the`,
    '  opening complete (a row for every entry, every unused payment in the ledger).',
    '',
    `Measured ${date} on ${machine}:`,
    '',
    table,
    '',
    ...outcome,
    `- the same counts on both chains: ${sameCount ? 'yes' : 'no'}`,
    '',
    'Where the requests go:',
    '',
    ...[...methods.filter((m) => m !== 'eth_call'), ...callNames].filter((m) => WHERE[m]).map((m) => `- ${m}: ${WHERE[m]}`),
    '',
  ].join('\n');
  const readmePath = join(root, 'bench/README.md');
  const readme = readFileSync(readmePath, 'utf8');
  const start = readme.indexOf('## Nest opening');
  if (start >= 0) {
    const next = readme.indexOf('\n## ', start + 1);
    const after = next >= 0 ? readme.slice(next + 1) : '';
    writeFileSync(readmePath, readme.slice(0, start) + section + (after ? '\n' + after : ''));
  } else {
    writeFileSync(readmePath, readme.trimEnd() + '\n\n' + section);
  }
}
const fmt = (n) => String(n);
for (const r of results) {
  console.log(`app: nest_opening_requests_${r.name} ours=${fmt(r.total)} floor=${GOAL_TOTAL} ratio=${(r.total / GOAL_TOTAL).toFixed(2)} ` +
    `goal=<=${GOAL_TOTAL},no-logs,same-on-both ${met(r) ? 'met' : 'missed'}`);
}
