// Seeded random sequences against the game contract on anvil with the VRF coordinator mock and
// a second coordinator anyone drives: payments, entries, whole baskets filled at once, draws
// (late, repeated and foreign words too), time and block warps with two-step voids, refunds,
// withdrawals, pauses, coordinator proposals, installations and test draws, VRF settings
// changes (some the coordinator refuses), by plain wallets and by wallets turned hostile
// (refusing, burning their gas, return-bombing, calling back in), some of them EIP-7702
// delegations, the operator among them. After every step the contract's books are checked
// against a model, and after every draw each player's share against the rules; at the end
// every coin is taken out. ZUMBELO_INVARIANT_SEED and ZUMBELO_INVARIANT_STEPS choose the run
// (a failure prints its seed and step).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { devWallet } from '../lib/chain.mjs';
import { PRICES, delegate, deployTest, enter, newPlayer, newUserId, pay, signUserId, startChain, testContracts } from './helpers.mjs';

const STEPS = Number(process.env.ZUMBELO_INVARIANT_STEPS || 1000);
const SEED = Number(process.env.ZUMBELO_INVARIANT_SEED || Date.now() % 1_000_000);
const NESTS = [1, 2];
const BASKETS = [1, 2];
const ACTORS = 13;
const DAY = 86_400;
const TENTH_ENTRY_CEILING = 375_000n;
const VOID_BLOCKS = 100;

const { Hostil: hostil, Deposito: deposito, CoordinadorPrueba: prueba } = testContracts();
const hostilIface = new ethers.Interface(hostil.abi);
const pruebaIface = new ethers.Interface(prueba.abi);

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

test('the worst callback: a refusing winner and every other payee burning its gas, each an EIP-7702 delegation to its own contract, all credited', async () => {
  const game = chain.game;
  const gi = game.interface;
  const G = chain.deployed.contractAddress;
  const nido = 3;
  const canasta = 9;
  const players = [];
  let last;
  for (let i = 0; i < 10; ++i) {
    const p = await newPlayer(chain);
    last = await enter(chain, p, await pay(chain, p, nido), nido, canasta);
    players.push(p);
  }
  const id = last.logs.map((l) => gi.parseLog(l)).find((e) => e?.name === 'SorteoSolicitado').args.solicitudId;
  const operator = { wallet: devWallet(1, chain.provider), address: chain.deployed.operatorAddress };
  const payees = [...players, operator];
  for (const p of payees) {
    const own = await deployTest(chain, 'Hostil');
    await delegate(chain, p, await own.getAddress());
    await chain.rpc('anvil_setStorageAt', [p.address, '0x0', ethers.zeroPadValue('0x02', 32)]); // modo 2: burn
  }
  const tx = await chain.coordinator.fulfillRandomWordsWithOverride(id, G, [7n], { type: 0, gasLimit: 3_500_000 });
  const receipt = await tx.wait();
  for (const p of payees) {
    await chain.rpc('anvil_setCode', [p.address, '0x']);
    await chain.rpc('anvil_setStorageAt', [p.address, '0x0', ethers.ZeroHash]);
  }
  const trace = await chain.rpc('debug_traceTransaction', [receipt.hash, { tracer: 'callTracer' }]);
  const frame = trace.calls.find((c) => c.to.toLowerCase() === G);
  assert.ok(!frame.error, 'the callback completed');
  const used = BigInt(frame.gasUsed);
  const limit = (await game.configVRF()).gasCallback;
  console.log(`worst callback: ${used} gas; limit ${limit} (minimum ${await game.GAS_CALLBACK_MINIMO()})`);
  assert.ok(used * 13n / 10n <= limit, `callback used ${used}`);
  // The prize was tried with its whole gas before the refunds.
  const prizeCall = frame.calls.find((c) => c.to.toLowerCase() === players[7].address);
  assert.ok(BigInt(prizeCall.gas) >= BigInt(await game.GAS_PREMIO()), 'the prize got its gas');
  for (const p of payees.filter((x) => x !== players[7])) {
    assert.ok((await game.pagosPendientes(p.address)) > 0n, `${p.address} credited`);
  }
  assert.equal(await game.pagosPendientes(players[7].address), 0n, 'the winner refused the prize: nothing credited to it');
  assert.equal(await game.deuda(), await chain.provider.getBalance(G));
  // The credits are withdrawn, so the random sequences start from empty books.
  for (const p of payees.filter((x) => x !== players[7])) {
    await chain.rpc('anvil_impersonateAccount', [p.address]);
    const hash = await chain.rpc('eth_sendTransaction', [{ from: p.address, to: G, data: gi.encodeFunctionData('retirarPendiente', [ethers.Wallet.createRandom().address]), gas: '0x30d40', gasPrice: '0x3b9aca00' }]);
    assert.equal((await chain.provider.waitForTransaction(hash)).status, 1);
  }
  assert.equal(await chain.provider.getBalance(G), 0n);
});

