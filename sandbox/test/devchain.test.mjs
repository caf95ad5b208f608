// The devchain from nothing: up, answering over HTTPS with the sandbox's chain id, and down with no
// process left behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { request } from 'node:https';
import { ethers } from 'ethers';
import { age, down, up } from '../lib/devchain.mjs';
import { BLOCKS_PER_WEEK, CHAIN_ID, CHAIN_ID_HEX, GENESIS_BLOCK, httpsRpc } from '../lib/chain.mjs';
import { processAlive } from './helpers.mjs';

const pidsIn = (dir) => ['anvil.pid', 'front.pid'].map((f) => Number(readFileSync(join(dir, f), 'utf8')));

function plainHttpsStatus(url) {
  return new Promise((resolve) => {
    const req = request(url, { method: 'POST', agent: false }, (res) => resolve(`status ${res.statusCode}`));
    req.on('error', (e) => resolve(e.code || e.message));
    req.end('{}');
  });
}

test('devchain up, serve over HTTPS, down', async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'zumbelo-devchain-'));
  const dir = join(root, 'not', 'yet', 'there');
  t.after(async () => { await down(dir); rmSync(root, { recursive: true, force: true }); });

  const first = await up(dir);
  const firstPids = pidsIn(dir);
  // A second up on the same folder replaces the first chain instead of leaking it.
  const d = await up(dir);
  for (const pid of firstPids) assert.equal(processAlive(pid), false, `pid ${pid} of the first up still runs`);
  assert.notEqual(d.rpcUrl, '');

  const onDisk = JSON.parse(readFileSync(join(dir, 'chain.json'), 'utf8'));
  assert.deepEqual(onDisk, d);
  assert.match(d.rpcUrl, /^https:\/\/127\.0\.0\.1:\d+$/);
  assert.match(d.anvilUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(d.chainId, CHAIN_ID);
  assert.notEqual(CHAIN_ID, 56, 'nothing signed on the sandbox may be valid on BNB Smart Chain');
  assert.match(d.contractAddress, /^0x[0-9a-f]{40}$/);
  assert.ok(existsSync(d.caCertificate));
  assert.equal(first.contractAddress, d.contractAddress, 'same deployer and nonce give the same address');

  assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_chainId'), CHAIN_ID_HEX);
  assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'net_version'), String(CHAIN_ID));
  // The detached front answers the same run-time switches as the sandbox's (sandbox/README.md).
  const ask = (method, params) => httpsRpc(d.rpcUrl, d.caCertificate, method, params);
  assert.equal(await ask('sandbox_resetStats'), true);
  assert.equal(await ask('sandbox_fault', [{ method: 'eth_chainId', kind: 'result', value: '0x1', times: 1 }]), true);
  assert.equal(await ask('eth_chainId'), '0x1');
  assert.equal(await ask('eth_chainId'), CHAIN_ID_HEX);
  assert.equal(await ask('sandbox_likePublic', [true]), true);
  await assert.rejects(ask('eth_newFilter', [{}]), { code: -32601 });
  assert.deepEqual(await ask('sandbox_stats'), { eth_chainId: 2, eth_newFilter: 1 });
  assert.equal(await ask('sandbox_clearFaults'), true);
  assert.match(await ask('eth_newFilter', [{}]), /^0x/);
  // Without the sandbox certificate the endpoint is not trusted.
  assert.equal(await plainHttpsStatus(d.rpcUrl), 'DEPTH_ZERO_SELF_SIGNED_CERT');

  const iface = new ethers.Interface(JSON.parse(readFileSync(new URL('../../assets/contract_abi.json', import.meta.url))));
  const price = await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_call', [
    { to: d.contractAddress, data: iface.encodeFunctionData('precioNido', [2]) }, 'latest']);
  assert.equal(BigInt(price), ethers.parseEther('0.02'));
  // No faucet on the test chain: a new address stays empty when asked for.
  const stranger = ethers.Wallet.createRandom().address;
  assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_getBalance', [stranger, 'latest']), '0x0');

  // Deep like BNB Smart Chain, mined on demand, and aged by a week in one step: same addresses,
  // same contract state, the head a week of 0.45 s blocks later.
  const before = await ask('eth_getBlockByNumber', ['latest', false]);
  assert.ok(BigInt(before.number) >= BigInt(GENESIS_BLOCK));
  const head = await age(dir, BLOCKS_PER_WEEK);
  assert.equal(head.number, BigInt(before.number) + BigInt(BLOCKS_PER_WEEK));
  assert.equal(head.timestamp, BigInt(before.timestamp) + 604_800n);
  const after = await ask('eth_getBlockByNumber', ['latest', false]);
  assert.deepEqual([BigInt(after.number), BigInt(after.timestamp)], [head.number, head.timestamp]);
  assert.equal(BigInt(await ask('eth_call', [{ to: d.contractAddress, data: iface.encodeFunctionData('precioNido', [2]) }, 'latest'])),
    ethers.parseEther('0.02'));
  assert.deepEqual(JSON.parse(readFileSync(join(dir, 'chain.json'), 'utf8')), d, 'the descriptor still holds');
  await assert.rejects(age(dir, 0), /blocks/);

  const pids = pidsIn(dir);
  await down(dir);
  for (const pid of pids) assert.equal(processAlive(pid), false, `pid ${pid} still runs after down`);
  assert.equal(existsSync(join(dir, 'chain.json')), false);
  assert.equal(await plainHttpsStatus(d.rpcUrl), 'ECONNREFUSED');
  await down(dir); // a second down is harmless
});

