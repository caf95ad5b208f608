// The sandbox's oracle and bots, one loop over the chain's new logs:
// - each randomness request of the game at the VRF coordinator mock is answered after
//   `oracleDelayMs` with a random word, delivered through the mock's fulfilment;
// - a basket that a player (not a bot) has entered is filled with bots after `botDelayMs`;
// - scenario "ganador-rechaza": the winner is one of the basket's bots, turned for the draw into
//   a wallet that refuses payments, so the refund path runs.
import { randomBytes } from 'node:crypto';
import { ethers } from 'ethers';
import { BOT_INDEX_BASE, DEPLOYER_INDEX, devWallet, provider, rpc } from './chain.mjs';
import { compileContracts } from './contracts.mjs';

export const SCENARIOS = ['normal', 'ganador-rechaza'];
export const REFUSING_CODE = '0x5f5ffd'; // PUSH0 PUSH0 REVERT
const BOT_COUNT = 10;
const BOT_FUNDS = ethers.parseEther('1000');
const GAS = { type: 0, gasLimit: 600_000 };
// The fulfilment's own gas: the callback's limit (at most 2 500 000) and the mock's accounting.
export const FULFIL_GAS = 3_500_000;

/// Runs tasks one after the other (one account's transactions must not overlap).
function serialQueue(log) {
  let tail = Promise.resolve();
  return (task) => {
    const run = tail.then(task).catch((e) => log(`error: ${e.shortMessage || e.message}`));
    tail = run;
    return run;
  };
}

/// Delivers `palabra` for a request through the coordinator mock, as the VRF service would:
/// the mock calls the game back with the request's gas limit and never reverts when the
/// callback does, so a callback that failed is an error here. Returns the receipt.
export async function fulfil(coordinator, contractAddress, solicitudId, palabra) {
  const receipt = await (await coordinator.fulfillRandomWordsWithOverride(
    solicitudId, contractAddress, [palabra], { type: 0, gasLimit: FULFIL_GAS })).wait();
  const done = receipt.logs.filter((l) => l.address.toLowerCase() === (coordinator.target || '').toLowerCase())
    .map((l) => coordinator.interface.parseLog(l)).find((e) => e?.name === 'RandomWordsFulfilled');
  if (!done) throw new Error(`draw ${solicitudId}: the coordinator reported no fulfilment`);
  if (!done.args.success) throw new Error(`draw ${solicitudId}: the game's callback failed`);
  return receipt;
}

