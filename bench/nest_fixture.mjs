// The nest-opening benchmark's chain: one wallet with a month of history on a chain whose head
// ends at a chosen depth (about 1 000 000 or 70 000 000), built in well under a minute.
//
// anvil starts at the genesis number that puts the head there at the end, the sandbox's
// contracts are deployed, and the wallet plays eight rounds of play with the chain aged between
// them (sandbox chain.mjs agedState: the blocks are not mined, anvil restarts from its state
// moved on). Each step, the wallet pays seven times and enters most of what it paid for, each
// entry in another basket; nine other funded wallets fill those baskets and the coordinator
// mock draws them, so the same baskets can be entered again in the next step. The last step
// leaves one of the wallet's rounds drawing and one filling. In all: 56 payments, 50 entries
// (in 50 rounds), 6 payments unused, four of them older than 7 days.
//
// Transactions are signed here with explicit nonces (every payment hash follows from the
// contract's formula, so an entry is signed before its payment is mined) and sent to anvil in
// JSON-RPC batches, mined as they come (several may share a block); the wallet's own go one at a
// time, so each of its entries lies in a block of its own.
import { randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { closeSync, openSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ethers } from 'ethers';
import {
  ANVIL_BIN, BLOCK_TIME_S, CHAIN_ID, MNEMONIC, agedState, deployContracts, freePort, guardChild, rpc, startAnvil,
  stopAnvil, waitFor,
} from '../sandbox/lib/chain.mjs';
import { compileContracts } from '../sandbox/lib/contracts.mjs';

/// The wallet the app restores (the BIP-39 reference phrase of 12 words "legal winner ...").
export const WALLET_PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const DAY_S = 86_400;
const HISTORY_DAYS = 30;
const STEPS = 8;
// Per step: the wallet's payments, and how many of them it spends on an entry.
const PAYMENTS_PER_STEP = 7;
const ENTRIES = [7, 7, 7, 7, 6, 6, 5, 5];
const FILLERS = 9;
const BASKETS = 10;
const GAS_PRICE = 1_000_000_000n;
const GAS_PAY = 200_000n;
const GAS_ENTER = 900_000n;
const GAS_FULFIL = 3_500_000n;

/// The chain's shape for a head that ends near `headTarget`: the wallet's first and last steps
/// lie 30 days apart, 8 equal gaps before its steps (one before the first). On the deep chain a
/// gap's blocks are 0.45 s each, as on BNB Smart Chain now; the young chain has fewer, slower blocks
/// (about 2.6 s each), as a younger chain had.
export function chainPlan(headTarget) {
  const gapSeconds = Math.round((HISTORY_DAYS * DAY_S) / (STEPS - 1));
  const deep = headTarget > 10_000_000;
  const gapBlocks = deep ? Math.round(gapSeconds / BLOCK_TIME_S) : Math.floor(headTarget / STEPS / 1000) * 1000;
  const genesis = Math.max(0, headTarget - STEPS * gapBlocks - 2000);
  return { genesis, gapBlocks, gapSeconds };
}

async function startAnvilAt(port, logFile, number) {
  const out = openSync(logFile, 'a');
  const child = spawn(ANVIL_BIN, [
    '--host', '127.0.0.1', '--port', String(port), '--chain-id', String(CHAIN_ID),
    '--base-fee', '0', '--mnemonic', MNEMONIC, '--accounts', '10', '--number', String(number),
  ], { stdio: ['ignore', out, out] });
  closeSync(out);
  guardChild(child.pid);
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => BigInt(await rpc(url, 'eth_chainId')) === BigInt(CHAIN_ID), { what: `anvil on port ${port}` });
  return { child, url, pid: child.pid, port, chainId: CHAIN_ID, blockTime: null, logFile, detached: false };
}

