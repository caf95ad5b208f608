// The sandbox process from nothing: descriptor, faucet over HTTPS, bots filling a player's
// basket, the oracle's draw (also with a refusing winner), and a clean stop on SIGTERM.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ethers } from 'ethers';
import {
  BLOCKS_PER_WEEK, CHAIN_ID, CHAIN_ID_HEX, GENESIS_BLOCK, httpsRpc, provider, rpc, waitFor,
} from '../lib/chain.mjs';
import { compileContracts } from '../lib/contracts.mjs';
import { sandboxSettings } from '../lib/sandbox.mjs';
import { PRICES, enter, newUserId, pay, processAlive, signUserId } from './helpers.mjs';

const SCRIPT = fileURLToPath(new URL('../sandbox.mjs', import.meta.url));
const SANDBOX_COMMAND = fileURLToPath(new URL('../../scripts/sandbox', import.meta.url));

/// Starts the sandbox (node sandbox.mjs, or `command` such as scripts/sandbox) in a new folder.
async function runSandbox(t, extra = [], { command = null, env = process.env } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zumbelo-sandbox-'));
  const args = ['--dir', dir, '--oracle-delay', '0', '--bot-delay', '0', ...extra];
  const child = command
    ? spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env })
    : spawn(process.execPath, [SCRIPT, ...args], { stdio: ['ignore', 'pipe', 'pipe'], env });
  let output = '';
  child.stdout.on('data', (c) => { output += c; });
  child.stderr.on('data', (c) => { output += c; });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      const t2 = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(t2);
    }
    rmSync(dir, { recursive: true, force: true });
  });
  const file = join(dir, 'sandbox.json');
  await waitFor(() => existsSync(file), { timeoutMs: 60000, what: `the descriptor (output: ${output})` });
  const descriptor = JSON.parse(readFileSync(file, 'utf8'));
  const p = provider(descriptor.anvilUrl);
  t.after(() => p.destroy());
  const game = new ethers.Contract(descriptor.contractAddress, compileContracts().Zumbelo.abi, p);
  return { dir, file, child, exited, descriptor, provider: p, game, output: () => output,
    rpc: (m, params) => rpc(descriptor.anvilUrl, m, params) };
}

/// A new wallet funded only by the faucet (its first balance request over HTTPS).
async function faucetPlayer(sb) {
  const wallet = ethers.Wallet.createRandom().connect(sb.provider);
  const first = await httpsRpc(sb.descriptor.rpcUrl, sb.descriptor.caCertificate, 'eth_getBalance', [wallet.address, 'latest']);
  const userId = newUserId();
  return { wallet, address: wallet.address.toLowerCase(), userId, firma: await signUserId(wallet, userId), first };
}

async function drawLogs(sb, nido, canasta) {
  const logs = await sb.provider.getLogs({ address: sb.descriptor.contractAddress, fromBlock: GENESIS_BLOCK });
  return logs.map((l) => ({ l, ev: sb.game.interface.parseLog(l) }))
    .filter(({ ev }) => ev && ['GanadorDeclarado', 'PagoFallido', 'Reembolsado'].includes(ev.name))
    .filter(({ ev }) => ev.args.nido === BigInt(nido) && ev.args.canasta === BigInt(canasta))
    .map(({ l, ev }) => ({ name: ev.name, who: ev.args[2].toLowerCase(), value: ev.args[3], block: l.blockNumber }));
}

async function playOneBasket(sb, player, nido, canasta) {
  const chain = { provider: sb.provider, game: sb.game, deployed: { contractAddress: sb.descriptor.contractAddress } };
  await enter(chain, player, await pay(chain, player, nido), nido, canasta);
  let logs = [];
  await waitFor(async () => {
    logs = await drawLogs(sb, nido, canasta);
    return logs.some((x) => x.name === 'GanadorDeclarado');
  }, { timeoutMs: 30000, everyMs: 200, what: `the draw of nest ${nido} basket ${canasta}: ${sb.output()}` });
  const players = (await sb.game.obtenerJugadores(nido, canasta)).map((a) => a.toLowerCase());
  return { logs, players };
}