export async function startOracle({
  anvilUrl, contractAddress, coordinatorAddress,
  oracleDelayMs = 20_000, botDelayMs = 5_000, scenario = 'normal', bots = true,
  pollMs = 250, log = () => {},
}) {
  if (!SCENARIOS.includes(scenario)) throw new Error(`unknown scenario "${scenario}" (${SCENARIOS.join(', ')})`);
  const built = compileContracts();
  const p = provider(anvilUrl);
  const oracle = devWallet(DEPLOYER_INDEX, p);
  const game = new ethers.Contract(contractAddress, built.Zumbelo.abi, p);
  const coordinator = new ethers.Contract(coordinatorAddress, built.VRFCoordinatorV2_5Mock.abi, oracle);
  const call = (method, params) => rpc(anvilUrl, method, params);

  const botList = [];
  for (let i = 0; i < (bots ? BOT_COUNT : 0); ++i) {
    const wallet = devWallet(BOT_INDEX_BASE + i, p);
    const userId = randomBytes(6).toString('hex') + `bot${String(i).padStart(5, '0')}`;
    const firma = await wallet.signMessage(ethers.getBytes(ethers.keccak256(ethers.toUtf8Bytes(userId))));
    await call('anvil_setBalance', [wallet.address, ethers.toQuantity(BOT_FUNDS)]);
    botList.push({ wallet, address: wallet.address.toLowerCase(), userId, firma });
  }
  const botByAddress = new Map(botList.map((b) => [b.address, b]));

  const timers = new Set();
  const later = (ms, fn) => {
    const t = setTimeout(() => { timers.delete(t); fn(); }, ms);
    timers.add(t);
  };
  const oracleQueue = serialQueue(log);
  const botQueue = serialQueue(log);
  const filling = new Set();
  let stopped = false;

  async function botEnters(bot, nido, canasta) {
    if ((await p.getBalance(bot.address)) < ethers.parseEther('1')) {
      await call('anvil_setBalance', [bot.address, ethers.toQuantity(BOT_FUNDS)]);
    }
    const g = game.connect(bot.wallet);
    const nonce = await g.obtenerNonce(bot.address);
    const paid = await (await g.pagarEntrada(nido, ethers.hexlify(randomBytes(32)), nonce,
      { ...GAS, value: await g.precioNido(nido) })).wait();
    const hash = paid.logs.map((l) => game.interface.parseLog(l)).find((e) => e?.name === 'HashGenerado').args.hashPago;
    await (await g.entrarCanasta(bot.userId, bot.firma, hash, nido, canasta, GAS)).wait();
  }

  async function fill(nido, canasta) {
    try {
      while (!stopped) {
        const [cantidad, finalizada] = await game.estadoCanasta(nido, canasta);
        if (finalizada || cantidad >= 10n) return;
        const listed = new Set((await game.obtenerJugadores(nido, canasta)).map((a) => a.toLowerCase()));
        const bot = botList.find((b) => !listed.has(b.address));
        if (!bot) return;
        await botEnters(bot, nido, canasta);
        log(`bot ${bot.address} entered nest ${nido} basket ${canasta} (${cantidad + 1n}/10)`);
      }
    } finally {
      filling.delete(`${nido}/${canasta}`);
    }
  }

  async function deliver(solicitudId) {
    let palabra = ethers.toBigInt(randomBytes(32));
    let refusing = null;
    if (scenario === 'ganador-rechaza') {
      const [nido, canasta] = await game.sorteoDeSolicitud(solicitudId);
      if (nido === 0n) return log(`draw ${solicitudId}: no longer open, not answered`);
      const players = (await game.obtenerJugadores(nido, canasta)).map((a) => a.toLowerCase());
      const candidates = players.map((a, i) => [a, i]).filter(([a]) => botByAddress.has(a));
      if (candidates.length) {
        const [address, index] = candidates[randomBytes(1)[0] % candidates.length];
        refusing = address;
        palabra = palabra - (palabra % 10n) + BigInt(index);
        await call('anvil_setCode', [refusing, REFUSING_CODE]);
      } else {
        log(`draw ${solicitudId}: no bot in the basket, the winner is drawn normally`);
      }
    }
    try {
      const receipt = await fulfil(coordinator, contractAddress, solicitudId, palabra);
      for (const l of receipt.logs) {
        const ev = l.address.toLowerCase() === contractAddress ? game.interface.parseLog(l) : null;
        if (ev && ['GanadorDeclarado', 'PagoFallido', 'Reembolsado'].includes(ev.name)) {
          const what = ev.name === 'GanadorDeclarado' ? `number ${ev.args[3]}` : `${ethers.formatEther(ev.args[3])} BNB`;
          log(`${ev.name} nest ${ev.args[0]} basket ${ev.args[1]}: ${ev.args[2].toLowerCase()}, ${what}`);
        }
      }
    } finally {
      if (refusing) await call('anvil_setCode', [refusing, '0x']);
    }
  }

  const topics = {
    entro: game.interface.getEvent('JugadorEntro').topicHash,
    solicitud: coordinator.interface.getEvent('RandomWordsRequested').topicHash,
  };
  let next = BigInt(await call('eth_blockNumber')) + 1n;

  // The widest range read at once; a longer gap (the chain aged) is skipped to its last blocks.
  const MAX_RANGE = 5000n;
  async function poll() {
    const head = BigInt(await call('eth_blockNumber'));
    if (head < next) return;
    if (head - next >= MAX_RANGE) next = head - MAX_RANGE + 1n;
    const logs = await call('eth_getLogs', [{
      fromBlock: ethers.toQuantity(next), toBlock: ethers.toQuantity(head),
      address: [contractAddress, coordinatorAddress], topics: [[topics.entro, topics.solicitud]],
    }]);
    next = head + 1n;
    for (const l of logs) {
      if (l.topics[0] === topics.solicitud) {
        const request = coordinator.interface.parseLog(l);
        if (request.args.sender.toLowerCase() !== contractAddress) continue;
        const id = request.args.requestId;
        log(`draw ${id} requested; answering in ${oracleDelayMs / 1000} s`);
        later(oracleDelayMs, () => oracleQueue(() => deliver(id)));
      } else if (bots) {
        const nido = BigInt(l.topics[1]);
        const canasta = BigInt(l.topics[2]);
        const jugador = ethers.getAddress(ethers.dataSlice(l.topics[3], 12)).toLowerCase();
        const key = `${nido}/${canasta}`;
        if (botByAddress.has(jugador) || filling.has(key)) continue;
        filling.add(key);
        log(`player ${jugador} entered nest ${nido} basket ${canasta}; bots join in ${botDelayMs / 1000} s`);
        later(botDelayMs, () => botQueue(() => fill(nido, canasta)));
      }
    }
  }

  let loop = null;
  const tick = async () => {
    try {
      await poll();
    } catch (e) {
      if (!stopped) log(`poll failed: ${e.message}`);
    }
    if (!stopped) loop = setTimeout(tick, pollMs);
  };
  loop = setTimeout(tick, 0);

  return {
    bots: botList.map((b) => b.address),
    /// After the chain was aged: logs are read from its new head on (the blocks skipped never existed).
    async resync() {
      next = BigInt(await call('eth_blockNumber')) + 1n;
    },
    stop() {
      stopped = true;
      clearTimeout(loop);
      for (const t of timers) clearTimeout(t);
      timers.clear();
      p.destroy();
    },
  };
}