test('devchain fill and draw move a basket through its game', async (t) => {
  const { execFile } = await import('node:child_process');
  const { provider } = await import('../lib/chain.mjs');
  const { compileContracts } = await import('../lib/contracts.mjs');
  const { newPlayer, pay, enter, PRICES } = await import('./helpers.mjs');
  const cli = new URL('../devchain.mjs', import.meta.url).pathname;
  const run = (...args) => new Promise((resolve) => {
    execFile(process.execPath, [cli, ...args], (err, stdout, stderr) => resolve({ code: err?.code ?? 0, stdout, stderr }));
  });

  const dir = mkdtempSync(join(tmpdir(), 'zumbelo-devchain-drive-'));
  const d = await up(dir);
  const p = provider(d.anvilUrl);
  t.after(async () => { p.destroy(); await down(dir); rmSync(dir, { recursive: true, force: true }); });
  const game = new ethers.Contract(d.contractAddress, compileContracts().Zumbelo.abi, p);
  const chain = { provider: p, game, deployed: d, rpc: (m, a) => httpsRpc(d.rpcUrl, d.caCertificate, m, a) };
  const basket = ['--dir', dir, '--nido', '3', '--canasta', '5'];

  const me = await newPlayer(chain);
  await enter(chain, me, await pay(chain, me, 3), 3, 5);
  const fill = await run('fill', ...basket, '--until', '4');
  assert.equal(fill.code, 0, fill.stderr);
  assert.equal(JSON.parse(fill.stdout).entered.length, 3);
  assert.equal(await game.jugadoresEnCanasta(3, 5), 4n);
  const rest = JSON.parse((await run('fill', ...basket)).stdout).entered;
  assert.equal(rest.length, 6);
  assert.deepEqual(JSON.parse((await run('fill', ...basket)).stdout).entered, [], 'a full basket waits for its draw');

  const draw = await run('draw', ...basket, '--winner', '1', '--refuse');
  assert.equal(draw.code, 0, draw.stderr);
  const result = JSON.parse(draw.stdout);
  assert.deepEqual([result.winner, result.numero], [me.address, 1]);
  const logs = await p.getLogs({ address: d.contractAddress, fromBlock: result.blockNumber, toBlock: result.blockNumber });
  const names = logs.map((l) => game.interface.parseLog(l).name);
  assert.deepEqual(names.filter((n) => n !== 'Reembolsado' && n !== 'Liquidacion'), ['GanadorDeclarado', 'SorteoResuelto', 'PagoFallido']);
  const refunded = logs.map((l) => game.interface.parseLog(l)).filter((e) => e.name === 'Reembolsado');
  assert.deepEqual(refunded.map((e) => e.args.jugador.toLowerCase()).sort(), rest.concat(JSON.parse(fill.stdout).entered).sort());
  assert.ok(refunded.every((e) => e.args.monto === PRICES[3]));
  assert.equal(await p.getCode(me.address), '0x', 'the winner is a plain wallet again');

  for (const [args, message] of [
    [['draw', ...basket], /no draw waiting/],
    [['fill', '--dir', dir, '--nido', '3'], /usage/],
  ]) {
    const r = await run(...args);
    assert.notEqual(r.code, 0);
    assert.match(r.stderr, message);
  }
});
