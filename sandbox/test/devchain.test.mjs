// The devchain from nothing: up, answering over HTTPS with chain id 56, and down with no
// process left behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { request } from 'node:https';
import { ethers } from 'ethers';
import { down, up } from '../lib/devchain.mjs';
import { httpsRpc } from '../lib/chain.mjs';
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
  assert.equal(d.chainId, 56);
  assert.match(d.contractAddress, /^0x[0-9a-f]{40}$/);
  assert.ok(existsSync(d.caCertificate));
  assert.equal(first.contractAddress, d.contractAddress, 'same deployer and nonce give the same address');

  assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_chainId'), '0x38');
  assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'net_version'), '56');
  // Without the sandbox certificate the endpoint is not trusted.
  assert.equal(await plainHttpsStatus(d.rpcUrl), 'DEPTH_ZERO_SELF_SIGNED_CERT');

  const iface = new ethers.Interface(JSON.parse(readFileSync(new URL('../../assets/contract_abi.json', import.meta.url))));
  const price = await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_call', [
    { to: d.contractAddress, data: iface.encodeFunctionData('precioNido', [2]) }, 'latest']);
  assert.equal(BigInt(price), ethers.parseEther('0.02'));
  // No faucet on the test chain: a new address stays empty when asked for.
  const stranger = ethers.Wallet.createRandom().address;
  assert.equal(await httpsRpc(d.rpcUrl, d.caCertificate, 'eth_getBalance', [stranger, 'latest']), '0x0');

  const pids = pidsIn(dir);
  await down(dir);
  for (const pid of pids) assert.equal(processAlive(pid), false, `pid ${pid} still runs after down`);
  assert.equal(existsSync(join(dir, 'chain.json')), false);
  assert.equal(await plainHttpsStatus(d.rpcUrl), 'ECONNREFUSED');
  await down(dir); // a second down is harmless
});
