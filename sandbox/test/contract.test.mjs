// The game contract against a real anvil: prices, payment hashes, revert reasons as the
// client reads them, a whole basket of ten with its draw, the refusing-winner path, and the
// clearing of a finished basket by the next entry.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { ethers } from 'ethers';
import { ABI_ASSET, compileContracts } from '../lib/contracts.mjs';
import { fulfil as deliver } from '../lib/oracle.mjs';
import { PRICES, delegate, deployTest, enter, eventsIn, newPlayer, pay, signUserId, startChain, testContracts } from './helpers.mjs';

const REFUSE_ALL = '0x5f5ffd'; // PUSH0 PUSH0 REVERT: a wallet that refuses every payment
const N = BigInt('0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141');

let chain;
before(async () => { chain = await startChain(); });
after(async () => { await chain?.stop(); });

const word = (index) => ethers.toBigInt(ethers.randomBytes(31)) * 10n + BigInt(index);
const topicOf = (n) => ethers.zeroPadValue(ethers.toBeHex(n), 32);
const addressTopic = (a) => ethers.zeroPadValue(a, 32).toLowerCase();

/// Both eth_call and eth_estimateGas must fail with "execution reverted: <reason>".
async function assertReverts(from, fn, args, reason, value = 0n) {
  const tx = {
    from, to: chain.deployed.contractAddress, value: ethers.toQuantity(value),
    data: chain.game.interface.encodeFunctionData(fn, args),
  };
  for (const [method, params] of [['eth_call', [tx, 'latest']], ['eth_estimateGas', [tx]]]) {
    await assert.rejects(chain.rpc(method, params), (e) => {
      assert.equal(e.message, `execution reverted: ${reason}`, `${method} ${fn}`);
      return true;
    });
  }
}

async function balances(addresses) {
  return Promise.all(addresses.map((a) => chain.provider.getBalance(a)));
}

/// Ten new players, each paid and entered into (nido, canasta); returns players and receipts.
async function fillBasket(nido, canasta) {
  const players = [];
  const receipts = [];
  for (let i = 0; i < 10; ++i) {
    const p = await newPlayer(chain);
    receipts.push(await enter(chain, p, await pay(chain, p, nido), nido, canasta));
    players.push(p);
  }
  return { players, receipts };
}

function requestIdOf(receipt) {
  const [req] = eventsIn(chain, receipt, 'SorteoSolicitado');
  assert.ok(req, 'the tenth entry asks for randomness');
  return req.ev.args.solicitudId;
}

/// A round as resultadoRonda gives it (also inside a historialDe item), in plain numbers.
const asRound = (r) => ({
  estado: Number(r.estado), jugadores: Number(r.jugadores), ganador: r.ganador.toLowerCase(),
  numero: Number(r.numero), bloque: Number(r.bloque), destinos: r.destinos.map(Number),
});
const resultOf = async (nido, canasta, ronda) => asRound(await chain.game.resultadoRonda(nido, canasta, ronda));
const roundOf = async (nido, canasta) => (await chain.game.estadoCanasta(nido, canasta))[2];
const [FILLING, DRAWING, DRAWN, VOIDED] = [0, 1, 2, 3];
// What became of a number's money.
const D = { none: 0, prizePaid: 1, prizeLost: 2, refundPaid: 3, refundCredited: 4, entryCredited: 5 };
const filling = (jugadores = 0) => ({ estado: FILLING, jugadores, ganador: ethers.ZeroAddress, numero: 0, bloque: 0, destinos: Array(10).fill(0) });
const voided = (jugadores, bloque) => ({
  estado: VOIDED, jugadores, ganador: ethers.ZeroAddress, numero: 0, bloque,
  destinos: Array.from({ length: 10 }, (_, i) => (i < jugadores ? D.entryCredited : D.none)),
});

function fulfil(id, w) {
  chain.oracle.reset(); // account 0 also sends through anvil directly in some tests
  return deliver(chain.coordinator, chain.deployed.contractAddress, id, w);
}

test('the ABI asset is the compiled ABI of the game contract', () => {
  const asset = JSON.parse(readFileSync(ABI_ASSET, 'utf8'));
  assert.deepEqual(asset, compileContracts().Zumbelo.abi,
    'assets/contract_abi.json is out of date: run node sandbox/compile.mjs');
});

test('nest prices', async () => {
  for (const nido of [1, 2, 3]) assert.equal(await chain.game.precioNido(nido), PRICES[nido]);
  const someone = ethers.Wallet.createRandom().address;
  for (const nido of [0, 4, 2n ** 255n]) await assertReverts(someone, 'precioNido', [nido], 'nido inválido');
});

describe('payment', () => {
  test('a payment hash per payment, announced to its payer, nonce counted per wallet', async () => {
    const p = await newPlayer(chain);
    const q = await newPlayer(chain);
    assert.equal(await chain.game.obtenerNonce(p.address), 0n);
    const h1 = await pay(chain, p, 3);
    const h2 = await pay(chain, p, 3);
    assert.equal(await chain.game.obtenerNonce(p.address), 2n);
    assert.equal(await chain.game.obtenerNonce(q.address), 0n);
    assert.notEqual(h1, h2);
    for (const h of [h1, h2]) {
      assert.equal((await chain.game.propietarioHash(h)).toLowerCase(), p.address);
      assert.equal(await chain.game.nidoDeHash(h), 3n);
      assert.equal(await chain.game.hashesUsados(h), false);
    }
    // The event's fields by position, as the client decodes them: payer, nest, hash.
    const g = chain.game.connect(q.wallet);
    const receipt = await (await g.pagarEntrada(1, ethers.ZeroHash, 0, { value: PRICES[1], type: 0 })).wait();
    const [{ ev }] = eventsIn(chain, receipt, 'HashGenerado');
    assert.deepEqual([ev.args[0].toLowerCase(), ev.args[1]], [q.address, 1n]);
    assert.match(ev.args[2], /^0x[0-9a-f]{64}$/);
  });

  test('payment refusals', async () => {
    const p = await newPlayer(chain);
    await pay(chain, p, 2);
    const cases = [
      [[2, ethers.ZeroHash, 1], PRICES[2] - 1n, 'monto incorrecto'],
      [[2, ethers.ZeroHash, 1], PRICES[2] + 1n, 'monto incorrecto'],
      [[2, ethers.ZeroHash, 1], PRICES[1], 'monto incorrecto'],
      [[2, ethers.ZeroHash, 0], PRICES[2], 'nonce incorrecto'],
      [[2, ethers.ZeroHash, 2], PRICES[2], 'nonce incorrecto'],
      [[4, ethers.ZeroHash, 1], PRICES[3], 'nido inválido'],
    ];
    for (const [args, value, reason] of cases) await assertReverts(p.address, 'pagarEntrada', args, reason, value);
  });
});