test('settings: flags over environment over defaults', () => {
  const defaults = sandboxSettings({}, {});
  assert.deepEqual([defaults.oracleDelay, defaults.botDelay, defaults.faucetBnb, defaults.scenario, defaults.bots, defaults.portBase],
    [20, 5, 10, 'normal', true, 0]);
  assert.match(defaults.dir, /\/\.sandbox$/);
  const env = { ZUMBELO_SANDBOX_ORACLE_DELAY: '3', ZUMBELO_SANDBOX_SCENARIO: 'ganador-rechaza', ZUMBELO_SANDBOX_BOTS: '0' };
  const fromEnv = sandboxSettings({}, env);
  assert.deepEqual([fromEnv.oracleDelay, fromEnv.scenario, fromEnv.bots], [3, 'ganador-rechaza', false]);
  assert.equal(sandboxSettings({ 'oracle-delay': '0.5' }, env).oracleDelay, 0.5);
  for (const [flags, environment, likePublic] of [
    [{}, {}, false],
    [{}, { ZUMBELO_SANDBOX_LIKE_PUBLIC: '1' }, true],
    [{}, { ZUMBELO_SANDBOX_LIKE_PUBLIC: '0' }, false],
    [{ 'like-public': true }, { ZUMBELO_SANDBOX_LIKE_PUBLIC: '0' }, true],
  ]) assert.equal(sandboxSettings(flags, environment).likePublic, likePublic, JSON.stringify([flags, environment]));
  for (const [flags, environment, noLogs] of [
    [{}, {}, false],
    [{}, { ZUMBELO_SANDBOX_NO_LOGS: 'yes' }, true],
    [{ 'no-logs': true }, { ZUMBELO_SANDBOX_NO_LOGS: '0' }, true],
  ]) assert.equal(sandboxSettings(flags, environment).noLogs, noLogs, JSON.stringify([flags, environment]));
  assert.equal(defaults.blockTime, 0.45, 'a block every 0.45 s, as on BNB Smart Chain');
  assert.equal(sandboxSettings({ 'block-time': '0' }, {}).blockTime, 0);
  for (const [flags, message, environment = {}] of [
    [{ scenario: 'ganador' }, /scenario/],
    [{ 'oracle-delay': '-1' }, /oracle-delay/],
    [{ 'bot-delay': 'soon' }, /bot-delay/],
    [{ 'faucet-bnb': '' }, /faucet-bnb/],
    [{}, /ZUMBELO_SANDBOX_LIKE_PUBLIC/, { ZUMBELO_SANDBOX_LIKE_PUBLIC: 'maybe' }],
    [{}, /ZUMBELO_SANDBOX_NO_LOGS/, { ZUMBELO_SANDBOX_NO_LOGS: 'maybe' }],
    [{ 'block-time': 'fast' }, /block-time/],
  ]) assert.throws(() => sandboxSettings(flags, environment), message);
});

