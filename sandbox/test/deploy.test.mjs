// scripts/deploy-contract against a fresh anvil: --local-mock gives a game that answers its
// prices and draws a full basket through the coordinator, and runs only on a loopback anvil;
// on a (stand-in) real coordinator the script checks its settings, deploys paused and resumes
// only after a test draw came back; the owner must be a contract; a wrong chain id and bad
// input are refused; the key never shows in the output.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { ethers } from 'ethers';
import { PROJECT_ROOT, compileContracts } from '../lib/contracts.mjs';
import { CHAIN_ID, devWallet, freePort, provider, rpc, startAnvil } from '../lib/chain.mjs';
import { fulfil } from '../lib/oracle.mjs';
import { enter, newPlayer, pay, testContracts } from './helpers.mjs';

const SCRIPT = join(PROJECT_ROOT, 'scripts', 'deploy-contract');
// A key of its own (not a development account), funded on the fresh chain.
const deployer = ethers.Wallet.createRandom();

function run(args, stdin, onStarted = null) {
  return new Promise((resolve) => {
    const child = execFile(SCRIPT, args, { timeout: 120_000 }, (err, stdout, stderr) => resolve({ code: err?.code ?? 0, stdout, stderr }));
    child.stdin.end(stdin);
    onStarted?.(child);
  });
}

/// A contract to own the game (any code stands for a multisig here).
async function newOwner(url = anvil.url) {
  const a = ethers.Wallet.createRandom().address;
  await rpc(url, 'anvil_setCode', [a, '0x5f5ff3']);
  return a;
}

/// Deploys a test contract with the deployer's key.
async function deployTest(name, args) {
  const c = testContracts()[name];
  const f = new ethers.ContractFactory(c.abi, c.bytecode, new ethers.Wallet(deployer.privateKey, pb));
  const d = await f.deploy(...args);
  await d.waitForDeployment();
  return d;
}

// Two chains: the sandbox's own (the only one --local-mock deploys to) and a stand-in for
// BNB Smart Chain (chain id 56) for the real deployment's checks.
let anvil;
let bsc;
let p;
let pb;
before(async () => {
  anvil = await startAnvil({ port: await freePort() });
  bsc = await startAnvil({ port: await freePort(), chainId: 56 });
  p = provider(anvil.url);
  pb = provider(bsc.url, 56);
  for (const url of [anvil.url, bsc.url]) {
    await rpc(url, 'anvil_setBalance', [deployer.address, ethers.toQuantity(ethers.parseEther('1000'))]);
  }
});
after(async () => {
  p?.destroy();
  pb?.destroy();
  anvil?.child.kill('SIGTERM');
  bsc?.child.kill('SIGTERM');
});

test('--local-mock: verified code, 0.01 BNB for nest 1, a full basket drawn through the coordinator', async () => {
  const operator = devWallet(1).address;
  const owner = await newOwner();
  const r = await run(['--rpc', anvil.url, '--chain-id', String(CHAIN_ID), '--local-mock', '--operator', operator, '--owner', owner], `${deployer.privateKey}\n`);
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
  assert.equal(await game.pausado(), false, 'resumed after its test draw');
  assert.equal((await game.coordinadorProbado()).toLowerCase(), coordinatorAddress);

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

test('refusals: wrong chain id, missing settings, a key that is not one, an owner that is not a contract', async () => {
  const key = `${deployer.privateKey}\n`;
  const owner = await newOwner(bsc.url);
  const eoa = ethers.Wallet.createRandom().address;
  const base = ['--rpc', bsc.url, '--vrf-coordinator', devWallet(3).address, '--key-hash', ethers.id('k'), '--subscription-id', '1'];
  for (const [args, stdin, code, message] of [
    [[...base, '--chain-id', '97', '--owner', owner], key, 1, /serves chain 56, not 97/],
    [[...base, '--chain-id', '1', '--owner', owner], key, 2, /usage/],
    [['--rpc', bsc.url, '--chain-id', '56', '--owner', owner], key, 2, /usage/],
    // The local mock goes only to the sandbox's chain id, and that id only to the local mock.
    [['--rpc', bsc.url, '--chain-id', '56', '--owner', owner, '--local-mock'], key, 2, /usage/],
    [[...base, '--chain-id', String(CHAIN_ID), '--owner', owner], key, 2, /usage/],
    [[...base, '--chain-id', '56'], key, 2, /usage/],
    [[...base, '--chain-id', '56', '--owner', owner, '--operator', '0x1234'], key, 2, /--operator: not an address/],
    [[...base, '--chain-id', '56', '--owner', owner], 'not a key\n', 1, /not a private key/],
    [[...base, '--chain-id', '56', '--owner', eoa], key, 1, /owner must be a contract/],
    [[...base, '--chain-id', '56', '--owner', owner], key, 1, /no code at the VRF coordinator/],
  ]) {
    const r = await run(args, stdin);
    assert.equal(r.code, code, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message);
    assert.ok(!(r.stdout + r.stderr).includes(deployer.privateKey.slice(2)));
  }
});

test('--local-mock runs only on a loopback anvil', async () => {
  const owner = await newOwner();
  // A node on this machine that is not anvil: everything passed to anvil but its name.
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      const msg = JSON.parse(body);
      const answer = msg.method === 'web3_clientVersion'
        ? { jsonrpc: '2.0', id: msg.id, result: 'Geth/v1.14.0-stable/linux-amd64/go1.22' }
        : await (await fetch(anvil.url, { method: 'POST', headers: { 'content-type': 'application/json' }, body })).json();
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify(answer));
    });
  });
  const port = await freePort();
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  try {
    for (const [url, code, message] of [
      [`http://127.0.0.1:${port}`, 1, /the node is not anvil \(Geth/],
      ['http://10.20.30.40:8545', 2, /not a loopback address/],
      ['https://bsc.example:443', 2, /not a loopback address/],
    ]) {
      const r = await run(['--rpc', url, '--chain-id', String(CHAIN_ID), '--local-mock', '--owner', owner], `${deployer.privateKey}\n`);
      assert.equal(r.code, code, `${url}: ${r.stderr}`);
      assert.match(r.stderr, message);
      assert.doesNotMatch(r.stdout, /ZUMBELO_CONTRACT_ADDRESS/);
    }
  } finally {
    server.close();
  }
});