describe('basket entry refusals', () => {
  test('signature, hash ownership, nest, spent hash, basket number, player already listed', async () => {
    const p = await newPlayer(chain);
    const other = await newPlayer(chain);
    const h1 = await pay(chain, p, 1);
    const h2 = await pay(chain, p, 1);
    const spent = await pay(chain, p, 1);
    await enter(chain, p, spent, 1, 2);
    const othersHash = await pay(chain, other, 1);

    const sig = ethers.Signature.from(p.firma);
    const highS = ethers.concat([sig.r, ethers.toBeHex(N - BigInt(sig.s), 32), sig.v === 27 ? '0x1c' : '0x1b']);
    // The mirrored signature still recovers p through the ecrecover precompile; only the check of s refuses it.
    const digest = ethers.hashMessage(ethers.getBytes(ethers.keccak256(ethers.toUtf8Bytes(p.userId))));
    const recovered = await chain.rpc('eth_call', [{
      to: '0x0000000000000000000000000000000000000001',
      data: ethers.concat([digest, topicOf(sig.v === 27 ? 28 : 27), sig.r, ethers.toBeHex(N - BigInt(sig.s), 32)]),
    }, 'latest']);
    assert.equal(ethers.dataSlice(recovered, 12).toLowerCase(), p.address);

    const good = [p.userId, p.firma];
    const cases = [
      ['signature by another wallet', [p.userId, other.firma, h1, 1, 3], 'firma no validada'],
      ['signature of another user id', [other.userId, p.firma, h1, 1, 3], 'firma no validada'],
      ['signature of 64 bytes', [p.userId, ethers.dataSlice(p.firma, 0, 64), h1, 1, 3], 'firma no validada'],
      ['empty signature', [p.userId, '0x', h1, 1, 3], 'firma no validada'],
      ['mirrored (high s) signature', [p.userId, highS, h1, 1, 3], 'firma no validada'],
      ['hash of another wallet', [...good, othersHash, 1, 3], 'hash no pertenece al remitente'],
      ['hash never issued', [...good, ethers.hexlify(ethers.randomBytes(32)), 1, 3], 'hash no pertenece al remitente'],
      ['hash of nest 1 in nest 2', [...good, h1, 2, 3], 'hash no corresponde al nido'],
      ['hash of nest 1 in nest 0', [...good, h1, 0, 3], 'hash no corresponde al nido'],
      ['spent hash', [...good, spent, 1, 3], 'hash ya utilizado'],
      ['basket 0', [...good, h1, 1, 0], 'canasta inválida'],
      ['basket 11', [...good, h1, 1, 11], 'canasta inválida'],
      ['already in the basket', [...good, h1, 1, 2], 'jugador ya registrado en la canasta'],
    ];
    for (const [name, args, reason] of cases) {
      await test(name, () => assertReverts(p.address, 'entrarCanasta', args, reason));
    }
    // Neither h1 nor h2 was spent by the refusals: both still enter.
    await enter(chain, p, h1, 1, 3);
    await enter(chain, p, h2, 1, 4);
    assert.equal(await chain.game.hashesUsados(h1), true);
  });

  test('a mined reverted entry keeps the hash unspent', async () => {
    const p = await newPlayer(chain);
    const h = await pay(chain, p, 2);
    const g = chain.game.connect(p.wallet);
    const tx = await g.entrarCanasta(p.userId, p.firma, h, 2, 12, { type: 0, gasLimit: 450000 });
    await assert.rejects(tx.wait(), (e) => e.receipt?.status === 0);
    assert.equal(await chain.game.hashesUsados(h), false);
  });
});

describe('a basket of ten', () => {
  let players;
  let receipts;
  const nido = 2;
  const canasta = 7;

  test('each entry gets the next number; the tenth asks for the draw within the client gas floor', async () => {
    ({ players, receipts } = await fillBasket(nido, canasta));
    for (const [i, p] of players.entries()) {
      assert.equal(await chain.game.numeroDeJugador(p.address, nido, canasta), BigInt(i + 1));
      const [{ ev }] = eventsIn(chain, receipts[i], 'JugadorEntro');
      assert.equal(ev.args.numero, BigInt(i + 1));
      assert.equal(eventsIn(chain, receipts[i], 'SorteoSolicitado').length, i === 9 ? 1 : 0);
    }
    assert.equal(await chain.game.jugadoresEnCanasta(nido, canasta), 10n);
    assert.deepEqual((await chain.game.obtenerJugadores(nido, canasta)).map((a) => a.toLowerCase()),
      players.map((p) => p.address));
    assert.ok(receipts[9].gasUsed > receipts[8].gasUsed, 'the tenth entry costs more');
    assert.ok(receipts[9].gasUsed * 12n / 10n < 450000n, `tenth entry used ${receipts[9].gasUsed}`);
    // A basket waiting for its draw takes nobody else.
    const late = await newPlayer(chain);
    await assertReverts(late.address, 'entrarCanasta',
      [late.userId, late.firma, await pay(chain, late, nido), nido, canasta], 'canasta llena: sorteo en curso');
  });

  test('the draw pays 90 % to the winner and 10 % to the operator, and announces the winner', async () => {
    const id = requestIdOf(receipts[9]);
    const operator = chain.deployed.operatorAddress;
    const before = await balances([...players.map((p) => p.address), operator, chain.deployed.contractAddress]);
    const receipt = await fulfil(id, word(3));
    const after = await balances([...players.map((p) => p.address), operator, chain.deployed.contractAddress]);

    const pot = PRICES[nido] * 10n;
    const delta = after.map((b, i) => b - before[i]);
    assert.deepEqual(delta, [0n, 0n, 0n, pot * 9n / 10n, 0n, 0n, 0n, 0n, 0n, 0n, pot / 10n, -pot]);

    const winnerLogs = eventsIn(chain, receipt, 'GanadorDeclarado');
    assert.equal(winnerLogs.length, 1);
    const { log } = winnerLogs[0];
    assert.deepEqual(log.topics.slice(1), [topicOf(nido), topicOf(canasta), addressTopic(players[3].address)]);
    assert.equal(log.data, topicOf(4));
    assert.equal(eventsIn(chain, receipt, 'PagoFallido').length, 0);
    assert.equal(eventsIn(chain, receipt, 'Reembolsado').length, 0);
  });

  test('a word reaches the game only through the coordinator, and a repeated one draws nothing', async () => {
    const id = requestIdOf(receipts[9]);
    const raw = chain.game.interface.encodeFunctionData('rawFulfillRandomWords', [id, [1n]]);
    const stranger = players[0].address;
    await assert.rejects(chain.rpc('eth_call', [{ from: stranger, to: chain.deployed.contractAddress, data: raw }, 'latest']),
      (e) => e.data?.startsWith(chain.game.interface.getError('OnlyCoordinatorCanFulfill').selector));
    // The coordinator itself delivering the same id again (as a faulty or replaying service
    // would): no revert, no payment, an event saying so.
    const coordinator = chain.deployed.coordinatorAddress;
    await chain.rpc('anvil_impersonateAccount', [coordinator]);
    await chain.rpc('anvil_setBalance', [coordinator, ethers.toQuantity(ethers.parseEther('1'))]);
    const watched = [...players.map((p) => p.address), chain.deployed.contractAddress];
    const before = await balances(watched);
    const hash = await chain.rpc('eth_sendTransaction', [{ from: coordinator, to: chain.deployed.contractAddress, data: raw, gas: '0x100000' }]);
    const receipt = await chain.provider.waitForTransaction(hash);
    await chain.rpc('anvil_stopImpersonatingAccount', [coordinator]);
    assert.equal(receipt.status, 1);
    assert.deepEqual(await balances(watched), before);
    assert.equal(eventsIn(chain, receipt, 'SorteoIgnorado').length, 1);
    assert.equal(eventsIn(chain, receipt, 'GanadorDeclarado').length, 0);
  });

  test('the finished basket stays listed until the next entry clears it', async () => {
    assert.equal(await chain.game.jugadoresEnCanasta(nido, canasta), 10n);
    assert.equal((await chain.game.obtenerJugadores(nido, canasta)).length, 10);
    assert.equal(await chain.game.numeroDeJugador(players[5].address, nido, canasta), 6n);

    // A player of the finished draw cannot be the one who clears it.
    const again = await pay(chain, players[5], nido);
    await assertReverts(players[5].address, 'entrarCanasta',
      [players[5].userId, players[5].firma, again, nido, canasta], 'jugador ya registrado en la canasta');

    const newcomer = await newPlayer(chain);
    const r = await enter(chain, newcomer, await pay(chain, newcomer, nido), nido, canasta);
    assert.equal(eventsIn(chain, r, 'CanastaLimpiada').length, 1);
    assert.ok(r.gasUsed * 12n / 10n < 450000n);
    assert.equal(await chain.game.jugadoresEnCanasta(nido, canasta), 1n);
    assert.deepEqual((await chain.game.obtenerJugadores(nido, canasta)).map((a) => a.toLowerCase()), [newcomer.address]);
    assert.equal(await chain.game.numeroDeJugador(newcomer.address, nido, canasta), 1n);
    assert.equal(await chain.game.numeroDeJugador(players[5].address, nido, canasta), 0n);

    await enter(chain, players[5], again, nido, canasta);
    assert.equal(await chain.game.numeroDeJugador(players[5].address, nido, canasta), 2n);
    // Other baskets of the nest were never touched.
    assert.equal(await chain.game.jugadoresEnCanasta(nido, canasta + 1), 0n);
  });
});

