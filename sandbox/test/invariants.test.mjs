// Seeded random sequences against the game contract on anvil with the VRF coordinator mock:
// payments, entries, fulfilments (late and repeated ones too), time warps with refunds,
// withdrawals and pauses, by plain wallets and by wallets turned hostile (refusing, burning
// their gas, return-bombing, calling back in). After every step the contract's books are
// checked against a model; at the end every coin is taken out. ZUMBELO_INVARIANT_SEED and
// ZUMBELO_INVARIANT_STEPS choose the run (a failure prints its seed and step).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ethers } from 'ethers';
import { compileTestContracts } from '../lib/contracts.mjs';
import { PRICES, newUserId, signUserId, startChain } from './helpers.mjs';

const STEPS = Number(process.env.ZUMBELO_INVARIANT_STEPS || 2000);
const SEED = Number(process.env.ZUMBELO_INVARIANT_SEED || Date.now() % 1_000_000);
const NESTS = [1, 2];
const BASKETS = [1, 2];
const ACTORS = 13;
const DAY = 86_400;
const TENTH_ENTRY_CEILING = 450_000n * 10n / 12n; // the client's entry gas floor over its 1.2 margin

const hostil = compileTestContracts(join(import.meta.dirname, 'contracts')).Hostil;
const hostilIface = new ethers.Interface(hostil.abi);

// mulberry32: small, seedable, good enough to pick steps.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

let chain;
before(async () => { chain = await startChain(); });
after(async () => { await chain?.stop(); });

