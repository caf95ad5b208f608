#!/usr/bin/env node
// Gas of the game contract's paths on a private anvil (gas price 1 gwei), each by fresh
// wallets unless said otherwise. The callback's worst case is measured as
// sandbox/test/invariants.test.mjs measures it: a winner refusing the prize by burning all the
// gas it gets, the other nine players and the operator doing the same, each an account
// delegated with EIP-7702 to its own contract; the figure is the gas of the game's frame.
//
// Usage: node bench/contract_gas.mjs [ROOT]   (ROOT: a tree holding sandbox/ and node_modules,
// e.g. an export of an earlier commit; default this repository)
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ethers } from 'ethers';

const root = resolve(process.argv[2] ?? join(import.meta.dirname, '..'));
const h = await import(pathToFileURL(join(root, 'sandbox', 'test', 'helpers.mjs')).href);
const { devWallet } = await import(pathToFileURL(join(root, 'sandbox', 'lib', 'chain.mjs')).href);
const { PRICES, delegate, deployTest, enter, eventsIn, newPlayer, pay, startChain } = h;

const chain = await startChain();
const G = chain.deployed.contractAddress;
const gi = chain.game.interface;
const figures = [];
const note = (what, gas) => { figures.push([what, BigInt(gas)]); };

async function sendAs(from, data) {
  await chain.rpc('anvil_impersonateAccount', [from]);
  const hash = await chain.rpc('eth_sendTransaction', [{ from, to: G, data, gas: '0x2dc6c0', gasPrice: '0x3b9aca00' }]);
  const r = await chain.provider.waitForTransaction(hash);
  if (r.status !== 1) throw new Error(`${data.slice(0, 10)} from ${from} reverted`);
  return r;
}
async function warp(seconds) {
  await chain.rpc('evm_increaseTime', [seconds]);
  await chain.rpc('evm_mine', []);
}
async function fill(nido, canasta, count = 10) {
  const players = [];
  const receipts = [];
  for (let i = 0; i < count; ++i) {
    const p = await newPlayer(chain);
    receipts.push(await enter(chain, p, await pay(chain, p, nido), nido, canasta));
    players.push(p);
  }
  return { players, receipts };
}
const requestId = (r) => eventsIn(chain, r, 'SorteoSolicitado')[0].ev.args.solicitudId;
async function fulfilFrame(id, word) {
  chain.oracle.reset();
  const tx = await chain.coordinator.fulfillRandomWordsWithOverride(id, G, [word], { type: 0, gasLimit: 3_500_000 });
  const r = await tx.wait();
  const trace = await chain.rpc('debug_traceTransaction', [r.hash, { tracer: 'callTracer' }]);
  const frame = trace.calls.find((c) => c.to.toLowerCase() === G);
  if (frame.error) throw new Error(`callback failed: ${frame.error}`);
  return BigInt(frame.gasUsed);
}

try {
  // Payments: a wallet's first, then its second.
  const payer = await newPlayer(chain);
  for (const what of ['Payment, a wallet\'s first', 'Payment, a wallet\'s second']) {
    const nonce = await chain.game.obtenerNonce(payer.address);
    const tx = await chain.game.connect(payer.wallet).pagarEntrada(2, ethers.hexlify(ethers.randomBytes(32)), nonce, { value: PRICES[2], type: 0 });
    note(what, (await tx.wait()).gasUsed);
  }

  // A basket of ten fresh wallets, its draw, and the entry that clears it.
  const first = await fill(2, 1);
  note('First entry of a round', first.receipts[0].gasUsed);
  note('Second entry', first.receipts[1].gasUsed);
  note('Tenth entry, with its VRF request', first.receipts[9].gasUsed);
  note('Draw callback, winner paid', await fulfilFrame(requestId(first.receipts[9]), 3n));
  const newcomer = await newPlayer(chain);
  note('Entry that clears a drawn basket', (await enter(chain, newcomer, await pay(chain, newcomer, 2), 2, 1)).gasUsed);
  // Nine of the first ten again in the same basket, after the newcomer: each has paid and
  // entered there before.
  let again;
  for (const p of first.players.slice(0, 9)) again = await enter(chain, p, await pay(chain, p, 2), 2, 1);
  note('Tenth entry of a later round (wallets that played that basket before)', again.gasUsed);

  // The worst callback.
  const worst = await fill(3, 9);
  const operator = { wallet: devWallet(1, chain.provider), address: chain.deployed.operatorAddress };
  for (const p of [...worst.players, operator]) {
    const own = await deployTest(chain, 'Hostil');
    await delegate(chain, p, await own.getAddress());
    await chain.rpc('anvil_setStorageAt', [p.address, '0x0', ethers.zeroPadValue('0x02', 32)]);
  }
  note('Draw callback, worst case (EIP-7702 payees burning their gas)', await fulfilFrame(requestId(worst.receipts[9]), 7n));
  for (const p of [...worst.players, operator]) await chain.rpc('anvil_setCode', [p.address, '0x']);

  // The ways out, after their delays.
  const refunder = await newPlayer(chain);
  const refundHash = await pay(chain, refunder, 3);
  const stalled = await fill(2, 9, 9);
  const unanswered = await fill(1, 10);
  await warp(7 * 86400 + 60);
  note('Hash refund (`reembolsarHash`)', (await sendAs(refunder.address, gi.encodeFunctionData('reembolsarHash', [refundHash]))).gasUsed);
  note('Basket void, 9 players below ten', (await sendAs(refunder.address, gi.encodeFunctionData('reembolsarCanasta', [2, 9]))).gasUsed);
  note('Basket void, 10 players, draw unanswered: the request', (await sendAs(refunder.address, gi.encodeFunctionData('reembolsarCanasta', [1, 10]))).gasUsed);
  await chain.rpc('anvil_mine', ['0x64']);
  note('Basket void, 10 players, draw unanswered: the void', (await sendAs(refunder.address, gi.encodeFunctionData('reembolsarCanasta', [1, 10]))).gasUsed);
  note('Withdrawal (`retirarPendiente`)', (await sendAs(stalled.players[0].address, gi.encodeFunctionData('retirarPendiente', [stalled.players[0].address]))).gasUsed);
  void unanswered;
} finally {
  await chain.stop();
}
for (const [what, gas] of figures) console.log(`${what}\t${gas}`);
