// Building blocks of the local chain: anvil, the loopback certificate, JSON-RPC, deployment.
import { spawn, execFileSync } from 'node:child_process';
import { gunzipSync } from 'node:zlib';
import { createServer } from 'node:net';
import { openSync, closeSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { ethers } from 'ethers';
import { PROJECT_ROOT, compileContracts } from './contracts.mjs';

// The sandbox's chain id: 560056, which no network uses (checked against two published lists
// of EVM chains, about 2 100 ids, in December 2026). Not 56: a transaction or a signature made
// on the sandbox must never be valid on BNB Smart Chain, so a sandbox wallet's key, typed by
// mistake into a real build, signs nothing a mainnet node would take. The app reads it from the
// descriptor (chainId); the C++ side keeps the same number as AppConfig::kSandboxChainId
// (src/core/config.h), and sandbox/descriptor_test.cpp checks the two agree.
export const CHAIN_ID = 560056;
export const CHAIN_ID_HEX = `0x${CHAIN_ID.toString(16)}`;
export const ANVIL_BIN = join(PROJECT_ROOT, 'node_modules', '@foundry-rs', 'anvil-linux-amd64', 'bin', 'anvil');
// anvil's well-known development phrase: account 0 deploys and acts as the oracle,
// account 1 receives the operator's share. Bots use indices from BOT_INDEX_BASE on.
export const MNEMONIC = 'test test test test test test test test test test test junk';
export const DEPLOYER_INDEX = 0;
export const OPERATOR_INDEX = 1;
export const BOT_INDEX_BASE = 1000;

export function devWallet(index, provider = null) {
  const w = ethers.HDNodeWallet.fromPhrase(MNEMONIC, undefined, `m/44'/60'/0'/0/${index}`);
  return provider ? w.connect(provider) : w;
}

function tryListen(port) {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.once('error', () => resolve(null));
    srv.listen({ host: '127.0.0.1', port, exclusive: true }, () => {
      const got = srv.address().port;
      srv.close(() => resolve(got));
    });
  });
}

/// A TCP port on 127.0.0.1 that nothing listens on now: the first from `base` upwards, or any
/// the system picks when base is 0. Ports in `skip` are never returned.
export async function freePort(base = 0, skip = []) {
  for (let i = 0; i < 1000; ++i) {
    const candidate = base ? base + i : 0;
    if (candidate > 65535) break;
    if (skip.includes(candidate)) continue;
    const got = await tryListen(candidate);
    if (got && !skip.includes(got)) return got;
  }
  throw new Error(`no free port on 127.0.0.1${base ? ` from ${base}` : ''}`);
}

/// Plain JSON-RPC over http(s). Resolves with `result`; rejects with an Error whose message is
/// the node's "message" and which carries `code` and `data`.
export async function rpc(url, method, params = [], { fetchImpl = fetch } = {}) {
  const res = await fetchImpl(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  });
  const body = await res.json();
  if (body.error) {
    const e = new Error(body.error.message);
    e.code = body.error.code;
    e.data = body.error.data;
    throw e;
  }
  return body.result;
}