/// Ages `anvil` by `blocks` blocks over `seconds` of chain time (agedState with the time set
/// apart from the 0.45 s a block it assumes), restarting it on the same port.
async function ageBy(anvil, blocks, seconds, stateFile) {
  const { state, number } = agedState(await rpc(anvil.url, 'anvil_dumpState'), blocks);
  const head = state.blocks[0];
  const timestamp = BigInt(head.header.timestamp) - BigInt(Math.round(blocks * BLOCK_TIME_S)) + BigInt(seconds);
  head.header.timestamp = ethers.toQuantity(timestamp);
  state.block.timestamp = ethers.toQuantity(timestamp);
  writeFileSync(stateFile, JSON.stringify(state));
  await stopAnvil(anvil);
  const next = await startAnvil({ port: anvil.port, logFile: anvil.logFile, chainId: anvil.chainId, loadState: stateFile });
  await rpc(next.url, 'evm_setTime', [Number(timestamp) + 1]);
  return { ...next, number, timestamp };
}

/// JSON-RPC batch to anvil; returns the results in order, throws on the first error.
async function batch(url, calls) {
  const out = [];
  for (let i = 0; i < calls.length; i += 200) {
    const part = calls.slice(i, i + 200).map(([method, params], k) => ({ jsonrpc: '2.0', id: i + k, method, params }));
    const res = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(part) });
    const answers = await res.json();
    const byId = new Map(answers.map((a) => [a.id, a]));
    for (const c of part) {
      const a = byId.get(c.id);
      if (!a || a.error) throw new Error(`${c.method}: ${a?.error?.message ?? 'no answer'}`);
      out.push(a.result);
    }
  }
  return out;
}

/// A player who signs its own transactions: nonce and game nonce kept here.
class Player {
  constructor(wallet, game, contract) {
    this.wallet = wallet;
    this.address = wallet.address;
    this.game = game;
    this.contract = contract;
    this.nonce = 0;
    this.gameNonce = 0;
    this.userId = `bench${wallet.address.slice(2, 10).toLowerCase()}`;
    this.firma = null;
  }

  async init(url) {
    this.nonce = Number(await rpc(url, 'eth_getTransactionCount', [this.address, 'latest']));
    this.gameNonce = Number(await this.game.obtenerNonce(this.address));
    this.firma = await this.wallet.signMessage(ethers.getBytes(ethers.keccak256(ethers.toUtf8Bytes(this.userId))));
  }

  async sign(data, gasLimit, value = 0n) {
    return this.wallet.signTransaction({
      type: 0, chainId: CHAIN_ID, nonce: this.nonce++, gasPrice: GAS_PRICE, gasLimit, to: this.contract, data, value,
    });
  }

  /// A signed payment and the hash it will make.
  async pay(nido, price) {
    const hashSolicitud = ethers.hexlify(randomBytes(32));
    const n = this.gameNonce++;
    const hashPago = ethers.keccak256(ethers.AbiCoder.defaultAbiCoder().encode(
      ['address', 'uint256', 'address', 'uint256', 'bytes32', 'uint256'],
      [this.contract, CHAIN_ID, this.address, nido, hashSolicitud, n]));
    const raw = await this.sign(this.game.interface.encodeFunctionData('pagarEntrada', [nido, hashSolicitud, n]), GAS_PAY, price);
    return { raw, hashPago };
  }

  async enter(hashPago, nido, canasta) {
    return this.sign(this.game.interface.encodeFunctionData('entrarCanasta', [this.userId, this.firma, hashPago, nido, canasta]), GAS_ENTER);
  }
}

/// Sends signed transactions (each sender's in nonce order) and checks every one succeeded.
async function sendAll(url, raws) {
  const hashes = await batch(url, raws.map((r) => ['eth_sendRawTransaction', [r]]));
  let receipts = [];
  await waitFor(async () => {
    receipts = await batch(url, hashes.map((h) => ['eth_getTransactionReceipt', [h]]));
    return receipts.every((r) => r !== null);
  }, { timeoutMs: 120_000, everyMs: 100, what: `${hashes.length} transactions mined` });
  const failed = receipts.filter((r) => r.status !== '0x1');
  if (failed.length) throw new Error(`${failed.length} of ${hashes.length} transactions reverted (first ${failed[0].transactionHash})`);
  return receipts;
}