test(`invariants hold over ${STEPS} random steps or more (seed ${SEED})`, { timeout: 600_000 }, async () => {
  const random = rng(SEED);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const game = chain.game;
  const gi = game.interface;
  const ci = chain.coordinator.interface;
  const G = chain.deployed.contractAddress;
  const MOCK = chain.deployed.coordinatorAddress;
  const owner = chain.deployed.oracleAddress;
  const operator = chain.deployed.operatorAddress;
  await chain.rpc('anvil_autoImpersonateAccount', [true]);
  const GAS_MIN = Number(await game.GAS_CALLBACK_MINIMO());
  const GAS_MAX = Number(await game.GAS_CALLBACK_MAXIMO());
  const PRIZE_GAS = 'prize';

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
    return { ...r, ok: r.status === '0x1', gasUsed: BigInt(r.gasUsed), blockNumber: Number(r.blockNumber) };
  }
  const gameEvents = (r) => r.logs.filter((l) => l.address.toLowerCase() === G).map((l) => gi.parseLog(l));
  const head = async () => Number(await chain.rpc('eth_blockNumber', []));
  const now = async () => Number((await chain.provider.getBlock('latest', false)).timestamp);

  // ---- Coordinators: the mock, one the test drives (X), and one never installed (stranger).
  const X = (await (await deployTest(chain, 'CoordinadorPrueba', [3, GAS_MAX])).getAddress()).toLowerCase();
  const STRANGER = (await (await deployTest(chain, 'CoordinadorPrueba', [3, GAS_MAX])).getAddress()).toLowerCase();
  const coord = {
    current: MOCK, used: new Set([MOCK]), proven: MOCK, proposed: null, availableAt: 0,
    // X's own settings: what it refuses
    x: { maxGas: GAS_MAX, refuse: false },
  };
  let vrf = { ...(await game.configVRF()).toObject() };
  const validSub = vrf.subId;

  // ---- Actors and the model.
  const actors = [];
  for (let i = 0; i < ACTORS; ++i) {
    const wallet = ethers.Wallet.createRandom().connect(chain.provider);
    const userId = newUserId();
    actors.push({ wallet, address: wallet.address.toLowerCase(), userId, firma: await signUserId(wallet, userId), nonce: 0n, mode: null });
  }
  const opActor = { wallet: devWallet(1, chain.provider), address: operator, mode: null };
  await batch(actors.map((a) => ['anvil_setBalance', [a.address, ethers.toQuantity(ethers.parseEther('1000'))]]));
  const model = {
    hashes: new Map(), // hash -> { owner, nido, paidAt, spent }
    baskets: new Map(NESTS.flatMap((n) => BASKETS.map((c) => [`${n}/${c}`, { nido: n, canasta: c, players: [], startedAt: 0, requestedAt: 0, request: 0n, coordinator: null, voidFrom: 0, round: 0n, drawn: false }]))),
    pending: new Map(),
    paused: false,
    open: new Map(), // `${coordinator}/${id}` -> { coordinator, id }: requests a coordinator still holds
    stale: [], // [coordinator, id] that must draw nothing any more
  };
  const pendingOf = (a) => model.pending.get(a) ?? 0n;
  const credit = (a, v) => model.pending.set(a, pendingOf(a) + v);
  const figures = { maxCallback: 0n, maxTenth: 0n, fulfils: 0, refunds: 0, voidRequests: 0, staleDeliveries: 0, foreign: 0, withdrawals: 0, installs: 0, refusedRequests: 0, delegated: 0, pausedSteps: 0, recordReads: 0 };
  const holders = () => [...actors, opActor];
  const byAddress = (a) => holders().find((x) => x.address === a);

  // Wallet code at an actor's address: Hostil (a mode and a call back in), or a Deposito
  // delegation that takes the prize's gas but not 50 000; set directly or by an EIP-7702 delegation.
  const delegates = { hostil: [], deposito: null };
  async function ownContract(kind) {
    if (kind === 'deposito') return (delegates.deposito ??= await (await deployTest(chain, 'Deposito')).getAddress());
    const c = await (await deployTest(chain, 'Hostil')).getAddress();
    delegates.hostil.push(c);
    return c;
  }
  async function turnHostile(actor, mode, llamada = '0x') {
    await chain.rpc('anvil_setCode', [actor.address, '0x']); // only a plain account can delegate
    if (random() < 0.4) {
      await delegate(chain, actor, await ownContract('hostil'));
      figures.delegated += 1;
    } else {
      await chain.rpc('anvil_setCode', [actor.address, hostil.deployedBytecode]);
    }
    const r = await send(owner, actor.address, hostilIface.encodeFunctionData('configurar', [mode, G, llamada]));
    assert.ok(r.ok);
    actor.mode = mode;
  }
  async function turnDeposito(actor) {
    await chain.rpc('anvil_setCode', [actor.address, '0x']);
    await delegate(chain, actor, await ownContract('deposito'));
    figures.delegated += 1;
    actor.mode = 'deposito';
  }
  async function turnPlain(actor) {
    await chain.rpc('anvil_setCode', [actor.address, '0x']);
    actor.mode = null;
  }
  /// Whether `address` takes a payment sent with `gas` (50 000, PRIZE_GAS, or 'all').
  const accepts = (address, gas = 50_000) => {
    const a = byAddress(address);
    if (!a || a.mode === null || a.mode === 0 || a.mode === 4 || a.mode === 5) return true;
    if (a.mode === 'deposito') return gas !== 50_000;
    return false;
  };

  function liabilities() {
    let sum = 0n;
    for (const h of model.hashes.values()) if (!h.spent) sum += PRICES[h.nido];
    for (const b of model.baskets.values()) if (!b.drawn) sum += PRICES[b.nido] * BigInt(b.players.length);
    for (const v of model.pending.values()) sum += v;
    return sum;
  }

  // ---- The checks made after every step.
  /// `extra`: more calls for the same batch; their results are returned.
  async function check(where, extra = []) {
    const basketList = [...model.baskets.values()];
    const hs = holders().map((a) => a.address);
    const calls = [
      ...extra,
      ['eth_getBalance', [G, 'latest']], view('deuda', []), view('pausado', []), view('coordinadorVRF', []),
      ...hs.map((a) => view('pagosPendientes', [a])),
      ...basketList.flatMap((b) => [view('estadoCanasta', [b.nido, b.canasta]), view('plazosCanasta', [b.nido, b.canasta]), view('anulacionCanasta', [b.nido, b.canasta])]),
    ];
    const extraOut = await batch(calls);
    const out = extraOut.splice(extra.length);
    const balance = BigInt(out[0]);
    const deuda = decode('deuda', out[1])[0];
    const owed = liabilities();
    assert.equal(deuda, owed, `${where}: the liabilities counter`);
    assert.equal(balance, owed, `${where}: the balance is what the contract owes`);
    assert.equal(decode('pausado', out[2])[0], model.paused, `${where}: paused`);
    assert.equal(decode('coordinadorVRF', out[3])[0].toLowerCase(), coord.current, `${where}: the coordinator`);
    hs.forEach((a, i) => assert.equal(decode('pagosPendientes', out[4 + i])[0], pendingOf(a), `${where}: credit of ${a}`));
    const base = 4 + hs.length;
    const live = [];
    basketList.forEach((b, i) => {
      const [cantidad, finalizada, ronda] = decode('estadoCanasta', out[base + 3 * i]);
      const [solicitudId] = decode('plazosCanasta', out[base + 3 * i + 1]);
      const [coordinador, anularDesde] = decode('anulacionCanasta', out[base + 3 * i + 2]);
      assert.deepEqual([Number(cantidad), finalizada, ronda], [b.players.length, b.drawn, b.round], `${where}: basket ${b.nido}/${b.canasta}`);
      assert.equal(Number(anularDesde), b.voidFrom, `${where}: void block of ${b.nido}/${b.canasta}`);
      if (b.players.length === 10 && !b.drawn && b.request) {
        assert.equal(solicitudId, b.request, `${where}: a full basket has its one request`);
        assert.equal(coordinador.toLowerCase(), b.coordinator, `${where}: asked of its coordinator`);
        live.push(b);
      } else {
        assert.equal(solicitudId, 0n, `${where}: no request outside a full basket`);
      }
    });
    if (live.length) {
      const owners = await batch(live.map((b) => view('sorteoDe', [b.coordinator, b.request])));
      owners.forEach((o, i) => {
        const [nido, canasta, ronda, prueba_] = decode('sorteoDe', o);
        assert.deepEqual([nido, canasta, ronda, prueba_], [BigInt(live[i].nido), BigInt(live[i].canasta), live[i].round, false], `${where}: request ${live[i].request} is live`);
      });
    }
    return extraOut;
  }

  // ---- The player records against the chain's history: the game's events since the last
  // check build what pagosDe, entradasDe and resultadoRonda must say, and historialDe (each
  // entry as entradasDe gives it, its block's time, its round as resultadoRonda gives it). After
  // every step the items the new events touched are read back, one by one; every 250 steps and
  // at the end, all of them, a page of 50 at a time.
  const ZERO = ethers.ZeroAddress;
  const LIQ = { premio: 0n, sorteo: 2n, anulada: 3n, hash: 4n };
  const history = {
    // The last log taken: its block (where the next read starts, never above the head) and index.
    last: [0, -1],
    payments: new Map(), // payer -> [{hashPago, nido, pagadoEn, estado, canasta, ronda}], in nonce order
    byHash: new Map(), // hash -> that item
    entries: new Map(), // player -> [{nido, canasta, ronda, numero, bloque, hashPago, tiempo}]
    rounds: new Map(), // `${nido}/${canasta}/${ronda}` -> the expected resultadoRonda, with its players' numbers
    current: new Map(), // `${nido}/${canasta}` -> the last round entered there
    drawing: null, // the round a GanadorDeclarado of this transaction drew
  };
  const recordTopics = ['HashGenerado', 'EntradaRegistrada', 'GanadorDeclarado', 'CanastaAnulada', 'Liquidacion', 'HashReembolsado']
    .map((name) => gi.getEvent(name).topicHash);
  const roundKey = (n, c, r) => `${n}/${c}/${r}`;
  function roundOf(n, c, r) {
    const k = roundKey(n, c, r);
    if (!history.rounds.has(k)) {
      history.rounds.set(k, { key: [n, c, r], numbers: new Map(), want: { estado: 0n, jugadores: 0n, ganador: ZERO, numero: 0n, bloque: 0n, destinos: Array(10).fill(0n) } });
    }
    return history.rounds.get(k);
  }
  const setDestino = (round, player, code) => {
    const n = round.numbers.get(player);
    assert.ok(n, `${player} has a number in round ${round.key}`);
    round.want.destinos[n - 1] = code;
  };

  /// The read of the game's record events since the last check, for check()'s batch.
  const logsCall = () => ['eth_getLogs', [{ address: G, fromBlock: ethers.toQuantity(history.last[0]), topics: [recordTopics] }]];
  /// Takes the events `read` (logsCall's result) and reads back what they changed.
  async function checkRecords(where, read, full = false) {
    const [lastBlock, lastIndex] = history.last;
    const logs = read.filter((l) => Number(l.blockNumber) > lastBlock || Number(l.logIndex) > lastIndex);
    const dirtyPayments = new Map(); // payer -> the indices to read
    const dirtyEntries = new Map();
    const dirtyRounds = new Set();
    const touch = (map, a, i) => map.set(a, (map.get(a) ?? new Set()).add(i));
    let lastTx = null;
    for (const log of logs) {
      const ev = gi.parseLog(log);
      if (!ev) continue;
      if (log.transactionHash !== lastTx) {
        lastTx = log.transactionHash;
        history.drawing = null;
      }
      const a = ev.args;
      const block = BigInt(log.blockNumber);
      if (ev.name === 'HashGenerado') {
        const payer = a.pagador.toLowerCase();
        const list = history.payments.get(payer) ?? [];
        history.payments.set(payer, list);
        const item = { hashPago: a.hashPago, nido: a.nido, pagadoEn: BigInt(log.blockTimestamp), estado: 0n, canasta: 0n, ronda: 0n, payer, index: list.length };
        list.push(item);
        history.byHash.set(a.hashPago, item);
        touch(dirtyPayments, payer, item.index);
      } else if (ev.name === 'EntradaRegistrada') {
        const player = a.jugador.toLowerCase();
        const list = history.entries.get(player) ?? [];
        history.entries.set(player, list);
        list.push({ nido: a.nido, canasta: a.canasta, ronda: a.ronda, numero: a.numero, bloque: block, hashPago: a.hashPago, tiempo: BigInt(log.blockTimestamp) });
        touch(dirtyEntries, player, list.length - 1);
        const paid = history.byHash.get(a.hashPago);
        assert.ok(paid && paid.payer === player && paid.estado === 0n, `${where}: an entry spends an unused payment of its player`);
        Object.assign(paid, { estado: 1n, canasta: a.canasta, ronda: a.ronda });
        touch(dirtyPayments, player, paid.index);
        const round = roundOf(a.nido, a.canasta, a.ronda);
        round.numbers.set(player, Number(a.numero));
        round.want.jugadores = a.numero;
        if (a.numero === 10n) Object.assign(round.want, { estado: 1n, bloque: block });
        history.current.set(`${a.nido}/${a.canasta}`, a.ronda);
        dirtyRounds.add(round);
      } else if (ev.name === 'GanadorDeclarado') {
        const round = roundOf(a.nido, a.canasta, history.current.get(`${a.nido}/${a.canasta}`));
        assert.equal(round.want.estado, 1n, `${where}: a drawn round was full`);
        Object.assign(round.want, { estado: 2n, ganador: a.ganador, numero: a.numero, bloque: block });
        assert.equal(round.numbers.get(a.ganador.toLowerCase()), Number(a.numero), `${where}: the winner's number`);
        round.want.destinos[Number(a.numero) - 1] = 2n; // the prize lost, unless its Liquidacion follows
        history.drawing = round;
        dirtyRounds.add(round);
      } else if (ev.name === 'CanastaAnulada') {
        const round = roundOf(a.nido, a.canasta, a.ronda);
        Object.assign(round.want, { estado: 3n, bloque: block, jugadores: BigInt(round.numbers.size) });
        dirtyRounds.add(round);
      } else if (ev.name === 'Liquidacion') {
        const to = a.destinatario.toLowerCase();
        if (a.motivo === LIQ.premio || a.motivo === LIQ.sorteo) {
          const round = history.drawing;
          assert.ok(round && round.key[2] === a.ronda, `${where}: a draw's payment names the drawn round`);
          setDestino(round, to, a.motivo === LIQ.premio ? 1n : a.pagado ? 3n : 4n);
        } else if (a.motivo === LIQ.anulada) {
          const round = roundOf(a.nido, a.canasta, a.ronda);
          assert.equal(round.want.estado, 3n, `${where}: a voided entry's credit follows the void`);
          setDestino(round, to, 5n);
        } else if (a.motivo === LIQ.hash) {
          // Only a transaction of its own refunds a hash (a wallet paid cannot call back in).
          // A refund paid said which hash (HashReembolsado, just before); a credited one did not.
          const tx = await chain.rpc('eth_getTransactionByHash', [log.transactionHash]);
          const [hash] = gi.decodeFunctionData('reembolsarHash', tx.input);
          const paid = history.byHash.get(hash);
          assert.ok(paid && paid.payer === to, `${where}: a refund of a payment of its payer`);
          assert.equal(paid.estado, a.pagado ? 2n : 0n, `${where}: a refund paid is announced by HashReembolsado, a credited one not`);
          paid.estado = 2n;
          touch(dirtyPayments, to, paid.index);
        }
      } else if (ev.name === 'HashReembolsado') {
        const paid = history.byHash.get(a.hashPago);
        assert.ok(paid && paid.payer === a.pagador.toLowerCase() && paid.estado === 0n, `${where}: a refund spends an unused payment of its payer`);
        paid.estado = 2n;
      }
    }
    if (logs.length) history.last = [Number(logs.at(-1).blockNumber), Number(logs.at(-1).logIndex)];
    // Reads: the items that changed, or every item a page at a time.
    const reads = [];
    for (const [kind, fn, dirty, source] of [['payments', 'pagosDe', dirtyPayments, history.payments], ['entries', 'entradasDe', dirtyEntries, history.entries], ['history', 'historialDe', dirtyEntries, history.entries]]) {
      if (full) {
        for (const [a, list] of source) {
          for (let desde = 0; desde < list.length; desde += 50) reads.push({ kind, fn, a, desde, list, call: view(fn, [a, desde, 50]) });
        }
        continue;
      }
      for (const [a, indices] of dirty) {
        const list = source.get(a);
        for (const desde of indices) reads.push({ kind, fn, a, desde, list, call: view(fn, [a, desde, 1]), one: true });
      }
    }
    if (full) for (const r of history.rounds.values()) dirtyRounds.add(r);
    for (const round of dirtyRounds) reads.push({ kind: 'round', round, call: view('resultadoRonda', round.key) });
    if (full) {
      // The round after each basket's current one has not begun.
      for (const b of model.baskets.values()) {
        const round = { key: [b.nido, b.canasta, b.round + 1n], want: { estado: 0n, jugadores: 0n, ganador: ZERO, numero: 0n, bloque: 0n, destinos: Array(10).fill(0n) } };
        reads.push({ kind: 'round', round, call: view('resultadoRonda', round.key) });
      }
    }
    if (!reads.length) return;
    const out = await batch(reads.map((r) => r.call));
    // Compared as the words the client decodes; decoded only to say what differs.
    const words = (list) => `0x${list.map((w) => (typeof w === 'string' ? w.slice(2).padStart(64, '0') : w.toString(16).padStart(64, '0'))).join('')}`.toLowerCase();
    const roundFields = (w) => [w.estado, w.jugadores, w.ganador, w.numero, w.bloque, ...w.destinos];
    const asRound = (x) => ({ estado: x.estado, jugadores: x.jugadores, ganador: x.ganador, numero: x.numero, bloque: x.bloque, destinos: [...x.destinos] });
    // An entry's round as resultadoRonda must give it now (every event up to here is taken).
    const roundNow = (x) => roundOf(x.nido, x.canasta, x.ronda).want;
    const itemFields = {
      payments: (x) => [x.hashPago, x.nido, x.pagadoEn, x.estado, x.canasta, x.ronda],
      entries: (x) => [x.nido, x.canasta, x.ronda, x.numero, x.bloque, x.hashPago],
      history: (x) => [x.nido, x.canasta, x.ronda, x.numero, x.bloque, x.hashPago, x.tiempo, ...roundFields(roundNow(x))],
    };
    const asItem = {
      payments: (x) => ({ hashPago: x.hashPago, nido: x.nido, pagadoEn: x.pagadoEn, estado: x.estado, canasta: x.canasta, ronda: x.ronda }),
      entries: (x) => ({ nido: x.nido, canasta: x.canasta, ronda: x.ronda, numero: x.numero, bloque: x.bloque, hashPago: x.hashPago }),
      history: (x) => ({ ...asItem.entries(x), tiempo: x.tiempo, resultado: asRound(x.resultado ?? roundNow(x)) }),
    };
    reads.forEach((r, i) => {
      if (r.kind === 'round') {
        const w = r.round.want;
        if (out[i] === words(roundFields(w))) return;
        const [got] = decode('resultadoRonda', out[i]);
        assert.deepEqual(asRound(got), w, `${where}: resultadoRonda(${r.round.key})`);
        assert.fail(`${where}: resultadoRonda(${r.round.key}) encoded as ${out[i]}`);
      }
      const page = r.list.slice(r.desde, r.desde + (r.one ? 1 : 50));
      if (out[i] === words([BigInt(r.list.length), 0x40n, BigInt(page.length), ...page.flatMap(itemFields[r.kind])])) return;
      const [total, items] = decode(r.fn, out[i]);
      assert.equal(total, BigInt(r.list.length), `${where}: ${r.kind} of ${r.a}: total`);
      assert.deepEqual(items.map(asItem[r.kind]), page.map(asItem[r.kind]), `${where}: ${r.kind} of ${r.a} from ${r.desde}`);
      assert.fail(`${where}: ${r.kind} of ${r.a} from ${r.desde} encoded as ${out[i]}`);
    });
    figures.recordReads += reads.length;
  }

  // ---- Steps.
  async function payStep(actor, nido = pick(NESTS)) {
    const data = gi.encodeFunctionData('pagarEntrada', [nido, ethers.hexlify(ethers.randomBytes(32)), actor.nonce]);
    const r = await send(actor.address, G, data, { value: PRICES[nido] });
    assert.equal(r.ok, !model.paused, 'a payment goes through unless paused');
    if (!r.ok) return null;
    actor.nonce += 1n;
    const ev = gameEvents(r).find((e) => e.name === 'HashGenerado');
    model.hashes.set(ev.args.hashPago, { owner: actor.address, nido, paidAt: await now(), spent: false });
    return ev.args.hashPago;
  }

  async function enterStep(actor, target = null) {
    const own = [...model.hashes.entries()].filter(([, h]) => h.owner === actor.address && !h.spent && (!target || h.nido === target.nido));
    if (!own.length) return target ? (await payStep(actor, target.nido)) && enterStep(actor, target) : payStep(actor);
    const [hash, h] = pick(own);
    const b = target ?? model.baskets.get(`${h.nido}/${pick(BASKETS)}`);
    const inRound = !b.drawn && b.players.includes(actor.address);
    const inFinished = b.drawn && b.players.includes(actor.address);
    const full = !b.drawn && b.players.length === 10;
    const expectOk = !model.paused && !inRound && !inFinished && !full;
    const r = await send(actor.address, G, gi.encodeFunctionData('entrarCanasta', [actor.userId, actor.firma, hash, h.nido, b.canasta]));
    assert.equal(r.ok, expectOk, `entry by ${actor.address} (paused ${model.paused}, in ${inRound || inFinished}, full ${full})`);
    if (r.ok) await entered(actor, hash, h, b, r);
  }

  /// The model after a mined entry.
  async function entered(actor, hash, h, b, r) {
    h.spent = true;
    if (b.drawn) {
      b.drawn = false;
      b.players = [];
      b.round += 1n;
    }
    b.players.push(actor.address);
    const ev = gameEvents(r).find((e) => e.name === 'EntradaRegistrada');
    assert.deepEqual([ev.args.ronda, ev.args.hashPago, ev.args.numero], [b.round, hash, BigInt(b.players.length)]);
    if (b.players.length === 1) b.startedAt = await now();
    if (b.players.length === 10) {
      b.requestedAt = await now();
      b.voidFrom = 0;
      const refused = coord.current === X ? coord.x.refuse || coord.x.maxGas < vrf.gasCallback : vrf.subId !== validSub;
      const req = gameEvents(r).find((e) => e.name === 'SorteoSolicitado');
      assert.equal(!req, refused, 'the request goes out unless the coordinator refuses it');
      if (req) {
        b.request = req.args.solicitudId;
        b.coordinator = coord.current;
        model.open.set(`${b.coordinator}/${b.request}`, { coordinator: b.coordinator, id: b.request });
      } else {
        b.request = 0n;
        figures.refusedRequests += 1;
      }
      assert.ok(r.gasUsed < TENTH_ENTRY_CEILING, `tenth entry used ${r.gasUsed}`);
      if (r.gasUsed > figures.maxTenth) figures.maxTenth = r.gasUsed;
    }
  }

  /// Many transactions at once, from different senders (one JSON-RPC batch, mined in order).
  async function sendMany(txs) {
    const hashes = await batch(txs.map(([from, data, value = 0n]) => ['eth_sendTransaction', [{ from, to: G, data, value: ethers.toQuantity(value), gas: '0x2dc6c0', gasPrice: '0x3b9aca00' }]]));
    let receipts;
    while ((receipts = await batch(hashes.map((h) => ['eth_getTransactionReceipt', [h]]))).some((r) => !r)) {
      await new Promise((done) => setTimeout(done, 5));
    }
    return receipts.map((r) => ({ ...r, ok: r.status === '0x1', gasUsed: BigInt(r.gasUsed), blockNumber: Number(r.blockNumber) }));
  }

  /// Fills a basket at once: the missing players pay in one batch and enter in another.
  async function fillStep() {
    const b = pick([...model.baskets.values()]);
    if (model.paused || (!b.drawn && b.players.length === 10)) return;
    if (b.drawn) {
      const outsider = actors.find((a) => !b.players.includes(a.address));
      await enterStep(outsider, b);
      if (b.drawn) return;
    }
    const chosen = actors.filter((a) => !b.players.includes(a.address)).slice(0, 10 - b.players.length);
    const paying = chosen.filter((a) => ![...model.hashes.values()].some((h) => h.owner === a.address && !h.spent && h.nido === b.nido));
    const paid = await sendMany(paying.map((a) => [a.address, gi.encodeFunctionData('pagarEntrada', [b.nido, ethers.hexlify(ethers.randomBytes(32)), a.nonce]), PRICES[b.nido]]));
    const t = await now();
    paid.forEach((r, i) => {
      assert.ok(r.ok, 'a payment goes through');
      paying[i].nonce += 1n;
      const ev = gameEvents(r).find((e) => e.name === 'HashGenerado');
      model.hashes.set(ev.args.hashPago, { owner: paying[i].address, nido: b.nido, paidAt: t, spent: false });
    });
    const hashes = chosen.map((a) => [...model.hashes.entries()].find(([, h]) => h.owner === a.address && !h.spent && h.nido === b.nido));
    const receipts = await sendMany(chosen.map((a, i) => [a.address, gi.encodeFunctionData('entrarCanasta', [a.userId, a.firma, hashes[i][0], b.nido, b.canasta])]));
    // A batch's transactions may be mined in another order than sent: the model follows the chain's.
    const order = receipts.map((r, i) => [r, i]).sort(([x], [y]) => x.blockNumber - y.blockNumber || Number(x.transactionIndex) - Number(y.transactionIndex));
    for (const [r, i] of order) {
      assert.ok(r.ok, `entry ${i} of a fill`);
      await entered(chosen[i], hashes[i][0], hashes[i][1], b, r);
    }
  }

  async function callbackGas(hash, from) {
    const trace = await chain.rpc('debug_traceTransaction', [hash, { tracer: 'callTracer' }]);
    const find = (frame) => (frame.to?.toLowerCase() === G && frame.from?.toLowerCase() === from ? frame : (frame.calls || []).map(find).find(Boolean));
    return BigInt(find(trace).gasUsed);
  }

  /// `coordinator` delivers `word` for `id`: the mock through its fulfilment, X and the stranger directly.
  /// `asked`: with the request's own gas limit (X), else with the largest.
  function deliver(coordinator, id, word, asked = true) {
    if (coordinator === MOCK) return send(owner, MOCK, ci.encodeFunctionData('fulfillRandomWordsWithOverride', [id, G, [word]]), { gas: 3_500_000 });
    return send(owner, coordinator, pruebaIface.encodeFunctionData('entregar', [G, id, word, coordinator === X && asked ? 0 : GAS_MAX]), { gas: 3_500_000 });
  }

  async function fulfilStep() {
    if (!model.open.size) return;
    const { coordinator, id } = pick([...model.open.values()]);
    const b = [...model.baskets.values()].find((x) => !x.drawn && x.request === id && x.coordinator === coordinator && x.players.length === 10);
    const word = ethers.toBigInt(ethers.randomBytes(32));
    const watched = [G, ...(b ? b.players : []), operator];
    const before = await batch(watched.map((a) => ['eth_getBalance', [a, 'latest']]));
    const r = await deliver(coordinator, id, word);
    assert.ok(r.ok, 'the delivery is mined');
    model.open.delete(`${coordinator}/${id}`);
    if (coordinator === MOCK) {
      const done = r.logs.filter((l) => l.address.toLowerCase() === MOCK).map((l) => ci.parseLog(l)).find((e) => e?.name === 'RandomWordsFulfilled');
      assert.ok(done.args.success, 'the callback never reverts');
    }
    const used = await callbackGas(r.transactionHash, coordinator);
    if (used > figures.maxCallback) figures.maxCallback = used;
    assert.ok(used * 13n / 10n <= BigInt(vrf.gasCallback) || used * 13n / 10n <= BigInt(GAS_MIN), `callback used ${used}`);
    const evs = gameEvents(r);
    const after = (await batch(watched.map((a) => ['eth_getBalance', [a, 'latest']]))).map(BigInt);
    const delta = after.map((v, i) => v - BigInt(before[i]));
    const voided = b && b.voidFrom !== 0 && r.blockNumber >= b.voidFrom;
    if (!b || voided) {
      assert.deepEqual(evs.map((e) => e.name), ['SorteoIgnorado'], 'a late word draws nothing');
      assert.equal(delta[0], 0n);
      if (b) model.stale.push([coordinator, id]);
      figures.staleDeliveries += 1;
      if (voided) model.open.set(`${coordinator}/${id}`, { coordinator, id }); // the mock is done with it; keep it for the model's void
      if (voided && coordinator === MOCK) model.open.delete(`${coordinator}/${id}`);
      return;
    }
    figures.fulfils += 1;
    const price = PRICES[b.nido];
    const index = Number(word % 10n);
    const winner = b.players[index];
    const resolved = evs.find((e) => e.name === 'SorteoResuelto');
    assert.deepEqual([resolved.args.ronda, resolved.args.solicitudId, resolved.args.ganador.toLowerCase(), resolved.args.numero],
      [b.round, id, winner, BigInt(index + 1)]);
    // The rules: the prize to a winner whose wallet takes it, else every other entry back;
    // the operator's share; what a wallet refuses is credited.
    const creditsBefore = new Map(b.players.map((p) => [p, pendingOf(p)]));
    let credited = 0n;
    const creditIf = (a, v) => { if (!accepts(a)) { credit(a, v); credited += v; } };
    const prizeTaken = accepts(winner, PRIZE_GAS);
    if (prizeTaken) {
      creditIf(operator, price);
    } else {
      b.players.forEach((p, i) => { if (i !== index) creditIf(p, price); });
      creditIf(operator, price);
    }
    assert.equal(-delta[0] + credited, price * 10n, 'a drawn round pays out exactly its ten entries');
    b.players.forEach((p, i) => {
      const got = delta[1 + i] + pendingOf(p) - creditsBefore.get(p);
      const owed = prizeTaken ? (i === index ? price * 9n : 0n) : (i === index ? 0n : price);
      assert.equal(got, owed, `player ${i + 1} of the round gets what the rules give`);
    });
    const out = evs.filter((e) => e.name === 'Liquidacion').reduce((s, e) => s + e.args.monto, 0n);
    assert.equal(out, prizeTaken ? price * 10n : price * 10n - price * 9n + price * 9n, 'one Liquidacion per payment');
    b.drawn = true;
    b.request = 0n;
    b.voidFrom = 0;
    model.stale.push([coordinator, id]);
  }

  async function staleStep() {
    // A used coordinator delivering an id that must draw nothing (repeated, voided, another's
    // or unknown), or a stranger delivering anything: the books stay as they are.
    let coordinator;
    let id;
    const r0 = random();
    if (r0 < 0.5 && model.stale.length) [coordinator, id] = pick(model.stale);
    else if (r0 < 0.8 && model.open.size) {
      const o = pick([...model.open.values()]);
      coordinator = pick([...coord.used, STRANGER].filter((c) => c !== o.coordinator));
      id = o.id;
    } else {
      coordinator = pick([...coord.used, STRANGER]);
      id = ethers.toBigInt(ethers.randomBytes(8));
    }
    if (model.open.has(`${coordinator}/${id}`)) return;
    const before = await batch([['eth_getBalance', [G, 'latest']], view('deuda', [])]);
    const r = coordinator === MOCK
      ? await send(MOCK, G, gi.encodeFunctionData('rawFulfillRandomWords', [id, [ethers.toBigInt(ethers.randomBytes(32))]]), { gas: GAS_MAX })
      : await deliver(coordinator, id, ethers.toBigInt(ethers.randomBytes(32)), false);
    assert.ok(r.ok, 'a stale delivery does not revert');
    const known = coord.used.has(coordinator);
    assert.deepEqual(gameEvents(r).map((e) => e.name), known ? ['SorteoIgnorado'] : [], 'draws nothing');
    assert.deepEqual(await batch([['eth_getBalance', [G, 'latest']], view('deuda', [])]), before);
    figures.staleDeliveries += 1;
    if (!known) figures.foreign += 1;
  }

  async function warpStep() {
    // Odd lengths, so no sum of them lands within seconds of a deadline; blocks for the voids.
    const seconds = pick([3607, DAY + 60, 7 * DAY + 60]);
    await chain.rpc('evm_increaseTime', [seconds]);
    await chain.rpc('evm_mine', []);
  }

  async function refundBasketStep() {
    const b = pick([...model.baskets.values()]);
    if (b.voidFrom && random() < 0.6) {
      // Blocks up to (or just short of) the one the void may run from.
      const to = b.voidFrom - (random() < 0.3 ? 1 : 0);
      const n = to - (await head()) - 1;
      if (n > 0) await chain.rpc('anvil_mine', [ethers.toQuantity(n)]);
    }
    const caller = random() < 0.5 ? pick(b.players.length ? b.players : actors.map((a) => a.address)) : pick(actors).address;
    const t = await now() + 1;
    const block = await head() + 1;
    const open = !b.drawn && b.players.length > 0;
    const full = b.players.length === 10;
    const due = full ? t >= b.requestedAt + DAY : t >= b.startedAt + 7 * DAY;
    const twoStep = full && b.request !== 0n;
    const r = await send(caller, G, gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]));
    const executes = open && due && (!twoStep || (b.voidFrom !== 0 && block >= b.voidFrom));
    const asks = open && due && twoStep && b.voidFrom === 0;
    assert.equal(r.ok, executes || asks, `basket refund (open ${open}, due ${due}, two steps ${twoStep}, void from ${b.voidFrom}, block ${block})`);
    if (!r.ok) return;
    if (asks) {
      b.voidFrom = r.blockNumber + VOID_BLOCKS;
      assert.deepEqual(gameEvents(r).map((e) => e.name), ['AnulacionSolicitada']);
      figures.voidRequests += 1;
      return;
    }
    figures.refunds += 1;
    for (const p of b.players) credit(p, PRICES[b.nido]);
    assert.equal(gameEvents(r).filter((e) => e.name === 'Liquidacion' && !e.args.pagado).length, b.players.length, 'every entry credited');
    assert.ok(r.gasUsed < 400_000n, `a void used ${r.gasUsed}`);
    if (b.request) {
      model.stale.push([b.coordinator, b.request]);
      model.open.delete(`${b.coordinator}/${b.request}`);
    }
    b.players = [];
    b.request = 0n;
    b.voidFrom = 0;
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
    const paid = accepts(actor.address);
    if (!paid) credit(actor.address, PRICES[h.nido]);
    assert.equal(gameEvents(r).filter((e) => e.name === 'HashReembolsado').length, paid ? 1 : 0, 'HashReembolsado only when paid');
  }

  async function withdrawStep(holder) {
    const owed = pendingOf(holder);
    const toSelf = random() < 0.5;
    const to = toSelf ? holder : ethers.Wallet.createRandom().address.toLowerCase();
    const r = await send(holder, G, gi.encodeFunctionData('retirarPendiente', [to]));
    assert.equal(r.ok, owed > 0n && (!toSelf || accepts(holder, 'all')), `withdrawal of ${owed}`);
    if (r.ok) {
      model.pending.set(holder, 0n);
      figures.withdrawals += 1;
    }
  }

  async function pauseStep() {
    const by = random() < 0.85 ? owner : pick(actors).address;
    const pausing = random() < 0.15;
    const r = await send(by, G, gi.encodeFunctionData(pausing ? 'pausar' : 'reanudar', []));
    assert.equal(r.ok, by === owner && (pausing || coord.proven === coord.current), `pause ${pausing} by ${by === owner ? 'the owner' : 'a player'}`);
    if (r.ok) model.paused = pausing;
  }

  async function testDrawStep() {
    const r = await send(owner, G, gi.encodeFunctionData('probarSorteo', []));
    const refused = coord.current === X ? coord.x.refuse || coord.x.maxGas < vrf.gasCallback : vrf.subId !== validSub;
    assert.equal(r.ok, !refused, 'a test draw is asked unless the coordinator refuses');
    if (!r.ok) return;
    const id = gameEvents(r).find((e) => e.name === 'SorteoDePruebaSolicitado').args.solicitudId;
    const d = await deliver(coord.current, id, 1n);
    assert.deepEqual(gameEvents(d).map((e) => e.name), ['SorteoDePruebaRecibido']);
    coord.proven = coord.current;
    // As the owner would: resume once the test draw came back.
    if (model.paused && random() < 0.8) {
      assert.ok((await send(owner, G, gi.encodeFunctionData('reanudar', []))).ok);
      model.paused = false;
    }
  }

  async function proposeStep() {
    const by = pick([owner, owner, owner, coord.current, pick(actors).address]);
    const target = pick([X, MOCK]);
    const r = by === coord.current && by === X
      ? await send(owner, X, pruebaIface.encodeFunctionData('llamar', [G, gi.encodeFunctionData('setCoordinator', [target])]))
      : await send(by, G, gi.encodeFunctionData('setCoordinator', [target]));
    const accepted = by === owner;
    if (by === coord.current && by === X) assert.ok(gameEvents(r).length === 0, 'a coordinator cannot repoint the game');
    else assert.equal(r.ok, accepted, 'only the owner proposes');
    if (!accepted) return;
    coord.proposed = target;
    coord.availableAt = (await now()) + 8 * DAY;
  }

  async function installStep() {
    const r = await send(owner, G, gi.encodeFunctionData('instalarCoordinador', []));
    const due = coord.proposed && (await now()) + 1 >= coord.availableAt;
    assert.equal(r.ok, Boolean(due), 'installed only 8 days after its announcement');
    if (!r.ok) return;
    coord.current = coord.proposed;
    coord.used.add(coord.current);
    coord.proposed = null;
    model.paused = true;
    figures.installs += 1;
  }

  async function configStep() {
    const roll = random();
    if (roll < 0.3) {
      // X's own settings: sometimes it refuses requests or takes less callback gas than ours.
      coord.x = { maxGas: random() < 0.15 ? GAS_MIN - 1 : GAS_MAX, refuse: random() < 0.1 };
      await send(owner, X, pruebaIface.encodeFunctionData('configurar', [3, coord.x.maxGas, coord.x.refuse, 0]));
      return;
    }
    const next = {
      ...vrf,
      gasCallback: pick([GAS_MIN, GAS_MAX, GAS_MIN + Math.floor(random() * (GAS_MAX - GAS_MIN)), GAS_MIN - 1]),
      confirmaciones: pick([3, 10, 200, 2, 201]),
      subId: random() < 0.07 ? 424242n : validSub,
    };
    const by = random() < 0.9 ? owner : pick(actors).address;
    const r = await send(by, G, gi.encodeFunctionData('configurarVRF', [next]));
    const valid = next.gasCallback >= GAS_MIN && next.gasCallback <= GAS_MAX && next.confirmaciones >= 3 && next.confirmaciones <= 200;
    assert.equal(r.ok, by === owner && valid, `settings ${next.gasCallback}/${next.confirmaciones}`);
    if (r.ok) vrf = next;
  }

  async function hostilityStep(actor) {
    const roll = random();
    if (roll < 0.25) return turnPlain(actor);
    if (roll < 0.4) return turnDeposito(actor);
    const mode = pick([1, 2, 3, 4, 5]);
    let llamada = '0x';
    if (mode === 5) {
      const b = pick([...model.baskets.values()]);
      const own = [...model.hashes.entries()].find(([, h]) => h.owner === actor.address && !h.spent);
      llamada = pick([
        gi.encodeFunctionData('retirarPendiente', [actor.address]),
        gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]),
        own ? gi.encodeFunctionData('reembolsarHash', [own[0]]) : gi.encodeFunctionData('retirarPendiente', [actor.address]),
        own && actor.userId ? gi.encodeFunctionData('entrarCanasta', [actor.userId, actor.firma, own[0], own[1].nido, b.canasta])
          : gi.encodeFunctionData('retirarPendiente', [actor.address]),
      ]);
    }
    await turnHostile(actor, mode, llamada);
  }

  // Weighted: entries and whole fills dominate so that baskets fill and draws happen.
  const steps = [
    [2, () => payStep(pick(actors))],
    [5, () => enterStep(pick(actors))],
    [16, fillStep],
    [20, fulfilStep],
    [3, staleStep],
    [3, warpStep],
    [5, refundBasketStep],
    [2, () => refundHashStep(pick(actors))],
    [4, () => withdrawStep(random() < 0.15 ? operator : pick(actors).address)],
    [2, pauseStep],
    [4, testDrawStep],
    [1, proposeStep],
    [1, installStep],
    [2, configStep],
    [3, () => hostilityStep(random() < 0.1 ? opActor : pick(actors))],
  ];
  const total = steps.reduce((s, [w]) => s + w, 0);
  const started = Date.now();
  const timing = {};
  // A default run goes on (up to twice its steps) until it has reached 100 draws.
  const reached = () => figures.fulfils >= 100;
  const defaultRun = !process.env.ZUMBELO_INVARIANT_STEPS;
  let i = 0;
  for (; i < STEPS || (defaultRun && !reached() && i < 2 * STEPS); ++i) {
    let roll = random() * total;
    const [, step] = steps.find(([w]) => (roll -= w) < 0);
    const t0 = Date.now();
    if (model.paused) figures.pausedSteps += 1;
    try {
      await step();
      const t1 = Date.now();
      const [events] = await check(`step ${i}`, [logsCall()]);
      const t2 = Date.now();
      await checkRecords(`step ${i}`, events, i % 250 === 249);
      const k = steps.findIndex(([, f]) => f === step);
      timing[k] = (timing[k] ?? 0) + (t1 - t0);
      timing.check = (timing.check ?? 0) + (t2 - t1);
      timing.records = (timing.records ?? 0) + (Date.now() - t2);
    } catch (e) {
      e.message = `seed ${SEED}, step ${i}: ${e.message}`;
      console.error(`invariants: failed at step ${i} (seed ${SEED}), step kind ${steps.findIndex(([, f]) => f === step)}`);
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
    const outsider = ethers.Wallet.createRandom().address;
    await chain.rpc('anvil_setBalance', [outsider, ethers.toQuantity(ethers.parseEther('1'))]);
    if (b.players.length === 10 && b.request && !b.voidFrom) {
      assert.ok((await send(outsider, G, gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]))).ok);
      await chain.rpc('anvil_mine', [ethers.toQuantity(VOID_BLOCKS)]);
    } else if (b.voidFrom) {
      await chain.rpc('anvil_mine', [ethers.toQuantity(VOID_BLOCKS)]);
    }
    assert.ok((await send(outsider, G, gi.encodeFunctionData('reembolsarCanasta', [b.nido, b.canasta]))).ok);
    for (const p of b.players) credit(p, PRICES[b.nido]);
    b.players = [];
    b.request = 0n;
    b.voidFrom = 0;
    b.round += 1n;
  }
  await check('after the refunds');
  for (const holder of holders().map((a) => a.address)) {
    if (pendingOf(holder) === 0n) continue;
    const to = ethers.Wallet.createRandom().address;
    assert.ok((await send(holder, G, gi.encodeFunctionData('retirarPendiente', [to]))).ok);
    model.pending.set(holder, 0n);
  }
  await checkRecords('drained', (await check('drained', [logsCall()]))[0], true);
  assert.equal(BigInt(await chain.rpc('eth_getBalance', [G, 'latest'])), 0n, 'nothing is left in the contract');
  if (process.env.ZUMBELO_INVARIANT_TIMING) console.log(JSON.stringify(timing));
  console.log(`invariants: ${i} steps in ${((Date.now() - started) / 1000).toFixed(1)} s; ` +
    `${figures.fulfils} draws, ${figures.refunds} voids (${figures.voidRequests} asked in two steps), ` +
    `${figures.refusedRequests} refused requests, ${figures.staleDeliveries} stale deliveries (${figures.foreign} by a stranger), ` +
    `${figures.pausedSteps} steps paused, ${figures.installs} coordinator installations, ${figures.delegated} EIP-7702 delegations, ${figures.withdrawals} withdrawals; ` +
    `worst callback ${figures.maxCallback} gas, worst tenth entry ${figures.maxTenth} gas; ` +
    `${history.rounds.size} rounds, ${history.byHash.size} payments and ${[...history.entries.values()].reduce((n, l) => n + l.length, 0)} entries checked against the events (${figures.recordReads} reads)`);
  if (defaultRun) assert.ok(reached(), `the run reached ${figures.fulfils} draws`);
  assert.ok(figures.staleDeliveries > 0, 'the run reached stale deliveries');
});