describe('a winner whose wallet refuses the prize', () => {
  test('PagoFallido for the winner, each other entry refunded, a refused refund kept for later', async () => {
    const nido = 1;
    const canasta = 1;
    const { players, receipts } = await fillBasket(nido, canasta);
    const [winner, refuser] = [players[4], players[7]];
    for (const p of [winner, refuser]) await chain.rpc('anvil_setCode', [p.address, REFUSE_ALL]);

    const watched = [...players.map((p) => p.address), chain.deployed.operatorAddress];
    const before = await balances(watched);
    const receipt = await fulfil(requestIdOf(receipts[9]), word(4));
    const after = await balances(watched);
    for (const p of [winner, refuser]) await chain.rpc('anvil_setCode', [p.address, '0x']);

    const price = PRICES[nido];
    const expected = players.map((p) => (p === winner || p === refuser ? 0n : price));
    expected.push(price * 10n - price * 9n); // the operator keeps 10 % of the pot
    assert.deepEqual(after.map((b, i) => b - before[i]), expected);

    const mine = receipt.logs.filter((l) => l.address.toLowerCase() === chain.deployed.contractAddress);
    const names = mine.map((l) => chain.game.interface.parseLog(l).name);
    assert.deepEqual(names.slice(0, 3), ['GanadorDeclarado', 'SorteoResuelto', 'PagoFallido'],
      'the failed prize comes before the refunds');

    const layout = (name) => eventsIn(chain, receipt, name).map(({ log }) => {
      assert.deepEqual(log.topics.slice(1, 3), [topicOf(nido), topicOf(canasta)]);
      assert.equal(log.topics.length, 4);
      return [log.topics[3], BigInt(log.data)];
    });
    assert.deepEqual(layout('PagoFallido'), [
      [addressTopic(winner.address), price * 9n],
      [addressTopic(refuser.address), price],
    ]);
    assert.deepEqual(layout('Reembolsado'),
      players.filter((p) => p !== winner && p !== refuser).map((p) => [addressTopic(p.address), price]));

    // The refused refund waits in the contract for its owner; the winner's prize does not.
    assert.equal(await chain.game.pagosPendientes(refuser.address), price);
    assert.equal(await chain.game.pagosPendientes(winner.address), 0n);
    // The round's record: the prize forfeited, each other entry refunded or, refused, credited.
    assert.deepEqual(await resultOf(nido, canasta, await roundOf(nido, canasta)), {
      estado: DRAWN, jugadores: 10, ganador: winner.address, numero: 5, bloque: receipt.blockNumber,
      destinos: players.map((p) => (p === winner ? D.prizeLost : p === refuser ? D.refundCredited : D.refundPaid)),
    });
    const g = chain.game.connect(refuser.wallet);
    const b0 = await chain.provider.getBalance(refuser.address);
    const r = await (await g.retirarPendiente(refuser.address, { type: 0 })).wait();
    assert.equal(await chain.provider.getBalance(refuser.address), b0 + price - r.gasUsed * r.gasPrice);
    await assertReverts(refuser.address, 'retirarPendiente', [refuser.address], 'nada pendiente');
  });
});

test('signatures made by ethers for any user id are accepted', async () => {
  for (const userId of ['0123456789abzyxw9876', '', 'ñandú 🐣']) {
    const p = await newPlayer(chain);
    p.userId = userId;
    p.firma = await signUserId(p.wallet, userId);
    const r = await enter(chain, p, await pay(chain, p, 3), 3, 9);
    assert.equal(r.status, 1);
  }
});

// ---- Who decides a round, and how the money leaves ----

/// Sends from any address (anvil impersonates it); resolves with the receipt (status 0 or 1).
async function sendAs(from, to, data, { value = 0n, gas = 3_000_000, gasPrice = 1_000_000_000n, wait = true } = {}) {
  await chain.rpc('anvil_impersonateAccount', [from]);
  const hash = await chain.rpc('eth_sendTransaction', [{ from, to, data, value: ethers.toQuantity(value), gas: ethers.toQuantity(gas), gasPrice: ethers.toQuantity(gasPrice) }]);
  if (!wait) return hash;
  return chain.provider.waitForTransaction(hash);
}
const gameCall = (fn, args = []) => chain.game.interface.encodeFunctionData(fn, args);
const owner = () => chain.deployed.oracleAddress;
const names = (receipt) => receipt.logs.filter((l) => l.address.toLowerCase() === chain.deployed.contractAddress)
  .map((l) => chain.game.interface.parseLog(l).name);
const payouts = (receipt) => eventsIn(chain, receipt, 'Liquidacion').map(({ ev }) =>
  [ev.args.destinatario.toLowerCase(), Number(ev.args.motivo), ev.args.pagado, ev.args.monto]);

/// Runs fn on a snapshot of the chain and undoes everything it did.
async function isolated(fn) {
  const id = await chain.rpc('evm_snapshot', []);
  try {
    await fn();
  } finally {
    await chain.rpc('evm_setAutomine', [true]);
    await chain.rpc('evm_revert', [id]);
    chain.oracle.reset();
  }
}
async function warp(seconds) {
  await chain.rpc('evm_increaseTime', [seconds]);
  await chain.rpc('evm_mine', []);
}