test(`invariants hold over ${STEPS} random steps (seed ${SEED})`, { timeout: 600_000 }, async () => {
  const random = rng(SEED);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const game = chain.game;
  const gi = game.interface;
  const ci = chain.coordinator.interface;
  const G = chain.deployed.contractAddress;
  const C = chain.deployed.coordinatorAddress;
  const owner = chain.deployed.oracleAddress;
  const operator = chain.deployed.operatorAddress;
  await chain.rpc('anvil_autoImpersonateAccount', [true]);
  const gasCallback = (await game.configVRF()).gasCallback;

  // Batched JSON-RPC straight to anvil: one HTTP request per check.
  let rpcId = 0;
  async function batch(calls) {
    const body = calls.map(([method, params]) => ({ jsonrpc: '2.0', id: ++rpcId, method, params }));
    const res = await (await fetch(chain.url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })).json();
    const byId = new Map(res.map((r) => [r.id, r]));
    return body.map((b) => {
      const r = byId.get(b.id);
      if (r.error) throw new Error(`${b.method}: ${r.error.message}`);
      return r.result;
    });
  }
  const view = (fn, args) => ['eth_call', [{ to: G, data: gi.encodeFunctionData(fn, args) }, 'latest']];
  const decode = (fn, data) => gi.decodeFunctionResult(fn, data);

  /// Sends from any address (anvil impersonates it); resolves with the receipt, status 0 or 1.
  async function send(from, to, data, { value = 0n, gas = 3_000_000 } = {}) {
    const hash = await chain.rpc('eth_sendTransaction', [{ from, to, data, value: ethers.toQuantity(value), gas: ethers.toQuantity(gas), gasPrice: '0x3b9aca00' }]);
    let r = null;
    while (!(r = await chain.rpc('eth_getTransactionReceipt', [hash]))) await new Promise((done) => setTimeout(done, 5));
    return { ...r, ok: r.status === '0x1', gasUsed: BigInt(r.gasUsed) };
  }
  const gameEvents = (r) => r.logs.filter((l) => l.address.toLowerCase() === G).map((l) => gi.parseLog(l));

  // ---- Actors and the model.
  const actors = [];
  for (let i = 0; i < ACTORS; ++i) {
    const wallet = ethers.Wallet.createRandom();
    const userId = newUserId();
    actors.push({ address: wallet.address.toLowerCase(), userId, firma: await signUserId(wallet, userId), nonce: 0n, mode: null });
  }
  await batch(actors.map((a) => ['anvil_setBalance', [a.address, ethers.toQuantity(ethers.parseEther('1000'))]]));
  const model = {
    hashes: new Map(), // hash -> { owner, nido, paidAt, spent }
    baskets: new Map(NESTS.flatMap((n) => BASKETS.map((c) => [`${n}/${c}`, { nido: n, canasta: c, players: [], startedAt: 0, requestedAt: 0, request: 0n, round: 0n, drawn: false }]))),
    pending: new Map(),
    paused: false,
    mockOpen: new Set(), // requests the mock still holds (it fulfils each once)
    stale: [], // ids that must draw nothing any more
  };
  const pendingOf = (a) => model.pending.get(a) ?? 0n;
  const credit = (a, v) => model.pending.set(a, pendingOf(a) + v);
  const now = async () => Number((await chain.provider.getBlock('latest', false)).timestamp);
  const figures = { maxCallback: 0n, maxTenth: 0n, fulfils: 0, refunds: 0, staleDeliveries: 0, withdrawals: 0 };

  // Hostile code at an actor's address: the same Hostil code, a mode and a call back in.
  async function turnHostile(actor, mode, llamada = '0x') {
    await chain.rpc('anvil_setCode', [actor.address, hostil.deployedBytecode]);
    const r = await send(owner, actor.address, hostilIface.encodeFunctionData('configurar', [mode, G, llamada]));
    assert.ok(r.ok);
    actor.mode = mode;
  }
  async function turnPlain(actor) {
    await chain.rpc('anvil_setCode', [actor.address, '0x']);
    actor.mode = null;
  }
  const accepts = (address) => {
    const a = actors.find((x) => x.address === address);
    return !a || a.mode === null || a.mode === 0 || a.mode === 4 || a.mode === 5;
  };

  function liabilities() {
    let sum = 0n;
    for (const h of model.hashes.values()) if (!h.spent) sum += PRICES[h.nido];
    for (const b of model.baskets.values()) if (!b.drawn) sum += PRICES[b.nido] * BigInt(b.players.length);
    for (const v of model.pending.values()) sum += v;
    return sum;
  }

  // ---- The checks made after every step.
  async function check(where) {
    const basketList = [...model.baskets.values()];
    const holders = [...actors.map((a) => a.address), operator];
    const calls = [
      ['eth_getBalance', [G, 'latest']], view('deuda', []),
      ...holders.map((a) => view('pagosPendientes', [a])),
      ...basketList.flatMap((b) => [view('estadoCanasta', [b.nido, b.canasta]), view('plazosCanasta', [b.nido, b.canasta])]),
    ];
    const out = await batch(calls);
    const balance = BigInt(out[0]);
    const deuda = decode('deuda', out[1])[0];
    const owed = liabilities();
    assert.equal(deuda, owed, `${where}: the liabilities counter`);
    assert.equal(balance, owed, `${where}: the balance is what the contract owes`);
    holders.forEach((a, i) => assert.equal(decode('pagosPendientes', out[2 + i])[0], pendingOf(a), `${where}: credit of ${a}`));
    const base = 2 + holders.length;
    const live = [];
    basketList.forEach((b, i) => {
      const [cantidad, finalizada, ronda] = decode('estadoCanasta', out[base + 2 * i]);
      const [solicitudId] = decode('plazosCanasta', out[base + 2 * i + 1]);
      assert.deepEqual([Number(cantidad), finalizada, ronda], [b.players.length, b.drawn, b.round], `${where}: basket ${b.nido}/${b.canasta}`);
      if (b.players.length === 10 && !b.drawn) {
        assert.ok(solicitudId !== 0n && solicitudId === b.request, `${where}: a full basket has its one request`);
        live.push(solicitudId);
      } else {
        assert.equal(solicitudId, 0n, `${where}: no request outside a full basket`);
      }
    });
    if (live.length) {
      const owners = await batch(live.map((id) => view('sorteoDeSolicitud', [id])));
      owners.forEach((o, i) => assert.notEqual(decode('sorteoDeSolicitud', o)[0], 0n, `${where}: request ${live[i]} is live`));
    }
    assert.equal(new Set(live).size, live.length, `${where}: one request per basket`);
  }

  // ---- Steps.
  async function payStep(actor) {
    const nido = pick(NESTS);
    const data = gi.encodeFunctionData('pagarEntrada', [nido, ethers.hexlify(ethers.randomBytes(32)), actor.nonce]);
    const r = await send(actor.address, G, data, { value: PRICES[nido] });
    assert.equal(r.ok, !model.paused, 'a payment goes through unless paused');
    if (!r.ok) return;
    actor.nonce += 1n;
    const ev = gameEvents(r).find((e) => e.name === 'HashGenerado');
    model.hashes.set(ev.args.hashPago, { owner: actor.address, nido, paidAt: await now(), spent: false });
  }

  async function enterStep(actor) {
    const own = [...model.hashes.entries()].filter(([, h]) => h.owner === actor.address && !h.spent);
    if (!own.length) return payStep(actor);
    const [hash, h] = pick(own);
    const b = model.baskets.get(`${h.nido}/${pick(BASKETS)}`);
    const inRound = !b.drawn && b.players.includes(actor.address);
    const inFinished = b.drawn && b.players.includes(actor.address);
    const full = !b.drawn && b.players.length === 10;
    const expectOk = !model.paused && !inRound && !inFinished && !full;
    const r = await send(actor.address, G, gi.encodeFunctionData('entrarCanasta', [actor.userId, actor.firma, hash, h.nido, b.canasta]));
    assert.equal(r.ok, expectOk, `entry by ${actor.address} (paused ${model.paused}, in ${inRound || inFinished}, full ${full})`);
    if (!r.ok) return;
    h.spent = true;
    if (b.drawn) {
      b.drawn = false;
      b.players = [];
      b.round += 1n;
    }
    b.players.push(actor.address);
    if (b.players.length === 1) b.startedAt = await now();
    if (b.players.length === 10) {
      const req = gameEvents(r).find((e) => e.name === 'SorteoSolicitado');
      b.request = req.args.solicitudId;
      b.requestedAt = await now();
      model.mockOpen.add(b.request);
      assert.ok(r.gasUsed < TENTH_ENTRY_CEILING, `tenth entry used ${r.gasUsed}`);
      if (r.gasUsed > figures.maxTenth) figures.maxTenth = r.gasUsed;
    }
  }

  async function callbackGas(hash) {
    const trace = await chain.rpc('debug_traceTransaction', [hash, { tracer: 'callTracer' }]);
    const find = (frame) => (frame.to?.toLowerCase() === G && frame.from?.toLowerCase() === C ? frame : (frame.calls || []).map(find).find(Boolean));
    return BigInt(find(trace).gasUsed);
  }

  async function fulfilStep() {
    if (!model.mockOpen.size) return;
    const id = pick([...model.mockOpen]);
    const b = [...model.baskets.values()].find((x) => !x.drawn && x.request === id && x.players.length === 10);
    const word = ethers.toBigInt(ethers.randomBytes(32));
    const before = BigInt(await chain.rpc('eth_getBalance', [G, 'latest']));
    const r = await send(owner, C, ci.encodeFunctionData('fulfillRandomWordsWithOverride', [id, G, [word]]), { gas: 3_500_000 });
    assert.ok(r.ok, 'the fulfilment is mined');
    model.mockOpen.delete(id);
    const done = r.logs.filter((l) => l.address.toLowerCase() === C).map((l) => ci.parseLog(l)).find((e) => e?.name === 'RandomWordsFulfilled');
    assert.ok(done.args.success, 'the callback never reverts');
    const used = await callbackGas(r.transactionHash);
    if (used > figures.maxCallback) figures.maxCallback = used;
    assert.ok(used * 13n / 10n <= gasCallback, `callback used ${used}, limit ${gasCallback}`);
    const evs = gameEvents(r);
    if (!b) {
      assert.deepEqual(evs.map((e) => e.name), ['SorteoIgnorado'], 'a late word draws nothing');
      assert.equal(BigInt(await chain.rpc('eth_getBalance', [G, 'latest'])), before);
      figures.staleDeliveries += 1;
      return;
    }
    figures.fulfils += 1;
    const price = PRICES[b.nido];
    const index = Number(word % 10n);
    const winner = b.players[index];
    const resolved = evs.find((e) => e.name === 'SorteoResuelto');
    assert.deepEqual([resolved.args.ronda, resolved.args.solicitudId, resolved.args.ganador.toLowerCase(), resolved.args.numero],
      [b.round, id, winner, BigInt(index + 1)]);
    // The model's payouts: the prize, or the others' entries back; the operator's share.
    let credited = 0n;
    const creditIf = (a, v) => { if (!accepts(a)) { credit(a, v); credited += v; } };
    if (accepts(winner)) {
      creditIf(operator, price);
    } else {
      b.players.forEach((p, i) => { if (i !== index) creditIf(p, price); });
      creditIf(operator, price);
    }
    const after = BigInt(await chain.rpc('eth_getBalance', [G, 'latest']));
    assert.equal(before - after + credited, price * 10n, 'a drawn round pays out exactly its ten entries');
    b.drawn = true;
    b.request = 0n;
    model.stale.push(id);
  }

  async function staleStep() {
    // The coordinator itself delivering an id that must draw nothing: repeated, voided or unknown.
    const id = model.stale.length && random() < 0.8 ? pick(model.stale) : ethers.toBigInt(ethers.randomBytes(8));
    if (model.mockOpen.has(id)) return;
    const before = await batch([['eth_getBalance', [G, 'latest']], view('deuda', [])]);
    const r = await send(C, G, gi.encodeFunctionData('rawFulfillRandomWords', [id, [ethers.toBigInt(ethers.randomBytes(32))]]), { gas: Number(gasCallback) });
    assert.ok(r.ok, 'a stale delivery does not revert');
    assert.deepEqual(gameEvents(r).map((e) => e.name), ['SorteoIgnorado']);
    assert.deepEqual(await batch([['eth_getBalance', [G, 'latest']], view('deuda', [])]), before);
    figures.staleDeliveries += 1;
  }

  async function warpStep() {
    // Odd lengths, so no sum of them lands within seconds of a deadline.
    const seconds = pick([3607, DAY + 60, 7 * DAY + 60]);
    await chain.rpc('evm_increaseTime', [seconds]);
    await chain.rpc('evm_mine', []);
  }

  async function refundBasketStep() {
    const b = pick([...model.baskets.values()]);
    if (b.drawn || !b.players.length) return;
    const caller = random() < 0.9 ? pick(b.players) : pick(actors).address;
    const t = await now() + 1;
    const member = b.players.includes(caller);
    const due = b.players.length === 10 ? t >= b.requestedAt + DAY : t >= b.startedAt + 7 * DAY;
    const r = await send(caller, G, gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]));
    assert.equal(r.ok, member && due, `basket refund by ${member ? 'a player' : 'an outsider'}, due ${due}`);
    if (!r.ok) return;
    figures.refunds += 1;
    for (const p of b.players) if (!accepts(p)) credit(p, PRICES[b.nido]);
    if (b.request) model.stale.push(b.request);
    b.players = [];
    b.request = 0n;
    b.round += 1n;
  }

  async function refundHashStep(actor) {
    const own = [...model.hashes.entries()].filter(([, h]) => h.owner === actor.address && !h.spent);
    if (!own.length) return;
    const [hash, h] = pick(own);
    const due = await now() + 1 >= h.paidAt + 7 * DAY;
    const r = await send(actor.address, G, gi.encodeFunctionData('reembolsarHash', [hash]));
    assert.equal(r.ok, due, 'a hash refund after its delay only');
    if (!r.ok) return;
    h.spent = true;
    if (!accepts(actor.address)) credit(actor.address, PRICES[h.nido]);
  }

  async function withdrawStep(holder) {
    const owed = pendingOf(holder);
    const toSelf = random() < 0.5;
    const to = toSelf ? holder : ethers.Wallet.createRandom().address.toLowerCase();
    const r = await send(holder, G, gi.encodeFunctionData('retirarPendiente', [to]));
    assert.equal(r.ok, owed > 0n && (!toSelf || accepts(holder)), `withdrawal of ${owed}`);
    if (r.ok) {
      model.pending.set(holder, 0n);
      figures.withdrawals += 1;
    }
  }

  async function pauseStep() {
    const by = random() < 0.85 ? owner : pick(actors).address;
    const pausing = random() < 0.5;
    const r = await send(by, G, gi.encodeFunctionData(pausing ? 'pausar' : 'reanudar', []));
    assert.equal(r.ok, by === owner);
    if (r.ok) model.paused = pausing;
  }

  async function hostilityStep(actor) {
    if (random() < 0.3) return turnPlain(actor);
    const mode = pick([1, 2, 3, 4, 5]);
    let llamada = '0x';
    if (mode === 5) {
      const b = pick([...model.baskets.values()]);
      const own = [...model.hashes.entries()].find(([, h]) => h.owner === actor.address && !h.spent);
      llamada = pick([
        gi.encodeFunctionData('retirarPendiente', [actor.address]),
        gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]),
        own ? gi.encodeFunctionData('reembolsarHash', [own[0]]) : gi.encodeFunctionData('retirarPendiente', [actor.address]),
        own ? gi.encodeFunctionData('entrarCanasta', [actor.userId, actor.firma, own[0], own[1].nido, b.canasta])
          : gi.encodeFunctionData('retirarPendiente', [actor.address]),
      ]);
    }
    await turnHostile(actor, mode, llamada);
  }

  // Weighted: entries dominate so that baskets fill and draws happen.
  const steps = [
    [8, () => payStep(pick(actors))],
    [30, () => enterStep(pick(actors))],
    [8, fulfilStep],
    [3, staleStep],
    [2, warpStep],
    [3, refundBasketStep],
    [3, () => refundHashStep(pick(actors))],
    [4, () => withdrawStep(random() < 0.1 ? operator : pick(actors).address)],
    [2, pauseStep],
    [4, () => hostilityStep(pick(actors))],
  ];
  const total = steps.reduce((s, [w]) => s + w, 0);
  const started = Date.now();
  for (let i = 0; i < STEPS; ++i) {
    let roll = random() * total;
    const [, step] = steps.find(([w]) => (roll -= w) < 0);
    try {
      await step();
      await check(`step ${i}`);
    } catch (e) {
      e.message = `seed ${SEED}, step ${i}: ${e.message}`;
      throw e;
    }
  }

  // ---- Every coin can be withdrawn after the time-outs, paused or not.
  if (!model.paused) {
    assert.ok((await send(owner, G, gi.encodeFunctionData('pausar', []))).ok);
    model.paused = true;
  }
  await chain.rpc('evm_increaseTime', [8 * DAY]);
  await chain.rpc('evm_mine', []);
  for (const [hash, h] of model.hashes) {
    if (h.spent) continue;
    assert.ok((await send(h.owner, G, gi.encodeFunctionData('reembolsarHash', [hash]))).ok);
    h.spent = true;
    if (!accepts(h.owner)) credit(h.owner, PRICES[h.nido]);
  }
  for (const b of model.baskets.values()) {
    if (b.drawn || !b.players.length) continue;
    assert.ok((await send(b.players[0], G, gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]))).ok);
    for (const p of b.players) if (!accepts(p)) credit(p, PRICES[b.nido]);
    b.players = [];
    b.request = 0n;
    b.round += 1n;
  }
  await check('after the refunds');
  for (const holder of [...actors.map((a) => a.address), operator]) {
    if (pendingOf(holder) === 0n) continue;
    const to = ethers.Wallet.createRandom().address;
    assert.ok((await send(holder, G, gi.encodeFunctionData('retirarPendiente', [to]))).ok);
    model.pending.set(holder, 0n);
  }
  await check('drained');
  assert.equal(BigInt(await chain.rpc('eth_getBalance', [G, 'latest'])), 0n, 'nothing is left in the contract');
  console.log(`invariants: ${STEPS} steps in ${((Date.now() - started) / 1000).toFixed(1)} s; ` +
    `${figures.fulfils} draws, ${figures.refunds} basket refunds, ${figures.staleDeliveries} stale deliveries, ` +
    `${figures.withdrawals} withdrawals; worst callback ${figures.maxCallback} gas (limit ${gasCallback}), worst tenth entry ${figures.maxTenth} gas`);
  assert.ok(figures.fulfils > 0 && figures.refunds > 0 && figures.staleDeliveries > 0, 'the run reached draws, refunds and stale deliveries');
});

