// scripts/deploy-contract against a fresh anvil: --local-mock gives a game that answers its
// prices and draws a full basket through the coordinator; a wrong chain id and bad input are
// refused; the key never shows in the output.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { ethers } from 'ethers';
import { PROJECT_ROOT, compileContracts } from '../lib/contracts.mjs';
import { devWallet, freePort, provider, rpc, startAnvil } from '../lib/chain.mjs';
import { fulfil } from '../lib/oracle.mjs';
import { enter, newPlayer, pay } from './helpers.mjs';

const SCRIPT = join(PROJECT_ROOT, 'scripts', 'deploy-contract');
// A key of its own (not a development account), funded on the fresh chain.
const deployer = ethers.Wallet.createRandom();

function run(args, stdin) {
  return new Promise((resolve) => {
    const child = execFile(SCRIPT, args, { timeout: 120_000 }, (err, stdout, stderr) => resolve({ code: err?.code ?? 0, stdout, stderr }));
    child.stdin.end(stdin);
  });
}

let anvil;
let p;
before(async () => {
  anvil = await startAnvil({ port: await freePort() });
  p = provider(anvil.url);
  await rpc(anvil.url, 'anvil_setBalance', [deployer.address, ethers.toQuantity(ethers.parseEther('1000'))]);
});
after(async () => {
  p?.destroy();
  anvil?.child.kill('SIGTERM');
});

test('--local-mock: verified code, 0.01 BNB for nest 1, a full basket drawn through the coordinator', async () => {
  const operator = devWallet(1).address;
  const owner = ethers.Wallet.createRandom().address;
  const r = await run(['--rpc', anvil.url, '--chain-id', '56', '--local-mock', '--operator', operator, '--owner', owner], `${deployer.privateKey}\n`);
  assert.equal(r.code, 0, r.stderr);
  assert.ok(!(r.stdout + r.stderr).includes(deployer.privateKey.slice(2)), 'the key is never printed');
  const address = r.stdout.match(/^ZUMBELO_CONTRACT_ADDRESS=(0x[0-9a-f]{40})$/m)?.[1];
  assert.ok(address, r.stdout);
  assert.match(r.stdout, new RegExp(`consumer ${address}`));
  const coordinatorAddress = r.stderr.match(/local VRF coordinator mock (0x[0-9a-fA-F]{40})/)[1].toLowerCase();

  const built = compileContracts();
  const game = new ethers.Contract(address, built.Zumbelo.abi, p);
  assert.equal(await game.precioNido(1), ethers.parseEther('0.01'));
  assert.equal(await p.getCode(address), built.Zumbelo.deployedBytecode);
  assert.equal((await game.owner()).toLowerCase(), deployer.address.toLowerCase(), 'two-step: the new owner has not accepted yet');

  const chain = { provider: p, game, deployed: { contractAddress: address }, rpc: (m, a) => rpc(anvil.url, m, a) };
  const players = [];
  let last;
  for (let i = 0; i < 10; ++i) {
    const player = await newPlayer(chain);
    last = await enter(chain, player, await pay(chain, player, 1), 1, 4);
    players.push(player);
  }
  const id = last.logs.map((l) => game.interface.parseLog(l)).find((e) => e?.name === 'SorteoSolicitado').args.solicitudId;
  const coordinator = new ethers.Contract(coordinatorAddress, built.VRFCoordinatorV2_5Mock.abi, new ethers.Wallet(deployer.privateKey, p));
  const before = await p.getBalance(players[5].address);
  const receipt = await fulfil(coordinator, address, id, 15n);
  const winner = receipt.logs.map((l) => (l.address.toLowerCase() === address ? game.interface.parseLog(l) : null)).find((e) => e?.name === 'GanadorDeclarado');
  assert.equal(winner.args.ganador.toLowerCase(), players[5].address);
  assert.equal(await p.getBalance(players[5].address), before + ethers.parseEther('0.09'));
  assert.equal(await p.getBalance(address), 0n);
});

test('refusals: wrong chain id, missing settings, a key that is not one', async () => {
  const key = `${deployer.privateKey}\n`;
  const base = ['--rpc', anvil.url, '--vrf-coordinator', devWallet(3).address, '--key-hash', ethers.id('k'), '--subscription-id', '1'];
  for (const [args, stdin, code, message] of [
    [[...base, '--chain-id', '97'], key, 1, /serves chain 56, not 97/],
    [[...base, '--chain-id', '1'], key, 2, /usage/],
    [['--rpc', anvil.url, '--chain-id', '56'], key, 2, /usage/],
    [[...base, '--chain-id', '56', '--operator', '0x1234'], key, 2, /--operator: not an address/],
    [[...base, '--chain-id', '56'], 'not a key\n', 1, /not a private key/],
  ]) {
    const r = await run(args, stdin);
    assert.equal(r.code, code, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message);
    assert.ok(!(r.stdout + r.stderr).includes(deployer.privateKey.slice(2)));
  }
});