test('entries carry their round and payment hash; every payout of a draw is one Liquidacion', async () => {
  const nido = 1;
  const canasta = 6;
  const { players, receipts } = await fillBasket(nido, canasta);
  const [ronda] = [...(await chain.game.estadoCanasta(nido, canasta))].slice(2);
  const [{ ev }] = eventsIn(chain, receipts[4], 'EntradaRegistrada');
  assert.deepEqual([ev.args.nido, ev.args.canasta, ev.args.jugador.toLowerCase(), ev.args.ronda, ev.args.numero],
    [BigInt(nido), BigInt(canasta), players[4].address, ronda, 5n]);
  assert.equal(await chain.game.hashesUsados(ev.args.hashPago), true);

  const price = PRICES[nido];
  const operator = chain.deployed.operatorAddress;
  const r = await fulfil(requestIdOf(receipts[9]), word(2));
  assert.deepEqual(payouts(r), [[players[2].address, 0, true, price * 9n], [operator, 1, true, price]]);
});

test('a winner whose smart wallet (EIP-7702) records and logs deposits gets the prize', async () => {
  const nido = 2;
  const canasta = 8;
  const { players, receipts } = await fillBasket(nido, canasta);
  const wallet = await deployTest(chain, 'Deposito');
  const winner = players[6];
  await delegate(chain, winner, await wallet.getAddress());
  const before = await chain.provider.getBalance(winner.address);
  const r = await fulfil(requestIdOf(receipts[9]), word(6));
  const prize = PRICES[nido] * 9n;
  assert.equal(await chain.provider.getBalance(winner.address), before + prize);
  assert.equal(eventsIn(chain, r, 'PagoFallido').length, 0);
  assert.deepEqual(payouts(r)[0], [winner.address, 0, true, prize]);
  const delegated = new ethers.Contract(winner.address, testContracts().Deposito.abi, chain.provider);
  assert.equal(await delegated.total(), prize, 'the wallet recorded the deposit');
  // What it costs the wallet to take a payment: more than the 50 000 gas of the other payments.
  const trace = await chain.rpc('debug_traceTransaction', [r.hash, { tracer: 'callTracer' }]);
  const frames = [];
  const walk = (f) => { frames.push(f); (f.calls || []).forEach(walk); };
  walk(trace);
  const taken = frames.find((f) => f.to?.toLowerCase() === winner.address && BigInt(f.value || 0) === prize);
  console.log(`a deposit into the delegated wallet: ${BigInt(taken.gasUsed)} gas`);
  assert.ok(BigInt(taken.gasUsed) > 50_000n && BigInt(taken.gasUsed) < 300_000n, `the wallet used ${BigInt(taken.gasUsed)}`);
});

test('hash refunds: HashReembolsado only when the price reached the wallet; a refusal is credited once', async () => {
  const price = PRICES[3];
  for (const [name, code, paid] of [['plain wallet', '0x', true], ['refusing wallet', REFUSE_ALL, false]]) {
    await isolated(async () => {
      const p = await newPlayer(chain);
      const hash = await pay(chain, p, 3);
      await warp(7 * 86400 + 1);
      await chain.rpc('anvil_setCode', [p.address, code]);
      const r = await sendAs(p.address, chain.deployed.contractAddress, gameCall('reembolsarHash', [hash]));
      assert.equal(r.status, 1, name);
      assert.equal(eventsIn(chain, r, 'HashReembolsado').length, paid ? 1 : 0, name);
      assert.equal(eventsIn(chain, r, 'PagoAcreditado').length, paid ? 0 : 1, name);
      assert.deepEqual(payouts(r), [[p.address, 4, paid, price]], name);
      assert.equal(await chain.game.pagosPendientes(p.address), paid ? 0n : price, name);
      assert.deepEqual(await chain.game.estadoHash(hash).then((x) => x[1]), true);
    });
  }
});

test('a stalled basket: anyone voids it, every entry is credited, at a bounded cost whatever the players', async () => {
  await isolated(async () => {
    const nido = 2;
    const canasta = 9;
    const players = [];
    for (let i = 0; i < 9; ++i) {
      const p = await newPlayer(chain);
      await enter(chain, p, await pay(chain, p, nido), nido, canasta);
      players.push(p);
    }
    const hostil = testContracts().Hostil.deployedBytecode;
    for (const p of players) {
      await chain.rpc('anvil_setCode', [p.address, hostil]);
      await chain.rpc('anvil_setStorageAt', [p.address, '0x0', ethers.zeroPadValue('0x02', 32)]); // burns its gas
    }
    const outsider = ethers.Wallet.createRandom().address.toLowerCase();
    await chain.rpc('anvil_setBalance', [outsider, ethers.toQuantity(ethers.parseEther('1'))]);
    await assertReverts(outsider, 'reembolsarCanasta', [nido, canasta], 'plazo no cumplido');
    await warp(7 * 86400 + 1);
    const r = await sendAs(outsider, chain.deployed.contractAddress, gameCall('reembolsarCanasta', [nido, canasta]));
    assert.equal(r.status, 1);
    assert.ok(r.gasUsed < 400_000n, `the void used ${r.gasUsed}`);
    const ronda = (await roundOf(nido, canasta)) - 1n;
    assert.deepEqual(await resultOf(nido, canasta, ronda), voided(9, r.blockNumber));
    assert.deepEqual(await resultOf(nido, canasta, ronda + 1n), filling(0), 'the next round is open and empty');
    const price = PRICES[nido];
    assert.deepEqual(payouts(r), players.map((p) => [p.address, 3, false, price]));
    assert.equal(eventsIn(chain, r, 'PagoAcreditado').length, 9);
    for (const p of players) assert.equal(await chain.game.pagosPendientes(p.address), price);
    assert.equal(await chain.game.deuda(), await chain.provider.getBalance(chain.deployed.contractAddress));
    // Each player withdraws at its own cost, to where it likes.
    const to = ethers.Wallet.createRandom().address;
    assert.equal((await sendAs(players[0].address, chain.deployed.contractAddress, gameCall('retirarPendiente', [to]))).status, 1);
    assert.equal(await chain.provider.getBalance(to), price);
    // Nothing is left to void.
    await assertReverts(outsider, 'reembolsarCanasta', [nido, canasta], 'no participa en la ronda');
  });
});