test('a real coordinator: its settings are checked, the game stays paused until the consumer is added and a test draw came back', async () => {
  const owner = await newOwner(bsc.url);
  const key = `${deployer.privateKey}\n`;
  const coordinator = await deployTest('CoordinadorPrueba', [3, 2_500_000]);
  const C = await coordinator.getAddress();
  const base = ['--rpc', bsc.url, '--chain-id', '56', '--owner', owner, '--vrf-coordinator', C, '--key-hash', ethers.id('k'), '--subscription-id', '7'];
  // The coordinator's limits against ours.
  for (const [settings, extra, message] of [
    [[3, 1_000_000], [], /allows 1000000 callback gas, the game needs 1760000/],
    [[10, 2_500_000], ['--confirmations', '5'], /needs at least 10 confirmations, the game asks 5/],
    [[3, 2_500_000], ['--confirmations', '201'], /at most 200/],
  ]) {
    await (await coordinator.configurar(...settings, false, 0)).wait();
    const r = await run([...base, ...extra], key);
    assert.equal(r.code, 1, r.stderr);
    assert.match(r.stderr, message);
  }
  await (await coordinator.configurar(3, 2_500_000, false, 0)).wait();
  const first = await run(base, key);
  assert.equal(first.code, 0, first.stderr);
  const address = first.stdout.match(/^ZUMBELO_CONTRACT_ADDRESS=(0x[0-9a-f]{40})$/m)[1];
  assert.match(first.stdout, new RegExp(`add consumer ${address} to subscription 7 of the VRF coordinator ${C.toLowerCase()}, then run again with --resume ${address}`));
  const built = compileContracts();
  const game = new ethers.Contract(address, built.Zumbelo.abi, pb);
  assert.equal(await game.pausado(), true, 'deployed paused');
  assert.equal((await game.configVRF()).gasCallback, await game.GAS_CALLBACK_MINIMO());
  const resume = ['--rpc', bsc.url, '--chain-id', '56', '--owner', owner, '--resume', address];
  const early = await run(resume, key);
  assert.equal(early.code, 1);
  assert.match(early.stderr, new RegExp(`add consumer ${address} to subscription 7`));
  assert.equal(await game.pausado(), true);

  await (await coordinator.addConsumer(7, address)).wait();
  // The second run asks for the test draw; the coordinator answers while it waits.
  let answered = false;
  let failure = null;
  const second = run([...resume, '--wait-seconds', '60'], key, () => (async () => {
    for (let i = 0; i < 600 && !answered; ++i) {
      await new Promise((r) => setTimeout(r, 100));
      const logs = await pb.getLogs({ address, topics: [game.interface.getEvent('SorteoDePruebaSolicitado').topicHash] });
      if (!logs.length) continue;
      assert.equal(await game.pausado(), true, 'still paused while the test draw is out');
      const id = game.interface.parseLog(logs[0]).args.solicitudId;
      await (await coordinator.entregar(address, id, 5n, 0, { gasLimit: 3_000_000 })).wait();
      answered = true;
    }
  })().catch((e) => { failure = e; }));
  const r = await second;
  assert.equal(failure, null);
  assert.ok(answered);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /resumed: the test draw/);
  assert.equal(await game.pausado(), false);
  const offered = await pb.getLogs({ address, topics: [game.interface.getEvent('OwnershipTransferRequested').topicHash] });
  assert.equal(ethers.dataSlice(offered.at(-1).topics[2], 12).toLowerCase(), owner.toLowerCase(), 'ownership offered to --owner');
});