/// Builds the chain in `dir` (anvil.log, state files) and returns what the measurement needs:
/// { anvil, contractAddress, coordinatorAddress, wallet, head, seconds, counts }.
export async function buildNestFixture(dir, headTarget, log = () => {}) {
  const t0 = Date.now();
  const plan = chainPlan(headTarget);
  let anvil = await startAnvilAt(await freePort(), join(dir, 'anvil.log'), plan.genesis);
  try {
    const deployed = await deployContracts(anvil.url);
    const built = compileContracts();
    const provider = new ethers.JsonRpcProvider(anvil.url, CHAIN_ID, { staticNetwork: true, cacheTimeout: -1 });
    const game = new ethers.Contract(deployed.contractAddress, built.Zumbelo.abi, provider);
    const coordinator = new ethers.Interface(built.VRFCoordinatorV2_5Mock.abi);
    const contract = ethers.getAddress(deployed.contractAddress);
    const prices = {};
    for (const n of [1, 2, 3]) prices[n] = await game.precioNido(n);

    const me = new Player(ethers.HDNodeWallet.fromPhrase(WALLET_PHRASE, undefined, "m/44'/60'/0'/0/0"), game, contract);
    // Two groups of others, taking turns on a basket: a drawn round's players may enter it again
    // only after someone who was not in it has opened the next round.
    const fillers = Array.from({ length: 2 * FILLERS }, (_, i) => new Player(
      ethers.HDNodeWallet.fromPhrase(MNEMONIC, undefined, `m/44'/60'/0'/0/${3000 + i}`), game, contract));
    const oracle = new Player(ethers.HDNodeWallet.fromPhrase(MNEMONIC, undefined, "m/44'/60'/0'/0/0"), game, deployed.coordinatorAddress);
    const funds = ethers.toQuantity(ethers.parseEther('10000'));
    await batch(anvil.url, [me, ...fillers].map((p) => ['anvil_setBalance', [p.address, funds]]));

    let basketCursor = 0;
    const counts = { payments: 0, entries: 0, unused: 0, drawn: 0 };
    for (let step = 0; step < STEPS; ++step) {
      anvil = await ageBy(anvil, plan.gapBlocks, plan.gapSeconds, join(dir, 'aged-state.json'));
      for (const p of [me, ...fillers, oracle]) await p.init(anvil.url);

      // The wallet's baskets this step, each in a round of its own; nests follow the basket.
      const entries = ENTRIES[step];
      const baskets = Array.from({ length: entries }, () => {
        const use = basketCursor++;
        const k = use % (3 * BASKETS);
        return { nido: Math.floor(k / BASKETS) + 1, canasta: (k % BASKETS) + 1, group: Math.floor(use / (3 * BASKETS)) % 2 };
      });
      const last = step === STEPS - 1;
      // How many others join each: nine fill it (drawn); on the last step one stays full and
      // waits for its draw, one stays at four players.
      const others = baskets.map((_, i) => (last && i === entries - 1 ? 3 : FILLERS));
      const drawn = baskets.map((_, i) => !(last && i >= entries - 2));

      // First one other player per basket (it opens the basket's next round), then the rest
      // with the wallet among them.
      const opening = [];
      const othersPaying = async (f) => {
        const mine = baskets.filter((b, i) => f < others[i]);
        const out = [];
        const hashes = [];
        for (const b of mine) {
          const filler = fillers[b.group * FILLERS + f];
          const p = await filler.pay(b.nido, prices[b.nido]);
          out.push(p.raw);
          hashes.push(p.hashPago);
        }
        for (let i = 0; i < mine.length; ++i) {
          out.push(await fillers[mine[i].group * FILLERS + f].enter(hashes[i], mine[i].nido, mine[i].canasta));
        }
        return out;
      };
      opening.push(...await othersPaying(0));
      const before = [];
      for (let f = 1; f < 4; ++f) before.push(...await othersPaying(f));
      const mine = [];
      const paid = [];
      for (let i = 0; i < PAYMENTS_PER_STEP; ++i) {
        const nido = i < entries ? baskets[i].nido : ((step + i) % 3) + 1;
        const p = await me.pay(nido, prices[nido]);
        mine.push(p.raw);
        paid.push(p.hashPago);
      }
      for (let i = 0; i < entries; ++i) mine.push(await me.enter(paid[i], baskets[i].nido, baskets[i].canasta));
      const after = [];
      for (let f = 4; f < FILLERS; ++f) after.push(...await othersPaying(f));
      const raws = [...opening, ...before, ...mine, ...after];
      await sendAll(anvil.url, opening);
      await sendAll(anvil.url, before);
      // The wallet's own one at a time, each in a block of its own, as a player's are.
      for (const raw of mine) await sendAll(anvil.url, [raw]);
      await sendAll(anvil.url, after);

      const words = [];
      for (let i = 0; i < entries; ++i) {
        if (!drawn[i] || others[i] !== FILLERS) continue;
        const [solicitudId] = await game.plazosCanasta(baskets[i].nido, baskets[i].canasta);
        if (solicitudId === 0n) throw new Error(`nest ${baskets[i].nido} basket ${baskets[i].canasta}: no draw asked`);
        const data = coordinator.encodeFunctionData('fulfillRandomWordsWithOverride',
          [solicitudId, contract, [ethers.toBigInt(randomBytes(32))]]);
        words.push(await oracle.sign(data, GAS_FULFIL));
      }
      if (words.length) await sendAll(anvil.url, words);
      for (let i = 0; i < entries; ++i) {
        const [, finalizada] = await game.estadoCanasta(baskets[i].nido, baskets[i].canasta);
        if (finalizada !== (drawn[i] && others[i] === FILLERS)) {
          throw new Error(`nest ${baskets[i].nido} basket ${baskets[i].canasta}: drawn ${finalizada}, expected otherwise`);
        }
        if (finalizada) counts.drawn += 1;
      }
      counts.payments += PAYMENTS_PER_STEP;
      counts.entries += entries;
      counts.unused += PAYMENTS_PER_STEP - entries;
      log(`step ${step + 1}/${STEPS}: head ${await rpc(anvil.url, 'eth_blockNumber').then(BigInt)}, ` +
        `${raws.length + words.length} transactions`);
    }
    // What the contract holds for the wallet must be what was built.
    const [totalPagos, pagos] = await game.pagosDe(me.address, 0, 50);
    const [totalEntradas, entradas] = await game.entradasDe(me.address, 0, 50);
    counts.entryBlocks = new Set(entradas.map((e) => e[4])).size;
    if (Number(totalPagos) !== counts.payments || Number(totalEntradas) !== counts.entries) {
      throw new Error(`the contract holds ${totalPagos} payments and ${totalEntradas} entries, not ${counts.payments} and ${counts.entries}`);
    }
    if (pagos.length !== 50) throw new Error(`first page of payments: ${pagos.length} items`);
    const head = await rpc(anvil.url, 'eth_getBlockByNumber', ['latest', false]);
    provider.destroy();
    return {
      anvil,
      contractAddress: deployed.contractAddress,
      coordinatorAddress: deployed.coordinatorAddress,
      wallet: me.address.toLowerCase(),
      head: Number(BigInt(head.number)),
      genesis: plan.genesis,
      spanDays: (STEPS - 1) * plan.gapSeconds / DAY_S,
      seconds: (Date.now() - t0) / 1000,
      counts,
    };
  } catch (e) {
    await stopAnvil(anvil).catch(() => {});
    throw e;
  }
}