describe('an unanswered draw is voided in two steps', () => {
  const nido = 1;
  const canasta = 10;
  const wait = 100;

  /// A full basket whose draw was asked for a day and a minute ago, its void requested.
  async function voidRequested() {
    const { players, receipts } = await fillBasket(nido, canasta);
    const id = requestIdOf(receipts[9]);
    const outsider = ethers.Wallet.createRandom().address.toLowerCase();
    await chain.rpc('anvil_setBalance', [outsider, ethers.toQuantity(ethers.parseEther('1'))]);
    await assertReverts(outsider, 'reembolsarCanasta', [nido, canasta], 'plazo no cumplido');
    await warp(86400 + 60);
    const asked = await sendAs(outsider, chain.deployed.contractAddress, gameCall('reembolsarCanasta', [nido, canasta]));
    assert.deepEqual(names(asked), ['AnulacionSolicitada'], 'the first call only asks for the void');
    const [, desde] = await chain.game.anulacionCanasta(nido, canasta);
    assert.equal(desde, BigInt(asked.blockNumber + wait));
    assert.deepEqual([...(await chain.game.estadoCanasta(nido, canasta))].slice(0, 2), [10n, false]);
    const ronda = await roundOf(nido, canasta);
    assert.deepEqual(await resultOf(nido, canasta, ronda), { ...filling(10), estado: DRAWING, bloque: receipts[9].blockNumber },
      'asking for the void leaves the round drawing, dated by the block that asked for its draw');
    return { players, id, outsider, desde: Number(desde), ronda };
  }

  /// Puts the void's execution and the word in one block, the one given first in the list first.
  async function sameBlock(first, { id, outsider }, w) {
    const voidTx = () => sendAs(outsider, chain.deployed.contractAddress, gameCall('reembolsarCanasta', [nido, canasta]), { wait: false, gasPrice: first === 'void' ? 3_000_000_000n : 1_000_000_000n });
    const wordTx = () => sendAs(chain.deployed.coordinatorAddress, chain.deployed.contractAddress, gameCall('rawFulfillRandomWords', [id, [w]]), { wait: false, gasPrice: first === 'word' ? 3_000_000_000n : 1_000_000_000n });
    await chain.rpc('anvil_setBalance', [chain.deployed.coordinatorAddress, ethers.toQuantity(ethers.parseEther('1'))]);
    await chain.rpc('evm_setAutomine', [false]);
    const hashes = [await voidTx(), await wordTx()];
    await chain.rpc('evm_mine', []);
    await chain.rpc('evm_setAutomine', [true]);
    const [v, d] = await Promise.all(hashes.map((h) => chain.provider.waitForTransaction(h)));
    assert.equal(v.blockNumber, d.blockNumber, 'one block');
    return { v, d };
  }

  for (const [name, blocksAfter, first, drawn] of [
    ['a word in the block before the void may run draws, even after a try to void', -1, 'void', true],
    ['a word in the block the void may run draws nothing, even before the void', 0, 'word', false],
  ]) {
    test(name, () => isolated(async () => {
      const ctx = await voidRequested();
      const head = await chain.provider.getBlockNumber();
      await chain.rpc('anvil_mine', [ethers.toQuantity(ctx.desde + blocksAfter - head - 1)]);
      const { v, d } = await sameBlock(first, ctx, word(3));
      assert.equal(v.blockNumber, ctx.desde + blocksAfter);
      assert.equal(d.status, 1, 'the callback never reverts');
      assert.equal(v.status, drawn ? 0 : 1, 'the void runs exactly when the word cannot draw');
      assert.deepEqual(names(d), drawn ? ['GanadorDeclarado', 'SorteoResuelto', 'Liquidacion', 'Liquidacion'] : ['SorteoIgnorado']);
      const price = PRICES[nido];
      assert.deepEqual(await resultOf(nido, canasta, ctx.ronda), drawn
        ? { estado: DRAWN, jugadores: 10, ganador: ctx.players[3].address, numero: 4, bloque: d.blockNumber, destinos: [0, 0, 0, D.prizePaid, 0, 0, 0, 0, 0, 0] }
        : voided(10, v.blockNumber));
      if (drawn) {
        assert.equal(await chain.game.numeroDeJugador(ctx.players[3].address, nido, canasta), 4n);
        assert.deepEqual([...(await chain.game.estadoCanasta(nido, canasta))].slice(0, 2), [10n, true]);
      } else {
        assert.deepEqual(payouts(v), ctx.players.map((p) => [p.address, 3, false, price]));
        for (const p of ctx.players) assert.equal(await chain.game.pagosPendientes(p.address), price);
        assert.deepEqual([...(await chain.game.sorteoDeSolicitud(ctx.id))].slice(0, 1), [0n], 'the request is closed');
      }
      assert.equal(await chain.game.deuda(), await chain.provider.getBalance(chain.deployed.contractAddress));
    }));
  }
});

test('a coordinator that refuses the request does not block the tenth entry; the round is voided at once after the delay', () => isolated(async () => {
  const cfg = await chain.game.configVRF();
  const owned = chain.game.connect(chain.oracle);
  chain.oracle.reset();
  await (await owned.configurarVRF({ keyHash: cfg.keyHash, subId: 987654321n, confirmaciones: cfg.confirmaciones, gasCallback: cfg.gasCallback, pagoNativo: cfg.pagoNativo }, { type: 0 })).wait();
  const { players, receipts } = await fillBasket(3, 2);
  assert.equal(receipts[9].status, 1);
  assert.deepEqual(names(receipts[9]), ['JugadorEntro', 'EntradaRegistrada', 'SorteoNoSolicitado']);
  assert.equal((await chain.game.plazosCanasta(3, 2))[0], 0n);
  const ronda = await roundOf(3, 2);
  assert.deepEqual(await resultOf(3, 2, ronda), { ...filling(10), estado: DRAWING, bloque: receipts[9].blockNumber },
    'a refused request still reads as drawing, from the block that asked');
  await warp(86400 + 60);
  const r = await sendAs(players[0].address, chain.deployed.contractAddress, gameCall('reembolsarCanasta', [3, 2]));
  assert.equal(eventsIn(chain, r, 'CanastaAnulada').length, 1);
  assert.deepEqual(await resultOf(3, 2, ronda), voided(10, r.blockNumber));
  assert.equal(await chain.game.pagosPendientes(players[9].address), PRICES[3]);
}));