test('the worst callback: a refusing winner and every other payee burning its gas, all credited', async () => {
  const game = chain.game;
  const gi = game.interface;
  const G = chain.deployed.contractAddress;
  const nido = 3;
  const canasta = 9;
  if (await game.pausado()) await (await game.connect(chain.oracle).reanudar({ type: 0 })).wait();
  const players = [];
  let last;
  for (let i = 0; i < 10; ++i) {
    const { newPlayer, pay, enter } = await import('./helpers.mjs');
    const p = await newPlayer(chain);
    last = await enter(chain, p, await pay(chain, p, nido), nido, canasta);
    players.push(p);
  }
  const id = last.logs.map((l) => gi.parseLog(l)).find((e) => e?.name === 'SorteoSolicitado').args.solicitudId;
  const payees = [...players.map((p) => p.address), chain.deployed.operatorAddress];
  for (const a of payees) {
    await chain.rpc('anvil_setCode', [a, hostil.deployedBytecode]);
    await chain.rpc('anvil_setStorageAt', [a, '0x0', ethers.zeroPadValue('0x02', 32)]); // modo 2: burn
  }
  const tx = await chain.coordinator.fulfillRandomWordsWithOverride(id, G, [7n], { type: 0, gasLimit: 3_500_000 });
  const receipt = await tx.wait();
  for (const a of payees) await chain.rpc('anvil_setCode', [a, '0x']);
  const trace = await chain.rpc('debug_traceTransaction', [receipt.hash, { tracer: 'callTracer' }]);
  const frame = trace.calls.find((c) => c.to.toLowerCase() === G);
  assert.ok(!frame.error, 'the callback completed');
  const used = BigInt(frame.gasUsed);
  const limit = (await game.configVRF()).gasCallback;
  console.log(`worst callback: ${used} gas; limit ${limit} (minimum ${await game.GAS_CALLBACK_MINIMO()})`);
  assert.ok(used * 13n / 10n <= limit, `callback used ${used}`);
  for (const a of payees.slice(0, 7).concat(payees.slice(8))) {
    assert.ok((await game.pagosPendientes(a)) > 0n, `${a} credited`);
  }
  assert.equal(await game.pagosPendientes(players[7].address), 0n, 'the winner refused the prize: nothing credited to it');
  assert.equal(await game.deuda(), await chain.provider.getBalance(G));
});