describe('sandbox', () => {
  test('normal draw: faucet, bots, oracle, then SIGTERM leaves nothing behind', async (t) => {
    const sb = await runSandbox(t);
    const d = sb.descriptor;
    assert.equal(d.chainId, CHAIN_ID);
    assert.match(d.rpcUrl, /^https:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_chainId'), CHAIN_ID_HEX);
    assert.match(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_newFilter', [{}]), /^0x/, 'not like a public endpoint by default');

    const player = await faucetPlayer(sb);
    assert.equal(BigInt(player.first), ethers.parseEther('10'));
    // Funded the first time only.
    await sb.rpc('anvil_setBalance', [player.address, ethers.toQuantity(ethers.parseEther('1'))]);
    assert.equal(BigInt(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_getBalance', [player.address, 'latest'])),
      ethers.parseEther('1'));

    const { logs, players } = await playOneBasket(sb, player, 2, 7);
    assert.equal(players.length, 10);
    assert.equal(players[0], player.address, 'bots join after the player');
    assert.equal(new Set(players).size, 10);
    const [winner] = logs.filter((x) => x.name === 'GanadorDeclarado');
    assert.ok(players.includes(winner.who));
    assert.deepEqual(logs.filter((x) => ['PagoFallido', 'Reembolsado'].includes(x.name)), []);
    // Bots do not fill baskets nobody entered.
    assert.equal(await sb.game.jugadoresEnCanasta(2, 6), 0n);

    const anvilPid = Number(/anvil on \S+ \(pid (\d+)\)/.exec(sb.output())[1]);
    assert.ok(processAlive(anvilPid));
    sb.child.kill('SIGTERM');
    assert.deepEqual(await sb.exited, { code: 0, signal: null }, sb.output());
    assert.equal(processAlive(anvilPid), false);
    assert.equal(existsSync(sb.file), false, 'the descriptor goes with the sandbox');
    await assert.rejects(httpsRpc(d.rpcUrl, d.caCertificate, 'eth_chainId'), { code: 'ECONNREFUSED' });
    await assert.rejects(rpc(d.anvilUrl, 'eth_chainId'));
  });

  test('scripts/sandbox --like-public: the front starts like a public endpoint', async (t) => {
    const sb = await runSandbox(t, ['--like-public', '--no-bots'], { command: SANDBOX_COMMAND });
    const d = sb.descriptor;
    const ask = (method, params) => httpsRpc(d.rpcUrl, d.caCertificate, method, params);
    await assert.rejects(ask('eth_newFilter', [{}]), { code: -32601, message: 'the method eth_newFilter does not exist/is not available' });
    // A short range is answered (the deployment's own logs, if any); from the genesis, 70 million
    // blocks back, it is not.
    const head = BigInt(await ask('eth_blockNumber'));
    assert.ok(Array.isArray(await ask('eth_getLogs', [{ fromBlock: ethers.toQuantity(head - 10n) }])));
    await assert.rejects(ask('eth_getLogs', [{ fromBlock: 'earliest' }]), { code: -32005, message: 'limit exceeded' });
    assert.match(sb.output(), /like a public endpoint/);
    assert.equal(await ask('sandbox_likePublic', [false]), true);
    assert.match(await ask('eth_newFilter', [{}]), /^0x/);
  });

  test('scripts/sandbox --no-logs, then age: a deep chain at a block per 0.45 s, no logs, a week later in a moment', async (t) => {
    const sb = await runSandbox(t, ['--no-logs', '--no-bots'], { command: SANDBOX_COMMAND });
    const d = sb.descriptor;
    const ask = (method, params) => httpsRpc(d.rpcUrl, d.caCertificate, method, params);
    for (const [method, params] of [['eth_getLogs', [{ fromBlock: 'latest' }]], ['eth_newFilter', [{}]], ['eth_newBlockFilter', []],
      ['eth_getFilterChanges', ['0x1']], ['eth_uninstallFilter', ['0x1']]]) {
      await assert.rejects(ask(method, params), { code: -32601, message: `the method ${method} does not exist/is not available` });
    }
    assert.match(sb.output(), /like BNB Chain's own endpoints/);

    // Deep, and mining on its own: blocks come with no transaction sent, about 2.2 a second.
    const start = BigInt(await ask('eth_blockNumber'));
    assert.ok(start >= BigInt(GENESIS_BLOCK), `head ${start}`);
    await waitFor(async () => BigInt(await ask('eth_blockNumber')) >= start + 4n, { timeoutMs: 10000, what: 'interval mining' });

    // A payment before the week goes by: its state stays, its transaction is pruned.
    const player = await faucetPlayer(sb);
    const chain = { provider: sb.provider, game: sb.game, deployed: { contractAddress: d.contractAddress } };
    const hash = await pay(chain, player, 1);
    const before = await ask('eth_getBlockByNumber', ['latest', false]);

    const aged = await new Promise((resolve) => {
      const child = spawn(SANDBOX_COMMAND, ['age', String(BLOCKS_PER_WEEK), '--dir', sb.dir], { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (c) => { out += c; });
      child.stderr.on('data', (c) => { out += c; });
      child.once('exit', (code) => resolve({ code, out }));
    });
    assert.equal(aged.code, 0, aged.out);
    assert.match(aged.out, /chain aged by 1344000 blocks: head \d+/);
    const head = await ask('eth_getBlockByNumber', ['latest', false]);
    const gained = BigInt(head.number) - BigInt(before.number);
    assert.ok(gained >= BigInt(BLOCKS_PER_WEEK) && gained < BigInt(BLOCKS_PER_WEEK) + 50n, `gained ${gained} blocks`);
    const seconds = BigInt(head.timestamp) - BigInt(before.timestamp);
    assert.ok(seconds >= 604_800n && seconds < 604_830n, `time moved ${seconds} s`);
    // The same contract, its state and the player's nonce; the old transactions are gone.
    assert.equal(await sb.game.propietarioHash(hash), ethers.getAddress(player.address));
    assert.equal(await sb.provider.getTransactionCount(player.address), 1);
    assert.equal(await ask('eth_getBlockByNumber', [before.number, false]), null);
    // Still mining, still refusing logs, and a new payment goes through.
    await waitFor(async () => BigInt(await ask('eth_blockNumber')) > BigInt(head.number), { timeoutMs: 10000, what: 'blocks after aging' });
    await assert.rejects(ask('eth_getLogs', [{ fromBlock: 'latest' }]), { code: -32601 });
    await pay(chain, player, 1);
    assert.equal(await sb.provider.getTransactionCount(player.address), 2);
  });

  test('refusing winner: a bot wins, refuses the prize, and the player is refunded', async (t) => {
    const sb = await runSandbox(t, ['--scenario', 'ganador-rechaza']);
    const player = await faucetPlayer(sb);
    const { logs, players } = await playOneBasket(sb, player, 1, 3);
    const [winner] = logs.filter((x) => x.name === 'GanadorDeclarado');
    assert.notEqual(winner.who, player.address);
    assert.deepEqual(logs.filter((x) => x.name === 'PagoFallido').map((x) => [x.who, x.block]), [[winner.who, winner.block]]);
    const refunds = logs.filter((x) => x.name === 'Reembolsado');
    assert.deepEqual(refunds.map((x) => x.who).sort(), players.filter((a) => a !== winner.who).sort());
    for (const r of refunds) assert.deepEqual([r.value, r.block], [PRICES[1], winner.block]);
    // The winner is a plain wallet again after the draw.
    await waitFor(async () => (await sb.rpc('eth_getCode', [winner.who, 'latest'])) === '0x', { what: 'the bot code cleared' });

    // A second sandbox in the same folder is refused while this one runs.
    const second = spawn(process.execPath, [SCRIPT, '--dir', sb.dir], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    second.stderr.on('data', (c) => { err += c; });
    const code = await new Promise((r) => second.once('exit', r));
    assert.equal(code, 1);
    assert.match(err, /already runs/);
    assert.ok(existsSync(sb.file), 'the refused second start leaves the running descriptor alone');
  });
});