test('no key and no coordinator picks a winner: a new coordinator is only announced, installed after 8 days, and a round stays with the coordinator it asked', () => isolated(async () => {
  const G = chain.deployed.contractAddress;
  const mock = chain.deployed.coordinatorAddress;
  const { players, receipts } = await fillBasket(3, 3);
  const pending = requestIdOf(receipts[9]);
  const evil = await deployTest(chain, 'CoordinadorPrueba', [3, 2_500_000]);
  const E = (await evil.getAddress()).toLowerCase();
  // Its ids collide with the mock's: the pending request's id is its next one.
  await sendAs(owner(), E, evil.interface.encodeFunctionData('configurar', [3, 2_500_000, false, pending]));

  // A coordinator nobody installed cannot deliver.
  assert.equal(await evil.entregar.staticCall(G, pending, word(0), 2_000_000), false);
  // The current coordinator cannot repoint the game.
  const byCoordinator = await sendAs(mock, G, gameCall('setCoordinator', [E]));
  assert.equal(byCoordinator.status, 0);
  // The owner's call is an announcement.
  const announced = await sendAs(owner(), G, gameCall('setCoordinator', [E]));
  const [{ ev }] = eventsIn(chain, announced, 'CoordinadorPropuesto');
  const at = (await chain.provider.getBlock(announced.blockNumber)).timestamp;
  assert.deepEqual([ev.args.coordinador.toLowerCase(), ev.args.disponibleEn], [E, BigInt(at + 8 * 86400)]);
  assert.equal((await chain.game.coordinadorVRF()).toLowerCase(), mock);
  // Rounds filled meanwhile still ask the installed coordinator.
  const second = await fillBasket(3, 4);
  const secondId = requestIdOf(second.receipts[9]);
  assert.equal(await evil.siguienteId(), pending, 'nothing was asked of the announced coordinator');
  await warp(8 * 86400 - 120);
  assert.equal((await sendAs(owner(), G, gameCall('instalarCoordinador'))).status, 0, 'not before 8 days');
  await warp(180);
  assert.equal((await sendAs(players[0].address, G, gameCall('instalarCoordinador'))).status, 0, 'only the owner installs');
  const installed = await sendAs(owner(), G, gameCall('instalarCoordinador'));
  assert.deepEqual(names(installed), ['CoordinatorSet', 'PausaCambiada']);
  assert.equal((await chain.game.coordinadorVRF()).toLowerCase(), E);
  assert.equal(await chain.game.pausado(), true);
  await assertReverts(owner(), 'reanudar', [], 'sorteo de prueba pendiente');

  // The new coordinator delivering the old rounds' ids draws nothing.
  for (const id of [pending, secondId]) {
    const r = await sendAs(owner(), E, evil.interface.encodeFunctionData('entregar', [G, id, word(0), 2_000_000]));
    assert.deepEqual(names(r), ['SorteoIgnorado']);
  }
  // Its test draw, then a round of its own whose id is the same number as the old pending one.
  const tested = await sendAs(owner(), G, gameCall('probarSorteo'));
  const testId = eventsIn(chain, tested, 'SorteoDePruebaSolicitado')[0].ev.args.solicitudId;
  await sendAs(owner(), E, evil.interface.encodeFunctionData('entregar', [G, testId, 1n, 0]));
  assert.equal((await sendAs(owner(), G, gameCall('reanudar'))).status, 1);
  await sendAs(owner(), E, evil.interface.encodeFunctionData('configurar', [3, 2_500_000, false, pending]));
  const third = await fillBasket(3, 5);
  assert.equal(requestIdOf(third.receipts[9]), pending);

  // Each round is drawn by its own coordinator's word.
  const oldWord = await fulfil(pending, word(7));
  assert.equal(eventsIn(chain, oldWord, 'GanadorDeclarado')[0].ev.args.ganador.toLowerCase(), players[7].address);
  const newWord = await sendAs(owner(), E, evil.interface.encodeFunctionData('entregar', [G, pending, word(2), 0]));
  assert.equal(eventsIn(chain, newWord, 'GanadorDeclarado')[0].ev.args.ganador.toLowerCase(), third.players[2].address);
  await fulfil(secondId, word(1));
  assert.deepEqual([...(await chain.game.estadoCanasta(3, 4))].slice(0, 2), [10n, true]);
}));

// ---- The player's records, read with eth_call ----