export async function waitFor(check, { timeoutMs = 15000, everyMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      if (await check()) return;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// BNB Smart Chain as it is: a block every 0.45 s (about 192 000 a day, 1 344 000 a week) and
// block numbers above 70 000 000. The sandbox's chain starts at GENESIS_BLOCK and, while a game
// plays, mines a block every BLOCK_TIME_S (block.timestamp stays in whole seconds, so two or
// three blocks share one, as on BSC).
export const GENESIS_BLOCK = 70_000_000;
export const BLOCK_TIME_S = 0.45;
export const BLOCKS_PER_WEEK = 1_344_000;

/// Starts anvil on 127.0.0.1:port with chain id CHAIN_ID (or `chainId`, for a stand-in of
/// another chain in a test), its genesis at GENESIS_BLOCK and a steady gas price. `blockTime`
/// (seconds): interval mining; null mines each transaction at once. `loadState`: a state file
/// to start from (ageAnvil). With `detached` it outlives this process (its own session); logs go
/// to `logFile` when given.
export async function startAnvil({
  port, logFile = null, detached = false, chainId = CHAIN_ID, blockTime = null, loadState = null,
}) {
  if (!existsSync(ANVIL_BIN)) throw new Error(`anvil not installed at ${ANVIL_BIN} (run npm ci)`);
  const out = logFile ? openSync(logFile, 'a') : 'ignore';
  const args = [
    '--host', '127.0.0.1', '--port', String(port), '--chain-id', String(chainId),
    '--base-fee', '0', '--mnemonic', MNEMONIC, '--accounts', '10',
  ];
  // A loaded state carries its own block number; --number only sets a fresh genesis.
  args.push(...(loadState ? ['--load-state', loadState] : ['--number', String(GENESIS_BLOCK)]));
  if (blockTime !== null) args.push('--block-time', String(blockTime));
  const child = spawn(ANVIL_BIN, args, { stdio: ['ignore', out, out], detached });
  if (typeof out === 'number') closeSync(out);
  const url = `http://127.0.0.1:${port}`;
  let exited = null;
  child.once('exit', (code, signal) => { exited = { code, signal }; });
  try {
    await waitFor(async () => {
      if (exited) throw new Error(`anvil exited (${exited.code ?? exited.signal})`);
      return BigInt(await rpc(url, 'eth_chainId')) === BigInt(chainId);
    }, { what: `anvil on port ${port}` });
  } catch (e) {
    if (!exited) child.kill('SIGKILL');
    throw e;
  }
  if (detached) child.unref();
  else guardChild(child.pid);
  return { child, url, pid: child.pid, port, chainId, blockTime, logFile, detached };
}

/// Stops an anvil we started (SIGTERM, then SIGKILL after 5 s) and waits until it is gone.
export async function stopAnvil(anvil) {
  const { child } = anvil;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(t);
}

/// Anvil's state (anvil_dumpState: hex of gzip'd JSON) moved on by `blocks` blocks of
/// BLOCK_TIME_S each: the head's number and timestamp, and the block env the next block follows.
/// Only the head block is kept (renumbered) and no transaction: what a pruned node still serves
/// a week later. Accounts, code and storage are as they were.
export function agedState(dumpHex, blocks) {
  const state = JSON.parse(gunzipSync(Buffer.from(dumpHex.replace(/^0x/, ''), 'hex')).toString('utf8'));
  const seconds = BigInt(Math.round(blocks * BLOCK_TIME_S));
  const n = BigInt(blocks);
  const head = state.blocks.reduce((a, b) => (BigInt(b.header.number) > BigInt(a.header.number) ? b : a));
  const number = BigInt(head.header.number) + n;
  const timestamp = BigInt(head.header.timestamp) + seconds;
  head.header.number = ethers.toQuantity(number);
  head.header.timestamp = ethers.toQuantity(timestamp);
  head.transactions = [];
  state.blocks = [head];
  state.transactions = [];
  state.historical_states = null;
  state.best_block_number = Number(number);
  state.block.number = ethers.toQuantity(number);
  state.block.timestamp = ethers.toQuantity(timestamp);
  return { state, number, timestamp };
}

/// Ages a running anvil by `blocks` blocks (0.45 s each) without mining them: anvil has no call
/// that moves the block number on (anvil_mine makes each block, about 100 a second here: a week
/// would take four hours), so its state is dumped, moved on (agedState), and anvil restarted from
/// it on the same port with the same settings. Transactions still in its pool are lost: age a
/// quiet chain. `stop` stops the running anvil (stopAnvil for one this process started).
/// Returns the new anvil (same url) with { number, timestamp } of its head.
export async function ageAnvil(anvil, blocks, stateFile, stop = stopAnvil) {
  if (!(Number.isSafeInteger(blocks) && blocks >= 1)) throw new Error(`blocks: a whole number of 1 or more, not ${blocks}`);
  const { writeFileSync } = await import('node:fs');
  const dump = await rpc(anvil.url, 'anvil_dumpState');
  const { state, number, timestamp } = agedState(dump, blocks);
  writeFileSync(stateFile, JSON.stringify(state));
  await stop(anvil);
  const next = await startAnvil({
    port: anvil.port, logFile: anvil.logFile, detached: anvil.detached, chainId: anvil.chainId,
    blockTime: anvil.blockTime, loadState: stateFile,
  });
  // New blocks follow the aged head's time, not the wall clock's.
  await rpc(next.url, 'evm_setTime', [Number(timestamp) + 1]);
  return { ...next, number, timestamp };
}

/// Stops `pid` when this process dies without stopping it (a SIGKILL, a test runner's time-out).
/// A small shell watches both once a second and leaves when either is gone.
export function guardChild(pid) {
  const watcher = spawn('sh', ['-c',
    'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done; ' +
    'if kill -0 "$2" 2>/dev/null; then kill -TERM "$2"; fi; exit 0',
    'zumbelo-guard', String(process.pid), String(pid)], { stdio: 'ignore', detached: true });
  watcher.unref();
}

/// A self-signed certificate for 127.0.0.1 and localhost, written to dir (cert.pem, key.pem).
export function makeCertificate(dir) {
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '30', '-subj', '/CN=Zumbelo sandbox',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { cert, key };
}

export function provider(url, chainId = CHAIN_ID) {
  return new ethers.JsonRpcProvider(url, chainId, { staticNetwork: true, cacheTimeout: -1, polling: true, pollingInterval: 100 });
}

// The local VRF coordinator mock's fee settings (base fee, gas price, wei per LINK), the
// native funds of its subscription, and the request settings the game uses with it.
export const MOCK_FEES = [ethers.parseEther('0.001'), 1_000_000_000n, 4_000_000_000_000_000n];
export const MOCK_SUBSCRIPTION_FUNDS = ethers.parseEther('100');
export const MOCK_KEY_HASH = ethers.id('zumbelo local vrf key');
export const CONFIRMATIONS = 3;

/// The game's VRF settings as its constructor and configurarVRF take them.
export function vrfConfig({ keyHash, subId, confirmaciones = CONFIRMATIONS, gasCallback, pagoNativo = true }) {
  return { keyHash, subId, confirmaciones, gasCallback, pagoNativo };
}

/// Deploys the VRF coordinator mock (the sender's first deployment when the account is fresh,
/// so it lands at 0x5fbd...0aa3 on anvil), and the game with the given owner-side settings,
/// creates a subscription funded in native coin, adds the game as its consumer, sets the
/// subscription in the game and resumes it after a test draw. Returns the addresses and the subscription id.
export async function deployWithMock(signer, { operator, gasCallback = null, log = () => {} }) {
  const built = compileContracts();
  const send = async (what, txPromise) => {
    const receipt = await (await txPromise).wait();
    if (receipt.status !== 1) throw new Error(`${what} failed`);
    log(`${what}: ${receipt.hash}`);
    return receipt;
  };
  let nonce = await signer.getNonce();
  const coordFactory = new ethers.ContractFactory(built.VRFCoordinatorV2_5Mock.abi, built.VRFCoordinatorV2_5Mock.bytecode, signer);
  const coord = await coordFactory.deploy(...MOCK_FEES, { nonce: nonce++ });
  await coord.waitForDeployment();
  const gameFactory = new ethers.ContractFactory(built.Zumbelo.abi, built.Zumbelo.bytecode, signer);
  const minimum = gasCallback ?? null;
  const config = vrfConfig({ keyHash: MOCK_KEY_HASH, subId: 0n, gasCallback: minimum ?? 2_500_000 });
  const game = await gameFactory.deploy(await coord.getAddress(), operator, config, { nonce: nonce++ });
  await game.waitForDeployment();
  const gasCallbackUsed = minimum ?? await game.GAS_CALLBACK_MINIMO();
  const created = await send('subscription', coord.createSubscription({ nonce: nonce++ }));
  const subId = created.logs.map((l) => coord.interface.parseLog(l)).find((e) => e?.name === 'SubscriptionCreated').args.subId;
  await send('funding', coord.fundSubscriptionWithNative(subId, { value: MOCK_SUBSCRIPTION_FUNDS, nonce: nonce++ }));
  await send('consumer', coord.addConsumer(subId, await game.getAddress(), { nonce: nonce++ }));
  await send('settings', game.configurarVRF(vrfConfig({ keyHash: MOCK_KEY_HASH, subId, gasCallback: gasCallbackUsed }), { nonce: nonce++ }));
  // The game is created paused and resumes only after a test draw through its coordinator.
  const asked = await send('test draw', game.probarSorteo({ nonce: nonce++ }));
  const testId = asked.logs.map((l) => game.interface.parseLog(l)).find((e) => e?.name === 'SorteoDePruebaSolicitado').args.solicitudId;
  await send('test word', coord.fulfillRandomWordsWithOverride(testId, await game.getAddress(), [1n], { nonce: nonce++, gasLimit: 3_500_000 }));
  await send('resume', game.reanudar({ nonce: nonce++ }));
  return {
    contractAddress: (await game.getAddress()).toLowerCase(),
    coordinatorAddress: (await coord.getAddress()).toLowerCase(),
    subscriptionId: subId,
  };
}

/// Deploys the VRF coordinator mock (deployer nonce 0) and the game (deployer nonce 1), and
/// sets up the game's funded subscription. The deployer owns both and runs the oracle; the
/// operator is development account 1.
export async function deployContracts(anvilUrl) {
  const p = provider(anvilUrl);
  const deployer = devWallet(DEPLOYER_INDEX, p);
  const operator = devWallet(OPERATOR_INDEX).address;
  try {
    const deployed = await deployWithMock(deployer, { operator });
    return {
      ...deployed,
      subscriptionId: deployed.subscriptionId.toString(),
      oracleAddress: deployer.address.toLowerCase(),
      operatorAddress: operator.toLowerCase(),
    };
  } finally {
    p.destroy();
  }
}

/// JSON-RPC over HTTPS trusting only the certificate in `caFile`.
export async function httpsRpc(url, caFile, method, params = []) {
  const { request } = await import('node:https');
  const { readFileSync } = await import('node:fs');
  const ca = readFileSync(caFile);
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
  const text = await new Promise((resolve, reject) => {
    const req = request(url, {
      method: 'POST', ca, agent: false,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
    }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve(data));
    });
    req.on('error', reject);
    req.end(body);
  });
  const msg = JSON.parse(text);
  if (msg.error) {
    const e = new Error(msg.error.message);
    e.code = msg.error.code;
    e.data = msg.error.data;
    throw e;
  }
  return msg.result;
}
