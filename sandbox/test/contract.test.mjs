// The game contract against a real anvil: prices, payment hashes, revert reasons as the
// client reads them, a whole basket of ten with its draw, the refusing-winner path, and the
// clearing of a finished basket by the next entry.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { ethers } from 'ethers';
import { ABI_ASSET, compileContracts } from '../lib/contracts.mjs';
import { fulfil as deliver } from '../lib/oracle.mjs';
import { PRICES, enter, eventsIn, newPlayer, pay, signUserId, startChain } from './helpers.mjs';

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

function fulfil(id, w) {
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