describe('player records', () => {
  const asPayment = (p) => ({
    hashPago: p.hashPago, nido: Number(p.nido), pagadoEn: Number(p.pagadoEn), estado: Number(p.estado),
    canasta: Number(p.canasta), ronda: Number(p.ronda),
  });
  const asEntry = (e) => ({
    nido: Number(e.nido), canasta: Number(e.canasta), ronda: Number(e.ronda), numero: Number(e.numero),
    bloque: Number(e.bloque), hashPago: e.hashPago,
  });
  async function paymentsOf(address, desde = 0n, maximo = 50n) {
    const [total, list] = await chain.game.pagosDe(address, desde, maximo);
    return { total: Number(total), list: list.map(asPayment) };
  }
  async function entriesOf(address, desde = 0n, maximo = 50n) {
    const [total, list] = await chain.game.entradasDe(address, desde, maximo);
    return { total: Number(total), list: list.map(asEntry) };
  }
  async function historyOf(address, desde = 0n, maximo = 50n) {
    const [total, list] = await chain.game.historialDe(address, desde, maximo);
    return { total: Number(total), list: list.map((e) => ({ ...asEntry(e), tiempo: Number(e.tiempo), resultado: asRound(e.resultado) })) };
  }
  const timeOf = async (receipt) => (await chain.provider.getBlock(receipt.blockNumber)).timestamp;
  const MAX = 2n ** 256n - 1n;

  /// Pays `count` entries of a nest from `player` back to back; returns the hashes in nonce order.
  async function payMany(player, count, nido = 1) {
    const g = chain.game.connect(player.wallet);
    const first = Number(await chain.game.obtenerNonce(player.address));
    const start = await chain.provider.getTransactionCount(player.wallet.address);
    const txs = [];
    for (let i = 0; i < count; ++i) {
      txs.push(await g.pagarEntrada(nido, ethers.hexlify(ethers.randomBytes(32)), first + i, { value: PRICES[nido], type: 0, nonce: start + i, gasLimit: 200_000 }));
    }
    const receipts = await Promise.all(txs.map((t) => t.wait()));
    return receipts.map((r) => eventsIn(chain, r, 'HashGenerado')[0].ev.args.hashPago);
  }

  test('pages of payments: in nonce order, at most 50, empty past the end, never a revert', async () => {
    const empty = ethers.Wallet.createRandom().address;
    for (const [desde, maximo] of [[0n, 50n], [0n, 0n], [1n, 50n], [MAX, MAX]]) {
      assert.deepEqual(await paymentsOf(empty, desde, maximo), { total: 0, list: [] }, `empty wallet, ${desde}/${maximo}`);
    }
    const p = await newPlayer(chain, '2');
    const hashes = await payMany(p, 50);
    assert.equal(await chain.game.obtenerNonce(p.address), 50n);
    const exactly = await paymentsOf(p.address, 0n, 50n);
    assert.deepEqual([exactly.total, exactly.list.map((x) => x.hashPago)], [50, hashes], 'exactly 50 in one page');
    assert.deepEqual(await paymentsOf(p.address, 50n, 50n), { total: 50, list: [] });

    hashes.push(...(await payMany(p, 1)));
    const cases = [
      // desde, maximo, the indices expected
      [0n, 50n, [0, 50]],
      [50n, 50n, [50, 51]],
      [0n, 0n, [0, 0]],
      [0n, 51n, [0, 50]],
      [0n, 1000n, [0, 50]],
      [1n, MAX, [1, 51]],
      [49n, 50n, [49, 51]],
      [50n, 1n, [50, 51]],
      [51n, 50n, [0, 0]],
      [52n, 1n, [0, 0]],
      [MAX, MAX, [0, 0]],
    ];
    for (const [desde, maximo, [from, to]] of cases) {
      const page = await paymentsOf(p.address, desde, maximo);
      assert.deepEqual([page.total, page.list.map((x) => x.hashPago)], [51, hashes.slice(from, to)], `page ${desde}/${maximo}`);
    }
    const pages = [...(await paymentsOf(p.address, 0n, 50n)).list, ...(await paymentsOf(p.address, 50n, 50n)).list];
    assert.deepEqual(pages.map((x) => x.hashPago), hashes, 'two pages hold the 51');
    assert.ok(pages.every((x) => x.nido === 1 && x.estado === 0 && x.canasta === 0 && x.ronda === 0));
  });

  test('the encoding the client decodes: total, offset, length, six words an item; a round in 15 words', async () => {
    const p = await newPlayer(chain);
    const [h0, h1] = [await pay(chain, p, 2), await pay(chain, p, 3)];
    const raw = await chain.rpc('eth_call', [{ to: chain.deployed.contractAddress, data: gameCall('pagosDe', [p.address, 0, 50]) }, 'latest']);
    const words = ethers.getBytes(raw).length / 32;
    const word = (i) => ethers.dataSlice(raw, 32 * i, 32 * (i + 1));
    assert.equal(words, 3 + 2 * 6);
    assert.deepEqual([BigInt(word(0)), BigInt(word(1)), BigInt(word(2))], [2n, 0x40n, 2n]);
    assert.deepEqual([word(3), BigInt(word(4)), word(9), BigInt(word(10))], [h0, 2n, h1, 3n]);
    const round = await chain.rpc('eth_call', [{ to: chain.deployed.contractAddress, data: gameCall('resultadoRonda', [1, 1, 0]) }, 'latest']);
    assert.equal(ethers.getBytes(round).length, 15 * 32);
  });

  test('a payment is unused, then used in its basket and round, or refunded; the older views agree', () => isolated(async () => {
    const p = await newPlayer(chain);
    const paid = [];
    for (const nido of [1, 2, 1]) {
      const g = chain.game.connect(p.wallet);
      const r = await (await g.pagarEntrada(nido, ethers.hexlify(ethers.randomBytes(32)), paid.length, { value: PRICES[nido], type: 0 })).wait();
      paid.push({ hashPago: eventsIn(chain, r, 'HashGenerado')[0].ev.args.hashPago, nido, pagadoEn: await timeOf(r) });
    }
    const unused = (x) => ({ ...x, estado: 0, canasta: 0, ronda: 0 });
    assert.deepEqual(await paymentsOf(p.address), { total: 3, list: paid.map(unused) });

    const ronda = Number(await roundOf(2, 5));
    await enter(chain, p, paid[1].hashPago, 2, 5);
    await warp(7 * 86400 + 1);
    const refund = await sendAs(p.address, chain.deployed.contractAddress, gameCall('reembolsarHash', [paid[0].hashPago]));
    assert.equal(refund.status, 1);
    assert.deepEqual(await paymentsOf(p.address), {
      total: 3,
      list: [{ ...unused(paid[0]), estado: 2 }, { ...unused(paid[1]), estado: 1, canasta: 5, ronda }, unused(paid[2])],
    });
    for (const [i, used, refunded] of [[0, true, true], [1, true, false], [2, false, false]]) {
      assert.equal(await chain.game.hashesUsados(paid[i].hashPago), used);
      assert.deepEqual([...(await chain.game.estadoHash(paid[i].hashPago))], [BigInt(paid[i].pagadoEn), refunded]);
      assert.equal(await chain.game.nidoDeHash(paid[i].hashPago), BigInt(paid[i].nido));
      assert.equal((await chain.game.propietarioHash(paid[i].hashPago)).toLowerCase(), p.address);
    }
  }));

  test('a basket over two rounds: entries with their numbers and blocks, and each round as it stands', () => isolated(async () => {
    const [nido, canasta] = [3, 6];
    const r0 = Number(await roundOf(nido, canasta));
    assert.deepEqual(await resultOf(nido, canasta, r0), filling(0), 'a round never opened');
    assert.deepEqual(await resultOf(nido, canasta, r0 + 7), filling(0), 'a round past the current one');
    assert.deepEqual(await resultOf(0, 0, 0), filling(0), 'a basket that does not exist');

    const p = await newPlayer(chain);
    const h1 = await pay(chain, p, nido);
    const e1 = await enter(chain, p, h1, nido, canasta);
    assert.deepEqual(await resultOf(nido, canasta, r0), filling(1));
    const others = [];
    let tenth;
    for (let i = 0; i < 9; ++i) {
      const q = await newPlayer(chain);
      tenth = await enter(chain, q, await pay(chain, q, nido), nido, canasta);
      others.push(q);
    }
    assert.deepEqual(await resultOf(nido, canasta, r0), { ...filling(10), estado: DRAWING, bloque: tenth.blockNumber });
    const drawn = await fulfil(requestIdOf(tenth), word(0));
    const result0 = { estado: DRAWN, jugadores: 10, ganador: p.address, numero: 1, bloque: drawn.blockNumber, destinos: [D.prizePaid, 0, 0, 0, 0, 0, 0, 0, 0, 0] };
    assert.deepEqual(await resultOf(nido, canasta, r0), result0);
    assert.deepEqual(await resultOf(nido, canasta, r0 + 1), filling(0), 'the next round is not opened until someone enters');

    // The next round: a newcomer clears the basket, then the winner enters again.
    const newcomer = await newPlayer(chain);
    await enter(chain, newcomer, await pay(chain, newcomer, nido), nido, canasta);
    const h2 = await pay(chain, p, nido);
    const e2 = await enter(chain, p, h2, nido, canasta);
    assert.deepEqual(await entriesOf(p.address), {
      total: 2,
      list: [
        { nido, canasta, ronda: r0, numero: 1, bloque: e1.blockNumber, hashPago: h1 },
        { nido, canasta, ronda: r0 + 1, numero: 2, bloque: e2.blockNumber, hashPago: h2 },
      ],
    });
    assert.deepEqual((await paymentsOf(p.address)).list.map((x) => [x.hashPago, x.estado, x.canasta, x.ronda]),
      [[h1, 1, canasta, r0], [h2, 1, canasta, r0 + 1]]);
    assert.equal(await chain.game.numeroDeJugador(p.address, nido, canasta), 2n);
    assert.equal(await chain.game.numeroDeJugador(others[0].address, nido, canasta), 0n, 'not in the current round');
    assert.deepEqual(await resultOf(nido, canasta, r0), result0, 'an ended round stays as it ended');
    assert.deepEqual(await resultOf(nido, canasta, r0 + 1), filling(2));
    assert.deepEqual((await entriesOf(others[8].address)).list.map((e) => [e.ronda, e.numero, e.bloque]), [[r0, 10, tenth.blockNumber]]);

    // Pages of entries follow the payments' rules.
    const all = (await entriesOf(p.address)).list;
    for (const [desde, maximo, [from, to]] of [[0n, 1n, [0, 1]], [1n, 50n, [1, 2]], [2n, 50n, [0, 0]], [0n, 0n, [0, 0]], [0n, MAX, [0, 2]], [MAX, 1n, [0, 0]]]) {
      assert.deepEqual(await entriesOf(p.address, desde, maximo), { total: 2, list: all.slice(from, to) }, `entries ${desde}/${maximo}`);
    }
    assert.deepEqual(await entriesOf(ethers.Wallet.createRandom().address), { total: 0, list: [] });
  }));

  /// Enters `player` with each [hashPago, nido, canasta] back to back; returns the receipts.
  async function enterMany(player, list) {
    const g = chain.game.connect(player.wallet);
    const start = await chain.provider.getTransactionCount(player.wallet.address);
    const txs = [];
    for (const [i, [hashPago, nido, canasta]] of list.entries()) {
      txs.push(await g.entrarCanasta(player.userId, player.firma, hashPago, nido, canasta, { type: 0, nonce: start + i, gasLimit: 450_000 }));
    }
    return Promise.all(txs.map((t) => t.wait()));
  }
  /// Pays for and enters `player` in each [nido, canasta], back to back; the payments go nest 3
  /// first, so an entry's place and its payment's differ.
  async function payAndEnter(player, baskets) {
    const hashes = {};
    for (const nido of [3, 2, 1]) hashes[nido] = await payMany(player, baskets.filter(([n]) => n === nido).length, nido);
    return enterMany(player, baskets.map(([nido, canasta]) => [hashes[nido].shift(), nido, canasta]));
  }
  /// The baskets where a new player's entry gets a number of at most `most`: fewer players than
  /// that, or drawn and still listed (the entry clears them).
  async function basketsWithRoom(most) {
    const found = [];
    for (const nido of [1, 2, 3]) {
      for (let canasta = 1; canasta <= 10; ++canasta) {
        const [cantidad, finalizada] = await chain.game.estadoCanasta(nido, canasta);
        if (finalizada || cantidad < BigInt(most)) found.push([nido, canasta]);
      }
    }
    return found;
  }
  const outsider = async () => {
    const a = ethers.Wallet.createRandom().address.toLowerCase();
    await chain.rpc('anvil_setBalance', [a, ethers.toQuantity(ethers.parseEther('1'))]);
    return a;
  };

  test('pages of the history follow entradasDe: empty, past the end, 51 entries in two pages, each with its time and round', () => isolated(async () => {
    const empty = ethers.Wallet.createRandom().address;
    for (const [desde, maximo] of [[0n, 50n], [0n, 0n], [1n, 50n], [MAX, MAX]]) {
      assert.deepEqual(await historyOf(empty, desde, maximo), { total: 0, list: [] }, `empty wallet, ${desde}/${maximo}`);
    }
    // One wallet's 51 entries: one in every basket it cannot fill up, then, once 21 of those
    // rounds are voided, 21 more.
    const baskets = await basketsWithRoom(9);
    assert.ok(baskets.length >= 26, `${baskets.length} baskets with room`);
    const p = await newPlayer(chain, '5');
    await payAndEnter(p, baskets);
    await warp(7 * 86400 + 1);
    const voider = await outsider();
    const again = baskets.slice(0, 51 - baskets.length);
    for (const [nido, canasta] of again) {
      assert.equal((await sendAs(voider, chain.deployed.contractAddress, gameCall('reembolsarCanasta', [nido, canasta]))).status, 1);
    }
    await payAndEnter(p, again);

    const entries = [...(await entriesOf(p.address, 0n)).list, ...(await entriesOf(p.address, 50n)).list];
    assert.equal(entries.length, 51);
    const times = await Promise.all(entries.map(async (e) => (await chain.provider.getBlock(e.bloque)).timestamp));
    const rounds = await Promise.all(entries.map((e) => resultOf(e.nido, e.canasta, e.ronda)));
    assert.deepEqual(rounds.map((r) => r.estado), entries.map((_, i) => (i < again.length ? VOIDED : FILLING)));
    const items = entries.map((e, i) => ({ ...e, tiempo: times[i], resultado: rounds[i] }));
    for (const [desde, maximo, [from, to]] of [
      [0n, 50n, [0, 50]],
      [50n, 50n, [50, 51]],
      [0n, 0n, [0, 0]],
      [0n, 1000n, [0, 50]],
      [1n, MAX, [1, 51]],
      [49n, 50n, [49, 51]],
      [51n, 50n, [0, 0]],
      [MAX, MAX, [0, 0]],
    ]) {
      assert.deepEqual(await historyOf(p.address, desde, maximo), { total: 51, list: items.slice(from, to) }, `page ${desde}/${maximo}`);
    }
  }));

  test('the history as the client decodes it: 22 words an item, the entry\'s words, its block\'s time, then its round exactly as resultadoRonda gives it', () => isolated(async () => {
    // Four rounds of one wallet, number 1 in each: drawn with its prize refused, voided, drawing, filling.
    const spots = (await basketsWithRoom(1)).slice(0, 4);
    assert.equal(spots.length, 4);
    const [drawnAt, voidedAt, drawingAt, fillingAt] = spots;
    const p = await newPlayer(chain);
    const hashes = [];
    for (const [nido] of [...spots].reverse()) hashes.unshift(await pay(chain, p, nido)); // the last entry's paid first
    const others = async ([nido, canasta], count) => {
      let last;
      for (let i = 0; i < count; ++i) {
        const q = await newPlayer(chain);
        last = await enter(chain, q, await pay(chain, q, nido), nido, canasta);
      }
      return last;
    };
    // Each entry a while after its payment and the one before, so no two times agree by chance.
    const entryAt = async (i) => {
      await warp(1000);
      return enter(chain, p, hashes[i], ...spots[i]);
    };
    await entryAt(0);
    const tenth = await others(drawnAt, 9);
    await chain.rpc('anvil_setCode', [p.address, REFUSE_ALL]);
    await fulfil(requestIdOf(tenth), word(0));
    await chain.rpc('anvil_setCode', [p.address, '0x']);
    await entryAt(1);
    await entryAt(2);
    await others(drawingAt, 9);
    await entryAt(3);
    await others(fillingAt, 1);
    await warp(7 * 86400 + 1);
    assert.equal((await sendAs(await outsider(), chain.deployed.contractAddress, gameCall('reembolsarCanasta', voidedAt))).status, 1);

    const call = async (fn, args) => chain.rpc('eth_call', [{ to: chain.deployed.contractAddress, data: gameCall(fn, args) }, 'latest']);
    const wordsOf = (raw) => Array.from({ length: ethers.getBytes(raw).length / 32 }, (_, i) => ethers.dataSlice(raw, 32 * i, 32 * (i + 1)));
    const history = wordsOf(await call('historialDe', [p.address, 0, 50]));
    const entries = wordsOf(await call('entradasDe', [p.address, 0, 50]));
    assert.equal(history.length, 3 + 4 * 22);
    assert.deepEqual(history.slice(0, 3).map(BigInt), [4n, 0x40n, 4n]);
    for (let i = 0; i < 4; ++i) {
      const item = history.slice(3 + 22 * i, 3 + 22 * (i + 1));
      const entry = entries.slice(3 + 6 * i, 3 + 6 * (i + 1));
      assert.deepEqual(item.slice(0, 6), entry, `item ${i}: the entry's words`);
      const [nido, canasta, ronda, numero, bloque] = entry.map(BigInt);
      assert.deepEqual([nido, canasta, numero], [...spots[i].map(BigInt), 1n]);
      assert.equal(BigInt(item[6]), BigInt((await chain.provider.getBlock(Number(bloque))).timestamp), `item ${i}: its block's time`);
      assert.deepEqual(item.slice(7), wordsOf(await call('resultadoRonda', [nido, canasta, ronda])), `item ${i}: its round`);
    }
    // The fixture holds the four cases it says.
    const rounds = (await historyOf(p.address)).list.map((x) => x.resultado);
    assert.deepEqual(rounds.map((r) => [r.estado, r.jugadores]), [[DRAWN, 10], [VOIDED, 1], [DRAWING, 10], [FILLING, 2]]);
    assert.deepEqual([rounds[0].ganador, rounds[0].destinos[0]], [p.address, D.prizeLost], 'the prize refused');
  }));
});
